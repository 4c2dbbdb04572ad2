// Extended memory: the size query, the block move through which every byte reaches or
// leaves it, the copies that slide blocks inside conventional memory, and the path by which
// mem_lock brings a parked block back down.
#include <cstring>

#include "errors/errors.h"
#include "mem_internal.h"
#include "memory/memory.h"
#include "platform/platform.h"

namespace {

// The descriptors hold 24-bit addresses, so nothing above 16 MB can be reached: the region
// is cut there, at 15 MB above the 1 MB line.
constexpr uint32_t EXT_MAX_KB = (0x1000000 - MEM_EXT_BASE) / 1024;
constexpr uint32_t PIECE = 0x10000;  // one block-move call copies at most 64 KB

void put_descriptor(uint8_t* d, uint32_t address, uint32_t piece) {
  uint32_t limit = piece - 1;
  d[0] = uint8_t(limit);
  d[1] = uint8_t(limit >> 8);
  d[2] = uint8_t(address);
  d[3] = uint8_t(address >> 8);
  d[4] = uint8_t(address >> 16);
  d[5] = 0x93;  // present, data, writable, accessed
}

}  // namespace

uint16_t mem_ext_size() {
  uint16_t kb = 0;
  if (bios_ext_memory_size(&kb) != 0) return 0;
  return kb > EXT_MAX_KB ? uint16_t(EXT_MAX_KB) : kb;
}

int mem_ext_move(uint32_t destination, uint32_t source, uint32_t count) {
  // A range reaching past 16 MB would wrap in the 24-bit descriptors and land elsewhere.
  if (uint64_t(destination) + count > 0x1000000 || uint64_t(source) + count > 0x1000000) {
    if (count != 0) {
      error_report(ERR_EXT_MOVE);
      return -1;
    }
  }
  while (count != 0) {
    uint32_t piece = count <= PIECE ? count : PIECE;
    uint8_t table[48];
    std::memset(table, 0, sizeof table);
    put_descriptor(table + 16, source, piece);
    put_descriptor(table + 24, destination, piece);
    // Counts are block sizes, whole paragraphs, so the word count loses nothing.
    if (bios_block_move(uint16_t(piece / 2), table) != 0) {
      error_report(ERR_EXT_MOVE);
      return -1;
    }
    count -= piece;
    source += piece;
    destination += piece;
  }
  return 0;
}

// The conventional copies work in the arena buffer. Each copies in the direction its name
// says, word by word, exactly as the segmented original does; where source and destination
// do not overlap against that direction the result is the same as memmove, which is used
// for speed.
void mem_copy_ascending(uint32_t destination, uint32_t source, uint32_t count) {
  uint8_t* d = mem_pointer(destination, count);
  const uint8_t* s = mem_pointer(source, count);
  if (d == nullptr || s == nullptr || count == 0) return;
  if (d > s && d < s + count) {
    // Overlap against the direction: lowest words first, repeating the source as it goes.
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
      uint8_t w[2] = {s[i], s[i + 1]};
      d[i] = w[0];
      d[i + 1] = w[1];
    }
    if (i < count) d[i] = s[i];
    return;
  }
  std::memmove(d, s, count);
}

void mem_copy_descending(uint32_t destination, uint32_t source, uint32_t count) {
  uint8_t* d = mem_pointer(destination, count);
  const uint8_t* s = mem_pointer(source, count);
  if (d == nullptr || s == nullptr || count == 0) return;
  if (d < s && s < d + count) {
    // Overlap against the direction: highest words first.
    uint32_t i = count;
    for (; i >= 2; i -= 2) {
      uint8_t w[2] = {s[i - 2], s[i - 1]};
      d[i - 2] = w[0];
      d[i - 1] = w[1];
    }
    if (i == 1) d[0] = s[0];
    return;
  }
  std::memmove(d, s, count);
}

uint8_t* mem_lock_extended(BlockHandle h) {
  // A sentinel or free space in extended memory has nothing to bring down; moving it
  // would tear its chain apart.
  if (block_flags[h] & (MEM_FREE | MEM_HEAD | MEM_END)) {
    error_report(ERR_NOT_IN_USE);
    return nullptr;
  }
  uint32_t size = mem_block_size(h);
  // The search may purge extended memory; the block being brought down is kept out of it.
  int saved_pin = mem_pinned;
  mem_pinned = h;
  BlockHandle t = mem_find_free(size, 0);
  mem_pinned = saved_pin;
  if (t < 0) return nullptr;
  mem_move_into(h, t, size);
  return mem_pointer(block_addr[h], size);
}
