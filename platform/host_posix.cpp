// The host interface (host.h) on Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host.h"

const uint32_t host_path_max = PATH_MAX - 1;
const uint32_t host_name_max = NAME_MAX;

namespace {

// What this process is, read once: whose files it may write, and the number its temporary
// files are named by.
struct Credentials {
  bool known;
  uid_t user;
  gid_t group;
  int group_count;  // of supplementary groups in groups, -1 when there are too many to keep
  gid_t groups[64];
  long pid;
};

// A replacement's new file: its host file and its path, until commit or abandon.
constexpr int REPLACE_SLOTS = 32;
struct Replacement {
  bool used[REPLACE_SLOTS];
  int file[REPLACE_SLOTS];
  std::string path[REPLACE_SLOTS];
  uint32_t made;  // new files made so far, for their unique names
};

// The one inotify instance, made at the first watch and kept for the life of the process:
// closing one makes the host wait for every pending watch teardown (milliseconds). Events
// of removed watches are passed over.
struct Watches {
  int notify;  // -1 when the host has none, -2 before the first try
  int watch;   // the live watch, or -1
  alignas(8) char events[4096];
  ssize_t at, length;  // the unread events are events[at, length)
};

struct HostState {
  Credentials me;
  Replacement replace;
  Watches watches;
};

HostState host = {{}, {}, {-2, -1, {}, 0, 0}};

const Credentials& credentials() {
  Credentials& c = host.me;
  if (!c.known) {
    c.user = geteuid();
    c.group = getegid();
    c.group_count = getgroups(int(sizeof c.groups / sizeof c.groups[0]), c.groups);
    c.pid = long(getpid());
    c.known = true;
  }
  return c;
}

bool in_groups(gid_t g) {
  const Credentials& c = credentials();
  if (g == c.group) return true;
  for (int i = 0; i < c.group_count; i++)
    if (c.groups[i] == g) return true;
  return false;
}

// Whether this process may write a plain file of this status, from its permission bits as
// the host's own check reads them: a file with no write bit at all is read-only even for
// the super-user, as DOS's read-only attribute is for everyone.
bool may_write(const char* path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  const Credentials& c = credentials();
  if (c.user == 0) return true;
  if (st.st_uid == c.user) return (st.st_mode & S_IWUSR) != 0;
  // Too many groups to keep: the host's own check answers.
  if (c.group_count < 0) return access(path, W_OK) == 0;
  if (in_groups(st.st_gid)) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string directory_of(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return path.substr(0, cut == 0 ? 1 : cut);
}

int replace_slot(int file) {
  for (int i = 0; i < REPLACE_SLOTS; i++)
    if (host.replace.used[i] && host.replace.file[i] == file) return i;
  return -1;
}

void forget_replacement(int slot) {
  host.replace.used[slot] = false;
  host.replace.path[slot].clear();
}

}  // namespace

// ---- files

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; it changes nothing in reads
// and writes of a plain file, the only kind kept open.
int host_open(const char* path, HostOpen how) {
  const int flags = how == HOST_READ ? O_RDONLY : O_RDWR | O_CREAT | O_NOFOLLOW;
  const int fd = open_retrying(path, flags | O_NONBLOCK, 0666);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int64_t host_read(int file, void* buffer, uint32_t count) {
  ssize_t n;
  do {
    n = ::read(file, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t host_write(int file, const void* buffer, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(file, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? int64_t(done) : -1;
    done += uint32_t(n);
  }
  return done;
}

int64_t host_seek(int file, int64_t offset, bool from_current) {
  return int64_t(lseek(file, off_t(offset), from_current ? SEEK_CUR : SEEK_SET));
}

int64_t host_file_size(int file) {
  struct stat st;
  return fstat(file, &st) == 0 ? int64_t(st.st_size) : -1;
}

int host_close(int file) {
  // Linux closes the descriptor even when close reports EINTR: never retried.
  return ::close(file) == 0 ? 0 : -1;
}

// ---- what stands at a path

bool host_look(const char* path, HostEntry& e) {
  e = HostEntry{HOST_NOTHING, false, false, 0, 0, 0};
  struct stat st;
  if (lstat(path, &st) != 0) {
    // Something may stand there that cannot be reached: never taken for nothing.
    if (errno == ENOENT) return false;
    e.kind = HOST_OTHER;
    return true;
  }
  e.mode = uint32_t(st.st_mode & 07777);
  e.owner = uint32_t(st.st_uid);
  e.group = uint32_t(st.st_gid);
  if (S_ISLNK(st.st_mode)) {
    e.link = true;
    if (stat(path, &st) != 0) return true;  // dangling: kind stays HOST_NOTHING
  } else if (S_ISREG(st.st_mode)) {
    e.read_only = !may_write(path, st);
  }
  e.kind = S_ISREG(st.st_mode) ? HOST_FILE : S_ISDIR(st.st_mode) ? HOST_DIRECTORY : HOST_OTHER;
  return true;
}

// ---- replacing a file

int host_replace_open(const char* target, const HostEntry& old) {
  const Credentials& me = credentials();
  int slot = 0;
  while (slot < REPLACE_SLOTS && host.replace.used[slot]) slot++;
  if (slot == REPLACE_SLOTS) return -1;
  char unique[64];
  std::snprintf(unique, sizeof unique, "%s%ld-%u.tmp", HOST_TEMP_PREFIX, me.pid,
                unsigned(host.replace.made++));
  std::string temp = directory_of(target) + "/" + unique;
  const int fd = open_retrying(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  // Created as any new file is (0666 less the umask); a replaced file's own bits carry over.
  if (!old.link && old.kind == HOST_FILE && fchmod(fd, mode_t(old.mode)) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  host.replace.used[slot] = true;
  host.replace.file[slot] = fd;
  host.replace.path[slot] = std::move(temp);
  return fd;
}

int host_replace_commit(int file, const char* target) {
  const int slot = replace_slot(file);
  if (slot < 0) return -1;
  const std::string& temp = host.replace.path[slot];
  const bool done = host_close(file) == 0 && ::rename(temp.c_str(), target) == 0;
  if (!done) ::unlink(temp.c_str());
  forget_replacement(slot);
  return done ? 0 : -1;
}

void host_replace_abandon(int file) {
  const int slot = replace_slot(file);
  if (slot < 0) return;
  host_close(file);
  ::unlink(host.replace.path[slot].c_str());
  forget_replacement(slot);
}

// ---- directories

bool host_list(const char* dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return true;
}

// Open for reading is what opendir does, and a directory open for reading yields at least
// "." unless it has been removed, when it has no links left; reading it would make the host
// fill its whole index.
bool host_directory_usable(const char* dir) {
  const int fd = open_retrying(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  struct stat st;
  const bool usable = fstat(fd, &st) == 0 && st.st_nlink > 0;
  ::close(fd);
  return usable;
}

#ifdef __linux__

namespace {

// Reads and drops every queued event.
void drain(Watches& w) {
  ssize_t n;
  do {
    n = ::read(w.notify, w.events, sizeof w.events);
  } while (n > 0 || (n < 0 && errno == EINTR));
  w.at = w.length = 0;
}

}  // namespace

int host_watch(const char* dir) {
  Watches& w = host.watches;
  if (w.notify == -2) w.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.notify < 0) return -1;
  if (w.watch >= 0) host_unwatch(w.watch);
  const int watch = inotify_add_watch(
      w.notify, dir,
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
  if (watch < 0) return -1;
  // What is queued from before (the last watch's events, its removal) is of no interest.
  drain(w);
  w.watch = watch;
  return watch;
}

int host_watch_next(int watch, HostChange& change) {
  Watches& w = host.watches;
  if (w.notify < 0 || watch < 0) return -1;
  for (;;) {
    if (w.at >= w.length) {
      w.at = w.length = 0;
      ssize_t n;
      do {
        n = ::read(w.notify, w.events, sizeof w.events);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      if (n <= 0) return -1;
      w.length = n;
    }
    inotify_event e;
    std::memcpy(&e, w.events + w.at, sizeof e);
    const char* name = w.events + w.at + sizeof e;
    w.at += ssize_t(sizeof e + e.len);
    if (e.wd < 0) return -1;  // the queue overflowed: changes were lost
    if (e.wd != watch) continue;
    change.arrived = (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && e.len > 0;
    change.name.assign(name, e.len > 0 ? strnlen(name, e.len) : 0);
    return 1;
  }
}

void host_unwatch(int watch) {
  Watches& w = host.watches;
  if (w.notify < 0 || watch < 0) return;
  inotify_rm_watch(w.notify, watch);
  if (w.watch == watch) w.watch = -1;
}

#else

int host_watch(const char*) {
  return -1;
}
int host_watch_next(int, HostChange&) {
  return -1;
}
void host_unwatch(int) {}

#endif

// ---- memory

// An anonymous mapping, zero pages given by the host as they are touched, between two
// pages that may not be touched at all: a stray access just past either end of the region
// faults at once, as a sanitizer's guard around an allocation would report it. The region
// ends (to a 16-byte step) at the upper guard.
namespace {

size_t page_size() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

size_t mapped_size(size_t size) {
  const size_t page = page_size();
  return (size + page - 1) / page * page;
}

size_t lead_of(size_t size) {
  return (mapped_size(size) - size) & ~size_t(15);
}

}  // namespace

void* host_pages(size_t size) {
  if (size == 0 || size > SIZE_MAX / 2) return nullptr;
  const size_t page = page_size();
  const size_t whole = mapped_size(size) + 2 * page;
  void* map = mmap(nullptr, whole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(map);
  if (mprotect(base + page, mapped_size(size), PROT_READ | PROT_WRITE) != 0) {
    munmap(map, whole);
    return nullptr;
  }
  return base + page + lead_of(size);
}

void host_pages_release(void* pages, size_t size) {
  if (pages == nullptr) return;
  const size_t page = page_size();
  munmap(static_cast<uint8_t*>(pages) - lead_of(size) - page, mapped_size(size) + 2 * page);
}

// ---- host paths for tools

std::string host_path_name(const std::string& path) {
  return path;
}

std::string host_path_of_name(const std::string& path) {
  return path;
}

bool host_same_file(const char* a, const char* b) {
  struct stat sa, sb;
  if (lstat(a, &sa) != 0 || lstat(b, &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // A link to the other file: reading the one reads the other.
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool host_file_identity(const char* path, uint64_t& device, uint64_t& file) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  device = uint64_t(st.st_dev);
  file = uint64_t(st.st_ino);
  return true;
}

bool host_is_terminal(int stream) {
  return (stream == 1 || stream == 2) && isatty(stream) == 1;
}
