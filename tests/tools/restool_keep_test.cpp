// Nothing of the user's is lost: no command replaces a file it did not read without --force,
// a pack keeps the records it is not asked to change, and records go back as they came out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

bool lower_case_equal(std::string a, std::string b) {
  for (std::string* s : {&a, &b})
    for (char& c : *s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

class RestoolKeep : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.subdir("out");
    const Bytes b16 = planar_block(make_pixels(27, 6, 16, 1), palette_to6(sixteen_colours()));
    const Bytes b256 = chunky_block(make_pixels(30, 5, 256, 2), palette_to6(many_colours()));
    records = {make_record("LZSS", "char01.lbm", lzss_stream(b256), uint32_t(b256.size())),
               make_record("RLE ", "pic_a.lbm", rle_stream(b16), uint32_t(b16.size())),
               make_record("NONE", "char02.lbm", b16, uint32_t(b16.size())),
               make_record("NONE", "sound.voc", Bytes(40, 9), 40)};
    for (const Bytes& r : records) pack.insert(pack.end(), r.begin(), r.end());
    write_bytes(dir.file("game.res"), pack);
    write_bytes(dir.file("art.lbm"), make_ilbm(make_pixels(20, 4, 16, 3), 4, sixteen_colours(), true));
  }
  // The pack's records, each as it is stored.
  std::vector<Bytes> records_of(const std::string& file) {
    std::vector<Bytes> out;
    const Bytes p = read_bytes(file);
    for (size_t at = 0; at + 14 <= p.size();) {
      const size_t n = 14 + (p[at + 6] | p[at + 7] << 8 | p[at + 8] << 16 | size_t(p[at + 9]) << 24);
      out.emplace_back(p.begin() + long(at), p.begin() + long(std::min(at + n, p.size())));
      at += n;
    }
    return out;
  }
  TempDir dir;
  std::vector<Bytes> records;
  Bytes pack;
};

// A modder's own file in the output directory, under the output's name in any case, is left
// as it was, and the message names it and --force; with --force it is replaced.
TEST_F(RestoolKeep, NoCommandReplacesAFileItDidNotReadWithoutForce) {
  // The modder's own files: a drawing (convert and png replace nothing but pictures, even
  // with --force), and any data for extract.
  write_palette_png(dir.file("drawing.png"), make_pixels(8, 8, 16, 7), sixteen_colours());
  const Bytes drawing = read_bytes(dir.file("drawing.png"));
  const Bytes ilbm = make_ilbm(make_pixels(9, 9, 16, 8), 4, sixteen_colours(), false);
  const Bytes data = {'m', 'y', ' ', 'd', 'a', 't', 'a'};
  struct Case {
    const char* existing;  // in out/
    const Bytes& own;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"ART.PNG", drawing, {"png", "art.lbm", "-o", "out"}},
      {"sheet.png", drawing, {"png", "art.lbm", "--sheet", "out/sheet.png"}},
      {"CHAR01.LBM", pack, {"extract", "game.res", "char01.lbm", "-o", "out"}},  // a pack
      {"Pic_A.lbm", data, {"extract", "game.res", "--all", "-o", "out"}},
      {"pic_a.png", drawing, {"extract", "game.res", "pic_a.lbm", "--as", "png", "-o", "out"}},
      {"ART.lbm", ilbm, {"convert", "art.lbm", "-o", "out"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const std::string file = dir.file(std::string("out/") + c.existing);
    write_bytes(file, c.own);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(file + ": exists; not replaced (give --force to replace it)"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(file), c.own);
    std::vector<std::string> args = c.args;
    args.push_back("--force");
    r = restool(args, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(read_bytes(file), c.own);
    // One file of that name, whatever its case: the old one replaced, never one beside it.
    size_t same = 0;
    for (const std::string& n : list_dir(dir.file("out"))) same += lower_case_equal(n, c.existing);
    EXPECT_EQ(same, 1u);
    std::filesystem::remove_all(dir.file("out"));
    dir.subdir("out");
  }
}

// A plain pack onto a pack that holds more records is refused without --force, and the pack
// kept; --force warns of what is dropped. --update replaces the named records in their places,
// adds the new ones at the end and keeps every other byte for byte.
TEST_F(RestoolKeep, PackKeepsTheRecordsItIsNotAskedToChange) {
  dir.subdir("art");
  write_bytes(dir.file("art/pic_a.lbm"), make_ilbm(make_pixels(16, 3, 16, 4), 4, sixteen_colours(), false));
  write_bytes(dir.file("art/pic_b.lbm"), make_ilbm(make_pixels(16, 3, 16, 5), 4, sixteen_colours(), false));
  ProcessResult r = restool({"pack", "game.res", "art/*.lbm", "--picture"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("the new pack lacks 3 of its 4 records (char01.lbm, char02.lbm, 0x"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--update"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.file("game.res")), pack);

  r = restool({"pack", "game.res", "art/*.lbm", "--picture", "--update"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const std::vector<Bytes> updated = records_of(dir.file("game.res"));
  ASSERT_EQ(updated.size(), 5u);
  EXPECT_EQ(updated[0], records[0]);
  EXPECT_NE(updated[1], records[1]);  // pic_a.lbm, new, in its place
  EXPECT_EQ(Bytes(updated[1].begin() + 4, updated[1].begin() + 6), Bytes(records[1].begin() + 4, records[1].begin() + 6));
  EXPECT_EQ(updated[2], records[2]);
  EXPECT_EQ(updated[3], records[3]);
  EXPECT_EQ(updated[4][4] | updated[4][5] << 8, fixture_crc("pic_b.lbm"));  // added at the end
  // artconv converts the new pic_a.lbm from the pack as from the loose file.
  dir.subdir("loose");
  std::filesystem::copy_file(dir.file("art/pic_a.lbm"), dir.file("loose/pic_a.lbm"));
  std::filesystem::copy_file(dir.file("game.res"), dir.file("out/disk1.res"));
  ASSERT_EQ(artconv(dir.file("loose")).exit_status, 0);
  ASSERT_EQ(artconv(dir.file("out")).exit_status, 0);
  EXPECT_EQ(iff_difference(read_bytes(dir.file("loose/pic_a.lbm")), read_bytes(dir.file("out/pic_a.lbm"))), "");

  r = restool({"pack", "game.res", "art/pic_b.lbm", "--picture", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("which are dropped"), std::string::npos) << r.err;
  EXPECT_EQ(records_of(dir.file("game.res")).size(), 1u);
}

// The records a pack gives out go back as they were: a repack of extract --all is the same
// pack, byte for byte, every record keeping its tag ("NONE", "RLE ", "LZSS"), with or
// without --picture, and replacing it needs no --force.
TEST_F(RestoolKeep, ARepackOfWhatExtractWroteIsTheSamePack) {
  for (const char* picture : {"", "--picture"}) {
    SCOPED_TRACE(picture);
    std::filesystem::remove_all(dir.file("work"));
    dir.subdir("work");
    ProcessResult r = restool({"extract", "game.res", "--all", "-o", "work"}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> args = {"pack", "game.res", "work/*.*"};
    if (*picture != 0) args.push_back(picture);
    r = restool(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    std::vector<Bytes> got = records_of(dir.file("game.res"));
    // The pack's listing gives the files in name order; the records are the same ones.
    std::vector<Bytes> want = records;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Wildcards pick records by name; -o names the output of a single input; --in-place writes
// beside the input; a second name meant as the output is explained.
TEST_F(RestoolKeep, OutputsGoWhereTheyAreAskedFor) {
  ProcessResult r = restool({"extract", "game.res", "CHAR0?.LBM", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.file("out")), (std::vector<std::string>{"char01.lbm", "char02.lbm"}));
  r = restool({"extract", "game.res", "zz*.lbm", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("no record matches zz*.lbm"), std::string::npos) << r.err;

  r = restool({"convert", "art.lbm", "-o", "out/picture.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("out/picture.lbm"))).count("BODY"), 1u);
  r = restool({"png", "art.lbm", "-o", "out/look.png"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("out/look.png")));
  r = restool({"convert", "art.lbm", "game.res", "-o", "out/picture.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("for several inputs -o names the directory"), std::string::npos) << r.err;

  r = restool({"convert", "art.lbm", "new.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("new.lbm: no such file; convert names each output after its input (art.lbm makes "
                       "art.lbm): -o new.lbm names the output of a single input"),
            std::string::npos)
      << r.err;

  dir.subdir("sub");
  write_bytes(dir.file("sub/x.lbm"), make_pcx(make_pixels(16, 4, 16, 6), 1, 4, sixteen_colours()));
  r = restool({"convert", "sub/x.lbm", "--in-place"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("sub/x.lbm"))).count("BODY"), 1u);
  EXPECT_FALSE(file_exists(dir.file("x.lbm")));
}

}  // namespace
