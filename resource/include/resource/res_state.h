// The resource module's state, in one place: the index of every known resource, the file the
// module has open, the loader's marks, and the directory listing. res_reset puts it back as
// a fresh process has it.
#pragma once

#include <cstdint>

#include "image/display.h"
#include "memory/memory.h"
#include "resource/loader.h"
#include "resource/pack.h"

constexpr uint8_t PACK_NO_COPY = 250;  // PackEntry handle: no loaded copy
constexpr int DIR_PATH_SIZE = 80;

// The PackIndex: one entry per pack record and per loose name loaded, as parallel arrays.
struct PackIndex {
  uint16_t entry_count;
  uint16_t crc[PACK_ENTRIES];
  uint8_t
      location[PACK_ENTRIES];  // bits 5-7: drive last opened on; bits 0-4: pack number (0 = loose)
  uint8_t handle[PACK_ENTRIES];  // copy in memory, 1 to 249; 250 (or 0 when just added) for none
  uint16_t offset_lo[PACK_ENTRIES];  // record offset in its pack, bits 0-15
  uint8_t offset_hi[PACK_ENTRIES];   // bits 16-23
};

struct ResourceState {
  PackIndex pack_index;
  const char* pack_names[PACK_SLOTS];  // the names given to res_add_pack, not copied
  uint8_t next_pack = 1;
  PackReport pack_reports[PACK_SLOTS];  // by pack number
  PackReport last_pack;                 // of the last res_add_pack
  int16_t res_file = -1;  // the file the module has open, -1 for none
  // Set by res_find_chunk whenever it reported: the load then stops, since a chunk that
  // cannot be found or read leaves nothing sound to plan with.
  bool chunk_failed;
  // Why the last res_load was refused; cleared by every res_load.
  ResRefusal last_refusal;
  // The directory listing: the current list (-1 for none) and the directory part of the last
  // pattern, up to its last '\'.
  BlockHandle dir_handle = -1;
  char dir_path[DIR_PATH_SIZE];
};
extern ResourceState resource_state;

// The engine's names for them: references into resource_state, bound at compile time.
inline auto& pack_index = resource_state.pack_index;
inline auto& pack_names = resource_state.pack_names;
inline auto& next_pack = resource_state.next_pack;
inline auto& pack_reports = resource_state.pack_reports;
inline auto& res_file = resource_state.res_file;
inline auto& dir_handle = resource_state.dir_handle;
inline auto& dir_path = resource_state.dir_path;

// Whether the loader dithered the picture in block h, so that its pixels index
// display_palette, indexed by handle as the block table is: a view of the block's mark.
struct DitheredView {
  uint8_t operator[](BlockHandle h) const { return mem_mark(h) == PALETTE_DISPLAY ? 1 : 0; }
};
inline constexpr DitheredView res_dithered{};

inline uint32_t pack_offset(int i) {
  return pack_index.offset_lo[i] | (uint32_t(pack_index.offset_hi[i]) << 16);
}

// Back to the state of a fresh process: an empty index, next_pack 1, no file open, no marks,
// no listing; the bounded LZSS decoder on the widest path the processor runs. Installs the
// hook through which the memory manager frees a cached block.
void res_reset();

// The hook itself: lets go of the first index entry (of the entry_count in use) that holds h,
// so that it holds no copy. 1 when one did, else 0.
int res_release_cached(BlockHandle h);
