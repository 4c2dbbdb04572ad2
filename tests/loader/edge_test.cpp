// The loader's and the writer's edge cases: reuse of a copy, shared CRCs, the full index,
// PBM detection, PCX widths and runs, reads in pieces, in-place decoding that would be
// outrun, and the writer's sizes, palette scaling, odd colour counts and longer files.
#include <algorithm>
#include <cstring>
#include <map>

#include "errors/errors.h"
#include "resource/lzss.h"
#include "tests/loader/loader_fixture.h"

namespace {

Pixels small() {
  return make_pixels(16, 3, 16, 9);
}

TEST_F(LoaderTest, ASecondLoadReusesTheCopyWithoutTouchingTheFile) {
  put("a.lbm", make_ilbm(small(), 4, grey_palette(16), true));
  std::string out;
  BlockHandle h = load("a.lbm", &out);
  ASSERT_GE(h, 1);
  mem_set_flags(h, MEM_PURGEABLE, MEM_PURGEABLE);
  ASSERT_TRUE(std::remove(dir.file("a.lbm").c_str()) == 0);
  dos_set_drive(DRIVE_D);  // no search happens, so the drive stays
  EXPECT_EQ(load("a.lbm", &out), h);
  EXPECT_EQ(out, "");
  EXPECT_EQ(block_flags[h] & MEM_PURGEABLE, 0);
  EXPECT_NE(block_flags[h] & MEM_CACHED, 0);
  EXPECT_EQ(dos_get_drive(), DRIVE_D);
}

TEST_F(LoaderTest, NamesWithOneCrcShareOneEntry) {
  std::map<uint16_t, std::string> seen;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    std::string n = "n" + std::to_string(i) + ".lbm";
    auto [it, fresh] = seen.emplace(name_crc(n.c_str()), n);
    if (!fresh) first = it->second, second = n;
  }
  put(first, make_ilbm(small(), 4, grey_palette(16), false));
  std::string out;
  BlockHandle h = load(first.c_str(), &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(load(second.c_str(), &out), h);
  EXPECT_EQ(pack_index.entry_count, 1);
}

TEST_F(LoaderTest, AFullIndexRefusesNewNamesButLoadsIndexedOnes) {
  put("a.lbm", make_ilbm(small(), 4, grey_palette(16), false));
  put("b.lbm", make_ilbm(small(), 4, grey_palette(16), false));
  std::string out;
  load("missing.lbm", &out);
  EXPECT_EQ(out, "Error 11\n");  // a name found nowhere still takes an entry
  pack_index.crc[1] = name_crc("a.lbm");
  for (int i = 2; i < PACK_ENTRIES; ++i) pack_index.crc[i] = name_crc("missing.lbm");
  pack_index.entry_count = PACK_ENTRIES;
  EXPECT_EQ(load("b.lbm", &out), -1);
  EXPECT_EQ(out, "Error 10\n");
  EXPECT_GE(load("a.lbm", &out), 1);
  EXPECT_EQ(out, "");
}

TEST_F(LoaderTest, FormTypeDecidesPbm) {
  Pixels px = make_pixels(8, 2, 16, 3);
  Bytes pbm = make_pbm(px, grey_palette(16), false);
  Bytes other = make_ilbm(px, 4, grey_palette(16), false);
  std::memcpy(other.data() + 8, "ACBM", 4);  // any other form type loads as ILBM
  put("p.lbm", pbm);
  put("o.lbm", other);
  std::string out;
  BlockHandle h = load("p.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(out, "\b|\b/");  // dithered: one spinner step per row
  EXPECT_EQ(res_dithered[h], 1);
  h = load("o.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(out, "");
  const uint8_t* b = mem_lock(h);
  Bytes want = planar4(px);
  EXPECT_EQ(Bytes(b + 62, b + 62 + want.size()), want);
}

TEST_F(LoaderTest, PcxWidthFollowsTheHeaderAndIsCappedByTheLine) {
  Pixels px = make_pixels(320, 2, 2, 4);
  put("a.lbm", make_pcx(px, 1, 1, {}, {}, 0, 10, 5));  // xmin 10, xmax 329
  Pixels wide = make_pixels(400, 1, 2, 5);
  put("b.lbm", make_pcx(wide, 1, 1, {}, {}, 40));  // 40 bytes per line: 320 pixels
  std::string out;
  BlockHandle h = load("a.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(image_header(mem_lock(h)).width, 320);
  h = load("b.lbm", &out);
  ASSERT_GE(h, 1);
  ImageHeader ih = image_header(mem_lock(h));
  EXPECT_EQ(ih.width, 320);
  EXPECT_EQ(ih.row_bytes, 40);
}

TEST_F(LoaderTest, PcxRunsOfNothingAndOfOne) {
  // One 1-bit plane of 16 pixels (2 bytes per line, 2 lines): C0 55 writes nothing and
  // takes two bytes; C1 AA writes one AA.
  Bytes f = make_pcx(make_pixels(16, 2, 2, 1), 1, 1, {});
  f.resize(128);
  f.insert(f.end(), {0xC0, 0x55, 0xC1, 0xAA, 0x0F, 0xC2, 0x3C});
  put("r.lbm", f);
  std::string out;
  BlockHandle h = load("r.lbm", &out);
  ASSERT_GE(h, 1);
  const uint8_t* b = mem_lock(h);
  // One plane of one bit becomes 0 and 15, so every plane row is the source line: rows of
  // R = 2 bytes, row 0 = AA 0F in each of the four planes, row 1 = 3C 3C.
  const uint8_t rows[] = {0xAA, 0x0F, 0xAA, 0x0F, 0xAA, 0x0F, 0xAA, 0x0F,
                          0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
  EXPECT_EQ(Bytes(b + 62, b + 62 + 16), Bytes(rows, rows + 16));
}

TEST_F(LoaderTest, RawDataIsReadInPiecesOf65520) {
  Bytes raw(200000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + 1);
  // Its first bytes are the header of a 16-colour picture, so it loads as one.
  const Bytes header = make_image_block(320, 200, 40, std::vector<Rgb>(16), {});
  std::copy(header.begin(), header.begin() + 14, raw.begin());
  put("raw.lbm", raw);
  std::string out;
  // The tag is read 1st; the pieces 65520, 65520, 65520 and 3440 are reads 2 to 5.
  plat_fail(FAULT_READ, 5);
  EXPECT_EQ(load("raw.lbm", &out), -1);
  EXPECT_EQ(out, "Error 12\n");
  plat_fail(FAULT_READ, 6);
  BlockHandle h = load("raw.lbm", &out);
  plat_fail(FAULT_READ, 0);
  ASSERT_GE(h, 1);
  EXPECT_EQ(mem_size(h), 200000u);
  EXPECT_EQ(Bytes(mem_lock(h), mem_lock(h) + raw.size()), raw);
}

TEST_F(LoaderTest, InPlaceDecodingThatWouldBeOutrunDecodesFromACopy) {
  // A compressible start, then an incompressible tail: in place, the output would overtake
  // stored bytes not yet read, as the margin is only 1024 bytes.
  Bytes data = make_image_block(8, 2, 2, {}, {});  // a picture's header, then data
  data.resize(4000);
  Rng rng(1);
  for (int i = 0; i < 12000; ++i) data.push_back(uint8_t(rng.next()));
  Bytes stream = lzss_stream(data);
  uint32_t lead = 0;
  ASSERT_EQ(lzss_measure(stream.data(), uint32_t(stream.size()), uint32_t(data.size()), &lead),
            int64_t(data.size()));
  ASSERT_GT(lead, data.size() + 1024 - stream.size());  // in place would be outrun
  put("z.lbm", make_record("LZSS", "z.lbm", stream, uint32_t(data.size())));
  std::string out;
  BlockHandle h = load("z.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Bytes(mem_lock(h), mem_lock(h) + data.size()), data);
}

Bytes with_body(const Bytes& ilbm, const Bytes& body) {
  const std::string s(ilbm.begin(), ilbm.end());
  Bytes f(ilbm.begin(), ilbm.begin() + long(s.find("BODY")));
  put_text(f, "BODY");
  put_be32(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  f[30] = 1;  // compression: byte runs
  const uint32_t form = uint32_t(f.size() - 8);
  for (int i = 0; i < 4; ++i) f[4 + size_t(i)] = uint8_t(form >> (24 - 8 * i));
  return f;
}

// However poorly a picture compresses, it loads: its stored bytes are read aside, so its
// block need not hold them (each stream here is longer than its block's plan).
TEST_F(LoaderTest, StreamsLongerThanTheirBlocksLoad) {
  Pixels noise;
  noise.width = 320;
  noise.height = 200;
  Rng rng(77);
  for (int i = 0; i < 320 * 200; ++i) noise.index.push_back(uint8_t(rng.next()));
  const auto table = fixture_palette(256, 5);
  const Bytes pcx = make_pcx(noise, 8, 1, {}, table);
  ASSERT_GT(pcx.size() - 128, 64000u + 2 * 2048);
  put("pcx.lbm", pcx);

  const Pixels px16 = make_pixels(320, 200, 16, 78);
  const Bytes blk =
      make_image_block(320, 200, 40, palette_to6(fixture_palette(16, 6)), planar4(px16));
  const Bytes lz_stream = lzss_stream(blk);  // random 16-colour planes hardly compress
  ASSERT_GT(lz_stream.size(), blk.size() + 1024);
  put("lz.lbm", make_record("LZSS", "lz.lbm", lz_stream, uint32_t(blk.size())));
  const Bytes rle = literal_runs(blk);
  put("rle.lbm", make_record("RLE ", "rle.lbm", rle, uint32_t(blk.size())));
  const Bytes body = literal_runs(planar4(px16));
  ASSERT_GT(body.size(), blk.size() + 2 * 1024);
  put("ilbm.lbm", with_body(make_ilbm(px16, 4, fixture_palette(16, 6), false), body));

  std::string out;
  BlockHandle h = load("pcx.lbm", &out);
  ASSERT_GE(h, 1);
  ASSERT_EQ(write(h, "pcx.lbm", &out), 0);
  const uint8_t zero[9] = {};
  const Bytes want = ref_ilbm_file(ref_dither(noise, 320, palette_to6(table)), cmap16({}), zero);
  EXPECT_EQ(read_file(dir.file("pcx.lbm")), std::string(want.begin(), want.end()));
  for (const char* n : {"lz.lbm", "rle.lbm"}) {
    SCOPED_TRACE(n);
    h = load(n, &out);
    ASSERT_GE(h, 1);
    EXPECT_EQ(Bytes(mem_lock(h), mem_lock(h) + blk.size()), blk);
  }
  h = load("ilbm.lbm", &out);
  ASSERT_GE(h, 1);
  const Bytes planes = planar4(px16);
  EXPECT_EQ(Bytes(mem_lock(h) + 62, mem_lock(h) + 62 + planes.size()), planes);
}

// masking 1 puts a mask plane row after each row's planes; it is skipped, compressed or
// not, in a layout converted or decoded into place. Other masking kinds carry no plane.
TEST_F(LoaderTest, MaskPlanesAreSkipped) {
  const Pixels px = make_pixels(21, 5, 16, 4);
  struct Case {
    uint8_t planes, masking;
    bool compressed;
    int mode;
  };
  const Case cases[] = {{4, 1, false, 0}, {4, 1, true, 0},  {2, 1, false, 0}, {2, 1, true, 0},
                        {4, 1, true, 3},  {3, 1, false, 3}, {4, 2, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.planes) << " planes, masking " << int(c.masking)
                 << (c.compressed ? ", compressed" : "") << ", mode " << c.mode);
    mode_select(c.mode);
    Pixels p = px;
    for (auto& v : p.index) v = uint8_t(v & ((1 << c.planes) - 1));
    BmhdExtra masked;
    masked.masking = c.masking;
    put("m.lbm", make_ilbm(p, c.planes, grey_palette(16), c.compressed, masked));
    put("p.lbm", make_ilbm(p, c.planes, grey_palette(16), c.compressed));
    std::string out;
    const BlockHandle m = load("m.lbm", &out);
    ASSERT_GE(m, 1);
    EXPECT_EQ(out, "");
    const Bytes got(mem_lock(m), mem_lock(m) + mem_size(m));
    mem_free(m);
    const BlockHandle plain = load("p.lbm", &out);
    ASSERT_GE(plain, 1);
    EXPECT_EQ(got, Bytes(mem_lock(plain), mem_lock(plain) + mem_size(plain)));
    mem_free(plain);
  }
}

// In a chunky mode an 8-bit PCX keeps its values, so its own 256-colour table becomes the
// block's palette (and the written PBM's); without the table it keeps the 16-colour one.
TEST_F(LoaderTest, EightBitPcxInAChunkyModeTakesItsColourTable) {
  mode_select(3);
  const Pixels px = make_pixels(7, 3, 256, 8);
  const auto table = fixture_palette(256, 9);
  put("t.lbm", make_pcx(px, 8, 1, fixture_palette(16, 10), table));
  Bytes bare = make_pcx(px, 8, 1, fixture_palette(16, 10));
  put("n.lbm", bare);
  std::string out;
  BlockHandle h = load("t.lbm", &out);
  ASSERT_GE(h, 1);
  const uint8_t* b = mem_lock(h);
  EXPECT_EQ(image_header(b).colours, 256);
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(b[14 + 3 * i], table[i].r >> 2);
    EXPECT_EQ(b[16 + 3 * i], table[i].b >> 2);
  }
  EXPECT_EQ(Bytes(b + 782, b + 782 + 24), chunky(px));
  ASSERT_EQ(write(h, "t.lbm", &out), 0);
  const std::string f = read_file(dir.file("t.lbm"));
  ASSERT_EQ(f.substr(40, 8), std::string("CMAP\0\0\x03\0", 8));
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(uint8_t(f[48 + 3 * i + 1]), table[i].g & 0xFC);

  h = load("n.lbm", &out);
  ASSERT_GE(h, 1);
  b = mem_lock(h);
  EXPECT_EQ(image_header(b).colours, 16);
  EXPECT_EQ(Bytes(b + 14, b + 62), Bytes(&display_palette[0][0], &display_palette[0][0] + 48));
  EXPECT_EQ(Bytes(b + 62, b + 62 + 24), chunky(px));
}

// A one- or two-plane picture with its own palette keeps its colours: the writer puts each
// at the display index its value became. A one-plane PCX takes the display palette, whose
// 0 and 15 are already its black and white.
TEST_F(LoaderTest, OneAndTwoPlanePicturesKeepTheirColours) {
  struct Case {
    const char* what;
    bool pcx;
    uint8_t planes;
    int mode;
    uint8_t moved[4];  // display index of each source value
    bool own_colours;
  };
  const Case cases[] = {
      {"ILBM, 1 plane", false, 1, 0, {0, 15}, true},
      {"ILBM, 2 planes", false, 2, 0, {8, 11, 12, 15}, true},
      {"PCX, 2 planes", true, 2, 0, {8, 11, 12, 15}, true},
      {"PCX, 1 plane", true, 1, 0, {0, 15}, false},
      {"ILBM, 1 plane, chunky", false, 1, 3, {0, 15}, true},
      {"ILBM, 2 planes, chunky", false, 2, 3, {0, 1, 2, 3}, true},
  };
  const auto pal = fixture_palette(4, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mode_select(c.mode);
    const Pixels px = make_pixels(16, 2, 1u << c.planes, 12);
    put("x.lbm",
        c.pcx ? make_pcx(px, 1, c.planes, pal)
              : make_ilbm(px, c.planes,
                          std::vector<Rgb>(pal.begin(), pal.begin() + (1 << c.planes)), false));
    std::string out;
    const BlockHandle h = load("x.lbm", &out);
    ASSERT_GE(h, 1);
    ASSERT_EQ(write(h, "out.lbm", &out), 0);
    mem_free(h);
    const std::string f = read_file(dir.file("out.lbm"));
    const uint32_t n = uint32_t(uint8_t(f[47])) / 3;
    ASSERT_GT(n, *std::max_element(c.moved, c.moved + (1 << c.planes)));
    // The colour a reader gives each pixel value that occurs.
    for (uint32_t v = 0; v < (1u << c.planes); ++v) {
      const uint8_t i = c.moved[v];
      const Rgb want =
          c.own_colours
              ? Rgb{uint8_t(pal[v].r & 0xFC), uint8_t(pal[v].g & 0xFC), uint8_t(pal[v].b & 0xFC)}
              : Rgb{uint8_t(ref_display_palette[i].r << 2), uint8_t(ref_display_palette[i].g << 2),
                    uint8_t(ref_display_palette[i].b << 2)};
      EXPECT_EQ(uint8_t(f[48 + 3 * i]), want.r) << v;
      EXPECT_EQ(uint8_t(f[49 + 3 * i]), want.g) << v;
      EXPECT_EQ(uint8_t(f[50 + 3 * i]), want.b) << v;
    }
  }
}

// Every byte a written file can hold is one the load defined or zeroed: a "NONE" record
// whose header promises a few bytes more than it stores gets zeros there, never the bytes
// a block before it left in the arena.
TEST_F(LoaderTest, NoStaleBytesReachAFile) {
  const BlockHandle old = mem_alloc(64);
  ASSERT_GE(old, 1);
  std::memset(mem_lock(old), 0xAB, 64);
  mem_free(old);
  // 16 x 1 in four planes: 8 pixel bytes promised, 3 stored; the block rounds 17 up to 32.
  Bytes blk = make_image_block(16, 1, 2, {}, Bytes{1, 2, 3});
  put("n.lbm", make_record("NONE", "n.lbm", blk, uint32_t(blk.size())));
  std::string out;
  const BlockHandle h = load("n.lbm", &out);
  ASSERT_GE(h, 1);
  ASSERT_EQ(write(h, "n.lbm", &out), 0);
  EXPECT_EQ(read_file(dir.file("n.lbm")).substr(104), std::string("\1\2\3\0\0\0\0\0", 8));
}

// Every free byte of the conventional arena set to a pattern (its complement with invert),
// as the blocks of earlier pictures leave it.
void fill_free_arena(uint8_t invert) {
  for (int h = 0; !(block_flags[h] & MEM_END); h = block_next[h]) {
    if (!(block_flags[h] & MEM_FREE)) continue;
    const uint32_t size = mem_size(BlockHandle(h));
    uint8_t* p = plat_conventional(block_addr[h], size);
    for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t((i * 37 + (i >> 8) * 11 + 5) ^ invert);
  }
}

Pixels first_rows(const Pixels& p, uint16_t rows) {
  Pixels q = p;
  q.height = rows;
  q.index.resize(size_t(p.width) * rows);
  return q;
}

// The file with the height its BMHD gives changed.
Bytes with_height(Bytes iff, uint16_t height) {
  const std::string s(iff.begin(), iff.end());
  const size_t at = s.find("BMHD") + 10;
  iff[at] = uint8_t(height >> 8);
  iff[at + 1] = uint8_t(height);
  return iff;
}

// A block the load writes only in part (a stream or a body that ends short, a picture
// decoded into place or converted, a block that grows or is rounded to a paragraph) is the
// same whatever the arena held: loaded over a pattern, it equals the block of the same
// resource spelt out whole (the short part as zeros) loaded over the pattern's complement,
// byte for byte up to the block's end.
TEST_F(LoaderTest, APartlyWrittenBlockHoldsNothingOfTheArena) {
  // 24 x 6 pixels; a short file stores the first 4 rows, its header promising all 6, whose
  // last two are colour 0.
  Pixels whole = make_pixels(24, 6, 256, 21);
  std::fill(whole.index.begin() + 24 * 4, whole.index.end(), 0);
  const auto mask = [](Pixels p, uint8_t m) {
    for (auto& v : p.index) v &= m;
    return p;
  };
  const Pixels p16 = mask(whole, 15), p2 = mask(whole, 1);
  // The picture's first `rows` rows, the header promising all 6.
  const auto ilbm = [&](const Pixels& p, uint8_t planes, bool packed, uint8_t masking,
                        uint16_t rows) {
    BmhdExtra extra;
    extra.masking = masking;
    const auto pal = grey_palette(1u << planes);
    return with_height(make_ilbm(first_rows(p, rows), planes, pal, packed, extra), 6);
  };
  const auto pbm = [&](bool packed, uint16_t rows) {
    return with_height(make_pbm(first_rows(whole, rows), fixture_palette(256, 3), packed), 6);
  };
  // 16 x 3 pixels in four planes: 14 + 48 + 24 = 86 bytes, its last 8 short in a record.
  const Bytes blk = planar_block(make_pixels(16, 3, 16, 8), palette_to6(fixture_palette(16, 8)));
  Bytes cut = blk;
  std::fill(cut.end() - 8, cut.end(), 0);
  const Bytes stored(blk.begin(), blk.end() - 8);
  // A 256-colour block 3 pixels wide in an "LZSS" record: its block grows to be dithered.
  const Bytes narrow =
      chunky_block(make_pixels(3, 300, 256, 9), palette_to6(fixture_palette(256, 9)));
  struct Case {
    const char* what;
    int mode;
    Bytes part, whole;
  };
  const Case cases[] = {
      {"LZSS record whose stream ends short", 0,
       make_record("LZSS", "x.lbm", lzss_stream(stored), uint32_t(blk.size())),
       make_record("NONE", "x.lbm", cut, uint32_t(cut.size()))},
      {"RLE record whose stream ends short", 0,
       make_record("RLE ", "x.lbm", rle_stream(stored), uint32_t(blk.size())),
       make_record("NONE", "x.lbm", cut, uint32_t(cut.size()))},
      {"raw image block of 86 bytes", 0, blk, blk},
      {"LZSS record of a narrow 256-colour block, grown and dithered", 0,
       record_of("LZSS", "x.lbm", narrow), record_of("LZSS", "x.lbm", narrow)},
      {"plain ILBM, 4 planes, decoded into place", 0, ilbm(p16, 4, false, 0, 4),
       ilbm(p16, 4, false, 0, 6)},
      {"compressed ILBM, 4 planes, decoded into place", 0, ilbm(p16, 4, true, 0, 4),
       ilbm(p16, 4, true, 0, 6)},
      {"plain ILBM, 1 plane, converted", 0, ilbm(p2, 1, false, 0, 4), ilbm(p2, 1, false, 0, 6)},
      {"plain masked ILBM, 4 planes", 0, ilbm(p16, 4, false, 1, 4), ilbm(p16, 4, false, 1, 6)},
      {"compressed ILBM, 4 planes, expanded to chunky", 3, ilbm(p16, 4, true, 0, 4),
       ilbm(p16, 4, true, 0, 6)},
      {"plain PBM, dithered", 0, pbm(false, 4), pbm(false, 6)},
      {"compressed PBM, decoded into place", 3, pbm(true, 4), pbm(true, 6)},
      {"PCX, 4 planes, decoded into place", 0, make_pcx(p16, 1, 4, fixture_palette(16, 4)),
       make_pcx(p16, 1, 4, fixture_palette(16, 4))},
      {"PCX, 8 bits, dithered", 0, make_pcx(whole, 8, 1, {}, fixture_palette(256, 4)),
       make_pcx(whole, 8, 1, {}, fixture_palette(256, 4))},
  };
  const auto block_of_file = [&](const Bytes& file, uint8_t invert) {
    put("x.lbm", file);
    fill_free_arena(invert);
    std::string out;
    const BlockHandle h = load("x.lbm", &out);
    EXPECT_GE(h, 1);
    if (h < 1) return Bytes{};
    const Bytes got(mem_lock(h), mem_lock(h) + mem_size(h));
    mem_free(h);
    return got;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mode_select(c.mode);
    const Bytes want = block_of_file(c.whole, 0xFF);
    EXPECT_EQ(block_of_file(c.part, 0x00), want);
  }
}

TEST_F(LoaderTest, Only256ColourLzssBlocksAreDithered) {
  Pixels px = make_pixels(8, 2, 256, 6);
  std::vector<Rgb> pal(256, Rgb{10, 10, 10});
  Bytes blk = make_image_block(8, 2, 8, pal, chunky(px));
  put("n.lbm", make_record("NONE", "n.lbm", blk, uint32_t(blk.size())));
  put("r.lbm", make_record("RLE ", "r.lbm", rle_stream(blk), uint32_t(blk.size())));
  std::string out;
  for (const char* n : {"n.lbm", "r.lbm"}) {
    BlockHandle h = load(n, &out);
    ASSERT_GE(h, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Bytes(mem_lock(h), mem_lock(h) + blk.size()), blk);
    EXPECT_EQ(mem_size(h), (blk.size() + 15) & ~size_t(15));  // never resized
  }
}

// ---- the writer

// An image block in the four-plane layout made by hand.
BlockHandle block_of(uint16_t w, uint16_t h, const std::vector<Rgb>& pal6, uint8_t fill) {
  const uint32_t r = ((w + 15u) >> 3) & ~1u;
  Bytes blk = make_image_block(w, h, uint16_t(r), pal6, Bytes(size_t(4) * r * h, fill));
  BlockHandle b = mem_alloc(uint32_t(blk.size()));
  std::memcpy(mem_lock(b), blk.data(), blk.size());
  return b;
}

TEST_F(LoaderTest, A320By200PictureIs32104Bytes) {
  BlockHandle b = block_of(320, 200, std::vector<Rgb>(16, Rgb{63, 42, 21}), 0x5A);
  std::string out;
  ASSERT_EQ(write(b, "big.lbm", &out), 0);
  std::string f = read_file(dir.file("big.lbm"));
  ASSERT_EQ(f.size(), 32104u);
  EXPECT_EQ(f.substr(0, 12), std::string("FORM\0\0\x7D\x60ILBM", 12));  // 32096
  // Components 63, 42, 21 are written as 252, 168, 84; the block keeps 63, 42, 21.
  EXPECT_EQ(f.substr(48, 3), "\xFC\xA8\x54");
  EXPECT_EQ(mem_lock(b)[14], 63);
  EXPECT_EQ(mem_lock(b)[15], 42);
  EXPECT_EQ(mem_lock(b)[16], 21);
  EXPECT_EQ(f.substr(96, 8), std::string("BODY\0\0\x7D\x00", 8));
  EXPECT_EQ(f.substr(104), std::string(32000, '\x5A'));
}

TEST_F(LoaderTest, AShortPaletteTakesTheDisplayColoursAndLeavesThePixels) {
  BlockHandle b = block_of(16, 1, {{1, 2, 3}, {4, 5, 6}}, 0xC3);
  const Bytes before(mem_lock(b), mem_lock(b) + 14 + 6 + 8);
  std::string out;
  ASSERT_EQ(write(b, "s.lbm", &out), 0);
  std::string f = read_file(dir.file("s.lbm"));
  EXPECT_EQ(f.substr(48, 6), "\x04\x08\x0C\x10\x14\x18");
  for (int i = 2; i < 16; ++i) {
    const Rgb& d = ref_display_palette[i];
    EXPECT_EQ(f.substr(48 + 3 * size_t(i), 3),
              std::string({char(d.r << 2), char(d.g << 2), char(d.b << 2)}));
  }
  EXPECT_EQ(f.substr(104), std::string(8, '\xC3'));
  EXPECT_EQ(Bytes(mem_lock(b), mem_lock(b) + before.size()), before);
}

TEST_F(LoaderTest, OddColourCountInThe256ColourLayoutGetsAPadByte) {
  mode_select(3);
  Bytes blk = make_image_block(3, 2, 4, std::vector<Rgb>(5, Rgb{1, 1, 1}), Bytes(8, 9));
  BlockHandle b = mem_alloc(uint32_t(blk.size()));
  std::memcpy(mem_lock(b), blk.data(), blk.size());
  std::string out;
  ASSERT_EQ(write(b, "pbm.lbm", &out), 0);
  std::string f = read_file(dir.file("pbm.lbm"));
  EXPECT_EQ(f.substr(8, 4), "PBM ");
  EXPECT_EQ(f.substr(40, 8), std::string("CMAP\0\0\0\x0F", 8));
  EXPECT_EQ(f[48 + 15], '\0');
  EXPECT_EQ(f.substr(64, 8), std::string("BODY\0\0\0\x08", 8));
  EXPECT_EQ(f.size(), 8u + 48 + 15 + 1 + 8);
  EXPECT_EQ(f.substr(4, 4), std::string("\0\0\0\x48", 4));  // 48 + 15 + 1 + 8
}

TEST_F(LoaderTest, WritingOverALongerFileReplacesItWhole) {
  put("long.lbm", Bytes(40000, 0xEE));
  BlockHandle b = block_of(320, 200, std::vector<Rgb>(16), 1);
  std::string out;
  ASSERT_EQ(write(b, "long.lbm", &out), 0);
  std::string f = read_file(dir.file("long.lbm"));
  EXPECT_EQ(f.size(), 32104u);  // exactly its IFF length: no old tail behind the FORM
  EXPECT_EQ(f.substr(0, 4), "FORM");
}

TEST_F(LoaderTest, ABmhdLongerThan20BytesIsReadAndSkipped) {
  Bytes f = make_ilbm(small(), 4, grey_palette(16), true);
  std::string s(f.begin(), f.end());
  const size_t at = s.find("BMHD");
  f[at + 7] = 24;
  f.insert(f.begin() + long(at) + 8 + 20, {1, 2, 3, 4});
  put("l.lbm", f);
  std::string out;
  BlockHandle h = load("l.lbm", &out);
  ASSERT_GE(h, 1);
  EXPECT_EQ(out, "");
  Bytes want = planar4(small());
  EXPECT_EQ(Bytes(mem_lock(h) + 62, mem_lock(h) + 62 + want.size()), want);
}

}  // namespace
