// Resource packs: concatenated records (resource/record.h), indexed by the CRC of the
// resource's name.
#pragma once

#include <cstdint>

#include "resource/record.h"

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
