// DOS file handles over host file descriptors: a fixed table of 20 slots, handles 5 to 24
// (0 to 4 are the standard devices under DOS), the lowest free one given first.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/host.h"

namespace {

constexpr int FILE_SLOTS = 20;
constexpr int16_t FIRST_HANDLE = 5;
constexpr uint16_t WRITE_LIMIT = 32768;

// fd[i] is the host descriptor behind handle FIRST_HANDLE + i, or -1.
struct FileTable {
  int fd[FILE_SLOTS];
};

FileTable files = {};
bool files_ready = false;

void ensure_table() {
  plat_ensure_started();
  if (files_ready) return;
  for (int& f : files.fd) f = -1;
  files_ready = true;
}

int host_fd(int16_t handle) {
  ensure_table();
  if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return -1;
  return files.fd[handle - FIRST_HANDLE];
}

int16_t open_with(const char* name, int flags) {
  ensure_table();
  if (plat_fault_hit(FAULT_OPEN)) return -1;
  int slot = 0;
  while (slot < FILE_SLOTS && files.fd[slot] != -1) slot++;
  if (slot == FILE_SLOTS) return -1;
  std::string path;
  if (!host_resolve(name, path)) return -1;
  // O_NONBLOCK keeps the open of a FIFO from hanging; anything but a regular file
  // (directory, device, FIFO) is refused, as DOS refuses to open a directory.
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  files.fd[slot] = fd;
  return int16_t(FIRST_HANDLE + slot);
}

}  // namespace

void files_reset() {
  if (files_ready) {
    for (int& f : files.fd) {
      if (f != -1) ::close(f);
      f = -1;
    }
  } else {
    for (int& f : files.fd) f = -1;
    files_ready = true;
  }
  drives_reset();
  find_reset();
}

int16_t dos_open_read(const char* name) {
  return open_with(name, O_RDONLY);
}

// Never O_TRUNC: an existing file keeps its bytes and length.
int16_t dos_open_update(const char* name) {
  return open_with(name, O_RDWR | O_CREAT);
}

int32_t dos_read(int16_t handle, void* buffer, uint16_t count) {
  int fd = host_fd(handle);
  if (plat_fault_hit(FAULT_READ)) return -1;
  if (fd < 0) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? int32_t(done) : -1;
    if (n == 0) break;
    done += uint32_t(n);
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
  // A full disk stores what fits and reports the shorter count.
  uint32_t want = short_write ? count / 2u : count;
  auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < want) {
    ssize_t n = ::write(fd, in + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? int32_t(done) : -1;
    done += uint32_t(n);
  }
  return int32_t(done);
}

int32_t dos_seek(int16_t handle, int32_t offset, int whence) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  int64_t base = 0;
  if (whence == SEEK_FROM_CURRENT) {
    off_t cur = lseek(fd, 0, SEEK_CUR);
    if (cur < 0) return -1;
    base = int64_t(cur);
  } else if (whence != SEEK_FROM_START) {
    return -1;
  }
  int64_t target = base + offset;
  // Positions are reported as signed 32-bit numbers, so neither end may be passed.
  if (target < 0 || target > INT32_MAX) return -1;
  if (lseek(fd, off_t(target), SEEK_SET) < 0) return -1;
  return int32_t(target);
}

int dos_eof(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  off_t cur = lseek(fd, 0, SEEK_CUR);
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

int dos_close(int16_t handle) {
  int fd = host_fd(handle);
  if (fd < 0) return -1;
  files.fd[handle - FIRST_HANDLE] = -1;
  ::close(fd);
  return 0;
}
