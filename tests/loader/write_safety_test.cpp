// The two writers (the IFF writer and the LZSS record writer) replace a file only once it is
// complete: at every point where writing can fail, the original stays byte for byte as it
// was and nothing is left beside it.
#ifndef _WIN32
#include <errno.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "loader_fixture.h"
#include "resource/lzss.h"

namespace {

// A 640 x 480 four-plane picture: its body goes out in five writes after the one of its
// headers, so every kind of failure can strike at several points.
BlockHandle big_block(uint8_t fill) {
  const uint16_t w = 640, h = 480, r = 80;
  Bytes blk = make_image_block(w, h, r, std::vector<Rgb>(16, Rgb{21, 42, 63}),
                               Bytes(size_t(4) * r * h, fill));
  BlockHandle b = mem_alloc(uint32_t(blk.size()));
  std::memcpy(mem_lock(b), blk.data(), blk.size());
  return b;
}

struct Writer {
  const char* name;
  int writes;  // the writes one call makes for big_block
  std::function<int(BlockHandle, const char*)> write;
};

const Writer writers[] = {
    {"image_write_iff", 6, [](BlockHandle b, const char* n) { return image_write_iff(b, n); }},
    // The record of a block that barely compresses: its header, then pieces of 32,768.
    {"res_write_lzss", 7,
     [](BlockHandle b, const char* n) { return res_write_lzss(b, n, n, 0); }},
};

class WriteSafetyTest : public LoaderTest {
 protected:
  // Pixel bytes that do not compress, so the LZSS stream needs many writes too.
  BlockHandle noisy_block() {
    BlockHandle b = big_block(0);
    uint8_t* p = mem_lock(b) + 14 + 48;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < 4u * 80 * 480; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      p[i] = uint8_t(x);
    }
    return b;
  }
};

TEST_F(WriteSafetyTest, AFailureAtAnyPointLeavesTheOriginalAndNoTemporaryFile) {
  const std::string original(50000, '\x77');
  const BlockHandle b = noisy_block();
  for (const Writer& w : writers) {
    struct Point {
      PlatFault fault;
      int n;
    };
    std::vector<Point> points = {{FAULT_OPEN, 1}, {FAULT_COMMIT, 1}};
    for (int n = 1; n <= w.writes; ++n) {
      points.push_back({FAULT_WRITE, n});
      points.push_back({FAULT_SHORT_WRITE, n});
    }
    for (const Point& p : points) {
      SCOPED_TRACE(std::string(w.name) + " fault " + std::to_string(p.fault) + " at call " +
                   std::to_string(p.n));
      put("Pic.LBM", Bytes(original.begin(), original.end()));
      plat_fail(p.fault, uint32_t(p.n));
      con_capture_begin();
      EXPECT_EQ(w.write(b, "pic.lbm"), -1);
      EXPECT_EQ(con_capture_end(), "Error 16\n");
      plat_fail(p.fault, 0);
      EXPECT_EQ(read_file(dir.file("Pic.LBM")), original);
      EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Pic.LBM"});
    }
    // One write more than the call makes: nothing fails, and the file is replaced whole.
    SCOPED_TRACE(w.name);
    plat_fail(FAULT_WRITE, uint32_t(w.writes + 1));
    EXPECT_EQ(w.write(b, "pic.lbm"), 0);
    plat_fail(FAULT_WRITE, 0);
    EXPECT_NE(read_file(dir.file("Pic.LBM")), original);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"Pic.LBM"});
  }
}

// A real full disk: a small tmpfs, mounted when the test runs as root.
class FullDiskTest : public WriteSafetyTest {
 protected:
  std::string mount_point;
  void SetUp() override {
    WriteSafetyTest::SetUp();
#ifdef _WIN32
    GTEST_SKIP() << "a small disk is a tmpfs mounted on Linux";
#else
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    mount_point = dir.subdir("small");
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=96k") != 0) {
      const std::string why = std::strerror(errno);
      mount_point.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here: " << why;
    }
    plat_map_drive(DRIVE_C, mount_point.c_str());
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    if (!mount_point.empty()) umount(mount_point.c_str());
#endif
    LoaderTest::TearDown();
  }
};

TEST_F(FullDiskTest, AWriteThatDoesNotFitLeavesTheOriginal) {
  // The original takes 40 KB of the 96; the new picture (153,704 bytes) cannot fit beside it.
  const std::string original(40000, '\x5A');
  ASSERT_TRUE(write_file(mount_point + "/PIC.LBM", original));
  const BlockHandle b = noisy_block();
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    con_capture_begin();
    EXPECT_EQ(w.write(b, "pic.lbm"), -1);
    EXPECT_EQ(con_capture_end(), "Error 16\n");
    EXPECT_EQ(read_file(mount_point + "/PIC.LBM"), original);
    EXPECT_EQ(list_dir(mount_point), std::vector<std::string>{"PIC.LBM"});
  }
}

}  // namespace
