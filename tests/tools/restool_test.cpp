// restool, run as a user runs it: each command on small fixtures in a scratch directory, its
// results checked with independent readers (netpbm, ImageMagick) where there is one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

class RestoolTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RestoolTest, WrongUsageGivesStatusTwoAndHelpGivesZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"bogus"}, 2},
      {{"list"}, 2},
      {{"extract", "disk1.res"}, 2},
      {{"pack", "out.res"}, 2},
      {{"convert", "--mode", "8", "x.lbm"}, 2},
      {{"pack", "out.res", "*.lbm", "--mode", "3"}, 2},  // --mode needs --picture
      {{"--help"}, 0},
      {{"list", "--help"}, 0},
      {{"extract", "--help"}, 0},
      {{"pack", "--help"}, 0},
      {{"crc", "--help"}, 0},
      {{"convert", "--help"}, 0},
      {{"png", "--help"}, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << shown << r.err;
    if (c.status == 2) {
      EXPECT_FALSE(r.err.empty()) << shown;
    } else {
      EXPECT_NE(r.out.find("Usage"), std::string::npos) << shown;
    }
  }
}

TEST_F(RestoolTest, MissingFilesGiveStatusOneWithTheReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"list", "nothere.res"}, "nothere.res"},
      {{"extract", "nothere.res", "a.lbm"}, "nothere.res"},
      {{"convert", "nothere.lbm"}, "nothere.lbm: no such file"},
      {{"png", "nothere.lbm"}, "nothere.lbm: no such file"},
      {{"png", "--pack", "disk1.res", "nothere.lbm"}, "Error 11"},  // neither in a pack nor loose
      {{"pack", "out.res", "*.xyz"}, "matches no file"},
  };
  for (const Case& c : cases) {
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
  }
  // One missing file among good ones still fails the run, after the good ones are done.
  write_bytes(dir.file("good.lbm"),
              make_ilbm(make_pixels(16, 4, 16, 1), 4, sixteen_colours(), false));
  std::filesystem::create_directory(dir.file("out"));
  ProcessResult r = restool({"convert", "nothere.lbm", "good.lbm", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("out/good.lbm")));
}

// A file the loader refuses is named with the code's sentence and the loader's reason.
TEST_F(RestoolTest, ARefusedFileIsExplained) {
  Bytes pcx = make_pcx(make_pixels(16, 4, 16, 2), 1, 4, sixteen_colours());
  pcx.resize(128 + 10);  // its run data ends early, after 6 picture bytes
  write_bytes(dir.file("cut.pcx"), pcx);
  std::filesystem::create_directory(dir.file("out"));
  ProcessResult r = restool({"convert", "cut.pcx", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cut.pcx: cannot be loaded: Error 12 ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("): PCX data ends after 6 of 32 bytes"), std::string::npos) << r.err;
  r = restool({"png", "cut.pcx", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("PCX data ends after 6 of 32 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.file("cut.pcx")), pcx);
}

TEST_F(RestoolTest, CrcPrintsTheNameCrc) {
  ProcessResult r = restool({"crc", "123456789", "char01.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "0x31C3  123456789\n0x%04X  char01.lbm\n",
                fixture_crc("char01.lbm"));
  EXPECT_EQ(r.out, expected);
}

TEST_F(RestoolTest, ListAndExtractGiveBackWhatPackWrote) {
  std::filesystem::create_directory(dir.file("in"));
  std::filesystem::create_directory(dir.file("out"));
  Pixels noise = make_pixels(100, 37, 256, 7);
  std::map<std::string, Bytes> files = {
      {"noise.bin", noise.index},
      {"char01.lbm", Bytes(5000, 0x41)},  // a built-in picture name
      {"empty.dat", Bytes()},
      {"MIXED.Txt", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& [name, bytes] : files) write_bytes(dir.file("in/" + name), bytes);

  ProcessResult r = restool({"pack", "game.res", "in/*.*"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // Every record is "LZSS" and carries the CRC of the lower-case name.
  Bytes pack = read_bytes(dir.file("game.res"));
  size_t at = 0, records = 0;
  std::map<uint16_t, uint32_t> unpacked;
  while (at + 14 <= pack.size()) {
    EXPECT_EQ(std::string(pack.begin() + long(at), pack.begin() + long(at) + 4), "LZSS");
    uint16_t crc = uint16_t(pack[at + 4] | pack[at + 5] << 8);
    uint32_t stored =
        uint32_t(pack[at + 6] | pack[at + 7] << 8 | pack[at + 8] << 16 | pack[at + 9] << 24);
    unpacked[crc] =
        uint32_t(pack[at + 10] | pack[at + 11] << 8 | pack[at + 12] << 16 | pack[at + 13] << 24);
    at += 14 + stored;
    records++;
  }
  EXPECT_EQ(at, pack.size());
  EXPECT_EQ(records, files.size());
  for (const auto& [name, bytes] : files) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(c));
    ASSERT_EQ(unpacked.count(fixture_crc(lower)), 1u) << lower;
    EXPECT_EQ(unpacked[fixture_crc(lower)], bytes.size()) << lower;
  }

  r = restool({"list", "game.res"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  char line[32];
  std::snprintf(line, sizeof line, "0x%04X", fixture_crc("char01.lbm"));
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("char01.lbm"), std::string::npos) << r.out;  // a built-in name is named
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), long(files.size() + 1)) << r.out;

  r = restool(
      {"extract", "game.res", "noise.bin", "char01.lbm", "empty.dat", "mixed.txt", "--as", "raw", "-o", "out"},
      dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (const auto& [name, bytes] : files) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(c));
    EXPECT_EQ(read_bytes(dir.file("out/" + lower)), bytes) << lower;
  }
  // A name the pack does not hold fails the run.
  r = restool({"extract", "game.res", "other.bin", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(RestoolTest, APackThatCannotHaveEveryFileLeavesTheOldPackUntouched) {
  if (under_wine()) GTEST_SKIP() << WHY_TOO_SLOW_UNDER_WINE;
  const Bytes old_pack = {'N', 'O', 'N', 'E', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  write_bytes(dir.file("game.res"), old_pack);
  write_bytes(dir.file("a.lbm"), Bytes(10, 1));
  // A pattern that matches nothing.
  ProcessResult r = restool({"pack", "game.res", "*.lbm", "*.typo"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.file("game.res")), old_pack);
  // A listing longer than the engine's list block could hold (65,537 files: their count once
  // wrapped to 1 and the pack held one file, then the listing failed for lack of memory):
  // every file is packed.
  const std::string many = dir.subdir("many");
  for (int i = 0; i < 65537; ++i) write_bytes(many + "/F" + std::to_string(i) + ".LBM", {});
  r = restool({"pack", "game.res", "*.lbm", "many/*.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 2000);
  const Bytes made = read_bytes(dir.file("game.res"));
  size_t records = 0;
  for (size_t at = 0; at + 14 <= made.size(); records++)
    at += 14 + (made[at + 6] | made[at + 7] << 8 | made[at + 8] << 16 | size_t(made[at + 9]) << 24);
  EXPECT_EQ(records, 65538u);
}

TEST_F(RestoolTest, ListReportsACutRecord) {
  Bytes pack = make_record("NONE", "a.bin", Bytes(10, 1), 10);
  Bytes cut = make_record("LZSS", "b.bin", Bytes(50, 2), 60);
  cut.resize(30);
  pack.insert(pack.end(), cut.begin(), cut.end());
  write_bytes(dir.file("cut.res"), pack);
  ProcessResult r = restool({"list", "cut.res"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("NONE"), std::string::npos);  // the sound record is still listed
  EXPECT_NE(r.err.find("offset 24"), std::string::npos) << r.err;
}

// A 256-colour picture packed with --picture is dithered by artconv from the pack exactly as
// the same picture is dithered from a loose file.
TEST_F(RestoolTest, PicturePackServesArtconvAsTheLooseFileDoes) {
  std::filesystem::create_directory(dir.file("art"));
  std::filesystem::create_directory(dir.file("packed"));
  std::filesystem::create_directory(dir.file("loose"));
  Pixels p = make_pixels(53, 21, 256, 11);
  Bytes pbm = make_pbm(p, many_colours(), true);
  write_bytes(dir.file("art/pic_a.lbm"), pbm);
  write_bytes(dir.file("loose/pic_a.lbm"), pbm);

  ProcessResult r = restool({"pack", "packed/disk1.res", "art/*.lbm", "--picture"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = restool({"list", "packed/disk1.res"}, dir.path());
  EXPECT_NE(r.out.find("pic_a.lbm"), std::string::npos) << r.out;

  ProcessResult a = run_process(ARTCONV_BIN, {}, dir.file("packed"));
  ProcessResult b = run_process(ARTCONV_BIN, {}, dir.file("loose"));
  ASSERT_EQ(a.exit_status, 0);
  ASSERT_EQ(b.exit_status, 0);
  auto from_pack = iff_chunks(read_bytes(dir.file("packed/pic_a.lbm")));
  auto from_file = iff_chunks(read_bytes(dir.file("loose/pic_a.lbm")));
  ASSERT_EQ(from_pack.count("BODY"), 1u);
  ASSERT_EQ(from_file.count("BODY"), 1u);
  EXPECT_EQ(from_pack["CMAP"], from_file["CMAP"]);
  EXPECT_EQ(from_pack["BODY"], from_file["BODY"]);
  EXPECT_EQ(from_pack["BODY"].size(), 4u * 8u * 21u);  // four planes of 8 bytes per row
}

// convert in mode 0 gives an ILBM, which netpbm decodes to the picture, and in mode 3 a PBM,
// which ffmpeg decodes (netpbm's reader ignores the even padding of PBM rows).
TEST_F(RestoolTest, ConvertGivesIffThatIndependentReadersDecode) {
  if (std::system("command -v ilbmtoppm >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "no ilbmtoppm or ffmpeg";
  }
  std::filesystem::create_directory(dir.file("m0"));
  std::filesystem::create_directory(dir.file("m3"));
  Pixels p = make_pixels(37, 9, 16, 3);
  std::vector<Rgb> palette = sixteen_colours();
  write_bytes(dir.file("pic.lbm"), make_ilbm(p, 4, palette, true));
  // The writer gives 8-bit components back with their low two bits clear.
  Bytes expected = rgb_of(p, palette_round(palette));

  ProcessResult r = restool({"convert", "pic.lbm", "--mode", "0", "-o", "m0"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Bytes ilbm = read_bytes(dir.file("m0/pic.lbm"));
  ASSERT_GE(ilbm.size(), 12u);
  EXPECT_EQ(std::string(ilbm.begin() + 8, ilbm.begin() + 12), "ILBM");
  int w = 0, h = 0;
  Bytes rgb = ppm_pixels(shell("ilbmtoppm " + dir.file("m0/pic.lbm") + " 2>/dev/null"), &w, &h);
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 9);
  EXPECT_EQ(rgb, expected);

  r = restool({"convert", "pic.lbm", "--mode", "3", "-o", "m3"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Bytes pbm = read_bytes(dir.file("m3/pic.lbm"));
  ASSERT_GE(pbm.size(), 12u);
  EXPECT_EQ(std::string(pbm.begin() + 8, pbm.begin() + 12), "PBM ");
  rgb = shell("ffmpeg -v error -i " + dir.file("m3/pic.lbm") + " -f rawvideo -pix_fmt rgb24 -");
  EXPECT_EQ(rgb, expected);
}

// Mode 7's off-screen block is larger than the default arena: the tool gives the machine
// the memory, and refuses clearly when it is told to use too little.
TEST_F(RestoolTest, ConvertInModeSevenGetsItsMemoryOrFailsClearly) {
  std::filesystem::create_directory(dir.file("out"));
  Pixels p = make_pixels(20, 6, 16, 5);
  write_bytes(dir.file("pic.lbm"), make_ilbm(p, 4, sixteen_colours(), false));
  ProcessResult r = restool({"convert", "pic.lbm", "--mode", "7", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  auto chunks = iff_chunks(read_bytes(dir.file("out/pic.lbm")));
  Bytes body;
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 20; x++) body.push_back(p.at(x, y));
  }
  EXPECT_EQ(chunks["BODY"], body);

  r = restool({"convert", "pic.lbm", "--mode", "7", "--far-heap", "300000", "-o", "out", "--force"},
              dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("off-screen block"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// png writes the picture with its palette; ImageMagick reads it back.
TEST_F(RestoolTest, PngHoldsThePicturesPixels) {
  // Asks for identify: a machine without ImageMagick may still have a stand-in convert.
  if (std::system("command -v identify >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  std::filesystem::create_directory(dir.file("png"));
  Pixels four = make_pixels(29, 7, 16, 9);
  Pixels many = make_pixels(31, 5, 256, 4);
  std::vector<Rgb> p16 = sixteen_colours(), p256 = many_colours();
  write_bytes(dir.file("four.lbm"), make_ilbm(four, 4, p16, false));
  write_bytes(dir.file("many.lbm"), make_pbm(many, p256, true));
  // One plane (values 0 and 15) and an 8-bit PCX with its own colour table.
  Pixels two = make_pixels(23, 4, 2, 5), pcx = make_pixels(18, 3, 256, 6);
  const std::vector<Rgb> p2 = {{200, 16, 40}, {24, 180, 220}};
  write_bytes(dir.file("two.lbm"), make_ilbm(two, 1, p2, true));
  write_bytes(dir.file("pcx.lbm"), make_pcx(pcx, 8, 1, p16, p256));
  // The loader keeps 6-bit components; PNG gets them spread over 0 to 255.
  auto spread = [](std::vector<Rgb> pal) {
    for (Rgb& c : pal) {
      for (uint8_t* v : {&c.r, &c.g, &c.b}) *v = uint8_t(((*v >> 2) << 2) | (*v >> 6));
    }
    return pal;
  };
  ProcessResult r =
      restool({"png", "four.lbm", "many.lbm", "two.lbm", "pcx.lbm", "-o", "png"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct Case {
    const char* file;
    const Pixels* pixels;
    std::vector<Rgb> palette;
  };
  const Case cases[] = {{"png/four.png", &four, spread(p16)},
                        {"png/many.png", &many, spread(p256)},
                        {"png/two.png", &two, spread(p2)},
                        {"png/pcx.png", &pcx, spread(p256)}};
  for (const Case& c : cases) {
    Bytes size = shell("identify -format '%w %h' " + dir.file(c.file));
    EXPECT_EQ(std::string(size.begin(), size.end()),
              std::to_string(c.pixels->width) + " " + std::to_string(c.pixels->height));
    Bytes rgb = shell("convert " + dir.file(c.file) + " -depth 8 rgb:-");
    EXPECT_EQ(rgb, rgb_of(*c.pixels, c.palette)) << c.file;
  }

  // The contact sheet is one PNG, and names the picture that did not load.
  r = restool({"png", "--sheet", "sheet.png", "four.lbm", "nothere.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  Bytes kind = shell("identify -format '%m' " + dir.file("sheet.png"));
  EXPECT_EQ(std::string(kind.begin(), kind.end()), "PNG");
}

}  // namespace
