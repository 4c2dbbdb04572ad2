// restool: pictures as one byte per pixel with a full palette (picture.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "machine.h"
#include "describe.h"

// One byte per pixel and a full 8-bit palette: what every picture is turned into for PNG.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height indices
  uint8_t palette[256][3] = {};
  int colours = 0;   // palette entries that belong to the picture
  int layout_planes = 1, layout_bits = 8;  // the layout its block held it in
  std::string form;  // how it was stored: "PBM", "LZSS IN disk1.res", ...
  Bytes transparent;  // a PNG's: 1 for each fully transparent pixel; empty when none is
  int highest() const;  // the highest pixel value
};

// Turns a block in its present layout into a Picture (colours of pixel values beyond the
// block's palette come from display_palette). False when the header does not fit the block.
bool block_picture(const uint8_t* block, uint32_t size, bool converted, Picture& picture,
                   std::string& why);
// The values of a block in a display layout (code 1, 2, 4 or 8) as the IFF writer takes them:
// rows of the layout's length after the palette, whatever row length the header gives; the
// palette is the caller's (the colours the writer writes for it).
bool layout_picture(const uint8_t* block, uint32_t size, int display_code, Picture& picture,
                    std::string& why);
// The size, colours and stored layout of a picture taken from a block, into d (a picture).
void describe_picture(const Picture& picture, Description& d);
// Loads name through the loader in display mode 3 on a fresh machine with the packs of
// options and turns the block into a Picture. False with the reason in why.
// described is what the loose file holds (a name found in a pack is a record).
bool load_picture(const std::string& engine_name, const MachineOptions& options,
                  const Description& described, Picture& picture, std::string& why);
// The same for a load made on the running machine, which keeps running (and the block loaded).
bool loaded_picture(const std::string& engine_name, const Load& load, const Description& described,
                    Picture& picture, std::string& why);
// A picture as an image block: in four planes with its first 16 colours (sixteen: its values
// must be below 16), or one byte per pixel with 256. False with why when the engine's rows
// cannot hold it.
bool picture_block_bytes(const Picture& picture, bool sixteen, Bytes& block, std::string& why);
// A picture whose values reach 16 or more but that uses at most 16 colours gets them afresh,
// in their order, below 16 (values of one colour made one), so that it can be held in four
// planes.
void index_below_sixteen(Picture& picture);
// Value 0 is the engine's background key, which the dithering always makes black: a picture
// whose opaque pixels of value 0 have another colour gives them a value of that colour
// already, or else one no pixel uses, which takes the colour; fully transparent
// pixels stay 0. even_black moves black ones too (when transparency is to be the only
// background). False, with the picture as it was, when every value is taken.
bool keep_background_colour(Picture& picture, bool even_black = false);
// Writes a picture through the engine's IFF writer: a picture whose pixels are all below 16
// as a four-plane ILBM of its first 16 colours (display mode 0), any other as a PBM of 256
// colours (display mode 3). form gets "ILBM" or "PBM".
bool picture_iff(const Picture& picture, const std::string& host_path, std::string& form,
                 std::string& why);
