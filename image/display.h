// Display modes, pixel layouts and image blocks.
//
// Layout codes: 1 monochrome planar, 2 packed 2-bit, 4 four bit planes, 8 one byte per pixel.
// An image block is a 14-byte ImageHeader (seven little-endian 16-bit words), `colours`
// palette entries of three 6-bit components, then the pixel rows, top row first.
#pragma once

#include <cstdint>

#include "memory/memory.h"

extern const uint8_t plane_count[9];
extern const uint8_t pixel_depth[9];
// Entry 13 is a second black: the colour that 2-bit pixel value 0 maps to. Visible to the
// compiler, so that the dithering derives its tables from it at compile time.
inline constexpr uint8_t display_palette[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63},
};
extern const uint16_t cga_colour_map[4];

constexpr int DISPLAY_MODES = 8;
// The mode table, held column by column, indexed by mode number.
extern const int16_t mode_bios_mode[DISPLAY_MODES];
extern const int16_t mode_screen_width[DISPLAY_MODES];
extern const int16_t mode_screen_height[DISPLAY_MODES];
extern const int16_t mode_centre_x[DISPLAY_MODES];
extern const int16_t mode_centre_y[DISPLAY_MODES];
extern const int16_t mode_min_x[DISPLAY_MODES];
extern const int16_t mode_max_x[DISPLAY_MODES];
extern const int16_t mode_min_y[DISPLAY_MODES];
extern const int16_t mode_max_y[DISPLAY_MODES];
extern const int16_t mode_aspect_x[DISPLAY_MODES];
extern const int16_t mode_aspect_y[DISPLAY_MODES];
extern const int16_t mode_vram_back_page[DISPLAY_MODES];
extern const int16_t mode_display_bits[DISPLAY_MODES];

// The current mode (row 0 before any mode_select).
extern int16_t display_bits, vram_back_page, bios_mode, screen_width, screen_height, centre_x,
    centre_y, min_x, max_x, min_y, max_y, aspect_x, aspect_y;

// ImageHeader word offsets, and its size.
constexpr int IMAGE_HEADER = 14;
struct ImageHeader {
  uint16_t reserved0, reserved1, reserved2, width, height, row_bytes, colours;
};
// Reads and writes an ImageHeader at the start of a block (little-endian words).
ImageHeader image_header(const uint8_t* block);
void image_set_header(uint8_t* block, const ImageHeader& header);

constexpr int SCREEN_HEADER = 782;  // an ImageHeader and room for 256 palette entries
extern uint8_t screen_header[SCREEN_HEADER];
extern uint8_t back_header[SCREEN_HEADER];
extern uint8_t* screen_image;
extern uint8_t* back_image;
extern uint16_t page_segments[2][2];
extern BlockHandle offscreen_handle;
extern uint8_t no_vga;

// ((width * bits + 15) >> 3) & ~1 in 16-bit arithmetic.
uint16_t row_bytes(uint16_t width, uint16_t bits);
// A new image block in the display layout (colours 256); ends the program when there is
// no memory for it.
BlockHandle image_alloc(uint16_t width, uint16_t height);
void mode_select(int mode);

// Back to the state at start: mode row 0, static headers as at start, no off-screen block.
void display_reset();
