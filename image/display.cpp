// Display modes, the built-in palettes and the image block allocator.
#include "image/display.h"

#include <cstring>

#include "driver/errors.h"
#include "memory/memory.h"
#include "platform/platform.h"

const uint8_t plane_count[9] = {0, 1, 1, 0, 4, 0, 0, 0, 1};
const uint8_t pixel_depth[9] = {0, 1, 2, 0, 1, 0, 0, 0, 8};

const uint16_t cga_colour_map[4] = {13, 3, 5, 15};

// The mode table, column by column. Rows 1 and 4 are the same, and so are rows 2 and 5.
const int16_t mode_bios_mode[DISPLAY_MODES] = {0x0D, 0x10, 0x10, 0x13, 0x10, 0x10, 0x12, 0x38};
const int16_t mode_screen_width[DISPLAY_MODES] = {320, 640, 640, 320, 640, 640, 640, 1024};
const int16_t mode_screen_height[DISPLAY_MODES] = {200, 350, 400, 200, 350, 400, 480, 768};
const int16_t mode_centre_x[DISPLAY_MODES] = {160, 320, 320, 160, 320, 320, 320, 512};
const int16_t mode_centre_y[DISPLAY_MODES] = {100, 170, 200, 100, 170, 200, 240, 384};
const int16_t mode_min_x[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
const int16_t mode_max_x[DISPLAY_MODES] = {319, 639, 639, 319, 639, 639, 639, 1023};
const int16_t mode_min_y[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
const int16_t mode_max_y[DISPLAY_MODES] = {199, 349, 399, 199, 349, 399, 479, 767};
const int16_t mode_aspect_x[DISPLAY_MODES] = {950, 900, 950, 950, 900, 950, 900, 900};
const int16_t mode_aspect_y[DISPLAY_MODES] = {750, 643, 750, 750, 643, 750, 900, 900};
const int16_t mode_vram_back_page[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
const int16_t mode_display_bits[DISPLAY_MODES] = {4, 4, 4, 8, 4, 4, 4, 8};

// Constant-initialised to row 0 so that nothing depends on the order of start-up code.
int16_t display_bits = 4, vram_back_page = 0, bios_mode = 0x0D, screen_width = 320,
        screen_height = 200, centre_x = 160, centre_y = 100, min_x = 0, max_x = 319, min_y = 0,
        max_y = 199, aspect_x = 950, aspect_y = 750;

// reserved0 (1 and 2, read by nothing), 0, 0, width 320, height 200, row_bytes 40, colours 0.
uint8_t screen_header[SCREEN_HEADER] = {1, 0, 0, 0, 0, 0, 64, 1, 200, 0, 40, 0, 0, 0};
uint8_t back_header[SCREEN_HEADER] = {2, 0, 0, 0, 0, 0, 64, 1, 200, 0, 40, 0, 0, 0};
uint8_t* screen_image = screen_header;
uint8_t* back_image = back_header;
uint16_t page_segments[2][2] = {{0xA000, 0xA802}, {0xA000, 0xA802}};
BlockHandle offscreen_handle = 0;
uint8_t no_vga = 1;

namespace {

// Copies row n of the mode table into the current-mode globals.
void load_mode_row(int n) {
  display_bits = mode_display_bits[n];
  vram_back_page = mode_vram_back_page[n];
  bios_mode = mode_bios_mode[n];
  screen_width = mode_screen_width[n];
  screen_height = mode_screen_height[n];
  centre_x = mode_centre_x[n];
  centre_y = mode_centre_y[n];
  min_x = mode_min_x[n];
  max_x = mode_max_x[n];
  min_y = mode_min_y[n];
  max_y = mode_max_y[n];
  aspect_x = mode_aspect_x[n];
  aspect_y = mode_aspect_y[n];
}

void put_word(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint16_t get_word(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

// Row length of one plane row in the current layout: the width rounded up to an even byte
// count at 8 bits per pixel, else the planar row of 1 bit per pixel. Computed in 32 bits so
// that a width near 65535 cannot wrap to a small value (only 65536 itself, at 8 bits, does
// not fit the 16-bit header word).
uint32_t layout_row_bytes(uint32_t width) {
  if (display_bits == 8) return (width + 1) & ~1u;
  return ((width + 15) >> 3) & ~1u;
}

void set_screen_size(uint8_t* header) {
  uint16_t w = uint16_t(screen_width);
  put_word(header + 6, w);
  put_word(header + 8, uint16_t(screen_height));
  put_word(header + 10, uint16_t(layout_row_bytes(w)));
}

void init_static_header(uint8_t* header, uint16_t reserved0) {
  std::memset(header, 0, SCREEN_HEADER);
  ImageHeader h{reserved0, 0, 0, 320, 200, 40, 0};
  image_set_header(header, h);
}

[[noreturn]] void image_alloc_fatal() {
  mem_shutdown();
  report_error(ERR_NO_MEMORY);  // printed even with error reporting off
  plat_exit(0);
}

}  // namespace

ImageHeader image_header(const uint8_t* block) {
  return ImageHeader{get_word(block),     get_word(block + 2), get_word(block + 4),
                     get_word(block + 6), get_word(block + 8), get_word(block + 10),
                     get_word(block + 12)};
}

void image_set_header(uint8_t* block, const ImageHeader& header) {
  put_word(block, header.reserved0);
  put_word(block + 2, header.reserved1);
  put_word(block + 4, header.reserved2);
  put_word(block + 6, header.width);
  put_word(block + 8, header.height);
  put_word(block + 10, header.row_bytes);
  put_word(block + 12, header.colours);
}

uint16_t row_bytes(uint16_t width, uint16_t bits) {
  uint16_t padded = uint16_t(uint32_t(width) * bits + 15u);  // wraps as 16-bit arithmetic does
  return uint16_t((padded >> 3) & ~1u);
}

BlockHandle image_alloc(uint16_t width, uint16_t height) {
  uint32_t row = layout_row_bytes(width);
  // A header row length of 65536 cannot be recorded; such a block is never handed out.
  if (row > 0xFFFF) image_alloc_fatal();
  uint32_t all_planes = display_bits == 8 ? row : row * uint32_t(uint16_t(display_bits));
  // At most 65536 x 65535 + 782, which stays below 2^32.
  uint32_t size = all_planes * height + 782u;
  BlockHandle h = mem_alloc(size);
  if (h == -1) image_alloc_fatal();
  uint8_t* block = mem_lock(h);
  if (block == nullptr) return h;
  image_set_header(block, ImageHeader{0, 0, 0, width, height, uint16_t(row), 256});
  return h;
}

void mode_select(int mode) {
  // The table has rows 0 to 7 only; any other number would read past its columns.
  if (mode < 0 || mode >= DISPLAY_MODES) return;
  if (bios_video_probe() == 0x12) no_vga = 0;
  load_mode_row(mode);
  set_screen_size(screen_image);
  if (vram_back_page != 0) {
    page_segments[0][1] = 0xA802;
    page_segments[1][1] = 0xA802;
    set_screen_size(back_image);
    return;
  }
  page_segments[0][1] = 0xA000;
  page_segments[1][1] = 0xA000;
  if (offscreen_handle != 0) {
    mem_set_flags(offscreen_handle, MEM_FIXED, 0);
    mem_free(offscreen_handle);
    offscreen_handle = 0;
  }
  offscreen_handle = image_alloc(uint16_t(screen_width), uint16_t(screen_height));
  mem_set_flags(offscreen_handle, MEM_FIXED, MEM_FIXED);
  back_image = mem_lock(offscreen_handle);
}

void display_reset() {
  load_mode_row(0);
  init_static_header(screen_header, 1);
  init_static_header(back_header, 2);
  screen_image = screen_header;
  back_image = back_header;
  page_segments[0][0] = page_segments[1][0] = 0xA000;
  page_segments[0][1] = page_segments[1][1] = 0xA802;
  offscreen_handle = 0;
  no_vga = 1;
}
