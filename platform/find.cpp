// Find-first / find-next. find-first reads the whole directory once, keeps the sorted DOS
// names that match in one of a few search slots, and find-next walks them. The record
// carries its slot and the slot's generation, so a record whose slot was taken over by a
// later search (or ended) fails cleanly instead of reading another search's names.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

constexpr int SEARCH_SLOTS = 8;
using DosName = std::array<char, 13>;

struct Search {
  bool active;
  uint32_t generation;
  uint32_t started;  // order of find-first calls, to take over the oldest slot when full
  std::vector<DosName> names;
};

struct FindState {
  Search slot[SEARCH_SLOTS];
  uint32_t next_generation;
  uint32_t start_count;
};

FindState finds = {};

// A pattern or name as the 11 characters of a DOS directory entry: base padded to 8 and
// extension padded to 3 with blanks. In a pattern '*' fills the rest of its field with
// '?', and characters past a field's width are dropped, as DOS parses a pattern.
void pattern_fields(const char* pattern, char out[11]) {
  std::memset(out, ' ', 11);
  const char* p = pattern;
  int i = 0;
  for (; *p != 0 && *p != '.'; p++) {
    if (*p == '*') {
      for (; i < 8; i++) out[i] = '?';
    } else if (i < 8) {
      out[i++] = dos_upper(*p);
    }
  }
  if (*p != '.') return;
  p++;
  i = 8;
  for (; *p != 0 && *p != '.'; p++) {
    if (*p == '*') {
      for (; i < 11; i++) out[i] = '?';
    } else if (i < 11) {
      out[i++] = dos_upper(*p);
    }
  }
}

// The upper-case 8.3 form of a host name and its 11 fields; false when the name does not
// fit 8.3 (1 to 8 characters, optionally a dot and 1 to 3 more, no second dot, no blank,
// no control character) or starts with '.' (hidden on this host).
bool dos_name(const char* host, DosName& name, char fields[11]) {
  size_t len = std::strlen(host);
  if (len == 0 || len > 12 || host[0] == '.') return false;
  const char* dot = std::strchr(host, '.');
  size_t base = dot != nullptr ? size_t(dot - host) : len;
  size_t ext = dot != nullptr ? len - base - 1 : 0;
  if (base < 1 || base > 8) return false;
  if (dot != nullptr && (ext < 1 || ext > 3 || std::strchr(dot + 1, '.') != nullptr)) return false;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c <= ' ' || c == 0x7F) return false;
  }
  name.fill(0);
  for (size_t i = 0; i < len; i++) name[i] = dos_upper(host[i]);
  std::memset(fields, ' ', 11);
  for (size_t i = 0; i < base; i++) fields[i] = name[i];
  for (size_t i = 0; i < ext; i++) fields[8 + i] = name[base + 1 + i];
  return true;
}

bool fields_match(const char pattern[11], const char fields[11]) {
  for (int i = 0; i < 11; i++) {
    if (pattern[i] != '?' && pattern[i] != fields[i]) return false;
  }
  return true;
}

void end_search(Search& s) {
  s.active = false;
  s.names.clear();
  s.names.shrink_to_fit();
}

int take_slot() {
  int pick = 0;
  for (int i = 0; i < SEARCH_SLOTS; i++) {
    if (!finds.slot[i].active) return i;
    if (finds.slot[i].started < finds.slot[pick].started) pick = i;
  }
  end_search(finds.slot[pick]);
  return pick;
}

int32_t search_id(int slot) {
  // Low 3 bits the slot, the rest the generation (kept positive).
  return int32_t(((finds.slot[slot].generation & 0x0FFFFFFF) << 3) | uint32_t(slot));
}

void fill(FindRecord* record, const DosName& name) {
  std::memcpy(record->name, name.data(), sizeof record->name);
}

}  // namespace

void find_reset() {
  for (Search& s : finds.slot) {
    end_search(s);
    s.generation = 0;
    s.started = 0;
  }
  finds.next_generation = 1;
  finds.start_count = 0;
}

// Every attribute finds plain files only: the engine asks for attribute 0 alone.
int dos_find_first(const char* pattern, uint8_t, FindRecord* record) {
  plat_ensure_started();
  if (record == nullptr) return -1;
  record->search = -1;
  record->position = 0;
  if (pattern == nullptr) return -1;

  // Split "X:dir\file" into the directory part ("X:dir\" or "X:") and the file pattern.
  const char* file = pattern;
  for (const char* p = pattern; *p != 0; p++) {
    if (*p == '\\' || *p == '/') file = p + 1;
  }
  if (file == pattern && pattern[0] != 0 && pattern[1] == ':') file = pattern + 2;
  if (*file == 0) return -1;
  std::string dir_name(pattern, size_t(file - pattern));
  std::string dir;
  if (!dos_resolve(dir_name.c_str(), dir, true)) return -1;

  char want[11];
  pattern_fields(file, want);

  std::vector<std::string> names;
  if (!host_list(dir.c_str(), names)) return -1;
  std::vector<DosName> found;
  for (const std::string& host : names) {
    DosName name;
    char fields[11];
    if (!dos_name(host.c_str(), name, fields) || !fields_match(want, fields)) continue;
    // A link to a plain file is a plain file.
    HostEntry e;
    if (!host_look((dir + "/" + host).c_str(), e) || e.kind != HOST_FILE) continue;
    found.push_back(name);
  }
  if (found.empty()) return -1;
  std::sort(found.begin(), found.end());
  // "a.txt" and "A.TXT" are one name to DOS; only one is reported.
  found.erase(std::unique(found.begin(), found.end()), found.end());

  int slot = take_slot();
  Search& s = finds.slot[slot];
  s.active = true;
  s.generation = finds.next_generation++;
  s.started = ++finds.start_count;
  s.names = std::move(found);
  fill(record, s.names[0]);
  record->position = 1;
  record->search = search_id(slot);
  if (s.names.size() == 1) end_search(s);
  return 0;
}

int dos_find_next(FindRecord* record) {
  plat_ensure_started();
  if (record == nullptr || record->search < 0) return -1;
  int slot = int(record->search & 7);
  Search& s = finds.slot[slot];
  if (!s.active || search_id(slot) != record->search) return -1;
  if (record->position >= s.names.size()) {
    end_search(s);
    return -1;
  }
  fill(record, s.names[record->position]);
  record->position++;
  if (record->position >= s.names.size()) end_search(s);
  return 0;
}
