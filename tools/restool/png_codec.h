// restool: the PNG codec of the host (png_libpng.cpp with libpng, png_wic.cpp with the
// Windows Imaging Component). It only turns a PNG's bytes into rows of samples and back;
// what those samples become as a picture is decided once, in pngio.cpp, for every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.h"

// Larger pictures than this are beyond anything the engine's rows and memory could hold.
constexpr uint32_t PNG_MAX_SIDE = 16384;
constexpr uint64_t PNG_MAX_PIXELS = 4u * 1024 * 1024;

// A decoded PNG: its rows with one sample per pixel for palette and greyscale PNGs of at most
// 8 bits (unpacked to a byte each, the values as stored), else one colour per pixel of
// `channels` samples of `depth` bits (1 channel for 16-bit grey, 3 for colour; 16-bit
// samples most significant byte first), any alpha channel stripped.
struct PngImage {
  enum Kind { PALETTE, GREY, COLOUR };
  Kind kind = COLOUR;
  uint32_t width = 0, height = 0;
  int depth = 8;     // bits per sample as stored
  int channels = 1;  // samples per pixel in pixels
  Bytes pixels;      // height rows of row_bytes
  size_t row_bytes = 0;
  uint8_t palette[256][3] = {};
  int palette_size = 0;  // entries of a PALETTE image's palette
  bool alpha = false;    // an alpha channel or transparency was dropped
};

// The codec's name, as messages give it ("libpng"), and with its version where it has one.
extern const char* const PNG_CODEC;
std::string png_codec_version();

// Decodes a whole PNG file. False with the codec's reason in why (a damaged file, a picture
// larger than PNG_MAX_SIDE or PNG_MAX_PIXELS).
bool png_decode(const Bytes& file, PngImage& image, std::string& why);

// Encodes height rows of row_bytes bytes as an 8-bit PNG: 256-entry palette indices when
// palette is not null, else RGB triples; quick asks for speed before size where the codec
// offers the choice. False with the reason in why.
bool png_encode(int width, int height, const uint8_t* rows, size_t row_bytes,
                const uint8_t (*palette)[3], bool quick, Bytes& png, std::string& why);
