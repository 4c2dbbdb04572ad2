// IFF pictures, "FORM": ILBM of 1 to 8 bit planes, or PBM of one byte per pixel, the body
// plain or in byte runs, converted into the display layout. Read from loose files only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "form.h"
#include "image/picture.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/res_state.h"
#include "resource/rle.h"

namespace {

constexpr uint32_t IFF_MARGIN = 1024;
constexpr uint16_t PBM_PROBE = 64;
constexpr uint32_t NO_CHUNK = 0xFFFFFFFF;

bool& chunk_failed = resource_state.chunk_failed;

int recognise(const uint8_t* first) {
  return std::memcmp(first, "FORM", 4) == 0 ? FORM_IFF : -1;
}

// A chunk's data must lie in the file: its size is checked before anything is read by it.
bool chunk_fits(const char* id, uint32_t size, uint32_t file_length) {
  if (load_fits_file(size, file_length)) return true;
  load_note(false, "the \"%s\" chunk of %u bytes runs past the end of the file", id, size);
  return false;
}

bool plan(Plan& p, const uint8_t*, uint32_t) {
  const uint32_t file_length = p.file_length;
  // The probe never scans past the file: a short file ends the probe as the limit would.
  const uint32_t rest = file_length - 4;
  const uint16_t probe = rest >= PBM_PROBE ? PBM_PROBE : uint16_t(std::max(2u, rest & ~1u));
  chunk_failed = false;
  const bool pbm = res_find_chunk("PBM ", probe) != NO_CHUNK;
  if (chunk_failed) return false;
  if (dos_seek(res_file, 0, SEEK_FROM_START) != 0) return false;
  const uint32_t s = res_find_chunk("BMHD", 0);
  if (chunk_failed || !chunk_fits("BMHD", s, file_length)) return false;
  // At most the 20 bytes of the record; the rest of a longer chunk (and its pad byte) is
  // skipped, so that the scan for "CMAP" goes on at an even offset.
  const uint32_t take = std::min<uint32_t>(s, sizeof bitmap_header);
  const uint32_t skip = s - take + (s & 1);
  if (!load_read(&bitmap_header, take) ||
      (skip > 0 && dos_seek(res_file, int32_t(skip), SEEK_FROM_CURRENT) < 0)) {
    load_note(false, "the \"BMHD\" chunk cannot be read");
    return false;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(&bitmap_header);
  const uint16_t w = be16(b), h = be16(b + 2);
  bitmap_header.width = w;
  bitmap_header.height = h;
  p.pbm = pbm;
  p.form_name = pbm ? "PBM" : "ILBM";
  src_planes = pbm ? 1 : bitmap_header.planes;
  src_bits = pbm ? 8 : 1;
  p.stored_planes = src_planes;
  p.stored_bits = src_bits;
  p.compressed = bitmap_header.compression != 0;
  // Masking 1 puts a mask plane row after each row's picture planes; the other kinds of
  // masking carry no plane.
  p.masked = !pbm && bitmap_header.masking == 1;
  if (!load_picture_fits(p, w, h, pbm ? "PBM" : "ILBM")) return false;
  p.rb = row_bytes(w, src_bits);
  const uint32_t cmap = res_find_chunk("CMAP", 0);
  if (chunk_failed || !chunk_fits("CMAP", cmap, file_length)) return false;
  // The palette takes whole entries only: a ragged "CMAP" tail is skipped, so the pixels
  // start where the ImageHeader's colour count says.
  if (cmap / 3 > PALETTE_ENTRIES) {
    load_note(false, "a \"CMAP\" of %u colours: a palette holds at most 256", cmap / 3);
    return false;
  }
  p.colours = p.stored_colours = uint16_t(cmap / 3);
  p.cmap_pos = uint32_t(load_position());
  const uint32_t body = res_find_chunk("BODY", 0);
  if (chunk_failed || !chunk_fits("BODY", body, file_length)) return false;
  p.a = body;
  if (!load_plan_picture(p, IFF_MARGIN, 3u * p.colours)) return false;
  if (!p.compressed) {
    // A plain body goes straight into the decode area; bytes beyond the picture are not read.
    p.a = std::min(p.a, p.s_body);
    p.read_off = p.decode_off;
  }
  return true;
}

int64_t decode_body(Plan& p, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
  if (p.measure) p.runs_0x80 = rle_count_0x80(src, len);
  return rle_decode_bounded(src, len, dst, cap);
}

// A masked ILBM's rows are its picture planes and then a mask plane: the mask rows are
// squeezed out, front to back (each row moves down, never over one not yet moved), leaving
// the picture's rows back to back as the converters take them.
void drop_mask_rows(const Plan& p, uint8_t* decoded) {
  const uint32_t keep = uint32_t(src_planes) * p.rb, whole = keep + p.rb;
  for (uint32_t y = 1; y < bitmap_header.height; ++y)
    std::memmove(decoded + y * keep, decoded + y * whole, keep);
}

bool decode(Plan& p, uint8_t* block) {
  if (p.compressed) {
    const int64_t n = load_decode_aside(p, block, p.alloc - p.decode_off, decode_body);
    if (n < 0) {
      load_note(false,
                "the \"BODY\" is damaged: its runs go past its %u bytes or past the picture's %u",
                p.a, p.s_body);
      return false;
    }
    if (uint32_t(n) < p.s_body)
      std::memset(block + p.decode_off + n, 0, p.s_body - uint32_t(n));
  } else {
    if (!load_read_pieces(block + p.read_off, p.a)) {
      load_note(false, "the stored bytes cannot be read");
      return false;
    }
    // A plain body shorter than the picture leaves its last rows zero.
    if (p.a < p.s_body) std::memset(block + p.decode_off + p.a, 0, p.s_body - p.a);
  }
  if (p.masked) drop_mask_rows(p, block + p.decode_off);
  return true;
}

// The "CMAP" into the block at byte 14, as 6-bit components.
bool palette(Plan& p, uint8_t* block) {
  uint8_t* pal = block + IMAGE_HEADER;
  const uint32_t bytes = 3u * p.colours;
  if (dos_seek(res_file, int32_t(p.cmap_pos), SEEK_FROM_START) < 0) return false;
  if (!load_read(pal, bytes)) return false;
  for (uint32_t i = 0; i < bytes; ++i) pal[i] = uint8_t(pal[i] >> 2);
  return true;
}

void describe(const Plan& p, ResInspection& r) {
  const char* body = p.compressed ? "ByteRun1" : "uncompressed";
  if (p.pbm)
    std::snprintf(r.label, sizeof r.label, "PBM%s", p.compressed ? " PACKED" : "");
  else
    std::snprintf(r.label, sizeof r.label, "ILBM %uP%s", p.stored_planes,
                  p.compressed ? " PACKED" : "");
  std::snprintf(r.detail, sizeof r.detail, "%s%s", body, p.masked ? ", with a mask plane" : "");
  if (!p.pbm) load_fact(r, "mask", p.masked ? "yes" : "no");
  load_fact(r, "body", body);
}

}  // namespace

// External: the table in loader.cpp names it.
extern const FormOps iff_form;
const FormOps iff_form = {"ILBM", recognise, false, plan, decode, palette, describe};
