/*
 * Runs res_write_lzss on memory blocks and checks the file it leaves on a temporary drive C:. A
 * round trip fills a block, has it coded into a record file, then reads that file from the host
 * directory and decodes it, so a wrong header, length or stream shows against the block's bytes.
 * Refused and failing writes are judged by their result and printed error. Where used blocks are
 * counted, the count must come back unchanged, which shows that the writer freed its output block.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "resource/lzss.h"
#include "resource/pack.h"
#include "tests/support/codec_support.h"
#include "tests/support/platform_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is
  // signed, which would set all the bits above it.
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}

class WriteLzssTest : public CodecTest {
 protected:
  TempDir root;
  void SetUp() override {
    CodecTest::SetUp();
    plat_map_drive(DRIVE_C, root.path().c_str());
  }
  BlockHandle block(const Bytes& bytes) {
    BlockHandle h = mem_alloc(uint32_t(bytes.size()));
    EXPECT_GE(h, 0);
    // The tests take the byte count as the block's size, so it must not be rounded up; the sizes
    // used here are all multiples of 16.
    EXPECT_EQ(mem_size(h), bytes.size());
    std::memcpy(mem_lock(h), bytes.data(), bytes.size());
    return h;
  }
  // Checks the record file's header and returns its decoded stream.
  Bytes record(const std::string& file, const char* name, uint32_t unpacked) {
    std::string s = read_file(root.file(file));
    EXPECT_GE(s.size(), 14u);
    EXPECT_EQ(s.substr(0, 4), "LZSS");
    // The crc is of the name passed to res_write_lzss, such as "pic_a.lbm", not of the file
    // written, "PIC_A.LZS".
    EXPECT_EQ(uint16_t(uint8_t(s[4]) | uint8_t(s[5]) << 8), name_crc(name));
    uint32_t clen = get32(s, 6);
    EXPECT_EQ(get32(s, 10), unpacked);
    EXPECT_LE(14 + clen, s.size());
    Bytes out(unpacked);
    EXPECT_EQ(lzss_decode_bounded(reinterpret_cast<const uint8_t*>(s.data()) + 14, clen, out.data(),
                                  unpacked),
              int64_t(unpacked));
    return out;
  }
};

Bytes picture_bytes(uint32_t n) {
  Bytes v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t((i / 50) * 3 + (i % 7 == 0));
  return v;
}

TEST_F(WriteLzssTest, WritesACompleteRecord) {
  // Half noise, so that the stream goes out in more than one 32 KiB write.
  Bytes data = picture_bytes(70000);
  Bytes noise = codec_random(35000, 9);
  std::copy(noise.begin(), noise.end(), data.begin() + 35000);
  BlockHandle h = block(data);
  int used = codec_used_blocks();
  EXPECT_EQ(res_write_lzss(h, "pic_a.lbm", "PIC_A.LZS", 0), 0);
  EXPECT_EQ(codec_used_blocks(), used);
  EXPECT_EQ(record("PIC_A.LZS", "pic_a.lbm", 70000), data);
}

// Random bytes code to more than their size; the output block is sized for that.
TEST_F(WriteLzssTest, IncompressibleBlockRoundTrips) {
  Bytes data = codec_random(40000, 3);
  BlockHandle h = block(data);
  EXPECT_EQ(res_write_lzss(h, "noise", "NOISE.LZS", 0), 0);
  EXPECT_GT(get32(read_file(root.file("NOISE.LZS")), 6), 40000u);
  EXPECT_EQ(record("NOISE.LZS", "noise", 40000), data);
  EXPECT_EQ(mem_check(), nullptr);
}

TEST_F(WriteLzssTest, SkipHeaderCodesOnlyThePixels) {
  Bytes data = picture_bytes(14 + 3 * 16 + 8000 + 2);  // a multiple of 16
  data[12] = 16;
  data[13] = 0;
  BlockHandle h = block(data);
  EXPECT_EQ(res_write_lzss(h, "p", "P.LZS", 1), 0);
  // The pixels start after 14 + 3 * 16 = 62 bytes, the 16 being the count set at byte 12, which
  // leaves 8064 - 62 = 8002.
  EXPECT_EQ(record("P.LZS", "p", 8002), Bytes(data.begin() + 62, data.end()));
}

TEST_F(WriteLzssTest, SkipHeaderWithAPaletteLargerThanTheBlockIsRefused) {
  Bytes data(64, 0);
  data[12] = 40;  // 14 + 120 bytes of header and palette in a 64-byte block
  BlockHandle h = block(data);
  con_capture_begin();
  // The skip would be 14 + 3 * 40 = 134 bytes; 64 - 134 in unsigned arithmetic would wrap to a
  // huge length.
  EXPECT_EQ(res_write_lzss(h, "p", "P.LZS", 1), -1);
  EXPECT_EQ(con_capture_end(), "Error 16\n");
  EXPECT_FALSE(file_exists(root.file("P.LZS")));
}

TEST_F(WriteLzssTest, ALongerExistingFileIsReplacedUnderItsOwnName) {
  ASSERT_TRUE(write_file(root.file("OLD.LZS"), std::string(100000, '\xEE')));
  Bytes data(4096, 0x11);
  BlockHandle h = block(data);
  EXPECT_EQ(res_write_lzss(h, "old", "old.lzs", 0), 0);
  std::string s = read_file(root.file("OLD.LZS"));
  EXPECT_EQ(s.size(), 14 + get32(s, 6));  // the record alone: no old tail
  EXPECT_EQ(record("OLD.LZS", "old", 4096), data);
  // The lower-case name given to the writer must find the existing upper-case file, not add a
  // second one beside it.
  EXPECT_EQ(list_dir(root.path()), std::vector<std::string>{"OLD.LZS"});
}

TEST_F(WriteLzssTest, FailuresReportError16AndFreeTheOutputBlock) {
  const struct {
    const char* what;
    PlatFault fault;
    // Which call of that kind fails, counted from 1: write 1 is the header and writes 2 to 4 are
    // the stream.
    uint32_t n;
  } cases[] = {
      {"open fails", FAULT_OPEN, 1},
      {"header write fails", FAULT_WRITE, 1},
      {"stream write fails", FAULT_WRITE, 2},
      {"short header write", FAULT_SHORT_WRITE, 1},
      {"short stream write", FAULT_SHORT_WRITE, 3},
  };
  BlockHandle h = block(codec_random(80000, 5));  // a stream of three writes
  int used = codec_used_blocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plat_fail(c.fault, c.n);
    con_capture_begin();
    EXPECT_EQ(res_write_lzss(h, "f", "F.LZS", 0), -1);
    EXPECT_EQ(con_capture_end(), "Error 16\n");
    EXPECT_EQ(codec_used_blocks(), used);
    // Disarms the fault so that it cannot carry over into the next case.
    plat_fail(c.fault, 0);
  }
}

}  // namespace
