// Turning what the loader makes of a picture into one byte per pixel and an 8-bit palette.
#include <cstring>

#include "image/display.h"
#include "platform/platform.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "resource/res_state.h"
#include "restool.h"

namespace {

uint8_t eight_bit(uint8_t six) {
  if (six > 63) six = 63;
  return uint8_t((six << 2) | (six >> 4));
}

// What the first bytes of a stored resource say it is: a record tag, "ILBM", "PBM", "PCX",
// or "" for data the loader takes as raw.
std::string stored_form(const uint8_t* p, int32_t n) {
  if (n < 4) return "";
  switch (res_stored_form(p)) {
    case FORM_NONE:
      return "NONE";
    case FORM_LZSS:
      return "LZSS";
    case FORM_RLE:
      return "RLE";
    case FORM_IFF: {
      for (int32_t i = 4; i + 4 <= n && i < 66; i++) {
        if (std::memcmp(p + i, "PBM ", 4) == 0) return "PBM";
      }
      std::string form = "ILBM";
      if (n >= 32 && std::memcmp(p + 12, "BMHD", 4) == 0) {
        form += " " + std::to_string(p[28]) + "P";
        if (p[30] != 0) form += " PACKED";
      }
      return form;
    }
    case FORM_PCX: {
      std::string form = "PCX " + std::to_string(p[3]) + "BIT";
      if (n >= 66 && p[65] > 1) form += " " + std::to_string(p[65]) + "P";
      return form;
    }
    case FORM_RAW:
      break;
  }
  return "";
}

// Reads the first bytes of what the loader read for name: the record in its pack, or the
// loose file. The pack number goes to *pack.
std::string form_of(const std::string& name, int* pack) {
  *pack = 0;
  uint16_t crc = name_crc(name.c_str());
  std::string file = name;
  uint32_t offset = 0;
  for (int i = 0; i < pack_index.entry_count; i++) {
    if (pack_index.crc[i] != crc) continue;
    int p = pack_index.location[i] & 0x1F;
    if (p != 0 && pack_names[p] != nullptr) {
      *pack = p;
      file = pack_names[p];
      offset = pack_offset(i);
    }
    break;
  }
  uint8_t head[80] = {};
  int16_t f = dos_open_read(file.c_str());
  if (f < 0) return "";
  int32_t n = -1;
  if (dos_seek(f, int32_t(offset), SEEK_FROM_START) >= 0) n = dos_read(f, head, sizeof head);
  dos_close(f);
  return n > 0 ? stored_form(head, n) : "";
}

}  // namespace

bool block_picture(BlockHandle handle, bool converted, Picture& picture, std::string& why) {
  uint32_t size = mem_size(handle);
  const uint8_t* b = mem_lock(handle);
  if (b == nullptr || size < IMAGE_HEADER) {
    why = "the block is too small for an image header";
    return false;
  }
  ImageHeader h = image_header(b);
  uint32_t w = h.width, rows = h.height, rb = h.row_bytes, colours = h.colours;
  if (w == 0 || rows == 0 || colours > 256 || rb == 0) {
    why = "the image header is not sound (" + std::to_string(w) + "x" + std::to_string(rows) +
          ", " + std::to_string(colours) + " colours)";
    return false;
  }
  uint32_t pixel_offset = IMAGE_HEADER + 3 * colours;
  // The layout of the pixels: the loader leaves a converted picture in the display layout
  // (one byte per pixel here); a record holds the block as it was stored, which says its
  // layout only through row_bytes.
  enum { CHUNKY, PLANAR, PACKED2 } layout = CHUNKY;
  uint32_t planes = 1;
  if (converted || rb >= w) {
    layout = CHUNKY;
    if (rb < w) {
      why = "row_bytes is shorter than a row";
      return false;
    }
  } else if (rb == row_bytes(uint16_t(w), 1)) {
    layout = PLANAR;
    uint64_t rest = size > pixel_offset ? size - pixel_offset : 0;
    planes = uint32_t(std::min<uint64_t>(8, rest / (uint64_t(rows) * rb)));
  } else if (rb == row_bytes(uint16_t(w), 2)) {
    layout = PACKED2;
  } else {
    why = "row_bytes " + std::to_string(rb) + " fits no pixel layout of width " + std::to_string(w);
    return false;
  }
  uint64_t need = pixel_offset + uint64_t(rows) * planes * rb;
  if (planes == 0 || need > size) {
    why = "the block holds fewer bytes than its image header promises";
    return false;
  }

  picture.width = int(w);
  picture.height = int(rows);
  picture.pixels.assign(size_t(w) * rows, 0);
  for (int i = 0; i < 256; i++) {
    const uint8_t* c = (layout != PACKED2 && uint32_t(i) < colours) ? b + IMAGE_HEADER + 3 * i
                                                                    : display_palette[i & 15];
    for (int k = 0; k < 3; k++) picture.palette[i][k] = eight_bit(c[k]);
  }
  // A one-plane picture's values are 0 and 15: its second colour is at 15.
  if (converted && res_mapped_planes[handle] == 1 && colours >= 2) {
    for (int k = 0; k < 3; k++) picture.palette[15][k] = eight_bit(b[IMAGE_HEADER + 3 + k]);
  }
  const uint8_t* pixels = b + pixel_offset;
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t* row = pixels + size_t(y) * planes * rb;
    uint8_t* out = picture.pixels.data() + size_t(y) * w;
    for (uint32_t x = 0; x < w; x++) {
      if (layout == CHUNKY) {
        out[x] = row[x];
      } else if (layout == PACKED2) {
        unsigned v = (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        out[x] = uint8_t(cga_colour_map[v]);
      } else {
        unsigned v = 0;
        for (uint32_t p = 0; p < planes; p++) {
          v |= unsigned((row[p * rb + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
        }
        // A single bit plane shows as black and white, as the expansion makes it.
        if (planes == 1 && v == 1) v = 15;
        out[x] = uint8_t(v);
      }
    }
  }
  return true;
}

bool load_picture(const std::string& argument, Picture& picture, std::string& why) {
  std::string name = engine_name(argument);
  engine_begin();
  BlockHandle h = res_load(name.c_str());
  std::vector<int> codes = engine_end();
  if (h < 0) {
    why = codes.empty() ? "cannot be loaded" : load_error_list(codes);
    return false;
  }
  int pack = 0;
  std::string form = form_of(name, &pack);
  bool ok = false;
  if (form.empty()) {
    // Raw data may still be an image block, as extract writes a picture record's.
    ok = block_picture(h, false, picture, why);
    if (ok)
      picture.form = "IMAGE BLOCK";
    else
      why = "not a picture: the loader takes it as raw data, and it is no image block";
  } else {
    bool record = form == "NONE" || form == "LZSS" || form == "RLE";
    ok = block_picture(h, !record, picture, why);
    picture.form = form;
    if (pack != 0 && pack_names[pack] != nullptr) {
      picture.form += std::string(" IN ") + base_name(pack_names[pack]);
    }
  }
  engine_begin();
  mem_free(h);
  engine_end();
  return ok;
}
