// The dithering's band of sixteen rows, built for AVX2 (this file alone is compiled with it;
// the dithering calls it only on processors that have it).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "dither_levels.h"

namespace {

using V = __m256i;
constexpr int LANES = 16;
inline V set1(int v) {
  return _mm256_set1_epi16(int16_t(v));
}
inline V zero() {
  return _mm256_setzero_si256();
}
inline V add(V a, V b) {
  return _mm256_add_epi16(a, b);
}
inline V adds(V a, V b) {
  return _mm256_adds_epi16(a, b);
}
inline V sub(V a, V b) {
  return _mm256_sub_epi16(a, b);
}
inline V min(V a, V b) {
  return _mm256_min_epi16(a, b);
}
inline V max(V a, V b) {
  return _mm256_max_epi16(a, b);
}
inline V and_(V a, V b) {
  return _mm256_and_si256(a, b);
}
inline V andnot(V a, V b) {
  return _mm256_andnot_si256(a, b);
}
inline V or_(V a, V b) {
  return _mm256_or_si256(a, b);
}
inline V xor_(V a, V b) {
  return _mm256_xor_si256(a, b);
}
inline V cmpeq(V a, V b) {
  return _mm256_cmpeq_epi16(a, b);
}
inline V cmpgt(V a, V b) {
  return _mm256_cmpgt_epi16(a, b);
}
inline V srai1(V a) {
  return _mm256_srai_epi16(a, 1);
}
inline V slli4(V a) {
  return _mm256_slli_epi16(a, 4);
}
// Sixteen entries of four bytes: within each half the bytes are grouped by component, the
// halves' groups brought together, and each component's sixteen bytes widened to lanes.
inline void load_entries(const uint32_t* e, V& r, V& g, V& b, V& none) {
  const V group = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                   12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const V order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Each: the reds, greens, blues and marks of eight entries, eight bytes apiece.
  const V low = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const V*>(e)), group), order);
  const V high = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const V*>(e + 8)), group), order);
  const V rb = _mm256_unpacklo_epi64(low, high), gm = _mm256_unpackhi_epi64(low, high);
  r = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(rb));
  b = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(rb, 1));
  g = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(gm));
  none = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(gm, 1));  // 0xFF widens to all ones
}
// The byte shift works within each 128-bit half, so the low half's top lane is brought in
// from a copy of the vector moved up by one half.
inline V shift_in(V v, int16_t e) {
  const V lower = _mm256_permute2x128_si256(v, v, 0x08);  // (0, low half)
  return _mm256_insert_epi16(_mm256_alignr_epi8(v, lower, 14), e, 0);
}
inline int16_t last_lane(V v) {
  return int16_t(_mm256_extract_epi16(v, LANES - 1));
}
inline void store_bytes(uint8_t* p, V v) {
  const __m128i low = _mm256_castsi256_si128(v), high = _mm256_extracti128_si256(v, 1);
  _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(low, high));
}
inline V columns_start() {
  return _mm256_setr_epi16(-1, -3, -5, -7, -9, -11, -13, -15, -17, -19, -21, -23, -25, -27, -29,
                           -31);
}

inline V absdiff(V c, V l) {
  return _mm256_abs_epi16(_mm256_sub_epi16(c, l));
}
// The levels looked up by index: each lane's index is its low byte and its high byte is 0,
// which looks up entry 0 (black, every level 0).
struct LevelTables {
  alignas(16) uint8_t t[3][16];
  constexpr LevelTables() : t{} {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) t[c][i] = palette_levels[i][c];
  }
};
constexpr LevelTables level_tables;
inline V level_table(int component) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(level_tables.t[component])));
}
inline void levels(V k, V& lr, V& lg, V& lb) {
  lr = _mm256_shuffle_epi8(level_table(0), k);
  lg = _mm256_shuffle_epi8(level_table(1), k);
  lb = _mm256_shuffle_epi8(level_table(2), k);
}
// Sixteen columns at a time: bit p of each index moved to the top of its byte and gathered,
// the bytes of each group of eight first reversed so that its first column lands in bit 7.
inline void plane_bytes(const uint8_t* chosen, uint8_t* out, int groups, int planes,
                        int plane_row) {
  const __m128i reverse = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  int g = 0;
  for (; g + 2 <= groups; g += 2) {
    const __m128i v = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chosen + 8 * g)), reverse);
    for (int i = 0; i < planes; ++i) {
      const int bits = _mm_movemask_epi8(_mm_slli_epi16(v, 7 - i));
      out[i * plane_row + g] = uint8_t(bits);
      out[i * plane_row + g + 1] = uint8_t(bits >> 8);
    }
  }
  plane_bytes_of_groups(chosen, out, g, groups, planes, plane_row);
}

#include "dither_band.inc"

}  // namespace

void dither_band_avx2(const int16_t* palette_red, const int16_t* palette_green,
                      const int16_t* palette_blue, int columns, int planes, int plane_row,
                      const uint8_t* const* pixels, uint8_t* const* outputs) {
  dither_band_rows(palette_red, palette_green, palette_blue, columns, planes, plane_row, pixels,
                   outputs);
}
