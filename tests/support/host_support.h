// What some tests need of the host beyond plain files, the same on every host, so that a test
// that needs a facility the host lacks skips with a message instead of failing:
//
//   if (!make_symlink("plain.txt", dir.file("link.txt")))
//     GTEST_SKIP() << "no symbolic links here" << WHY_NO_SYMLINKS;
//
// On Windows a symbolic link needs a right that a user may not hold, and names that differ
// only in case cannot stand in one directory; FIFOs, permission bits, the umask, owners and
// mounts are POSIX's.
#pragma once

#include <string>

// Makes link, a symbolic link to target (a file or a directory); false where the host does
// not let this process make one.
bool make_symlink(const std::string& target, const std::string& link);
// Whether path is itself a symbolic link, or itself a plain file (links not followed).
bool is_symlink(const std::string& path);
bool is_plain_file(const std::string& path);
// What the link at path leads to, as it was made; empty when it is no link.
std::string link_target(const std::string& path);
// Makes a FIFO at path; false where the host has none.
bool make_fifo(const std::string& path);
// Sets an environment variable of this process (nullptr removes it).
void set_env(const char* name, const char* value);
// Whether the directory can hold two names that differ only in case.
bool names_differ_by_case(const std::string& dir);

// Whether the independent readers and writers the tests compare with (netpbm, ffmpeg,
// ImageMagick, Pillow) can run: they are Linux programs, run through /bin/sh, which a Windows
// program does not have.
#ifdef _WIN32
constexpr bool HOST_RUNS_PEER_TOOLS = false;
#else
constexpr bool HOST_RUNS_PEER_TOOLS = true;
#endif
constexpr const char* WHY_NO_PEER_TOOLS =
    "the independent readers and writers are Linux programs, run through /bin/sh";

// Whether this is a Windows program running under wine, whose every file operation is a
// round trip to its server: a test that makes tens of thousands of files, which takes seconds
// on Windows itself, takes many minutes there.
bool under_wine();
constexpr const char* WHY_TOO_SLOW_UNDER_WINE =
    "it makes tens of thousands of files, many minutes' work under wine (it runs on Linux and "
    "on Windows itself)";

// The reasons a test gives when make_symlink fails, and when names_differ_by_case does not
// hold.
constexpr const char* WHY_NO_SYMLINKS =
    ": this host lets this process make no symbolic links (Windows asks for a right for them)";
constexpr const char* WHY_ONE_NAME_IN_ANY_CASE =
    "this directory holds one name in any case (as Windows does): names that differ only in "
    "case cannot stand side by side";
