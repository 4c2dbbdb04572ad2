// Every picture comes out as drawn: pictures made by other programs (netpbm, ImageMagick,
// ffmpeg, Pillow) go into a pack with pack --picture, and the picture artconv writes from it,
// decoded by ilbmtoppm, has the source's colours: exactly for 16 colours or fewer, through the
// reference ditherer otherwise. Where artconv would change them, names and info say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "driver/batch.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

// An RGB picture, 8 bits a component.
struct Image {
  int width = 0, height = 0;
  Bytes rgb;
};

Bytes ppm_of(const Image& img) {
  const std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), img.rgb.begin(), img.rgb.end());
  return out;
}

// The sky of the trial: a blue top half over a bottom half of many colours, no black.
Image sky(int width, int height) {
  Image img{width, height, {}};
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      if (y < height / 2)
        img.rgb.insert(img.rgb.end(), {40, 90, 230});
      else
        img.rgb.insert(img.rgb.end(), {uint8_t(60 + 9 * (x / 4)), uint8_t(140 + 9 * (y - height / 2)), 50});
    }
  }
  return img;
}

// n colours in bands, none black.
Image bands(int width, int height, int n) {
  Image img{width, height, {}};
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const int i = (x * n / width + y) % n;
      img.rgb.insert(img.rgb.end(), {uint8_t(20 + i * 7), uint8_t(250 - i * 5), uint8_t(30 + (i * 37) % 200)});
    }
  }
  return img;
}

// What artconv writes for a picture of these colours, one byte per pixel with no opaque pixel
// at the background value 0: its colours dithered, each entry as the writer writes it.
Bytes dithered(const Image& img) {
  Pixels values;
  values.width = uint16_t(img.width);
  values.height = uint16_t(img.height);
  std::map<uint32_t, uint8_t> index;
  std::vector<Rgb> palette(256, Rgb{0, 0, 0});
  for (size_t i = 0; i < img.rgb.size(); i += 3) {
    const uint32_t key = uint32_t(img.rgb[i]) << 16 | uint32_t(img.rgb[i + 1]) << 8 | img.rgb[i + 2];
    auto it = index.find(key);
    if (it == index.end()) {
      const uint8_t v = uint8_t(index.size() + 1);
      palette[v] = {uint8_t(img.rgb[i] >> 2), uint8_t(img.rgb[i + 1] >> 2), uint8_t(img.rgb[i + 2] >> 2)};
      it = index.emplace(key, v).first;
    }
    values.index.push_back(it->second);
  }
  const uint16_t a = uint16_t((img.width + 1) & ~1);
  const Pixels chosen = ref_dither(values, a, palette);
  Bytes out;
  for (int y = 0; y < img.height; y++) {
    for (int x = 0; x < img.width; x++) {
      const Rgb c = ref_display_palette[chosen.at(x, y)];
      out.insert(out.end(), {uint8_t(c.r * 4), uint8_t(c.g * 4), uint8_t(c.b * 4)});
    }
  }
  return out;
}

// The colours as the engine's 6 bits keep them and the writer gives them back.
Bytes six_bit(Bytes rgb) {
  for (uint8_t& v : rgb) v = uint8_t(v & 0xFC);
  return rgb;
}

bool have_pillow() {
  return run_process("/usr/bin/python3", {"-c", "import PIL"}, "/").exit_status == 0;
}

class RestoolColours : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"art", "game"}) dir.subdir(d);
  }
  // Runs a shell command in the test directory; false, with the test failed, when it fails.
  bool run(const std::string& command) {
    ProcessResult r = run_process("/bin/sh", {"-c", command}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << command << "\n" << r.err;
    return r.exit_status == 0;
  }
  // The picture artconv writes for name from the pack made of art/, decoded by ilbmtoppm.
  Bytes packed_and_converted(const std::string& name, std::string* pack_err = nullptr) {
    std::filesystem::remove(dir.file("game/disk1.res"));
    ProcessResult r = restool({"pack", "game/disk1.res", "art/*.*", "--picture"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (pack_err != nullptr) *pack_err = r.err;
    EXPECT_EQ(artconv(dir.file("game")).exit_status, 0);
    int w = 0, h = 0;
    return ilbm_rgb(dir.file("game/" + name), &w, &h);
  }
  TempDir dir;
};

// The sky of the trial, as a true-colour PNG (Pillow) and as the palette PNG a quantiser
// makes of it (netpbm's pnmquant, which puts a common colour at index 0): its blue top half
// stays blue, as the reference ditherer makes its colours, where value 0 came out black.
TEST_F(RestoolColours, ASkyOfManyColoursStaysBlue) {
  if (!have("ilbmtoppm") || !have("pnmquant") || !have("pnmtopng")) GTEST_SKIP() << "no netpbm";
  const Image img = sky(64, 20);
  write_bytes(dir.file("sky.ppm"), ppm_of(img));
  struct Case {
    const char* what;
    std::string command;
  };
  std::vector<Case> cases = {{"pnmquant", "pnmquant 40 sky.ppm 2>/dev/null | pnmtopng > art/char01.png"},
                             {"pnmtopng", "pnmtopng sky.ppm > art/char01.png"}};
  if (have_pillow())
    cases.push_back({"Pillow", "/usr/bin/python3 -c \"from PIL import Image; Image.open('sky.ppm').save('art/char01.png')\""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(run(c.command));
    int w = 0, h = 0;
    const Image drawn{64, 20, ppm_pixels(shell("pngtopnm " + dir.file("art/char01.png")), &w, &h)};
    ASSERT_EQ(drawn.rgb.size(), img.rgb.size());
    std::string err;
    const Bytes got = packed_and_converted("char01.lbm", &err);
    EXPECT_EQ(err.find("background key"), std::string::npos) << err;
    EXPECT_EQ(got, dithered(drawn));
    // The top left pixel is the display's blue, not the black of value 0.
    ASSERT_GE(got.size(), 3u);
    EXPECT_GT(got[2], got[0]);
    EXPECT_GT(got[2], got[1]);
  }
}

// Transparency is the background key: fully transparent pixels become value 0, black in what
// artconv writes; a fully opaque PNG says nothing of transparency. --keep-indices keeps a
// palette PNG's indices, and the opaque pixels of value 0 it leaves are warned of, counted.
TEST_F(RestoolColours, TransparencyBecomesTheBackgroundKey) {
  if (!have("ilbmtoppm")) GTEST_SKIP() << "no netpbm";
  // 40 colours, a palette PNG whose entry 0 (blue) the top row uses; a tRNS makes entry 39
  // fully transparent.
  Pixels p = make_pixels(24, 6, 39, 1);
  for (int x = 0; x < 24; x++) p.index[size_t(x)] = 0;
  for (int x = 0; x < 5; x++) p.index[size_t(24 + x)] = 39;
  std::vector<Rgb> palette;
  for (int i = 0; i < 40; i++) palette.push_back({uint8_t(30 + i * 5), uint8_t(200 - i * 4), uint8_t(90 + i)});
  palette[0] = {20, 40, 250};
  write_palette_png(dir.file("art/opaque.png"), p, palette);
  ProcessResult r = restool({"info", "art/opaque.png"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("transparen"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("background key"), std::string::npos) << r.err;
  r = restool({"info", "art/opaque.png", "--keep-indices"}, dir.path());
  const size_t zeros = size_t(std::count(p.index.begin(), p.index.end(), 0));
  EXPECT_NE(r.err.find(std::to_string(zeros) + " opaque pixels of colour #1428fb will come out black"), std::string::npos)
      << r.err;

  // The same with entry 39 transparent: its pixels come out black.
  Bytes alpha(40, 255);
  alpha[39] = 0;
  write_palette_png(dir.file("art/char01.png"), p, palette, alpha);
  std::filesystem::remove(dir.file("art/opaque.png"));
  const Bytes got = packed_and_converted("char01.lbm");
  ASSERT_EQ(got.size(), size_t(24 * 6 * 3));
  for (int x = 0; x < 5; x++) {
    EXPECT_EQ(Bytes(got.begin() + (24 + x) * 3, got.begin() + (24 + x) * 3 + 3), (Bytes{0, 0, 0})) << x;
  }
  r = restool({"info", "art/char01.png"}, dir.path());
  EXPECT_NE(r.out.find("5 fully transparent pixels value 0"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("transparency is dropped"), std::string::npos) << r.err;
}

// A 32-colour ILBM (ppmtoilbm writes 5 planes) keeps only its low four bits in the four-plane
// layout: names and info say its colours change, and pack --picture stores it one byte per
// pixel, which artconv dithers from its own colours.
TEST_F(RestoolColours, AnIlbmOfFivePlanesIsDitheredFromItsOwnColours) {
  if (!have("ilbmtoppm") || !have("ppmtoilbm")) GTEST_SKIP() << "no netpbm";
  const Image img = bands(48, 10, 32);
  write_bytes(dir.file("src.ppm"), ppm_of(img));
  ASSERT_TRUE(run("ppmtoilbm src.ppm > art/char01.lbm 2>/dev/null"));
  ASSERT_EQ(iff_chunks(read_bytes(dir.file("art/char01.lbm")))["BMHD"][8], 5);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"names", "art"},
                                               std::vector<std::string>{"info", "art/char01.lbm"}}) {
    ProcessResult r = restool(args, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("the four-plane layout keeps only their low four bits"), std::string::npos) << args[0] << r.err;
  }
  EXPECT_EQ(packed_and_converted("char01.lbm"), dithered(img));
}

// A picture of 16 colours stored one byte per pixel, as the 8-bit PCX of Pillow, ImageMagick
// and ffmpeg, is dithered as a loose file: names and info say so, and pack --picture stores it
// in four planes with its own colours, which artconv keeps exactly.
TEST_F(RestoolColours, SixteenColoursInAnEightBitPcxComeOutExact) {
  if (!have("ilbmtoppm")) GTEST_SKIP() << "no netpbm";
  const Image img = bands(40, 8, 16);
  write_bytes(dir.file("src.ppm"), ppm_of(img));
  struct Writer {
    const char* name;
    bool present;
    std::string command;
  };
  const Writer writers[] = {
      {"Pillow", have_pillow(),
       "/usr/bin/python3 -c \"from PIL import Image; Image.open('src.ppm').quantize(16).save('art/char01.pcx', format='PCX')\""},
      {"ImageMagick", have("convert"), "convert src.ppm -type Palette PCX:art/char01.pcx"},
      {"ffmpeg", have("ffmpeg"),
       "ffmpeg -v error -y -i src.ppm -vf \"split[a][b];[a]palettegen=max_colors=16:reserve_transparent=0[p];"
       "[b][p]paletteuse=dither=none\" -f image2 -c:v pcx art/char01.pcx"},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    if (!w.present) {
      std::printf("%s is not installed: skipped\n", w.name);
      continue;
    }
    ASSERT_TRUE(run(w.command));
    ProcessResult r = restool({"info", "art/char01.pcx"}, dir.path());
    EXPECT_NE(r.err.find("it has only 16 colours but is held one byte per pixel"), std::string::npos) << r.err;
    // Recorded under the name artconv asks for.
    EXPECT_EQ(packed_and_converted("char01.lbm"), six_bit(img.rgb));
  }
}

// Every picture input of pack --picture (PNG, PCX, ILBM, PBM) is recorded under its base name
// with .lbm, as artconv asks for it, and artconv writes it in its own colours; a name artconv
// never asks for is warned of.
TEST_F(RestoolColours, PicturesAreRecordedUnderTheNamesArtconvAsksFor) {
  if (!have("ilbmtoppm") || !have("ppmtoilbm") || !have("pnmtopng") || !have("ppmtopcx"))
    GTEST_SKIP() << "no netpbm";
  const Image img = bands(32, 6, 12);
  write_bytes(dir.file("src.ppm"), ppm_of(img));
  ASSERT_TRUE(run("pnmtopng src.ppm > art/char01.png"));
  ASSERT_TRUE(run("ppmtopcx src.ppm > art/char02.pcx 2>/dev/null"));
  ASSERT_TRUE(run("ppmtoilbm src.ppm > art/char03.iff 2>/dev/null"));
  ASSERT_TRUE(run("pnmtopng src.ppm > art/myart.png"));
  ProcessResult r = restool({"pack", "game/disk1.res", "art/*.*", "--picture"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("artconv never asks for myart.lbm"), std::string::npos) << r.err;
  r = restool({"list", "game/disk1.res"}, dir.path());
  for (const char* name : {"char01.lbm", "char02.lbm", "char03.lbm"}) EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
  ASSERT_EQ(artconv(dir.file("game")).exit_status, 0);
  for (const char* name : {"char01.lbm", "char02.lbm", "char03.lbm"}) {
    int w = 0, h = 0;
    EXPECT_EQ(ilbm_rgb(dir.file(std::string("game/") + name), &w, &h), six_bit(img.rgb)) << name;
  }
}

// pack --picture takes no file that is no picture, nor a picture artconv cannot load from a
// record, without --force: the pack is left as it was and the message says why and what to do.
TEST_F(RestoolColours, PackRefusesWhatArtconvCannotUse) {
  const Bytes old = make_record("NONE", "pic_a.lbm", Bytes(20, 1), 20);
  struct Case {
    const char* what;
    const char* file;
    Bytes bytes;
    const char* says;
  };
  std::vector<Case> cases = {
      {"an empty file", "char01.lbm", {}, "an empty file"},
      {"data", "char01.lbm", {'j', 'u', 's', 't', ' ', 'd', 'a', 't', 'a'}, "no picture"},
      {"too wide for the dithering", "char01.lbm", make_pbm(make_pixels(700, 4, 256, 1), many_colours(), true),
       "too wide for the 16-colour dithering: rows of 700 bytes, and it takes at most 648"},
  };
  // Pictures of kinds nobody here reads, as ImageMagick writes them.
  if (have("convert")) {
    write_bytes(dir.file("src.ppm"), ppm_of(bands(24, 8, 12)));
    for (const char* kind : {"BMP", "GIF"}) {
      const std::string file = "pic." + std::string(kind);
      if (!run("convert src.ppm " + std::string(kind) + ":" + file)) continue;
      cases.push_back({kind, kind[0] == 'B' ? "char01.bmp" : "char01.gif", read_bytes(dir.file(file)),
                       kind[0] == 'B' ? "a BMP picture, which neither artconv nor restool reads"
                                      : "a GIF picture, which neither artconv nor restool reads"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.file("art"));
    dir.subdir("art");
    write_bytes(dir.file(std::string("art/") + c.file), c.bytes);
    write_bytes(dir.file("game/disk1.res"), old);
    ProcessResult r = restool({"pack", "game/disk1.res", "art/*.*", "--picture", "--update"}, dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(dir.file("game/disk1.res")), old);
    r = restool({"pack", "game/disk1.res", "art/*.*", "--picture", "--update", "--force"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(read_bytes(dir.file("game/disk1.res")), old);
  }
}

}  // namespace
