// A clean machine with drive C: mapped to a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/platform_support.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat_init(plat_default_settings());
    plat_map_drive(DRIVE_C, dir.path().c_str());
  }
  void TearDown() override { plat_init(plat_default_settings()); }

  TempDir dir;
};
