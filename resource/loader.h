// The resource loader: a name becomes one memory block, from a pack or a loose file, in any
// stored form, with pictures converted into the current display layout.
#pragma once

#include <cstdint>

#include "memory/memory.h"

// The block's handle (flagged MEM_CACHED and held by the name's index entry), or -1.
BlockHandle res_load(const char* name);

// Scans res_file from its position, two bytes at a time, for the four characters id.
// Returns the chunk's size with the file at its data; 0xFFFFFFFF when limit (0 = none) ran
// out; 0 when a read failed or the file ended (reported).
uint32_t res_find_chunk(const char* id, uint16_t limit);
