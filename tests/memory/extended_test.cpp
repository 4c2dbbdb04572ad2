// Extended memory: block-move pieces and descriptors, conventional copies, parking and
// bringing blocks down.
#include "errors/errors.h"
#include "mem_fixture.h"

namespace {

uint32_t desc_addr(const uint8_t* d) {
  return uint32_t(d[2] | (d[3] << 8) | (d[4] << 16));
}
uint32_t desc_limit(const uint8_t* d) {
  return uint32_t(d[0] | (d[1] << 8));
}

// Moves a fresh block of size bytes, filled from seed, into the extended chain.
BlockHandle park(uint32_t size, uint32_t seed) {
  BlockHandle h = mem_alloc(size);
  EXPECT_GE(h, 0);
  fill_block(h, seed);
  size = mem_size(h);
  BlockHandle t = mem_find_free(size, 1);
  EXPECT_GE(t, 0);
  mem_move_into(h, t, size);
  EXPECT_GE(block_addr[h], MEM_EXT_BASE);
  return h;
}

TEST_F(MemTest, ExtMoveGoesIn64KiBPieces) {
  start_machine(DEFAULT_HEAP, 3072);
  struct Case {
    uint32_t count;
    std::vector<uint16_t> words;  // per call, oldest first
  } cases[] = {{0, {}},
               {16, {8}},
               {0x10000, {0x8000}},
               {0x10010, {0x8000, 8}},
               {0x30000, {0x8000, 0x8000, 0x8000}}};
  for (const Case& c : cases) {
    uint32_t before = plat_block_move_count();
    EXPECT_EQ(mem_ext_move(0x110000, 0x140000, c.count), 0);
    uint32_t calls = plat_block_move_count() - before;
    ASSERT_EQ(calls, c.words.size()) << c.count;
    for (uint32_t k = 0; k < calls; k++) {
      const BlockMoveCall* call = plat_block_move_call(calls - 1 - k);
      uint32_t bytes = uint32_t(c.words[k]) * 2;
      EXPECT_EQ(call->words, c.words[k]);
      const uint8_t* src = call->table + 16;
      const uint8_t* dst = call->table + 24;
      EXPECT_EQ(desc_limit(src), bytes - 1);
      EXPECT_EQ(desc_limit(dst), bytes - 1);
      EXPECT_EQ(desc_addr(src), 0x140000 + k * 0x10000);
      EXPECT_EQ(desc_addr(dst), 0x110000 + k * 0x10000);
      EXPECT_EQ(src[5], 0x93);
      EXPECT_EQ(dst[5], 0x93);
      for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 22, 23, 30, 31})
        EXPECT_EQ(call->table[i], 0) << i;
      for (int i = 32; i < 48; i++) EXPECT_EQ(call->table[i], 0) << i;
    }
  }
}

TEST_F(MemTest, ExtMoveFailureReportsError9) {
  start_machine(DEFAULT_HEAP, 64);
  int r = 0;
  // Beyond the simulated extended memory: the service refuses.
  EXPECT_EQ(printed([&] { r = mem_ext_move(0x100000 + 64 * 1024, 0x100000, 32); }), "Error 9\n");
  EXPECT_EQ(r, -1);
  // Beyond 16 MB the descriptors would wrap: refused before any call.
  uint32_t calls = plat_block_move_count();
  EXPECT_EQ(printed([&] { r = mem_ext_move(0xFFFFF0, 0x100000, 32); }), "Error 9\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(plat_block_move_count(), calls);
}

TEST_F(MemTest, ConventionalCopiesKeepTheirDirection) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle h = mem_alloc(256);
  uint32_t a = block_addr[h];
  uint8_t* p = block_bytes(h);
  auto reset = [&] {
    for (int i = 0; i < 256; i++) p[i] = uint8_t(i);
  };
  reset();
  mem_copy_ascending(a, a + 16, 64);  // down: intact
  for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], i + 16);
  reset();
  mem_copy_descending(a + 16, a, 64);  // up: intact
  for (int i = 0; i < 64; i++) ASSERT_EQ(p[16 + i], i);
  reset();
  mem_copy_ascending(a + 16, a, 64);  // up, lowest first: the first 16 bytes repeat
  for (int i = 0; i < 64; i++) ASSERT_EQ(p[16 + i], i % 16);
  reset();
  mem_copy_descending(a, a + 16, 64);  // down, highest first: the last 16 bytes repeat
  for (int i = 0; i < 64; i++) ASSERT_EQ(p[i], 64 + i % 16);
}

// A block of 0x20000 bytes slides down by 16 (compaction) and up by 16 (a resize below
// it) and arrives intact.
TEST_F(MemTest, LargeConventionalBlockSlidesBothWays) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle x = mem_alloc(32), f = mem_alloc(16), b = mem_alloc(0x20000), g = mem_alloc(16);
  BlockHandle u = mem_alloc(16);
  fill_block(b, 42);
  fill_block(x, 43);
  mem_free(f);
  uint32_t b_addr = block_addr[b];
  mem_compact(0);
  EXPECT_EQ(block_addr[b], b_addr - 16);
  EXPECT_TRUE(block_holds(b, 42, 0x20000));

  // Now x, b, free 16, g... : growing x by 16 takes that free block past b.
  mem_free(g);
  ASSERT_EQ(block_flags[block_next[b]], MEM_FREE);
  EXPECT_EQ(mem_resize(x, 48), 0);
  EXPECT_EQ(block_addr[b], b_addr);
  EXPECT_TRUE(block_holds(b, 42, 0x20000));
  EXPECT_TRUE(block_holds(x, 43, 32));
  EXPECT_EQ(block_flags[u], MEM_USED);
  EXPECT_EQ(plat_block_move_count(), 0u);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, LockBringsAParkedBlockDownOnce) {
  start_machine(DEFAULT_HEAP, 3072);
  BlockHandle h = park(1000, 5);
  ASSERT_EQ(check_text(), "");
  uint32_t calls = plat_block_move_count();
  uint8_t* p = mem_lock(h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(plat_block_move_count(), calls + 1);
  EXPECT_LT(block_addr[h], MEM_EXT_BASE);
  EXPECT_EQ(block_addr[h] % 16, 0u);
  EXPECT_EQ(p, plat_conventional(block_addr[h], 1008));
  EXPECT_TRUE(block_holds(h, 5, 1008));
  EXPECT_EQ(block_flags[h], MEM_USED);
  EXPECT_EQ(mem_lock(h), p);
  EXPECT_EQ(plat_block_move_count(), calls + 1);
  EXPECT_EQ(mem_size(4), 3072u * 1024);  // the extended chain is one free block again
  EXPECT_EQ(check_text(), "");
}

// A purgeable parked block is not discarded by the purging its own lock sets off: the lock
// fails and the block stays where it was, whole.
TEST_F(MemTest, LockNeverPurgesTheBlockItBringsDown) {
  start_machine(DEFAULT_HEAP, 4);
  BlockHandle p = mem_alloc(4096), u = mem_alloc(4096);
  take_rest();
  mem_set_flags(p, MEM_PURGEABLE, MEM_PURGEABLE);
  fill_block(p, 8);
  ASSERT_GE(mem_alloc(4096), 0);  // moves p out; extended memory is now full
  ASSERT_GE(block_addr[p], MEM_EXT_BASE);
  uint8_t* ptr = nullptr;
  std::string out = printed([&] { ptr = mem_lock(p); });
  EXPECT_EQ(ptr, nullptr);
  EXPECT_NE(out.find("Error 2"), std::string::npos);
  EXPECT_EQ(block_flags[p], MEM_USED | MEM_PURGEABLE);
  EXPECT_GE(block_addr[p], MEM_EXT_BASE);
  EXPECT_TRUE(block_holds(p, 8, 4096));
  EXPECT_EQ(block_flags[u], MEM_USED);
  EXPECT_EQ(check_text(), "");
}

// Growing a parked block slides the blocks above it upward inside extended memory, by less
// than their size: they still arrive intact.
TEST_F(MemTest, UpwardMoveInsideExtendedMemoryArrivesIntact) {
  start_machine(DEFAULT_HEAP, 3072);
  BlockHandle p = park(256, 1), q = park(0x30000, 2), x = park(32, 3), r = park(64, 4);
  mem_free(x);
  ASSERT_EQ(check_text(), "");
  uint32_t q_addr = block_addr[q];
  EXPECT_EQ(mem_resize(p, 256 + 32), 0);
  EXPECT_EQ(block_addr[q], q_addr + 32);
  EXPECT_GE(block_addr[p], MEM_EXT_BASE);
  EXPECT_TRUE(block_holds(p, 1, 256));
  EXPECT_TRUE(block_holds(q, 2, 0x30000));
  EXPECT_TRUE(block_holds(r, 4, 64));
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, NoExtendedMemoryMeansNoBlockMoves) {
  start_machine(TIGHT_HEAP, 0);
  for (int i = 0; i < 40; i++) {
    BlockHandle h = -1;
    printed([&] { h = mem_alloc(uint32_t(100 + i * 37)); });
    if (h >= 0 && i % 3 == 0) mem_set_flags(h, MEM_PURGEABLE, MEM_PURGEABLE);
    if (h >= 0 && i % 4 == 1) mem_free(h);
  }
  EXPECT_EQ(plat_block_move_count(), 0u);
  EXPECT_EQ(check_text(), "");
}

}  // namespace
