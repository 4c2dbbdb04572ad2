// restool at the host's limits: a working directory deeper than the longest path the host
// takes in one call, and files far larger than anything the engine could load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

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

}  // namespace
