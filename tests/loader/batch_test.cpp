// The whole batch conversion in a game directory built here: packs with records of the three
// tags, loose ILBM, PBM, PCX and raw files, names missing everywhere. Checks the whole
// standard output and every written file byte for byte against expectations worked out from
// the pixel arrays, then lets netpbm's ilbmtoppm and ffmpeg decode the written files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "driver/batch.h"
#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/support/process.h"

namespace {

Pixels map_indices(const Pixels& p, uint8_t (*rule)(uint8_t)) {
  Pixels o = p;
  for (auto& v : o.index) v = rule(v);
  return o;
}
Pixels crop(const Pixels& p, uint16_t width) {
  Pixels o;
  o.width = width;
  o.height = p.height;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < width; ++x) o.index.push_back(p.at(x, y));
  return o;
}
std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

struct Expected {
  std::string file;        // host file name written
  Pixels indices;          // display indices of the written picture
  std::vector<Rgb> cmap8;  // its 16 CMAP entries
  uint8_t carry[9];
  uint8_t pad = 0;  // display index of the row padding (source padding bits are 0)
};

// Pixels as a netpbm or ffmpeg decode gives them: rgb triples, row after row.
std::string rgb_of(const Expected& e) {
  std::string s;
  for (uint8_t v : e.indices.index) {
    const Rgb& c = e.cmap8[v];
    s += char(c.r);
    s += char(c.g);
    s += char(c.b);
  }
  return s;
}

// The pixels of a P6 file (maxval 255), or "" when it is not one.
std::string ppm_pixels(const std::string& ppm, int* w, int* h) {
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", w, h, &maxval, &used) != 3 || maxval != 255)
    return "";
  return ppm.substr(size_t(used) + 1);
}

class BatchRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::map<std::string, Expected> expect;
  std::string stdout_expected;

  void SetUp() override {
    uint8_t carry[9] = {0};
    std::map<std::string, std::string> extra_out;  // console output after a progress text
    Bytes pack1, pack2;

    // ---- records in packs
    {  // NONE: a 16-colour block already in the display layout
      Pixels px = make_pixels(10, 3, 16, 1);
      auto pal = palette_to6(fixture_palette(16, 1));
      Bytes blk = make_image_block(10, 3, 2, pal, planar4(px));
      Bytes rec = make_record("NONE", "char01.lbm", blk, uint32_t(blk.size()));
      pack1.insert(pack1.end(), rec.begin(), rec.end());
      add("char01.lbm", px, cmap16(palette_times4(pal)), carry);
    }
    {  // RLE
      Pixels px = make_pixels(20, 4, 16, 2);
      auto pal = palette_to6(fixture_palette(16, 2));
      Bytes blk = make_image_block(20, 4, 4, pal, planar4(px));
      Bytes rec = make_record("RLE ", "char02.lbm", rle_stream(blk), uint32_t(blk.size()));
      pack1.insert(pack1.end(), rec.begin(), rec.end());
      add("char02.lbm", px, cmap16(palette_times4(pal)), carry);
    }
    // LZSS 256-colour blocks, dithered in place: 12 wide, and 5 wide (its four-plane rows
    // are longer than its stored rows, so the block grows).
    for (auto [name, w, h] : {std::tuple{"char03.lbm", 12, 5}, std::tuple{"char04.lbm", 5, 3}}) {
      Pixels px = make_pixels(uint16_t(w), uint16_t(h), 256, uint32_t(w));
      auto pal = palette_to6(fixture_palette(256, 3));
      const uint16_t rb = uint16_t((w + 1) & ~1);
      Bytes blk = make_image_block(uint16_t(w), uint16_t(h), rb, pal, chunky(px));
      Bytes rec = make_record("LZSS", name, lzss_stream(blk), uint32_t(blk.size()));
      pack1.insert(pack1.end(), rec.begin(), rec.end());
      add(name, crop(ref_dither(px, rb, pal), uint16_t(w)), cmap16({}), carry);
      extra_out[name] = ref_spinner(h);
    }
    {  // LZSS 16-colour block: not dithered; in the second pack
      Pixels px = make_pixels(33, 2, 16, 5);
      auto pal = palette_to6(fixture_palette(16, 5));
      Bytes blk = make_image_block(33, 2, 6, pal, planar4(px));
      Bytes rec = make_record("LZSS", "char05.lbm", lzss_stream(blk), uint32_t(blk.size()));
      pack2.insert(pack2.end(), rec.begin(), rec.end());
      add("char05.lbm", px, cmap16(palette_times4(pal)), carry);
    }
    write_file(dir.file("disk1.res"), pack1);
    write_file(dir.file("disk2.res"), pack2);

    // ---- loose ILBM and PBM pictures
    auto rule1 = [](uint8_t v) { return uint8_t(v ? 15 : 0); };
    auto rule2 = [](uint8_t v) { return uint8_t(8 | (v & 1) | (v & 1) << 1 | (v & 2) << 1); };
    auto rule16 = [](uint8_t v) { return uint8_t(v & 15); };
    struct Ilbm {
      const char* name;
      uint16_t w, h;
      uint8_t planes;
      bool compressed;
      uint8_t (*rule)(uint8_t);
    };
    const Ilbm ilbms[] = {
        {"char06.lbm", 17, 3, 1, false, rule1},  {"char07.lbm", 9, 4, 2, true, rule2},
        {"char08.lbm", 16, 4, 4, false, rule16}, {"char11.lbm", 23, 5, 4, true, rule16},
        {"char12.lbm", 13, 3, 5, true, rule16},  {"char17.lbm", 11, 3, 8, false, rule16},
    };
    int seed = 10;
    for (const Ilbm& f : ilbms) {
      Pixels px = make_pixels(f.w, f.h, 1u << f.planes, uint32_t(seed));
      auto pal = fixture_palette(size_t(1) << f.planes, uint32_t(seed));
      BmhdExtra extra;
      extra.page_width = uint16_t(300 + seed);
      extra.x_aspect = uint8_t(seed);
      extra.transparent = uint16_t(seed * 257);
      Bytes file = make_ilbm(px, f.planes, pal, f.compressed, extra);
      if (std::string(f.name) == "char11.lbm") {
        // A "CMAP" of 49 bytes: the ragged byte is skipped, the pixels stay in place.
        file = make_ilbm_ragged(px, pal, extra);
      }
      write_file(dir.file(f.name), file);
      carry_of(extra, carry);
      // One and two planes keep their colours at the indices their values become.
      add(f.name, map_indices(px, f.rule),
          f.planes <= 2 ? cmap16_moved(pal, f.planes) : cmap16(pal), carry);
      expect[f.name].pad = f.rule(0);
      ++seed;
    }
    {  // PBM, dithered from its own 256 colours
      Pixels px = make_pixels(13, 4, 256, 20);
      auto pal = fixture_palette(256, 20);
      BmhdExtra extra;
      extra.page_height = 480;
      Bytes file = make_pbm(px, pal, true, extra);
      write_file(dir.file("char18.lbm"), file);
      carry_of(extra, carry);
      add("char18.lbm", crop(ref_dither(px, 14, palette_to6(pal)), 13), cmap16({}), carry);
      extra_out["char18.lbm"] = ref_spinner(4);
    }
    // ---- PCX pictures (the BMHD fields carry over from the PBM)
    {
      Pixels px = make_pixels(21, 3, 2, 30);
      Bytes file = make_pcx(px, 1, 1, fixture_palette(16, 30));
      write_file(dir.file("char19.lbm"), file);
      add("char19.lbm", map_indices(px, rule1), cmap16({}), carry);
    }
    {
      Pixels px = make_pixels(10, 3, 4, 31);
      Bytes file = make_pcx(px, 2, 1, fixture_palette(16, 31));
      write_file(dir.file("char20.lbm"), file);
      add("char20.lbm", map_indices(px, rule2), cmap16({}), carry);
      expect["char20.lbm"].pad = rule2(0);
    }
    {
      Pixels px = make_pixels(19, 4, 16, 32);
      auto pal = fixture_palette(16, 32);
      Bytes file = make_pcx(px, 1, 4, pal);
      write_file(dir.file("char21.lbm"), file);
      add("char21.lbm", px, cmap16(pal), carry);
    }
    {  // 8 bits with its 256-colour table after the picture data
      Pixels px = make_pixels(9, 5, 256, 33);
      auto table = fixture_palette(256, 33);
      Bytes file = make_pcx(px, 8, 1, fixture_palette(16, 34), table);
      write_file(dir.file("char22.lbm"), file);
      add("char22.lbm", crop(ref_dither(px, 10, palette_to6(table)), 9), cmap16({}), carry);
      extra_out["char22.lbm"] = ref_spinner(5);
    }
    // ---- raw data: an image block stored as it is, and bytes that are no picture
    {
      Pixels px = make_pixels(8, 2, 16, 40);
      auto pal = palette_to6(fixture_palette(16, 40));
      Bytes blk = make_image_block(8, 2, 2, pal, planar4(px));
      write_file(dir.file("char23.lbm"), blk);
      add("char23.lbm", px, cmap16(palette_times4(pal)), carry);
    }
    write_file(dir.file("char24.lbm"),
               str(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
    extra_out["char24.lbm"] = "Error 12\n";
    {  // a loose file under an upper-case host name: found and written in place
      Pixels px = make_pixels(16, 2, 16, 50);
      auto pal = fixture_palette(16, 50);
      BmhdExtra extra;
      Bytes file = make_ilbm(px, 4, pal, false, extra);
      write_file(dir.file("CHAR25.LBM"), file);
      carry_of(extra, carry);
      add("char25.lbm", px, cmap16(pal), carry);
      expect["char25.lbm"].file = "CHAR25.LBM";
    }

    stdout_expected = "Error 11\nError 11\nprocessing: ";
    for (const char* name : picture_names) {
      char progress[32];
      std::snprintf(progress, sizeof progress, "\b \n  %-14s", name);
      stdout_expected += progress;
      if (extra_out.count(name))
        stdout_expected += extra_out[name];
      else if (!expect.count(name))
        stdout_expected += "Error 11\nError 3\nError 3\n";
    }
    stdout_expected += "\nprocessing completed\n";
  }

  Bytes make_ilbm_ragged(const Pixels& px, const std::vector<Rgb>& pal, const BmhdExtra& extra) {
    // Rebuild with one extra palette byte: the fixture builder writes whole entries, so the
    // CMAP chunk is patched here (length 49 and a pad byte).
    Bytes file = make_ilbm(px, 4, pal, true, extra);
    const std::string s = str(file);
    const size_t at = s.find("CMAP");
    Bytes out(file.begin(), file.begin() + long(at) + 4);
    put_be32(out, 49);
    out.insert(out.end(), file.begin() + long(at) + 8, file.begin() + long(at) + 8 + 48);
    out.insert(out.end(), {0x77, 0});
    out.insert(out.end(), file.begin() + long(at) + 8 + 48, file.end());
    const uint32_t form = uint32_t(out.size() - 8);
    out[4] = uint8_t(form >> 24);
    out[5] = uint8_t(form >> 16);
    out[6] = uint8_t(form >> 8);
    out[7] = uint8_t(form);
    return out;
  }

  void add(const std::string& name, const Pixels& indices, const std::vector<Rgb>& cmap8,
           const uint8_t carry[9]) {
    Expected e;
    e.file = name;
    e.indices = indices;
    e.cmap8 = cmap8;
    std::memcpy(e.carry, carry, 9);
    expect[name] = e;
  }

  std::string expected_file(const Expected& e) {
    // A longer old file is replaced whole: nothing of it stays behind the new picture.
    return str(ref_ilbm_file(e.indices, e.cmap8, e.carry, e.pad));
  }
};

TEST_F(BatchRun, StandardOutputAndEveryWrittenFileAreExact) {
  ProcessResult r = run_process(ARTCONV_BIN, {}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, stdout_expected);
  for (const auto& [name, e] : expect) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir.file(e.file)), expected_file(e));
  }
  // Names missing everywhere leave no file; the refused raw file is as it was.
  EXPECT_FALSE(file_exists(dir.file("char26.lbm")));
  EXPECT_FALSE(file_exists(dir.file("pic_p.lbm")));
  EXPECT_EQ(read_file(dir.file("char24.lbm")), "hello world");
  const auto names = list_dir(dir.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string("char25.lbm")), 0);
}

// Independent readers decode every written file to the expected colours.
TEST_F(BatchRun, IlbmtoppmAndFfmpegDecodeTheExpectedPixels) {
  if (!HOST_RUNS_PEER_TOOLS) GTEST_SKIP() << WHY_NO_PEER_TOOLS;
  ProcessResult r = run_process(ARTCONV_BIN, {}, dir.path());
  ASSERT_EQ(r.exit_status, 0);
  for (const auto& [name, e] : expect) {
    SCOPED_TRACE(name);
    // Every written file ends where its form length says: the readers take it as it is, and
    // ilbmtoppm finds no "FORM size field mismatch" (its other notes are about the header
    // fields the records carry by design).
    std::string f = read_file(dir.file(e.file));
    ASSERT_GE(f.size(), 8u);
    const uint32_t form = uint32_t(uint8_t(f[4])) << 24 | uint32_t(uint8_t(f[5])) << 16 |
                          uint32_t(uint8_t(f[6])) << 8 | uint8_t(f[7]);
    EXPECT_EQ(f.size(), 8 + uint64_t(form));
    write_file(dir.file("peer.iff"), f);
    const std::string want = rgb_of(e);

    ProcessResult n = run_process("/bin/sh", {"-c", "ilbmtoppm peer.iff"}, dir.path());
    ASSERT_EQ(n.exit_status, 0) << n.err;
    EXPECT_EQ(n.err.find("mismatch"), std::string::npos) << n.err;
    int w = 0, h = 0;
    std::string got = ppm_pixels(n.out, &w, &h);
    EXPECT_EQ(w, e.indices.width);
    EXPECT_EQ(h, e.indices.height);
    EXPECT_EQ(got, want);

    ProcessResult m = run_process(
        "/bin/sh", {"-c", "ffmpeg -v error -f iff -i peer.iff -f rawvideo -pix_fmt rgb24 -"},
        dir.path());
    ASSERT_EQ(m.exit_status, 0) << m.err;
    EXPECT_EQ(m.out, want);
  }
}

}  // namespace
