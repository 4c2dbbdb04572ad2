// restool: what a file or record holds, from its header bytes (probe.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "resource/loader.h"

struct Picture;
struct Record;

// The loader tells a file's stored form by its first four bytes; a shorter file it refuses.
constexpr uint64_t FORM_BYTES = 4;

// What a file or record holds, from its header bytes, told as the loader tells it apart.
struct Description {
  // PICTURE: a stored form the loader converts into the display layout (IFF, PCX, ...).
  enum Kind { RAW, RECORD, PACK, PICTURE, PNG } kind = RAW;
  std::string form;   // "ILBM", "PBM", "PCX", "LZSS record", "pack", "PNG", "raw data"
  bool picture = false;  // a picture the loader converts, or bytes holding an image block
  int width = 0, height = 0;
  int planes = 0, bits = 0;  // as stored: planes of bits bits each
  int colours = 0;           // palette entries (CMAP, PCX palette, image block header)
  bool compressed = false;
  bool converted = false;    // the loader converts it into the display layout (IFF, PCX)
  int runs_0x80 = 0;         // a compressed IFF body's count bytes 0x80 (other programs skip them)
  int records = 0;           // packs, and the records of a file of records
  // A file of records that reads as a pack: more than one, or one in a ".res" file. The
  // loader still takes it, loose, for its first record (kind RECORD) when that is a picture.
  bool pack_like = false;
  std::string detail;        // more in words ("ByteRun1", "an image block of ...")
  std::string label;         // the form's short label for a contact sheet ("ILBM 4P PACKED")
  std::vector<std::pair<std::string, std::string>> facts;  // the form's own ("mask", "yes")
  bool one_byte_per_pixel() const { return planes == 1 && bits == 8; }
};
// What the loader's look at a resource says, as a Description.
void describe_inspection(const ResInspection& inspection, Description& d);
// Reads what is needed of a host file; false with why when it cannot be read.
bool describe_file(const std::string& host_path, Description& d, std::string& why);
std::string describe_line(const Description& d);  // "ILBM, 320x200, 4 planes, 16 colours"
std::string short_form(const Description& d);     // "ILBM 4P PACKED", for the contact sheet
std::string size_text(const Description& d);    // "320x200", or "-" without a size
std::string layout_text(const Description& d);  // "4 planes", "one byte per pixel", "-"
// What the pack's record r holds; picture, when given, receives the image block it holds.
Description describe_record(const std::string& pack, const Record& r, Picture* picture);
