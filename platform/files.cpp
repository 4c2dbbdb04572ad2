// DOS file handles over host file descriptors: a fixed table of 20 slots, handles 5 to 24
// (0 to 4 are the standard devices under DOS), the lowest free one given first.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host.h"

namespace {

constexpr int FILE_SLOTS = 20;
constexpr int16_t FIRST_HANDLE = 5;
constexpr uint16_t WRITE_LIMIT = 32768;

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

// fd[i] is the host descriptor behind handle FIRST_HANDLE + i, or -1. Every host call on a
// descriptor goes through this table, so its host position can be followed here instead of
// asked for: host_pos[i] is it, or -1 when not known (after a failed call).
//
// A handle from dos_replace_open writes a temporary file: temp[i] is its host path and
// target[i] the path it replaces on commit (both empty for every other handle).
struct FileTable {
  int fd[FILE_SLOTS];
  int64_t host_pos[FILE_SLOTS];
  ReadBuffer read[FILE_SLOTS];
  std::string temp[FILE_SLOTS];
  std::string target[FILE_SLOTS];
  uint64_t writes;       // writes through any handle so far
  uint32_t temp_count;   // temporary files made so far, for their unique names
  bool ready;            // fd[] set to -1 (a zero-initialised table would hold descriptor 0)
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
  if (known < 0) known = int64_t(lseek(fd, 0, SEEK_CUR));
  return known;
}

// Drops the buffer and puts the host position back at the handle's position. False when
// the host refuses the seek (it does not for a regular file at a position it reported).
bool drop_buffer(int fd, ReadBuffer& b, int64_t& known) {
  if (!b.valid) return true;
  b.valid = false;
  if (b.pos == b.start + b.length) return true;
  known = lseek(fd, off_t(b.pos), SEEK_SET) >= 0 ? b.pos : -1;
  return known >= 0;
}

// The handle's position: from the buffer when there is one, else the host's.
int64_t handle_position(int fd, const ReadBuffer& b, int64_t& known) {
  if (b.valid) return b.pos;
  return host_position_of(fd, known);
}

// One host read of up to count bytes at the host position, retried on EINTR: the number
// read, 0 at the end, -1 on failure.
ssize_t host_read(int fd, uint8_t* out, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, out, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

int free_slot() {
  int slot = 0;
  while (slot < FILE_SLOTS && files.fd[slot] != -1) slot++;
  return slot;
}

int host_open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int16_t take_slot(int slot, int fd) {
  // O_NONBLOCK stays set: it changes nothing in reads and writes of a regular file.
  files.fd[slot] = fd;
  files.host_pos[slot] = 0;  // no O_APPEND: a new descriptor starts at 0
  files.read[slot].valid = false;
  files.temp[slot].clear();
  files.target[slot].clear();
  return int16_t(FIRST_HANDLE + slot);
}

// The first steps of every open: an injected open fault, a free slot, the host path of the
// name. The slot, or -1 where the open fails.
int open_slot(const char* name, std::string& path) {
  ensure_table();
  if (plat_fault_hit(FAULT_OPEN)) return -1;
  const int slot = free_slot();
  if (slot == FILE_SLOTS) return -1;
  return host_resolve(name, path) ? slot : -1;
}

int16_t open_with(const char* name, int flags) {
  std::string path;
  const int slot = open_slot(name, path);
  if (slot < 0) return -1;
  // O_NONBLOCK keeps the open of a FIFO from hanging; anything but a regular file
  // (directory, device, FIFO) is refused, as DOS refuses to open a directory.
  const int fd = host_open(path, flags, 0666);
  if ((flags & O_CREAT) != 0) host_note_created(path, fd >= 0);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return take_slot(slot, fd);
}

// Closes a handle's descriptor and, for a replacement that is not committed, removes its
// temporary file.
void release_slot(int slot) {
  if (files.fd[slot] != -1) ::close(files.fd[slot]);
  files.fd[slot] = -1;
  files.read[slot].valid = false;
  if (!files.temp[slot].empty()) ::unlink(files.temp[slot].c_str());
  files.temp[slot].clear();
  files.target[slot].clear();
}

// The slot of a handle from dos_replace_open, or -1.
int replace_slot(int16_t handle) {
  ensure_table();
  if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return -1;
  const int slot = handle - FIRST_HANDLE;
  return files.fd[slot] != -1 && !files.temp[slot].empty() ? slot : -1;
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
  return host_resolve(name, path);
}

int16_t dos_open_read(const char* name) {
  return open_with(name, O_RDONLY);
}

// Never O_TRUNC: an existing file keeps its bytes and length. O_NOFOLLOW: a write never goes
// through a link, and a dangling one never creates the file it names.
int16_t dos_open_update(const char* name) {
  return open_with(name, O_RDWR | O_CREAT | O_NOFOLLOW);
}

int16_t dos_replace_open(const char* name) {
  std::string target;
  const int slot = open_slot(name, target);
  if (slot < 0) return -1;
  const size_t cut = target.rfind('/');
  const std::string dir = cut == std::string::npos ? "." : target.substr(0, cut == 0 ? 1 : cut);
  // What stands at the name decides: nothing, a plain file that may be written (its
  // permission bits carry over), or a link (replaced itself, whatever it leads to).
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      // Read-only is no write bit at all, or no write access for this user.
      if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return -1;
      mode = st.st_mode & 07777;
      keep_mode = true;
    } else if (!S_ISLNK(st.st_mode)) {
      return -1;
    }
  } else if (errno != ENOENT) {
    return -1;
  }
  char unique[48];
  std::snprintf(unique, sizeof unique, "%s%ld-%u.tmp", HOST_TEMP_PREFIX, long(getpid()),
                unsigned(files.temp_count++));
  const std::string temp = dir + "/" + unique;
  const int fd = host_open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  // Created as any new file is (0666 less the umask); a replaced file's own bits carry over.
  if (keep_mode && fchmod(fd, mode) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  const int16_t h = take_slot(slot, fd);
  files.temp[slot] = temp;
  files.target[slot] = target;
  return h;
}

int dos_replace_commit(int16_t handle) {
  const int slot = replace_slot(handle);
  if (slot < 0) return -1;
  const int fd = files.fd[slot];
  files.fd[slot] = -1;
  // A failed close can be the first news of a write the disk did not take.
  const bool closed = ::close(fd) == 0;
  const bool renamed = closed && !plat_fault_hit(FAULT_COMMIT) &&
                       ::rename(files.temp[slot].c_str(), files.target[slot].c_str()) == 0;
  if (renamed) {
    host_note_created(files.target[slot], true);
    files.temp[slot].clear();
  }
  release_slot(slot);
  return renamed ? 0 : -1;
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
    const uint32_t piece = size - done < WRITE_LIMIT ? size - done : WRITE_LIMIT;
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
      ssize_t n = host_read(fd, out + done, want);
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
    ssize_t n = host_read(fd, b.data, READ_AHEAD);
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
  if (fd < 0 || count > WRITE_LIMIT) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  int64_t& known = host_position(handle);
  if (!drop_buffer(fd, read_buffer(handle), known)) return -1;
  files.writes++;
  // A full disk stores what fits and reports the shorter count.
  uint32_t want = short_write ? count / 2u : count;
  auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < want) {
    ssize_t n = ::write(fd, in + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      known = -1;
      return done > 0 ? int32_t(done) : -1;
    }
    if (known >= 0) known += n;
    done += uint32_t(n);
  }
  return int32_t(done);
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
  if (lseek(fd, off_t(target), SEEK_SET) < 0) {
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
  struct stat st;
  if (cur < 0 || fstat(fd, &st) != 0) return -1;
  return cur >= st.st_size ? 1 : 0;
}

int32_t dos_file_length(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return int32_t(st.st_size);
}

// Closing a replacement without committing it abandons it: the named file stays as it was.
int dos_close(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  release_slot(handle - FIRST_HANDLE);
  return 0;
}
