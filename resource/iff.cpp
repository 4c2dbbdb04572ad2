// The IFF picture writer: "FORM", then "BMHD", "CMAP" and an uncompressed "BODY" taken
// straight from the image block's pixel rows.
#include "resource/iff.h"

#include <cstring>

#include "errors/errors.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/res_state.h"

namespace {


bool write_all(const void* data, uint32_t n) {
  return dos_write(res_file, data, uint16_t(n)) == int32_t(n);
}

// Everything before the body's bytes goes out in as few writes as fit a small buffer: for
// any palette of up to 256 entries, one.
struct HeadWriter {
  uint8_t buffer[48 + 3 * 256 + 1 + 8];
  uint32_t length = 0;
  bool ok = true;

  void flush() {
    if (ok && length > 0) ok = write_all(buffer, length);
    length = 0;
  }
  void put(const void* data, uint32_t n) {
    if (length + n > sizeof buffer) flush();
    if (!ok) return;
    std::memcpy(buffer + length, data, n);  // n is at most 3 x 256
    length += n;
  }
};

// What a block makes as an IFF file in the display layout.
struct IffFile {
  ImageHeader ih;
  uint8_t db;               // display_bits
  bool pbm;                 // one byte per pixel: PBM, else ILBM
  BlockPalette palette;     // what its values index, as its filler marked it
  uint32_t n;               // CMAP entries
  uint32_t body, pixels;    // body bytes, and where they start in the block
  uint32_t cmap, pad, form;
};

// The file a block makes, or false when the block is no picture in the display layout.
bool plan_file(BlockHandle handle, const uint8_t* block, IffFile& f) {
  const uint32_t size = mem_size(handle);
  if (size < IMAGE_HEADER) return false;
  f.ih = image_header(block);
  f.db = display_code();
  f.pbm = f.db == 8;
  // Rows the 16-bit arithmetic cannot hold would give a wrapped body length.
  if (!row_fits(f.ih.width, pixel_depth[f.db])) return false;
  const uint16_t r = row_bytes(f.ih.width, pixel_depth[f.db]);
  // A block is a picture only when its header describes one in the display layout: at least
  // one pixel, at most 256 colours, rows at least as long as the layout's. Anything else
  // (raw data, a record of another layout) is refused, and no file of 0 pixels is written.
  if (f.ih.width == 0 || f.ih.height == 0 || f.ih.colours > 256 || f.ih.row_bytes < r)
    return false;
  f.palette = BlockPalette(mem_mark(handle));
  // A one-plane picture's second colour sits at index 15, which a PBM's palette then holds.
  const bool moved = f.palette == PALETTE_ONE_PLANE || f.palette == PALETTE_TWO_PLANES;
  f.n = f.pbm ? (moved && f.ih.colours < 16 ? 16 : f.ih.colours) : 16;
  f.body = uint32_t(plane_count[f.db]) * r * f.ih.height;
  f.pixels = IMAGE_HEADER + 3u * f.ih.colours;
  // The writer never reads past the block: raw data or a record whose header promises more
  // pixel bytes than the block holds is refused.
  if (uint64_t(f.pixels) + f.body > size) return false;
  f.cmap = 3 * f.n;
  f.pad = f.cmap & 1;
  f.form = 48 + f.cmap + f.pad + f.body;
  return true;
}

// The shared BitmapHeader as the file holds it: width and height big-endian in the record
// itself (they stay so after the call), the fields the writer does not set as they were.
void set_bitmap_header(const IffFile& f) {
  put_be16(reinterpret_cast<uint8_t*>(&bitmap_header.width), f.ih.width);
  put_be16(reinterpret_cast<uint8_t*>(&bitmap_header.height), f.ih.height);
  bitmap_header.x = 0;
  bitmap_header.y = 0;
  bitmap_header.planes = f.db;
  bitmap_header.masking = 0;
  bitmap_header.compression = 0;
}

// The palette, scaled into a buffer, never in the block: behind a short palette lie pixel
// bytes. Each entry is the colour its index stands for in the block (block_colour).
void cmap_entries(const uint8_t* block, const IffFile& f, uint8_t* entries) {
  for (uint32_t e = 0; e < f.n; ++e) {
    const uint8_t* c = block_colour(block, f.ih.colours, f.palette, e);
    for (int k = 0; k < 3; ++k) entries[3 * e + k] = c != nullptr ? uint8_t(c[k] << 2) : 0;
  }
}

// Writes the whole file to res_file: false when a write failed or fell short.
bool write_file(const uint8_t* block, const IffFile& f) {
  uint8_t head[48];
  std::memcpy(head, "FORM", 4);
  put_be32(head + 4, f.form);
  std::memcpy(head + 8, f.pbm ? "PBM " : "ILBM", 4);
  std::memcpy(head + 12, "BMHD", 4);
  put_be32(head + 16, 20);
  std::memcpy(head + 20, &bitmap_header, 20);
  std::memcpy(head + 40, "CMAP", 4);
  put_be32(head + 44, f.cmap);
  HeadWriter out;
  out.put(head, sizeof head);
  uint8_t entries[3 * 256];
  cmap_entries(block, f, entries);
  out.put(entries, 3 * f.n);
  if (f.pad) out.put("", 1);
  uint8_t body_head[8];
  std::memcpy(body_head, "BODY", 4);
  put_be32(body_head + 4, f.body);
  out.put(body_head, sizeof body_head);
  out.flush();
  bool ok = out.ok;
  const uint8_t* from = block + f.pixels;
  uint32_t left = f.body;
  while (ok && left > DOS_WRITE_MAX) {
    ok = write_all(from, DOS_WRITE_MAX);
    from += DOS_WRITE_MAX;
    left -= DOS_WRITE_MAX;
  }
  return ok && (left == 0 || write_all(from, left));
}

}  // namespace

bool image_iff_writable(BlockHandle handle) {
  const uint8_t* block = mem_lock(handle);
  IffFile f;
  return block != nullptr && plan_file(handle, block, f);
}

int image_write_iff(BlockHandle handle, const char* name) {
  // mem_lock reports a bad or vacant handle; no file is made for a block we cannot see.
  const uint8_t* block = mem_lock(handle);
  if (block == nullptr) return -1;
  IffFile f;
  if (!plan_file(handle, block, f)) {
    error_report(ERR_READ);
    return -1;
  }
  set_bitmap_header(f);
  // The picture goes to a new file that replaces the old one only once it is complete: a
  // failed write leaves the old file as it was, and a shorter picture leaves no old tail.
  res_file = dos_replace_open(name);
  if (res_file < 0) {
    error_report(ERR_WRITE);
    return -1;
  }
  bool ok = write_file(block, f);
  if (ok)
    ok = dos_replace_commit(res_file) == 0;
  else
    dos_replace_abandon(res_file);
  res_file = -1;
  if (!ok) {
    error_report(ERR_WRITE);
    return -1;
  }
  return 0;
}
