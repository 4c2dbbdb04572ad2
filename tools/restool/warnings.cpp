// The warnings of what artconv will do to a picture: its background key, colours lost to the
// four-plane layout, a few colours dithered, and loose files that a pack record hides.
#include "warnings.h"

#include <algorithm>
#include <cstdio>

#include "driver/batch.h"
#include "files.h"

namespace {

// Compares the colours themselves, not palette indices, as two entries may hold the same colour.
bool same_colour(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

// Pixel i of source is compared with pixel i of what was written, so pictures of different size
// give no warnings. The dithered case is settled on its own and returns first; the colour
// comparison below it serves undithered output only.
std::vector<PictureWarning> colour_warnings(const Picture& source, const Rendered& written) {
  std::vector<PictureWarning> out;
  const Picture& shown = written.picture;
  if (source.pixels.empty() || source.width != shown.width || source.height != shown.height ||
      source.pixels.size() != shown.pixels.size())
    return out;
  static const uint8_t black[3] = {0, 0, 0};
  // Values beyond the picture's own palette have no colour of the picture's to keep.
  const bool own_colours = source.highest() < source.colours;
  if (written.dithered) {
    uint64_t keyed = 0;
    for (size_t i = 0; i < source.pixels.size(); i++) {
      // The transparency marks may be absent or shorter than the pixels; a pixel without a mark
      // counts as opaque.
      const bool clear = i < source.transparent.size() && source.transparent[i] != 0;
      if (source.pixels[i] == 0 && !clear) keyed++;
    }
    // When the palette's entry 0 is black already, coming out black changes nothing.
    if (keyed > 0 && !same_colour(source.palette[0], black)) {
      out.push_back({PictureWarning::BACKGROUND_KEY,
                     "value 0 is the background key, which artconv's dithering always makes "
                     "black: " + plural(keyed, "opaque pixel") + " of colour " +
                         colour_hex(source.palette[0]) + " will come out black",
                     keyed});
    }
    const int colours = used_colours(source);
    // This can follow a BACKGROUND_KEY warning for the same picture. It needs own_colours, because
    // its advice is to store the picture with its own colours.
    if (colours <= 16 && own_colours) {
      out.push_back({PictureWarning::DITHERED_FEW,
                     "it has only " + plural(size_t(colours), "colour") +
                         " but is held one byte per pixel, so artconv dithers it to the "
                         "display's 16 colours; restool pack --picture stores it in four planes "
                         "with its own colours, which artconv keeps",
                     0});
    }
    return out;
  }
  // A stored block artconv does not dither: raw data, or a record other than "LZSS" (the
  // form load_picture names: "NONE", "RLE", "NONE IN disk1.res", "IMAGE BLOCK", ...).
  const bool as_stored = source.form.rfind("NONE", 0) == 0 || source.form.rfind("RLE", 0) == 0 ||
                         source.form == "RAW" || source.form == "IMAGE BLOCK";
  // Values of 16 and more are what the four-plane layout cannot hold; the layouts' fixed
  // rules for fewer bits (1 and 2 planes, 2-bit pixels) are the pictures' way in, not a loss.
  const int top = source.highest();
  // Two cases go on to the count: values of 16 or more that the palette covers, and a block
  // written as stored with 8 bits per pixel, whatever its values. An \"LZSS\" picture whose
  // highest value is 15 ends here. The form is tested by its beginning, so \"NONE IN disk1.res\"
  // counts as stored.
  if ((top < 16 || !own_colours) && !(as_stored && source.layout_bits == 8)) return out;
  uint64_t changed = 0;
  for (size_t i = 0; i < source.pixels.size(); i++) {
    // Each value is looked up in its own picture's palette, so a pixel whose index changed but
    // whose colour did not is not counted.
    if (!same_colour(source.palette[source.pixels[i]], shown.palette[shown.pixels[i]])) changed++;
  }
  if (changed == 0) return out;
  // Tested before the general case, as a stored block with high values meets both conditions and
  // its pixels are scrambled rather than recoloured.
  if (as_stored && source.layout_bits == 8) {
    out.push_back({PictureWarning::COLOURS_LOST,
                   "artconv writes this block as it is stored, its one byte per pixel taken for "
                   "four bit planes: " + plural(changed, "pixel") + " will come out scrambled; as "
                   "an \"LZSS\" record (restool pack --picture) it is dithered",
                   changed});
    return out;
  }
  // Keeping the low four bits turns value 35 into 35 - 32 = 3, which then shows the colour of
  // entry 3.
  out.push_back({PictureWarning::COLOURS_LOST,
                 "its values reach " + std::to_string(top) +
                     " and the four-plane layout keeps only their low four bits: " +
                     plural(changed, "pixel") +
                     " will come out in other colours; restool pack --picture stores it one "
                     "byte per pixel, so that artconv dithers it from its own colours",
                 changed});
  return out;
}

// warning is written only when true is returned. The length in the text is the count byte plus
// one: 0x80 is 128, so 129 bytes.
bool count_0x80_warning(const Description& described, PictureWarning& warning) {
  if (described.runs_0x80 <= 0) return false;
  const bool one = described.runs_0x80 == 1;
  warning = {PictureWarning::COUNT_0X80,
             "its compressed BODY holds " +
                 (one ? std::string("a byte-run count byte") : std::to_string(described.runs_0x80) + " byte-run count bytes") +
                 " 0x80, which artconv reads as a literal run of 129 bytes, as the engine always "
                 "has; other programs (netpbm, ImageMagick, most IFF readers) follow the IFF "
                 "standard and skip " + (one ? "it" : "them") + " as no packet at all, so they "
                 "show the picture otherwise",
             0};
  return true;
}

// Pack 0 stands for no pack, so a loose file gives false and leaves warning untouched. replaced
// chooses only the wording; the kind is SHADOWED either way.
bool shadow_warning(const ResFound& found, bool replaced, PictureWarning& warning) {
  if (found.pack == 0 || found.file == nullptr) return false;
  const std::string record = base_name(found.file) + ", record " + std::to_string(found.record);
  warning = {PictureWarning::SHADOWED,
             replaced ? "served from " + record + "; artconv will replace this file"
                      : "served from " + record + ", which artconv refuses; it leaves this "
                        "file as it is",
             0};
  return true;
}

bool shadowed_file(const std::string& host_path, PictureWarning& warning,
                   std::string* artconv_does) {
  // The name is lower-cased before it is compared with the built-in ones, so DISK.PCX and disk.pcx
  // are treated alike.
  const std::string dir = dir_name(host_path), name = lower_case(base_name(host_path));
  bool picture_name = false, packs = false;
  for (const char* p : picture_names) picture_name = picture_name || name == p;
  // One pack file of a built-in name beside the picture is enough. Both tests come before the
  // machine starts, so files that cannot be shadowed cost no engine run.
  for (const char* p : pack_file_names) packs = packs || existing(real_path(join_path(dir, p))) == Existing::PLAIN;
  if (!picture_name || !packs) return false;
  std::string why;
  if (!machine_start(artconv_machine(dir), why)) return false;
  // The bare name is looked up, without its directory; the machine was set up for that directory.
  const ResFound found = engine_find(name);
  if (found.pack == 0 || found.file == nullptr) {
    // Every return after a successful start has to stop the machine first.
    machine_stop();
    return false;
  }
  // What the batch does with the record: the loose file is replaced only by a written picture.
  Load load;
  const bool loads = engine_load(name, load);
  // The handle is asked about only after a load that succeeded, and before the machine that holds
  // it stops.
  const bool written = loads && engine_writable(load.handle);
  machine_stop();
  const std::string record = base_name(found.file) + ", record " + std::to_string(found.record);
  // Three outcomes are told apart here: written, loaded but not writable, and refused. The warning
  // below knows only written or not.
  if (artconv_does != nullptr)
    *artconv_does = written ? std::string(load.dithered ? "dithers" : "converts") + " " + record +
                                  " instead, and replaces this file"
                    : loads ? "writes nothing of " + record + ", and leaves this file as it is"
                            : "refuses " + record + " (" + load.why() +
                                  "), and leaves this file as it is";
  return shadow_warning(found, written, warning);
}

void print_warnings(const std::string& name, const std::vector<PictureWarning>& warnings) {
  for (const PictureWarning& w : warnings) warn(name + ": " + w.text);
}

// Two loads of the same picture: first as artconv writes it, then one byte per pixel as the
// reference for colour_warnings. Only a failure of the first makes the result false. Shadowing and
// 0x80 counts are not looked at here; their own functions do that.
bool artconv_warnings(const std::string& engine_name, const MachineOptions& machine,
                      const Description& described, Rendered& written,
                      std::vector<PictureWarning>& warnings, std::string& why) {
  warnings.clear();
  if (!render_artconv(engine_name, machine, written, why)) return false;
  // A copy, so that the settings for the reference load do not reach the caller's machine.
  MachineOptions chunky = machine;
  chunky.mode = 3;
  chunky.far_heap = -1;
  chunky.artconv = false;
  chunky.packs_may_be_missing = true;
  Picture source;
  std::string unread;
  // Without a reference there is nothing to compare, yet written is already filled, so the call
  // succeeds with an empty list and unread is dropped.
  if (!load_picture(engine_name, chunky, described, source, unread)) return true;
  warnings = colour_warnings(source, written);
  return true;
}
