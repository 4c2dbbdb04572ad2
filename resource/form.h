// What the loader shares with the files of its stored forms: the plan of one load, the
// operations each form has, and the pipeline's helpers they use. Internal to resource/.
//
// A stored form is one file (form_record.cpp, form_iff.cpp, form_pcx.cpp, form_raw.cpp)
// holding one FormOps, and one line of the table in loader.cpp, which the loader walks in
// probe order, the weakest test last. Its plan names it (Plan::form_name) and fills in what
// its header says of the picture (stored_planes, stored_bits, stored_colours, bitmap_header's
// size), which res_inspect hands on.
#pragma once

#include <cstdint>

#include "image/convert.h"
#include "image/display.h"
#include "resource/loader.h"
#include "resource/record.h"

constexpr uint32_t PCX_HEADER = 128;
constexpr uint32_t PCX_TABLE = 769;  // byte 12 and a 256-colour table at the file's end

// The plan of one load, worked out from the header before anything is allocated, as 32-bit
// sizes checked once. Offsets are into the block.
struct Plan {
  StoredForm form;
  const char* form_name;  // the form's name for a person: "ILBM", "PCX", "LZSS record", ...
  char record_name[16];   // a pack record's name by its tag, where the tag is none of the three
  uint8_t db;            // the layout code the picture is converted into
  bool measure;          // a look without a load (res_inspect): count what it measures
  uint32_t file_length;  // bytes of the whole file (of the pack, for a record in one)
  uint32_t a;            // bytes read from the file
  uint32_t s_src;        // the decoded picture in its own layout
  uint32_t s_body;       // IFF: the decoded body, mask plane rows included (else s_src)
  uint32_t s_final;      // the block once the load is done
  uint32_t alloc;
  uint32_t read_off, decode_off, pixel_off;
  uint32_t unpacked;     // records
  RecordHeader record;   // records
  uint32_t cmap_pos;     // IFF: where the "CMAP" data starts in the file
  uint16_t rb;           // source row length handed to the converters
  uint16_t colours;      // palette entries in the block (IFF, PCX)
  uint16_t bpl;          // PCX bytes per line
  bool compressed;       // IFF body run-length coded
  bool masked;           // ILBM rows end with a mask plane row, which is skipped
  bool pbm;              // IFF: a PBM, one byte per pixel
  bool pcx_table;        // 8-bit PCX in a chunky mode: its 256-colour table is the palette
  bool dither_table;     // 8-bit PCX dithered: its table (in table) is the dithering's palette
  bool dither_in_place;  // a 256-colour block of an "LZSS" record, dithered where it lies
  // The allocation holds working room beyond s_final (a margin, a decode area): the block is
  // cut to s_final once it is filled. False where the block is the resource as stored.
  bool cut_to_final;
  // The palette the form gives is the display palette, which moved values index already:
  // a block of moved values then indexes its own palette.
  bool display_palette_given;
  uint32_t runs_0x80;    // measured: count bytes 0x80 in a compressed IFF body
  uint8_t stored_planes, stored_bits;  // the picture as its header describes it
  uint16_t stored_colours;
  ConversionPlan conversion;  // IFF and PCX, and a record dithered in place
  uint8_t pcx_header[PCX_HEADER];
  uint8_t table[PCX_TABLE];
};

// One stored form's operations.
struct FormOps {
  const char* name;
  // The form the first four bytes give, or -1 when they are not this form's.
  int (*recognise)(const uint8_t* first);
  bool in_packs;  // read inside a pack too: the other forms seek to absolute file positions
  // Plans the load from the header: res_file stands after the four bytes, at `base` + 4 for
  // a record in a pack. False when refused (noted; a failed chunk scan has reported).
  bool (*plan)(Plan& p, const uint8_t* first, uint32_t base);
  // Reads and decodes the stored bytes into the block (of the planned allocation, holding
  // what the arena held) and checks what they turn out to hold. It writes every byte a later
  // step reads: a record's or raw data's first s_final bytes, a picture's decode area (s_body
  // bytes at decode_off), and zeros where a stream or a body ends short of them. False when
  // refused (noted).
  bool (*decode)(Plan& p, uint8_t* block);
  // The palette into the block from byte 14, for the forms that convert a picture; nullptr
  // for the others, whose block holds the resource as stored. False when it cannot be read.
  bool (*palette)(Plan& p, uint8_t* block);
  // For a person: what the plan found, as words of the form's own (ResInspection's label,
  // detail and facts). nullptr for the forms whose block holds the resource as stored, which
  // the pipeline describes by the image block it holds.
  void (*describe)(const Plan& p, ResInspection& r);
};

// ---- the pipeline's helpers (loader.cpp)

// The reason for the refusal under way; the first one noted stands.
[[gnu::format(printf, 2, 3)]] void load_note(bool unsupported, const char* format, ...);
// Reports a code (the first one of a load is the refusal's); printed only by a load.
void load_report(uint8_t code);
// Reads of res_file: exactly n bytes (n below 65,536); in 16-bit pieces; the position.
bool load_read(void* buffer, uint32_t n);
bool load_read_pieces(uint8_t* dst, uint32_t n);
int64_t load_position();
// True when n bytes from the current position lie inside the file.
bool load_fits_file(uint64_t n, uint32_t file_length);
// The checks every picture passes before it is planned: a size of at least one pixel, at
// least one plane, a palette layout, and the 16-bit row arithmetic for the source layout
// (src_planes, src_bits) and the display layout. kind names the form in the reason.
bool load_picture_fits(const Plan& p, uint16_t w, uint16_t h, const char* kind);
// Sizes and offsets of an IFF or PCX picture, and its conversion's plan; false when they do
// not fit.
bool load_plan_picture(Plan& p, uint32_t margin, uint32_t palette_bytes);
// Adds a fact of the form to a look ("mask", "yes"), where there is room.
void load_fact(ResInspection& r, const char* label, const char* value);
// Reads the stored stream (p.a bytes, at most two for each byte it may write) aside and
// decodes it with decode into the block at p.decode_off, at most cap bytes. The bytes
// written, or -1 on a failed read (noted) or a damaged stream (noted by the caller).
using StreamDecoder = int64_t (*)(Plan& p, const uint8_t* src, uint32_t len, uint8_t* dst,
                                  uint32_t cap);
int64_t load_decode_aside(Plan& p, uint8_t* block, uint32_t cap, StreamDecoder decode);
// Whether the first length bytes of a block are no picture though they begin with an image
// header: "" in fault when they are one (or too short for a header), else what is wrong.
bool load_header_fault(const uint8_t* block, uint32_t length, char (&fault)[64]);
