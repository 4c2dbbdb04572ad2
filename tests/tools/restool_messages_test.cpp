// Every answer true and every message useful: what restool says of a mistyped command, of
// swapped arguments, of names the engine never lists or takes for one, of loose files a pack
// hides, and of a raw block, which names and info answer alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

class RestoolMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"art", "game", "out"}) dir.subdir(d);
    write_bytes(dir.file("art/char01.lbm"), ilbm);
    write_bytes(dir.file("game/disk1.res"), make_record("NONE", "char01.lbm", block16, uint32_t(block16.size())));
  }
  TempDir dir;
  const Bytes ilbm = make_ilbm(make_pixels(20, 4, 16, 1), 4, sixteen_colours(), true);
  const Bytes block16 = planar_block(make_pixels(27, 6, 16, 2), palette_to6(sixteen_colours()));
};

TEST_F(RestoolMessages, UsageMistakesAreToldWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;      // in standard error, or standard output for help
    const char* not_said;  // "" for nothing
  };
  const Case cases[] = {
      {{"lsit", "game/disk1.res"}, 2, "unknown command 'lsit'; did you mean 'list'?", ""},
      {{"nmaes"}, 2, "did you mean 'names'?", ""},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'", "did you mean"},
      {{"help", "list"}, 0, "restool list [OPTIONS] PACK...", ""},
      {{"help"}, 0, "Subcommands:", ""},
      {{"pack", "art/*.lbm", "game/disk1.res"}, 2, "the pack comes first (restool pack PACK FILE...", ""},
      {{"extract", "game/disk1.res"}, 2, "NAME (a name, a CRC or a DOS wildcard such as 'char*.lbm') or --all is required", ""},
      {{"names", "nodir"}, 1, "nodir: no such directory (the game directory must exist)", "output directory"},
      {{"info", "--help"}, 0, "--far-heap", "Display modes"},
      {{"png", "--pack", "game/disk1.res", "nothere.lbm", "-o", "out"}, 1, "no such file", "drives"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    const std::string& text = c.status == 0 ? r.out : r.err;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (*c.not_said != 0) {
      EXPECT_EQ(text.find(c.not_said), std::string::npos) << text;
    }
  }
}

// A table stays aligned whatever the length of its cells: a loose file's name longer than
// the column it used to fit.
TEST_F(RestoolMessages, NamesKeepsItsColumnsAlignedForEveryNameLength) {
  write_bytes(dir.file("game/qavix10b.lbm"), ilbm);
  ProcessResult r = restool({"names", "game"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<size_t> form_at;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* form : {"NONE record", "ILBM", "form "}) {
      const size_t at = line.find(std::string("  ") + form);
      if (at != std::string::npos && line.find("missing") == std::string::npos) form_at.push_back(at);
    }
  }
  ASSERT_EQ(form_at.size(), 3u) << r.out;  // the heading, the record and the long loose name
  EXPECT_EQ(form_at[0], form_at[1]) << r.out;
  EXPECT_EQ(form_at[1], form_at[2]) << r.out;
}

// png --pack PACK --sheet S without names draws every record of the pack.
TEST_F(RestoolMessages, ASheetOfAPackDrawsEveryRecord) {
  const Bytes b256 = chunky_block(make_pixels(30, 5, 256, 3), palette_to6(many_colours()));
  Bytes pack = make_record("NONE", "char01.lbm", block16, uint32_t(block16.size()));
  for (const Bytes& rec : {make_record("LZSS", "pic_a.lbm", lzss_stream(b256), uint32_t(b256.size())),
                           make_record("RLE ", "mine.bin", rle_stream(block16), uint32_t(block16.size()))})
    pack.insert(pack.end(), rec.begin(), rec.end());
  write_bytes(dir.file("game/disk2.res"), pack);
  ProcessResult r = restool({"png", "--pack", "game/disk2.res", "--sheet", "out/sheet.png"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("contact sheet of 3 pictures"), std::string::npos) << r.err;
  EXPECT_TRUE(file_exists(dir.file("out/sheet.png")));
  r = restool({"png", "--sheet", "out/other.png"}, dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("FILE (or --pack PACK with --sheet"), std::string::npos) << r.err;
}

// The demo generator answers --help and takes no option for the directory to write.
TEST(DemoGame, HelpPrintsHelpAndMakesNothing) {
  TempDir dir;
  ProcessResult r = run_process(DEMO_GAME_BIN, {"--help"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("usage: demo_game DIR"), std::string::npos) << r.out;
  r = run_process(DEMO_GAME_BIN, {"--bogus"}, dir.path());
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// A loose file that a pack record hides is never read by artconv, and is replaced by the
// record's picture: names lists it, and convert -o GAME and png of it say so.
TEST_F(RestoolMessages, ALooseFileThatAPackHidesIsToldOf) {
  const std::string said = "served from disk1.res, record 0; artconv will replace this file";
  write_bytes(dir.file("game/Char01.lbm"), ilbm);
  ProcessResult r = restool({"names", "game"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("the loose file Char01.lbm is never read: " + said), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("1 loose file that artconv never reads (a pack record serves the name) and replaces:\n"
                       "  char01.lbm (disk1.res, record 0)"),
            std::string::npos)
      << r.out;
  r = restool({"png", "game/Char01.lbm", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("game/Char01.lbm: " + said), std::string::npos) << r.err;
  r = restool({"convert", "art/char01.lbm", "-o", "game", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  // Not in a game directory, or a name no pack holds: nothing to tell.
  r = restool({"convert", "art/char01.lbm", "-o", "out"}, dir.path());
  EXPECT_EQ(r.err.find("served from"), std::string::npos) << r.err;
}

// A raw 256-colour block, as extract --as raw writes one, is written by artconv as it is
// stored, its one byte per pixel taken for four planes: names and info give that one answer,
// "converts", and both warn that it comes out scrambled.
TEST_F(RestoolMessages, NamesAndInfoAgreeOnARawBlock) {
  const Bytes b256 = chunky_block(make_pixels(30, 5, 256, 3), palette_to6(many_colours()));
  write_bytes(dir.file("out/disk1.res"), make_record("LZSS", "char02.lbm", lzss_stream(b256), uint32_t(b256.size())));
  ASSERT_EQ(restool({"extract", "out/disk1.res", "char02.lbm", "--as", "raw", "-o", "game"}, dir.path()).exit_status, 0);
  ProcessResult names = restool({"names", "game"}, dir.path());
  ProcessResult info = restool({"info", "game/char02.lbm"}, dir.path());
  EXPECT_EQ(info.exit_status, 0) << info.err;
  const size_t row = names.out.find("char02.lbm    ");
  ASSERT_NE(row, std::string::npos) << names.out;
  const std::string line = names.out.substr(row, names.out.find('\n', row) - row);
  EXPECT_NE(line.find("  converts"), std::string::npos) << line;
  EXPECT_NE(info.out.find("artconv   converts it"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("not a picture"), std::string::npos) << info.out;
  for (const ProcessResult* r : {&names, &info})
    EXPECT_NE(r->err.find("char02.lbm: artconv writes this block as it is stored, its one byte per pixel taken "
                          "for four bit planes"),
              std::string::npos)
        << r->err;
  // As artconv does.
  std::filesystem::remove(dir.file("game/disk1.res"));
  ASSERT_EQ(artconv(dir.file("game")).exit_status, 0);
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("game/char02.lbm")))["BMHD"][8], 4);
}

// Names the engine's listing never shows are warned of, each with its reason; given by name
// they are refused with it. Of names that differ only in case, the exact one is packed.
TEST_F(RestoolMessages, PackTellsOfNamesTheEngineNeverListsOrTakesForOne) {
  const Bytes lower = {'l', 'o', 'w', 'e', 'r'}, upper = {'U', 'P', 'P', 'E', 'R', '!'};
  // Names in two cases where the directory can hold both (not on Windows).
  const bool cases = names_differ_by_case(dir.file("art"));
  write_bytes(dir.file("art/pic_a.lbm"), lower);
  if (cases) write_bytes(dir.file("art/PIC_A.LBM"), upper);
  write_bytes(dir.file("art/char01.ilbm"), ilbm);
  write_bytes(dir.file("art/longer_name.lbm"), ilbm);
  std::filesystem::remove(dir.file("art/char01.lbm"));
  ProcessResult r = restool({"pack", "out/a.res", "art/*.*"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<const char*> told = {
      "art/char01.ilbm: skipped: not a DOS 8.3 name (an extension of more than 3 characters)",
      "art/longer_name.lbm: skipped: not a DOS 8.3 name (more than 8 characters before its extension)"};
  if (cases) told.push_back("art/PIC_A.LBM: not packed: its name is art/pic_a.lbm's in another case");
  for (const char* said : told) EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
  ASSERT_EQ(restool({"extract", "out/a.res", "pic_a.lbm", "--as", "raw", "-o", "out"}, dir.path()).exit_status, 0);
  EXPECT_EQ(read_bytes(dir.file("out/pic_a.lbm")), lower);
  // Given exactly, the other spelling is the one packed.
  if (cases) {
    r = restool({"pack", "out/b.res", "art/PIC_A.LBM"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("art/pic_a.lbm: not packed"), std::string::npos) << r.err;
  }
  // Given by name, a name that is not 8.3 says why it is not found.
  r = restool({"pack", "out/c.res", "art/char01.ilbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("art/char01.ilbm: not a DOS 8.3 name (an extension of more than 3 characters), so the "
                       "engine never finds it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("matches no file"), std::string::npos) << r.err;
}

}  // namespace
