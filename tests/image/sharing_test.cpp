// Every converter gives the same output whether its destination is a separate buffer, its
// own source (in place), or a place below the source in the same buffer as the loader lays
// out a block: decoded rows at the top, converted rows from the bottom up.
#include <functional>

#include "fixtures/fixtures.h"
#include "image_fixture.h"

namespace {

using Convert = std::function<void(const uint8_t* src, uint8_t* dst)>;

class SharingTest : public ImageTest {
 protected:
  Rng rng{12345};

  // Runs the conversion of src (src_size bytes) into dst_size bytes between separate
  // buffers and at several shared placements; compares every byte the converter writes.
  void expect_same(const std::vector<uint8_t>& src, size_t dst_size, const Convert& convert,
                   const std::string& what) {
    // The bytes the converter writes: those that differ from both fill patterns agree.
    std::vector<uint8_t> ref0(dst_size, 0x00), ref1(dst_size, 0xFF);
    convert(src.data(), ref0.data());
    convert(src.data(), ref1.data());
    const size_t size = std::max(src.size(), dst_size);
    std::vector<size_t> source_offsets = {0};  // in place
    for (size_t gap : {size_t(0), size_t(1), size_t(16), size_t(rng.next() % 64)})
      source_offsets.push_back(size - src.size() + gap);      // decoded rows at the top
    if (size >= src.size() + 3) source_offsets.push_back(3);  // destination just below
    for (size_t dst_offset : {size_t(0), size_t(5)}) {        // destination above source
      for (size_t src_offset : source_offsets) {
        std::vector<uint8_t> buffer(size + 64 + dst_offset);
        std::copy(src.begin(), src.end(), buffer.begin() + src_offset);
        convert(buffer.data() + src_offset, buffer.data() + dst_offset);
        for (size_t i = 0; i < dst_size; ++i) {
          if (ref0[i] != ref1[i]) continue;
          ASSERT_EQ(buffer[dst_offset + i], ref0[i])
              << what << " byte " << i << " source at " << src_offset << " destination at "
              << dst_offset;
        }
      }
    }
  }

  std::vector<uint8_t> random_bytes(size_t n, int values = 256) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng.next() % values);
    return v;
  }

  uint16_t random_width(int most) {
    const int small[] = {1, 2, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33};
    int pick = int(rng.next() % 20);
    return uint16_t(pick < 12 ? small[pick] : 1 + int(rng.next() % most));
  }
};

TEST_F(SharingTest, Dithering) {
  std::vector<uint8_t> block = palette_block({});
  block.resize(IMAGE_HEADER + 768);
  for (size_t i = IMAGE_HEADER; i < block.size(); ++i) block[i] = uint8_t(rng.next() % 64);
  con_capture_begin();
  for (int16_t bits : {int16_t(4), int16_t(1), int16_t(2)}) {
    for (int n = 0; n < 40; ++n) {
      const uint16_t width = random_width(647);
      const uint16_t height = uint16_t(1 + rng.next() % 9);
      picture(width, height);
      display_bits = bits;
      // Stored image blocks have rows of row_bytes(width, 8); decoded pictures may have more.
      const uint16_t a =
          uint16_t(std::min<int>(DITHER_MAX_ROW, row_bytes(width, 8) + 2 * int(rng.next() % 3)));
      auto src = random_bytes(size_t(a) * height, n % 3 == 0 ? 4 : 256);
      expect_same(
          src, convert_output_size(),
          [&](const uint8_t* s, uint8_t* d) { dither_to_planar(block.data(), s, d, a); },
          "dither " + std::to_string(bits) + " width " + std::to_string(width));
    }
  }
  con_capture_end();
}

TEST_F(SharingTest, NarrowBlockInPlaceIntoFourPlanes) {
  // Below 7 pixels the four plane rows (8 bytes) are longer than the stored rows.
  std::vector<uint8_t> block = palette_block({});
  block.resize(IMAGE_HEADER + 768);
  for (size_t i = IMAGE_HEADER; i < block.size(); ++i) block[i] = uint8_t(rng.next() % 64);
  con_capture_begin();
  for (uint16_t width = 1; width <= 8; ++width) {
    picture(width, 30);
    const uint16_t a = row_bytes(width, 8);
    auto src = random_bytes(size_t(a) * 30);
    std::vector<uint8_t> separate(convert_output_size()), shared(convert_output_size());
    dither_to_planar(block.data(), src.data(), separate.data(), a);
    std::copy(src.begin(), src.end(), shared.begin());
    dither_to_planar(block.data(), shared.data(), shared.data(), a);
    // One byte column: the first byte of each plane row (R = 2) is the whole output.
    for (size_t i = 0; i < separate.size(); i += 2) ASSERT_EQ(shared[i], separate[i]) << width;
  }
  con_capture_end();
}

TEST_F(SharingTest, ChunkyExpansion) {
  display_bits = 8;
  for (int n = 0; n < 120; ++n) {
    const bool two_bit = n % 5 == 0;
    const uint8_t planes = uint8_t(two_bit ? 1 : 1 + n % 8);
    const uint16_t width = random_width(900);
    const uint16_t height = uint16_t(1 + rng.next() % 7);
    picture(width, height, planes, two_bit ? 2 : 1);
    const uint16_t a = row_bytes(width, two_bit ? 2 : 1);
    auto src = random_bytes(size_t(a) * planes * height, n % 4 == 0 ? 2 : 256);
    expect_same(
        src, convert_output_size(),
        [&](const uint8_t* s, uint8_t* d) { expand_to_chunky(s, d, a); },
        "chunky planes " + std::to_string(planes) + " width " + std::to_string(width));
  }
}

TEST_F(SharingTest, PlaneConversion) {
  for (int16_t bits : {int16_t(4), int16_t(1), int16_t(2)}) {
    for (int n = 0; n < 90; ++n) {
      const bool two_bit = n % 9 == 0;
      const uint8_t planes = uint8_t(two_bit ? 1 : 1 + n % 8);
      const uint16_t width = n == 1 ? 800 : random_width(900);
      const uint16_t height = uint16_t(1 + rng.next() % 7);
      picture(width, height, planes, two_bit ? 2 : 1);
      display_bits = bits;
      const uint16_t a = row_bytes(width, two_bit ? 2 : 1);
      auto src = random_bytes(size_t(a) * planes * height);
      expect_same(
          src, convert_output_size(),
          [&](const uint8_t* s, uint8_t* d) { convert_planes(s, d, a); },
          "planes " + std::to_string(planes) + " into " + std::to_string(bits) + " width " +
              std::to_string(width));
    }
  }
}

}  // namespace
