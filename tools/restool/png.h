// restool: PNG files and contact sheets (pngio.cpp, sheet.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

// How hard zlib works: the smallest file, or a quick one for pages of many pictures.
enum class PngEffort { SMALLEST, QUICK };
bool png_write_indexed(const std::string& path, const Picture& picture, std::string& why,
                       PngEffort effort = PngEffort::SMALLEST);
bool png_write_rgb(const std::string& path, int width, int height, const Bytes& rgb,
                   std::string& why);
bool is_png(const Bytes& head);
struct PngImport {
  bool keep_indices = false;  // a palette PNG's indices, and true colour from 0, as they are
};
struct PngAlpha {
  uint64_t transparent = 0;  // fully transparent pixels, which became value 0
  uint64_t partial = 0;      // pixels whose partial transparency was dropped
};
// Reads a PNG as an indexed picture: palette and greyscale PNGs as they are, true colour of
// at most 256 colours indexed in the order the colours first appear; a picture whose pixels
// reach past 15 but that has at most 16 colours is indexed afresh below 16. Fully
// transparent pixels become value 0, the engine's background key (marked in
// picture.transparent), which is black; in a picture of more than 16 colours, which the
// engine dithers, opaque pixels never keep value 0 (unless keep_indices, or a palette PNG's
// entry 0 is black and it has no transparency). False, with why (how to reduce its colours
// first), for anything else. shown is the name messages give.
bool png_read(const std::string& path, const std::string& shown, const PngImport& how,
              Picture& picture, PngAlpha& alpha, std::string& why);

struct SheetTile {
  std::string name;
  bool loaded = false;
  Picture picture;
  std::string note;  // the form when loaded, the reason when not
};
bool sheet_write(const std::string& path, const std::string& title,
                 const std::vector<SheetTile>& tiles, std::string& why);
