#include "resource/pack.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "errors/errors.h"
#include "memory/memory.h"
#include "platform/controls.h"
#include "resource/engine.h"
#include "resource/res_state.h"
#include "tests/support/codec_support.h"
#include "tests/support/platform_support.h"

namespace {

TEST(NameCrc, KnownValues) {
  const struct {
    const char* name;
    uint16_t crc;
  } cases[] = {
      {"", 0x0000},
      {"123456789", 0x31C3},
      {"A", 0x58E5},
  };
  for (const auto& c : cases) EXPECT_EQ(name_crc(c.name), c.crc) << c.name;
  EXPECT_NE(name_crc("pic_p.lbm"), name_crc("PIC_P.LBM"));
}

// The bit-serial form: every byte, the NUL and one more zero byte fed in MSB first.
TEST(NameCrc, MatchesTheBitSerialForm) {
  for (const char* name : {"a", "disk1.res", "char01.lbm", "\xFF\x80~", "zz top"}) {
    uint32_t r = 0;
    std::string bytes = std::string(name) + std::string(2, '\0');
    for (unsigned char b : bytes) {
      for (int bit = 7; bit >= 0; --bit) {
        uint32_t out = r & 0x8000;
        r = ((r << 1) | ((b >> bit) & 1)) & 0xFFFF;
        if (out) r ^= 0x1021;
      }
    }
    EXPECT_EQ(name_crc(name), r) << name;
  }
}

class PackTest : public CodecTest {
 protected:
  TempDir drive[6];
  void map(uint8_t d) { plat_map_drive(d, drive[d].path().c_str()); }
  void put(uint8_t d, const std::string& name, const std::string& bytes) {
    map(d);
    ASSERT_TRUE(write_file(drive[d].file(name), bytes));
  }
  // Adds the pack and returns what was printed.
  std::string add(const char* path, int want) {
    con_capture_begin();
    int r = res_add_pack(path);
    std::string out = con_capture_end();
    EXPECT_EQ(r, want) << path;
    return out;
  }
};

TEST_F(PackTest, RecordsAreIndexedAtTheirOffsets) {
  std::string pack = codec_record("NONE", 0x1111, std::string(10, 'a'), 10) +
                     codec_record("LZSS", 0x2222, "", 0) +
                     codec_record("RLE ", 0x3333, std::string(5, 'c'), 99);
  ASSERT_EQ(pack.size(), 57u);
  put(DRIVE_C, "DISK1.RES", pack);
  EXPECT_EQ(add("disk1.res", 0), "");
  ASSERT_EQ(pack_index.entry_count, 3);
  const uint16_t crcs[] = {0x1111, 0x2222, 0x3333};
  const uint32_t offsets[] = {0, 24, 38};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pack_index.crc[i], crcs[i]);
    EXPECT_EQ(pack_offset(i), offsets[i]);
    EXPECT_EQ(pack_index.location[i], (DRIVE_C << 5) | 1);
    EXPECT_EQ(pack_index.handle[i], PACK_NO_COPY);
  }
  EXPECT_EQ(next_pack, 2);
  EXPECT_STREQ(pack_names[1], "disk1.res");
}

TEST_F(PackTest, DuplicatesAreAllIndexedInOrderAndEmptyPacksTakeANumber) {
  put(DRIVE_C, "DISK1.RES", codec_record("NONE", 0xAAAA, "x") + codec_record("NONE", 0xAAAA, "yy"));
  put(DRIVE_C, "DISK2.RES", "");
  put(DRIVE_C, "DISK3.RES", codec_record("NONE", 0xAAAA, "zzz"));
  add("disk1.res", 0);
  add("disk2.res", 0);
  add("disk3.res", 0);
  ASSERT_EQ(pack_index.entry_count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pack_index.crc[i], 0xAAAA);
  EXPECT_EQ(pack_index.location[0], (DRIVE_C << 5) | 1);
  EXPECT_EQ(pack_offset(1), 15u);
  EXPECT_EQ(pack_index.location[2], (DRIVE_C << 5) | 3);
  EXPECT_EQ(next_pack, 4);
  EXPECT_STREQ(pack_names[2], "disk2.res");
}

TEST_F(PackTest, MissingPackReportsError11AndChangesNothing) {
  map(DRIVE_C);
  map(DRIVE_A);  // mapped but without the pack: the last drive the search selects
  EXPECT_EQ(add("disk1.res", -1), "Error 11\n");
  EXPECT_EQ(pack_index.entry_count, 0);
  EXPECT_EQ(next_pack, 1);
  EXPECT_EQ(pack_names[1], nullptr);
  EXPECT_EQ(dos_get_drive(), DRIVE_A);
}

TEST_F(PackTest, CurrentDriveIsLeftWhereThePackWasFound) {
  map(DRIVE_C);
  put(DRIVE_E, "DISK1.RES", codec_record("NONE", 1, "a"));
  put(DRIVE_A, "DISK1.RES", codec_record("NONE", 2, "a"));
  add("disk1.res", 0);
  EXPECT_EQ(dos_get_drive(), DRIVE_E);  // D:, then E:, before A:
  EXPECT_EQ(pack_index.crc[0], 1);
  EXPECT_EQ(pack_index.location[0], (DRIVE_E << 5) | 1);
}

TEST_F(PackTest, SearchOrderAndTheOneDisketteRule) {
  struct Case {
    const char* what;
    uint8_t diskettes;
    uint8_t start;
    uint8_t on[2];  // drives holding the pack (0xFF = none)
    int found;      // drive found on, -1 for none
  };
  const Case cases[] = {
      {"from C: the next is D:", 1, DRIVE_C, {DRIVE_D, DRIVE_A}, DRIVE_D},
      {"from C: A: comes after E:", 1, DRIVE_C, {DRIVE_A, 0xFF}, DRIVE_A},
      {"one diskette: B: is skipped", 1, DRIVE_C, {DRIVE_B, 0xFF}, -1},
      {"two diskettes: B: is tried", 2, DRIVE_C, {DRIVE_B, 0xFF}, DRIVE_B},
      {"one diskette, starting on B:", 1, DRIVE_B, {DRIVE_B, 0xFF}, DRIVE_B},
      {"start above E: is tried first", 1, 5, {5, DRIVE_C}, 5},
      {"from F: then B:", 2, 5, {DRIVE_B, DRIVE_C}, DRIVE_B},
      {"from F: A: is never tried", 1, 5, {DRIVE_A, 0xFF}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformSettings s = plat_default_settings();
    s.diskette_drives = c.diskettes;
    engine_reset(s);
    mem_init();
    for (uint8_t d : c.on)
      if (d != 0xFF) put(d, "DISK1.RES", codec_record("NONE", uint16_t(d), "a"));
    dos_set_drive(c.start);
    int16_t h = -1;
    uint8_t got = 0xEE;
    int r = drive_search("disk1.res", c.start, &h, &got);
    if (c.found < 0) {
      EXPECT_EQ(r, -1);
    } else {
      ASSERT_EQ(r, 0);
      EXPECT_EQ(got, c.found);
      EXPECT_EQ(dos_get_drive(), c.found);
      EXPECT_GE(h, 0);
      dos_close(h);
    }
  }
}

// A drive whose probe fails is not opened: the second open is made to fail, which hits E:
// only when D: (unmapped) was not opened in between.
TEST_F(PackTest, ADriveFailingItsProbeIsNotOpened) {
  map(DRIVE_C);
  put(DRIVE_E, "DISK1.RES", codec_record("NONE", 5, "e"));
  put(DRIVE_A, "DISK1.RES", codec_record("NONE", 1, "a"));
  plat_fail(FAULT_OPEN, 2);
  add("disk1.res", 0);
  EXPECT_EQ(dos_get_drive(), DRIVE_A);
  EXPECT_EQ(pack_index.crc[0], 1);
}

TEST_F(PackTest, Error10WhenTheIndexFillsUp) {
  std::string pack;
  for (int i = 0; i < 501; ++i) pack += codec_record("NONE", uint16_t(i), "");
  put(DRIVE_C, "FULL.RES", pack);
  put(DRIVE_C, "EXACT.RES", pack.substr(0, 499 * 14));
  EXPECT_EQ(add("full.res", -1), "Error 10\n");
  EXPECT_EQ(pack_index.entry_count, 500);
  EXPECT_EQ(pack_index.crc[499], 499);
  EXPECT_EQ(next_pack, 2);

  res_reset();
  add("exact.res", 0);  // 499 records fill 499 slots: nothing reported
  put(DRIVE_C, "ONE.RES", codec_record("NONE", 7, "q"));
  EXPECT_EQ(add("one.res", 0), "");
  EXPECT_EQ(pack_index.entry_count, 500);
  EXPECT_EQ(add("one.res", -1), "Error 10\n");
}

TEST_F(PackTest, A32ndPackIsRefusedWithError10) {
  put(DRIVE_C, "EMPTY.RES", "");
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(add("empty.res", 0), "") << i;
  EXPECT_EQ(next_pack, 32);
  dos_set_drive(DRIVE_C);
  EXPECT_EQ(add("empty.res", -1), "Error 10\n");
  EXPECT_EQ(next_pack, 32);
}

TEST_F(PackTest, TruncatedLastRecordIsNotIndexed) {
  std::string good = codec_record("NONE", 1, "abc") + codec_record("NONE", 2, "de");
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"header cut short", codec_record("NONE", 3, "").substr(0, 9)},
      {"stored bytes past the end", codec_record("NONE", 3, "0123456789").substr(0, 20)},
      {"one byte", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    res_reset();
    put(DRIVE_C, "CUT.RES", good + c.tail);
    EXPECT_EQ(add("cut.res", -1), "Error 12\n");
    ASSERT_EQ(pack_index.entry_count, 2);
    EXPECT_EQ(pack_offset(1), 17u);
    EXPECT_EQ(next_pack, 2);
  }
}

// res_find answers where res_load goes without going there: the first record of the CRC in
// the index order, or the loose file on the first drive that has it.
TEST_F(PackTest, FindSaysWhereALoadGoesAndTouchesNothing) {
  put(DRIVE_C, "DISK1.RES", codec_record("NONE", name_crc("a.lbm"), "one", 3));
  put(DRIVE_C, "Disk2.Res",
      codec_record("NONE", 7, "x", 1) + codec_record("NONE", name_crc("pic.lbm"), "two", 3) +
          codec_record("NONE", name_crc("a.lbm"), "three", 5));
  put(DRIVE_D, "Loose.LBM", "loose");
  add("disk1.res", 0);
  add("disk2.res", 0);
  dos_set_drive(DRIVE_C);
  const struct {
    const char* name;
    bool found;
    int entry, pack, record;
    uint32_t offset;
    uint8_t drive;
    const char* file;
  } cases[] = {
      {"pic.lbm", true, 2, 2, 1, 15, DRIVE_C, "disk2.res"},
      {"a.lbm", true, 0, 1, 0, 0, DRIVE_C, "disk1.res"},
      {"loose.lbm", true, -1, 0, 0, 0, DRIVE_D, "loose.lbm"},
      {"gone.lbm", false, -1, 0, 0, 0, 0, "gone.lbm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResFound f;
    con_capture_begin();
    EXPECT_EQ(res_find(c.name, &f), c.found);
    EXPECT_EQ(con_capture_end(), "");
    EXPECT_EQ(f.entry, c.entry);
    EXPECT_EQ(f.pack, c.pack);
    EXPECT_EQ(f.record, c.record);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.held, -1);
    if (c.found) {
      EXPECT_EQ(f.drive, c.drive);
    }
    EXPECT_STREQ(f.file, c.file);
    EXPECT_EQ(pack_index.entry_count, 4);
    EXPECT_EQ(dos_get_drive(), DRIVE_C);
  }
  // What it says is what the load does: the record it names is the one loaded, and a copy in
  // memory, of a pack's record or of a loose file, is what a load hands back.
  for (const char* name : {"a.lbm", "loose.lbm"}) {
    SCOPED_TRACE(name);
    con_capture_begin();
    const BlockHandle h = res_load(name);
    con_capture_end();
    ASSERT_GE(h, 0);
    ResFound f;
    EXPECT_TRUE(res_find(name, &f));
    EXPECT_EQ(f.held, h);
    EXPECT_GE(f.entry, 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mem_lock(res_load("a.lbm"))), 3), "one");
  ResFound f;
  res_find("loose.lbm", &f);
  EXPECT_EQ(f.pack, 0);
  EXPECT_EQ(f.entry, 4);
}

// The second record starts at exactly 16 MiB, past what the index's 24-bit offset holds.
TEST_F(PackTest, ARecordAt16MiBIsRefusedWithError10) {
  map(DRIVE_C);
  const uint32_t first = (1u << 24) - 14;
  std::string head = codec_record("NONE", 1, "");
  head[6] = char(first & 0xFF);
  head[7] = char((first >> 8) & 0xFF);
  head[8] = char((first >> 16) & 0xFF);
  {
    std::ofstream f(drive[DRIVE_C].file("BIG.RES"), std::ios::binary);
    f << head;
  }
  std::filesystem::resize_file(drive[DRIVE_C].file("BIG.RES"), 1u << 24);  // sparse
  {
    std::ofstream f(drive[DRIVE_C].file("BIG.RES"), std::ios::binary | std::ios::app);
    f << codec_record("NONE", 2, "");
  }
  EXPECT_EQ(add("big.res", -1), "Error 10\n");
  EXPECT_EQ(pack_index.entry_count, 1);
}

// The memory manager frees a cached block through the index: the first of the entry_count
// entries in use that holds the block lets go of it, and a block that none of them holds is
// refused and stays allocated.
TEST_F(CodecTest, CachedBlockFreeClearsItsIndexEntry) {
  BlockHandle a = mem_alloc(32);
  mem_alloc(32);
  pack_index.entry_count = 3;
  pack_index.handle[0] = 9;
  pack_index.handle[1] = uint8_t(a);
  pack_index.handle[2] = uint8_t(a);
  mem_set_flags(a, MEM_CACHED, MEM_CACHED);
  EXPECT_EQ(mem_free(a), 0);
  EXPECT_EQ(pack_index.handle[0], 9);
  EXPECT_EQ(pack_index.handle[1], PACK_NO_COPY);
  EXPECT_EQ(pack_index.handle[2], a);  // only the first entry that holds it
  EXPECT_EQ(block_flags[a], MEM_FREE);
}

TEST_F(CodecTest, CachedBlockThatNoEntryHoldsStaysAllocated) {
  BlockHandle a = mem_alloc(32);
  pack_index.entry_count = 2;
  pack_index.handle[0] = 7;
  pack_index.handle[1] = 8;
  pack_index.handle[2] = uint8_t(a);  // beyond entry_count: not looked at
  mem_set_flags(a, MEM_CACHED, MEM_CACHED);
  int r = 0;
  con_capture_begin();
  r = mem_free(a);
  EXPECT_EQ(con_capture_end(), "Error 8\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(block_flags[a], MEM_USED | MEM_CACHED);
  EXPECT_EQ(pack_index.handle[2], a);
}

}  // namespace

namespace {

// Tools read the codes a piece of work reported from the error capture, not the console:
// every code in order, the count beyond what is kept, and nothing left after a reset.
TEST(ErrorCapture, KeepsEveryCodeInOrderUntilTheEngineIsReset) {
  engine_reset();
  con_capture_begin();
  EXPECT_EQ(res_add_pack("missing.res"), -1);
  for (uint32_t i = 0; i < ERROR_CAPTURE_CODES + 5; ++i) report_error(ERR_READ);
  con_capture_end();
  const ErrorCapture& c = error_capture();
  EXPECT_EQ(c.count, ERROR_CAPTURE_CODES + 6);
  EXPECT_EQ(c.codes[0], ERR_NOT_FOUND);
  EXPECT_EQ(c.codes[ERROR_CAPTURE_CODES - 1], ERR_READ);
  engine_reset();
  EXPECT_EQ(error_capture().count, 0u);
  EXPECT_EQ(error_capture().codes[0], 0);
}

}  // namespace
