// Helpers for the restool tests: running the tool and artconv as a user runs them, reading
// IFF chunks, decoding with independent readers, and PNG fixtures written through libpng
// (on Windows, by zlib and a writer of PNG's chunks).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "tests/support/process.h"

void write_bytes(const std::string& path, const Bytes& b);
Bytes read_bytes(const std::string& path);

ProcessResult restool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env = {});
ProcessResult artconv(const std::string& cwd);

// The chunks of an IFF FORM by id (the first of each).
std::map<std::string, Bytes> iff_chunks(const Bytes& f);
// The same picture as artconv writes it: the same BODY and CMAP, and the same size and
// planes in the BMHD (its other fields carry over from the last IFF load, by design).
// Empty when they are, else what differs.
std::string iff_difference(const Bytes& a, const Bytes& b);

// A shell command's standard output.
Bytes shell(const std::string& command);
bool have(const char* program);
// The RGB bytes of a binary PPM (P6, maxval 255).
Bytes ppm_pixels(const Bytes& ppm, int* width, int* height);
// What an ILBM decodes to with netpbm's ilbmtoppm, and a PBM (or anything) with ffmpeg.
Bytes ilbm_rgb(const std::string& path, int* width, int* height);
Bytes ffmpeg_rgb(const std::string& path);

// Expected pixels of an indexed picture, as RGB over a palette.
Bytes rgb_of(const Pixels& p, const std::vector<Rgb>& palette);
std::vector<Rgb> sixteen_colours();
std::vector<Rgb> many_colours();
// 8-bit components as the engine keeps them (6 bits) and the IFF writer gives them back.
std::vector<Rgb> as_written(std::vector<Rgb> palette);
// ... and as restool's PNG writer spreads the 6 bits over 0 to 255.
std::vector<Rgb> as_spread(std::vector<Rgb> palette);

// The codec restool reads PNG with, as its messages name it.
#ifdef _WIN32
constexpr const char* PNG_CODEC_NAME = "the Windows Imaging Component";
#else
constexpr const char* PNG_CODEC_NAME = "libpng";
#endif

// PNG's colour types.
enum PngColourType { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6 };
// A PNG of the given colour type and bit depth; rows hold the samples as a PNG stores them
// (packed for depths below 8, big-endian for 16).
// alpha (a palette PNG's tRNS) gives the first entries' alpha.
void write_png(const std::string& path, int width, int height, int colour_type, int depth,
               const Bytes& rows, const std::vector<Rgb>& palette = {}, const Bytes& alpha = {});
// Pixels as a palette PNG of 8 bits, or as RGB true colour.
void write_palette_png(const std::string& path, const Pixels& p, const std::vector<Rgb>& palette,
                       const Bytes& alpha = {});
void write_rgb_png(const std::string& path, const Pixels& p, const std::vector<Rgb>& palette);
