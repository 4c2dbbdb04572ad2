// Shared only between the files of the memory manager.
#pragma once

#include <cstdint>

#include "errors/errors.h"
#include "memory/memory.h"

// The chain's first handle: 0 for the conventional chain, ext_chain for the extended one.
inline uint8_t mem_chain_head(int region) {
  return region != 0 ? ext_chain : 0;
}

// Size without the handle checks of mem_size, for handles known to be on a chain.
inline uint32_t mem_block_size(int h) {
  uint8_t n = block_next[h];
  return n == MEM_NO_HANDLE ? 0 : block_addr[n] - block_addr[h];
}

// The first-fit scan alone: no fallbacks, no report.
BlockHandle mem_scan_free(uint32_t size, int region);
// The fallbacks of the full search (compaction, then making room): 1 when the scan is
// worth running again, 0 when the search has failed.
int mem_fallback(uint32_t size, int region);

// The block a resize or an extended lock is working on (memory_state.pinned).
inline int& mem_pinned = memory_state.pinned;

// Host pointer of a conventional block of size bytes at linear address addr, or nullptr
// when the range is not inside the arena.
uint8_t* mem_pointer(uint32_t addr, uint32_t size);

// mem_lock's path for a block that lies in extended memory.
uint8_t* mem_lock_extended(BlockHandle h);
