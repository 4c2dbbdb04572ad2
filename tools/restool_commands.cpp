// restool's pack commands (list, extract, pack, crc) and the IFF conversion.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "driver/batch.h"
#include "image/display.h"
#include "platform/platform.h"
#include "resource/dir.h"
#include "resource/engine.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/lzss.h"
#include "resource/pack.h"
#include "resource/res_state.h"
#include "resource/rle.h"
#include "restool.h"

namespace {

// Record offsets in the index are 24 bits wide.
constexpr uint64_t PACK_LIMIT = 1u << 24;

// Little-endian, put together byte by byte, so neither the host's byte order nor the alignment of
// p matters. Each byte is widened before its shift, as a top byte of 128 or more would not fit a
// signed int. 10 02 00 00 reads as 0x210 = 528.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
// The inverse of get32: byte i takes bits 8 * i and up.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// offset is where the header starts; the stored bytes follow it directly. stored is their length
// in the pack, unpacked the length the header claims after decoding.
struct Record {
  uint32_t offset;
  // Four characters and a terminator, so that the tag can be printed as a string.
  char tag[5];
  uint16_t crc;
  uint32_t stored;
  uint32_t unpacked;
};

// Walks the records of a pack held in memory. False, with the reason, when a record is
// cut short; the records before it are kept.
bool walk_pack(const std::vector<uint8_t>& bytes, std::vector<Record>& records, std::string& why) {
  // Held in 64 bits, so that adding a header and a 32-bit length cannot wrap.
  uint64_t at = 0;
  while (at < bytes.size()) {
    // The header must be there in full before its fields, which reach up to byte 13, are read.
    if (bytes.size() - at < uint64_t(RECORD_HEADER)) {
      why = "record header cut short at offset " + std::to_string(at);
      return false;
    }
    const uint8_t* p = bytes.data() + at;
    Record r;
    r.offset = uint32_t(at);
    // Unprintable bytes become '?', which keeps the listing readable. None of the known tags holds
    // a '?', so a tag changed this way is not decoded.
    for (int i = 0; i < 4; i++) r.tag[i] = (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
    r.tag[4] = 0;
    r.crc = get16(p + 4);
    r.stored = get32(p + 6);
    r.unpacked = get32(p + 10);
    // The subtraction cannot go below zero, because the test above found a whole header. A record
    // that ends exactly at the end of the pack is accepted.
    if (uint64_t(r.stored) > bytes.size() - at - RECORD_HEADER) {
      why = "record at offset " + std::to_string(at) + " claims " + std::to_string(r.stored) +
            " stored bytes, more than the pack holds";
      return false;
    }
    // Only records whose stored bytes lie within the pack get here; decode_record reads them
    // without testing again.
    records.push_back(r);
    // The header alone moves the walk on, so a record with 0 stored bytes cannot stall it.
    at += uint64_t(RECORD_HEADER) + r.stored;
  }
  return true;
}

// The resource as it was before it was stored. False, with the reason, for a damaged record.
bool decode_record(const std::vector<uint8_t>& bytes, const Record& r, std::vector<uint8_t>& out,
                   std::string& why) {
  const uint8_t* src = bytes.data() + r.offset + RECORD_HEADER;
  // These bytes are copied as they are: the stored length decides, and the header's unpacked
  // length is not looked at.
  if (std::memcmp(r.tag, "NONE", 4) == 0) {
    out.assign(src, src + r.stored);
    return true;
  }
  // A damaged header may claim any unpacked length; nothing is decoded without its bytes.
  if (r.unpacked > 64u * 1024 * 1024) {
    why = "unpacked length " + std::to_string(r.unpacked) + " is not believable";
    return false;
  }
  if (std::memcmp(r.tag, "LZSS", 4) == 0) {
    out.assign(r.unpacked, 0);
    int64_t n = lzss_decode_bounded(src, r.stored, out.data(), r.unpacked);
    // The stream has to give exactly the claimed length; a shorter result counts as damage just as
    // an error does.
    if (n != int64_t(r.unpacked)) {
      why = "the LZSS stream is damaged";
      return false;
    }
    return true;
  }
  if (std::memcmp(r.tag, "RLE ", 4) == 0) {
    // The last packet may run past the unpacked length; the margin takes it.
    out.assign(size_t(r.unpacked) + 128, 0);
    int64_t n = rle_decode_bounded(src, r.stored, out.data(), r.unpacked + 128);
    // Overshoot within the margin is accepted: with 1000 bytes claimed, a last packet that ends at
    // 1010 passes and the resize below trims it, while 999 is damage.
    if (n < int64_t(r.unpacked)) {
      why = "the run-length stream is damaged";
      return false;
    }
    out.resize(r.unpacked);
    return true;
  }
  why = std::string("unknown record tag \"") + r.tag + "\"";
  return false;
}

// Takes 0x and one to four hex digits, so the value fits 16 bits: \"0x1F\" gives 1 * 16 + 15 = 31.
// Anything else returns false and leaves crc alone, and cmd_extract then treats the text as a file
// name.
bool parse_crc(const std::string& s, uint16_t& crc) {
  if (s.size() < 3 || s.size() > 6 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  uint32_t v = 0;
  for (size_t i = 2; i < s.size(); i++) {
    char c = s[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  crc = uint16_t(v);
  return true;
}

// Resets the engine with the settings from the environment before reading, so each pack starts
// from the same state. It reports its own failure; callers only set their status.
bool load_pack(const std::string& pack, std::vector<uint8_t>& bytes) {
  engine_reset(plat_settings_from_env());
  if (!read_whole(host_absolute(pack), bytes)) {
    complain(pack + ": cannot be read");
    return false;
  }
  return true;
}

// Four digits, padded with zeros: 31 becomes 0x001F, which parse_crc reads back.
std::string crc_text(uint16_t crc) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", crc);
  return text;
}

}  // namespace

// A CRC cannot be turned back into a name, so the built-in names are hashed until one matches.
// Pictures are tried before packs, and nullptr means none matched.
const char* known_name(uint16_t crc) {
  for (const char* name : picture_names) {
    if (name_crc(name) == crc) return name;
  }
  for (const char* name : pack_file_names) {
    if (name_crc(name) == crc) return name;
  }
  return nullptr;
}

// A pack that fails does not stop the ones after it; the failure is kept in the status returned at
// the end.
int cmd_list(const std::vector<std::string>& packs) {
  int status = EXIT_OK;
  for (const std::string& pack : packs) {
    std::vector<uint8_t> bytes;
    if (!load_pack(pack, bytes)) {
      status = EXIT_FAILED;
      continue;
    }
    std::vector<Record> records;
    std::string why;
    // The records before a cut are still listed; the reason follows the table.
    bool whole = walk_pack(bytes, records, why);
    if (packs.size() > 1) std::printf("%s:\n", pack.c_str());
    std::printf("%5s  %-6s  %8s  %-4s  %8s  %8s  %s\n", "entry", "crc", "offset", "tag", "stored",
                "unpacked", "name");
    for (size_t i = 0; i < records.size(); i++) {
      const Record& r = records[i];
      const char* name = known_name(r.crc);
      std::printf("%5zu  %-6s  %8" PRIu32 "  %-4s  %8" PRIu32 "  %8" PRIu32 "  %s\n", i,
                  crc_text(r.crc).c_str(), r.offset, r.tag, r.stored, r.unpacked,
                  name ? name : "-");
    }
    if (!whole) {
      complain(pack + ": " + why);
      status = EXIT_FAILED;
    }
  }
  return status;
}

// Records before a damaged place can still be extracted, so a broken walk is reported and the
// names are tried all the same. Each name fails or succeeds on its own.
int cmd_extract(const std::string& pack, const std::vector<std::string>& names,
                const std::string& out_dir) {
  std::vector<uint8_t> bytes;
  if (!load_pack(pack, bytes)) return EXIT_FAILED;
  std::vector<Record> records;
  std::string why;
  if (!walk_pack(bytes, records, why)) complain(pack + ": " + why);
  int status = EXIT_OK;
  for (const std::string& name : names) {
    uint16_t crc = 0;
    std::string file = name;
    // An argument in the form of a CRC is always taken as one, even if a file has such a name.
    if (parse_crc(name, crc)) {
      const char* known = known_name(crc);
      // A CRC without a known name gives a file such as 0x1234.bin.
      file = known ? known : crc_text(crc) + ".bin";
    } else {
      crc = name_crc(name.c_str());
    }
    // The loader takes the first record of a CRC; so does extract.
    auto it = std::find_if(records.begin(), records.end(),
                           [crc](const Record& r) { return r.crc == crc; });
    if (it == records.end()) {
      complain(pack + ": no record for " + name + " (CRC " + crc_text(crc) + ")");
      status = EXIT_FAILED;
      continue;
    }
    std::vector<uint8_t> out;
    if (!decode_record(bytes, *it, out, why)) {
      complain(pack + ": " + name + ": " + why);
      status = EXIT_FAILED;
      continue;
    }
    // Only the last part of the name is used, so the file lands directly in out_dir whatever
    // directories the argument had.
    std::string path = join_path(out_dir, base_name(file));
    if (!write_host_file(path, out.data(), out.size())) {
      complain(path + ": cannot be written");
      status = EXIT_FAILED;
      continue;
    }
    std::fprintf(stderr, "%s: %zu bytes from a \"%s\" record\n", path.c_str(), out.size(), it->tag);
  }
  return status;
}

// Needs no pack and no machine: each name is hashed as typed, by the same function that cmd_pack
// uses for its record headers.
int cmd_crc(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::printf("%s  %s\n", crc_text(name_crc(name.c_str())).c_str(), name.c_str());
  }
  return EXIT_OK;
}

namespace {

struct PackFile {
  std::string engine_path;  // what the engine opens
  std::string host_path;
  std::string name;  // lower-case 8.3 name, whose CRC the record carries
};

// The host name of a directory entry the listing gave in upper case.
std::string host_entry(const std::string& dir, const std::string& upper) {
  // Passing ec means a directory that cannot be opened gives no exception; the loop then has no
  // entries and the upper-case name is returned.
  std::error_code ec;
  std::string best;
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::string n = e.path().filename().string();
    if (lower_case(n) != lower_case(upper)) continue;
    // On a case-sensitive file system several entries may match. The lowest in byte order wins, so
    // the order of the directory does not matter: FOO.PCX comes before foo.pcx.
    if (best.empty() || n < best) best = n;
  }
  return best.empty() ? upper : best;
}

// The files a pattern matches, through the engine's directory listing, in name order.
bool match_files(const std::string& pattern, std::vector<PackFile>& files) {
  // The listing keeps the directory part up to the last backslash; the platform takes
  // either separator, and a leading '/' makes the name a host path.
  std::string engine_pattern = host_absolute(pattern);
  for (size_t i = 1; i < engine_pattern.size(); i++) {
    if (engine_pattern[i] == '/') engine_pattern[i] = '\\';
  }
  engine_begin();
  int n = dir_list(engine_pattern.c_str());
  std::vector<int> codes = engine_end();
  // Negative is a failure; 0 is a listing without matches, which returns true and adds nothing to
  // files. cmd_pack tells the two apart.
  if (n < 0) {
    complain(pattern + ": the file list cannot be made" +
             (codes.empty() ? std::string() : ": " + error_list(codes)));
    return false;
  }
  std::vector<std::string> names;
  const uint8_t* list = mem_lock(dir_handle);
  for (int i = 0; list != nullptr && i < n; i++) {
    // One byte more than an entry and zeroed, so an entry that fills its whole field still ends in
    // a terminator.
    char entry[DIR_ENTRY + 1] = {};
    std::memcpy(entry, list + i * DIR_ENTRY, DIR_ENTRY);
    names.push_back(entry);
  }
  engine_begin();
  // Comes after the loop, which copied the names out: list points into the block released here.
  dir_release();
  engine_end();
  // The sorted order becomes the order of the records in the pack.
  std::sort(names.begin(), names.end());
  std::string dir = dir_path;
  std::string host_dir = dir;
  for (char& c : host_dir) {
    if (c == '\\') c = '/';
  }
  for (const std::string& upper : names) {
    PackFile f;
    // Both paths name the same file: the engine's keeps backslashes and upper case, the host's has
    // slashes and the spelling found on disk.
    f.engine_path = dir + upper;
    f.host_path = host_dir + host_entry(host_dir, upper);
    f.name = lower_case(upper);
    files.push_back(f);
  }
  return true;
}

// The exact bytes res_write_lzss writes for a block: it writes into a fresh temporary
// file, which is read back.
bool picture_record(BlockHandle h, const std::string& name, const std::string& temp,
                    std::vector<uint8_t>& record) {
  ::unlink(temp.c_str());
  engine_begin();
  int r = res_write_lzss(h, name.c_str(), temp.c_str(), 0);
  std::vector<int> codes = engine_end();
  // The file is read back before it is removed below, and it counts only if the write returned 0.
  bool ok = r == 0 && read_whole(temp, record);
  ::unlink(temp.c_str());
  if (!ok && !codes.empty()) complain(name + ": " + error_list(codes));
  return ok;
}

// Builds the record by hand: tag in bytes 0 to 3, CRC in 4 and 5, stored length from 6, unpacked
// length from 10, then the stream. walk_pack reads the same places, low byte first.
void plain_record(const std::vector<uint8_t>& data, const std::string& name,
                  std::vector<uint8_t>& record) {
  std::vector<uint8_t> stream;
  if (data.empty()) {
    // The encoder needs a byte; an empty stream is a control word and the end word.
    stream.assign(4, 0);
  } else {
    // The buffer starts at the encoder's upper bound for this input, and is cut to the end pointer
    // that the encoder returns.
    stream.assign(lzss_bound(uint32_t(data.size())), 0);
    uint8_t* end = lzss_encode(data.data(), stream.data(), uint32_t(data.size()));
    stream.resize(size_t(end - stream.data()));
  }
  record.assign(RECORD_HEADER, 0);
  std::memcpy(record.data(), "LZSS", 4);
  uint16_t crc = name_crc(name.c_str());
  record[4] = uint8_t(crc);
  record[5] = uint8_t(crc >> 8);
  // The two lengths differ in meaning: an empty file has 4 stored bytes and an unpacked length of
  // 0.
  put32(record.data() + 6, uint32_t(stream.size()));
  put32(record.data() + 10, uint32_t(data.size()));
  record.insert(record.end(), stream.begin(), stream.end());
}

}  // namespace

// Works in two passes: all patterns are matched first, then each file becomes a record in memory.
// The output is written once at the very end, so a failure on the way leaves an existing pack as
// it was.
int cmd_pack(const std::string& out, const std::vector<std::string>& patterns, bool picture,
             const MachineOptions& options) {
  std::string why;
  if (!machine_start(options, why)) {
    complain(why);
    return EXIT_FAILED;
  }
  std::vector<PackFile> files;
  int status = EXIT_OK;
  for (const std::string& pattern : patterns) {
    // match_files appends, so an unchanged size means that this pattern found nothing. The loop
    // goes on, to report every such pattern in one run.
    size_t before = files.size();
    if (!match_files(pattern, files)) {
      status = EXIT_FAILED;
    } else if (files.size() == before) {
      complain(pattern + ": matches no file");
      status = EXIT_FAILED;
    }
  }
  // Stopped here because the picture pass starts a machine of its own for each file.
  machine_stop();
  if (status != EXIT_OK) {
    complain(out + ": not written, as not every pattern gave files to pack");
    return status;
  }

  // A file matched twice goes in once, and the pack being written never goes into itself.
  std::error_code ec;
  // weakly_canonical also resolves a path whose last part does not exist yet, as with a pack
  // written for the first time.
  std::filesystem::path out_path = std::filesystem::weakly_canonical(host_absolute(out), ec);
  std::set<std::string> seen;
  std::vector<PackFile> unique;
  for (const PackFile& f : files) {
    std::filesystem::path p = std::filesystem::weakly_canonical(f.host_path, ec);
    // insert() reports false for a path already seen, so patterns that overlap keep the first
    // place of a file. Resolved paths are compared, so two spellings of one path count as one.
    if (p == out_path || !seen.insert(p.string()).second) continue;
    unique.push_back(f);
  }

  // Maps each CRC to the first file that had it, for the warning about names that collide.
  std::map<uint16_t, std::string> crcs;
  std::vector<uint8_t> pack_bytes;
  // The process id keeps two runs that write the same pack from sharing a temporary file.
  std::string temp = host_absolute(out) + ".tmp" + std::to_string(::getpid());
  size_t done = 0;
  for (const PackFile& f : unique) {
    done++;
    // The carriage return rewrites one progress line, which is why each message in this loop first
    // prints a newline.
    std::fprintf(stderr, "\rpacking %zu/%zu: %-12s", done, unique.size(), f.name.c_str());
    std::vector<uint8_t> record;
    if (picture) {
      // A fresh machine for each picture, so nothing that one load leaves in the engine reaches
      // the next.
      if (!machine_start(options, why)) {
        std::fprintf(stderr, "\n");
        complain(why);
        return EXIT_FAILED;
      }
      engine_begin();
      BlockHandle h = res_load(f.engine_path.c_str());
      std::vector<int> codes = engine_end();
      // The error codes were taken before this, as picture_record opens and closes its own bracket
      // of engine calls.
      bool ok = h >= 0 && picture_record(h, f.name, temp, record);
      // A dithered block that keeps a 256-colour header holds rows the loader takes for
      // chunky ones; a dithered PCX has the 16 colours its pixels index.
      engine_begin();
      // The header is read while the block is still held; mem_free comes after the check.
      const uint8_t* held = h >= 0 ? mem_lock(h) : nullptr;
      engine_end();
      // A warning only: the record is still packed. held is null for a failed load, so the handle
      // is a valid index by the time res_dithered is read.
      if (held != nullptr && res_dithered[h] != 0 && image_header(held).colours == 256) {
        std::fprintf(stderr, "\n");
        complain(f.name + ": warning: dithered to 16 colours in mode " +
                 std::to_string(options.mode) +
                 "; its block keeps its 256-colour header, so artconv would refuse it "
                 "(pack 256-colour pictures in a chunky mode, 3 or 7)");
      }
      if (h >= 0) {
        engine_begin();
        mem_free(h);
        engine_end();
      }
      machine_stop();
      if (!ok) {
        std::fprintf(stderr, "\n");
        complain(f.host_path + ": cannot be loaded as a picture" +
                 (codes.empty() ? std::string() : ": " + load_error_list(codes)));
        status = EXIT_FAILED;
        continue;
      }
    } else {
      std::vector<uint8_t> data;
      engine_reset(plat_settings_from_env());
      if (!read_whole(f.host_path, data)) {
        std::fprintf(stderr, "\n");
        complain(f.host_path + ": cannot be read");
        status = EXIT_FAILED;
        continue;
      }
      plain_record(data, f.name, record);
    }
    uint16_t crc = name_crc(f.name.c_str());
    // The second record goes into the pack all the same, and crcs keeps the first name.
    if (crcs.count(crc) != 0) {
      std::fprintf(stderr, "\n");
      complain("warning: " + f.name + " has the CRC of " + crcs[crc] +
               "; the loader will only ever find the first");
    } else {
      crcs[crc] = f.name;
    }
    // Tested before appending. A pack of exactly 16777216 bytes still passes, as its last record
    // starts below that.
    if (pack_bytes.size() + record.size() > PACK_LIMIT) {
      std::fprintf(stderr, "\n");
      complain(f.name + ": the pack would pass 16 MB, beyond what the index can address");
      status = EXIT_FAILED;
      // Ends the loop instead of trying smaller files, since the failed status already rules out
      // writing the pack.
      break;
    }
    pack_bytes.insert(pack_bytes.end(), record.begin(), record.end());
  }
  if (!unique.empty()) std::fprintf(stderr, "\n");
  if (crcs.size() > PACK_ENTRIES) complain("warning: more records than the index holds (500)");
  // A pack that lacks a file it was asked for is no pack to replace an old one with.
  if (status != EXIT_OK) {
    complain(out + ": not written, as not every file could be packed");
    return status;
  }
  if (!write_host_file(host_absolute(out), pack_bytes.data(), pack_bytes.size())) {
    complain(out + ": cannot be written");
    return EXIT_FAILED;
  }
  std::fprintf(stderr, "%s: %zu records, %zu bytes\n", out.c_str(), crcs.size(), pack_bytes.size());
  return status;
}

// Each file gets its own machine, and a file that fails does not stop the rest. Only a machine
// that will not start ends the command at once, as the options are the same for every file.
int cmd_convert(const std::vector<std::string>& files, const MachineOptions& options,
                const std::string& out_dir) {
  int status = EXIT_OK;
  for (const std::string& file : files) {
    std::string why;
    if (!machine_start(options, why)) {
      complain(why);
      return EXIT_FAILED;
    }
    std::string name = engine_name(file);
    engine_begin();
    BlockHandle h = res_load(name.c_str());
    std::vector<int> codes = engine_end();
    if (h < 0) {
      complain(file + ": cannot be loaded" +
               (codes.empty() ? std::string() : ": " + load_error_list(codes)));
      // This path skips the machine_stop below, so it has to stop the machine itself before the
      // next file starts one.
      machine_stop();
      status = EXIT_FAILED;
      continue;
    }
    std::string out = host_absolute(join_path(out_dir, base_name(file)));
    engine_begin();
    int r = image_write_iff(h, out.c_str());
    // Freed whether or not the write succeeded, and inside the same bracket, so an error from
    // either call ends up in codes.
    mem_free(h);
    codes = engine_end();
    machine_stop();
    // A write that returns 0 but left error codes counts as failed too.
    if (r != 0 || !codes.empty()) {
      complain(file + ": cannot be written to " + out +
               (codes.empty() ? std::string() : ": " + error_list(codes)));
      status = EXIT_FAILED;
      continue;
    }
    // The mode's display depth decides the form that is named: 8 bits is PBM, anything else ILBM.
    std::fprintf(stderr, "%s: %s in mode %d\n", out.c_str(),
                 mode_display_bits[options.mode] == 8 ? "PBM" : "ILBM", options.mode);
  }
  return status;
}
