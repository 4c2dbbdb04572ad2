// The resource loader: a name becomes one memory block, from a pack or a loose file, in any
// stored form, with pictures converted into the current display layout.
#pragma once

#include <cstdint>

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
