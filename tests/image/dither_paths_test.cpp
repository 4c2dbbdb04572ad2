// The bands of dither_to_planar against the plain path, dither_to_planar_plain: the same
// plane bytes, spinner and error rows on every row length, on heights that leave partial
// bands, in both forms of the halving (errors small enough for 16-bit sums, and larger),
// and the same choice of entry as the rule on every clamped colour.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>

#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "image_fixture.h"

namespace {

struct Picture {
  uint16_t width, height, a, colours;
  int bits;                                     // display layout
  std::vector<std::array<uint8_t, 3>> palette;  // `colours` entries
  std::vector<uint8_t> pixels;                  // height rows of a bytes
};

struct Outcome {
  std::vector<uint8_t> out;
  std::string spinner;
  std::vector<int16_t> errors;  // the three error rows, one after the other
};

Outcome run(bool bands, const Picture& p, bool in_place = false) {
  display_bits = int16_t(p.bits);
  bitmap_header.width = p.width;
  bitmap_header.height = p.height;
  const size_t size = convert_output_size();
  const std::vector<uint8_t> block = palette_block(p.palette);
  Outcome o;
  std::vector<uint8_t> shared;
  uint8_t* destination;
  const uint8_t* source = p.pixels.data();
  if (in_place) {
    shared = p.pixels;
    shared.resize(std::max(shared.size(), size), 0xA5);
    source = destination = shared.data();
  } else {
    o.out.assign(size, 0xA5);
    destination = o.out.data();
  }
  con_capture_begin();
  (bands ? dither_to_planar : dither_to_planar_plain)(block.data(), source, destination, p.a,
                                                      p.colours);
  o.spinner = con_capture_end();
  if (in_place) o.out.assign(shared.begin(), shared.begin() + std::ptrdiff_t(size));
  for (const int16_t* row : {error_red, error_green, error_blue})
    o.errors.insert(o.errors.end(), row, row + DITHER_ERROR_ENTRIES);
  return o;
}

// Runs both paths and compares them; reports the first difference of each kind.
void expect_same(const Picture& p, const std::string& name, bool in_place = false) {
  SCOPED_TRACE(name + ": layout " + std::to_string(p.bits) + ", " + std::to_string(p.width) +
               " x " + std::to_string(p.height) + ", a " + std::to_string(p.a) + ", colours " +
               std::to_string(p.colours) + (in_place ? ", in place" : ""));
  const Outcome bands = run(true, p, in_place), plain = run(false, p, in_place);
  EXPECT_EQ(bands.spinner, plain.spinner);
  const auto out = std::mismatch(bands.out.begin(), bands.out.end(), plain.out.begin());
  EXPECT_EQ(out.first - bands.out.begin(), std::ptrdiff_t(bands.out.size()))
      << "first differing output byte";
  const auto err = std::mismatch(bands.errors.begin(), bands.errors.end(), plain.errors.begin());
  EXPECT_EQ(err.first - bands.errors.begin(), std::ptrdiff_t(bands.errors.size()))
      << "first differing error entry (rows of " << DITHER_ERROR_ENTRIES << ")";
}

enum PaletteKind { SIX_BIT, FULL_BYTE, EXTREMES, FEW_COLOURS, KINDS };

Picture random_picture(Rng& rng, uint16_t width, uint16_t height, int bits, PaletteKind kind) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  p.a = rng.below(2) && row_bytes(width, 8) <= DITHER_MAX_ROW ? row_bytes(width, 8) : width;
  // A few colours: most values lie beyond them and are black.
  p.colours = kind == FEW_COLOURS ? uint16_t(1 + rng.below(12)) : 256;
  p.palette.resize(p.colours);
  for (auto& e : p.palette)
    for (uint8_t& c : e) {
      static const uint8_t extremes[] = {0, 63, 255};
      c = kind == FULL_BYTE  ? uint8_t(rng.below(256))
          : kind == EXTREMES ? extremes[rng.below(3)]
                             : uint8_t(rng.below(64));
    }
  // Runs of one value, runs of 0 and noise.
  p.pixels.resize(size_t(p.a) * height);
  for (size_t i = 0; i < p.pixels.size();) {
    const size_t run = std::min<size_t>(p.pixels.size() - i, 1 + rng.below(60));
    const uint32_t how = rng.below(4);
    const uint8_t value = uint8_t(rng.below(256));
    for (size_t j = 0; j < run; ++j, ++i)
      p.pixels[i] = how == 0 ? 0 : how == 1 ? value : uint8_t(rng.below(256));
  }
  return p;
}

// Every row length from 0 to 648, each with its own height (1 to 20: whole bands and partial
// ones), layout, palette and mix of value-0 pixels; every fifth also in place.
TEST_F(ImageTest, BandsMatchThePlainPathOnEveryRowLength) {
  const int layouts[] = {4, 1, 2};
  for (uint16_t width = 0; width <= DITHER_MAX_ROW; ++width) {
    Rng rng(width);
    const uint16_t height = uint16_t(1 + (width * 7) % 20);
    Picture p = random_picture(rng, width, height, layouts[width % 3], PaletteKind(width % KINDS));
    expect_same(p, "width " + std::to_string(width));
    // In place when each destination row ends before the next source row begins.
    bitmap_header.width = width;
    display_bits = int16_t(p.bits);
    if (width % 5 == 0 && size_t(convert_output_size()) / height <= p.a)
      expect_same(p, "width " + std::to_string(width), true);
    if (HasFailure()) return;
  }
}

// The largest error the plain path leaves in the entries of the picture's columns after its
// first `rows` rows (the entry right of the last column only collects, and feeds no pixel).
int largest_error_after(const Picture& p, uint16_t rows) {
  Picture q = p;
  q.height = rows;
  const Outcome o = run(false, q);
  int m = 0;
  for (int c = 0; c < 3; ++c)
    for (int x = 0; x < p.a; ++x)
      m = std::max(m, std::abs(int(o.errors[size_t(c) * DITHER_ERROR_ENTRIES + x])));
  return m;
}

// A band halves its sums in 16 bits when the errors entering it are small (at most about
// 12,000), and in the exact form otherwise. Bright colours far from every display colour
// raise the error of wide rows by their distance to the display colour (about 190) every row,
// up to the 16-bit limits: the later bands of such a picture take the exact form, the first
// ones the 16-bit one. Ordinary colours, and narrow rows, keep the error small in every band.
// Both kinds must match the plain path, in both layouts that dither.
TEST_F(ImageTest, BandsMatchThePlainPathInBothFormsOfTheHalving) {
  const struct {
    const char* name;
    std::array<uint8_t, 3> colour;
    uint16_t width, height;
    bool large;  // errors beyond any limit of the 16-bit form after 96 rows
  } cases[] = {
      {"byte white", {255, 255, 255}, 640, 200, true},
      {"byte magenta, odd width", {255, 0, 255}, 301, 121, true},
      {"byte yellow, longest row", {255, 255, 0}, 648, 110, true},
      {"byte cyan, narrow", {0, 255, 255}, 9, 300, false},
      {"dark orange", {40, 20, 5}, 640, 100, false},
  };
  for (const auto& c : cases)
    for (int bits : {4, 1}) {
      Picture p;
      p.width = c.width;
      p.height = c.height;
      p.a = c.width;
      p.bits = bits;
      p.colours = 3;
      p.palette = {{0, 0, 0}, c.colour, {30, 20, 10}};
      p.pixels.resize(size_t(p.a) * p.height);
      for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = i % 97 == 0 ? 2 : 1;
      expect_same(p, c.name);
      if (c.large) {
        EXPECT_LE(largest_error_after(p, 16), 12000) << c.name;
        EXPECT_GE(largest_error_after(p, 96), 16384) << c.name;  // above every such limit
      } else {
        EXPECT_GT(largest_error_after(p, c.height), 0) << c.name;
        EXPECT_LE(largest_error_after(p, c.height), 12000) << c.name;
      }
    }
}

// Small palettes of ordinary colours, many value-0 pixels and tall pictures.
TEST_F(ImageTest, BandsMatchThePlainPathOnTallPictures) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Rng rng(1000 + seed);
    const uint16_t width = uint16_t(1 + rng.below(DITHER_MAX_ROW));
    const uint16_t height = uint16_t(100 + rng.below(300));
    expect_same(random_picture(rng, width, height, seed % 2 ? 4 : 1, PaletteKind(seed % KINDS)),
                "seed " + std::to_string(seed));
  }
}

// Every colour of 0..63 in each component, with no carried error: each picture puts 255 of
// them on the squares of a board whose other squares are value-0 pixels, which pass nothing
// right or down, so each pixel is matched with exactly its palette colour.
TEST_F(ImageTest, BothPathsChooseTheRulesEntryForEveryClampedColour) {
  constexpr uint16_t width = 32, height = 16;  // two bands
  display_bits = 4;
  picture(width, height);
  std::vector<uint8_t> pixels(size_t(width) * height, 0);
  int value = 1;
  for (int y = 0; y < height; ++y)
    for (int x = (y & 1); x < width; x += 2) pixels[size_t(y) * width + x] = uint8_t(value++ % 256);
  std::vector<std::array<uint8_t, 3>> palette(256, {0, 0, 0});
  std::vector<uint8_t> out(convert_output_size());
  const uint16_t plane_row = row_bytes(width, 1);
  int colour = 0, wrong = 0;
  while (colour < 64 * 64 * 64) {
    for (int v = 1; v < 256; ++v, ++colour) {
      const int c = colour % (64 * 64 * 64);
      palette[size_t(v)] = {uint8_t(c >> 12), uint8_t(c >> 6 & 63), uint8_t(c & 63)};
    }
    const std::vector<uint8_t> block = palette_block(palette);
    for (bool bands : {true, false}) {
      con_capture_begin();
      (bands ? dither_to_planar : dither_to_planar_plain)(block.data(), pixels.data(), out.data(),
                                                          width, 256);
      con_capture_end();
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const uint8_t v = pixels[size_t(y) * width + x];
          const int k = planar_index(out.data() + size_t(y) * plane_row * 4, plane_row, 4, x);
          const auto& e = palette[v];
          const int want = v == 0 ? 0 : ref_nearest(e[0], e[1], e[2]);
          if (k != want && ++wrong <= 5)
            ADD_FAILURE() << (bands ? "bands" : "plain") << ": colour (" << int(e[0]) << ", "
                          << int(e[1]) << ", " << int(e[2]) << ") gave " << k << ", not " << want;
        }
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
