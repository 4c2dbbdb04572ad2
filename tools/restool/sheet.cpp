// The contact sheet: every picture shrunk into a tile under its name, with a tiny bitmap font.
#include <algorithm>
#include <cstdio>

#include "files.h"
#include "machine.h"
#include "picture.h"
#include "png.h"

namespace {

// A 5x7 font: each glyph is seven rows, the leftmost pixel in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
const Glyph font[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 17, 10, 4, 4, 4}},    {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {'_', {0, 0, 0, 0, 0, 0, 31}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {':', {0, 12, 12, 0, 12, 12, 0}},
    {'/', {0, 1, 2, 4, 8, 16, 0}},       {'(', {2, 4, 8, 8, 8, 4, 2}},
    {')', {8, 4, 2, 2, 2, 4, 8}},        {',', {0, 0, 0, 0, 12, 4, 8}},
    {'?', {14, 17, 1, 2, 4, 0, 4}},      {'"', {10, 10, 0, 0, 0, 0, 0}},
    {'\'', {4, 4, 0, 0, 0, 0, 0}},       {'+', {0, 4, 4, 31, 4, 4, 0}},
    {'=', {0, 0, 31, 0, 31, 0, 0}},      {'#', {10, 10, 31, 10, 31, 10, 10}},
};
// Each character cell is 6 pixels wide: the five of the glyph and one blank column before the next
// letter.
constexpr int GLYPH_W = 5, GLYPH_H = 7, ADVANCE = 6;

// A linear search of the font, which holds capitals only, so lower case is folded first. A
// character without a glyph, such as a space, gives nullptr, which text() takes as an empty cell.
const Glyph* glyph(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& g : font) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// rgb must hold width * height * 3 bytes before anything is drawn, since put() writes through its
// data pointer. put() does the clipping for fill() and text(), so both may be given areas that
// reach over the edge.
struct Canvas {
  int width, height;
  std::vector<uint8_t> rgb;
  void put(int x, int y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Rows are stored top down without padding: on a canvas 100 wide, pixel (2, 1) starts at byte
    // (100 + 2) * 3 = 306.
    uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
  }
  void fill(int x0, int y0, int w, int h, const uint8_t* c) {
    for (int y = y0; y < y0 + h; y++) {
      for (int x = x0; x < x0 + w; x++) put(x, y, c);
    }
  }
  // Draws text, cut at max_chars.
  void text(int x, int y, const std::string& s, const uint8_t* c, size_t max_chars) {
    for (size_t i = 0; i < s.size() && i < max_chars; i++) {
      const Glyph* g = glyph(s[i]);
      if (g != nullptr) {
        for (int r = 0; r < GLYPH_H; r++) {
          for (int k = 0; k < GLYPH_W; k++) {
            // Column 0 is bit 4, so column k needs a shift of 4 - k. A row value of 16 lights the
            // leftmost pixel only, 17 the two outer ones.
            if ((g->rows[r] >> (GLYPH_W - 1 - k)) & 1) put(x + k, y + r, c);
          }
        }
      }
      // The pen moves on for a missing glyph too, so the letters after it keep their places.
      x += ADVANCE;
    }
  }
};

// The sheet's geometry: each tile holds its picture shrunk to fit THUMB_W x THUMB_H by box
// averaging, then two lines of text.
constexpr int THUMB_W = 160, THUMB_H = 100, GAP = 8, LABEL_H = 20, COLUMNS = 8, TITLE_H = 24;

void draw_thumb(Canvas& canvas, int x0, int y0, const Picture& p) {
  // The smallest whole factor that fits both ways, rounded up and never below 1, so small pictures
  // are not enlarged. 640x480 gives max(4, 5) = 5, a thumbnail of 128x96 set 16 pixels in and 2
  // down.
  int factor = std::max({1, (p.width + THUMB_W - 1) / THUMB_W, (p.height + THUMB_H - 1) / THUMB_H});
  int tw = p.width / factor, th = p.height / factor;
  // A very flat or narrow picture can divide down to nothing: 320x1 has factor 2 and a height of
  // 0, which becomes one row.
  if (tw < 1) tw = 1;
  if (th < 1) th = 1;
  int ox = x0 + (THUMB_W - tw) / 2, oy = y0 + (THUMB_H - th) / 2;
  for (int ty = 0; ty < th; ty++) {
    for (int tx = 0; tx < tw; tx++) {
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int y = ty * factor; y < (ty + 1) * factor && y < p.height; y++) {
        for (int x = tx * factor; x < (tx + 1) * factor && x < p.width; x++) {
          const uint8_t* c = p.palette[p.pixels[size_t(y) * size_t(p.width) + size_t(x)]];
          sum[0] += c[0];
          sum[1] += c[1];
          sum[2] += c[2];
          count++;
        }
      }
      // A picture without pixels still gets a 1x1 thumbnail from the lines above, and its empty
      // box must not reach the division.
      if (count == 0) continue;
      uint8_t c[3] = {uint8_t(sum[0] / count), uint8_t(sum[1] / count), uint8_t(sum[2] / count)};
      canvas.put(ox + tx, oy + ty, c);
    }
  }
}

}  // namespace

bool sheet_write(const std::string& path, const std::string& title,
                 const std::vector<SheetTile>& tiles, std::string& why) {
  static const uint8_t background[3] = {40, 40, 48}, frame[3] = {24, 24, 28},
                       white[3] = {230, 230, 230}, grey[3] = {150, 150, 160},
                       red[3] = {240, 90, 80};
  // Fewer than eight tiles make a narrower sheet, and no tiles at all still count as one column,
  // which keeps the divisions below from dividing by zero.
  int columns = std::max(1, std::min<int>(COLUMNS, int(tiles.size())));
  // Rounded up so that a part-filled last row has room: 17 tiles in 8 columns make 3 rows.
  int rows = std::max(1, int((tiles.size() + size_t(columns) - 1) / size_t(columns)));
  int tile_w = THUMB_W + GAP, tile_h = THUMB_H + LABEL_H + GAP;
  // Each tile carries one gap, and the last GAP closes the far edge. Eight columns and three rows
  // give 8 * 168 + 8 = 1352 by 24 + 3 * 128 + 8 = 416.
  Canvas canvas{columns * tile_w + GAP, TITLE_H + rows * tile_h + GAP, {}};
  canvas.rgb.assign(size_t(canvas.width) * size_t(canvas.height) * 3, 0);
  canvas.fill(0, 0, canvas.width, canvas.height, background);
  canvas.text(GAP, 8, title, white, size_t(canvas.width / ADVANCE));
  // 160 / 6 = 26 characters, 156 pixels, so a label cannot run into the next tile.
  size_t max_chars = size_t(THUMB_W / ADVANCE);
  for (size_t i = 0; i < tiles.size(); i++) {
    // Tiles fill row by row: with 8 columns, tile 10 is in column 2 of row 1, at x = 8 + 2 * 168 =
    // 344 and y = 24 + 128 = 152.
    int x0 = GAP + int(i % size_t(columns)) * tile_w;
    int y0 = TITLE_H + int(i / size_t(columns)) * tile_h;
    const SheetTile& t = tiles[i];
    canvas.fill(x0, y0, THUMB_W, THUMB_H, frame);
    if (t.loaded) {
      draw_thumb(canvas, x0, y0, t.picture);
    } else {
      // A cross marks a picture that did not load.
      for (int k = 0; k < THUMB_H; k++) {
        // k counts rows, and the scaling by 160 / 100 spreads them over the tile's width: row 50
        // puts its pixel at column 80. The second arm mirrors the first.
        canvas.put(x0 + k * THUMB_W / THUMB_H, y0 + k, red);
        canvas.put(x0 + THUMB_W - 1 - k * THUMB_W / THUMB_H, y0 + k, red);
      }
    }
    // The 7-pixel letters take rows 3 to 9 and 12 to 18 of the 20 below the picture, so the two
    // lines do not touch.
    canvas.text(x0, y0 + THUMB_H + 3, t.name, white, max_chars);
    canvas.text(x0, y0 + THUMB_H + 12, t.note, t.loaded ? grey : red, max_chars);
  }
  return png_write_rgb(path, canvas.width, canvas.height, canvas.rgb, why);
}
