// Fixture builders for the loader and writer tests: resource records, packs, ILBM, PBM and
// PCX files written from plain pixel arrays (one colour index per pixel, row after row), and
// small reference computations of the expected results. Written from the file formats
// themselves, independently of the engine's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Rgb {
  uint8_t r, g, b;
};

// A picture as plain pixels: width x height colour indices.
struct Pixels {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> index;
  uint8_t at(int x, int y) const { return index[size_t(y) * width + x]; }
};
// Deterministic pixels with values below `colours`, from a seed.
Pixels make_pixels(uint16_t width, uint16_t height, uint32_t colours, uint32_t seed);

void put_be16(Bytes& b, uint16_t v);
void put_be32(Bytes& b, uint32_t v);
void put_le16(Bytes& b, uint16_t v);
void put_le32(Bytes& b, uint32_t v);
void put_text(Bytes& b, const char* four);
uint16_t fixture_crc(const std::string& name);  // CRC-16/XMODEM, computed here afresh

// ---- engine records
// A 14-byte record header and the stored bytes.
Bytes make_record(const char* tag, const std::string& name, const Bytes& stored, uint32_t unpacked);
// A simple LZSS stream: literals, and runs of one byte as matches at distance 2.
Bytes lzss_stream(const Bytes& data);
// A byte-run stream (count 0..127 literal, 129..255 repeat; 128 never used).
Bytes rle_stream(const Bytes& data);
// An image block: ImageHeader, palette (6-bit), pixel bytes as given.
Bytes make_image_block(uint16_t width, uint16_t height, uint16_t row_bytes,
                       const std::vector<Rgb>& palette6, const Bytes& pixels);
// Pixels in the four-plane layout (rows of four plane rows of R bytes); the columns from the
// width to the end of the row's bytes get the index pad.
Bytes planar4(const Pixels& p, uint8_t pad = 0);
// Pixels in the chunky layout, rows padded to an even length.
Bytes chunky(const Pixels& p);

// ---- IFF
struct BmhdExtra {
  uint8_t pad = 0;
  uint16_t transparent = 0;
  uint8_t x_aspect = 10, y_aspect = 11;
  uint16_t page_width = 320, page_height = 200;
  uint8_t masking = 0;  // 1: each ILBM row ends with a mask plane row (a pattern of its own)
};
// ILBM of `planes` planes (bit-plane body) or PBM (planes 8, chunky body).
Bytes make_ilbm(const Pixels& p, uint8_t planes, const std::vector<Rgb>& palette8, bool compressed,
                const BmhdExtra& extra = {});
Bytes make_pbm(const Pixels& p, const std::vector<Rgb>& palette8, bool compressed,
               const BmhdExtra& extra = {});

// ---- PCX
// bits 1 (planes 1 or 4), 2 or 8; palette16 goes into the header; table256 (when not empty)
// follows the picture data after byte 12. bpl 0 = the usual even bytes per line.
Bytes make_pcx(const Pixels& p, uint8_t bits, uint8_t planes, const std::vector<Rgb>& palette16,
               const std::vector<Rgb>& table256 = {}, uint16_t bpl = 0, uint16_t xmin = 0,
               uint16_t ymin = 0);

// ---- references
extern const Rgb ref_display_palette[16];
// Error diffusion onto display entries 1..15 (value 0 stays 0), as the converter's rules
// state them; palette6 has 6-bit components, missing entries are black. Row length a.
Pixels ref_dither(const Pixels& p, uint16_t a, const std::vector<Rgb>& palette6);
// The expected IFF ILBM file of a four-plane picture with the given 16 CMAP entries
// (8-bit) and the BMHD bytes 11..19 carried from the last IFF load.
Bytes ref_ilbm_file(const Pixels& indices, const std::vector<Rgb>& cmap8, const uint8_t carry[9],
                    uint8_t pad = 0);
// The 9 BMHD bytes 11..19 (pad, transparent, aspect, page size) a fixture's BmhdExtra gives.
void carry_of(const BmhdExtra& e, uint8_t out[9]);
// Palette helpers: 8-bit to what the writer gives back (low two bits cleared), 6-bit to 8.
std::vector<Rgb> palette_round(const std::vector<Rgb>& palette8);
std::vector<Rgb> palette_times4(const std::vector<Rgb>& palette6);
// Pads or cuts a palette to 16 entries, taking missing ones from the display palette (x4).
std::vector<Rgb> cmap16(const std::vector<Rgb>& palette8);
// The 16 CMAP entries of a picture of one or two bit planes, whose values 0, 1 become the
// display indices 0, 15 and 0 to 3 become 8, 11, 12, 15: each of its colours at the index
// its value became, the display palette (x4) everywhere else.
std::vector<Rgb> cmap16_moved(const std::vector<Rgb>& palette8, int planes);
