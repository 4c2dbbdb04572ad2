// The resource module's shared state: the index of every known resource, and the record of
// the picture being loaded or written, which the loader sets and the converters and the
// writer read within the same picture. One place, so that tests can start from a clean state.
#pragma once

#include <cstdint>

constexpr int PACK_ENTRIES = 500;
constexpr int PACK_SLOTS = 32;         // pack numbers 1 to 31; slot 0 stays empty
constexpr uint8_t PACK_NO_COPY = 250;  // PackEntry handle: no loaded copy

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
extern PackIndex pack_index;
extern const char* pack_names[PACK_SLOTS];
extern uint8_t next_pack;

inline uint32_t pack_offset(int i) {
  return pack_index.offset_lo[i] | (uint32_t(pack_index.offset_hi[i]) << 16);
}

// The 20-byte IFF "BMHD" record of the picture being loaded or written. After an IFF load
// width and height are native and every other multi-byte field keeps the file's byte order.
struct BitmapHeader {
  uint16_t width;
  uint16_t height;
  int16_t x;
  int16_t y;
  uint8_t planes;
  uint8_t masking;
  uint8_t compression;
  uint8_t pad;
  uint16_t transparent;
  uint8_t x_aspect;
  uint8_t y_aspect;
  int16_t page_width;
  int16_t page_height;
};
static_assert(sizeof(BitmapHeader) == 20);
extern BitmapHeader bitmap_header;

extern uint8_t src_planes;  // planes of the pixel data being converted
extern uint8_t src_bits;    // bits per pixel within one plane
extern int16_t res_file;    // the file the module has open, -1 for none

// Per block handle: 1 when the loader dithered the picture in that block, so that its pixels
// index display_palette rather than the block's own palette. Set at every completed load.
extern uint8_t res_dithered[250];
// Per block handle: 1 or 2 when the loader moved the pixel values of a picture of that many
// one-bit planes, with its own palette, to display indices by fixed rules (one plane: 0 and
// 15; two planes in four: 8, 11, 12, 15), so that the writer puts each of the picture's
// colours at the index its value became; 0 otherwise. Set at every completed load.
extern uint8_t res_mapped_planes[250];

// Back to the state at start: empty index, next_pack 1, zero BitmapHeader, res_file -1.
void res_reset_state();
