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
// Reads a PNG as an indexed picture: palette and greyscale PNGs as they are, true colour of
// at most 256 colours indexed in the order the colours first appear; a picture whose pixels
// reach past 15 but that has at most 16 colours is indexed afresh below 16. False, with why
// (how to reduce its colours first), for anything else. alpha is set when an alpha channel or
// transparency was dropped. shown is the name messages give.
bool png_read(const std::string& path, const std::string& shown, Picture& picture, bool& alpha,
              std::string& why);

struct SheetTile {
  std::string name;
  bool loaded = false;
  Picture picture;
  std::string note;  // the form when loaded, the reason when not
};
bool sheet_write(const std::string& path, const std::string& title,
                 const std::vector<SheetTile>& tiles, std::string& why);
