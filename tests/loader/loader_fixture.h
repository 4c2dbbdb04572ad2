// In-process loader tests: a clean simulated machine with drive C: on a temp directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "image/display.h"
#include "memory/memory.h"
#include "platform/controls.h"
#include "resource/engine.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "resource/res_state.h"
#include "tests/support/platform_support.h"

// Gives each test a fresh machine whose drive C: is its own temp directory, so a file written with
// put can be loaded by bare name. SetUp resets the engine before it maps the drive, starts memory
// and picks mode 0. load and write return the handle or result and hand back the console text
// through out.
class LoaderTest : public ::testing::Test {
 protected:
  TempDir dir;

  void SetUp() override {
    engine_reset();
    plat_map_drive(DRIVE_C, dir.path().c_str());
    dos_set_drive(DRIVE_C);
    mem_init();
    mode_select(0);
  }
  void put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(write_file(dir.file(name), bytes));
  }
  // res_load with the console captured into *out.
  BlockHandle load(const char* name, std::string* out) {
    con_capture_begin();
    BlockHandle h = res_load(name);
    *out = con_capture_end();
    return h;
  }
  int write(BlockHandle h, const char* name, std::string* out) {
    con_capture_begin();
    int r = image_write_iff(h, name);
    *out = con_capture_end();
    return r;
  }
  int entry_of(const char* name) {
    for (int i = 0; i < pack_index.entry_count; ++i)
      if (pack_index.crc[i] == name_crc(name)) return i;
    return -1;
  }
};

// Not really grey: red wraps after 16 entries and green after 32, so entry 15 is {240, 120, 240}.
inline std::vector<Rgb> grey_palette(size_t n) {
  std::vector<Rgb> p;
  for (size_t i = 0; i < n; ++i) p.push_back({uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i)});
  return p;
}
