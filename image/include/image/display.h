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

// ImageHeader word offsets, and its size.
constexpr int IMAGE_HEADER = 14;
// The most palette entries a block holds, and what they take: three 6-bit components each.
constexpr int PALETTE_ENTRIES = 256;
constexpr int PALETTE_256 = 3 * PALETTE_ENTRIES;
struct ImageHeader {
  uint16_t reserved0, reserved1, reserved2, width, height, row_bytes, colours;
};
// Reads and writes an ImageHeader at the start of a block (little-endian words).
ImageHeader image_header(const uint8_t* block);
void image_set_header(uint8_t* block, const ImageHeader& header);

constexpr int SCREEN_HEADER = IMAGE_HEADER + PALETTE_256;  // an ImageHeader and 256 entries

// The display's state, in one place.
struct DisplayState {
  // The current mode: one row of the mode table (row 0 before any mode_select).
  int16_t display_bits, vram_back_page, bios_mode, screen_width, screen_height, centre_x, centre_y,
      min_x, max_x, min_y, max_y, aspect_x, aspect_y;
  // The two screen headers, the images they stand for, and the video page segments.
  uint8_t screen_header[SCREEN_HEADER];
  uint8_t back_header[SCREEN_HEADER];
  uint8_t* screen_image;
  uint8_t* back_image;
  uint16_t page_segments[2][2];
  BlockHandle offscreen_handle;  // the back page's image block, 0 for none
  uint8_t no_vga;
};
extern DisplayState display_state;

// The engine's names for them: references into display_state, bound at compile time.
inline auto& display_bits = display_state.display_bits;
inline auto& vram_back_page = display_state.vram_back_page;
inline auto& bios_mode = display_state.bios_mode;
inline auto& screen_width = display_state.screen_width;
inline auto& screen_height = display_state.screen_height;
inline auto& centre_x = display_state.centre_x;
inline auto& centre_y = display_state.centre_y;
inline auto& min_x = display_state.min_x;
inline auto& max_x = display_state.max_x;
inline auto& min_y = display_state.min_y;
inline auto& max_y = display_state.max_y;
inline auto& aspect_x = display_state.aspect_x;
inline auto& aspect_y = display_state.aspect_y;
inline auto& screen_header = display_state.screen_header;
inline auto& back_header = display_state.back_header;
inline auto& screen_image = display_state.screen_image;
inline auto& back_image = display_state.back_image;
inline auto& page_segments = display_state.page_segments;
inline auto& offscreen_handle = display_state.offscreen_handle;
inline auto& no_vga = display_state.no_vga;

// ((width * bits + 15) >> 3) & ~1 in 16-bit arithmetic.
uint16_t row_bytes(uint16_t width, uint16_t bits);
// Whether rows of width pixels of bits bits have a row length that row_bytes computes without
// wrapping: the 16-bit row arithmetic every size taken from a header must pass.
inline bool row_fits(uint32_t width, uint32_t bits) {
  return width * bits + 15 < 65536;
}

// A pixel layout: planes of depth bits each. The display's is plane_count[display_bits] and
// pixel_depth[display_bits]; a stored picture's is src_planes and src_bits.
struct PixelLayout {
  uint8_t planes;
  uint8_t depth;
};
// The layout of display code bits, taken as code 0 (no layout) outside 0 to 8, so that no
// table is read past its end.
uint8_t layout_code(int bits);
PixelLayout layout_of(int bits);
// The current display's layout code (layout_code(display_bits)) and layout.
uint8_t display_code();
PixelLayout display_layout();

// What the pixel values of a block index, kept with the block by whoever filled it
// (mem_set_mark): its own palette, or the display palette because it was dithered, or its own
// colours at the values a one- or two-plane picture's values were moved to.
enum BlockPalette : uint8_t {
  PALETTE_OWN = 0,  // what every block has unless its filler says otherwise
  PALETTE_DISPLAY = 1,
  PALETTE_ONE_PLANE = 2,   // one plane: values 0 and 1 became 0 and 15
  PALETTE_TWO_PLANES = 3,  // two planes into four: values 0 to 3 became 8, 11, 12 and 15
};
// Where a one-plane picture's values go (in the four-plane and the chunky layouts), and a
// two-plane picture's in the four-plane layout: the display index each value became.
inline constexpr uint8_t moved_one_plane[2] = {0, 15};
inline constexpr uint8_t moved_two_planes[4] = {8, 11, 12, 15};
// The 6-bit colour of palette entry e of a block whose pixels index `palette`: a moved value's
// colour at the index it became; the block's own entries below `colours` elsewhere (above the
// display's 16 where values were moved); the display palette's below 16 for the rest and for
// every entry of a dithered picture. nullptr (black) beyond them.
const uint8_t* block_colour(const uint8_t* block, uint16_t colours, BlockPalette palette,
                            uint32_t e);
// The size of the block image_alloc asks for: a picture of width x height in layout bits
// (its rows padded as the layout pads them) behind room for an ImageHeader and 256 palette
// entries. 0 when a row of that layout would be too long for the header's 16-bit row length.
uint32_t image_block_size(uint16_t width, uint16_t height, int16_t bits);
// The off-screen block mode_select allocates for mode (0 to 7): the whole screen.
uint32_t mode_offscreen_size(int mode);
// A new image block in the display layout (colours 256); ends the program when there is
// no memory for it.
BlockHandle image_alloc(uint16_t width, uint16_t height);
// Makes a row of the mode table current, sizes the screen headers and allocates the
// off-screen block (after freeing the one held). 0, or -1 when mode is no row of the table
// (nothing changes) or the off-screen block cannot be had: the memory manager has reported
// error 2, the mode's row is current and no off-screen block is held. For callers that go
// on without the mode.
int mode_try_select(int mode);
// mode_try_select, ending the program (memory manager shut down, error 2 reported once more,
// exit status 1) when the off-screen block cannot be had. A mode outside 0 to 7 does nothing.
void mode_select(int mode);

// Back to the state of a fresh process, for the whole image layer: mode row 0, the screen
// headers as at start, no off-screen block; a zero BitmapHeader, src_planes and src_bits 0;
// the dithering's error rows and working storage zero.
void image_reset();
