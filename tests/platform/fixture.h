// A clean machine with drive C: mapped to a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include "platform/controls.h"
#include "tests/support/platform_support.h"

#include <cstdlib>
#include <string>

// The default machine. The file-layer tests also run a second time with
// ARTCONV_TEST_NO_WATCH set (see tests/CMakeLists.txt): then no directory's names are kept
// between searches, so the path every search takes without a change watch is tested too.
inline PlatformSettings test_settings() {
  PlatformSettings s = plat_default_settings();
  s.watch_directories = std::getenv("ARTCONV_TEST_NO_WATCH") == nullptr;
  return s;
}

// The first bytes (up to 64) that the DOS name opens to: `missing` when it does not open,
// "error" when the read fails.
inline std::string first_bytes(const char* name, const char* missing) {
  int16_t h = dos_open_read(name);
  if (h < 0) return missing;
  char buf[64];
  int32_t n = dos_read(h, buf, sizeof buf);
  dos_close(h);
  return n < 0 ? "error" : std::string(buf, size_t(n));
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(test_settings());
    plat_map_drive(DRIVE_C, dir.path().c_str());
  }
  void TearDown() override { plat_init(test_settings()); }

  TempDir dir;
};
