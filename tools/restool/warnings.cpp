// The warnings of what artconv will do to a picture: its background key, colours lost to the
// four-plane layout, a few colours dithered, and loose files that a pack record hides.
#include "warnings.h"

#include <cstdio>

#include "files.h"

namespace {

std::string colour_text(const uint8_t* c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c[0], c[1], c[2]);
  return text;
}

bool same_colour(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

int distinct_values(const Picture& p) {
  bool used[256] = {};
  int n = 0;
  for (uint8_t v : p.pixels) {
    n += used[v] ? 0 : 1;
    used[v] = true;
  }
  return n;
}

}  // namespace

std::vector<PictureWarning> colour_warnings(const Picture& source, const Rendered& written) {
  std::vector<PictureWarning> out;
  const Picture& shown = written.picture;
  if (source.pixels.empty() || source.width != shown.width || source.height != shown.height ||
      source.pixels.size() != shown.pixels.size())
    return out;
  static const uint8_t black[3] = {0, 0, 0};
  if (written.dithered) {
    uint64_t keyed = 0;
    for (size_t i = 0; i < source.pixels.size(); i++) {
      const bool clear = i < source.transparent.size() && source.transparent[i] != 0;
      if (source.pixels[i] == 0 && !clear) keyed++;
    }
    if (keyed > 0 && !same_colour(source.palette[0], black)) {
      out.push_back({PictureWarning::BACKGROUND_KEY,
                     "value 0 is the background key, which artconv's dithering always makes "
                     "black: " + plural(keyed, "opaque pixel") + " of colour " +
                         colour_text(source.palette[0]) + " will come out black",
                     keyed});
    }
    const int colours = distinct_values(source);
    if (colours <= 16) {
      out.push_back({PictureWarning::DITHERED_FEW,
                     "it has only " + plural(size_t(colours), "colour") +
                         " but is held one byte per pixel, so artconv dithers it to the "
                         "display's 16 colours; restool pack --picture stores it in four planes "
                         "with its own colours, which artconv keeps",
                     0});
    }
    return out;
  }
  // Values of 16 and more are what the four-plane layout cannot hold; the layouts' fixed
  // rules for fewer bits (1 and 2 planes, 2-bit pixels) are the pictures' way in, not a loss.
  const int top = source.highest();
  if (top < 16) return out;
  uint64_t changed = 0;
  for (size_t i = 0; i < source.pixels.size(); i++) {
    if (!same_colour(source.palette[source.pixels[i]], shown.palette[shown.pixels[i]])) changed++;
  }
  if (changed == 0) return out;
  out.push_back({PictureWarning::COLOURS_LOST,
                 "its values reach " + std::to_string(top) +
                     " and the four-plane layout keeps only their low four bits: " +
                     plural(changed, "pixel") +
                     " will come out in other colours; restool pack --picture stores it one "
                     "byte per pixel, so that artconv dithers it from its own colours",
                 changed});
  return out;
}

bool shadow_warning(const ResFound& found, PictureWarning& warning) {
  if (found.pack == 0 || found.file == nullptr) return false;
  warning = {PictureWarning::SHADOWED,
             "served from " + base_name(found.file) + ", record " + std::to_string(found.record) +
                 "; artconv will replace this file",
             0};
  return true;
}

void print_warnings(const std::string& name, const std::vector<PictureWarning>& warnings) {
  for (const PictureWarning& w : warnings) warn(name + ": " + w.text);
}
