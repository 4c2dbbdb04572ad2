// A pack made by "restool pack --picture" serves artconv: for every stored form the loader
// reads, artconv writes from the pack the picture it writes from the loose file.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/batch.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

std::vector<Rgb> colours(int n, int seed) {
  std::vector<Rgb> p;
  for (int i = 0; i < n; i++)
    p.push_back({uint8_t(i * 37 + seed), uint8_t(i * 91 + 3 * seed), uint8_t(255 - i * 13)});
  return p;
}

// A 4-plane ILBM whose body carries a mask plane after the colour planes.
Bytes masked_ilbm(const Pixels& p) {
  Bytes f = make_ilbm(p, 5, colours(16, 4), false);
  f[28] = 4;  // planes
  f[29] = 1;  // masking: a mask plane
  return f;
}

// An image block as a record stores it: 16 colours in four planes, or 256 in one byte each.
Bytes block16(const Pixels& p) {
  return planar_block(p, palette_to6(colours(16, 5)));
}
Bytes block256(const Pixels& p) {
  return chunky_block(p, palette_to6(many_colours()));
}

// A palette whose value 0, the background key that the dithering always makes black, is black.
std::vector<Rgb> black_first(std::vector<Rgb> palette) {
  palette[0] = {0, 0, 0};
  return palette;
}

// How pack --picture stores a form: the 256-colour block artconv dithers (one byte per pixel),
// or the four-plane block it writes as it is (OTHER: an image block of neither).
enum Layout { CHUNKY, PLANES, OTHER };

struct Form {
  const char* what;
  Bytes file;
  Layout stored;
  // Stored so that artconv shows its own colours, which it does not from the loose file (it
  // keeps only the low four bits of the values of 8 planes).
  bool as_drawn = false;
};

std::vector<Form> every_form() {
  const Pixels p2 = make_pixels(45, 13, 2, 1), p4 = make_pixels(39, 11, 4, 2),
               p16 = make_pixels(53, 17, 16, 3), p256 = make_pixels(41, 15, 256, 4),
               p100 = make_pixels(33, 9, 100, 5);
  const Bytes b16 = block16(p16), b256 = block256(p256);
  return {
      {"ILBM, 1 plane", make_ilbm(p2, 1, colours(2, 1), false), PLANES},
      {"ILBM, 2 planes, ByteRun1", make_ilbm(p4, 2, colours(4, 2), true), PLANES},
      {"ILBM, 4 planes", make_ilbm(p16, 4, colours(16, 3), false), PLANES},
      {"ILBM, 4 planes, ByteRun1", make_ilbm(p16, 4, colours(16, 6), true), PLANES},
      {"ILBM, 4 planes, a 256-colour CMAP", make_ilbm(p16, 4, many_colours(), true), PLANES},
      {"ILBM, 8 planes, ByteRun1", make_ilbm(p256, 8, many_colours(), true), CHUNKY, true},
      {"ILBM, 4 planes and a mask", masked_ilbm(p16), PLANES},
      {"PBM", make_pbm(p256, black_first(many_colours()), false), CHUNKY},
      {"PBM, ByteRun1", make_pbm(p256, black_first(many_colours()), true), CHUNKY},
      {"PBM of 100 colours", make_pbm(p100, black_first(colours(100, 7)), true), CHUNKY},
      {"PCX, 1 bit", make_pcx(p2, 1, 1, colours(16, 8)), PLANES},
      {"PCX, 2 bits", make_pcx(p4, 2, 1, colours(16, 9)), PLANES},
      {"PCX, 4 planes", make_pcx(p16, 1, 4, colours(16, 10)), PLANES},
      {"PCX, 8 bits with its 256-colour table", make_pcx(p256, 8, 1, colours(16, 11), black_first(many_colours())), CHUNKY},
      {"PCX, 8 bits without a table", make_pcx(p256, 8, 1, colours(16, 12)), CHUNKY},
      {"NONE record of a 16-colour block", make_record("NONE", "x", b16, uint32_t(b16.size())), PLANES},
      {"LZSS record of a 16-colour block", make_record("LZSS", "x", lzss_stream(b16), uint32_t(b16.size())), PLANES},
      {"LZSS record of a 256-colour block", make_record("LZSS", "x", lzss_stream(b256), uint32_t(b256.size())), CHUNKY},
      {"RLE record of a 256-colour block", make_record("RLE ", "x", rle_stream(b256), uint32_t(b256.size())), CHUNKY},
  };
}

// The layout of an image block as extract writes it: its width, row length and colours.
Layout layout_of(const Bytes& block) {
  if (block.size() < 14) return OTHER;
  const unsigned width = block[6] | block[7] << 8, rb = block[10] | block[11] << 8,
                 n = block[12] | block[13] << 8;
  if (rb == ((width + 1) & ~1u) && n == 256) return CHUNKY;
  if (rb == (width + 15) / 16 * 2) return PLANES;
  return OTHER;
}

TEST(RestoolRoundTrip, ArtconvMakesOfAPicturePackWhatItMakesOfTheLooseFiles) {
  TempDir dir;
  for (const char* d : {"art", "loose", "packed"}) dir.subdir(d);
  const std::vector<Form> forms = every_form();
  ASSERT_LE(forms.size(), size_t(PICTURE_COUNT));
  for (size_t i = 0; i < forms.size(); i++) {
    write_bytes(dir.file(std::string("art/") + picture_names[i]), forms[i].file);
    write_bytes(dir.file(std::string("loose/") + picture_names[i]), forms[i].file);
  }
  ProcessResult r = restool({"pack", "packed/disk1.res", "art/*.lbm", "--picture"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(artconv(dir.file("loose")).exit_status, 0);
  ASSERT_EQ(artconv(dir.file("packed")).exit_status, 0);
  for (size_t i = 0; i < forms.size(); i++) {
    SCOPED_TRACE(std::string(forms[i].what) + " as " + picture_names[i]);
    const Bytes from_file = read_bytes(dir.file(std::string("loose/") + picture_names[i]));
    const Bytes from_pack = read_bytes(dir.file(std::string("packed/") + picture_names[i]));
    ASSERT_EQ(iff_chunks(from_file).count("BODY"), 1u) << "artconv did not convert the loose file";
    if (!forms[i].as_drawn) {
      EXPECT_EQ(iff_difference(from_file, from_pack), "");
    }
  }
  // It said nothing to warn of, and stored each picture in the layout for its form.
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  dir.subdir("blocks");
  ASSERT_EQ(restool({"extract", "packed/disk1.res", "--all", "--as", "raw", "-o", "blocks"}, dir.path()).exit_status, 0);
  for (size_t i = 0; i < forms.size(); i++) {
    EXPECT_EQ(layout_of(read_bytes(dir.file(std::string("blocks/") + picture_names[i]))), forms[i].stored)
        << forms[i].what;
  }
}

// Stored in a layout asked for: a picture artconv would show otherwise is warned of; a
// 256-colour picture in a four-plane mode is stored as artconv dithers it.
TEST(RestoolRoundTrip, AModeThatArtconvWouldShowOtherwiseIsWarnedOf) {
  TempDir dir;
  for (const char* d : {"art", "loose", "packed"}) dir.subdir(d);
  const Bytes sixteen = make_ilbm(make_pixels(30, 8, 16, 1), 4, colours(16, 1), true);
  const Bytes many = make_pbm(make_pixels(30, 8, 256, 2), black_first(many_colours()), true);
  write_bytes(dir.file("art/pic_a.lbm"), sixteen);
  write_bytes(dir.file("art/pic_b.lbm"), many);
  write_bytes(dir.file("loose/pic_a.lbm"), sixteen);
  write_bytes(dir.file("loose/pic_b.lbm"), many);
  ASSERT_EQ(artconv(dir.file("loose")).exit_status, 0);
  struct Case {
    const char* mode;
    const char* file;
    const char* says;  // the warning, or nullptr for the picture artconv makes of the loose file
  };
  const Case cases[] = {
      {"3", "pic_a.lbm", "instead of keeping the picture's own"},
      {"7", "pic_a.lbm", "instead of keeping the picture's own"},
      {"0", "pic_b.lbm", nullptr},
      {"6", "pic_b.lbm", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " in mode " + c.mode);
    // Each case's pack is new: a pack of one picture is not replaced without --force.
    std::filesystem::remove(dir.file("packed/disk1.res"));
    ProcessResult r = restool({"pack", "packed/disk1.res", std::string("art/") + c.file, "--picture", "--mode", c.mode}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (c.says != nullptr) {
      EXPECT_NE(r.err.find("warning: " + dir.file(std::string("art/") + c.file)), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(dithered to 16 colours)"), std::string::npos) << r.err;
    ASSERT_EQ(artconv(dir.file("packed")).exit_status, 0);
    EXPECT_EQ(iff_difference(read_bytes(dir.file("loose/pic_b.lbm")), read_bytes(dir.file("packed/pic_b.lbm"))), "");
  }
  // In the layout it is stored in by default, nothing is warned of.
  ProcessResult r = restool({"pack", "game.res", "art/*.lbm", "--picture"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// Without --picture a file is stored as it is: a picture artconv cannot read from a record is
// pointed out, with the way to store it.
TEST(RestoolRoundTrip, PackWithoutPictureWarnsOfPicturesArtconvCannotReadFromARecord) {
  TempDir dir;
  dir.subdir("art");
  const Pixels p = make_pixels(20, 5, 16, 1);
  write_bytes(dir.file("art/a.lbm"), make_ilbm(p, 4, sixteen_colours(), false));
  write_bytes(dir.file("art/b.pcx"), make_pcx(p, 1, 4, sixteen_colours()));
  write_png(dir.file("art/c.png"), 1, 1, 0, 8, Bytes{7});
  write_bytes(dir.file("art/d.blk"), block16(p));  // an image block, as extract writes one
  ProcessResult r = restool({"pack", "game.res", "art/*.*"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"a.lbm", "b.pcx", "c.png"}) {
    const size_t at = r.err.find(std::string(name) + " is ");
    ASSERT_NE(at, std::string::npos) << name << ": " << r.err;
    EXPECT_NE(r.err.find("--picture", at), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find("d.blk is"), std::string::npos) << r.err;
}

}  // namespace
