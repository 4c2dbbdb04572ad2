// restool list, extract and crc: what a pack holds, record by record.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "resource/pack.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "png.h"
#include "input.h"
#include "commands.h"

namespace {

// The records of a pack; false, with the error printed, when the file is no pack at all.
bool open_pack(const std::string& pack, PackWalk& walk) {
  std::string why;
  if (!walk_pack(pack, walk, why)) {
    fail(pack + ": " + why);
    return false;
  }
  if (!walk.no_pack.empty()) {
    Description d;
    std::string unread;
    std::string what = describe_file(pack, d, unread) && d.kind != Description::RAW
                           ? " (it is " + describe_line(d) + ")"
                           : "";
    fail(pack + ": not a pack: " + walk.no_pack + what);
    return false;
  }
  return true;
}

// A record's tag as the list shows it: as it stands where it is printable, else in hex.
std::string tag_column(const Record& r) {
  if (r.kind != RECORD_UNKNOWN) return r.tag;
  const std::string shown = shown_tag(r.header.tag);
  return shown[0] == '"' ? shown.substr(1, 4) : shown;
}

// The record a name or CRC asks for: the first of its CRC, as the loader takes it. A name
// is matched without regard to case: as given, then in lower and in upper case.
const Record* find_record(const PackWalk& walk, const std::string& name, std::string& matched,
                          uint16_t& crc) {
  std::vector<std::pair<uint16_t, std::string>> tries;
  uint16_t asked;
  if (parse_crc(name, asked)) {
    const char* known = known_name(asked);
    tries.emplace_back(asked, known != nullptr ? known : crc_text(asked) + ".bin");
  } else {
    std::string upper = name;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (const std::string& t : {name, lower_case(name), upper}) tries.emplace_back(crc_of(t), t);
  }
  crc = tries[0].first;
  for (const auto& [c, n] : tries) {
    auto it = std::find_if(walk.records.begin(), walk.records.end(),
                           [c = c](const Record& r) { return r.crc == c; });
    if (it == walk.records.end()) continue;
    crc = c;
    matched = n;
    return &*it;
  }
  return nullptr;
}

// The output's name for the form asked: a picture record's as an IFF file keeps the picture
// name (a CRC's name gets ".lbm"), as PNG it gets ".png".
std::string output_name(const std::string& name, const std::string& as) {
  const bool by_crc = name.rfind("0x", 0) == 0 && has_extension(name, ".bin");
  if (as == "png") return with_extension(name, ".png");
  if (as == "ilbm" && by_crc) return with_extension(name, ".lbm");
  return name;
}

bool extract_one(const ExtractOptions& o, const Record& r, const std::string& file) {
  const std::string path = real_path(join_path(o.out_dir, file));
  Existing found;
  if (!replaceable_kind(path, "is a directory; not replaced", &found)) return false;
  if (found != Existing::MISSING && same_file(path, real_path(o.pack))) {
    fail(path + ": is the pack being extracted; not replaced");
    return false;
  }
  if (found != Existing::MISSING && !o.force) {
    fail(exists_not_replaced(path));
    return false;
  }
  Bytes data;
  std::string why;
  if (!read_record(o.pack, r, data, why)) {
    fail(o.pack + ": record at offset " + std::to_string(r.offset) + " (" + crc_text(r.crc) +
         "): " + why);
    return false;
  }
  std::string what = std::to_string(data.size()) + " bytes";
  bool ok;
  if (o.as == "record") {
    // The record as the pack stores it: artconv reads a loose record as it reads the pack's,
    // and pack takes it back with its tag.
    Bytes record;
    ok = read_host_range(real_path(o.pack), r.offset, uint64_t(RECORD_HEADER) + r.stored, record) &&
         record.size() == uint64_t(RECORD_HEADER) + r.stored;
    if (!ok) why = "the record cannot be read";
    if (ok) ok = write_host_file(path, record.data(), record.size(), why);
    what = "the \"" + std::string(r.tag) + "\" record as it is, " + std::to_string(record.size()) + " bytes";
  } else if (o.as == "raw") {
    ok = write_host_file(path, data.data(), data.size(), why);
  } else {
    Picture p;
    ok = block_picture(data.data(), uint32_t(data.size()), false, p, why);
    if (!ok) why = "not a picture: " + why;
    std::string form = "PNG";
    if (ok) ok = o.as == "png" ? png_write_indexed(path, p, why) : picture_iff(p, path, form, why);
    what = std::to_string(p.width) + "x" + std::to_string(p.height) + " " + form;
  }
  if (!ok) {
    fail(o.pack + ": " + file + ": " + why);
    return false;
  }
  note(path + ": " + what + (o.as == "record" ? " from offset " : " from the \"" + std::string(r.tag) + "\" record at offset ") +
       std::to_string(r.offset));
  return true;
}

}  // namespace

int cmd_list(const std::vector<std::string>& packs) {
  for (const std::string& pack : packs) {
    PackWalk walk;
    if (!open_pack(pack, walk)) continue;
    if (packs.size() > 1) std::printf("%s:\n", pack.c_str());
    std::printf("%5s  %-6s  %8s  %-4s  %8s  %8s  %s\n", "entry", "crc", "offset", "tag", "stored",
                "unpacked", "name");
    for (size_t i = 0; i < walk.records.size(); i++) {
      const Record& r = walk.records[i];
      const char* name = known_name(r.crc);
      std::printf("%5zu  %-6s  %8" PRIu32 "  %-4s  %8" PRIu32 "  %8" PRIu32 "  %s\n", i,
                  crc_text(r.crc).c_str(), r.offset, tag_column(r).c_str(), r.stored, r.unpacked,
                  name ? name : "-");
    }
    std::fflush(stdout);
    for (size_t i = 0; i < walk.records.size(); i++) {
      const Record& r = walk.records[i];
      if (r.kind == RECORD_UNKNOWN)
        warn(pack + ": record " + std::to_string(i) + " at offset " + std::to_string(r.offset) +
             ": " + shown_tag(r.header.tag) +
             " is no record tag: the index takes it, the loader refuses it (Error 12)");
    }
    if (!walk.whole) fail(pack + ": stops at " + walk.stop);
  }
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}

int cmd_extract(const ExtractOptions& o) {
  if (!check_output_dir(o.out_dir)) return EXIT_FAILED;
  PackWalk walk;
  if (!open_pack(o.pack, walk)) return EXIT_FAILED;
  if (!walk.whole) {
    const std::string text = o.pack + ": stops at " + walk.stop;
    if (o.all) fail(text + "; the records before it are extracted");
    else warn(text);
  }
  // Every record under the name --all gives it: its built-in name, else its CRC.
  std::vector<std::pair<const Record*, std::string>> every, jobs;
  std::vector<bool> seen(0x10000);  // by CRC
  for (size_t i = 0; i < walk.records.size(); i++) {
    const Record& r = walk.records[i];
    const char* known = known_name(r.crc);
    std::string file = known != nullptr ? known : crc_text(r.crc) + ".bin";
    const bool again = seen[r.crc];
    if (again) file = crc_text(r.crc) + "-" + std::to_string(i) + ".bin";
    if (again && o.all)
      warn(o.pack + ": record " + std::to_string(i) + " has the CRC of an earlier one, which "
           "the loader finds instead; it is written as " + output_name(file, o.as));
    seen[r.crc] = true;
    every.emplace_back(&r, file);
  }
  if (o.all) {
    for (const auto& [r, file] : every) jobs.emplace_back(r, output_name(file, o.as));
  }
  // DOS wildcards pick records by those names, without regard to case.
  std::vector<std::string> names;
  for (const std::string& name : o.names) {
    if (name.find_first_of("*?") == std::string::npos) {
      names.push_back(name);
      continue;
    }
    bool any = false;
    for (const auto& [r, file] : every) {
      if (!wildcard_match(name, file, false)) continue;
      any = true;
      const std::pair<const Record*, std::string> job(r, output_name(file, o.as));
      if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
    }
    if (!any) fail(o.pack + ": no record matches " + name);
  }
  for (const std::string& name : names) {
    std::string matched;
    uint16_t crc = 0;
    const Record* r = find_record(walk, name, matched, crc);
    if (r == nullptr) {
      fail(o.pack + ": no record for " + name + " (CRC " + crc_text(crc) + ")");
      continue;
    }
    const std::string file = output_name(base_name(matched), o.as);
    auto same = std::find_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.first == r; });
    if (same != jobs.end()) {
      warn(name + ": given twice (the record of " + same->second + "); extracted once");
      continue;
    }
    for (const auto& j : jobs) {
      if (lower_case(j.second) == lower_case(file))
        warn(name + " and another record both write " + file + "; the later replaces the earlier");
    }
    jobs.emplace_back(r, file);
  }
  for (const auto& [record, file] : jobs) extract_one(o, *record, file);
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}

int cmd_crc(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::printf("%s  %s\n", crc_text(crc_of(name)).c_str(), name.c_str());
  }
  return EXIT_OK;
}
