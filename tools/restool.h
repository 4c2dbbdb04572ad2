// restool: the engine's operations from the command line. Shared declarations of its parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memory/memory.h"

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // at least one file failed
constexpr int EXIT_USAGE = 2;   // wrong usage

// ---- the simulated machine (restool_engine.cpp)

struct MachineOptions {
  int mode = 3;                    // display mode, 0 to 7
  int64_t far_heap = -1;           // bytes of far heap; -1: what the mode needs
  std::vector<std::string> packs;  // packs to index, as the batch converter does
};

// Starts a clean machine for one piece of work: drive C: is the host's working directory,
// the memory manager runs, the display mode is selected and the packs are indexed. False,
// with the reason in why, when the mode's off-screen block cannot be had; the engine would
// otherwise end the program.
bool machine_start(const MachineOptions& options, std::string& why);
void machine_stop();
// The far heap given for a mode when none is asked for.
uint32_t mode_far_heap(int mode);

// Engine output (its "Error N" reports and the dithering spinner) is captured while a
// piece of work runs; the codes reported are handed back.
void engine_begin();
std::vector<int> engine_end();
// "Error 11 (file not found ...)" for each code, joined by "; ".
std::string error_list(const std::vector<int>& codes);
// The same for the codes of a failed res_load, with the loader's reason for its refusal
// after the sentence of the code it explains.
std::string load_error_list(const std::vector<int>& codes);

// The name to hand to the engine for a command-line argument: a bare name stays as it is
// (looked up in the packs by its CRC, then found in drive C:); anything with a directory
// becomes an absolute host path.
std::string engine_name(const std::string& argument);
std::string host_absolute(const std::string& path);
std::string base_name(const std::string& path);
std::string lower_case(std::string s);
// A file's bytes through the engine's file services; false when it cannot be read.
bool read_whole(const std::string& engine_path, std::vector<uint8_t>& bytes);
// Writes a host file, replacing any old one; false on failure.
bool write_host_file(const std::string& path, const uint8_t* data, size_t size);
std::string join_path(const std::string& dir, const std::string& name);

// Prints "restool: <text>" on standard error.
void complain(const std::string& text);

// ---- pictures (restool_picture.cpp)

// One byte per pixel and a full 8-bit palette: what every picture is turned into for PNG.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height indices
  uint8_t palette[256][3] = {};
  std::string form;  // how it was stored: "PBM", "LZSS", ...
};

// Loads name through the loader in the chunky mode the machine runs (3) and turns the block
// into a Picture. False with the reason in why.
bool load_picture(const std::string& name, Picture& picture, std::string& why);
// Turns a block in its present layout into a Picture (colours of pixel values beyond the
// block's palette come from display_palette). False when the header does not fit the block.
bool block_picture(BlockHandle handle, bool converted, Picture& picture, std::string& why);

// ---- PNG (restool_png.cpp)

bool png_write_indexed(const std::string& path, const Picture& picture, std::string& why);
bool png_write_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string& why);

struct SheetTile {
  std::string name;
  bool loaded = false;
  Picture picture;
  std::string note;  // the form when loaded, the reason when not
};
bool sheet_write(const std::string& path, const std::string& title,
                 const std::vector<SheetTile>& tiles, std::string& why);

// ---- commands (restool_commands.cpp)

int cmd_list(const std::vector<std::string>& packs);
int cmd_extract(const std::string& pack, const std::vector<std::string>& names,
                const std::string& out_dir);
int cmd_pack(const std::string& out, const std::vector<std::string>& patterns, bool picture,
             const MachineOptions& options);
int cmd_crc(const std::vector<std::string>& names);
int cmd_convert(const std::vector<std::string>& files, const MachineOptions& options,
                const std::string& out_dir);
int cmd_png(const std::vector<std::string>& files, const MachineOptions& options,
            const std::string& out_dir, const std::string& sheet, const std::string& title);

// The built-in name whose CRC is crc (a picture or a pack name), or nullptr.
const char* known_name(uint16_t crc);
