// Every small change to a few valid files: each byte turned to its complement, to 0, to 255
// and each of its bits flipped, and every truncation. Each such file is loaded (in the
// four-plane mode and the chunky one) and, when it loads, written back: the load is refused
// with a report or succeeds, the memory manager's chains stay sound, and nothing reads or
// writes outside its buffers (the sanitizer build runs this too).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader_fixture.h"
#include "tests/support/host_support.h"

namespace {

struct Sample {
  const char* name;
  Bytes bytes;
};

std::vector<Sample> samples() {
  const Pixels px = make_pixels(9, 3, 16, 11);
  const Pixels px256 = make_pixels(7, 2, 200, 12);
  std::vector<Rgb> pal16, pal256;
  for (int i = 0; i < 16; ++i) pal16.push_back({uint8_t(i * 16), uint8_t(255 - i * 8), 40});
  for (int i = 0; i < 256; ++i) pal256.push_back({uint8_t(i), uint8_t(i ^ 0x55), uint8_t(7 * i)});
  std::vector<Rgb> pal6;
  for (const Rgb& c : pal16) pal6.push_back({uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)});
  const Bytes block = make_image_block(9, 3, 2, pal6, planar4(px));
  std::vector<Rgb> pal6_256(256, Rgb{1, 2, 3});
  const Bytes block256 = make_image_block(7, 2, 8, pal6_256, chunky(px256));
  return {
      {"ilbm", make_ilbm(px, 4, pal16, true)},
      {"ilbm2", make_ilbm(px, 2, std::vector<Rgb>(pal16.begin(), pal16.begin() + 4), false)},
      {"pbm", make_pbm(px256, pal256, true)},
      {"pcx8", make_pcx(px256, 8, 1, pal16, pal256)},
      {"pcx4", make_pcx(px, 1, 4, pal16)},
      {"pcx2", make_pcx(make_pixels(9, 3, 4, 13), 2, 1, pal16)},
      {"none", make_record("NONE", "x", block, uint32_t(block.size()))},
      {"rle", make_record("RLE ", "x", rle_stream(block), uint32_t(block.size()))},
      {"lzss", make_record("LZSS", "x", lzss_stream(block256), uint32_t(block256.size()))},
  };
}

// The changes of one file, in a fixed order.
std::vector<Bytes> mutations(const Bytes& file) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < file.size(); ++i) {
    const uint8_t b = file[i];
    std::vector<uint8_t> values = {uint8_t(~b), 0, 255};
    for (int bit = 0; bit < 8; ++bit) values.push_back(uint8_t(b ^ (1u << bit)));
    for (uint8_t v : values) {
      if (v == b) continue;
      Bytes m = file;
      m[i] = v;
      out.push_back(m);
    }
  }
  for (size_t n = 0; n < file.size(); ++n) out.emplace_back(file.begin(), file.begin() + long(n));
  return out;
}

class MutationTest : public LoaderTest, public ::testing::WithParamInterface<int> {};

TEST_P(MutationTest, EveryChangedFileIsRefusedOrLoadedNeverMore) {
  if (under_wine()) GTEST_SKIP() << WHY_TOO_SLOW_UNDER_WINE;
  const int mode = GetParam();
  engine_reset();
  plat_map_drive(DRIVE_C, dir.path().c_str());
  dos_set_drive(DRIVE_C);
  mem_init();
  mode_select(mode);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    // The sample itself loads.
    put("pic.lbm", s.bytes);
    std::string out;
    BlockHandle h = load("pic.lbm", &out);
    ASSERT_GE(h, 1) << out;
    mem_free(h);
    int loaded = 0, refused = 0;
    for (const Bytes& m : mutations(s.bytes)) {
      // A new file each time: replacing one in place would make some filesystems flush it.
      std::remove(dir.file("pic.lbm").c_str());
      std::remove(dir.file("out.lbm").c_str());
      put("pic.lbm", m);
      h = load("pic.lbm", &out);
      if (h >= 0) {
        ++loaded;
        con_capture_begin();
        image_write_iff(h, "out.lbm");
        mem_free(h);
        con_capture_end();
      } else {
        ++refused;
        // A refusal is reported: one or more "Error N" lines.
        EXPECT_EQ(out.compare(0, 6, "Error "), 0) << out;
      }
      const char* fault = mem_check();
      ASSERT_EQ(fault, nullptr) << fault;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MutationTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return "mode" + std::to_string(p.param); });

}  // namespace
