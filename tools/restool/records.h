// restool: packs, record by record (records.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource/record.h"
#include "files.h"

struct Record {
  uint32_t offset = 0;
  char tag[5] = {};
  uint16_t crc = 0;
  uint32_t stored = 0;
  uint32_t unpacked = 0;
};
struct PackWalk {
  std::vector<Record> records;
  bool whole = true;  // false: stopped at a place that cannot be a record
  std::string stop;   // where and why it stopped
};
// Walks the pack at host_path as the engine indexes it, header by header, and stops at the
// first place that cannot be a record (an unknown tag, a length past the file, an offset the
// index cannot hold). False, with why, when the file cannot be read at all.
bool walk_pack(const std::string& host_path, PackWalk& walk, std::string& why);
// A record's resource, decoded; false with why for a damaged record.
bool read_record(const std::string& host_path, const Record& r, Bytes& out, std::string& why);
// The built-in name whose CRC is crc (a picture or a pack name), or nullptr.
const char* known_name(uint16_t crc);
std::string crc_text(uint16_t crc);
// A CRC written as 0x1234 or in decimal (0 to 65535).
bool parse_crc(const std::string& s, uint16_t& crc);
uint16_t crc_of(const std::string& name);
// A whole record of kind under the CRC of name: its header, then the stored bytes.
Bytes record_bytes(RecordKind kind, const std::string& name, const Bytes& stored,
                   uint32_t unpacked);
