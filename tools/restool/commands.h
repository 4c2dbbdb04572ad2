// restool: the commands, one function each (cmd_*.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

int cmd_list(const std::vector<std::string>& packs);
struct ExtractOptions {
  std::string pack;
  std::vector<std::string> names;
  bool all = false;
  std::string as = "record";  // record, raw, ilbm or png
  std::string out_dir = ".";
  bool force = false;  // replace existing files
};
int cmd_extract(const ExtractOptions& o);
int cmd_crc(const std::vector<std::string>& names);
struct PackOptions {
  std::string out;
  std::vector<std::string> patterns;
  bool picture = false;
  bool mode_given = false;
  bool update = false;  // replace or add just the records given, keep every other
  bool force = false;   // drop records, pack what artconv cannot use, replace a target
                        // that is no pack (a picture among them)
  MachineOptions machine;
};
int cmd_pack(const PackOptions& o);
struct ConvertOptions {
  std::vector<std::string> files;
  MachineOptions machine;
  std::string out_dir = ".";
  bool out_given = false;
  bool in_place = false;
  bool force = false;  // replace existing files other than the input
};
int cmd_convert(const ConvertOptions& o);
struct PngOptions {
  std::vector<std::string> files;
  MachineOptions machine;
  std::string out_dir = ".";
  std::string sheet, title;
  bool force = false;       // replace existing files
  bool mode_given = false;  // --mode: the picture as the IFF writer writes it in that mode
  bool as_artconv = false;  // what artconv writes for it (display mode 0, its far heap)
};
int cmd_png(const PngOptions& o);
int cmd_names(const std::string& dir);
int cmd_info(const std::vector<std::string>& files, const MachineOptions& machine);
struct GalleryOptions {
  std::string dir = ".";
  std::string out;
  bool force = false;
};
int cmd_gallery(const GalleryOptions& o);
