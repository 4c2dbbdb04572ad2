// The byte-run decoder: trusting, bounded and measuring forms.
#include "resource/rle.h"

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

// The walk shared by the bounded decoder and the measure. Write = false touches no output.
template <bool Write>
int64_t rle_walk(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                 uint32_t* lead) {
  uint32_t in = 0, out = 0;
  int64_t need = 0;  // max over output bytes j of (j + 1 - stream bytes read before j is written)
  while (in < src_len) {
    uint32_t n = src[in];
    uint32_t start = in++;
    if (n <= 128) {
      uint32_t len = n + 1;
      if (len > src_len - in || len > dst_cap - out) return -1;
      if constexpr (Write) {
        // Literal byte k is read (stream byte start + 1 + k) right before output out + k is
        // written; in place the two regions may overlap, hence memmove (or a piece read whole
        // before it is stored).
        if (len <= PIECE && src_len - in >= PIECE &&
            piece_fits(src, src_len, in + len, dst, out, dst_cap)) {
          uint8_t piece[PIECE];
          std::memcpy(piece, src + in, PIECE);
          std::memcpy(dst + out, piece, PIECE);
        } else {
          std::memmove(dst + out, src + in, len);
        }
      }
      if (int64_t(out) - start - 1 > need) need = int64_t(out) - start - 1;
      in += len;
      out += len;
    } else {
      uint32_t len = 257 - n;
      if (in >= src_len || len > dst_cap - out) return -1;
      if constexpr (Write) {
        if (len <= PIECE && piece_fits(src, src_len, in + 1, dst, out, dst_cap)) {
          uint8_t piece[PIECE];
          std::memset(piece, src[in], PIECE);
          std::memcpy(dst + out, piece, PIECE);
        } else {
          std::memset(dst + out, src[in], len);
        }
      }
      ++in;
      out += len;
      if (int64_t(out) - in > need) need = int64_t(out) - in;
    }
  }
  if (lead) *lead = uint32_t(need);
  return out;
}
}  // namespace

// The count is tested after each packet, so at least one packet is decoded, and the last one
// is finished even when it reaches past count.
void rle_decode(const uint8_t* src, uint8_t* dst, uint32_t count) {
  int64_t left = count;
  do {
    uint32_t n = *src++;
    if (n <= 128) {
      std::memmove(dst, src, n + 1);
      src += n + 1;
      dst += n + 1;
      left -= n + 2;
    } else {
      std::memset(dst, *src++, 257 - n);
      dst += 257 - n;
      left -= 2;
    }
  } while (left > 0);
}

int64_t rle_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap) {
  return rle_walk<true>(src, src_len, dst, dst_cap, nullptr);
}

int64_t rle_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead) {
  if (lead) *lead = 0;
  return rle_walk<false>(src, src_len, nullptr, dst_cap, lead);
}
