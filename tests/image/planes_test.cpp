// Conversion between the bit-plane and packed 2-bit layouts.
#include "image_fixture.h"

namespace {

struct PlaneCase {
  const char* name;
  int16_t display;  // target layout code
  uint8_t planes, bits;
  uint16_t width, height;
  std::vector<uint8_t> source;  // every row, a = size / (height x planes)
  std::vector<uint8_t> expected;
};

class PlaneRows : public ImageTest, public ::testing::WithParamInterface<PlaneCase> {};

TEST_P(PlaneRows, Convert) {
  const PlaneCase& c = GetParam();
  picture(c.width, c.height, c.planes, c.bits);
  display_bits = c.display;
  const int planes = c.bits == 2 ? 1 : c.planes;
  const uint16_t a = uint16_t(c.source.size() / (c.height * planes));
  std::vector<uint8_t> out(c.expected.size() + 2, 0xEE);
  convert_planes(c.source.data(), out.data(), a);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 2), c.expected);
  EXPECT_EQ(out[c.expected.size()], 0xEE);
  EXPECT_EQ(convert_output_size(), c.expected.size());
}

// Width 16 gives R = 2 in the planar layouts and R = 4 in the 2-bit layout; width 8 gives
// R = 2 in both, so a one-byte planar source row leaves the second byte (0xEE) alone.
INSTANTIATE_TEST_SUITE_P(
    ToTwoBit, PlaneRows,
    ::testing::Values(
        PlaneCase{"OnePlane", 2, 1, 1, 16, 1, {0xF0, 0x00}, {0xFF, 0x00, 0x00, 0x00}},
        PlaneCase{"TwoPlanes", 2, 2, 1, 16, 1, {0xF0, 0x00, 0xCC, 0x00}, {0xF5, 0xA0, 0, 0}},
        // Indices 0..7 and 8..15 both give the fields 0, 1, 1, 1, 2, 2, 3, 3.
        PlaneCase{"ThreePlanes", 2, 3, 1, 16, 1, {0x55, 0, 0x33, 0, 0x0F, 0}, {0x15, 0xAF, 0, 0}},
        PlaneCase{
            "FourPlanes", 2, 4, 1, 16, 1, {0x55, 0, 0x33, 0, 0x0F, 0, 0xFF, 0}, {0x15, 0xAF, 0, 0}},
        PlaneCase{"EightPlanesUseTheLowTwo",
                  2,
                  8,
                  1,
                  16,
                  1,
                  {0xF0, 0, 0xCC, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0},
                  {0xF5, 0xA0, 0, 0}},
        // Width 8: R = 2, so the second byte column's output is not stored.
        PlaneCase{"ColumnsBeyondTheRow", 2, 1, 1, 8, 1, {0xF0, 0xFF}, {0xFF, 0x00}}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FromTwoBit, PlaneRows,
    ::testing::Values(
        // 2-bit values 0, 1, 2, 3, 3, 2, 1, 0 become the indices 8, 11, 12, 15, 15, 12, 11, 8.
        PlaneCase{"FourPlanes",
                  4,
                  1,
                  2,
                  8,
                  1,
                  {0x1B, 0xE4},
                  {0x5A, 0xEE, 0x5A, 0xEE, 0x3C, 0xEE, 0xFF, 0xEE}},
        PlaneCase{"OnePlaneEvenAndOddRows",
                  1,
                  1,
                  2,
                  8,
                  2,
                  {0x1B, 0xE4, 0x1B, 0xE4},
                  {0x1E, 0xEE, 0x78, 0xEE}},
        // An odd byte count: the missing second byte of the last pair counts as 0, which
        // the four-plane layout turns into index 8.
        PlaneCase{"OddByteCount",
                  4,
                  1,
                  2,
                  16,
                  1,
                  {0x1B, 0xE4, 0xFF},
                  {0x5A, 0xF0, 0x5A, 0xF0, 0x3C, 0xF0, 0xFF, 0xFF}},
        PlaneCase{"SameLayoutIsCopied", 2, 1, 2, 8, 1, {0x1B, 0xE4}, {0x1B, 0xE4}}),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FromPlanes, PlaneRows,
    ::testing::Values(
        PlaneCase{"TwoPlanesToFour",
                  4,
                  2,
                  1,
                  8,
                  1,
                  {0x5A, 0x3C},
                  {0x5A, 0xEE, 0x5A, 0xEE, 0x3C, 0xEE, 0xFF, 0xEE}},
        PlaneCase{"TwoPlanesToOneEvenAndOdd",
                  1,
                  2,
                  1,
                  8,
                  2,
                  {0x5A, 0x3C, 0x5A, 0x3C},
                  {0x78, 0xEE, 0x1E, 0xEE}},
        PlaneCase{"OnePlaneToFour",
                  4,
                  1,
                  1,
                  8,
                  1,
                  {0xA5},
                  {0xA5, 0xEE, 0xA5, 0xEE, 0xA5, 0xEE, 0xA5, 0xEE}},
        PlaneCase{"EightPlanesKeepTheLowFour",
                  4,
                  8,
                  1,
                  8,
                  1,
                  {1, 2, 3, 4, 5, 6, 7, 8},
                  {1, 0xEE, 2, 0xEE, 3, 0xEE, 4, 0xEE}},
        // No mapping is given for three planes: they are kept, the fourth plane is 0.
        PlaneCase{"ThreePlanesToFour",
                  4,
                  3,
                  1,
                  8,
                  1,
                  {0x81, 0x42, 0x24},
                  {0x81, 0xEE, 0x42, 0xEE, 0x24, 0xEE, 0x00, 0xEE}},
        // Index 15 sets every pixel, 8 a quarter, 1 half, in patterns that swap by row.
        PlaneCase{"FourPlanesToOneIndex15",
                  1,
                  4,
                  1,
                  8,
                  2,
                  {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                  {0xFF, 0xEE, 0xFF, 0xEE}},
        PlaneCase{"FourPlanesToOneIndex8",
                  1,
                  4,
                  1,
                  8,
                  2,
                  {0, 0, 0, 0xFF, 0, 0, 0, 0xFF},
                  {0x22, 0xEE, 0x11, 0xEE}},
        PlaneCase{"FourPlanesToOneIndex1",
                  1,
                  4,
                  1,
                  8,
                  2,
                  {0xFF, 0, 0, 0, 0xFF, 0, 0, 0},
                  {0x55, 0xEE, 0xAA, 0xEE}},
        PlaneCase{"EightPlanesToOneIgnoreTheHighFour",
                  1,
                  8,
                  1,
                  8,
                  1,
                  {0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
                  {0x55, 0xEE}},
        // No rule for three planes into one: nothing is stored.
        PlaneCase{"ThreePlanesToOneStoreNothing", 1, 3, 1, 8, 1, {0xFF, 0xFF, 0xFF}, {0xEE, 0xEE}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ImageTest, PlaneConversionLeavesMoreThanEightPlanesAlone) {
  picture(8, 1, 9, 1);
  std::vector<uint8_t> src(9, 0xFF), out(8, 0xEE);
  convert_planes(src.data(), out.data(), 1);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
}

TEST_F(ImageTest, ConvertAcceptsTheCallersLimits) {
  picture(640, 1, 1, 8);
  EXPECT_TRUE(convert_accepts(640));
  EXPECT_TRUE(convert_accepts(DITHER_MAX_ROW));
  EXPECT_FALSE(convert_accepts(DITHER_MAX_ROW + 2));
  picture(640, 1, 8, 1);
  EXPECT_TRUE(convert_accepts(80));
  picture(640, 1, 9, 1);
  EXPECT_FALSE(convert_accepts(80));
  picture(640, 1, 24, 2);  // a packed 2-bit source does not consult the plane count
  EXPECT_TRUE(convert_accepts(160));
  picture(65521, 1, 1, 1);  // 65521 + 15 wraps in row_bytes
  EXPECT_FALSE(convert_accepts(8192));
  display_bits = 8;
  picture(8190, 1, 4, 1);
  EXPECT_TRUE(convert_accepts(1024));
  picture(8191, 1, 4, 1);
  EXPECT_FALSE(convert_accepts(1024));
}

}  // namespace
