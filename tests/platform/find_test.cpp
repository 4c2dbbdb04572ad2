/*
 * Checks DOS wildcard searches against files made in temporary directories. dos_find_first starts
 * a search and fills a FindRecord with the first name; dos_find_next takes the same record, steps
 * on and overwrites the name, until it returns -1. The record only refers to a search held by the
 * platform layer, so it stops working when that search is taken over or plat_init runs.
 */
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/fixture.h"
#include "tests/support/host_support.h"

namespace {

using FindTest = PlatformTest;

// Collects the names in the order found; a pattern that matches nothing, or is refused, gives an
// empty list. The size check stops a search that never ends, so the test fails instead of hanging.
std::vector<std::string> find_all(const char* pattern) {
  std::vector<std::string> out;
  FindRecord r;
  for (int rc = dos_find_first(pattern, 0, &r); rc == 0; rc = dos_find_next(&r)) {
    out.push_back(r.name);
    if (out.size() > 1000) break;
  }
  return out;
}

using Names = std::vector<std::string>;

TEST_F(FindTest, WildcardsMatchInDosFashion) {
  for (const char* n : {"char01.lbm", "Char02.LBM", "CHAR10.LBM", "pic_a.lbm", "disk1.res",
                        "README", "a.b", "ab", "char01.lb"}) {
    write_file(dir.file(n), "x");
  }
  // Names are compared as eight base and three extension characters padded with blanks. So
  // "char*.lb?" takes CHAR01.LB, whose third extension character is blank, while "char*.lb" takes
  // only that one. A star fills the rest of its part and what follows it there is ignored, so
  // "ch*01.*" also finds CHAR02 and CHAR10.
  const struct {
    const char* pattern;
    Names names;
  } cases[] = {
      {"*.*",
       {"A.B", "AB", "CHAR01.LB", "CHAR01.LBM", "CHAR02.LBM", "CHAR10.LBM", "DISK1.RES",
        "PIC_A.LBM", "README"}},
      {"*", {"AB", "README"}},  // no dot: names without an extension only
      {"*.lbm", {"CHAR01.LBM", "CHAR02.LBM", "CHAR10.LBM", "PIC_A.LBM"}},
      {"CHAR0?.LBM", {"CHAR01.LBM", "CHAR02.LBM"}},
      {"char*.lb?", {"CHAR01.LB", "CHAR01.LBM", "CHAR02.LBM", "CHAR10.LBM"}},
      {"char*.lb", {"CHAR01.LB"}},
      {"a?", {"AB"}},
      {"a??.*", {"A.B", "AB"}},  // '?' matches the blank pad too
      {"*.?", {"A.B", "AB", "README"}},
      {"ch*01.*", {"CHAR01.LB", "CHAR01.LBM", "CHAR02.LBM", "CHAR10.LBM"}},  // rest of base
      {"disk1.res", {"DISK1.RES"}},
      {"DISK1.RES", {"DISK1.RES"}},
      {"*.pcx", {}},
      {"nothing", {}},
  };
  // Comparing whole lists checks the sorted order as well as the matches.
  for (const auto& c : cases) EXPECT_EQ(find_all(c.pattern), c.names) << c.pattern;
}

TEST_F(FindTest, OnlyPlainVisible83FilesAreFound) {
  write_file(dir.file("plain.txt"), "x");
  write_file(dir.file(".hidden"), "x");
  write_file(dir.file(".hid.txt"), "x");
  dir.subdir("subdir");
  dir.subdir("sub.dir");
  // Each name breaks the 8.3 form in some way: nine characters in the base, four in the extension,
  // a second dot, a space, or a dot at the end.
  for (const char* n :
       {"longname9.txt", "name.text", "a.b.c", "has space.txt", "trail.", "x.", "nine45678"}) {
    write_file(dir.file(n), "x");
  }
  // Links and a FIFO where the host makes them: of those, a link to a plain file is found.
  const bool links = make_symlink(dir.file("plain.txt"), dir.file("link.txt")) &&
                     make_symlink(dir.file("subdir"), dir.file("dirlink")) &&
                     make_symlink(dir.file("missing"), dir.file("broken"));
  // The result is ignored because a FIFO must not be found, so the expected list is the same
  // whether or not one was made.
  make_fifo(dir.file("fifo"));
  EXPECT_EQ(find_all("*.*"), (links ? Names{"LINK.TXT", "PLAIN.TXT"} : Names{"PLAIN.TXT"}));
}

TEST_F(FindTest, TheNameFieldIsUpperCaseNulTerminatedAndCleanAfterIt) {
  write_file(dir.file("Ab.c"), "x");
  FindRecord r;
  // The filler would show through in any byte of the name field that the search left unwritten.
  std::memset(&r, 0x55, sizeof r);
  ASSERT_EQ(dos_find_first("*.*", 0, &r), 0);
  // The field holds 8 + 1 + 3 characters and a NUL, 13 bytes; "AB.C" uses four and the other nine
  // must be zero.
  const char want[13] = {'A', 'B', '.', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r.name, want, 13), 0);
  EXPECT_EQ(dos_find_next(&r), -1);
  EXPECT_EQ(dos_find_next(&r), -1);  // and keeps failing
}

TEST_F(FindTest, PatternsWithDirectoriesAndDrives) {
  dir.subdir("Art/Sub");
  write_file(dir.file("Art/Sub/one.lbm"), "x");
  write_file(dir.file("Art/two.lbm"), "x");
  TempDir d;
  write_file(d.file("three.lbm"), "x");
  plat_map_drive(DRIVE_D, d.path().c_str());
  // The wildcard applies to the last part only, and the record gives the bare file name without
  // its directory.
  EXPECT_EQ(find_all("art\\*.lbm"), (Names{"TWO.LBM"}));
  EXPECT_EQ(find_all("ART/SUB/*.*"), (Names{"ONE.LBM"}));
  EXPECT_EQ(find_all("c:\\art\\sub\\*.*"), (Names{"ONE.LBM"}));
  EXPECT_EQ(find_all("d:*.*"), (Names{"THREE.LBM"}));
  EXPECT_EQ(find_all("D:\\*.lbm"), (Names{"THREE.LBM"}));
  std::string host = plat_host_name(d.path()) + "/*.*";
  EXPECT_EQ(find_all(host.c_str()), (Names{"THREE.LBM"}));
  EXPECT_EQ(find_all("*.*"), Names{});  // C: holds only the directory
  EXPECT_EQ(find_all("e:*.*"), Names{});
  EXPECT_EQ(find_all("missing\\*.*"), Names{});
  // Nothing follows the separator, so there is no pattern to match, although the directory holds a
  // file.
  EXPECT_EQ(find_all("art\\"), Names{});
  EXPECT_EQ(find_all(""), Names{});
  FindRecord r;
  EXPECT_EQ(dos_find_first(nullptr, 0, &r), -1);
  EXPECT_EQ(dos_find_first("*.*", 0, nullptr), -1);
  EXPECT_EQ(dos_find_next(nullptr), -1);
}

TEST_F(FindTest, SearchesInterleaveAndARestartBeginsAfresh) {
  for (const char* n : {"a1", "a2", "a3", "b1", "b2"}) write_file(dir.file(n), "x");
  // Each record keeps its own place, so stepping one must not move the other.
  FindRecord a, b;
  ASSERT_EQ(dos_find_first("a*", 0, &a), 0);
  ASSERT_EQ(dos_find_first("b*", 0, &b), 0);
  EXPECT_STREQ(a.name, "A1");
  EXPECT_STREQ(b.name, "B1");
  ASSERT_EQ(dos_find_next(&a), 0);
  EXPECT_STREQ(a.name, "A2");
  ASSERT_EQ(dos_find_next(&b), 0);
  EXPECT_STREQ(b.name, "B2");
  EXPECT_EQ(dos_find_next(&b), -1);
  ASSERT_EQ(dos_find_next(&a), 0);
  EXPECT_STREQ(a.name, "A3");
  // A new find-first on a record in mid-search starts over.
  ASSERT_EQ(dos_find_first("a*", 0, &a), 0);
  EXPECT_STREQ(a.name, "A1");
  // Many abandoned searches neither pile up nor break a fresh one.
  for (int i = 0; i < 100; i++) {
    FindRecord x;
    ASSERT_EQ(dos_find_first("*", 0, &x), 0);
  }
  EXPECT_EQ(find_all("*"), (Names{"A1", "A2", "A3", "B1", "B2"}));
  // A record whose search was taken over, or one never started, fails cleanly.
  EXPECT_EQ(dos_find_next(&a), -1);
  FindRecord junk;
  std::memset(&junk, 0x7F, sizeof junk);
  EXPECT_EQ(dos_find_next(&junk), -1);
  // Small, plausible numbers in these two fields are not enough: the rest of the record is still
  // filler, and it must be refused.
  junk.search = 3;
  junk.position = 0;
  EXPECT_EQ(dos_find_next(&junk), -1);
  // plat_init ends every search.
  ASSERT_EQ(dos_find_first("*", 0, &a), 0);
  // The record held a live search just before this call, so the failure below comes from the reset
  // alone.
  plat_init(test_settings());
  EXPECT_EQ(dos_find_next(&a), -1);
}

TEST_F(FindTest, TwoHostNamesThatAreOneDosNameAreFoundOnce) {
  // No skip is needed where the host ignores case: the second write then reaches the same file,
  // and one name is still the right answer.
  write_file(dir.file("pic.lbm"), "x");
  write_file(dir.file("PIC.LBM"), "x");
  EXPECT_EQ(find_all("*.*"), (Names{"PIC.LBM"}));
}

}  // namespace
