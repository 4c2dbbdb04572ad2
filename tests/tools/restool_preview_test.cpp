// What artconv will write, before it writes it: png --as-artconv renders each picture as the
// batch converts and writes it in display mode 0, dithering included, and png --mode renders
// what the IFF writer writes in any mode. Checked against artconv's own output and the
// pictures themselves, decoded by netpbm.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

// A PNG's pixels as netpbm decodes them.
Bytes png_rgb(const std::string& path) {
  int w = 0, h = 0;
  return ppm_pixels(shell("pngtopnm " + path + " 2>/dev/null | ppmtoppm | pamdepth 255"), &w, &h);
}

// 8-bit components as restool spreads the engine's 6 bits over 0 to 255.
Bytes spread(Bytes rgb) {
  for (uint8_t& v : rgb) v = uint8_t((v & 0xFC) | (v >> 6));
  return rgb;
}

TEST(RestoolPreview, AsArtconvRendersWhatArtconvWritesForEveryForm) {
  if (!have("ilbmtoppm") || !have("pngtopnm")) GTEST_SKIP() << "no netpbm";
  TempDir dir;
  Pixels table = make_pixels(33, 7, 256, 3);
  for (int x = 0; x < 5; x++) table.index[size_t(x)] = 0;
  for (const char* d : {"game", "ran", "look"}) dir.subdir(d);
  struct Case {
    const char* name;
    Bytes file;
    const char* warning;  // a warning png --as-artconv gives, "" for none
  };
  const Case cases[] = {
      // 256 values in 8 planes: artconv keeps their low four bits.
      {"char42.lbm", make_ilbm(make_pixels(40, 12, 256, 1), 8, many_colours(), true),
       "keeps only their low four bits"},
      // One byte per pixel: dithered, value 0 (blue in this palette) made black.
      {"char33.lbm", make_pbm(make_pixels(37, 9, 200, 2), many_colours(), true),
       "2 opaque pixels of colour #0000ff will come out black"},
      {"char40.lbm", make_pcx(table, 8, 1, {}, many_colours()), "5 opaque pixels"},
      // One plane: values 0 and 15, its colours there.
      {"char36.lbm", make_ilbm(make_pixels(35, 6, 2, 4), 1, {{200, 10, 30}, {20, 220, 40}}, false), ""},
      {"char35.lbm", make_pcx(make_pixels(29, 5, 16, 5), 1, 4, sixteen_colours()), ""},
      {"char31.lbm", make_ilbm(make_pixels(30, 8, 16, 6), 4, sixteen_colours(), true), ""},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file("game/" + std::string(c.name)), c.file);
    write_bytes(dir.file("ran/" + std::string(c.name)), c.file);
  }
  ASSERT_EQ(artconv(dir.file("ran")).exit_status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = std::string(c.name).substr(0, std::string(c.name).find('.'));
    ProcessResult r = restool({"png", "--as-artconv", "game/" + std::string(c.name), "-o", "look"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning") != std::string::npos, *c.warning != 0) << r.err;
    if (*c.warning != 0) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    int w = 0, h = 0;
    const Bytes written = ilbm_rgb(dir.file("ran/" + std::string(c.name)), &w, &h);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(png_rgb(dir.file("look/" + base + ".png")), spread(written));
    // The game's own file is left as it was.
    EXPECT_EQ(read_bytes(dir.file("game/" + std::string(c.name))), c.file);
  }
}

// A 16-colour picture too large for one byte per pixel in mode 3 renders in mode 0, as the
// IFF writer writes it there: its own colours.
TEST(RestoolPreview, ModeRendersAPictureTooLargeForModeThree) {
  if (!have("ilbmtoppm") || !have("pngtopnm")) GTEST_SKIP() << "no netpbm";
  TempDir dir;
  dir.subdir("look");
  write_bytes(dir.file("big.lbm"), make_ilbm(make_pixels(1000, 1000, 16, 7), 4, sixteen_colours(), true));
  ProcessResult r = restool({"png", "big.lbm", "-o", "look"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
  r = restool({"png", "big.lbm", "--mode", "0", "-o", "look"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  int w = 0, h = 0;
  const Bytes source = ilbm_rgb(dir.file("big.lbm"), &w, &h);
  ASSERT_EQ(w, 1000);
  EXPECT_EQ(png_rgb(dir.file("look/big.png")), spread(source));
  r = restool({"png", "big.lbm", "--mode", "0", "--as-artconv", "-o", "look"}, dir.path());
  EXPECT_EQ(r.exit_status, 2);
}

}  // namespace
