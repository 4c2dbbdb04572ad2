// What a file holds, as the loader's own look at it says (res_inspect): the stored form, and
// the picture's size, planes and colours as its header gives them.
#include <cstring>
#include <utility>

#include "platform/byte_order.h"
#include "resource/loader.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "input.h"
#include "records.h"
#include "picture.h"
#include "png.h"

namespace {

constexpr uint64_t HEAD_BYTES = 64;  // enough for a PNG's signature and its IHDR

// A PNG is restool's own input, not a stored form of the loader: its IHDR says what it is.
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

}  // namespace

void describe_picture(const Picture& picture, Description& d) {
  d.picture = true;
  d.width = picture.width;
  d.height = picture.height;
  d.colours = picture.colours;
  d.planes = picture.layout_planes;
  d.bits = picture.layout_bits;
}

void describe_inspection(const ResInspection& i, Description& d) {
  // What the loader takes the bytes for decides the kind, never a list of forms.
  d.kind = i.converted ? Description::PICTURE
           : i.record  ? Description::RECORD
                       : Description::RAW;
  d.form = i.form_name;
  d.width = i.width;
  d.height = i.height;
  d.planes = i.planes;
  d.bits = i.bits;
  d.colours = i.colours;
  d.compressed = i.compressed;
  d.runs_0x80 = int(i.runs_0x80);
  d.converted = i.converted;
  d.picture = i.picture;
  d.label = i.label;
  for (int k = 0; k < i.fact_count && k < RES_FACTS; k++)
    d.facts.emplace_back(i.facts[k].label, i.facts[k].value);
  if (d.kind == Description::PICTURE) {
    d.detail = i.detail;
  } else if (i.image_block) {
    // The colours a block's layout holds: its own where it has one byte a pixel.
    if (d.bits != 8) d.colours = d.bits == 2 ? 4 : d.planes == 4 ? 16 : 2;
    d.detail = d.kind == Description::RAW
                   ? "an image block, as restool extract writes a picture record's"
                   : "an image block";
  } else if (d.kind == Description::RAW) {
    d.detail = std::to_string(i.unpacked) + " bytes the loader takes as they are";
  } else {
    d.detail = std::string("not an image block: ") + i.refusal.reason;
  }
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
  d = Description{};
  if (is_png(head)) {
    d.kind = Description::PNG;
    describe_png(head, d);
    return true;
  }
  // The loader's own look, on the file alone (not through the packs).
  describe_inspection(engine_inspect(engine_name(real), 0), d);
  if (d.kind == Description::RAW && !d.picture) {
    // A file too short to tell its form has no plan, and so no length, from the look.
    const uint64_t size = host_file_size(real);
    d.detail = size == 0            ? "0 bytes: an empty file"
               : size < FORM_BYTES ? plural(size, "byte") + ", too few for the loader to tell a form (it reads " +
                                         std::to_string(FORM_BYTES) + ")"
                                   : std::to_string(size) + " bytes the loader takes as they are";
  }
  if (d.kind != Description::RECORD) return true;
  PackWalk walk;
  if (!walk_pack(real, walk, why)) return false;
  // One record alone may be a loose resource or a pack of one: a ".res" file is a pack.
  d.records = int(walk.records.size());
  d.pack_like = walk.records.size() > 1 || (walk.records.size() == 1 && has_extension(real, ".res"));
  if (!d.pack_like) return true;
  if (d.picture) {
    // The loader takes the file, as a loose file, for its first record's picture: that is
    // what artconv makes of it, though it reads as a pack too.
    d.detail += "; it reads as a pack too (" + plural(walk.records.size(), "record") + ")";
    return true;
  }
  d = Description{};
  d.kind = Description::PACK;
  d.form = "pack";
  d.records = int(walk.records.size());
  d.pack_like = true;
  d.detail = plural(walk.records.size(), "record") + (walk.whole ? "" : ", then " + walk.stop);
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
    case Description::PICTURE:
      return d.label;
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
