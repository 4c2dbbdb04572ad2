// Symbolic links at picture names, as artconv meets them in a game directory: it may read
// through them, but every file it writes ends as a regular file under the picture's own name
// in the game directory, and what a link leads to is never touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/support/process.h"

namespace {

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(Links, WritesReplaceLinksAndNeverReachWhatTheyLeadTo) {
  TempDir game, outside;
  const std::vector<Rgb> pal8 = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const std::string victim = str(make_ilbm(make_pixels(16, 4, 4, 7), 4, pal8, false));
  ASSERT_TRUE(write_file(outside.file("victim"), victim));
  outside.subdir("somedir");

  // char03 and char04 come from a pack, so the batch writes them though their loose names
  // are a link to a directory and a dangling link.
  Bytes pack;
  std::vector<Rgb> pal6(16, Rgb{21, 42, 63});
  for (const char* name : {"char03.lbm", "char04.lbm"}) {
    const Bytes blk = make_image_block(16, 2, 2, pal6, planar4(make_pixels(16, 2, 16, 3)));
    const Bytes rec = make_record("NONE", name, blk, uint32_t(blk.size()));
    pack.insert(pack.end(), rec.begin(), rec.end());
  }
  ASSERT_TRUE(write_file(game.file("disk1.res"), pack));

  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"char01.lbm", outside.file("victim")},    // an existing file outside: read, then replaced
      {"char02.lbm", outside.file("nothing")},   // dangling, in no pack: not found
      {"char03.lbm", outside.file("somedir")},   // a directory, in the pack
      {"char04.lbm", outside.file("nothing2")},  // dangling, in the pack
  };
  for (const auto& l : links)
    if (!make_symlink(l.target, game.file(l.name))) GTEST_SKIP() << l.name << WHY_NO_SYMLINKS;

  const ProcessResult r = run_process(ARTCONV_BIN, {}, game.path());
  EXPECT_EQ(r.exit_status, 0);
  // char02 is reported missing (the loader's report, the writer's and the free's).
  EXPECT_NE(r.out.find("char02.lbm    Error 11\nError 3\nError 3\n"), std::string::npos) << r.out;

  for (const char* name : {"char01.lbm", "char03.lbm", "char04.lbm"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_plain_file(game.file(name)));
    const std::string f = read_file(game.file(name));
    ASSERT_GE(f.size(), 12u);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    EXPECT_EQ(f.substr(8, 4), "ILBM");
  }
  EXPECT_TRUE(is_symlink(game.file("char02.lbm")));
  EXPECT_EQ(read_file(outside.file("victim")), victim);
  EXPECT_EQ(list_dir(outside.path()), (std::vector<std::string>{"somedir", "victim"}));
  EXPECT_TRUE(list_dir(outside.file("somedir")).empty());
}

}  // namespace
