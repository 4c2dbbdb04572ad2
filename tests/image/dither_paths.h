// The dithering's two paths, for tests that run a case on each.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "image/convert.h"

struct DitherPath {
  const char* name;
  void (*dither)(const uint8_t*, const uint8_t*, uint8_t*, uint16_t, uint16_t);
};

inline const DitherPath dither_paths[] = {
    {"Bands", &dither_to_planar},
    {"Plain", &dither_to_planar_plain},
};

inline void PrintTo(const DitherPath& path, std::ostream* os) {
  *os << path.name;
}

inline std::string dither_path_name(const ::testing::TestParamInfo<DitherPath>& info) {
  return info.param.name;
}
