// The dithering's band of sixteen rows, built for AVX2 (this file alone is compiled with it;
// the dithering calls it only on processors that have it).
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "image/dither_levels.h"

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
inline V load(const int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const V*>(p));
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

#include "image/dither_band.inc"

}  // namespace

void dither_band_avx2(const int16_t* palette_red, const int16_t* palette_green,
                      const int16_t* palette_blue, int columns, int planes, int plane_row,
                      const uint8_t* const* pixels, uint8_t* const* outputs) {
  dither_band_rows(palette_red, palette_green, palette_blue, columns, planes, plane_row, pixels,
                   outputs);
}
