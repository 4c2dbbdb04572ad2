// What the dithering's two paths share: the rule of the nearest colour, the picture as the
// rows see it, and the row copies a band reads. Internal to image/.
#pragma once

#include <cstdint>

#include "image/convert.h"
#include "image/display.h"

// The nearest display colour of a wanted colour: among display_palette entries 1 to 15 the
// smallest sum of absolute differences of the three components, the lowest index of equally
// near entries. Entry 0 is never a candidate.
constexpr int dither_nearest(int red, int green, int blue) {
  auto distance = [](int a, int b) { return a < b ? b - a : a - b; };
  int best = 0, best_distance = 0;
  for (int k = 1; k < 16; ++k) {
    const int d = distance(red, display_palette[k][0]) + distance(green, display_palette[k][1]) +
                  distance(blue, display_palette[k][2]);
    if (best == 0 || d < best_distance) best = k, best_distance = d;
  }
  return best;
}

// Every row visits whole groups of eight columns; the longest row's groups end at column 647.
constexpr int DITHER_COLUMNS = (DITHER_MAX_ROW + 7) / 8 * 8;
static_assert(DITHER_COLUMNS < DITHER_ERROR_ENTRIES);

// The picture being dithered.
struct DitherPicture {
  uint8_t palette[256][3];  // the source palette as read so far, black beyond it
  // The same entries for the band: red | green << 8 | blue << 16, and for value 0 (no pixel)
  // DITHER_NO_PIXEL, whose top bit no colour has.
  uint32_t entry[256];
  int columns;  // whole groups of eight: the columns each row visits
  int planes;   // plane rows stored per row (1 or 4)
  int plane_row;
};
constexpr uint32_t DITHER_NO_PIXEL = 0x80000000u;

// A band's rows are copied here before any of its output is stored (the destination may
// share the source's buffer). Row i's byte x is at dither_rows[i][DITHER_ROW_PAD + x]; the
// band reads up to DITHER_ROW_PAD bytes before a row and DITHER_ROW_AFTER after its last
// group, which must be 0.
constexpr int DITHER_BAND_ROWS = 8;
constexpr int DITHER_READ_AHEAD = 8;  // steps the band looks its pixels up ahead
constexpr int DITHER_ROW_PAD = 2 * DITHER_BAND_ROWS;
constexpr int DITHER_ROW_AFTER = 2 * DITHER_BAND_ROWS + DITHER_READ_AHEAD;
constexpr int DITHER_ROW_COPY = DITHER_ROW_PAD + DITHER_COLUMNS + DITHER_ROW_AFTER;

// What the band keeps between its steps (dither_band.cpp says how it uses them): the
// palette entries of the pixels its lanes meet next, DITHER_LOOKED_UP steps of them, and the
// code each lane chose in every step, by step and by lane.
constexpr int DITHER_LOOKED_UP = 16;
constexpr int DITHER_BAND_STEPS = DITHER_COLUMNS + 2 * DITHER_BAND_ROWS;
struct DitherBandStore {
  alignas(16) uint32_t looked_up[DITHER_LOOKED_UP][DITHER_BAND_ROWS];
  alignas(16) uint8_t chosen[DITHER_BAND_STEPS][DITHER_BAND_ROWS];
  alignas(16) uint8_t chosen_rows[DITHER_BAND_ROWS][DITHER_BAND_STEPS + 16];
};

// The dithering's working storage, in one place: set up by every call before it is read,
// cleared by image_reset.
struct DitherScratch {
  uint8_t rows[DITHER_BAND_ROWS][DITHER_ROW_COPY];  // the band's row copies (above)
  DitherPicture picture;
  DitherBandStore band;
};
extern DitherScratch dither_scratch;
inline auto& dither_rows = dither_scratch.rows;

// dither_state and dither_scratch as a fresh process has them (all zero).
void dither_reset();

// Dithers rows 0 .. count - 1 of dither_rows (count at most DITHER_BAND_ROWS) as the plain
// path would one after the other, through the error rows; row i's plane rows go to
// outputs[i]. Built where the processor has SSE2.
void dither_band(const DitherPicture& p, int count, uint8_t* const* outputs);
