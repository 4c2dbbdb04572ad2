/*
 * Runs the two command-line programs, and builds and takes apart the binary files their results
 * are judged by. The functions share no state and hand whole files around as Bytes. For reading,
 * iff_difference works on the maps from iff_chunks, and ilbm_rgb passes what shell captured to
 * ppm_pixels. For writing, palette and RGB fixtures both end in write_png, which has one body for
 * Windows and one for libpng, chosen at build time. A file that cannot be opened or a PPM that
 * does not parse gives empty Bytes, so the failure surfaces when contents are compared.
 */
#include "tests/tools/restool_support.h"

#ifdef _WIN32
#include <zlib.h>
#else
#include <png.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"

void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream out(host_fs_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A missing file gives empty Bytes, just as an empty file does.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(host_fs_path(path), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ProcessResult restool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  return run_process(RESTOOL_BIN, args, cwd, env);
}

ProcessResult artconv(const std::string& cwd) {
  return run_process(ARTCONV_BIN, {}, cwd);
}

std::map<std::string, Bytes> iff_chunks(const Bytes& f) {
  std::map<std::string, Bytes> out;
  if (f.size() < 12) return out;
  // The first chunk follows the 12 bytes of "FORM", its length and the form type.
  size_t at = 12;
  while (at + 8 <= f.size()) {
    std::string id(f.begin() + long(at), f.begin() + long(at) + 4);
    size_t n =
        size_t(f[at + 4]) << 24 | size_t(f[at + 5]) << 16 | size_t(f[at + 6]) << 8 | f[at + 7];
    // A chunk that runs past the end stops the walk; those before it are kept.
    if (at + 8 + n > f.size()) break;
    if (out.count(id) == 0) out[id] = Bytes(f.begin() + long(at) + 8, f.begin() + long(at + 8 + n));
    // Chunks start at even offsets: an odd n of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + n + (n & 1);
  }
  return out;
}

std::string iff_difference(const Bytes& a, const Bytes& b) {
  auto ca = iff_chunks(a), cb = iff_chunks(b);
  // Indexing the map turns an absent chunk into an empty one. The size check therefore catches a
  // missing BMHD before its bytes are read, while a CMAP missing from both files counts as equal.
  if (ca["BMHD"].size() != 20 || cb["BMHD"].size() != 20) return "no BMHD";
  // Bytes 0 to 3 hold the width and height, two bytes each; byte 8 is the plane count.
  if (!std::equal(ca["BMHD"].begin(), ca["BMHD"].begin() + 4, cb["BMHD"].begin())) return "size";
  if (ca["BMHD"][8] != cb["BMHD"][8]) return "planes";
  if (ca["CMAP"] != cb["CMAP"]) return "CMAP";
  if (ca["BODY"] != cb["BODY"]) return "BODY";
  return "";
}

Bytes shell(const std::string& command) {
  Bytes out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  // The command's exit status is dropped, so a failed command yields just what it printed.
  pclose(p);
  return out;
}

bool have(const char* program) {
  if (!HOST_RUNS_PEER_TOOLS) return false;
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes ppm_pixels(const Bytes& ppm, int* width, int* height) {
  // Only the text header is parsed, so the first 64 bytes are enough.
  std::string head(ppm.begin(), ppm.begin() + long(std::min<size_t>(ppm.size(), 64)));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  // If a field fails to parse, maxval stays 0 and the result is empty.
  if (magic != "P6" || maxval != 255) return {};
  // One whitespace byte separates maxval from the pixels: in "P6\n37 9\n255\n" the parse stops at
  // 11 and the pixels start at 12.
  size_t at = size_t(in.tellg()) + 1;
  return Bytes(ppm.begin() + long(at), ppm.end());
}

Bytes ilbm_rgb(const std::string& path, int* width, int* height) {
  return ppm_pixels(shell("ilbmtoppm " + path + " 2>/dev/null"), width, height);
}

Bytes ffmpeg_rgb(const std::string& path) {
  return shell("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt rgb24 -");
}

// Every index must be below palette.size(), as the lookup is unchecked.
Bytes rgb_of(const Pixels& p, const std::vector<Rgb>& palette) {
  Bytes out;
  for (uint8_t v : p.index) {
    out.push_back(palette[v].r);
    out.push_back(palette[v].g);
    out.push_back(palette[v].b);
  }
  return out;
}

std::vector<Rgb> sixteen_colours() {
  std::vector<Rgb> p;
  // No component wraps: the last entry, i = 15, is 240, 75, 160.
  for (int i = 0; i < 16; i++)
    p.push_back({uint8_t(i * 16), uint8_t(255 - i * 12), uint8_t(i * 8 + 40)});
  return p;
}

std::vector<Rgb> many_colours() {
  std::vector<Rgb> p;
  // Red alone makes all 256 entries distinct; green wraps, so i = 37 gives 259 & 255 = 3.
  for (int i = 0; i < 256; i++) p.push_back({uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)});
  return p;
}

std::vector<Rgb> as_written(std::vector<Rgb> palette) {
  for (Rgb& c : palette) {
    // Clears the low two bits: 75 becomes 72.
    for (uint8_t* v : {&c.r, &c.g, &c.b}) *v = uint8_t(*v & 0xFC);
  }
  return palette;
}

std::vector<Rgb> as_spread(std::vector<Rgb> palette) {
  for (Rgb& c : palette) {
    // The top two bits refill the low two, so 255 stays 255 and 75 becomes 72 | 1 = 73.
    for (uint8_t* v : {&c.r, &c.g, &c.b}) *v = uint8_t(((*v >> 2) << 2) | (*v >> 6));
  }
  return palette;
}

#ifdef _WIN32

// Debian has no libpng for Windows: there the file is written chunk by chunk, each row behind
// filter byte 0, the image data compressed by zlib.
namespace {

void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, uint32_t(data.size()));
  // The CRC covers type and data but not the length, so its start is taken after the length is
  // written.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

}  // namespace

void write_png(const std::string& path, int width, int height, int colour_type, int depth,
               const Bytes& rows, const std::vector<Rgb>& palette, const Bytes& alpha) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32(header, uint32_t(width));
  put32(header, uint32_t(height));
  // The three zeros are the compression method, the filter method and no interlacing.
  header.insert(header.end(), {uint8_t(depth), uint8_t(colour_type), 0, 0, 0});
  chunk(file, "IHDR", header);
  if (colour_type == PNG_PALETTE) {
    Bytes plte;
    for (const Rgb& c : palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    chunk(file, "PLTE", plte);
  }
  // PNG requires tRNS after PLTE and before IDAT.
  if (!alpha.empty()) chunk(file, "tRNS", alpha);
  // Dividing the data by the height gives the packed row length at any depth, without computing it
  // from width and samples.
  const size_t row = rows.size() / size_t(height);
  Bytes raw;
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    raw.insert(raw.end(), rows.begin() + long(size_t(y) * row), rows.begin() + long(size_t(y + 1) * row));
  }
  // size goes into compress2 as the buffer's capacity and comes back as the compressed length,
  // hence the resize. If compression fails, no file is written.
  uLongf size = compressBound(uLong(raw.size()));
  Bytes data(size);
  if (compress2(data.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return;
  data.resize(size);
  chunk(file, "IDAT", data);
  chunk(file, "IEND", {});
  write_bytes(path, file);
}

#else

void write_png(const std::string& path, int width, int height, int colour_type, int depth,
               const Bytes& rows, const std::vector<Rgb>& palette, const Bytes& alpha) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where the structs and the file are released.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (const Rgb& c : palette) plte.push_back({c.r, c.g, c.b});
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, plte.data(), int(plte.size()));
  if (!alpha.empty()) png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
  // Writes the header chunks, so the palette and transparency must be set before it.
  png_write_info(png, info);
  const size_t row = rows.size() / size_t(height);
  for (int y = 0; y < height; y++) png_write_row(png, rows.data() + size_t(y) * row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

#endif

void write_palette_png(const std::string& path, const Pixels& p, const std::vector<Rgb>& palette,
                       const Bytes& alpha) {
  // At depth 8 a sample is one byte, so the indices serve as rows unchanged.
  write_png(path, p.width, p.height, PNG_PALETTE, 8, p.index, palette, alpha);
}

void write_rgb_png(const std::string& path, const Pixels& p, const std::vector<Rgb>& palette) {
  write_png(path, p.width, p.height, PNG_RGB, 8, rgb_of(p, palette));
}
