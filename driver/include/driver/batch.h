// The batch conversion: start the memory manager, select display mode 0, index the four
// packs, convert the 93 pictures one after another, report completion, shut down.
#pragma once

// picture_names and PICTURE_COUNT, generated from driver/picture_names.txt.
#include "driver/picture_names.h"

constexpr int PACK_COUNT = 4;

extern const char* const pack_file_names[PACK_COUNT];

// The whole run up to the completion text: memory manager, display mode 0, the packs, every
// picture. Leaves the memory manager running (benchmarks call it in a loop).
void batch_convert();

// Runs the whole batch and ends the program through finish (exit status 0).
[[noreturn]] void batch_run();

// Shuts the memory manager down and ends the program with exit status 0.
[[noreturn]] void finish();
