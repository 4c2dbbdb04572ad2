// Writes an image block in the current display layout as an uncompressed IFF file: ILBM for
// the four-plane layout, PBM for one byte per pixel.
#pragma once

#include "memory/memory.h"

// 0 when the file was written, -1 on failure (reported).
int image_write_iff(BlockHandle handle, const char* name);
