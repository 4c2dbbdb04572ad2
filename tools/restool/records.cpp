// Packs read record by record, as the engine indexes them, and records decoded.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/batch.h"
#include "platform/platform.h"
#include "resource/pack.h"
#include "files.h"
#include "machine.h"
#include "records.h"


std::string shown_tag(const uint8_t* p) {
  bool text = true;
  for (int i = 0; i < 4; i++) text = text && p[i] >= 32 && p[i] < 127;
  if (text) return "\"" + std::string(reinterpret_cast<const char*>(p), 4) + "\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
  return hex;
}

std::string walk_stop_text(const RecordWalk& w) {
  const uint64_t left = w.length > 0 && uint64_t(w.length) > w.offset ? uint64_t(w.length) - w.offset : 0;
  std::string text = "offset " + std::to_string(w.offset) + ": ";
  switch (w.stop) {
    case WALK_GOING:
    case WALK_END:
      return "";
    case WALK_LIMIT:
      return text + "the index's " + std::to_string(PACK_ENTRIES) +
             " entries are full, so the records from here on are not indexed";
    case WALK_OFFSET:
      return text + "a record 16 MiB or more into the pack, past what the index can address";
    case WALK_CUT_HEADER:
      return text + "a record header cut short (" + std::to_string(left) + " bytes left)";
    case WALK_CUT_STORED: {
      const RecordHeader& h = w.stop_header;
      const std::string past = std::to_string(h.stored) + " stored bytes, past the end of the file (" +
                               std::to_string(w.stop_left) + " left)";
      if (record_kind(h.tag) == RECORD_UNKNOWN)
        return text + shown_tag(h.tag) + " is no record tag, and the header claims " + past;
      return text + "the " + shown_tag(h.tag) + " record claims " + past;
    }
    case WALK_UNREADABLE:
      break;
  }
  if (!w.stop_read) return text + "the record header cannot be read";
  // The engine learns a file's length by a seek to its end, which fails from 2 GiB on.
  const std::string length = "the file is too large for the engine, which reads only files below 2 GiB";
  if (record_kind(w.stop_header.tag) == RECORD_UNKNOWN)
    return text + shown_tag(w.stop_header.tag) + " is no record tag, and " + length;
  return text + "the " + shown_tag(w.stop_header.tag) + " record cannot be placed: " + length;
}

bool walk_pack(const std::string& host_path, PackWalk& walk, std::string& why, uint32_t limit) {
  walk = PackWalk{};
  const std::string real = real_path(host_path);
  const Existing e = existing(real);
  std::string problem = e == Existing::MISSING     ? "no such file"
                        : e == Existing::DIRECTORY ? "is a directory"
                        : e == Existing::OTHER     ? "is not a plain file"
                                                   : "";
  // The engine's own walk, over the file opened by its host path, as the index walks it:
  // a fresh index holds this many records of one pack.
  const int16_t file = problem.empty() ? engine_open_host(real) : int16_t(-1);
  if (problem.empty() && file < 0) problem = "cannot be read";
  if (!problem.empty()) {
    why = problem;
    return false;
  }
  RecordWalk w;
  record_walk_begin(&w, file, limit);
  PackRecord r;
  bool tagged = false;
  while (record_walk_next(&w, &r)) {
    Record record;
    record.offset = r.offset;
    record.header = r.header;
    std::memcpy(record.tag, r.header.tag, 4);
    record.kind = record_kind(r.header.tag);
    record.crc = r.header.crc;
    record.stored = r.header.stored;
    record.unpacked = r.header.unpacked;
    tagged = tagged || record.kind != RECORD_UNKNOWN;
    walk.records.push_back(record);
  }
  dos_close(file);
  walk.end = w;
  walk.whole = w.stop == WALK_END;
  walk.stop = walk_stop_text(w);
  // What the index holds of the file is its records, whatever their tags (the loader refuses
  // a record of an unknown tag only when it is asked for), and a file whose records end where
  // it ends is a pack. One whose records have no record tag and do not end with it is none:
  // a picture, or a file of zeros (whose headers of stored length 0 the index takes as
  // records until it is full), and the index's part in it is said.
  if (walk.records.empty() && !walk.whole)
    walk.no_pack = walk.stop;
  else if (!tagged && !walk.whole)
    walk.no_pack = "offset " + std::to_string(walk.records[0].offset) + ": " +
                   shown_tag(walk.records[0].header.tag) + " is no record tag (the index takes " +
                   plural(walk.records.size(), "such record") + " of it, " + walk.stop + ")";
  return true;
}

bool record_fits(const Record& r, std::string& why) {
  // The block a load asks for, margin included: where the machine cannot hold it, no load
  // takes the record. Of a long stream a load reads only what it can use.
  const std::string beyond = beyond_largest_block(record_load_block(r.header));
  if (!beyond.empty()) {
    why = std::string(r.kind == RECORD_NONE ? "it holds " : "its load asks for a block of ") + beyond;
    return false;
  }
  return true;
}

bool read_record(const std::string& host_path, const Record& r, Bytes& out, std::string& why) {
  if (r.kind == RECORD_UNKNOWN) {
    why = shown_tag(r.header.tag) + " is no record tag: the loader does not read the record";
    return false;
  }
  char fault[128];
  // The record lies in the file: the walk has found it so.
  if (record_fault(r.header, uint64_t(RECORD_HEADER) + r.stored, fault, sizeof fault)) {
    why = fault;
    return false;
  }
  if (!record_fits(r, why)) return false;
  // What a load reads of the stored bytes, and so decodes.
  const uint32_t take = record_read_bytes(r.header);
  Bytes stored;
  if (!read_host_range(real_path(host_path), uint64_t(r.offset) + RECORD_HEADER, take, stored) ||
      stored.size() != take) {
    why = "the stored bytes cannot be read";
    return false;
  }
  out.assign(r.unpacked, 0);
  if (record_decode(r.header, stored.data(), take, out.data()) < 0) {
    why = std::string("the \"") + r.tag + "\" stream is damaged: it runs past its " +
          std::to_string(r.stored) + " stored or " + std::to_string(r.unpacked) + " unpacked bytes" +
          (r.kind == RECORD_LZSS ? ", or before its start" : "");
    return false;
  }
  return true;
}

const char* known_name(uint16_t crc) {
  for (const char* name : picture_names) {
    if (name_crc(name) == crc) return name;
  }
  for (const char* name : pack_file_names) {
    if (name_crc(name) == crc) return name;
  }
  return nullptr;
}

std::string crc_text(uint16_t crc) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", crc);
  return text;
}

bool parse_crc(const std::string& s, uint16_t& crc) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t from = hex ? 2 : 0;
  if (s.size() <= from || s.size() - from > (hex ? 4u : 5u)) return false;
  uint32_t v = 0;
  for (size_t i = from; i < s.size(); i++) {
    const char c = s[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : -1;
    if (hex && d < 0) d = (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + uint32_t(d);
  }
  if (v > 0xFFFF) return false;
  crc = uint16_t(v);
  return true;
}

Bytes record_bytes(RecordKind kind, const std::string& name, const Bytes& stored,
                   uint32_t unpacked) {
  Bytes record(RECORD_HEADER);
  record_header_write(
      record_header_of(kind, crc_of(name), uint32_t(stored.size()), unpacked), record.data());
  record.insert(record.end(), stored.begin(), stored.end());
  return record;
}
