// Case-blind names keep matching what the directory holds while the layer remembers the
// names of a directory it searched: changes made from outside between two searches, and
// the layer's own creations, are seen by the next search.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/host_support.h"

namespace {

class ListingTest : public PlatformTest {
 protected:
  // The bytes the DOS name opens to, or "missing".
  std::string open_and_read(const char* name) { return first_bytes(name, "missing"); }
};

TEST_F(ListingTest, OutsideChangesBetweenSearchesAreSeen) {
  if (!names_differ_by_case(dir.path())) GTEST_SKIP() << WHY_ONE_NAME_IN_ANY_CASE;
  ASSERT_TRUE(write_file(dir.file("Ab.txt"), "first"));
  EXPECT_EQ(open_and_read("AB.TXT"), "first");  // searched: the directory's names are kept
  EXPECT_EQ(open_and_read("NONE.TXT"), "missing");

  // A name created from outside, sorting before the one found so far.
  ASSERT_TRUE(write_file(dir.file("AB.txt"), "second"));
  EXPECT_EQ(open_and_read("ab.TXT"), "second");
  ASSERT_TRUE(write_file(dir.file("None.txt"), "now"));
  EXPECT_EQ(open_and_read("NONE.TXT"), "now");

  // Removed and renamed from outside.
  ASSERT_EQ(std::remove(dir.file("AB.txt").c_str()), 0);
  EXPECT_EQ(open_and_read("ab.TXT"), "first");
  ASSERT_EQ(std::rename(dir.file("Ab.txt").c_str(), dir.file("aB.txt").c_str()), 0);
  EXPECT_EQ(open_and_read("AB.TXT"), "first");
  ASSERT_EQ(std::remove(dir.file("aB.txt").c_str()), 0);
  EXPECT_EQ(open_and_read("AB.TXT"), "missing");
}

TEST_F(ListingTest, OwnCreationsAndOutsideOnesAfterThem) {
  EXPECT_EQ(open_and_read("X.DAT"), "missing");
  int16_t h = dos_open_update("new.dat");  // created by the name it was asked by
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos_write(h, "mine", 4), 4);
  dos_close(h);
  EXPECT_TRUE(file_exists(dir.file("new.dat")));
  EXPECT_EQ(open_and_read("NEW.DAT"), "mine");

  // Created from outside after the layer's own creation.
  ASSERT_TRUE(write_file(dir.file("x.Dat"), "theirs"));
  EXPECT_EQ(open_and_read("X.DAT"), "theirs");
  h = dos_open_update("X.DAT");  // matches the outside name instead of making a new one
  ASSERT_GE(h, 0);
  dos_close(h);
  const std::vector<std::string> names = list_dir(dir.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), "X.DAT"), 0);

  // A subdirectory's creation through the layer, then the parent searched again.
  dir.subdir("sub");
  h = dos_open_update("SUB\\one.txt");
  ASSERT_GE(h, 0);
  dos_close(h);
  EXPECT_TRUE(file_exists(dir.file("sub/one.txt")));
  EXPECT_EQ(open_and_read("sub\\ONE.TXT"), "");
  ASSERT_TRUE(write_file(dir.file("sub/TWO.txt"), "2"));
  EXPECT_EQ(open_and_read("SUB\\two.TXT"), "2");
}

// A fresh machine forgets what it knew; a directory searched on one drive is searched
// afresh after a remap onto another directory.
TEST_F(ListingTest, ResetAndRemapStartAfresh) {
  ASSERT_TRUE(write_file(dir.file("A.BIN"), "a"));
  EXPECT_EQ(open_and_read("a.bin"), "a");
  TempDir other;
  ASSERT_TRUE(write_file(other.file("a.BIN"), "other"));
  plat_map_drive(DRIVE_C, other.path().c_str());
  EXPECT_EQ(open_and_read("A.bin"), "other");
  plat_init(test_settings());
  plat_map_drive(DRIVE_C, dir.path().c_str());
  ASSERT_TRUE(write_file(dir.file("b.bin"), "b"));
  EXPECT_EQ(open_and_read("B.BIN"), "b");
}

}  // namespace

// Sector 0 of a drive reads while its directory can be read: not once it is removed, nor
// when the mapping names a file.
TEST_F(ListingTest, SectorZeroNeedsAReadableDirectory) {
  uint8_t sector[512];
  std::string sub = dir.subdir("empty");
  plat_map_drive(DRIVE_D, sub.c_str());
  EXPECT_EQ(dos_read_sector0(DRIVE_D, sector), 0);
  ASSERT_TRUE(std::filesystem::remove(host_fs_path(sub)));
  EXPECT_EQ(dos_read_sector0(DRIVE_D, sector), -1);
  ASSERT_TRUE(write_file(dir.file("plain"), "x"));
  plat_map_drive(DRIVE_D, dir.file("plain").c_str());
  EXPECT_EQ(dos_read_sector0(DRIVE_D, sector), -1);
  EXPECT_EQ(dos_read_sector0(DRIVE_C, sector), 0);
}
