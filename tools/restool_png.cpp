// PNG output through libpng, and the contact sheet with its tiny bitmap font.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "restool.h"

namespace {

// The PNG is encoded into memory and written whole, so that a failure leaves an old file
// of that name as it was.
struct PngFile {
  std::vector<uint8_t> bytes;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Runs on every return from png_write, the libpng failure path included, so no exit has to free
  // the structs itself. The info struct may still be null if its creation failed.
  ~PngFile() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

// libpng hands over its output piece by piece. The io pointer is the bytes vector that png_write
// registers with png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void png_no_flush(png_structp) {}

// Writes rows of bytes_per_row bytes; palette is nullptr for RGB.
bool png_write(const std::string& path, int width, int height, const uint8_t* data,
               size_t bytes_per_row, const uint8_t (*palette)[3], std::string& why) {
  // Must come before the casts to size_t below, where a negative height would turn into a huge row
  // count.
  if (width <= 0 || height <= 0) {
    why = "empty picture";
    return false;
  }
  PngFile out;
  out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (out.png == nullptr) return false;
  out.info = png_create_info_struct(out.png);
  if (out.info == nullptr) return false;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; y++) {
    // The rows point into the caller's data without copying, so data must stay alive until
    // png_write_image returns. The cast is there because libpng takes non-const row pointers.
    rows[size_t(y)] = const_cast<png_bytep>(data + size_t(y) * bytes_per_row);
  }
  // Stays empty for RGB. It sits above the setjmp because a longjmp would skip the destructor of a
  // vector made after it.
  std::vector<png_color> colours;
  // libpng reports failures by longjmp; nothing with a destructor is created below.
  if (setjmp(png_jmpbuf(out.png))) {
    why = path + ": PNG encoding failed";
    return false;
  }
  png_set_write_fn(out.png, &out.bytes, png_append, png_no_flush);
  if (palette != nullptr) {
    png_set_IHDR(out.png, out.info, png_uint_32(width), png_uint_32(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // All 256 entries are written however few the picture uses, so any pixel byte is a valid
    // palette index.
    colours.resize(256);
    for (int i = 0; i < 256; i++) {
      colours[size_t(i)] = {palette[i][0], palette[i][1], palette[i][2]};
    }
    png_set_PLTE(out.png, out.info, colours.data(), 256);
  } else {
    png_set_IHDR(out.png, out.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  // The header and palette must be set by now, since this call emits them ahead of the pixel rows.
  png_write_info(out.png, out.info);
  png_write_image(out.png, rows.data());
  png_write_end(out.png, nullptr);
  // The disk is first touched here, after the encoding is complete.
  if (!write_host_file(path, out.bytes.data(), out.bytes.size())) {
    why = path + ": cannot be written";
    return false;
  }
  return true;
}

// A 5x7 font: each glyph is seven rows, the leftmost pixel in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// In 'L', six rows of 16 light only the leftmost pixel and the last row, 31, lights all five.
// There is no entry for the space.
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
// An advance of 6 leaves one blank column between glyphs 5 pixels wide.
constexpr int GLYPH_W = 5, GLYPH_H = 7, ADVANCE = 6;

// Lower case shares the capitals' shapes. A character without an entry gives nullptr, which
// Canvas::text draws as an empty cell.
const Glyph* glyph(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& g : font) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Pixels are stored row by row, three bytes each. The rgb vector must be sized to width * height *
// 3 before anything is drawn, because put checks coordinates against width and height, not against
// the vector.
struct Canvas {
  int width, height;
  std::vector<uint8_t> rgb;
  // Clips to the canvas, so fill and text may run past an edge without checks of their own.
  void put(int x, int y, const uint8_t* c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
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
            // Column 0 tests bit 4 and column 4 tests bit 0.
            if ((g->rows[r] >> (GLYPH_W - 1 - k)) & 1) put(x + k, y + r, c);
          }
        }
      }
      // Moves on even when no glyph was found, so spaces keep their width.
      x += ADVANCE;
    }
  }
};

// The sheet's geometry: each tile holds its picture shrunk to fit THUMB_W x THUMB_H by box
// averaging, then two lines of text.
constexpr int THUMB_W = 160, THUMB_H = 100, GAP = 8, LABEL_H = 20, COLUMNS = 8, TITLE_H = 24;

void draw_thumb(Canvas& canvas, int x0, int y0, const Picture& p) {
  // The divisions round up, and the larger factor wins so that both sides fit; the floor of 1
  // means small pictures are never enlarged. A 640x350 picture gets factor 4 and becomes 160x87,
  // its last two rows falling outside the boxes.
  int factor = std::max({1, (p.width + THUMB_W - 1) / THUMB_W, (p.height + THUMB_H - 1) / THUMB_H});
  int tw = p.width / factor, th = p.height / factor;
  // A very long, thin picture can shrink to nothing on one side: 1000x3 has factor 7, and 3 / 7 is
  // 0. One row is kept, averaged from the three that exist.
  if (tw < 1) tw = 1;
  if (th < 1) th = 1;
  int ox = x0 + (THUMB_W - tw) / 2, oy = y0 + (THUMB_H - th) / 2;
  for (int ty = 0; ty < th; ty++) {
    for (int tx = 0; tx < tw; tx++) {
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int y = ty * factor; y < (ty + 1) * factor && y < p.height; y++) {
        for (int x = tx * factor; x < (tx + 1) * factor && x < p.width; x++) {
          // Colours are averaged after the palette lookup, since a mean of palette indices would
          // name an unrelated colour.
          const uint8_t* c = p.palette[p.pixels[size_t(y) * size_t(p.width) + size_t(x)]];
          sum[0] += c[0];
          sum[1] += c[1];
          sum[2] += c[2];
          count++;
        }
      }
      if (count == 0) continue;
      uint8_t c[3] = {uint8_t(sum[0] / count), uint8_t(sum[1] / count), uint8_t(sum[2] / count)};
      canvas.put(ox + tx, oy + ty, c);
    }
  }
}

}  // namespace

bool png_write_indexed(const std::string& path, const Picture& picture, std::string& why) {
  return png_write(path, picture.width, picture.height, picture.pixels.data(),
                   size_t(picture.width), picture.palette, why);
}

bool png_write_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string& why) {
  // A longer buffer is accepted and its surplus ignored; a shorter one would make libpng read past
  // its end.
  if (rgb.size() < size_t(width) * size_t(height) * 3) {
    why = "short pixel buffer";
    return false;
  }
  return png_write(path, width, height, rgb.data(), size_t(width) * 3, nullptr, why);
}

bool sheet_write(const std::string& path, const std::string& title,
                 const std::vector<SheetTile>& tiles, std::string& why) {
  static const uint8_t background[3] = {40, 40, 48}, frame[3] = {24, 24, 28},
                       white[3] = {230, 230, 230}, grey[3] = {150, 150, 160},
                       red[3] = {240, 90, 80};
  // At least one column even with no tiles, which keeps the divisions and remainders by columns
  // valid. Fewer than eight tiles make a narrower sheet.
  int columns = std::max(1, std::min<int>(COLUMNS, int(tiles.size())));
  // Rounds up: 9 tiles in 8 columns take 2 rows.
  int rows = std::max(1, int((tiles.size() + size_t(columns) - 1) / size_t(columns)));
  int tile_w = THUMB_W + GAP, tile_h = THUMB_H + LABEL_H + GAP;
  // Each tile size already includes the gap after it, so the extra GAP supplies the left margin
  // and some space at the bottom. Nine tiles give 8 * 168 + 8 = 1352 by 24 + 2 * 128 + 8 = 288
  // pixels.
  Canvas canvas{columns * tile_w + GAP, TITLE_H + rows * tile_h + GAP, {}};
  canvas.rgb.assign(size_t(canvas.width) * size_t(canvas.height) * 3, 0);
  canvas.fill(0, 0, canvas.width, canvas.height, background);
  canvas.text(GAP, 8, title, white, size_t(canvas.width / ADVANCE));
  // 160 / 6 gives 26 characters, which keeps a label from running into the next tile.
  size_t max_chars = size_t(THUMB_W / ADVANCE);
  for (size_t i = 0; i < tiles.size(); i++) {
    int x0 = GAP + int(i % size_t(columns)) * tile_w;
    int y0 = TITLE_H + int(i / size_t(columns)) * tile_h;
    const SheetTile& t = tiles[i];
    canvas.fill(x0, y0, THUMB_W, THUMB_H, frame);
    if (t.loaded) {
      draw_thumb(canvas, x0, y0, t.picture);
    } else {
      // A cross marks a picture that did not load.
      for (int k = 0; k < THUMB_H; k++) {
        // Multiplying before dividing keeps the slope: row 50 lands at column 80, whereas 160 /
        // 100 taken first would be 1.
        canvas.put(x0 + k * THUMB_W / THUMB_H, y0 + k, red);
        canvas.put(x0 + THUMB_W - 1 - k * THUMB_W / THUMB_H, y0 + k, red);
      }
    }
    // The two text lines cover rows 103 to 109 and 112 to 118 of the tile, inside the 20 rows
    // reserved for labels.
    canvas.text(x0, y0 + THUMB_H + 3, t.name, white, max_chars);
    canvas.text(x0, y0 + THUMB_H + 12, t.note, t.loaded ? grey : red, max_chars);
  }
  return png_write_rgb(path, canvas.width, canvas.height, canvas.rgb, why);
}

// With a sheet name the pictures go only into the sheet; otherwise each gets its own PNG in
// out_dir. A picture that fails is reported and the rest still run, but the result stays
// EXIT_FAILED.
int cmd_png(const std::vector<std::string>& files, const MachineOptions& options,
            const std::string& out_dir, const std::string& sheet, const std::string& title) {
  int status = EXIT_OK;
  std::vector<SheetTile> tiles;
  for (const std::string& file : files) {
    std::string why;
    // The machine is started anew for each file, so no heap state carries over from one picture to
    // the next. A failure to start ends the whole command.
    if (!machine_start(options, why)) {
      complain(why);
      return EXIT_FAILED;
    }
    SheetTile tile;
    tile.name = base_name(file);
    tile.loaded = load_picture(file, tile.picture, why);
    // The tile holds its own copy of the pixels and palette, so the machine's memory can go before
    // they are used.
    machine_stop();
    if (!tile.loaded) {
      complain(file + ": " + why);
      status = EXIT_FAILED;
      // The sheet shows the first report, in short.
      size_t cut = why.find(" (");
      // "Error 5 (some text)" becomes "Error 5". Without a parenthesis cut is npos, and the whole
      // text is kept.
      tile.note = why.substr(0, cut);
      if (!sheet.empty()) tiles.push_back(tile);
      continue;
    }
    tile.note = std::to_string(tile.picture.width) + "x" + std::to_string(tile.picture.height) +
                " " + tile.picture.form;
    if (!sheet.empty()) {
      tiles.push_back(std::move(tile));
      continue;
    }
    std::string name = tile.name;
    size_t dot = name.find_last_of('.');
    // Only the last extension goes, so "a.b.pcx" becomes "a.b.png". A name whose only dot comes
    // first is kept whole, or nothing would be left of it.
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    std::string out = join_path(out_dir, name + ".png");
    if (!png_write_indexed(out, tile.picture, why)) {
      complain(why);
      status = EXIT_FAILED;
      continue;
    }
    std::fprintf(stderr, "%s: %dx%d, %s\n", out.c_str(), tile.picture.width, tile.picture.height,
                 tile.picture.form.c_str());
  }
  if (!sheet.empty()) {
    std::string why;
    if (!sheet_write(sheet, title.empty() ? "restool png" : title, tiles, why)) {
      complain(why);
      return EXIT_FAILED;
    }
    std::fprintf(stderr, "%s: contact sheet of %zu pictures\n", sheet.c_str(), tiles.size());
  }
  return status;
}
