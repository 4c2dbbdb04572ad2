// The LZSS codec: stream decoding (the plain walk in its trusting, bounded and measuring forms,
// and the bounded decoder's fast path), the encoder and the writer of complete "LZSS" record
// files.
#include "resource/lzss.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "errors/errors.h"
#include "image/display.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/pack.h"
#include "resource/record.h"

namespace {

// ---- the stream's limits, used by every path

// A match word holds 6 bits of length above 10 bits of distance.
constexpr uint32_t DIST_BITS = 10;
constexpr uint32_t WINDOW = 1u << DIST_BITS;  // the farthest distance, 1024 (field 1023, plus 1)
constexpr uint32_t MIN_MATCH = 3;             // the length field's 0
constexpr uint32_t MAX_MATCH = (0xFFFFu >> DIST_BITS) + MIN_MATCH;  // 66
constexpr uint32_t GROUP_ITEMS = 16;                                // items per control word
// The most one group reads (its control word and 16 match words) and writes (16 longest matches).
constexpr uint32_t GROUP_INPUT = 2 + GROUP_ITEMS * 2;
constexpr uint32_t GROUP_OUTPUT = GROUP_ITEMS * MAX_MATCH;

// ---- the fast path's pieces

// The fast path copies in fixed pieces of 16 bytes (one SSE2 register); a run of literals, at
// most one group's 16 items, fits one piece.
constexpr uint32_t PIECE = 16;
// The most a wide copy writes from its item's start: whole pieces covering the longest match.
constexpr uint32_t WIDE_REACH = (MAX_MATCH + PIECE - 1) / PIECE * PIECE;
// The input a group on the fast path may read from its start: a literal piece starts at most
// after the control word and 15 match words, and reads a whole piece.
constexpr uint32_t FAST_GROUP_INPUT = 2 + (GROUP_ITEMS - 1) * 2 + PIECE;
static_assert(GROUP_ITEMS <= PIECE && WIDE_REACH == 80 && FAST_GROUP_INPUT >= GROUP_INPUT);


inline uint32_t word_distance(uint32_t w) {
  return (w & (WINDOW - 1)) + 1;
}
inline uint32_t word_length(uint32_t w) {
  return (w >> DIST_BITS) + MIN_MATCH;
}

// ---- the plain walk

enum class Walk { Trusting, Bounded, Measure };

// The reference decoder: one item at a time, each byte copied on its own. Trusting tests no
// bound (src_len and dst_cap are not used); Bounded refuses a stream that would read past
// src_len, write past dst_cap or reach before dst, or has no end word; Measure tests as Bounded,
// writes nothing and finds the lead. Starts at the control word at src + in with out bytes
// already written (the fast path hands its tail over so).
//
// Copies run front to back: a match at a distance below its length repeats the bytes it has
// just produced, and in place (output below the stream) writing output byte j only ever
// reaches stream bytes already read while the lead holds.
template <Walk M>
int64_t lzss_walk(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap, uint32_t in,
                  uint32_t out, uint32_t* lead) {
  constexpr bool check = M != Walk::Trusting;
  constexpr bool write = M != Walk::Measure;
  int64_t need = 0;  // max over output bytes j of (j + 1 - stream bytes read before j is written)
  for (;;) {
    if (check && src_len - in < 2) return -1;
    uint32_t ctrl = le16(src + in);
    in += 2;
    for (uint32_t item = 0; item < GROUP_ITEMS; ++item, ctrl <<= 1) {
      if (ctrl & 0x8000) {
        if (check && (in >= src_len || out >= dst_cap)) return -1;
        if constexpr (write) dst[out] = src[in];
        ++in;
        ++out;
        if constexpr (M == Walk::Measure) need = std::max(need, int64_t(out) - in);
      } else {
        if (check && src_len - in < 2) return -1;
        const uint32_t w = le16(src + in);
        in += 2;
        if (w == 0) {
          if (lead) *lead = uint32_t(need);
          return out;
        }
        const uint32_t dist = word_distance(w), len = word_length(w);
        if (check && (dist > out || len > dst_cap - out)) return -1;
        if constexpr (write)
          for (uint32_t i = 0; i < len; ++i) dst[out + i] = dst[out + i - dist];
        out += len;
        if constexpr (M == Walk::Measure) need = std::max(need, int64_t(out) - in);
      }
    }
  }
}

// ---- the fast path: whole groups in fixed pieces, where the room for them has been checked

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// A match at a distance below PIECE, in 8-byte pieces: writes up to WIDE_REACH bytes from d.
// The first piece is built from the dist bytes before d. At distances 1, 2 and 4 it holds
// whole periods and is stored as it is all along. Otherwise the match also has the period
// step, the least multiple of dist of at least 8, and each later piece copies the bytes step
// back: before the piece itself, so final, and (step - dist being below 8) never before d - dist.
inline void copy_short(uint8_t* d, uint32_t dist, uint32_t len) {
  const uint8_t* s = d - dist;
  if (dist == 1 || dist == 2 || dist == 4) {
    // The period loaded in the host's byte order and repeated by a multiply.
    uint64_t v;
    if (dist == 1) {
      v = s[0] * 0x0101010101010101ull;
    } else if (dist == 2) {
      uint16_t p;
      std::memcpy(&p, s, 2);
      v = p * 0x0001000100010001ull;
    } else {
      uint32_t p;
      std::memcpy(&p, s, 4);
      v = p * 0x0000000100000001ull;
    }
    store64(d, v);
    store64(d + 8, v);
    if (len > 16)
      for (uint32_t k = 16; k < WIDE_REACH; k += 8) store64(d + k, v);
    return;
  }
  uint64_t v;
  uint32_t step;
  if (dist >= 8) {
    v = load64(s);
    step = dist;
  } else {  // 3, 5, 6, 7
    uint8_t b[8];
    for (uint32_t i = 0; i < 8; ++i) b[i] = i < dist ? s[i] : b[i - dist];
    v = load64(b);
    step = dist == 3 ? 9 : 2 * dist;
  }
  store64(d, v);
  for (uint32_t k = 8; k < len; k += 8) store64(d + k, load64(d + k - step));
}

// A match at a distance of at least PIECE: one 8-byte piece for a match of up to 8 bytes (most
// matches at long distances are that short in pictures, and the narrower store measured
// faster), else 16-byte pieces, writing PIECE bytes or, for a longer match, WIDE_REACH. A piece
// then lies at least a piece past what it reads, so it reads final bytes only. From one
// distance into the match on, a piece reads the bytes one distance further back instead (the
// same, by the match's period): older than the match's own first pieces, so the load need not
// wait for those stores.
inline void copy_long(uint8_t* d, uint32_t dist, uint32_t len) {
  const uint8_t* s = d - dist;
  if (len <= 8) {
    store64(d, load64(s));
    return;
  }
  std::memcpy(d, s, PIECE);
  if (len > PIECE)
    for (uint32_t k = PIECE; k < WIDE_REACH; k += PIECE)
      std::memcpy(d + k, s + (k >= dist ? k - dist : k), PIECE);
}

// Decodes up to groups whole groups. The caller has checked that each group's start has
// FAST_GROUP_INPUT input bytes after it, and room for the group's output and WIDE_REACH more.
// Pieces overshoot: a literal piece writes past its run, a match piece past its match, up to
// WIDE_REACH from the item's start. The bytes there are scratch that the next items write over
// before anything reads them (a match reads only bytes before its own start); the room keeps
// them inside the output and, in one buffer, below every stream byte not yet read.
//
// A run of literals ends at a match or at the group's end, so after a run the next item is
// taken as a match without testing its bit. The end word has distance 1, so one test of the
// distance sends it, distances below a piece and (CheckStart) a reach before the output's start
// off the straight path. Returns 1 at the end word, -1 for a reach before the start, else 0.
template <bool CheckStart>
int fast_groups(const uint8_t*& in_, uint8_t*& out_, const uint8_t* out_start, uint32_t groups) {
  const uint8_t* in = in_;
  uint8_t* out = out_;
  int r = 0;
  for (; groups > 0; --groups) {
    // The control bits inverted (a literal is a 0) with ones below them: a run of literals
    // ends at a match or at the group's end, and the word is never 0 while items are left.
    uint32_t ctrl = ~uint32_t(le16(in)) << 16 | 0xFFFFu;
    in += 2;
    uint32_t left = GROUP_ITEMS;
    for (;;) {
      if (!(ctrl & 0x80000000u)) {
        // ctrl is never 0 here; the 1 tells the compiler so, which spares it a test.
        const uint32_t k = uint32_t(std::countl_zero(ctrl | 1u));
        std::memcpy(out, in, PIECE);
        in += k;
        out += k;
        ctrl <<= k;
        left -= k;
        if (left == 0) break;
      }
      const uint32_t w = le16(in);
      in += 2;
      const uint32_t dist = word_distance(w), len = word_length(w);
      const bool before = CheckStart && dist > uint32_t(out - out_start);
      if ((dist < PIECE) | before) [[unlikely]] {
        if (w == 0 || before) {
          r = w == 0 ? 1 : -1;
          break;
        }
        copy_short(out, dist, len);
      } else {
        copy_long(out, dist, len);
      }
      out += len;
      ctrl <<= 1;
      if (--left == 0) break;
    }
    if (r != 0) break;
  }
  in_ = in;
  out_ = out;
  return r;
}

// The bytes one group writes, up to its end word if it holds one; reads at most GROUP_INPUT
// bytes.
inline uint32_t group_output(const uint8_t* in) {
  uint32_t ctrl = le16(in), total = 0;
  in += 2;
  for (uint32_t item = 0; item < GROUP_ITEMS; ++item, ctrl <<= 1) {
    if (ctrl & 0x8000) {
      ++in;
      ++total;
    } else {
      const uint32_t w = le16(in);
      in += 2;
      if (w == 0) break;
      total += word_length(w);
    }
  }
  return total;
}

// ---- the encoder's state, kept for one call only (its chains emptied at every call)

constexpr int HASH_BITS = 14;
struct EncoderState {
  int32_t chain_head[1 << HASH_BITS];  // latest position with this 3-byte hash, -1 for none
  int32_t chain_prev[WINDOW];          // previous position with the same hash, by position % 1024
  uint32_t run_back[WINDOW];           // equal bytes ending at the position (itself included)
};
EncoderState encoder;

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

}  // namespace

void lzss_decode(const uint8_t* src, uint8_t* dst) {
  lzss_walk<Walk::Trusting>(src, 0, dst, 0, 0, 0, nullptr);
}

int64_t lzss_decode_plain(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap) {
  return lzss_walk<Walk::Bounded>(src, src_len, dst, dst_cap, 0, 0, nullptr);
}

int64_t lzss_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead) {
  if (lead) *lead = 0;
  return lzss_walk<Walk::Measure>(src, src_len, nullptr, dst_cap, 0, 0, lead);
}

// Whole groups go to the fast path while the input and the room allow; the rest, from a group's
// start, to the plain walk. The room is what lies between the output and dst_cap or, in one
// buffer, the next stream byte not yet read, whichever is nearer. (Addresses compared as
// integers: the buffers may be distinct objects.)
int64_t lzss_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap) {
  const uintptr_t s0 = uintptr_t(src), d0 = uintptr_t(dst);
  const bool apart = s0 >= d0 + dst_cap || s0 + src_len <= d0;
  uint32_t in = 0, out = 0;
  while (src_len - in >= FAST_GROUP_INPUT) {
    uint32_t room = dst_cap - out;
    if (!apart) {
      const uintptr_t unread = s0 + in, at = d0 + out;
      room = uint32_t(std::min<uintptr_t>(room, unread > at ? unread - at : 0));
    }
    // In one buffer a group narrows the gap to unread input by at most what it writes, so the
    // room taken now holds for every group it covers. Near the end of the room the next group's
    // own output decides.
    uint32_t groups;
    if (room >= GROUP_OUTPUT + WIDE_REACH)
      groups = std::min((room - WIDE_REACH) / GROUP_OUTPUT,
                        (src_len - in - FAST_GROUP_INPUT) / GROUP_INPUT + 1);
    else
      groups = group_output(src + in) + WIDE_REACH <= room ? 1 : 0;
    if (groups == 0) break;
    const uint8_t* ip = src + in;
    uint8_t* op = dst + out;
    // Once the output holds a whole window no distance reaches before its start; until then
    // one group at a time, each distance checked.
    const int r =
        out >= WINDOW ? fast_groups<false>(ip, op, dst, groups) : fast_groups<true>(ip, op, dst, 1);
    in = uint32_t(ip - src);
    out = uint32_t(op - dst);
    if (r != 0) return r < 0 ? -1 : int64_t(out);
  }
  return lzss_walk<Walk::Bounded>(src, src_len, dst, dst_cap, in, out, nullptr);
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
    encoder.run_back[i % WINDOW] = *back;
    uint32_t h = hash3(src + i);
    encoder.chain_prev[i % WINDOW] = encoder.chain_head[h];
    encoder.chain_head[h] = int32_t(i);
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
  for (int64_t p = encoder.chain_head[hash3(at)]; p >= lo;) {
    const uint8_t* cand = src + p;
    if (cand[0] != at[0] || cand[1] != at[1] || cand[2] != at[2]) {  // a hash collision
      p = encoder.chain_prev[p % WINDOW];
      continue;
    }
    if (!in_run) {
      // found < cap <= rem, so at[found] lies inside the input.
      if (cand[found] == at[found] && consider(p, match_length(cand, at, cap))) break;
      p = encoder.chain_prev[p % WINDOW];
      continue;
    }
    // cur starts a run of run bytes b, and p lies in a run of b from s whose positions
    // s..p come next on the chain. A position q of that run matches
    // min(run length from q, run) bytes, and more only where its run is exactly run
    // long; so of the whole run only p, that one position t and (when the run is too
    // short for it) its farthest position can win, the nearest of equals first.
    uint32_t l = match_length(cand, at, cap);
    if (consider(p, l)) break;
    int64_t s = p - encoder.run_back[p % WINDOW] + 1;
    if (l < run) {
      int64_t t = std::max({p - int64_t(run - l), s, lo});
      if (t < p && consider(t, match_length(src + t, at, cap))) break;
    }
    if (s <= lo) break;
    p = encoder.chain_prev[s % WINDOW];
  }
  *best_len = best_dist ? found : 0;
  return best_dist;
}

}  // namespace

uint8_t* lzss_encode(const uint8_t* src, uint8_t* dst, uint32_t length) {
  static const char spinner[] = "/-\\|";
  uint32_t spin = 0;
  std::memset(encoder.chain_head, 0xFF, sizeof encoder.chain_head);

  uint8_t group[32];
  uint32_t group_len = 0, items = 0, ctrl = 0;
  auto flush = [&] {
    put_le16(dst, uint16_t(ctrl));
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
      put_le16(group + group_len, uint16_t(((best_len - MIN_MATCH) << 10) | (best_dist - 1)));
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
  put_le16(group + group_len, 0);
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
    if (p) skip = IMAGE_HEADER + 3u * le16(p + 12);
    if (!p || skip > size) {
      error_report(ERR_WRITE);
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
    error_report(ERR_WRITE);
    mem_free(out);
    return -1;
  }
  uint8_t header[RECORD_HEADER];
  record_header_write(record_header_of(RECORD_LZSS, name_crc(name), clen, n), header);
  bool ok = dos_write(file, header, RECORD_HEADER) == RECORD_HEADER;
  for (uint32_t done = 0; ok && done < clen;) {
    uint32_t piece = clen - done > DOS_WRITE_MAX ? DOS_WRITE_MAX : clen - done;
    ok = dos_write(file, stream + done, uint16_t(piece)) == int32_t(piece);
    done += piece;
  }
  if (ok)
    ok = dos_replace_commit(file) == 0;
  else
    dos_replace_abandon(file);
  mem_free(out);
  if (!ok) {
    error_report(ERR_WRITE);
    return -1;
  }
  return 0;
}
