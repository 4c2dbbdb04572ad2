// What a file holds, from its headers: the stored form as the loader tells it apart, and the
// picture's size, planes and colours as its header gives them.
#include <cstring>
#include <utility>

#include "resource/loader.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "png.h"

namespace {

constexpr uint64_t HEAD_BYTES = 65536;        // what is read of a file to describe it
constexpr uint64_t RAW_BLOCK_LIMIT = 1 << 24;  // raw data is looked at as an image block up to this
constexpr uint32_t PCX_TABLE = 769;            // byte 12 and 256 colours at a PCX's end

uint16_t be16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

// The loader's first decision, from a resource's first bytes: a record tag, "FORM" (IFF;
// "PBM " within the next 62 bytes makes it PBM), a PCX header, or raw data.
Description::Kind loader_form(const uint8_t* p, size_t n) {
  if (n < 4) return Description::RAW;
  switch (res_stored_form(p)) {
    case FORM_NONE:
    case FORM_LZSS:
    case FORM_RLE:
      return Description::RECORD;
    case FORM_IFF:
      for (size_t i = 4; i + 4 <= n && i < 66; i++) {
        if (std::memcmp(p + i, "PBM ", 4) == 0) return Description::PBM;
      }
      return Description::ILBM;
    case FORM_PCX:
      return Description::PCX;
    case FORM_RAW:
      break;
  }
  return Description::RAW;
}

// The chunks of an IFF FORM, followed by their sizes, as far as the bytes read reach.
void describe_iff(const Bytes& b, Description& d) {
  d.form = d.kind == Description::PBM ? "PBM" : "ILBM";
  size_t at = 12;
  bool bmhd = false, body = false;
  while (at + 8 <= b.size()) {
    const uint32_t n = be32(&b[at + 4]);
    if (std::memcmp(&b[at], "BMHD", 4) == 0 && at + 8 + 20 <= b.size()) {
      const uint8_t* h = &b[at + 8];
      d.width = be16(h);
      d.height = be16(h + 2);
      d.planes = d.kind == Description::PBM ? 1 : h[8];
      d.bits = d.kind == Description::PBM ? 8 : 1;
      d.mask = h[9] == 1;
      d.compressed = h[10] != 0;
      bmhd = true;
    } else if (std::memcmp(&b[at], "CMAP", 4) == 0) {
      d.colours = int(n / 3);
    } else if (std::memcmp(&b[at], "BODY", 4) == 0) {
      body = true;
      break;
    }
    at += 8 + uint64_t(n) + (n & 1);
  }
  d.picture = bmhd;
  d.detail = d.compressed ? "ByteRun1" : "uncompressed";
  if (d.mask) d.detail += ", with a mask plane";
  if (!bmhd) d.detail = "no BMHD chunk";
  else if (!body) d.detail += ", no BODY chunk found";
}

void describe_pcx(const Bytes& b, const Bytes& tail, Description& d) {
  d.form = "PCX";
  if (b.size() < 128) {
    d.detail = "header cut short";
    return;
  }
  d.width = int(le16(&b[8])) + 1 - int(le16(&b[4]));
  d.height = int(le16(&b[10])) + 1 - int(le16(&b[6]));
  d.bits = b[3];
  d.planes = b[65];
  d.compressed = true;
  d.table256 = tail.size() == PCX_TABLE && tail[0] == 12;
  const int depth = d.planes * d.bits;
  d.colours = depth == 8 ? (d.table256 ? 256 : 0) : (depth > 0 && depth < 8 ? 1 << depth : 0);
  d.picture = d.width > 0 && d.height > 0 && d.planes > 0;
  d.detail = d.table256 ? "a 256-colour table after the picture" : "";
}

void describe_png(const Bytes& b, Description& d) {
  d.form = "PNG";
  if (b.size() < 33 || std::memcmp(&b[12], "IHDR", 4) != 0) {
    d.detail = "no IHDR chunk";
    return;
  }
  d.width = int(be32(&b[16]));
  d.height = int(be32(&b[20]));
  const int depth = b[24], type = b[25];
  static const char* const types[] = {"greyscale", "", "RGB", "palette", "greyscale with alpha",
                                      "", "RGBA"};
  d.detail = std::to_string(depth) + "-bit " + (type <= 6 ? types[type] : "unknown");
  d.bits = type == 3 || type == 0 ? depth : 8;
  d.planes = 1;
  d.picture = true;
}

// A record's resource: an image block when its header is sound.
void describe_block(const Bytes& block, Description& d) {
  Picture p;
  std::string why;
  if (!block_picture(block.data(), uint32_t(block.size()), false, p, why)) {
    d.detail = "not an image block: " + why;
    return;
  }
  describe_picture(p, d);
  d.detail = "an image block";
}

}  // namespace

void describe_picture(const Picture& picture, Description& d) {
  d.picture = true;
  d.width = picture.width;
  d.height = picture.height;
  d.colours = picture.colours;
  d.planes = picture.layout_planes;
  d.bits = picture.layout_bits;
}

Description describe_bytes(const Bytes& head, uint64_t file_size) {
  Description d;
  if (is_png(head)) {
    d.kind = Description::PNG;
    describe_png(head, d);
    return d;
  }
  d.kind = loader_form(head.data(), head.size());
  if (d.kind == Description::ILBM || d.kind == Description::PBM) describe_iff(head, d);
  if (d.kind == Description::PCX) describe_pcx(head, {}, d);
  if (d.kind == Description::RAW) {
    d.form = "raw data";
    d.detail = std::to_string(file_size) + " bytes the loader takes as they are";
  }
  return d;
}

bool describe_file(const std::string& host_path, Description& d, std::string& why) {
  const std::string real = real_path(host_path);
  switch (existing(real)) {
    case Existing::MISSING:
      why = "no such file";
      return false;
    case Existing::DIRECTORY:
      why = "is a directory";
      return false;
    case Existing::OTHER:
      why = "is not a plain file";
      return false;
    default:
      break;
  }
  Bytes head;
  if (!read_host_file(real, head, HEAD_BYTES)) {
    why = "cannot be read";
    return false;
  }
  const uint64_t size = host_file_size(real);
  d = describe_bytes(head, size);
  Bytes tail;
  if (d.kind == Description::PCX && size >= 128 + PCX_TABLE &&
      read_host_range(real, size - PCX_TABLE, PCX_TABLE, tail))
    describe_pcx(head, tail, d);
  if (d.kind == Description::RAW && size > 0 && size <= RAW_BLOCK_LIMIT) {
    // Raw data may still be an image block, as extract writes a picture record's.
    Bytes whole;
    Picture p;
    std::string not_block;
    if (read_host_file(real, whole) &&
        block_picture(whole.data(), uint32_t(whole.size()), false, p, not_block)) {
      describe_block(whole, d);
      d.detail = "an image block, as restool extract writes a picture record's";
    }
  }
  if (d.kind != Description::RECORD) return true;
  PackWalk walk;
  if (!walk_pack(real, walk, why)) return false;
  // One record alone may be a loose resource or a pack of one: a ".res" file is a pack.
  if (walk.records.size() > 1 || (walk.records.size() == 1 && has_extension(real, ".res"))) {
    d.kind = Description::PACK;
    d.form = "pack";
    d.records = int(walk.records.size());
    d.detail = plural(walk.records.size(), "record") + (walk.whole ? "" : ", then " + walk.stop);
    return true;
  }
  const Record& r = walk.records.empty() ? Record{} : walk.records[0];
  std::string tag = walk.records.empty() ? "damaged" : r.tag;
  if (tag.back() == ' ') tag.pop_back();
  d.form = tag + " record";
  if (walk.records.empty()) {
    d.detail = walk.stop;
    return true;
  }
  Bytes block;
  std::string damage;
  if (!read_record(real, r, block, damage)) {
    d.detail = damage;
    return true;
  }
  describe_block(block, d);
  d.compressed = r.kind != RECORD_NONE;
  return true;
}

std::string describe_line(const Description& d) {
  std::string out = d.form;
  if (d.kind == Description::PACK || d.kind == Description::RAW) return out + ", " + d.detail;
  if (d.width > 0 || d.height > 0)
    out += ", " + std::to_string(d.width) + "x" + std::to_string(d.height);
  if (d.kind == Description::PNG) return out + ", " + d.detail;
  if (d.one_byte_per_pixel())
    out += ", one byte per pixel";
  else if (d.planes > 0)
    out += ", " + std::to_string(d.planes) + (d.planes == 1 ? " plane" : " planes") +
           (d.bits > 1 ? " of " + std::to_string(d.bits) + " bits" : "");
  if (d.colours > 0) out += ", " + std::to_string(d.colours) + " colours";
  if (!d.detail.empty()) out += ", " + d.detail;
  return out;
}

std::string short_form(const Description& d) {
  switch (d.kind) {
    case Description::ILBM:
      return "ILBM " + std::to_string(d.planes) + "P" + (d.compressed ? " PACKED" : "");
    case Description::PBM:
      return std::string("PBM") + (d.compressed ? " PACKED" : "");
    case Description::PCX:
      return "PCX " + std::to_string(d.bits) + "BIT" + (d.planes > 1 ? " " + std::to_string(d.planes) + "P" : "");
    case Description::RECORD: {
      std::string tag = d.form.substr(0, 4);
      if (tag.back() == ' ') tag.pop_back();
      return tag;
    }
    case Description::PNG:
      return "PNG";
    case Description::RAW:
      return d.picture ? "IMAGE BLOCK" : "RAW";
    case Description::PACK:
      return "PACK";
  }
  return "";
}

std::string size_text(const Description& d) {
  return d.width > 0 ? std::to_string(d.width) + "x" + std::to_string(d.height) : "-";
}

std::string layout_text(const Description& d) {
  if (d.kind == Description::PNG) return d.detail;
  if (d.one_byte_per_pixel()) return "one byte per pixel";
  if (d.planes <= 0) return "-";
  if (d.bits > 1) return std::to_string(d.planes) + (d.planes == 1 ? " plane" : " planes") + " of " + std::to_string(d.bits) + " bits";
  return std::to_string(d.planes) + (d.planes == 1 ? " plane" : " planes");
}

Description describe_record(const std::string& pack, int entry) {
  PackWalk walk;
  std::string why;
  if (!walk_pack(pack, walk, why) || entry < 0 || size_t(entry) >= walk.records.size()) {
    Description d;
    d.form = "damaged record";
    return d;
  }
  return describe_record(pack, walk.records[size_t(entry)], nullptr);
}

Description describe_record(const std::string& pack, const Record& r, Picture* picture) {
  Description d;
  Bytes block;
  d.kind = Description::RECORD;
  std::string tag = r.tag;
  if (tag.back() == ' ') tag.pop_back();
  d.form = tag + " record";
  std::string why;
  if (!read_record(pack, r, block, why)) return d;
  Picture p;
  if (!block_picture(block.data(), uint32_t(block.size()), false, p, why)) return d;
  describe_picture(p, d);
  if (picture != nullptr) *picture = std::move(p);
  return d;
}
