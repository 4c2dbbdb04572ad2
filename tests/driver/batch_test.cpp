// The batch converter as a user runs it: no arguments, the working directory as drive C:.
#include "driver/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/platform_support.h"
#include "tests/support/process.h"

namespace {

// What a run prints for a picture that is found nowhere: its progress text, the loader's
// "not found", then the writer's and the free's reports of the bad handle.
std::string missing_picture(const std::string& name) {
  std::string padded = name;
  padded.resize(14, ' ');
  return "\b \n  " + padded + "Error 11\nError 3\nError 3\n";
}

TEST(Batch, EmptyDirectoryReportsEveryPackAndPictureAndCompletes) {
  TempDir dir;
  ProcessResult r = run_process(ARTCONV_BIN, {}, dir.path());
  std::string expected = "Error 11\nError 11\nError 11\nError 11\nprocessing: ";
  for (const char* name : picture_names) expected += missing_picture(name);
  expected += "\nprocessing completed\n";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  // A picture that failed to load never makes a file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// --help and --version answer on standard output and end; any other argument (a directory
// given as if it were the game's, an unknown option) is refused with status 2 before the
// working directory is touched: its loose picture stays as it was and no file is made.
TEST(Batch, ArgumentsAnswerOrAreRefusedAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // what standard output begins with
    const char* err;  // what standard error begins with
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: artconv\n", ""},
      {{"--version"}, 0, "artconv ", ""},
      {{"../game"}, 2, "", "artconv takes no arguments: run it in the game's directory\n"},
      {{"."}, 2, "", "artconv takes no arguments"},
      {{"--help", "x"}, 2, "", "artconv takes no arguments"},
      {{"-h"}, 2, "", "artconv takes no arguments"},
      {{""}, 2, "", "artconv takes no arguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    const std::string picture("FORM\0\0\0\4ILBM", 12);
    write_file(dir.file("char01.lbm"), picture);
    ProcessResult r = run_process(ARTCONV_BIN, c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(read_file(dir.file("char01.lbm")), picture);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

TEST(Batch, NoMemoryForTheOffscreenBlockEndsTheRunAtOnce) {
  // 4,464 bytes of arena cannot hold the 32,782-byte off-screen block: the allocator reports
  // error 2, display selection reports it again and the program ends with status 1: it
  // converted nothing.
  TempDir dir;
  ProcessResult r = run_process(ARTCONV_BIN, {}, dir.path(), {{"ARTCONV_FAR_HEAP", "70000"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Error 2\nError 2\n");
}

TEST(Batch, PictureListHasItsNinetyThreeNamesInOrder) {
  EXPECT_STREQ(picture_names[0], "char01.lbm");
  EXPECT_STREQ(picture_names[40], "char47.lbm");
  EXPECT_STREQ(picture_names[41], "qavix6.lbm");
  EXPECT_STREQ(picture_names[63], "qavix21.lbm");
  EXPECT_STREQ(picture_names[64], "office1.lbm");
  EXPECT_STREQ(picture_names[76], "office10.lbm");
  EXPECT_STREQ(picture_names[77], "pic_a.lbm");
  EXPECT_STREQ(picture_names[92], "pic_p.lbm");
  for (int i = 0; i < PICTURE_COUNT; i++) {
    size_t n = std::string(picture_names[i]).size();
    EXPECT_GE(n, 9u);
    EXPECT_LE(n, 12u);
    for (int j = 0; j < i; j++) EXPECT_STRNE(picture_names[i], picture_names[j]);
  }
}

}  // namespace
