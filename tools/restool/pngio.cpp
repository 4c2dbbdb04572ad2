// PNG files as restool's pictures, on every host: pictures written with their palettes, and
// PNG art read as indexed pictures. The host's codec (png_codec.h) does the bytes.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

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

size_t sample_bytes(const PngImage& r) {
  return r.kind == PngImage::COLOUR && r.depth == 16 ? 2 : 1;
}

uint32_t sample_at(const uint8_t* p, size_t bytes) {
  return bytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
}

// The alpha of column x: 0 fully transparent, the depth's top fully opaque, as a fraction
// of 255 (0 only when fully transparent, 255 only when opaque).
uint8_t alpha_at(const PngImage& r, const uint8_t* row, uint32_t x) {
  const size_t sample = sample_bytes(r), pixel = sample * size_t(r.channels);
  const uint8_t* p = row + x * pixel;
  if (r.kind == PngImage::PALETTE)
    return p[0] < r.palette_alpha.size() ? r.palette_alpha[p[0]] : 255;
  if (r.alpha_channel) {
    const uint32_t a = sample_at(p + pixel - sample, sample), top = sample == 2 ? 65535 : 255;
    return a == 0 ? 0 : a == top ? 255 : uint8_t(std::clamp<uint32_t>(a * 255 / top, 1, 254));
  }
  if (!r.key_colour) return 255;
  if (r.channels == 1) return sample_at(p, sample) == r.key[0] ? 0 : 255;
  const bool key = sample_at(p, sample) == r.key[0] && sample_at(p + sample, sample) == r.key[1] &&
                   sample_at(p + 2 * sample, sample) == r.key[2];
  return key ? 0 : 255;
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

// True colour (and 16-bit greyscale, and grey with alpha): each opaque colour an index, in the
// order colours first appear, from first on; fully transparent pixels stay 0. False when more
// than 256 - first colours would be needed; *count is then how many there are, up to 257.
bool index_colours(const PngImage& r, int first, Picture& p, size_t* count) {
  const size_t sample = sample_bytes(r), pixel = sample * size_t(r.channels);
  const size_t colour_channels = r.alpha_channel ? size_t(r.channels) - 1 : size_t(r.channels);
  std::map<uint64_t, uint8_t> index;
  for (uint32_t y = 0; y < r.height; y++) {
    const uint8_t* row = r.pixels.data() + y * r.row_bytes;
    for (uint32_t x = 0; x < r.width; x++) {
      const size_t at = size_t(y) * r.width + x;
      if (!p.transparent.empty() && p.transparent[at] != 0) continue;
      uint64_t key = 0;
      for (size_t k = 0; k < colour_channels * sample; k++) key = key << 8 | row[x * pixel + k];
      auto it = index.find(key);
      if (it == index.end()) {
        if (index.size() + size_t(first) >= 256) {
          *count = index.size() + 1;
          return false;
        }
        const uint8_t i = uint8_t(index.size() + size_t(first));
        it = index.emplace(key, i).first;
        // Each channel's most significant byte is its 8-bit value.
        for (int c = 0; c < 3; c++) {
          const size_t channel = colour_channels == 1 ? 0 : size_t(c);
          p.palette[i][c] = row[x * pixel + channel * sample];
        }
      }
      p.pixels[at] = it->second;
    }
  }
  *count = index.size();
  p.colours = int(index.size()) + first;
  return true;
}

// The number of distinct values of the opaque pixels.
size_t opaque_values(const Picture& p) {
  bool used[256] = {};
  size_t n = 0;
  for (size_t i = 0; i < p.pixels.size(); i++) {
    if (!p.transparent.empty() && p.transparent[i] != 0) continue;
    n += used[p.pixels[i]] ? 0 : 1;
    used[p.pixels[i]] = true;
  }
  return n;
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

bool png_read(const std::string& path, const std::string& shown, const PngImport& how,
              Picture& picture, PngAlpha& alpha, std::string& why) {
  auto r = std::make_unique<PngImage>();
  const std::string real = real_path(path);
  if (existing(real) != Existing::PLAIN && existing(real) != Existing::READ_ONLY) {
    why = "cannot be read";
    return false;
  }
  bool can_read = false;
  std::string reason;
  if (!png_decode_file(real, *r, can_read, reason)) {
    why = can_read ? std::string("not a PNG ") + PNG_CODEC + " reads: " + reason : "cannot be read";
    return false;
  }
  picture = Picture{};
  picture.width = int(r->width);
  picture.height = int(r->height);
  picture.pixels.assign(size_t(r->width) * r->height, 0);
  alpha = PngAlpha{};
  // Fully transparent pixels become value 0, the engine's background key; alpha between is
  // dropped.
  Bytes clear(picture.pixels.size(), 0);
  for (uint32_t y = 0; y < r->height; y++) {
    const uint8_t* row = r->pixels.data() + y * r->row_bytes;
    for (uint32_t x = 0; x < r->width; x++) {
      const uint8_t a = alpha_at(*r, row, x);
      if (a == 0) {
        clear[size_t(y) * r->width + x] = 1;
        alpha.transparent++;
      } else if (a < 255) {
        alpha.partial++;
      }
    }
  }
  if (alpha.transparent > 0) picture.transparent = std::move(clear);
  const bool samples = r->kind != PngImage::COLOUR;
  const std::string reduce = "for example with \"pngquant 255 " + shown + "\" or \"pngtopnm " +
                             shown + " | pnmquant 255 | pnmtopng > reduced.png\"";
  size_t count = 0;
  if (samples) {
    index_samples(*r, picture);
  } else {
    // Value 0 is kept for the background: opaque colours from 1, unless they are 16 or fewer
    // (never dithered, so value 0 keeps its colour) or --keep-indices gives them 0 on.
    Picture first_try = picture;
    if (!index_colours(*r, 0, first_try, &count)) {
      why = "has more than 256 colours, more than the engine's pictures hold; reduce them first, "
            "for example with \"pngquant 256 " + shown + "\" or \"pngtopnm " + shown +
            " | pnmquant 256 | pnmtopng > reduced.png\"";
      return false;
    }
    const bool few = count + (alpha.transparent > 0 ? 1 : 0) <= 16;
    if ((few && alpha.transparent == 0) || how.keep_indices) {
      picture = std::move(first_try);
    } else if (!index_colours(*r, 1, picture, &count)) {
      why = "has 256 opaque colours, and value 0 is the engine's background key, which its "
            "dithering always makes black, so 255 keep theirs; reduce them to 255 first (" +
            reduce + "), or give --keep-indices to let the first of them take value 0";
      return false;
    }
  }
  for (size_t i = 0; i < picture.transparent.size(); i++) {
    if (picture.transparent[i] != 0) picture.pixels[i] = 0;
  }
  const size_t values = opaque_values(picture) + (alpha.transparent > 0 ? 1 : 0);
  if (samples && !how.keep_indices && (alpha.transparent > 0 || values > 16)) {
    // Opaque pixels of value 0 take a value of their own: transparency alone is the
    // background; a palette PNG whose entry 0 is black keeps it where it is dithered.
    // With transparency even black ones move, so that only it is the background key.
    {
      if (!keep_background_colour(picture, alpha.transparent > 0)) {
        why = "uses every one of its 256 values, and value 0, the engine's background key, for "
              "opaque pixels; reduce it to 255 colours first (" + reduce + "), or give "
              "--keep-indices to keep them as they are";
        return false;
      }
    }
  }
  if (alpha.transparent > 0 && !how.keep_indices) std::memset(picture.palette[0], 0, 3);
  index_below_sixteen(picture);
  picture.form = "PNG";
  return true;
}
