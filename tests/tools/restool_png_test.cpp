// PNG art in: every kind of PNG of at most 256 colours enters as the picture it shows, a
// 16-colour one in four planes and a larger one in one byte per pixel. Checked by decoding the
// IFF file restool writes with netpbm or ffmpeg against the PNG as netpbm decodes it.
#include <gtest/gtest.h>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

// Samples packed as libpng takes them at a depth below 8.
Bytes packed_rows(const Pixels& p, int depth) {
  Bytes out;
  const int per_byte = 8 / depth;
  for (int y = 0; y < p.height; y++) {
    Bytes row(size_t((p.width + per_byte - 1) / per_byte), 0);
    for (int x = 0; x < p.width; x++)
      row[size_t(x / per_byte)] |= uint8_t(p.at(x, y) << (8 - depth * (x % per_byte + 1)));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// RGB of 16 bits per sample (each byte twice, so every reader's 8 bits agree), and RGBA that
// is partly transparent but nowhere fully (a fully transparent pixel enters as value 0).
Bytes rgb16_rows(const Pixels& p, const std::vector<Rgb>& palette) {
  Bytes out;
  for (uint8_t v : rgb_of(p, palette)) out.insert(out.end(), {v, v});
  return out;
}
Bytes rgba_rows(const Pixels& p, const std::vector<Rgb>& palette) {
  Bytes out, rgb = rgb_of(p, palette);
  for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], uint8_t(i | 1)});
  return out;
}

std::vector<Rgb> spread_palette(int n) {
  std::vector<Rgb> p;
  for (int i = 0; i < n; i++) p.push_back({uint8_t(i * 41), uint8_t(i * 97 + 5), uint8_t(200 - i * 3)});
  return p;
}

// The PNG's own pixels as netpbm decodes them, with the low two bits that the engine's 6-bit
// palette drops cleared.
Bytes png_pixels(const std::string& path, int* w, int* h) {
  Bytes rgb = ppm_pixels(shell("pngtopnm " + path + " 2>/dev/null | ppmtoppm | pamdepth 255"), w, h);
  for (uint8_t& v : rgb) v = uint8_t(v & 0xFC);
  return rgb;
}

TEST(RestoolPng, EveryPngOfAtMost256ColoursEntersAsThePictureItShows) {
  if (!have("ilbmtoppm") || !have("ffmpeg") || !have("pngtopnm")) GTEST_SKIP() << "no netpbm or ffmpeg";
  TempDir dir;
  dir.subdir("out");
  const Pixels p12 = make_pixels(37, 9, 12, 1), p200 = make_pixels(41, 7, 200, 2),
               p4 = make_pixels(29, 5, 4, 3), grey = make_pixels(35, 6, 256, 4);
  Pixels high = p12;  // 12 colours, at palette entries 200 to 211
  for (uint8_t& v : high.index) v = uint8_t(v + 200);
  struct Case {
    const char* file;
    bool sixteen;  // enters as a 16-colour picture
  };
  write_palette_png(dir.file("pal12.png"), p12, spread_palette(12));
  write_png(dir.file("pal4bit.png"), p12.width, p12.height, PNG_PALETTE, 4, packed_rows(p12, 4), spread_palette(16));
  write_palette_png(dir.file("palhigh.png"), high, spread_palette(256));
  write_palette_png(dir.file("pal200.png"), p200, spread_palette(200));
  write_png(dir.file("grey2.png"), p4.width, p4.height, PNG_GREY, 2, packed_rows(p4, 2));
  write_png(dir.file("grey8.png"), grey.width, grey.height, PNG_GREY, 8, grey.index);
  write_rgb_png(dir.file("rgb12.png"), p12, spread_palette(12));
  write_rgb_png(dir.file("rgb200.png"), p200, spread_palette(200));
  write_png(dir.file("rgb16.png"), p12.width, p12.height, PNG_RGB, 16, rgb16_rows(p12, spread_palette(12)));
  write_png(dir.file("rgba.png"), p12.width, p12.height, PNG_RGBA, 8, rgba_rows(p12, spread_palette(12)));
  const Case cases[] = {
      {"pal12.png", true},  {"pal4bit.png", true}, {"palhigh.png", true}, {"pal200.png", false},
      {"grey2.png", true},  {"grey8.png", false},  {"rgb12.png", true},   {"rgb200.png", false},
      {"rgb16.png", true},  {"rgba.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A 16-colour picture keeps its colours in the four-plane mode; a 256-colour one in the
    // chunky mode (in mode 0 the engine dithers it).
    ProcessResult r = restool({"convert", c.file, "-o", "out", "--mode", c.sixteen ? "0" : "3", "--force"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string lbm = dir.file("out/" + std::string(c.file).substr(0, std::string(c.file).size() - 4) + ".lbm");
    const Bytes iff = read_bytes(lbm);
    ASSERT_GE(iff.size(), 12u);
    EXPECT_EQ(std::string(iff.begin() + 8, iff.begin() + 12), c.sixteen ? "ILBM" : "PBM ");
    EXPECT_EQ(iff_chunks(iff)["BMHD"][8], c.sixteen ? 4 : 8);
    int w = 0, h = 0, pw = 0, ph = 0;
    const Bytes want = png_pixels(dir.file(c.file), &pw, &ph);
    const Bytes got = c.sixteen ? ilbm_rgb(lbm, &w, &h) : ffmpeg_rgb(lbm);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want);
    // In mode 0 a 256-colour picture is dithered, a 16-colour one never.
    r = restool({"convert", c.file, "-o", "out", "--mode", "0", "--force"}, dir.path());
    EXPECT_EQ(r.err.find("dithered") != std::string::npos, !c.sixteen) << r.err;
  }
  ProcessResult r = restool({"convert", "rgba.png", "-o", "out", "--force"}, dir.path());
  EXPECT_NE(r.err.find("transparency is dropped"), std::string::npos) << r.err;
}

TEST(RestoolPng, APngOfMoreThan256ColoursIsRefusedWithTheWayToReduceIt) {
  TempDir dir;
  Bytes rgb;
  for (int i = 0; i < 300; i++) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(i >> 8), 7});
  write_png(dir.file("many.png"), 300, 1, PNG_RGB, 8, rgb);
  write_bytes(dir.file("broken.png"), Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0});
  dir.subdir("out");
  const std::vector<std::vector<std::string>> commands = {
      {"convert", "many.png", "-o", "out"}, {"png", "many.png", "-o", "out"}, {"info", "many.png"},
      {"pack", "game.res", "many.png", "--picture"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = restool(args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("more than 256 colours"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pngquant"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pnmquant"), std::string::npos) << r.err;
  }
  ProcessResult r = restool({"convert", "broken.png"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(std::string("broken.png: not a PNG ") + PNG_CODEC_NAME + " reads"),
            std::string::npos)
      << r.err;
}

// PNG in, everywhere a picture is taken: png renders it back, pack --picture stores it under
// its name with .lbm, which artconv then converts.
TEST(RestoolPng, PngArtGoesIntoAPackUnderItsPictureName) {
  if (!have("identify")) GTEST_SKIP() << "no ImageMagick";
  TempDir dir;
  for (const char* d : {"art", "game", "back"}) dir.subdir(d);
  const Pixels p = make_pixels(24, 10, 16, 6);
  write_palette_png(dir.file("art/char01.png"), p, spread_palette(16));
  write_rgb_png(dir.file("art/char02.png"), make_pixels(24, 10, 200, 7), spread_palette(200));
  ProcessResult r = restool({"pack", "game/disk1.res", "art/*.png", "--picture"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = restool({"list", "game/disk1.res"}, dir.path());
  EXPECT_NE(r.out.find("char01.lbm"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("char02.lbm"), std::string::npos) << r.out;
  ASSERT_EQ(artconv(dir.file("game")).exit_status, 0);
  // Both would be back/char01.png: warned, and the later one wins.
  r = restool({"png", "art/char01.png", "game/char01.lbm", "-o", "back"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("both write"), std::string::npos) << r.err;
  const Bytes shown = shell("convert " + dir.file("back/char01.png") + " -depth 8 rgb:-");
  EXPECT_EQ(shown, rgb_of(p, as_spread(spread_palette(16))));
}

}  // namespace
