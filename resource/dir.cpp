// The directory listing: the plain files matching a wildcard pattern, as 13-byte name entries.
#include "resource/dir.h"

#include <cstring>

#include "errors/errors.h"
#include "platform/platform.h"

uint32_t dir_count(const char* pattern) {
  FindRecord record;
  if (dos_find_first(pattern, 0, &record) != 0) return 0;
  uint32_t n = 1;
  while (dos_find_next(&record) == 0) ++n;
  return n;
}

int dir_list(const char* pattern) {
  // The directory part is everything up to and including the last backslash; a drive prefix
  // alone is not kept. One that does not fit dir_path (with its NUL) is refused before
  // anything is allocated.
  const char* slash = std::strrchr(pattern, '\\');
  size_t keep = slash ? size_t(slash - pattern) + 1 : 0;
  if (keep >= DIR_PATH_SIZE) return -1;

  const uint32_t n = dir_count(pattern);
  // 13 x n is taken in 64 bits: in 16 bits a count above 5041 would wrap to a block too small
  // for the names stored into it. A list no block can hold fails as no memory does.
  const uint64_t bytes = uint64_t(DIR_ENTRY) * n;
  dir_handle = bytes <= 0xFFFFFFF0u ? mem_alloc(uint32_t(bytes)) : BlockHandle(-1);
  if (dir_handle < 0 && bytes > 0xFFFFFFF0u) error_report(ERR_NO_MEMORY);
  if (dir_handle < 0) return -1;
  std::memcpy(dir_path, pattern, keep);
  dir_path[keep] = '\0';

  uint8_t* list = mem_lock(dir_handle);
  if (!list) return -1;
  uint32_t room = mem_size(dir_handle) / DIR_ENTRY;
  uint32_t limit = n < room ? n : room;
  FindRecord record;
  int found = dos_find_first(pattern, 0, &record);
  uint32_t i = 0;
  for (; i < limit && found == 0; ++i) {
    std::memcpy(list + DIR_ENTRY * i, record.name, DIR_ENTRY);
    found = dos_find_next(&record);
  }
  return int(i);
}

int dir_release() {
  int r = mem_free(dir_handle);
  dir_handle = -1;
  return r;
}

bool dir_entry(uint32_t i, char* name) {
  if (dir_handle < 0 || i >= mem_size(dir_handle) / DIR_ENTRY) return false;
  const uint8_t* list = mem_lock(dir_handle);
  if (list == nullptr) return false;
  std::memcpy(name, list + DIR_ENTRY * i, DIR_ENTRY);
  name[DIR_ENTRY] = '\0';
  return true;
}
