// Conversion between the layouts that are not byte-per-pixel on either side, and the
// limits the loader checks before it calls any converter.
#include <algorithm>
#include <cstring>

#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "rows.h"

namespace {

// The one-plane patterns alternate with the row's parity: M and N for two-level sources,
// M and Q for four-plane sources.
struct Patterns {
  uint8_t m, n, q;
};
Patterns patterns_for_row(uint32_t y) {
  return y % 2 == 0 ? Patterns{0x55, 0xAA, 0x22} : Patterns{0xAA, 0x55, 0x11};
}

// Bit-plane source into the packed 2-bit layout: one output byte pair per byte column.
void planes_to_two_bit(const uint8_t* row, uint8_t* out, uint32_t a, uint32_t r, int planes) {
  for (uint32_t j = 0; j < a && 2 * j < r; ++j) {
    uint8_t p[CONVERT_MAX_PLANES] = {};
    uint8_t any = 0;
    for (int i = 0; i < planes; ++i) any |= p[i] = row[i * a + j];
    uint16_t value = 0;
    if (any != 0) {
      for (int c = 7; c >= 0; --c) {
        int b0 = (p[0] >> c) & 1, b1 = (p[1] >> c) & 1, b2 = (p[2] >> c) & 1;
        int field;
        if (planes == 1)
          field = b0 << 1 | b0;
        else if (planes == 2 || planes == 8)
          field = b1 << 1 | b0;
        else
          field = b2 << 1 | (b2 ? b1 : (b1 | b0));
        value = uint16_t(value << 2 | field);
      }
    }
    out[2 * j] = uint8_t(value >> 8);
    if (2 * j + 1 < r) out[2 * j + 1] = uint8_t(value);
  }
}

// Packed 2-bit source into the planar layouts: two source bytes make one byte column.
void two_bit_to_planes(const uint8_t* row, uint8_t* out, uint32_t a, uint32_t r, int bits,
                       Patterns pat) {
  for (uint32_t j = 0; j < a && j / 2 < r; j += 2) {
    uint16_t pair = uint16_t(row[j] << 8 | (j + 1 < a ? row[j + 1] : 0));
    uint8_t hi = 0, lo = 0;
    for (int c = 7; c >= 0; --c) {
      hi = uint8_t(hi << 1 | ((pair >> (2 * c + 1)) & 1));
      lo = uint8_t(lo << 1 | ((pair >> (2 * c)) & 1));
    }
    uint32_t x = j / 2;
    if (bits == 4) {
      out[x] = lo;
      out[r + x] = lo;
      out[2 * r + x] = hi;
      out[3 * r + x] = 0xFF;
    } else {
      out[x] = uint8_t((hi & lo) | (pat.m & hi) | (pat.n & lo));
    }
  }
}

// Bit-plane source into the planar layouts, one byte column at a time.
void planes_to_planes(const uint8_t* row, uint8_t* out, uint32_t a, uint32_t r, int planes,
                      int bits, Patterns pat) {
  // Into one plane only two-plane and four- or eight-plane sources have a rule.
  if (bits == 1 && planes != 2 && planes != 4 && planes != 8) return;
  for (uint32_t j = 0; j < a && j < r; ++j) {
    uint8_t p[CONVERT_MAX_PLANES] = {};
    for (int i = 0; i < planes; ++i) p[i] = row[i * a + j];
    if (bits == 4) {
      uint8_t q[4];
      if (planes == 1) {
        q[0] = q[1] = q[2] = q[3] = p[0];
      } else if (planes == 2) {
        q[0] = p[0], q[1] = p[0], q[2] = p[1], q[3] = 0xFF;
      } else {  // planes 0 to 3 as they are, and 0 for the planes the source lacks
        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
      }
      for (int i = 0; i < 4; ++i) out[i * r + j] = q[i];
    } else if (planes == 2) {
      out[j] = uint8_t((p[0] & p[1]) | (pat.m & p[0]) | (pat.n & p[1]));
    } else {
      out[j] =
          uint8_t((p[0] & p[1] & p[2] & p[3]) | (pat.m & (p[0] | p[1] | p[2])) | (pat.q & p[3]));
    }
  }
}

}  // namespace

void convert_planes(const uint8_t* source, uint8_t* destination, uint16_t source_row_length) {
  const int bits = display_bits;
  if (bits != 1 && bits != 2 && bits != 4) return;
  const bool two_bit = src_bits == 2;
  const int planes = two_bit ? 1 : src_planes;
  if (planes > CONVERT_MAX_PLANES) return;
  const uint16_t height = bitmap_header.height;
  const uint32_t r = row_bytes(bitmap_header.width, pixel_depth[bits]);
  const uint32_t a = source_row_length;
  const size_t out_stride = size_t(r) * (bits == 2 ? 1 : bits);

  SourceRows rows;
  source_rows_begin(rows, source, size_t(planes) * a, destination, out_stride, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = source_row(rows, y);
    uint8_t* out = destination + size_t(y) * out_stride;
    if (bits == 2 && two_bit)
      std::memcpy(out, row, a < r ? a : r);  // the layouts are the same
    else if (bits == 2)
      planes_to_two_bit(row, out, a, r, planes);
    else if (two_bit)
      two_bit_to_planes(row, out, a, r, bits, patterns_for_row(y));
    else
      planes_to_planes(row, out, a, r, planes, bits, patterns_for_row(y));
  }
}

ConversionPlan convert_plan(PixelLayout source, uint16_t width, uint16_t height,
                            uint16_t source_row_length, int bits) {
  ConversionPlan p{};
  const uint8_t code = layout_code(bits);
  const PixelLayout to = layout_of(code);
  const uint32_t a = source_row_length;
  p.row = row_bytes(width, to.depth);
  p.output_size = uint32_t(height) * to.planes * p.row;
  const bool two_bit = source.depth == 2;
  if (source.depth == 8 && to.depth != 8) {
    p.converter = CONVERT_DITHER;
    p.stored = code == 2 ? (a + 3) / 4 : (a + 7) / 8;
    p.palette = PALETTE_DISPLAY;
  } else if (source.depth != 8 && to.depth == 8) {
    p.converter = CONVERT_CHUNKY;
    p.stored = p.row;
    if (source.depth == 1 && source.planes == 1) p.palette = PALETTE_ONE_PLANE;
  } else if (to.planes != source.planes || to.depth != source.depth) {
    p.converter = CONVERT_PLANES;
    p.stored = code == 2 ? 2 * a : two_bit ? (a + 1) / 2 : a;
    if (code == 4 && source.depth == 1 && source.planes == 1) p.palette = PALETTE_ONE_PLANE;
    if (code == 4 && source.depth == 1 && source.planes == 2) p.palette = PALETTE_TWO_PLANES;
  } else {
    p.converter = a == p.row ? CONVERT_NONE : CONVERT_RELINE;
    p.stored = std::min<uint32_t>(a, p.row);
  }
  p.stored = std::min<uint32_t>(p.stored, p.row);
  if (code == 0 || to.depth == 0)
    p.refusal = CONVERT_NO_LAYOUT;
  else if (!two_bit && source.planes > CONVERT_MAX_PLANES)
    p.refusal = CONVERT_TOO_MANY_PLANES;
  else if (!row_fits(width, to.depth) || !row_fits(width, source.depth))
    p.refusal = CONVERT_TOO_WIDE;
  else if (p.converter == CONVERT_DITHER && a > DITHER_MAX_ROW)
    p.refusal = CONVERT_ROW_TOO_LONG;
  return p;
}

ConversionPlan convert_plan_current(uint16_t source_row_length) {
  return convert_plan(PixelLayout{src_planes, src_bits}, bitmap_header.width, bitmap_header.height,
                      source_row_length, display_bits);
}

void convert_run(const ConversionPlan& plan, const uint8_t* block, uint16_t palette_colours,
                 const uint8_t* source, uint8_t* destination, uint16_t source_row_length) {
  const uint32_t a = source_row_length, r = plan.row;
  const uint32_t rows = uint32_t(bitmap_header.height) * display_layout().planes;
  switch (plan.converter) {
    case CONVERT_NONE:
      return;
    case CONVERT_RELINE:
      // Plane rows of a bytes become rows of r bytes. Forward row by row: where the two share
      // one buffer, each destination row lies below the source rows still to come.
      for (uint32_t i = 0; i < rows; ++i)
        std::memmove(destination + i * r, source + i * a, plan.stored);
      break;
    case CONVERT_DITHER:
      dither_to_planar(block, source, destination, source_row_length, palette_colours);
      break;
    case CONVERT_CHUNKY:
      expand_to_chunky(source, destination, source_row_length);
      break;
    case CONVERT_PLANES:
      convert_planes(source, destination, source_row_length);
      break;
  }
  if (plan.stored >= r) return;
  for (uint32_t i = 0; i < rows; ++i)
    std::memset(destination + i * r + plan.stored, 0, r - plan.stored);
}

uint32_t convert_output_size() {
  return convert_plan_current(0).output_size;
}

bool convert_accepts(uint16_t source_row_length) {
  const ConversionPlan p = convert_plan_current(source_row_length);
  return p.refusal == CONVERT_OK;
}
