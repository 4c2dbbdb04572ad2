// Shared set-up for the memory manager tests: a fresh machine with a chosen far heap and
// extended memory, chain listings, and fills and checks that never move a block.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "platform/controls.h"

constexpr uint32_t DEFAULT_HEAP = 600 * 1024;
constexpr uint32_t TIGHT_HEAP = 64 * 1024 + 4 * 1024;

// What the memory manager needs of the resource index, without the resource module: entries
// 0 to entry_count - 1 name the block each holds (FAKE_NO_COPY for none), and the hook lets
// go of the first entry that holds a block, as the index does.
constexpr int FAKE_ENTRIES = 500;
constexpr uint8_t FAKE_NO_COPY = 250;
struct FakeIndex {
  int entry_count;
  uint8_t handle[FAKE_ENTRIES];
};
inline FakeIndex fake_index;
inline int fake_release(BlockHandle h) {
  for (int i = 0; i < fake_index.entry_count; i++) {
    if (fake_index.handle[i] == h) {
      fake_index.handle[i] = FAKE_NO_COPY;
      return 1;
    }
  }
  return 0;
}

// The platform and the memory manager as a fresh process has them, on a machine with this
// far heap and extended memory, the fake index installed as the cached-block hook, the
// manager started.
inline void start_machine(uint32_t heap, uint16_t ext_kb) {
  PlatformSettings s = plat_default_settings();
  s.far_heap_free = heap;
  s.ext_memory_kb = ext_kb;
  plat_init(s);
  mem_reset();
  fake_index = FakeIndex{};
  mem_set_cached_release(fake_release);
  mem_init();
}

// The bytes of a block wherever it lies, without moving anything.
inline uint8_t* block_bytes(int h) {
  uint32_t a = block_addr[h];
  uint32_t size = block_addr[block_next[h]] - a;
  if (a >= MEM_EXT_BASE) return plat_extended() + (a - MEM_EXT_BASE);
  return plat_conventional(a, size);
}

inline uint8_t pattern_byte(uint32_t seed, uint32_t i) {
  uint32_t x = seed * 2654435761u + i * 40503u;
  return uint8_t(x ^ (x >> 13) ^ (x >> 24));
}

inline void fill_block(int h, uint32_t seed) {
  uint8_t* p = block_bytes(h);
  uint32_t size = mem_size(BlockHandle(h));
  for (uint32_t i = 0; i < size; i++) p[i] = pattern_byte(seed, i);
}

inline bool block_holds(int h, uint32_t seed, uint32_t count) {
  const uint8_t* p = block_bytes(h);
  for (uint32_t i = 0; i < count; i++)
    if (p[i] != pattern_byte(seed, i)) return false;
  return true;
}

// Handles of a chain from head sentinel to end sentinel.
inline std::vector<int> chain_of(int region) {
  std::vector<int> out;
  int h = region ? ext_chain : 0;
  for (int guard = 0; guard < MEM_HANDLES; guard++) {
    out.push_back(h);
    if (block_flags[h] & MEM_END) break;
    h = block_next[h];
  }
  return out;
}

inline int used_handles() {
  int n = 0;
  for (int h = 0; h < MEM_HANDLES; h++) n += block_flags[h] != 0;
  return n;
}

// Allocates the whole free remainder of the conventional arena (the last free block).
inline BlockHandle take_rest() {
  int last = block_prev[chain_of(0).back()];
  EXPECT_EQ(block_flags[last], MEM_FREE);
  return mem_alloc(mem_size(BlockHandle(last)));
}

class MemTest : public ::testing::Test {
 protected:
  void TearDown() override { mem_shutdown(); }
  // Runs f with console capture on and returns what it printed.
  template <typename F>
  std::string printed(F f) {
    con_capture_begin();
    f();
    return con_capture_end();
  }
};

// mem_check's verdict as a string, for readable failures.
inline std::string check_text() {
  const char* t = mem_check();
  return t == nullptr ? std::string() : std::string(t);
}
