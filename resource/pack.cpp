// Resource packs: name hashing, the drive search and the indexing of a pack's records.
#include "resource/pack.h"

#include "errors/errors.h"
#include "platform/platform.h"
#include "resource/res_state.h"

namespace {

constexpr int SEARCH_TRIES = 5;  // A: to E:

// CRC-16/XMODEM (polynomial 0x1021, MSB first, initial 0), one table entry per byte value.
struct CrcTable {
  uint16_t v[256];
  constexpr CrcTable() : v() {
    for (int b = 0; b < 256; ++b) {
      uint16_t r = uint16_t(b << 8);
      for (int i = 0; i < 8; ++i) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1);
      v[b] = r;
    }
  }
};
constexpr CrcTable crc_table;

}  // namespace

uint16_t name_crc(const char* name) {
  uint16_t r = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    r = uint16_t((r << 8) ^ crc_table.v[(r >> 8) ^ *p]);
  return r;
}

int drive_ready(uint8_t d) {
  // Bits 6-7 hold the diskette count less one: with a single diskette drive B: is only an
  // alias of A:, and touching it would make DOS ask for a disk swap.
  if (d == DRIVE_B && (bios_equipment_list() & 0xC0) == 0) return 0;
  const char drive_text[3] = {char('A' + d), ':', '\0'};
  if (dos_parse_drive(drive_text) == 0xFF) return 0;
  uint8_t sector[512];
  return dos_read_sector0(d, sector) == 0 ? 1 : 0;
}

int drive_search(const char* path, uint8_t start, int16_t* handle, uint8_t* drive) {
  uint8_t d = start;
  for (int tries = 0; tries < SEARCH_TRIES; ++tries) {
    // The starting drive is probed too, but its answer does not stop the first open.
    if (drive_ready(d) || tries == 0) {
      dos_set_drive(d);
      int16_t h = dos_open_read(path);
      if (h >= 0) {
        *handle = h;
        *drive = d;
        return 0;
      }
    }
    d = uint8_t((d + 1) % SEARCH_TRIES);
  }
  return -1;
}

// Refusals: a 32nd pack (its number would not fit the 5 bits of location) and a record
// starting 16 MiB or more in (its offset would not fit 24 bits) report error 10, as the index
// cannot address them; a last record cut short (header under 14 bytes, or stored bytes past
// the end of the file) is not indexed and reports error 12. Records indexed before a refusal
// stay, and the pack keeps its number.
int res_add_pack(const char* path) {
  PackReport& report = resource_state.last_pack;
  report = PackReport{};
  if (next_pack >= PACK_SLOTS) {
    error_report(ERR_INDEX_FULL);
    return -1;
  }
  int16_t file;
  uint8_t drive;
  if (drive_search(path, dos_get_drive(), &file, &drive) != 0) {
    error_report(ERR_NOT_FOUND);
    return -1;
  }
  uint8_t pack = next_pack++;
  pack_names[pack] = path;
  uint8_t loc = uint8_t((drive << 5) + pack);

  RecordWalk walk;
  record_walk_begin(&walk, file, uint32_t(PACK_ENTRIES - pack_index.entry_count));
  report.pack = pack;
  report.first_entry = pack_index.entry_count;
  PackRecord r;
  while (record_walk_next(&walk, &r)) {
    int i = pack_index.entry_count++;
    pack_index.crc[i] = r.header.crc;
    pack_index.location[i] = loc;
    pack_index.handle[i] = PACK_NO_COPY;
    pack_index.offset_lo[i] = uint16_t(r.offset);
    pack_index.offset_hi[i] = uint8_t(r.offset >> 16);
  }
  dos_close(file);
  report.records = uint16_t(walk.taken);
  report.walk = walk;
  pack_reports[pack] = report;
  const uint8_t code = record_stop_code(walk.stop);
  if (code) {
    error_report(code);
    return -1;
  }
  return 0;
}

const PackReport& res_last_pack() {
  return resource_state.last_pack;
}

const PackReport& res_pack_report(uint8_t pack) {
  return pack_reports[pack < PACK_SLOTS ? pack : 0];
}

void res_lookup(const char* name, ResFound* found) {
  *found = ResFound{};
  found->entry = -1;
  found->held = -1;
  found->file = name;
  const uint16_t crc = name_crc(name);
  const int count = pack_index.entry_count < PACK_ENTRIES ? pack_index.entry_count : PACK_ENTRIES;
  for (int i = 0; i < count; ++i) {
    if (pack_index.crc[i] != crc) continue;
    found->entry = i;
    const uint8_t held = pack_index.handle[i];
    if (held >= 1 && held < MEM_HANDLES) found->held = held;
    found->pack = pack_index.location[i] & 0x1F;
    if (found->pack != 0) {
      found->file = pack_names[found->pack];
      found->record = uint16_t(i - pack_reports[found->pack].first_entry);
      found->offset = pack_offset(i);
    }
    return;
  }
  found->index_full = pack_index.entry_count >= PACK_ENTRIES;
}

bool res_find(const char* name, ResFound* found) {
  res_lookup(name, found);
  if (found->file == nullptr || found->index_full) return false;
  const uint8_t drive = dos_get_drive();
  int16_t file;
  uint8_t at;
  if (drive_search(found->file, drive, &file, &at) == 0) {
    dos_close(file);
    found->found = true;
    found->drive = at;
  }
  dos_set_drive(drive);
  return found->found;
}
