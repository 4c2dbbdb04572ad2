// The PCX run decoder: a fast bounded walk and a measuring one.
#include "resource/pcx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A run is stored as one 64-byte piece where the output has room for it: every run is at
// most 63 bytes, and four 16-byte stores beat a memset of a variable length.
constexpr uint32_t RUN_PIECE = 64;

}  // namespace

int64_t pcx_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                           uint32_t want) {
  uint32_t in = 0, out = 0;
  while (out < want && in < src_len) {
    if (src[in] < 0xC0) {
      // A stretch of single bytes, as far as input, output and what is wanted all reach.
      const uint32_t room = std::min({src_len - in, want - out, dst_cap - out});
      if (room == 0) return -1;  // the output is full
      uint32_t k = 0;
#if defined(__SSE2__)
      // Sixteen bytes at a time where there is room: the single bytes among them go out at
      // once, the rest as scratch behind them.
      if (room >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + in));
        const __m128i top = _mm_set1_epi8(char(0xC0));
        const int runs = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top));
        k = runs != 0 ? uint32_t(std::countr_zero(uint32_t(runs))) : 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out), v);
      }
#endif
      if (k == 0) {
        while (k < room && src[in + k] < 0xC0) ++k;
        std::memcpy(dst + out, src + in, k);
      }
      in += k;
      out += k;
      continue;
    }
    const uint32_t n = src[in++] & 0x3F;
    if (in >= src_len) break;
    const uint8_t b = src[in++];
    if (n > dst_cap - out) return -1;
    if (dst_cap - out >= RUN_PIECE) {
      uint8_t piece[16];
      std::memset(piece, b, sizeof piece);
      for (uint32_t i = 0; i < RUN_PIECE; i += 16) std::memcpy(dst + out + i, piece, 16);
    } else {
      std::memset(dst + out, b, n);
    }
    out += n;
  }
  return out;
}

int64_t pcx_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t want,
                    uint32_t* lead) {
  if (lead) *lead = 0;
  uint32_t in = 0, out = 0;
  int64_t need = 0;  // max over output bytes j of (j + 1 - stream bytes read before j is written)
  while (out < want && in < src_len) {
    if (src[in] < 0xC0) {
      if (out >= dst_cap) return -1;
      ++in;
      ++out;
      need = std::max(need, int64_t(out) - in);
      continue;
    }
    const uint32_t n = src[in++] & 0x3F;
    if (in >= src_len) break;
    ++in;
    if (n > dst_cap - out) return -1;
    out += n;
    need = std::max(need, int64_t(out) - in);
  }
  if (lead) *lead = uint32_t(need);
  return out;
}
