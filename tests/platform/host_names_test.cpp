// Names as the host keeps them: a name the DOS services are given reaches the file of exactly
// that name on every host. Windows gives some names a meaning of their own through its usual
// calls (the devices CON, NUL, AUX, COM1 to COM9 and LPT1 to LPT9, with any extension; a
// trailing dot or blank dropped); here they are files like any other, and what a replacement
// carries over from the file it replaces is what the host keeps with a file.
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/fixture.h"

namespace {

using HostNamesTest = PlatformTest;

TEST_F(HostNamesTest, DeviceNamesAndTrailingDotsAreFilesLikeAnyOther) {
  const std::vector<std::string> names = {"con", "NUL.LBM", "aux.res", "com1", "Lpt9.txt",
                                          "dot.", "blank "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(plat_write_file(name.c_str(), name.data(), uint32_t(name.size())), 0);
    const int16_t h = dos_open_read(name.c_str());
    ASSERT_GE(h, 5);
    char buf[16] = {};
    EXPECT_EQ(std::string(buf, size_t(dos_read(h, buf, sizeof buf))), name);
    dos_close(h);
    // A second write replaces the file of that name, never beside it.
    ASSERT_EQ(plat_write_file(name.c_str(), "again", 5), 0);
    EXPECT_EQ(read_file(dir.file(name)), "again");
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(list_dir(dir.path()), sorted);
}

TEST_F(HostNamesTest, AReplacedFileKeepsItsAttributesAndItsName) {
#ifndef _WIN32
  GTEST_SKIP() << "file attributes are Windows's (a POSIX host keeps the permission bits)";
#else
  write_file(dir.file("Hidden.Lbm"), "old");
  const std::wstring path = host_fs_path(dir.file("Hidden.Lbm")).wstring();
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), kept));
  ASSERT_EQ(plat_write_file("HIDDEN.LBM", "new", 3), 0);
  EXPECT_EQ(read_file(dir.file("Hidden.Lbm")), "new");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Hidden.Lbm"});
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & (kept | FILE_ATTRIBUTE_READONLY), kept);
  // The read-only attribute makes a file read-only for everyone: it is not replaced.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(plat_write_file("hidden.lbm", "newer", 5), -1);
  EXPECT_EQ(read_file(dir.file("Hidden.Lbm")), "new");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

}  // namespace
