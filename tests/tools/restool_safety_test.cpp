// restool never loses a file: convert never replaces its input without --in-place nor
// anything that is not a picture, pack replaces a pack only once every file is packed, and
// read-only files and missing directories are refused before any work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

Bytes two_records() {
  Bytes pack = make_record("NONE", "a.bin", Bytes(10, 1), 10);
  const Bytes b = make_record("NONE", "b.bin", Bytes(5, 2), 5);
  pack.insert(pack.end(), b.begin(), b.end());
  return pack;
}

class RestoolSafety : public ::testing::Test {
 protected:
  TempDir dir;
  Bytes ilbm = make_ilbm(make_pixels(16, 4, 16, 1), 4, sixteen_colours(), false);
  Bytes pcx = make_pcx(make_pixels(16, 4, 16, 2), 1, 4, sixteen_colours());
  Bytes pack = two_records();
  Bytes raw = Bytes{'j', 'u', 's', 't', ' ', 'd', 'a', 't', 'a'};
};

// Each case: files in the directory, the command, and the files that must come out unchanged.
TEST_F(RestoolSafety, ConvertNeverReplacesItsInputNorAnythingThatIsNoPicture) {
  dir.subdir("out");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"its own input", {{"art.lbm", ilbm}}, {"convert", "art.lbm"}, "--in-place"},
      {"a PCX, which would stay named .pcx", {{"art.pcx", pcx}}, {"convert", "art.pcx"}, "-o DIR"},
      {"its input, with -o naming its own directory", {{"art.lbm", ilbm}}, {"convert", "art.lbm", "-o", "."}, "--in-place"},
      {"its input in another case", {{"ART.LBM", ilbm}}, {"convert", "art.lbm"}, "--in-place"},
      {"a pack, even with --in-place", {{"disk1.res", pack}}, {"convert", "disk1.res", "--in-place"}, "is a pack"},
      {"raw data, even with --in-place", {{"data.lbm", raw}}, {"convert", "data.lbm", "--in-place"}, "not a picture"},
      {"a pack in the output directory", {{"art.lbm", ilbm}, {"out/art.lbm", pack}}, {"convert", "art.lbm", "-o", "out", "--force"}, "not a picture"},
      {"unknown data in the output directory", {{"art.lbm", ilbm}, {"out/ART.LBM", raw}}, {"convert", "art.lbm", "-o", "out", "--force"}, "not a picture"},
      {"a picture in the output directory, without --force", {{"art.lbm", ilbm}, {"out/ART.LBM", pcx}}, {"convert", "art.lbm", "-o", "out"}, "out/ART.LBM: exists; not replaced (give --force to replace it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : c.files) write_bytes(dir.file(name), bytes);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_bytes(dir.file(name)), bytes) << name;
    for (const auto& [name, bytes] : c.files) std::filesystem::remove(dir.file(name));
  }
}

TEST_F(RestoolSafety, AnInputThatWouldReplaceItselfStopsTheCommandBeforeAnythingIsLoaded) {
  dir.subdir("art");
  write_bytes(dir.file("art/other.lbm"), ilbm);
  write_bytes(dir.file("self.lbm"), ilbm);
  ProcessResult r = restool({"convert", "art/other.lbm", "self.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(file_exists(dir.file("other.lbm"))) << "the first input was converted";
  // With --in-place the picture is replaced by its ILBM, as artconv replaces it.
  write_bytes(dir.file("self.pcx"), pcx);
  r = restool({"convert", "self.pcx", "--in-place"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("self.pcx"))).count("BODY"), 1u);
}

// The output directory holds the name in another case: with --force that file is replaced,
// and named.
TEST_F(RestoolSafety, ConvertReplacesTheFileOfTheSameNameInAnotherCase) {
  dir.subdir("out");
  write_bytes(dir.file("art.lbm"), ilbm);
  write_bytes(dir.file("out/ART.LBM"), pcx);
  ProcessResult r = restool({"convert", "art.lbm", "-o", "out", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.file("out")), std::vector<std::string>{"ART.LBM"});
  EXPECT_NE(r.err.find("out/ART.LBM"), std::string::npos) << r.err;
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("out/ART.LBM"))).count("BODY"), 1u);
}

TEST_F(RestoolSafety, PackReplacesAPackOnlyWhenEveryFileWasPacked) {
  const Bytes old_pack = make_record("NONE", "old.bin", Bytes(20, 7), 20);
  dir.subdir("art");
  write_bytes(dir.file("art/a.lbm"), ilbm);
  write_bytes(dir.file("art/b.bin"), raw);
  write_bytes(dir.file("art/c.lbm"), Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"a pattern that matches nothing", {"pack", "game.res", "art/*.lbm", "art/*.typo"}, "matches no file"},
      {"a directory that does not exist", {"pack", "game.res", "nodir/*.lbm"}, "no such directory"},
      {"a picture the loader refuses, with --picture", {"pack", "game.res", "art/*.*", "--picture"}, "cannot be packed as a picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir.file("game.res"), old_pack);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(dir.file("game.res")), old_pack);
  }
  // A pack that can be had replaces the old one (whose record it lacks, and the data that is
  // no picture, both as --force asks), and leaves nothing else behind.
  std::filesystem::remove(dir.file("art/c.lbm"));
  ProcessResult r = restool({"pack", "game.res", "art/*.*", "--picture", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(read_bytes(dir.file("game.res")), old_pack);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"art", "game.res"}));
}

// The shell turns "restool pack *.lbm" into a first picture named as the pack to write.
TEST_F(RestoolSafety, PackNeverReplacesAFileThatIsNoPack) {
  write_bytes(dir.file("a.lbm"), ilbm);
  write_bytes(dir.file("b.lbm"), ilbm);
  ProcessResult r = restool({"pack", "a.lbm", "b.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is not a pack"), std::string::npos) << r.err;
  EXPECT_EQ(read_bytes(dir.file("a.lbm")), ilbm);
}

// A picture stored as a resource record is a pack of one record too: as the target of a
// pack it is refused like any other picture, unless --force is given. A pack of one record
// that is a picture under a built-in name is a picture as much as a pack; other packs, a
// pack of one record of data or one under a name artconv never asks for, are replaced.
TEST_F(RestoolSafety, PackRefusesATargetThatIsAPictureOfAnyFormUnlessForced) {
  const Bytes block = planar_block(make_pixels(24, 6, 16, 3), std::vector<Rgb>(16, Rgb{10, 20, 30}));
  struct Case {
    const char* what;
    const char* target;
    Bytes bytes;
    bool refused;
  };
  const Case cases[] = {
      {"an LZSS record of an image block", "pic_c.lbm", record_of("LZSS", "pic_c.lbm", block), true},
      {"a NONE record of an image block", "pic_c.lbm", record_of("NONE", "pic_c.lbm", block), true},
      {"an RLE record under another name", "pic_c.lbm", record_of("RLE ", "other.bin", block), true},
      {"a pack of one picture under a built-in name", "game.res", record_of("LZSS", "pic_c.lbm", block), true},
      {"a PCX", "pic_c.lbm", pcx, true},
      {"a PBM", "pic_c.lbm", make_pbm(make_pixels(8, 4, 256, 1), many_colours(), true), true},
      {"raw data", "pic_c.lbm", raw, true},
      {"a pack of two records", "game.res", pack, false},
      {"a pack of one record of data", "game.res", record_of("LZSS", "pic_c.lbm", raw), false},
      {"a pack of one picture under no built-in name", "game.res", record_of("LZSS", "mine.lbm", block), false},
  };
  write_bytes(dir.file("pic_d.lbm"), ilbm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir.file(c.target), c.bytes);
    ProcessResult r = restool({"pack", c.target, "pic_d.lbm"}, dir.path());
    if (!c.refused) {
      // Taken for the pack it is: updated, its record kept and the new one added after it.
      EXPECT_EQ(r.err.find("--force replaces it"), std::string::npos) << r.err;
      r = restool({"pack", c.target, "pic_d.lbm", "--update"}, dir.path());
      EXPECT_EQ(r.exit_status, 0) << r.err;
      const Bytes made = read_bytes(dir.file(c.target));
      ASSERT_GT(made.size(), c.bytes.size() + 14);
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), made.begin()));
      EXPECT_EQ(made[c.bytes.size() + 4] | made[c.bytes.size() + 5] << 8, fixture_crc("pic_d.lbm"));
      continue;
    }
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("not replaced (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(dir.file(c.target)), c.bytes);
    r = restool({"pack", c.target, "pic_d.lbm", "--force"}, dir.path());
    EXPECT_NE(r.err.find("replaced, as --force asks"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The new pack: one record of the ILBM, under its name.
    const Bytes made = read_bytes(dir.file(c.target));
    ASSERT_GE(made.size(), 14u);
    EXPECT_EQ(Bytes(made.begin(), made.begin() + 4), (Bytes{'L', 'Z', 'S', 'S'}));
    EXPECT_EQ(made[4] | made[5] << 8, fixture_crc("pic_d.lbm"));
  }
}

TEST_F(RestoolSafety, ReadOnlyOutputsAreRefusedAndStayReadOnly) {
  // A file without a write bit is read-only here even to root.
  dir.subdir("out");
  write_bytes(dir.file("art.lbm"), ilbm);
  write_bytes(dir.file("game.res"), pack);
  struct Case {
    const char* output;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"out/art.lbm", {"convert", "art.lbm", "-o", "out"}},
      {"out/art.png", {"png", "art.lbm", "-o", "out"}},
      {"game.res", {"pack", "game.res", "art.lbm"}},
      {"out/a.bin", {"extract", "game.res", "a.bin", "-o", "out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Bytes before = file_exists(dir.file(c.output)) ? read_bytes(dir.file(c.output)) : Bytes{'o', 'l', 'd'};
    write_bytes(dir.file(c.output), before);
    chmod(dir.file(c.output).c_str(), 0444);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(dir.file(c.output)), before);
    struct stat st;
    ASSERT_EQ(stat(dir.file(c.output).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    chmod(dir.file(c.output).c_str(), 0644);
  }
}

TEST_F(RestoolSafety, MissingOutputDirectoriesAreReportedBeforeAnyWork) {
  write_bytes(dir.file("art.lbm"), ilbm);
  write_bytes(dir.file("game.res"), pack);
  write_bytes(dir.file("plain"), raw);
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "art.lbm", "-o", "nodir"},
      {"png", "art.lbm", "-o", "nodir"},
      {"png", "art.lbm", "--sheet", "nodir/sheet.png"},
      {"extract", "game.res", "--all", "-o", "nodir"},
      {"pack", "nodir/game.res", "art.lbm"},
      {"convert", "art.lbm", "-o", "plain"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    ProcessResult r = restool(args, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err.find("no such directory") != std::string::npos ||
                r.err.find("is not a directory") != std::string::npos)
        << r.err;
    // Nothing was loaded or written: one message, and the directory as it was.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"art.lbm", "game.res", "plain"}));
  }
}

}  // namespace
