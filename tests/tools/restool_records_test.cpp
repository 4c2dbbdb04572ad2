// list and extract read a pack record by record, as the engine indexes it; extract gives
// records back as they were, or as pictures other programs open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

std::string crc_name(const std::string& name) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", fixture_crc(name));
  return text;
}

class RestoolRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.subdir("out");
    std::vector<Rgb> six;
    for (const Rgb& c : sixteen_colours()) six.push_back({uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)});
    block16 = make_image_block(p16.width, p16.height, 4, six, planar4(p16));
    six.clear();
    for (const Rgb& c : many_colours()) six.push_back({uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)});
    block256 = make_image_block(p256.width, p256.height, 30, six, chunky(p256));
    Bytes pack = make_record("LZSS", "char01.lbm", lzss_stream(block256), uint32_t(block256.size()));
    for (const Bytes& r : {make_record("RLE ", "pic_a.lbm", rle_stream(block16), uint32_t(block16.size())),
                           make_record("NONE", "mine.bin", data, uint32_t(data.size())),
                           make_record("NONE", "char01.lbm", block16, uint32_t(block16.size()))})
      pack.insert(pack.end(), r.begin(), r.end());
    write_bytes(dir.file("game.res"), pack);
  }
  TempDir dir;
  Pixels p16 = make_pixels(27, 6, 16, 1), p256 = make_pixels(30, 5, 256, 2);
  Bytes block16, block256, data = Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
};

TEST_F(RestoolRecords, ExtractAllWritesEveryRecordUnderItsNameOrItsCrc) {
  ProcessResult r = restool({"extract", "game.res", "--all", "--as", "raw", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string dup = crc_name("char01.lbm") + "-3.bin";
  std::vector<std::string> names = {crc_name("mine.bin") + ".bin", dup, "char01.lbm", "pic_a.lbm"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_dir(dir.file("out")), names);
  EXPECT_EQ(read_bytes(dir.file("out/char01.lbm")), block256);
  EXPECT_EQ(read_bytes(dir.file("out/pic_a.lbm")), block16);
  EXPECT_EQ(read_bytes(dir.file("out/" + crc_name("mine.bin") + ".bin")), data);
  EXPECT_EQ(read_bytes(dir.file("out/" + dup)), block16);
  // The later record of a CRC is one the loader never finds: said so.
  EXPECT_NE(r.err.find("record 3 has the CRC of an earlier one"), std::string::npos) << r.err;
}

TEST_F(RestoolRecords, ExtractAsIlbmOrPngGivesPicturesOtherProgramsOpen) {
  if (!have("ilbmtoppm") || !have("ffmpeg") || !have("identify")) GTEST_SKIP() << "no netpbm, ffmpeg or ImageMagick";
  ProcessResult r = restool({"extract", "game.res", "--all", "--as", "ilbm", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);  // the record that is no picture
  EXPECT_NE(r.err.find("not a picture"), std::string::npos) << r.err;
  int w = 0, h = 0;
  EXPECT_EQ(ilbm_rgb(dir.file("out/pic_a.lbm"), &w, &h), rgb_of(p16, as_written(sixteen_colours())));
  EXPECT_EQ(ffmpeg_rgb(dir.file("out/char01.lbm")), rgb_of(p256, as_written(many_colours())));

  r = restool({"extract", "game.res", "char01.lbm", "pic_a.lbm", "--as", "png", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(shell("convert " + dir.file("out/char01.png") + " -depth 8 rgb:-"),
            rgb_of(p256, as_spread(many_colours())));
  EXPECT_EQ(shell("convert " + dir.file("out/pic_a.png") + " -depth 8 rgb:-"),
            rgb_of(p16, as_spread(sixteen_colours())));
}

TEST_F(RestoolRecords, ExtractTakesNamesInAnyCaseAndCrcsInHexOrDecimal) {
  const std::string hex = crc_name("pic_a.lbm");
  const std::string decimal = std::to_string(fixture_crc("pic_a.lbm"));
  for (const std::string& asked : {std::string("PIC_A.LBM"), std::string("Pic_A.lbm"), hex, decimal}) {
    SCOPED_TRACE(asked);
    std::filesystem::remove(dir.file("out/pic_a.lbm"));
    ProcessResult r = restool({"extract", "game.res", asked, "--as", "raw", "-o", "out"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir.file("out/pic_a.lbm")), block16);
  }
  ProcessResult r = restool({"extract", "game.res", "pic_a.lbm", hex, "-o", "out", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
  r = restool({"extract", "game.res", "pic_b.lbm", "70000", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("no record for pic_b.lbm"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no record for 70000"), std::string::npos) << r.err;  // no CRC: a name
}

TEST_F(RestoolRecords, ListStopsAtTheFirstPlaceThatCannotBeARecordAndSaysWhere) {
  const Bytes good = make_record("NONE", "a.bin", Bytes(10, 1), 10);
  Bytes unknown = good, past = good, cut = good;
  for (char c : std::string("JUNKJUNKJUNKJUNK")) unknown.push_back(uint8_t(c));
  Bytes long_record = make_record("LZSS", "b.bin", Bytes(50, 2), 60);
  long_record.resize(40);
  past.insert(past.end(), long_record.begin(), long_record.end());
  cut.insert(cut.end(), {'L', 'Z', 'S', 'S', 1, 2});
  struct Case {
    const char* what;
    Bytes pack;
    const char* says;
  };
  const Case cases[] = {
      {"an unknown tag", unknown, "offset 24: \"JUNK\" is no record tag"},
      {"a length past the file", past, "offset 24: the \"LZSS\" record claims 50 stored bytes, past the end"},
      {"a header cut short", cut, "offset 24: a record header cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir.file("bad.res"), c.pack);
    ProcessResult r = restool({"list", "bad.res"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // the heading, one record
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    r = restool({"extract", "bad.res", "a.bin", "-o", "out", "--force"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;  // the record before the damage is sound
  }
}

// A file of zeros is no pack: said at once, without reading it or listing millions of lines.
TEST_F(RestoolRecords, AHugeFileOfZerosIsAnsweredAtOnce) {
  {
    std::FILE* f = std::fopen(dir.file("zeros.res").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  std::filesystem::resize_file(dir.file("zeros.res"), uintmax_t(2) << 30);
  write_bytes(dir.file("art.lbm"), make_ilbm(p16, 4, sixteen_colours(), false));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"list", "zeros.res"}, "zeros.res: not a pack: offset 0: 00 00 00 00 is no record tag"},
      {{"extract", "zeros.res", "--all", "-o", "out"}, "not a pack"},
      {{"list", "art.lbm"}, "art.lbm: not a pack: offset 0: \"FORM\" is no record tag"},
      {{"list", "out"}, "out: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
