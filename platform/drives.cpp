// The drive table (drive number to host directory), the current drive, the drive tests
// and the case-blind resolution of DOS names onto host paths.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host.h"

namespace {

constexpr int DRIVE_COUNT = 26;

struct DriveTable {
  std::string dir[DRIVE_COUNT];
  bool mapped[DRIVE_COUNT];
  uint8_t current;
};

DriveTable drives = {};

// The names of the directory a case-blind match last had to search, kept so that the next
// name missing from the same directory (every picture the batch makes from a pack is a new
// file) does not read the whole directory again. An inotify watch set before the directory
// is read tells of every change to its names since: the host queues the event before the
// call that made the change returns. A change other than the creation of a name already
// listed drops the listing; names this layer creates are listed at once, so its own
// creations keep the listing. Without a watch nothing is kept.
//
// The names are indexed by their upper-case form, so that a match costs one look-up however
// many names the directory holds (a pack of 65,537 files resolves each one).
//
// The inotify instance is made once and kept for the life of the process: closing one makes
// the host wait for every pending watch teardown (milliseconds). A listing's watch is
// removed when the listing is dropped; events of removed watches are passed over.
struct Listing {
  bool valid;
  int watch;  // the watch on dir, or -1
  std::string dir;
  std::vector<std::string> names;
  std::unordered_multimap<std::string, uint32_t> folded;  // upper-case name to index in names
  int notify;  // the inotify descriptor, -1 when the host has none, -2 before the first try
};

Listing listing = {false, -1, {}, {}, {}, -2};
int& notify = listing.notify;

void drop_listing() {
  listing.valid = false;
  if (listing.watch >= 0) inotify_rm_watch(notify, listing.watch);
  listing.watch = -1;
  listing.dir.clear();
  listing.names.clear();
  listing.folded.clear();
}

std::string folded(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = dos_upper(c);
  return key;
}

void index_name(uint32_t i) {
  listing.folded.emplace(folded(listing.names[i]), i);
}

bool listed(const char* name) {
  const auto [from, to] = listing.folded.equal_range(folded(name));
  for (auto it = from; it != to; ++it)
    if (listing.names[it->second] == name) return true;
  return false;
}

// Reads the queued events; false when one of them may have changed the listed names.
bool no_news() {
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t n = read(notify, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // nothing more
    if (n <= 0) return false;
    bool news = false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      // An overflow (wd -1), the directory itself gone or moved, a name gone or moved away,
      // a name not listed: all may change what a search finds. A listed name created or
      // moved in (a file replaced) and this layer's own temporary files change nothing.
      if (e->wd == listing.watch || e->wd < 0) {
        const bool arrived = (e->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && e->len > 0;
        const bool ours = e->len > 0 && std::strncmp(e->name, HOST_TEMP_PREFIX,
                                                     sizeof HOST_TEMP_PREFIX - 1) == 0;
        news |= !(ours || (arrived && listed(e->name)));
      }
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
    if (news) return false;
  }
}

// Whether the listing holds dir's names as they are now.
bool listing_current(const std::string& dir) {
  if (!listing.valid || listing.dir != dir) return false;
  if (no_news()) return true;
  drop_listing();
  return false;
}

// Reads dir's names into the listing; false when dir cannot be read. The listing is kept
// for later searches only when the watch could be set.
bool read_listing(const std::string& dir) {
  drop_listing();
  if (notify == -2) notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify >= 0 && plat_settings().watch_directories) {
    // The watch is set before the names are read, so that no change goes unseen, and
    // what is queued from before is of no interest.
    listing.watch = inotify_add_watch(
        notify, dir.c_str(),
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
    no_news();
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    drop_listing();
    return false;
  }
  listing.dir = dir;
  while (dirent* e = readdir(d)) listing.names.emplace_back(e->d_name);
  closedir(d);
  listing.folded.reserve(listing.names.size());
  for (uint32_t i = 0; i < listing.names.size(); i++) index_name(i);
  listing.valid = listing.watch >= 0;
  return true;
}

// How well a host entry suits a part of a name: 0 the kind asked for (a directory, or a plain
// file or a link to one), 1 anything else that exists, 2 nothing there.
int suitability(const std::string& path, bool want_directory) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return lstat(path.c_str(), &st) == 0 ? 1 : 2;
  return (want_directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? 0 : 1;
}

// The host name in directory dir that part stands for: of the names that match it without
// regard to case, the most suitable, the exact name before others of the same kind, then the
// first in byte order; part itself when none matches. A directory "CHAR33.LBM" thus never
// hides the file "Char33.lbm".
std::string match_part(const std::string& dir, const std::string& part, bool want_directory) {
  const int exact = suitability(dir + "/" + part, want_directory);
  if (exact == 0) return part;
  if (!listing_current(dir) && !read_listing(dir)) return part;
  const std::string* best = nullptr;
  int best_rank = exact;
  const auto [from, to] = listing.folded.equal_range(folded(part));
  for (auto it = from; it != to; ++it) {
    const std::string& name = listing.names[it->second];
    if (name == part) continue;
    const int rank = suitability(dir + "/" + name, want_directory);
    if (rank < best_rank || (rank == best_rank && best != nullptr && name < *best)) {
      best = &name;
      best_rank = rank;
    }
  }
  return best != nullptr ? *best : part;
}

bool drive_letter(const char* s, uint8_t& d) {
  char c = dos_upper(s[0]);
  if (c < 'A' || c > 'Z' || s[1] != ':') return false;
  d = uint8_t(c - 'A');
  return true;
}

}  // namespace

void host_note_created(const std::string& path, bool opened) {
  if (!listing.valid) return;
  const size_t slash = path.rfind('/');
  // Only the very string the listing was read under names its directory for sure, and a
  // failed open may or may not have left a file.
  if (!opened || slash == std::string::npos || path.compare(0, slash, listing.dir) != 0 ||
      slash != listing.dir.size()) {
    drop_listing();
    return;
  }
  const std::string name = path.substr(slash + 1);
  if (listed(name.c_str())) return;
  listing.names.push_back(name);
  index_name(uint32_t(listing.names.size() - 1));
}

void drives_reset() {
  drop_listing();
  for (int i = 0; i < DRIVE_COUNT; i++) {
    drives.dir[i].clear();
    drives.mapped[i] = false;
  }
  drives.current = DRIVE_C;
}

void plat_map_drive(uint8_t d, const char* host_dir) {
  plat_ensure_started();
  if (d >= DRIVE_COUNT) return;
  // An empty directory name would make every name a host-absolute path.
  if (host_dir == nullptr || *host_dir == 0) {
    drives.dir[d].clear();
    drives.mapped[d] = false;
    return;
  }
  drives.dir[d] = host_dir;
  drives.mapped[d] = true;
}

const char* plat_drive_dir(uint8_t d) {
  plat_ensure_started();
  if (d >= DRIVE_COUNT || !drives.mapped[d]) return nullptr;
  return drives.dir[d].c_str();
}

uint8_t dos_get_drive() {
  plat_ensure_started();
  return drives.current;
}

// Any number is recorded, as DOS does; a drive without a mapping only makes later opens fail.
void dos_set_drive(uint8_t d) {
  plat_ensure_started();
  drives.current = d;
}

uint8_t dos_parse_drive(const char* drive_text) {
  plat_ensure_started();
  if (drive_text == nullptr) return 0xFF;
  uint8_t d = 0;
  // A string without a drive letter names the current drive, which DOS never rejects.
  if (!drive_letter(drive_text, d)) return 0;
  return drives.mapped[d] ? 0 : 0xFF;
}

int dos_read_sector0(uint8_t drive, uint8_t* buffer512) {
  plat_ensure_started();
  if (buffer512 == nullptr || drive >= DRIVE_COUNT || !drives.mapped[drive]) return -1;
  // Whether opendir and a first readdir would succeed, without reading the directory (the
  // host fills its whole index for a first read): open for reading is what opendir does,
  // and a directory open for reading yields at least "." unless it has been removed, when
  // it has no links left.
  int fd;
  do {
    fd = open(drives.dir[drive].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  const bool readable = fstat(fd, &st) == 0 && st.st_nlink > 0;
  close(fd);
  if (!readable) return -1;
  // There is no boot sector behind a host directory; the caller only wants to know the
  // read worked.
  std::memset(buffer512, 0, 512);
  return 0;
}

uint16_t bios_equipment_list() {
  uint8_t n = plat_settings().diskette_drives;
  if (n < 1) n = 1;
  if (n > 4) n = 4;
  return uint16_t(((n - 1) << 6) | 1);
}

bool host_resolve(const char* name, std::string& path, bool last_is_directory) {
  plat_ensure_started();
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  if (length >= PATH_MAX) return false;

  uint8_t d = drives.current;
  const char* rest = name;
  bool prefixed = drive_letter(name, d);
  if (prefixed) rest += 2;

  if (!prefixed && rest[0] == '/') {
    path.assign(1, '/');  // not path = "/": gcc 12 gives a false -Wrestrict there
  } else if (!prefixed && rest[0] == '.' && rest[1] == '/') {
    // A host path relative to the process's working directory, whatever drive is current:
    // it reaches below a working directory whose absolute path is too long for the host.
    path.assign(1, '.');
  } else {
    if (d >= DRIVE_COUNT || !drives.mapped[d]) return false;
    path = drives.dir[d];
  }

  const char* p = rest;
  while (*p != 0) {
    while (*p == '/' || *p == '\\') p++;
    const char* start = p;
    while (*p != 0 && *p != '/' && *p != '\\') p++;
    if (p == start) break;
    std::string part(start, size_t(p - start));
    if (part.size() > NAME_MAX) return false;
    if (part == ".") continue;
    while (*p == '/' || *p == '\\') p++;
    const bool last = *p == 0;
    std::string host = part == ".." ? part : match_part(path, part, !last || last_is_directory);
    if (path.empty() || path.back() != '/') path += '/';
    path += host;
    if (path.size() >= PATH_MAX) return false;
  }
  return true;
}
