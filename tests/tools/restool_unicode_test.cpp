// Names in any script, as a user's folders and files have them: on the command line, in the
// working directory and in the paths the programs write, on every host (on Windows through
// the programs' UTF-8 code page and the host's UTF-16 calls).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

TEST(RestoolUnicode, NamesInAnyScriptOnTheCommandLineInTheWorkingDirectoryAndWritten) {
  TempDir dir;
  const std::string game = dir.subdir("Spiel für Größen ✓");
  const Bytes picture = make_ilbm(make_pixels(16, 8, 16, 3), 4, sixteen_colours(), true);
  write_bytes(game + "/char01.lbm", picture);
  write_bytes(dir.file("Ünïcödé ✓.lbm"), picture);

  // artconv in a directory of such a name converts what it finds there.
  ASSERT_EQ(artconv(game).exit_status, 0);
  EXPECT_EQ(iff_chunks(read_bytes(game + "/char01.lbm")).count("BODY"), 1u);

  // restool takes such names as arguments and writes files under them.
  dir.subdir("Ausgabe ✓");
  ProcessResult r = restool({"info", "Ünïcödé ✓.lbm"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("Ünïcödé ✓.lbm"), std::string::npos) << r.out;
  r = restool({"png", "Ünïcödé ✓.lbm", "Spiel für Größen ✓/char01.lbm", "-o", "Ausgabe ✓"},
              dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("Ausgabe ✓/Ünïcödé ✓.png")));
  EXPECT_TRUE(file_exists(dir.file("Ausgabe ✓/char01.png")));
  r = restool({"convert", "Ünïcödé ✓.lbm", "-o", "Ausgabe ✓"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(iff_chunks(read_bytes(dir.file("Ausgabe ✓/Ünïcödé ✓.lbm"))).count("BODY"), 1u);
}

}  // namespace
