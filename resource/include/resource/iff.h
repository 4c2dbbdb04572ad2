// Writes an image block in the current display layout as an uncompressed IFF file: ILBM for
// the four-plane layout, PBM for one byte per pixel.
#pragma once

#include "memory/memory.h"

// 0 when the file was written, -1 on failure (reported).
int image_write_iff(BlockHandle handle, const char* name);

// Whether image_write_iff would write the block: it is a picture in the display layout (at
// least one pixel, at most 256 colours, rows at least as long as the layout's, and every
// pixel byte inside the block). Reports nothing; mem_lock reports a bad or vacant handle.
bool image_iff_writable(BlockHandle handle);
