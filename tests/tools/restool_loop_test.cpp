// The modder's loop of the README, step by step: where the picture is, the pack's records out,
// new PNG art in their place, the pack rebuilt, artconv run, the result looked at.
#include <gtest/gtest.h>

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
