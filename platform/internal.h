// Shared between the host backends of the platform layer only.
#pragma once

#include "platform/platform.h"

// True when an armed fault of this kind strikes on this call (and disarms it).
bool plat_fault_hit(PlatFault fault);
// Closes every file, unmaps every drive, ends every search, current drive C:.
void files_reset();
// Starts the machine with the default settings when nothing has started it yet.
void plat_ensure_started();
