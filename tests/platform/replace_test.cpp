// Writing a file whole through a temporary file and one rename: what stands at the name
// before, what a failure leaves, and links that must never lead a write elsewhere.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "tests/platform/fixture.h"
#include "tests/support/host_support.h"

namespace {

using ReplaceTest = PlatformTest;

// The count is cut to 16 bits, so a text must stay below 65536 bytes; one of exactly that length
// would ask for a write of 0.
int32_t write_text(int16_t h, const std::string& s) {
  return dos_write(h, s.data(), uint16_t(s.size()));
}

TEST_F(ReplaceTest, TheNewContentAppearsOnlyAtTheCommitUnderTheExistingName) {
  write_file(dir.file("Char01.LBM"), "the original, longer than what replaces it");
  // Asked for in lower case while the file stands as Char01.LBM: the listing after the commit
  // shows that the stored spelling is kept.
  const int16_t h = dos_replace_open("char01.lbm");
  ASSERT_GE(h, 5);
  EXPECT_EQ(write_text(h, "new"), 3);
  // Until the commit the old file is whole and the new bytes are in a hidden file beside it.
  EXPECT_EQ(read_file(dir.file("Char01.LBM")), "the original, longer than what replaces it");
  // The host sees both files while the DOS search below finds one: a program listing the directory
  // during a write must not meet the temporary name.
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
  FindRecord r;
  ASSERT_EQ(dos_find_first("*.*", 0, &r), 0);
  EXPECT_STREQ(r.name, "CHAR01.LBM");
  EXPECT_EQ(dos_find_next(&r), -1);

  EXPECT_EQ(dos_replace_commit(h), 0);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Char01.LBM"});
  EXPECT_EQ(read_file(dir.file("Char01.LBM")), "new");
  EXPECT_EQ(dos_close(h), -1);  // the handle is gone
}

TEST_F(ReplaceTest, ANewFileGetsTheNameAskedForAndAReplacedOneKeepsItsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and the umask are POSIX's";
#else
  // A fixed umask makes the mode of a new file the same on any machine: 0666 less 022 is 0644.
  const mode_t old = umask(022);
  int16_t h = dos_replace_open("New.Lbm");
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_replace_commit(h), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("New.Lbm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  write_file(dir.file("own.lbm"), "x");
  // 0600 is not what a new file would get under this umask, so finding it after the commit shows
  // the mode was carried over rather than made afresh.
  chmod(dir.file("own.lbm").c_str(), 0600);
  h = dos_replace_open("OWN.LBM");
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_replace_commit(h), 0);
  umask(old);
  ASSERT_EQ(stat(dir.file("own.lbm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(ReplaceTest, EveryWayOfNotCommittingLeavesTheOriginalAndNoTemporaryFile) {
  const std::string original = "0123456789";
  // Each row ends an open replacement in its own way; the loop then expects the same of them all:
  // the old content and a single name in the directory.
  const struct {
    const char* what;
    void (*end)(int16_t);
  } cases[] = {
      {"abandoned", [](int16_t h) { dos_replace_abandon(h); }},
      {"closed", [](int16_t h) { EXPECT_EQ(dos_close(h), 0); }},
      {"commit fails", [](int16_t h) {
         plat_fail(FAULT_COMMIT, 1);
         EXPECT_EQ(dos_replace_commit(h), -1);
       }},
      {"machine reset", [](int16_t) { plat_init(test_settings()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Mapped in each round, so that no round relies on the mapping of the one before, which a
    // machine reset may drop.
    plat_map_drive(DRIVE_C, dir.path().c_str());
    write_file(dir.file("pic.lbm"), original);
    const int16_t h = dos_replace_open("pic.lbm");
    ASSERT_GE(h, 5);
    EXPECT_EQ(write_text(h, "replacement"), 11);
    c.end(h);
    EXPECT_EQ(read_file(dir.file("pic.lbm")), original);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"pic.lbm"});
  }
}

TEST_F(ReplaceTest, ReadOnlyFilesDirectoriesAndFailedOpensAreRefusedAndLeftAlone) {
  write_file(dir.file("ro.lbm"), "keep");
  chmod(dir.file("ro.lbm").c_str(), 0444);
  dir.subdir("DIR.LBM");
  // On POSIX a rename needs write permission on the directory only, so it could replace a 0444
  // file; the refusal has to come from a check of the file itself.
  EXPECT_EQ(dos_replace_open("ro.lbm"), -1);
  EXPECT_EQ(dos_replace_open("dir.lbm"), -1);
  EXPECT_EQ(dos_replace_open("nodir\\x.lbm"), -1);
  EXPECT_EQ(dos_replace_open(nullptr), -1);
  plat_fail(FAULT_OPEN, 1);
  EXPECT_EQ(dos_replace_open("fresh.lbm"), -1);
  EXPECT_EQ(read_file(dir.file("ro.lbm")), "keep");
  // The refused opens leave neither fresh.lbm nor a temporary file.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"DIR.LBM", "ro.lbm"}));
}

TEST_F(ReplaceTest, ALinkAtTheNameIsReplacedAndWhatItLeadsToIsUntouched) {
  TempDir outside;
  write_file(outside.file("victim"), "outside");
  outside.subdir("somedir");
  // Following the first link would overwrite victim, the second would create a file called
  // nothing, and the third could lead into somedir; the checks after the loop look for each of
  // these.
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"tofile.lbm", outside.file("victim")},
      {"dangling.lbm", outside.file("nothing")},
      {"todir.lbm", outside.file("somedir")},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    if (!make_symlink(l.target, dir.file(l.name))) GTEST_SKIP() << l.name << WHY_NO_SYMLINKS;
    // The older open for update never follows the link either.
    EXPECT_EQ(dos_open_update(l.name), -1);
    EXPECT_EQ(plat_write_file(l.name, "picture", 7), 0);
    // Reading alone would not tell: a link still in place would give the same bytes through its
    // target.
    EXPECT_TRUE(is_plain_file(dir.file(l.name)));
    EXPECT_EQ(read_file(dir.file(l.name)), "picture");
  }
  EXPECT_EQ(read_file(outside.file("victim")), "outside");
  EXPECT_EQ(list_dir(outside.path()), (std::vector<std::string>{"somedir", "victim"}));
  EXPECT_TRUE(list_dir(outside.file("somedir")).empty());
}

TEST_F(ReplaceTest, ReadingThroughALinkStaysAllowed) {
  TempDir outside;
  write_file(outside.file("art"), "art bytes");
  if (!make_symlink(outside.file("art"), dir.file("pic.lbm"))) GTEST_SKIP() << WHY_NO_SYMLINKS;
  const int16_t h = dos_open_read("PIC.LBM");
  ASSERT_GE(h, 5);
  char buf[16];
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 9);
  dos_close(h);
  EXPECT_EQ(link_target(dir.file("pic.lbm")), outside.file("art"));
}

TEST_F(ReplaceTest, ADirectoryNeverHidesAFileOfTheSameNameInAnotherCase) {
  if (!names_differ_by_case(dir.path())) GTEST_SKIP() << WHY_ONE_NAME_IN_ANY_CASE;
  // Two pairs that differ only in case, each a directory and a file. The last part of a name looks
  // for the file, a part before a backslash for the directory, so ART\PIC.LBM passes over the file
  // ART.
  dir.subdir("CHAR33.LBM");
  write_file(dir.file("Char33.lbm"), "the file");
  dir.subdir("Art");
  write_file(dir.file("ART"), "a file named like the directory");
  write_file(dir.file("Art/pic.lbm"), "in the directory");
  const struct {
    const char* name;
    const char* content;
  } cases[] = {{"char33.lbm", "the file"},
               {"CHAR33.LBM", "the file"},  // the exact name is a directory: the file wins
               {"art\\pic.lbm", "in the directory"},
               {"ART\\PIC.LBM", "in the directory"}};  // a directory for a directory part
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int16_t h = dos_open_read(c.name);
    ASSERT_GE(h, 5);
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, size_t(dos_read(h, buf, sizeof buf))), c.content);
    dos_close(h);
  }
  // A write goes to the file as well, not beside it.
  EXPECT_EQ(plat_write_file("CHAR33.LBM", "new", 3), 0);
  EXPECT_EQ(read_file(dir.file("Char33.lbm")), "new");
  EXPECT_TRUE(list_dir(dir.file("CHAR33.LBM")).empty());
}

}  // namespace
