// The display palette's levels as the dithering computes with them, shared by the copies of
// the dithering built for different instruction sets. Everything here has internal linkage, so
// no copy ever calls a function compiled for another instruction set.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/convert.h"

namespace {

// display_palette's values, restated for compile-time tables. Every component is 0, 21, 42
// or 63, a level 0 to 3.
constexpr uint8_t palette_levels[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63},
};

constexpr int level_of(int component) {
  return component / 21;
}

// The levels of an index follow its bits, bit 3 adding 21 to every component and bits 2, 1, 0
// adding 42 to red, green and blue, except index 6 (green 21) and index 13 (black).
constexpr int formula_level(int k, int component) {
  if (k == 13) return 0;
  int v = ((k >> 3) & 1) * 21 + ((k >> (2 - component)) & 1) * 42;
  if (k == 6 && component == 1) v -= 21;
  return v;
}
constexpr bool formula_matches_palette() {
  for (int k = 0; k < 16; ++k)
    for (int i = 0; i < 3; ++i)
      if (formula_level(k, i) != palette_levels[k][i]) return false;
  return true;
}
static_assert(formula_matches_palette());

// The entries of each blue level, as the vector paths group them.
static_assert(level_of(palette_levels[2][2]) == 0 && level_of(palette_levels[4][2]) == 0 &&
              level_of(palette_levels[6][2]) == 0 && level_of(palette_levels[13][2]) == 0 &&
              level_of(palette_levels[8][2]) == 1 && level_of(palette_levels[10][2]) == 1 &&
              level_of(palette_levels[12][2]) == 1 && level_of(palette_levels[14][2]) == 1 &&
              level_of(palette_levels[1][2]) == 2 && level_of(palette_levels[3][2]) == 2 &&
              level_of(palette_levels[5][2]) == 2 && level_of(palette_levels[7][2]) == 2 &&
              level_of(palette_levels[9][2]) == 3 && level_of(palette_levels[11][2]) == 3 &&
              level_of(palette_levels[15][2]) == 3);

// A band covers whole groups of eight columns of the longest row.
constexpr int BAND_COLUMNS = (DITHER_MAX_ROW + 7) / 8 * 8;

// Plane byte p of eight columns: bit p of each column's index, the first column in bit 7.
// The product gathers bit 8i of the masked word (column i in byte i, little-endian) into bit
// 63 - i without carries. Groups first to last of a row's indices, one byte per column.
inline void plane_bytes_of_groups(const uint8_t* chosen, uint8_t* out, int first, int last,
                                  int planes, int plane_row) {
  for (int g = first; g < last; ++g) {
    uint64_t eight;
    std::memcpy(&eight, chosen + 8 * g, 8);
    for (int i = 0; i < planes; ++i)
      out[i * plane_row + g] =
          uint8_t((((eight >> i) & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
  }
}

}  // namespace

// The band of up to 16 rows built for AVX2, for processors that have it.
void dither_band_avx2(const int16_t* palette_red, const int16_t* palette_green,
                      const int16_t* palette_blue, int columns, int planes, int plane_row,
                      const uint8_t* const* pixels, uint8_t* const* outputs);
