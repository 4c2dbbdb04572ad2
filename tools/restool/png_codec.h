// restool: the PNG codec of the host (png_libpng.cpp with libpng, png_wic.cpp with the
// Windows Imaging Component). It only turns a PNG file into rows of samples and back; what
// those samples become as a picture is decided once, in pngio.cpp, for every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"

// Larger pictures than this are beyond anything the engine's rows and memory could hold.
constexpr uint32_t PNG_MAX_SIDE = 16384;
constexpr uint64_t PNG_MAX_PIXELS = 4u * 1024 * 1024;

// A decoded PNG: its rows with one sample per pixel for palette PNGs and greyscale ones of
// at most 8 bits (unpacked to a byte each, the values as stored), else one colour per pixel
// of `channels` samples of `depth` bits (16-bit samples most significant byte first): grey
// or red, green and blue, then alpha where alpha_channel says so.
struct PngImage {
  enum Kind { PALETTE, GREY, COLOUR };
  Kind kind = COLOUR;
  uint32_t width = 0, height = 0;
  int depth = 8;               // bits per sample as stored
  int channels = 1;            // samples per pixel in pixels
  bool alpha_channel = false;  // each pixel's last sample is its alpha
  Bytes pixels;                // height rows of row_bytes
  size_t row_bytes = 0;
  uint8_t palette[256][3] = {};
  int palette_size = 0;  // entries of a PALETTE image's palette
  Bytes palette_alpha;   // a palette PNG's transparency: the first entries' alpha
  bool key_colour = false;  // a grey or true-colour PNG's transparency: one colour is clear
  uint16_t key[3] = {};     // that colour's samples (key[0] alone for grey)
};

// The codec's name, as messages give it ("libpng"), and with its version where it has one.
extern const char* const PNG_CODEC;
std::string png_codec_version();

// Decodes the PNG file at a host path, reading no more of it than a picture of its size
// can use (a file padded to many gigabytes costs nothing). False with the codec's reason in
// why (a damaged file, a picture larger than PNG_MAX_SIDE or PNG_MAX_PIXELS); can_read is
// false when the file could not even be opened.
bool png_decode_file(const std::string& host_path, PngImage& image, bool& can_read,
                     std::string& why);

// Encodes height rows of row_bytes bytes as an 8-bit PNG: 256-entry palette indices when
// palette is not null, else RGB triples; quick asks for speed before size where the codec
// offers the choice. False with the reason in why.
bool png_encode(int width, int height, const uint8_t* rows, size_t row_bytes,
                const uint8_t (*palette)[3], bool quick, Bytes& png, std::string& why);
