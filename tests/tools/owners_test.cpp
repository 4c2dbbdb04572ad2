// A replaced file keeps its owner, group and permission bits, through artconv and restool
// alike. Where the one who runs them may not give a file away, the new file is theirs and
// loses setuid and setgid, so that no one's rights pass to it; and while the new file is
// made it is never open to more users than the final file. Needs root (to own files as
// others and to run as nobody), and strace for the moment of creation.
// POSIX hosts only: owners, groups and modes as a POSIX host has them.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

// The mode the program gave its temporary file when it created it, from an strace log of
// its openat calls: -1 when none was created.
long created_mode(const std::string& log) {
  long mode = -1;
  size_t at = 0;
  while ((at = log.find(".~artconv-", at)) != std::string::npos) {
    const size_t line_end = log.find('\n', at);
    const std::string line = log.substr(at, line_end - at);
    at = line_end;
    if (line.find("O_CREAT") == std::string::npos) continue;
    const size_t comma = line.rfind(", 0");
    if (comma != std::string::npos) mode = std::strtol(line.c_str() + comma + 2, nullptr, 8);
  }
  return mode;
}

struct OwnerCase {
  const char* what;
  bool as_nobody;  // run by nobody:nogroup, else by root
  bool restool;    // `restool convert --in-place`, else artconv
  uid_t owner;
  gid_t group;
  mode_t mode;
  uid_t want_owner;
  gid_t want_group;
  mode_t want_mode;
};

const OwnerCase owner_cases[] = {
    {"root keeps another's private file", false, false, NOBODY, NOGROUP, 0600, NOBODY, NOGROUP,
     0600},
    {"root keeps another's readable file", false, false, NOBODY, NOGROUP, 0644, NOBODY, NOGROUP,
     0644},
    {"root keeps another's setuid file setuid", false, false, NOBODY, NOGROUP, 04755, NOBODY,
     NOGROUP, 04755},
    {"root keeps another group's setgid file", false, false, NOBODY, 0, 02664, NOBODY, 0, 02664},
    {"root keeps its own file", false, false, 0, 0, 0640, 0, 0, 0640},
    {"restool as root keeps another's file", false, true, NOBODY, NOGROUP, 0604, NOBODY, NOGROUP,
     0604},
    {"restool as root keeps a setuid file", false, true, NOBODY, NOGROUP, 04744, NOBODY, NOGROUP,
     04744},
    // nobody may not give a file to root: it becomes nobody's, without setuid; its group is
    // kept where nobody is in it (and its setgid with it), else dropped with setgid.
    {"nobody cannot give root a setuid file", true, false, 0, 0, 04666, NOBODY, NOGROUP, 0666},
    {"nobody keeps a group it is in", true, false, 0, NOGROUP, 02666, NOBODY, NOGROUP, 02666},
    {"nobody keeps its own setuid file", true, false, NOBODY, NOGROUP, 04755, NOBODY, NOGROUP,
     04755},
    {"restool as nobody drops setgid of a group it is not in", true, true, 0, 0, 02666, NOBODY,
     NOGROUP, 0666},
};

TEST(Owners, AReplacedFileKeepsItsOwnerGroupAndModeOrLosesSetuidWhereItMustChangeHands) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files owned by others, runs as nobody";
  if (!have("setpriv")) GTEST_SKIP() << "needs setpriv (util-linux) to run as nobody";
  const bool traced = have("strace");
  if (!traced) std::printf("strace missing: the mode at creation is not checked\n");
  const Bytes picture = make_ilbm(make_pixels(40, 30, 16, 7), 4, fixture_palette(16, 7), true);
  for (const OwnerCase& c : owner_cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // nobody may write beside the picture
    const std::string file = dir.file("pic_a.lbm");
    write_bytes(file, picture);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);

    std::vector<std::string> command;
    if (traced) command = {"strace", "-f", "-qq", "-e", "trace=openat", "-o", dir.file("log")};
    if (c.as_nobody) {
      for (const char* a : {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
        command.push_back(a);
    }
    if (c.restool) {
      command.insert(command.end(), {RESTOOL_BIN, "convert", "pic_a.lbm", "--in-place"});
    } else {
      command.push_back(ARTCONV_BIN);
    }
    std::string line;
    for (const std::string& a : command) line += "'" + a + "' ";
    // The leak checker of a sanitizer build cannot run under a tracer.
    const ProcessResult r = run_process("/bin/sh", {"-c", "exec " + line}, dir.path(),
                                        {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    EXPECT_NE(read_bytes(file), picture) << "the picture was not replaced";
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.want_owner);
    EXPECT_EQ(st.st_gid, c.want_group);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode) << std::oct << (st.st_mode & 07777);
    if (traced) {
      const long created = created_mode(read_file(dir.file("log")));
      ASSERT_GE(created, 0) << "no temporary file was seen being made";
      EXPECT_EQ(created & ~long(c.want_mode & 0777), 0)
          << "made with " << std::oct << created << ", wider than " << c.want_mode;
    }
  }
}

}  // namespace

#endif  // _WIN32
