// The three converters between pixel layouts. Each takes the picture's size from
// bitmap_header, the source layout from src_planes and src_bits, and the target from
// display_bits; works from the top row down and reads a whole source row before it stores
// any output of that row, so a destination that lies below (or at) its source in one buffer
// gives the same result as separate buffers whenever destination row r ends no later than
// source row r + 1 begins. Where a shared destination's rows would reach source rows not
// yet read, the converter copies its source first, so sharing never changes the output.
// None of them reads or writes outside the rows it is given.
#pragma once

#include <cstdint>

#include "image/display.h"

constexpr uint16_t DITHER_MAX_ROW = 648;  // longest source row the dithering accepts
constexpr uint8_t CONVERT_MAX_PLANES = 8;
constexpr int DITHER_ERROR_ENTRIES = 650;

// The dithering's state: the error carried into each source column, per component, zeroed
// at the start of every call and left as the last row left it (open to tests). Zero at
// start, and after image_reset (display.h).
struct DitherState {
  int16_t error_red[DITHER_ERROR_ENTRIES];
  int16_t error_green[DITHER_ERROR_ENTRIES];
  int16_t error_blue[DITHER_ERROR_ENTRIES];
};
extern DitherState dither_state;

// The engine's names for them: references into dither_state, bound at compile time.
inline auto& error_red = dither_state.error_red;
inline auto& error_green = dither_state.error_green;
inline auto& error_blue = dither_state.error_blue;

// 256-colour chunky rows into the display layout (codes 4, 1, 2) by error diffusion over
// display_palette. The source palette is read from block + 14; a pixel value at or beyond
// palette_colours is seen as black. Prints the spinner "\b%c" once per row.
// Does nothing (not even the spinner) when source_row_length is above DITHER_MAX_ROW or
// display_bits is not 1, 2 or 4.
void dither_to_planar(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                      uint16_t source_row_length, uint16_t palette_colours = 256);
// The same conversion one row and one column at a time, each pixel's colour found by trying
// the fifteen entries in turn: the plain statement of it, which the bands of
// dither_to_planar are checked against, and the path on processors without SSE2. Output,
// spinner and error rows are the same as dither_to_planar's.
void dither_to_planar_plain(const uint8_t* block, const uint8_t* source, uint8_t* destination,
                            uint16_t source_row_length, uint16_t palette_colours = 256);

// Bit-plane or packed 2-bit rows into one byte per pixel (display code 8). Does nothing for
// bit-plane sources of more than CONVERT_MAX_PLANES planes. Columns that the source rows do
// not supply are stored as 0.
void expand_to_chunky(const uint8_t* source, uint8_t* destination, uint16_t source_row_length);

// Between layouts that are not byte-per-pixel on either side (display codes 1, 2, 4). Does
// nothing for bit-plane sources of more than CONVERT_MAX_PLANES planes or another display_bits.
// A packed 2-bit source into the packed 2-bit display layout is copied.
void convert_planes(const uint8_t* source, uint8_t* destination, uint16_t source_row_length);

// One conversion, planned before anything is allocated: which converter the source layout
// and the display layout select, what it makes, and whether it takes the picture.
enum Converter : uint8_t {
  CONVERT_NONE,    // the layouts and the row lengths are the same: the picture is in place
  CONVERT_RELINE,  // the same layout in rows of another length: each row copied, its tail zero
  CONVERT_DITHER,  // 256-colour chunky rows into the 16-colour layouts (dither_to_planar)
  CONVERT_CHUNKY,  // bit planes or packed 2-bit rows into one byte per pixel (expand_to_chunky)
  CONVERT_PLANES,  // between the layouts that are not byte-per-pixel (convert_planes)
};
enum ConvertRefusal : uint8_t {
  CONVERT_OK,
  CONVERT_NO_LAYOUT,    // the display code is no layout the converter writes
  CONVERT_TOO_MANY_PLANES,  // a bit-plane source of more than CONVERT_MAX_PLANES planes
  CONVERT_TOO_WIDE,     // a row of the source or of the display beyond the 16-bit row lengths
  CONVERT_ROW_TOO_LONG,  // dithered rows longer than DITHER_MAX_ROW
};
struct ConversionPlan {
  Converter converter;
  ConvertRefusal refusal;  // CONVERT_OK when the picture is accepted
  uint16_t row;            // a destination plane row: row_bytes(width, the display's depth)
  uint32_t output_size;    // height x the display's planes x row
  uint32_t stored;         // bytes of each destination plane row the converter stores
  BlockPalette palette;    // what the converted values index, the source's palette taken as own
};
// The plan for a picture of width x height in layout source (depth 2 is one plane, whatever
// planes says), in rows of source_row_length bytes, into display code bits.
ConversionPlan convert_plan(PixelLayout source, uint16_t width, uint16_t height,
                            uint16_t source_row_length, int bits);
// The plan for the current bitmap_header, src_planes, src_bits and display_bits.
ConversionPlan convert_plan_current(uint16_t source_row_length);
// Runs the planned converter on the current picture state and clears the tail of every
// destination plane row that it does not store, so that the picture's rows hold nothing
// else. block and palette_colours are the dithering's source palette. An accepted plan only.
void convert_run(const ConversionPlan& plan, const uint8_t* block, uint16_t palette_colours,
                 const uint8_t* source, uint8_t* destination, uint16_t source_row_length);

// The size of what the current conversion makes (its plan's output_size): height x
// plane_count[display_bits] x row_bytes(width, pixel_depth[display_bits]); 0 outside the
// layout codes.
uint32_t convert_output_size();

// Whether the current conversion's plan accepts rows of source_row_length bytes and the
// display's layout is one that converter writes (codes 1, 2, 4, 8).
bool convert_accepts(uint16_t source_row_length);
