// 256-colour chunky rows into the 16-colour display layouts by error diffusion.
#include <cstdlib>
#include <limits>

#include "image/convert.h"
#include "image/display.h"
#include "image/rows.h"
#include "platform/platform.h"
#include "resource/res_state.h"

// A row of at most 648 columns is handled in groups of eight that end at column 647 at the
// latest, and the last column passes its error on to entry 648.
constexpr int ERROR_ENTRIES = DITHER_ERROR_ENTRIES;
static_assert((DITHER_MAX_ROW + 7) / 8 * 8 < ERROR_ENTRIES);
int16_t error_red[ERROR_ENTRIES];
int16_t error_green[ERROR_ENTRIES];
int16_t error_blue[ERROR_ENTRIES];

namespace {

const char spinner_chars[4] = {'|', '/', '-', '\\'};

// In saturated areas the carried error grows by a fixed amount every row; it stops at the
// 16-bit limits instead of wrapping round to the opposite sign.
int16_t saturate(int v) {
  if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return int16_t(v);
}

// The nearest of display_palette entries 1 to 15 by the sum of absolute differences, the
// lowest index on ties. Starting from the first entry rather than from a distance of 9999
// gives the same choice whenever some entry is nearer than that, and still a choice when
// the carried error has pushed every entry further away.
int nearest_entry(int r, int g, int b) {
  int best = 1;
  int best_distance = std::numeric_limits<int>::max();
  for (int k = 1; k < 16; ++k) {
    int d = std::abs(r - display_palette[k][0]) + std::abs(g - display_palette[k][1]) +
            std::abs(b - display_palette[k][2]);
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

void diffuse(int16_t* errors, int x, int e) {
  int h = e / 2;  // truncates toward zero: the unit of an odd error is dropped
  errors[x + 1] = saturate(errors[x + 1] + h);
  errors[x] = int16_t(h);
}

void pack_two_bit_row(const uint8_t* row, uint8_t* out, int a, int stored) {
  for (int s = 0; s < a && s / 4 < stored; s += 4) {
    uint8_t byte = 0;
    for (int x = s; x < s + 4; ++x) {
      uint8_t v = x < a ? row[x] : 0;
      byte = uint8_t((byte << 2) | (v & 3));
    }
    out[s / 4] = byte;
  }
}

void dither_row(const uint8_t* palette, uint16_t colours, const uint8_t* row, uint8_t* out, int a,
                int planes, uint16_t plane_row) {
  for (int s = 0; s < a; s += 8) {
    uint8_t plane_bytes[4] = {0, 0, 0, 0};
    for (int x = s; x < s + 8; ++x) {
      uint8_t v = x < a ? row[x] : 0;
      int k = 0;
      if (v == 0) {
        error_red[x] = error_green[x] = error_blue[x] = 0;
      } else {
        int r = error_red[x], g = error_green[x], b = error_blue[x];
        if (v < colours) {
          r += palette[3 * v];
          g += palette[3 * v + 1];
          b += palette[3 * v + 2];
        }
        k = nearest_entry(r, g, b);
        diffuse(error_red, x, r - display_palette[k][0]);
        diffuse(error_green, x, g - display_palette[k][1]);
        diffuse(error_blue, x, b - display_palette[k][2]);
      }
      for (int i = 0; i < planes; ++i)
        plane_bytes[i] = uint8_t((plane_bytes[i] << 1) | ((k >> i) & 1));
    }
    if (s / 8 < plane_row)
      for (int i = 0; i < planes; ++i) out[i * plane_row + s / 8] = plane_bytes[i];
  }
}

}  // namespace

void dither_to_planar(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                      uint16_t source_row_length, uint16_t palette_colours) {
  const int bits = display_bits;
  if ((bits != 1 && bits != 2 && bits != 4) || source_row_length > DITHER_MAX_ROW) return;
  for (int x = 0; x < ERROR_ENTRIES; ++x) error_red[x] = error_green[x] = error_blue[x] = 0;
  int spinner = 0;

  const uint16_t width = bitmap_header.width, height = bitmap_header.height;
  const uint16_t plane_row = row_bytes(width, pixel_depth[bits]);
  const int planes = bits == 2 ? 1 : bits;
  const size_t out_stride = size_t(plane_row) * planes;
  const uint8_t* palette = block + IMAGE_HEADER;
  const uint16_t colours = palette_colours > 256 ? 256 : palette_colours;

  SourceRows rows;
  source_rows_begin(rows, source, source_row_length, destination, out_stride, height);
  for (uint32_t y = 0; y < height; ++y) {
    con_printf("\b%c", spinner_chars[spinner]);
    spinner = (spinner + 1) % 4;
    const uint8_t* row = source_row(rows, y);
    uint8_t* out = destination + y * out_stride;
    if (bits == 2)
      pack_two_bit_row(row, out, source_row_length, plane_row);
    else
      dither_row(palette, colours, row, out, source_row_length, planes, plane_row);
  }
}
