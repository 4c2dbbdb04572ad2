// The byte-run decoder: one walk in its trusting, bounded and measuring forms.
#include "resource/rle.h"

#include <algorithm>
#include <cstring>

namespace {

// Short packets are copied as one 16-byte piece where that piece fits inside the output area
// and either stays below the stream bytes not yet read (decoding in place, or an output area
// below the stream) or lies wholly above the stream. A literal piece also reads 16 bytes of
// its packet's input, which must lie inside the stream.
constexpr uint32_t PIECE = 16;

inline bool piece_fits(const uint8_t* src, uint32_t src_len, uint32_t unread, const uint8_t* dst,
                       uint32_t out, uint32_t dst_cap) {
  if (dst_cap - out < PIECE) return false;
  const uintptr_t w = uintptr_t(dst) + out, s = uintptr_t(src);
  return w + PIECE <= s + unread || w >= s + src_len;
}

enum class Walk { Trusting, Bounded, Measure };

// Trusting decodes packets while fewer than count = src_len stream bytes are taken, testing
// after each packet, so it decodes at least one and finishes the last whole; it tests no other
// bound (dst_cap is not used) and copies no pieces. Bounded tests before each packet, and
// refuses a packet that would read past src_len or write past dst_cap. Measure tests as
// Bounded, writes nothing and finds the lead.
template <Walk M>
int64_t rle_walk(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                 uint32_t* lead) {
  constexpr bool check = M != Walk::Trusting;
  constexpr bool write = M != Walk::Measure;
  uint32_t in = 0, out = 0;
  int64_t need = 0;  // max over output bytes j of (j + 1 - stream bytes read before j is written)
  for (;;) {
    if (check && in >= src_len) break;
    uint32_t n = src[in];
    uint32_t start = in++;
    if (n <= 128) {
      uint32_t len = n + 1;
      if (check && (len > src_len - in || len > dst_cap - out)) return -1;
      if constexpr (write) {
        // Literal byte k is read (stream byte start + 1 + k) right before output out + k is
        // written; in place the two regions may overlap, hence memmove (or a piece read whole
        // before it is stored).
        if (check && len <= PIECE && src_len - in >= PIECE &&
            piece_fits(src, src_len, in + len, dst, out, dst_cap)) {
          uint8_t piece[PIECE];
          std::memcpy(piece, src + in, PIECE);
          std::memcpy(dst + out, piece, PIECE);
        } else {
          std::memmove(dst + out, src + in, len);
        }
      }
      if constexpr (M == Walk::Measure) need = std::max(need, int64_t(out) - start - 1);
      in += len;
      out += len;
    } else {
      uint32_t len = 257 - n;
      if (check && (in >= src_len || len > dst_cap - out)) return -1;
      if constexpr (write) {
        if (check && len <= PIECE && piece_fits(src, src_len, in + 1, dst, out, dst_cap)) {
          uint8_t piece[PIECE];
          std::memset(piece, src[in], PIECE);
          std::memcpy(dst + out, piece, PIECE);
        } else {
          std::memset(dst + out, src[in], len);
        }
      }
      ++in;
      out += len;
      if constexpr (M == Walk::Measure) need = std::max(need, int64_t(out) - in);
    }
    if (!check && in >= src_len) break;
  }
  if (lead) *lead = uint32_t(need);
  return out;
}
}  // namespace

void rle_decode(const uint8_t* src, uint8_t* dst, uint32_t count) {
  rle_walk<Walk::Trusting>(src, count, dst, 0, nullptr);
}

int64_t rle_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap) {
  return rle_walk<Walk::Bounded>(src, src_len, dst, dst_cap, nullptr);
}

int64_t rle_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead) {
  if (lead) *lead = 0;
  return rle_walk<Walk::Measure>(src, src_len, nullptr, dst_cap, lead);
}

uint32_t rle_count_0x80(const uint8_t* src, uint32_t src_len) {
  uint32_t in = 0, found = 0;
  while (in < src_len) {
    const uint32_t n = src[in++];
    found += n == 0x80 ? 1 : 0;
    const uint32_t len = n <= 128 ? n + 1 : 1;
    if (len > src_len - in) break;
    in += len;
  }
  return found;
}
