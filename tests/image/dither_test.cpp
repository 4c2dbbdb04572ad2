// Error diffusion into the 16-colour layouts.
#include <string>
#include <tuple>

#include "dither_paths.h"
#include "image_fixture.h"

namespace {

// Every case runs on both paths: the bands of dither_to_planar and the plain one.
class DitherTest : public ImageTest, public ::testing::WithParamInterface<DitherPath> {
 protected:
  // Dithers rows of a bytes into a destination filled with `fill`; returns the destination.
  std::vector<uint8_t> dither(const std::vector<uint8_t>& block, const std::vector<uint8_t>& src,
                              uint16_t a, size_t out_size, uint16_t colours = 256,
                              uint8_t fill = 0xEE) {
    std::vector<uint8_t> out(out_size, fill);
    con_capture_begin();
    GetParam().dither(block.data(), src.data(), out.data(), a, colours);
    spinner = con_capture_end();
    return out;
  }
  std::string spinner;
};

INSTANTIATE_TEST_SUITE_P(Paths, DitherTest, ::testing::ValuesIn(dither_paths), dither_path_name);

TEST_P(DitherTest, GreyGroupAlternatesBetweenSecondBlackAndGrey) {
  picture(8, 1);
  auto block = palette_block({{0, 0, 0}, {10, 10, 10}});
  auto out = dither(block, std::vector<uint8_t>(8, 1), 8, 8);
  // R = 2: plane rows at 0, 2, 4, 6.
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[4], 0xAA);
  EXPECT_EQ(out[6], 0xFF);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(planar_index(out.data(), 2, 4, x), x % 2 ? 8 : 13);
}

TEST_P(DitherTest, OnePlaneKeepsBitZeroOfTheIndex) {
  picture(8, 1);
  display_bits = 1;
  auto block = palette_block({{0, 0, 0}, {10, 10, 10}});
  auto out = dither(block, std::vector<uint8_t>(8, 1), 8, 4);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xEE);  // one byte column of an 8-pixel row is stored
}

// One pixel of the given palette colour in column 7 of an otherwise value-0 row: its index,
// and the halved error left in entries 7 (below) and 8 (right neighbour).
struct PixelCase {
  uint8_t r, g, b;
  int index;
  int16_t red, green, blue;
};

class DitherPixel : public ImageTest,
                    public ::testing::WithParamInterface<std::tuple<DitherPath, PixelCase>> {};

TEST_P(DitherPixel, MatchesAndHalvesTheError) {
  const PixelCase& c = std::get<1>(GetParam());
  picture(8, 1);
  auto block = palette_block({{0, 0, 0}, {c.r, c.g, c.b}});
  std::vector<uint8_t> src(8, 0);
  src[7] = 1;
  std::vector<uint8_t> out(8, 0xEE);
  con_capture_begin();
  std::get<0>(GetParam()).dither(block.data(), src.data(), out.data(), 8, 256);
  con_capture_end();
  for (int x = 0; x < 7; ++x) EXPECT_EQ(planar_index(out.data(), 2, 4, x), 0);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 7), c.index);
  for (int x : {7, 8}) {
    EXPECT_EQ(error_red[x], c.red) << x;
    EXPECT_EQ(error_green[x], c.green) << x;
    EXPECT_EQ(error_blue[x], c.blue) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DitherPixel,
    ::testing::Combine(::testing::ValuesIn(dither_paths),
                       ::testing::Values(PixelCase{0, 0, 0, 13, 0, 0, 0},    // second black
                                         PixelCase{21, 21, 21, 8, 0, 0, 0},  // exact grey
                                         PixelCase{0, 0, 21, 1, 0, 0, -10},  // tie 1 and 13
                                         PixelCase{0, 0, 33, 1, 0, 0, -4},   // -9 halves to -4
                                         PixelCase{0, 0, 51, 1, 0, 0, 4},    // 9 halves to 4
                                         PixelCase{0, 0, 43, 1, 0, 0, 0},    // 1 passes nothing
                                         PixelCase{63, 63, 63, 15, 0, 0, 0})),
    [](const ::testing::TestParamInfo<std::tuple<DitherPath, PixelCase>>& param_info) {
      return std::string(std::get<0>(param_info.param).name) + "_" +
             std::to_string(param_info.index);
    });

TEST_P(DitherTest, ValueZeroAbsorbsTheErrorThatReachesIt) {
  // Column 0 passes -4 of blue to column 1 (value 0), which passes nothing on: column 2
  // then matches its own colour exactly.
  picture(8, 1);
  auto block = palette_block({{0, 0, 0}, {0, 0, 33}, {0, 0, 42}});
  auto out = dither(block, {1, 0, 2, 0, 0, 0, 0, 0}, 8, 8);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 0), 1);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 1), 0);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 2), 1);
  EXPECT_EQ(error_blue[0], -4);
  EXPECT_EQ(error_blue[1], 0);
  EXPECT_EQ(error_blue[2], 0);
}

TEST_P(DitherTest, ErrorFromAboveReachesTheNextRow) {
  // (47, 0, 0) matches 4 and leaves +2 of red for the pixel below. (19, 0, 0) alone is
  // nearer 13 (19) than 4 (23); with the 2 from above both are 21 away and 4 wins the tie.
  picture(1, 2);
  auto block = palette_block({{0, 0, 0}, {47, 0, 0}, {19, 0, 0}});
  auto out = dither(block, {1, 2}, 1, 2 * 8);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 0), 4);
  EXPECT_EQ(planar_index(out.data() + 8, 2, 4, 0), 4);
  // The same second row without the first: 13.
  picture(1, 1);
  out = dither(block, {2}, 1, 8);
  EXPECT_EQ(planar_index(out.data(), 2, 4, 0), 13);
}

TEST_P(DitherTest, PartialGroupClearsTheMissingColumnsAndStoresOnlyItsBytes) {
  picture(24, 1);  // R = 4, but a row of 10 bytes stores two bytes per plane row
  auto block = palette_block({{0, 0, 0}, {63, 63, 63}});
  auto out = dither(block, std::vector<uint8_t>(10, 1), 10, 16);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(out[p * 4 + 0], 0xFF) << p;
    EXPECT_EQ(out[p * 4 + 1], 0xC0) << p;
    EXPECT_EQ(out[p * 4 + 2], 0xEE) << p;
    EXPECT_EQ(out[p * 4 + 3], 0xEE) << p;
  }
}

TEST_P(DitherTest, TwoBitLayoutKeepsTheLowBits) {
  picture(4, 1);
  display_bits = 2;
  auto block = palette_block({});
  auto out = dither(block, {0x05, 0x06, 0x07, 0xFF}, 4, 2);
  EXPECT_EQ(out[0], 0x6F);
  EXPECT_EQ(out[1], 0xEE);  // R = 2; a 4-byte row fills one byte
  // A partial group counts the missing columns as 0.
  out = dither(block, {0x03, 0x02, 0x01, 0x03, 0x03}, 5, 2);
  EXPECT_EQ(out[0], 0xE7);
  EXPECT_EQ(out[1], 0xC0);
}

TEST_P(DitherTest, SpinnerStepsOncePerRowAndRestartsPerPicture) {
  picture(8, 5);
  auto block = palette_block({{0, 0, 0}});
  auto out = dither(block, std::vector<uint8_t>(40, 0), 8, 5 * 8);
  EXPECT_EQ(spinner, "\b|\b/\b-\b\\\b|");
  picture(8, 2);
  out = dither(block, std::vector<uint8_t>(16, 0), 8, 2 * 8);
  EXPECT_EQ(spinner, "\b|\b/");
}

TEST_P(DitherTest, ValuesBeyondThePaletteAreBlack) {
  picture(8, 1);
  auto block = palette_block({{0, 0, 0}, {63, 63, 63}});  // two entries, nothing behind them
  std::vector<uint8_t> src = {1, 2, 200, 255, 0, 1, 1, 1};
  auto out = dither(block, src, 8, 8, 2);
  const int expected[8] = {15, 13, 13, 13, 0, 15, 15, 15};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(planar_index(out.data(), 2, 4, x), expected[x]) << x;
}

// Pure red always matches entry 4 and passes half of its red error of 21 on, so the carried
// error grows along the row (by about 42 a column once enough rows have passed): in a wide,
// tall picture the columns far right see every entry further away than 9999. The entry
// right of the last column of a row of whole groups is added to by every row and never
// read or cleared.
TEST_P(DitherTest, SaturatedRedStaysRedInWideTallPictures) {
  const uint16_t height = 400;
  picture(648, height);  // R = 82, rows of 4 x 82 bytes
  auto block = palette_block({{0, 0, 0}, {63, 0, 0}});
  auto out = dither(block, std::vector<uint8_t>(648u * height, 1), 648, 4 * 82u * height);
  for (uint32_t y = 0; y < height; ++y)
    for (int x = 0; x < 648; ++x)
      ASSERT_EQ(planar_index(out.data() + y * 4 * 82, 82, 4, x), 4) << y << "," << x;
  for (int x = 0; x < 648; ++x) ASSERT_GT(error_red[x], 0) << x;
  // Far beyond the 16-bit range after 400 rows; it stops at the limit instead of wrapping.
  EXPECT_EQ(error_red[648], INT16_MAX);
}

TEST_P(DitherTest, LongestRowIsAcceptedAndLongerRowsAreLeftAlone) {
  auto block = palette_block({{0, 0, 0}, {63, 63, 63}});
  picture(648, 1);  // R = 82; 81 bytes of each plane row are stored
  auto out = dither(block, std::vector<uint8_t>(648, 1), DITHER_MAX_ROW, 4 * 82);
  EXPECT_EQ(out[80], 0xFF);
  EXPECT_EQ(out[81], 0xEE);
  EXPECT_EQ(error_red[648], 0);
  picture(650, 1);
  out = dither(block, std::vector<uint8_t>(650, 1), 650, 4 * 82);
  EXPECT_EQ(out, std::vector<uint8_t>(4 * 82, 0xEE));
  EXPECT_EQ(spinner, "");
}

TEST_P(DitherTest, ErrorRowsStartAtZeroInEveryCall) {
  auto block = palette_block({{0, 0, 0}, {10, 10, 10}});
  picture(8, 3);
  dither(block, std::vector<uint8_t>(24, 1), 8, 24);
  picture(8, 1);
  auto out = dither(block, std::vector<uint8_t>(8, 1), 8, 8);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[6], 0xFF);
}

}  // namespace
