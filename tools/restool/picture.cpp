// Pictures as one byte per pixel and an 8-bit palette: from what the loader makes of a file,
// from an image block as a record stores it, and back into an image block for the IFF writer.
#include <algorithm>
#include <array>
#include <cstring>

#include "image/display.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "input.h"

namespace {

uint8_t eight_bit(uint8_t six) {
  if (six > 63) six = 63;
  return uint8_t((six << 2) | (six >> 4));
}

enum Layout { CHUNKY, PLANAR, PACKED2 };

// The layout of a block's pixels. The loader leaves a converted picture in the display
// layout; a record holds the block as it was stored, which says its layout only through
// row_bytes and the bytes it holds. False when none fits.
bool block_layout(const ImageHeader& h, uint64_t rest, bool converted, Layout& layout,
                  uint32_t& planes) {
  const uint64_t rows = h.height, rb = h.row_bytes;
  const bool chunky = h.row_bytes >= h.width && rest >= rows * rb;
  const bool planar = h.row_bytes == row_bytes(h.width, 1);
  if (converted || (chunky && (!planar || rest < 4 * rows * rb || h.colours > 16))) {
    layout = CHUNKY;
    planes = 1;
    return chunky;
  }
  if (planar && rest >= rows * rb) {
    // Four planes, as the four-plane display modes hold them, where the block has them.
    layout = PLANAR;
    planes = rest >= 4 * rows * rb ? 4 : 1;
    return true;
  }
  layout = PACKED2;
  planes = 1;
  return h.row_bytes == row_bytes(h.width, 2) && rest >= rows * rb;
}

// The value a layout holds for column x of a row.
uint8_t pixel_at(const uint8_t* row, Layout layout, uint32_t planes, uint32_t rb, uint32_t x) {
  if (layout == CHUNKY) return row[x];
  if (layout == PACKED2) return uint8_t((row[x >> 2] >> (6 - 2 * (x & 3))) & 3);
  unsigned v = 0;
  for (uint32_t p = 0; p < planes; p++) v |= unsigned((row[p * rb + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
  return uint8_t(v);
}

}  // namespace

int Picture::highest() const {
  uint8_t top = 0;
  for (uint8_t v : pixels) top = std::max(top, v);
  return top;
}

namespace {

// The header of a block, checked: false with why when it describes no picture.
bool sound_header(const uint8_t* b, uint32_t size, ImageHeader& h, std::string& why) {
  if (b == nullptr || size < IMAGE_HEADER) {
    why = "the block is too small for an image header";
    return false;
  }
  h = image_header(b);
  if (h.width == 0 || h.height == 0 || h.colours > 256 || h.row_bytes == 0) {
    why = "the image header is not sound (" + std::to_string(h.width) + "x" +
          std::to_string(h.height) + ", row_bytes " + std::to_string(h.row_bytes) + ", " +
          std::to_string(h.colours) + " colours)";
    return false;
  }
  return true;
}

// The eight pixels of a plane byte, one bit a byte: the first pixel (bit 7) in the lowest
// byte.
constexpr auto plane_bits = [] {
  std::array<uint64_t, 256> t{};
  for (unsigned b = 0; b < 256; b++) {
    for (unsigned k = 0; k < 8; k++) t[b] |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
  }
  return t;
}();

// The values of a block's pixels in a known layout; the palette is left to the caller.
void read_pixels(const uint8_t* b, const ImageHeader& h, Layout layout, uint32_t planes,
                 Picture& picture) {
  const uint32_t w = h.width, rows = h.height, rb = h.row_bytes;
  const uint32_t pixel_offset = IMAGE_HEADER + 3 * uint32_t(h.colours);
  picture.width = int(w);
  picture.height = int(rows);
  picture.layout_planes = int(planes);
  picture.layout_bits = layout == CHUNKY ? 8 : layout == PACKED2 ? 2 : 1;
  picture.pixels.assign(size_t(w) * rows, 0);
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t* row = b + pixel_offset + size_t(y) * planes * rb;
    uint8_t* out = picture.pixels.data() + size_t(y) * w;
    if (layout != PLANAR) {
      for (uint32_t x = 0; x < w; x++) out[x] = pixel_at(row, layout, planes, rb, x);
      continue;
    }
    // Eight pixels at a time: a byte of each plane, its bits spread over the eight values.
    for (uint32_t c = 0; c * 8 < w; c++) {
      uint64_t v = 0;
      for (uint32_t p = 0; p < planes; p++) v |= plane_bits[row[p * rb + c]] << p;
      for (uint32_t k = 0; k < 8 && c * 8 + k < w; k++) out[c * 8 + k] = uint8_t(v >> (8 * k));
    }
  }
}

}  // namespace

bool block_picture(const uint8_t* b, uint32_t size, bool converted, Picture& picture,
                   std::string& why) {
  ImageHeader h;
  if (!sound_header(b, size, h, why)) return false;
  const uint32_t w = h.width, rows = h.height, rb = h.row_bytes, colours = h.colours;
  const uint32_t pixel_offset = IMAGE_HEADER + 3 * colours;
  const uint64_t rest = size > pixel_offset ? size - pixel_offset : 0;
  Layout layout;
  uint32_t planes;
  if (!block_layout(h, rest, converted, layout, planes)) {
    why = "its image header (" + std::to_string(w) + "x" + std::to_string(rows) + ", row_bytes " +
          std::to_string(rb) + ") promises more bytes than the block holds, or fits no layout";
    return false;
  }
  read_pixels(b, h, layout, planes, picture);
  for (uint8_t& v : picture.pixels) {
    // A stored block shows as the expansion shows it: a single bit plane black and white,
    // 2-bit values through the colour map.
    if (layout == PACKED2) v = uint8_t(cga_colour_map[v]);
    if (layout == PLANAR && planes == 1 && v == 1) v = 15;
  }
  picture.colours = layout == CHUNKY ? int(colours) : layout == PACKED2 ? 4 : planes == 4 ? 16 : 2;
  for (int i = 0; i < 256; i++) {
    const uint8_t* c = (layout != PACKED2 && uint32_t(i) < colours) ? b + IMAGE_HEADER + 3 * i
                                                                    : display_palette[i & 15];
    for (int k = 0; k < 3; k++) picture.palette[i][k] = eight_bit(c[k]);
  }
  return true;
}

bool layout_picture(const uint8_t* b, uint32_t size, int display_code, Picture& picture,
                    std::string& why) {
  ImageHeader h;
  if (!sound_header(b, size, h, why)) return false;
  if (display_code < 1 || display_code > 8 || plane_count[display_code] == 0) {
    why = "no display layout " + std::to_string(display_code);
    return false;
  }
  const uint32_t planes = plane_count[display_code], depth = pixel_depth[display_code];
  const Layout layout = depth == 8 ? CHUNKY : depth == 2 ? PACKED2 : PLANAR;
  // The rows as the writer takes them: the layout's own length, whatever the header says.
  if (uint32_t(h.width) * depth + 15 >= 65536) {
    why = "a width of " + std::to_string(h.width) + " pixels is beyond the 16-bit row lengths";
    return false;
  }
  h.row_bytes = row_bytes(h.width, uint16_t(depth));
  const uint64_t body = uint64_t(planes) * h.row_bytes * h.height;
  if (IMAGE_HEADER + 3 * uint64_t(h.colours) + body > size) {
    why = "its image header (" + std::to_string(h.width) + "x" + std::to_string(h.height) +
          ", row_bytes " + std::to_string(h.row_bytes) + ") promises more bytes than the block holds";
    return false;
  }
  // The values as the layout holds them, as a reader of the written file sees them.
  read_pixels(b, h, layout, planes, picture);
  picture.colours = depth == 8 ? int(h.colours) : 1 << (planes * depth);
  return true;
}

bool load_picture(const std::string& engine_name, const MachineOptions& options,
                  const Description& described, Picture& picture, std::string& why) {
  Load load;
  if (!load_on_machine(engine_name, options, load, why)) {
    machine_stop();
    return false;
  }
  const bool ok = loaded_picture(engine_name, load, described, picture, why);
  machine_stop();
  return ok;
}

bool loaded_picture(const std::string& engine_name, const Load& load, const Description& described,
                    Picture& picture, std::string& why) {
  const ResFound found = engine_find(engine_name);
  const bool converted =
      found.pack == 0 && (described.converted || described.kind == Description::PNG);
  const Bytes block = engine_block_bytes(load.handle);
  if (!block_picture(block.data(), uint32_t(block.size()), converted, picture, why)) {
    if (found.pack == 0 && described.kind == Description::RAW)
      why = "not a picture: the loader takes it as raw data, and it is no image block";
    return false;
  }
  // A one-plane picture's values are 0 and 15: its second colour is at 15.
  if (converted && load.mapped_planes == 1 && picture.colours >= 2)
    std::memcpy(picture.palette[15], picture.palette[1], 3);
  picture.form = short_form(described);
  PackWalk walk;
  std::string unread;
  if (found.pack != 0 && found.file != nullptr && walk_pack(real_path(found.file), walk, unread) &&
      size_t(found.record) < walk.records.size()) {
    std::string tag = walk.records[size_t(found.record)].tag;
    if (tag.back() == ' ') tag.pop_back();
    picture.form = tag + " IN " + base_name(found.file);
  }
  return true;
}

bool picture_block_bytes(const Picture& picture, bool sixteen, Bytes& block, std::string& why) {
  const uint32_t w = uint32_t(picture.width), h = uint32_t(picture.height);
  const uint32_t bits = sixteen ? 1 : 8, planes = sixteen ? 4 : 1, colours = sixteen ? 16 : 256;
  if (w == 0 || h == 0 || h > 65535 || w * bits + 15 >= 65536 || (sixteen && picture.highest() >= 16)) {
    why = std::to_string(w) + "x" + std::to_string(h) + " is beyond what the engine's rows hold";
    return false;
  }
  const uint32_t rb = row_bytes(uint16_t(w), uint16_t(bits));
  block.assign(IMAGE_HEADER + 3 * colours + size_t(h) * planes * rb, 0);
  image_set_header(block.data(), ImageHeader{0, 0, 0, uint16_t(w), uint16_t(h), uint16_t(rb),
                                             uint16_t(colours)});
  for (uint32_t i = 0; i < colours; i++) {
    for (int k = 0; k < 3; k++) block[IMAGE_HEADER + 3 * i + k] = uint8_t(picture.palette[i][k] >> 2);
  }
  uint8_t* pixels = block.data() + IMAGE_HEADER + 3 * colours;
  for (uint32_t y = 0; y < h; y++) {
    uint8_t* row = pixels + size_t(y) * planes * rb;
    for (uint32_t x = 0; x < w; x++) {
      const uint8_t v = picture.pixels[size_t(y) * w + x];
      if (!sixteen) {
        row[x] = v;
        continue;
      }
      for (uint32_t p = 0; p < 4; p++) {
        if ((v >> p) & 1) row[p * rb + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
      }
    }
  }
  return true;
}

void index_below_sixteen(Picture& p) {
  bool used[256] = {};
  for (uint8_t v : p.pixels) used[v] = true;
  // Values of one colour become one (the first of them): a palette may hold a colour twice.
  // Value 0 of a picture with transparency is the background alone.
  const int from = p.transparent.empty() ? 0 : 1;
  uint8_t first[256];
  for (int v = 0; v < 256; v++) {
    first[v] = uint8_t(v);
    for (int u = from; u < v && v >= from; u++) {
      if (used[u] && used[v] && std::memcmp(p.palette[u], p.palette[v], 3) == 0) {
        first[v] = uint8_t(u);
        break;
      }
    }
  }
  int count = 0;
  for (int v = 0; v < 256; v++) count += used[v] && first[v] == v ? 1 : 0;
  if (p.highest() < 16 || count > 16) return;
  for (uint8_t& v : p.pixels) v = first[v];
  std::fill(std::begin(used), std::end(used), false);
  for (uint8_t v : p.pixels) used[v] = true;
  uint8_t to[256] = {}, palette[256][3] = {};
  int next = 0;
  for (int v = 0; v < 256; v++) {
    if (!used[v]) continue;
    to[v] = uint8_t(next);
    std::memcpy(palette[next++], p.palette[v], 3);
  }
  for (uint8_t& v : p.pixels) v = to[v];
  std::memcpy(p.palette, palette, sizeof palette);
  p.colours = count;
}

bool keep_background_colour(Picture& p, bool even_black) {
  if (!even_black && p.palette[0][0] == 0 && p.palette[0][1] == 0 && p.palette[0][2] == 0) return true;
  bool used[256] = {};
  bool keyed = false;
  for (size_t i = 0; i < p.pixels.size(); i++) {
    const bool clear = i < p.transparent.size() && p.transparent[i] != 0;
    if (p.pixels[i] == 0 && !clear) keyed = true;
    used[p.pixels[i]] = true;
  }
  if (!keyed) return true;
  // A value of that colour already, or else one no pixel uses, takes the colour.
  int to = 0;
  for (int v = 1; v < 256 && to == 0; v++) {
    if (std::memcmp(p.palette[v], p.palette[0], 3) == 0) to = v;
  }
  for (int v = 1; v < 256 && to == 0; v++) {
    if (!used[v]) to = v;
  }
  if (to == 0) return false;
  std::memcpy(p.palette[to], p.palette[0], 3);
  for (size_t i = 0; i < p.pixels.size(); i++) {
    const bool clear = i < p.transparent.size() && p.transparent[i] != 0;
    if (p.pixels[i] == 0 && !clear) p.pixels[i] = uint8_t(to);
  }
  p.colours = std::max(p.colours, to + 1);
  return true;
}

bool picture_iff(const Picture& picture, const std::string& host_path, std::string& form,
                 std::string& why) {
  const bool sixteen = picture.highest() < 16;
  Bytes block;
  if (!picture_block_bytes(picture, sixteen, block, why)) return false;
  MachineOptions options;
  options.mode = sixteen ? 0 : 3;
  if (!machine_start(options, why)) return false;
  const BlockHandle handle = engine_block_from(block);
  bool ok = handle >= 0;
  if (!ok) why = "a block of " + std::to_string(block.size()) + " bytes does not fit the engine's memory";
  if (ok) ok = engine_write_iff(handle, host_path, why);
  machine_stop();
  form = sixteen ? "ILBM" : "PBM";
  return ok;
}
