// Bit-plane and packed 2-bit rows into one byte per pixel.
#include <cstring>

#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "rows.h"

namespace {

void expand_two_bit_row(const uint8_t* row, uint8_t* out, uint32_t a, uint32_t r) {
  uint32_t x = 0;
  for (uint32_t j = 0; j < a && x < r; ++j) {
    uint8_t byte = row[j];
    // The leftmost pixel sits in the top two bits: byte 0x1B holds 0, 1, 2, 3 and becomes 13, 3,
    // 5, 15.
    for (int k = 0; k < 4 && x < r; ++k, ++x)
      out[x] = uint8_t(cga_colour_map[(byte >> (6 - 2 * k)) & 3]);
  }
  if (x < r) std::memset(out + x, 0, r - x);
}

void expand_plane_row(const uint8_t* row, uint8_t* out, uint32_t a, uint32_t r, int planes,
                      bool one_bit) {
  uint32_t x = 0;
  for (uint32_t j = 0; j < a && x < r; ++j) {
    uint8_t p[CONVERT_MAX_PLANES] = {};
    uint8_t any = 0;
    // A row's planes lie one after another, a bytes each, so byte j of each plane covers the same
    // eight pixels.
    for (int i = 0; i < planes; ++i) any |= p[i] = row[i * a + j];
    uint32_t n = r - x < 8 ? r - x : 8;
    if (any == 0) {
      std::memset(out + x, 0, n);
    } else if (one_bit) {
      // A lone plane's set bits become colour 15, not 1.
      for (uint32_t k = 0; k < n; ++k) out[x + k] = (p[0] >> (7 - k)) & 1 ? 15 : 0;
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t v = 0;
        // Going from the highest plane down leaves plane 0 in bit 0: bits set in planes 0 and 2
        // only give 5.
        for (int i = planes - 1; i >= 0; --i) v = uint8_t((v << 1) | ((p[i] >> (7 - k)) & 1));
        out[x + k] = v;
      }
    }
    x += n;
  }
  if (x < r) std::memset(out + x, 0, r - x);
}

}  // namespace

void expand_to_chunky(const uint8_t* source, uint8_t* destination, uint16_t source_row_length) {
  // Only 0 to 8 pass, which keeps the pixel_depth index below within its nine entries.
  if (layout_code(display_bits) != display_bits) return;  // no layout code
  const bool two_bit = src_bits == 2;
  const int planes = two_bit ? 1 : src_planes;
  // expand_plane_row gathers one byte per plane in an array of this size; more planes would
  // overrun it.
  if (planes > CONVERT_MAX_PLANES) return;
  const uint16_t height = bitmap_header.height;
  // Rounded up to an even count: at 8 bits, width 5 gives 6.
  const uint32_t r = row_bytes(bitmap_header.width, pixel_depth[display_bits]);
  const uint32_t a = source_row_length;
  const bool one_bit = src_bits == 1 && planes == 1;

  SourceRows rows;
  source_rows_begin(rows, source, size_t(planes) * a, destination, r, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = source_row(rows, y);
    uint8_t* out = destination + size_t(y) * r;
    if (two_bit)
      expand_two_bit_row(row, out, a, r);
    else
      expand_plane_row(row, out, a, r, planes, one_bit);
  }
}
