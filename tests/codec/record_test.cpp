// The resource record: its header read and written, a pack's records walked as the index
// takes them, and the stored bytes decoded as the loader and restool's extract decode them.
#include "resource/record.h"

#include <cstring>

#include "fixtures/fixtures.h"
#include "platform/controls.h"
#include "resource/pack.h"
#include "resource/res_state.h"
#include "tests/support/codec_support.h"
#include "tests/support/platform_support.h"

namespace {

// A header is 14 bytes: tag at 0, crc at 4, stored length at 6, unpacked length at 10. Reading it
// and writing it back must give the same bytes, even for an unknown tag.
TEST(RecordHeader, ReadAndWrittenAsTheFixturesStoreIt) {
  const struct {
    const char* tag;
    RecordKind kind;
    uint16_t crc;
    uint32_t stored, unpacked;
  } cases[] = {
      {"NONE", RECORD_NONE, 0x1234, 3, 3},
      {"LZSS", RECORD_LZSS, 0xFFFF, 70000, 0x01020304},
      {"RLE ", RECORD_RLE, 0, 0x80000001, 0xFFFFFFFF},
      {"JUNK", RECORD_UNKNOWN, 0xA55A, 5, 9},
      {"rle ", RECORD_UNKNOWN, 1, 0, 0},  // tags are matched byte for byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Bytes stored = make_record(c.tag, c.crc, Bytes{}, c.unpacked);
    Bytes bytes(stored.begin(), stored.begin() + RECORD_HEADER);
    // The body is empty, so the stored length is patched into bytes 6 to 9, low byte first: 70000,
    // 0x00011170, goes in as 70 11 01 00.
    for (int i = 0; i < 4; ++i) bytes[6 + i] = uint8_t(c.stored >> (8 * i));
    const RecordHeader h = record_header_read(bytes.data());
    EXPECT_EQ(std::memcmp(h.tag, c.tag, 4), 0);
    EXPECT_EQ(h.crc, c.crc);
    EXPECT_EQ(h.stored, c.stored);
    EXPECT_EQ(h.unpacked, c.unpacked);
    EXPECT_EQ(record_kind(h.tag), c.kind);
    uint8_t written[RECORD_HEADER];
    record_header_write(h, written);
    EXPECT_EQ(Bytes(written, written + RECORD_HEADER), bytes);
    // Only a known kind leads back to one tag: "JUNK" and "rle " both read as RECORD_UNKNOWN, so
    // neither can be rebuilt from it.
    if (c.kind != RECORD_UNKNOWN) {
      record_header_write(record_header_of(c.kind, c.crc, c.stored, c.unpacked), written);
      EXPECT_EQ(Bytes(written, written + RECORD_HEADER), bytes);
    }
  }
}

// One decoder for the loader and for extract: a stream may give fewer bytes than the
// unpacked length (the rest is zero), never more; a "NONE" record stores exactly its length.
TEST(RecordDecode, ShortStreamsAreZeroFilledAndLongOnesDamaged) {
  const Bytes data = {1, 2, 3, 3, 3, 3, 3, 3, 4, 5};
  Bytes past_rle = rle_stream(data);
  const struct {
    const char* what;
    const char* tag;
    Bytes stored;
    uint32_t unpacked;
    // Counts what the stream itself yields, not the length after zero filling: a 10-byte stream in
    // a 16-byte record gives 10.
    int64_t gives;  // -1: damaged
  } cases[] = {
      {"LZSS, exact", "LZSS", lzss_stream(data), 10, 10},
      {"LZSS, 6 bytes short", "LZSS", lzss_stream(data), 16, 10},
      {"LZSS, longer than its unpacked length", "LZSS", lzss_stream(data), 9, -1},
      {"LZSS without its end word", "LZSS", Bytes{0x00, 0x80, 0x41}, 16, -1},
      {"RLE, exact", "RLE ", rle_stream(data), 10, 10},
      {"RLE, short", "RLE ", rle_stream(data), 12, 10},
      {"RLE, its last packet past the unpacked length", "RLE ", rle_stream(data), 8, -1},
      {"LZSS of nothing", "LZSS", Bytes{0, 0, 0, 0}, 0, 0},
      {"NONE", "NONE", data, 10, 10},
      {"NONE of nothing", "NONE", Bytes{}, 0, 0},
      {"NONE, stored and unpacked lengths differ", "NONE", data, 12, -1},
      {"an unknown tag", "JUNK", data, 10, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes record = make_record(c.tag, 7, c.stored, c.unpacked);
    const RecordHeader h = record_header_read(record.data());
    // Filled with 0xEE so that the zeros expected after a short stream can only come from
    // record_decode, not from a fresh buffer.
    Bytes out(c.unpacked, 0xEE);
    const int64_t n = record_decode(h, record.data() + RECORD_HEADER, h.stored, out.data());
    EXPECT_EQ(n, c.gives);
    if (n < 0) continue;
    Bytes want = data;
    // Sized to the unpacked length: 16 appends six zeros to the ten bytes, and 0 cuts them all
    // away.
    want.resize(c.unpacked, 0);
    EXPECT_EQ(out, want);
  }
}

// The length given to record_fault counts from the record's header, so 64 stored bytes need 14 +
// 64 = 78: 78 pass and 77 are refused.
TEST(RecordFault, StoredBytesPastTheFileAndUnequalNoneLengths) {
  char why[128];
  const RecordHeader lzss = record_header_of(RECORD_LZSS, 1, 64, 100);
  EXPECT_FALSE(record_fault(lzss, RECORD_HEADER + 64, why, sizeof why));
  EXPECT_TRUE(record_fault(lzss, RECORD_HEADER + 63, why, sizeof why));
  EXPECT_STREQ(why, "the \"LZSS\" record's 64 stored bytes run past the end of the file");
  const RecordHeader none = record_header_of(RECORD_NONE, 1, 40, 80);
  EXPECT_TRUE(record_fault(none, 1000, why, sizeof why));
  EXPECT_STREQ(why, "a \"NONE\" record stores 40 bytes but its unpacked length is 80");
  // A huge stored length does not wrap past the file's end.
  EXPECT_TRUE(record_fault(record_header_of(RECORD_RLE, 1, 0xFFFFFFFF, 1), 100, why, sizeof why));
}

class RecordWalkTest : public CodecTest {
 protected:
  TempDir dir;
  // Indexes bytes as pack "walk.res" and returns what res_add_pack reported of it.
  PackReport index(const Bytes& pack, int want) {
    // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return without a value, so they cannot
    // stand in a function that returns a PackReport.
    EXPECT_TRUE(write_file(dir.file("WALK.RES"), pack));
    // The pack is added by a bare name, so C: must lead to the temporary directory and be the
    // current drive first.
    plat_map_drive(DRIVE_C, dir.path().c_str());
    dos_set_drive(DRIVE_C);
    con_capture_begin();
    EXPECT_EQ(res_add_pack("walk.res"), want);
    con_capture_end();
    return res_last_pack();
  }
};

// The index takes every record whatever its tag: one the loader cannot read takes its entry
// and the records after it are found as they are.
TEST_F(RecordWalkTest, ARecordOfAnUnknownTagIsTakenLikeAnyOther) {
  // This record takes 14 + 5 = 19 bytes, which is the offset the second entry must have.
  Bytes pack = make_record("JUNK", 0x1111, Bytes(5, 9), 5);
  const Bytes good = make_record("NONE", 0x2222, Bytes(3, 1), 3);
  pack.insert(pack.end(), good.begin(), good.end());
  const PackReport r = index(pack, 0);
  EXPECT_EQ(r.pack, 1);
  EXPECT_EQ(r.first_entry, 0);
  EXPECT_EQ(r.records, 2);
  EXPECT_EQ(r.walk.stop, WALK_END);
  ASSERT_EQ(pack_index.entry_count, 2);
  EXPECT_EQ(pack_index.crc[1], 0x2222);
  EXPECT_EQ(pack_offset(1), 19u);
  EXPECT_EQ(res_pack_report(1).records, 2);
}

TEST_F(RecordWalkTest, TheReportSaysWhereAndWhyTheWalkEnded) {
  const Bytes good = make_record("NONE", 1, Bytes(10, 1), 10);
  Bytes cut_header = good, cut_stored = good;
  cut_header.insert(cut_header.end(), {'L', 'Z', 'S', 'S', 1, 2});
  Bytes long_record = make_record("LZSS", 2, Bytes(50, 2), 60);
  // The whole record is 14 + 50 = 64 bytes; cut to 40 it keeps its header and 26 of its 50 stored
  // bytes, the stop_left expected below.
  long_record.resize(40);
  cut_stored.insert(cut_stored.end(), long_record.begin(), long_record.end());
  // A zeroed header has a stored length of 0, so each 14 bytes is a record of its own: 600 of them
  // against an index that takes 500.
  Bytes zeros(14 * 600, 0);
  const struct {
    const char* what;
    Bytes pack;
    int result;
    RecordStop stop;
    // The offset is the start of the record the walk could not take, or the pack's end when it
    // took them all.
    uint32_t records, offset;
  } cases[] = {
      {"whole", good, 0, WALK_END, 1, 24},
      {"empty", Bytes{}, 0, WALK_END, 0, 0},
      {"a header cut short", cut_header, -1, WALK_CUT_HEADER, 1, 24},
      {"stored bytes past the end", cut_stored, -1, WALK_CUT_STORED, 1, 24},
      {"more records than the index holds", zeros, -1, WALK_LIMIT, 500, 500 * 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries of an earlier case would use up room in the index, and the last case expects exactly
    // 500.
    res_reset();
    const PackReport r = index(c.pack, c.result);
    EXPECT_EQ(r.walk.stop, c.stop);
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(r.walk.offset, c.offset);
    EXPECT_EQ(record_stop_code(r.walk.stop), c.result == 0 ? 0 : c.stop == WALK_LIMIT ? 10 : 12);
    if (c.stop == WALK_CUT_STORED) {
      EXPECT_EQ(std::memcmp(r.walk.stop_header.tag, "LZSS", 4), 0);
      EXPECT_EQ(r.walk.stop_header.stored, 50u);
      EXPECT_EQ(r.walk.stop_left, 26u);
    }
  }
}

}  // namespace
