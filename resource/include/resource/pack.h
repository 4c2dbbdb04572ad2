// Resource packs: concatenated records (resource/record.h), indexed by the CRC of the
// resource's name.
#pragma once

#include <cstdint>

#include "memory/memory.h"
#include "resource/record.h"

constexpr int PACK_ENTRIES = 500;  // the index's entries, records and loose names alike
constexpr int PACK_SLOTS = 32;     // pack numbers 1 to 31; slot 0 stays empty

// CRC-16/XMODEM of the name's bytes (no NUL), no case folding.
uint16_t name_crc(const char* name);

// 1 when drive d can be read, else 0 (equipment list, parse-file-name test, sector-0 read).
int drive_ready(uint8_t d);

// Opens path read-only on the first of five drives, from start on, where that works.
// Returns 0 with the DOS handle and the drive, or -1. The current drive is left at the
// last drive selected.
int drive_search(const char* path, uint8_t start, int16_t* handle, uint8_t* drive);

// Finds the pack and enters every record in the PackIndex. The name is kept, not copied.
// 0 when indexed, -1 on failure (reported). The current drive is left where the pack was found.
int res_add_pack(const char* path);

// What res_add_pack made of a pack: the index entries it added, one per record in the order
// of the records, and where and why its walk of the records ended.
struct PackReport {
  uint8_t pack;          // the pack's number, 0 when it got none (not found, or a 32nd pack)
  uint16_t first_entry;  // the index entry of its first record
  uint16_t records;      // entries added
  RecordWalk walk;       // the walk as it ended: walk.stop, walk.offset, walk.stop_header
};
// Of the last res_add_pack call.
const PackReport& res_last_pack();
// Of the pack numbered pack (1 to 31); all zero for a number no pack got.
const PackReport& res_pack_report(uint8_t pack);

// Where a load of a name goes, as the index and the drive search decide it.
struct ResFound {
  int entry;          // the first index entry of the name's CRC; -1 when the index has none
  uint8_t pack;       // the pack holding its record, 1 to 31; 0 for a loose file
  const char* file;   // what a load opens: the pack's name as res_add_pack took it, or the
                      // name itself; nullptr when the entry's pack has no name
  uint16_t record;    // in a pack: the record's number within it, counted from 0
  uint32_t offset;    // in a pack: the offset of the record's header
  BlockHandle held;   // the copy in memory a load hands back without opening anything; -1
  // No entry has the name and the index has no room for one more: a load is refused (error
  // 10) before any file is looked for.
  bool index_full;
  // By res_find only: whether the drive search finds the file, and on which drive.
  bool found;
  uint8_t drive;
};
// The index's part, which res_load follows: entry, pack, file, record, offset, held and
// index_full.
void res_lookup(const char* name, ResFound* found);
// Where res_load(name) would find the resource, without loading it: res_lookup, then the
// drive search from the current drive for the file. Prints nothing, adds no index entry,
// changes none and leaves the current drive as it was. True when the file is found.
bool res_find(const char* name, ResFound* found);
