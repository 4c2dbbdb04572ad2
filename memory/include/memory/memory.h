// The block memory manager: 250 handles over a conventional arena (below 0x100000) and,
// when the machine reports it, extended memory from 0x100000 up.
//
// Invariants of the table, after every completed operation:
// - each region is one doubly linked chain in ascending address order, from a head sentinel
//   to an end sentinel; each block begins exactly where its predecessor ends (no gaps);
// - a block's size is block_addr[block_next[h]] - block_addr[h]; every address and size is
//   a multiple of 16;
// - no two free blocks are neighbours;
// - sentinels are never handed out, freed or moved.
#pragma once

#include <cstdint>

using BlockHandle = int16_t;

constexpr int MEM_HANDLES = 250;
constexpr uint8_t MEM_NO_HANDLE = 255;  // "no handle" in the byte-wide links
constexpr uint32_t MEM_EXT_BASE = 0x100000;

constexpr uint8_t MEM_FREE = 0x01;
constexpr uint8_t MEM_USED = 0x02;
constexpr uint8_t MEM_HEAD = 0x04;
constexpr uint8_t MEM_END = 0x08;
constexpr uint8_t MEM_FIXED = 0x10;
constexpr uint8_t MEM_CACHED = 0x20;
constexpr uint8_t MEM_PURGEABLE = 0x40;

// Releasing a MEM_CACHED block: mem_free asks the resource index, through this hook, to let
// go of the first entry that holds h. It returns 1 when an entry held h (and now holds no
// copy), 0 when none did; mem_free then refuses the block with error 8. The resource module
// installs it; without it no entry holds any block.
using MemCachedRelease = int (*)(BlockHandle h);

// Everything the memory manager keeps, in one place.
struct MemoryState {
  // The block table, indexed by handle. Zero at start; mem_init sets it afresh.
  uint32_t block_addr[MEM_HANDLES];
  uint8_t block_next[MEM_HANDLES];
  uint8_t block_prev[MEM_HANDLES];
  uint8_t block_flags[MEM_HANDLES];
  // A byte the block's owner keeps with the block (what its bytes are, in the owner's terms):
  // 0 for every block mem_alloc hands out, and again once it is freed.
  uint8_t block_mark[MEM_HANDLES];
  uint8_t ext_chain;  // 3 when extended memory exists, else 0
  // The far heap allocation that holds the arena (released at shut-down), and where the end
  // sentinels were put, so that mem_check can tell when one has moved.
  uint8_t* arena;
  uint32_t arena_linear;
  uint32_t arena_start, arena_end, ext_end;
  // The block a resize or an extended lock is working on: the passes that move blocks out and
  // purging pass over it, so it neither leaves its chain nor disappears under its caller.
  // -1 when no such operation is running.
  int pinned = -1;
  MemCachedRelease cached_release;
  char check_text[128];  // mem_check's last verdict
};
extern MemoryState memory_state;

// The table under the names the engine uses: references into memory_state, bound at compile
// time (no start-up code runs for them).
inline auto& block_addr = memory_state.block_addr;
inline auto& block_next = memory_state.block_next;
inline auto& block_prev = memory_state.block_prev;
inline auto& block_flags = memory_state.block_flags;
inline auto& block_mark = memory_state.block_mark;
inline auto& ext_chain = memory_state.ext_chain;

// ---- operations for the rest of the system
int mem_init();
void mem_shutdown();
// Back to the state of a fresh process: the arena released, the table empty, no operation
// pinned, no cached-block hook.
void mem_reset();
void mem_set_cached_release(MemCachedRelease release);
BlockHandle mem_alloc(uint32_t size);
int mem_free(BlockHandle h);
uint32_t mem_size(BlockHandle h);
int mem_set_flags(BlockHandle h, uint8_t mask, uint8_t value);
// The owner's mark of an allocated block (block_mark); a bad or vacant handle has none (0),
// and is not reported: the operation that needs the block reports it.
void mem_set_mark(BlockHandle h, uint8_t mark);
uint8_t mem_mark(BlockHandle h);
uint8_t* mem_lock(BlockHandle h);
int mem_resize(BlockHandle h, uint32_t size);

// ---- shared within the memory manager (and open to tests)
BlockHandle mem_find_free(uint32_t size, int region);
int mem_split(BlockHandle h, uint32_t size);
int mem_merge_next(BlockHandle h);
uint32_t mem_compact(int region);
int mem_shift(BlockHandle h, int up);
uint32_t mem_make_room(uint32_t need, int region);
uint32_t mem_purge(uint32_t need);
void mem_move_into(BlockHandle h, BlockHandle t, uint32_t size);

// ---- extended memory and copies
uint16_t mem_ext_size();
int mem_ext_move(uint32_t destination, uint32_t source, uint32_t count);
void mem_copy_ascending(uint32_t destination, uint32_t source, uint32_t count);
void mem_copy_descending(uint32_t destination, uint32_t source, uint32_t count);

// Walks both chains and returns a sentence naming the first broken invariant, or nullptr
// when the table is sound. Used by the randomised tests and the fuzzers.
const char* mem_check();
