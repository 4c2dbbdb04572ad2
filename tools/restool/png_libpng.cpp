// restool's PNG codec on hosts with libpng: PNG bytes to rows of samples and back.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "png_codec.h"

const char* const PNG_CODEC = "libpng";

std::string png_codec_version() {
  return std::string("libpng ") + PNG_LIBPNG_VER_STRING;
}

namespace {

// The PNG is encoded into memory, so that the caller writes it whole.
struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void png_no_flush(png_structp) {}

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
  int type = 0;
  std::vector<png_bytep> rows;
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
bool png_read_rows(PngRead* r, PngImage& image) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_set_read_fn(r->png, r, png_from_file);
  png_set_user_limits(r->png, PNG_MAX_SIDE, PNG_MAX_SIDE);
  png_read_info(r->png, r->info);
  image.width = png_get_image_width(r->png, r->info);
  image.height = png_get_image_height(r->png, r->info);
  image.depth = png_get_bit_depth(r->png, r->info);
  r->type = png_get_color_type(r->png, r->info);
  if (uint64_t(image.width) * image.height > PNG_MAX_PIXELS) png_error(r->png, "too many pixels");
  r->limit = r->taken + 2 * (uint64_t(png_get_rowbytes(r->png, r->info)) + 1) * image.height +
             PNG_CHUNKS_LIMIT;
  if (image.depth < 8) png_set_packing(r->png);
  png_bytep trans_alpha = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  if (png_get_tRNS(r->png, r->info, &trans_alpha, &trans_count, &trans_colour) != 0) {
    if (r->type == PNG_COLOR_TYPE_PALETTE && trans_alpha != nullptr)
      image.palette_alpha.assign(trans_alpha, trans_alpha + std::max(trans_count, 0));
    if (r->type != PNG_COLOR_TYPE_PALETTE && trans_colour != nullptr) {
      image.key_colour = true;
      image.key[0] = r->type == PNG_COLOR_TYPE_GRAY ? trans_colour->gray : trans_colour->red;
      image.key[1] = trans_colour->green;
      image.key[2] = trans_colour->blue;
    }
  }
  png_set_interlace_handling(r->png);
  png_read_update_info(r->png, r->info);
  image.channels = png_get_channels(r->png, r->info);
  image.alpha_channel = (r->type & PNG_COLOR_MASK_ALPHA) != 0;
  image.row_bytes = png_get_rowbytes(r->png, r->info);
  image.pixels.assign(image.row_bytes * image.height, 0);
  r->rows.resize(image.height);
  for (uint32_t y = 0; y < image.height; y++)
    r->rows[y] = image.pixels.data() + y * image.row_bytes;
  png_read_image(r->png, r->rows.data());
  png_read_end(r->png, nullptr);
  png_colorp plte = nullptr;
  int n = 0;
  if (r->type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(r->png, r->info, &plte, &n) != 0) {
    image.palette_size = std::min(n, 256);
    for (int i = 0; i < image.palette_size; i++) {
      image.palette[i][0] = plte[i].red;
      image.palette[i][1] = plte[i].green;
      image.palette[i][2] = plte[i].blue;
    }
  }
  return true;
}

}  // namespace

bool png_decode_file(const std::string& host_path, PngImage& image, bool& can_read,
                     std::string& why) {
  auto r = std::make_unique<PngRead>();
  image = PngImage{};
  r->file = std::fopen(host_path.c_str(), "rb");
  can_read = r->file != nullptr;
  if (!can_read) return false;
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r.get(), png_failed, png_quiet);
  if (r->png != nullptr) r->info = png_create_info_struct(r->png);
  if (r->info == nullptr || !png_read_rows(r.get(), image)) {
    why = r->error[0] != 0 ? r->error : "no memory";
    return false;
  }
  image.kind = r->type == PNG_COLOR_TYPE_PALETTE                    ? PngImage::PALETTE
               : r->type == PNG_COLOR_TYPE_GRAY && image.depth <= 8 ? PngImage::GREY
                                                                    : PngImage::COLOUR;
  return true;
}

bool png_encode(int width, int height, const uint8_t* data, size_t bytes_per_row,
                const uint8_t (*palette)[3], bool quick, Bytes& bytes, std::string& why) {
  PngWrite out;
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
    why = "PNG encoding failed";
    return false;
  }
  png_set_write_fn(out.png, &bytes, png_append, png_no_flush);
  // zlib's fastest level: the files come out about a sixth larger in about half the time.
  if (quick) png_set_compression_level(out.png, 1);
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
  return true;
}
