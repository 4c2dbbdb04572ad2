// restool: a picture as the IFF writer writes it after a load in a display mode, and what
// artconv writes for it (preview.cpp).
#pragma once

#include <string>

#include "files.h"
#include "machine.h"
#include "picture.h"

// artconv's own machine for a game directory: drive C: at game_dir ("" for the working
// directory), artconv's far heap (ARTCONV_FAR_HEAP), display mode 0 and the four packs indexed
// in artconv's order, a missing one being no error.
MachineOptions artconv_machine(const std::string& game_dir);

// What the IFF writer writes for a loaded picture.
struct Rendered {
  Picture picture;        // the written picture: its pixel values and the colours written for them
  Bytes iff;              // the written file, byte for byte
  bool dithered = false;  // the loader dithered it to the display's 16 colours
  Bytes chunk(const char* id) const;  // a chunk's data ("BMHD", "CMAP", "BODY"), empty if none
};

// engine_name loaded on machine (in machine.mode) and written by the IFF writer, as convert
// writes it, into memory; the picture is that file's, its palette spread from the engine's
// 6 bits as restool png spreads it. False with why (the loader's reason, or what memory the
// load needs) when it cannot be loaded or written.
bool render_written(const std::string& engine_name, const MachineOptions& machine, Rendered& out,
                    std::string& why);
// The same for a block load made on the running machine in display mode `mode`; the machine
// keeps running and the block loaded.
bool render_load(const Load& load, int mode, Rendered& out, std::string& why);
// What artconv writes for engine_name: render_written in display mode 0 on machine, whose
// far heap is artconv's unless machine gives one (artconv_machine gives a game directory's).
bool render_artconv(const std::string& engine_name, MachineOptions machine, Rendered& out,
                    std::string& why);
