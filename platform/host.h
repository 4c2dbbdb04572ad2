// The host interface: every call the platform layer makes to the operating system under it,
// and nothing more. The DOS rules (file handles, the drive table, 8.3 names, case-blind
// matching, read-ahead, the simulated machine) are written once above it, in files.cpp,
// drives.cpp, find.cpp and machine.cpp; a host is one file that implements the functions
// below (host_posix.cpp for Linux and other POSIX systems). Nothing outside platform/
// includes this header.
//
// What every host must do:
// - Paths are byte strings as the platform builds them: a drive's directory as it was mapped,
//   then the parts of a name joined by '/'; relative paths are relative to the process's
//   working directory. A host whose own separator differs accepts '/' as well.
// - A file is a small non-negative number of the host's choosing; -1 is none, or failure.
// - A call that a signal interrupts is retried; no call waits on anything but the disk, and
//   none throws.
// - A file is never opened through to anything but a plain file (a directory, device or pipe
//   is refused, and the refusal never blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The longest path (in bytes, less its terminating NUL) and the longest single name the host
// takes; the platform refuses longer ones before it calls the host.
extern const uint32_t host_path_max;
extern const uint32_t host_name_max;

// ---------------------------------------------------------------------------------------
// What stands at a path.

enum HostKind : uint8_t { HOST_NOTHING, HOST_FILE, HOST_DIRECTORY, HOST_OTHER };
struct HostEntry {
  HostKind kind;   // what the path leads to, links followed (HOST_NOTHING for a dangling one)
  bool link;       // the path itself is a symbolic link
  bool read_only;  // a plain file (not a link) that this process may not write
  int64_t size;    // a plain file's length in bytes
  // What host_replace_open needs to make the new file as the old one was: on a POSIX host
  // the permission bits (with setuid, setgid and sticky), owner and group. Another host
  // keeps here what it needs, or nothing.
  uint32_t mode;
  uint32_t owner;
  uint32_t group;
};
// False when nothing at all stands at the path (e.kind HOST_NOTHING, e.link false); true
// otherwise, a dangling link included. Something that stands there but cannot be reached
// (no permission to search the directory) is HOST_OTHER.
bool host_look(const char* path, HostEntry& e);

// ---------------------------------------------------------------------------------------
// Files. The platform keeps each file's position itself: every read and write names its
// offset, so no call moves or asks for a position.

enum HostOpen {
  HOST_READ,    // an existing plain file, read only; a link to one is followed
  HOST_UPDATE,  // read and write; a missing file is created (read and write for everyone the
                // host's default permissions allow), an existing one keeps its bytes and
                // length; a symbolic link at the path is never followed: the open fails
};
// A file, or -1. What stands at the path goes to e when it is given, as host_look would
// describe it: kind HOST_FILE, its size, and link set when the path is a link that the
// open followed (then the rest describes the file it leads to).
int host_open(const char* path, HostOpen how, HostEntry* e);
// Reads up to count bytes from offset: the number read (fewer only at the end of the file),
// 0 at or past the end, -1 on failure.
int64_t host_read(int file, void* buffer, uint32_t count, int64_t offset);
// Writes the pieces (1 to HOST_PIECES_MAX) one after the other from offset: their whole
// length, or fewer bytes when the disk took only those (full), or -1 when it took none.
struct HostPiece {
  const void* data;
  uint32_t size;
};
constexpr int HOST_PIECES_MAX = 4;
int64_t host_write(int file, const HostPiece* pieces, int count, int64_t offset);
// The file's length in bytes, or -1.
int64_t host_file_size(int file);
// 0, or -1 when the host reports a failure on closing (the first news of a write the disk
// did not take). The file is closed either way.
int host_close(int file);

// ---------------------------------------------------------------------------------------
// Replacing a file whole: a new file beside it, renamed over it in one step.

// A new, empty file in target's directory, open for reading and writing, that is to take
// target's place; `old` is what host_look said of target. Its name starts with
// HOST_TEMP_PREFIX, is hidden from directory searches and collides with no other run's (the
// host tries another name when one is taken). When old is a plain file the new file gets its
// permission bits, owner and group; where the host does not allow that owner or group, the
// bits that would pass their rights on (setuid, setgid) are dropped. It is never open to
// more users than the final file will be, not even for a moment.
// Until commit or abandon the file is removed should the process be ended by an interrupt,
// termination or hang-up signal, or by exit. The first call for a directory also removes
// the files that earlier runs of the program left there when they were killed (their
// process gone). -1 when the file cannot be made, or when the directory lets files be made
// but not renamed or removed (append-only), where a replacement could only be left behind.
int host_replace_open(const char* target, const HostEntry& old);
// Closes the file and puts it in target's place in one step (a link at target is replaced
// itself): 0; or -1 with target exactly as it was and the new file removed. Nothing is
// flushed to the disk first: the rename is as durable as the host's file system makes it.
int host_replace_commit(int file, const char* target);
// Closes the file and removes it.
void host_replace_abandon(int file);

// The start of the names of host_replace_open's files.
constexpr char HOST_TEMP_PREFIX[] = ".~artconv-";

// A new directory of the process's own in the host's folder for temporary files, its name
// made from stem: its path in path, or false. It is removed with everything in it at exit
// and when an interrupt, termination or hang-up signal ends the process; the first call
// also removes the directories of this stem that killed runs left behind (their process
// gone). What is put in it must be plain files, not directories.
bool host_scratch_dir(const char* stem, std::string& path);

// ---------------------------------------------------------------------------------------
// Directories.

// Every name the directory holds (its own entries "." and ".." may be among them), in the
// host's order; false when it cannot be read.
bool host_list(const char* dir, std::vector<std::string>& names);
// Whether the directory exists and this process may read and search it, without reading its
// names.
bool host_directory_usable(const char* dir);

// A watch on a directory's names, for keeping a listing: every change to its names made
// after host_watch returns is reported by host_watch_next, the host having queued it before
// the call that made the change returned. What was queued before the watch is not reported.
// The platform keeps at most one watch at a time. -1 where the host has no such watch (then
// nothing is kept between searches).
int host_watch(const char* dir);
struct HostChange {
  bool arrived;      // a name created or moved in; otherwise one removed or moved away, or
                     // (name empty) the directory itself removed or moved
  std::string name;  // the name, in the watched directory
};
// The watch's next queued change: 1 with it in change, 0 when none is queued, -1 when changes
// may have been lost (the host's queue overflowed, or the watch failed).
int host_watch_next(int watch, HostChange& change);
void host_unwatch(int watch);

// ---------------------------------------------------------------------------------------
// Memory.

// size bytes of zeroed memory that the host provides page by page as they are first touched,
// so that what is never used costs nothing; nullptr when the host cannot give that much.
void* host_pages(size_t size);
// Gives back what host_pages gave (the same size); nullptr is ignored.
void host_pages_release(void* pages, size_t size);

// ---------------------------------------------------------------------------------------
// Host paths for tools.

// The name by which the DOS services reach an absolute host path. They take a name that
// starts with '/' for a host path, so a host whose absolute paths start otherwise (Windows:
// "C:/...", "C:\...") puts a '/' before them; a POSIX host gives the path as it is.
std::string host_path_name(const std::string& path);
// The host path such a name resolves to, as the host's other calls and a tool's own take it:
// the reverse of host_path_name (a path as it is where the host needs no change).
std::string host_path_of_name(const std::string& path);
// True when both paths reach the same file: the very same entry, or the same file through
// links.
bool host_same_file(const char* a, const char* b);
// What names the file a path leads to (links followed) among all the host's files: a device
// (volume) and a file number on it. False when nothing can be reached there.
bool host_file_identity(const char* path, uint64_t& device, uint64_t& file);
// Whether the process's standard output (stream 1) or standard error (2) is a terminal, where
// a person watches, rather than a file or a pipe.
bool host_is_terminal(int stream);
