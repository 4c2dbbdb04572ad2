// The modder's loop of the README, step by step: where the picture is, the pack's records out,
// new PNG art in their place, the pack rebuilt, artconv run, the result looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

Bytes six_bit_block(const Pixels& p, const std::vector<Rgb>& palette8, bool chunky_layout) {
  const std::vector<Rgb> six = palette_to6(palette8);
  return chunky_layout ? chunky_block(p, six) : planar_block(p, six);
}

TEST(RestoolLoop, NewPngArtGoesIntoTheGameAndArtconvConvertsIt) {
  if (!have("ilbmtoppm") || !have("pngtopnm")) GTEST_SKIP() << "no netpbm";
  TempDir dir;
  for (const char* d : {"game", "work", "art", "look", "before"}) dir.subdir(d);
  const Bytes old_art = six_bit_block(make_pixels(40, 10, 256, 1), many_colours(), true);
  const Bytes other = six_bit_block(make_pixels(33, 8, 16, 2), sixteen_colours(), false);
  Bytes pack = make_record("LZSS", "char01.lbm", lzss_stream(old_art), uint32_t(old_art.size()));
  for (const Bytes& r : {make_record("RLE ", "pic_a.lbm", rle_stream(other), uint32_t(other.size())),
                         make_record("NONE", "sound.voc", other, uint32_t(other.size()))})
    pack.insert(pack.end(), r.begin(), r.end());
  write_bytes(dir.file("game/disk1.res"), pack);
  write_bytes(dir.file("before/disk1.res"), pack);
  ASSERT_EQ(artconv(dir.file("before")).exit_status, 0);
  const Pixels art = make_pixels(48, 12, 16, 3);
  std::vector<Rgb> palette;
  for (int i = 0; i < 16; i++) palette.push_back({uint8_t(i * 16), uint8_t(i * 8), uint8_t(255 - i * 16)});
  write_palette_png(dir.file("art/char01.png"), art, palette);

  // 1. Where artconv finds the picture.
  ProcessResult r = restool({"names", "game"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("char01.lbm    disk1.res, record 0"), std::string::npos) << r.out;
  // 2. The pack's records as loose files, the picture replaced by the new art.
  r = restool({"extract", "game/disk1.res", "--all", "-o", "work"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::filesystem::remove(dir.file("work/char01.lbm"));
  std::filesystem::copy_file(dir.file("art/char01.png"), dir.file("work/char01.png"));
  // 3. The pack rebuilt: every record under its CRC again, the new art as char01.lbm.
  r = restool({"pack", "game/disk1.res", "work/*.*", "--picture"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const ProcessResult listed = restool({"list", "game/disk1.res"}, dir.path());
  for (const char* name : {"char01.lbm", "pic_a.lbm"}) EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
  char sound[8];
  std::snprintf(sound, sizeof sound, "0x%04X", fixture_crc("sound.voc"));
  EXPECT_NE(listed.out.find(sound), std::string::npos) << listed.out;
  // 4. artconv converts the new art with its own colours, and the rest as before.
  ASSERT_EQ(artconv(dir.file("game")).exit_status, 0);
  int w = 0, h = 0;
  EXPECT_EQ(ilbm_rgb(dir.file("game/char01.lbm"), &w, &h), rgb_of(art, as_written(palette)));
  EXPECT_EQ(iff_difference(read_bytes(dir.file("game/pic_a.lbm")), read_bytes(dir.file("before/pic_a.lbm"))), "");
  // 5. The result looked at.
  r = restool({"png", "game/char01.lbm", "-o", "look"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("look/char01.png")));
}

}  // namespace

namespace {

// The README's modder's loop, run as it is written there: its shell block, with the
// programs on the PATH, in a directory that holds the game and the new art.
TEST(RestoolLoop, TheReadmesLoopRunsAsWritten) {
  if (!have("pngtopnm")) GTEST_SKIP() << "no netpbm";
  const std::string readme = read_file(std::string(TEST_SOURCE_DIR) + "/../README.md");
  const size_t section = readme.find("### A modder's loop");
  ASSERT_NE(section, std::string::npos);
  const size_t begin = readme.find("```sh\n", section);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = readme.find("```", begin + 6);
  const std::string script = readme.substr(begin + 6, end - begin - 6);
  TempDir dir;
  for (const char* d : {"game", "art"}) dir.subdir(d);
  const Bytes old_art = six_bit_block(make_pixels(40, 10, 256, 1), many_colours(), true);
  const Bytes other = six_bit_block(make_pixels(33, 8, 16, 2), sixteen_colours(), false);
  Bytes pack = make_record("LZSS", "char01.lbm", lzss_stream(old_art), uint32_t(old_art.size()));
  for (const Bytes& r : {make_record("RLE ", "pic_a.lbm", rle_stream(other), uint32_t(other.size())),
                         make_record("NONE", "sound.voc", other, uint32_t(other.size()))})
    pack.insert(pack.end(), r.begin(), r.end());
  write_bytes(dir.file("game/disk1.res"), pack);
  const Pixels art = make_pixels(48, 12, 16, 3);
  write_palette_png(dir.file("art/char01.png"), art, sixteen_colours());
  write_bytes(dir.file("loop.sh"), Bytes(script.begin(), script.end()));
  const std::string bin = std::filesystem::path(RESTOOL_BIN).parent_path().string() + ":" +
                          std::filesystem::path(ARTCONV_BIN).parent_path().string();
  const char* path = std::getenv("PATH");
  ProcessResult r = run_process("/bin/sh", {"-e", "-x", "loop.sh"}, dir.path(),
                                {{"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  ASSERT_EQ(r.exit_status, 0) << script << "\n" << r.out << r.err;
  // The original pack kept; the picture artconv wrote is the new art, as the preview said.
  EXPECT_EQ(read_bytes(dir.file("game.orig/disk1.res")), pack);
  int w = 0, h = 0;
  const Bytes shown = ppm_pixels(shell("pngtopnm " + dir.file("look/char01.png")), &w, &h);
  EXPECT_EQ(shown, rgb_of(art, as_spread(sixteen_colours())));
  EXPECT_EQ(ppm_pixels(shell("pngtopnm " + dir.file("look/preview.png")), &w, &h), shown);
}

}  // namespace
