// 256-colour chunky rows into the 16-colour display layouts by error diffusion.
#include <cstring>
#include <limits>

#include "dither_band.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/platform.h"
#include "rows.h"

constinit DitherState dither_state{};
constinit DitherScratch dither_scratch{};

void dither_reset() {
  dither_state = DitherState{};
  dither_scratch = DitherScratch{};
}

namespace {

const char spinner_chars[4] = {'|', '/', '-', '\\'};

// One step of the spinner: a backspace and the counter's character, then the next counter.
// Written out as the two characters the format "\b%c" makes: a row is too short a piece of
// work to format text for.
void spinner_step(int& spinner) {
  const char step[3] = {'\b', spinner_chars[spinner], 0};
  con_write(step);
  spinner = (spinner + 1) % 4;
}

// In saturated areas the carried error grows by a fixed amount every row; it stops at the
// 16-bit limits instead of wrapping round to the opposite sign.
int16_t saturate(int v) {
  constexpr int lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
  return int16_t(v < lo ? lo : v > hi ? hi : v);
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

// One row, column after column, the error rows updated in place. `row` holds the row's
// pixels and zeros up to the end of its last group.
void dither_row_plain(const DitherPicture& p, const uint8_t* row, uint8_t* out) {
  int16_t* const errors[3] = {error_red, error_green, error_blue};
  for (int s = 0; s < p.columns; s += 8) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (int x = s; x < s + 8; ++x) {
      const int v = row[x];
      int k = 0;
      if (v == 0) {
        for (int16_t* e : errors) e[x] = 0;  // absorbs what reached it, passes nothing on
      } else {
        int wanted[3];
        for (int c = 0; c < 3; ++c) wanted[c] = p.palette[v][c] + errors[c][x];
        k = dither_nearest(wanted[0], wanted[1], wanted[2]);
        for (int c = 0; c < 3; ++c) {
          const int half = (wanted[c] - display_palette[k][c]) / 2;  // toward zero
          errors[c][x + 1] = saturate(errors[c][x + 1] + half);
          errors[c][x] = int16_t(half);
        }
      }
      for (int i = 0; i < p.planes; ++i) bytes[i] = uint8_t(bytes[i] << 1 | (k >> i & 1));
    }
    if (s / 8 < p.plane_row)
      for (int i = 0; i < p.planes; ++i) out[i * p.plane_row + s / 8] = bytes[i];
  }
}

// The source palette is read only up to the highest value met so far, as far as the block
// has colours: the pixels alone say how much of the palette the block holds.
struct PaletteReader {
  const uint8_t* palette;
  int colours;
  int read;  // entries 0 .. read - 1 are in the picture
};

void read_palette(PaletteReader& r, DitherPicture& p, const uint8_t* row, int a) {
  uint8_t highest = 0;
  for (int x = 0; x < a; ++x) highest = row[x] > highest ? row[x] : highest;
  for (; highest > 0 && r.read <= highest && r.read < r.colours; ++r.read) {
    const uint8_t* e = r.palette + 3 * r.read;
    std::memcpy(p.palette[r.read], e, 3);
    if (r.read > 0) p.entry[r.read] = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
  }
}

// The conversion, rows in bands of up to DITHER_BAND_ROWS through the fast band, or one
// after the other through the plain row.
void dither(const uint8_t* block, const uint8_t* source, uint8_t* destination,
            uint16_t source_row_length, uint16_t palette_colours, bool fast) {
  const int bits = display_bits;
  if ((bits != 1 && bits != 2 && bits != 4) || source_row_length > DITHER_MAX_ROW) return;
  for (int x = 0; x < DITHER_ERROR_ENTRIES; ++x) error_red[x] = error_green[x] = error_blue[x] = 0;
  int spinner = 0;

  const int a = source_row_length;
  const uint16_t width = bitmap_header.width, height = bitmap_header.height;
  const uint16_t plane_row = row_bytes(width, pixel_depth[bits]);
  const int planes = bits == 2 ? 1 : bits;
  const size_t out_stride = size_t(plane_row) * planes;

  SourceRows rows;
  source_rows_begin(rows, source, source_row_length, destination, out_stride, height);
  if (bits == 2) {
    for (uint32_t y = 0; y < height; ++y) {
      spinner_step(spinner);
      pack_two_bit_row(source_row(rows, y), destination + y * out_stride, a, plane_row);
    }
    return;
  }

  DitherPicture& p = dither_scratch.picture;
  p = DitherPicture{};
  p.entry[0] = DITHER_NO_PIXEL;
  p.columns = (a + 7) / 8 * 8;
  p.planes = planes;
  p.plane_row = plane_row;
  PaletteReader reader{block + IMAGE_HEADER, palette_colours > 256 ? 256 : palette_colours, 0};

#if !defined(__SSE2__)
  fast = false;
#endif
  const int band = fast ? DITHER_BAND_ROWS : 1;
  for (uint32_t y = 0; y < height;) {
    const int count = height - y < uint32_t(band) ? int(height - y) : band;
    uint8_t* outputs[DITHER_BAND_ROWS];
    for (int i = 0; i < count; ++i) {
      spinner_step(spinner);
      uint8_t* copy = dither_rows[i] + DITHER_ROW_PAD;
      if (a > 0) std::memcpy(copy, source_row(rows, y + uint32_t(i)), size_t(a));
      std::memset(copy + a, 0, size_t(p.columns + DITHER_ROW_AFTER - a));
      read_palette(reader, p, copy, a);
      outputs[i] = destination + (y + uint32_t(i)) * out_stride;
    }
#if defined(__SSE2__)
    if (fast) dither_band(p, count, outputs);
#endif
    if (!fast) dither_row_plain(p, dither_rows[0] + DITHER_ROW_PAD, outputs[0]);
    y += uint32_t(count);
  }
}

}  // namespace

void dither_to_planar(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                      uint16_t source_row_length, uint16_t palette_colours) {
  dither(block, source, destination, source_row_length, palette_colours, true);
}

void dither_to_planar_plain(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                            uint16_t source_row_length, uint16_t palette_colours) {
  dither(block, source, destination, source_row_length, palette_colours, false);
}
