// Layout tables, the mode table, image blocks and mode selection.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

#include "errors/errors.h"
#include "image_fixture.h"

namespace {

// Checks the constant layout and mode tables, the header format, and the globals and memory blocks
// that selecting a mode or allocating an image leaves behind. Tests that need only static state
// use ImageTest; those that allocate use DisplayTest, which starts the memory layer after the base
// set-up and shuts it down after the base tear-down. Selecting a mode updates shared globals such
// as display_bits, offscreen_handle and back_image, and the tests read the results from there. The
// try-select and death tests prepare the layers themselves, because they need their own heap sizes
// or end the process.
class DisplayTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    ASSERT_EQ(mem_init(), 0);
  }
  void TearDown() override {
    ImageTest::TearDown();
    mem_shutdown();
  }
};

struct RowBytesCase {
  uint16_t width, bits, expected;
};

class RowBytes : public ::testing::TestWithParam<RowBytesCase> {};

// The expected values follow ((width * bits + 15) >> 4) * 2 in 16 bits: 321 one-bit pixels give
// 336 >> 4 = 21 words, or 42 bytes. At 8190 pixels of 8 bits the sum is 65535, the last that fits.
TEST_P(RowBytes, PadsToWholeWords) {
  const RowBytesCase& c = GetParam();
  EXPECT_EQ(row_bytes(c.width, c.bits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, RowBytes,
                         ::testing::Values(RowBytesCase{320, 1, 40}, RowBytesCase{321, 1, 42},
                                           RowBytesCase{1, 1, 2}, RowBytesCase{0, 1, 0},
                                           RowBytesCase{320, 2, 80}, RowBytesCase{321, 2, 82},
                                           RowBytesCase{319, 8, 320}, RowBytesCase{1024, 8, 1024},
                                           RowBytesCase{8190, 8, 8190},
                                           RowBytesCase{65520, 1, 8190},
                                           // 16-bit arithmetic: 65521 + 15 wraps to 0.
                                           RowBytesCase{65521, 1, 0}));

TEST_F(ImageTest, LayoutTablesAndPalettes) {
  // Both tables are indexed by the display_bits value, so entries that match no layout are 0.
  // Layout 4 means four planes of one bit each, layout 8 a single plane of whole bytes.
  const uint8_t planes[9] = {0, 1, 1, 0, 4, 0, 0, 0, 1};
  const uint8_t depths[9] = {0, 1, 2, 0, 1, 0, 0, 0, 8};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(plane_count[c], planes[c]) << c;
    EXPECT_EQ(pixel_depth[c], depths[c]) << c;
  }
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(display_palette[0][c], 0);
    EXPECT_EQ(display_palette[13][c], 0);
    EXPECT_EQ(display_palette[15][c], 63);
  }
  EXPECT_EQ(display_palette[6][0], 42);
  EXPECT_EQ(display_palette[6][1], 21);
  EXPECT_EQ(display_palette[6][2], 0);
  EXPECT_EQ(cga_colour_map[0], 13);
  EXPECT_EQ(cga_colour_map[1], 3);
  EXPECT_EQ(cga_colour_map[2], 5);
  EXPECT_EQ(cga_colour_map[3], 15);
}

TEST_F(ImageTest, ModeTableColumns) {
  for (int n = 0; n < DISPLAY_MODES; ++n) {
    EXPECT_EQ(mode_max_x[n], mode_screen_width[n] - 1) << n;
    EXPECT_EQ(mode_max_y[n], mode_screen_height[n] - 1) << n;
    EXPECT_EQ(mode_centre_x[n], mode_screen_width[n] / 2) << n;
    EXPECT_EQ(mode_vram_back_page[n], 0) << n;
  }
  for (int n : {1, 2}) {
    EXPECT_EQ(mode_bios_mode[n], mode_bios_mode[n + 3]);
    EXPECT_EQ(mode_screen_height[n], mode_screen_height[n + 3]);
    EXPECT_EQ(mode_aspect_y[n], mode_aspect_y[n + 3]);
  }
  // The vertical centre need not be half the height: this mode has 350 rows, and half would be
  // 175. That is why the loop above leaves the column out.
  EXPECT_EQ(mode_centre_y[1], 170);
  EXPECT_EQ(mode_aspect_y[1], 643);
  EXPECT_EQ(mode_bios_mode[7], 0x38);
  EXPECT_EQ(mode_display_bits[3], 8);
  EXPECT_EQ(mode_display_bits[7], 8);
  EXPECT_EQ(mode_display_bits[6], 4);
}

TEST_F(ImageTest, StartStateIsRowZero) {
  EXPECT_EQ(display_bits, 4);
  EXPECT_EQ(screen_width, 320);
  EXPECT_EQ(screen_height, 200);
  EXPECT_EQ(bios_mode, 0x0D);
  EXPECT_EQ(aspect_x, 950);
  EXPECT_EQ(screen_image, screen_header);
  EXPECT_EQ(back_image, back_header);
  EXPECT_EQ(offscreen_handle, 0);
  EXPECT_EQ(no_vga, 1);
  EXPECT_EQ(page_segments[0][0], 0xA000);
  EXPECT_EQ(page_segments[1][1], 0xA802);
  // The static records differ from an allocated block's header, which has reserved0 at 0 and
  // colours at 256.
  for (const uint8_t* h : {screen_header, back_header}) {
    ImageHeader ih = image_header(h);
    EXPECT_NE(ih.reserved0, 0);
    EXPECT_EQ(ih.reserved1, 0);
    EXPECT_EQ(ih.width, 320);
    EXPECT_EQ(ih.height, 200);
    EXPECT_EQ(ih.row_bytes, 40);
    EXPECT_EQ(ih.colours, 0);
  }
}

TEST_F(ImageTest, HeaderWordsAreLittleEndian) {
  uint8_t block[IMAGE_HEADER];
  // The seven 16-bit words are stored in field order, low byte first: the width 0x0140 becomes
  // 0x40, 1 at offset 6.
  image_set_header(block, ImageHeader{0x0102, 0, 0, 0x0140, 0x00C8, 0x0028, 0x0100});
  const uint8_t expected[IMAGE_HEADER] = {2, 1, 0, 0, 0, 0, 0x40, 1, 0xC8, 0, 0x28, 0, 0, 1};
  EXPECT_TRUE(std::equal(block, block + IMAGE_HEADER, expected));
  ImageHeader back = image_header(block);
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.colours, 256);
}

TEST_F(DisplayTest, ModeZeroAllocatesTheOffscreenBlock) {
  mode_select(0);
  EXPECT_EQ(display_bits, 4);
  ASSERT_GT(offscreen_handle, 0);
  // Four planes of 40 bytes by 200 rows take 32,000 bytes, and 782 more come on top of the pixels.
  // The upper bound leaves room for at most 15 bytes of rounding.
  EXPECT_GE(mem_size(offscreen_handle), 32782u);
  EXPECT_LT(mem_size(offscreen_handle), 32782u + 16);
  EXPECT_TRUE(block_flags[offscreen_handle] & MEM_FIXED);
  EXPECT_EQ(back_image, mem_lock(offscreen_handle));
  ImageHeader h = image_header(back_image);
  EXPECT_EQ(h.reserved0, 0);
  EXPECT_EQ(h.reserved1, 0);
  EXPECT_EQ(h.reserved2, 0);
  EXPECT_EQ(h.width, 320);
  EXPECT_EQ(h.height, 200);
  EXPECT_EQ(h.row_bytes, 40);
  EXPECT_EQ(h.colours, 256);
  EXPECT_EQ(image_header(screen_header).row_bytes, 40);
  EXPECT_EQ(page_segments[0][1], 0xA000);
  EXPECT_EQ(page_segments[1][1], 0xA000);
  EXPECT_EQ(image_header(back_header).width, 320);  // the static record is left as it is
  EXPECT_EQ(no_vga, 1);                             // this host does not answer the probe
  EXPECT_EQ(mem_check(), nullptr);
}

TEST_F(DisplayTest, SelectingAgainFreesTheFirstBlock) {
  mode_select(0);
  const BlockHandle first = offscreen_handle;
  // free_before holds the size of the first block. It must be read before the second mode_select,
  // which frees that block.
  const uint32_t free_before = mem_size(first);
  mode_select(0);
  ASSERT_GT(offscreen_handle, 0);
  EXPECT_EQ(mem_size(offscreen_handle), free_before);
  // Only one block of that size is in use: the first one was freed before the second.
  int held = 0;
  // Handles flagged MEM_HEAD or MEM_END are skipped, so only ordinary blocks count; a first block
  // still held would make this 2.
  for (int h = 0; h < MEM_HANDLES; ++h)
    if ((block_flags[h] & MEM_USED) && !(block_flags[h] & (MEM_HEAD | MEM_END))) ++held;
  EXPECT_EQ(held, 1);
  EXPECT_EQ(mem_check(), nullptr);
}

TEST_F(DisplayTest, ModesOfOtherLayoutsSizeTheirBlocks) {
  mode_select(3);  // 320 x 200 at one byte per pixel
  EXPECT_EQ(display_bits, 8);
  ImageHeader screen = image_header(screen_header);
  EXPECT_EQ(screen.row_bytes, 320);
  ImageHeader h = image_header(back_image);
  EXPECT_EQ(h.row_bytes, 320);
  EXPECT_GE(mem_size(offscreen_handle), 320u * 200 + 782);
  mode_select(6);  // 640 x 480 in four planes
  EXPECT_EQ(image_header(screen_header).width, 640);
  EXPECT_EQ(image_header(back_image).row_bytes, 80);
  // A row of 640 pixels takes 80 bytes in each of four planes, hence 320 bytes a row.
  EXPECT_GE(mem_size(offscreen_handle), 320u * 480 + 782);
  EXPECT_EQ(mem_check(), nullptr);
}

TEST_F(DisplayTest, ImageBlocksInTheCurrentLayout) {
  BlockHandle h = image_alloc(21, 3);
  ASSERT_GT(h, 0);
  EXPECT_GE(mem_size(h), 4u * 4 * 3 + 782);  // ((21 + 15) >> 3) & ~1 = 4 bytes a plane row
  EXPECT_EQ(image_header(mem_lock(h)).row_bytes, 4);
  // image_alloc goes by display_bits at the time of the call: the same 21 x 3 picture now needs
  // one plane of 22-byte rows, 66 bytes of pixels instead of 48.
  display_bits = 8;
  h = image_alloc(21, 3);
  ASSERT_GT(h, 0);
  EXPECT_GE(mem_size(h), 22u * 3 + 782);
  EXPECT_EQ(image_header(mem_lock(h)).row_bytes, 22);
}

TEST_F(DisplayTest, ModeNumbersOutsideTheTableAreIgnored) {
  mode_select(8);
  mode_select(-1);
  EXPECT_EQ(offscreen_handle, 0);
  EXPECT_EQ(display_bits, 4);
  EXPECT_EQ(back_image, back_header);
}

// The failure mode_select ends the program with, handed back: error 2 from the allocator
// alone, no block held, the back page the static header again, and the next try with room
// succeeds. The codes are in the error capture, whatever the console shows.
TEST(ModeTrySelect, ReturnsTheLackOfAnOffscreenBlock) {
  // Mode 0 asks for 32,782 bytes, 14 more than 32 KiB holds. The settings go in through
  // image_layers_reset, so that call has to come before mem_init.
  PlatformSettings s = plat_default_settings();
  s.far_heap_free = 96 * 1024;  // an arena of 32 KiB: mode 0's block does not fit
  s.ext_memory_kb = 0;
  image_layers_reset(s);
  error_capture_clear();
  ASSERT_EQ(mem_init(), 0);
  con_capture_begin();
  EXPECT_EQ(mode_try_select(0), -1);
  EXPECT_EQ(con_capture_end(), "Error 2\n");
  ASSERT_EQ(error_capture().count, 1u);
  EXPECT_EQ(error_capture().codes[0], ERR_NO_MEMORY);
  EXPECT_EQ(offscreen_handle, 0);
  EXPECT_EQ(back_image, back_header);
  EXPECT_EQ(mem_check(), nullptr);
  mem_shutdown();

  // Default settings bring the room back, and clearing the capture makes the zero count at the end
  // speak for this half alone.
  image_layers_reset();
  error_capture_clear();
  ASSERT_EQ(mem_init(), 0);
  EXPECT_EQ(mode_try_select(1), 0);  // 640 x 350
  EXPECT_GT(offscreen_handle, 0);
  EXPECT_EQ(back_image, mem_lock(offscreen_handle));
  EXPECT_EQ(mode_try_select(9), -1);  // no row of the table: nothing changes
  EXPECT_EQ(screen_width, 640);
  EXPECT_EQ(error_capture().count, 0u);
  mem_shutdown();
}

TEST(ImageAllocDeathTest, RowTooLongForItsHeaderEndsTheProgram) {
  // The threadsafe style starts the test binary afresh for the child process, so the block below
  // has to set up the layers itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_EXIT matches standard error only, so descriptor 1 is pointed at 2 to bring the console
  // output into the match. Flushing first keeps text already buffered out of it. The anchored
  // pattern accepts exactly one report, and "returned" would break it if image_alloc came back.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        image_layers_reset();
        mem_init();
        display_bits = 8;
        image_alloc(65535, 1);  // (65535 + 1) & ~1 does not fit the 16-bit row_bytes
        con_write("returned\n");
      },
      ::testing::ExitedWithCode(1), "^Error 2\n$");
}

TEST(ImageAllocDeathTest, NoMemoryEndsTheProgramAfterTwoReports) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Where mode_try_select printed one "Error 2" line and returned -1, this run must print two and
  // exit with status 1.
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // gtest's own start-up line stays on standard output
        dup2(2, 1);           // ours goes into the checked stream
        PlatformSettings s = plat_default_settings();
        s.far_heap_free = 16 * 1024;
        s.ext_memory_kb = 0;
        image_layers_reset(s);
        mem_init();
        mode_select(0);
        con_write("returned\n");
      },
      ::testing::ExitedWithCode(1), "^Error 2\nError 2\n$");
}

}  // namespace
