// artconv: the batch picture converter. Run without arguments in the game's directory, it
// converts every picture there and reads no configuration; the simulated machine it runs on
// takes its settings from the environment (see the README). --help and --version answer and
// end; any other argument is refused before anything is touched, since a converter that
// rewrites the working directory must not take `artconv ../game` for a run in place.
#include <cstdio>
#include <cstring>

#include "driver/batch.h"
#include "platform/platform.h"

namespace {

constexpr const char* HELP =
    "Usage: artconv\n"
    "       artconv --help | --version\n"
    "Convert the art of the game in the working directory: each of the game's 93 pictures,\n"
    "found in its packs disk1.res to disk4.res or as a loose file, is written back as an IFF\n"
    "picture (ILBM, 320x200 and 16 colours in four bit planes) under its own name, replacing\n"
    "the loose file of that name. Keep a copy of the directory first.\n"
    "\n"
    "Run it in the game's directory, without arguments. It prints a progress line for each\n"
    "picture and an \"Error N\" line for each failure; a failed picture never stops the run.\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Environment (the simulated machine):\n"
    "  ARTCONV_FAR_HEAP   bytes of free far heap (default 614400)\n"
    "  ARTCONV_EXT_KB     KB of extended memory above 1 MB, 0 for none (default 3072)\n"
    "  ARTCONV_DISKETTES  number of diskette drives, 1 to 4 (default 1)\n"
    "\n"
    "Exit status:\n"
    "  0  the run went through the whole list, whatever single pictures failed\n"
    "  1  nothing was converted: no memory for the display's off-screen block\n"
    "  2  wrong usage: an argument was given; nothing was touched\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(HELP, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::printf("artconv %s\n", ARTCONV_VERSION);
      return 0;
    }
    std::fputs("artconv takes no arguments: run it in the game's directory\n"
               "Usage: artconv (artconv --help tells more)\n",
               stderr);
    return 2;
  }
  plat_init(plat_settings_from_env());
  // Drive C: is the working directory; no other drive is mapped.
  plat_map_drive(DRIVE_C, ".");
  dos_set_drive(DRIVE_C);
  batch_run();
}
