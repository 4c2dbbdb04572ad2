/*
 * Runs dir_count, dir_list and dir_release against a temporary directory mapped as drive C:,
 * checking which names match, what dir_path and dir_handle hold afterwards and how failures show.
 * A successful dir_list, even one with no matches, leaves a block in dir_handle, which the tests
 * give back with dir_release.
 */
#include "resource/dir.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "memory/memory.h"
#include "platform/controls.h"
#include "tests/support/codec_support.h"
#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"

namespace {

class DirTest : public CodecTest {
 protected:
  TempDir root;
  void SetUp() override {
    CodecTest::SetUp();
    plat_map_drive(DRIVE_C, root.path().c_str());
    // Three entries match *.LBM: three.lbm matches despite its case and is listed as THREE.LBM,
    // while .HIDE.LBM and the directory DIR.LBM made below are left out.
    for (const char* f : {"ONE.LBM", "TWO.LBM", "three.lbm", "NOTE.TXT", ".HIDE.LBM"})
      ASSERT_TRUE(write_file(root.file(f), "x"));
    root.subdir("DIR.LBM");
    root.subdir("PICS");
    for (const char* f : {"PICS/A.LBM", "PICS/B.LBM"}) ASSERT_TRUE(write_file(root.file(f), "y"));
  }
  // A set keeps the check independent of listing order; a name listed twice still shows, as the
  // set then holds fewer than n names.
  std::set<std::string> listed(int n) {
    std::set<std::string> names;
    const uint8_t* list = mem_lock(dir_handle);
    for (int i = 0; i < n; ++i) names.insert(reinterpret_cast<const char*>(list + DIR_ENTRY * i));
    return names;
  }
};

TEST_F(DirTest, ListsPlainFilesOnly) {
  EXPECT_EQ(dir_count("*.LBM"), 3);
  EXPECT_EQ(dir_count("*.LBM"), 3);
  int n = dir_list("*.LBM");
  ASSERT_EQ(n, 3);
  EXPECT_EQ(listed(n), (std::set<std::string>{"ONE.LBM", "TWO.LBM", "THREE.LBM"}));
  EXPECT_STREQ(dir_path, "");
  EXPECT_GE(mem_size(dir_handle), 3u * DIR_ENTRY);
  EXPECT_EQ(dir_release(), 0);
  EXPECT_EQ(dir_handle, -1);
}

TEST_F(DirTest, DirectoryPartIsKeptWithItsBackslash) {
  // The drive stays in dir_path only together with a directory: C:\PICS\*.* keeps C:\PICS\, but
  // C:*.LBM leaves it empty. A directory that does not exist counts as 0 matches, not as a
  // failure.
  const struct {
    const char* pattern;
    const char* path;
    int count;
  } cases[] = {
      {"PICS\\*.LBM", "PICS\\", 2},
      {"C:\\PICS\\*.*", "C:\\PICS\\", 2},
      {"C:*.LBM", "", 3},
      {"*.TXT", "", 1},
      {"NOWHERE\\*.*", "NOWHERE\\", 0},
      {"*.XYZ", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    int n = dir_list(c.pattern);
    EXPECT_EQ(n, c.count);
    EXPECT_STREQ(dir_path, c.path);
    EXPECT_GE(dir_handle, 0);  // an empty list still gets its (16-byte) block
    EXPECT_EQ(dir_release(), 0);
  }
  std::set<std::string> want = {"A.LBM", "B.LBM"};
  ASSERT_EQ(dir_list("PICS\\*.LBM"), 2);
  EXPECT_EQ(listed(2), want);
  dir_release();
}

TEST_F(DirTest, ADirectoryPartTooLongIsRefusedWithoutABlock) {
  std::string fits = std::string(DIR_PATH_SIZE - 2, 'D') + "\\";  // 79 bytes and the NUL
  EXPECT_EQ(dir_list((fits + "*.*").c_str()), 0);
  EXPECT_EQ(dir_path, fits);
  dir_release();

  int used = codec_used_blocks();
  // A marker: a refusal that cleared or overwrote dir_path would show in the last check.
  strcpy(dir_path, "KEPT\\");
  // The directory part is 80 bytes with its backslash, so the NUL would be the 81st, one past the
  // buffer.
  std::string too_long = std::string(DIR_PATH_SIZE - 1, 'D') + "\\*.*";
  EXPECT_EQ(dir_list(too_long.c_str()), -1);
  EXPECT_EQ(codec_used_blocks(), used);
  EXPECT_EQ(dir_handle, -1);
  EXPECT_STREQ(dir_path, "KEPT\\");
}

TEST_F(DirTest, MoreThan65535MatchesAreCountedWholeAndAListTooLargeFailsClearly) {
  if (under_wine()) GTEST_SKIP() << WHY_TOO_SLOW_UNDER_WINE;
  // 65,537 names would wrap to 1 in 16 bits; their 13-byte entries need more than the arena.
  const std::string many = root.subdir("MANY");
  for (int i = 0; i < 65537; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/F%05d.LBM", i);
    ASSERT_TRUE(write_file(many + name, "")) << name;
  }
  EXPECT_EQ(dir_count("MANY\\*.LBM"), 65537u);
  con_capture_begin();
  // The list would take 65,537 * 13 = 851,981 bytes.
  EXPECT_EQ(dir_list("MANY\\*.LBM"), -1);
  EXPECT_EQ(con_capture_end(), "Error 2\n");
  EXPECT_EQ(dir_handle, -1);
}

TEST_F(DirTest, ReleasingWithNoListReportsError3) {
  con_capture_begin();
  EXPECT_EQ(dir_release(), -1);
  EXPECT_EQ(con_capture_end(), "Error 3\n");
}

}  // namespace
