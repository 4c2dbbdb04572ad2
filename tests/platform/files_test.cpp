/*
 * Exercises the DOS file services on real host files: finding a name whatever its case, opening,
 * reading, writing, seeking, and failing on demand. The tests put files in the fixture's temporary
 * directory with host calls, work on them through DOS handles, then often check the result from
 * the host side again. Handles, drive mappings and armed faults are shared state of the platform
 * layer, which plat_init clears; a test that calls it midway must map C: again before opening
 * anything.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/fixture.h"
#include "tests/support/host_support.h"

namespace {

using FilesTest = PlatformTest;

// Reads 100 bytes at a time from the current position until a read returns 0 at the end or -1 on
// failure, so a bad handle gives an empty string. The handle stays open for the caller to close.
std::string read_all(int16_t h) {
  std::string out;
  char buf[100];
  int32_t n;
  while ((n = dos_read(h, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  return out;
}

TEST_F(FilesTest, OpenReadFindsAFileWhateverTheCaseOfEitherName) {
  write_file(dir.file("DISK1.RES"), "upper");
  write_file(dir.file("Char01.LBM"), "mixed");
  write_file(dir.file("pic_a.lbm"), "lower");
  const struct {
    const char* name;
    const char* content;
  } cases[] = {{"disk1.res", "upper"},  {"DISK1.RES", "upper"},  {"Disk1.Res", "upper"},
               {"char01.lbm", "mixed"}, {"CHAR01.LBM", "mixed"}, {"PIC_A.LBM", "lower"}};
  for (const auto& c : cases) {
    int16_t h = dos_open_read(c.name);
    ASSERT_GE(h, 5) << c.name;
    EXPECT_EQ(read_all(h), c.content) << c.name;
    EXPECT_EQ(dos_close(h), 0);
  }
  EXPECT_EQ(dos_open_read("missing.lbm"), -1);
}

TEST_F(FilesTest, UpdateWritesIntoTheExistingFileNeverBesideIt) {
  write_file(dir.file("Char01.LBM"), "0123456789");
  int16_t h = dos_open_update("char01.lbm");
  ASSERT_GE(h, 5);
  // No truncation, position at the start.
  EXPECT_EQ(dos_file_length(h), 10);
  // The write starts at position 0 and replaces only the first two bytes; the other eight must
  // survive.
  EXPECT_EQ(dos_write(h, "AB", 2), 2);
  EXPECT_EQ(dos_close(h), 0);
  // A single entry in its old spelling proves that no second file named char01.lbm was made.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Char01.LBM"});
  EXPECT_EQ(read_file(dir.file("Char01.LBM")), "AB23456789");
}

TEST_F(FilesTest, ExactCaseIsPreferredThenTheFirstInSortedOrder) {
  // Where the host ignores case, the three writes below would all land in one file and there would
  // be no order to test.
  if (!names_differ_by_case(dir.path())) GTEST_SKIP() << WHY_ONE_NAME_IN_ANY_CASE;
  write_file(dir.file("b.txt"), "lower");
  write_file(dir.file("B.TXT"), "upper");
  write_file(dir.file("B.txt"), "mixed");
  int16_t h = dos_open_read("b.txt");
  EXPECT_EQ(read_all(h), "lower");
  dos_close(h);
  // Capitals sort before small letters, so the order is B.TXT, B.txt, b.txt.
  h = dos_open_read("b.TXT");  // no exact match: "B.TXT" sorts first
  EXPECT_EQ(read_all(h), "upper");
  dos_close(h);
}

TEST_F(FilesTest, UpdateCreatesAMissingFileUnderTheNameGivenWithReadWritePermission) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and the umask are POSIX's";
#else
  // A fixed umask makes the mode predictable whatever the environment: 0666 without 022 is 0644.
  // The old mask is put back before the first assertion, so a failure cannot leave it changed for
  // later tests.
  mode_t old = umask(022);
  int16_t h = dos_open_update("New.Lbm");
  umask(old);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos_file_length(h), 0);
  EXPECT_EQ(dos_write(h, "xyz", 3), 3);
  // The write left the position at 3, so the handle must go back to the start to read its own
  // bytes.
  EXPECT_EQ(dos_seek(h, 0, SEEK_FROM_START), 0);
  char buf[3];
  EXPECT_EQ(dos_read(h, buf, 3), 3);  // read and write on one handle
  EXPECT_EQ(std::string(buf, 3), "xyz");
  dos_close(h);
  EXPECT_EQ(read_file(dir.file("New.Lbm")), "xyz");
  struct stat st;
  ASSERT_EQ(stat(dir.file("New.Lbm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

TEST_F(FilesTest, SubdirectoriesDrivePrefixDotsAndHostPaths) {
  // The directories and the file are in mixed case on the host, so every spelling below has to be
  // matched one path part at a time, with either slash, doubled slashes, and dot parts resolved.
  dir.subdir("Art/Sub");
  write_file(dir.file("Art/Sub/Pic.LBM"), "deep");
  const char* names[] = {"art\\sub\\pic.lbm",       "ART/SUB/PIC.LBM",
                         "c:art\\sub\\pic.lbm",     "C:\\art\\sub\\pic.lbm",
                         ".\\art\\.\\sub\\pic.lbm", "art\\sub\\..\\sub\\pic.lbm",
                         "art//sub\\\\pic.lbm"};
  for (const char* n : names) {
    int16_t h = dos_open_read(n);
    ASSERT_GE(h, 5) << n;
    EXPECT_EQ(read_all(h), "deep") << n;
    dos_close(h);
  }
  // A host path is converted to a form the DOS services accept, and the parts below the temporary
  // directory are still matched without regard to case.
  std::string host = plat_host_name(dir.path() + "/ART/sub/pic.lbm");
  int16_t h = dos_open_read(host.c_str());
  ASSERT_GE(h, 5);
  EXPECT_EQ(read_all(h), "deep");
  dos_close(h);
  // Creating in a subdirectory of another case lands in that subdirectory.
  h = dos_open_update("ART\\SUB\\out.lbm");
  ASSERT_GE(h, 5);
  dos_close(h);
  EXPECT_TRUE(file_exists(dir.file("Art/Sub/out.lbm")));
}

TEST_F(FilesTest, DirectoriesAndOddNamesAreRefused) {
  dir.subdir("Sub");
  std::string too_long(5000, 'a');
  // This name is far shorter than the one above but is a single part longer than the 255 bytes
  // that common file systems allow.
  std::string long_part(300, 'b');
  const char* names[] = {
      nullptr, "", "sub", "SUB\\", "C:", "missing\\x.lbm", too_long.c_str(), long_part.c_str()};
  for (const char* n : names) {
    EXPECT_EQ(dos_open_read(n), -1) << (n ? n : "null");
    EXPECT_EQ(dos_open_update(n), -1) << (n ? n : "null");
  }
  // The refused update opens must not have created anything, so only the directory made above
  // remains.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Sub"});
}

TEST_F(FilesTest, HandlesStartAtFiveLowestFreeFirstAndRunOutAtTwenty) {
  write_file(dir.file("a"), "a");
  std::vector<int16_t> hs;
  // Twenty opens of the same file take handles 5 to 24, each with its own slot.
  for (int i = 0; i < 20; i++) hs.push_back(dos_open_read("a"));
  for (int i = 0; i < 20; i++) EXPECT_EQ(hs[size_t(i)], 5 + i);
  EXPECT_EQ(dos_open_read("a"), -1);
  EXPECT_EQ(dos_open_update("b"), -1);
  EXPECT_FALSE(file_exists(dir.file("b")));  // a refused open creates nothing
  // Handle 12 is freed before 7, yet 7 is handed out first: the choice is the lowest free number,
  // not the one freed first.
  EXPECT_EQ(dos_close(12), 0);
  EXPECT_EQ(dos_close(7), 0);
  EXPECT_EQ(dos_open_read("a"), 7);
  EXPECT_EQ(dos_open_read("a"), 12);
  // plat_init closes every file.
  plat_init(test_settings());
  plat_map_drive(DRIVE_C, dir.path().c_str());
  EXPECT_EQ(dos_open_read("a"), 5);
}

TEST_F(FilesTest, EveryServiceRefusesABadHandle) {
  char buf[4] = {};
  // Handles 5 and 24 are the ends of the valid range but not open; 4 and 25 lie just outside it.
  for (int16_t h : {int16_t(-1), int16_t(0), int16_t(4), int16_t(5), int16_t(24), int16_t(25),
                    int16_t(32767), int16_t(-32768)}) {
    EXPECT_EQ(dos_read(h, buf, 4), -1) << h;
    // A zero count does not skip the handle check, although on an open handle it returns 0.
    EXPECT_EQ(dos_read(h, buf, 0), -1) << h;
    EXPECT_EQ(dos_write(h, buf, 4), -1) << h;
    EXPECT_EQ(dos_seek(h, 0, SEEK_FROM_START), -1) << h;
    EXPECT_EQ(dos_eof(h), -1) << h;
    EXPECT_EQ(dos_file_length(h), -1) << h;
    EXPECT_EQ(dos_close(h), -1) << h;
  }
  write_file(dir.file("a"), "a");
  int16_t h = dos_open_read("a");
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(dos_close(h), -1);  // closed twice
  EXPECT_EQ(dos_read(h, buf, 1), -1);
}

TEST_F(FilesTest, ReadAndWriteLimits) {
  std::vector<uint8_t> big(70000);
  // Multiplying by 7 runs through all 256 byte values before repeating, so bytes read from a
  // slightly wrong offset would not compare equal.
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
  write_file(dir.file("big"), big);
  int16_t h = dos_open_update("big");
  std::vector<uint8_t> buf(70000);
  EXPECT_EQ(dos_read(h, buf.data(), 0), 0);
  EXPECT_EQ(dos_read(h, buf.data(), 65535), 65535);
  EXPECT_EQ(std::memcmp(buf.data(), big.data(), 65535), 0);
  EXPECT_EQ(dos_read(h, buf.data(), 65535), 70000 - 65535);  // short at the end
  EXPECT_EQ(dos_read(h, buf.data(), 10), 0);                 // then 0
  EXPECT_EQ(dos_read(h, nullptr, 10), -1);
  // The reads left the position at 70000, so this write, the largest one accepted, extends the
  // file.
  EXPECT_EQ(dos_write(h, buf.data(), 32768), 32768);
  EXPECT_EQ(dos_write(h, buf.data(), 32769), -1);
  EXPECT_EQ(dos_write(h, buf.data(), 0), 0);
  EXPECT_EQ(dos_write(h, nullptr, 5), -1);
  // 102768 bytes: only the 32768-byte write counted, and the refused ones added nothing, not even
  // a part.
  EXPECT_EQ(dos_file_length(h), 70000 + 32768);
  dos_close(h);
  // A file opened for reading cannot be written.
  h = dos_open_read("big");
  EXPECT_EQ(dos_write(h, buf.data(), 1), -1);
  dos_close(h);
}

TEST_F(FilesTest, SeekEofAndLength) {
  write_file(dir.file("f"), "0123456789");
  int16_t h = dos_open_read("f");
  EXPECT_EQ(dos_file_length(h), 10);
  EXPECT_EQ(dos_eof(h), 0);
  EXPECT_EQ(dos_seek(h, 4, SEEK_FROM_START), 4);
  EXPECT_EQ(dos_seek(h, 3, SEEK_FROM_CURRENT), 7);
  EXPECT_EQ(dos_seek(h, -2, SEEK_FROM_CURRENT), 5);
  char c;
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  EXPECT_EQ(c, '5');
  // The one-byte read moved the position from 5 to 6, so going back 7 would land at -1.
  EXPECT_EQ(dos_seek(h, -7, SEEK_FROM_CURRENT), -1);  // before the start
  EXPECT_EQ(dos_seek(h, -1, SEEK_FROM_START), -1);
  EXPECT_EQ(dos_seek(h, 0, 2), -1);                 // from the end is not offered
  EXPECT_EQ(dos_seek(h, 0, SEEK_FROM_CURRENT), 6);  // a refused seek leaves the position
  EXPECT_EQ(dos_seek(h, 10, SEEK_FROM_START), 10);
  EXPECT_EQ(dos_eof(h), 1);
  EXPECT_EQ(dos_seek(h, 100, SEEK_FROM_START), 100);  // past the end is allowed
  EXPECT_EQ(dos_eof(h), 1);
  EXPECT_EQ(dos_read(h, &c, 1), 0);
  EXPECT_EQ(dos_seek(h, INT32_MAX, SEEK_FROM_START), INT32_MAX);
  EXPECT_EQ(dos_seek(h, 1, SEEK_FROM_CURRENT), -1);  // beyond a 32-bit position
  dos_close(h);
  write_file(dir.file("empty"), "");
  h = dos_open_read("empty");
  // In an empty file the starting position is already the end, with no read needed to find out.
  EXPECT_EQ(dos_eof(h), 1);
  EXPECT_EQ(dos_file_length(h), 0);
  dos_close(h);
}

TEST_F(FilesTest, FaultsStrikeTheNthCallOfTheirService) {
  write_file(dir.file("f"), "0123456789");
  // Counting starts when the fault is armed, and read and update opens share one count.
  plat_fail(FAULT_OPEN, 2);
  int16_t h = dos_open_read("f");
  EXPECT_GE(h, 5);
  EXPECT_EQ(dos_open_update("f"), -1);  // the second open
  // This handle is never closed here; plat_init in TearDown closes it.
  EXPECT_GE(dos_open_update("g"), 5);   // disarmed after striking
  plat_fail(FAULT_OPEN, 1);
  EXPECT_EQ(dos_open_update("h"), -1);
  // A failed open must not leave a new, empty file behind.
  EXPECT_FALSE(file_exists(dir.file("h")));

  char buf[10];
  plat_fail(FAULT_READ, 1);
  EXPECT_EQ(dos_read(h, buf, 4), -1);
  EXPECT_EQ(dos_read(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");  // the failed read moved nothing
  dos_close(h);

  h = dos_open_update("w");
  plat_fail(FAULT_WRITE, 1);
  EXPECT_EQ(dos_write(h, "abcdef", 6), -1);
  EXPECT_EQ(dos_file_length(h), 0);
  // The first write after arming is whole. The second stores only half, "ghi", and reports 3; the
  // third goes on from there, which gives "abcdefghimn".
  plat_fail(FAULT_SHORT_WRITE, 2);
  EXPECT_EQ(dos_write(h, "abcdef", 6), 6);
  EXPECT_EQ(dos_write(h, "ghijkl", 6), 3);
  EXPECT_EQ(dos_write(h, "mn", 2), 2);
  dos_close(h);
  EXPECT_EQ(read_file(dir.file("w")), "abcdefghimn");

  // plat_init disarms.
  plat_fail(FAULT_READ, 1);
  // The fault is still armed at this point, so without the reset the read below would return -1.
  plat_init(test_settings());
  plat_map_drive(DRIVE_C, dir.path().c_str());
  h = dos_open_read("f");
  EXPECT_EQ(dos_read(h, buf, 2), 2);
  dos_close(h);
}

}  // namespace
