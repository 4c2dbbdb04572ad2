// PNG through libpng: pictures written with their palettes, and PNG art read as indexed
// pictures.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstring>
#include <map>

#include "files.h"
#include "machine.h"
#include "picture.h"
#include "png.h"

namespace {

// The PNG is encoded into memory and written whole, so that a failure leaves an old file
// of that name as it was.
struct PngFile {
  std::vector<uint8_t> bytes;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngFile() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void png_no_flush(png_structp) {}

// Writes rows of bytes_per_row bytes; palette is nullptr for RGB.
bool png_write(const std::string& path, int width, int height, const uint8_t* data,
               size_t bytes_per_row, const uint8_t (*palette)[3], PngEffort effort,
               std::string& why) {
  if (width <= 0 || height <= 0) {
    why = "empty picture";
    return false;
  }
  PngFile out;
  out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (out.png == nullptr) return false;
  out.info = png_create_info_struct(out.png);
  if (out.info == nullptr) return false;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; y++) {
    rows[size_t(y)] = const_cast<png_bytep>(data + size_t(y) * bytes_per_row);
  }
  std::vector<png_color> colours;
  for (int i = 0; palette != nullptr && i < 256; i++)
    colours.push_back({palette[i][0], palette[i][1], palette[i][2]});
  // libpng reports failures by longjmp; nothing with a destructor is created below.
  if (setjmp(png_jmpbuf(out.png))) {
    why = path + ": PNG encoding failed";
    return false;
  }
  png_set_write_fn(out.png, &out.bytes, png_append, png_no_flush);
  // zlib's fastest level: the files come out about a sixth larger in about half the time.
  if (effort == PngEffort::QUICK) png_set_compression_level(out.png, 1);
  if (palette != nullptr) {
    png_set_IHDR(out.png, out.info, png_uint_32(width), png_uint_32(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(out.png, out.info, colours.data(), 256);
  } else {
    png_set_IHDR(out.png, out.info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  png_write_info(out.png, out.info);
  png_write_image(out.png, rows.data());
  png_write_end(out.png, nullptr);
  if (!write_host_file(path, out.bytes.data(), out.bytes.size(), why)) return false;
  return true;
}

// ---- reading

// Larger pictures than this are beyond anything the engine's rows and memory could hold.
constexpr uint32_t PNG_MAX_SIDE = 16384;
constexpr uint64_t PNG_MAX_PIXELS = 4u * 1024 * 1024;

// What libpng may read of a file: the chunks before the image data (palette, transparency,
// text, colour profiles) in at most this many bytes, and then the image data, whose size its
// header fixes, in at most twice its rows' bytes (deflate stores incompressible data with a few
// bytes per 64 KiB), then this many more up to its end. A file is never held whole, so what
// follows the picture (a file padded with zeros to many gigabytes) costs nothing.
constexpr uint64_t PNG_CHUNKS_LIMIT = 16u * 1024 * 1024;

// What libpng reads into; reached through one pointer, so nothing it holds is lost to the
// longjmp of a libpng error (which skips the destructors of anything made after setjmp).
struct PngRead {
  std::FILE* file = nullptr;  // read in pieces, as libpng asks for them
  uint64_t taken = 0, limit = PNG_CHUNKS_LIMIT;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t width = 0, height = 0;
  int depth = 0, type = 0, channels = 0;
  Bytes pixels;  // the rows, packed samples spread to one byte each
  std::vector<png_bytep> rows;
  size_t row_bytes = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette PNG
  bool key_colour = false;             // tRNS of a grey or RGB PNG: one colour is transparent
  png_color_16 key = {};
  char error[160] = {};
  ~PngRead() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

void png_from_file(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  if (n > r->limit - r->taken)
    png_error(png, "it holds more data than a picture of its size uses");
  if (std::fread(out, 1, n, r->file) != n) png_error(png, "the file ends early");
  r->taken += n;
}

void png_failed(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", message);
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// libpng's part: the rows with one sample (palette, grey) or one colour per pixel, alpha kept.
bool png_decode(PngRead* r) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, png_from_file);
  png_set_user_limits(r->png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_read_info(r->png, r->info);
  r->width = png_get_image_width(r->png, r->info);
  r->height = png_get_image_height(r->png, r->info);
  r->depth = png_get_bit_depth(r->png, r->info);
  r->type = png_get_color_type(r->png, r->info);
  if (uint64_t(r->width) * r->height > PNG_MAX_PIXELS) png_error(r->png, "too many pixels");
  r->limit = r->taken + 2 * (uint64_t(png_get_rowbytes(r->png, r->info)) + 1) * r->height +
             PNG_CHUNKS_LIMIT;
  if (r->depth < 8) png_set_packing(r->png);
  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  if (png_get_tRNS(r->png, r->info, &trans_alpha, &trans_count, &trans_colour) != 0) {
    if (r->type == PNG_COLOR_TYPE_PALETTE && trans_alpha != nullptr)
      r->palette_alpha.assign(trans_alpha, trans_alpha + std::max(trans_count, 0));
    if (r->type != PNG_COLOR_TYPE_PALETTE && trans_colour != nullptr) {
      r->key_colour = true;
      r->key = *trans_colour;
    }
  }
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  r->channels = png_get_channels(r->png, r->info);
  r->row_bytes = png_get_rowbytes(r->png, r->info);
  r->pixels.assign(r->row_bytes * r->height, 0);
  r->rows.resize(r->height);
  for (uint32_t y = 0; y < r->height; y++) r->rows[y] = r->pixels.data() + y * r->row_bytes;
  png_read_image(r->png, r->rows.data());
  png_read_end(r->png, nullptr);
  png_colorp plte = nullptr;
  int n = 0;
  if (r->type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(r->png, r->info, &plte, &n) != 0)
    r->palette.assign(plte, plte + n);
  return true;
}

size_t sample_bytes(const PngRead& r) {
  return r.depth == 16 ? 2 : 1;
}

uint32_t sample_at(const uint8_t* p, size_t bytes) {
  return bytes == 2 ? uint32_t(p[0] << 8 | p[1]) : p[0];
}

// The alpha of column x: 0 fully transparent, the depth's top fully opaque, as a fraction
// of 255 (0 only when fully transparent, 255 only when opaque).
uint8_t alpha_at(const PngRead& r, const uint8_t* row, uint32_t x) {
  const size_t sample = sample_bytes(r), pixel = sample * size_t(r.channels);
  const uint8_t* p = row + x * pixel;
  if (r.type == PNG_COLOR_TYPE_PALETTE)
    return p[0] < r.palette_alpha.size() ? r.palette_alpha[p[0]] : 255;
  if (r.type & PNG_COLOR_MASK_ALPHA) {
    const uint32_t a = sample_at(p + pixel - sample, sample), top = sample == 2 ? 65535 : 255;
    return a == 0 ? 0 : a == top ? 255 : uint8_t(std::clamp<uint32_t>(a * 255 / top, 1, 254));
  }
  if (!r.key_colour) return 255;
  if (r.channels == 1) return sample_at(p, sample) == r.key.gray ? 0 : 255;
  const bool key = sample_at(p, sample) == r.key.red && sample_at(p + sample, sample) == r.key.green &&
                   sample_at(p + 2 * sample, sample) == r.key.blue;
  return key ? 0 : 255;
}

// Palette and greyscale PNGs of at most 8 bits: the samples are the indices.
void index_samples(const PngRead& r, Picture& p) {
  const bool grey = r.type == PNG_COLOR_TYPE_GRAY;
  const int levels = 1 << r.depth;
  p.colours = grey ? levels : int(r.palette.size());
  for (int i = 0; i < 256; i++) {
    if (grey && i < levels) {
      const uint8_t v = uint8_t(i * 255 / (levels - 1));
      p.palette[i][0] = p.palette[i][1] = p.palette[i][2] = v;
    } else if (!grey && size_t(i) < r.palette.size()) {
      p.palette[i][0] = r.palette[size_t(i)].red;
      p.palette[i][1] = r.palette[size_t(i)].green;
      p.palette[i][2] = r.palette[size_t(i)].blue;
    }
  }
  for (uint32_t y = 0; y < r.height; y++) {
    std::memcpy(p.pixels.data() + size_t(y) * r.width, r.pixels.data() + y * r.row_bytes, r.width);
  }
}

// True colour (and 16-bit greyscale, and grey with alpha): each opaque colour an index, in the
// order colours first appear, from first on; fully transparent pixels stay 0. False when more
// than 256 - first colours would be needed; *count is then how many there are, up to 257.
bool index_colours(const PngRead& r, int first, Picture& p, size_t* count) {
  const size_t sample = sample_bytes(r), pixel = sample * size_t(r.channels);
  const size_t colour_channels = (r.type & PNG_COLOR_MASK_ALPHA) ? size_t(r.channels) - 1 : size_t(r.channels);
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
  return head.size() >= 8 && png_sig_cmp(head.data(), 0, 8) == 0;
}

bool png_read(const std::string& path, const std::string& shown, const PngImport& how,
              Picture& picture, PngAlpha& alpha, std::string& why) {
  auto r = std::make_unique<PngRead>();
  const std::string real = real_path(path);
  if (existing(real) != Existing::PLAIN && existing(real) != Existing::READ_ONLY) {
    why = "cannot be read";
    return false;
  }
  r->file = std::fopen(real.c_str(), "rb");
  if (r->file == nullptr) {
    why = "cannot be read";
    return false;
  }
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), png_failed, png_quiet);
  if (r->png != nullptr) r->info = png_create_info_struct(r->png);
  if (r->info == nullptr || !png_decode(r.get())) {
    why = std::string("not a PNG libpng reads: ") + (r->error[0] != 0 ? r->error : "no memory");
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
  const bool samples = r->type == PNG_COLOR_TYPE_PALETTE ||
                       (r->type == PNG_COLOR_TYPE_GRAY && r->depth <= 8);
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
