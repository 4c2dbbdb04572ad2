// restool: the engine's operations from the command line. Shared declarations of its parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory/memory.h"

using Bytes = std::vector<uint8_t>;

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // at least one error was printed
constexpr int EXIT_USAGE = 2;   // wrong usage

// ---- messages and host files (restool_files.cpp)

// "restool: <text>" on standard error. fail marks the run as failed: its exit status is 1
// whatever the command returns; warn and note do not.
void fail(const std::string& text);
void warn(const std::string& text);
void note(const std::string& text);
bool any_failure();

// "1 record", "12 records".
std::string plural(size_t n, const std::string& word);
std::string host_absolute(const std::string& path);
std::string base_name(const std::string& path);
std::string dir_name(const std::string& path);  // "." for a bare name
std::string lower_case(std::string s);
std::string join_path(const std::string& dir, const std::string& name);
// The name with its extension replaced ("a.png", ".lbm" gives "a.lbm").
std::string with_extension(const std::string& name, const std::string& extension);
bool has_extension(const std::string& name, const char* extension);  // without regard to case
// The host file a path reaches, each part matched without regard to case as the engine's
// file services match it: the file a read finds and a write replaces.
std::string real_path(const std::string& path);

enum class Existing { MISSING, PLAIN, READ_ONLY, DIRECTORY, OTHER };
Existing existing(const std::string& host_path);
// What is at a path about to be replaced, in *found: true for nothing or a plain file (which
// the caller may check further); false, with the reason printed, for a read-only file, a
// directory (the reason `directory`, after the path) or anything else.
bool replaceable_kind(const std::string& host_path, const char* directory, Existing* found);
// True when both paths name the same file (or the same link).
bool same_file(const std::string& a, const std::string& b);
// An output directory: false, with the error printed, when it is missing or no directory.
bool check_output_dir(const std::string& dir);
// The host file's bytes (at most limit of them); false when it cannot be read.
bool read_host_file(const std::string& path, Bytes& bytes, uint64_t limit = UINT64_MAX);
// Up to n bytes from offset on.
bool read_host_range(const std::string& path, uint64_t offset, uint64_t n, Bytes& bytes);
uint64_t host_file_size(const std::string& path);
// Writes a host file through the platform's replacing write: a failure leaves an old file
// as it was. False, with the reason in why.
bool write_host_file(const std::string& path, const uint8_t* data, size_t size, std::string& why);
// A fresh path in the tool's own temporary directory, removed when the tool ends.
std::string temp_path(const std::string& name);

// ---- the simulated machine and the engine (restool_engine.cpp)

struct MachineOptions {
  int mode = 0;                    // display mode, 0 to 7
  int64_t far_heap = -1;           // bytes of far heap; -1: the most the machine can have
  std::vector<std::string> packs;  // packs to index, as the batch converter does
  bool packs_may_be_missing = false;  // a pack not found is no error
  std::string drive_c;             // the host directory of drive C:; "" for the working one
};

// The most far heap the machine can have: it lies at a fixed address and ends below 1 MB.
uint32_t far_heap_limit();
constexpr uint32_t FAR_HEAP_MIN = 65536;  // what the memory manager leaves to the heap
bool mode_chunky(int mode);          // one byte per pixel
std::string mode_summary(int mode);  // "320x200, 16 colours in four bit planes"
std::string modes_table();

// Starts a clean machine for one piece of work: drive C: is the host's working directory,
// the memory manager runs, the display mode is selected and the packs are indexed. False,
// with the reason in why (what the mode's off-screen block needs and what --far-heap would
// do), when the off-screen block cannot be had: the engine would end the program.
bool machine_start(const MachineOptions& options, std::string& why);
void machine_stop();

// Engine output (its "Error N" reports and the dithering spinner) is captured while a
// piece of work runs; the codes reported are handed back.
void engine_begin();
std::vector<int> engine_end();
// "Error 11 (file not found ...)" for each code, joined by "; ".
std::string error_list(const std::vector<int>& codes);
// The same for the codes of a failed res_load, with the loader's reason for its refusal
// after the sentence of the code it explains.
std::string load_error_list(const std::vector<int>& codes);

// One load through the loader on the running machine.
struct Load {
  BlockHandle handle = -1;
  bool dithered = false;      // the loader dithered it to the display's 16 colours
  uint8_t mapped_planes = 0;  // a 1- or 2-plane picture, its colours at the values it took
  std::vector<int> codes;     // what the engine reported
  std::string reason;         // the loader's own words on a refusal, "" when it has none
  std::string explained;      // the codes, the loader's reason after the code it explains
  std::string why() const;    // that, for a message
};
bool engine_load(const std::string& engine_name, Load& load);
void engine_free(BlockHandle h);
// The loader on a fresh machine of options; on a lack of memory why says what the load needs
// and what --far-heap would do. The block stays loaded (machine_stop releases everything).
bool load_on_machine(const std::string& engine_name, const MachineOptions& options, Load& load,
                     std::string& why);
// The smallest far heap with which work succeeds after machine_start(options with that far
// heap); past far_heap_limit() it is measured on a machine whose heap starts lower. 0 when no
// far heap below 1 MB would do.
uint32_t far_heap_needed(MachineOptions options, const std::function<bool()>& work);
// The IFF writer and the record writer, into memory.
bool engine_write_iff(BlockHandle h, const std::string& host_path, std::string& why);
bool engine_lzss_record(BlockHandle h, const std::string& name, Bytes& record, std::string& why);
// An "LZSS" record of data as it is, coded by the engine's encoder.
Bytes lzss_record_of(const std::string& name, const Bytes& data);
// The far heap of artconv's machine (the environment's, as artconv takes it).
uint32_t artconv_far_heap();
// A copy of a block's bytes.
Bytes engine_block_bytes(BlockHandle h);
// A new block holding bytes; -1 when the memory manager has no room.
BlockHandle engine_block_from(const Bytes& bytes);

// Where artconv, run with drive C: at the working directory, finds a name: the pack (its file
// name as given to the index) and the record's number in it, or a loose file.
struct Found {
  int pack = 0;         // 0: a loose file
  std::string pack_file;
  int entry = -1;       // the record's number within its pack
};
Found artconv_finds(const std::string& name);

// The files a DOS wildcard pattern (its last part) matches, through the engine's directory
// listing, in name order: their host paths and their names in lower case.
struct Matched {
  std::string host_path;
  std::string name;
};
bool match_pattern(const std::string& pattern, std::vector<Matched>& files, std::string& why);

// ---- stored forms (restool_probe.cpp)

// What a file or record holds, from its header bytes, told as the loader tells it apart.
struct Description {
  enum Kind { RAW, RECORD, PACK, ILBM, PBM, PCX, PNG } kind = RAW;
  std::string form;   // "ILBM", "PBM", "PCX", "LZSS record", "pack", "PNG", "raw data"
  bool picture = false;  // a picture the loader converts, or a record holding an image block
  int width = 0, height = 0;
  int planes = 0, bits = 0;  // as stored: planes of bits bits each
  int colours = 0;           // palette entries (CMAP, PCX palette, image block header)
  bool table256 = false;     // PCX: a 256-colour table after the picture data
  bool mask = false;         // ILBM: a mask plane
  bool compressed = false;
  int records = 0;           // packs
  std::string detail;        // more in words ("ByteRun1", "an image block of ...")
  bool one_byte_per_pixel() const { return planes == 1 && bits == 8; }
};
// Describes the bytes of a file (or a record's stored bytes: the file at offset 0).
Description describe_bytes(const Bytes& head, uint64_t file_size);
// Reads what is needed of a host file; false with why when it cannot be read.
bool describe_file(const std::string& host_path, Description& d, std::string& why);
std::string describe_line(const Description& d);  // "ILBM, 320x200, 4 planes, 16 colours"
std::string short_form(const Description& d);     // "ILBM 4P PACKED", for the contact sheet

// ---- packs, record by record (restool_records.cpp)

struct Record {
  uint32_t offset = 0;
  char tag[5] = {};
  uint16_t crc = 0;
  uint32_t stored = 0;
  uint32_t unpacked = 0;
};
struct PackWalk {
  std::vector<Record> records;
  bool whole = true;  // false: stopped at a place that cannot be a record
  std::string stop;   // where and why it stopped
};
// Walks the pack at host_path as the engine indexes it, header by header, and stops at the
// first place that cannot be a record (an unknown tag, a length past the file, an offset the
// index cannot hold). False, with why, when the file cannot be read at all.
bool walk_pack(const std::string& host_path, PackWalk& walk, std::string& why);
// A record's resource, decoded; false with why for a damaged record.
bool read_record(const std::string& host_path, const Record& r, Bytes& out, std::string& why);
// The built-in name whose CRC is crc (a picture or a pack name), or nullptr.
const char* known_name(uint16_t crc);
std::string crc_text(uint16_t crc);
// A CRC written as 0x1234 or in decimal (0 to 65535).
bool parse_crc(const std::string& s, uint16_t& crc);
uint16_t crc_of(const std::string& name);

// ---- pictures (restool_picture.cpp)

// One byte per pixel and a full 8-bit palette: what every picture is turned into for PNG.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height indices
  uint8_t palette[256][3] = {};
  int colours = 0;   // palette entries that belong to the picture
  int layout_planes = 1, layout_bits = 8;  // the layout its block held it in
  std::string form;  // how it was stored: "PBM", "LZSS IN disk1.res", ...
  int highest() const;  // the highest pixel value
};

// Turns a block in its present layout into a Picture (colours of pixel values beyond the
// block's palette come from display_palette). False when the header does not fit the block.
bool block_picture(const uint8_t* block, uint32_t size, bool converted, Picture& picture,
                   std::string& why);
// The size, colours and stored layout of a picture taken from a block, into d (a picture).
void describe_picture(const Picture& picture, Description& d);
// Loads name through the loader in display mode 3 on a fresh machine with the packs of
// options and turns the block into a Picture. False with the reason in why.
// described is what the loose file holds (a name found in a pack is a record).
bool load_picture(const std::string& engine_name, const MachineOptions& options,
                  const Description& described, Picture& picture, std::string& why);
// Writes a picture through the engine's IFF writer: a picture whose pixels are all below 16
// as a four-plane ILBM of its first 16 colours (display mode 0), any other as a PBM of 256
// colours (display mode 3). form gets "ILBM" or "PBM".
bool picture_iff(const Picture& picture, const std::string& host_path, std::string& form,
                 std::string& why);

// ---- PNG (restool_pngio.cpp, restool_sheet.cpp)

bool png_write_indexed(const std::string& path, const Picture& picture, std::string& why);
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

// ---- pictures given on the command line (restool_input.cpp)

struct Input {
  std::string argument;     // as given
  std::string engine_name;  // what the loader opens: the argument, or a PNG's IFF form
  std::string host_path;    // the file on the host, matched without regard to case
  std::string name;         // the picture's name: the base name, a PNG's with ".lbm"
  bool in_pack_only = false;  // a bare name with no loose file: the packs may hold it
  bool png = false;
  bool imported = false;      // a PNG written in the form the loader reads
  std::string png_form;       // what it entered as: "a 16-colour picture ..."
  Description described;
};
// Checks and describes an argument, reading nothing but headers. False, with why ("is a
// directory", "is a pack", "not a picture"), when it cannot be a picture. may_be_in_pack lets
// a bare name that is no file through, for the packs to hold.
bool prepare_input(const std::string& argument, Input& input, bool may_be_in_pack,
                   std::string& why);
// Reads a PNG input and writes it in the form the loader reads, which it then loads.
bool import_png(Input& input, std::string& why);
// Whether an output file may be replaced: missing, or a writable picture (IFF, PCX, PNG, a
// record holding an image block), or the input itself. Prints the error when not: a
// read-only file, a directory, a pack or any other file is never replaced.
bool replaceable_output(const std::string& output, const std::string& input_host);
// The name to hand to the engine for a command-line argument: a bare name stays as it is
// (looked up in the packs by its CRC, then found in drive C:); anything with a directory
// becomes an absolute host path.
std::string engine_name(const std::string& argument);
// Warns about an argument given twice and about two inputs with the same output name; true
// for a repeat, which is to be skipped.
class OutputNames {
 public:
  bool repeated(const std::string& input_host, const std::string& argument,
                const std::string& output);

 private:
  std::vector<std::string> inputs_, arguments_, outputs_;
};

// ---- commands (restool_cmd_*.cpp)

int cmd_list(const std::vector<std::string>& packs);
struct ExtractOptions {
  std::string pack;
  std::vector<std::string> names;
  bool all = false;
  std::string as = "raw";  // raw, ilbm or png
  std::string out_dir = ".";
};
int cmd_extract(const ExtractOptions& o);
int cmd_crc(const std::vector<std::string>& names);
struct PackOptions {
  std::string out;
  std::vector<std::string> patterns;
  bool picture = false;
  bool mode_given = false;
  MachineOptions machine;
};
int cmd_pack(const PackOptions& o);
struct ConvertOptions {
  std::vector<std::string> files;
  MachineOptions machine;
  std::string out_dir = ".";
  bool out_given = false;
  bool in_place = false;
};
int cmd_convert(const ConvertOptions& o);
struct PngOptions {
  std::vector<std::string> files;
  MachineOptions machine;
  std::string out_dir = ".";
  std::string sheet, title;
};
int cmd_png(const PngOptions& o);
int cmd_names(const std::string& dir);
int cmd_info(const std::vector<std::string>& files, const MachineOptions& machine);
