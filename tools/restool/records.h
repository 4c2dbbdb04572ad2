// restool: packs, record by record (records.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resource/pack.h"
#include "resource/record.h"
#include "files.h"

// One record as the engine's walk of the pack finds it.
struct Record {
  uint32_t offset = 0;
  RecordHeader header = {};
  char tag[5] = {};
  RecordKind kind = RECORD_UNKNOWN;  // RECORD_UNKNOWN: the loader refuses it
  uint16_t crc = 0;
  uint32_t stored = 0;
  uint32_t unpacked = 0;
};
struct PackWalk {
  std::vector<Record> records;
  bool whole = true;    // false: the walk ended before the end of the file
  std::string stop;     // where and why it ended, "" when whole
  RecordWalk end = {};  // the engine's walk as it ended
  // Why the file is no pack, "" when it is one: no record of it has a record tag (or it has
  // none), and it does not end where a record would.
  std::string no_pack;
};
// Walks the pack at host_path with the engine's walk, as a fresh index takes it (at most its
// 500 entries): every record whatever its tag, up to the end of the file or the first place
// that cannot be a record (a length past the file, an offset the index cannot hold). False,
// with why, when the file cannot be read at all.
// limit: at most so many records (what the index took of the pack, PackReport::records).
bool walk_pack(const std::string& host_path, PackWalk& walk, std::string& why,
               uint32_t limit = PACK_ENTRIES);
// Whether a record can hold a resource the engine loads: the block its load asks for
// (record_load_block) fits the largest block the machine can hold. False, with why, for a
// record no load takes.
bool record_fits(const Record& r, std::string& why);
// Where and why a walk ended ("offset 24: a record header cut short (6 bytes left)").
std::string walk_stop_text(const RecordWalk& walk);
// A record's resource, decoded by the engine's record decoder; false with why for a record
// the loader would refuse or one that does not fit. Exactly what a load reads of the stored
// bytes is decoded (record_read_bytes): the rest of a long stream is never read.
bool read_record(const std::string& host_path, const Record& r, Bytes& out, std::string& why);
// Four bytes as text where they are printable ("JUNK" in quotes), else in hex.
std::string shown_tag(const uint8_t* tag);
// The built-in name whose CRC is crc (a picture or a pack name), or nullptr.
const char* known_name(uint16_t crc);
std::string crc_text(uint16_t crc);
// A CRC written as 0x1234 or in decimal (0 to 65535).
bool parse_crc(const std::string& s, uint16_t& crc);
uint16_t crc_of(const std::string& name);
// A whole record of kind under the CRC of name: its header, then the stored bytes.
Bytes record_bytes(RecordKind kind, const std::string& name, const Bytes& stored,
                   uint32_t unpacked);
