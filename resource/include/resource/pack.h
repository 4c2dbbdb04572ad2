// Resource packs: concatenated records with a 14-byte header (tag, name CRC, stored length,
// unpacked length, little-endian), indexed by the CRC of the resource's name.
#pragma once

#include <cstdint>

constexpr int RECORD_HEADER = 14;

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
