// Display modes, the built-in palettes and the image block allocator.
#include "image/display.h"

#include "dither_band.h"
#include "errors/errors.h"
#include "image/convert.h"
#include "image/picture.h"
#include "memory/memory.h"
#include "platform/byte_order.h"
#include "platform/platform.h"

const uint8_t plane_count[9] = {0, 1, 1, 0, 4, 0, 0, 0, 1};
const uint8_t pixel_depth[9] = {0, 1, 2, 0, 1, 0, 0, 0, 8};

const uint16_t cga_colour_map[4] = {13, 3, 5, 15};

// The mode table, column by column. Rows 1 and 4 are the same, and so are rows 2 and 5.
constexpr int16_t mode_bios_mode[DISPLAY_MODES] = {0x0D, 0x10, 0x10, 0x13, 0x10, 0x10, 0x12, 0x38};
constexpr int16_t mode_screen_width[DISPLAY_MODES] = {320, 640, 640, 320, 640, 640, 640, 1024};
constexpr int16_t mode_screen_height[DISPLAY_MODES] = {200, 350, 400, 200, 350, 400, 480, 768};
constexpr int16_t mode_centre_x[DISPLAY_MODES] = {160, 320, 320, 160, 320, 320, 320, 512};
constexpr int16_t mode_centre_y[DISPLAY_MODES] = {100, 170, 200, 100, 170, 200, 240, 384};
constexpr int16_t mode_min_x[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t mode_max_x[DISPLAY_MODES] = {319, 639, 639, 319, 639, 639, 639, 1023};
constexpr int16_t mode_min_y[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t mode_max_y[DISPLAY_MODES] = {199, 349, 399, 199, 349, 399, 479, 767};
constexpr int16_t mode_aspect_x[DISPLAY_MODES] = {950, 900, 950, 950, 900, 950, 900, 900};
constexpr int16_t mode_aspect_y[DISPLAY_MODES] = {750, 643, 750, 750, 643, 750, 900, 900};
constexpr int16_t mode_vram_back_page[DISPLAY_MODES] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr int16_t mode_display_bits[DISPLAY_MODES] = {4, 4, 4, 8, 4, 4, 4, 8};

namespace {

// Copies row n of the mode table into the current-mode globals of d.
constexpr void load_mode_row(DisplayState& d, int n) {
  d.display_bits = mode_display_bits[n];
  d.vram_back_page = mode_vram_back_page[n];
  d.bios_mode = mode_bios_mode[n];
  d.screen_width = mode_screen_width[n];
  d.screen_height = mode_screen_height[n];
  d.centre_x = mode_centre_x[n];
  d.centre_y = mode_centre_y[n];
  d.min_x = mode_min_x[n];
  d.max_x = mode_max_x[n];
  d.min_y = mode_min_y[n];
  d.max_y = mode_max_y[n];
  d.aspect_x = mode_aspect_x[n];
  d.aspect_y = mode_aspect_y[n];
}

// The display as a fresh process has it: mode row 0, both screen headers for 320 x 200 in
// four planes (reserved0 1 and 2, read by nothing; row_bytes 40; colours 0), each image
// still its own header, no off-screen block, no VGA found.
constexpr DisplayState fresh_display() {
  DisplayState d{};
  load_mode_row(d, 0);
  constexpr uint8_t header[IMAGE_HEADER] = {0, 0, 0, 0, 0, 0, 64, 1, 200, 0, 40, 0, 0, 0};
  for (int i = 0; i < IMAGE_HEADER; ++i) d.screen_header[i] = d.back_header[i] = header[i];
  d.screen_header[0] = 1;
  d.back_header[0] = 2;
  d.screen_image = display_state.screen_header;
  d.back_image = display_state.back_header;
  d.page_segments[0][0] = d.page_segments[1][0] = 0xA000;
  d.page_segments[0][1] = d.page_segments[1][1] = 0xA802;
  d.offscreen_handle = 0;
  d.no_vga = 1;
  return d;
}

}  // namespace

// Constant-initialised, so that nothing depends on the order of start-up code.
constinit DisplayState display_state = fresh_display();
constinit PictureState picture_state{};

namespace {

// Row length of one plane row in layout bits: the width rounded up to an even byte count
// at 8 bits per pixel, else the planar row of 1 bit per pixel. Computed in 32 bits so that
// a width near 65535 cannot wrap to a small value (only 65536 itself, at 8 bits, does not
// fit the 16-bit header word).
uint32_t layout_row_bytes(uint32_t width, int16_t bits) {
  if (bits == 8) return (width + 1) & ~1u;
  return ((width + 15) >> 3) & ~1u;
}

void set_screen_size(uint8_t* header) {
  uint16_t w = uint16_t(screen_width);
  put_le16(header + 6, w);
  put_le16(header + 8, uint16_t(screen_height));
  put_le16(header + 10, uint16_t(layout_row_bytes(w, display_bits)));
}

// A run that cannot have its off-screen block converts nothing, so it ends with status 1:
// its callers must not take it for a run that went through the list.
[[noreturn]] void image_alloc_fatal() {
  mem_shutdown();
  report_error(ERR_NO_MEMORY);  // printed even with error reporting off
  plat_exit(1);
}

}  // namespace

ImageHeader image_header(const uint8_t* block) {
  return ImageHeader{le16(block),     le16(block + 2), le16(block + 4),
                     le16(block + 6), le16(block + 8), le16(block + 10),
                     le16(block + 12)};
}

void image_set_header(uint8_t* block, const ImageHeader& header) {
  put_le16(block, header.reserved0);
  put_le16(block + 2, header.reserved1);
  put_le16(block + 4, header.reserved2);
  put_le16(block + 6, header.width);
  put_le16(block + 8, header.height);
  put_le16(block + 10, header.row_bytes);
  put_le16(block + 12, header.colours);
}

uint16_t row_bytes(uint16_t width, uint16_t bits) {
  uint16_t padded = uint16_t(uint32_t(width) * bits + 15u);  // wraps as 16-bit arithmetic does
  return uint16_t((padded >> 3) & ~1u);
}

uint8_t layout_code(int bits) {
  return bits >= 0 && bits <= 8 ? uint8_t(bits) : 0;
}

PixelLayout layout_of(int bits) {
  const uint8_t code = layout_code(bits);
  return PixelLayout{plane_count[code], pixel_depth[code]};
}

uint8_t display_code() {
  return layout_code(display_bits);
}

PixelLayout display_layout() {
  return layout_of(display_bits);
}

const uint8_t* block_colour(const uint8_t* block, uint16_t colours, BlockPalette palette,
                            uint32_t e) {
  const uint8_t* moved = palette == PALETTE_ONE_PLANE    ? moved_one_plane
                         : palette == PALETTE_TWO_PLANES ? moved_two_planes
                                                         : nullptr;
  const uint32_t values = palette == PALETTE_ONE_PLANE ? 2 : palette == PALETTE_TWO_PLANES ? 4 : 0;
  for (uint32_t v = 0; v < values && v < colours; ++v)
    if (moved[v] == e) return block + IMAGE_HEADER + 3 * v;
  if (palette != PALETTE_DISPLAY && e < colours && (moved == nullptr || e >= 16))
    return block + IMAGE_HEADER + 3 * e;
  return e < 16 ? display_palette[e] : nullptr;
}

uint32_t image_block_size(uint16_t width, uint16_t height, int16_t bits) {
  const uint32_t row = layout_row_bytes(width, bits);
  // A header row length of 65536 cannot be recorded; such a block is never handed out.
  if (row > 0xFFFF) return 0;
  const uint32_t all_planes = bits == 8 ? row : row * uint32_t(uint16_t(bits));
  // At most 65536 x 65535 + 782, which stays below 2^32.
  return all_planes * height + uint32_t(SCREEN_HEADER);
}

uint32_t mode_offscreen_size(int mode) {
  if (mode < 0 || mode >= DISPLAY_MODES) return 0;
  return image_block_size(uint16_t(mode_screen_width[mode]), uint16_t(mode_screen_height[mode]),
                          mode_display_bits[mode]);
}

namespace {

// image_alloc without the end: -1 when no block can be had (reported by the memory manager,
// except for a row too long for the header, which asks it for nothing).
BlockHandle image_try_alloc(uint16_t width, uint16_t height) {
  const uint32_t size = image_block_size(width, height, display_bits);
  if (size == 0) return -1;
  const uint32_t row = layout_row_bytes(width, display_bits);
  BlockHandle h = mem_alloc(size);
  if (h == -1) return -1;
  uint8_t* block = mem_lock(h);
  if (block == nullptr) return h;
  image_set_header(block, ImageHeader{0, 0, 0, width, height, uint16_t(row), 256});
  return h;
}

}  // namespace

BlockHandle image_alloc(uint16_t width, uint16_t height) {
  const BlockHandle h = image_try_alloc(width, height);
  if (h == -1) image_alloc_fatal();
  return h;
}

int mode_try_select(int mode) {
  // The table has rows 0 to 7 only; any other number would read past its columns.
  if (mode < 0 || mode >= DISPLAY_MODES) return -1;
  if (bios_video_probe() == 0x12) no_vga = 0;
  load_mode_row(display_state, mode);
  set_screen_size(screen_image);
  if (vram_back_page != 0) {
    page_segments[0][1] = 0xA802;
    page_segments[1][1] = 0xA802;
    set_screen_size(back_image);
    return 0;
  }
  page_segments[0][1] = 0xA000;
  page_segments[1][1] = 0xA000;
  if (offscreen_handle != 0) {
    mem_set_flags(offscreen_handle, MEM_FIXED, 0);
    mem_free(offscreen_handle);
    offscreen_handle = 0;
  }
  const BlockHandle h = image_try_alloc(uint16_t(screen_width), uint16_t(screen_height));
  if (h < 0) {
    // The back page is no longer the freed block: the static header stands for it again.
    back_image = back_header;
    return -1;
  }
  offscreen_handle = h;
  mem_set_flags(offscreen_handle, MEM_FIXED, MEM_FIXED);
  back_image = mem_lock(offscreen_handle);
  return 0;
}

void mode_select(int mode) {
  if (mode < 0 || mode >= DISPLAY_MODES) return;
  if (mode_try_select(mode) != 0) image_alloc_fatal();
}

void image_reset() {
  display_state = fresh_display();
  picture_state = PictureState{};
  dither_reset();
}
