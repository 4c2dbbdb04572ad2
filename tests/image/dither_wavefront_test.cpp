// Both paths of the dithering against a row-by-row statement of it, on random pictures: every
// width class (whole and partial groups of eight, the longest row), heights that leave partial
// bands of rows, palettes that drive the carried error to its 16-bit limits, many value-0
// pixels, and a destination that shares the source's buffer.
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "dither_paths.h"
#include "image_fixture.h"

namespace {

int16_t saturate16(int v) {
  return int16_t(v > std::numeric_limits<int16_t>::max()   ? std::numeric_limits<int16_t>::max()
                 : v < std::numeric_limits<int16_t>::min() ? std::numeric_limits<int16_t>::min()
                                                           : v);
}

int reference_nearest(int r, int g, int b) {
  int best = 1, best_distance = std::numeric_limits<int>::max();
  for (int k = 1; k < 16; ++k) {
    const int d = std::abs(r - display_palette[k][0]) + std::abs(g - display_palette[k][1]) +
                  std::abs(b - display_palette[k][2]);
    if (d < best_distance) best_distance = d, best = k;
  }
  return best;
}

struct Reference {
  std::vector<int16_t> red, green, blue;
  std::vector<uint8_t> out;
  std::string spinner;
};

// Row after row, column after column, the error rows updated in place.
Reference reference(const std::vector<uint8_t>& block, const std::vector<uint8_t>& src, int a,
                    int width, int height, int colours, int bits, std::vector<uint8_t> out) {
  Reference r;
  r.red.assign(DITHER_ERROR_ENTRIES, 0), r.green = r.red, r.blue = r.red;
  const int planes = bits, plane_row = ((width + 15) / 16) * 2;
  const uint8_t* palette = block.data() + IMAGE_HEADER;
  for (int y = 0; y < height; ++y) {
    r.spinner += '\b';
    r.spinner += "|/-\\"[y % 4];
    uint8_t* row_out = out.data() + size_t(y) * plane_row * planes;
    for (int s = 0; s < a; s += 8) {
      uint8_t bytes[4] = {0, 0, 0, 0};
      for (int x = s; x < s + 8; ++x) {
        const int v = x < a ? src[size_t(y) * a + x] : 0;
        int k = 0;
        if (v == 0) {
          r.red[x] = r.green[x] = r.blue[x] = 0;
        } else {
          int e[3] = {r.red[x], r.green[x], r.blue[x]};
          if (v < colours)
            for (int i = 0; i < 3; ++i) e[i] += palette[3 * v + i];
          k = reference_nearest(e[0], e[1], e[2]);
          std::vector<int16_t>* rows[3] = {&r.red, &r.green, &r.blue};
          for (int i = 0; i < 3; ++i) {
            const int h = (e[i] - display_palette[k][i]) / 2;
            (*rows[i])[x + 1] = saturate16((*rows[i])[x + 1] + h);
            (*rows[i])[x] = int16_t(h);
          }
        }
        for (int i = 0; i < planes; ++i) bytes[i] = uint8_t((bytes[i] << 1) | ((k >> i) & 1));
      }
      if (s / 8 < plane_row)
        for (int i = 0; i < planes; ++i) row_out[i * plane_row + s / 8] = bytes[i];
    }
  }
  r.out = std::move(out);
  return r;
}

// Run once with each path: the bands of dither_to_planar and the plain row-by-row one.
class DitherWavefront : public ImageTest, public ::testing::WithParamInterface<DitherPath> {};

INSTANTIATE_TEST_SUITE_P(Paths, DitherWavefront, ::testing::ValuesIn(dither_paths),
                         dither_path_name);

TEST_P(DitherWavefront, MatchesRowByRowOnRandomPictures) {
  std::mt19937 rng(12345u);
  const int widths[] = {1, 7, 8, 9, 16, 23, 64, 100, 203, 320, 641, 648};
  int cases = 0;
  for (int width : widths)
    for (int kind = 0; kind < 4; ++kind)
      for (int bits : {4, 1}) {
        const int height = 1 + int(rng() % 37);
        const int a = width;
        const int colours = kind == 3 ? 1 + int(rng() % 40) : 256;
        std::vector<std::array<uint8_t, 3>> pal(256);
        for (auto& c : pal)
          for (auto& v : c)
            v = kind == 1   ? uint8_t(rng() % 64)
                : kind == 2 ? uint8_t(rng() % 2 ? 255 : 0)  // the error runs to its limits
                            : uint8_t(rng());
        auto block = palette_block(pal);
        std::vector<uint8_t> src(size_t(a) * height);
        const auto zeros = rng() % 60;  // percent of value-0 pixels
        const uint32_t span = kind == 2 ? 3 : 256;
        for (auto& p : src) p = uint8_t(rng() % 100 < zeros ? 0 : rng() % span);
        const int plane_row = ((width + 15) / 16) * 2;
        std::vector<uint8_t> fill(size_t(plane_row) * bits * height, 0xEE);
        Reference want = reference(block, src, a, width, height, colours, bits, fill);

        picture(uint16_t(width), uint16_t(height));
        display_bits = uint8_t(bits);
        std::vector<uint8_t> out = fill;
        con_capture_begin();
        GetParam().dither(block.data(), src.data(), out.data(), uint16_t(a), uint16_t(colours));
        EXPECT_EQ(con_capture_end(), want.spinner);
        EXPECT_EQ(out, want.out) << "width " << width << " height " << height << " kind " << kind;
        for (int x = 0; x < DITHER_ERROR_ENTRIES; ++x) {
          ASSERT_EQ(error_red[x], want.red[x]) << "entry " << x << " width " << width;
          ASSERT_EQ(error_green[x], want.green[x]) << "entry " << x << " width " << width;
          ASSERT_EQ(error_blue[x], want.blue[x]) << "entry " << x << " width " << width;
        }

        // In place: the output overwrites the rows it came from.
        if (size_t(plane_row) * bits <= size_t(a)) {
          std::vector<uint8_t> shared = src;
          con_capture_begin();
          GetParam().dither(block.data(), shared.data(), shared.data(), uint16_t(a),
                            uint16_t(colours));
          con_capture_end();
          for (size_t i = 0; i < want.out.size(); ++i) {
            if (want.out[i] == 0xEE) continue;
            ASSERT_EQ(shared[i], want.out[i]) << "in place, byte " << i;
          }
        }
        ++cases;
      }
  EXPECT_EQ(cases, 96);
}

// A tall picture of one saturated colour holds the carried error at the 16-bit limits for
// most of its rows.
TEST_P(DitherWavefront, SaturatedErrorStaysAtTheLimits) {
  const int width = 40, height = 300;
  auto block = palette_block({{0, 0, 0}, {255, 255, 0}, {0, 255, 255}});
  std::vector<uint8_t> src(size_t(width) * height);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(1 + (i / 7) % 2);
  const int plane_row = 6;
  std::vector<uint8_t> fill(size_t(plane_row) * 4 * height, 0);
  Reference want = reference(block, src, width, width, height, 3, 4, fill);
  picture(width, height);
  std::vector<uint8_t> out = fill;
  con_capture_begin();
  GetParam().dither(block.data(), src.data(), out.data(), width, 3);
  con_capture_end();
  EXPECT_EQ(out, want.out);
  bool limit = false;
  for (int x = 0; x < DITHER_ERROR_ENTRIES; ++x) {
    EXPECT_EQ(error_red[x], want.red[x]) << x;
    EXPECT_EQ(error_green[x], want.green[x]) << x;
    EXPECT_EQ(error_blue[x], want.blue[x]) << x;
    limit |= want.green[x] == std::numeric_limits<int16_t>::max();
  }
  EXPECT_TRUE(limit);
}

}  // namespace
