// artconv: the batch picture converter. Takes no arguments and reads no configuration; the
// simulated machine it runs on takes its settings from the environment (see the README).
#include "driver/batch.h"
#include "platform/platform.h"

int main() {
  plat_init(plat_settings_from_env());
  // Drive C: is the working directory; no other drive is mapped.
  plat_map_drive(DRIVE_C, ".");
  dos_set_drive(DRIVE_C);
  batch_run();
}
