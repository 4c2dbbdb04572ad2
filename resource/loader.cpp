// The resource loader. One load is one block: the stored bytes are read into the block's top
// and decoded front to back into its lower part, then converted into the display layout.
//
// Every size taken from a header is worked out in 64 bits and checked once, against 32 bits
// and against the bytes the file really holds, before anything is allocated; every decoder
// runs with an explicit end. A load that is refused has reported its error, freed its block,
// left its index entry without a copy, closed its file and restored the drive.
#include "resource/loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors/errors.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/platform.h"
#include "resource/lzss.h"
#include "resource/pack.h"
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

void report(uint8_t code) {
  if (error_reporting) report_error(code);
}

struct Plan {
  StoredForm form;
  uint32_t a;        // bytes read from the file
  uint32_t s_src;    // the decoded picture in its own layout
  uint32_t s_final;  // the block once the load is done
  uint32_t alloc;
  uint32_t read_off, decode_off, pixel_off;
  uint32_t unpacked;  // records
  uint32_t cmap_pos;  // IFF: where the "CMAP" data starts in the file
  uint16_t rb;        // source row length handed to the converters
  uint16_t colours;   // palette entries in the block (IFF, PCX)
  uint16_t bpl;       // PCX bytes per line
  bool compressed;    // IFF body run-length coded
  uint8_t pcx_header[PCX_HEADER];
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
uint32_t be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
uint16_t le16(const uint8_t* b) {
  return uint16_t(b[0] | b[1] << 8);
}
uint32_t le32(const uint8_t* b) {
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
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
// 16-bit row arithmetic, for the source layout and the display layout.
bool picture_fits(uint16_t w, uint16_t h) {
  const uint8_t db = layout();
  if (w == 0 || h == 0) return false;
  // A 2-bit picture is converted as one plane, so its size must not be planned with none.
  if (src_planes == 0) return false;
  if (src_bits != 2 && src_planes > CONVERT_MAX_PLANES) return false;
  if (uint32_t(w) * src_bits + 15 >= 65536) return false;
  if (uint32_t(w) * pixel_depth[db] + 15 >= 65536) return false;
  return true;
}

// Sizes and offsets of an IFF or PCX picture. 0 when they fit, else the code to report.
bool plan_picture(Plan& p, uint32_t margin, uint32_t palette_bytes) {
  const uint8_t db = layout();
  const uint16_t w = bitmap_header.width, h = bitmap_header.height;
  if (src_bits == 8 && pixel_depth[db] != 8 && p.rb > DITHER_MAX_ROW) return false;
  const uint64_t s_src = uint64_t(src_planes) * p.rb * h;
  const uint16_t r = row_bytes(w, pixel_depth[db]);
  const uint64_t s_final = uint64_t(plane_count[db]) * r * h + IMAGE_HEADER + palette_bytes;
  const uint64_t alloc = std::max(s_src, s_final) + 2 * margin;
  if (alloc > 0xFFFFFFFFu) return false;
  p.s_src = uint32_t(s_src);
  p.s_final = uint32_t(s_final);
  p.alloc = uint32_t(alloc);
  p.pixel_off = IMAGE_HEADER + palette_bytes;
  p.decode_off = p.alloc - p.s_src - margin;
  const bool same = plane_count[db] == src_planes && pixel_depth[db] == src_bits;
  // A PCX whose lines are not the display's row length is decoded apart and laid out anew.
  if (same && (p.form != FORM_PCX || p.rb == r)) p.decode_off = p.pixel_off;
  if (p.form == FORM_IFF && !p.compressed) {
    // A plain body goes straight into the decode area; bytes beyond the picture are not read.
    p.a = std::min(p.a, p.s_src);
    p.read_off = p.decode_off;
  } else {
    if (p.a > p.alloc) return false;  // the read offset would fall before the block
    p.read_off = p.alloc - p.a;
  }
  return true;
}

bool plan_record(Plan& p, uint32_t available) {
  uint8_t fields[10];
  if (!read_exact(fields, sizeof fields)) return false;
  const uint32_t stored = le32(fields + 2), unpacked = le32(fields + 6);
  if (uint64_t(stored) + RECORD_HEADER > available) return false;
  p.a = stored;
  p.unpacked = unpacked;
  p.s_final = unpacked;
  p.decode_off = p.pixel_off = 0;
  if (p.form == FORM_NONE) {
    if (stored != unpacked) return false;
    p.alloc = unpacked;
  } else {
    if (uint64_t(unpacked) + RECORD_MARGIN > 0xFFFFFFFFu) return false;
    p.alloc = unpacked + RECORD_MARGIN;
    if (stored > p.alloc) return false;
  }
  p.read_off = p.alloc - stored;
  return true;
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
  if (chunk_failed || !fits_file(s, file_length)) return false;
  // At most the 20 bytes of the record; the rest of a longer chunk (and its pad byte) is
  // skipped, so that the scan for "CMAP" goes on at an even offset.
  const uint32_t take = std::min<uint32_t>(s, sizeof bitmap_header);
  if (!read_exact(&bitmap_header, take)) return false;
  const uint32_t skip = s - take + (s & 1);
  if (skip > 0 && dos_seek(res_file, int32_t(skip), SEEK_FROM_CURRENT) < 0) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(&bitmap_header);
  const uint16_t w = uint16_t(b[0] << 8 | b[1]), h = uint16_t(b[2] << 8 | b[3]);
  bitmap_header.width = w;
  bitmap_header.height = h;
  src_planes = pbm ? 1 : bitmap_header.planes;
  src_bits = pbm ? 8 : 1;
  if (!picture_fits(w, h)) return false;
  p.rb = row_bytes(w, src_bits);
  p.compressed = bitmap_header.compression != 0;
  const uint32_t cmap = res_find_chunk("CMAP", 0);
  if (chunk_failed || !fits_file(cmap, file_length)) return false;
  // The palette takes whole entries only: a ragged "CMAP" tail is skipped, so the pixels
  // start where the ImageHeader's colour count says.
  if (cmap / 3 > MAX_COLOURS) return false;
  p.colours = uint16_t(cmap / 3);
  p.cmap_pos = uint32_t(file_position());
  const uint32_t body = res_find_chunk("BODY", 0);
  if (chunk_failed || !fits_file(body, file_length)) return false;
  p.a = body;
  return plan_picture(p, IFF_MARGIN, 3u * p.colours);
}

bool plan_pcx(Plan& p, uint32_t file_length) {
  if (file_length < PCX_HEADER) return false;
  if (dos_seek(res_file, 0, SEEK_FROM_START) != 0) return false;
  if (!read_exact(p.pcx_header, PCX_HEADER)) return false;
  const uint8_t* hd = p.pcx_header;
  src_bits = hd[3];
  const uint16_t xmin = le16(hd + 4), ymin = le16(hd + 6), xmax = le16(hd + 8),
                 ymax = le16(hd + 10);
  if (xmax < xmin || ymax < ymin) return false;
  src_planes = hd[65];
  p.bpl = le16(hd + 66);
  if (p.bpl == 0) return false;
  // 8 bits in several planes is true colour, which the 256-colour path would get wrong.
  if (src_bits == 8 && src_planes != 1) return false;
  uint32_t w = uint32_t(xmax) + 1 - xmin;
  const uint32_t h = uint32_t(ymax) + 1 - ymin;
  // Worked wide: in 16 bits bytes per line of 8192 or more would wrap and cut the width.
  w = std::min(w, uint32_t(p.bpl) * 8 / src_bits);
  if (w > 0xFFFF || h > 0xFFFF) return false;
  bitmap_header.width = uint16_t(w);
  bitmap_header.height = uint16_t(h);
  if (!picture_fits(uint16_t(w), uint16_t(h))) return false;
  p.rb = p.bpl;
  p.colours = 16;
  p.a = file_length - PCX_HEADER;
  return plan_picture(p, PCX_MARGIN, 3u * p.colours);
}

// PCX runs: a byte of 0xC0 or more repeats the next byte (its low six bits times); any other
// byte stands for itself. Decoding stops once `want` bytes are out or the input is used up;
// the last run is finished whole (at most 63 bytes past `want`). src and dst are separate
// buffers. Returns the bytes written, or -1 when a run would read past the input or write past
// dst_cap. A run is stored as one 64-byte piece where the output has room for it, so bytes
// after the returned length, up to dst_cap, may be overwritten.
constexpr uint32_t RUN_PIECE = 64;

int64_t pcx_runs(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                 uint32_t want) {
  uint32_t in = 0, out = 0;
  while (out < want && in < src_len) {
    if (src[in] < 0xC0) {
      // A stretch of single bytes, as far as input, output and what is wanted all reach.
      const uint32_t room = std::min({src_len - in, want - out, dst_cap - out});
      if (room == 0) return -1;  // the output is full
      uint32_t k = 0;
#if defined(__SSE2__)
      // Sixteen bytes at a time where there is room: the single bytes among them go out at
      // once, the rest as scratch behind them.
      if (room >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + in));
        const __m128i top = _mm_set1_epi8(char(0xC0));
        const int runs = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, top), top));
        k = runs != 0 ? uint32_t(std::countr_zero(uint32_t(runs))) : 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + out), v);
      }
#endif
      if (k == 0) {
        while (k < room && src[in + k] < 0xC0) ++k;
        std::memcpy(dst + out, src + in, k);
      }
      in += k;
      out += k;
      continue;
    }
    const uint32_t n = src[in++] & 0x3F;
    if (in >= src_len) return -1;
    const uint8_t b = src[in++];
    if (n > dst_cap - out) return -1;
    if (dst_cap - out >= RUN_PIECE) {
      uint8_t piece[16];
      std::memset(piece, b, sizeof piece);
      for (uint32_t i = 0; i < RUN_PIECE; i += 16) std::memcpy(dst + out + i, piece, 16);
    } else {
      std::memset(dst + out, b, n);
    }
    out += n;
  }
  return out;
}

// Decodes p.a stored bytes at the read offset into the decode area, at most cap bytes. The
// decode area overlaps the stored bytes, and a stream may need its output to stay further
// behind its input than the block's layout allows (a compressible start followed by an
// incompressible tail outruns its input), so the stored bytes are first copied aside and
// decoded from there: one pass, whatever the stream. A damaged stream is refused; what it
// wrote into the block goes with the block.
int64_t decode(const Plan& p, uint8_t* block, uint32_t cap) {
  const std::vector<uint8_t> copy(block + p.read_off, block + p.read_off + p.a);
  const uint8_t* src = copy.data();
  uint8_t* dst = block + p.decode_off;
  switch (p.form) {
    case FORM_LZSS:
      return lzss_decode_bounded(src, p.a, dst, cap);
    case FORM_PCX:
      return pcx_runs(src, p.a, dst, cap, p.s_src);
    default:
      return rle_decode_bounded(src, p.a, dst, cap);
  }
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
  if (ih.width == 0 || ih.height == 0 || rb > DITHER_MAX_ROW) return false;
  if (uint32_t(ih.width) + 15 >= 65536) return false;
  if (BLOCK_PALETTE_256 + uint64_t(rb) * ih.height > p.unpacked) return false;
  const uint64_t need = BLOCK_PALETTE_256 + uint64_t(plane_count[db]) *
                                                row_bytes(ih.width, pixel_depth[db]) * ih.height;
  if (need > p.s_final) {
    if (mem_resize(h, uint32_t(need)) != 0) return false;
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
  } else if (src_planes > 1) {
    std::memcpy(pal, p.pcx_header + PCX_PALETTE, bytes);
  } else {
    std::memcpy(pal, display_palette, bytes);
    return true;
  }
  for (uint32_t i = 0; i < bytes; ++i) pal[i] = uint8_t(pal[i] >> 2);
  return true;
}

// An 8-bit PCX carries its 256 colours after the picture data: byte 12, then 768 bytes at
// the file's end. They go into a palette buffer laid out like a block, so the dithering
// sees the picture's own colours while the block keeps its 16-colour palette. 0 colours when
// there is no such table.
uint16_t read_pcx_table(uint32_t file_length, uint8_t* table_block) {
  if (file_length < PCX_HEADER + PCX_TABLE) return 0;
  uint8_t table[PCX_TABLE];
  if (dos_seek(res_file, int32_t(file_length - PCX_TABLE), SEEK_FROM_START) < 0) return 0;
  if (!read_exact(table, PCX_TABLE) || table[0] != 12) return 0;
  for (uint32_t i = 0; i < 768; ++i) table_block[IMAGE_HEADER + i] = uint8_t(table[1 + i] >> 2);
  return 256;
}

// Into the display layout. Returns true when the picture was dithered.
bool convert(const Plan& p, uint8_t* block, uint32_t file_length) {
  const uint8_t db = layout();
  uint8_t* decoded = block + p.decode_off;
  uint8_t* pixels = block + p.pixel_off;
  bool dithered = false;
  if (src_bits == 8 && pixel_depth[db] != 8) {
    if (p.form == FORM_PCX) {
      uint8_t table_block[BLOCK_PALETTE_256] = {};
      uint16_t n = read_pcx_table(file_length, table_block);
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
  } else if (plane_count[db] != src_planes || pixel_depth[db] != src_bits) {
    convert_planes(decoded, pixels, p.rb);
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
    report(ERR_READ);
    return false;
  }
  file_length = uint32_t(length);
  if (base != 0 && dos_seek(res_file, int32_t(base), SEEK_FROM_START) != int32_t(base)) {
    report(ERR_READ);
    return false;
  }
  uint8_t tag[4];
  if (!read_exact(tag, 4)) {
    report(ERR_READ);
    return false;
  }
  p = Plan{};
  p.form = res_stored_form(tag);

  bool planned;
  switch (p.form) {
    case FORM_NONE:
    case FORM_LZSS:
    case FORM_RLE:
      planned = plan_record(p, file_length - base);
      break;
    // IFF, PCX and raw data are read at absolute file positions: inside a pack they would
    // read another record, so there only the three record tags are accepted.
    case FORM_IFF:
      planned = pack == 0 && plan_iff(p, file_length);
      break;
    case FORM_PCX:
      planned = pack == 0 && plan_pcx(p, file_length);
      break;
    default:
      planned = pack == 0 && dos_seek(res_file, 0, SEEK_FROM_START) == 0;
      p.a = p.s_src = p.s_final = p.alloc = file_length;
      break;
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

// The planned load into block h (at *block): the stored bytes read into its top and decoded,
// a picture's palette read and its pixels converted into the display layout. *dithered tells
// whether the picture was dithered. False when the load is refused (reported). A 256-colour
// record may grow the block, so *block is taken again.
bool fill_block(Plan& p, BlockHandle h, uint8_t** block, uint32_t file_length, bool* dithered) {
  // Nothing stale reaches a written file: what no step of the load writes stays zero.
  std::memset(*block, 0, p.alloc);
  bool ok = read_pieces(*block + p.read_off, p.a);

  if (ok && (p.form == FORM_LZSS || p.form == FORM_RLE)) {
    const int64_t n = decode(p, *block, p.unpacked);
    ok = n >= 0;
    // Stored bytes a short stream left are cleared.
    if (ok) std::memset(*block + n, 0, p.unpacked - uint32_t(n));
  } else if (ok && (p.form == FORM_PCX || (p.form == FORM_IFF && p.compressed))) {
    const int64_t n = decode(p, *block, p.alloc - p.decode_off);
    ok = n >= 0;
    if (ok && uint32_t(n) < p.s_src)
      std::memset(*block + p.decode_off + n, 0, p.s_src - uint32_t(n));
  }

  *dithered = false;
  if (ok && (p.form == FORM_IFF || p.form == FORM_PCX)) {
    ok = read_palette(p, *block);
    if (ok) *dithered = convert(p, *block, file_length);
  }
  if (ok && p.form == FORM_LZSS && p.unpacked >= IMAGE_HEADER && le16(*block + 12) == 256 &&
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

  // Never a zero-sized request: an empty "NONE" record still gets a block of its own.
  const BlockHandle h = mem_alloc(std::max<uint32_t>(p.alloc, 1));
  if (h < 0) return -1;
  pack_index.handle[e] = uint8_t(h);
  uint8_t* block = mem_lock(h);
  bool dithered = false;
  // A failed lock or resize has reported; fill_block reports its own refusals.
  bool ok = block != nullptr && fill_block(p, h, &block, file_length, &dithered);
  if (ok && p.form != FORM_NONE && p.form != FORM_RAW) {
    ok = mem_resize(h, p.s_final) == 0;
    if (ok) block = mem_lock(h);
    ok = ok && block != nullptr;
  }
  if (!ok) {
    mem_free(h);
    pack_index.handle[e] = PACK_NO_COPY;
    return -1;
  }
  if (p.form == FORM_IFF || p.form == FORM_PCX) {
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
    if (dos_read(res_file, two, 2) != 2) {
      chunk_failed = true;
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
    report(ERR_CHUNK);
    return 0;
  }
  return be32(size);
}

namespace {
ResRefusal last_refusal;
}  // namespace

const ResRefusal& res_last_refusal() {
  return last_refusal;
}

BlockHandle res_load(const char* name) {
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
  return h;
}
