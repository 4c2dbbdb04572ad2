// Packs read record by record, as the engine indexes them, and records decoded.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "driver/batch.h"
#include "platform/byte_order.h"
#include "resource/lzss.h"
#include "resource/pack.h"
#include "resource/rle.h"
#include "files.h"
#include "machine.h"
#include "records.h"

namespace {

// Record offsets in the index are 24 bits wide.
constexpr uint64_t PACK_LIMIT = 1u << 24;
// No engine load could ever take more; a record claiming more is not believed.
constexpr uint32_t UNPACKED_LIMIT = 64u * 1024 * 1024;

bool record_tag(const uint8_t* p) {
  return std::memcmp(p, "NONE", 4) == 0 || std::memcmp(p, "LZSS", 4) == 0 ||
         std::memcmp(p, "RLE ", 4) == 0;
}

// Four bytes as text where they are printable, else in hex.
std::string shown_tag(const uint8_t* p) {
  bool text = true;
  for (int i = 0; i < 4; i++) text = text && p[i] >= 32 && p[i] < 127;
  if (text) return "\"" + std::string(reinterpret_cast<const char*>(p), 4) + "\"";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
  return hex;
}

bool read_at(std::ifstream& in, uint64_t at, uint8_t* out, size_t n) {
  in.clear();
  in.seekg(std::streamoff(at));
  in.read(reinterpret_cast<char*>(out), std::streamsize(n));
  return size_t(in.gcount()) == n;
}

}  // namespace

bool walk_pack(const std::string& host_path, PackWalk& walk, std::string& why) {
  walk = PackWalk{};
  const std::string real = real_path(host_path);
  const Existing e = existing(real);
  std::string problem = e == Existing::MISSING     ? "no such file"
                        : e == Existing::DIRECTORY ? "is a directory"
                        : e == Existing::OTHER     ? "is not a plain file"
                                                   : "";
  std::ifstream in(real, std::ios::binary);
  if (problem.empty() && !in) problem = "cannot be read";
  if (!problem.empty()) {
    why = problem;
    return false;
  }
  const uint64_t size = host_file_size(real);
  uint64_t at = 0;
  auto stop = [&](const std::string& text) {
    walk.whole = false;
    walk.stop = "offset " + std::to_string(at) + ": " + text;
  };
  while (at < size) {
    uint8_t h[RECORD_HEADER];
    if (at >= PACK_LIMIT) {
      stop("a record 16 MiB or more into the pack, past what the index can address");
      break;
    }
    if (size - at < uint64_t(RECORD_HEADER)) {
      stop("a record header cut short (" + std::to_string(size - at) + " bytes left)");
      break;
    }
    if (!read_at(in, at, h, sizeof h)) {
      stop("the record header cannot be read");
      break;
    }
    if (!record_tag(h)) {
      stop(shown_tag(h) + " is no record tag (\"NONE\", \"LZSS\" or \"RLE \")");
      break;
    }
    Record r;
    r.offset = uint32_t(at);
    std::memcpy(r.tag, h, 4);
    r.crc = le16(h + 4);
    r.stored = le32(h + 6);
    r.unpacked = le32(h + 10);
    if (uint64_t(r.stored) > size - at - RECORD_HEADER) {
      stop(std::string("the \"") + r.tag + "\" record claims " + std::to_string(r.stored) +
           " stored bytes, past the end of the file (" +
           std::to_string(size - at - RECORD_HEADER) + " left)");
      break;
    }
    walk.records.push_back(r);
    at += uint64_t(RECORD_HEADER) + r.stored;
  }
  return true;
}

bool read_record(const std::string& host_path, const Record& r, Bytes& out, std::string& why) {
  std::ifstream in(real_path(host_path), std::ios::binary);
  Bytes stored(r.stored);
  if (!in || !read_at(in, uint64_t(r.offset) + RECORD_HEADER, stored.data(), stored.size())) {
    why = "the stored bytes cannot be read";
    return false;
  }
  if (std::memcmp(r.tag, "NONE", 4) == 0) {
    out = std::move(stored);
    return true;
  }
  if (r.unpacked > UNPACKED_LIMIT) {
    why = "an unpacked length of " + std::to_string(r.unpacked) + " bytes is not believable";
    return false;
  }
  const bool lzss = std::memcmp(r.tag, "LZSS", 4) == 0;
  // The stream is walked first, so nothing is allocated for a length it does not give; the
  // last run-length packet may run past the unpacked length, into a margin.
  const uint32_t margin = lzss ? 0 : 128;
  const uint32_t cap = r.unpacked + margin;
  const int64_t n = lzss ? lzss_measure(stored.data(), r.stored, cap, nullptr)
                         : rle_measure(stored.data(), r.stored, cap, nullptr);
  if (n < int64_t(r.unpacked) || (lzss && n != int64_t(r.unpacked))) {
    why = std::string("the ") + (lzss ? "LZSS" : "run-length") + " stream is damaged";
    return false;
  }
  out.assign(cap, 0);
  if (lzss)
    lzss_decode_bounded(stored.data(), r.stored, out.data(), cap);
  else
    rle_decode_bounded(stored.data(), r.stored, out.data(), cap);
  out.resize(r.unpacked);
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
