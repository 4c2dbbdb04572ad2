/*
 * Builds in memory a list of named byte strings, first pictures in many stored forms, then input
 * marked as refused. Pixels and palettes come from fixed seeds, so each call gives the same bytes.
 * The good samples go straight from the builders into the list. The refused ones are mostly good
 * files damaged afterwards, by overwriting a byte at a known offset or cutting the end, so they
 * depend on the exact layout the builders write.
 */
#include "tests/support/loader_samples.h"

namespace {

std::vector<Rgb> colours8(size_t n, uint32_t seed) {
  return fixture_palette(n, seed);
}

std::vector<Rgb> six_bit(const std::vector<Rgb>& p) {
  std::vector<Rgb> out;
  for (const Rgb& c : p) out.push_back({uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)});
  return out;
}

// Takes its copy by value, so the caller's bytes stay as they were. The offset plus the number of
// new bytes must lie within b, which is not checked.
Bytes patched(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t v : bytes) b[at++] = v;
  return b;
}

}  // namespace

std::vector<LoaderSample> loader_samples() {
  // The five widths are odd, so the rows of every layout need fill: 21 pixels take 4 bytes per
  // plane row, leaving 11 unused columns, and 17 chunky pixels take 18 bytes.
  const Pixels px16 = make_pixels(21, 5, 16, 31);
  const Pixels px2 = make_pixels(19, 4, 2, 32);
  const Pixels px4 = make_pixels(13, 3, 4, 33);
  const Pixels px256 = make_pixels(17, 4, 256, 34);
  const Pixels tiny = make_pixels(5, 3, 256, 35);
  const std::vector<Rgb> pal2 = colours8(2, 1), pal4 = colours8(4, 2), pal16 = colours8(16, 3),
                         pal256 = colours8(256, 4);
  BmhdExtra masked;
  masked.masking = 1;
  const Bytes block16 = make_image_block(21, 5, plane_row_bytes(21), six_bit(pal16), planar4(px16));
  const Bytes block256 =
      make_image_block(17, 4, uint16_t((17 + 1) & ~1), six_bit(pal256), chunky(px256));
  const Bytes narrow256 =
      make_image_block(5, 3, uint16_t((5 + 1) & ~1), six_bit(pal256), chunky(tiny));
  Bytes cut_pcx = make_pcx(px16, 1, 4, pal16);
  // No 256-colour table follows the pixels here, so the cut takes coded picture data.
  cut_pcx.resize(cut_pcx.size() - 20);
  Bytes no_body = make_ilbm(px16, 4, pal16, false);
  // 40 is the 12 bytes of FORM, size and type plus a BMHD chunk of 8 + 20; CMAP adds 8 + 48. The
  // FORM size still counts the bytes cut off.
  no_body.resize(40 + 8 + 48);  // the header, BMHD and CMAP
  // Offset 28 in an ILBM is the plane count, 8 bytes into the BMHD data that starts at 20; offset
  // 3 in a PCX is the bits per pixel. In the overrunning RLE stream each 0x81 repeats a byte 257 -
  // 129 = 128 times, so two give 256 bytes where the record promises 200. The block of width 0 is
  // 14 header bytes and 6 more, matching its stated 20.
  std::vector<LoaderSample> s = {
      {"ILBM of 1 plane", make_ilbm(px2, 1, pal2, false)},
      {"ILBM of 2 planes, compressed", make_ilbm(px4, 2, pal4, true)},
      {"ILBM of 4 planes", make_ilbm(px16, 4, pal16, false)},
      {"ILBM of 4 planes, compressed, masked", make_ilbm(px16, 4, pal16, true, masked)},
      {"ILBM of 8 planes, compressed", make_ilbm(px256, 8, pal256, true)},
      {"PBM", make_pbm(px256, pal256, false)},
      {"PBM, compressed", make_pbm(px256, pal256, true)},
      {"PCX of 1 bit", make_pcx(px2, 1, 1, pal16)},
      {"PCX of 1 bit in 2 planes", make_pcx(px4, 1, 2, pal16)},
      {"PCX of 2 bits", make_pcx(px4, 2, 1, pal16)},
      {"PCX of 4 planes", make_pcx(px16, 1, 4, pal16)},
      {"PCX of 8 bits with its table", make_pcx(px256, 8, 1, pal16, pal256)},
      {"PCX of 8 bits without a table", make_pcx(px256, 8, 1, pal16)},
      {"NONE record of a 16-colour block", record_of("NONE", "x", block16)},
      {"RLE record of a 16-colour block", record_of("RLE ", "x", block16)},
      {"LZSS record of a 16-colour block", record_of("LZSS", "x", block16)},
      {"LZSS record of a 256-colour block", record_of("LZSS", "x", block256)},
      {"LZSS record of a 256-colour block narrower than 7 pixels", record_of("LZSS", "x", narrow256)},
      {"RLE record of a 256-colour block", record_of("RLE ", "x", block256)},
      {"empty NONE record", make_record("NONE", "x", {}, 0)},
      {"raw image block", block16},
      // Refused.
      {"raw data", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', 0, 0, 0, 0}},
      {"PNG", Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}},
      {"ILBM of 24 planes", patched(make_ilbm(px16, 4, pal16, false), 28, {24})},
      {"ILBM without a BODY", no_body},
      {"PBM of rows longer than the dithering takes", make_pbm(make_pixels(700, 1, 256, 5), pal256, false)},
      {"PCX of 8 bits in 4 planes", patched(make_pcx(px16, 1, 4, pal16), 3, {8})},
      {"PCX cut short", cut_pcx},
      {"RLE record whose stream runs past its block",
       make_record("RLE ", "x", Bytes{0x81, 7, 0x81, 7}, 200)},
      {"LZSS record without an end word", make_record("LZSS", "x", Bytes{0xFF, 0xFF, 1, 2}, 64)},
      {"NONE record whose header gives no pixels",
       make_record("NONE", "x", make_image_block(0, 3, 2, {}, Bytes(6)), 20)},
  };
  return s;
}
