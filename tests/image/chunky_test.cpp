// Bit-plane and packed 2-bit rows into one byte per pixel.
#include "fixtures/fixtures.h"
#include "image_fixture.h"

namespace {

// Runs expand_to_chunky on hand-made rows and checks both the bytes it writes and where it stops
// writing. Each test first describes the picture with picture(), then calls expand(), which passes
// only the buffers and the source row length a, so size and plane layout must be set beforehand.
// expand() prefills the output with 0xEE, which shows up bytes that were not written. SetUp picks
// the 8-bit layout after the base set-up, whose start state is 4 bits.
class ChunkyTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    display_bits = 8;
  }
  static std::vector<uint8_t> expand(const std::vector<uint8_t>& src, uint16_t a, size_t out_size) {
    std::vector<uint8_t> out(out_size, 0xEE);
    expand_to_chunky(src.data(), out.data(), a);
    return out;
  }
};

struct ChunkyCase {
  const char* name;
  uint8_t planes, bits;
  std::vector<uint8_t> source;  // one row, a = source.size() / planes
  std::vector<uint8_t> expected;
};

class ChunkyRow : public ChunkyTest, public ::testing::WithParamInterface<ChunkyCase> {};

TEST_P(ChunkyRow, Expands) {
  const ChunkyCase& c = GetParam();
  picture(uint16_t(c.expected.size()), 1, c.planes, c.bits);
  auto out = expand(c.source, uint16_t(c.source.size() / c.planes), c.expected.size() + 2);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 2), c.expected);
  EXPECT_EQ(out[c.expected.size()], 0xEE);
}

// Plane 0 gives the lowest bit: 0x80 in planes 0, 1 and 3 makes 1 + 2 + 8 = 11. A set bit in a
// lone plane gives 15, but with a second, empty plane it gives index 1. In the 2-bit case 0x1B
// splits into 0, 1, 2, 3, which come out as 13, 3, 5, 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkyRow,
    ::testing::Values(
        ChunkyCase{"FourPlanes", 4, 1, {0x80, 0x80, 0x00, 0x80}, {11, 0, 0, 0, 0, 0, 0, 0}},
        ChunkyCase{"OneBitPlane", 1, 1, {0xA5}, {15, 0, 15, 0, 0, 15, 0, 15}},
        ChunkyCase{"TwoPlanesSamePattern", 2, 1, {0xA5, 0x00}, {1, 0, 1, 0, 0, 1, 0, 1}},
        ChunkyCase{"TwoBit", 1, 2, {0x1B, 0x00}, {13, 3, 5, 15, 13, 13, 13, 13}},
        ChunkyCase{"EmptyColumn", 3, 1, {0x00, 0x00, 0x00}, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ChunkyTest, EightPlanesPassEveryValue) {
  picture(256, 1, 8, 1);
  Pixels values;
  values.width = 256;
  values.height = 1;
  for (int x = 0; x < 256; ++x) values.index.push_back(uint8_t(x));
  auto out = expand(plane_rows(values, 8, 32), 32, 256);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(out[x], x);
}

TEST_F(ChunkyTest, RowsAreExactlyTheDestinationLength) {
  // Width 21 with four planes: a = 4 supplies 32 columns, R = 22.
  picture(21, 2, 4, 1);
  Pixels values;
  values.width = 32;
  values.height = 2;
  for (int x = 0; x < 32; ++x) values.index.push_back(uint8_t(x % 16));
  for (int x = 0; x < 32; ++x) values.index.push_back(uint8_t(15 - x % 16));
  auto out = expand(plane_rows(values, 4, 4), 4, 46);
  // R is the width rounded up to even, so the second row starts at byte 22; the ten surplus source
  // columns are dropped, not carried into it.
  for (int x = 0; x < 22; ++x) {
    EXPECT_EQ(out[x], x % 16) << x;
    EXPECT_EQ(out[22 + x], 15 - x % 16) << x;
  }
  EXPECT_EQ(out[44], 0xEE);
}

TEST_F(ChunkyTest, TwoBitRowStoresOnlyItsDestinationLength) {
  // Width 321 from a = 82: 328 columns produced, 322 stored.
  picture(321, 2, 1, 2);
  std::vector<uint8_t> src(2 * 82, 0xFF);
  auto out = expand(src, 82, 2 * 322 + 1);
  for (int x = 0; x < 2 * 322; ++x) ASSERT_EQ(out[x], 15) << x;
  EXPECT_EQ(out[2 * 322], 0xEE);
}

TEST_F(ChunkyTest, ColumnsTheSourceLacksBecomeZero) {
  picture(20, 1, 1, 1);  // R = 20, but one byte column supplies only 8
  auto out = expand({0xFF}, 1, 21);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], 15);
  for (int x = 8; x < 20; ++x) EXPECT_EQ(out[x], 0);
  EXPECT_EQ(out[20], 0xEE);
}

TEST_F(ChunkyTest, MoreThanEightPlanesAreLeftAlone) {
  picture(8, 1, 24, 1);
  // With 24 planes nothing is written, not even zeros, so the filler must survive throughout.
  auto out = expand(std::vector<uint8_t>(24, 0xFF), 1, 8);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
}

}  // namespace
