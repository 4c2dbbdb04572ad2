// Both paths of the dithering against a reference of the test's own: one pixel at a time, row
// after row, every display_palette entry tried in turn. Random pictures of every row length,
// saturated and out-of-range palettes, values beyond the palette's colours and value-0 areas
// must give the same plane bytes, error rows and spinner text.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "dither_paths.h"
#include "image_fixture.h"

namespace {

// A small deterministic generator, so that a seed names the same picture everywhere.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t below(uint32_t n) { return next() % n; }
  int between(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }

 private:
  uint32_t state_;
};

struct Picture {
  uint16_t width, height, a, colours;
  std::vector<std::array<uint8_t, 3>> palette;  // exactly `colours` entries
  std::vector<uint8_t> pixels;                  // height rows of a bytes
};

struct Result {
  std::vector<uint8_t> out;
  int16_t error[3][DITHER_ERROR_ENTRIES];
  std::string spinner;
  int saturated;  // how often a carried error met a 16-bit limit (reference only)
};

// The reference ditherer. Nothing clever: per column, the wanted colour is the palette
// colour plus the carried error, the nearest of entries 1 to 15 wins (the first of equally
// near ones), half the error goes right and half goes down.
void reference(const Picture& p, int bits, Result& r) {
  for (auto& row : r.error)
    for (int16_t& e : row) e = 0;
  r.saturated = 0;
  const int planes = bits == 2 ? 1 : bits;
  const int plane_row = row_bytes(p.width, pixel_depth[bits]);
  static const char spin[4] = {'|', '/', '-', '\\'};
  for (int y = 0; y < p.height; ++y) {
    r.spinner += '\b';
    r.spinner += spin[y % 4];
    const uint8_t* row = p.pixels.data() + size_t(y) * p.a;
    uint8_t* out = r.out.data() + size_t(y) * size_t(plane_row) * size_t(planes);
    if (bits == 2) {
      for (int s = 0; s < p.a; s += 4) {
        int byte = 0;
        for (int x = s; x < s + 4; ++x) byte = byte << 2 | ((x < p.a ? row[x] : 0) & 3);
        if (s / 4 < plane_row) out[s / 4] = uint8_t(byte);
      }
      continue;
    }
    for (int s = 0; s < p.a; s += 8) {
      int acc[4] = {0, 0, 0, 0};
      for (int x = s; x < s + 8; ++x) {
        const int v = x < p.a ? row[x] : 0;
        int k = 0;
        if (v == 0) {
          for (auto& e : r.error) e[x] = 0;
        } else {
          int wanted[3];
          for (int c = 0; c < 3; ++c)
            wanted[c] = (v < p.colours ? p.palette[size_t(v)][size_t(c)] : 0) + r.error[c][x];
          int best = std::numeric_limits<int>::max();
          for (int j = 1; j < 16; ++j) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d += std::abs(wanted[c] - display_palette[j][c]);
            if (d < best) best = d, k = j;
          }
          for (int c = 0; c < 3; ++c) {
            const int h = (wanted[c] - display_palette[k][c]) / 2;
            int right = r.error[c][x + 1] + h;
            if (right > INT16_MAX) right = INT16_MAX, r.saturated++;
            if (right < INT16_MIN) right = INT16_MIN, r.saturated++;
            r.error[c][x + 1] = int16_t(right);
            r.error[c][x] = int16_t(h);
          }
        }
        for (int i = 0; i < planes; ++i) acc[i] = acc[i] << 1 | (k >> i & 1);
      }
      if (s / 8 < plane_row)
        for (int i = 0; i < planes; ++i) out[i * plane_row + s / 8] = uint8_t(acc[i]);
    }
  }
}

size_t output_size(const Picture& p, int bits) {
  return size_t(p.height) * row_bytes(p.width, pixel_depth[bits]) *
         (bits == 2 ? 1u : unsigned(bits));
}

class DitherReferenceTest : public ImageTest, public ::testing::WithParamInterface<DitherPath> {
 protected:
  // Runs both ditherers on p into destinations of the same filler and compares them.
  void compare(const Picture& p, int bits, const std::string& name, int* saturated = nullptr) {
    SCOPED_TRACE(name + " layout " + std::to_string(bits) + " width " + std::to_string(p.width) +
                 " height " + std::to_string(p.height) + " a " + std::to_string(p.a) + " colours " +
                 std::to_string(p.colours));
    display_bits = int16_t(bits);
    picture(p.width, p.height);
    const size_t size = output_size(p, bits);
    Result want{};
    want.out.assign(size, 0xA5);
    reference(p, bits, want);
    if (saturated) *saturated += want.saturated;

    std::vector<uint8_t> block = palette_block(p.palette);
    std::vector<uint8_t> out(size, 0xA5);
    con_capture_begin();
    GetParam().dither(block.data(), p.pixels.data(), out.data(), p.a, p.colours);
    const std::string spinner = con_capture_end();

    EXPECT_EQ(spinner, want.spinner);
    size_t first = 0;
    while (first < size && out[first] == want.out[first]) ++first;
    EXPECT_EQ(first, size) << "first differing output byte";
    const int16_t* rows[3] = {error_red, error_green, error_blue};
    for (int c = 0; c < 3; ++c) {
      int x = 0;
      while (x < DITHER_ERROR_ENTRIES && rows[c][x] == want.error[c][x]) ++x;
      EXPECT_EQ(x, DITHER_ERROR_ENTRIES) << "first differing entry of error row " << c;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, DitherReferenceTest, ::testing::ValuesIn(dither_paths),
                         dither_path_name);

enum PaletteKind { SIX_BIT, FULL_BYTE, EXTREMES, PURE_RED, KINDS };

std::vector<std::array<uint8_t, 3>> make_palette(Rng& rng, PaletteKind kind, int colours) {
  std::vector<std::array<uint8_t, 3>> pal(static_cast<size_t>(colours));
  for (auto& e : pal)
    for (uint8_t& c : e) {
      switch (kind) {
        case SIX_BIT:
          c = uint8_t(rng.below(64));
          break;
        case FULL_BYTE:  // a damaged block's palette need not keep to 6 bits
          c = uint8_t(rng.below(256));
          break;
        case EXTREMES: {
          static const uint8_t levels[] = {0, 63, 255};
          c = levels[rng.below(3)];
          break;
        }
        default:
          c = 0;
      }
    }
  if (kind == PURE_RED)
    for (auto& e : pal) e = {63, 0, 0};
  return pal;
}

// Pixels: runs of one value, runs of 0, noise, and values at or beyond the colour count.
std::vector<uint8_t> make_pixels(Rng& rng, int a, int height, int colours) {
  std::vector<uint8_t> px(size_t(a) * size_t(height));
  size_t i = 0;
  while (i < px.size()) {
    const size_t run = std::min(px.size() - i, size_t(rng.between(1, 90)));
    const uint32_t kind = rng.below(6);
    const uint8_t value = uint8_t(rng.below(uint32_t(std::min(colours, 256))));
    for (size_t j = 0; j < run; ++j, ++i) {
      switch (kind) {
        case 0:
          px[i] = 0;
          break;
        case 1:
        case 2:
          px[i] = value;
          break;
        case 3:
          px[i] = uint8_t(rng.below(256));
          break;
        default:
          px[i] = uint8_t(rng.below(uint32_t(colours)));
      }
    }
  }
  return px;
}

TEST_P(DitherReferenceTest, RandomPicturesMatchTheReference) {
  const int layouts[] = {4, 1, 2};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Rng rng(seed);
    Picture p;
    p.width = uint16_t(rng.below(4) == 0 ? rng.between(1, 24) : rng.between(1, 700));
    const uint16_t full = row_bytes(p.width, 8);
    p.a = full <= DITHER_MAX_ROW && rng.below(2) ? full : uint16_t(rng.between(1, DITHER_MAX_ROW));
    p.height = uint16_t(rng.between(1, 60));
    const auto kind = PaletteKind(rng.below(KINDS));
    p.colours = uint16_t(rng.below(3) == 0 ? 256 : rng.between(1, 255));
    p.palette = make_palette(rng, kind, p.colours);
    p.pixels = make_pixels(rng, p.a, p.height, p.colours);
    const int bits = layouts[seed % 3];
    compare(p, bits, "seed " + std::to_string(seed) + " palette kind " + std::to_string(kind));
    if (HasFailure()) return;
  }
}

// Bright colours far from every display colour make the carried error grow every row until
// it meets the 16-bit limits; the choice and the halving must go on exactly as before.
TEST_P(DitherReferenceTest, ErrorsThatReachTheSixteenBitLimitsMatchTheReference) {
  const struct {
    const char* name;
    std::array<uint8_t, 3> colour;
    uint16_t width, height, a;
  } cases[] = {
      {"pure red, tall and narrow", {63, 0, 0}, 8, 2000, 8},
      {"bright byte red, tall and narrow", {255, 0, 0}, 15, 600, 16},
      {"bright byte white, wide", {255, 255, 255}, 648, 60, 648},
      {"bright byte magenta, odd width", {255, 0, 255}, 301, 90, 302},
      {"pure red, wide", {63, 0, 0}, 640, 60, 640},
  };
  for (const auto& c : cases) {
    for (int bits : {4, 1}) {
      Picture p;
      p.width = c.width;
      p.height = c.height;
      p.a = c.a;
      p.colours = 2;
      p.palette = {{0, 0, 0}, c.colour};
      p.pixels.assign(size_t(p.a) * p.height, 1);
      int saturated = 0;
      compare(p, bits, c.name, &saturated);
      // The case must reach the limits, or it tests nothing beyond the random pictures.
      EXPECT_GT(saturated, 0) << c.name;
    }
  }
}

}  // namespace
