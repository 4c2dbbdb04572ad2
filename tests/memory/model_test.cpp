// Long seeded random sequences of allocate, free, resize, flag changes and lock-and-fill,
// checked after every step against a shadow model: the table must stay sound, every live
// block must hold the bytes last written to it, and only purgeable blocks may vanish.
#include <algorithm>

#include "errors/errors.h"
#include "fixtures/fixtures.h"
#include "mem_fixture.h"

namespace {

// One record per handle, held in an array indexed by handle. A record cleared with Shadow{} has
// entry 0, not -1, so entry means something only while live is set, and do_alloc sets it to -1 for
// a new block.
struct Shadow {
  bool live;
  uint32_t asked;              // paragraph-rounded size last asked for
  uint32_t known;              // leading bytes whose contents are known
  std::vector<uint8_t> bytes;  // what was last written (the first known are valid)
  bool purgeable;
  bool cached;
  int entry;  // index entry holding the handle, -1 for none
  bool fixed;
  uint32_t fixed_addr;
};

// Repeats the manager's rounding so sizes can be compared exactly: 0 becomes 16 and 17 becomes 32.
// Sizes above 0xFFFFFFF0 are clamped first, because 0xFFFFFFF1 + 15 would wrap to 0.
uint32_t rounded(uint32_t size) {
  if (size == 0) return 16;
  if (size > 0xFFFFFFF0u) return 0xFFFFFFF0u;
  return (size + 15) & ~15u;
}

// Drives the real manager and the shadow table side by side. Each operation updates the shadow
// with what it expects, and check() then compares every handle, which is also where most purges
// come to light.
class Model {
 public:
  Model(uint32_t seed, uint32_t heap, uint16_t ext_kb) : rng_(seed) {
    start_machine(heap, ext_kb);
    ext_kb_ = ext_kb;
    // Right after start-up handle 1 is the single free block spanning the conventional arena, so
    // this must be read before anything is allocated.
    arena_ = mem_size(1);
    for (Shadow& s : shadow_) s = Shadow{};
  }

  // Runs one operation chosen by weight: 34% allocate, 20% free, 12% resize, 10% purgeable, 14%
  // lock, 5% cache, 2% fixed and 3% vacant handle. A fatal assertion in a helper returns only from
  // that helper, so the caller has to poll for failures after each step.
  void step() {
    uint32_t op = pick(100);
    con_capture_begin();
    bool resized = false;
    if (op < 34)
      do_alloc();
    else if (op < 54)
      do_free();
    else if (op < 66) {
      do_resize();
      resized = true;
    } else if (op < 76)
      do_purgeable();
    else if (op < 90)
      do_lock();
    else if (op < 95)
      do_cache();
    else if (op < 97)
      do_fixed();
    else
      do_bad_handle();
    std::string out = con_capture_end();
    // Running out of space or handles is a legal outcome here, so other codes pass. The model
    // passes only handles inside the table, which rules out error 3, and error 9 would mean a
    // failed extended move.
    for (const char* never : {"Error 3", "Error 9"})
      ASSERT_EQ(out.find(never), std::string::npos) << out << " at step " << steps_;
    // A resize may shift fixed blocks, so their addresses are not compared after one.
    check(!resized);
    steps_++;
  }

  uint32_t steps() const { return steps_; }
  uint32_t purged() const { return purged_; }
  uint32_t parked_seen() const { return parked_seen_; }

 private:
  // Gives 0 to n - 1; n must not be 0.
  uint32_t pick(uint32_t n) { return uint32_t(rng_.next() % n); }

  // Counts the live blocks, then walks to the k-th. With handles 1, 4 and 7 live and k = 1, handle
  // 1 lowers k to 0 and handle 4 is returned. k drops only on live handles because of the order of
  // the && test.
  int random_live() {
    int count = 0;
    for (const Shadow& s : shadow_) count += s.live;
    if (count == 0) return -1;
    int k = int(pick(uint32_t(count)));
    for (int h = 0; h < MEM_HANDLES; h++)
      if (shadow_[h].live && k-- == 0) return h;
    return -1;
  }

  // Mixes 0.5% impossible requests, 3.5% zeros, 6% of up to a third of the arena and 90% of up to
  // a 24th, so that many small blocks compete with a few large ones.
  uint32_t random_size() {
    uint32_t r = pick(1000);
    if (r < 5) return 0xFFFFFFF0u + pick(16);  // never satisfiable, never wraps
    if (r < 40) return 0;
    uint32_t cap = arena_ / (r < 100 ? 3 : 24);
    return pick(cap + 1);
  }

  // Fills the whole block, including any slack beyond the size asked for, and keeps a copy. Every
  // fill takes a new seed, so bytes from another block or an older fill show up as a mismatch.
  void fill(int h) {
    uint32_t seed = next_seed_++;
    uint32_t size = block_addr[block_next[h]] - block_addr[h];
    std::vector<uint8_t>& b = shadow_[h].bytes;
    b.resize(size);
    for (uint32_t i = 0; i < size; i++) b[i] = pattern_byte(seed, i);
    std::memcpy(block_bytes(h), b.data(), size);
    shadow_[h].known = size;
  }

  // A handle the model still holds has been purged; that is allowed only for a purgeable
  // block that could be freed.
  void forget_purged(int h) {
    Shadow& s = shadow_[h];
    ASSERT_TRUE(s.purgeable) << "block " << h << " vanished without being purgeable, step "
                             << steps_;
    // A cached block can be freed only through an index entry that names it, so purging must pass
    // over one that has none.
    ASSERT_FALSE(s.cached && s.entry < 0) << "unfreeable cached block " << h << " was purged";
    if (s.entry >= 0) {
      ASSERT_EQ(fake_index.handle[s.entry], FAKE_NO_COPY);
    }
    s = Shadow{};
    purged_++;
  }

  void do_alloc() {
    uint32_t size = random_size();
    BlockHandle h = mem_alloc(size);
    if (h < 0) return;
    // The allocation may have purged a live block and handed out its handle again. The old record
    // has to be settled before it is overwritten, as check() would see only the new block.
    if (shadow_[h].live) forget_purged(h);
    Shadow& s = shadow_[h];
    s = Shadow{};
    s.live = true;
    s.asked = rounded(size);
    s.entry = -1;
    ASSERT_LT(block_addr[h], MEM_EXT_BASE);
    ASSERT_EQ(block_flags[h], MEM_USED);
    fill(h);
  }

  void do_free() {
    int h = random_live();
    if (h < 0) return;
    Shadow& s = shadow_[h];
    int r = mem_free(BlockHandle(h));
    // The hook finds no entry for such a block, so the free is refused and the block stays live in
    // the shadow.
    if (s.cached && s.entry < 0) {
      ASSERT_EQ(r, -1);
      ASSERT_NE(block_flags[h] & MEM_CACHED, 0);
      return;
    }
    ASSERT_EQ(r, 0);
    if (s.entry >= 0) {
      ASSERT_EQ(fake_index.handle[s.entry], FAKE_NO_COPY);
    }
    s = Shadow{};
  }

  void do_resize() {
    int h = random_live();
    if (h < 0) return;
    Shadow& s = shadow_[h];
    // Three times in four the new size lies from 200 below to 199 above the last one asked for.
    uint32_t size = pick(4) == 0 ? random_size() : uint32_t(s.asked + pick(400)) - 200;
    // Asking for 16 and drawing 0 gives -184, which wraps as unsigned and is turned into 0 here.
    // The near-4 GiB sizes from random_size also become 0.
    if (int32_t(size) < 0) size = 0;
    int r = mem_resize(BlockHandle(h), size);
    uint32_t have = block_addr[block_next[h]] - block_addr[h];
    if (r == 0) {
      ASSERT_GE(have, rounded(size));
      s.asked = rounded(size);
      // Growing adds bytes of unknown content and shrinking loses the tail for good: 64 known
      // bytes cut to 32 and then grown to 96 still count as 32.
      s.known = std::min(s.known, s.asked);
    } else {
      // A failed resize must leave at least the old size, so the record stays as it was.
      ASSERT_GE(have, s.asked);
    }
  }

  void do_purgeable() {
    int h = random_live();
    if (h < 0) return;
    shadow_[h].purgeable = !shadow_[h].purgeable;
    ASSERT_EQ(
        mem_set_flags(BlockHandle(h), MEM_PURGEABLE, shadow_[h].purgeable ? MEM_PURGEABLE : 0), 0);
  }

  void do_lock() {
    int h = random_live();
    if (h < 0) return;
    bool parked = block_addr[h] >= MEM_EXT_BASE;
    parked_seen_ += parked;
    // Addresses of all blocks are saved, since a lock of a conventional block must not shift any
    // other block either.
    uint32_t before[MEM_HANDLES];
    std::copy(block_addr, block_addr + MEM_HANDLES, before);
    uint8_t* p = mem_lock(BlockHandle(h));
    if (!parked) {
      // A conventional lock moves nothing.
      ASSERT_TRUE(std::equal(block_addr, block_addr + MEM_HANDLES, before));
      ASSERT_NE(p, nullptr);
    }
    // Only a parked block gets this far with a null pointer; it must still lie in extended memory.
    if (p == nullptr) {
      ASSERT_GE(block_addr[h], MEM_EXT_BASE);
      return;
    }
    ASSERT_LT(block_addr[h], MEM_EXT_BASE);
    ASSERT_EQ(p, block_bytes(h));
    // Refilling only about half the time lets the other half carry their old bytes on through
    // later moves.
    if (shadow_[h].known == 0 || pick(2) == 0) fill(h);
  }

  void do_cache() {
    int h = random_live();
    if (h < 0) return;
    Shadow& s = shadow_[h];
    if (s.cached) {
      // Dropping the flag; the entry (if any) keeps naming the block until it is freed.
      if (s.entry >= 0) fake_index.handle[s.entry] = FAKE_NO_COPY;
      s.cached = false;
      s.entry = -1;
      mem_set_flags(BlockHandle(h), MEM_CACHED, 0);
      return;
    }
    s.cached = true;
    // About a third of cached blocks get no entry, which makes them impossible to free or purge.
    // Slots are not reused, so once all are taken every newly cached block is of that kind.
    if (pick(3) != 0 && fake_index.entry_count < FAKE_ENTRIES) {
      s.entry = fake_index.entry_count++;
      fake_index.handle[s.entry] = uint8_t(h);
    }
    mem_set_flags(BlockHandle(h), MEM_CACHED, MEM_CACHED);
  }

  void do_fixed() {
    int h = random_live();
    if (h < 0) return;
    Shadow& s = shadow_[h];
    // Only conventional blocks are pinned; for a parked one this merely clears the flag.
    if (s.fixed || block_addr[h] >= MEM_EXT_BASE) {
      s.fixed = false;
      mem_set_flags(BlockHandle(h), MEM_FIXED, 0);
      return;
    }
    s.fixed = true;
    s.fixed_addr = block_addr[h];
    mem_set_flags(BlockHandle(h), MEM_FIXED, MEM_FIXED);
  }

  void do_bad_handle() {
    // A vacant handle: every operation refuses it with error 8 and changes nothing.
    int h = 6;
    while (h < MEM_HANDLES && block_flags[h] != 0) h++;
    // With the table full there is no vacant handle to try.
    if (h == MEM_HANDLES) return;
    ASSERT_EQ(mem_free(BlockHandle(h)), -1);
    ASSERT_EQ(mem_lock(BlockHandle(h)), nullptr);
    ASSERT_EQ(mem_size(BlockHandle(h)), 0u);
  }

  void check(bool fixed_must_stay) {
    // The table is verified first, because the loop below follows block_next to work out sizes.
    ASSERT_EQ(check_text(), "") << "step " << steps_;
    for (int h = 0; h < MEM_HANDLES; h++) {
      uint8_t f = block_flags[h];
      Shadow& s = shadow_[h];
      if (!s.live) {
        // Every allocated block is one the model knows.
        if (f != 0 && !(f & (MEM_FREE | MEM_HEAD | MEM_END)))
          FAIL() << "unknown allocated block " << h << " at step " << steps_;
        continue;
      }
      // A purged block either became free itself or was merged into a neighbour, which leaves its
      // flags 0.
      if (f == 0 || (f & MEM_FREE)) {
        forget_purged(h);
        continue;
      }
      uint8_t want = uint8_t(MEM_USED | (s.purgeable ? MEM_PURGEABLE : 0) |
                             (s.cached ? MEM_CACHED : 0) | (s.fixed ? MEM_FIXED : 0));
      ASSERT_EQ(f, want) << "block " << h << " step " << steps_;
      // A block may be larger than asked, for instance when no handle was left to split it.
      ASSERT_GE(block_addr[block_next[h]] - block_addr[h], s.asked) << h;
      ASSERT_EQ(std::memcmp(block_bytes(h), s.bytes.data(), s.known), 0)
          << "block " << h << " step " << steps_;
      if (s.fixed && fixed_must_stay) {
        ASSERT_EQ(block_addr[h], s.fixed_addr) << h;
      }
      // Takes over the new address after a resize, so that later steps compare against it.
      if (s.fixed) s.fixed_addr = block_addr[h];
      if (s.entry >= 0) {
        ASSERT_EQ(fake_index.handle[s.entry], h);
      }
    }
    if (ext_kb_ == 0) {
      ASSERT_EQ(plat_block_move_count(), 0u);
    }
  }

  Rng rng_;
  uint16_t ext_kb_ = 0;
  uint32_t arena_ = 0;
  Shadow shadow_[MEM_HANDLES];
  // Goes up with every fill, so no two fills share a seed.
  uint32_t next_seed_ = 1;
  uint32_t steps_ = 0;
  uint32_t purged_ = 0;
  // Counts the lock steps that picked a block lying in extended memory.
  uint32_t parked_seen_ = 0;
};

struct Config {
  const char* name;
  uint32_t heap;
  uint16_t ext_kb;
  uint32_t steps;
};

class MemModel : public ::testing::TestWithParam<Config> {
 protected:
  void TearDown() override { mem_shutdown(); }
};

TEST_P(MemModel, RandomSequencesKeepEveryBlockIntact) {
  const Config& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; seed++) {
    // Heap and extended sizes enter the seed, so different machines run different sequences.
    Model m(seed * 7919u + c.heap + c.ext_kb, c.heap, c.ext_kb);
    for (uint32_t i = 0; i < c.steps; i++) {
      m.step();
      if (testing::Test::HasFatalFailure() || testing::Test::HasFailure())
        FAIL() << c.name << " seed " << seed << " failed at step " << i;
    }
    RecordProperty(std::string(c.name) + "_purged_" + std::to_string(seed), int(m.purged()));
  }
}

// The first 64 KiB of heap do not reach the arena, so the tight machines have only 4080 bytes and
// the small one 20464, against more than 500 KiB for the default heap. The small arenas force
// purging, compaction and parking.
INSTANTIATE_TEST_SUITE_P(Arenas, MemModel,
                         ::testing::Values(Config{"plain", DEFAULT_HEAP, 0, 1500},
                                           Config{"extended", DEFAULT_HEAP, 3072, 1500},
                                           Config{"tight", TIGHT_HEAP, 0, 1500},
                                           Config{"tight_small_ext", TIGHT_HEAP, 4, 1500},
                                           Config{"tight_ext", TIGHT_HEAP, 64, 1500},
                                           Config{"small", 64 * 1024 + 20 * 1024, 16, 1500}),
                         [](const testing::TestParamInfo<Config>& config_info) {
                           // The name becomes part of the test's name, so it may hold only
                           // letters, digits and underscores and must be unique.
                           return std::string(config_info.param.name);
                         });

}  // namespace
