// The memory manager driven by an arbitrary sequence of operations. The first byte picks the
// machine (conventional arena size, extended memory or none); then each operation is an
// opcode byte and a 16-bit argument. After every operation the block table must be sound,
// every live block at least as large as asked, and every byte written into a block that
// may not be purged must still be there, wherever the block has been moved.
#include <cstring>

#include "fuzz_support.h"
#include "memory/memory.h"

namespace {

struct Tracked {
  BlockHandle h;
  uint32_t size;  // bytes whose contents are known
  uint8_t seed;
  bool purgeable;
  bool fixed;
};

constexpr int MAX_TRACKED = 249;
Tracked live[MAX_TRACKED];
int live_count;

// Block contents: a stretch of one fixed pseudo-random pattern, starting at the block's
// seed, so that a block copied short, shifted or swapped with another no longer matches.
constexpr uint32_t MAX_BLOCK = 0x100000;
uint8_t pattern[MAX_BLOCK + 256];

const uint8_t* expected(const Tracked& t) {
  if (pattern[0] == 0) {
    uint32_t x = 0x9E3779B9;
    for (uint8_t& b : pattern) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = uint8_t(x >> 24);
    }
    pattern[0] = 1;
  }
  return pattern + t.seed;
}

// The block's bytes read straight from the simulated memory, so that checking moves nothing.
const uint8_t* peek(BlockHandle h, uint32_t size) {
  uint32_t a = block_addr[h];
  if (a < MEM_EXT_BASE) return plat_conventional(a, size);
  uint64_t off = uint64_t(a) - MEM_EXT_BASE;
  if (off + size > uint64_t(plat_settings().ext_memory_kb) * 1024) return nullptr;
  return plat_extended() + off;
}

// All of a block's bytes, or (after every operation, to keep iterations fast) its first and
// last four and one in the middle: a block moved to the wrong place or copied short fails
// those as well.
void check_bytes(const Tracked& t, const uint8_t* p, bool full) {
  FUZZ_CHECK(p != nullptr, "a live block lies outside both memory regions");
  const uint8_t* e = expected(t);
  auto at = [&](uint32_t i) {
    if (p[i] != e[i]) fuzz_fail("a block's contents changed");
  };
  if (full || t.size <= 16) {
    if (std::memcmp(p, e, t.size) != 0) fuzz_fail("a block's contents changed");
    return;
  }
  for (uint32_t i = 0; i < 4; i++) at(i), at(t.size - 1 - i);
  at(t.size / 2);
}

void fill(Tracked& t, uint8_t* p) {
  std::memcpy(p, expected(t), t.size);
}

void drop(int i) {
  live[i] = live[--live_count];
}

// A purgeable block may have been discarded (and its handle reused): forget it when its
// handle no longer holds a purgeable used block, or when 'reused' is its handle.
void forget_purged(BlockHandle reused) {
  for (int i = 0; i < live_count;) {
    Tracked& t = live[i];
    uint8_t f = block_flags[t.h];
    bool gone = !(f & MEM_USED) || (f & MEM_FREE) || !(f & MEM_PURGEABLE) || t.h == reused;
    if (t.purgeable && gone) {
      drop(i);
    } else {
      i++;
    }
  }
}

void check_all(const char* after, bool full) {
  fuzz_check_memory(after);
  bool seen[MEM_HANDLES] = {};
  for (int i = 0; i < live_count; i++) {
    const Tracked& t = live[i];
    uint8_t f = block_flags[t.h];
    if (!(f & MEM_USED) || (f & MEM_FREE)) fuzz_fail(after, "a live block lost its MEM_USED flag");
    if (((f & MEM_FIXED) != 0) != t.fixed) fuzz_fail(after, "a block's MEM_FIXED flag changed");
    uint32_t sz = block_addr[block_next[t.h]] - block_addr[t.h];
    if (sz < t.size) fuzz_fail(after, "a live block is smaller than its contents");
    check_bytes(t, peek(t.h, t.size), full);
    if (seen[t.h]) fuzz_fail(after, "one handle handed out twice");
    seen[t.h] = true;
  }
}

int find(BlockHandle h) {
  for (int i = 0; i < live_count; i++)
    if (live[i].h == h) return i;
  return -1;
}

bool is_sentinel(int h) {
  if (h < 0 || h >= MEM_HANDLES) return false;
  return (block_flags[h] & (MEM_HEAD | MEM_END)) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t arenas[8] = {2048, 4096, 8192, 16384, 65536, 131072, 262144, 524288};
  static const uint16_t ext_kb[4] = {64, 128, 256, 1024};
  uint8_t config = data[0];
  PlatformSettings s = plat_default_settings();
  s.far_heap_free = 65536 + arenas[(config >> 1) & 7];
  s.ext_memory_kb = (config & 1) ? ext_kb[(config >> 4) & 3] : 0;
  fuzz_start(s);
  live_count = 0;
  check_all("mem_init", true);

  size_t pos = 1;
  int ops = 0;
  while (pos + 3 <= size && ops++ < 2000) {
    uint8_t op = data[pos];
    uint16_t arg = uint16_t(data[pos + 1] | (data[pos + 2] << 8));
    pos += 3;
    uint8_t p = op >> 3;
    // Sizes from 1 byte to 1 MiB, mostly small.
    uint32_t want = (uint32_t(arg) + 1) << (p % 5);
    const char* what = "?";
    int i = live_count ? int(arg % live_count) : -1;
    switch (op & 7) {
      case 0: {
        what = "mem_alloc";
        BlockHandle h = mem_alloc(want);
        forget_purged(h);
        if (h >= 0) {
          FUZZ_CHECK(h < MEM_HANDLES, "mem_alloc gave a handle out of range");
          FUZZ_CHECK(find(h) < 0, "mem_alloc handed out a live block");
          FUZZ_CHECK(mem_size(h) >= want, "mem_alloc gave a block smaller than asked");
          if (live_count < MAX_TRACKED) {
            Tracked& t = live[live_count++];
            t = {h, want, uint8_t(arg * 7 + 3), false, false};
            uint8_t* q = mem_lock(h);
            FUZZ_CHECK(q != nullptr, "a fresh block cannot be locked");
            fill(t, q);
          }
        }
        break;
      }
      case 1: {
        what = "mem_free";
        if (p & 1) {
          // A handle that is not live: out of range, vacant or free. Never a sentinel.
          int h = int(arg % 256) - 3;
          if (find(BlockHandle(h)) >= 0 || is_sentinel(h)) break;
          mem_free(BlockHandle(h));
        } else if (i >= 0) {
          FUZZ_CHECK(mem_free(live[i].h) == 0, "mem_free of a live block failed");
          drop(i);
        }
        break;
      }
      case 2: {
        what = "mem_resize";
        if (i < 0) break;
        // The loader only shrinks; grow too, up to the same limits as mem_alloc.
        Tracked before = live[i];
        int r = mem_resize(before.h, want);
        forget_purged(-1);
        int j = find(before.h);
        if (j < 0) break;  // it was purgeable and has gone
        if (r == 0) {
          FUZZ_CHECK(mem_size(before.h) >= want, "mem_resize left a block smaller than asked");
          if (want < live[j].size) live[j].size = want;
        }
        break;
      }
      case 3:
        what = "mem_set_flags(MEM_PURGEABLE)";
        if (i < 0) break;
        live[i].purgeable = (p & 1) != 0;
        mem_set_flags(live[i].h, MEM_PURGEABLE, live[i].purgeable ? MEM_PURGEABLE : 0);
        break;
      case 4:
        what = "mem_set_flags(MEM_FIXED)";
        if (i < 0) break;
        live[i].fixed = (p & 1) != 0;
        mem_set_flags(live[i].h, MEM_FIXED, live[i].fixed ? MEM_FIXED : 0);
        break;
      case 5:
      case 6: {
        what = (op & 7) == 5 ? "mem_lock and fill" : "mem_lock and verify";
        if (i < 0) break;
        BlockHandle h = live[i].h;
        uint8_t* q = mem_lock(h);
        forget_purged(-1);
        int j = find(h);
        if (q == nullptr || j < 0) break;
        FUZZ_CHECK(block_addr[h] < MEM_EXT_BASE, "mem_lock left the block in extended memory");
        FUZZ_CHECK(q == plat_conventional(block_addr[h], live[j].size),
                   "mem_lock's pointer is not the block's address");
        if ((op & 7) == 5) {
          live[j].seed = uint8_t(arg >> 8);
          fill(live[j], q);
        } else {
          check_bytes(live[j], q, true);
        }
        break;
      }
      case 7:
        what = "mem_size";
        if (i >= 0) FUZZ_CHECK(mem_size(live[i].h) >= live[i].size, "mem_size too small");
        mem_size(BlockHandle(int(arg % 260) - 5));
        break;
    }
    check_all(what, false);
  }
  check_all("the last operation", true);
  fuzz_stop();
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  auto op = [](Bytes& b, uint8_t code, uint16_t arg) {
    b.push_back(code);
    put_le16(b, arg);
  };
  for (int config : {0x00, 0x01, 0x09, 0x0E, 0x31, 0x05}) {
    Bytes b{uint8_t(config)};
    for (int k = 0; k < 12; k++) op(b, uint8_t(0 | ((k % 3) << 3)), uint16_t(100 + k * 300));
    for (int k = 0; k < 12; k += 2) op(b, 1, uint16_t(k));
    op(b, 3 | 8, 1);
    op(b, 3 | 8, 3);
    op(b, 4 | 8, 2);
    for (int k = 0; k < 6; k++) op(b, 0 | (2 << 3), 4000);  // forces compaction, moves, purges
    op(b, 2, 0);
    op(b, 2 | (1 << 3), 3000);
    for (int k = 0; k < 8; k++) op(b, uint8_t(5 + (k & 1)), uint16_t(k * 257));
    op(b, 1 | 8, 40);
    op(b, 7, 9);
    out.push_back(b);
  }
  // Many small blocks: runs out of handles (error 7).
  Bytes many{0x0F};
  for (int k = 0; k < 260; k++) op(many, 0, 15);
  for (int k = 0; k < 100; k += 3) op(many, 1, uint16_t(k));
  op(many, 0, 200);
  out.push_back(many);
}
