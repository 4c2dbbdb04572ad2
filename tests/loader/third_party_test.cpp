// Pictures made by other tools. Every file here is written at test time by netpbm,
// ImageMagick, ffmpeg or Pillow (Debian's python3-pil) from pixels made here, then converted
// by artconv as a user runs it, or loaded in process in the chunky display mode. Each written
// file is decoded by ilbmtoppm and ffmpeg and compared with the source's own pixels: exactly
// for pictures of 16 colours or fewer, through the reference ditherer for 256-colour ones.
// Each file refused is still byte for byte what it was. A test whose tool is missing skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "fixtures/reference.h"
#include "resource/lzss.h"
#include "tests/loader/loader_fixture.h"
#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/support/process.h"

namespace {

// ---- pictures as RGB

struct Rgb8Image {
  int width = 0, height = 0;
  std::string rgb;  // three bytes a pixel, row after row
};

Rgb8Image noise_image(int w, int h, int colours, uint32_t seed) {
  // colours distinct colours, pixels drawn at random among them: poor compression.
  std::vector<Rgb> pal;
  Rng rng(seed);
  while (int(pal.size()) < colours) {
    const uint32_t v = rng.next();
    const Rgb c{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    bool seen = false;
    for (const Rgb& p : pal) seen = seen || (p.r == c.r && p.g == c.g && p.b == c.b);
    if (!seen) pal.push_back(c);
  }
  Rgb8Image img{w, h, {}};
  for (int i = 0; i < w * h; ++i) {
    const Rgb& c = pal[rng.below(uint32_t(colours))];
    img.rgb += char(c.r);
    img.rgb += char(c.g);
    img.rgb += char(c.b);
  }
  return img;
}

std::string ppm_of(const Rgb8Image& img) {
  return "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n" +
         img.rgb;
}

// The pixels of a P6 file (maxval 255).
bool parse_ppm(const std::string& ppm, Rgb8Image* img) {
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &img->width, &img->height, &maxval, &used) != 3 ||
      maxval != 255)
    return false;
  img->rgb = ppm.substr(size_t(used) + 1);
  return img->rgb.size() == size_t(img->width) * size_t(img->height) * 3;
}

// What a palette picture's colours become through the engine: 6-bit components, times 4.
std::string rounded(std::string rgb) {
  for (char& c : rgb) c = char(uint8_t(c) & 0xFC);
  return rgb;
}

// ---- a small PCX reader of the tools' files, for the pixel values and colour table they
// chose (ffmpeg and Pillow pick their own palettes).
struct PcxFile {
  int width = 0, height = 0, bits = 0, planes = 0, bpl = 0;
  Bytes lines;  // the decoded scan lines
  std::vector<Rgb> table;
};

bool read_pcx(const std::string& f, PcxFile* p) {
  if (f.size() < 128 || uint8_t(f[0]) != 0x0A) return false;
  auto u16 = [&f](size_t at) { return int(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8); };
  p->bits = uint8_t(f[3]);
  p->width = u16(8) - u16(4) + 1;
  p->height = u16(10) - u16(6) + 1;
  p->planes = uint8_t(f[65]);
  p->bpl = u16(66);
  const size_t want = size_t(p->planes) * size_t(p->bpl) * size_t(p->height);
  for (size_t at = 128; p->lines.size() < want && at < f.size();) {
    const uint8_t b = uint8_t(f[at++]);
    if (b >= 0xC0) {
      if (at >= f.size()) return false;
      p->lines.insert(p->lines.end(), b & 0x3F, uint8_t(f[at++]));
    } else {
      p->lines.push_back(b);
    }
  }
  if (p->lines.size() < want) return false;
  if (p->bits == 8 && f.size() >= 128 + 769 && uint8_t(f[f.size() - 769]) == 12)
    for (size_t i = f.size() - 768; i < f.size(); i += 3)
      p->table.push_back({uint8_t(f[i]), uint8_t(f[i + 1]), uint8_t(f[i + 2])});
  return true;
}

// The pixel values of an 8-bit PCX, as the reference ditherer takes them.
Pixels pcx_values(const PcxFile& p) {
  Pixels px;
  px.width = uint16_t(p.width);
  px.height = uint16_t(p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) px.index.push_back(p.lines[size_t(y) * p.bpl + size_t(x)]);
  return px;
}

// The RGB a reader shows for display indices.
std::string display_rgb(const Pixels& indices) {
  std::string s;
  for (uint8_t v : indices.index) {
    const Rgb& d = ref_display_palette[v & 15];
    s += char(d.r << 2);
    s += char(d.g << 2);
    s += char(d.b << 2);
  }
  return s;
}

// ---- the tools

bool have(const std::string& tool) {
  if (!HOST_RUNS_PEER_TOOLS) return false;
  return run_process("/bin/sh", {"-c", "command -v " + tool + " >/dev/null 2>&1"}, "/")
             .exit_status == 0;
}
bool have_pillow() {
  if (!HOST_RUNS_PEER_TOOLS) return false;
  return run_process("/usr/bin/python3", {"-c", "import PIL"}, "/").exit_status == 0;
}
std::string imagemagick() {
  return have("magick") ? "magick" : have("convert") ? "convert" : "";
}

// The writers of 8-bit PCX files, each as the command line that turns src.ppm into `out`.
struct Writer {
  const char* name;
  bool (*present)();
  std::string (*command)(const std::string& out);
};
const Writer kPcxWriters[] = {
    {"netpbm", [] { return have("ppmtopcx"); },
     [](const std::string& out) { return "ppmtopcx -8bit src.ppm > " + out; }},
    {"imagemagick", [] { return !imagemagick().empty(); },
     [](const std::string& out) { return imagemagick() + " src.ppm -type Palette PCX:" + out; }},
    {"ffmpeg", [] { return have("ffmpeg"); },
     [](const std::string& out) {
       return "ffmpeg -v error -y -i src.ppm -pix_fmt pal8 -f image2 -c:v pcx " + out;
     }},
    {"pillow", [] { return have_pillow(); },
     [](const std::string& out) {
       return "/usr/bin/python3 -c \"from PIL import Image; "
              "Image.open('src.ppm').quantize(256).save('" +
              out + "', format='PCX')\"";
     }},
};

class ThirdParty : public LoaderTest {
 protected:
  // Runs a shell command in the test directory; fails the test when it fails.
  void shell(const std::string& command) {
    ProcessResult r = run_process("/bin/sh", {"-c", command}, dir.path());
    ASSERT_EQ(r.exit_status, 0) << command << "\n" << r.err;
  }
  void need(std::initializer_list<const char*> tools) {
    for (const char* t : tools)
      if (!have(t)) GTEST_SKIP() << t << " is not installed";
  }
  void source(const Rgb8Image& img) { ASSERT_TRUE(write_file(dir.file("src.ppm"), ppm_of(img))); }

  // artconv over the directory: what it printed after each picture's progress text.
  std::map<std::string, std::string> run_artconv() {
    ProcessResult r = run_process(ARTCONV_BIN, {}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    std::map<std::string, std::string> after;
    const std::string mark = "\b \n  ";
    for (size_t at = r.out.find(mark); at != std::string::npos;) {
      const size_t name_at = at + mark.size();
      const size_t next = r.out.find(mark, name_at);
      const std::string part =
          r.out.substr(name_at, next == std::string::npos ? std::string::npos : next - name_at);
      after[part.substr(0, part.find(' '))] = part.size() > 14 ? part.substr(14) : "";
      at = next;
    }
    return after;
  }

  // ilbmtoppm and ffmpeg both decode the IFF file name to want.
  void expect_decodes_to(const std::string& name, const Rgb8Image& want) {
    SCOPED_TRACE(name);
    Rgb8Image got;
    ProcessResult n = run_process("/bin/sh", {"-c", "ilbmtoppm " + name}, dir.path());
    ASSERT_EQ(n.exit_status, 0) << n.err;
    ASSERT_TRUE(parse_ppm(n.out, &got));
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_TRUE(got.rgb == want.rgb) << "ilbmtoppm shows other pixels";
    ProcessResult m = run_process(
        "/bin/sh", {"-c", "ffmpeg -v error -f iff -i " + name + " -f rawvideo -pix_fmt rgb24 -"},
        dir.path());
    ASSERT_EQ(m.exit_status, 0) << m.err;
    EXPECT_TRUE(m.out == want.rgb) << "ffmpeg shows other pixels";
  }
};

// ---- 8-bit PCX of 256 colours whose run data is larger than its pixels

class PcxWriter : public ThirdParty, public ::testing::WithParamInterface<size_t> {};

TEST_P(PcxWriter, PoorlyCompressedEightBitPcxIsDitheredFromItsOwnColours) {
  const Writer& w = kPcxWriters[GetParam()];
  if (!w.present()) GTEST_SKIP() << w.name << " is not installed";
  need({"ilbmtoppm", "ffmpeg"});
  if (IsSkipped()) return;
  const struct {
    const char* name;
    int width, height;
  } sizes[] = {{"char01.lbm", 320, 200}, {"char02.lbm", 640, 480}};
  std::map<std::string, std::string> made;
  for (const auto& s : sizes) {
    source(noise_image(s.width, s.height, 256, uint32_t(s.width)));
    shell(w.command(s.name));
    made[s.name] = read_file(dir.file(s.name));
    // Larger than the picture's block plan: refused before, for its compression alone.
    ASSERT_GT(made[s.name].size() - 128, uint64_t(s.width) * s.height + 2 * 2048) << s.name;
  }
  std::map<std::string, std::string> after = run_artconv();
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(after[s.name], ref_spinner(s.height));
    PcxFile pcx;
    ASSERT_TRUE(read_pcx(made[s.name], &pcx));
    ASSERT_EQ(pcx.table.size(), 256u);
    const Pixels dithered = ref_dither(pcx_values(pcx), uint16_t(pcx.bpl), palette_to6(pcx.table));
    Pixels shown;
    shown.width = uint16_t(s.width);
    shown.height = uint16_t(s.height);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) shown.index.push_back(dithered.at(x, y));
    expect_decodes_to(s.name, Rgb8Image{s.width, s.height, display_rgb(shown)});
  }
}

// In the chunky mode (restool's png, pack --picture and convert --mode 3) the picture keeps
// its own colours: the PBM the writer makes shows them exactly, and the block packed as an
// "LZSS" record is dithered in the 16-colour mode just as the loose file is.
TEST_P(PcxWriter, EightBitPcxInTheChunkyModeKeepsItsColours) {
  const Writer& w = kPcxWriters[GetParam()];
  if (!w.present()) GTEST_SKIP() << w.name << " is not installed";
  need({"ffmpeg"});
  if (IsSkipped()) return;
  source(noise_image(62, 23, 200, 3));  // even: netpbm reads PBM rows unpadded
  shell(w.command("pic.pcx"));
  const std::string original = read_file(dir.file("pic.pcx"));
  PcxFile pcx;
  ASSERT_TRUE(read_pcx(original, &pcx));
  ASSERT_EQ(pcx.table.size(), 256u);
  std::string own;
  for (uint8_t v : pcx_values(pcx).index) {
    own += char(pcx.table[v].r);
    own += char(pcx.table[v].g);
    own += char(pcx.table[v].b);
  }

  mode_select(3);
  std::string out;
  BlockHandle h = load("pic.pcx", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(image_header(mem_lock(h)).colours, 256);
  ASSERT_EQ(write(h, "pic.pbm", &out), 0);
  ProcessResult m = run_process(
      "/bin/sh", {"-c", "ffmpeg -v error -f iff -i pic.pbm -f rawvideo -pix_fmt rgb24 -"},
      dir.path());
  ASSERT_EQ(m.exit_status, 0) << m.err;
  EXPECT_TRUE(m.out == rounded(own)) << "ffmpeg shows other colours";
  if (have("ilbmtoppm")) {
    ProcessResult n = run_process("/bin/sh", {"-c", "ilbmtoppm pic.pbm"}, dir.path());
    Rgb8Image got;
    ASSERT_TRUE(parse_ppm(n.out, &got)) << n.err;
    EXPECT_TRUE(got.rgb == rounded(own)) << "ilbmtoppm shows other colours";
  }
  ASSERT_EQ(res_write_lzss(h, "rec.lbm", dir.file("rec.lbm").c_str(), 0), 0);
  mem_free(h);

  // The packed block and the loose file, each loaded in the 16-colour mode.
  mode_select(0);
  h = load("rec.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(out, ref_spinner(pcx.height));
  ASSERT_EQ(write(h, "rec.lbm", &out), 0);
  h = load("pic.pcx", &out);
  ASSERT_GE(h, 1);
  ASSERT_EQ(write(h, "loose.lbm", &out), 0);
  EXPECT_EQ(read_file(dir.file("rec.lbm")).substr(104),
            read_file(dir.file("loose.lbm")).substr(104));
  EXPECT_EQ(read_file(dir.file("pic.pcx")), original);
}

INSTANTIATE_TEST_SUITE_P(Writers, PcxWriter, ::testing::Range(size_t(0), std::size(kPcxWriters)),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(kPcxWriters[i.param].name);
                         });

// ---- pictures of 16 colours and fewer: exact colours

TEST_F(ThirdParty, IlbmAndPcxOfFewColoursKeepTheirColours) {
  need({"ppmtoilbm", "ppmtopcx", "ilbmtoppm", "ffmpeg"});
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    int colours;
    const char* command;
  };
  const Case cases[] = {
      {"char01.lbm", 2, "ppmtoilbm src.ppm"},               // 1 plane
      {"char02.lbm", 4, "ppmtoilbm src.ppm"},               // 2 planes
      {"char03.lbm", 4, "ppmtoilbm -nocompress src.ppm"},   // 2 planes, plain body
      {"char04.lbm", 8, "ppmtoilbm src.ppm"},               // 3 planes
      {"char05.lbm", 16, "ppmtoilbm -nocompress src.ppm"},  // 4 planes, plain body
      {"char06.lbm", 4, "ppmtopcx src.ppm"},                // 1 bit, 2 planes
      {"char07.lbm", 8, "ppmtopcx src.ppm"},                // 1 bit, 3 planes
      {"char08.lbm", 16, "ppmtopcx src.ppm"},               // 1 bit, 4 planes
      {"char11.lbm", 4, "ppmtoilbm -fixplanes 2 src.ppm"},  // 2 planes of a 3-colour CMAP
  };
  std::map<std::string, Rgb8Image> want;
  int seed = 40;
  for (const Case& c : cases) {
    // The last one has 3 colours in 2 planes: its fourth value has no colour and never occurs.
    const int colours = std::string(c.name) == "char11.lbm" ? 3 : c.colours;
    const Rgb8Image img = noise_image(37, 9, colours, uint32_t(seed++));
    source(img);
    shell(std::string(c.command) + " > " + c.name + " 2>/dev/null");
    want[c.name] = Rgb8Image{img.width, img.height, rounded(img.rgb)};
  }
  std::map<std::string, std::string> after = run_artconv();
  for (const Case& c : cases) {
    EXPECT_EQ(after[c.name], "") << c.name;
    expect_decodes_to(c.name, want[c.name]);
  }
}

// masking 1: a mask plane row after each row's picture planes, compressed or not.
TEST_F(ThirdParty, MaskedIlbmIsReadWithoutItsMask) {
  need({"ppmtoilbm", "ilbmtoppm", "ffmpeg"});
  if (IsSkipped()) return;
  // A mask of its own pattern: were it read as picture data, the pixels would change.
  std::string mask = "P1\n37 9\n";
  for (int i = 0; i < 37 * 9; ++i) mask += (i * 7 % 5 < 2) ? "1 " : "0 ";
  ASSERT_TRUE(write_file(dir.file("mask.pbm"), mask));
  const struct {
    const char* name;
    int colours;
    const char* options;
  } cases[] = {{"char01.lbm", 16, ""},
               {"char02.lbm", 16, "-nocompress"},
               {"char03.lbm", 4, ""},
               {"char04.lbm", 4, "-nocompress"}};
  std::map<std::string, Rgb8Image> want;
  for (const auto& c : cases) {
    const Rgb8Image img = noise_image(37, 9, c.colours, uint32_t(c.colours + c.name[5]));
    source(img);
    shell(std::string("ppmtoilbm -maskfile mask.pbm ") + c.options + " src.ppm > " + c.name +
          " 2>/dev/null");
    ASSERT_EQ(read_file(dir.file(c.name))[29], 1) << "not masked: " << c.name;
    want[c.name] = Rgb8Image{img.width, img.height, rounded(img.rgb)};
  }
  std::map<std::string, std::string> after = run_artconv();
  for (const auto& c : cases) {
    EXPECT_EQ(after[c.name], "") << c.name;
    expect_decodes_to(c.name, want[c.name]);
  }
}

// ---- files that are refused, and left as they were

TEST_F(ThirdParty, TruncatedAndUnreadFilesAreRefusedAndKept) {
  need({"ppmtopcx"});
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    int colours;
    const char* command;
    size_t keep;  // bytes kept of what the tool wrote; 0: all of it
    const char* reported;
  };
  const char* refused = "Error 12\nError 3\nError 3\n";
  const Case cases[] = {
      {"char01.lbm", 16, "ppmtopcx src.ppm", 128 + 300, refused},          // 4 planes, cut short
      {"char02.lbm", 256, "ppmtopcx -8bit src.ppm", 128 + 3000, refused},  // 8 bits, cut short
      {"char03.lbm", 16, "ppmtopcx -packed src.ppm", 0, refused},          // 4 bits in one plane
  };
  std::map<std::string, std::string> original;
  for (const Case& c : cases) {
    source(noise_image(64, 50, c.colours, 9));
    shell(std::string(c.command) + " > " + c.name + " 2>/dev/null");
    std::string f = read_file(dir.file(c.name));
    if (c.keep != 0) {
      ASSERT_GT(f.size(), c.keep);
      f.resize(c.keep);
      ASSERT_TRUE(write_file(dir.file(c.name), f));
    }
    original[c.name] = f;
  }
  // Engine data that is no picture: raw data and records with an empty header.
  Bytes raw(14, 0);
  raw.insert(raw.end(), 3000, 0x77);
  original["char04.lbm"] = std::string(raw.begin(), raw.end());
  Bytes empty = make_record("NONE", "char05.lbm", {}, 0);
  original["char05.lbm"] = std::string(empty.begin(), empty.end());
  Bytes none = make_record("NONE", "char06.lbm", Bytes(64, 0), 64);
  original["char06.lbm"] = std::string(none.begin(), none.end());
  for (const char* n : {"char04.lbm", "char05.lbm", "char06.lbm"})
    ASSERT_TRUE(write_file(dir.file(n), original[n]));

  std::map<std::string, std::string> after = run_artconv();
  for (const Case& c : cases) EXPECT_EQ(after[c.name], c.reported) << c.name;
  EXPECT_EQ(after["char04.lbm"], refused);
  EXPECT_EQ(after["char05.lbm"], "Error 12\n");  // no header at all: the writer takes none
  EXPECT_EQ(after["char06.lbm"], refused);
  for (const auto& [name, bytes] : original)
    EXPECT_TRUE(read_file(dir.file(name)) == bytes) << name << " was changed";

  // Why, as the loader records it.
  std::string out;
  EXPECT_EQ(load("char01.lbm", &out), -1);
  EXPECT_NE(std::string(res_last_refusal().reason).find("PCX data ends after"), std::string::npos)
      << res_last_refusal().reason;
  EXPECT_EQ(load("char03.lbm", &out), -1);
  EXPECT_TRUE(res_last_refusal().unsupported);
  EXPECT_NE(std::string(res_last_refusal().reason).find("4 bits a pixel in 1 plane"),
            std::string::npos)
      << res_last_refusal().reason;
}

// A "NONE" record whose header promises a few bytes more than it stores, after a picture
// whose block lay where its block goes: the bytes it lacks are written as zeros.
TEST_F(ThirdParty, ARecordPromisingMoreThanItStoresGetsZeros) {
  need({"ppmtoilbm", "ilbmtoppm"});
  if (IsSkipped()) return;
  source(noise_image(64, 40, 16, 5));  // a picture whose block holds bytes other than 0
  shell("ppmtoilbm -nocompress src.ppm > char01.lbm 2>/dev/null");
  // 16 x 2 in four planes: 16 pixel bytes promised, 9 stored; the block rounds 71 up to 80.
  const Bytes blk = make_image_block(16, 2, 2, grey_palette(16), Bytes(9, 0x11));
  ASSERT_TRUE(write_file(dir.file("char02.lbm"),
                         make_record("NONE", "char02.lbm", blk, uint32_t(blk.size()))));
  std::map<std::string, std::string> after = run_artconv();
  EXPECT_EQ(after["char02.lbm"], "");
  const std::string f = read_file(dir.file("char02.lbm"));
  ASSERT_EQ(f.size(), 104u + 16);
  EXPECT_EQ(f.substr(104), std::string(9, '\x11') + std::string(7, '\0'));
  ProcessResult n = run_process("/bin/sh", {"-c", "ilbmtoppm char02.lbm"}, dir.path());
  EXPECT_EQ(n.exit_status, 0) << n.err;
}

}  // namespace
