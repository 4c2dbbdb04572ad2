// restool at the host's limits: a working directory deeper than the longest path the host
// takes in one call, and files far larger than anything the engine could load, answered
// within a memory limit their sizes would pass.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

#ifdef _WIN32

TEST(RestoolLimits, EveryCommandWorksBelowAWorkingDirectoryLongerThanTheLongestPath) {
  GTEST_SKIP() << "the directory chain is made through POSIX directory descriptors";
}

#else

// A chain of directories below a TempDir whose path is longer than PATH_MAX, made and read
// through directory descriptors (no single path reaches into it).
class DeepDir {
 public:
  explicit DeepDir(const TempDir& base) : base_(base) {
    fd_ = open(base.path().c_str(), O_DIRECTORY | O_RDONLY);
    path_ = base.path();
    while (path_.size() <= PATH_MAX + 800) {
      mkdirat(fd_, part_.c_str(), 0755);
      const int next = openat(fd_, part_.c_str(), O_DIRECTORY | O_RDONLY);
      close(fd_);
      fd_ = next;
      path_ += "/" + part_;
    }
  }
  ~DeepDir() {
    close(fd_);
    // GNU rm walks a tree of any depth; a TempDir's own removal stops at the host's limit.
    shell("rm -rf '" + base_.path() + "/" + part_ + "'");
  }
  const std::string& path() const { return path_; }
  void subdir(const std::string& name) const { mkdirat(fd_, name.c_str(), 0755); }
  void write(const std::string& name, const Bytes& bytes) const {
    const int f = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0) << name;
    ASSERT_EQ(::write(f, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(f);
  }
  Bytes read(const std::string& name) const {
    Bytes out;
    const int f = openat(fd_, name.c_str(), O_RDONLY);
    if (f < 0) return out;
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::read(f, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
    close(f);
    return out;
  }

 private:
  const TempDir& base_;
  const std::string part_ = std::string(200, 'd');
  std::string path_;
  int fd_ = -1;
};

// With a working directory of about 5,000 characters every command finds, reads and writes
// its files, as artconv does there: names resolve from the working directory.
TEST(RestoolLimits, EveryCommandWorksBelowAWorkingDirectoryLongerThanTheLongestPath) {
  TempDir base;
  DeepDir deep(base);
  ASSERT_GT(deep.path().size(), size_t(PATH_MAX));
  deep.subdir("game");
  deep.subdir("out");
  const Bytes block = planar_block(make_pixels(24, 6, 16, 3), std::vector<Rgb>(16, Rgb{10, 20, 30}));
  deep.write("game/disk1.res", record_of("LZSS", "char01.lbm", block));
  const Bytes ilbm = make_ilbm(make_pixels(16, 4, 16, 1), 4, sixteen_colours(), true);
  deep.write("game/pic_a.lbm", ilbm);
  struct Case {
    std::vector<std::string> args;
    const char* says;     // in standard output, or nullptr
    const char* written;  // a file it writes, or nullptr
  };
  const Case cases[] = {
      {{"names", "game"}, "converts", nullptr},
      {{"info", "game/pic_a.lbm"}, "yes", nullptr},
      {{"list", "game/disk1.res"}, "char01.lbm", nullptr},
      {{"extract", "game/disk1.res", "--all", "-o", "out"}, nullptr, "out/char01.lbm"},
      {{"pack", "new.res", "out/*.*"}, nullptr, "new.res"},
      {{"convert", "game/pic_a.lbm", "-o", "out"}, nullptr, "out/pic_a.lbm"},
      {{"png", "game/pic_a.lbm", "-o", "out"}, nullptr, "out/pic_a.png"},
      {{"png", "char01.lbm", "--pack", "game/disk1.res", "-o", "out"}, nullptr, "out/char01.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = restool(c.args, deep.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (c.says != nullptr) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    if (c.written != nullptr) {
      EXPECT_FALSE(deep.read(c.written).empty()) << c.written;
    }
  }
  EXPECT_EQ(deep.read("new.res"), record_of("LZSS", "char01.lbm", block));
  // artconv there, as the check of the same directory.
  ProcessResult r = artconv(deep.path() + "/game");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(iff_chunks(deep.read("game/pic_a.lbm")).count("BODY"), 1u);
}

#endif

// restool with a limit on the memory it may take: its address space (prlimit), or under
// AddressSanitizer, whose shadow memory no address-space limit leaves room for, a limit on any
// one allocation. Skips the test when neither can be had.
constexpr uint64_t MEMORY_LIMIT = 256u << 20;
ProcessResult limited_restool(const std::vector<std::string>& args, const std::string& cwd,
                              uint64_t limit = MEMORY_LIMIT) {
#if defined(__SANITIZE_ADDRESS__)
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(given != nullptr ? given : "") +
                              ":allocator_may_return_null=1:max_allocation_size_mb=" +
                              std::to_string(limit >> 20);
  return restool(args, cwd, {{"ASAN_OPTIONS", options}});
#else
  std::vector<std::string> with_limit = {"--as=" + std::to_string(limit), RESTOOL_BIN};
  with_limit.insert(with_limit.end(), args.begin(), args.end());
  return run_process("/usr/bin/prlimit", with_limit, cwd);
#endif
}

// A file of size bytes that starts with head and holds nothing but zeros after it, taking
// no room on the disk; false where the file system keeps no such file.
bool sparse_file(const std::string& path, const Bytes& head, uint64_t size) {
  write_bytes(path, head);
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  return !ec;
}

// A record header that claims stored bytes, without them.
Bytes claiming_header(const char* tag, const std::string& name, uint32_t stored, uint32_t unpacked) {
  Bytes header = make_record(tag, name, {}, unpacked);
  for (int i = 0; i < 4; i++) header[size_t(6 + i)] = uint8_t(stored >> (8 * i));
  return header;
}

// An 8x8 greyscale PNG, written through libpng.
Bytes small_png(const TempDir& dir) {
  write_png(dir.file("small.png"), 8, 8, 0, 8, Bytes(64, 3));
  return read_bytes(dir.file("small.png"));
}

// Each command reads no more of a file than the format and the engine's limits can use: a
// PNG followed by zeros to 64 GiB is read up to its end chunk, a record whose stored length
// says 1.75 GiB is refused before its bytes are read (no block of the machine holds them),
// and data too large for any block is not read to be packed. Before, each one allocated the
// whole file and ended with an uncaught std::bad_alloc under this limit.
TEST(RestoolLimits, HugeFilesAreAnsweredWithinAMemoryLimitTheirSizesWouldPass) {
  if (!HOST_RUNS_PEER_TOOLS) GTEST_SKIP() << "the memory limit is util-linux's prlimit";
  if (!file_exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDir dir;
  dir.subdir("out");
  constexpr uint64_t huge = 0x70000000;  // 1.75 GiB: below the 2 GiB the engine reads files to
  const Bytes good = record_of("NONE", "char01.lbm",
                               planar_block(make_pixels(16, 4, 16, 1), std::vector<Rgb>(16, Rgb{1, 2, 3})));
  const Bytes claimed = claiming_header("NONE", "pic_a.lbm", huge, huge);
  const Bytes lzss = claiming_header("LZSS", "pic_b.lbm", huge, 1000);
  Bytes pack = good;
  pack.insert(pack.end(), claimed.begin(), claimed.end());
  if (!sparse_file(dir.file("big.png"), small_png(dir), 64ull << 30) ||
      !sparse_file(dir.file("pic_a.lbm"), claimed, huge + 14) ||
      !sparse_file(dir.file("pic_b.lbm"), lzss, huge + 14) ||
      !sparse_file(dir.file("disk1.res"), pack, pack.size() + huge) ||
      !sparse_file(dir.file("data.bin"), {}, huge))
    GTEST_SKIP() << "the file system keeps no sparse files of 64 GiB";
  std::filesystem::remove(dir.file("small.png"));
  const std::string beyond = "more than the largest block the engine's machine can hold";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard output or standard error
  };
  const Case cases[] = {
      {{"info", "big.png"}, 0, "8x8"},
      {{"convert", "big.png", "-o", "out"}, 0, "out/big.lbm"},
      {{"png", "big.png", "-o", "out"}, 0, "out/big.png"},
      {{"info", "pic_a.lbm"}, 0, "1879048192 bytes"},
      {{"png", "pic_a.lbm", "-o", "out"}, 1, "1879048192 bytes"},
      {{"convert", "pic_b.lbm", "-o", "out"}, 1, "not a picture"},
      {{"names", "."}, 0, "pic_a.lbm"},
      {{"extract", "disk1.res", "--all", "-o", "out"}, 1, beyond.c_str()},
      {{"pack", "new.res", "data.bin"}, 1, beyond.c_str()},
      {{"pack", "new.res", "pic_a.lbm"}, 1, beyond.c_str()},
      {{"pack", "disk1.res", "out/char01.lbm", "--update"}, 1, "cannot be kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = limited_restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << r.err.substr(0, 2000);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos);
  }
  // What could be had of them was had: the sound record of the pack, and no pack of the rest.
  EXPECT_EQ(read_bytes(dir.file("out/char01.lbm")), good);
  EXPECT_FALSE(file_exists(dir.file("new.res")));
}

// Memory the system does not give becomes a message and exit status 1, as every failure does.
TEST(RestoolLimits, MemoryTheSystemDoesNotGiveIsAFailureLikeAnyOther) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation instead of throwing";
#endif
  if (!HOST_RUNS_PEER_TOOLS) GTEST_SKIP() << "the memory limit is util-linux's prlimit";
  if (!file_exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  TempDir dir;
  // 2048 x 2048 greyscale: its rows take 4 MiB, its picture 4 MiB more.
  Bytes rows(size_t(2048) * 2048);
  for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(i / 16384);
  write_png(dir.file("grey.png"), 2048, 2048, 0, 8, rows);
  ProcessResult r = limited_restool({"info", "grey.png"}, dir.path(), 16u << 20);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("restool: out of memory"), std::string::npos) << r.err;
}

}  // namespace
