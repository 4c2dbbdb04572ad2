// The resource loader: a name becomes one memory block, from a pack or a loose file, in any
// stored form, with pictures converted into the current display layout.
#pragma once

#include <cstdint>

#include "image/display.h"
#include "memory/memory.h"

// The block's handle (flagged MEM_CACHED and held by the name's index entry), or -1.
BlockHandle res_load(const char* name);

// Why the last res_load failed, for tools that explain a refusal to a person (the batch
// prints only the code). Cleared by every res_load.
struct ResRefusal {
  uint8_t code;       // the code the load reported; 0 after a load that succeeded
  bool unsupported;   // a sound file of a kind the loader does not read, rather than damage
  char reason[128];   // a short sentence, "" when there is none
};
const ResRefusal& res_last_refusal();

// The stored forms the loader tells apart by a resource's first four bytes.
enum StoredForm { FORM_NONE, FORM_LZSS, FORM_RLE, FORM_IFF, FORM_PCX, FORM_RAW };
// The form that the four bytes at first give: the record tags "NONE", "LZSS" and "RLE ",
// "FORM" for IFF, a PCX header, and raw data for anything else.
StoredForm res_stored_form(const uint8_t* first);

// Scans res_file from its position, two bytes at a time, for the four characters id.
// Returns the chunk's size with the file at its data; 0xFFFFFFFF when limit (0 = none) ran
// out; 0 when a read failed or the file ended (reported).
uint32_t res_find_chunk(const char* id, uint16_t limit);

// What a resource holds and how it would load in a display mode, worked out by the same
// planning and decoding the load runs, in the host's memory: no block is allocated, nothing
// is printed, converted or entered in the index, and the loader's picture state, its
// refusal record, its open file and the current drive are left as they were. The name is
// found as res_load finds it: in a pack when its CRC is indexed there, else as a loose file.
// A fact of a stored form that a person may want, as a label and its value ("mask", "yes").
struct ResFact {
  char label[24];
  char value[40];
};
constexpr int RES_FACTS = 4;
struct ResInspection {
  // Where it is.
  bool found;       // false: on none of the drives (refusal ERR_NOT_FOUND), or not looked
                    // for, the index being full (ERR_INDEX_FULL)
  uint8_t pack;     // the pack number, 0 for a loose file
  int entry;        // the index entry of a pack's record, -1 for a loose file
  // What it holds, as its header says. Width, height, planes, bits and colours are 0 where
  // the header gives none; for records and raw data they are those of the image block the
  // bytes hold, when they hold one.
  StoredForm form;
  char form_name[16];      // "ILBM", "PBM", "PCX", "LZSS record", "NONE record", "raw data"
  uint32_t stored_bytes;   // a record's stored length, an IFF body's, a PCX's data, raw bytes
  uint32_t unpacked;       // a record's unpacked length, raw data's length
  uint16_t width, height;
  uint8_t planes, bits;    // as stored: planes of bits bits each
  uint16_t colours;        // palette entries: the CMAP's, a PCX's, an image header's
  bool pcx_table;          // an 8-bit PCX has a 256-colour table after its data
  bool masked;             // an ILBM's rows end with a mask plane row
  bool compressed;         // an IFF body in byte runs, a PCX, an "LZSS" or "RLE " record
  bool image_block;        // a record's or raw data's bytes are an image block
  // What the loader takes it for: a picture it converts into the display layout (IFF, PCX),
  // a resource record (its block is the record's resource), or else bytes as they are.
  bool converted;
  bool record;
  bool picture;            // converted, or its bytes are an image block
  // In the form's own words: a short label ("ILBM 4P PACKED", "PCX 8BIT"), a detail for a
  // line of text ("ByteRun1, with a mask plane"), and the facts of its kind ("mask", "yes");
  // empty for records and raw data.
  char label[24];
  char detail[64];
  ResFact facts[RES_FACTS];
  int fact_count;
  // The byte-run count bytes 0x80 of a compressed IFF body, which the loader reads as a
  // literal of 129 bytes and other programs as no packet at all.
  uint32_t runs_0x80;
  // How it loads in the mode.
  int mode;
  bool loads;              // false: refusal says why
  uint32_t block_bytes;    // the loaded block's size, as the memory manager hands it out
  uint32_t alloc_bytes;    // the block the load asks for first (0 before it is planned)
  bool dithers;            // its pixels are dithered into the display's 16 colours
  BlockPalette palette;    // what the loaded block's values index (moved values: 1, 2 planes)
  ResRefusal refusal;      // the code, reason and unsupported flag of a refusal; 0 when it loads
};
ResInspection res_inspect(const char* name, int mode);
