// What the engine calls of the machine it runs on: the DOS file, drive and directory
// services, the BIOS equipment list, extended-memory and video services, the colour text
// screen, the run-time far heap, console output and program termination, and the start of
// the simulated machine. Tests, fuzzers and tools reach the machine's controls (fault
// injection, console capture, the block-move record, host paths) through
// "platform/controls.h"; no engine module includes that.
//
// Every service is simulated: drives are host directories, the far heap and extended memory
// are zeroed pages at fixed linear addresses, the text screen is a cell buffer. The calls to
// the host sit behind platform/host.h; nothing above platform/ includes a host header.
#pragma once

#include <cstdarg>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Settings of the simulated machine.

struct PlatformSettings {
  uint32_t far_heap_free;   // bytes the far heap reports free (default 600 KiB)
  uint32_t far_heap_base;   // linear address of the far heap's first byte (default 0x20004)
  uint16_t ext_memory_kb;   // KB of extended memory above 1 MB (default 3072; 0 = none)
  uint8_t diskette_drives;  // number of diskette drives in the equipment list, 1 to 4 (default 1)
  // Whether a directory's names, once read for a case-blind match, are kept for the next
  // match under a watch for changes (default true). Off, every such match reads the
  // directory again: the plain path, the one a host without change watches takes.
  bool watch_directories;
};

PlatformSettings plat_default_settings();
// The defaults, overridden by the environment variables ARTCONV_FAR_HEAP (bytes),
// ARTCONV_EXT_KB and ARTCONV_DISKETTES where they are set to a valid number.
PlatformSettings plat_settings_from_env();

// Starts the simulated machine from a clean state: every file closed, the far heap empty,
// extended memory zeroed, no drive mapped, current drive C:, console capture off, no
// fault armed, text screen blank. Tests call it first.
void plat_init(const PlatformSettings& settings);

// ---------------------------------------------------------------------------------------
// Drives. Drive numbers count from 0 (A:). A drive is usable only when it is mapped to a
// host directory; unmapped drives fail every test and every open.

constexpr uint8_t DRIVE_A = 0, DRIVE_B = 1, DRIVE_C = 2, DRIVE_D = 3, DRIVE_E = 4;

// Maps drive d to a host directory (nullptr removes the mapping). Up to 26 drives.
void plat_map_drive(uint8_t d, const char* host_dir);

uint8_t dos_get_drive();
void dos_set_drive(uint8_t d);

// Parse-file-name (INT 21h function 29h, AL = 06h) of a "X:" string: returns the AL the
// service gives back, 0xFF for a drive with no mapping, else 0.
uint8_t dos_parse_drive(const char* drive_text);
// Absolute disk read of logical sector 0 (INT 25h) into a 512-byte buffer: 0 when the
// drive's directory can be read, -1 otherwise.
int dos_read_sector0(uint8_t drive, uint8_t* buffer512);
// BIOS equipment list (INT 11h): bits 6-7 hold the diskette drive count less one; bit 0 is
// set when there is any diskette drive.
uint16_t bios_equipment_list();

// ---------------------------------------------------------------------------------------
// Files. Names are DOS names relative to the current directory of the current drive, with
// an optional "X:" drive prefix and '\' or '/' between directories; every part of a name is
// matched without regard to case, so an existing file is always found and written in place
// whatever case its host name has. A name starting with '/' is a host path, and one starting
// with "./" a host path relative to the working directory (both still matched without regard
// to case), for tools that take host paths.
// Handles are small integers from 5 up, as DOS gives them; -1 is failure.

// The most bytes one write takes: the engine writes larger files in pieces of this size.
constexpr uint16_t DOS_WRITE_MAX = 32768;

int16_t dos_open_read(const char* name);

// Writing a file whole without ever putting its old content at risk. dos_replace_open gives
// a handle on a new, empty temporary file in the directory of the named file (hidden, so no
// search finds it); what is written through the handle replaces the named file, by one
// rename, only when dos_replace_commit closes it without error. The named file keeps the
// host name it has (matched without regard to case) and its permission bits; a symbolic
// link at the name is replaced by the new file, never written through. The open fails for
// a read-only file, a directory or anything else that is not a plain file or a link.
// dos_replace_abandon (and dos_close, and a reset) removes the temporary file and leaves
// the named file exactly as it was; so does a commit that fails.
int16_t dos_replace_open(const char* name);
// 0 when the named file now holds what was written; -1 (nothing changed) otherwise.
int dos_replace_commit(int16_t handle);
void dos_replace_abandon(int16_t handle);
// Reads up to count bytes: the number read, 0 at the end of the file, -1 on failure.
int32_t dos_read(int16_t handle, void* buffer, uint16_t count);
// Writes count bytes (at most DOS_WRITE_MAX): the number written (less on a full disk), -1
// on failure.
int32_t dos_write(int16_t handle, const void* buffer, uint16_t count);
constexpr int SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1;
// The new position, or -1.
int32_t dos_seek(int16_t handle, int32_t offset, int whence);
// 1 when the position is at (or past) the end, 0 when not, -1 on a bad handle.
int dos_eof(int16_t handle);
// The file's length in bytes, or -1.
int32_t dos_file_length(int16_t handle);
int dos_close(int16_t handle);

// ---------------------------------------------------------------------------------------
// Find-first / find-next over the directory a pattern names, with the DOS wildcards '*' and
// '?'. Attribute 0 finds plain files only (no directories, no hidden or system files: on
// the host, names starting with '.' are hidden). Only names that fit 8.3 are found; the
// name field holds the name in upper case with its dot, NUL-terminated, as DOS gives it.

struct FindRecord {
  char name[13];
  // Search state, owned by the platform.
  uint32_t position;
  int32_t search;
};
// 0 when a file was found, -1 when none.
int dos_find_first(const char* pattern, uint8_t attribute, FindRecord* record);
int dos_find_next(FindRecord* record);

// ---------------------------------------------------------------------------------------
// Run-time far heap: one arena-sized allocation, at a linear address below 0x100000.

struct FarPointer {
  uint8_t* ptr;     // nullptr on failure
  uint32_t linear;  // linear address of ptr[0]
};
// Bytes free above the highest allocation.
uint32_t farheap_free();
// The memory comes zeroed.
FarPointer farheap_alloc(uint32_t size);
void farheap_release(FarPointer p);
// The host pointer of a conventional linear address inside the current far heap
// allocation (size bytes from it must lie inside too), or nullptr.
uint8_t* plat_conventional(uint32_t linear, uint32_t size);

// ---------------------------------------------------------------------------------------
// BIOS extended memory (INT 15h). Simulated by zeroed memory that stands for the linear
// addresses from 0x100000 up.

// Function 88h: returns the carry flag (0 = accepted) and the KB above 1 MB in *kb.
int bios_ext_memory_size(uint16_t* kb);
// Function 87h: copies words 16-bit words as the 48-byte descriptor table says (source
// descriptor at 16, destination at 24; 24-bit addresses); returns AH (0 on success). Either
// side may be conventional memory of the far heap or simulated extended memory.
uint8_t bios_block_move(uint16_t words, const uint8_t* table48);

// ---------------------------------------------------------------------------------------
// Video BIOS probe (INT 10h AH = 12h, BL = 32h, AL = 0): returns AL. This host has no
// adapter, so AL comes back unchanged (0).
uint8_t bios_video_probe();

// The colour text screen at B800h: 80 x 25 cells of (character, attribute), blank at start.
constexpr int TEXT_COLUMNS = 80, TEXT_ROWS = 25;
uint8_t* text_screen();

// ---------------------------------------------------------------------------------------
// Console output (standard output) and termination.

void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void con_write(const char* text);
[[noreturn]] void plat_exit(int status);
