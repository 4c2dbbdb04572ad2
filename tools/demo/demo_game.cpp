// demo_game: writes a game directory for artconv to convert: the four packs and loose
// pictures in every stored form the loader reads, drawn procedurally (landscapes,
// characters, offices, gradients, shapes), with a few names left missing.
//
// The files are written by the fixtures library (IFF ILBM and PBM with and without ByteRun1
// bodies, PCX of 1 bit, 2 bits, 4 planes and 8 bits, "NONE", "RLE " and "LZSS" resource
// records); only the LZSS streams come from the engine's encoder.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "fixtures/fixtures.h"
#include "fixtures/game.h"
#include "image/display.h"
#include "platform/controls.h"
#include "resource/engine.h"
#include "resource/lzss.h"
#include "resource/pack.h"

namespace {

// Paints each picture in floating-point colour, reduces it to palette indices and encodes those in
// one stored form, then writes the result as a file or appends it to a pack in memory. main walks
// the name list; make_picture samples render at pixel centres, takes a fixed or fitted palette,
// lets quantise choose the indices and hands them to the format writers. The scenes use no random
// source: the look follows from list index and position. Colour components may leave 0 to 1 on the
// way and are clamped only by to8 and to6. engine_reset has to run before the first LZSS record is
// encoded.
struct Colour {
  float r, g, b;
};

float clamp01(float x) {
  return x < 0 ? 0 : (x > 1 ? 1 : x);
}
// Negative input wraps upwards, so -0.25 gives 0.75; hue relies on this to accept any number of
// turns.
float frac(float x) {
  return x - std::floor(x);
}
// Because t is clamped, callers can pass open-ended ramps: (v - ridge1) * 5 simply stays at b from
// 0.2 below the ridge.
Colour mix(Colour a, Colour b, float t) {
  t = clamp01(t);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
// The result is not clamped, so a factor above 1 can push a component past 1 until to8 or to6 cuts
// it back.
Colour scale(Colour a, float k) {
  return {a.r * k, a.g * k, a.b * k};
}
// A repeatable value from 0 to 1 for a pair of integers. The arithmetic is unsigned so that
// overflow wraps instead of being undefined, and the low 16 bits of the mixed word are divided by
// their maximum.
float hash2(int x, int y) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
// HSL to RGB, with h in turns. For hue(0.5, 0.7, 0.45), h becomes 3, c and x are both 0.63, the
// fourth case gives (0, 0.63, 0.63), and adding m = 0.135 yields the cyan (0.135, 0.765, 0.765).
Colour hue(float h, float s, float l) {
  h = frac(h) * 6;
  float c = (1 - std::fabs(2 * l - 1)) * s, x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
  Colour t = h < 1   ? Colour{c, x, 0}
             : h < 2 ? Colour{x, c, 0}
             : h < 3 ? Colour{0, c, x}
             : h < 4 ? Colour{0, x, c}
             : h < 5 ? Colour{x, 0, c}
                     : Colour{c, 0, x};
  float m = l - c / 2;
  return {t.r + m, t.g + m, t.b + m};
}

// ---- scenes: (u, v) run over the picture, v downwards; aspect is width / height.

enum Scene { LANDSCAPE, SUNSET, NIGHT, CHARACTER, OFFICE, PLASMA, SHAPES };

// Painted back to front, each layer overwriting c where it covers the point, so the order of the
// blocks decides what hides what. mood indexes the three colour tables and must be 0, 1 or 2; px
// and py are cells of a 320 x 200 grid and serve only the stars.
Colour landscape(float u, float v, int var, int mood, int px, int py) {
  static const Colour sky_top[3] = {{0.15f, 0.35f, 0.8f}, {0.35f, 0.1f, 0.4f}, {0.0f, 0.0f, 0.1f}};
  static const Colour sky_low[3] = {{0.7f, 0.85f, 1.0f}, {1.0f, 0.55f, 0.2f}, {0.1f, 0.1f, 0.3f}};
  static const Colour sun[3] = {{1.0f, 0.95f, 0.6f}, {1.0f, 0.8f, 0.3f}, {0.9f, 0.9f, 0.8f}};
  Colour c = mix(sky_top[mood], sky_low[mood], v / 0.55f);
  // The variant moves the sun between 0.2 and 0.8 of the width: var 3 gives frac(1.11) = 0.11 and
  // sx = 0.266.
  float sx = 0.2f + 0.6f * frac(float(var) * 0.37f), sy = mood == 1 ? 0.38f : 0.2f;
  // The factor 1.6 is 320 / 200, which keeps the disc round in a picture of that shape.
  float d = std::hypot((u - sx) * 1.6f, v - sy);
  if (d < 0.07f)
    c = sun[mood];
  else
    c = mix(c, sun[mood], 0.5f * clamp01(1 - d / 0.3f) * clamp01(1 - d / 0.3f));
  // About 7 cells in 1000 pass the threshold. The hash does not see var, so night pictures share
  // one star field; the ridges painted next cover any stars below their crest.
  if (mood == 2 && hash2(px, py) > 0.993f && v < 0.45f) c = {1, 1, 1};
  // v grows downwards, so a point is on the mountain when v exceeds the ridge height, which swings
  // between 0.29 and 0.51.
  float ridge1 =
      0.40f + 0.07f * std::sin(u * 9 + float(var)) + 0.04f * std::sin(u * 23 + float(var) * 1.7f);
  if (v > ridge1) {
    c = mix(Colour{0.45f, 0.45f, 0.6f}, Colour{0.3f, 0.3f, 0.45f}, (v - ridge1) * 5);
    // Snow lies in a thin band under the crest, and only where the crest climbs above 0.37,
    // meaning a smaller v.
    if (v < ridge1 + 0.025f && ridge1 < 0.37f) c = {0.95f, 0.95f, 1.0f};
  }
  float ridge2 =
      0.58f + 0.05f * std::sin(u * 5 + float(var) * 2.1f) + 0.03f * std::sin(u * 13 + float(var));
  if (v > ridge2) c = mix(Colour{0.3f, 0.65f, 0.2f}, Colour{0.1f, 0.35f, 0.08f}, (v - ridge2) * 3);
  // The pond's half-width shrinks from 0.22 at its upper edge to 0.12 at its lower one.
  if (v > 0.8f && v < 0.9f && std::fabs(u - 0.6f) < 0.22f - (v - 0.8f)) {
    c = mix(sky_low[mood], Colour{0.1f, 0.3f, 0.6f}, (v - 0.8f) * 8);
  }
  for (int k = 0; k < 7; k++) {
    // Steps of 0.618, wrapped into 0 to 1, spread the seven trees over the width without an even
    // spacing.
    float tx = frac(float(k) * 0.618f + float(var) * 0.13f);
    // This is the ridge2 formula at tx plus 0.10, which stands the tree a little below the hill's
    // crest. A change to ridge2 has to be made here too, or the trees leave the ground.
    float base = 0.6f + 0.05f * std::sin(tx * 5 + float(var) * 2.1f) +
                 0.03f * std::sin(tx * 13 + float(var)) + 0.08f;
    float top = base - 0.14f;
    // The crown is a triangle: its half-width grows from 0 at top to 0.035 at base.
    if (v > top && v < base && std::fabs(u - tx) < 0.035f * (v - top) / 0.14f)
      c = {0.05f, 0.3f, 0.1f};
    if (v >= base && v < base + 0.025f && std::fabs(u - tx) < 0.006f) c = {0.4f, 0.25f, 0.1f};
  }
  // The night tint comes last so that it darkens all layers alike; a white star ends near (0.45,
  // 0.45, 0.50).
  if (mood == 2) c = scale(mix(c, Colour{0.1f, 0.1f, 0.3f}, 0.4f), 0.7f);
  if (mood == 1) c = mix(c, Colour{1.0f, 0.5f, 0.2f}, 0.2f);
  return c;
}

// x is measured from the centre in units of the picture's height, so the figure keeps its
// proportions at any aspect. Shirt, neck, face, hair, eyes and mouth are painted in that order,
// each over the one before.
Colour character(float u, float v, float aspect, int var) {
  float x = (u - 0.5f) * aspect, y = v;
  Colour c = mix(hue(float(var) * 0.13f, 0.5f, 0.55f), hue(float(var) * 0.13f, 0.6f, 0.25f), v);
  // Skin repeats after three variants and hair after four, so a pairing comes back only after
  // twelve.
  Colour skin = var % 3 == 0   ? Colour{0.95f, 0.75f, 0.6f}
                : var % 3 == 1 ? Colour{0.75f, 0.5f, 0.35f}
                               : Colour{0.5f, 0.33f, 0.22f};
  // Half a turn away from the background's hue, so the shirt stands out from it.
  Colour shirt = hue(float(var) * 0.13f + 0.5f, 0.7f, 0.45f);
  Colour hair = var % 4 == 0   ? Colour{0.2f, 0.12f, 0.05f}
                : var % 4 == 1 ? Colour{0.9f, 0.75f, 0.3f}
                : var % 4 == 2 ? Colour{0.6f, 0.2f, 0.1f}
                               : Colour{0.1f, 0.1f, 0.1f};
  if (y > 0.58f && std::fabs(x) < 0.12f + (y - 0.58f) * 0.6f)
    c = scale(shirt, 1.0f - std::fabs(x) * 0.8f);
  if (std::fabs(x) < 0.045f && y > 0.45f && y < 0.6f) c = scale(skin, 0.85f);
  // Dividing by the radii turns the ellipse into a unit circle; the hair below is tested the same
  // way.
  float hx = x / 0.13f, hy = (y - 0.35f) / 0.16f;
  if (hx * hx + hy * hy < 1) c = scale(skin, 1.0f - 0.25f * std::fabs(hx));
  float rx = x / 0.145f, ry = (y - 0.3f) / 0.14f;
  // The lower limit cuts the hair ellipse off above the eyes: at 0.29 in the middle and 0.32 at
  // the sides.
  if (rx * rx + ry * ry < 1 && y < 0.29f + 0.03f * std::fabs(rx)) c = hair;
  for (float ex : {-0.05f, 0.05f}) {
    float d = std::hypot(x - ex, y - 0.35f);
    if (d < 0.02f) c = {1, 1, 1};
    // Tested after the white, because a point this near the centre passes both tests.
    if (d < 0.01f) c = {0.1f, 0.15f, 0.3f};
  }
  if (y > 0.425f && y < 0.44f && std::fabs(x) < 0.045f - (y - 0.425f)) c = {0.6f, 0.1f, 0.1f};
  return c;
}

Colour office(float u, float v, int var) {
  Colour wall = hue(0.08f + float(var) * 0.11f, 0.3f, 0.7f);
  Colour c;
  // The back wall fills the middle half of the width. Beyond it s runs from 0 to 1, taking the
  // ceiling edge from 0.15 to 0 and the floor edge from 0.6 to 1, so the side walls open out to
  // the picture's corners.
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
    // Depth for the floor tiles, which look smaller towards the back wall. The floor starts at 0.6
    // or lower in the picture, so the divisor is at least 0.15 and never reaches zero.
    float z = 1.0f / (v - 0.45f);
    // floor, unlike a plain cast, rounds negative values down too, so the tiles left of the centre
    // alternate without a double-width one in the middle.
    int checker = (int(std::floor((u - 0.5f) * z * 4)) + int(std::floor(z * 3))) & 1;
    c = checker ? Colour{0.55f, 0.4f, 0.25f} : Colour{0.4f, 0.28f, 0.15f};
  } else {
    c = a > 0.25f ? scale(wall, 0.75f) : wall;
  }
  if (u > 0.3f && u < 0.45f && v > 0.22f && v < 0.42f) {
    c = mix(Colour{0.3f, 0.5f, 0.9f}, Colour{0.8f, 0.9f, 1.0f}, (v - 0.22f) * 5);
    if (std::fabs(u - 0.375f) < 0.004f || std::fabs(v - 0.32f) < 0.005f) c = {0.9f, 0.9f, 0.9f};
  }
  if (var % 2 == 0 && u > 0.55f && u < 0.7f && v > 0.2f && v < 0.32f) {
    c = hue(float(var) * 0.3f, 0.6f, 0.5f);
    if (u < 0.56f || u > 0.69f || v < 0.21f || v > 0.31f) c = {0.3f, 0.2f, 0.1f};
  }
  if (u > 0.48f && u < 0.74f && v > 0.5f && v < 0.53f) c = {0.5f, 0.3f, 0.15f};
  if ((std::fabs(u - 0.5f) < 0.008f || std::fabs(u - 0.72f) < 0.008f) && v >= 0.53f && v < 0.66f)
    c = {0.35f, 0.2f, 0.1f};
  if (u > 0.54f && u < 0.64f && v > 0.41f && v < 0.5f) {
    c = (u > 0.55f && u < 0.63f && v > 0.42f && v < 0.48f)
            ? hue(0.35f + float(var) * 0.2f, 0.7f, 0.5f)
            : Colour{0.15f, 0.15f, 0.15f};
  }
  if (std::hypot((u - 0.5f) * 2, (v - 0.05f) * 4) < 0.12f) c = {1.0f, 1.0f, 0.8f};
  return c;
}

// Each channel is 0.5 plus half a sine, which keeps it within 0 to 1 without clamping.
Colour plasma(float u, float v, int var) {
  float f = float(var);
  return {0.5f + 0.5f * std::sin(u * 6.3f + f), 0.5f + 0.5f * std::sin(v * 5 + u * 3 + f * 2),
          0.5f + 0.5f * std::sin((u + v) * 4 - f + std::sin(v * 7) * 0.8f)};
}

Colour shapes(float u, float v, float aspect, int var) {
  Colour c = mix(hue(float(var) * 0.2f, 0.4f, 0.8f), hue(float(var) * 0.2f + 0.3f, 0.5f, 0.3f),
                 u * 0.5f + v * 0.5f);
  float x = u * aspect;
  for (int k = 0; k < 7; k++) {
    // Three separate hash inputs per shape, k * 3 to k * 3 + 2, give its centre and size
    // independently. Centres stay within 0.1 to 0.9 of each side and r within 0.08 to 0.23; later
    // shapes cover earlier ones.
    float cx = (0.1f + 0.8f * hash2(var, k * 3)) * aspect, cy = 0.1f + 0.8f * hash2(var, k * 3 + 1);
    float r = 0.08f + 0.15f * hash2(var, k * 3 + 2);
    Colour col = hue(hash2(k, var), 0.8f, 0.5f);
    int kind = (k + var) % 3;
    float dx = x - cx, dy = v - cy;
    if (kind == 0 && dx * dx + dy * dy < r * r)
      c = scale(col, 1.1f - 0.5f * std::hypot(dx + r / 3, dy + r / 3) / r);
    if (kind == 1 && std::fabs(dx) < r && std::fabs(dy) < r * 0.7f) c = col;
    // A triangle with its tip at dy = -r and a half-width of r at its base.
    if (kind == 2 && dy > -r && dy < r && std::fabs(dx) < (dy + r) * 0.5f) c = scale(col, 0.9f);
  }
  return c;
}

Colour render(Scene s, float u, float v, float aspect, int var, int px, int py) {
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
  // Reached only by a value that is none of the enumerators, since each case returns.
  return {0, 0, 0};
}

// ---- quantising

struct Palette {
  std::vector<Colour> colours;  // 0 to 1
};

// A palette of n colours for the picture, by a few rounds of k-means over a sample.
Palette fit_palette(const std::vector<Colour>& image, int n) {
  std::vector<Colour> sample;
  // Limits the work on large pictures: 64000 pixels give a step of 15 and 4267 samples. The
  // minimum of 1 matters below 4096 pixels, where a step of 0 would loop for ever.
  size_t step = std::max<size_t>(1, image.size() / 4096);
  for (size_t i = 0; i < image.size(); i += step) sample.push_back(image[i]);
  auto lum = [](Colour c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; };
  std::vector<Colour> sorted = sample;
  std::sort(sorted.begin(), sorted.end(), [&](Colour a, Colour b) { return lum(a) < lum(b); });
  Palette p;
  // The starting colours are the middles of n equal slices of the sample sorted by brightness: 4
  // colours from 4000 samples take entries 500, 1500, 2500 and 3500. The image must not be empty,
  // as there would be no entry to take.
  for (int k = 0; k < n; k++)
    p.colours.push_back(sorted[(size_t(k) * 2 + 1) * sorted.size() / (size_t(n) * 2)]);
  for (int round = 0; round < 10; round++) {
    std::vector<Colour> sum(size_t(n), Colour{0, 0, 0});
    std::vector<int> count(size_t(n), 0);
    for (const Colour& c : sample) {
      int best = 0;
      float bd = 1e9f;
      for (int k = 0; k < n; k++) {
        const Colour& q = p.colours[size_t(k)];
        float d = (c.r - q.r) * (c.r - q.r) + (c.g - q.g) * (c.g - q.g) + (c.b - q.b) * (c.b - q.b);
        // The strict comparison gives a tie to the lower index, so of two equal palette colours
        // the second collects no samples in that round.
        if (d < bd) bd = d, best = k;
      }
      sum[size_t(best)] = {sum[size_t(best)].r + c.r, sum[size_t(best)].g + c.g,
                           sum[size_t(best)].b + c.b};
      count[size_t(best)]++;
    }
    for (int k = 0; k < n; k++) {
      // A colour no sample chose keeps its value; averaging it would divide by zero.
      if (count[size_t(k)] > 0)
        p.colours[size_t(k)] = scale(sum[size_t(k)], 1.0f / float(count[size_t(k)]));
    }
  }
  return p;
}

// The 256-colour palette: a 6 x 7 x 6 colour cube and four greys.
Palette cube_palette() {
  Palette p;
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 7; g++)
      for (int b = 0; b < 6; b++) p.colours.push_back({float(r) / 5, float(g) / 6, float(b) / 5});
  // The cube's red and blue go in fifths and its green in sixths, which meet only at 0 and 1, so
  // it holds black and white but no grey between. These four fill that gap and bring 252 entries
  // to 256, the most a byte index can reach.
  for (int k = 1; k <= 4; k++) p.colours.push_back({float(k) / 5, float(k) / 5, float(k) / 5});
  return p;
}

const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Nearest palette entry after an ordered-dither offset of the given spread.
Bytes quantise(const std::vector<Colour>& image, int w, int h, const Palette& p, float spread) {
  // Indices are stored as bytes, so the palette may have at most 256 entries, and image must hold
  // w * h colours.
  Bytes out(image.size());
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // t runs from -0.46875 to 0.46875 and averages zero over each 4 x 4 tile, so dithering does
      // not shift the overall brightness.
      float t = (float(bayer[y & 3][x & 3]) + 0.5f) / 16.0f - 0.5f;
      Colour c = image[size_t(y) * size_t(w) + size_t(x)];
      // All three channels get the same offset. A result outside 0 to 1 does no harm, as it is
      // only compared with palette colours.
      c = {c.r + t * spread, c.g + t * spread, c.b + t * spread};
      int best = 0;
      float bd = 1e9f;
      for (size_t k = 0; k < p.colours.size(); k++) {
        const Colour& q = p.colours[k];
        float d = (c.r - q.r) * (c.r - q.r) + (c.g - q.g) * (c.g - q.g) + (c.b - q.b) * (c.b - q.b);
        if (d < bd) bd = d, best = int(k);
      }
      out[size_t(y) * size_t(w) + size_t(x)] = uint8_t(best);
    }
  }
  return out;
}

// Rounds to 6 bits first and then multiplies by 4, so the value is four times what to6 gives for
// the same colour: 1.0 becomes 252, not 255, and 0.5 becomes 128.
uint8_t to8(float x) {
  return uint8_t(std::lround(clamp01(x) * 63) * 4);
}
uint8_t to6(float x) {
  return uint8_t(std::lround(clamp01(x) * 63));
}

// ---- the stored forms, through the fixtures library's writers

std::vector<::Rgb> colours8(const Palette& pal) {
  std::vector<::Rgb> out;
  for (const Colour& c : pal.colours) out.push_back({to8(c.r), to8(c.g), to8(c.b)});
  return out;
}
std::vector<::Rgb> colours6(const Palette& pal) {
  std::vector<::Rgb> out;
  for (const Colour& c : pal.colours) out.push_back({to6(c.r), to6(c.g), to6(c.b)});
  return out;
}
// px must hold w * h indices in row order, and both sizes have to fit in 16 bits. It is taken by
// value so that its buffer can be moved into the result.
Pixels pixels(Bytes px, int w, int h) {
  Pixels p;
  p.width = uint16_t(w);
  p.height = uint16_t(h);
  p.index = std::move(px);
  return p;
}

// The palette must not exceed what the planes can number: callers pair 1, 2, 4 and 8 planes with
// 2, 4, 16 and 256 colours.
Bytes ilbm(const Bytes& px, int w, int h, int planes, bool packed, const Palette& pal) {
  return make_ilbm(pixels(px, w, h), uint8_t(planes), colours8(pal), packed);
}

Bytes pbm(const Bytes& px, int w, int h, bool packed, const Palette& pal) {
  return make_pbm(pixels(px, w, h), colours8(pal), packed);
}

enum PcxKind { PCX_1BIT, PCX_2BIT, PCX_4PLANES, PCX_8BIT };

// The header holds the first 16 colours; an 8-bit picture has its 256-colour table too.
Bytes pcx(const Bytes& px, int w, int h, PcxKind kind, const Palette& pal) {
  const uint8_t bits = kind == PCX_2BIT ? 2 : kind == PCX_8BIT ? 8 : 1;
  const uint8_t planes = kind == PCX_4PLANES ? 4 : 1;
  const std::vector<::Rgb> colours = colours8(pal);
  return make_pcx(pixels(px, w, h), bits, planes, colours,
                  bits == 8 ? colours : std::vector<::Rgb>{});
}

// An image block: ImageHeader, 6-bit palette, pixel rows (four planes or one byte per pixel).
Bytes image_block(const Bytes& px, int w, int h, bool chunky_rows, const Palette& pal) {
  return chunky_rows ? chunky_block(pixels(px, w, h), colours6(pal))
                     : planar_block(pixels(px, w, h), colours6(pal));
}

// The engine's own LZSS encoder, as the game's packs were made.
Bytes engine_lzss(const Bytes& data) {
  // The encoder is given no output capacity, so the buffer is made lzss_bound bytes long
  // beforehand. It returns the end of what it wrote, and the rest is cut off.
  Bytes stored(lzss_bound(uint32_t(data.size())), 0);
  uint8_t* end = lzss_encode(data.data(), stored.data(), uint32_t(data.size()));
  stored.resize(size_t(end - stored.data()));
  return stored;
}

Bytes record(const char* tag, const char* name, const Bytes& data) {
  return record_of(tag, name, data, engine_lzss);
}

// ---- the game

// The colours of display_palette, which the loader gives one-plane PCX pictures.
Palette display_colours() {
  // Dividing by 63 undoes to6: a component of 21 becomes 0.333, which to6 turns back into 21 and
  // to8 into 84.
  Palette p;
  for (const auto& c : display_palette)
    p.colours.push_back({float(c[0]) / 63, float(c[1]) / 63, float(c[2]) / 63});
  return p;
}

// w and h must be above zero, since both are divided by. name goes only into the resource records;
// the other forms ignore it.
Bytes make_picture(GameForm form, Scene scene, int var, int w, int h, const char* name) {
  std::vector<Colour> image(size_t(w) * size_t(h));
  float aspect = float(w) / float(h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      // Half a pixel is added to sample at the centre. The last two arguments map the pixel to the
      // 320 x 200 star grid: in a picture 640 wide, columns 100 and 101 both give 50, so a star
      // keeps its relative size.
      image[size_t(y) * size_t(w) + size_t(x)] =
          render(scene, (float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h), aspect, var,
                 x * 320 / w, y * 200 / h);
    }
  }
  switch (form) {
    case GAME_ILBM1:
    case GAME_PCX1: {
      Palette p{{{0, 0, 0}, {1, 1, 1}}};
      // The spread follows the gap between palette colours, widest here. With it a grey of 0.3
      // turns white in 5 of the 16 dither positions; a small spread would leave it plain black.
      Bytes px = quantise(image, w, h, p, 1.0f);
      return form == GAME_ILBM1 ? ilbm(px, w, h, 1, false, p) : pcx(px, w, h, PCX_1BIT, p);
    }
    case GAME_ILBM2:
    case GAME_ILBM2_PACKED: {
      Palette p = fit_palette(image, 4);
      return ilbm(quantise(image, w, h, p, 0.3f), w, h, 2, form == GAME_ILBM2_PACKED, p);
    }
    case GAME_ILBM4:
    case GAME_ILBM4_PACKED:
    case GAME_PCX4:
    case GAME_NONE:
    case GAME_RLE:
    case GAME_LZSS16: {
      Palette p = fit_palette(image, 16);
      Bytes px = quantise(image, w, h, p, 0.15f);
      if (form == GAME_ILBM4 || form == GAME_ILBM4_PACKED)
        return ilbm(px, w, h, 4, form == GAME_ILBM4_PACKED, p);
      if (form == GAME_PCX4) return pcx(px, w, h, PCX_4PLANES, p);
      const char* tag = form == GAME_NONE ? "NONE" : form == GAME_RLE ? "RLE " : "LZSS";
      return record(tag, name, image_block(px, w, h, false, p));
    }
    case GAME_ILBM8_PACKED: {
      // Sixteen base colours and 240 shades of them: the plane conversion keeps the low four
      // planes, so the 16-colour version still shows the picture.
      Palette base = fit_palette(image, 16), p;
      for (int k = 0; k < 256; k++) {
        // The high four bits of k choose the shade, from 0.92 to 1.07, and the low four the base
        // colour: k = 0x35 is base colour 5 at 0.95.
        float shade = 1.0f + 0.08f * float((k >> 4) - 8) / 8.0f;
        p.colours.push_back(scale(base.colours[size_t(k & 15)], shade));
      }
      return ilbm(quantise(image, w, h, p, 0.05f), w, h, 8, true, p);
    }
    case GAME_PBM:
    case GAME_PBM_PACKED:
    case GAME_LZSS256: {
      Palette p = cube_palette();
      Bytes px = quantise(image, w, h, p, 0.18f);
      if (form == GAME_LZSS256) return record("LZSS", name, image_block(px, w, h, true, p));
      return pbm(px, w, h, form == GAME_PBM_PACKED, p);
    }
    case GAME_PCX2: {
      // The four colours the 2-bit values map to: black, cyan, magenta, white.
      Palette p{{{0, 0, 0}, {0, 0.67f, 0.67f}, {0.67f, 0, 0.67f}, {1, 1, 1}}};
      return pcx(quantise(image, w, h, p, 0.5f), w, h, PCX_2BIT, p);
    }
    case GAME_PCX8: {
      Palette p = display_colours();
      return pcx(quantise(image, w, h, p, 0.25f), w, h, PCX_8BIT, p);
    }
    // GAME_FORMS is the number of forms, used as an array size in main, and not a form itself; it
    // yields empty data.
    case GAME_FORMS:
      break;
  }
  return {};
}

// Replaces an existing file. A failed open or write leaves the stream in a failed state, which the
// check after the flush reports; empty data makes an empty file.
bool write_file(const std::filesystem::path& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(out.flush());
}

bool starts(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The scene a picture of the list shows: characters, landscapes in three moods, offices,
// and the rest plasma, shapes and landscapes.
Scene scene_of(int i, const char* name) {
  // i is the position in the whole name list, not within a group, so the mood of a landscape
  // depends on where its name stands there.
  static const Scene moods[] = {LANDSCAPE, SUNSET, NIGHT};
  static const Scene kinds[] = {PLASMA, SHAPES, LANDSCAPE, SHAPES, PLASMA, SUNSET};
  if (starts(name, "char")) return CHARACTER;
  if (starts(name, "qavix")) return moods[i % 3];
  if (starts(name, "office")) return OFFICE;
  return kinds[i % 6];
}

}  // namespace

// Returns 0 on success or for help, 2 for wrong arguments and 1 when the directory or a file
// cannot be made. A failure ends the run at once, and files already written stay.
int main(int argc, char** argv) {
  static const char usage[] = "usage: demo_game DIR\n  writes a demo game directory for artconv into DIR\n";
  const std::string first = argc > 1 ? argv[1] : "";
  // Tested before the argument count, so help is shown even when more arguments follow.
  if (first == "--help" || first == "-h") {
    std::printf("%s  (the four packs and the loose pictures of every stored form; DIR is made\n"
                "  when it does not exist, and files of the same names in it are replaced)\n",
                usage);
    return 0;
  }
  // Anything else that looks like an option is no directory to write into.
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  engine_reset();  // the LZSS encoder's spinner needs the text screen
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  // A directory that already exists is no error, and passing ec makes a failure come back as a
  // message instead of an exception.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "demo_game: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }

  // Packs are collected in memory and written after the loop, so their records stand in list order
  // and a failed loose file ends the run before any pack is written.
  Bytes packs[PACK_COUNT];
  int loose = 0, packed = 0, counts[GAME_FORMS] = {};
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const char* name = picture_names[i];
    // i still advances past a name left out, so the scenes and variants of later pictures stay
    // tied to their place in the list.
    if (game_leaves_out(name)) continue;
    const GamePicture g = game_picture(i, name, loose, packed);
    counts[g.form]++;
    Bytes data = make_picture(g.form, scene_of(i, name), i, g.width, g.height, name);
    // A negative pack number marks a loose picture, which becomes a file of its own.
    if (g.pack >= 0) {
      packs[g.pack].insert(packs[g.pack].end(), data.begin(), data.end());
    } else if (!write_file(dir / name, data)) {
      std::fprintf(stderr, "demo_game: %s: cannot be written\n", name);
      return 1;
    }
  }
  for (int p = 0; p < PACK_COUNT; p++) {
    if (!write_file(dir / pack_file_names[p], packs[p])) {
      std::fprintf(stderr, "demo_game: %s: cannot be written\n", pack_file_names[p]);
      return 1;
    }
  }
  std::printf("demo_game: %d pictures in the four packs, %d loose files, %zu names missing\n",
              packed, loose, size_t(GAME_MISSING));
  for (int f = 0; f < GAME_FORMS; f++) std::printf("  %2d  %s\n", counts[f], game_form_names[f]);
  return 0;
}
