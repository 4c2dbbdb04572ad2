// restool pack: a pack of records from the files that patterns match, written only when
// every file was packed. With --picture each record holds the image block the loader makes,
// in the layout that makes artconv's picture from the pack the same as from the loose file.
#include <cstring>

#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "input.h"
#include "commands.h"

namespace {

// ---- what artconv makes of a picture

struct ArtconvView {
  bool loaded = false;
  bool dithered = false;
  std::string why;
  Bytes bmhd, cmap, body;
};

Bytes iff_chunk(const Bytes& f, const char* id) {
  size_t at = 12;
  while (at + 8 <= f.size()) {
    const size_t n = size_t(f[at + 4]) << 24 | size_t(f[at + 5]) << 16 | size_t(f[at + 6]) << 8 |
                     f[at + 7];
    if (n > f.size() - at - 8) break;
    if (std::memcmp(&f[at], id, 4) == 0) return Bytes(f.begin() + long(at + 8), f.begin() + long(at + 8 + n));
    at += 8 + n + (n & 1);
  }
  return {};
}

// The loader in display mode 0 on artconv's own machine, and the IFF writer after it.
ArtconvView artconv_view(const std::string& engine_name) {
  ArtconvView v;
  MachineOptions artconv;
  artconv.far_heap = artconv_far_heap();
  Load load;
  v.loaded = load_on_machine(engine_name, artconv, load, v.why);
  v.dithered = load.dithered;
  const std::string temp = temp_path("artconv.lbm");
  Bytes file;
  if (v.loaded) v.loaded = engine_write_iff(load.handle, temp, v.why) && read_host_file(temp, file);
  machine_stop();
  v.bmhd = iff_chunk(file, "BMHD");
  v.cmap = iff_chunk(file, "CMAP");
  v.body = iff_chunk(file, "BODY");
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
  return artconv_view(temp);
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
  const uint32_t colours = uint32_t(block[12] | block[13] << 8);
  if (colours >= 256 || block.size() < 14 + 3 * colours) return block;
  Bytes out(block.begin(), block.begin() + 14);
  out[12] = 0;
  out[13] = 1;
  out.insert(out.end(), block.begin() + 14, block.begin() + long(14 + 3 * colours));
  out.resize(14 + 768, 0);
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
  const uint32_t colours = uint32_t(block[12] | block[13] << 8);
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
    const BlockHandle h = engine_block_from(block);
    ok = h >= 0 && engine_lzss_record(h, name, out.record, why);
    if (h < 0) why = "no memory for a copy of its block";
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

bool pack_picture(const Input& in, const std::string& name, const PackOptions& o, Packed& out,
                  std::string& why) {
  why.clear();
  const ArtconvView loose = artconv_view(in.engine_name);
  if (!loose.loaded) warn(in.argument + ": artconv refuses it as a loose file: " + loose.why);
  MachineOptions m = o.machine;
  if (!o.mode_given) {
    // One byte per pixel is kept as the 256-colour block artconv dithers; the rest as the
    // four-plane block artconv writes as it is. Where artconv would show the 256-colour block
    // otherwise than the loose file (it dithers an 8-bit PCX with colours its block does not
    // keep), the four-plane block of the picture as artconv converts it is stored instead.
    const bool chunky = loose.loaded ? loose.dithered : in.described.one_byte_per_pixel();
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
  const Description d = describe_bytes(data, data.size());
  std::string kind;
  if (d.kind == Description::ILBM || d.kind == Description::PBM || d.kind == Description::PCX)
    kind = "an " + d.form + " picture: artconv reads no IFF or PCX from a pack record (it takes "
           "a record's bytes for an image block)";
  if (d.kind == Description::PNG) kind = "a PNG: artconv reads no PNG at all";
  if (d.kind == Description::RECORD)
    kind = "itself a resource record: artconv would take its record header for an image block's";
  if (!kind.empty()) warn(f.host_path + " is " + kind + "; --picture stores the picture as the block the loader makes of it");
}

}  // namespace

namespace {

// The pack to write: in a directory that exists, and new, empty or a pack already.
bool check_target(const std::string& out) {
  if (!check_output_dir(dir_name(out))) return false;
  const std::string real = real_path(out);
  Existing found;
  if (!replaceable_kind(real, "is a directory", &found)) return false;
  if (found == Existing::MISSING) return true;
  Description d;
  std::string why;
  if (host_file_size(real) == 0 || !describe_file(real, d, why) ||
      d.kind == Description::PACK || d.kind == Description::RECORD)
    return true;
  fail(real + ": exists and is not a pack (it is " + describe_line(d) + "); not replaced");
  return false;
}

// Every file the patterns match, once; false when a pattern fails or matches nothing.
bool gather(const PackOptions& o, std::vector<Matched>& files) {
  bool ok = true;
  const std::string target = real_path(o.out);
  for (const std::string& pattern : o.patterns) {
    std::vector<Matched> found;
    std::string why;
    if (!match_pattern(pattern, found, why)) {
      fail(pattern + ": " + why);
      ok = false;
    } else if (found.empty()) {
      fail(pattern + ": matches no file");
      ok = false;
    }
    for (const Matched& f : found) {
      if (same_file(f.host_path, target)) continue;  // the pack never goes into itself
      bool again = false;
      for (const Matched& g : files) again = again || same_file(g.host_path, f.host_path);
      if (again)
        warn(f.host_path + ": matched twice; packed once");
      else
        files.push_back(f);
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

bool pack_one(const Matched& f, const PackOptions& o, Packed& out) {
  std::string why;
  Input in;
  bool as_it_is = !o.picture, prepared = false;
  if (o.picture) {
    prepared = prepare_input(f.host_path, in, false, why);
    // Raw data goes in as it is: an image block, as extract writes a record's, is what the
    // loader would make of it, and any other data is no picture to make anything of.
    as_it_is = !prepared && in.described.kind == Description::RAW;
    if (as_it_is && !in.described.picture) warn(f.host_path + ": no picture; stored as it is");
  }
  bool ok;
  if (as_it_is) {
    Bytes data;
    ok = read_host_file(f.host_path, data);
    if (!ok) why = "cannot be read";
    if (ok && !o.picture) plain_record(f, data, out);
    if (ok && o.picture) {
      out.record = lzss_record_of(f.name, data);
      out.how = std::string("\"LZSS\" record of the ") +
                (in.described.picture ? "image block" : "data") + " as it is";
    }
  } else {
    ok = prepared && import_png(in, why);
    const std::string name = in.png ? with_extension(f.name, ".lbm") : f.name;
    if (ok) ok = pack_picture(in, name, o, out, why);
    if (!ok) why = "cannot be packed as a picture: " + why;
  }
  if (!ok) {
    fail(f.host_path + ": " + why);
    return false;
  }
  uint16_t crc;
  if (crc_in_name(f.name, crc)) {
    RecordHeader h = record_header_read(out.record.data());
    h.crc = crc;
    record_header_write(h, out.record.data());
  }
  return true;
}

}  // namespace

int cmd_pack(const PackOptions& o) {
  if (!check_target(o.out)) return EXIT_FAILED;
  std::vector<Matched> files;
  if (!gather(o, files)) {
    fail(o.out + ": not written, as not every pattern gave files to pack");
    return EXIT_FAILED;
  }
  Bytes pack;
  std::vector<std::pair<uint16_t, std::string>> crcs;
  bool ok = true;
  for (const Matched& f : files) {
    Packed p;
    if (!pack_one(f, o, p)) {
      ok = false;
      continue;
    }
    const uint16_t crc = record_header_read(p.record.data()).crc;
    const std::string name = known_name(crc) != nullptr ? known_name(crc) : crc_text(crc);
    for (const auto& [c, earlier] : crcs) {
      if (c == crc) warn(f.host_path + " has the CRC of " + earlier + "; the loader only ever finds the first");
    }
    crcs.emplace_back(crc, f.host_path);
    if (pack.size() + p.record.size() > RECORD_OFFSET_LIMIT) {
      fail(f.host_path + ": the pack would pass 16 MiB, beyond what the index can address");
      ok = false;
      break;
    }
    note("  " + base_name(f.host_path) + ": " + p.how + ", " + std::to_string(p.record.size()) +
         " bytes, CRC " + crc_text(crc) + (known_name(crc) != nullptr ? " (" + name + ")" : ""));
    pack.insert(pack.end(), p.record.begin(), p.record.end());
  }
  if (crcs.size() > size_t(PACK_ENTRIES))
    warn("more records than the index holds (" + std::to_string(PACK_ENTRIES) + ")");
  // A pack that lacks a file it was asked for is no pack to replace an old one with.
  if (!ok) {
    fail(o.out + ": not written, as not every file could be packed");
    return EXIT_FAILED;
  }
  std::string why;
  if (!write_host_file(o.out, pack.data(), pack.size(), why)) {
    fail(why);
    return EXIT_FAILED;
  }
  note(real_path(o.out) + ": " + plural(crcs.size(), "record") + ", " +
       std::to_string(pack.size()) + " bytes");
  return EXIT_OK;
}
