// 256-colour chunky rows into the 16-colour display layouts by error diffusion.
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/convert.h"
#include "image/display.h"
#include "image/rows.h"
#include "platform/platform.h"
#include "resource/res_state.h"

// A row of at most 648 columns is handled in groups of eight that end at column 647 at the
// latest, and the last column passes its error on to entry 648.
constexpr int ERROR_ENTRIES = DITHER_ERROR_ENTRIES;
static_assert((DITHER_MAX_ROW + 7) / 8 * 8 < ERROR_ENTRIES);
int16_t error_red[ERROR_ENTRIES];
int16_t error_green[ERROR_ENTRIES];
int16_t error_blue[ERROR_ENTRIES];

namespace {

const char spinner_chars[4] = {'|', '/', '-', '\\'};

// The choice of entry: among display_palette entries 1 to 15 the smallest sum of absolute
// differences, the lowest index on ties.
//
// Every component of display_palette is 0, 21, 42 or 63. A component below 0 is the same
// distance further from every entry than 0 is, and one above 63 the same distance further
// than 63, so clamping each component to 0..63 shifts all fifteen distances alike and
// leaves the choice (ties included) unchanged.
//
// Comparing keys (distance << 4) | index picks the lowest index among equal distances. For
// a given clamped red and green, the entries fall into four groups by their blue level;
// within a group blue adds the same to every distance, so only the group's smallest key
// can win. The table holds those four keys for every (red, green), blue adds
// |blue - level| << 4 to each, and the smallest of the four is the choice.
constexpr int LEVELS = 4;
constexpr int COMPONENT_VALUES = 64;

constexpr int level_of(int component) {
  return component / 21;
}

constexpr int distance(int a, int b) {
  return a < b ? b - a : a - b;
}

struct NearestTable {
  uint16_t red_green[COMPONENT_VALUES * COMPONENT_VALUES][LEVELS];
  uint16_t blue[COMPONENT_VALUES][LEVELS];
};

// display_palette's values, restated for the compile-time table (checked below).
constexpr uint8_t palette_levels[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63},
};

constexpr NearestTable make_nearest_table() {
  NearestTable t{};
  for (int r = 0; r < COMPONENT_VALUES; ++r)
    for (int g = 0; g < COMPONENT_VALUES; ++g) {
      uint16_t* keys = t.red_green[r * COMPONENT_VALUES + g];
      for (int j = 0; j < LEVELS; ++j) keys[j] = std::numeric_limits<uint16_t>::max();
      for (int k = 1; k < 16; ++k) {
        const int d = distance(r, palette_levels[k][0]) + distance(g, palette_levels[k][1]);
        const int key = (d << 4) | k;
        uint16_t& slot = keys[level_of(palette_levels[k][2])];
        if (key < slot) slot = uint16_t(key);
      }
    }
  for (int b = 0; b < COMPONENT_VALUES; ++b)
    for (int j = 0; j < LEVELS; ++j) t.blue[b][j] = uint16_t(distance(b, 21 * j) << 4);
  return t;
}

constexpr NearestTable nearest_table = make_nearest_table();

// Every blue level has at least one entry, so no key stays at the filler.
static_assert(nearest_table.red_green[0][0] < 0x1000 && nearest_table.red_green[0][3] < 0x1000);

int clamp_component(int v) {
  return v < 0 ? 0 : v > COMPONENT_VALUES - 1 ? COMPONENT_VALUES - 1 : v;
}

int nearest_entry(int r, int g, int b) {
  const uint16_t* keys =
      nearest_table.red_green[clamp_component(r) * COMPONENT_VALUES + clamp_component(g)];
  const uint16_t* add = nearest_table.blue[clamp_component(b)];
  const int k0 = keys[0] + add[0], k1 = keys[1] + add[1];
  const int k2 = keys[2] + add[2], k3 = keys[3] + add[3];
  const int a = k0 < k1 ? k0 : k1, c = k2 < k3 ? k2 : k3;
  return (a < c ? a : c) & 15;
}

// In saturated areas the carried error grows by a fixed amount every row; it stops at the
// 16-bit limits instead of wrapping round to the opposite sign.
int saturate(int v) {
  constexpr int lo = std::numeric_limits<int16_t>::min(), hi = std::numeric_limits<int16_t>::max();
  return v < lo ? lo : v > hi ? hi : v;
}

// Bit i of an index in byte i: shifting one of these into an accumulator per pixel
// collects the plane bytes of a group of eight side by side.
constexpr std::array<uint32_t, 16> make_plane_bits() {
  std::array<uint32_t, 16> t{};
  for (uint32_t k = 0; k < 16; ++k)
    t[k] = (k & 1) | ((k >> 1 & 1) << 8) | ((k >> 2 & 1) << 16) | ((k >> 3 & 1) << 24);
  return t;
}
constexpr std::array<uint32_t, 16> plane_bits = make_plane_bits();

void pack_two_bit_row(const uint8_t* row, uint8_t* out, int a, int stored) {
  for (int s = 0; s < a && s / 4 < stored; s += 4) {
    uint8_t byte = 0;
    for (int x = s; x < s + 4; ++x) {
      uint8_t v = x < a ? row[x] : 0;
      byte = uint8_t((byte << 2) | (v & 3));
    }
    out[s / 4] = byte;
  }
}

// One picture row on its way through the error rows. The error carried into the current
// column is kept here rather than in the error rows: each column's entry is read once when
// the column before it is done and written back when the column itself is done.
struct RowState {
  const uint8_t* pixels;  // the row, zero up to the end of its last group
  uint8_t* out;           // its plane rows
  int red, green, blue;   // error carried into the current column
  uint32_t planes;        // plane bits of the current group, plane i in byte i
};

struct Conversion {
  int16_t red[256], green[256], blue[256];  // the source palette, black beyond its colours
  int columns;                              // whole groups: the columns each row visits
  int planes;
  uint16_t plane_row;
};

void start_row(RowState& s) {
  s.red = error_red[0];
  s.green = error_green[0];
  s.blue = error_blue[0];
  s.planes = 0;
}

// Column x of a row. A value-0 pixel takes index 0, clears its own entries and passes
// nothing on, which is what an error of 0 does: the code below treats it so without a branch.
inline void dither_pixel(const Conversion& c, RowState& s, int x) {
  const int v = s.pixels[x];
  const int r = s.red + c.red[v], g = s.green + c.green[v], b = s.blue + c.blue[v];
  const int chosen = nearest_entry(r, g, b);
  const int k = v ? chosen : 0;
  // Halving truncates toward zero: the unit of an odd error is dropped.
  const int hr = v ? (r - palette_levels[k][0]) / 2 : 0;
  const int hg = v ? (g - palette_levels[k][1]) / 2 : 0;
  const int hb = v ? (b - palette_levels[k][2]) / 2 : 0;
  error_red[x] = int16_t(hr);
  error_green[x] = int16_t(hg);
  error_blue[x] = int16_t(hb);
  s.red = saturate(error_red[x + 1] + hr);
  s.green = saturate(error_green[x + 1] + hg);
  s.blue = saturate(error_blue[x + 1] + hb);
  s.planes = (s.planes << 1) | plane_bits[size_t(k)];
  if ((x & 7) == 7) {
    if (x / 8 < c.plane_row)
      for (int i = 0; i < c.planes; ++i)
        s.out[i * c.plane_row + x / 8] = uint8_t(s.planes >> 8 * i);
    s.planes = 0;
  }
  if (x == c.columns - 1) {
    // The entry right of the last column holds what this row passed on.
    error_red[x + 1] = int16_t(s.red);
    error_green[x + 1] = int16_t(s.green);
    error_blue[x + 1] = int16_t(s.blue);
  }
}

// A row's first column takes the error the row above left in entry 0.
void step_row(const Conversion& c, RowState& s, int x) {
  if (x == 0) start_row(s);
  dither_pixel(c, s, x);
}

// Rows are dithered a few at a time, each a little behind the one above it. Column x of a
// row needs the column x the row above left in the error rows, and it updates the entry of
// column x + 1, which the row above must have finished; running row i at column t - 2i in
// step t gives both with a step to spare, and every entry is read and written in the same
// order as row after row would. The rows' work is independent within a step, so the
// processor overlaps their long chains of dependent operations.
constexpr int ROWS_AT_ONCE = 4;
constexpr int ROW_LAG = 2;

void dither_rows(const Conversion& c, RowState* rows, int count) {
  const int steps = c.columns + ROW_LAG * (count - 1);
  if (count == ROWS_AT_ONCE) {
    // Steps where every row is past its first column and not beyond its last.
    const int first = ROW_LAG * (ROWS_AT_ONCE - 1) + 1, last = c.columns;  // t in [first, last)
    for (int t = 0; t < steps; ++t) {
      if (t >= first && t < last) {
        dither_pixel(c, rows[0], t);
        dither_pixel(c, rows[1], t - ROW_LAG);
        dither_pixel(c, rows[2], t - 2 * ROW_LAG);
        dither_pixel(c, rows[3], t - 3 * ROW_LAG);
        continue;
      }
      for (int i = 0; i < ROWS_AT_ONCE; ++i) {
        const int x = t - ROW_LAG * i;
        if (x >= 0 && x < c.columns) step_row(c, rows[i], x);
      }
    }
    return;
  }
  for (int t = 0; t < steps; ++t)
    for (int i = 0; i < count; ++i) {
      const int x = t - ROW_LAG * i;
      if (x >= 0 && x < c.columns) step_row(c, rows[i], x);
    }
}

#if defined(__SSE2__)
// Eight rows at once in the 16-bit lanes of SSE2 registers, lane l dithering row y + l at
// column t - 2l in step t: the same wavefront as above, one row per lane. The error carried
// to the right stays in a register. What lane l leaves in the error rows at column x is what
// lane l + 1 reads at column x - 1, one step later: it moves down a lane from one step to the
// next instead of through memory. Only lane 0 reads the error rows (what the band above left)
// and only lane 7 writes them.
//
// Each lane starts at column -1, where it takes the entry of column 0 of the row above as the
// error carried into column 0, and ends at column `columns`, where it passes on its carried
// error in place of a halved one (the entry right of the last column). Both ends, and every
// column outside the row, are handled as value-0 pixels, which choose index 0 and pass nothing.
constexpr int LANES = 8;
constexpr int BAND_COLUMNS = (DITHER_MAX_ROW + 7) / 8 * 8;
constexpr int BAND_STEPS = BAND_COLUMNS + 2 * (LANES - 1) + 2;  // columns -1 .. columns of lane 7
constexpr int16_t NO_PIXEL = -1;  // a value-0 pixel or no pixel; palette components are 0..255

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

struct Band {
  // Source palette components of the pixel each lane meets in each step, NO_PIXEL for value 0:
  // red, green and blue in the low three 16-bit quarters of each lane's entry.
  alignas(16) uint64_t pixels[BAND_STEPS][LANES];
  alignas(16) uint8_t chosen[BAND_STEPS][LANES];       // the index each lane chose
  alignas(16) uint8_t chosen_rows[LANES][BAND_STEPS];  // the same, one row per lane
};

constexpr uint64_t no_pixel_entry = uint64_t(uint16_t(NO_PIXEL)) * 0x0000000100010001u;

// The red, green and blue of the eight lanes of one step: four pairs of lanes into three
// vectors of eight.
inline void load_step(const uint64_t* entries, __m128i& red, __m128i& green, __m128i& blue) {
  const __m128i* p = reinterpret_cast<const __m128i*>(entries);
  const __m128i q0 = _mm_load_si128(p), q1 = _mm_load_si128(p + 1);
  const __m128i q2 = _mm_load_si128(p + 2), q3 = _mm_load_si128(p + 3);
  const __m128i a = _mm_unpacklo_epi16(q0, q1), b = _mm_unpackhi_epi16(q0, q1);  // lanes 0 2, 1 3
  const __m128i c = _mm_unpacklo_epi16(q2, q3), d = _mm_unpackhi_epi16(q2, q3);  // lanes 4 6, 5 7
  const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
  const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
  red = _mm_unpacklo_epi64(e, g);
  green = _mm_unpackhi_epi64(e, g);
  blue = _mm_unpacklo_epi64(f, h);
}

// Eight steps of eight lanes' bytes into eight lanes' rows of eight steps.
inline void transpose_chosen(const uint8_t (*steps)[LANES], uint8_t (*rows)[BAND_STEPS], int s) {
  auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(steps[s + i])); };
  const __m128i t0 = _mm_unpacklo_epi8(row(0), row(1)), t1 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i t2 = _mm_unpacklo_epi8(row(4), row(5)), t3 = _mm_unpacklo_epi8(row(6), row(7));
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                        _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2 * i] + s), v[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2 * i + 1] + s), _mm_srli_si128(v[i], 8));
  }
}

// The four distances |c - level| << 4 of the clamped components c << 4 of eight lanes.
struct Distances {
  __m128i d[LEVELS];
};

inline Distances level_distances(__m128i component) {
  const __m128i c =
      _mm_slli_epi16(_mm_max_epi16(_mm_min_epi16(component, _mm_set1_epi16(COMPONENT_VALUES - 1)),
                                   _mm_setzero_si128()),
                     4);
  const __m128i l1 = _mm_set1_epi16(21 << 4), l2 = _mm_set1_epi16(42 << 4),
                l3 = _mm_set1_epi16(63 << 4);
  Distances d;
  d.d[0] = c;
  d.d[1] = _mm_max_epi16(_mm_sub_epi16(c, l1), _mm_sub_epi16(l1, c));
  d.d[2] = _mm_max_epi16(_mm_sub_epi16(c, l2), _mm_sub_epi16(l2, c));
  d.d[3] = _mm_sub_epi16(l3, c);
  return d;
}

// (a + b) / 2 truncated toward zero, exact although a + b may not fit 16 bits: the floor of
// the half from the halves of both and their common low bit, plus one where the sum is odd
// and negative. The saturating sum has the sign of the true one.
inline __m128i half_toward_zero(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i floor_half =
      _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)),
                    _mm_and_si128(_mm_and_si128(a, b), one));
  const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), _mm_adds_epi16(a, b));
  return _mm_add_epi16(floor_half,
                       _mm_and_si128(_mm_and_si128(_mm_xor_si128(a, b), negative), one));
}

void dither_band(const Conversion& c, RowState* rows) {
  static Band band;
  uint64_t entry_of[256];
  entry_of[0] = no_pixel_entry;
  for (int v = 1; v < 256; ++v)
    entry_of[v] = uint64_t(uint16_t(c.red[v])) | uint64_t(uint16_t(c.green[v])) << 16 |
                  uint64_t(uint16_t(c.blue[v])) << 32;
  const int columns = c.columns, steps = columns + 2 * (LANES - 1) + 2;  // a multiple of 8
  // Step s is t = s - 1; lane l is at column s - 1 - 2l.
  for (int l = 0; l < LANES; ++l) {
    const uint8_t* px = rows[l].pixels;
    for (int s = 0; s <= 2 * l; ++s) band.pixels[s][l] = no_pixel_entry;
    for (int x = 0; x < columns; ++x) band.pixels[x + 1 + 2 * l][l] = entry_of[px[x]];
    for (int s = columns + 1 + 2 * l; s < steps; ++s) band.pixels[s][l] = no_pixel_entry;
  }

  const __m128i no_pixel = _mm_set1_epi16(NO_PIXEL), fifteen = _mm_set1_epi16(15),
                one = _mm_set1_epi16(1), end = _mm_set1_epi16(int16_t(columns));
  __m128i x = _mm_setr_epi16(-1, -3, -5, -7, -9, -11, -13, -15);
  __m128i carried_r = _mm_setzero_si128(), carried_g = carried_r, carried_b = carried_r;
  __m128i passed_r = carried_r, passed_g = carried_r, passed_b = carried_r;
  for (int s = 0; s < steps; ++s) {
    // The entries of the row above at each lane's next column: lane 0 from the error rows,
    // the others what the lane above passed on in the step before.
    const int e = s <= columns ? s : 0;
    const __m128i above_r = _mm_insert_epi16(_mm_slli_si128(passed_r, 2), error_red[e], 0);
    const __m128i above_g = _mm_insert_epi16(_mm_slli_si128(passed_g, 2), error_green[e], 0);
    const __m128i above_b = _mm_insert_epi16(_mm_slli_si128(passed_b, 2), error_blue[e], 0);

    __m128i pr, pg, pb;
    load_step(band.pixels[s], pr, pg, pb);
    const __m128i zero = _mm_cmpeq_epi16(pr, no_pixel);

    // The sums only choose the entry, through their clamped components: saturating them
    // changes no clamp.
    const Distances dr = level_distances(_mm_adds_epi16(carried_r, pr));
    const Distances dg = level_distances(_mm_adds_epi16(carried_g, pg));
    const Distances db = level_distances(_mm_adds_epi16(carried_b, pb));
    // As in the table above: the keys of red and green per entry, the smallest of each blue
    // level's entries, that level's blue distance added, and the smallest of the four. The
    // sums of red and green that two entries share are computed once.
    auto rg_key = [&](int k) {
      return _mm_add_epi16(
          _mm_add_epi16(dr.d[level_of(palette_levels[k][0])], dg.d[level_of(palette_levels[k][1])]),
          _mm_set1_epi16(int16_t(k)));
    };
    auto min4 = [](__m128i p, __m128i q, __m128i r, __m128i t) {
      return _mm_min_epi16(_mm_min_epi16(p, q), _mm_min_epi16(r, t));
    };
    static_assert(level_of(palette_levels[2][2]) == 0 && level_of(palette_levels[4][2]) == 0 &&
                  level_of(palette_levels[6][2]) == 0 && level_of(palette_levels[13][2]) == 0 &&
                  level_of(palette_levels[8][2]) == 1 && level_of(palette_levels[10][2]) == 1 &&
                  level_of(palette_levels[12][2]) == 1 && level_of(palette_levels[14][2]) == 1 &&
                  level_of(palette_levels[1][2]) == 2 && level_of(palette_levels[3][2]) == 2 &&
                  level_of(palette_levels[5][2]) == 2 && level_of(palette_levels[7][2]) == 2 &&
                  level_of(palette_levels[9][2]) == 3 && level_of(palette_levels[11][2]) == 3 &&
                  level_of(palette_levels[15][2]) == 3);
    const __m128i blue0 = _mm_add_epi16(min4(rg_key(2), rg_key(4), rg_key(6), rg_key(13)), db.d[0]);
    const __m128i blue1 =
        _mm_add_epi16(min4(rg_key(8), rg_key(10), rg_key(12), rg_key(14)), db.d[1]);
    const __m128i blue2 = _mm_add_epi16(min4(rg_key(1), rg_key(3), rg_key(5), rg_key(7)), db.d[2]);
    const __m128i blue3 =
        _mm_add_epi16(_mm_min_epi16(_mm_min_epi16(rg_key(9), rg_key(11)), rg_key(15)), db.d[3]);
    const __m128i best = min4(blue0, blue1, blue2, blue3);
    const __m128i k = _mm_andnot_si128(zero, _mm_and_si128(best, fifteen));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(band.chosen[s]), _mm_packus_epi16(k, k));

    // The levels of the chosen index from its bits.
    auto bit = [&](int mask, int level) {
      const __m128i m = _mm_set1_epi16(int16_t(mask));
      return _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(k, m), m), _mm_set1_epi16(int16_t(level)));
    };
    const __m128i not13 = _mm_xor_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(13)), no_pixel);
    const __m128i bright = bit(8, 21);
    const __m128i lr = _mm_and_si128(not13, _mm_add_epi16(bright, bit(4, 42)));
    const __m128i lg = _mm_and_si128(
        not13,
        _mm_sub_epi16(_mm_add_epi16(bright, bit(2, 42)),
                      _mm_and_si128(_mm_cmpeq_epi16(k, _mm_set1_epi16(6)), _mm_set1_epi16(21))));
    const __m128i lb = _mm_and_si128(not13, _mm_add_epi16(bright, bit(1, 42)));

    const __m128i hr = _mm_andnot_si128(zero, half_toward_zero(carried_r, _mm_sub_epi16(pr, lr)));
    const __m128i hg = _mm_andnot_si128(zero, half_toward_zero(carried_g, _mm_sub_epi16(pg, lg)));
    const __m128i hb = _mm_andnot_si128(zero, half_toward_zero(carried_b, _mm_sub_epi16(pb, lb)));

    // A lane at column `columns` passes on the error it carried out of its last column.
    const __m128i at_end = _mm_cmpeq_epi16(x, end);
    passed_r = _mm_or_si128(hr, _mm_and_si128(at_end, carried_r));
    passed_g = _mm_or_si128(hg, _mm_and_si128(at_end, carried_g));
    passed_b = _mm_or_si128(hb, _mm_and_si128(at_end, carried_b));
    carried_r = _mm_adds_epi16(above_r, hr);
    carried_g = _mm_adds_epi16(above_g, hg);
    carried_b = _mm_adds_epi16(above_b, hb);

    const int bottom = s - 1 - 2 * (LANES - 1);  // lane 7's column
    if (bottom >= 0) {
      error_red[bottom] = int16_t(_mm_extract_epi16(passed_r, LANES - 1));
      error_green[bottom] = int16_t(_mm_extract_epi16(passed_g, LANES - 1));
      error_blue[bottom] = int16_t(_mm_extract_epi16(passed_b, LANES - 1));
    }
    x = _mm_add_epi16(x, one);
  }

  // Plane byte p of eight columns: bit p of each column's index, the first column in bit 7.
  // The product gathers bit 8i of the masked word (column i: SSE2 targets are little-endian)
  // into bit 63 - i without carries.
  for (int s = 0; s < steps; s += 8) transpose_chosen(band.chosen, band.chosen_rows, s);
  const int groups = columns / 8 < c.plane_row ? columns / 8 : c.plane_row;
  for (int l = 0; l < LANES; ++l) {
    const uint8_t* chosen = band.chosen_rows[l] + 1 + 2 * l;  // column 0 of row l
    uint8_t* out = rows[l].out;
    for (int g = 0; g < groups; ++g) {
      uint64_t eight;
      std::memcpy(&eight, chosen + 8 * g, 8);
      for (int i = 0; i < c.planes; ++i)
        out[i * c.plane_row + g] =
            uint8_t((((eight >> i) & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
    }
  }
}
#endif

}  // namespace

void dither_to_planar(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                      uint16_t source_row_length, uint16_t palette_colours) {
  const int bits = display_bits;
  if ((bits != 1 && bits != 2 && bits != 4) || source_row_length > DITHER_MAX_ROW) return;
  for (int x = 0; x < ERROR_ENTRIES; ++x) error_red[x] = error_green[x] = error_blue[x] = 0;
  int spinner = 0;

  const uint16_t width = bitmap_header.width, height = bitmap_header.height;
  const uint16_t plane_row = row_bytes(width, pixel_depth[bits]);
  const int planes = bits == 2 ? 1 : bits;
  const size_t out_stride = size_t(plane_row) * planes;
  const uint8_t* palette = block + IMAGE_HEADER;
  const uint16_t colours = palette_colours > 256 ? 256 : palette_colours;

  SourceRows rows;
  source_rows_begin(rows, source, source_row_length, destination, out_stride, height);
  if (bits == 2) {
    for (uint32_t y = 0; y < height; ++y) {
      con_printf("\b%c", spinner_chars[spinner]);
      spinner = (spinner + 1) % 4;
      pack_two_bit_row(source_row(rows, y), destination + y * out_stride, source_row_length,
                       plane_row);
    }
    return;
  }

  // The source palette is read only up to the highest value met so far, as far as the
  // block has colours: the pixels alone say how much of the palette the block holds.
  Conversion c;
  std::memset(c.red, 0, sizeof c.red);
  std::memset(c.green, 0, sizeof c.green);
  std::memset(c.blue, 0, sizeof c.blue);
  int palette_read = 0;  // entries 0 .. palette_read - 1 are in c
  c.columns = (source_row_length + 7) / 8 * 8;
  c.planes = planes;
  c.plane_row = plane_row;

  // Each row is copied before any output of its group is stored: a destination that shares
  // the source's buffer may overwrite a row of the group (never a row of a later group).
#if defined(__SSE2__)
  constexpr int GROUP = LANES;
#else
  constexpr int GROUP = ROWS_AT_ONCE;
#endif
  static uint8_t row_copies[GROUP][(DITHER_MAX_ROW + 7) / 8 * 8];
  RowState states[GROUP];
  for (uint32_t y = 0; y < height; y += GROUP) {
    const int count = int(height - y < GROUP ? height - y : GROUP);
    for (int i = 0; i < count; ++i) {
      con_printf("\b%c", spinner_chars[spinner]);
      spinner = (spinner + 1) % 4;
      std::memcpy(row_copies[i], source_row(rows, y + uint32_t(i)), source_row_length);
      std::memset(row_copies[i] + source_row_length, 0, size_t(c.columns - source_row_length));
      uint8_t highest = 0;
      for (int x = 0; x < source_row_length; ++x)
        highest = row_copies[i][x] > highest ? row_copies[i][x] : highest;
      for (; highest > 0 && palette_read <= highest && palette_read < colours; ++palette_read) {
        c.red[palette_read] = palette[3 * palette_read];
        c.green[palette_read] = palette[3 * palette_read + 1];
        c.blue[palette_read] = palette[3 * palette_read + 2];
      }
      states[i].pixels = row_copies[i];
      states[i].out = destination + (y + uint32_t(i)) * out_stride;
    }
#if defined(__SSE2__)
    if (count == LANES) {
      dither_band(c, states);
      continue;
    }
#endif
    for (int i = 0; i < count; i += ROWS_AT_ONCE)
      dither_rows(c, states + i, count - i < ROWS_AT_ONCE ? count - i : ROWS_AT_ONCE);
  }
}
