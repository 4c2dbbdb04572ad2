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

// Wildcards pick records by the names they are written under, letters in any case, as a
// shell's patterns pick files: '*', '?' and sets in brackets.
TEST_F(RestoolRecords, ExtractPicksRecordsByWildcards) {
  const std::string mine = crc_name("mine.bin") + ".bin", again = crc_name("char01.lbm") + "-3.bin";
  const struct {
    const char* pattern;
    std::vector<std::string> written;  // sorted
  } cases[] = {
      {"CHAR*", {"char01.lbm"}},
      {"pic_?.LBM", {"pic_a.lbm"}},
      {"[cp]*", {"char01.lbm", "pic_a.lbm"}},
      {"[!c]*.lbm", {"pic_a.lbm"}},
      {"[a-d]HAR0?.*", {"char01.lbm"}},
      {"0X*", {again, mine}},
      {"*", {again, mine, "char01.lbm", "pic_a.lbm"}},
      {"*.bmp", {}},
      {"[p", {}},  // an unclosed set is a letter '['
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::filesystem::remove_all(host_fs_path(dir.file("out")));
    dir.subdir("out");
    const ProcessResult r = restool({"extract", "game.res", c.pattern, "-o", "out"}, dir.path());
    EXPECT_EQ(r.exit_status, c.written.empty() ? 1 : 0) << r.err;
    EXPECT_EQ(list_dir(dir.file("out")), c.written);
  }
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

// What artconv printed for one picture: the text between its progress line and the next.
std::string artconv_said(const std::string& out, const std::string& name) {
  std::string line = "  " + name;
  line.resize(16, ' ');
  const size_t at = out.find(line);
  if (at == std::string::npos) return "(no line)";
  const size_t from = at + line.size();
  return out.substr(from, out.find('\b', from) - from);
}

// Records where artconv and restool once disagreed: the library decides, both ask it. A
// stream shorter than its unpacked length is the picture with the rest zero; a run past it
// is damage; a record of an unknown tag takes its place in the index and hides nothing after
// it. Each case is run through the real binaries.
TEST_F(RestoolRecords, ArtconvAndRestoolAgreeOnEveryRecord) {
  Bytes short_lzss = make_record("LZSS", "char01.lbm", lzss_stream(block16), uint32_t(block16.size() + 20));
  Bytes long_rle = rle_stream(block16);
  long_rle.insert(long_rle.end(), {0xFE, 0x07});  // three bytes more than the unpacked length
  long_rle = make_record("RLE ", "char01.lbm", long_rle, uint32_t(block16.size()));
  Bytes junk_first = make_record("JUNK", "char02.lbm", Bytes(4, 'x'), 4);
  const Bytes after = make_record("NONE", "char01.lbm", block16, uint32_t(block16.size()));
  junk_first.insert(junk_first.end(), after.begin(), after.end());
  Bytes zero_tail = block16;
  zero_tail.resize(block16.size() + 20, 0);
  const struct {
    const char* what;
    Bytes pack;
    bool converted;       // artconv writes char01.lbm, else it prints Error 12 for it
    const char* names;    // restool names' row of char01.lbm
    Bytes extracted;      // what extract writes for char01.lbm; empty: refused as damaged
    const char* char02;   // restool names' row of char02.lbm
  } cases[] = {
      {"an LZSS stream shorter than its unpacked length", short_lzss, true,
       "disk1.res, record 0       LZSS record", zero_tail, "char02.lbm    missing"},
      {"a byte-run packet past the unpacked length", long_rle, false,
       "disk1.res, record 0       RLE record", {}, "char02.lbm    missing"},
      {"a record of an unknown tag before a sound one", junk_first, true,
       "disk1.res, record 1       NONE record", block16, "disk1.res, record 0       JUNK record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    game.subdir("out");
    write_bytes(game.file("disk1.res"), c.pack);

    ProcessResult names = restool({"names", "."}, game.path());
    EXPECT_EQ(names.exit_status, 0) << names.err;
    const size_t row = names.out.find("char01.lbm    ");
    ASSERT_NE(row, std::string::npos) << names.out;
    const std::string line = names.out.substr(row, names.out.find('\n', row) - row);
    EXPECT_NE(line.find(c.names), std::string::npos) << line;
    EXPECT_NE(line.find(c.converted ? "  converts" : "  refuses: Error 12"), std::string::npos) << line;
    EXPECT_NE(names.out.find(c.char02), std::string::npos) << names.out;

    ProcessResult list = restool({"list", "disk1.res"}, game.path());
    EXPECT_EQ(list.exit_status, 0) << list.err;
    EXPECT_NE(list.out.find("char01.lbm"), std::string::npos) << list.out;

    ProcessResult extract =
        restool({"extract", "disk1.res", "char01.lbm", "--as", "raw", "-o", "out"}, game.path());
    EXPECT_EQ(extract.exit_status, c.extracted.empty() ? 1 : 0) << extract.err;
    if (c.extracted.empty()) {
      EXPECT_NE(extract.err.find("stream is damaged"), std::string::npos) << extract.err;
      EXPECT_FALSE(file_exists(game.file("out/char01.lbm")));
    } else {
      EXPECT_EQ(read_bytes(game.file("out/char01.lbm")), c.extracted);
    }

    ProcessResult run = artconv(game.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(artconv_said(run.out, "char01.lbm"), c.converted ? "" : "Error 12\nError 3\nError 3\n");
    EXPECT_EQ(artconv_said(run.out, "char02.lbm"), std::string(c.pack == junk_first ? "Error 12" : "Error 11") +
                                                       "\nError 3\nError 3\n");
    EXPECT_EQ(file_exists(game.file("char01.lbm")), c.converted);
    if (c.converted) {
      // The picture extract gives as an IFF file is the one artconv wrote.
      game.subdir("ilbm");
      ProcessResult ilbm = restool({"extract", "disk1.res", "char01.lbm", "--as", "ilbm", "-o", "ilbm"},
                                   game.path());
      EXPECT_EQ(ilbm.exit_status, 0) << ilbm.err;
      EXPECT_EQ(iff_difference(read_bytes(game.file("ilbm/char01.lbm")), read_bytes(game.file("char01.lbm"))), "");
    }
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
  // Below 2 GiB the engine's walk reads headers of stored length 0 until the index is full.
  write_bytes(dir.file("small.res"), Bytes{});
  std::filesystem::resize_file(dir.file("small.res"), uintmax_t(64) << 20);
  write_bytes(dir.file("art.lbm"), make_ilbm(p16, 4, sixteen_colours(), false));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"list", "zeros.res"}, "zeros.res: not a pack: offset 0: 00 00 00 00 is no record tag"},
      {{"extract", "zeros.res", "--all", "-o", "out"}, "not a pack"},
      {{"list", "small.res"}, "small.res: not a pack: offset 0: 00 00 00 00 is no record tag"},
      {{"extract", "small.res", "--all", "-o", "out"}, "not a pack"},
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
