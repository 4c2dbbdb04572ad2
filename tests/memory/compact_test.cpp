// Compaction, moving blocks out, purging and resizing.
#include "errors/errors.h"
#include "mem_fixture.h"

namespace {

// The example chain: A (used), F (free), B (used), X (fixed), G (free), K (used), end.
TEST_F(MemTest, CompactionSlidesUsedBlocksDownBetweenFixedBlocks) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(32), f = mem_alloc(48), b = mem_alloc(64), x = mem_alloc(80);
  BlockHandle g = mem_alloc(96);
  BlockHandle k = take_rest();
  ASSERT_EQ(chain_of(0), (std::vector<int>{0, a, f, b, x, g, k, 2}));
  mem_set_flags(x, MEM_FIXED, MEM_FIXED);
  for (BlockHandle h : {a, b, x, k}) fill_block(h, uint32_t(h));
  uint32_t x_addr = block_addr[x], k_size = mem_size(k);
  mem_free(f);
  mem_free(g);
  ASSERT_EQ(check_text(), "");

  EXPECT_EQ(mem_compact(0), 96u);
  EXPECT_EQ(chain_of(0), (std::vector<int>{0, a, b, f, x, k, g, 2}));
  EXPECT_EQ(block_addr[b], block_addr[a] + 32);
  EXPECT_EQ(mem_size(f), 48u);
  EXPECT_EQ(block_addr[x], x_addr);
  EXPECT_EQ(block_addr[k], x_addr + 80);
  EXPECT_EQ(mem_size(k), k_size);
  EXPECT_EQ(mem_size(g), 96u);
  EXPECT_TRUE(block_holds(a, a, 32));
  EXPECT_TRUE(block_holds(b, b, 64));
  EXPECT_TRUE(block_holds(x, x, 80));
  EXPECT_TRUE(block_holds(k, k, k_size));
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, SearchCompactsAndMergesFreeSpace) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle f1 = mem_alloc(96), u1 = mem_alloc(32), f2 = mem_alloc(48);
  BlockHandle u2 = take_rest();
  fill_block(u1, 11);
  fill_block(u2, 12);
  uint32_t start = block_addr[f1], u2_size = mem_size(u2);
  mem_free(f1);
  mem_free(f2);
  BlockHandle h = -1;
  EXPECT_EQ(printed([&] { h = mem_alloc(128); }), "");
  EXPECT_EQ(h, f1);
  EXPECT_EQ(mem_size(h), 128u);
  EXPECT_EQ(block_addr[u1], start);
  EXPECT_EQ(block_addr[u2], start + 32);
  EXPECT_EQ(block_addr[h], start + 32 + u2_size);
  EXPECT_TRUE(block_holds(u1, 11, 32));
  EXPECT_TRUE(block_holds(u2, 12, u2_size));
  EXPECT_EQ(check_text(), "");
}

// A free block right below a fixed block stays; free stretches split by a fixed block
// cannot serve a request larger than each of them.
TEST_F(MemTest, FixedBlocksAreBarriers) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle u = mem_alloc(32), f1 = mem_alloc(64), x = mem_alloc(32), f2 = mem_alloc(64);
  BlockHandle rest = take_rest();
  mem_set_flags(x, MEM_FIXED, MEM_FIXED);
  mem_set_flags(rest, MEM_FIXED, MEM_FIXED);
  mem_free(f1);
  mem_free(f2);
  uint32_t f1_addr = block_addr[f1];
  BlockHandle h = 0;
  EXPECT_EQ(printed([&] { h = mem_alloc(128); }), "Error 2\n");
  EXPECT_EQ(h, -1);
  EXPECT_EQ(block_addr[f1], f1_addr);
  EXPECT_EQ(chain_of(0), (std::vector<int>{0, u, f1, x, f2, rest, 2}));
  EXPECT_EQ(check_text(), "");
}

// Without extended memory a purgeable block is discarded when compaction is not enough;
// without one the request fails and no block leaves its chain.
TEST_F(MemTest, PurgingWithoutExtendedMemory) {
  for (bool purgeable : {false, true}) {
    start_machine(DEFAULT_HEAP, 0);
    BlockHandle a = mem_alloc(64), p = mem_alloc(256), c = mem_alloc(64);
    BlockHandle rest = take_rest();
    fill_block(a, 1);
    fill_block(c, 3);
    if (purgeable) mem_set_flags(p, MEM_PURGEABLE, MEM_PURGEABLE);
    BlockHandle h = -1;
    std::string out = printed([&] { h = mem_alloc(200); });
    if (purgeable) {
      EXPECT_EQ(out, "");
      EXPECT_GE(h, 0);
      EXPECT_EQ(block_flags[h], MEM_USED);
    } else {
      EXPECT_EQ(out, "Error 2\n");
      EXPECT_EQ(h, -1);
      EXPECT_EQ(block_flags[p], MEM_USED);
    }
    EXPECT_TRUE(block_holds(a, 1, 64));
    EXPECT_TRUE(block_holds(c, 3, 64));
    EXPECT_EQ(block_flags[rest], MEM_USED);
    EXPECT_EQ(plat_block_move_count(), 0u);
    EXPECT_EQ(check_text(), "");
  }
}

// A purgeable cached block that no index entry holds cannot be freed: purging passes over
// it (error 8) and goes on to the next purgeable block.
TEST_F(MemTest, PurgingPassesOverAnUnfreeableCachedBlock) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle stuck = mem_alloc(256), u = mem_alloc(32), p = mem_alloc(256);
  take_rest();
  mem_set_flags(stuck, MEM_PURGEABLE | MEM_CACHED, MEM_PURGEABLE | MEM_CACHED);
  mem_set_flags(p, MEM_PURGEABLE, MEM_PURGEABLE);
  BlockHandle h = -1;
  EXPECT_EQ(printed([&] { h = mem_alloc(200); }), "Error 8\n");
  EXPECT_GE(h, 0);
  EXPECT_EQ(block_flags[stuck], MEM_USED | MEM_PURGEABLE | MEM_CACHED);
  EXPECT_EQ(block_flags[u], MEM_USED);
  EXPECT_EQ(check_text(), "");
}

// Purging a cached block clears its index entry on the way.
TEST_F(MemTest, PurgingACachedBlockClearsItsEntry) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle p = mem_alloc(256);
  take_rest();
  fake_index.entry_count = 1;
  fake_index.handle[0] = uint8_t(p);
  mem_set_flags(p, MEM_PURGEABLE | MEM_CACHED, MEM_PURGEABLE | MEM_CACHED);
  EXPECT_GE(mem_alloc(100), 0);
  EXPECT_EQ(fake_index.handle[0], FAKE_NO_COPY);
}

// With extended memory, purgeable blocks go out first, lowest address first, and the walk
// stops as soon as enough has been moved out.
TEST_F(MemTest, MovingOutTakesPurgeableBlocksFirst) {
  start_machine(DEFAULT_HEAP, 64);
  BlockHandle u = mem_alloc(4096), p1 = mem_alloc(4096), p2 = mem_alloc(4096);
  BlockHandle rest = take_rest();
  mem_set_flags(p1, MEM_PURGEABLE, MEM_PURGEABLE);
  mem_set_flags(p2, MEM_PURGEABLE, MEM_PURGEABLE);
  for (BlockHandle h : {u, p1, p2}) fill_block(h, uint32_t(100 + h));
  uint32_t p1_addr = block_addr[p1];
  BlockHandle h = mem_alloc(2048);
  ASSERT_GE(h, 0);
  EXPECT_GE(block_addr[p1], MEM_EXT_BASE);
  EXPECT_EQ(block_flags[p1], MEM_USED | MEM_PURGEABLE);
  EXPECT_LT(block_addr[p2], MEM_EXT_BASE);
  EXPECT_LT(block_addr[u], MEM_EXT_BASE);
  EXPECT_LT(block_addr[rest], MEM_EXT_BASE);
  EXPECT_EQ(block_addr[h], p1_addr);
  for (BlockHandle b : {u, p1, p2}) EXPECT_TRUE(block_holds(b, uint32_t(100 + b), 4096)) << b;
  EXPECT_EQ(check_text(), "");
}

// When the extended chain cannot take a block no larger than what is lacking, moving out
// stops at once; a larger block that does not fit is passed over.
TEST_F(MemTest, MovingOutStopsOrPassesOverWhatDoesNotFit) {
  start_machine(DEFAULT_HEAP, 1);  // 1 KiB of extended memory
  BlockHandle big = mem_alloc(2048), small = mem_alloc(512);
  take_rest();
  mem_set_flags(big, MEM_PURGEABLE, MEM_PURGEABLE);
  mem_set_flags(small, MEM_PURGEABLE, MEM_PURGEABLE);
  BlockHandle h = -1;
  // 256 are lacking: big is passed over (its search fails), small goes out.
  EXPECT_EQ(printed([&] { h = mem_alloc(256); }), "Error 2\n");
  EXPECT_GE(h, 0);
  EXPECT_LT(block_addr[big], MEM_EXT_BASE);
  EXPECT_GE(block_addr[small], MEM_EXT_BASE);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, MovingOutStopsWhenNothingSmallerFits) {
  start_machine(DEFAULT_HEAP, 1);
  BlockHandle big = mem_alloc(2048), u = mem_alloc(256);
  take_rest();
  mem_set_flags(big, MEM_PURGEABLE, MEM_PURGEABLE);
  BlockHandle h = 0;
  // 4096 are lacking and big (2048) does not fit: the walk stops there, pass 2 never runs
  // (u would fit).
  EXPECT_EQ(printed([&] { h = mem_alloc(4096); }), "Error 2\nError 2\n");
  EXPECT_EQ(h, -1);
  EXPECT_LT(block_addr[big], MEM_EXT_BASE);
  EXPECT_LT(block_addr[u], MEM_EXT_BASE);
  EXPECT_EQ(check_text(), "");
}

// The passes never move a fixed block out.
TEST_F(MemTest, FixedBlocksStayInConventionalMemory) {
  start_machine(DEFAULT_HEAP, 3072);
  BlockHandle x = mem_alloc(4096), u = mem_alloc(4096);
  BlockHandle rest = take_rest();
  mem_set_flags(x, MEM_FIXED, MEM_FIXED);
  uint32_t x_addr = block_addr[x];
  BlockHandle h = mem_alloc(1024);
  ASSERT_GE(h, 0);
  EXPECT_EQ(block_addr[x], x_addr);
  EXPECT_GE(block_addr[u], MEM_EXT_BASE);
  EXPECT_LT(block_addr[rest], MEM_EXT_BASE);
  EXPECT_EQ(check_text(), "");
}

// A moved-out block keeps MEM_CACHED, so freeing it later still clears its entry.
TEST_F(MemTest, MovedOutBlockKeepsItsCachedEntry) {
  start_machine(DEFAULT_HEAP, 64);
  BlockHandle c = mem_alloc(1024);
  take_rest();
  fake_index.entry_count = 1;
  fake_index.handle[0] = uint8_t(c);
  mem_set_flags(c, MEM_CACHED, MEM_CACHED);
  ASSERT_GE(mem_alloc(512), 0);
  ASSERT_GE(block_addr[c], MEM_EXT_BASE);
  EXPECT_EQ(block_flags[c], MEM_USED | MEM_CACHED);
  EXPECT_EQ(mem_free(c), 0);
  EXPECT_EQ(fake_index.handle[0], FAKE_NO_COPY);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, ShrinkKeepsTheAddressAndFreesTheTail) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(1024), b = mem_alloc(256), c = mem_alloc(64);
  fill_block(a, 5);
  mem_free(b);
  uint32_t addr = block_addr[a];
  EXPECT_EQ(mem_resize(a, 100), 0);
  EXPECT_EQ(block_addr[a], addr);
  EXPECT_EQ(mem_size(a), 112u);
  int tail = block_next[a];
  EXPECT_EQ(block_flags[tail], MEM_FREE);
  EXPECT_EQ(mem_size(BlockHandle(tail)), 1024u - 112 + 256);
  EXPECT_EQ(block_next[tail], c);
  EXPECT_TRUE(block_holds(a, 5, 112));
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, GrowIntoAFreeSuccessorMovesNothing) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(64), b = mem_alloc(256), c = mem_alloc(64);
  mem_free(b);
  uint32_t a_addr = block_addr[a], c_addr = block_addr[c];
  EXPECT_EQ(mem_resize(a, 200), 0);
  EXPECT_EQ(mem_size(a), 208u);
  EXPECT_EQ(block_addr[a], a_addr);
  EXPECT_EQ(block_addr[c], c_addr);
  EXPECT_EQ(mem_size(BlockHandle(block_next[a])), 64u + 256 - 208);
  EXPECT_EQ(check_text(), "");
}

// The free block walks to the block being grown from above or from below; everything it
// passes slides and keeps its contents.
TEST_F(MemTest, GrowMovesTheBlocksInBetween) {
  for (bool from_below : {false, true}) {
    start_machine(DEFAULT_HEAP, 0);
    BlockHandle lo = mem_alloc(160), a = mem_alloc(64), b = mem_alloc(96), c = mem_alloc(48);
    BlockHandle hi = mem_alloc(160), d = mem_alloc(32);
    take_rest();
    for (BlockHandle h : {a, b, c, d}) fill_block(h, uint32_t(h) * 7);
    BlockHandle grow = from_below ? c : a;
    mem_free(from_below ? lo : hi);
    uint32_t want = mem_size(grow) + 150;
    EXPECT_EQ(mem_resize(grow, want), 0);
    EXPECT_EQ(mem_size(grow), (want + 15) & ~15u);
    for (BlockHandle h : {a, b, c, d})
      EXPECT_TRUE(block_holds(h, uint32_t(h) * 7,
                              h == a   ? 64
                              : h == b ? 96
                              : h == c ? 48
                                       : 32))
          << from_below << " " << h;
    EXPECT_EQ(check_text(), "");
  }
}

// Growing never moves the block itself out of its chain, although it is the lowest used
// block when making room runs.
TEST_F(MemTest, GrowingBlockStaysInItsChain) {
  start_machine(DEFAULT_HEAP, 3072);
  BlockHandle h = mem_alloc(4096), u = mem_alloc(4096);
  take_rest();
  fill_block(h, 77);
  EXPECT_EQ(mem_resize(h, 8192), 0);
  EXPECT_LT(block_addr[h], MEM_EXT_BASE);
  EXPECT_EQ(mem_size(h), 8192u);
  EXPECT_GE(block_addr[u], MEM_EXT_BASE);
  EXPECT_TRUE(block_holds(h, 77, 4096));
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, ResizeEdgeSizes) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(256);
  mem_alloc(16);
  fill_block(a, 9);
  EXPECT_EQ(mem_resize(a, 0), 0);
  EXPECT_EQ(mem_size(a), 16u);
  EXPECT_EQ(block_flags[a], MEM_USED);
  int r = 0;
  EXPECT_EQ(printed([&] { r = mem_resize(a, 0xFFFFFFFFu); }), "Error 2\n");
  EXPECT_EQ(r, -1);
  EXPECT_GE(mem_size(a), 16u);
  EXPECT_TRUE(block_holds(a, 9, 16));
  BlockHandle free_block = BlockHandle(block_prev[2]);
  ASSERT_EQ(block_flags[free_block], MEM_FREE);
  EXPECT_EQ(printed([&] { r = mem_resize(free_block, 64); }), "Error 8\n");
  EXPECT_EQ(check_text(), "");
}

}  // namespace
