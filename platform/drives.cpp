// The drive table (drive number to host directory), the current drive, the drive tests
// and the case-blind resolution of DOS names onto host paths.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host.h"

namespace {

constexpr int DRIVE_COUNT = 26;

struct DriveTable {
  std::string dir[DRIVE_COUNT];
  bool mapped[DRIVE_COUNT];
  uint8_t current;
};

DriveTable drives = {};

bool same_ignoring_case(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; a++, b++) {
    if (dos_upper(*a) != dos_upper(*b)) return false;
  }
  return *a == *b;
}

// The host name in directory dir that part stands for: the exact name when it exists,
// else the first case-blind match in byte order, else part itself.
std::string match_part(const std::string& dir, const std::string& part) {
  std::string exact = dir + "/" + part;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return part;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return part;
  std::string best;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (!same_ignoring_case(e->d_name, part.c_str())) continue;
    if (!found || std::strcmp(e->d_name, best.c_str()) < 0) {
      best = e->d_name;
      found = true;
    }
  }
  closedir(d);
  return found ? best : part;
}

bool drive_letter(const char* s, uint8_t& d) {
  char c = dos_upper(s[0]);
  if (c < 'A' || c > 'Z' || s[1] != ':') return false;
  d = uint8_t(c - 'A');
  return true;
}

}  // namespace

void drives_reset() {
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

uint8_t dos_parse_drive(const char* spec) {
  plat_ensure_started();
  if (spec == nullptr) return 0xFF;
  uint8_t d = 0;
  // A string without a drive letter names the current drive, which DOS never rejects.
  if (!drive_letter(spec, d)) return 0;
  return drives.mapped[d] ? 0 : 0xFF;
}

int dos_read_sector0(uint8_t drive, uint8_t* buffer512) {
  plat_ensure_started();
  if (buffer512 == nullptr || drive >= DRIVE_COUNT || !drives.mapped[drive]) return -1;
  DIR* d = opendir(drives.dir[drive].c_str());
  if (d == nullptr) return -1;
  bool readable = readdir(d) != nullptr;
  closedir(d);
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

bool host_resolve(const char* name, std::string& path) {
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
    std::string host = part == ".." ? part : match_part(path, part);
    if (path.empty() || path.back() != '/') path += '/';
    path += host;
    if (path.size() >= PATH_MAX) return false;
  }
  return true;
}
