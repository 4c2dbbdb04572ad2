// The machine's controls for tests, fuzzers and tools, beside the services the engine calls
// (platform.h): the settings in force, the drive table's directories, host paths, services
// the engine does not call (open for update, a whole file written safely), the simulated
// extended memory and the record of block moves, console capture and fault injection. No
// engine module includes this header (the layer check says so).
#pragma once

#include <string>

#include "platform/platform.h"

// The settings plat_init started the machine with.
const PlatformSettings& plat_settings();

// The host directory of drive d, or nullptr.
const char* plat_drive_dir(uint8_t d);

// The host path a name stands for, each part matched without regard to case as the opens
// match it (a part with no match kept as given): the file an open or a replacement would
// reach, in the host's own form. False for a name no drive serves. For tools that name the
// file they touched.
bool plat_host_path(const char* name, std::string& path);

// The name by which the DOS services reach an absolute host path (as a tool's own calls and
// std::filesystem write it), for every service that takes a name: the path itself on POSIX
// hosts; on Windows a '/' before "C:/...", as "C:" alone names a DOS drive.
std::string plat_host_name(const std::string& host_path);

// What stands at a host path, as the platform's own replacement sees it: a link is not
// followed (link is set, kind is what it leads to, nothing for a dangling one); read_only is
// a plain file that this process may not write. On Windows only the exact name counts: one
// the system finds under another case is nothing there (plat_host_path gives the real one).
struct PlatEntry {
  enum Kind { NOTHING, FILE, DIRECTORY, OTHER } kind;
  bool link;
  bool read_only;
};
PlatEntry plat_host_look(const std::string& host_path);
// True when both host paths reach the same file: the very same entry, or one file through
// links.
bool plat_same_file(const std::string& a, const std::string& b);
// The device (volume) and file number of the file a host path leads to (links followed),
// which tell it from every other file; false when nothing can be reached there.
bool plat_file_identity(const std::string& host_path, uint64_t& device, uint64_t& file);
// Whether standard output (stream 1) or standard error (2) is a terminal a person watches.
bool plat_is_terminal(int stream);

// Open for update: read and write; a missing file is created with read and write
// permission; an existing file keeps its contents and length; the position is at the start.
// A symbolic link at the name is never followed: the open fails.
int16_t dos_open_update(const char* name);

// A whole file written through dos_replace_open in pieces of at most DOS_WRITE_MAX bytes: 0,
// or -1 with the named file as it was.
int plat_write_file(const char* name, const void* data, uint32_t size);

// A new directory of this process's own for a tool's temporary files, in the host's folder
// for them ($TMPDIR, else /tmp on a POSIX host), its name made from stem: its path, or
// false. It is removed with the files in it at exit and when an interrupt, termination or
// hang-up signal ends the process, and the directories that killed runs of the same stem
// left behind are removed at the first call. Only plain files may be put in it. Every later
// call gives the same directory.
bool plat_scratch_dir(const char* stem, std::string& path);

// The simulated extended memory: linear address 0x100000 is byte 0.
uint8_t* plat_extended();
// Every block-move call is counted and the last 64 are kept.
struct BlockMoveCall {
  uint16_t words;
  uint8_t table[48];
};
uint32_t plat_block_move_count();
const BlockMoveCall* plat_block_move_call(uint32_t i);  // i < 64 counts back from the latest

// While capture is on, console output goes to a string instead of standard output.
void con_capture_begin();
std::string con_capture_end();

// Fault injection: the n-th next call (1 = the very next) of the chosen service fails as a
// broken disk would make it fail. FAULT_SHORT_WRITE makes that write store only half of its
// bytes and report the shorter count; FAULT_COMMIT makes dos_replace_commit fail as a full
// disk or a failed rename would. n = 0 disarms.
enum PlatFault {
  FAULT_OPEN,
  FAULT_READ,
  FAULT_WRITE,
  FAULT_SHORT_WRITE,
  FAULT_COMMIT,
  FAULT_COUNT
};
void plat_fail(PlatFault fault, uint32_t n);
