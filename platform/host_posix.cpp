// The host interface (host.h) on Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

const uint32_t host_path_max = PATH_MAX - 1;
const uint32_t host_name_max = NAME_MAX;

namespace {

// What this process is, read once: whose files it may write and its process id, which the
// names of its temporary files carry so that a later run can tell whether they are left
// over.
struct Credentials {
  bool known;
  uid_t user;
  gid_t group;
  int group_count;  // of supplementary groups in groups, -1 when there are too many to keep
  gid_t groups[64];
  long pid;
  uint64_t random;  // the state of the generator of temporary names
};

// The files this process has made and not yet renamed or removed, and its scratch
// directory: what a signal that ends the process removes. The signal handler reads only
// these fixed arrays: a path is written whole before its flag is set, and its flag cleared
// before the path changes.
constexpr int REPLACE_SLOTS = 32;
struct Cleanup {
  volatile sig_atomic_t live[REPLACE_SLOTS];
  int file[REPLACE_SLOTS];
  char path[REPLACE_SLOTS][PATH_MAX];
  mode_t mode[REPLACE_SLOTS];  // the bits the file gets at commit, or 0 for none
  volatile sig_atomic_t scratch_live;
  char scratch[PATH_MAX];
  bool installed;               // the signal handlers and the exit hook
  volatile sig_atomic_t owner;  // cleared in a child made by fork: it removes nothing
};

// The directories whose leftovers have been looked for, most recent first, and whether each
// lets a replacement be renamed into place.
constexpr int SWEPT_DIRS = 8;
struct Swept {
  std::string dir[SWEPT_DIRS];
  bool append_only[SWEPT_DIRS];
  int count;
};

// The one inotify instance, made at the first watch and kept for the life of the process:
// closing one makes the host wait for every pending watch teardown (milliseconds). Events
// of removed watches are passed over.
struct Watches {
  int notify;  // -1 when the host has none, -2 before the first try
  int watch;   // the live watch, or -1
  alignas(8) char events[4096];
  ssize_t at, length;  // the unread events are events[at, length)
  bool drained;        // the last read took every event that was queued
};

struct HostState {
  Credentials me;
  Cleanup cleanup;
  Swept swept;
  Watches watches;
};

HostState host = {{}, {}, {}, {-2, -1, {}, 0, 0, false}};

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const Credentials& credentials() {
  Credentials& c = host.me;
  if (!c.known) {
    c.user = geteuid();
    c.group = getegid();
    c.group_count = getgroups(int(sizeof c.groups / sizeof c.groups[0]), c.groups);
    c.pid = long(getpid());
    // Names need only be unlikely to be taken (a taken one is retried): where the host
    // gives no random bytes, the time and the process id will do.
    uint64_t seed = 0;
#ifdef __linux__
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != ssize_t(sizeof seed)) seed = 0;
#endif
    if (seed == 0) {
      struct timespec t;
      clock_gettime(CLOCK_REALTIME, &t);
      seed = uint64_t(t.tv_nsec) ^ (uint64_t(t.tv_sec) << 30) ^ (uint64_t(c.pid) << 16);
    }
    c.random = seed;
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

// Whether this process has the rights `want` (of S_IWUSR, S_IRUSR | S_IXUSR, ...: the
// owner's bits) on what has this status, from its permission bits as the host's own check
// reads them. The super-user has them all.
bool has_rights(const char* path, const struct stat& st, mode_t want, int access_mode) {
  const Credentials& c = credentials();
  if (c.user == 0) return true;
  if (st.st_uid == c.user) return (st.st_mode & want) == want;
  // Too many groups to keep: the host's own check answers.
  if (c.group_count < 0) return access(path, access_mode) == 0;
  if (in_groups(st.st_gid)) return (st.st_mode & (want >> 3)) == (want >> 3);
  return (st.st_mode & (want >> 6)) == (want >> 6);
}

// A file with no write bit at all is read-only even for the super-user, as DOS's read-only
// attribute is for everyone.
bool may_write(const char* path, const struct stat& st) {
  return (st.st_mode & 0222) != 0 && has_rights(path, st, S_IWUSR, W_OK);
}

void describe(const struct stat& st, HostEntry& e) {
  e.kind = S_ISREG(st.st_mode) ? HOST_FILE : S_ISDIR(st.st_mode) ? HOST_DIRECTORY : HOST_OTHER;
  e.size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
  e.mode = uint32_t(st.st_mode & 07777);
  e.owner = uint32_t(st.st_uid);
  e.group = uint32_t(st.st_gid);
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

// ---- what a signal or exit removes

// Removes every file in dir (plain files only: nothing is made below it) and dir itself,
// with calls that may be made from a signal handler: no memory is allocated.
void remove_flat_dir(const char* dir) {
#ifdef __linux__
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, entries, sizeof entries);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        uint16_t length;
        std::memcpy(&length, entries + at + 16, sizeof length);
        const char* name = entries + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(fd, name, 0);
        at += length;
      }
    }
    ::close(fd);
  }
#endif
  ::rmdir(dir);
}

void remove_all_live() {
  Cleanup& c = host.cleanup;
  if (!c.owner) return;
  for (int i = 0; i < REPLACE_SLOTS; i++)
    if (c.live[i]) ::unlink(c.path[i]);
  if (c.scratch_live) remove_flat_dir(c.scratch);
}

void on_signal(int sig) {
  const int saved = errno;
  remove_all_live();
  errno = saved;
  // The handler was reset as it was entered: the signal, raised again, ends the process as
  // it would have without this cleanup once the handler returns.
  raise(sig);
}

void at_exit() {
  remove_all_live();
  host.cleanup.scratch_live = 0;
}

// A child made by fork shares the parent's files but not their fate: the parent's cleanup
// is the parent's.
void in_child() {
  host.cleanup.owner = 0;
}

// Once: the handlers of the signals that end a run from outside (a signal the process was
// told to ignore, or that has a handler of its own, is left so), and the exit hook.
void install_cleanup() {
  Cleanup& c = host.cleanup;
  if (c.installed) return;
  c.installed = true;
  c.owner = 1;
  pthread_atfork(nullptr, nullptr, in_child);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int s : signals) sigaddset(&action.sa_mask, s);
  for (int s : signals) {
    struct sigaction old;
    if (sigaction(s, &action, &old) == 0 &&
        ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL))
      sigaction(s, &old, nullptr);
  }
  std::atexit(at_exit);
}

// Marks path as this process's, to be removed by a signal until forgotten: the slot, or -1.
int remember(const std::string& path) {
  Cleanup& c = host.cleanup;
  if (path.size() >= sizeof c.path[0]) return -1;
  for (int i = 0; i < REPLACE_SLOTS; i++) {
    if (c.live[i] || c.file[i] != 0) continue;
    std::memcpy(c.path[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c.live[i] = 1;
    return i;
  }
  return -1;
}

void forget(int slot) {
  Cleanup& c = host.cleanup;
  c.live[slot] = 0;
  c.file[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// file is kept as file + 1, so that a zeroed table holds none.
int slot_of_file(int file) {
  for (int i = 0; i < REPLACE_SLOTS; i++)
    if (host.cleanup.live[i] && host.cleanup.file[i] == file + 1) return i;
  return -1;
}

// ---- leftovers of killed runs

// The process id in a name made by this program from prefix ("<prefix><pid>-..."), or -1.
long pid_in(const char* name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(name + n, &end, 10);
  return end != name + n && *end == '-' && pid > 0 ? pid : -1;
}

// Whether the run that made a name with this process id is gone. This process's own live
// files were never passed here; one of its own id that it does not hold is a leftover of a
// run that had the same id (as every run in a container has 1).
bool run_gone(long pid) {
  if (pid == credentials().pid) return true;
  return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool is_live(const std::string& path) {
  const Cleanup& c = host.cleanup;
  for (int i = 0; i < REPLACE_SLOTS; i++)
    if (c.live[i] && path == c.path[i]) return true;
  return false;
}

// Looks in dir, once per directory, for the temporary files that killed runs left there and
// removes them; true when dir lets its files be renamed and removed (it is not append-only
// or immutable).
bool sweep(const std::string& dir) {
  Swept& s = host.swept;
  for (int i = 0; i < s.count; i++)
    if (s.dir[i] == dir) return !s.append_only[i];
  DIR* d = opendir(dir.c_str());
  bool append_only = false;
  if (d != nullptr) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    if (ioctl(dirfd(d), FS_IOC_GETFLAGS, &flags) == 0)
      append_only = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#endif
    while (dirent* e = readdir(d)) {
      const long pid = pid_in(e->d_name, HOST_TEMP_PREFIX);
      if (pid < 0) continue;
      const std::string path = dir + "/" + e->d_name;
      if (!is_live(path) && run_gone(pid)) ::unlink(path.c_str());
    }
    closedir(d);
  }
  const int keep = s.count < SWEPT_DIRS ? s.count++ : SWEPT_DIRS - 1;
  for (int i = keep; i > 0; i--) {
    s.dir[i] = std::move(s.dir[i - 1]);
    s.append_only[i] = s.append_only[i - 1];
  }
  s.dir[0] = dir;
  s.append_only[0] = append_only;
  return !append_only;
}

// "<prefix><pid>-<16 hex digits><suffix>": a new name at each call.
std::string unique_name(const char* prefix, const char* suffix) {
  Credentials& c = host.me;
  credentials();
  char name[96];
  std::snprintf(name, sizeof name, "%s%ld-%016llx%s", prefix, c.pid,
                static_cast<unsigned long long>(splitmix(c.random)), suffix);
  return name;
}

}  // namespace

// ---- what stands at a path

bool host_look(const char* path, HostEntry& e) {
  e = HostEntry{HOST_NOTHING, false, false, 0, 0, 0, 0};
  struct stat st;
  if (lstat(path, &st) != 0) {
    // Something may stand there that cannot be reached: never taken for nothing.
    if (errno == ENOENT) return false;
    e.kind = HOST_OTHER;
    return true;
  }
  describe(st, e);
  if (S_ISLNK(st.st_mode)) {
    e.link = true;
    e.kind = HOST_NOTHING;
    e.size = 0;
    struct stat end;
    if (stat(path, &end) != 0) return true;  // dangling
    e.kind = S_ISREG(end.st_mode) ? HOST_FILE : S_ISDIR(end.st_mode) ? HOST_DIRECTORY : HOST_OTHER;
    e.size = S_ISREG(end.st_mode) ? int64_t(end.st_size) : 0;
  } else if (S_ISREG(st.st_mode)) {
    e.read_only = !may_write(path, st);
  }
  return true;
}

// ---- files

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; it changes nothing in reads
// and writes of a plain file, the only kind kept open. The status the open is checked by is
// also what the platform learns of what stands at the path: a read first opens without
// following a link, so that the status describes the path itself unless it is a link.
int host_open(const char* path, HostOpen how, HostEntry* e) {
  bool link = false;
  int fd;
  if (how == HOST_READ) {
    fd = open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0 && errno == ELOOP) {
      link = true;
      fd = open_retrying(path, O_RDONLY | O_NONBLOCK, 0);
    }
  } else {
    fd = open_retrying(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (e != nullptr) {
    *e = HostEntry{};
    describe(st, *e);
    e->link = link;
    e->read_only = !link && !may_write(path, st);
  }
  return fd;
}

int64_t host_read(int file, void* buffer, uint32_t count, int64_t offset) {
  ssize_t n;
  do {
    n = ::pread(file, buffer, count, off_t(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t host_write(int file, const HostPiece* pieces, int count, int64_t offset) {
  struct iovec io[HOST_PIECES_MAX];
  if (count < 1 || count > HOST_PIECES_MAX) return -1;
  uint64_t total = 0;
  for (int i = 0; i < count; i++) {
    io[i].iov_base = const_cast<void*>(pieces[i].data);
    io[i].iov_len = pieces[i].size;
    total += pieces[i].size;
  }
  int first = 0;
  uint64_t done = 0;
  while (done < total) {
    const ssize_t n = ::pwritev(file, io + first, count - first, off_t(offset + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? int64_t(done) : -1;
    done += uint64_t(n);
    // Past the pieces written whole, into the one written in part.
    for (size_t left = size_t(n); left > 0 && first < count;) {
      if (left >= io[first].iov_len) {
        left -= io[first].iov_len;
        io[first++].iov_len = 0;
      } else {
        io[first].iov_base = static_cast<uint8_t*>(io[first].iov_base) + left;
        io[first].iov_len -= left;
        left = 0;
      }
    }
  }
  return int64_t(done);
}

int64_t host_file_size(int file) {
  struct stat st;
  return fstat(file, &st) == 0 ? int64_t(st.st_size) : -1;
}

int host_close(int file) {
  // Linux closes the descriptor even when close reports EINTR: never retried.
  return ::close(file) == 0 ? 0 : -1;
}

// ---- replacing a file

int host_replace_open(const char* target, const HostEntry& old) {
  const Credentials& me = credentials();
  install_cleanup();
  const std::string dir = directory_of(target);
  if (!sweep(dir)) return -1;
  // The new file's bits: a plain file's own, else those of any new file (0666 less the
  // umask, which the host applies). While the file may still change hands it is open to its
  // maker alone.
  const bool plain = !old.link && old.kind == HOST_FILE;
  mode_t mode = plain ? mode_t(old.mode) : 0666;
  const bool hand_over = plain && (uid_t(old.owner) != me.user || gid_t(old.group) != me.group);
  const mode_t create = hand_over ? (mode & 0600) : (mode & 0777);
  int fd = -1;
  int slot = -1;
  for (int tries = 0; tries < 16 && fd < 0; tries++) {
    const std::string temp = dir + "/" + unique_name(HOST_TEMP_PREFIX, ".tmp");
    // Marked before it exists, so that no signal can come between the file and its mark.
    slot = remember(temp);
    if (slot < 0) return -1;
    fd = open_retrying(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, create);
    if (fd < 0) {
      const bool taken = errno == EEXIST;
      forget(slot);
      if (!taken) return -1;
    }
  }
  if (fd < 0) return -1;
  host.cleanup.file[slot] = fd + 1;
  host.cleanup.mode[slot] = 0;
  if (plain) {
    // The old owner and group where the host allows them; where it does not, no bit that
    // would give the new owner's or group's rights to whoever runs the file.
    if (hand_over && fchown(fd, uid_t(old.owner), gid_t(old.group)) != 0) {
      mode &= ~mode_t(S_ISUID | S_ISGID);
      if (fchown(fd, uid_t(-1), gid_t(old.group)) == 0) mode |= mode_t(old.mode) & S_ISGID;
    }
    // The bits are set at the commit: the umask (which may change while a program runs, and
    // is not read here) may have narrowed them, and the host clears setuid and setgid at a
    // change of owner and at every write by anyone but the super-user.
    host.cleanup.mode[slot] = mode | S_IFREG;
  }
  return fd;
}

int host_replace_commit(int file, const char* target) {
  const int slot = slot_of_file(file);
  if (slot < 0) return -1;
  const char* temp = host.cleanup.path[slot];
  const mode_t mode = host.cleanup.mode[slot];
  const bool moded = mode == 0 || fchmod(file, mode & 07777) == 0;
  const bool done = host_close(file) == 0 && moded && ::rename(temp, target) == 0;
  if (!done) ::unlink(temp);
  forget(slot);
  return done ? 0 : -1;
}

void host_replace_abandon(int file) {
  const int slot = slot_of_file(file);
  if (slot < 0) return;
  host_close(file);
  ::unlink(host.cleanup.path[slot]);
  forget(slot);
}

bool host_scratch_dir(const char* stem, std::string& path) {
  Cleanup& c = host.cleanup;
  if (c.scratch_live) {
    path = c.scratch;
    return true;
  }
  credentials();
  install_cleanup();
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && *base == '/' ? base : "/tmp";
  const std::string prefix = std::string(stem) + "-";
  // The directories of killed runs of this stem, this user's own: removed.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const long pid = pid_in(e->d_name, prefix.c_str());
      if (pid < 0 || !run_gone(pid)) continue;
      const std::string old = folder + "/" + e->d_name;
      struct stat st;
      if (lstat(old.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == host.me.user)
        remove_flat_dir(old.c_str());
    }
    closedir(d);
  }
  for (int tries = 0; tries < 16; tries++) {
    const std::string dir = folder + "/" + unique_name(prefix.c_str(), "");
    if (dir.size() >= sizeof c.scratch) return false;
    std::memcpy(c.scratch, dir.c_str(), dir.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c.scratch_live = 1;
    if (::mkdir(dir.c_str(), 0700) == 0) {
      path = dir;
      return true;
    }
    c.scratch_live = 0;
    if (errno != EEXIST) return false;
  }
  return false;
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

// One status: a directory that still has links (one removed while open has none), which
// this process may read and search; reading it would make the host fill its whole index.
bool host_directory_usable(const char* dir) {
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink == 0) return false;
  return has_rights(dir, st, S_IRUSR | S_IXUSR, R_OK | X_OK);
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
  w.drained = false;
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

// A read that leaves room for one more event of the longest name took every event that
// was queued: then the events it read answer for the queue, with no read to find it empty.
int host_watch_next(int watch, HostChange& change) {
  Watches& w = host.watches;
  if (w.notify < 0 || watch < 0) return -1;
  for (;;) {
    if (w.at >= w.length) {
      w.at = w.length = 0;
      if (w.drained) {
        w.drained = false;
        return 0;
      }
      ssize_t n;
      do {
        n = ::read(w.notify, w.events, sizeof w.events);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
      if (n <= 0) return -1;
      w.length = n;
      w.drained = size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof w.events;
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
// pages that may not be touched at all: a stray access just past the end of the region, or
// before the page it starts in, faults at once, as a sanitizer's guard around an allocation
// would report it. The region ends (to a 16-byte step) at the upper guard.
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
