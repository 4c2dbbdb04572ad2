// A clean machine with drive C: mapped to a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/platform_support.h"

#include <cstdlib>

// The default machine. The file-layer tests also run a second time with
// ARTCONV_TEST_NO_WATCH set (see tests/CMakeLists.txt): then no directory's names are kept
// between searches, so the path every search takes without a change watch is tested too.
inline PlatformSettings test_settings() {
  PlatformSettings s = plat_default_settings();
  s.watch_directories = std::getenv("ARTCONV_TEST_NO_WATCH") == nullptr;
  return s;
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
