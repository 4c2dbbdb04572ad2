// PNG files as restool's pictures, on every host: pictures written with their palettes, and
// PNG art read as indexed pictures. The host's codec (png_codec.h) does the bytes.
#include <cstring>
#include <map>

#include "files.h"
#include "machine.h"
#include "picture.h"
#include "png.h"
#include "png_codec.h"

namespace {

// The PNG is encoded into memory and written whole, so that a failure leaves an old file
// of that name as it was.
bool png_write(const std::string& path, int width, int height, const uint8_t* data,
               size_t bytes_per_row, const uint8_t (*palette)[3], PngEffort effort,
               std::string& why) {
  if (width <= 0 || height <= 0) {
    why = "empty picture";
    return false;
  }
  Bytes bytes;
  if (!png_encode(width, height, data, bytes_per_row, palette, effort == PngEffort::QUICK, bytes,
                  why)) {
    if (!why.empty()) why = path + ": " + why;
    return false;
  }
  return write_host_file(path, bytes.data(), bytes.size(), why);
}

// Palette and greyscale PNGs of at most 8 bits: the samples are the indices.
void index_samples(const PngImage& r, Picture& p) {
  const bool grey = r.kind == PngImage::GREY;
  const int levels = 1 << r.depth;
  p.colours = grey ? levels : r.palette_size;
  for (int i = 0; i < 256; i++) {
    if (grey && i < levels) {
      const uint8_t v = uint8_t(i * 255 / (levels - 1));
      p.palette[i][0] = p.palette[i][1] = p.palette[i][2] = v;
    } else if (!grey && i < r.palette_size) {
      std::memcpy(p.palette[i], r.palette[i], 3);
    }
  }
  for (uint32_t y = 0; y < r.height; y++) {
    std::memcpy(p.pixels.data() + size_t(y) * r.width, r.pixels.data() + y * r.row_bytes, r.width);
  }
}

// True colour (and 16-bit greyscale): each colour an index, in the order colours first appear.
bool index_colours(const PngImage& r, Picture& p) {
  const size_t sample = size_t(r.depth / 8), pixel = sample * size_t(r.channels);
  std::map<uint64_t, uint8_t> index;
  for (uint32_t y = 0; y < r.height; y++) {
    const uint8_t* row = r.pixels.data() + y * r.row_bytes;
    for (uint32_t x = 0; x < r.width; x++) {
      uint64_t key = 0;
      for (size_t k = 0; k < pixel; k++) key = key << 8 | row[x * pixel + k];
      auto it = index.find(key);
      if (it == index.end()) {
        if (index.size() == 256) return false;
        const uint8_t i = uint8_t(index.size());
        it = index.emplace(key, i).first;
        // Each channel's most significant byte is its 8-bit value.
        for (int c = 0; c < 3; c++) {
          const int channel = r.channels == 1 ? 0 : c;
          p.palette[i][c] = row[x * pixel + size_t(channel) * sample];
        }
      }
      p.pixels[size_t(y) * r.width + x] = it->second;
    }
  }
  p.colours = int(index.size());
  return true;
}

}  // namespace

bool png_write_indexed(const std::string& path, const Picture& picture, std::string& why,
                       PngEffort effort) {
  return png_write(path, picture.width, picture.height, picture.pixels.data(),
                   size_t(picture.width), picture.palette, effort, why);
}

bool png_write_rgb(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
                   std::string& why) {
  if (rgb.size() < size_t(width) * size_t(height) * 3) {
    why = "short pixel buffer";
    return false;
  }
  return png_write(path, width, height, rgb.data(), size_t(width) * 3, nullptr,
                   PngEffort::SMALLEST, why);
}

bool is_png(const Bytes& head) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return head.size() >= 8 && std::memcmp(head.data(), signature, 8) == 0;
}

bool png_read(const std::string& path, const std::string& shown, Picture& picture, bool& alpha,
              std::string& why) {
  Bytes file;
  if (!read_host_file(real_path(path), file)) {
    why = "cannot be read";
    return false;
  }
  PngImage r;
  std::string reason;
  if (!png_decode(file, r, reason)) {
    why = std::string("not a PNG ") + PNG_CODEC + " reads: " + reason;
    return false;
  }
  picture = Picture{};
  picture.width = int(r.width);
  picture.height = int(r.height);
  picture.pixels.assign(size_t(r.width) * r.height, 0);
  alpha = r.alpha;
  if (r.kind != PngImage::COLOUR) {
    index_samples(r, picture);
  } else if (!index_colours(r, picture)) {
    why = "has more than 256 colours, more than the engine's pictures hold; reduce them first, "
          "for example with \"pngquant 256 " + shown + "\" or \"pngtopnm " + shown +
          " | pnmquant 256 | pnmtopng > reduced.png\"";
    return false;
  }
  index_below_sixteen(picture);
  picture.form = "PNG";
  return true;
}
