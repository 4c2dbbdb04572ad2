// The drive table (drive number to host directory), the current drive, the drive tests
// and the case-blind resolution of DOS names onto host paths.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "internal.h"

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
// file) does not read the whole directory again. A host watch set before the directory is
// read tells of every change to its names since. A change other than the creation of a name
// already listed drops the listing; names this layer creates are listed at once, so its own
// creations keep the listing. Without a watch nothing is kept.
//
// The names are indexed by their upper-case form, so that a match costs one look-up however
// many names the directory holds (a pack of 65,537 files resolves each one).
struct Listing {
  bool valid;
  int watch;  // the host watch on dir, or -1
  std::string dir;
  std::vector<std::string> names;
  std::unordered_multimap<std::string, uint32_t> folded;  // upper-case name to index in names
};

Listing listing = {false, -1, {}, {}, {}};

void drop_listing() {
  listing.valid = false;
  if (listing.watch >= 0) host_unwatch(listing.watch);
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

bool listed(const std::string& name) {
  const auto [from, to] = listing.folded.equal_range(folded(name));
  for (auto it = from; it != to; ++it)
    if (listing.names[it->second] == name) return true;
  return false;
}

// Takes the queued changes; false when one of them may have changed the listed names: lost
// changes, the directory itself gone or moved, a name gone or moved away, a name not listed.
// A listed name created or moved in (a file replaced) and this layer's own temporary files
// change nothing.
bool no_news() {
  HostChange change;
  for (;;) {
    const int n = host_watch_next(listing.watch, change);
    if (n == 0) return true;
    if (n < 0) return false;
    const bool ours = change.name.compare(0, sizeof HOST_TEMP_PREFIX - 1, HOST_TEMP_PREFIX) == 0;
    if (!ours && !(change.arrived && !change.name.empty() && listed(change.name))) return false;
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
// for later searches only when the watch could be set, before the names are read, so that
// no change goes unseen.
bool read_listing(const std::string& dir) {
  drop_listing();
  if (plat_settings().watch_directories) listing.watch = host_watch(dir.c_str());
  if (!host_list(dir.c_str(), listing.names)) {
    drop_listing();
    return false;
  }
  listing.dir = dir;
  listing.folded.reserve(listing.names.size());
  for (uint32_t i = 0; i < listing.names.size(); i++) index_name(i);
  listing.valid = listing.watch >= 0;
  return true;
}

// How well what stands at path suits a part of a name, with what stands there in e: 0 the
// kind asked for (a directory, or a plain file or a link to one), 1 anything else that
// exists, 2 nothing there.
int suitability(const std::string& path, bool want_directory, HostEntry& e) {
  if (!host_look(path.c_str(), e)) return 2;
  return e.kind == (want_directory ? HOST_DIRECTORY : HOST_FILE) ? 0 : 1;
}

// The host name in directory dir that part stands for: of the names that match it without
// regard to case, the most suitable, the exact name before others of the same kind, then the
// first in byte order; part itself when none matches. A directory "CHAR33.LBM" thus never
// hides the file "Char33.lbm". What stands at the chosen name goes to found.
//
// Where dir's names are kept and still current, they answer first: a name that matches none
// of them is nothing, without asking the host (every picture the batch makes from a pack is
// a new file). Otherwise the exact name is asked first, and the names are read only when it
// is not of the kind wanted.
std::string match_part(const std::string& dir, const std::string& part, bool want_directory,
                       HostEntry& found) {
  const bool kept = listing.valid && listing.dir == dir && listing_current(dir);
  int exact = 2;
  found = HostEntry{HOST_NOTHING, false, false, 0, 0, 0, 0};
  if (!kept) {
    exact = suitability(dir + "/" + part, want_directory, found);
    if (exact == 0) return part;
    if (!read_listing(dir)) return part;
  }
  const std::string* best = nullptr;
  int best_rank = exact;
  HostEntry e;
  const auto [from, to] = listing.folded.equal_range(folded(part));
  for (auto it = from; it != to; ++it) {
    const std::string& name = listing.names[it->second];
    if (name == part && !kept) continue;  // asked already
    const int rank = suitability(dir + "/" + name, want_directory, e);
    // Of equal rank the exact name first, then the first in byte order; a name that has
    // gone since it was listed (rank 2) is never taken.
    const bool better = rank < best_rank || (rank == best_rank && best != nullptr &&
                                             (name == part || (*best != part && name < *best)));
    if (better) {
      best = &name;
      best_rank = rank;
      found = e;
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

void dos_note_created(const std::string& path, bool opened) {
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
  if (listed(name)) return;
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
  if (!host_directory_usable(drives.dir[drive].c_str())) return -1;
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

bool dos_resolve(const char* name, std::string& path, bool last_is_directory, HostEntry* last,
                 bool match_last) {
  plat_ensure_started();
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  if (length > host_path_max) return false;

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

  HostEntry found;
  bool looked = false;
  const char* p = rest;
  while (*p != 0) {
    while (*p == '/' || *p == '\\') p++;
    const char* start = p;
    while (*p != 0 && *p != '/' && *p != '\\') p++;
    if (p == start) break;
    std::string part(start, size_t(p - start));
    if (part.size() > host_name_max) return false;
    if (part == ".") continue;
    while (*p == '/' || *p == '\\') p++;
    const bool last_part = *p == 0;
    looked = part != ".." && (match_last || !last_part);
    std::string host =
        looked ? match_part(path, part, !last_part || last_is_directory, found) : part;
    if (path.empty() || path.back() != '/') path += '/';
    path += host;
    if (path.size() > host_path_max) return false;
  }
  if (last != nullptr) {
    if (looked && match_last) {
      *last = found;
    } else {
      host_look(path.c_str(), *last);
    }
  }
  return true;
}
