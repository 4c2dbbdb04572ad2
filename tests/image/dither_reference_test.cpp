// Both paths of the dithering against the fixtures library's reference: one pixel at a time,
// row after row, every display palette entry tried in turn. Random pictures of every row length,
// saturated and out-of-range palettes, values beyond the palette's colours and value-0 areas
// must give the same plane bytes, error rows and spinner text.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "dither_paths.h"
#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "image_fixture.h"

namespace {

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

// The reference: the fixtures library's statement of the error diffusion (ref_dither_rows),
// its choices in the layout's plane bytes; in the 2-bit layout, which is not dithered, the
// low two bits of each value, four to a byte.
void reference(const Picture& p, int bits, Result& r) {
  const int planes = bits == 2 ? 1 : bits;
  const int plane_row = row_bytes(p.width, pixel_depth[bits]);
  r.spinner = ref_spinner(p.height);
  for (auto& row : r.error)
    for (int16_t& e : row) e = 0;
  r.saturated = 0;
  if (bits == 2) {
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* row = p.pixels.data() + size_t(y) * p.a;
      uint8_t* out = r.out.data() + size_t(y) * size_t(plane_row) * size_t(planes);
      for (int s = 0; s < p.a; s += 4) {
        int byte = 0;
        for (int x = s; x < s + 4; ++x) byte = byte << 2 | ((x < p.a ? row[x] : 0) & 3);
        if (s / 4 < plane_row) out[s / 4] = uint8_t(byte);
      }
    }
    return;
  }
  std::vector<uint8_t> palette;
  for (const auto& e : p.palette) palette.insert(palette.end(), e.begin(), e.end());
  const RefDithered d = ref_dither_rows(palette.data(), p.colours, p.pixels.data(), p.a, p.height,
                                        DITHER_ERROR_ENTRIES);
  ref_plane_bytes(d.index.data(), p.a, p.height, planes, plane_row, r.out.data());
  for (int c = 0; c < 3; ++c) std::copy(d.error[c].begin(), d.error[c].end(), r.error[c]);
  r.saturated = d.saturated;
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
std::vector<uint8_t> random_pixels(Rng& rng, int a, int height, int colours) {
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
    p.pixels = random_pixels(rng, p.a, p.height, p.colours);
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
