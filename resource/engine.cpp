/*
 * Sets up the platform, then clears error capture and resets memory, image and resource state.
 */
#include "resource/engine.h"

#include "errors/errors.h"
#include "image/display.h"
#include "memory/memory.h"
#include "resource/res_state.h"

void engine_reset(const PlatformSettings& settings) {
  plat_init(settings);
  error_capture_clear();
  mem_reset();
  image_reset();
  res_reset();
}
