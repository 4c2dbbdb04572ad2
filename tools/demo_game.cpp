// demo_game: writes a game directory for artconv to convert: the four packs and loose
// pictures in every stored form the loader reads, drawn procedurally (landscapes,
// characters, offices, gradients, shapes), with a few names left missing.
//
// The file formats are written here from their definitions (IFF ILBM and PBM with and
// without ByteRun1 bodies, PCX of 1 bit, 2 bits, 4 planes and 8 bits, "NONE", "RLE " and
// "LZSS" resource records); only the LZSS stream and the name CRC come from the engine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "platform/platform.h"
#include "resource/engine.h"
#include "resource/lzss.h"
#include "resource/pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Components run nominally from 0 to 1, but scale, the dither offset and the shades of the 8-plane
// palette can carry them outside that range. Nothing clamps them on the way; to8 and to6 do it
// when a palette is written.
struct Rgb {
  float r, g, b;
};

float clamp01(float x) {
  return x < 0 ? 0 : (x > 1 ? 1 : x);
}
// floor rather than a cast to int, so a negative x also lands in 0 to 1: -0.25 gives 0.75.
float frac(float x) {
  return x - std::floor(x);
}
// t is clamped here, so callers pass raw distances such as v / 0.55f and get plain b once past the
// end of the blend.
Rgb mix(Rgb a, Rgb b, float t) {
  t = clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, float k) {
  return {a.r * k, a.g * k, a.b * k};
}
// A repeatable pseudo-random value from 0 to 1 inclusive. The products wrap in unsigned
// arithmetic, which is well defined, so the same coordinates give the same value on each run and
// the pictures come out identical.
float hash2(int x, int y) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
// HSL to RGB with h in turns, so any h wraps round. The sector of h places the chroma c and the
// in-between x, then m lifts all three to the lightness. For h 0.5, s 1, l 0.5: the sector value
// is 3, c and x are 1, m is 0, giving {0, 1, 1}, cyan.
Rgb hue(float h, float s, float l) {
  h = frac(h) * 6;
  float c = (1 - std::fabs(2 * l - 1)) * s, x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
  Rgb t = h < 1   ? Rgb{c, x, 0}
          : h < 2 ? Rgb{x, c, 0}
          : h < 3 ? Rgb{0, c, x}
          : h < 4 ? Rgb{0, x, c}
          : h < 5 ? Rgb{x, 0, c}
                  : Rgb{c, 0, x};
  float m = l - c / 2;
  return {t.r + m, t.g + m, t.b + m};
}

// ---- scenes: (u, v) run over the picture, v downwards; aspect is width / height.

enum Scene { LANDSCAPE, SUNSET, NIGHT, CHARACTER, OFFICE, PLASMA, SHAPES };

// Paints from back to front, each layer overwriting c: sky, sun, stars, far ridge, near hill,
// water, trees, then the tint of the mood. Moving a layer changes what hides what. mood indexes
// the three colour tables and must be 0 to 2; var shifts the sun, the hill lines and the trees.
Rgb landscape(float u, float v, int var, int mood, int px, int py) {
  static const Rgb sky_top[3] = {{0.15f, 0.35f, 0.8f}, {0.35f, 0.1f, 0.4f}, {0.0f, 0.0f, 0.1f}};
  static const Rgb sky_low[3] = {{0.7f, 0.85f, 1.0f}, {1.0f, 0.55f, 0.2f}, {0.1f, 0.1f, 0.3f}};
  static const Rgb sun[3] = {{1.0f, 0.95f, 0.6f}, {1.0f, 0.8f, 0.3f}, {0.9f, 0.9f, 0.8f}};
  Rgb c = mix(sky_top[mood], sky_low[mood], v / 0.55f);
  float sx = 0.2f + 0.6f * frac(float(var) * 0.37f), sy = mood == 1 ? 0.38f : 0.2f;
  // The factor 1.6 is 320 / 200, which makes the disc round in a picture of that shape; in other
  // shapes it becomes an oval.
  float d = std::hypot((u - sx) * 1.6f, v - sy);
  if (d < 0.07f)
    c = sun[mood];
  else
    c = mix(c, sun[mood], 0.5f * clamp01(1 - d / 0.3f) * clamp01(1 - d / 0.3f));
  // About 0.7 % of the cells become stars. They are set before the ridges, so the hills cover
  // those that fall behind them. px and py count cells of a 320 x 200 grid, not real pixels, so a
  // 640 x 400 picture shows the same stars, twice as large.
  if (mood == 2 && hash2(px, py) > 0.993f && v < 0.45f) c = {1, 1, 1};
  float ridge1 =
      0.40f + 0.07f * std::sin(u * 9 + float(var)) + 0.04f * std::sin(u * 23 + float(var) * 1.7f);
  if (v > ridge1) {
    c = mix(Rgb{0.45f, 0.45f, 0.6f}, Rgb{0.3f, 0.3f, 0.45f}, (v - ridge1) * 5);
    // A snow cap: a band 0.025 deep along the ridge line, only where the line rises above 0.37 (v
    // grows downwards, so smaller is higher).
    if (v < ridge1 + 0.025f && ridge1 < 0.37f) c = {0.95f, 0.95f, 1.0f};
  }
  float ridge2 =
      0.58f + 0.05f * std::sin(u * 5 + float(var) * 2.1f) + 0.03f * std::sin(u * 13 + float(var));
  if (v > ridge2) c = mix(Rgb{0.3f, 0.65f, 0.2f}, Rgb{0.1f, 0.35f, 0.08f}, (v - ridge2) * 3);
  // The water is a trapezoid whose half-width shrinks from 0.22 at v = 0.8 to 0.12 at v = 0.9.
  if (v > 0.8f && v < 0.9f && std::fabs(u - 0.6f) < 0.22f - (v - 0.8f)) {
    c = mix(sky_low[mood], Rgb{0.1f, 0.3f, 0.6f}, (v - 0.8f) * 8);
  }
  for (int k = 0; k < 7; k++) {
    // Steps of 0.618, wrapped into 0 to 1, spread the seven trees over the width without regular
    // spacing or clumps.
    float tx = frac(float(k) * 0.618f + float(var) * 0.13f);
    // This is the ridge2 curve taken at the tree's own tx and lowered by 0.10, so the foot stands
    // on the near hill. The two sine terms must stay equal to those of ridge2, or the trees leave
    // the ground.
    float base = 0.6f + 0.05f * std::sin(tx * 5 + float(var) * 2.1f) +
                 0.03f * std::sin(tx * 13 + float(var)) + 0.08f;
    float top = base - 0.14f;
    // The crown is a triangle: half-width 0 at top, growing to 0.035 at base. The trunk continues
    // below base for 0.025.
    if (v > top && v < base && std::fabs(u - tx) < 0.035f * (v - top) / 0.14f)
      c = {0.05f, 0.3f, 0.1f};
    if (v >= base && v < base + 0.025f && std::fabs(u - tx) < 0.006f) c = {0.4f, 0.25f, 0.1f};
  }
  // The tint comes last so that it colours the sky, hills and trees together.
  if (mood == 2) c = scale(mix(c, Rgb{0.1f, 0.1f, 0.3f}, 0.4f), 0.7f);
  if (mood == 1) c = mix(c, Rgb{1.0f, 0.5f, 0.2f}, 0.2f);
  return c;
}

// x is measured from the middle in units of the picture height, so the figure keeps its
// proportions in the 200 x 240 pictures as well as in the wide ones. Body, neck, head, hair, eyes
// and mouth are painted in that order, each over the one before. Skin repeats every 3 values of
// var and hair every 4, so a pairing returns after 12.
Rgb character(float u, float v, float aspect, int var) {
  float x = (u - 0.5f) * aspect, y = v;
  Rgb c = mix(hue(float(var) * 0.13f, 0.5f, 0.55f), hue(float(var) * 0.13f, 0.6f, 0.25f), v);
  Rgb skin = var % 3 == 0   ? Rgb{0.95f, 0.75f, 0.6f}
             : var % 3 == 1 ? Rgb{0.75f, 0.5f, 0.35f}
                            : Rgb{0.5f, 0.33f, 0.22f};
  Rgb shirt = hue(float(var) * 0.13f + 0.5f, 0.7f, 0.45f);
  Rgb hair = var % 4 == 0   ? Rgb{0.2f, 0.12f, 0.05f}
             : var % 4 == 1 ? Rgb{0.9f, 0.75f, 0.3f}
             : var % 4 == 2 ? Rgb{0.6f, 0.2f, 0.1f}
                            : Rgb{0.1f, 0.1f, 0.1f};
  // The shoulders widen downwards, from a half-width of 0.12 at y = 0.58 to about 0.37 at the
  // bottom edge.
  if (y > 0.58f && std::fabs(x) < 0.12f + (y - 0.58f) * 0.6f)
    c = scale(shirt, 1.0f - std::fabs(x) * 0.8f);
  if (std::fabs(x) < 0.045f && y > 0.45f && y < 0.6f) c = scale(skin, 0.85f);
  float hx = x / 0.13f, hy = (y - 0.35f) / 0.16f;
  if (hx * hx + hy * hy < 1) c = scale(skin, 1.0f - 0.25f * std::fabs(hx));
  float rx = x / 0.145f, ry = (y - 0.3f) / 0.14f;
  // The hair ellipse is a little larger than the head and sits higher. The second test cuts it off
  // at the forehead, lower towards the sides; without it the hair would cover the face painted
  // just before.
  if (rx * rx + ry * ry < 1 && y < 0.29f + 0.03f * std::fabs(rx)) c = hair;
  for (float ex : {-0.05f, 0.05f}) {
    float d = std::hypot(x - ex, y - 0.35f);
    if (d < 0.02f) c = {1, 1, 1};
    if (d < 0.01f) c = {0.1f, 0.15f, 0.3f};
  }
  if (y > 0.425f && y < 0.44f && std::fabs(x) < 0.045f - (y - 0.425f)) c = {0.6f, 0.1f, 0.1f};
  return c;
}

Rgb office(float u, float v, int var) {
  Rgb wall = hue(0.08f + float(var) * 0.11f, 0.3f, 0.7f);
  Rgb c;
  float a = std::fabs(u - 0.5f);
  float top = 0.15f, bottom = 0.6f;
  if (a > 0.25f) {
    float s = (a - 0.25f) / 0.25f;
    top = 0.15f - 0.15f * s;
    bottom = 0.6f + 0.4f * s;
  }
  if (v < top) {
    c = {0.85f, 0.85f, 0.8f};
  } else if (v > bottom) {
    // z stands for depth: about 6.7 at v = 0.6 and 1.8 at v = 1, so the squares shrink towards the
    // wall. The floor starts no higher than 0.6, which keeps the divisor at 0.15 or more. floor,
    // unlike a cast, keeps the squares left of the middle the same width as those on the right.
    float z = 1.0f / (v - 0.45f);
    int checker = (int(std::floor((u - 0.5f) * z * 4)) + int(std::floor(z * 3))) & 1;
    c = checker ? Rgb{0.55f, 0.4f, 0.25f} : Rgb{0.4f, 0.28f, 0.15f};
  } else {
    c = a > 0.25f ? scale(wall, 0.75f) : wall;
  }
  if (u > 0.3f && u < 0.45f && v > 0.22f && v < 0.42f) {
    c = mix(Rgb{0.3f, 0.5f, 0.9f}, Rgb{0.8f, 0.9f, 1.0f}, (v - 0.22f) * 5);
    if (std::fabs(u - 0.375f) < 0.004f || std::fabs(v - 0.32f) < 0.005f) c = {0.9f, 0.9f, 0.9f};
  }
  // Only rooms with an even var have a picture on the wall; its frame is painted over the
  // outermost 0.01 on each side.
  if (var % 2 == 0 && u > 0.55f && u < 0.7f && v > 0.2f && v < 0.32f) {
    c = hue(float(var) * 0.3f, 0.6f, 0.5f);
    if (u < 0.56f || u > 0.69f || v < 0.21f || v > 0.31f) c = {0.3f, 0.2f, 0.1f};
  }
  if (u > 0.48f && u < 0.74f && v > 0.5f && v < 0.53f) c = {0.5f, 0.3f, 0.15f};
  if ((std::fabs(u - 0.5f) < 0.008f || std::fabs(u - 0.72f) < 0.008f) && v >= 0.53f && v < 0.66f)
    c = {0.35f, 0.2f, 0.1f};
  // The dark box ends at v = 0.5, where the desk top begins, so it stands on the desk; the
  // coloured part is its inner area.
  if (u > 0.54f && u < 0.64f && v > 0.41f && v < 0.5f) {
    c = (u > 0.55f && u < 0.63f && v > 0.42f && v < 0.48f)
            ? hue(0.35f + float(var) * 0.2f, 0.7f, 0.5f)
            : Rgb{0.15f, 0.15f, 0.15f};
  }
  if (std::hypot((u - 0.5f) * 2, (v - 0.05f) * 4) < 0.12f) c = {1.0f, 1.0f, 0.8f};
  return c;
}

Rgb plasma(float u, float v, int var) {
  float f = float(var);
  return {0.5f + 0.5f * std::sin(u * 6.3f + f), 0.5f + 0.5f * std::sin(v * 5 + u * 3 + f * 2),
          0.5f + 0.5f * std::sin((u + v) * 4 - f + std::sin(v * 7) * 0.8f)};
}

// Seven shapes over a diagonal gradient. Places, sizes and colours come from hash2 seeded with var
// and k, so a given var repeats exactly, and a later shape covers an earlier one. x and cx are in
// units of the height, which keeps discs round.
Rgb shapes(float u, float v, float aspect, int var) {
  Rgb c = mix(hue(float(var) * 0.2f, 0.4f, 0.8f), hue(float(var) * 0.2f + 0.3f, 0.5f, 0.3f),
              u * 0.5f + v * 0.5f);
  float x = u * aspect;
  for (int k = 0; k < 7; k++) {
    float cx = (0.1f + 0.8f * hash2(var, k * 3)) * aspect, cy = 0.1f + 0.8f * hash2(var, k * 3 + 1);
    float r = 0.08f + 0.15f * hash2(var, k * 3 + 2);
    Rgb col = hue(hash2(k, var), 0.8f, 0.5f);
    int kind = (k + var) % 3;
    // The disc is brightest (1.1) at a point r / 3 up and left of its centre and falls to about
    // 0.36 at the opposite rim. Kind 2 is a triangle with its tip at dy = -r and a half-width of r
    // at dy = r.
    float dx = x - cx, dy = v - cy;
    if (kind == 0 && dx * dx + dy * dy < r * r)
      c = scale(col, 1.1f - 0.5f * std::hypot(dx + r / 3, dy + r / 3) / r);
    if (kind == 1 && std::fabs(dx) < r && std::fabs(dy) < r * 0.7f) c = col;
    if (kind == 2 && dy > -r && dy < r && std::fabs(dx) < (dy + r) * 0.5f) c = scale(col, 0.9f);
  }
  return c;
}

// One painter serves the three outdoor scenes, told apart by mood 0, 1 and 2. The final return is
// reached only by a value that is no enumerator.
Rgb render(Scene s, float u, float v, float aspect, int var, int px, int py) {
  switch (s) {
    case LANDSCAPE:
      return landscape(u, v, var, 0, px, py);
    case SUNSET:
      return landscape(u, v, var, 1, px, py);
    case NIGHT:
      return landscape(u, v, var, 2, px, py);
    case CHARACTER:
      return character(u, v, aspect, var);
    case OFFICE:
      return office(u, v, var);
    case PLASMA:
      return plasma(u, v, var);
    case SHAPES:
      return shapes(u, v, aspect, var);
  }
  return {0, 0, 0};
}

// ---- quantising

struct Palette {
  // The position in the vector is the pixel value, so the order must stay fixed between quantise
  // and the encoders.
  std::vector<Rgb> colours;  // 0 to 1
};

// A palette of n colours for the picture, by a few rounds of k-means over a sample.
Palette fit_palette(const std::vector<Rgb>& image, int n) {
  std::vector<Rgb> sample;
  // Takes every step-th pixel and never a step of 0: 64000 pixels give a step of 15 and 4267
  // samples. The image must hold at least one pixel, since the seeds below index the sorted
  // sample.
  size_t step = std::max<size_t>(1, image.size() / 4096);
  for (size_t i = 0; i < image.size(); i += step) sample.push_back(image[i]);
  auto lum = [](Rgb c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; };
  std::vector<Rgb> sorted = sample;
  std::sort(sorted.begin(), sorted.end(), [&](Rgb a, Rgb b) { return lum(a) < lum(b); });
  Palette p;
  // The seeds are the middles of n equal slices of the sample in order of luminance. With 4267
  // samples and n = 4 the first is sample 533 and the last 3733. Nothing is random, so the same
  // picture gives the same palette.
  for (int k = 0; k < n; k++)
    p.colours.push_back(sorted[(size_t(k) * 2 + 1) * sorted.size() / (size_t(n) * 2)]);
  for (int round = 0; round < 10; round++) {
    std::vector<Rgb> sum(size_t(n), Rgb{0, 0, 0});
    std::vector<int> count(size_t(n), 0);
    for (const Rgb& c : sample) {
      int best = 0;
      float bd = 1e9f;
      for (int k = 0; k < n; k++) {
        const Rgb& q = p.colours[size_t(k)];
        float d = (c.r - q.r) * (c.r - q.r) + (c.g - q.g) * (c.g - q.g) + (c.b - q.b) * (c.b - q.b);
        // The strict comparison gives a tie to the lower index, so of two equal palette colours
        // the later one attracts no samples.
        if (d < bd) bd = d, best = k;
      }
      sum[size_t(best)] = {sum[size_t(best)].r + c.r, sum[size_t(best)].g + c.g,
                           sum[size_t(best)].b + c.b};
      count[size_t(best)]++;
    }
    for (int k = 0; k < n; k++) {
      // A colour that attracted no samples keeps its value; averaging it would divide by zero.
      if (count[size_t(k)] > 0)
        p.colours[size_t(k)] = scale(sum[size_t(k)], 1.0f / float(count[size_t(k)]));
    }
  }
  return p;
}

// The 256-colour palette: a 6 x 7 x 6 colour cube and four greys.
Palette cube_palette() {
  // Blue varies fastest, so an entry is r * 42 + g * 6 + b and white is 251. Red and blue step in
  // fifths and green in sixths, which agree only at 0 and 1; the cube's only greys are therefore
  // black and white, and the four extra entries fill the gap. 252 + 4 makes exactly 256.
  Palette p;
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 7; g++)
      for (int b = 0; b < 6; b++) p.colours.push_back({float(r) / 5, float(g) / 6, float(b) / 5});
  for (int k = 1; k <= 4; k++) p.colours.push_back({float(k) / 5, float(k) / 5, float(k) / 5});
  return p;
}

// Each threshold from 0 to 15 occurs once, and quantise tiles the table over the picture through
// the low two bits of x and y.
const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Nearest palette entry after an ordered-dither offset of the given spread.
Bytes quantise(const std::vector<Rgb>& image, int w, int h, const Palette& p, float spread) {
  Bytes out(image.size());
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // t runs evenly from -0.47 to +0.47 and averages zero, so dithering keeps the mean
      // brightness. With black and white and a spread of 1, a flat 0.5 turns white at thresholds 8
      // to 15 and black at 0 to 7: half the pixels each. Palettes with finer steps are given a
      // smaller spread, or the pattern would show as noise.
      float t = (float(bayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f;
      Rgb c = image[size_t(y) * size_t(w) + size_t(x)];
      c = {c.r + t * spread, c.g + t * spread, c.b + t * spread};
      int best = 0;
      float bd = 1e9f;
      for (size_t k = 0; k < p.colours.size(); k++) {
        const Rgb& q = p.colours[k];
        float d = (c.r - q.r) * (c.r - q.r) + (c.g - q.g) * (c.g - q.g) + (c.b - q.b) * (c.b - q.b);
        if (d < bd) bd = d, best = int(k);
      }
      // The index is stored in one byte, so a palette may have at most 256 colours.
      out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(best);
    }
  }
  return out;
}

// Rounds to the same 6-bit level as to6 and multiplies it by 4, so IFF and PCX palettes carry the
// same colours as image blocks. 1.0 becomes 63 * 4 = 252, not 255.
uint8_t to8(float x) {
  return uint8_t(std::lround(clamp01(x) * 63) * 4);
}
uint8_t to6(float x) {
  return uint8_t(std::lround(clamp01(x) * 63));
}

// ---- encoders

void put16be(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// IFF counts are big-endian, high half first; the PCX header and the resource records use the
// little-endian pair below.
void put32be(Bytes& b, uint32_t v) {
  put16be(b, v >> 16);
  put16be(b, v & 0xFFFF);
}
void put16le(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
// Copies exactly four characters and no terminator, so short names must be padded, as in "PBM "
// and "RLE ".
void put_id(Bytes& b, const char* id) {
  b.insert(b.end(), id, id + 4);
}

// Byte-run coding: a count n of 0 to 127 before n + 1 literals, 257 - n (129 to 255) before
// a byte repeated 2 to 128 times. 128 is never written: the engine reads it as a literal run.
void byte_run(const uint8_t* p, size_t n, Bytes& out) {
  size_t i = 0;
  while (i < n) {
    // A run stops at 128, the longest a packet can hold; a longer one goes on in the next packet.
    // Five equal bytes are written as 252 and the byte.
    size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) run++;
    if (run >= 3) {
      out.push_back(uint8_t(257 - run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    // A pair inside a literal stays in it: a repeat packet of two would cost the same two
    // bytes and split the literal. Only a run of three or more ends it.
    size_t start = i, lit = 0;
    while (i < n && lit < 128) {
      // This cannot fire on the first byte, because the run test above would have taken three
      // equal bytes there. So lit is at least 1, lit - 1 does not wrap and the outer loop moves
      // on. A A B B B gives 1, A, A, 254, B.
      if (i + 2 < n && p[i + 1] == p[i] && p[i + 2] == p[i]) break;
      i++;
      lit++;
    }
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), p + start, p + start + lit);
  }
}

// Rounds up to whole 16-bit words: a width of 203 needs 13 words, so 26 bytes, and 320 needs 40.
uint32_t plane_row_bytes(int w) {
  return uint32_t(((w + 15) >> 3) & ~1);
}

// Bit-plane rows of a picture: per row, planes rows of plane_row_bytes each.
Bytes planar_rows(const Bytes& px, int w, int h, int planes, uint32_t rb) {
  // Starts from zeros, so only set bits have to be stored and the padding at the end of a row
  // stays 0.
  Bytes out(size_t(rb) * size_t(planes) * size_t(h), 0);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t v = px[size_t(y) * size_t(w) + size_t(x)];
      for (int p = 0; p < planes; p++) {
        // Bit p of the pixel goes to plane p, with the leftmost pixel in the top bit. A pixel of
        // value 5 at x = 10 sets 0x20 in byte 1 of planes 0 and 2. Bits at or above planes are
        // dropped, so the palette must not exceed 2 to the power of planes.
        if ((v >> p) & 1)
          out[(size_t(y) * size_t(planes) + size_t(p)) * rb + size_t(x >> 3)] |=
              uint8_t(0x80 >> (x & 7));
      }
    }
  }
  return out;
}

void chunk(Bytes& out, const char* id, const Bytes& data) {
  put_id(out, id);
  put32be(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // IFF chunks start on even offsets. The pad byte is left out of the chunk's own count but is
  // included in the FORM count, which iff takes from the finished buffer.
  if (data.size() & 1) out.push_back(0);
}

// Builds the inner chunks first, because the FORM count has to precede them. row_length is the
// unit that ByteRun1 packs, one plane row for ILBM and one pixel row for PBM, and rows must hold a
// whole number of them.
Bytes iff(const char* type, int w, int h, int planes, bool packed, const Palette& pal,
          const Bytes& rows, size_t row_length) {
  Bytes bmhd;
  put16be(bmhd, uint32_t(w));
  put16be(bmhd, uint32_t(h));
  put32be(bmhd, 0);  // x, y
  bmhd.push_back(uint8_t(planes));
  bmhd.push_back(0);  // masking
  bmhd.push_back(packed ? 1 : 0);
  bmhd.push_back(0);
  put16be(bmhd, 0);  // transparent colour
  // Pixel aspect 10 : 11, then a page size of 320 x 200, written whatever the picture's own size
  // is.
  bmhd.push_back(10);
  bmhd.push_back(11);
  put16be(bmhd, 320);
  put16be(bmhd, 200);
  Bytes cmap;
  for (const Rgb& c : pal.colours) {
    cmap.push_back(to8(c.r));
    cmap.push_back(to8(c.g));
    cmap.push_back(to8(c.b));
  }
  Bytes body;
  if (!packed) {
    body = rows;
  } else {
    // ByteRun1 codes each plane row on its own.
    for (size_t at = 0; at < rows.size(); at += row_length)
      byte_run(rows.data() + at, row_length, body);
  }
  Bytes form;
  put_id(form, type);
  chunk(form, "BMHD", bmhd);
  chunk(form, "CMAP", cmap);
  chunk(form, "BODY", body);
  Bytes out;
  put_id(out, "FORM");
  // The count covers the type name and the chunks, but not "FORM" and the count itself.
  put32be(out, uint32_t(form.size()));
  out.insert(out.end(), form.begin(), form.end());
  return out;
}

Bytes ilbm(const Bytes& px, int w, int h, int planes, bool packed, const Palette& pal) {
  uint32_t rb = plane_row_bytes(w);
  return iff("ILBM", w, h, planes, packed, pal, planar_rows(px, w, h, planes, rb), rb);
}

Bytes pbm(const Bytes& px, int w, int h, bool packed, const Palette& pal) {
  // Rows are padded to an even length: a width of 203 is stored as 204 bytes, the last one zero.
  uint32_t rb = uint32_t((w + 1) & ~1);
  Bytes rows(size_t(rb) * size_t(h), 0);
  for (int y = 0; y < h; y++)
    std::memcpy(&rows[size_t(y) * rb], &px[size_t(y) * size_t(w)], size_t(w));
  return iff("PBM ", w, h, 8, packed, pal, rows, rb);
}

enum PcxKind { PCX_1BIT, PCX_2BIT, PCX_4PLANES, PCX_8BIT };

// Writes a 128-byte header, the run-coded scan lines and, for 8 bits only, a palette at the end.
// With four planes, a scan line holds the row of plane 0, then those of planes 1, 2 and 3.
Bytes pcx(const Bytes& px, int w, int h, PcxKind kind, const Palette& pal) {
  int bits = kind == PCX_2BIT ? 2 : kind == PCX_8BIT ? 8 : 1;
  int planes = kind == PCX_4PLANES ? 4 : 1;
  // Bytes per plane line, rounded up to whole bytes and then to an even number: 320 pixels of 2
  // bits take 80, 203 pixels of 1 bit take 26.
  uint32_t bpl = uint32_t(((w * bits + 7) / 8 + 1) & ~1);
  Bytes out(128, 0);
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = uint8_t(bits);
  auto set16 = [&](size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
  };
  // PCX stores the last column and row, not the size, hence the - 1; the first column and row stay
  // 0 from the fill.
  set16(8, uint32_t(w - 1));
  set16(10, uint32_t(h - 1));
  set16(12, 72);
  set16(14, 72);
  // The header has room for 16 colours. A shorter palette leaves the rest black, and the 8-bit
  // form repeats its colours in the palette at the end.
  for (size_t k = 0; k < 16 && k < pal.colours.size(); k++) {
    out[16 + 3 * k] = to8(pal.colours[k].r);
    out[17 + 3 * k] = to8(pal.colours[k].g);
    out[18 + 3 * k] = to8(pal.colours[k].b);
  }
  out[65] = uint8_t(planes);
  set16(66, bpl);
  set16(68, 1);
  Bytes line(size_t(bpl) * size_t(planes));
  for (int y = 0; y < h; y++) {
    // The line must be cleared each time, because the bit forms only OR into it; the padding bytes
    // also stay zero this way.
    std::fill(line.begin(), line.end(), 0);
    for (int x = 0; x < w; x++) {
      uint8_t v = px[size_t(y) * size_t(w) + size_t(x)];
      if (bits == 8) {
        line[size_t(x)] = v;
      } else if (bits == 2) {
        line[size_t(x >> 2)] |= uint8_t((v & 3) << (6 - 2 * (x & 3)));
      } else {
        for (int p = 0; p < planes; p++) {
          if ((v >> p) & 1) line[size_t(p) * bpl + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
      }
    }
    // Runs of up to 63 within the scan line; a byte with both top bits set needs a run.
    for (size_t i = 0; i < line.size();) {
      size_t run = 1;
      while (i + run < line.size() && run < 63 && line[i + run] == line[i]) run++;
      // 0xC0 plus the length marks a run, so a lone 0xC5 is written as C1 C5, while a lone 0x12
      // stands for itself. Without the second test a reader would take such a byte for a run
      // count.
      if (run > 1 || line[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
      out.push_back(line[i]);
      i += run;
    }
  }
  if (bits == 8) {
    out.push_back(0x0C);
    // All 256 entries are written, black beyond the palette's end, because readers find this block
    // by its fixed size of 769 bytes, marker included, from the end of the file.
    for (size_t k = 0; k < 256; k++) {
      Rgb c = k < pal.colours.size() ? pal.colours[k] : Rgb{0, 0, 0};
      out.push_back(to8(c.r));
      out.push_back(to8(c.g));
      out.push_back(to8(c.b));
    }
  }
  return out;
}

// An image block: ImageHeader, 6-bit palette, pixel rows (four planes or one byte per pixel).
Bytes image_block(const Bytes& px, int w, int h, bool chunky, const Palette& pal) {
  // Either way a row has an even length, and the header records it so that a reader can skip the
  // padding.
  uint32_t rb = chunky ? uint32_t((w + 1) & ~1) : plane_row_bytes(w);
  Bytes out;
  for (int k = 0; k < 3; k++) put16le(out, 0);
  put16le(out, uint32_t(w));
  put16le(out, uint32_t(h));
  put16le(out, rb);
  put16le(out, uint32_t(pal.colours.size()));
  for (const Rgb& c : pal.colours) {
    out.push_back(to6(c.r));
    out.push_back(to6(c.g));
    out.push_back(to6(c.b));
  }
  if (chunky) {
    Bytes rows(size_t(rb) * size_t(h), 0);
    for (int y = 0; y < h; y++)
      std::memcpy(&rows[size_t(y) * rb], &px[size_t(y) * size_t(w)], size_t(w));
    out.insert(out.end(), rows.begin(), rows.end());
  } else {
    // This form has four planes whatever the palette holds, so pixel values must be below 16.
    Bytes rows = planar_rows(px, w, h, 4, rb);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// A record is a 14-byte header (tag, name CRC, stored length, unpacked length) followed by the
// stored bytes. Records sit end to end in a pack, and the stored length leads from one to the
// next. A tag other than "NONE" and "RLE " gets an LZSS body.
Bytes record(const char* tag, const char* name, const Bytes& data) {
  Bytes stored;
  if (std::strcmp(tag, "NONE") == 0) {
    stored = data;
  } else if (std::strcmp(tag, "RLE ") == 0) {
    // The whole block, header and palette included, is packed as one stream; unlike in an IFF
    // body, runs may cross row ends.
    byte_run(data.data(), data.size(), stored);
  } else {
    // The packed length is known only afterwards: the buffer takes the size lzss_bound gives, and
    // the end pointer from the encoder trims it.
    stored.assign(lzss_bound(uint32_t(data.size())), 0);
    uint8_t* end = lzss_encode(data.data(), stored.data(), uint32_t(data.size()));
    stored.resize(size_t(end - stored.data()));
  }
  Bytes out;
  put_id(out, tag);
  put16le(out, name_crc(name));
  put32le(out, uint32_t(stored.size()));
  put32le(out, uint32_t(data.size()));
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

// ---- the game

enum Form {
  ILBM1,
  ILBM2,
  ILBM4,
  ILBM4_PACKED,
  ILBM2_PACKED,
  ILBM8_PACKED,
  PBM_PLAIN,
  PBM_PACKED,
  PCX1,
  PCX2,
  PCX4,
  PCX8,
  REC_NONE,
  REC_RLE,
  REC_LZSS16,
  REC_LZSS256,
  FORM_COUNT
};
// Indexed by Form, so a new form needs its text at the same position; one forgotten at the end
// would leave a null pointer for the final printf.
const char* const form_names[FORM_COUNT] = {"ILBM 1 plane",
                                            "ILBM 2 planes",
                                            "ILBM 4 planes",
                                            "ILBM 4 planes ByteRun1",
                                            "ILBM 2 planes ByteRun1",
                                            "ILBM 8 planes ByteRun1",
                                            "PBM",
                                            "PBM ByteRun1",
                                            "PCX 1 bit",
                                            "PCX 2 bits",
                                            "PCX 4 planes",
                                            "PCX 8 bits",
                                            "NONE record",
                                            "RLE record",
                                            "LZSS record (16 colours)",
                                            "LZSS record (256-colour block)"};

// The colours of display_palette, which the loader gives one-plane PCX pictures.
Palette display_colours() {
  // Levels are 0 to 63, and dividing by 63 lets to6 and to8 bring them back exactly: 42 becomes 42
  // and 168. Entry 13 repeats the black of entry 0, so quantise, which prefers the lower index,
  // never uses it.
  static const int six[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                 {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                 {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                 {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63}};
  Palette p;
  for (const auto& c : six)
    p.colours.push_back({float(c[0]) / 63, float(c[1]) / 63, float(c[2]) / 63});
  return p;
}

// Draws the scene in floating point, reduces it to a palette suited to the form, then encodes it.
// name matters only to the record forms, which store its CRC; the other forms ignore it.
Bytes make_picture(Form form, Scene scene, int var, int w, int h, const char* name) {
  std::vector<Rgb> image(size_t(w) * size_t(h));
  float aspect = float(w) / float(h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Samples are taken at pixel centres, so a scene keeps its layout at each size. The last two
      // arguments are the pixel's cell in a 320 x 200 grid.
      image[size_t(y) * size_t(w) + size_t(x)] =
          render(scene, (float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h), aspect, var,
                 x * 320 / w, y * 200 / h);
    }
  }
  switch (form) {
    case ILBM1:
    case PCX1: {
      Palette p{{{0, 0, 0}, {1, 1, 1}}};
      Bytes px = quantise(image, w, h, p, 1.0f);
      return form == ILBM1 ? ilbm(px, w, h, 1, false, p) : pcx(px, w, h, PCX_1BIT, p);
    }
    case ILBM2:
    case ILBM2_PACKED: {
      Palette p = fit_palette(image, 4);
      return ilbm(quantise(image, w, h, p, 0.3f), w, h, 2, form == ILBM2_PACKED, p);
    }
    case ILBM4:
    case ILBM4_PACKED:
    case PCX4:
    case REC_NONE:
    case REC_RLE:
    case REC_LZSS16: {
      Palette p = fit_palette(image, 16);
      Bytes px = quantise(image, w, h, p, 0.15f);
      if (form == ILBM4 || form == ILBM4_PACKED) return ilbm(px, w, h, 4, form == ILBM4_PACKED, p);
      if (form == PCX4) return pcx(px, w, h, PCX_4PLANES, p);
      const char* tag = form == REC_NONE ? "NONE" : form == REC_RLE ? "RLE " : "LZSS";
      return record(tag, name, image_block(px, w, h, false, p));
    }
    case ILBM8_PACKED: {
      // Sixteen base colours and 240 shades of them: the plane conversion keeps the low four
      // planes, so the 16-colour version still shows the picture.
      Palette base = fit_palette(image, 16), p;
      // The low four bits of k choose the base colour and the high four its shade, from 0.92 to
      // 1.07. Entry 53 (0x35) is base colour 5 at 1 + 0.08 * (3 - 8) / 8 = 0.95.
      for (int k = 0; k < 256; k++) {
        float shade = 1.0f + 0.08f * float((k >> 4) - 8) / 8.0f;
        p.colours.push_back(scale(base.colours[size_t(k & 15)], shade));
      }
      return ilbm(quantise(image, w, h, p, 0.05f), w, h, 8, true, p);
    }
    case PBM_PLAIN:
    case PBM_PACKED:
    case REC_LZSS256: {
      Palette p = cube_palette();
      Bytes px = quantise(image, w, h, p, 0.18f);
      if (form == REC_LZSS256) return record("LZSS", name, image_block(px, w, h, true, p));
      return pbm(px, w, h, form == PBM_PACKED, p);
    }
    case PCX2: {
      // The four colours the 2-bit values map to: black, cyan, magenta, white.
      Palette p{{{0, 0, 0}, {0, 0.67f, 0.67f}, {0.67f, 0, 0.67f}, {1, 1, 1}}};
      return pcx(quantise(image, w, h, p, 0.5f), w, h, PCX_2BIT, p);
    }
    case PCX8: {
      Palette p = display_colours();
      return pcx(quantise(image, w, h, p, 0.25f), w, h, PCX_8BIT, p);
    }
    // Not a form, only the count; it yields an empty result.
    case FORM_COUNT:
      break;
  }
  return {};
}

// A failed open needs no test of its own: the stream is then in a failed state, the write does
// nothing and the result is false. Flushing before the test brings out errors on data still in the
// buffer.
bool write_file(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out.flush());
}

bool starts(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Walks the name table once. The index decides the scene and whether a picture is packed, and
// running counters deal out forms and sizes. Returns 2 for wrong usage and 1 when the directory or
// a file cannot be written, stopping at the first failure.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: demo_game DIR\n  writes a demo game directory for artconv into DIR\n");
    return 2;
  }
  engine_reset();  // the LZSS encoder's spinner needs the text screen
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "demo_game: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }

  // Left out everywhere, so that the conversion reports them.
  const char* const missing[] = {"char19.lbm", "qavix14b.lbm", "office6c.lbm", "pic_k.lbm"};
  // REC_LZSS16 is absent here and comes only from the packs. The 15 forms and 6 sizes are stepped
  // by the same counter, so the pairing repeats after 30 files and a form meets two sizes. The
  // modulo constants below must follow the lengths of these tables.
  static const Form loose_forms[] = {
      ILBM4, ILBM4_PACKED, PBM_PLAIN,    PBM_PACKED,   PCX4,     ILBM1,   ILBM2,      PCX1,
      PCX2,  PCX8,         ILBM2_PACKED, ILBM8_PACKED, REC_NONE, REC_RLE, REC_LZSS256};
  static const Form pack_forms[] = {REC_LZSS256, REC_NONE, REC_RLE, REC_LZSS16};
  static const int sizes[][2] = {{320, 200}, {320, 200}, {160, 100},
                                 {640, 400}, {203, 137}, {320, 240}};

  // Packs grow in memory and are written after the loop, since their records turn up in between
  // loose files.
  Bytes packs[PACK_COUNT];
  int loose = 0, packed = 0, counts[FORM_COUNT] = {};
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const char* name = picture_names[i];
    if (std::find_if(std::begin(missing), std::end(missing), [&](const char* m) {
          return std::strcmp(m, name) == 0;
        }) != std::end(missing)) {
      // Skipping comes before the counters move, so a missing name uses up no form or size.
      continue;
    }
    Scene scene;
    int pack = -1;  // index into packs, -1 for a loose file
    if (starts(name, "char")) {
      scene = CHARACTER;
      // i is the position in the whole name table, not among the characters, so the split into the
      // first two packs depends on the order of picture_names. Characters from 24 on stay loose.
      if (i < 12)
        pack = 0;
      else if (i < 24)
        pack = 1;
    } else if (starts(name, "qavix")) {
      static const Scene moods[] = {LANDSCAPE, SUNSET, NIGHT};
      scene = moods[i % 3];
      // Names at a multiple of 4 stay loose here, and offices at a multiple of 3, so both kinds
      // occur packed and loose.
      if (i % 4 != 0) pack = 2;
    } else if (starts(name, "office")) {
      scene = OFFICE;
      if (i % 3 != 0) pack = 3;
    } else {
      static const Scene kinds[] = {PLASMA, SHAPES, LANDSCAPE, SHAPES, PLASMA, SUNSET};
      scene = kinds[i % 6];
    }
    Form form;
    int w = 320, h = 200;
    if (pack >= 0) {
      form = pack_forms[packed % 4];
      // One packed picture in five would be tall if it is a character. As 5 and 4 share no factor,
      // the tall size moves through the forms: packed 2, 7, 12 and 17 fall on pack_forms 2, 3, 0
      // and 1.
      if (scene == CHARACTER && packed % 5 == 2) w = 200, h = 240;
      packed++;
    } else {
      form = loose_forms[loose % 15];
      const int* s = sizes[loose % 6];
      w = s[0];
      h = s[1];
      // The 2-bit PCX is the CGA picture: 320 x 200.
      if (form == PCX2) w = 320, h = 200;
      loose++;
    }
    counts[form]++;
    // i also serves as var, which makes pictures of the same scene differ.
    Bytes data = make_picture(form, scene, i, w, h, name);
    if (pack >= 0) {
      packs[pack].insert(packs[pack].end(), data.begin(), data.end());
    } else if (!write_file(dir / name, data)) {
      std::fprintf(stderr, "demo_game: %s: cannot be written\n", name);
      return 1;
    }
  }
  // The index is the one that pack took above, so the order of pack_file_names decides which file
  // gets which pictures. A pack without records is still written, as an empty file.
  for (int p = 0; p < PACK_COUNT; p++) {
    if (!write_file(dir / pack_file_names[p], packs[p])) {
      std::fprintf(stderr, "demo_game: %s: cannot be written\n", pack_file_names[p]);
      return 1;
    }
  }
  std::printf("demo_game: %d pictures in the four packs, %d loose files, %zu names missing\n",
              packed, loose, std::size(missing));
  for (int f = 0; f < FORM_COUNT; f++) std::printf("  %2d  %s\n", counts[f], form_names[f]);
  return 0;
}
