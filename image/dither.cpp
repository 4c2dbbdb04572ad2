// 256-colour chunky rows into the 16-colour display layouts by error diffusion.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dither_levels.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/platform.h"
#include "rows.h"

// A row of at most 648 columns is handled in groups of eight that end at column 647 at the
// latest, and the last column passes its error on to entry 648.
constexpr int ERROR_ENTRIES = DITHER_ERROR_ENTRIES;
static_assert((DITHER_MAX_ROW + 7) / 8 * 8 < ERROR_ENTRIES);
int16_t error_red[ERROR_ENTRIES];
int16_t error_green[ERROR_ENTRIES];
int16_t error_blue[ERROR_ENTRIES];

namespace {

const char spinner_chars[4] = {'|', '/', '-', '\\'};

// One step of the spinner: a backspace and the counter's character, then the next counter.
// Written out as the two characters the format "\b%c" makes: a row is too short a piece of
// work to format text for.
void spinner_step(int& spinner) {
  const char step[3] = {'\b', spinner_chars[spinner], 0};
  con_write(step);
  spinner = (spinner + 1) % 4;
}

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

constexpr int distance(int a, int b) {
  return a < b ? b - a : a - b;
}

struct NearestTable {
  uint16_t red_green[COMPONENT_VALUES * COMPONENT_VALUES][LEVELS];
  uint16_t blue[COMPONENT_VALUES][LEVELS];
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

// The most rows dithered at once: 16 in the lanes of AVX2 registers where the processor has
// them, 8 in those of SSE2, else 4 at a time with scalar code.
constexpr int MOST_ROWS = 16;
int rows_limit_setting = -1;  // -1: the widest the processor runs

int widest_rows() {
#if defined(ARTCONV_DITHER_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return 16;
#endif
#if defined(__SSE2__)
  return 8;
#else
  return ROWS_AT_ONCE;
#endif
}

int row_limit() {
  const int widest = widest_rows();
  if (rows_limit_setting < 0) return widest;
  const int wanted = rows_limit_setting >= 16 ? 16 : rows_limit_setting >= 8 ? 8 : ROWS_AT_ONCE;
  return wanted < widest ? wanted : widest;
}

#if defined(__SSE2__)
// Eight rows at once in the 16-bit lanes of SSE2 registers.
namespace sse2 {

using V = __m128i;
constexpr int LANES = 8;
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
inline V andnot(V a, V b) {
  return _mm_andnot_si128(a, b);
}
inline V or_(V a, V b) {
  return _mm_or_si128(a, b);
}
inline V xor_(V a, V b) {
  return _mm_xor_si128(a, b);
}
inline V cmpeq(V a, V b) {
  return _mm_cmpeq_epi16(a, b);
}
inline V cmpgt(V a, V b) {
  return _mm_cmpgt_epi16(a, b);
}
inline V srai1(V a) {
  return _mm_srai_epi16(a, 1);
}
inline V slli4(V a) {
  return _mm_slli_epi16(a, 4);
}
// Eight entries of four bytes: a byte transpose in three rounds leaves the reds and greens in
// one vector and the blues and the no-pixel marks in another.
inline void load_entries(const uint32_t* e, V& r, V& g, V& b, V& none) {
  const V q0 = _mm_load_si128(reinterpret_cast<const V*>(e));
  const V q1 = _mm_load_si128(reinterpret_cast<const V*>(e + 4));
  const V a = _mm_unpacklo_epi8(q0, q1), c = _mm_unpackhi_epi8(q0, q1);
  const V d = _mm_unpacklo_epi8(a, c), f = _mm_unpackhi_epi8(a, c);
  const V rg = _mm_unpacklo_epi8(d, f), bp = _mm_unpackhi_epi8(d, f);
  r = _mm_unpacklo_epi8(rg, zero());
  g = _mm_unpackhi_epi8(rg, zero());
  b = _mm_unpacklo_epi8(bp, zero());
  none = _mm_cmpeq_epi16(_mm_unpackhi_epi8(bp, zero()), set1(0xFF));
}
inline V shift_in(V v, int16_t e) {
  return _mm_insert_epi16(_mm_slli_si128(v, 2), e, 0);
}
inline int16_t last_lane(V v) {
  return int16_t(_mm_extract_epi16(v, LANES - 1));
}
inline void store_bytes(uint8_t* p, V v) {
  _mm_storel_epi64(reinterpret_cast<V*>(p), _mm_packus_epi16(v, v));
}
inline V columns_start() {
  return _mm_setr_epi16(-1, -3, -5, -7, -9, -11, -13, -15);
}

inline V absdiff(V c, V l) {
  return _mm_max_epi16(_mm_sub_epi16(c, l), _mm_sub_epi16(l, c));
}
// The levels from the bits of the index.
inline void levels(V k, V& lr, V& lg, V& lb) {
  auto bit = [&](int mask, int level) {
    const V m = set1(mask);
    return and_(cmpeq(and_(k, m), m), set1(level));
  };
  const V not13 = xor_(cmpeq(k, set1(13)), set1(-1));
  const V bright = bit(8, 21);
  lr = and_(not13, add(bright, bit(4, 42)));
  lg = and_(not13, sub(add(bright, bit(2, 42)), and_(cmpeq(k, set1(6)), set1(21))));
  lb = and_(not13, add(bright, bit(1, 42)));
}
inline void plane_bytes(const uint8_t* chosen, uint8_t* out, int groups, int planes,
                        int plane_row) {
  plane_bytes_of_groups(chosen, out, 0, groups, planes, plane_row);
}

#include "dither_band.inc"

}  // namespace sse2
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
      spinner_step(spinner);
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
  const int widest = row_limit();
  static uint8_t row_copies[MOST_ROWS][(DITHER_MAX_ROW + 7) / 8 * 8];
  RowState states[MOST_ROWS];
  for (uint32_t y = 0; y < height;) {
    const uint32_t left = height - y;
    const int count = left >= uint32_t(widest)   ? widest
                      : left >= 8 && widest >= 8 ? 8
                                                 : int(std::min<uint32_t>(left, ROWS_AT_ONCE));
    for (int i = 0; i < count; ++i) {
      spinner_step(spinner);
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
    if (count >= 8) {
      const uint8_t* pixels[MOST_ROWS];
      uint8_t* outputs[MOST_ROWS];
      for (int i = 0; i < count; ++i) pixels[i] = states[i].pixels, outputs[i] = states[i].out;
#if defined(ARTCONV_DITHER_AVX2)
      if (count == 16)
        dither_band_avx2(c.red, c.green, c.blue, c.columns, c.planes, c.plane_row, pixels, outputs);
#endif
#if defined(__SSE2__)
      if (count == 8)
        sse2::dither_band_rows(c.red, c.green, c.blue, c.columns, c.planes, c.plane_row, pixels,
                               outputs);
#endif
    } else {
      for (int i = 0; i < count; i += ROWS_AT_ONCE)
        dither_rows(c, states + i, count - i < ROWS_AT_ONCE ? count - i : ROWS_AT_ONCE);
    }
    y += uint32_t(count);
  }
}

int dither_row_limit(int limit) {
  if (limit > 0) rows_limit_setting = limit;
  if (limit == 0) rows_limit_setting = -1;
  return row_limit();
}
