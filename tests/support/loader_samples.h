// A small file of every stored form the loader reads and of each kind of refusal: what the
// tests that compare a look at a file (res_inspect, restool info and names) with its load
// (res_load, artconv) take one by one.
#pragma once

#include <string>
#include <vector>

#include "fixtures/fixtures.h"

struct LoaderSample {
  std::string what;
  Bytes bytes;
};
std::vector<LoaderSample> loader_samples();
