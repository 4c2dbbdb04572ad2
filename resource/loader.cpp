// The resource loader. One load is one block: the stored bytes are read into the block's top
// and decoded front to back into its lower part, then converted into the display layout.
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
#include <vector>

#include "errors/errors.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/pack.h"
#include "resource/pcx.h"
#include "resource/record.h"
#include "resource/res_state.h"
#include "resource/rle.h"

namespace {

constexpr uint32_t RECORD_MARGIN = 1024;
constexpr uint32_t IFF_MARGIN = 1024;
constexpr uint32_t PCX_MARGIN = 2048;
constexpr uint32_t PCX_HEADER = 128;
constexpr uint32_t PCX_PALETTE = 16;         // the 16-colour palette inside the header
constexpr uint32_t PCX_TABLE = 769;          // byte 12 and a 256-colour table at the file's end
constexpr uint32_t BLOCK_PALETTE_256 = 782;  // ImageHeader and 256 palette entries
constexpr uint32_t READ_PIECE = 65520;       // 4095 paragraphs: a 16-bit read count
constexpr uint16_t PBM_PROBE = 64;
constexpr uint32_t NO_CHUNK = 0xFFFFFFFF;
constexpr uint16_t MAX_COLOURS = 256;

bool& chunk_failed = resource_state.chunk_failed;

ResRefusal& last_refusal = resource_state.last_refusal;

// The reason for the refusal under way. The first one noted stands: the check that finds a
// fault knows the most about it, and the paths that pass the failure on add nothing.
[[gnu::format(printf, 2, 3)]] void note(bool unsupported, const char* format, ...) {
  if (last_refusal.reason[0] != '\0') return;
  last_refusal.unsupported = unsupported;
  va_list args;
  va_start(args, format);
  std::vsnprintf(last_refusal.reason, sizeof last_refusal.reason, format, args);
  va_end(args);
}

// Reports a code (the first one of a load is the refusal's).
void report(uint8_t code) {
  if (last_refusal.code == 0) last_refusal.code = code;
  error_report(code);
}

struct Plan {
  StoredForm form;
  uint32_t a;        // bytes read from the file
  uint32_t s_src;    // the decoded picture in its own layout
  uint32_t s_body;   // IFF: the decoded body, mask plane rows included (else s_src)
  uint32_t s_final;  // the block once the load is done
  uint32_t alloc;
  uint32_t read_off, decode_off, pixel_off;
  uint32_t unpacked;  // records
  RecordHeader record;  // records
  uint32_t cmap_pos;  // IFF: where the "CMAP" data starts in the file
  uint16_t rb;        // source row length handed to the converters
  uint16_t colours;   // palette entries in the block (IFF, PCX)
  uint16_t bpl;       // PCX bytes per line
  bool compressed;    // IFF body run-length coded
  bool masked;        // ILBM rows end with a mask plane row, which is skipped
  bool pcx_table;     // 8-bit PCX in a chunky mode: its 256-colour table is the palette
  uint8_t pcx_header[PCX_HEADER];
  uint8_t table[PCX_TABLE];
};

uint8_t layout() {
  return (display_bits >= 0 && display_bits <= 8) ? uint8_t(display_bits) : 0;
}

bool read_exact(void* buffer, uint32_t n) {
  return dos_read(res_file, buffer, uint16_t(n)) == int32_t(n);
}
int64_t file_position() {
  return dos_seek(res_file, 0, SEEK_FROM_CURRENT);
}

// True when n bytes from the current position lie inside the file.
bool fits_file(uint64_t n, uint32_t file_length) {
  int64_t at = file_position();
  return at >= 0 && uint64_t(at) + n <= file_length;
}

// Reads n bytes into dst in pieces of 65,520 while at least 65,536 remain, then the rest.
// A failed or short read fails: every count read has been checked against the file.
bool read_pieces(uint8_t* dst, uint32_t n) {
  while (n > 0) {
    uint32_t piece = n >= 65536 ? READ_PIECE : n;
    if (!read_exact(dst, piece)) return false;
    dst += piece;
    n -= piece;
  }
  return true;
}

// The checks every picture passes before it is planned: the converters' limits and the
// 16-bit row arithmetic, for the source layout and the display layout. kind names the
// stored form in the refusal's reason.
bool picture_fits(uint16_t w, uint16_t h, const char* kind) {
  const uint8_t db = layout();
  if (w == 0 || h == 0) {
    note(false, "the %s header gives a picture of %u x %u pixels", kind, w, h);
    return false;
  }
  // A 2-bit picture is converted as one plane, so its size must not be planned with none.
  if (src_planes == 0) {
    note(false, "the %s header gives 0 planes", kind);
    return false;
  }
  if (src_bits != 2 && src_planes > CONVERT_MAX_PLANES) {
    if (src_planes == 24 || src_planes == 32)
      note(true, "%u-bit %s is not a palette picture", src_planes, kind);
    else
      note(true, "%s of %u planes: the converters take at most 8", kind, src_planes);
    return false;
  }
  if (uint32_t(w) * src_bits + 15 >= 65536 || uint32_t(w) * pixel_depth[db] + 15 >= 65536) {
    note(true, "a width of %u pixels is beyond the 16-bit row lengths", w);
    return false;
  }
  return true;
}

// Sizes and offsets of an IFF or PCX picture; false when they do not fit.
//
// The decode area holds the body as decoded, mask plane rows included; they are squeezed out
// before the conversion. Compressed stored bytes are read aside (see decode()), so the block
// need not hold them: however poorly a picture compresses, its block is the same.
bool plan_picture(Plan& p, uint32_t margin, uint32_t palette_bytes) {
  const uint8_t db = layout();
  const uint16_t w = bitmap_header.width, h = bitmap_header.height;
  if (src_bits == 8 && pixel_depth[db] != 8 && p.rb > DITHER_MAX_ROW) {
    note(true, "too wide for the 16-colour dithering: rows of %u bytes, and it takes at most %u", p.rb,
         DITHER_MAX_ROW);
    return false;
  }
  const uint64_t s_src = uint64_t(src_planes) * p.rb * h;
  const uint64_t s_body = uint64_t(src_planes + (p.masked ? 1 : 0)) * p.rb * h;
  const uint16_t r = row_bytes(w, pixel_depth[db]);
  const uint64_t s_final = uint64_t(plane_count[db]) * r * h + IMAGE_HEADER + palette_bytes;
  const uint64_t alloc = std::max(s_body, s_final) + 2 * margin;
  if (alloc > 0xFFFFFFFFu) {
    note(true, "a picture of %u x %u pixels is beyond the loader's 32-bit sizes", w, h);
    return false;
  }
  p.s_src = uint32_t(s_src);
  p.s_body = uint32_t(s_body);
  p.s_final = uint32_t(s_final);
  p.alloc = uint32_t(alloc);
  p.pixel_off = IMAGE_HEADER + palette_bytes;
  p.decode_off = p.alloc - p.s_body - margin;
  const bool same = plane_count[db] == src_planes && pixel_depth[db] == src_bits;
  // A PCX whose lines are not the display's row length is decoded apart and laid out anew.
  if (same && (p.form != FORM_PCX || p.rb == r)) p.decode_off = p.pixel_off;
  if (p.form == FORM_IFF && !p.compressed) {
    // A plain body goes straight into the decode area; bytes beyond the picture are not read.
    p.a = std::min(p.a, p.s_body);
    p.read_off = p.decode_off;
  }
  return true;
}

const char* tag_name(StoredForm form) {
  return form == FORM_NONE ? "\"NONE\"" : form == FORM_LZSS ? "\"LZSS\"" : "\"RLE \"";
}

// The allocation stays unpacked length + 1024 for a compressed record, as if its stored bytes
// were read into its top; they are read aside, so a stream longer than that still loads.
bool plan_record(Plan& p, const uint8_t* tag, uint32_t available) {
  uint8_t bytes[RECORD_HEADER];
  std::memcpy(bytes, tag, 4);
  if (!read_exact(bytes + 4, RECORD_HEADER - 4)) {
    note(false, "the %s record's header is cut short", tag_name(p.form));
    return false;
  }
  const RecordHeader rh = record_header_read(bytes);
  char why[sizeof last_refusal.reason];
  if (record_fault(rh, available, why, sizeof why)) {
    note(false, "%s", why);
    return false;
  }
  p.record = rh;
  p.a = rh.stored;
  p.unpacked = rh.unpacked;
  p.s_final = rh.unpacked;
  p.decode_off = p.pixel_off = 0;
  if (p.form == FORM_NONE) {
    p.alloc = rh.unpacked;
    p.read_off = 0;
  } else {
    if (uint64_t(rh.unpacked) + RECORD_MARGIN > 0xFFFFFFFFu) {
      note(true, "an unpacked length of %u bytes is beyond the loader's 32-bit sizes",
           rh.unpacked);
      return false;
    }
    p.alloc = rh.unpacked + RECORD_MARGIN;
  }
  return true;
}

// Raw data and records are taken as pictures only when their image header describes one:
// a size of at least one pixel, at most 256 colours, and rows long enough for the width (one
// byte per pixel in a 256-colour block, which holds chunky rows or is dithered from them;
// one bit per pixel otherwise, the narrowest layout a picture has). Leaves "" in fault when
// it does, else what is wrong, and returns whether it is wrong. A block too short for a
// header is left to the writer, which takes no picture from it.
bool header_fault(const uint8_t* block, uint32_t length, char (&fault)[64]) {
  fault[0] = '\0';
  if (length < IMAGE_HEADER) return false;
  const ImageHeader ih = image_header(block);
  if (ih.width == 0 || ih.height == 0) {
    std::snprintf(fault, sizeof fault, "its image header gives %u x %u pixels", ih.width,
                  ih.height);
  } else if (ih.colours > MAX_COLOURS) {
    std::snprintf(fault, sizeof fault, "its image header gives %u colours", ih.colours);
  } else {
    const bool chunky = ih.colours == MAX_COLOURS;
    const uint32_t shortest = chunky ? ih.width : row_bytes(ih.width, 1);
    if (uint32_t(ih.width) + 15 >= 65536 || ih.row_bytes < shortest)
      std::snprintf(fault, sizeof fault, "rows of %u bytes cannot hold %u pixels%s", ih.row_bytes,
                    ih.width, chunky ? " of 256 colours" : "");
  }
  return fault[0] != '\0';
}

// The refusal of raw data that is no picture: what the file looks like when it is a kind the
// loader does not read, else what its header gets wrong.
void note_raw(const uint8_t* file, uint32_t length, const char* fault) {
  if (length >= 66 && file[0] == 0x0A && file[1] <= 5) {
    note(true, "PCX of %u bits a pixel in %u plane%s (version %u, encoding %u) is not read",
         file[3], file[65], file[65] == 1 ? "" : "s", file[1], file[2]);
  } else if (std::memcmp(file, "\x89PNG", 4) == 0) {
    note(true, "a PNG file is not read");
  } else if (std::memcmp(file, "GIF8", 4) == 0) {
    note(true, "a GIF file is not read");
  } else if (file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
    note(true, "a JPEG file is not read");
  } else if (file[0] == 'B' && file[1] == 'M') {
    note(true, "a BMP file is not read");
  } else {
    note(true, "raw data, no picture: %s", fault);
  }
}

// A chunk's data must lie in the file: its size is checked before anything is read by it.
bool chunk_fits(const char* id, uint32_t size, uint32_t file_length) {
  if (fits_file(size, file_length)) return true;
  note(false, "the \"%s\" chunk of %u bytes runs past the end of the file", id, size);
  return false;
}

bool plan_iff(Plan& p, uint32_t file_length) {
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
  if (!read_exact(&bitmap_header, take) ||
      (skip > 0 && dos_seek(res_file, int32_t(skip), SEEK_FROM_CURRENT) < 0)) {
    note(false, "the \"BMHD\" chunk cannot be read");
    return false;
  }
  const auto* b = reinterpret_cast<const uint8_t*>(&bitmap_header);
  const uint16_t w = be16(b), h = be16(b + 2);
  bitmap_header.width = w;
  bitmap_header.height = h;
  src_planes = pbm ? 1 : bitmap_header.planes;
  src_bits = pbm ? 8 : 1;
  if (!picture_fits(w, h, pbm ? "PBM" : "ILBM")) return false;
  p.rb = row_bytes(w, src_bits);
  p.compressed = bitmap_header.compression != 0;
  // Masking 1 puts a mask plane row after each row's picture planes; the other kinds of
  // masking carry no plane.
  p.masked = !pbm && bitmap_header.masking == 1;
  const uint32_t cmap = res_find_chunk("CMAP", 0);
  if (chunk_failed || !chunk_fits("CMAP", cmap, file_length)) return false;
  // The palette takes whole entries only: a ragged "CMAP" tail is skipped, so the pixels
  // start where the ImageHeader's colour count says.
  if (cmap / 3 > MAX_COLOURS) {
    note(false, "a \"CMAP\" of %u colours: a palette holds at most 256", cmap / 3);
    return false;
  }
  p.colours = uint16_t(cmap / 3);
  p.cmap_pos = uint32_t(file_position());
  const uint32_t body = res_find_chunk("BODY", 0);
  if (chunk_failed || !chunk_fits("BODY", body, file_length)) return false;
  p.a = body;
  return plan_picture(p, IFF_MARGIN, 3u * p.colours);
}

// An 8-bit PCX carries its 256 colours after the picture data: byte 12, then 768 bytes at
// the file's end. Into table (8-bit components); false when there is no such table.
bool read_pcx_table(uint32_t file_length, uint8_t table[PCX_TABLE]) {
  if (file_length < PCX_HEADER + PCX_TABLE) return false;
  if (dos_seek(res_file, int32_t(file_length - PCX_TABLE), SEEK_FROM_START) < 0) return false;
  return read_exact(table, PCX_TABLE) && table[0] == 12;
}

bool plan_pcx(Plan& p, uint32_t file_length) {
  if (file_length < PCX_HEADER) {
    note(false, "the file is shorter than the 128-byte PCX header");
    return false;
  }
  if (dos_seek(res_file, 0, SEEK_FROM_START) != 0 || !read_exact(p.pcx_header, PCX_HEADER)) {
    note(false, "the PCX header cannot be read");
    return false;
  }
  const uint8_t* hd = p.pcx_header;
  src_bits = hd[3];
  const uint16_t xmin = le16(hd + 4), ymin = le16(hd + 6), xmax = le16(hd + 8),
                 ymax = le16(hd + 10);
  if (xmax < xmin || ymax < ymin) {
    note(false, "the PCX window runs backwards (x %u to %u, y %u to %u)", xmin, xmax, ymin, ymax);
    return false;
  }
  src_planes = hd[65];
  p.bpl = le16(hd + 66);
  if (p.bpl == 0) {
    note(false, "the PCX header gives 0 bytes per line");
    return false;
  }
  // 8 bits in several planes is true colour, which the 256-colour path would get wrong.
  if (src_bits == 8 && src_planes != 1) {
    if (src_planes == 3 || src_planes == 4)
      note(true, "%u-bit PCX is not a palette picture", 8u * src_planes);
    else
      note(true, "PCX of 8 bits in %u planes is not read", src_planes);
    return false;
  }
  uint32_t w = uint32_t(xmax) + 1 - xmin;
  const uint32_t h = uint32_t(ymax) + 1 - ymin;
  // Worked wide: in 16 bits bytes per line of 8192 or more would wrap and cut the width.
  w = std::min(w, uint32_t(p.bpl) * 8 / src_bits);
  if (w > 0xFFFF || h > 0xFFFF) {
    note(true, "a PCX of %u x %u pixels is beyond the 16-bit sizes", w, h);
    return false;
  }
  bitmap_header.width = uint16_t(w);
  bitmap_header.height = uint16_t(h);
  if (!picture_fits(uint16_t(w), uint16_t(h), "PCX")) return false;
  p.rb = p.bpl;
  p.colours = 16;
  // In a chunky mode the pixels keep their values, so the picture's own 256 colours are the
  // block's palette; without the table it keeps the 16-colour one.
  if (src_bits == 8 && pixel_depth[layout()] == 8 && read_pcx_table(file_length, p.table)) {
    p.pcx_table = true;
    p.colours = MAX_COLOURS;
  }
  p.a = file_length - PCX_HEADER;
  return plan_picture(p, PCX_MARGIN, 3u * p.colours);
}

// Reads the stored stream aside and decodes it into the decode area, at most cap bytes.
// Decoding inside the block, from its top down into its lower part, would need the output to
// stay behind its input all the way (a compressible start followed by an incompressible tail
// outruns its input) and the block to hold the stream however poorly it compresses; read
// aside, every stream decodes in one pass and the block holds only the picture.
//
// No stream needs more than two stored bytes for each byte it writes (LZSS 9/8 and its end,
// byte runs 2, a PCX run of one 2), PCX runs of nothing aside, which no writer makes. So no
// more than that is read: a longer stream would run past its block anyway, and a PCX padded
// with empty runs is refused as ending early. The memory held aside follows the block's.
// Returns the bytes written, or -1 (noted) on a failed read or a damaged stream; what a
// damaged stream wrote into the block goes with the block.
int64_t decode(const Plan& p, uint8_t* block, uint32_t cap) {
  const uint32_t take = uint32_t(std::min<uint64_t>(p.a, 2ull * cap + 8));
  std::vector<uint8_t> stored(take);
  if (!read_pieces(stored.data(), take)) {
    note(false, "the stored bytes cannot be read");
    return -1;
  }
  const uint8_t* src = stored.data();
  uint8_t* dst = block + p.decode_off;
  int64_t n;
  if (p.form == FORM_LZSS || p.form == FORM_RLE)
    n = record_decode(p.record, src, take, dst);  // cap is the unpacked length
  else if (p.form == FORM_PCX)
    n = pcx_decode_bounded(src, take, dst, cap, p.s_src);
  else
    n = rle_decode_bounded(src, take, dst, cap);  // compressed ILBM bodies
  if (n >= 0) return n;
  if (p.form == FORM_PCX)
    note(false, "the PCX data is damaged: a run goes past the block");
  else if (p.form == FORM_IFF)
    note(false, "the \"BODY\" is damaged: its runs go past its %u bytes or past the picture's %u",
         p.a, p.s_body);
  else
    note(false, "the %s stream is damaged: it runs past its %u stored or %u unpacked bytes%s",
         tag_name(p.form), p.a, cap, p.form == FORM_LZSS ? ", or before its start" : "");
  return -1;
}

// A masked ILBM's rows are its picture planes and then a mask plane: the mask rows are
// squeezed out, front to back (each row moves down, never over one not yet moved), leaving
// the picture's rows back to back as the converters take them.
void drop_mask_rows(const Plan& p, uint8_t* decoded) {
  const uint32_t keep = uint32_t(src_planes) * p.rb, whole = keep + p.rb;
  for (uint32_t y = 1; y < bitmap_header.height; ++y)
    std::memmove(decoded + y * keep, decoded + y * whole, keep);
}

// The converters store only the bytes of a destination plane row that their source row
// covers; the rest would keep whatever lay there (converted in place: source pixels). They
// are cleared, so a written file holds nothing but the picture.
void clear_row_tails(uint8_t* pixels, uint32_t stored) {
  const uint8_t db = layout();
  const uint32_t r = row_bytes(bitmap_header.width, pixel_depth[db]);
  if (stored >= r) return;
  const uint32_t rows = uint32_t(bitmap_header.height) * plane_count[db];
  for (uint32_t i = 0; i < rows; ++i) std::memset(pixels + i * r + stored, 0, r - stored);
}

// Bytes of each destination plane row that dither_to_planar stores for rows of a bytes.
uint32_t dither_stored(uint32_t a) {
  return layout() == 2 ? (a + 3) / 4 : (a + 7) / 8;
}

// A 256-colour image block stored in an "LZSS" record, dithered in place into the display
// layout. The block is grown first when its destination rows need more room than the stored
// picture (narrower than 7 pixels); mem_resize may move it, so *block is taken again.
bool dither_record(BlockHandle h, uint8_t** block, Plan& p) {
  const uint8_t db = layout();
  ImageHeader ih = image_header(*block);
  const uint16_t rb = ih.row_bytes;
  // The header has been found to describe a picture of chunky rows (header_fault).
  if (rb > DITHER_MAX_ROW) {
    note(true, "too wide for the 16-colour dithering: rows of %u bytes, and it takes at most %u", rb,
         DITHER_MAX_ROW);
    return false;
  }
  if (BLOCK_PALETTE_256 + uint64_t(rb) * ih.height > p.unpacked) {
    note(false, "the \"LZSS\" record's %u bytes are fewer than its %u x %u pixels need", p.unpacked,
         ih.width, ih.height);
    return false;
  }
  const uint64_t need = BLOCK_PALETTE_256 + uint64_t(plane_count[db]) *
                                                row_bytes(ih.width, pixel_depth[db]) * ih.height;
  if (need > p.s_final) {
    if (mem_resize(h, uint32_t(need)) != 0) {
      last_refusal.code = ERR_NO_MEMORY;  // reported by the memory manager
      note(false, "no memory to grow the block to %u bytes", uint32_t(need));
      return false;
    }
    *block = mem_lock(h);
    if (*block == nullptr) return false;
    std::memset(*block + p.s_final, 0, uint32_t(need) - p.s_final);
    p.s_final = uint32_t(need);
  }
  bitmap_header.width = ih.width;
  bitmap_header.height = ih.height;
  uint8_t* pixels = *block + BLOCK_PALETTE_256;
  dither_to_planar(*block, pixels, pixels, rb, 256);
  clear_row_tails(pixels, dither_stored(rb));
  src_bits = pixel_depth[db];
  src_planes = plane_count[db];
  ih.row_bytes = row_bytes(ih.width, src_bits);
  image_set_header(*block, ih);
  return true;
}

// The palette of an IFF or PCX picture into the block at byte 14, as 6-bit components.
bool read_palette(const Plan& p, uint8_t* block) {
  uint8_t* pal = block + IMAGE_HEADER;
  const uint32_t bytes = 3u * p.colours;
  if (p.form == FORM_IFF) {
    if (dos_seek(res_file, int32_t(p.cmap_pos), SEEK_FROM_START) < 0) return false;
    if (!read_exact(pal, bytes)) return false;
  } else if (p.pcx_table) {
    std::memcpy(pal, p.table + 1, bytes);
  } else if (src_planes > 1) {
    std::memcpy(pal, p.pcx_header + PCX_PALETTE, bytes);
  } else {
    std::memcpy(pal, display_palette, bytes);
    return true;
  }
  for (uint32_t i = 0; i < bytes; ++i) pal[i] = uint8_t(pal[i] >> 2);
  return true;
}

// The 256-colour table of an 8-bit PCX, as 6-bit colours in a palette buffer laid out like a
// block, so the dithering sees the picture's own colours while the block keeps its
// 16-colour palette. 0 colours when there is no such table.
uint16_t pcx_table_block(uint32_t file_length, uint8_t* table_block) {
  uint8_t table[PCX_TABLE];
  if (!read_pcx_table(file_length, table)) return 0;
  for (uint32_t i = 0; i < 768; ++i) table_block[IMAGE_HEADER + i] = uint8_t(table[1 + i] >> 2);
  return 256;
}

// Into the display layout. Returns true when the picture was dithered. *mapped gets the
// plane count of a picture with its own palette whose values the converter moved to other
// indices (one plane: 0 and 15; two planes into four: 8, 11, 12, 15), else 0.
bool convert(const Plan& p, uint8_t* block, uint32_t file_length, uint8_t* mapped) {
  const uint8_t db = layout();
  uint8_t* decoded = block + p.decode_off;
  uint8_t* pixels = block + p.pixel_off;
  bool dithered = false;
  // A one-plane PCX takes the display palette, which the moved values index already.
  const bool own_palette = p.form == FORM_IFF || src_planes > 1;
  *mapped = 0;
  if (src_bits == 8 && pixel_depth[db] != 8) {
    if (p.form == FORM_PCX) {
      uint8_t table_block[BLOCK_PALETTE_256] = {};
      uint16_t n = pcx_table_block(file_length, table_block);
      if (n != 0)
        dither_to_planar(table_block, decoded, pixels, p.rb, n);
      else
        dither_to_planar(block, decoded, pixels, p.rb, p.colours);
    } else {
      dither_to_planar(block, decoded, pixels, p.rb, p.colours);
    }
    clear_row_tails(pixels, dither_stored(p.rb));
    dithered = true;
  } else if (src_bits != 8 && pixel_depth[db] == 8) {
    expand_to_chunky(decoded, pixels, p.rb);
    if (src_bits == 1 && src_planes == 1 && own_palette) *mapped = 1;
  } else if (plane_count[db] != src_planes || pixel_depth[db] != src_bits) {
    convert_planes(decoded, pixels, p.rb);
    if (db == 4 && src_bits == 1 && src_planes <= 2 && own_palette) *mapped = src_planes;
    if (db == 2)
      clear_row_tails(pixels, 2u * p.rb);
    else
      clear_row_tails(pixels, src_bits == 2 ? (p.rb + 1u) / 2 : p.rb);
  } else if (p.decode_off != p.pixel_off) {
    // Same layout, other line length (PCX): plane rows of rb bytes become rows of r bytes.
    // Forward row by row: each destination row lies below the source rows still to come.
    const uint32_t r = row_bytes(bitmap_header.width, src_bits);
    const uint32_t rows = uint32_t(bitmap_header.height) * src_planes;
    const uint32_t keep = std::min<uint32_t>(r, p.rb);
    for (uint32_t i = 0; i < rows; ++i) {
      std::memmove(pixels + i * r, decoded + i * p.rb, keep);
      std::memset(pixels + i * r + keep, 0, r - keep);
    }
  }
  src_bits = pixel_depth[db];
  src_planes = plane_count[db];
  return dithered;
}

// Reads the first four bytes of the resource (at its record's offset in a pack) and plans
// its load. False when the load is refused (reported).
bool plan_load(Plan& p, int e, uint8_t pack, uint32_t& file_length) {
  const int32_t length = dos_file_length(res_file);
  const uint32_t base = pack != 0 ? pack_offset(e) : 0;
  if (length < 0 || uint32_t(length) < base) {
    note(false, length < 0 ? "the file's length cannot be read"
                           : "the pack ends before the record's offset");
    report(ERR_READ);
    return false;
  }
  file_length = uint32_t(length);
  if (base != 0 && dos_seek(res_file, int32_t(base), SEEK_FROM_START) != int32_t(base)) {
    note(false, "the record's offset in its pack cannot be reached");
    report(ERR_READ);
    return false;
  }
  uint8_t tag[4];
  if (!read_exact(tag, 4)) {
    note(false, "the file is shorter than the 4 bytes that tell its form");
    report(ERR_READ);
    return false;
  }
  p = Plan{};
  p.form = res_stored_form(tag);
  const bool record = p.form == FORM_NONE || p.form == FORM_LZSS || p.form == FORM_RLE;

  bool planned;
  if (record) {
    planned = plan_record(p, tag, file_length - base);
  } else if (pack != 0) {
    // IFF, PCX and raw data are read at absolute file positions: inside a pack they would
    // read another record, so there only the three record tags are accepted.
    note(false, "a pack record must be tagged \"NONE\", \"LZSS\" or \"RLE \"");
    planned = false;
  } else if (p.form == FORM_IFF) {
    planned = plan_iff(p, file_length);
  } else if (p.form == FORM_PCX) {
    planned = plan_pcx(p, file_length);
  } else {
    planned = dos_seek(res_file, 0, SEEK_FROM_START) == 0;
    p.a = p.s_src = p.s_final = p.alloc = file_length;
  }
  if (!planned) {
    if (!chunk_failed) report(ERR_READ);
    chunk_failed = false;
    return false;
  }
  if (p.form == FORM_PCX && dos_seek(res_file, int32_t(PCX_HEADER), SEEK_FROM_START) < 0) {
    report(ERR_READ);
    return false;
  }
  return true;
}

// The planned load into block h (at *block): the stored bytes read (those of a stream aside)
// and decoded, raw data and records found to be pictures, a picture's palette read and its
// pixels converted into the display layout. *dithered tells whether the picture was
// dithered, *mapped the planes whose values the converter moved (convert()). False when the
// load is refused (reported and noted). A 256-colour record may grow the block, so *block is
// taken again.
bool fill_block(Plan& p, BlockHandle h, uint8_t** block, uint32_t file_length, bool* dithered,
                uint8_t* mapped) {
  const bool record = p.form == FORM_NONE || p.form == FORM_LZSS || p.form == FORM_RLE;
  uint8_t* b = *block;
  // Nothing stale reaches a written file: what no step of the load writes stays zero, up to
  // the block's end, which mem_alloc rounds up to a paragraph.
  std::memset(b, 0, mem_size(h));
  bool ok = true;
  if (record && p.form != FORM_NONE) {
    // A short stream leaves the rest of the resource zero.
    ok = decode(p, b, p.unpacked) >= 0;
  } else if (p.form == FORM_PCX || (p.form == FORM_IFF && p.compressed)) {
    const int64_t n = decode(p, b, p.alloc - p.decode_off);
    ok = n >= 0;
    if (ok && p.form == FORM_PCX && uint32_t(n) < p.s_src) {
      note(false, "PCX data ends after %u of %u bytes", uint32_t(n), p.s_src);
      ok = false;
    }
    if (ok && uint32_t(n) < p.s_body) std::memset(b + p.decode_off + n, 0, p.s_body - uint32_t(n));
  } else {
    ok = read_pieces(b + p.read_off, p.a);
    if (!ok) note(false, "the stored bytes cannot be read");
  }
  if (ok && p.masked) drop_mask_rows(p, b + p.decode_off);

  if (ok && (p.form == FORM_RAW || record)) {
    const uint32_t defined = p.form == FORM_RAW ? p.a : p.unpacked;
    char fault[64];
    if (header_fault(b, defined, fault)) {
      if (p.form == FORM_RAW)
        note_raw(b, defined, fault);
      else
        note(true, "the %s record is no picture: %s", tag_name(p.form), fault);
      ok = false;
    }
  }

  *dithered = false;
  *mapped = 0;
  if (ok && (p.form == FORM_IFF || p.form == FORM_PCX)) {
    ok = read_palette(p, b);
    if (ok)
      *dithered = convert(p, b, file_length, mapped);
    else
      note(false, "the palette cannot be read");
  }
  if (ok && p.form == FORM_LZSS && p.unpacked >= IMAGE_HEADER && le16(b + 12) == 256 &&
      pixel_depth[layout()] != 8) {
    ok = dither_record(h, block, p);
    *dithered = ok;
  }
  if (!ok) report(ERR_READ);
  return ok;
}

// Everything after the open: returns the handle, or -1 with the block freed.
BlockHandle load_open(int e, uint8_t pack) {
  Plan p;
  uint32_t file_length = 0;
  if (!plan_load(p, e, pack, file_length)) return -1;
  const bool picture = p.form == FORM_IFF || p.form == FORM_PCX;

  // Never a zero-sized request: an empty "NONE" record still gets a block of its own.
  const BlockHandle h = mem_alloc(std::max<uint32_t>(p.alloc, 1));
  if (h < 0) {
    last_refusal.code = ERR_NO_MEMORY;  // reported by mem_alloc
    note(false, "no memory for a block of %u bytes", p.alloc);
    return -1;
  }
  pack_index.handle[e] = uint8_t(h);
  uint8_t* block = mem_lock(h);
  if (block == nullptr) {
    last_refusal.code = ERR_EXT_MOVE;  // reported by mem_lock
    note(false, "the block cannot be brought back from extended memory");
  }
  bool dithered = false;
  uint8_t mapped = 0;
  // A failed lock or resize has reported; fill_block reports its own refusals.
  bool ok = block != nullptr && fill_block(p, h, &block, file_length, &dithered, &mapped);
  if (ok && p.form != FORM_NONE && p.form != FORM_RAW) {
    ok = mem_resize(h, p.s_final) == 0;
    if (!ok) {
      last_refusal.code = ERR_NO_MEMORY;
      note(false, "the block cannot be resized to %u bytes", p.s_final);
    }
    if (ok) block = mem_lock(h);
    if (ok && block == nullptr) {
      last_refusal.code = ERR_EXT_MOVE;
      note(false, "the block cannot be brought back from extended memory");
      ok = false;
    }
    // The bytes up to the block's paragraph end held decoding scratch.
    if (ok) std::memset(block + p.s_final, 0, mem_size(h) - p.s_final);
  }
  if (!ok) {
    mem_free(h);
    pack_index.handle[e] = PACK_NO_COPY;
    return -1;
  }
  if (picture) {
    const ImageHeader ih{0,
                         0,
                         0,
                         bitmap_header.width,
                         bitmap_header.height,
                         row_bytes(bitmap_header.width, pixel_depth[layout()]),
                         p.colours};
    image_set_header(block, ih);
  }
  res_dithered[h] = dithered ? 1 : 0;
  res_mapped_planes[h] = mapped;
  return h;
}

}  // namespace

StoredForm res_stored_form(const uint8_t* first) {
  if (std::memcmp(first, "NONE", 4) == 0) return FORM_NONE;
  if (std::memcmp(first, "LZSS", 4) == 0) return FORM_LZSS;
  if (std::memcmp(first, "RLE ", 4) == 0) return FORM_RLE;
  if (std::memcmp(first, "FORM", 4) == 0) return FORM_IFF;
  // A PCX header: manufacturer 10, version 2 to 5, run-length coding, 1, 2 or 8 bits.
  if (first[0] == 0x0A && first[1] >= 2 && first[1] <= 5 && first[2] == 1 &&
      (first[3] == 1 || first[3] == 2 || first[3] == 8))
    return FORM_PCX;
  return FORM_RAW;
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
        note(false, "a read failed while looking for the \"%.4s\" chunk", id);
      else
        note(false, "the file ends before a \"%.4s\" chunk", id);
      report(ERR_CHUNK);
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
    note(false, "the file ends inside the size of the \"%.4s\" chunk", id);
    report(ERR_CHUNK);
    return 0;
  }
  return be32(size);
}

const ResRefusal& res_last_refusal() {
  return last_refusal;
}

BlockHandle res_load(const char* name) {
  last_refusal = ResRefusal{};
  const uint16_t crc = name_crc(name);
  int e = -1;
  for (int i = 0; i < pack_index.entry_count; ++i) {
    if (pack_index.crc[i] == crc) {
      e = i;
      break;
    }
  }
  const char* file = name;
  uint8_t pack = 0;
  if (e >= 0) {
    const uint8_t held = pack_index.handle[e];
    if (held >= 1 && held < MEM_HANDLES) {
      mem_set_flags(held, MEM_PURGEABLE, 0);
      return held;
    }
    pack = pack_index.location[e] & 0x1F;
    if (pack != 0) file = pack_names[pack];
  } else {
    if (pack_index.entry_count >= PACK_ENTRIES) {
      note(false, "the index holds %d names already", PACK_ENTRIES);
      report(ERR_INDEX_FULL);
      return -1;
    }
    e = pack_index.entry_count++;
    pack_index.crc[e] = crc;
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
      note(false, "the pack of its index entry is gone");
    else
      note(false, "there is no file \"%.80s\"", file);
    report(ERR_NOT_FOUND);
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
  if (h < 0 && last_refusal.reason[0] == '\0') note(false, "the stored bytes cannot be read");
  return h;
}
