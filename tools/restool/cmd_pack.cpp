// restool pack: a pack of records from the files that patterns match, written only when
// every file was packed. With --picture each record holds the image block the loader makes,
// in the layout that makes artconv's picture from the pack the same as from the loose file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "driver/batch.h"
#include "image/display.h"
#include "platform/byte_order.h"
#include "platform/controls.h"
#include "resource/pack.h"
#include "resource/record.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "input.h"
#include "preview.h"
#include "warnings.h"
#include "commands.h"

namespace {

// ---- what artconv makes of a picture

struct ArtconvView {
  bool loaded = false;
  bool dithered = false;
  std::string why;
  Bytes bmhd, cmap, body;
  Rendered written;  // what artconv writes, as a picture
};

// The loader in display mode 0 on artconv's own machine, and the IFF writer after it.
ArtconvView artconv_view(const std::string& engine_name) {
  ArtconvView v;
  v.loaded = render_artconv(engine_name, MachineOptions{}, v.written, v.why);
  v.dithered = v.written.dithered;
  v.bmhd = v.written.chunk("BMHD");
  v.cmap = v.written.chunk("CMAP");
  v.body = v.written.chunk("BODY");
  return v;
}

ArtconvView artconv_view_of_record(const Bytes& record) {
  const std::string temp = temp_path("record.res");
  std::string why;
  if (!write_host_file(temp, record.data(), record.size(), why)) {
    ArtconvView v;
    v.why = why;
    return v;
  }
  return artconv_view(plat_host_name(temp));
}

// The same picture: the same size and planes, palette and body. The rest of the BMHD is what
// the last IFF load left, by design.
bool same_view(const ArtconvView& a, const ArtconvView& b) {
  if (a.loaded != b.loaded) return false;
  if (!a.loaded) return true;
  const bool head = a.bmhd.size() >= 9 && b.bmhd.size() >= 9 &&
                    std::memcmp(a.bmhd.data(), b.bmhd.data(), 4) == 0 && a.bmhd[8] == b.bmhd[8];
  return head && a.cmap == b.cmap && a.body == b.body;
}

std::string mismatch(const ArtconvView& loose, const ArtconvView& packed, bool chunky) {
  if (!loose.loaded) return "artconv refuses the loose file (" + loose.why + ") but takes the record";
  if (chunky && !loose.dithered)
    return "artconv dithers its one byte per pixel to the display's 16 colours instead of "
           "keeping the picture's own; leave --mode out to store it as four planes";
  if (!chunky && loose.dithered)
    return "its block keeps its 256-colour header over rows of four planes, which artconv " +
           std::string(packed.loaded ? "dithers a second time" : "refuses") +
           "; leave --mode out to store it as one byte per pixel";
  if (!packed.loaded) return "artconv refuses the record: " + packed.why;
  return "artconv shows it differently from the loose file";
}

// A chunky block's palette made 256 colours long, black beyond its own: only a 256-colour
// block is dithered from a record, and the dithering sees colours past a palette as black.
Bytes with_256_colours(const Bytes& block) {
  if (block.size() < 14) return block;
  const uint32_t colours = le16(&block[12]);
  if (colours >= 256 || block.size() < 14 + 3 * colours) return block;
  Bytes out(block.begin(), block.begin() + 14);
  out[12] = 0;
  out[13] = 1;
  out.insert(out.end(), block.begin() + 14, block.begin() + long(14 + 3 * colours));
  out.resize(SCREEN_HEADER, 0);
  out.insert(out.end(), block.begin() + long(14 + 3 * colours), block.end());
  return out;
}

struct Packed {
  Bytes record;
  std::string how;  // what it holds, for the listing
  bool dithered = false;
};

// A four-plane block with the 16 colours artconv writes for the loose file as its palette:
// what the IFF writer takes from a block's palette and what it takes from the load (the
// colours of a one- or two-plane picture at the values they became) are then the same, and
// no 256-colour header is left over rows of four planes.
Bytes with_colours_written(const Bytes& block, const Bytes& cmap) {
  if (block.size() < 14 || cmap.size() != 48) return block;
  const uint32_t colours = le16(&block[12]);
  if (block.size() < 14 + 3 * colours) return block;
  Bytes out(block.begin(), block.begin() + 14);
  out[12] = 16;
  out[13] = 0;
  for (uint8_t c : cmap) out.push_back(uint8_t(c >> 2));
  out.insert(out.end(), block.begin() + long(14 + 3 * colours), block.end());
  return out;
}

// The block the loader makes of the input in mode, as an "LZSS" record the writer writes:
// a chunky one with 256 colours, a four-plane one with the colours artconv writes for it.
bool picture_block(const Input& in, const std::string& name, const MachineOptions& m,
                   const ArtconvView& loose, Bytes& block, Packed& out, std::string& why) {
  Load load;
  bool ok = load_on_machine(in.engine_name, m, load, why);
  if (ok) {
    block = engine_block_bytes(load.handle);
    Picture layout;
    std::string unused;
    const bool planes = block_picture(block.data(), uint32_t(block.size()), false, layout, unused) &&
                        layout.layout_planes == 4;
    if (mode_chunky(m.mode)) block = with_256_colours(block);
    if (!mode_chunky(m.mode) && planes && loose.loaded) block = with_colours_written(block, loose.cmap);
    out.dithered = load.dithered;
    engine_free(load.handle);
    // Coded in the tool's own memory, as the engine's record writer codes a block of the
    // memory manager's size (whole paragraphs, the tail zero): the engine's memory need not
    // hold the block and its stream at once, which a large picture's cannot.
    Bytes whole = block;
    whole.resize((whole.size() + 15) & ~size_t(15), 0);
    out.record = lzss_record_of(name, whole);
  }
  machine_stop();
  return ok;
}

// The block of mode as an "LZSS" record, or else as a "NONE" one (a record artconv would
// dither from an "LZSS" record is taken as it is stored from a "NONE" one), when artconv makes
// of it what it makes of the loose file.
bool matching_record(const Input& in, const std::string& name, const MachineOptions& m,
                     const ArtconvView& loose, Packed& out, std::string& why) {
  Bytes block;
  if (!picture_block(in, name, m, loose, block, out, why)) return false;
  const std::string of = " record of its mode " + std::to_string(m.mode) + " block" +
                         (out.dithered ? " (dithered to 16 colours)" : "");
  out.how = "\"LZSS\"" + of;
  if (same_view(loose, artconv_view_of_record(out.record))) return true;
  const Bytes none = record_bytes(RECORD_NONE, name, block, uint32_t(block.size()));
  if (!same_view(loose, artconv_view_of_record(none))) return false;
  out.record = none;
  out.how = "\"NONE\"" + of;
  return true;
}

// Value 0 is the background key, which artconv's dithering makes black: the opaque pixels of
// value 0 of a picture it dithers take a value of their own colour (one that holds it
// already, or one no pixel uses), or where every value is taken the nearest colour's, which
// is said. The number of pixels moved.
uint64_t move_off_value_zero(const Input& in, Picture& source) {
  uint64_t keyed = 0;
  for (size_t i = 0; i < source.pixels.size(); i++) {
    const bool clear = i < source.transparent.size() && source.transparent[i] != 0;
    if (source.pixels[i] == 0 && !clear) keyed++;
  }
  const bool black = source.palette[0][0] == 0 && source.palette[0][1] == 0 && source.palette[0][2] == 0;
  if (keyed == 0 || black) return 0;
  if (keep_background_colour(source)) return keyed;
  const std::string from = colour_hex(source.palette[0]);
  const int to = background_to_nearest(source);
  warn(in.argument + ": every value is taken, so its " + plural(keyed, "opaque pixel") +
       " of value 0 (" + from + ") take value " + std::to_string(to) + ", the nearest colour (" +
       colour_hex(source.palette[to]) + "), instead of the background key's black");
  return keyed;
}

// A picture whose colours artconv changes as a loose file, stored so that it comes out as
// drawn: a picture of at most 16 colours held one byte per pixel in four planes with those
// colours, which artconv keeps; values of 16 or more one byte per pixel, which artconv dithers
// from their own colours; and in a picture artconv dithers, opaque pixels of value 0 of a
// colour other than black moved to a value of their own (unless --keep-indices keeps the
// values as they are). The warnings of what it changes all the same are given. False when the
// picture is stored as the loose file is.
bool as_drawn_record(const Input& in, const std::string& name, const ArtconvView& loose,
                     Packed& out, std::string& why) {
  Picture source;
  MachineOptions chunky;
  chunky.mode = 3;
  std::string unread;
  if (in.imported)
    source = in.picture;
  else if (!load_picture(in.engine_name, chunky, in.described, source, unread))
    return false;
  const std::vector<PictureWarning> warnings = colour_warnings(source, loose.written);
  auto warned = [&](PictureWarning::Kind kind) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const PictureWarning& w) { return w.kind == kind; });
  };
  Bytes block;
  if (warned(PictureWarning::DITHERED_FEW)) {
    index_below_sixteen(source);
    if (!picture_block_bytes(source, true, block, why)) return false;
    out.how = "\"LZSS\" record of its " + plural(size_t(used_colours(source)), "colour") +
              " in four planes, which artconv keeps (it dithers the loose file)";
  } else if (warned(PictureWarning::COLOURS_LOST)) {
    move_off_value_zero(in, source);
    if (!picture_block_bytes(source, false, block, why)) return false;
    out.how = "\"LZSS\" record of its values one byte per pixel, which artconv dithers from "
              "their own colours (as a loose file it keeps only their low four bits)";
    out.dithered = true;
  } else if (warned(PictureWarning::BACKGROUND_KEY) && !keeping_indices()) {
    const uint64_t moved = move_off_value_zero(in, source);
    if (!picture_block_bytes(source, false, block, why)) return false;
    out.how = "\"LZSS\" record of its values one byte per pixel, the " +
              plural(moved, "opaque pixel") + " of value 0 given a value of " +
              (moved == 1 ? "its" : "their") + " colour, so that artconv's dithering does not "
              "make them black as it makes the loose file's";
    out.dithered = true;
  }
  if (block.empty()) {
    for (const PictureWarning& w : warnings) warn(in.argument + ": " + w.text);
    return false;
  }
  out.record = lzss_record_of(name, block);
  return true;
}

bool pack_picture(const Input& in, const std::string& name, const PackOptions& o, Packed& out,
                  std::string& why) {
  why.clear();
  const ArtconvView loose = artconv_view(in.engine_name);
  if (!loose.loaded) warn(in.argument + ": artconv refuses it as a loose file: " + loose.why);
  MachineOptions m = o.machine;
  if (!o.mode_given && loose.loaded && as_drawn_record(in, name, loose, out, why)) return true;
  if (!why.empty()) return false;
  if (!o.mode_given) {
    // One byte per pixel is kept as the 256-colour block artconv dithers; the rest as the
    // four-plane block artconv writes as it is. Where artconv would show the 256-colour block
    // otherwise than the loose file (it dithers an 8-bit PCX with colours its block does not
    // keep), the four-plane block of the picture as artconv converts it is stored instead.
    // A loose file artconv cannot load (too large for its far heap) is stored in the layout
    // the loader holds it in: one byte per pixel, or else four planes (a PNG's as the IFF form
    // it entered as).
    Description held = in.described;
    if (in.imported) describe_inspection(engine_inspect(in.engine_name, 0), held);
    const bool chunky = loose.loaded ? loose.dithered : held.one_byte_per_pixel();
    m.mode = chunky ? 3 : 0;
    if (matching_record(in, name, m, loose, out, why)) return true;
    if (!why.empty()) return false;
    m.mode = 0;
    if (chunky && matching_record(in, name, m, loose, out, why)) {
      out.how += ", as artconv shows its 256-colour block otherwise";
      return true;
    }
    if (!why.empty()) return false;
    m.mode = chunky ? 3 : 0;
  }
  Bytes block;
  if (!picture_block(in, name, m, loose, block, out, why)) return false;
  out.how = "\"LZSS\" record of its mode " + std::to_string(m.mode) + " block" +
            (out.dithered ? " (dithered to 16 colours)" : "");
  const ArtconvView packed = artconv_view_of_record(out.record);
  if (!same_view(loose, packed))
    warn(in.argument + ": packed in mode " + std::to_string(m.mode) + ", " +
         mismatch(loose, packed, mode_chunky(m.mode)));
  return true;
}

// Stored as it is; a picture artconv cannot read from a record is pointed out.
void plain_record(const Matched& f, const Bytes& data, Packed& out) {
  out.record = lzss_record_of(f.name, data);
  out.how = "\"LZSS\" record of the file as it is";
  Description d;
  std::string unread;
  if (!describe_file(f.host_path, d, unread)) return;
  std::string kind;
  if (d.converted)
    kind = "an " + d.form + " picture: artconv reads no IFF or PCX from a pack record (it takes "
           "a record's bytes for an image block)";
  if (d.kind == Description::PNG) kind = "a PNG: artconv reads no PNG at all";
  if (d.kind == Description::RECORD)
    kind = "itself a resource record: artconv would take its record header for an image block's";
  if (!kind.empty()) warn(f.host_path + " is " + kind + "; --picture stores the picture as the block the loader makes of it");
}

}  // namespace

namespace {

// The one record of a file of one record, when it holds a picture under a built-in name:
// such a file is a picture as much as a pack, and artconv converts it as a loose file.
bool single_picture_record(const std::string& real, std::string& name) {
  PackWalk walk;
  std::string why;
  if (!walk_pack(real, walk, why) || walk.records.size() != 1 || !walk.whole) return false;
  const Record& r = walk.records[0];
  const char* known = known_name(r.crc);
  Bytes block;
  Picture p;
  if (known == nullptr || !read_record(real, r, block, why) ||
      !block_picture(block.data(), uint32_t(block.size()), false, p, why))
    return false;
  name = known;
  return true;
}

bool has_wildcard(const std::string& pattern) {
  return base_name(pattern).find_first_of("*?") != std::string::npos;
}

// The order the arguments were meant in, when the pack to write was named after the files:
// "restool pack char01.png disk1.res" is "restool pack disk1.res char01.png". "" when no
// argument after the first names a pack.
std::string swapped_command(const PackOptions& o) {
  for (size_t i = 0; i < o.patterns.size(); i++) {
    const std::string& p = o.patterns[i];
    if (has_wildcard(p)) continue;
    Description d;
    std::string why;
    const bool pack = has_extension(p, ".res") ||
                      (describe_file(real_path(p), d, why) && d.kind == Description::PACK);
    if (!pack) continue;
    std::string command = "restool pack " + p;
    for (size_t k = 0; k < o.patterns.size(); k++) command += " " + (k == i ? o.out : o.patterns[k]);
    return command;
  }
  return "";
}

// The pack to write: in a directory that exists, and new, empty or a pack already. A picture
// of any form the loader reads is never taken for a pack to replace (the shell makes
// "restool pack pic_*.lbm" of a directory of pictures stored as records, and swapped
// arguments put a picture first), nor is any other file that is no pack, unless --force is
// given. The message says that the pack comes first; it offers --force only for a file that
// is no picture.
bool check_target(const PackOptions& o) {
  if (!check_output_dir(dir_name(o.out))) return false;
  const std::string real = real_path(o.out);
  Existing found;
  if (!replaceable_kind(real, "is a directory", &found)) return false;
  if (found == Existing::MISSING) return true;
  Description d;
  std::string why, name;
  if (host_file_size(real) == 0 || !describe_file(real, d, why)) return true;
  std::string what;
  bool picture = true;
  if (d.kind == Description::RECORD && !d.pack_like) {
    if (!d.picture) return true;
    what = "a picture, not a pack (it is " + describe_line(d) + ")";
  } else if (d.kind == Description::PACK || d.kind == Description::RECORD) {
    if (!single_picture_record(real, name)) return true;
    what = "a picture as much as a pack (its one record is the picture " + name + ")";
  } else {
    picture = d.picture || d.kind == Description::PNG;
    what = "not a pack (it is " + std::string(picture ? "a picture: " : "") + describe_line(d) + ")";
  }
  if (o.force) {
    warn(real + ": is " + what + "; replaced, as --force asks");
    return true;
  }
  const std::string swapped = swapped_command(o);
  const std::string order = "the pack to write comes first (restool pack PACK FILE..." +
                            (swapped.empty() ? std::string(")") : ", here " + swapped + ")");
  fail(real + ": exists and is " + what + "; not replaced: " + order +
       (picture ? "" : "; --force replaces it"));
  return false;
}

// Why the engine's listing never shows a name: "" for a name that fits 8.3.
std::string unlisted_reason(const std::string& name) {
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  const size_t ext = dot == std::string::npos ? 0 : name.size() - dot - 1;
  if (base > 8) return "more than 8 characters before its extension";
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return "two dots";
  if (ext > 3) return "an extension of more than 3 characters";
  if (dot != std::string::npos && ext == 0) return "nothing after its dot";
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F) return "a blank or control character";
  }
  return "";
}

// The plain files of a host directory, by name.
std::vector<std::string> host_files(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host_fs_path(real_path(dir)), ec)) {
    if (e.is_regular_file(ec)) names.push_back(host_path_of(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool wildcard_matches(const std::string& wildcard, const std::string& name) {
  if (wildcard_match(wildcard, name, true)) return true;
  // DOS's "*.*" takes a name without an extension too.
  return wildcard.size() > 2 && wildcard.compare(wildcard.size() - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos &&
         wildcard_match(wildcard.substr(0, wildcard.size() - 2), name, true);
}

// The key of a name in a directory that the engine takes for one file, whatever its case.
std::string spelling_group(const std::string& real_dir, const std::string& name) {
  return lower_case(join_path(real_dir, name));
}

// Every file the patterns match, once; false when a pattern fails or matches nothing. Names
// the engine's listing skips (not 8.3) are warned of; of two files whose names differ only
// in case, which the engine takes for one, the one of the exact name is packed and the other
// warned of, once: a spelling given by name over any other (the lower-case one, as artconv asks
// for it, when several are given), else the lower-case one. A file is known by its device and
// inode, and each question is one look-up, so that the work stays linear in the number of
// files (a pack of 65,537 of them).
bool gather(const PackOptions& o, std::vector<Matched>& files) {
  bool ok = true;
  std::unordered_set<FileIdentity, FileIdentityHash> seen;
  // The pack never goes into itself.
  FileIdentity target;
  const bool target_exists = file_identity(real_path(o.out), target);
  if (target_exists) seen.insert(target);
  // The spellings given by name, by the group of names the engine takes for one, in order.
  std::unordered_map<std::string, std::vector<std::string>> given;
  for (const std::string& pattern : o.patterns) {
    if (!has_wildcard(pattern))
      given[spelling_group(real_path(dir_name(pattern)), base_name(pattern))].push_back(base_name(pattern));
  }
  // The spelling packed for each group already taken, and the spellings given by name so far.
  std::unordered_map<std::string, std::string> taken;
  std::unordered_set<std::string> mentioned;
  for (const std::string& pattern : o.patterns) {
    std::vector<Matched> found;
    std::string why;
    const std::string dir = dir_name(pattern), wildcard = base_name(pattern);
    if (!match_pattern(pattern, found, why)) {
      fail(pattern + ": " + why);
      ok = false;
      continue;
    }
    const std::vector<std::string> present = host_files(dir);
    if (found.empty()) {
      const std::string reason = has_wildcard(pattern) ? "" : unlisted_reason(wildcard);
      const bool there = std::binary_search(present.begin(), present.end(), wildcard);
      if (there && !reason.empty())
        fail(pattern + ": not a DOS 8.3 name (" + reason + "), so the engine never finds it; "
             "rename it (artconv asks for names such as char01.lbm)");
      else
        fail(pattern + ": matches no file");
      ok = false;
    }
    if (has_wildcard(pattern)) {
      for (const std::string& name : present) {
        const std::string reason = unlisted_reason(name);
        if (!reason.empty() && name[0] != '.' && wildcard_matches(wildcard, name))
          warn(join_path(dir, name) + ": skipped: not a DOS 8.3 name (" + reason +
               "), which the engine's listing never shows");
      }
    }
    // The names of the directory by their lower-case form, each group in name order.
    std::unordered_map<std::string, std::vector<const std::string*>> spelt;
    spelt.reserve(present.size());
    for (const std::string& name : present) spelt[lower_case(name)].push_back(&name);
    const std::string real_dir = real_path(dir);
    for (Matched f : found) {
      const std::string group = spelling_group(real_dir, base_name(f.host_path));
      const auto earlier = taken.find(group);
      const bool again = !has_wildcard(pattern) && !mentioned.insert(group + "/" + wildcard).second;
      if (earlier != taken.end()) {
        // Told of when it was taken; only the same name given again is a file given twice.
        if (!again || earlier->second != wildcard) continue;
        f.host_path = join_path(dir_name(f.host_path), earlier->second);
      } else {
        std::string pick = base_name(f.host_path);
        const auto spellings = spelt.find(lower_case(base_name(f.host_path)));
        if (spellings != spelt.end() && spellings->second.size() > 1) {
          const auto exact = given.find(group);
          auto is_present = [&](const std::string& name) {
            for (const std::string* s : spellings->second) {
              if (*s == name) return true;
            }
            return false;
          };
          pick = is_present(f.name) ? f.name : *spellings->second[0];
          if (exact != given.end()) {
            const auto& names = exact->second;
            const bool lower_given = is_present(f.name) &&
                                     std::find(names.begin(), names.end(), f.name) != names.end();
            const auto first = std::find_if(names.begin(), names.end(), is_present);
            if (!lower_given && first != names.end()) pick = *first;
          }
          f.host_path = join_path(dir_name(f.host_path), pick);
          for (const std::string* other : spellings->second) {
            if (*other != pick)
              warn(join_path(dir, *other) + ": not packed: its name is " + join_path(dir, pick) +
                   "'s in another case, and the engine finds one file for " + f.name);
          }
        }
        taken.emplace(group, pick);
      }
      FileIdentity id;
      if (!file_identity(f.host_path, id)) {
        files.push_back(std::move(f));  // gone since it was listed: packing it says so
        continue;
      }
      if (seen.insert(id).second)
        files.push_back(std::move(f));
      else if (!target_exists || !(id == target))
        warn(f.host_path + ": matched twice; packed once");
    }
  }
  return ok;
}

// A name as extract writes a record it knows no name for ("0x2785.bin", "0x2785-7.bin",
// any extension) stands for that CRC, so that extracted records go back under their own.
bool crc_in_name(const std::string& name, uint16_t& crc) {
  const size_t end = name.find_first_of("-.");
  return end != std::string::npos && end == 6 && parse_crc(name.substr(0, 6), crc);
}

bool is_picture_name(const std::string& name) {
  for (const char* p : picture_names) {
    if (name == p) return true;
  }
  return false;
}

// A file that holds exactly one whole resource record, as extract writes them: it goes in as
// it is, its tag and stored bytes kept. 1 for such a file, with its bytes in record; 0 for any
// other; -1, with why, for a record that no load takes (it is not read).
int single_record(const std::string& host_path, Bytes& record, std::string& why) {
  PackWalk walk;
  if (!walk_pack(host_path, walk, why) || !walk.whole || walk.records.size() != 1) return 0;
  const Record& r = walk.records[0];
  if (!record_fits(r, why)) return -1;
  const uint64_t size = uint64_t(RECORD_HEADER) + r.stored;
  return read_host_file(host_path, record, size) && record.size() == size ? 1 : 0;
}

// A file's bytes, to be stored as they are: never more than a block can hold, which is all a
// record can give to a load.
bool read_data(const std::string& host_path, Bytes& data, std::string& why) {
  why = beyond_largest_block(host_file_size(host_path));
  if (!why.empty()) return false;
  if (read_host_file(host_path, data, largest_block())) return true;
  why = "cannot be read";
  return false;
}

std::string tag_text(const Bytes& record) {
  return "\"" + std::string(record.begin(), record.begin() + 4) + "\"";
}

// What the loader makes of a file that is no picture, with how to make one of it.
bool refuse_no_picture(const Matched& f, const PackOptions& o) {
  const bool empty = host_file_size(f.host_path) == 0;
  // A picture of a kind nobody here reads, whose first bytes may still pass for an image
  // block's header: never what a picture pack is meant to hold.
  Bytes head;
  read_host_range(f.host_path, 0, 4, head);
  head.resize(4, 0);
  struct Kind {
    const char* what;
    const char* extension;
  };
  const Kind gif{"a GIF picture", ".gif"}, bmp{"a BMP picture", ".bmp"}, jpeg{"a JPEG picture", ".jpg"};
  const Kind* kind = std::memcmp(head.data(), "GIF8", 4) == 0                   ? &gif
                     : head[0] == 'B' && head[1] == 'M'                          ? &bmp
                     : head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF     ? &jpeg
                                                                                 : nullptr;
  // Raw data that is an image block: artconv loads it and writes a picture of it.
  ArtconvView v = empty || kind != nullptr ? ArtconvView{} : artconv_view(f.host_path);
  if (kind != nullptr) v.why = std::string(kind->what) + ", which neither artconv nor restool reads";
  if (v.loaded) return false;
  if (o.force) {
    warn(f.host_path + ": no picture; stored as it is");
    return false;
  }
  // The way to a picture: an empty file has none to convert; a picture of another kind is
  // converted to a PNG beside it, never onto itself (a GIF named x.png is renamed first).
  const std::string name = base_name(f.host_path), png = with_extension(name, ".png");
  auto converted = [&](const std::string& from) {
    return "convert it to PNG first, for example with ImageMagick (convert " + from + " " + png +
           ") or netpbm (anytopnm " + from + " | pnmtopng > " + png + ")";
  };
  const bool named_png = lower_case(png) == lower_case(name);
  std::string way;
  if (empty)
    way = "nothing was written to it: save or export the picture again";
  else if (kind != nullptr && named_png)
    way = "its name says PNG, but it is " + std::string(kind->what) + ": rename it (mv " + name +
          " " + with_extension(name, kind->extension) + ") and " +
          converted(with_extension(name, kind->extension));
  else if (named_png)
    way = "its name says PNG, but it holds no PNG: make it again from the picture it came from";
  else
    way = kind != nullptr ? converted(name) : "if it is a picture of another kind, " + converted(name);
  fail(f.host_path + ": no picture" + (empty ? ": an empty file" : " (" + v.why + ")") + "; " + way +
       "; --force packs it as it is");
  return true;
}

// A picture's record that artconv cannot load on its machine is no picture for the game: it
// is refused, with the loader's reason, unless --force packs it all the same.
bool usable_record(const Matched& f, const PackOptions& o, const Packed& out) {
  const ArtconvView v = artconv_view_of_record(out.record);
  if (v.loaded) return true;
  const std::string text = f.host_path + ": artconv cannot load its record on its machine (a far "
                           "heap of " + std::to_string(artconv_far_heap()) +
                           " bytes, ARTCONV_FAR_HEAP): " + v.why;
  if (o.force) {
    warn(text + "; packed all the same");
    return true;
  }
  fail(text + "; --force packs it all the same");
  return false;
}

bool pack_one(const Matched& f, const PackOptions& o, Packed& out) {
  std::string why;
  Input in;
  std::string name = f.name;
  bool ok = true;
  Bytes record;
  const int single = single_record(f.host_path, record, why);
  if (single < 0) {
    ok = false;
    why = "a record no load takes: " + why;
  } else if (single > 0) {
    out.record = record;
    out.how = "the " + tag_text(record) + " record as it is";
  } else if (!o.picture) {
    Bytes data;
    ok = read_data(f.host_path, data, why);
    if (ok) plain_record(f, data, out);
  } else if (!prepare_input(f.host_path, in, false, why) ||
             in.described.kind == Description::RAW) {
    // Raw data: an image block, as extract --as raw writes a record's, goes in as it is;
    // anything else is no picture.
    ok = in.described.kind == Description::RAW;
    Bytes data;
    if (ok && refuse_no_picture(f, o)) return false;
    if (ok) ok = read_data(f.host_path, data, why);
    if (ok) {
      out.record = lzss_record_of(f.name, data);
      out.how = "\"LZSS\" record of the data as it is";
    }
    if (!ok) why = "cannot be packed as a picture: " + why;
  } else {
    // A picture is recorded under the name artconv asks for: its base name with .lbm.
    if (in.described.kind != Description::RECORD) name = with_extension(f.name, ".lbm");
    ok = import_png(in, why);
    if (ok) ok = pack_picture(in, name, o, out, why);
    if (!ok) why = "cannot be packed as a picture: " + why;
    if (ok && !usable_record(f, o, out)) return false;
  }
  if (!ok) {
    fail(f.host_path + ": " + why);
    return false;
  }
  uint16_t crc = crc_of(name);
  const bool by_crc = crc_in_name(f.name, crc);
  RecordHeader header = record_header_read(out.record.data());
  header.crc = crc;
  record_header_write(header, out.record.data());
  if (!by_crc && !is_picture_name(name) && (o.picture || has_extension(name, ".lbm")))
    warn(f.host_path + ": artconv never asks for " + name + " (it is none of its 93 picture names)");
  return true;
}

// A pack at the target, record by record, byte for byte.
struct OldPack {
  bool present = false;
  std::vector<Record> records;
  std::vector<Bytes> bytes;
};

// The records of a pack at the target, as the index holds them; their bytes too when
// keep_bytes (to keep them as they are).
bool read_old_pack(const std::string& out, OldPack& old, bool keep_bytes) {
  const std::string real = real_path(out);
  if (existing(real) == Existing::MISSING || host_file_size(real) == 0) return true;
  PackWalk walk;
  std::string why;
  // A file that is no pack at all (replaced as --force asks) has no records to keep.
  if (!walk_pack(real, walk, why) || walk.records.empty()) return true;
  if (!walk.whole) {
    fail(out + ": stops at " + walk.stop + "; not replaced, as records past it would be lost");
    return false;
  }
  old.present = true;
  old.records = walk.records;
  for (const Record& r : walk.records) {
    if (!keep_bytes) break;
    Bytes b;
    // A record no load takes may hold more than memory does: it is not read to be kept.
    if (!record_fits(r, why)) {
      fail(out + ": its record at offset " + std::to_string(r.offset) + " cannot be kept: " + why +
           "; not replaced");
      return false;
    }
    if (!read_host_range(real, r.offset, uint64_t(RECORD_HEADER) + r.stored, b)) {
      fail(out + ": cannot be read");
      return false;
    }
    old.bytes.push_back(std::move(b));
  }
  return true;
}

std::string record_text(uint16_t crc) {
  return known_name(crc) != nullptr ? std::string(known_name(crc)) : crc_text(crc);
}

// The order of the records: the new ones, or with --update the old pack's with the new ones
// in the places of the records of their names and the rest after them.
struct Placed {
  const Bytes* bytes;
  std::string note;
};

}  // namespace

int cmd_pack(const PackOptions& o) {
  // "restool pack 'work/*.*' game/disk1.res": the pack comes first.
  if (has_wildcard(o.out)) {
    fail(o.out + ": the pack to write is a file, not a pattern: the pack comes first "
         "(restool pack PACK FILE..., as in restool pack game/disk1.res 'work/*.*')");
    return EXIT_USAGE;
  }
  if (!check_target(o)) return EXIT_FAILED;
  OldPack old;
  if (!read_old_pack(o.out, old, o.update)) return EXIT_FAILED;
  std::vector<Matched> files;
  if (!gather(o, files)) {
    fail(o.out + ": not written, as not every pattern gave files to pack");
    return EXIT_FAILED;
  }
  std::vector<Packed> records;
  std::vector<uint16_t> crcs;
  // The first file packed under each CRC, which the loader finds; "" for none.
  std::vector<std::string> first_of(0x10000);
  bool ok = true;
  for (const Matched& f : files) {
    Packed p;
    if (!pack_one(f, o, p)) {
      ok = false;
      continue;
    }
    const uint16_t crc = record_header_read(p.record.data()).crc;
    if (!first_of[crc].empty())
      warn(f.host_path + " has the CRC of " + first_of[crc] + "; the loader only ever finds the first");
    else
      first_of[crc] = f.host_path;
    p.how = "  " + base_name(f.host_path) + ": " + p.how + ", " + std::to_string(p.record.size()) +
            " bytes, CRC " + crc_text(crc) + (known_name(crc) != nullptr ? " (" + record_text(crc) + ")" : "");
    crcs.push_back(crc);
    records.push_back(std::move(p));
  }
  // A pack that lacks a file it was asked for is no pack to replace an old one with.
  if (!ok) {
    fail(o.out + ": not written, as not every file could be packed");
    return EXIT_FAILED;
  }
  std::vector<Placed> placed;
  std::vector<bool> used(records.size(), false);
  // The first new record of each CRC, or -1.
  std::vector<int64_t> first_new(0x10000, -1);
  for (size_t k = records.size(); k-- > 0;) first_new[crcs[k]] = int64_t(k);
  if (o.update) {
    std::vector<bool> old_seen(0x10000, false);
    for (size_t i = 0; i < old.records.size(); i++) {
      // Only the first record of a CRC is ever found; a later one stays as it was. The first
      // new record of that CRC takes its place.
      const uint16_t crc = old.records[i].crc;
      const bool first = !old_seen[crc];
      old_seen[crc] = true;
      const size_t k = first_new[crc] >= 0 ? size_t(first_new[crc]) : records.size();
      if (k < records.size() && first) {
        used[k] = true;
        placed.push_back({&records[k].record, records[k].how + "; replaces record " + std::to_string(i)});
      } else {
        placed.push_back({&old.bytes[i], ""});
      }
    }
    for (size_t k = 0; k < records.size(); k++) {
      if (!used[k]) placed.push_back({&records[k].record, records[k].how + "; added as record " + std::to_string(placed.size())});
    }
  } else {
    std::vector<std::string> dropped;
    for (const Record& r : old.records) {
      if (first_new[r.crc] < 0) dropped.push_back(record_text(r.crc));
    }
    if (!dropped.empty()) {
      std::string listed;
      for (size_t i = 0; i < dropped.size() && i < 8; i++) listed += (i ? ", " : "") + dropped[i];
      if (dropped.size() > 8) listed += ", ...";
      const std::string text = real_path(o.out) + ": the new pack lacks " +
                               std::to_string(dropped.size()) + " of its " +
                               plural(old.records.size(), "record") + " (" + listed + ")";
      if (!o.force) {
        fail(text + "; not replaced: give --update to replace or add just these records, or "
                    "--force to replace the whole pack");
        return EXIT_FAILED;
      }
      warn(text + ", which are dropped");
    }
    for (const Packed& p : records) placed.push_back({&p.record, p.how});
  }
  Bytes pack;
  for (const Placed& p : placed) {
    // The index holds a record that starts inside its 24-bit offsets, however long it is.
    if (!record_offset_fits(pack.size())) {
      fail(o.out + ": record " + std::to_string(&p - placed.data()) + " would start at offset " +
           std::to_string(pack.size()) + ", 16 MiB or more into the pack, beyond what the index "
           "can address; not written");
      return EXIT_FAILED;
    }
    if (!p.note.empty()) note(p.note);
    pack.insert(pack.end(), p.bytes->begin(), p.bytes->end());
  }
  if (placed.size() > size_t(PACK_ENTRIES))
    warn("more records than the index holds (" + std::to_string(PACK_ENTRIES) + ")");
  std::string why;
  if (!write_host_file(o.out, pack.data(), pack.size(), why)) {
    fail(why);
    return EXIT_FAILED;
  }
  const size_t replaced = size_t(std::count(used.begin(), used.end(), true));
  note(real_path(o.out) + ": " + plural(placed.size(), "record") + ", " +
       std::to_string(pack.size()) + " bytes" +
       (o.update ? " (" + std::to_string(old.records.size() - replaced) + " kept, " +
                       std::to_string(replaced) + " replaced, " +
                       std::to_string(records.size() - replaced) + " added)"
                 : ""));
  return EXIT_OK;
}
