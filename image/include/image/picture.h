// The picture being converted: its IFF "BMHD" record and its source layout. The loader sets
// them for each picture, the converters read them, and the IFF writer fills the record anew
// for the file it writes.
#pragma once

#include <cstdint>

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

struct PictureState {
  BitmapHeader bitmap_header;
  uint8_t src_planes;  // planes of the pixel data being converted
  uint8_t src_bits;    // bits per pixel within one plane
};
// Zero at start, and after image_reset (display.h).
extern PictureState picture_state;

// The engine's names for them: references into picture_state, bound at compile time.
inline auto& bitmap_header = picture_state.bitmap_header;
inline auto& src_planes = picture_state.src_planes;
inline auto& src_bits = picture_state.src_bits;
