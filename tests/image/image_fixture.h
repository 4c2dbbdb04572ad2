// Shared set-up for the image tests: a clean machine and module state, and small helpers
// to build pictures and read converted rows back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "memory/memory.h"
#include "platform/controls.h"

// The image layer and the layers under it as a fresh process has them, on a machine with
// these settings.
inline void image_layers_reset(const PlatformSettings& settings = plat_default_settings()) {
  plat_init(settings);
  mem_reset();
  image_reset();
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { image_layers_reset(); }
  void TearDown() override {
    con_capture_end();
    image_layers_reset();
  }
  // The converters' picture: size and source layout.
  static void picture(uint16_t width, uint16_t height, uint8_t planes = 1, uint8_t bits = 8) {
    bitmap_header.width = width;
    bitmap_header.height = height;
    src_planes = planes;
    src_bits = bits;
  }
};

// An image block holding a palette of the given (r, g, b) entries behind a 14-byte header;
// the block is exactly as long as that palette, so that a look-up beyond it is caught.
inline std::vector<uint8_t> palette_block(const std::vector<std::array<uint8_t, 3>>& colours) {
  std::vector<uint8_t> block(IMAGE_HEADER + 3 * colours.size());
  for (size_t i = 0; i < colours.size(); ++i)
    for (int c = 0; c < 3; ++c) block[IMAGE_HEADER + 3 * i + c] = colours[i][c];
  return block;
}

// The colour index of column x of a planar row of `planes` plane rows of r bytes.
inline int planar_index(const uint8_t* row, int r, int planes, int x) {
  int k = 0;
  for (int p = 0; p < planes; ++p) k |= ((row[p * r + x / 8] >> (7 - x % 8)) & 1) << p;
  return k;
}
