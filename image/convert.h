// The three converters between pixel layouts. Each takes the picture's size from
// bitmap_header, the source layout from src_planes and src_bits, and the target from
// display_bits; works from the top row down and reads a whole source row before it stores
// any output of that row, so a destination that lies below (or at) its source in one buffer
// gives the same result as separate buffers whenever destination row r ends no later than
// source row r + 1 begins.
#pragma once

#include <cstdint>

constexpr uint16_t DITHER_MAX_ROW = 648;  // longest source row the dithering accepts
constexpr uint8_t CONVERT_MAX_PLANES = 8;

// 256-colour chunky rows into the display layout (codes 4, 1, 2) by error diffusion over
// display_palette. The source palette is read from block + 14; a pixel value at or beyond
// palette_colours is seen as black. Prints the spinner "\b%c" once per row.
void dither_to_planar(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                      uint16_t source_row_length, uint16_t palette_colours = 256);

// Bit-plane or packed 2-bit rows into one byte per pixel (display code 8).
void expand_to_chunky(const uint8_t* source, uint8_t* destination, uint16_t source_row_length);

// Between layouts that are not byte-per-pixel on either side (display codes 1, 2, 4).
void convert_planes(const uint8_t* source, uint8_t* destination, uint16_t source_row_length);

// The number of bytes each converter writes for the current bitmap_header, src_* and
// display_bits: height rows of the destination layout. For the loader's plan.
uint32_t convert_output_size();
