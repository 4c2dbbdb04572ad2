#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/fixture.h"
#include "tests/support/host_support.h"

namespace {

TEST(Machine, Defaults) {
  PlatformSettings s = plat_default_settings();
  EXPECT_EQ(s.far_heap_free, 600u * 1024);
  EXPECT_EQ(s.far_heap_base, 0x20004u);
  EXPECT_EQ(s.ext_memory_kb, 3072);
  EXPECT_EQ(s.diskette_drives, 1);
  plat_init(s);
  EXPECT_EQ(farheap_free(), 600u * 1024);
  uint16_t kb = 0;
  EXPECT_EQ(bios_ext_memory_size(&kb), 0);
  EXPECT_EQ(kb, 3072);
  EXPECT_EQ(bios_video_probe(), 0);
  const uint8_t* screen = text_screen();
  for (int i = 0; i < TEXT_COLUMNS * TEXT_ROWS; i++) {
    ASSERT_EQ(screen[2 * i], ' ');
    ASSERT_EQ(screen[2 * i + 1], 0x07);
  }
}

class EnvSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    set_env("ARTCONV_FAR_HEAP", nullptr);
    set_env("ARTCONV_EXT_KB", nullptr);
    set_env("ARTCONV_DISKETTES", nullptr);
    plat_init(plat_default_settings());
  }
};

TEST_F(EnvSettings, ValidNumbersOverrideInvalidOnesAreIgnored) {
  const struct {
    const char *heap, *ext, *disks;
    uint32_t want_heap;
    uint16_t want_ext;
    uint8_t want_disks;
  } cases[] = {
      {"100000", "0", "4", 100000, 0, 4},
      {"0x1000", "65535", "2", 0x1000, 65535, 2},
      {"", "", "", 600 * 1024, 3072, 1},
      {"abc", "65536", "5", 600 * 1024, 3072, 1},
      {"12x", "-1", "0", 600 * 1024, 3072, 1},
      {"2000000", "10", "3", 600 * 1024, 10, 3},  // the far heap must end below 1 MB
  };
  for (const auto& c : cases) {
    set_env("ARTCONV_FAR_HEAP", c.heap);
    set_env("ARTCONV_EXT_KB", c.ext);
    set_env("ARTCONV_DISKETTES", c.disks);
    PlatformSettings s = plat_settings_from_env();
    EXPECT_EQ(s.far_heap_free, c.want_heap) << c.heap;
    EXPECT_EQ(s.ext_memory_kb, c.want_ext) << c.ext;
    EXPECT_EQ(s.diskette_drives, c.want_disks) << c.disks;
    EXPECT_EQ(s.far_heap_base, 0x20004u);
  }
  set_env("ARTCONV_FAR_HEAP", nullptr);
  set_env("ARTCONV_EXT_KB", nullptr);
  set_env("ARTCONV_DISKETTES", nullptr);
  PlatformSettings s = plat_settings_from_env();
  EXPECT_EQ(s.far_heap_free, 600u * 1024);
  s.diskette_drives = 3;
  s.ext_memory_kb = 0;
  plat_init(s);
  EXPECT_EQ(plat_settings().diskette_drives, 3);
  uint16_t kb = 99;
  EXPECT_EQ(bios_ext_memory_size(&kb), 0);
  EXPECT_EQ(kb, 0);
}

TEST(FarHeap, OneAllocationAtTheBaseAndConventionalBounds) {
  PlatformSettings s = plat_default_settings();
  s.far_heap_free = 4096;
  plat_init(s);
  EXPECT_EQ(farheap_alloc(0).ptr, nullptr);
  EXPECT_EQ(farheap_alloc(4097).ptr, nullptr);
  FarPointer p = farheap_alloc(4000);
  ASSERT_NE(p.ptr, nullptr);
  EXPECT_EQ(p.linear, 0x20004u);
  EXPECT_EQ(farheap_free(), 0u);
  EXPECT_EQ(farheap_alloc(16).ptr, nullptr);  // only one allocation at a time
  EXPECT_EQ(plat_conventional(0x20004, 4000), p.ptr);
  EXPECT_EQ(plat_conventional(0x20004 + 3999, 1), p.ptr + 3999);
  EXPECT_EQ(plat_conventional(0x20004 + 3999, 2), nullptr);
  EXPECT_EQ(plat_conventional(0x20003, 1), nullptr);
  EXPECT_EQ(plat_conventional(0x20004 + 4000, 0), p.ptr + 4000);
  EXPECT_EQ(plat_conventional(0xFFFFFFFF, 0xFFFFFFFF), nullptr);
  farheap_release(FarPointer{p.ptr + 1, p.linear});  // not the allocation: ignored
  EXPECT_EQ(farheap_free(), 0u);
  farheap_release(p);
  EXPECT_EQ(farheap_free(), 4096u);
  EXPECT_EQ(plat_conventional(0x20004, 1), nullptr);
  FarPointer q = farheap_alloc(4096);
  ASSERT_NE(q.ptr, nullptr);
  plat_init(plat_default_settings());  // plat_init empties the heap
  EXPECT_EQ(farheap_free(), 600u * 1024);
}

// The far heap and extended memory read as zero wherever nothing was written, whatever was
// written before a release or a reset: every allocation and every start of the machine
// gives fresh zero pages. A stray access just past the end of the far heap's allocation, or
// just before the page it starts in, faults at once instead of reaching other memory.
TEST(FarHeap, FreshMemoryIsZeroAndItsEdgesAreGuarded) {
  const auto all_zero = [](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (p[i] != 0) return false;
    return true;
  };
  PlatformSettings s = plat_default_settings();
  plat_init(s);
  const size_t ext = size_t(s.ext_memory_kb) * 1024;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "first start" : "after a reset");
    FarPointer p = farheap_alloc(100000);
    ASSERT_NE(p.ptr, nullptr);
    EXPECT_TRUE(all_zero(p.ptr, 100000));
    std::memset(p.ptr, 0xA5, 100000);
    farheap_release(p);
    p = farheap_alloc(100000);
    ASSERT_NE(p.ptr, nullptr);
    EXPECT_TRUE(all_zero(p.ptr, 100000));  // released and taken again: zero again
    std::memset(p.ptr, 0x5A, 100000);
    ASSERT_NE(plat_extended(), nullptr);
    EXPECT_TRUE(all_zero(plat_extended(), ext));
    std::memset(plat_extended(), 0xC3, ext);
    plat_init(s);
  }
  FarPointer p = farheap_alloc(100000);
  ASSERT_NE(p.ptr, nullptr);
  EXPECT_DEATH(p.ptr[100000 + 15] = 1, "");
  uint8_t* first_page = p.ptr - reinterpret_cast<uintptr_t>(p.ptr) % 4096;
  EXPECT_DEATH(first_page[-1] = 1, "");
  plat_init(plat_default_settings());
}

// A 48-byte INT 15h AH=87h table with source at 16 and destination at 24.
void descriptor(uint8_t* t, int at, uint32_t linear, uint16_t limit = 0xFFFF) {
  t[at] = uint8_t(limit);
  t[at + 1] = uint8_t(limit >> 8);
  t[at + 2] = uint8_t(linear);
  t[at + 3] = uint8_t(linear >> 8);
  t[at + 4] = uint8_t(linear >> 16);
  t[at + 5] = 0x93;
}

uint8_t move(uint32_t src, uint32_t dst, uint16_t words) {
  uint8_t t[48] = {};
  descriptor(t, 16, src);
  descriptor(t, 24, dst);
  return bios_block_move(words, t);
}

TEST(BlockMove, CopiesBetweenHeapAndExtendedMemoryAndRefusesOtherAddresses) {
  PlatformSettings s = plat_default_settings();
  s.ext_memory_kb = 64;
  plat_init(s);
  FarPointer p = farheap_alloc(1024);
  ASSERT_NE(p.ptr, nullptr);
  for (int i = 0; i < 1024; i++) p.ptr[i] = uint8_t(i * 3 + 1);
  uint8_t* ext = plat_extended();
  EXPECT_EQ(move(p.linear, 0x100000 + 100, 256), 0);  // down to up
  EXPECT_EQ(std::memcmp(ext + 100, p.ptr, 512), 0);
  EXPECT_EQ(move(0x100000 + 100, p.linear + 512, 256), 0);  // up to down
  EXPECT_EQ(std::memcmp(p.ptr + 512, p.ptr, 512), 0);
  EXPECT_EQ(move(0x100000, 0x100000 + 65536 - 2, 1), 0);  // the last word
  EXPECT_EQ(plat_block_move_count(), 3u);
  const BlockMoveCall* last = plat_block_move_call(0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->words, 1);
  EXPECT_EQ(plat_block_move_call(3), nullptr);

  EXPECT_NE(move(0x100000, 0x100000 + 65536 - 1, 1), 0);  // runs past extended memory
  EXPECT_NE(move(0x10000, 0x100000, 1), 0);               // below the heap
  EXPECT_NE(move(p.linear + 1023, 0x100000, 1), 0);       // runs past the allocation
  EXPECT_NE(move(p.linear + 1024, 0x100000, 1), 0);
  EXPECT_NE(move(0xF00000, p.linear, 1), 0);  // far above extended memory
  EXPECT_EQ(move(0xF00000, p.linear, 0), 0);  // nothing to copy
  uint8_t t[48] = {};
  descriptor(t, 16, p.linear, 1);  // limit: 2 bytes
  descriptor(t, 24, 0x100000);
  EXPECT_NE(bios_block_move(2, t), 0);
  EXPECT_EQ(bios_block_move(1, t), 0);
  t[16 + 5] = 0;  // not a data segment
  EXPECT_NE(bios_block_move(1, t), 0);
  EXPECT_EQ(plat_block_move_count(), 12u);

  // Without extended memory every move above 1 MB fails.
  s.ext_memory_kb = 0;
  plat_init(s);
  p = farheap_alloc(64);
  EXPECT_NE(move(p.linear, 0x100000, 1), 0);
  EXPECT_EQ(plat_block_move_count(), 1u);
}

TEST(Console, CaptureCollectsOutputUntilEnded) {
  plat_init(plat_default_settings());
  con_capture_begin();
  con_write("processing: ");
  con_printf("Error %d\n", 11);
  std::string long_text(1000, 'z');
  con_printf("%s|", long_text.c_str());
  EXPECT_EQ(con_capture_end(), "processing: Error 11\n" + long_text + "|");
  con_capture_begin();
  EXPECT_EQ(con_capture_end(), "");
}

TEST(Console, ExitEndsTheProgramWithItsStatus) {
  EXPECT_EXIT(plat_exit(3), ::testing::ExitedWithCode(3), "");
}

}  // namespace
