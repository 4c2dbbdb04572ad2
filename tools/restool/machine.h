// restool: the simulated machine and the engine on it (engine.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "files.h"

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
// The largest block the machine can ever hold: its whole arena, with the most far heap. No
// load makes a larger one, so nothing larger is ever read or written for one.
uint32_t largest_block();
// "" when size bytes fit the largest block, else why they never load ("2147483648 bytes, more
// than the largest block the engine's machine can hold (851964 bytes): no load takes them").
std::string beyond_largest_block(uint64_t size);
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
// The loader's look at a resource in display mode `mode` (res_inspect): on the running
// machine, through its packs as a load would go; else on a bare one, drive C: the working
// directory.
ResInspection engine_inspect(const std::string& engine_name, int mode);
// "Error 12 (sentence): reason" for a look that says the resource does not load.
std::string inspection_why(const ResInspection& inspection);
void engine_free(BlockHandle h);
// Whether artconv's writer would write the block (image_iff_writable).
bool engine_writable(BlockHandle h);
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

// Where a load of name goes on the running machine (res_find): the pack and the record's
// number in it, or the loose file on the drive that has it.
ResFound engine_find(const std::string& name);
// The last part of the name of the file found as its directory holds it (its real case), ""
// when it was not found.
std::string engine_real_name(const ResFound& found);
// What the index made of options.packs[i] on the running machine: its records and where its
// walk ended (pack 0 for a pack that is no file, or that the index refused).
const PackReport& machine_pack(size_t i);
// A host file opened for reading through the engine's file services (dos_close it), for the
// engine's own walks over a file; the engine is started first where no piece of work has.
int16_t engine_open_host(const std::string& host_path);

// The files a DOS wildcard pattern (its last part) matches, found as the engine's directory
// listing finds them (plain files with 8.3 names), in name order: their host paths and their
// names in lower case. Bounded by nothing but the directory: no list block is allocated.
struct Matched {
  std::string host_path;
  std::string name;
};
bool match_pattern(const std::string& pattern, std::vector<Matched>& files, std::string& why);
