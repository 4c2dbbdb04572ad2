// Both paths of the dithering against the fixtures library's row-by-row statement of it, on
// random pictures: every width class (whole and partial groups of eight, the longest row),
// heights that leave partial bands of rows, palettes that drive the carried error to its
// 16-bit limits, many value-0 pixels, and a destination that shares the source's buffer.
#include <limits>
#include <string>

#include "dither_paths.h"
#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "image_fixture.h"

namespace {

struct Reference {
  std::vector<int16_t> red, green, blue;
  std::vector<uint8_t> out;
  std::string spinner;
};

// The fixtures library's statement of the dithering (ref_dither_rows) on a block's palette,
// its choices stored over `out` as the layout's plane rows.
Reference reference(const std::vector<uint8_t>& block, const std::vector<uint8_t>& src, int a,
                    int width, int height, int colours, int bits, std::vector<uint8_t> out) {
  const RefDithered d = ref_dither_rows(block.data() + IMAGE_HEADER, colours, src.data(), a, height,
                                        DITHER_ERROR_ENTRIES);
  ref_plane_bytes(d.index.data(), a, height, bits, ((width + 15) / 16) * 2, out.data());
  return Reference{d.error[0], d.error[1], d.error[2], std::move(out), ref_spinner(height)};
}

// Run once with each path: the bands of dither_to_planar and the plain row-by-row one.
class DitherWavefront : public ImageTest, public ::testing::WithParamInterface<DitherPath> {};

INSTANTIATE_TEST_SUITE_P(Paths, DitherWavefront, ::testing::ValuesIn(dither_paths),
                         dither_path_name);

TEST_P(DitherWavefront, MatchesRowByRowOnRandomPictures) {
  Rng rng(12345u);
  const int widths[] = {1, 7, 8, 9, 16, 23, 64, 100, 203, 320, 641, 648};
  int cases = 0;
  for (int width : widths)
    for (int kind = 0; kind < 4; ++kind)
      for (int bits : {4, 1}) {
        const int height = 1 + int(rng.next() % 37);
        const int a = width;
        const int colours = kind == 3 ? 1 + int(rng.next() % 40) : 256;
        std::vector<std::array<uint8_t, 3>> pal(256);
        for (auto& c : pal)
          for (auto& v : c)
            v = kind == 1   ? uint8_t(rng.next() % 64)
                : kind == 2 ? uint8_t(rng.next() % 2 ? 255 : 0)  // the error runs to its limits
                            : uint8_t(rng.next());
        auto block = palette_block(pal);
        std::vector<uint8_t> src(size_t(a) * height);
        const auto zeros = rng.next() % 60;  // percent of value-0 pixels
        const uint32_t span = kind == 2 ? 3 : 256;
        for (auto& p : src) p = uint8_t(rng.next() % 100 < zeros ? 0 : rng.next() % span);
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
