// The block table: start-up and shut-down, the first-fit scan, splitting and merging, and
// the operations the rest of the system calls (alloc, free, size, flags, lock).
#include <cstdio>

#include "errors/errors.h"
#include "mem_internal.h"
#include "memory/memory.h"
#include "platform/platform.h"

constinit MemoryState memory_state{};

namespace {

constexpr uint8_t HEAD_FLAGS = MEM_HEAD | MEM_FIXED | MEM_USED;  // 0x16
constexpr uint8_t END_FLAGS = MEM_END | MEM_FIXED | MEM_USED;    // 0x1A
constexpr uint32_t KEEP_FREE = 65536;                            // left to the other far heap users
constexpr uint32_t EXT_TOP = 0x1000000;

MemoryState& m = memory_state;

void set_block(int h, uint32_t addr, uint8_t next, uint8_t prev, uint8_t flags) {
  block_addr[h] = addr;
  block_next[h] = next;
  block_prev[h] = prev;
  block_flags[h] = flags;
}

// Rounds a request up to whole paragraphs. 0 bytes get one paragraph, so that the split
// never sees its release form; a request within 15 bytes of 4 GiB saturates instead of
// wrapping to a small size, and then simply finds no block that large.
uint32_t round_request(uint32_t size) {
  if (size == 0) return 16;
  if (size > 0xFFFFFFF0u) return 0xFFFFFFF0u;
  return (size + 15) & ~uint32_t(15);
}

bool bad_handle(BlockHandle h) {
  return h < 0 || h >= MEM_HANDLES;
}

}  // namespace

uint8_t* mem_pointer(uint32_t addr, uint32_t size) {
  return plat_conventional(addr, size);
}

void mem_reset() {
  mem_shutdown();
  m = MemoryState{};
}

void mem_set_cached_release(MemCachedRelease release) {
  m.cached_release = release;
}

int mem_init() {
  // A restart keeps the hook: it belongs to the resource module, not to this run's table.
  const MemCachedRelease release = m.cached_release;
  mem_reset();
  m.cached_release = release;

  // Without more than 64 KB free there is no arena: the table stays empty and every
  // search fails with error 2.
  uint32_t free_bytes = farheap_free();
  if (free_bytes <= KEEP_FREE) return 0;
  uint32_t length = free_bytes - KEEP_FREE;
  FarPointer p = farheap_alloc(length);
  if (p.ptr == nullptr) return 0;
  uint64_t start = (uint64_t(p.linear) + 15) & ~uint64_t(15);
  uint64_t end = (uint64_t(p.linear) + length) & ~uint64_t(15);
  // Only conventional memory can hold the arena; anything the heap gives above 1 MB is unused.
  if (end > MEM_EXT_BASE) end = MEM_EXT_BASE;
  if (end <= start) {
    farheap_release(p);
    return 0;
  }
  m.arena = p.ptr;
  m.arena_linear = p.linear;
  m.arena_start = uint32_t(start);
  m.arena_end = uint32_t(end);
  set_block(0, uint32_t(start), 1, MEM_NO_HANDLE, HEAD_FLAGS);
  set_block(1, uint32_t(start), 2, 0, MEM_FREE);
  set_block(2, uint32_t(end), MEM_NO_HANDLE, 1, END_FLAGS);

  uint16_t kb = mem_ext_size();
  if (kb == 0) return 0;
  ext_chain = 3;
  m.ext_end = MEM_EXT_BASE + uint32_t(kb) * 1024;
  block_next[2] = 3;
  set_block(3, MEM_EXT_BASE, 4, 2, HEAD_FLAGS);
  set_block(4, MEM_EXT_BASE, 5, 3, MEM_FREE);
  set_block(5, m.ext_end, MEM_NO_HANDLE, 4, END_FLAGS);
  return 0;
}

void mem_shutdown() {
  if (m.arena != nullptr) farheap_release(FarPointer{m.arena, m.arena_linear});
  m.arena = nullptr;
  m.arena_linear = 0;
}

BlockHandle mem_scan_free(uint32_t size, int region) {
  uint8_t h = mem_chain_head(region);
  for (;;) {
    if ((block_flags[h] & MEM_FREE) && mem_block_size(h) >= size) return h;
    h = block_next[h];
    if (h >= MEM_HANDLES || (block_flags[h] & MEM_END)) return -1;
  }
}

BlockHandle mem_find_free(uint32_t size, int region) {
  if (block_flags[mem_chain_head(region)] != 0) {
    for (;;) {
      BlockHandle h = mem_scan_free(size, region);
      if (h >= 0) return h;
      if (!mem_fallback(size, region)) break;
    }
  }
  error_report(ERR_NO_MEMORY);
  return -1;
}

int mem_merge_next(BlockHandle h) {
  uint8_t n = block_next[h];
  if (n >= MEM_HANDLES || !(block_flags[n] & MEM_FREE)) return 0;
  uint8_t nn = block_next[n];
  block_next[h] = nn;
  if (nn < MEM_HANDLES) block_prev[nn] = uint8_t(h);
  // n is vacant again; its own links are left as they were (moving out walks on from them).
  block_addr[n] = 0;
  block_flags[n] = 0;
  return 1;
}

int mem_split(BlockHandle h, uint32_t size) {
  int free_block;
  if (size == 0) {
    block_flags[h] = MEM_FREE;
    free_block = h;
  } else {
    if (mem_block_size(h) <= size) return 0;
    int i = 0;
    while (i < MEM_HANDLES && block_flags[i] != 0) i++;
    if (i == MEM_HANDLES) {
      error_report(ERR_NO_HANDLE);
      return -1;
    }
    uint8_t s = block_next[h];
    block_next[h] = uint8_t(i);
    block_next[i] = s;
    block_prev[s] = uint8_t(i);
    block_prev[i] = uint8_t(h);
    block_addr[i] = block_addr[h] + size;
    block_flags[i] = MEM_FREE;
    free_block = i;
  }
  mem_merge_next(BlockHandle(free_block));
  uint8_t p = block_prev[free_block];
  if (p < MEM_HANDLES && (block_flags[p] & MEM_FREE)) mem_merge_next(p);
  return 0;
}

BlockHandle mem_alloc(uint32_t size) {
  uint32_t rounded = round_request(size);
  BlockHandle h = mem_find_free(rounded, 0);
  if (h < 0) return -1;
  block_flags[h] = MEM_USED;
  block_mark[h] = 0;
  // Error 7 leaves h whole: the caller gets a larger block rather than none.
  mem_split(h, rounded);
  return h;
}

int mem_free(BlockHandle h) {
  for (;;) {
    if (bad_handle(h)) {
      error_report(ERR_BAD_HANDLE);
      return -1;
    }
    // Sentinels are never freed: doing so would tear the chain apart.
    if (block_flags[h] == 0 || (block_flags[h] & (MEM_HEAD | MEM_END))) {
      error_report(ERR_NOT_IN_USE);
      return -1;
    }
    if (!(block_flags[h] & MEM_CACHED)) break;
    // The index entry that holds the block lets go of it first; a cached block that no
    // entry holds stays allocated.
    if (m.cached_release == nullptr || m.cached_release(h) == 0) {
      error_report(ERR_NOT_IN_USE);
      return -1;
    }
    mem_set_flags(h, MEM_CACHED, 0);
  }
  block_flags[h] = MEM_FREE;
  block_mark[h] = 0;
  return mem_split(h, 0);
}

void mem_set_mark(BlockHandle h, uint8_t mark) {
  if (!bad_handle(h) && block_flags[h] != 0) block_mark[h] = mark;
}

uint8_t mem_mark(BlockHandle h) {
  return !bad_handle(h) && block_flags[h] != 0 ? block_mark[h] : 0;
}

uint32_t mem_size(BlockHandle h) {
  if (bad_handle(h)) {
    error_report(ERR_BAD_HANDLE);
    return 0;
  }
  if (block_flags[h] == 0) {
    error_report(ERR_NOT_IN_USE);
    return 0;
  }
  return mem_block_size(h);
}

int mem_set_flags(BlockHandle h, uint8_t mask, uint8_t value) {
  // Flags on a vacant handle would make it look like a chain member it is not.
  if (bad_handle(h)) {
    error_report(ERR_BAD_HANDLE);
    return -1;
  }
  if (block_flags[h] == 0) {
    error_report(ERR_NOT_IN_USE);
    return -1;
  }
  block_flags[h] = uint8_t((block_flags[h] & ~mask) | value);
  return 0;
}

uint8_t* mem_lock(BlockHandle h) {
  if (bad_handle(h)) {
    error_report(ERR_BAD_HANDLE);
    return nullptr;
  }
  if (block_flags[h] == 0) {
    error_report(ERR_NOT_IN_USE);
    return nullptr;
  }
  if (block_addr[h] < MEM_EXT_BASE) return mem_pointer(block_addr[h], mem_block_size(h));
  return mem_lock_extended(h);
}

// ---- consistency check, in the manner of a zone allocator's heap check

namespace {

const char* say(const char* format, int a, int b = 0) {
  std::snprintf(m.check_text, sizeof m.check_text, format, a, b);
  return m.check_text;
}

// Walks one chain from its head sentinel to its end sentinel.
const char* check_chain(uint8_t head, uint32_t lo, uint32_t hi, uint32_t end_addr, bool* seen,
                        uint8_t* end_out) {
  if (block_flags[head] != HEAD_FLAGS)
    return say("head sentinel %d has flags 0x%02X", head, block_flags[head]);
  if (block_addr[head] != lo) return say("head sentinel %d has moved", head);
  seen[head] = true;
  uint8_t h = head;
  for (;;) {
    uint8_t n = block_next[h];
    if (n >= MEM_HANDLES) return say("block %d has no successor before the end sentinel", h);
    if (block_flags[n] == 0) return say("block %d links to vacant handle %d", h, n);
    if (seen[n]) return say("handle %d is on a chain twice (reached from %d)", n, h);
    seen[n] = true;
    if (block_prev[n] != h) return say("block %d doesn't have a proper back link to %d", n, h);
    if (block_addr[n] < block_addr[h]) return say("block %d lies below its predecessor %d", n, h);
    if (block_addr[n] % 16 != 0) return say("block %d does not start on a paragraph", n);
    if (block_addr[n] > hi) return say("block %d lies outside its region", n);
    uint32_t size = block_addr[n] - block_addr[h];
    if (h == head && size != 0)
      return say("head sentinel %d does not share its address with block %d", h, n);
    if (h != head && size == 0) return say("block %d has size 0", h);
    if ((block_flags[h] & MEM_FREE) && (block_flags[n] & MEM_FREE))
      return say("two consecutive free blocks %d and %d", h, n);
    if (block_flags[n] & MEM_END) {
      if (block_flags[n] != END_FLAGS)
        return say("end sentinel %d has flags 0x%02X", n, block_flags[n]);
      if (block_addr[n] != end_addr) return say("end sentinel %d has moved", n);
      *end_out = n;
      return nullptr;
    }
    if (block_flags[n] & MEM_HEAD) return say("head sentinel %d inside a chain after %d", n, h);
    h = n;
  }
}

}  // namespace

const char* mem_check() {
  bool seen[MEM_HANDLES] = {};
  if (mem_pinned != -1) return say("block %d is still held by an operation", mem_pinned);
  if (block_flags[0] != 0) {
    if (block_prev[0] != MEM_NO_HANDLE) return say("head sentinel %d has a predecessor", 0);
    uint8_t conv_end = 0;
    const char* fault = check_chain(0, m.arena_start, MEM_EXT_BASE, m.arena_end, seen, &conv_end);
    if (fault != nullptr) return fault;
    if (ext_chain == 0) {
      if (block_next[conv_end] != MEM_NO_HANDLE)
        return say("end sentinel %d links onward without extended memory", conv_end);
    } else {
      if (ext_chain != 3) return say("ext_chain is %d", ext_chain);
      if (block_next[conv_end] != 3 || block_prev[3] != conv_end)
        return say("end sentinel %d is not linked to the extended head %d", conv_end, 3);
      uint8_t ext_last = 0;
      fault = check_chain(3, MEM_EXT_BASE, EXT_TOP, m.ext_end, seen, &ext_last);
      if (fault != nullptr) return fault;
      if (block_next[ext_last] != MEM_NO_HANDLE)
        return say("end sentinel %d links onward", ext_last);
    }
  } else if (ext_chain != 0) {
    return say("ext_chain is %d without a conventional chain", ext_chain);
  }
  for (int h = 0; h < MEM_HANDLES; h++)
    if (block_flags[h] != 0 && !seen[h]) return say("handle %d is in use but on no chain", h);
  return nullptr;
}
