// The LZSS codec: stream decoding (trusting, bounded and measuring forms), the encoder and
// the writer of complete "LZSS" record files.
#include "resource/lzss.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "errors/errors.h"
#include "platform/platform.h"
#include "resource/pack.h"

// On x86-64 (SSE2 always there) the bounded decoder also has a path for SSSE3 and LZCNT.
#if defined(__x86_64__)
#define LZSS_SHUFFLE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t WINDOW = 1024;   // distances 1 to 1024 fit the 10-bit field
constexpr uint32_t MAX_MATCH = 66;  // 6-bit length field + 3
constexpr uint32_t MIN_MATCH = 3;
constexpr uint32_t WRITE_PIECE = 32768;
constexpr uint32_t IMAGE_HEADER = 14;  // seven 16-bit words; the colour count is the last

inline uint16_t get16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

inline void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// The 8 bytes d[0..7] of a match at distance dist < 8 (a stretch with period dist), built
// from the dist bytes before d only.
inline uint64_t period_word(const uint8_t* s, uint32_t dist) {
  switch (dist) {
    case 1:
      return s[0] * 0x0101010101010101ull;
    case 2:
      return get16(s) * 0x0001000100010001ull;
    case 4: {
      uint32_t v;
      std::memcpy(&v, s, 4);
      return v * 0x0000000100000001ull;
    }
    default: {
      uint8_t b[8];
      for (uint32_t i = 0; i < 8; ++i) b[i] = s[i % dist];
      return load64(b);
    }
  }
}

// Copies a match front to back, so that an overlapping match repeats the bytes it has just
// produced, writing exactly d[0 .. len): in-place decoding may have unread stream bytes right
// behind the output, and the trusting decoder has no bound to overshoot into. Pieces that
// overlap each other are fine as long as each reads only bytes already final.
inline void copy_match(uint8_t* d, uint32_t dist, uint32_t len) {
  const uint8_t* s = d - dist;
  if (dist >= 8) {
    // Every byte a piece reads lies at least 8 before the piece: final already.
    if (len >= 8) {
      for (uint32_t k = 0; k + 8 < len; k += 8) store64(d + k, load64(s + k));
      store64(d + len - 8, load64(s + len - 8));
    } else if (len >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + len - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + len - 4, &b, 4);
    } else {
      std::memcpy(d, s, 2);
      d[2] = s[2];
    }
    return;
  }
  if (len < 8) {
    for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
    return;
  }
  // The first 8 bytes from the period; after them the stretch also has the period
  // step = dist * ceil(8 / dist) >= 8, so 8-byte pieces from step back read final bytes
  // (and none before s, as step - dist < 8). The last piece, at len - 8, is read from the
  // same phase of the period within s .. d + 7.
  store64(d, period_word(s, dist));
  uint32_t step = dist * ((8 + dist - 1) / dist);
  for (uint32_t k = 8; k + 8 < len; k += 8) store64(d + k, load64(d + k - step));
  uint32_t phase = (dist & (dist - 1)) == 0 ? (len - 8) & (dist - 1) : (len - 8) % dist;
  store64(d + len - 8, load64(s + phase));
}

// Copies k (1 to 16) literal bytes exactly. In place the output lies below the stream, maybe
// by less than a piece: then byte by byte, front to back. (Output above the stream means
// separate buffers, as writing never overtakes reading.)
inline void copy_literals(uint8_t* out, const uint8_t* in, uint32_t k) {
  if (uintptr_t(out) > uintptr_t(in) || uintptr_t(in) - uintptr_t(out) >= 16) {
    if (k >= 8) {
      store64(out, load64(in));
      store64(out + k - 8, load64(in + k - 8));
      return;
    }
    if (k >= 4) {
      uint32_t a, b;
      std::memcpy(&a, in, 4);
      std::memcpy(&b, in + k - 4, 4);
      std::memcpy(out, &a, 4);
      std::memcpy(out + k - 4, &b, 4);
      return;
    }
  }
  for (uint32_t i = 0; i < k; ++i) out[i] = in[i];
}

// As copy_match, but may write garbage up to 80 bytes from d (past d + len): only for use
// where the caller has checked that room. Fixed-size pieces keep the branches few and
// predictable: one for matches of up to 16 bytes, one for longer ones.
constexpr uint32_t WIDE_REACH = 80;

inline void copy_match_wide(uint8_t* d, uint32_t dist, uint32_t len) {
  const uint8_t* s = d - dist;
  if (dist >= 16) {
    // Each 16-byte piece reads only bytes before itself.
    std::memcpy(d, s, 16);
    if (len > 16)
      for (uint32_t k = 16; k < WIDE_REACH; k += 16) std::memcpy(d + k, s + k, 16);
  } else if (dist >= 8) {
    store64(d, load64(s));
    store64(d + 8, load64(s + 8));
    if (len > 16)
      for (uint32_t k = 16; k < WIDE_REACH; k += 8) store64(d + k, load64(s + k));
  } else if (dist == 1 || dist == 2 || dist == 4) {
    uint64_t v = period_word(s, dist);
    store64(d, v);
    store64(d + 8, v);
    if (len > 16)
      for (uint32_t k = 16; k < WIDE_REACH; k += 8) store64(d + k, v);
  } else {
    store64(d, period_word(s, dist));
    uint32_t step = dist * ((8 + dist - 1) / dist);
    for (uint32_t k = 8; k < len; k += 8) store64(d + k, load64(d + k - step));
  }
}

#if LZSS_SHUFFLE
// Byte shuffles for matches at distances 1 to 15: byte i of the first 16 bytes is source byte
// i % d, and byte i of each further 16 is byte (i + 16) % d of the 16 before.
struct ShortMasks {
  alignas(16) uint8_t period[16][16];
  alignas(16) uint8_t advance[16][16];
};
constexpr ShortMasks make_short_masks() {
  ShortMasks m{};
  for (int d = 1; d < 16; ++d)
    for (int i = 0; i < 16; ++i) {
      m.period[d][i] = uint8_t(i % d);
      m.advance[d][i] = uint8_t((i + 16) % d);
    }
  return m;
}
constexpr ShortMasks short_masks = make_short_masks();

inline __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// copy_match_wide for distances 1 to 15 with byte shuffles: the period is read once (the 16
// bytes from d - dist, of which only the dist before d are used) and every piece is built in a
// register, so no piece waits for the stores of the one before. Writes 16 bytes, or 80 for a
// match longer than 16.
__attribute__((target("ssse3"))) inline void copy_match_short(uint8_t* d, uint32_t dist,
                                                              uint32_t len) {
  __m128i x = _mm_shuffle_epi8(load128(d - dist), load128(short_masks.period[dist]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
  if (len > 16) {
    const __m128i advance = load128(short_masks.advance[dist]);
    for (uint32_t k = 16; k < WIDE_REACH; k += 16) {
      x = _mm_shuffle_epi8(x, advance);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), x);
    }
  }
}
#else
inline void copy_match_short(uint8_t* d, uint32_t dist, uint32_t len) {
  copy_match_wide(d, dist, len);
}
#endif

// One group of items whose bounds are known to hold: at least 34 input bytes from the group's
// start and room for 16 longest matches; every copy exact. Runs of literals go out in one
// piece. Returns 1 at the end word, -1 for a distance reaching before the output's start,
// else 0.
template <bool Check>
inline int fast_group(const uint8_t*& in, uint8_t*& out, const uint8_t* out_start) {
  uint32_t ctrl = uint32_t(get16(in)) << 16;  // bits below the group's are 0
  in += 2;
  for (int left = 16; left > 0;) {
    if (ctrl & 0x80000000u) {
      int k = std::countl_one(ctrl);
      copy_literals(out, in, uint32_t(k));
      in += k;
      out += k;
      ctrl <<= k;
      left -= k;
    } else {
      uint32_t w = get16(in);
      in += 2;
      if (w == 0) return 1;
      uint32_t dist = (w & 0x3FF) + 1;
      if (Check && dist > uint32_t(out - out_start)) return -1;
      uint32_t len = (w >> 10) + MIN_MATCH;
      copy_match(out, dist, len);
      out += len;
      ctrl <<= 1;
      --left;
    }
  }
  return 0;
}

// Groups on the wide path: each needs WIDE_GROUP_INPUT input bytes from its start (a literal
// piece starts at most 32 bytes in and reads 16) and GROUP_OUTPUT + WIDE_REACH bytes of room for
// its output and the overshoot, none of it unread input.
constexpr uint32_t WIDE_GROUP_INPUT = 64;
constexpr uint32_t GROUP_OUTPUT = 16 * MAX_MATCH;
constexpr uint32_t GROUP_INPUT = 2 + 16 * 2;

// Decodes up to groups whole groups on the wide path; the caller has checked the input and
// the room for all of them (a group reads at most GROUP_INPUT bytes and writes at most
// GROUP_OUTPUT, so each one's own bounds follow). A literal run always ends at a match or at
// the group's end, so after a run the next item is taken as a match without testing its bit.
// The end word has distance 1, so one test of the distance sends it, matches at distances
// below 16 and a reach before the output's start off the straight path. Check = false leaves
// out the test for a reach before the start: for a caller whose output already holds a whole
// window. Shuffle = true takes matches at distances below 16 with byte shuffles (only where
// the processor has them). Returns as fast_group.
template <bool Check, bool Shuffle>
inline int wide_groups(const uint8_t*& in_, uint8_t*& out_, const uint8_t* out_start,
                       uint32_t groups) {
  const uint8_t* in = in_;
  uint8_t* out = out_;
  int r = 0;
  for (; groups > 0; --groups) {
    // The control bits inverted (a literal is a 0) with ones below them: a run of literals
    // ends at a match or at the group's end, and the word is never 0 while bits are left, so
    // the count of leading zeros needs no test for 0.
    uint32_t ctrl = ~uint32_t(get16(in)) << 16 | 0xFFFFu;
    in += 2;
    int left = 16;
    for (;;) {
      if (!(ctrl & 0x80000000u)) {
        int k = __builtin_clz(ctrl);
        std::memcpy(out, in, 16);
        in += k;
        out += k;
        ctrl <<= k;
        left -= k;
        if (left == 0) break;
      }
      uint32_t w = get16(in);
      in += 2;
      uint32_t dist = (w & 0x3FF) + 1;
      uint32_t len = (w >> 10) + MIN_MATCH;
      const bool before = Check && dist > uint32_t(out - out_start);
      if (__builtin_expect((dist < 16) | before, 0)) {
        if (w == 0 || before) {
          r = w == 0 ? 1 : -1;
          goto done;
        }
        if constexpr (Shuffle) {
          copy_match_short(out, dist, len);
        } else {
          copy_match_wide(out, dist, len);
        }
      } else {
        // Each 16-byte piece reads only bytes before itself. From one distance into the
        // match on, the bytes repeat those one distance back, so such a piece reads them one
        // distance further back still: bytes older than the match's own first pieces, which
        // the load need not wait for while those stores are on their way to the cache.
        const uint8_t* m = out - dist;
        std::memcpy(out, m, 16);
        if (len > 16) {
          // The test per piece only where a piece can lie one distance in.
          if (dist < WIDE_REACH) {
            for (uint32_t j = 16; j < WIDE_REACH; j += 16)
              std::memcpy(out + j, m + (j >= dist ? j - dist : j), 16);
          } else {
            for (uint32_t j = 16; j < WIDE_REACH; j += 16) std::memcpy(out + j, m + j, 16);
          }
        }
      }
      out += len;
      ctrl <<= 1;
      if (--left == 0) break;
    }
  }
done:
  in_ = in;
  out_ = out;
  return r;
}

#if LZSS_SHUFFLE
static_assert(offsetof(ShortMasks, advance) == sizeof(ShortMasks::period));

// wide_groups<false, true> written out in x86-64 instructions: the compiler's own form of this
// loop spends about a quarter more instructions on each item (it keeps several copies of the
// distance and its length in different widths). The control word is held in 64 bits, its
// bits inverted (a match is a 1) from bit 63 down, with a guard bit below them: the group is
// done when only the guard is left, and a literal run's length is one LZCNT that stops at a
// match or at the guard.
__attribute__((target("ssse3,lzcnt"))) inline int wide_groups_x86(const uint8_t*& in_,
                                                                  uint8_t*& out_, uint32_t groups) {
  const uint8_t* in = in_;
  uint8_t* out = out_;
  uint64_t n = groups, ctrl, w, back, m, t, u;
  int r;
  const uint64_t done = 1ull << 63;
  asm volatile(
      "1:\n\t"
      "movzwl (%[in]), %k[ctrl]\n\t"
      "notl %k[ctrl]\n\t"
      "shlq $48, %[ctrl]\n\t"
      "btsq $47, %[ctrl]\n\t"
      "addq $2, %[in]\n\t"
      "testq %[ctrl], %[ctrl]\n\t"
      "js 3f\n"
      // A run of literals: copied 16 bytes at a time, the pointers moved by its length.
      "2:\n\t"
      "lzcntq %[ctrl], %%rcx\n\t"
      "movdqu (%[in]), %%xmm0\n\t"
      "movdqu %%xmm0, (%[out])\n\t"
      "shlq %%cl, %[ctrl]\n\t"
      "addq %%rcx, %[in]\n\t"
      "addq %%rcx, %[out]\n\t"
      "cmpq %[done], %[ctrl]\n\t"
      "je 8f\n"
      // A match: back is the distance less one, m the source plus one.
      "3:\n\t"
      "movzwl (%[in]), %k[w]\n\t"
      "addq $2, %[in]\n\t"
      "movl %k[w], %k[back]\n\t"
      "andl $1023, %k[back]\n\t"
      "movq %[out], %[m]\n\t"
      "subq %[back], %[m]\n\t"
      "cmpl $14, %k[back]\n\t"
      "jbe 5f\n\t"
      "movdqu -1(%[m]), %%xmm0\n\t"
      "movdqu %%xmm0, (%[out])\n\t"
      "shrl $10, %k[w]\n\t"
      "cmpl $13, %k[w]\n\t"
      "ja 6f\n"
      // After a match: a 1 on top is a match or the guard, else a run of literals (a second
      // copy of the one above, so that this way needs no further branch).
      "4:\n\t"
      "leaq 3(%[out],%[w]), %[out]\n\t"
      "addq %[ctrl], %[ctrl]\n\t"
      "js 11f\n\t"
      "lzcntq %[ctrl], %%rcx\n\t"
      "movdqu (%[in]), %%xmm0\n\t"
      "movdqu %%xmm0, (%[out])\n\t"
      "shlq %%cl, %[ctrl]\n\t"
      "addq %%rcx, %[in]\n\t"
      "addq %%rcx, %[out]\n"
      "11:\n\t"
      "cmpq %[done], %[ctrl]\n\t"
      "jne 3b\n"
      // The group's end: the next group, if any.
      "8:\n\t"
      "decq %[n]\n\t"
      "jnz 1b\n\t"
      "xorl %k[r], %k[r]\n\t"
      "jmp 9f\n"
      // Distances 1 to 15 by shuffles, and the end word (distance 1, length 3 in its fields).
      "5:\n\t"
      "testl %k[w], %k[w]\n\t"
      "jz 10f\n\t"
      "movdqu -1(%[m]), %%xmm0\n\t"
      "leaq 1(%[back]), %[t]\n\t"
      "shlq $4, %[t]\n\t"
      "pshufb (%[masks],%[t]), %%xmm0\n\t"
      "movdqu %%xmm0, (%[out])\n\t"
      "shrl $10, %k[w]\n\t"
      "cmpl $13, %k[w]\n\t"
      "jbe 4b\n\t"
      "movdqa %c[advance](%[masks],%[t]), %%xmm1\n\t"
      "pshufb %%xmm1, %%xmm0\n\t"
      "movdqu %%xmm0, 16(%[out])\n\t"
      "pshufb %%xmm1, %%xmm0\n\t"
      "movdqu %%xmm0, 32(%[out])\n\t"
      "pshufb %%xmm1, %%xmm0\n\t"
      "movdqu %%xmm0, 48(%[out])\n\t"
      "pshufb %%xmm1, %%xmm0\n\t"
      "movdqu %%xmm0, 64(%[out])\n\t"
      "jmp 4b\n"
      // A match longer than 16 at a distance of 80 or more: four more pieces.
      "6:\n\t"
      "cmpl $78, %k[back]\n\t"
      "jbe 7f\n\t"
      "movdqu 15(%[m]), %%xmm0\n\t"
      "movdqu %%xmm0, 16(%[out])\n\t"
      "movdqu 31(%[m]), %%xmm0\n\t"
      "movdqu %%xmm0, 32(%[out])\n\t"
      "movdqu 47(%[m]), %%xmm0\n\t"
      "movdqu %%xmm0, 48(%[out])\n\t"
      "movdqu 63(%[m]), %%xmm0\n\t"
      "movdqu %%xmm0, 64(%[out])\n\t"
      "jmp 4b\n"
      // At distances 16 to 79 a piece at j reads from j - distance when that is not
      // negative (one period further back), else from j.
      "7:\n\t"
      "movl $16, %k[t]\n\t"
      "movl $15, %k[u]\n\t"
      "subl %k[back], %k[u]\n\t"
      "cmovgel %k[u], %k[t]\n\t"
      "movdqu -1(%[m],%[t]), %%xmm0\n\t"
      "movdqu %%xmm0, 16(%[out])\n\t"
      "movl $32, %k[t]\n\t"
      "movl $31, %k[u]\n\t"
      "subl %k[back], %k[u]\n\t"
      "cmovgel %k[u], %k[t]\n\t"
      "movdqu -1(%[m],%[t]), %%xmm0\n\t"
      "movdqu %%xmm0, 32(%[out])\n\t"
      "movl $48, %k[t]\n\t"
      "movl $47, %k[u]\n\t"
      "subl %k[back], %k[u]\n\t"
      "cmovgel %k[u], %k[t]\n\t"
      "movdqu -1(%[m],%[t]), %%xmm0\n\t"
      "movdqu %%xmm0, 48(%[out])\n\t"
      "movl $64, %k[t]\n\t"
      "movl $63, %k[u]\n\t"
      "subl %k[back], %k[u]\n\t"
      "cmovgel %k[u], %k[t]\n\t"
      "movdqu -1(%[m],%[t]), %%xmm0\n\t"
      "movdqu %%xmm0, 64(%[out])\n\t"
      "jmp 4b\n"
      "10:\n\t"
      "movl $1, %k[r]\n"
      "9:\n"
      : [in] "+r"(in), [out] "+r"(out), [n] "+r"(n), [ctrl] "=&r"(ctrl), [w] "=&r"(w),
        [back] "=&r"(back), [m] "=&r"(m), [t] "=&r"(t), [u] "=&r"(u), [r] "=&r"(r)
      : [masks] "r"(&short_masks.period[0][0]), [done] "r"(done),
        [advance] "i"(sizeof(ShortMasks::period))
      : "rcx", "xmm0", "xmm1", "cc", "memory");
  in_ = in;
  out_ = out;
  return r;
}
#endif

// The bytes one group writes, up to its end word if it holds one; reads at most GROUP_INPUT
// bytes.
inline uint32_t group_output(const uint8_t* in) {
  uint32_t ctrl = get16(in), total = 0;
  in += 2;
  for (int bit = 0; bit < 16; ++bit, ctrl <<= 1) {
    if (ctrl & 0x8000) {
      ++in;
      ++total;
    } else {
      const uint32_t w = get16(in);
      in += 2;
      if (w == 0) break;
      total += (w >> 10) + MIN_MATCH;
    }
  }
  return total;
}

// The walk shared by the bounded decoder and the measure. Write = false touches no output;
// Shuffle as wide_groups.
template <bool Write, bool Shuffle = false>
int64_t lzss_walk(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                  uint32_t* lead) {
  uint32_t in = 0, out = 0;
  int64_t need = 0;  // max over output bytes j of (j + 1 - stream bytes read before j is written)
  for (;;) {
    if constexpr (Write) {
      // A group writes at most 16 * 66 bytes, and the wide copies less than 80 more. In one
      // buffer those must stay below the next unread stream byte; in separate ones, inside
      // dst_cap. (Addresses compared as integers: the buffers may be distinct objects.)
      const uintptr_t s0 = uintptr_t(src), d0 = uintptr_t(dst);
      const bool apart = s0 >= d0 + dst_cap || s0 + src_len <= d0;
      for (;;) {
        uint32_t room = dst_cap - out;
        if (!apart) {
          uintptr_t gap = s0 + in > d0 + out ? s0 + in - (d0 + out) : 0;
          if (gap < room) room = uint32_t(gap);
        }
        const uint8_t* ip = src + in;
        uint8_t* op = dst + out;
        // Groups for the wide path. In one buffer the room is the gap to unread input,
        // which a group narrows by at most what it writes; so the room taken now holds for
        // all of them. Near the end of the room the next group's own output decides: the
        // wide path while it and the overshoot fit, exact copies while it fits, then the
        // byte walk below.
        const bool whole_groups = room >= GROUP_OUTPUT + WIDE_REACH;
        const uint32_t group = whole_groups || src_len - in < GROUP_INPUT ? 0 : group_output(ip);
        uint32_t groups = 0;
        if (src_len - in >= WIDE_GROUP_INPUT) {
          if (whole_groups)
            groups = std::min((room - WIDE_REACH) / GROUP_OUTPUT,
                              (src_len - in - WIDE_GROUP_INPUT) / GROUP_INPUT + 1);
          else if (group + WIDE_REACH <= room)
            groups = 1;
        }
        int r;
        if (groups > 0) {
          // Once the output holds a window's worth, no distance reaches before its start;
          // until then one group at a time, each checked.
          if (out >= WINDOW) {
#if LZSS_SHUFFLE
            if constexpr (Shuffle)
              r = wide_groups_x86(ip, op, groups);
            else
#endif
              r = wide_groups<false, Shuffle>(ip, op, dst, groups);
          } else
            r = wide_groups<true, Shuffle>(ip, op, dst, 1);
        } else if (src_len - in >= GROUP_INPUT && (whole_groups || group <= dst_cap - out)) {
          r = fast_group<true>(ip, op, dst);
        } else {
          break;
        }
        in = uint32_t(ip - src);
        out = uint32_t(op - dst);
        if (r) return r < 0 ? -1 : int64_t(out);
      }
    }
    if (src_len - in < 2) return -1;
    uint32_t ctrl = get16(src + in);
    in += 2;
    for (int bit = 0; bit < 16; ++bit, ctrl <<= 1) {
      if (ctrl & 0x8000) {
        if (in >= src_len || out >= dst_cap) return -1;
        if constexpr (Write) dst[out] = src[in];
        ++in;
        if (int64_t(out) + 1 - in > need) need = int64_t(out) + 1 - in;
        ++out;
      } else {
        if (src_len - in < 2) return -1;
        uint32_t w = get16(src + in);
        in += 2;
        if (w == 0) {
          if (lead) *lead = uint32_t(need);
          return out;
        }
        uint32_t len = (w >> 10) + MIN_MATCH;
        uint32_t dist = (w & 0x3FF) + 1;
        if (dist > out || len > dst_cap - out) return -1;
        if constexpr (Write) copy_match(dst + out, dist, len);
        out += len;
        if (int64_t(out) - in > need) need = int64_t(out) - in;
      }
    }
  }
}

// ---- encoder state, kept for one call only (reset at every call)

constexpr int HASH_BITS = 14;
int32_t chain_head[1 << HASH_BITS];  // latest position with this 3-byte hash, -1 for none
int32_t chain_prev[WINDOW];          // previous position with the same hash, by position % 1024
uint32_t run_back[WINDOW];           // equal bytes ending at the position (itself included)

// Equal bytes at a and b, at most cap; b + cap lies inside the input and a is before b.
inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t cap) {
  uint32_t l = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; l + 8 <= cap; l += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + l, 8);
      std::memcpy(&y, b + l, 8);
      if (x != y) return l + uint32_t(std::countr_zero(x ^ y)) / 8;
    }
  }
  while (l < cap && a[l] == b[l]) ++l;
  return l;
}

inline uint32_t hash3(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  return (v * 2654435761u) >> (32 - HASH_BITS);
}

// The bounded decoder's widest path: 1 plain (SSE2 at most), 2 with SSSE3 shuffles and LZCNT.
int widest_level() {
#if LZSS_SHUFFLE
  static const int widest = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3)) return 1;
    if (!__get_cpuid(0x80000001u, &a, &b, &c, &d) || !(c & bit_LZCNT)) return 1;
    return 2;
  }();
  return widest;
#else
  return 1;
#endif
}
int level_setting = 0;  // 0: the widest the processor runs

#if LZSS_SHUFFLE
// The bounded decoder compiled whole for SSSE3 and LZCNT (a literal run's length is then one
// LZCNT instead of BSR and a correction).
__attribute__((target("ssse3,lzcnt"), flatten)) int64_t decode_bounded_shuffle(const uint8_t* src,
                                                                               uint32_t src_len,
                                                                               uint8_t* dst,
                                                                               uint32_t dst_cap) {
  return lzss_walk<true, true>(src, src_len, dst, dst_cap, nullptr);
}
#endif

}  // namespace

int lzss_decode_level(int limit) {
  if (limit >= 0) level_setting = limit;
  const int widest = widest_level();
  return level_setting == 0 || level_setting > widest ? widest : level_setting;
}

void lzss_decode(const uint8_t* src, uint8_t* dst) {
  while (fast_group<false>(src, dst, dst) == 0) {
  }
}

int64_t lzss_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap) {
#if LZSS_SHUFFLE
  if (lzss_decode_level(-1) >= 2) return decode_bounded_shuffle(src, src_len, dst, dst_cap);
#endif
  return lzss_walk<true>(src, src_len, dst, dst_cap, nullptr);
}

int64_t lzss_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead) {
  if (lead) *lead = 0;
  return lzss_walk<false>(src, src_len, nullptr, dst_cap, lead);
}

uint32_t lzss_bound(uint32_t length) {
  uint64_t groups = (uint64_t(length) + 1 + 15) / 16;
  uint64_t bound = uint64_t(length) + 2 * groups + 2;
  return bound > UINT32_MAX ? UINT32_MAX : uint32_t(bound);
}

namespace {

// Enters every position from *inserted up to cur - 2 in the chains (a match starts at least
// 2 bytes back); *back counts the equal bytes that end at the last position entered.
void insert_positions(const uint8_t* src, uint32_t cur, uint32_t* inserted, uint32_t* back) {
  for (uint32_t i = *inserted; i + 2 <= cur; ++i) {
    *back = i && src[i] == src[i - 1] ? *back + 1 : 1;
    run_back[i % WINDOW] = *back;
    uint32_t h = hash3(src + i);
    chain_prev[i % WINDOW] = chain_head[h];
    chain_head[h] = int32_t(i);
    *inserted = i + 1;
  }
}

// Search rule: among the positions 2 to 1024 bytes back, the longest match counted up to
// min(66, bytes left) wins, and of equally long ones the nearest. The chains hold exactly the
// positions whose next three bytes hash alike, nearest first, so a strictly longer match is
// needed to replace the best; every match of 3 or more is on the chain of its first three
// bytes, and shorter ones are coded as literals anyway.
//
// The match for position cur, with rem (at least MIN_MATCH) bytes left and every position up
// to cur - 2 in the chains: its distance, with its length in *best_len; 0 when there is none.
uint32_t longest_match(const uint8_t* src, uint32_t cur, uint32_t rem, uint32_t* best_len) {
  uint32_t best_dist = 0;
  int64_t lo = cur > WINDOW ? int64_t(cur - WINDOW) : 0;
  uint32_t cap = rem < MAX_MATCH ? rem : MAX_MATCH;
  const uint8_t* at = src + cur;
  uint32_t found = MIN_MATCH - 1;
  auto consider = [&](int64_t p, uint32_t l) {
    if (l > found) {
      found = l;
      best_dist = cur - uint32_t(p);
    }
    return l == cap;
  };
  uint32_t run = 1;
  while (run < cap && at[run] == at[0]) ++run;
  bool in_run = run >= MIN_MATCH && run < cap;
  for (int64_t p = chain_head[hash3(at)]; p >= lo;) {
    const uint8_t* cand = src + p;
    if (cand[0] != at[0] || cand[1] != at[1] || cand[2] != at[2]) {  // a hash collision
      p = chain_prev[p % WINDOW];
      continue;
    }
    if (!in_run) {
      // found < cap <= rem, so at[found] lies inside the input.
      if (cand[found] == at[found] && consider(p, match_length(cand, at, cap))) break;
      p = chain_prev[p % WINDOW];
      continue;
    }
    // cur starts a run of run bytes b, and p lies in a run of b from s whose positions
    // s..p come next on the chain. A position q of that run matches
    // min(run length from q, run) bytes, and more only where its run is exactly run
    // long; so of the whole run only p, that one position t and (when the run is too
    // short for it) its farthest position can win, the nearest of equals first.
    uint32_t l = match_length(cand, at, cap);
    if (consider(p, l)) break;
    int64_t s = p - run_back[p % WINDOW] + 1;
    if (l < run) {
      int64_t t = std::max({p - int64_t(run - l), s, lo});
      if (t < p && consider(t, match_length(src + t, at, cap))) break;
    }
    if (s <= lo) break;
    p = chain_prev[s % WINDOW];
  }
  *best_len = best_dist ? found : 0;
  return best_dist;
}

}  // namespace

uint8_t* lzss_encode(const uint8_t* src, uint8_t* dst, uint32_t length) {
  static const char spinner[] = "/-\\|";
  uint32_t spin = 0;
  std::memset(chain_head, 0xFF, sizeof chain_head);

  uint8_t group[32];
  uint32_t group_len = 0, items = 0, ctrl = 0;
  auto flush = [&] {
    put16(dst, ctrl);
    std::memcpy(dst + 2, group, group_len);
    dst += 2 + group_len;
    text_screen()[0] = uint8_t(spinner[spin++ & 3]);
    group_len = items = ctrl = 0;
  };

  uint32_t cur = 0, inserted = 0, back = 0;
  while (cur < length) {
    uint32_t rem = length - cur;
    uint32_t best_len = 0, best_dist = 0;
    if (rem >= MIN_MATCH && cur >= 2) {
      insert_positions(src, cur, &inserted, &back);
      best_dist = longest_match(src, cur, rem, &best_len);
    }

    ctrl <<= 1;
    if (best_len >= MIN_MATCH) {
      put16(group + group_len, ((best_len - MIN_MATCH) << 10) | (best_dist - 1));
      group_len += 2;
      cur += best_len;
    } else {
      ctrl |= 1;
      group[group_len++] = src[cur++];
    }
    if (++items == 16) flush();
  }
  // The end word's 0 bit follows the last item; the bits below it stay 0.
  ctrl = (ctrl << (16 - items)) & 0xFFFF;
  put16(group + group_len, 0);
  group_len += 2;
  flush();
  return dst;
}

int res_write_lzss(BlockHandle handle, const char* name, const char* path, uint16_t skip_header) {
  uint32_t size = mem_size(handle);
  if (size == 0) return -1;  // the memory manager has reported the bad handle
  uint32_t skip = 0;
  if (skip_header) {
    // The colour count sits in the block's image header; a block too small for its own header
    // and palette cannot be an image block.
    const uint8_t* p = size >= IMAGE_HEADER ? mem_lock(handle) : nullptr;
    if (p) skip = IMAGE_HEADER + 3u * get16(p + 12);
    if (!p || skip > size) {
      if (error_reporting) report_error(ERR_WRITE);
      return -1;
    }
  }
  uint32_t n = size - skip;

  BlockHandle out = mem_alloc(lzss_bound(n));
  if (out < 0) return -1;
  // Locking may move blocks, so the source is locked again after the output block.
  const uint8_t* source = mem_lock(handle);
  uint8_t* stream = mem_lock(out);
  source = mem_lock(handle);
  if (!source || !stream) {
    mem_free(out);
    return -1;
  }
  uint32_t clen = uint32_t(lzss_encode(source + skip, stream, n) - stream);

  // A new file that replaces the old one only once the whole record is in it.
  int16_t file = dos_replace_open(path);
  if (file < 0) {
    if (error_reporting) report_error(ERR_WRITE);
    mem_free(out);
    return -1;
  }
  uint8_t header[RECORD_HEADER];
  std::memcpy(header, "LZSS", 4);
  put16(header + 4, name_crc(name));
  put32(header + 6, clen);
  put32(header + 10, n);
  bool ok = dos_write(file, header, RECORD_HEADER) == RECORD_HEADER;
  for (uint32_t done = 0; ok && done < clen;) {
    uint32_t piece = clen - done > WRITE_PIECE ? WRITE_PIECE : clen - done;
    ok = dos_write(file, stream + done, uint16_t(piece)) == int32_t(piece);
    done += piece;
  }
  if (ok)
    ok = dos_replace_commit(file) == 0;
  else
    dos_replace_abandon(file);
  mem_free(out);
  if (!ok) {
    if (error_reporting) report_error(ERR_WRITE);
    return -1;
  }
  return 0;
}
