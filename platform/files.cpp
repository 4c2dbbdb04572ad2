// DOS file handles over host files: a fixed table of 20 slots, handles 5 to 24
// (0 to 4 are the standard devices under DOS), the lowest free one given first.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {

constexpr int FILE_SLOTS = 20;
constexpr int16_t FIRST_HANDLE = 5;

// Reads are served from a read-ahead buffer per handle, so that the engine's many small
// reads (a chunk scan reads two bytes at a time) do not each cost a host call. What a
// caller sees is exactly what unbuffered reads would give: the handle's position is
// `pos`, seeks inside the buffered range only move it, a write first puts the host
// position back at `pos` and drops the buffer, and a write through any handle makes every
// other handle's buffered bytes stale (they are dropped before the next read).
constexpr uint32_t READ_AHEAD = 4096;

struct ReadBuffer {
  bool valid;        // bytes [start, start + length) of the file are in data
  uint64_t written;  // the write count when they were read
  int64_t start;     // file offset of data[0]; the host position is start + length
  uint32_t length;
  int64_t pos;  // the handle's position, start <= pos <= start + length
  uint8_t data[READ_AHEAD];
};

// fd[i] is the host file behind handle FIRST_HANDLE + i, or -1. Every host call on a file
// goes through this table, so its host position can be followed here instead of asked for:
// host_pos[i] is it, or -1 when not known (after a failed call).
//
// A handle from dos_replace_open writes a new file that is to replace target[i], the host
// path it replaces on commit (empty for every other handle).
struct FileTable {
  int fd[FILE_SLOTS];
  int64_t host_pos[FILE_SLOTS];
  ReadBuffer read[FILE_SLOTS];
  std::string target[FILE_SLOTS];
  uint64_t writes;  // writes through any handle so far
  bool ready;       // fd[] set to -1 (a zero-initialised table would hold file 0)
};

FileTable files = {};

void ensure_table() {
  plat_ensure_started();
  if (files.ready) return;
  for (int& f : files.fd) f = -1;
  for (ReadBuffer& b : files.read) b.valid = false;
  files.ready = true;
}

int host_fd(int16_t handle) {
  ensure_table();
  if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return -1;
  return files.fd[handle - FIRST_HANDLE];
}

ReadBuffer& read_buffer(int16_t handle) {
  return files.read[handle - FIRST_HANDLE];
}

int64_t& host_position(int16_t handle) {
  return files.host_pos[handle - FIRST_HANDLE];
}

// The host position of fd: as followed, else asked for.
int64_t host_position_of(int fd, int64_t& known) {
  if (known < 0) known = host_seek(fd, 0, true);
  return known;
}

// Drops the buffer and puts the host position back at the handle's position. False when
// the host refuses the seek (it does not for a regular file at a position it reported).
bool drop_buffer(int fd, ReadBuffer& b, int64_t& known) {
  if (!b.valid) return true;
  b.valid = false;
  if (b.pos == b.start + b.length) return true;
  known = host_seek(fd, b.pos, false) >= 0 ? b.pos : -1;
  return known >= 0;
}

// The handle's position: from the buffer when there is one, else the host's.
int64_t handle_position(int fd, const ReadBuffer& b, int64_t& known) {
  if (b.valid) return b.pos;
  return host_position_of(fd, known);
}

int free_slot() {
  int slot = 0;
  while (slot < FILE_SLOTS && files.fd[slot] != -1) slot++;
  return slot;
}

int16_t take_slot(int slot, int fd) {
  files.fd[slot] = fd;
  files.host_pos[slot] = 0;  // a new host file starts at 0
  files.read[slot].valid = false;
  files.target[slot].clear();
  return int16_t(FIRST_HANDLE + slot);
}

// The first steps of every open: an injected open fault, a free slot, the host path of the
// name, and what stands there when entry is given. The slot, or -1 where the open fails.
int open_slot(const char* name, std::string& path, HostEntry* entry) {
  ensure_table();
  if (plat_fault_hit(FAULT_OPEN)) return -1;
  const int slot = free_slot();
  if (slot == FILE_SLOTS) return -1;
  return dos_resolve(name, path, false, entry) ? slot : -1;
}

// Anything but a plain file (a directory, device or pipe) is refused, as DOS refuses to open
// a directory; the host refuses it too, without blocking on a pipe.
int16_t open_with(const char* name, HostOpen how) {
  std::string path;
  const int slot = open_slot(name, path, nullptr);
  if (slot < 0) return -1;
  const int fd = host_open(path.c_str(), how);
  if (how == HOST_UPDATE) dos_note_created(path, fd >= 0);
  return fd < 0 ? -1 : take_slot(slot, fd);
}

// Closes a handle's host file; a replacement that is not committed is abandoned, its new
// file removed.
void release_slot(int slot) {
  const int fd = files.fd[slot];
  files.fd[slot] = -1;
  files.read[slot].valid = false;
  if (fd != -1) {
    if (files.target[slot].empty()) {
      host_close(fd);
    } else {
      host_replace_abandon(fd);
    }
  }
  files.target[slot].clear();
}

// The slot of a handle from dos_replace_open, or -1.
int replace_slot(int16_t handle) {
  ensure_table();
  if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return -1;
  const int slot = handle - FIRST_HANDLE;
  return files.fd[slot] != -1 && !files.target[slot].empty() ? slot : -1;
}

}  // namespace

void files_reset() {
  if (files.ready) {
    for (int slot = 0; slot < FILE_SLOTS; slot++) release_slot(slot);
  } else {
    for (int& f : files.fd) f = -1;
    files.ready = true;
  }
  for (ReadBuffer& b : files.read) b.valid = false;
  files.writes = 0;
  drives_reset();
  find_reset();
}

bool plat_host_path(const char* name, std::string& path) {
  if (!dos_resolve(name, path)) return false;
  path = host_path_of_name(path);
  return true;
}

std::string plat_host_name(const std::string& host_path) {
  return host_path_name(host_path);
}

PlatEntry plat_host_look(const std::string& host_path) {
  HostEntry e;
  if (!host_look(host_path.c_str(), e)) return {PlatEntry::NOTHING, false, false};
  const PlatEntry::Kind kind = e.kind == HOST_FILE        ? PlatEntry::FILE
                               : e.kind == HOST_DIRECTORY ? PlatEntry::DIRECTORY
                               : e.kind == HOST_OTHER     ? PlatEntry::OTHER
                                                          : PlatEntry::NOTHING;
  return {kind, e.link, e.read_only};
}

bool plat_same_file(const std::string& a, const std::string& b) {
  return host_same_file(a.c_str(), b.c_str());
}

bool plat_file_identity(const std::string& host_path, uint64_t& device, uint64_t& file) {
  return host_file_identity(host_path.c_str(), device, file);
}

bool plat_is_terminal(int stream) {
  return host_is_terminal(stream);
}

int16_t dos_open_read(const char* name) {
  return open_with(name, HOST_READ);
}

// An existing file keeps its bytes and length; a write never goes through a link, and a
// dangling one never creates the file it names.
int16_t dos_open_update(const char* name) {
  return open_with(name, HOST_UPDATE);
}

// What stands at the name decides: nothing, a plain file that may be written (the new file
// is made as it was), or a link (replaced itself, whatever it leads to). Anything else, a
// read-only file among them, is refused.
int16_t dos_replace_open(const char* name) {
  std::string target;
  HostEntry old;
  const int slot = open_slot(name, target, &old);
  if (slot < 0) return -1;
  const bool plain = !old.link && old.kind == HOST_FILE;
  const bool fresh = !old.link && old.kind == HOST_NOTHING;
  if (!(old.link || fresh || (plain && !old.read_only))) return -1;
  const int fd = host_replace_open(target.c_str(), old);
  if (fd < 0) return -1;
  const int16_t h = take_slot(slot, fd);
  files.target[slot] = target;
  return h;
}

int dos_replace_commit(int16_t handle) {
  const int slot = replace_slot(handle);
  if (slot < 0) return -1;
  const int fd = files.fd[slot];
  files.fd[slot] = -1;
  int done = -1;
  if (plat_fault_hit(FAULT_COMMIT)) {
    host_replace_abandon(fd);
  } else {
    done = host_replace_commit(fd, files.target[slot].c_str());
  }
  if (done == 0) dos_note_created(files.target[slot], true);
  release_slot(slot);
  return done;
}

void dos_replace_abandon(int16_t handle) {
  const int slot = replace_slot(handle);
  if (slot >= 0) release_slot(slot);
}

int plat_write_file(const char* name, const void* data, uint32_t size) {
  const int16_t h = dos_replace_open(name);
  if (h < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = size - done < DOS_WRITE_MAX ? size - done : DOS_WRITE_MAX;
    if (dos_write(h, p + done, uint16_t(piece)) != int32_t(piece)) {
      dos_replace_abandon(h);
      return -1;
    }
    done += piece;
  }
  return dos_replace_commit(h);
}

int32_t dos_read(int16_t handle, void* buffer, uint16_t count) {
  int fd = host_fd(handle);
  if (plat_fault_hit(FAULT_READ)) return -1;
  if (fd < 0) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  ReadBuffer& b = read_buffer(handle);
  int64_t& known = host_position(handle);
  if (b.valid && b.written != files.writes && !drop_buffer(fd, b, known)) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (b.valid && b.pos < b.start + b.length) {
      const uint32_t at = uint32_t(b.pos - b.start);
      const uint32_t n = b.length - at < count - done ? b.length - at : count - done;
      std::memcpy(out + done, b.data + at, n);
      b.pos += n;
      done += n;
      continue;
    }
    // The buffer is used up (or there is none): the host position is the handle's.
    const uint32_t want = count - done;
    if (want >= READ_AHEAD) {
      b.valid = false;
      const int64_t n = host_read(fd, out + done, want);
      if (n < 0) {
        known = -1;
        return done > 0 ? int32_t(done) : -1;
      }
      if (n == 0) break;
      if (known >= 0) known += n;
      done += uint32_t(n);
      continue;
    }
    const int64_t at = b.valid ? b.pos : host_position_of(fd, known);
    b.valid = false;
    if (at < 0) return done > 0 ? int32_t(done) : -1;
    const int64_t n = host_read(fd, b.data, READ_AHEAD);
    if (n < 0) {
      known = -1;
      return done > 0 ? int32_t(done) : -1;
    }
    if (n == 0) break;
    known = at + n;
    b.valid = true;
    b.written = files.writes;
    b.start = b.pos = at;
    b.length = uint32_t(n);
  }
  return int32_t(done);
}

int32_t dos_write(int16_t handle, const void* buffer, uint16_t count) {
  int fd = host_fd(handle);
  if (plat_fault_hit(FAULT_WRITE)) return -1;
  bool short_write = plat_fault_hit(FAULT_SHORT_WRITE);
  if (fd < 0 || count > DOS_WRITE_MAX) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  int64_t& known = host_position(handle);
  if (!drop_buffer(fd, read_buffer(handle), known)) return -1;
  files.writes++;
  // A full disk stores what fits and reports the shorter count.
  uint32_t want = short_write ? count / 2u : count;
  auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t n = host_write(fd, in, want);
  if (n < 0) {
    known = -1;
    return -1;
  }
  if (known >= 0) known += n;
  return int32_t(n);
}

int32_t dos_seek(int16_t handle, int32_t offset, int whence) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  ReadBuffer& b = read_buffer(handle);
  int64_t& known = host_position(handle);
  int64_t base = 0;
  if (whence == SEEK_FROM_CURRENT) {
    const int64_t cur = handle_position(fd, b, known);
    if (cur < 0) return -1;
    base = cur;
  } else if (whence != SEEK_FROM_START) {
    return -1;
  }
  int64_t target = base + offset;
  // Positions are reported as signed 32-bit numbers, so neither end may be passed.
  if (target < 0 || target > INT32_MAX) return -1;
  if (b.valid && target >= b.start && target <= b.start + b.length) {
    b.pos = target;
    return int32_t(target);
  }
  b.valid = false;
  if (host_seek(fd, target, false) < 0) {
    known = -1;
    return -1;
  }
  known = target;
  return int32_t(target);
}

int dos_eof(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  const int64_t cur = handle_position(fd, read_buffer(handle), host_position(handle));
  const int64_t size = cur < 0 ? -1 : host_file_size(fd);
  if (size < 0) return -1;
  return cur >= size ? 1 : 0;
}

int32_t dos_file_length(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  const int64_t size = host_file_size(fd);
  if (size < 0 || size > INT32_MAX) return -1;
  return int32_t(size);
}

// Closing a replacement without committing it abandons it: the named file stays as it was.
int dos_close(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  release_slot(handle - FIRST_HANDLE);
  return 0;
}
