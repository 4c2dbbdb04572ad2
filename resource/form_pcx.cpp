// PCX pictures: 1 bit in 1 to 4 planes, 2 bits or 8 bits in one plane, in PCX runs, converted
// into the display layout; an 8-bit picture's 256-colour table follows its data. Read from
// loose files only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "form.h"
#include "image/picture.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/pcx.h"
#include "resource/res_state.h"

namespace {

constexpr uint32_t PCX_MARGIN = 2048;
constexpr uint32_t PCX_PALETTE = 16;  // the 16-colour palette inside the header

// A PCX header: manufacturer 10, version 2 to 5, run-length coding, 1, 2 or 8 bits.
int recognise(const uint8_t* first) {
  return first[0] == 0x0A && first[1] >= 2 && first[1] <= 5 && first[2] == 1 &&
                 (first[3] == 1 || first[3] == 2 || first[3] == 8)
             ? FORM_PCX
             : -1;
}

// An 8-bit PCX carries its 256 colours after the picture data: byte 12, then 768 bytes at
// the file's end. Into table (8-bit components); false when there is no such table.
bool read_table(uint32_t file_length, uint8_t table[PCX_TABLE]) {
  if (file_length < PCX_HEADER + PCX_TABLE) return false;
  if (dos_seek(res_file, int32_t(file_length - PCX_TABLE), SEEK_FROM_START) < 0) return false;
  return load_read(table, PCX_TABLE) && table[0] == 12;
}

bool plan(Plan& p, const uint8_t*, uint32_t) {
  const uint32_t file_length = p.file_length;
  if (file_length < PCX_HEADER) {
    load_note(false, "the file is shorter than the 128-byte PCX header");
    return false;
  }
  if (dos_seek(res_file, 0, SEEK_FROM_START) != 0 || !load_read(p.pcx_header, PCX_HEADER)) {
    load_note(false, "the PCX header cannot be read");
    return false;
  }
  const uint8_t* hd = p.pcx_header;
  src_bits = hd[3];
  p.stored_bits = hd[3];
  p.stored_planes = hd[65];
  p.compressed = true;
  const uint16_t xmin = le16(hd + 4), ymin = le16(hd + 6), xmax = le16(hd + 8),
                 ymax = le16(hd + 10);
  if (xmax < xmin || ymax < ymin) {
    load_note(false, "the PCX window runs backwards (x %u to %u, y %u to %u)", xmin, xmax, ymin,
              ymax);
    return false;
  }
  src_planes = hd[65];
  p.bpl = le16(hd + 66);
  if (p.bpl == 0) {
    load_note(false, "the PCX header gives 0 bytes per line");
    return false;
  }
  const uint32_t depth = uint32_t(src_planes) * src_bits;
  // A look reads the table in every mode, to tell of it; a load only where it is the palette.
  const bool table = src_bits == 8 && src_planes == 1 &&
                     (p.measure || layout_of(p.db).depth == 8) && read_table(file_length, p.table);
  p.stored_colours = uint16_t(depth == 8 ? (table ? 256 : 0) : depth < 8 ? 1u << depth : 0);
  p.pcx_table = table;
  // 8 bits in several planes is true colour, which the 256-colour path would get wrong.
  if (src_bits == 8 && src_planes != 1) {
    if (src_planes == 3 || src_planes == 4)
      load_note(true, "%u-bit PCX is not a palette picture", 8u * src_planes);
    else
      load_note(true, "PCX of 8 bits in %u planes is not read", src_planes);
    return false;
  }
  uint32_t w = uint32_t(xmax) + 1 - xmin;
  const uint32_t h = uint32_t(ymax) + 1 - ymin;
  // Worked wide: in 16 bits bytes per line of 8192 or more would wrap and cut the width.
  w = std::min(w, uint32_t(p.bpl) * 8 / src_bits);
  if (w > 0xFFFF || h > 0xFFFF) {
    load_note(true, "a PCX of %u x %u pixels is beyond the 16-bit sizes", w, h);
    return false;
  }
  bitmap_header.width = uint16_t(w);
  bitmap_header.height = uint16_t(h);
  if (!load_picture_fits(p, uint16_t(w), uint16_t(h), "PCX")) return false;
  p.rb = p.bpl;
  p.colours = 16;
  // In a chunky mode the pixels keep their values, so the picture's own 256 colours are the
  // block's palette; without the table it keeps the 16-colour one.
  if (p.pcx_table && layout_of(p.db).depth == 8) p.colours = PALETTE_ENTRIES;
  p.a = file_length - PCX_HEADER;
  if (!load_plan_picture(p, PCX_MARGIN, 3u * p.colours)) return false;
  return dos_seek(res_file, int32_t(PCX_HEADER), SEEK_FROM_START) >= 0;
}

int64_t decode_runs(Plan& p, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
  return pcx_decode_bounded(src, len, dst, cap, p.s_src);
}

bool decode(Plan& p, uint8_t* block) {
  const int64_t n = load_decode_aside(p, block, p.alloc - p.decode_off, decode_runs);
  if (n < 0) {
    load_note(false, "the PCX data is damaged: a run goes past the block");
    return false;
  }
  if (uint32_t(n) < p.s_src) {
    load_note(false, "PCX data ends after %u of %u bytes", uint32_t(n), p.s_src);
    return false;
  }
  if (uint32_t(n) < p.s_body) std::memset(block + p.decode_off + n, 0, p.s_body - uint32_t(n));
  return true;
}

// The palette into the block at byte 14, as 6-bit components: the 256-colour table where it
// is the block's, the header's 16 colours for pictures of several planes, and the display
// palette for one plane, whose values index it already. An 8-bit picture dithered into 16
// colours is dithered from its table's colours, where it has one.
bool palette(Plan& p, uint8_t* block) {
  uint8_t* pal = block + IMAGE_HEADER;
  const uint32_t bytes = 3u * p.colours;
  if (p.colours == PALETTE_ENTRIES) {
    std::memcpy(pal, p.table + 1, bytes);
  } else if (src_planes > 1) {
    std::memcpy(pal, p.pcx_header + PCX_PALETTE, bytes);
  } else {
    std::memcpy(pal, display_palette, bytes);
    p.display_palette_given = true;
  }
  if (p.colours == PALETTE_ENTRIES || src_planes > 1)
    for (uint32_t i = 0; i < bytes; ++i) pal[i] = uint8_t(pal[i] >> 2);
  if (p.conversion.converter == CONVERT_DITHER)
    p.dither_table = p.pcx_table || read_table(p.file_length, p.table);
  return true;
}

void describe(const Plan& p, ResInspection& r) {
  if (p.stored_planes > 1)
    std::snprintf(r.label, sizeof r.label, "PCX %uBIT %uP", p.stored_bits, p.stored_planes);
  else
    std::snprintf(r.label, sizeof r.label, "PCX %uBIT", p.stored_bits);
  std::snprintf(r.detail, sizeof r.detail, "%s",
                p.pcx_table ? "a 256-colour table after the picture" : "");
  load_fact(r, "256-colour table", p.pcx_table ? "yes" : "no");
}

}  // namespace

// External: the table in loader.cpp names it.
extern const FormOps pcx_form;
const FormOps pcx_form = {"PCX", recognise, false, plan, decode, palette, describe};
