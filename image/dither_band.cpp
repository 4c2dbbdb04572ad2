// The dithering's fast path: a band of eight rows at once in the 16-bit lanes of SSE2
// registers, with the same output and error rows as the plain path of dither.cpp.
#include "dither_band.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace {

// ---------------------------------------------------------------------------------------
// The nearest-colour rule in the form the band computes it, derived from display_palette.
//
// Each candidate gets a key, (distance << CODE_BITS) + code, whose smallest value over the
// candidates names the rule's choice: the code tells the candidates apart, holds the level
// of each of its components, and among candidates that can be equally near orders them as
// their indices. The key is a sum of one term per component, so the smallest key is found
// with few operations (see nearest_key).

constexpr int FIRST = 1, ENTRIES = 16;  // the candidates: entries 1 to 15

constexpr int distance(int a, int b) {
  return a < b ? b - a : a - b;
}

// The values the candidates' components take, ascending: the levels.
struct LevelSet {
  int count = 0;
  int value[3 * ENTRIES] = {};
};
constexpr LevelSet make_level_set() {
  LevelSet s;
  for (int k = FIRST; k < ENTRIES; ++k)
    for (int c = 0; c < 3; ++c) {
      const int v = display_palette[k][c];
      int i = 0;
      while (i < s.count && s.value[i] < v) ++i;
      if (i < s.count && s.value[i] == v) continue;
      for (int j = s.count; j > i; --j) s.value[j] = s.value[j - 1];
      s.value[i] = v;
      ++s.count;
    }
  return s;
}
constexpr LevelSet level_set = make_level_set();
constexpr int LEVELS = level_set.count;
constexpr int LOWEST = level_set.value[0], HIGHEST = level_set.value[LEVELS - 1];

constexpr int level_of(int v) {
  int i = 0;
  while (level_set.value[i] != v) ++i;
  return i;
}
constexpr int entry_level(int k, int c) {  // the number of the level of component c of entry k
  return level_of(display_palette[k][c]);
}

// The levels are evenly spaced: level j is LOWEST + STEP * j.
constexpr int STEP = LEVELS > 1 ? level_set.value[1] - level_set.value[0] : 1;
constexpr bool evenly_spaced() {
  for (int j = 0; j < LEVELS; ++j)
    if (level_set.value[j] != LOWEST + STEP * j) return false;
  return true;
}
static_assert(evenly_spaced());

// The code: the three level numbers in LEVEL_BITS each (red highest), and above them an
// order bit. Two candidates can be equally near a colour only if their distance is even: the
// distances from one colour to two entries differ by the distance of the entries, taken mod 2.
// Of such a pair the lower index must have the lower code; where the level numbers alone
// would order the pair the other way, the higher index gets the order bit.
constexpr int LEVEL_BITS = LEVELS <= 2 ? 1 : LEVELS <= 4 ? 2 : LEVELS <= 8 ? 3 : 4;
constexpr int CODE_BITS = 3 * LEVEL_BITS + 1;
constexpr int level_shift(int c) {
  return LEVEL_BITS * (2 - c);
}
constexpr int levels_code(int k) {
  int v = 0;
  for (int c = 0; c < 3; ++c) v |= entry_level(k, c) << level_shift(c);
  return v;
}
constexpr bool may_tie(int a, int b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d += distance(display_palette[a][c], display_palette[b][c]);
  return d % 2 == 0;
}
struct Codes {
  int code[ENTRIES];
};
constexpr Codes make_codes() {
  bool order[ENTRIES] = {};
  for (bool changed = true; changed;) {
    changed = false;
    for (int a = FIRST; a < ENTRIES; ++a)
      for (int b = a + 1; b < ENTRIES; ++b) {
        const bool needed =
            may_tie(a, b) && (levels_code(a) > levels_code(b) || order[a]) && !order[b];
        if (needed) order[b] = changed = true;
      }
  }
  Codes c{};
  for (int k = FIRST; k < ENTRIES; ++k)
    c.code[k] = (order[k] ? 1 << (3 * LEVEL_BITS) : 0) | levels_code(k);
  return c;
}
constexpr Codes codes = make_codes();
constexpr bool codes_order_ties() {
  for (int a = FIRST; a < ENTRIES; ++a)
    for (int b = a + 1; b < ENTRIES; ++b)
      if (codes.code[a] == codes.code[b] || (may_tie(a, b) && codes.code[a] > codes.code[b]))
        return false;
  for (int k = FIRST; k < ENTRIES; ++k)
    if (codes.code[k] == 0) return false;  // 0 is the code of no pixel
  return true;
}
static_assert(codes_order_ties());

// A component below the lowest level is the same amount further from every candidate than
// the lowest level is, and one above the highest the same amount further than the highest:
// clamping each component to [LOWEST, HIGHEST] shifts all fifteen distances alike and keeps
// the choice, ties included.
static_assert(((3 * (HIGHEST - LOWEST)) << CODE_BITS) + (1 << CODE_BITS) <=
              std::numeric_limits<int16_t>::max());

// The key is a sum over the components, and so is the code as far as it goes: each
// (component, level) gets a part, and only the candidates whose parts do not add up to their
// code get a correction of their own. The level numbers are parts already; the order bit goes
// with the level of the one component that leaves the fewest corrections, set for a level
// where most of the candidates at that level have it.
struct CodeParts {
  int part[3][LEVELS];
  int correction[ENTRIES];
  int corrections;
};
constexpr CodeParts code_parts_with_order_in(int carrier) {
  CodeParts f{};
  constexpr int order = 1 << (3 * LEVEL_BITS);
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < LEVELS; ++j) {
      int with = 0, without = 0;
      for (int k = FIRST; k < ENTRIES; ++k)
        if (entry_level(k, c) == j) (codes.code[k] & order ? with : without) += 1;
      f.part[c][j] = j << level_shift(c) | (c == carrier && with > without ? order : 0);
    }
  for (int k = FIRST; k < ENTRIES; ++k) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += f.part[c][entry_level(k, c)];
    f.correction[k] = codes.code[k] - sum;
    f.corrections += f.correction[k] != 0;
  }
  return f;
}
constexpr CodeParts make_code_parts() {
  CodeParts best = code_parts_with_order_in(0);
  for (int c = 1; c < 3; ++c)
    if (code_parts_with_order_in(c).corrections < best.corrections)
      best = code_parts_with_order_in(c);
  return best;
}
constexpr CodeParts code_parts = make_code_parts();
constexpr bool parts_make_codes() {
  for (int k = FIRST; k < ENTRIES; ++k) {
    int sum = code_parts.correction[k];
    for (int c = 0; c < 3; ++c) sum += code_parts.part[c][entry_level(k, c)];
    if (sum != codes.code[k]) return false;
  }
  return true;
}
static_assert(parts_make_codes());

// The smallest key is found in a tree of three levels: the candidates of one (green level,
// blue level) cell differ in red only, so within a cell only their red terms are compared;
// the cells of one blue level differ in green; the blue levels come last. Each term is added
// once per cell or group instead of once per candidate.
constexpr bool in_cell(int k, int green, int blue) {
  return entry_level(k, 1) == green && entry_level(k, 2) == blue;
}
constexpr bool cell_used(int green, int blue) {
  for (int k = FIRST; k < ENTRIES; ++k)
    if (in_cell(k, green, blue)) return true;
  return false;
}
constexpr bool group_used(int blue) {
  for (int g = 0; g < LEVELS; ++g)
    if (cell_used(g, blue)) return true;
  return false;
}
// Whether the tree meets another candidate of the cell, cell of the group or group before.
constexpr bool cell_has_before(int k, int green, int blue) {
  for (int j = FIRST; j < k; ++j)
    if (in_cell(j, green, blue)) return true;
  return false;
}
constexpr bool group_has_before(int green, int blue) {
  for (int g = 0; g < green; ++g)
    if (cell_used(g, blue)) return true;
  return false;
}
constexpr bool tree_has_before(int blue) {
  for (int b = 0; b < blue; ++b)
    if (group_used(b)) return true;
  return false;
}
constexpr bool cells_cover_candidates() {  // the tree visits every candidate once
  for (int k = FIRST; k < ENTRIES; ++k) {
    int cells = 0;
    for (int g = 0; g < LEVELS; ++g)
      for (int b = 0; b < LEVELS; ++b) cells += in_cell(k, g, b);
    if (cells != 1) return false;
  }
  return true;
}
static_assert(cells_cover_candidates());

// The keys' choice on scalars must be the rule's, inside the clamp range and out. Checked
// here on the levels, the points (rounded up) halfway between them and values beyond both
// ends; the tests run the band itself on every clamped colour.
constexpr int key_choice(int r, int g, int b) {
  auto clamp = [](int v) { return v < LOWEST ? LOWEST : v > HIGHEST ? HIGHEST : v; };
  int best = std::numeric_limits<int>::max(), choice = 0;
  for (int k = FIRST; k < ENTRIES; ++k) {
    const int d = distance(clamp(r), display_palette[k][0]) +
                  distance(clamp(g), display_palette[k][1]) +
                  distance(clamp(b), display_palette[k][2]);
    const int key = (d << CODE_BITS) + codes.code[k];
    if (key < best) best = key, choice = k;
  }
  return choice;
}
constexpr bool keys_match_rule() {
  int values[2 * ENTRIES] = {LOWEST - 300, HIGHEST + 200};
  int n = 2;
  for (int j = 0; j < LEVELS; ++j) {
    values[n++] = level_set.value[j];
    if (j + 1 < LEVELS) values[n++] = (level_set.value[j] + level_set.value[j + 1] + 1) / 2;
  }
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b)
        if (key_choice(values[r], values[g], values[b]) !=
            dither_nearest(values[r], values[g], values[b]))
          return false;
  return true;
}
static_assert(keys_match_rule());

// The plane bits of a chosen candidate from its code: bit p of the index is, for most
// candidates, one bit of the code; the candidates where it is not are listed.
struct PlaneBits {
  int code_bit[4];
  int misses[4];
  int miss_code[4][ENTRIES];
};
constexpr PlaneBits make_plane_bits() {
  PlaneBits f{};
  for (int p = 0; p < 4; ++p) {
    int best_misses = ENTRIES + 1;
    for (int bit = 0; bit < CODE_BITS; ++bit) {
      int n = 0;
      for (int k = FIRST; k < ENTRIES; ++k) n += (codes.code[k] >> bit & 1) != (k >> p & 1);
      if (n < best_misses) best_misses = n, f.code_bit[p] = bit;
    }
    for (int k = FIRST; k < ENTRIES; ++k)
      if ((codes.code[k] >> f.code_bit[p] & 1) != (k >> p & 1))
        f.miss_code[p][f.misses[p]++] = codes.code[k];
  }
  return f;
}
constexpr PlaneBits plane_bits = make_plane_bits();
static_assert(CODE_BITS <= 8);  // a code is stored in a byte

// ---------------------------------------------------------------------------------------
// Lane-wise operations on eight 16-bit lanes.

using V = __m128i;
inline V set1(int v) {
  return _mm_set1_epi16(int16_t(v));
}
inline V zero() {
  return _mm_setzero_si128();
}
inline V add(V a, V b) {
  return _mm_add_epi16(a, b);
}
inline V adds(V a, V b) {
  return _mm_adds_epi16(a, b);
}
inline V sub(V a, V b) {
  return _mm_sub_epi16(a, b);
}
inline V min(V a, V b) {
  return _mm_min_epi16(a, b);
}
inline V max(V a, V b) {
  return _mm_max_epi16(a, b);
}
inline V and_(V a, V b) {
  return _mm_and_si128(a, b);
}
inline V andnot(V a, V b) {  // ~a & b
  return _mm_andnot_si128(a, b);
}
inline V or_(V a, V b) {
  return _mm_or_si128(a, b);
}
inline V xor_(V a, V b) {
  return _mm_xor_si128(a, b);
}

// Calls f(std::integral_constant<int, i>) for i = 0 .. N - 1: each call sees i, and so
// everything the tables above derive from it, as a constant.
template <int N, typename F>
inline void unrolled(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
  }
  (std::make_integer_sequence<int, N>{});
}

// The terms of the keys for component c of the lanes: for each level, the distance of the
// clamped component to it, << CODE_BITS, plus that level's part of the code.
struct Terms {
  V t[LEVELS];
};
template <int c>
inline Terms level_terms(V component) {
  const V x = _mm_slli_epi16(min(max(component, set1(LOWEST)), set1(HIGHEST)), CODE_BITS);
  Terms out;
  unrolled<LEVELS>([&](auto j) {
    constexpr int level = level_set.value[j] << CODE_BITS, part = code_parts.part[c][j];
    if constexpr (j == 0 && part == level)
      out.t[j] = x;
    else if constexpr (j == 0)
      out.t[j] = add(x, set1(part - level));
    else if constexpr (j == LEVELS - 1)
      out.t[j] = sub(set1(level + part), x);
    else  // |x - level| + part
      out.t[j] = max(sub(x, set1(level - part)), sub(set1(level + part), x));
  });
  return out;
}

// Keeps the smaller of two keys in `so_far`; `first` says that it holds none yet.
template <bool first>
inline void keep_smaller(V& so_far, V key) {
  if constexpr (first)
    so_far = key;
  else
    so_far = min(so_far, key);
}

// The smallest key of the lanes, by the tree, from their wanted components: the red terms
// settle the cells, the green ones the groups, the blue ones the choice, each set of terms
// made when it is needed so that few vectors are live at once.
[[gnu::always_inline]] inline V nearest_key(V red, V green, V blue) {
  V cell[LEVELS][LEVELS];
  const Terms r = level_terms<0>(red);
  unrolled<LEVELS>([&](auto jb) {
    unrolled<LEVELS>([&](auto jg) {
      unrolled<ENTRIES>([&](auto k) {
        if constexpr (k >= FIRST && in_cell(k, jg, jb)) {
          V key = r.t[entry_level(k, 0)];
          if constexpr (code_parts.correction[k] != 0)
            key = add(key, set1(code_parts.correction[k]));
          keep_smaller<!cell_has_before(k, jg, jb)>(cell[jg][jb], key);
        }
      });
    });
  });
  V group[LEVELS];
  const Terms g = level_terms<1>(green);
  unrolled<LEVELS>([&](auto jb) {
    unrolled<LEVELS>([&](auto jg) {
      if constexpr (cell_used(jg, jb))
        keep_smaller<!group_has_before(jg, jb)>(group[jb], add(cell[jg][jb], g.t[jg]));
    });
  });
  V best = zero();
  const Terms b = level_terms<2>(blue);
  unrolled<LEVELS>([&](auto jb) {
    if constexpr (group_used(jb)) keep_smaller<!tree_has_before(jb)>(best, add(group[jb], b.t[jb]));
  });
  return best;
}

// The components of the chosen candidates from their keys' codes.
inline void chosen_levels(V key, V step, V level[3]) {
  unrolled<3>([&](auto c) {
    V q = key;
    if constexpr (level_shift(c) > 0) q = _mm_srli_epi16(key, level_shift(c));
    q = _mm_mullo_epi16(and_(q, set1((1 << LEVEL_BITS) - 1)), step);
    level[c] = LOWEST != 0 ? add(q, set1(LOWEST)) : q;
  });
}

// (carried + d) / 2 truncated toward zero, exact although the sum may not fit 16 bits: the
// floor of the half from the halves of both and their common low bit, plus one where the sum
// is odd and negative. The saturating sum has the sign of the true one.
inline V exact_half(V carried, V d) {
  const V one = set1(1);
  const V floor_half =
      add(add(_mm_srai_epi16(carried, 1), _mm_srai_epi16(d, 1)), and_(and_(carried, d), one));
  const V negative = _mm_cmpgt_epi16(zero(), adds(carried, d));
  return add(floor_half, and_(and_(xor_(carried, d), negative), one));
}
// The same for a sum that fits 16 bits: a negative sum is raised by one before the shift.
inline V fast_half(V sum) {
  return _mm_srai_epi16(add(sum, _mm_srli_epi16(sum, 15)), 1);
}

// ---------------------------------------------------------------------------------------
// The band.
//
// Lane l of the band dithers row l, at column t - 2l in step t: column x of a row needs the
// entry the row above left at column x, and updates entry x + 1, which the row above must
// have finished; two columns of lag give both, and every entry is read and written in the
// same order as row after row would.
//
// The error carried to the right stays in a register. What lane l leaves in the error rows at
// column x is what lane l + 1 reads at column x - 1 one step later: it moves down a lane from
// one step to the next instead of through memory. Only lane 0 reads the error rows (what the
// band above left) and only the last row's lane writes them.
//
// Each lane starts at column -1, where it takes the entry of column 0 of the row above as the
// error carried into column 0, and ends at column `columns`, where it passes on its carried
// error in place of a halved one (the entry right of the last column). Both ends, and every
// column outside the row, are handled as value-0 pixels, which choose nothing and pass
// nothing.

constexpr int LANES = 8;
static_assert(LANES == DITHER_BAND_ROWS);
constexpr int BAND_STEPS = DITHER_COLUMNS + 2 * LANES;  // columns -1 .. columns of the last lane

// The largest error entering a band for which no sum of the band overflows 16 bits. A row
// whose entering errors (those of its columns) are at most M in size carries at most 2M + D
// into a column, D being the largest difference of a source component (0 to 255) and a level,
// halves sums of at most 2M + 2D and leaves errors of at most M + D: the sums halved in row i
// of the band (from 1) are at most 2M + 2iD.
constexpr int LARGEST_STEP = 255 - LOWEST > HIGHEST ? 255 - LOWEST : HIGHEST;
constexpr int FAST_LIMIT = (std::numeric_limits<int16_t>::max() - 2 * LANES * LARGEST_STEP) / 2;
static_assert(FAST_LIMIT > 0);

// The band's store (dither_band.h): looked_up holds the source palette entries
// (DitherPicture::entry) of the pixels the lanes meet in the next steps, looked up
// DITHER_READ_AHEAD steps ahead, step s at s % LOOKED_UP (a column outside the row has value
// 0, no pixel); chosen the code each lane chose in each step, 0 for none; chosen_rows the
// same, one row per lane.

constexpr int LOOKED_UP = DITHER_LOOKED_UP;
static_assert(LOOKED_UP > DITHER_READ_AHEAD && (LOOKED_UP & (LOOKED_UP - 1)) == 0);
static_assert(BAND_STEPS == DITHER_BAND_STEPS);
DitherBandStore& band = dither_scratch.band;

// The palette components of the pixels the lanes meet in step s, and all ones for no pixel:
// the low and high halves of the entries, packed into lanes, and taken apart.
inline void load_entries(int s, V& r, V& g, V& b, V& none) {
  const V q0 = _mm_load_si128(reinterpret_cast<const V*>(band.looked_up[s % LOOKED_UP]));
  const V q1 = _mm_load_si128(reinterpret_cast<const V*>(band.looked_up[s % LOOKED_UP] + 4));
  const V rg = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(q0, 16), 16),
                               _mm_srai_epi32(_mm_slli_epi32(q1, 16), 16));
  const V bm = _mm_packs_epi32(_mm_srai_epi32(q0, 16), _mm_srai_epi32(q1, 16));
  r = and_(rg, set1(0xFF));
  g = _mm_srli_epi16(rg, 8);
  b = and_(bm, set1(0xFF));
  none = _mm_srai_epi16(bm, 15);
}

// Eight rows of eight bytes into eight columns: dst[i * dst_stride + j] = src[j * src_stride + i].
inline void transpose8(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride) {
  auto row = [&](int j) {
    return _mm_loadl_epi64(reinterpret_cast<const V*>(src + size_t(j) * src_stride));
  };
  const V t0 = _mm_unpacklo_epi8(row(0), row(1)), t1 = _mm_unpacklo_epi8(row(2), row(3));
  const V t2 = _mm_unpacklo_epi8(row(4), row(5)), t3 = _mm_unpacklo_epi8(row(6), row(7));
  const V u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const V u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const V v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                  _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<V*>(dst + size_t(2 * i) * dst_stride), v[i]);
    _mm_storel_epi64(reinterpret_cast<V*>(dst + size_t(2 * i + 1) * dst_stride),
                     _mm_srli_si128(v[i], 8));
  }
}

// A row's codes, one byte per column from column 0, into `groups` bytes of each plane row:
// plane byte i of eight columns holds bit i of each chosen index, the first column in bit 7.
// The bytes of each group are reversed so that the byte mask puts the first column on top.
template <int planes>
void plane_bytes(const uint8_t* chosen, uint8_t* out, int groups, int plane_row) {
  for (int g = 0; g < groups; g += 2) {
    V v = _mm_loadu_si128(reinterpret_cast<const V*>(chosen + 8 * g));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
    v = or_(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    unrolled<planes>([&](auto i) {
      int bits = _mm_movemask_epi8(_mm_slli_epi16(v, 7 - plane_bits.code_bit[i]));
      unrolled<plane_bits.misses[i]>([&](auto m) {
        bits ^=
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(plane_bits.miss_code[i][m]))));
      });
      uint8_t* row = out + i * plane_row + g;
      if (g + 1 < groups) {
        const uint16_t two = uint16_t(bits);  // the first group's byte first
        std::memcpy(row, &two, 2);
      } else {
        row[0] = uint8_t(bits);
      }
    });
  }
}

// The largest size of the error rows' entries 0 .. columns - 1 (-32768 counted as 32767).
int largest_error(int columns) {
  V high = zero(), low = zero();
  for (const int16_t* row : {error_red, error_green, error_blue})
    for (int x = 0; x < columns; x += 8) {
      const V v = _mm_loadu_si128(reinterpret_cast<const V*>(row + x));
      high = max(high, v);
      low = min(low, v);
    }
  high = max(high, sub(zero(), max(low, set1(-std::numeric_limits<int16_t>::max()))));
  alignas(16) int16_t lanes[8];
  _mm_store_si128(reinterpret_cast<V*>(lanes), high);
  int largest = 0;
  for (int16_t v : lanes) largest = v > largest ? v : largest;
  return largest;
}

struct Lanes {
  V carried[3];  // the error carried into each lane's column
  V passed[3];   // what each lane left for the row below in the step before
};

// Step s: lane l at column s - 1 - 2l. In the last steps (`end`) lanes reach column
// `columns`, where they pass on what they carry. `exact`: the halving for sums that may not
// fit 16 bits. Inlined into its loop, where the state stays in registers and the constants
// are loaded once.
template <bool exact, bool end>
[[gnu::always_inline]] inline void band_step(Lanes& st, int s, int columns, V step) {
  int16_t* const errors[3] = {error_red, error_green, error_blue};
  // The entries of the row above at each lane's next column: lane 0 from the error rows,
  // the others what the lane above passed on in the step before.
  V above[3];
  unrolled<3>([&](auto c) {
    above[c] = _mm_insert_epi16(_mm_slli_si128(st.passed[c], 2), end ? 0 : errors[c][s], 0);
  });
  V p[3], none;
  load_entries(s, p[0], p[1], p[2], none);
  V wanted[3];
  unrolled<3>([&](auto c) { wanted[c] = adds(st.carried[c], p[c]); });
  const V key = nearest_key(wanted[0], wanted[1], wanted[2]);
  const V code = andnot(none, and_(key, set1((1 << CODE_BITS) - 1)));
  _mm_storel_epi64(reinterpret_cast<V*>(band.chosen[s]), _mm_packus_epi16(code, code));
  V level[3];
  chosen_levels(key, step, level);
  V at_end = zero();
  if constexpr (end) {
    const V lane_lag = _mm_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14);
    at_end = _mm_cmpeq_epi16(lane_lag, set1(s - 1 - columns));
  }
  unrolled<3>([&](auto c) {
    const V carried = st.carried[c];
    // Without overflow the saturating sum is the wanted component itself.
    const V half = andnot(none, exact ? exact_half(carried, sub(p[c], level[c]))
                                      : fast_half(sub(wanted[c], level[c])));
    st.passed[c] = end ? or_(half, and_(at_end, carried)) : half;
    st.carried[c] = adds(above[c], half);
  });
}

// Each lane's pixels, and the source palette: what a step's entries are looked up from.
// Lane l's pixel of step s is byte s of dither_rows[l] + DITHER_ROW_PAD - 1 - 2l: one base
// for all lanes, each lane at a fixed distance from it.
struct Pixels {
  const uint8_t* base;
  const uint32_t* entry;
};
constexpr std::ptrdiff_t lane_offset(int l) {
  return std::ptrdiff_t(l) * DITHER_ROW_COPY + DITHER_ROW_PAD - 1 - 2 * l;
}
// The entries of step s. Scalar loads and stores, which the steps leave room for: done a few
// steps ahead inside the loop, they cost little.
inline void look_up(const Pixels& px, int s) {
  unrolled<LANES>(
      [&](auto l) { band.looked_up[s % LOOKED_UP][l] = px.entry[px.base[lane_offset(l) + s]]; });
}

// All steps of a band whose last row is row `last`; a whole band's last row is its last lane.
template <bool exact, bool whole>
void band_steps(const Pixels& px, int steps, int columns, int last) {
  for (int s = 0; s < DITHER_READ_AHEAD; ++s) look_up(px, s);
  Lanes st;
  unrolled<3>([&](auto c) { st.carried[c] = st.passed[c] = zero(); });
  const V step = set1(STEP);
  int16_t* const errors[3] = {error_red, error_green, error_blue};
  auto write_bottom = [&](int s) {
    const int bottom = s - 1 - 2 * last;  // the last row's column
    if (bottom < 0) return;
    unrolled<3>([&](auto c) {
      if constexpr (whole) {
        errors[c][bottom] = int16_t(_mm_extract_epi16(st.passed[c], LANES - 1));
      } else {
        alignas(16) int16_t lanes[LANES];
        _mm_store_si128(reinterpret_cast<V*>(lanes), st.passed[c]);
        errors[c][bottom] = lanes[last];
      }
    });
  };
  int s = 0;
  for (; s <= columns; ++s) {
    look_up(px, s + DITHER_READ_AHEAD);
    band_step<exact, false>(st, s, columns, step);
    write_bottom(s);
  }
  for (; s < steps; ++s) {
    look_up(px, s + DITHER_READ_AHEAD);
    band_step<exact, true>(st, s, columns, step);
    if (s - 1 - 2 * last <= columns) write_bottom(s);
  }
}

}  // namespace

void dither_band(const DitherPicture& p, int count, uint8_t* const* outputs) {
  const int columns = p.columns;
  // The last row's lane reaches column `columns` in step columns + 1 + 2 (count - 1).
  const int steps = (columns + 2 * count + 7) / 8 * 8;

  // Each lane's pixels in the steps where it meets them; no pixel beyond the band's rows.
  for (int l = count; l < LANES; ++l) std::memset(dither_rows[l], 0, sizeof dither_rows[l]);
  const Pixels px{&dither_rows[0][0], p.entry};

  const bool fast = largest_error(columns) <= FAST_LIMIT;
  if (count == LANES && fast)
    band_steps<false, true>(px, steps, columns, count - 1);
  else if (count == LANES)
    band_steps<true, true>(px, steps, columns, count - 1);
  else if (fast)
    band_steps<false, false>(px, steps, columns, count - 1);
  else
    band_steps<true, false>(px, steps, columns, count - 1);

  for (int s = 0; s < steps; s += 8)
    transpose8(band.chosen[s], LANES, &band.chosen_rows[0][s], BAND_STEPS + 16);
  const int groups = columns / 8 < p.plane_row ? columns / 8 : p.plane_row;
  for (int l = 0; l < count; ++l) {
    const uint8_t* row = band.chosen_rows[l] + 1 + 2 * l;  // column 0 of row l is at step 1 + 2l
    if (p.planes == 4)
      plane_bytes<4>(row, outputs[l], groups, p.plane_row);
    else
      plane_bytes<1>(row, outputs[l], groups, p.plane_row);
  }
}
#endif
