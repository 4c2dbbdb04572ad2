// The engine's resource records, "NONE", "LZSS" and "RLE ": a 14-byte header and the stored
// bytes, plain or compressed, which hold the resource as it is. Read from packs and loose.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "form.h"
#include "image/picture.h"
#include "platform/byte_order.h"

namespace {

const char* tag_name(StoredForm form) {
  return form == FORM_NONE ? "\"NONE\"" : form == FORM_LZSS ? "\"LZSS\"" : "\"RLE \"";
}

int recognise(const uint8_t* first) {
  switch (record_kind(first)) {
    case RECORD_NONE:
      return FORM_NONE;
    case RECORD_LZSS:
      return FORM_LZSS;
    case RECORD_RLE:
      return FORM_RLE;
    default:
      return -1;
  }
}

bool plan(Plan& p, const uint8_t* first, uint32_t base) {
  p.form_name = p.form == FORM_NONE ? "NONE record" : p.form == FORM_LZSS ? "LZSS record"
                                                                      : "RLE record";
  uint8_t bytes[RECORD_HEADER];
  std::memcpy(bytes, first, 4);
  if (!load_read(bytes + 4, RECORD_HEADER - 4)) {
    load_note(false, "the %s record's header is cut short", tag_name(p.form));
    return false;
  }
  const RecordHeader rh = record_header_read(bytes);
  char why[sizeof ResRefusal{}.reason];
  if (record_fault(rh, p.file_length - base, why, sizeof why)) {
    load_note(false, "%s", why);
    return false;
  }
  p.record = rh;
  p.a = rh.stored;
  p.unpacked = rh.unpacked;
  p.s_final = rh.unpacked;
  p.decode_off = p.pixel_off = 0;
  p.compressed = p.form != FORM_NONE;
  // A stored record's block is its bytes; a stream's has a margin, cut once it is decoded.
  p.cut_to_final = p.compressed;
  if (p.form == FORM_NONE) {
    p.alloc = rh.unpacked;
    p.read_off = 0;
  } else {
    if (record_load_block(rh) > 0xFFFFFFFFu) {
      load_note(true, "an unpacked length of %u bytes is beyond the loader's 32-bit sizes",
                rh.unpacked);
      return false;
    }
    p.alloc = uint32_t(record_load_block(rh));
  }
  return true;
}

int64_t decode_stream(Plan& p, const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t) {
  return record_decode(p.record, src, len, dst);  // the cap is the unpacked length
}

// A 256-colour image block in an "LZSS" record is dithered where it lies when the display has
// 16 colours: its rows must be ones the dithering takes and lie inside the record. The block
// grows when its destination rows need more room than the stored picture (narrower than 7
// pixels).
bool plan_dither_in_place(Plan& p, const uint8_t* block) {
  const ImageHeader ih = image_header(block);
  p.conversion = convert_plan(PixelLayout{1, 8}, ih.width, ih.height, ih.row_bytes, p.db);
  // The header has been found to describe a picture of chunky rows (load_header_fault).
  if (p.conversion.refusal == CONVERT_ROW_TOO_LONG) {
    load_note(true, "too wide for the 16-colour dithering: rows of %u bytes, and it takes at most %u",
              ih.row_bytes, DITHER_MAX_ROW);
    return false;
  }
  if (SCREEN_HEADER + uint64_t(ih.row_bytes) * ih.height > p.unpacked) {
    load_note(false, "the \"LZSS\" record's %u bytes are fewer than its %u x %u pixels need",
              p.unpacked, ih.width, ih.height);
    return false;
  }
  p.dither_in_place = true;
  p.s_final = std::max<uint32_t>(p.s_final, SCREEN_HEADER + p.conversion.output_size);
  return true;
}

bool decode(Plan& p, uint8_t* block) {
  if (p.form == FORM_NONE) {
    if (!load_read_pieces(block + p.read_off, p.a)) {
      load_note(false, "the stored bytes cannot be read");
      return false;
    }
  } else if (load_decode_aside(p, block, p.unpacked, decode_stream) < 0) {
    // A short stream leaves the rest of the resource zero.
    load_note(false, "the %s stream is damaged: it runs past its %u stored or %u unpacked bytes%s",
              tag_name(p.form), p.a, p.unpacked,
              p.form == FORM_LZSS ? ", or before its start" : "");
    return false;
  }
  char fault[64];
  if (load_header_fault(block, p.unpacked, fault)) {
    load_note(true, "the %s record is no picture: %s", tag_name(p.form), fault);
    return false;
  }
  if (p.form == FORM_LZSS && p.unpacked >= IMAGE_HEADER &&
      le16(block + 12) == PALETTE_ENTRIES && layout_of(p.db).depth != 8)
    return plan_dither_in_place(p, block);
  return true;
}

}  // namespace

// External: the table in loader.cpp names it.
extern const FormOps record_form;
const FormOps record_form = {"record", recognise, true, plan, decode, nullptr, nullptr};
