// The reset of the whole engine, every layer in order from the bottom.
#pragma once

#include "platform/platform.h"

// Returns every module to the state of a fresh process: the simulated machine started anew
// with these settings (every file closed, no drive mapped, the far heap empty), the error
// capture empty, the memory manager's table empty, the display and the picture state as at
// start, the resource index, the loader's and writer's state and the directory listing
// empty. Tests, fuzz harnesses, benchmarks and each piece of restool's work start from it.
void engine_reset(const PlatformSettings& settings = plat_default_settings());
