// restool: what artconv will do to a picture that its owner may not expect, in one place for
// every command that shows it (warnings.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"
#include "picture.h"
#include "preview.h"

struct PictureWarning {
  enum Kind {
    BACKGROUND_KEY,  // dithered, and value 0 is used by opaque pixels of a colour other than black
    COLOURS_LOST,    // not dithered, and values of 16 or more (5 to 8 planes) change colour
    DITHERED_FEW,    // dithered although it has at most 16 colours (one byte per pixel)
    SHADOWED,        // a loose file that a pack record hides from artconv
    COUNT_0X80,      // a compressed IFF body holds count bytes 0x80, which other programs skip
  } kind;
  std::string text;     // a sentence, without the file's name
  uint64_t pixels = 0;  // the pixels it affects (BACKGROUND_KEY, COLOURS_LOST)
};

// What artconv's conversion does to a picture's colours. source is the picture as the loader
// holds it one byte per pixel, with its own colours (load_picture in a chunky mode, or a PNG
// as it enters, whose fully transparent pixels are marked); written is what artconv writes
// for it (render_artconv). Value 0 is the engine's background key: the dithering always makes
// it display index 0, black, whatever colour the picture gives it. An image block that artconv
// writes as it is stored (raw data, a "NONE" or "RLE " record: source.form as load_picture
// names it) and that holds one byte per pixel is warned of as scrambled.
std::vector<PictureWarning> colour_warnings(const Picture& source, const Rendered& written);
// All of it for a picture: what artconv writes for engine_name on machine (artconv_machine of
// a game directory: a bare name is looked up in its packs first) and the warnings of what it
// does to the picture's colours, the source loaded one byte per pixel on the same packs.
// described is what the loose file holds (a name a pack serves is that record). False, with
// why, when artconv cannot load or write it.
bool artconv_warnings(const std::string& engine_name, const MachineOptions& machine,
                      const Description& described, Rendered& written,
                      std::vector<PictureWarning>& warnings, std::string& why);
// A compressed IFF body that holds byte-run count bytes 0x80 (what the loader's look counted):
// artconv reads each as a literal run of 129 bytes, as the engine always has and stored files
// rely on, where the IFF standard and other programs take it for no packet at all. False when
// the body holds none.
bool count_0x80_warning(const Description& described, PictureWarning& warning);
// A loose file of a game directory whose picture name a pack record serves instead: artconv
// never reads the file, and replaces it with the record's picture where it writes one
// (replaced), else leaves it as it is. False when found is the loose file itself (or nothing).
bool shadow_warning(const ResFound& found, bool replaced, PictureWarning& warning);
// The same for a host file: a file of a built-in picture name in a directory whose packs
// serve that name (a game directory), the record loaded and written on artconv's machine.
// artconv_does, when given, gets what artconv does instead, in words ("converts disk1.res,
// record 0, and replaces this file").
bool shadowed_file(const std::string& host_path, PictureWarning& warning,
                   std::string* artconv_does = nullptr);
// Each warning through warn(), after the name it concerns.
void print_warnings(const std::string& name, const std::vector<PictureWarning>& warnings);
