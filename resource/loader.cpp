// The resource loader. One load is one block: the stored bytes are read (a stream's aside)
// and decoded into the block, then converted into the display layout.
//
// The loader keeps only what every stored form shares: open, plan, allocate, read and decode,
// convert, finish, or refuse. What differs from one form to the next is in the form's own
// file (form.h), and the loader walks the table of forms below in probe order.
//
// Every size taken from a header is worked out in 64 bits and checked once, against 32 bits
// and against the bytes the file really holds, before anything is allocated; every decoder
// runs with an explicit end. A load that is refused has reported its error, noted why in the
// refusal record, freed its block, left its index entry without a copy, closed its file and
// restored the drive.
#include "resource/loader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "errors/errors.h"
#include "form.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/pack.h"
#include "resource/res_state.h"

// Each in its form file.
extern const FormOps record_form, iff_form, pcx_form, raw_form;

namespace {

// The stored forms, in the order their first four bytes are tried: raw data, which takes
// any bytes, last.
const FormOps* const stored_forms[] = {&record_form, &iff_form, &pcx_form, &raw_form};

constexpr uint32_t READ_PIECE = 65520;  // 4095 paragraphs: a 16-bit read count
constexpr uint32_t NO_CHUNK = 0xFFFFFFFF;
// A look decodes in the host's memory: beyond this no simulated machine has the block.
constexpr uint32_t INSPECT_LIMIT = 65u << 20;

bool& chunk_failed = resource_state.chunk_failed;
ResRefusal& last_refusal = resource_state.last_refusal;
// Set while res_inspect looks: the loader's reports are kept, not printed.
bool quiet = false;

const FormOps& form_of(const uint8_t* first, StoredForm* form) {
  for (const FormOps* f : stored_forms) {
    const int k = f->recognise(first);
    if (k >= 0) {
      *form = StoredForm(k);
      return *f;
    }
  }
  *form = FORM_RAW;
  return raw_form;
}

// Reads the first four bytes of the resource (at its record's offset `base` in a pack) and
// plans its load into layout code db. False when the load is refused (reported).
bool plan_load(Plan& p, const FormOps** ops, uint32_t base, bool in_pack, uint8_t db,
               bool measure) {
  const int32_t length = dos_file_length(res_file);
  if (length < 0 || uint32_t(length) < base) {
    load_note(false, length < 0 ? "the file's length cannot be read"
                                : "the pack ends before the record's offset");
    load_report(ERR_READ);
    return false;
  }
  if (base != 0 && dos_seek(res_file, int32_t(base), SEEK_FROM_START) != int32_t(base)) {
    load_note(false, "the record's offset in its pack cannot be reached");
    load_report(ERR_READ);
    return false;
  }
  uint8_t tag[4];
  if (!load_read(tag, 4)) {
    load_note(false, "the file is shorter than the 4 bytes that tell its form");
    load_report(ERR_READ);
    return false;
  }
  p = Plan{};
  p.db = db;
  p.measure = measure;
  p.file_length = uint32_t(length);
  const FormOps& form = form_of(tag, &p.form);
  *ops = &form;
  bool planned;
  if (in_pack && !form.in_packs) {
    // IFF, PCX and raw data are read at absolute file positions: inside a pack they would
    // read another record, so there only the three record tags are accepted. Such a record
    // is named by its tag ("JUNK record"), its unprintable bytes as '?'.
    char tag_text[5] = {};
    for (int i = 0; i < 4; ++i) tag_text[i] = tag[i] >= 0x20 && tag[i] < 0x7F ? char(tag[i]) : '?';
    for (int i = 3; i > 0 && tag_text[i] == ' '; --i) tag_text[i] = '\0';
    std::snprintf(p.record_name, sizeof p.record_name, "%s record", tag_text);
    p.form_name = p.record_name;
    load_note(false, "a pack record must be tagged \"NONE\", \"LZSS\" or \"RLE \"");
    planned = false;
  } else {
    planned = form.plan(p, tag, base);
  }
  if (!planned) {
    if (!chunk_failed) load_report(ERR_READ);
    chunk_failed = false;
    return false;
  }
  return true;
}

// A picture's pixels into the display layout, as its plan says. The 256-colour table of a
// dithered PCX is laid out like a block's palette, so the dithering sees the picture's own
// colours while the block keeps its 16-colour palette.
void convert_picture(const Plan& p, uint8_t* block) {
  uint8_t* decoded = block + p.decode_off;
  uint8_t* pixels = block + p.pixel_off;
  if (p.dither_table) {
    uint8_t table_block[SCREEN_HEADER] = {};
    for (uint32_t i = 0; i < PALETTE_256; ++i)
      table_block[IMAGE_HEADER + i] = uint8_t(p.table[1 + i] >> 2);
    convert_run(p.conversion, table_block, PALETTE_ENTRIES, decoded, pixels, p.rb);
  } else {
    convert_run(p.conversion, block, p.colours, decoded, pixels, p.rb);
  }
  const PixelLayout to = display_layout();
  src_bits = to.depth;
  src_planes = to.planes;
}

// A 256-colour block of an "LZSS" record dithered where it lies; the block grows first when
// its plan says so, and mem_resize may move it, so *block is taken again. What the growth
// adds needs no clearing: the dithering reads only the stored rows and writes every byte of
// its output, which ends at s_final.
bool dither_in_place(Plan& p, BlockHandle h, uint8_t** block, uint32_t unpacked) {
  if (p.s_final > unpacked) {
    if (mem_resize(h, p.s_final) != 0) {
      last_refusal.code = ERR_NO_MEMORY;  // reported by the memory manager
      load_note(false, "no memory to grow the block to %u bytes", p.s_final);
      return false;
    }
    *block = mem_lock(h);
    if (*block == nullptr) return false;
  }
  ImageHeader ih = image_header(*block);
  bitmap_header.width = ih.width;
  bitmap_header.height = ih.height;
  uint8_t* pixels = *block + SCREEN_HEADER;
  convert_run(p.conversion, *block, PALETTE_ENTRIES, pixels, pixels, ih.row_bytes);
  const PixelLayout to = display_layout();
  src_bits = to.depth;
  src_planes = to.planes;
  ih.row_bytes = row_bytes(ih.width, src_bits);
  image_set_header(*block, ih);
  return true;
}

// What the loaded block's values index: the display palette when they were dithered; for a
// converted picture what its conversion made of them, unless the form gave the display
// palette, which moved values index already; else the block's own palette.
BlockPalette palette_of(const Plan& p, const FormOps& form) {
  if (p.dither_in_place) return PALETTE_DISPLAY;
  if (form.palette == nullptr) return PALETTE_OWN;
  const BlockPalette made = p.conversion.palette;
  return made == PALETTE_DISPLAY || !p.display_palette_given ? made : PALETTE_OWN;
}

// The planned load into block h (at *block): the stored bytes read and decoded, checked for
// what they hold, a picture's palette read and its pixels converted into the display layout.
// False when the load is refused (reported and noted). A record dithered in place may grow
// the block, so *block is taken again.
bool fill_block(Plan& p, const FormOps& form, BlockHandle h, uint8_t** block) {
  uint8_t* b = *block;
  const uint32_t unpacked = p.s_final;
  bool ok = form.decode(p, b);
  if (ok && form.palette != nullptr) {
    ok = form.palette(p, b);
    if (ok)
      convert_picture(p, b);
    else
      load_note(false, "the palette cannot be read");
  }
  if (ok && p.dither_in_place) ok = dither_in_place(p, h, block, unpacked);
  if (!ok) load_report(ERR_READ);
  return ok;
}

// Everything after the open: returns the handle, or -1 with the block freed.
BlockHandle load_open(int e, uint8_t pack) {
  Plan p;
  const FormOps* form = nullptr;
  if (!plan_load(p, &form, pack != 0 ? pack_offset(e) : 0, pack != 0, display_code(), false))
    return -1;

  // Never a zero-sized request: an empty "NONE" record still gets a block of its own.
  const BlockHandle h = mem_alloc(std::max<uint32_t>(p.alloc, 1));
  if (h < 0) {
    last_refusal.code = ERR_NO_MEMORY;  // reported by mem_alloc
    load_note(false, "no memory for a block of %u bytes", p.alloc);
    return -1;
  }
  pack_index.handle[e] = uint8_t(h);
  uint8_t* block = mem_lock(h);
  if (block == nullptr) {
    last_refusal.code = ERR_EXT_MOVE;  // reported by mem_lock
    load_note(false, "the block cannot be brought back from extended memory");
  }
  // A failed lock or resize has reported; fill_block reports its own refusals.
  bool ok = block != nullptr && fill_block(p, *form, h, &block);
  if (ok && p.cut_to_final) {
    ok = mem_resize(h, p.s_final) == 0;
    if (!ok) {
      last_refusal.code = ERR_NO_MEMORY;
      load_note(false, "the block cannot be resized to %u bytes", p.s_final);
    }
    if (ok) block = mem_lock(h);
    if (ok && block == nullptr) {
      last_refusal.code = ERR_EXT_MOVE;
      load_note(false, "the block cannot be brought back from extended memory");
      ok = false;
    }
  }
  // Nothing stale reaches a written file. The load has written the block's first s_final
  // bytes whole: the resource as stored, or a picture's header, palette and pixels. Beyond
  // them, up to the block's end (a paragraph, or the whole free block when no handle was left
  // to split it), lie decoding scratch and what the arena held before: zero there.
  if (ok) std::memset(block + p.s_final, 0, mem_size(h) - p.s_final);
  if (!ok) {
    mem_free(h);
    pack_index.handle[e] = PACK_NO_COPY;
    return -1;
  }
  if (form->palette != nullptr) {
    const ImageHeader ih{0,
                         0,
                         0,
                         bitmap_header.width,
                         bitmap_header.height,
                         row_bytes(bitmap_header.width, display_layout().depth),
                         p.colours};
    image_set_header(block, ih);
  }
  mem_set_mark(h, palette_of(p, *form));
  return h;
}

// The layout a record's or raw data's image block holds its rows in: one byte a pixel where
// its rows are long enough and it has more than 16 colours or too few bytes for four planes
// of one-bit rows, else four planes (one, where it holds only that much), else the packed
// 2-bit layout. {0, 0} where none fits the bytes it holds.
PixelLayout block_layout(const ImageHeader& h, uint64_t rest) {
  const uint64_t rows = h.height, rb = h.row_bytes;
  const bool chunky = h.row_bytes >= h.width && rest >= rows * rb;
  const bool planar = h.row_bytes == row_bytes(h.width, 1);
  if (chunky && (!planar || rest < 4 * rows * rb || h.colours > 16)) return PixelLayout{1, 8};
  if (planar && rest >= rows * rb) return PixelLayout{uint8_t(rest >= 4 * rows * rb ? 4 : 1), 1};
  if (h.row_bytes == row_bytes(h.width, 2) && rest >= rows * rb) return PixelLayout{1, 2};
  return PixelLayout{0, 0};
}

// What the look tells of the stored form, from its plan and (records, raw data) its bytes.
void describe(const Plan& p, const FormOps& form, const uint8_t* block, uint32_t defined,
              ResInspection& r) {
  r.form = p.form;
  std::snprintf(r.form_name, sizeof r.form_name, "%s",
                p.form_name != nullptr ? p.form_name : form.name);
  r.compressed = p.compressed;
  r.masked = p.masked;
  r.pcx_table = p.pcx_table;
  r.runs_0x80 = p.runs_0x80;
  r.stored_bytes = p.a;
  r.unpacked = p.unpacked;
  // A pack record of a form read only from loose files is a record the loader refuses.
  const bool in_pack_only_by_tag = p.record_name[0] != '\0';
  r.converted = form.palette != nullptr && !in_pack_only_by_tag;
  r.record = form.in_packs || in_pack_only_by_tag;
  if (r.converted) {
    r.picture = true;
    r.width = bitmap_header.width;
    r.height = bitmap_header.height;
    r.planes = p.stored_planes;
    r.bits = p.stored_bits;
    r.colours = p.stored_colours;
    if (form.describe != nullptr) form.describe(p, r);
    return;
  }
  char fault[64];
  if (block == nullptr || defined < IMAGE_HEADER || load_header_fault(block, defined, fault))
    return;
  const ImageHeader ih = image_header(block);
  const uint64_t pixels = IMAGE_HEADER + 3u * ih.colours;
  const PixelLayout l = block_layout(ih, defined > pixels ? defined - pixels : 0);
  r.image_block = true;
  r.picture = true;
  r.width = ih.width;
  r.height = ih.height;
  r.colours = ih.colours;
  r.planes = l.planes;
  r.bits = l.depth;
}

// A look at the resource open as res_file: the load's plan and decoding on a host buffer,
// its palette read, and what its conversion would be; nothing is converted.
void inspect_open(ResInspection& r, uint32_t base, bool in_pack, uint8_t db) {
  Plan p;
  const FormOps* form = nullptr;
  // A file too short to tell its form is raw data to a person.
  r.form = FORM_RAW;
  std::snprintf(r.form_name, sizeof r.form_name, "%s", raw_form.name);
  const bool planned = plan_load(p, &form, base, in_pack, db, true);
  if (form == nullptr) return;
  if (!planned) {
    describe(p, *form, nullptr, 0, r);
    return;
  }
  r.alloc_bytes = p.alloc;
  if (p.alloc > INSPECT_LIMIT) {
    describe(p, *form, nullptr, 0, r);
    last_refusal.code = ERR_NO_MEMORY;
    load_note(false, "no memory for a block of %u bytes", p.alloc);
    return;
  }
  std::vector<uint8_t> block(std::max<uint32_t>(p.alloc, 16), 0);
  bool ok = form->decode(p, block.data());
  if (ok && form->palette != nullptr) {
    ok = form->palette(p, block.data());
    if (!ok) load_note(false, "the palette cannot be read");
  }
  if (!ok) load_report(ERR_READ);
  describe(p, *form, block.data(), p.unpacked, r);
  if (!ok) return;
  r.loads = true;
  const uint32_t final_size = p.cut_to_final ? p.s_final : std::max(p.alloc, 1u);
  r.block_bytes = (final_size + 15) & ~15u;
  r.dithers = p.dither_in_place || (form->palette != nullptr &&
                                    p.conversion.converter == CONVERT_DITHER);
  r.palette = palette_of(p, *form);
}

}  // namespace

[[gnu::format(printf, 2, 3)]] void load_note(bool unsupported, const char* format, ...) {
  if (last_refusal.reason[0] != '\0') return;
  last_refusal.unsupported = unsupported;
  va_list args;
  va_start(args, format);
  std::vsnprintf(last_refusal.reason, sizeof last_refusal.reason, format, args);
  va_end(args);
}

void load_report(uint8_t code) {
  if (last_refusal.code == 0) last_refusal.code = code;
  if (!quiet) error_report(code);
}

void load_fact(ResInspection& r, const char* label, const char* value) {
  if (r.fact_count >= RES_FACTS) return;
  ResFact& f = r.facts[r.fact_count++];
  std::snprintf(f.label, sizeof f.label, "%s", label);
  std::snprintf(f.value, sizeof f.value, "%s", value);
}

bool load_read(void* buffer, uint32_t n) {
  return dos_read(res_file, buffer, uint16_t(n)) == int32_t(n);
}

int64_t load_position() {
  return dos_seek(res_file, 0, SEEK_FROM_CURRENT);
}

bool load_fits_file(uint64_t n, uint32_t file_length) {
  const int64_t at = load_position();
  return at >= 0 && uint64_t(at) + n <= file_length;
}

// Reads n bytes into dst in pieces of 65,520 while at least 65,536 remain, then the rest.
// A failed or short read fails: every count read has been checked against the file.
bool load_read_pieces(uint8_t* dst, uint32_t n) {
  while (n > 0) {
    const uint32_t piece = n >= 65536 ? READ_PIECE : n;
    if (!load_read(dst, piece)) return false;
    dst += piece;
    n -= piece;
  }
  return true;
}

bool load_picture_fits(const Plan& p, uint16_t w, uint16_t h, const char* kind) {
  if (w == 0 || h == 0) {
    load_note(false, "the %s header gives a picture of %u x %u pixels", kind, w, h);
    return false;
  }
  // A 2-bit picture is converted as one plane, so its size must not be planned with none.
  if (src_planes == 0) {
    load_note(false, "the %s header gives 0 planes", kind);
    return false;
  }
  if (src_bits != 2 && src_planes > CONVERT_MAX_PLANES) {
    if (src_planes == 24 || src_planes == 32)
      load_note(true, "%u-bit %s is not a palette picture", src_planes, kind);
    else
      load_note(true, "%s of %u planes: the converters take at most 8", kind, src_planes);
    return false;
  }
  if (!row_fits(w, src_bits) || !row_fits(w, layout_of(p.db).depth)) {
    load_note(true, "a width of %u pixels is beyond the 16-bit row lengths", w);
    return false;
  }
  return true;
}

// The decode area holds the body as decoded, mask plane rows included; they are squeezed out
// before the conversion. Compressed stored bytes are read aside (load_decode_aside), so the
// block need not hold them: however poorly a picture compresses, its block is the same.
bool load_plan_picture(Plan& p, uint32_t margin, uint32_t palette_bytes) {
  const uint16_t w = bitmap_header.width, h = bitmap_header.height;
  const PixelLayout to = layout_of(p.db);
  p.conversion = convert_plan(PixelLayout{src_planes, src_bits}, w, h, p.rb, p.db);
  if (p.conversion.refusal == CONVERT_ROW_TOO_LONG) {
    load_note(true, "too wide for the 16-colour dithering: rows of %u bytes, and it takes at most %u", p.rb,
              DITHER_MAX_ROW);
    return false;
  }
  const uint64_t s_src = uint64_t(src_planes) * p.rb * h;
  const uint64_t s_body = uint64_t(src_planes + (p.masked ? 1 : 0)) * p.rb * h;
  const uint64_t s_final = uint64_t(to.planes) * p.conversion.row * h + IMAGE_HEADER +
                           palette_bytes;
  const uint64_t alloc = std::max(s_body, s_final) + 2 * margin;
  if (alloc > 0xFFFFFFFFu) {
    load_note(true, "a picture of %u x %u pixels is beyond the loader's 32-bit sizes", w, h);
    return false;
  }
  p.s_src = uint32_t(s_src);
  p.s_body = uint32_t(s_body);
  p.s_final = uint32_t(s_final);
  p.alloc = uint32_t(alloc);
  p.pixel_off = IMAGE_HEADER + palette_bytes;
  p.decode_off = p.alloc - p.s_body - margin;
  // In the display's own layout and row length the picture is decoded into place.
  if (p.conversion.converter == CONVERT_NONE) p.decode_off = p.pixel_off;
  p.cut_to_final = true;
  return true;
}

// Decoding inside the block, from its top down into its lower part, would need the output to
// stay behind its input all the way (a compressible start followed by an incompressible tail
// outruns its input) and the block to hold the stream however poorly it compresses; read
// aside, every stream decodes in one pass and the block holds only the picture.
//
// No stream needs more than two stored bytes for each byte it writes (LZSS 9/8 and its end,
// byte runs 2, a PCX run of one 2), PCX runs of nothing aside, which no writer makes. So no
// more than that is read: a longer stream would run past its block anyway, and a PCX padded
// with empty runs is refused as ending early. The memory held aside follows the block's.
// What a damaged stream wrote into the block goes with the block.
int64_t load_decode_aside(Plan& p, uint8_t* block, uint32_t cap, StreamDecoder decode) {
  const uint32_t take = stream_read_limit(p.a, cap);
  // Not cleared: the read fills it whole, or the load is refused.
  const auto stored = std::make_unique_for_overwrite<uint8_t[]>(take);
  if (!load_read_pieces(stored.get(), take)) {
    load_note(false, "the stored bytes cannot be read");
    return -1;
  }
  return decode(p, stored.get(), take, block + p.decode_off, cap);
}

// Raw data and records are taken as pictures only when their image header describes one:
// a size of at least one pixel, at most 256 colours, and rows long enough for the width (one
// byte per pixel in a 256-colour block, which holds chunky rows or is dithered from them;
// one bit per pixel otherwise, the narrowest layout a picture has). A block too short for a
// header is left to the writer, which takes no picture from it.
bool load_header_fault(const uint8_t* block, uint32_t length, char (&fault)[64]) {
  fault[0] = '\0';
  if (length < IMAGE_HEADER) return false;
  const ImageHeader ih = image_header(block);
  if (ih.width == 0 || ih.height == 0) {
    std::snprintf(fault, sizeof fault, "its image header gives %u x %u pixels", ih.width,
                  ih.height);
  } else if (ih.colours > PALETTE_ENTRIES) {
    std::snprintf(fault, sizeof fault, "its image header gives %u colours", ih.colours);
  } else {
    const bool chunky = ih.colours == PALETTE_ENTRIES;
    const uint32_t shortest = chunky ? ih.width : row_bytes(ih.width, 1);
    if (!row_fits(ih.width, 1) || ih.row_bytes < shortest)
      std::snprintf(fault, sizeof fault, "rows of %u bytes cannot hold %u pixels%s", ih.row_bytes,
                    ih.width, chunky ? " of 256 colours" : "");
  }
  return fault[0] != '\0';
}

StoredForm res_stored_form(const uint8_t* first) {
  StoredForm form;
  form_of(first, &form);
  return form;
}

uint32_t res_find_chunk(const char* id, uint16_t limit) {
  uint8_t window[4] = {0, 0, 0, 0};
  int left = limit;
  while (std::memcmp(window, id, 4) != 0) {
    uint8_t two[2];
    // A failed read and the end of the file both end the scan: the chunk is not there.
    const int32_t got = dos_read(res_file, two, 2);
    if (got != 2) {
      chunk_failed = true;
      if (got < 0)
        load_note(false, "a read failed while looking for the \"%.4s\" chunk", id);
      else
        load_note(false, "the file ends before a \"%.4s\" chunk", id);
      load_report(ERR_CHUNK);
      return 0;
    }
    window[0] = window[2];
    window[1] = window[3];
    window[2] = two[0];
    window[3] = two[1];
    if (limit != 0) {
      left -= 2;
      if (left < 2) return NO_CHUNK;
    }
  }
  uint8_t size[4];
  if (dos_read(res_file, size, 4) != 4) {
    chunk_failed = true;
    load_note(false, "the file ends inside the size of the \"%.4s\" chunk", id);
    load_report(ERR_CHUNK);
    return 0;
  }
  return be32(size);
}

const ResRefusal& res_last_refusal() {
  return last_refusal;
}

BlockHandle res_load(const char* name) {
  last_refusal = ResRefusal{};
  ResFound where;
  res_lookup(name, &where);
  int e = where.entry;
  const char* file = where.file;
  const uint8_t pack = where.pack;
  if (e >= 0) {
    if (where.held >= 0) {
      mem_set_flags(where.held, MEM_PURGEABLE, 0);
      return where.held;
    }
  } else {
    if (where.index_full) {
      load_note(false, "the index holds %d names already", PACK_ENTRIES);
      load_report(ERR_INDEX_FULL);
      return -1;
    }
    e = pack_index.entry_count++;
    pack_index.crc[e] = name_crc(name);
    pack_index.location[e] = 0;
    pack_index.handle[e] = 0;
    pack_index.offset_lo[e] = 0;
    pack_index.offset_hi[e] = 0;
  }

  const uint8_t drive = dos_get_drive();
  res_file = -1;
  int16_t handle = -1;
  uint8_t found = drive;
  if (file == nullptr || drive_search(file, drive, &handle, &found) != 0) {
    if (file == nullptr)
      load_note(false, "the pack of its index entry is gone");
    else
      load_note(false, "there is no file \"%.80s\"", file);
    load_report(ERR_NOT_FOUND);
    dos_set_drive(drive);
    return -1;
  }
  res_file = handle;
  pack_index.location[e] = uint8_t(found << 5 | pack);

  const BlockHandle h = load_open(e, pack);
  dos_close(res_file);
  res_file = -1;
  if (h >= 0) {
    // mem_free lets go of a cached block through the index; the hook is installed with the
    // first block that needs it, so that a process that never ran res_reset frees its copies
    // as well.
    mem_set_cached_release(res_release_cached);
    mem_set_flags(h, MEM_CACHED, MEM_CACHED);
  }
  dos_set_drive(drive);
  if (h < 0 && last_refusal.reason[0] == '\0') load_note(false, "the stored bytes cannot be read");
  return h;
}

ResInspection res_inspect(const char* name, int mode) {
  ResInspection r{};
  r.mode = mode;
  if (mode < 0 || mode >= DISPLAY_MODES) {
    r.refusal.code = 0;
    std::snprintf(r.refusal.reason, sizeof r.refusal.reason, "there is no display mode %d", mode);
    return r;
  }
  // The look leaves the loader as it found it: its picture state, refusal record, open file
  // and the current drive.
  const PictureState picture = picture_state;
  const ResRefusal refusal = last_refusal;
  const int16_t open = res_file;
  last_refusal = ResRefusal{};
  quiet = true;

  ResFound where;
  res_lookup(name, &where);
  const int e = where.entry;
  const char* file = where.file;
  const uint8_t pack = where.pack;
  r.pack = pack;
  r.entry = pack != 0 ? e : -1;
  const uint8_t drive = dos_get_drive();
  int16_t handle = -1;
  uint8_t found = drive;
  if (where.index_full) {
    // As a load: refused before any file is looked for.
    load_note(false, "the index holds %d names already", PACK_ENTRIES);
    load_report(ERR_INDEX_FULL);
  } else if (file == nullptr || drive_search(file, drive, &handle, &found) != 0) {
    load_note(false, file == nullptr ? "the pack of its index entry is gone"
                                     : "there is no such file");
    load_report(ERR_NOT_FOUND);
  } else {
    r.found = true;
    res_file = handle;
    inspect_open(r, pack != 0 ? pack_offset(e) : 0, pack != 0,
                 layout_code(mode_display_bits[mode]));
    dos_close(res_file);
  }
  dos_set_drive(drive);
  if (!r.loads && last_refusal.reason[0] == '\0')
    load_note(false, "the stored bytes cannot be read");
  r.refusal = r.loads ? ResRefusal{} : last_refusal;

  quiet = false;
  chunk_failed = false;
  res_file = open;
  last_refusal = refusal;
  picture_state = picture;
  return r;
}
