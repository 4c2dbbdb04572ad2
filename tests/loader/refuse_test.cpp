// Every class of damaged or hostile input is refused with its report, leaves the index entry
// without a copy, the file closed, the drive as it was and the block table sound, and the
// next picture still converts. The sanitizer build shows that nothing outside a block is
// touched on the way.
#include <functional>

#include "tests/loader/loader_fixture.h"

namespace {

// Rows of 16 pixels fill one 16-bit word in each plane, so four planes of 3 rows take 2 x 4 x 3 =
// 24 bytes with no padding. The tests call this again to work out the expected output, so it must
// give the same pixels at each call.
Pixels small() {
  return make_pixels(16, 3, 16, 7);
}
Bytes good_ilbm() {
  return make_ilbm(small(), 4, grey_palette(16), true);
}

// IFF chunks by hand: FORM, a form type and the chunks given.
Bytes form(const char* type, const std::vector<std::pair<const char*, Bytes>>& chunks) {
  // The contents are built first because the FORM size has to count the form type, the chunk
  // headers and the pad bytes. A 6-byte CMAP and a 24-byte BODY give 4 + 14 + 32 = 50.
  Bytes inner;
  put_text(inner, type);
  for (auto& [id, data] : chunks) {
    put_text(inner, id);
    put_be32(inner, uint32_t(data.size()));
    inner.insert(inner.end(), data.begin(), data.end());
    // IFF chunks start on even offsets: an odd chunk gets a zero byte that its own size leaves
    // out. The 3-byte BODY below is stored as 4 bytes with size 3.
    if (data.size() & 1) inner.push_back(0);
  }
  Bytes f;
  put_text(f, "FORM");
  put_be32(f, uint32_t(inner.size()));
  f.insert(f.end(), inner.begin(), inner.end());
  return f;
}
// Builds the 20 bytes of a BMHD, big-endian: size, position 0,0, planes, masking 0, compression, a
// pad byte, transparent colour 0, aspect 1:1 and a page size of 0 x 0. Values are not checked, so
// a case can ask for 0 planes or a width of 0.
Bytes bmhd(uint16_t w, uint16_t h, uint8_t planes, uint8_t compression) {
  Bytes b;
  put_be16(b, w);
  put_be16(b, h);
  put_be32(b, 0);
  b.insert(b.end(), {planes, 0, compression, 0, 0, 0, 1, 1});
  put_be32(b, 0);
  return b;
}
// Changes only the size field of the first place where id occurs; the data and the enclosing FORM
// size stay as they were. The id must be present, since the search result is used directly.
Bytes with_size(Bytes f, const char* id, uint32_t size) {
  std::string s(f.begin(), f.end());
  size_t at = s.find(id) + 4;
  // Big-endian, high byte first: 100000 is written as 00 01 86 A0.
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(size >> (24 - 8 * i));
  return f;
}
// Overwrites bytes from offset at without growing the file, so the patch must fit inside it. Words
// in a PCX header are little-endian, so {9, 0} means 9.
Bytes pcx_patch(Bytes f, size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) f[at++] = b;
  return f;
}

// One row of the table: how to build a bad file and what the loader must say about it.
struct Refusal {
  const char* what;
  // A function rather than the bytes, so a file is built only when its own test runs.
  std::function<Bytes()> file;
  // The whole console output, compared exactly. The test also takes the expected refusal code from
  // the number after "Error ", so the text has to keep that form.
  const char* report;
  const char* reason;  // part of the refusal record's reason
  bool unsupported;    // a kind the loader does not read, rather than damage
};

// Each row becomes one test, found by its index. Most rows spoil a single thing in an otherwise
// readable file, so that the reason expected is the one that gets reported.
const Refusal kRefusals[] = {
    {"shorter than its tag",
     [] {
       return Bytes{'F', 'O', 'R'};
     },
     "Error 12\n", "shorter than the 4 bytes", false},
    {"no BMHD",
     [] {
       return form("ILBM", {{"CMAP", Bytes(6)}, {"BODY", Bytes(24)}});
     },
     "Error 13\n", "ends before a \"BMHD\" chunk", false},
    {"no CMAP",
     [] {
       return form("ILBM", {{"BMHD", bmhd(8, 2, 1, 0)}, {"BODY", Bytes(4)}});
     },
     "Error 13\n", "ends before a \"CMAP\" chunk", false},
    {"no BODY",
     [] {
       return form("ILBM", {{"BMHD", bmhd(8, 2, 1, 0)}, {"CMAP", Bytes(6)}});
     },
     "Error 13\n", "ends before a \"BODY\" chunk", false},
    {"ends inside the BODY size",
     [] {
       Bytes f = good_ilbm();
       std::string s(f.begin(), f.end());
       // Keeps the four letters of the id and two of the four size bytes.
       f.resize(s.find("BODY") + 6);
       return f;
     },
     "Error 13\n", "inside the size of the \"BODY\" chunk", false},
    {"CMAP larger than the file", [] { return with_size(good_ilbm(), "CMAP", 0xFFFFFFF0u); },
     "Error 12\n", "\"CMAP\" chunk of 4294967280 bytes runs past the end", false},
    {"BODY larger than the file", [] { return with_size(good_ilbm(), "BODY", 100000); },
     "Error 12\n", "\"BODY\" chunk of 100000 bytes runs past the end", false},
    {"BMHD larger than the file", [] { return with_size(good_ilbm(), "BMHD", 0x7FFFFFFFu); },
     "Error 12\n", "\"BMHD\" chunk of 2147483647 bytes runs past the end", false},
    {"0 planes",
     [] {
       return form("ILBM", {{"BMHD", bmhd(8, 2, 0, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(8)}});
     },
     "Error 12\n", "gives 0 planes", false},
    {"9 planes",
     [] {
       return form("ILBM", {{"BMHD", bmhd(8, 2, 9, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(36)}});
     },
     "Error 12\n", "ILBM of 9 planes", true},
    {"width 0",
     [] {
       return form("ILBM", {{"BMHD", bmhd(0, 2, 4, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(8)}});
     },
     "Error 12\n", "a picture of 0 x 2 pixels", false},
    {"height 0",
     [] {
       return form("ILBM", {{"BMHD", bmhd(8, 0, 4, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(8)}});
     },
     "Error 12\n", "a picture of 8 x 0 pixels", false},
    {"row beyond 16 bits",
     [] {
       // Rounded up to whole 16-bit words, 65530 pixels become 65536, one more than a 16-bit value
       // can hold.
       return form("ILBM",
                   {{"BMHD", bmhd(65530, 1, 1, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(8)}});
     },
     "Error 12\n", "width of 65530 pixels is beyond", true},
    {"PBM row longer than the dithering takes",
     [] {
       // 650 is the first even row length above the limit of 648. The fixture's mode 0 has four
       // planes, so a 256-colour picture has to be dithered.
       return form("PBM ",
                   {{"BMHD", bmhd(650, 1, 8, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(650)}});
     },
     "Error 12\n", "too wide for the 16-colour dithering: rows of 650 bytes, and it takes at most 648", true},
    {"compressed body writes past its block",
     [] {
       Bytes body;
       // In this packing a count byte of 0x81 repeats the next byte 128 times, so 400 packets give
       // 51200 bytes. The picture has room for only 2 bytes x 4 planes x 2 rows = 16.
       for (int i = 0; i < 400; ++i) body.insert(body.end(), {0x81, 0x55});  // 51200 bytes
       return form("ILBM", {{"BMHD", bmhd(16, 2, 4, 1)}, {"CMAP", Bytes(48)}, {"BODY", body}});
     },
     "Error 12\n", "the \"BODY\" is damaged", false},
    {"compressed body reads past its input",
     [] {
       // The count 0x7F announces 128 literal bytes, but only two follow.
       return form("ILBM",
                   {{"BMHD", bmhd(16, 2, 4, 1)}, {"CMAP", Bytes(48)}, {"BODY", Bytes{0x7F, 1, 2}}});
     },
     "Error 12\n", "the \"BODY\" is damaged", false},
    {"NONE stored length is not its unpacked length",
     [] { return make_record("NONE", "bad.lbm", Bytes(40), 80); }, "Error 12\n",
     "stores 40 bytes but its unpacked length is 80", false},
    {"LZSS stream longer than its block that overruns it",
     [] { return make_record("LZSS", "bad.lbm", Bytes(3000, 0xFF), 10); }, "Error 12\n",
     "the \"LZSS\" stream is damaged", false},
    {"stored length beyond the file",
     [] {
       Bytes r = make_record("RLE ", "bad.lbm", Bytes{0, 1}, 1);
       // Offset 6, after the tag and the CRC, is the low byte of the stored length; the record
       // really holds 2 bytes.
       r[6] = 0x40;  // stored 64
       return r;
     },
     "Error 12\n", "64 stored bytes run past the end of the file", false},
    {"RLE stream writes past its block",
     [] {
       return make_record("RLE ", "bad.lbm", Bytes{0x81, 7, 0x81, 7}, 100);
     },
     "Error 12\n", "the \"RLE \" stream is damaged", false},
    {"LZSS stream without an end word",
     [] {
       return make_record("LZSS", "bad.lbm", Bytes{0xFF, 0xFF, 1, 2, 3}, 16);
     },
     "Error 12\n", "the \"LZSS\" stream is damaged", false},
    {"LZSS match before the output's start",
     [] {
       return make_record("LZSS", "bad.lbm", Bytes{0x00, 0x00, 0x05, 0x00, 0, 0}, 16);
     },
     "Error 12\n", "the \"LZSS\" stream is damaged", false},
    {"256-colour LZSS block whose rows exceed the dithering",
     [] {
       // The block is consistent in itself, with 700 pixels in a row of 700 bytes, so only the
       // dithering limit can refuse it.
       Bytes blk = make_image_block(700, 1, 700, std::vector<Rgb>(256), Bytes(700, 1));
       return make_record("LZSS", "bad.lbm", lzss_stream(blk), uint32_t(blk.size()));
     },
     "Error 12\n", "too wide for the 16-colour dithering: rows of 700 bytes, and it takes at most 648", true},
    {"256-colour LZSS block shorter than its pixels",
     [] {
       // 64 rows of 64 bytes need 4096 bytes of pixels, and the block carries 100.
       Bytes blk = make_image_block(64, 64, 64, std::vector<Rgb>(256), Bytes(100, 1));
       return make_record("LZSS", "bad.lbm", lzss_stream(blk), uint32_t(blk.size()));
     },
     "Error 12\n", "fewer than its 64 x 64 pixels need", false},
    {"PCX xmax below xmin",
     [] {
       // From offset 4 the words are xmin, ymin, xmax and ymax: this sets xmin 9, ymin 0 and xmax
       // 3.
       return pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 4, {9, 0, 0, 0, 3, 0});
     },
     "Error 12\n", "window runs backwards", false},
    {"PCX ymax below ymin",
     [] {
       // Starts at ymin: ymin becomes 9, xmax stays at 15 for the 16 pixels, and ymax becomes 3.
       return pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 6, {9, 0, 15, 0, 3, 0});
     },
     "Error 12\n", "window runs backwards", false},
    {"PCX no bytes per line",
     [] {
       // Offset 66 holds the bytes per line of one plane.
       return pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 66, {0, 0});
     },
     "Error 12\n", "0 bytes per line", false},
    {"PCX 8 bits in 3 planes",
     [] { return pcx_patch(make_pcx(small(), 8, 1, grey_palette(16)), 65, {3}); }, "Error 12\n",
     "24-bit PCX is not a palette picture", true},
    {"PCX 9 planes", [] { return pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 65, {9}); },
     "Error 12\n", "PCX of 9 planes", true},
    {"PCX shorter than its header",
     [] {
       Bytes f = make_pcx(small(), 1, 4, grey_palette(16));
       f.resize(100);
       return f;
     },
     "Error 12\n", "shorter than the 128-byte PCX header", false},
    {"PCX run byte at the end of the data",
     [] {
       Bytes f = make_pcx(small(), 1, 1, grey_palette(16));
       f.resize(128);
       // 0xC5 has its top two bits set, which marks a run of 5, but the value byte is missing.
       // Nothing is unpacked, hence 0 of the 2 x 3 = 6 bytes.
       f.push_back(0xC5);
       return f;
     },
     "Error 12\n", "PCX data ends after 0 of 6 bytes", false},
    {"PCX of four planes whose data ends early",
     [] {
       Bytes f = make_pcx(make_pixels(64, 8, 16, 2), 1, 4, grey_palette(16));
       f.resize(128 + 100);  // of 4 x 8 x 8 = 256 picture bytes
       return f;
     },
     "Error 12\n", "PCX data ends after", false},
    {"8-bit PCX whose data ends early",
     [] {
       Bytes f = make_pcx(make_pixels(40, 10, 256, 3), 8, 1, {}, grey_palette(256));
       f.resize(128 + 200);  // of 400 picture bytes; the colour table is gone too
       return f;
     },
     "Error 12\n", "PCX data ends after", false},
    // Raw data and records are pictures only when their image header describes one.
    {"PCX of 4 bits in one plane, taken as raw data",
     [] {
       // Sets 4 bits a pixel at offset 3 and 1 plane at offset 65, leaving the version and
       // encoding alone.
       return pcx_patch(pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 3, {4}), 65, {1});
     },
     "Error 12\n", "PCX of 4 bits a pixel in 1 plane (version 5, encoding 1) is not read", true},
    {"PCX of encoding 0, taken as raw data",
     [] { return pcx_patch(make_pcx(small(), 1, 4, grey_palette(16)), 2, {0}); }, "Error 12\n",
     "encoding 0) is not read", true},
    {"raw data whose header gives 300 colours",
     [] { return make_image_block(8, 2, 2, std::vector<Rgb>(300), Bytes(8)); }, "Error 12\n",
     "raw data, no picture: its image header gives 300 colours", true},
    {"NONE record whose header gives no pixels",
     [] {
       Bytes blk = make_image_block(0, 2, 2, grey_palette(16), Bytes(8));
       return make_record("NONE", "bad.lbm", blk, uint32_t(blk.size()));
     },
     "Error 12\n", "the \"NONE\" record is no picture: its image header gives 0 x 2 pixels", true},
    {"RLE record whose rows are too short for its width",
     [] {
       // In planes, 64 pixels need 8 bytes a row. The 16 data bytes do match 2-byte rows in four
       // planes, so the row length is what gets refused.
       Bytes blk = make_image_block(64, 2, 2, grey_palette(16), Bytes(16));
       return make_record("RLE ", "bad.lbm", rle_stream(blk), uint32_t(blk.size()));
     },
     "Error 12\n", "rows of 2 bytes cannot hold 64 pixels", true},
    {"256-colour LZSS block whose rows are shorter than its width",
     [] {
       // With 256 colours a pixel takes a whole byte, so 16 pixels need rows of 16 bytes.
       Bytes blk = make_image_block(16, 2, 8, std::vector<Rgb>(256), Bytes(16, 1));
       return make_record("LZSS", "bad.lbm", lzss_stream(blk), uint32_t(blk.size()));
     },
     "Error 12\n", "rows of 8 bytes cannot hold 16 pixels of 256 colours", true},
    {"picture larger than the arena",
     [] {
       // Eight planes of 8000 rows of 1000 bytes come to 64,000,000 bytes. The expected code is 2,
       // for memory, although the BODY is far too short as well.
       return form("ILBM",
                   {{"BMHD", bmhd(8000, 8000, 8, 0)}, {"CMAP", Bytes(6)}, {"BODY", Bytes(8)}});
     },
     "Error 2\n", "no memory for a block of", false},
};

// The parameter is an index into kRefusals.
class Refused : public LoaderTest, public ::testing::WithParamInterface<size_t> {};

// Loads the bad file, checks the report and the state left behind, then loads and writes a good
// picture on the same machine. No reset comes between, so anything the refusal left wrong can show
// up in the second half.
TEST_P(Refused, ReportsAndTheNextPictureStillConverts) {
  const Refusal& r = kRefusals[GetParam()];
  SCOPED_TRACE(r.what);
  put("bad.lbm", r.file());
  put("good.lbm", good_ilbm());
  std::string out;
  EXPECT_EQ(load("bad.lbm", &out), -1);
  EXPECT_EQ(out, r.report);
  const ResRefusal& why = res_last_refusal();
  // Skips the 6 characters of "Error "; the conversion stops at the line end, so "Error 12\n"
  // gives 12.
  EXPECT_EQ(why.code, std::stoi(std::string(r.report).substr(6)));
  EXPECT_NE(std::string(why.reason).find(r.reason), std::string::npos) << why.reason;
  EXPECT_EQ(why.unsupported, r.unsupported) << why.reason;
  const int e = entry_of("bad.lbm");
  // Even a refused load leaves an index entry for the name. The assertion also guards the use of e
  // as an index in the next line.
  ASSERT_GE(e, 0);
  EXPECT_TRUE(pack_index.handle[e] == 0 || pack_index.handle[e] == PACK_NO_COPY);
  EXPECT_EQ(res_file, -1);
  EXPECT_EQ(dos_get_drive(), DRIVE_C);
  EXPECT_EQ(mem_check(), nullptr);

  BlockHandle h = load("good.lbm", &out);
  EXPECT_GE(h, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(res_last_refusal().code, 0);  // a load that succeeds clears the record
  EXPECT_STREQ(res_last_refusal().reason, "");
  // Written over the file it was loaded from, so the comparison below reads the writer's output
  // and not the input.
  EXPECT_EQ(write(h, "good.lbm", &out), 0);
  EXPECT_EQ(out, "");
  uint8_t carry[9];
  carry_of(BmhdExtra{}, carry);
  const Bytes want = ref_ilbm_file(small(), cmap16(grey_palette(16)), carry);
  // Only the length of the reference is compared; bytes the writer may put after it are not
  // checked here.
  EXPECT_EQ(read_file(dir.file("good.lbm")).substr(0, want.size()),
            std::string(want.begin(), want.end()));
}

// The end of the range is excluded and comes from the table's size, so a new row is tested without
// a change here.
INSTANTIATE_TEST_SUITE_P(Inputs, Refused,
                         ::testing::Range(size_t(0), sizeof kRefusals / sizeof kRefusals[0]));

// The writer refuses blocks it cannot read as pictures, and files it cannot write.
TEST_F(LoaderTest, WriterRefusesBlocksThatPromiseMoreThanTheyHold) {
  // Raw data whose first words read as a header of a large picture.
  Bytes raw = make_image_block(320, 200, 40, {}, Bytes(64, 0xAB));
  // The header promises 200 rows of 40 bytes, 8000 for even one plane, over 64 bytes of data. With
  // this first byte the file still loads, and it is the writer that must refuse it.
  raw[0] = 'x';
  put("raw.lbm", raw);
  std::string out;
  BlockHandle h = load("raw.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(write(h, "out.lbm", &out), -1);
  EXPECT_EQ(out, "Error 12\n");
  EXPECT_FALSE(file_exists(dir.file("out.lbm")));
  mem_free(h);
  // A record holding such a header.
  raw[0] = 0;
  // Stored and unpacked lengths agree, so the record itself is in order and loads; only the header
  // inside it promises too much.
  put("rec.lbm", make_record("NONE", "rec.lbm", raw, uint32_t(raw.size())));
  h = load("rec.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(write(h, "out.lbm", &out), -1);
  EXPECT_EQ(out, "Error 12\n");
}

// The writer writes no picture of 0 pixels and none whose rows are shorter than the display
// layout's; the file at the name is left as it was.
TEST_F(LoaderTest, WriterRefusesBlocksThatAreNoPictureInTheDisplayLayout) {
  struct Case {
    const char* what;
    Bytes record;
    int mode;
  };
  // Two rows of 2 bytes in four planes make the 16 data bytes. It fits the four-plane layout, but
  // mode 3 is chunky and 16 pixels there need 16 bytes a row.
  const Bytes planar = make_image_block(16, 2, 2, grey_palette(16), Bytes(16, 0x5A));
  const Case cases[] = {
      {"an empty record", make_record("NONE", "x.lbm", {}, 0), 0},
      {"a record shorter than a header", make_record("NONE", "x.lbm", Bytes{1, 2, 3}, 3), 0},
      {"four-plane rows in the chunky layout",
       make_record("NONE", "x.lbm", planar, uint32_t(planar.size())), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Chosen before the load, so that the block is loaded and written under the same display
    // layout.
    mode_select(c.mode);
    put("x.lbm", c.record);
    std::string out;
    const BlockHandle h = load("x.lbm", &out);
    ASSERT_GE(h, 1);
    // Writes to the name it was loaded from, so the read below shows that the refusal came before
    // the file was touched.
    EXPECT_EQ(write(h, "x.lbm", &out), -1);
    EXPECT_EQ(out, "Error 12\n");
    EXPECT_EQ(read_file(dir.file("x.lbm")), std::string(c.record.begin(), c.record.end()));
    mem_free(h);
  }
}

// -1, which load returns for a refused file, and an unused handle give different codes, and
// neither may leave a file behind.
TEST_F(LoaderTest, WriterMakesNoFileForAHandleWithoutAddress) {
  std::string out;
  EXPECT_EQ(write(-1, "none.lbm", &out), -1);
  EXPECT_EQ(out, "Error 3\n");
  EXPECT_EQ(write(77, "none.lbm", &out), -1);  // in range, not in use
  EXPECT_EQ(out, "Error 8\n");
  EXPECT_FALSE(file_exists(dir.file("none.lbm")));
}

TEST_F(LoaderTest, WriterReportsFailedAndShortWrites) {
  put("good.lbm", good_ilbm());
  std::string out;
  BlockHandle h = load("good.lbm", &out);
  ASSERT_GE(h, 1);
  for (PlatFault f : {FAULT_WRITE, FAULT_SHORT_WRITE}) {
    for (uint32_t n : {1u, 2u}) {  // everything up to the BODY header, the body
      // The fault hits the n-th write from here. Both cases must report the same code and close
      // the file.
      plat_fail(f, n);
      EXPECT_EQ(write(h, "out.lbm", &out), -1);
      EXPECT_EQ(out, "Error 16\n");
      EXPECT_EQ(res_file, -1);
    }
  }
  // When the open itself fails, no file may appear under the new name.
  plat_fail(FAULT_OPEN, 1);
  EXPECT_EQ(write(h, "other.lbm", &out), -1);
  EXPECT_EQ(out, "Error 16\n");
  EXPECT_FALSE(file_exists(dir.file("other.lbm")));
  // With no fault pending, the same block is written in full: the failed attempts have neither
  // freed nor spoiled it.
  EXPECT_EQ(write(h, "out.lbm", &out), 0);
}

}  // namespace
