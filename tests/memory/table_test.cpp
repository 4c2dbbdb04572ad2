// The block table: start-up, allocation, splitting, freeing and merging, handle checks.
#include "errors/errors.h"
#include "mem_fixture.h"

namespace {

constexpr uint32_t ARENA_START = 0x20010;  // far heap at 0x20004, raised to a paragraph
// 64 KiB of the heap are held back and the end is rounded down: 0x20004 + 0x96000 - 0x10000 =
// 0xA6004, which gives 0xA6000.
constexpr uint32_t ARENA_END = (0x20004 + DEFAULT_HEAP - 65536) & ~15u;

// Handle 0 is the head sentinel, 1 the free block and 2 the end sentinel. A sentinel has no extent
// of its own, so head and free block share an address. An ext_chain of 0 stands for no extended
// chain.
TEST_F(MemTest, InitWithoutExtendedMemorySetsThreeHandles) {
  start_machine(DEFAULT_HEAP, 0);
  EXPECT_EQ(ext_chain, 0);
  EXPECT_EQ(block_flags[0], 0x16);
  EXPECT_EQ(block_flags[1], 0x01);
  EXPECT_EQ(block_flags[2], 0x1A);
  EXPECT_EQ(block_addr[0], ARENA_START);
  EXPECT_EQ(block_addr[1], ARENA_START);
  EXPECT_EQ(block_addr[2], ARENA_END);
  EXPECT_EQ(block_prev[0], MEM_NO_HANDLE);
  EXPECT_EQ(block_next[2], MEM_NO_HANDLE);
  EXPECT_EQ(used_handles(), 3);
  EXPECT_EQ(mem_size(1), ARENA_END - ARENA_START);
  EXPECT_EQ(check_text(), "");

  // The split leaves the lower 16 bytes under handle 1 and gives the remainder the first vacant
  // handle, 3. Chain order therefore follows addresses, not handle numbers.
  EXPECT_EQ(mem_alloc(1), 1);
  EXPECT_EQ(mem_size(1), 16u);
  EXPECT_EQ(block_flags[1], MEM_USED);
  EXPECT_EQ(block_flags[3], MEM_FREE);
  EXPECT_EQ(block_addr[3], ARENA_START + 16);
  EXPECT_EQ(chain_of(0), (std::vector<int>{0, 1, 3, 2}));
  EXPECT_EQ(check_text(), "");
}

// The extended chain takes handles 3 to 5 and is linked behind the conventional end sentinel, so
// one walk can cross both regions. The first split then has to use handle 6.
TEST_F(MemTest, InitWithExtendedMemoryLinksBothChains) {
  start_machine(DEFAULT_HEAP, 3072);
  EXPECT_EQ(ext_chain, 3);
  EXPECT_EQ(block_next[2], 3);
  EXPECT_EQ(block_prev[3], 2);
  EXPECT_EQ(block_flags[3], 0x16);
  EXPECT_EQ(block_flags[4], 0x01);
  EXPECT_EQ(block_flags[5], 0x1A);
  EXPECT_EQ(block_addr[3], 0x100000u);
  EXPECT_EQ(block_addr[5], 0x100000u + 3072u * 1024);
  EXPECT_EQ(mem_size(4), 3072u * 1024);
  EXPECT_EQ(mem_alloc(100), 1);
  EXPECT_EQ(block_flags[6], MEM_FREE);
  EXPECT_EQ(chain_of(0), (std::vector<int>{0, 1, 6, 2}));
  EXPECT_EQ(check_text(), "");
}

// Six handles are three for each chain; the ten earlier blocks are gone without having been freed.
TEST_F(MemTest, InitTwiceStartsAfresh) {
  start_machine(DEFAULT_HEAP, 64);
  for (int i = 0; i < 10; i++) mem_alloc(100);
  mem_init();
  EXPECT_EQ(used_handles(), 6);
  EXPECT_EQ(mem_size(1), ARENA_END - ARENA_START);
  EXPECT_EQ(check_text(), "");
}

// Extended memory starts at 1 MiB, so at most 15 MiB, or 15360 KiB, fit below the 16 MiB limit
// whatever the machine reports.
TEST_F(MemTest, ExtendedRegionIsCutAt16MiB) {
  start_machine(DEFAULT_HEAP, 20000);
  EXPECT_EQ(mem_ext_size(), 15360);
  EXPECT_EQ(block_addr[5], 0x1000000u);
  EXPECT_EQ(check_text(), "");
}

// Without an arena every allocation fails with error 2.
TEST_F(MemTest, NoArenaWhenTheHeapIsTooSmall) {
  // The last size shows the alignment loss: 12 bytes past the 64 KiB held back end at 0x20010,
  // exactly where the arena would start, so nothing is left. Extended memory is present but goes
  // unused without a conventional arena.
  for (uint32_t heap : {0u, 1000u, 65536u, 65536u + 12u}) {
    start_machine(heap, 3072);
    EXPECT_EQ(used_handles(), 0) << heap;
    EXPECT_EQ(ext_chain, 0);
    EXPECT_EQ(check_text(), "");
    BlockHandle h = 0;
    EXPECT_EQ(printed([&] { h = mem_alloc(16); }), "Error 2\n");
    EXPECT_EQ(h, -1);
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_compact(0), 0u); }), "");
    EXPECT_EQ(check_text(), "");
  }
  start_machine(65536 + 32, 0);  // 32 bytes: one paragraph after alignment
  EXPECT_EQ(mem_size(1), 16u);
}

// Each case gets a fresh machine, so the block is always handle 1 and its size does not depend on
// earlier splits.
TEST_F(MemTest, AllocRoundsToParagraphs) {
  struct Case {
    uint32_t ask, size;
  } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {0x10000, 0x10000}, {0x10001, 0x10010}};
  for (const Case& c : cases) {
    start_machine(DEFAULT_HEAP, 0);
    BlockHandle h = mem_alloc(c.ask);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(mem_size(h), c.size) << c.ask;
    EXPECT_EQ(block_flags[h], MEM_USED);
  }
}

// Rounding 0xFFFFFFF1 up by adding 15 would wrap to 0, and the request would then be met with a
// tiny block instead of failing.
TEST_F(MemTest, RequestsNear4GiBFailWithoutWrapping) {
  for (uint32_t ask : {0xFFFFFFFFu, 0xFFFFFFF1u, 0xFFFFFFF0u}) {
    start_machine(DEFAULT_HEAP, 0);
    BlockHandle p = mem_alloc(64);
    mem_set_flags(p, MEM_PURGEABLE, MEM_PURGEABLE);
    // Starts at 0, a valid handle value, so that the -1 below must come from the call.
    BlockHandle h = 0;
    EXPECT_EQ(printed([&] { h = mem_alloc(ask); }), "Error 2\n");
    EXPECT_EQ(h, -1);
    // The full search ran: the purgeable block was discarded on the way and its space
    // merged with the rest of the arena.
    EXPECT_EQ(block_flags[p], MEM_FREE);
    EXPECT_EQ(used_handles(), 3);
    EXPECT_EQ(check_text(), "");
  }
}

TEST_F(MemTest, ExactFitIsHandedOutWithoutSplit) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(48);
  BlockHandle b = mem_alloc(32);
  ASSERT_EQ(mem_free(a), 0);
  int before = used_handles();
  // 40 rounds to 48, the exact size of the hole left by a. Block b keeps that hole from merging
  // with the free rest, and the handle count shows that nothing was split off.
  EXPECT_EQ(mem_alloc(40), a);
  EXPECT_EQ(mem_size(a), 48u);
  EXPECT_EQ(used_handles(), before);
  EXPECT_EQ(block_next[a], b);
  EXPECT_EQ(check_text(), "");
}

// Freeing y last joins free blocks on both sides: 32 + 48 + 64 = 144 bytes under x, the lowest
// handle by address, while y and z become vacant. The guard block keeps the free rest of the arena
// out of the sum.
TEST_F(MemTest, FreeMergesIntoTheLowerFreeBlock) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle w = mem_alloc(16), x = mem_alloc(32), y = mem_alloc(48), z = mem_alloc(64);
  BlockHandle guard = mem_alloc(16);
  ASSERT_EQ(mem_free(x), 0);
  ASSERT_EQ(mem_free(z), 0);
  ASSERT_EQ(mem_free(y), 0);
  EXPECT_EQ(block_flags[x], MEM_FREE);
  EXPECT_EQ(mem_size(x), 32u + 48 + 64);
  EXPECT_EQ(block_flags[y], 0);
  EXPECT_EQ(block_flags[z], 0);
  EXPECT_EQ(chain_of(0)[1], w);
  EXPECT_EQ(block_next[x], guard);
  EXPECT_EQ(check_text(), "");

  // Freeing a free block only merges again; freeing a vacated handle is error 8.
  EXPECT_EQ(mem_free(x), 0);
  int r = 0;
  EXPECT_EQ(printed([&] { r = mem_free(y); }), "Error 8\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, FreeDropsEveryFlag) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(32);
  mem_alloc(32);
  mem_set_flags(a, MEM_FIXED | MEM_PURGEABLE, MEM_FIXED | MEM_PURGEABLE);
  EXPECT_EQ(block_flags[a], MEM_USED | MEM_FIXED | MEM_PURGEABLE);
  ASSERT_EQ(mem_free(a), 0);
  // Compared as a whole value rather than by mask, so any flag left over from the block's used
  // life would fail.
  EXPECT_EQ(block_flags[a], MEM_FREE);
}

TEST_F(MemTest, BadHandlesReportTheirCodes) {
  start_machine(DEFAULT_HEAP, 0);
  struct Case {
    BlockHandle h;
    // 250 is the first number past the table, so it counts as out of range like -1 and 4000, while
    // 17 is in range but vacant. The two kinds get different codes, and every operation must
    // report them alike.
    const char* text;
  } cases[] = {{250, "Error 3\n"}, {-1, "Error 3\n"}, {4000, "Error 3\n"}, {17, "Error 8\n"}};
  for (const Case& c : cases) {
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_size(c.h), 0u); }), c.text) << c.h;
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_free(c.h), -1); }), c.text) << c.h;
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_lock(c.h), nullptr); }), c.text) << c.h;
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_resize(c.h, 32), -1); }), c.text) << c.h;
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_set_flags(c.h, MEM_FIXED, MEM_FIXED), -1); }), c.text);
  }
  EXPECT_EQ(used_handles(), 3);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, SentinelsAreNeverFreed) {
  start_machine(DEFAULT_HEAP, 64);
  // Heads and ends of both chains. They bound every walk and merge, so losing one would break the
  // chain.
  for (BlockHandle s : {BlockHandle(0), BlockHandle(2), BlockHandle(3), BlockHandle(5)}) {
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_free(s), -1); }), "Error 8\n") << s;
    EXPECT_EQ(printed([&] { EXPECT_EQ(mem_resize(s, 64), -1); }), "Error 8\n") << s;
  }
  // An extended sentinel cannot be brought down either.
  EXPECT_EQ(printed([&] { EXPECT_EQ(mem_lock(3), nullptr); }), "Error 8\n");
  EXPECT_EQ(check_text(), "");
}

// A cached block is freed only when the hook lets go of an index entry that held it; the
// hook is asked once per free, and without one no entry holds the block.
TEST_F(MemTest, CachedBlockIsFreedThroughTheHook) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(32);
  // The entry has to name the block before the free, since the hook looks it up by handle.
  fake_index.entry_count = 1;
  fake_index.handle[0] = uint8_t(a);
  mem_set_flags(a, MEM_CACHED, MEM_CACHED);
  EXPECT_EQ(mem_free(a), 0);
  EXPECT_EQ(fake_index.handle[0], FAKE_NO_COPY);
  EXPECT_EQ(block_flags[a], MEM_FREE);

  BlockHandle b = mem_alloc(32);
  mem_set_flags(b, MEM_CACHED, MEM_CACHED);
  // With no hook installed nothing can let go of the block, so the free is refused and both flags
  // stay.
  mem_set_cached_release(nullptr);
  int r = 0;
  EXPECT_EQ(printed([&] { r = mem_free(b); }), "Error 8\n");
  EXPECT_EQ(r, -1);
  EXPECT_EQ(block_flags[b], MEM_USED | MEM_CACHED);
}

// mem_reset drops the hook with the table; mem_init keeps it.
TEST_F(MemTest, InitKeepsTheHookAndResetDropsIt) {
  start_machine(DEFAULT_HEAP, 0);
  // A second start without a reset in between; the free below succeeds only if the hook survived
  // it.
  mem_init();
  BlockHandle a = mem_alloc(32);
  fake_index.entry_count = 1;
  fake_index.handle[0] = uint8_t(a);
  mem_set_flags(a, MEM_CACHED, MEM_CACHED);
  EXPECT_EQ(mem_free(a), 0);

  mem_reset();
  EXPECT_EQ(memory_state.cached_release, nullptr);
  EXPECT_EQ(memory_state.arena, nullptr);
  EXPECT_EQ(used_handles(), 0);
}

TEST_F(MemTest, HandleLimitHandsOutTheWholeBlock) {
  start_machine(DEFAULT_HEAP, 0);
  // 248 handles serve blocks: 247 allocations leave the 248th as the free rest.
  for (int i = 0; i < 247; i++) ASSERT_GE(mem_alloc(16), 0);
  ASSERT_EQ(used_handles(), MEM_HANDLES);
  // The free rest is the last block before the end sentinel, handle 2.
  int rest = block_prev[2];
  uint32_t rest_size = mem_size(BlockHandle(rest));
  BlockHandle h = -1;
  // A split needs a vacant handle for the remainder. With none left the whole rest is handed out,
  // so error 7 is reported although the call succeeds. After that no free block remains, and the
  // next request fails with error 2.
  EXPECT_EQ(printed([&] { h = mem_alloc(16); }), "Error 7\n");
  EXPECT_EQ(h, rest);
  EXPECT_EQ(mem_size(h), rest_size);
  EXPECT_EQ(printed([&] { h = mem_alloc(16); }), "Error 2\n");
  EXPECT_EQ(h, -1);
  EXPECT_EQ(check_text(), "");
}

TEST_F(MemTest, LockOfConventionalBlockMovesNothing) {
  // Extended memory is present here, so a block move would be possible and the zero count below
  // means something.
  start_machine(DEFAULT_HEAP, 64);
  BlockHandle a = mem_alloc(100);
  uint8_t* p = mem_lock(a);
  ASSERT_NE(p, nullptr);
  // 100 bytes rounded up to paragraphs are 112.
  EXPECT_EQ(p, plat_conventional(block_addr[a], 112));
  EXPECT_EQ(mem_lock(a), p);
  EXPECT_EQ(plat_block_move_count(), 0u);
}

// Damages the table by hand, one rule at a time, and repairs each before the next, so that every
// message can be tied to a single fault. The last check confirms that all the repairs were
// complete.
TEST_F(MemTest, CheckNamesABrokenInvariant) {
  start_machine(DEFAULT_HEAP, 0);
  BlockHandle a = mem_alloc(32);
  BlockHandle b = mem_alloc(32);
  ASSERT_EQ(check_text(), "");
  block_flags[a] = MEM_FREE;  // two free neighbours: a and the rest after b? no: a, b
  block_flags[b] = MEM_FREE;
  ASSERT_NE(mem_check(), nullptr);
  EXPECT_NE(std::string(mem_check()).find("two consecutive free"), std::string::npos);
  block_flags[b] = MEM_USED;
  block_flags[a] = MEM_USED;
  // The block before b is a, so pointing back at the head contradicts a's forward link.
  block_prev[b] = 0;
  EXPECT_NE(std::string(mem_check()).find("back link"), std::string::npos);
  block_prev[b] = uint8_t(a);
  // Shifting by 8 leaves the address off a 16-byte boundary.
  block_addr[b] += 8;
  EXPECT_NE(std::string(mem_check()).find("paragraph"), std::string::npos);
  block_addr[b] -= 8;
  // Marks a handle as used that no chain links to, which a walk along the chains alone would not
  // meet.
  block_flags[200] = MEM_USED;
  EXPECT_NE(std::string(mem_check()).find("on no chain"), std::string::npos);
  block_flags[200] = 0;
  EXPECT_EQ(check_text(), "");
}

}  // namespace
