// A look at a file (res_inspect) against its load (res_load), in every display mode, for a
// file of every stored form and each kind of refusal, loose and in a pack: the look says
// whether it loads, with the load's code and reason, the block's size, whether it dithers
// and what its values index; and it leaves the machine as it found it.
#include <algorithm>
#include <cstring>

#include "errors/errors.h"
#include "image/picture.h"
#include "loader_fixture.h"
#include "tests/support/loader_samples.h"

namespace {

struct Seen {
  bool loads;
  uint8_t code;
  std::string reason;
  uint32_t block;
  bool dithered;
  uint8_t mark;
};

class InspectTest : public LoaderTest {
 protected:
  // False where the machine has no room for the mode's off-screen block.
  bool start(int mode) {
    engine_reset();
    plat_map_drive(DRIVE_C, dir.path().c_str());
    dos_set_drive(DRIVE_C);
    mem_init();
    const BlockHandle probe = mem_alloc(mode_offscreen_size(mode));
    if (probe < 0) return false;
    mem_free(probe);
    mode_select(mode);
    return true;
  }
  Seen loaded(const char* name) {
    std::string out;
    const BlockHandle h = load(name, &out);
    const ResRefusal& r = res_last_refusal();
    Seen s{h >= 0, r.code, r.reason, h >= 0 ? mem_size(h) : 0, h >= 0 && res_dithered[h] == 1,
           uint8_t(h >= 0 ? mem_mark(h) : 0)};
    return s;
  }
  void agree(const ResInspection& i, const Seen& s) {
    EXPECT_TRUE(i.found);
    EXPECT_EQ(i.loads, s.loads);
    EXPECT_EQ(i.refusal.code, s.code);
    EXPECT_STREQ(i.refusal.reason, s.reason.c_str());
    EXPECT_EQ(i.block_bytes, s.block);
    EXPECT_EQ(i.dithers, s.dithered);
    EXPECT_EQ(uint8_t(i.palette), s.mark);
  }
};

TEST_F(InspectTest, ALookSaysWhatTheLoadDoesInEveryMode) {
  for (const LoaderSample& sample : loader_samples()) {
    SCOPED_TRACE(sample.what);
    put("pic.lbm", sample.bytes);
    for (int mode = 0; mode < DISPLAY_MODES; ++mode) {
      SCOPED_TRACE(mode);
      con_capture_begin();
      const bool started = start(mode);
      con_capture_end();
      if (!started) continue;
      // The look runs first, on the machine the load then runs on: it must leave it as it was.
      const uint8_t drive = dos_get_drive();
      const uint16_t entries = pack_index.entry_count;
      const PictureState picture = picture_state;
      con_capture_begin();
      const ResInspection i = res_inspect("pic.lbm", mode);
      EXPECT_EQ(con_capture_end(), "");
      EXPECT_EQ(pack_index.entry_count, entries);
      EXPECT_EQ(dos_get_drive(), drive);
      EXPECT_EQ(std::memcmp(&picture_state, &picture, sizeof picture), 0);
      EXPECT_EQ(res_file, -1);
      agree(i, loaded("pic.lbm"));
      mem_shutdown();
    }
  }
}

// In a pack only the three record tags are read; the look finds the record as the load does.
TEST_F(InspectTest, ARecordInAPackIsLookedAtWhereTheIndexHasIt) {
  for (const LoaderSample& sample : loader_samples()) {
    SCOPED_TRACE(sample.what);
    Bytes pack = record_of("NONE", "first.lbm", Bytes(40, 7));
    Bytes second = sample.bytes;
    if (std::memcmp(second.data(), "NONE", 4) != 0 && std::memcmp(second.data(), "LZSS", 4) != 0 &&
        std::memcmp(second.data(), "RLE ", 4) != 0)
      second = record_of("NONE", "pic.lbm", sample.bytes);
    // The record's CRC names it in the index.
    const uint16_t crc = name_crc("pic.lbm");
    second[4] = uint8_t(crc);
    second[5] = uint8_t(crc >> 8);
    pack.insert(pack.end(), second.begin(), second.end());
    put("game.res", pack);
    for (int mode : {0, 3}) {
      SCOPED_TRACE(mode);
      start(mode);
      std::string out;
      con_capture_begin();
      ASSERT_EQ(res_add_pack("game.res"), 0);
      con_capture_end();
      const ResInspection i = res_inspect("pic.lbm", mode);
      EXPECT_EQ(i.pack, 1);
      EXPECT_EQ(i.entry, 1);
      agree(i, loaded("pic.lbm"));
      mem_shutdown();
    }
  }
}

TEST_F(InspectTest, WhatTheHeaderSays) {
  const Pixels px = make_pixels(21, 5, 16, 3);
  BmhdExtra masked;
  masked.masking = 1;
  put("a.lbm", make_ilbm(px, 4, fixture_palette(16, 1), true, masked));
  put("b.pcx", make_pcx(make_pixels(9, 2, 256, 4), 8, 1, fixture_palette(16, 1),
                        fixture_palette(256, 2)));
  put("c.res", record_of("RLE ", "x", make_image_block(21, 5, 4, {}, planar4(px))));
  put("d.bin", Bytes(300, 0xAB));
  const struct {
    const char* name;
    StoredForm form;
    const char* form_name;
    uint16_t width, height;
    uint8_t planes, bits;
    uint16_t colours;
    bool pcx_table, masked, compressed, image_block;
  } cases[] = {
      {"a.lbm", FORM_IFF, "ILBM", 21, 5, 4, 1, 16, false, true, true, false},
      {"b.pcx", FORM_PCX, "PCX", 9, 2, 1, 8, 256, true, false, true, false},
      {"c.res", FORM_RLE, "RLE record", 21, 5, 4, 1, 0, false, false, true, true},
      {"d.bin", FORM_RAW, "raw data", 0, 0, 0, 0, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResInspection i = res_inspect(c.name, 0);
    EXPECT_EQ(i.form, c.form);
    EXPECT_STREQ(i.form_name, c.form_name);
    EXPECT_EQ(i.width, c.width);
    EXPECT_EQ(i.height, c.height);
    EXPECT_EQ(i.planes, c.planes);
    EXPECT_EQ(i.bits, c.bits);
    EXPECT_EQ(i.colours, c.colours);
    EXPECT_EQ(i.pcx_table, c.pcx_table);
    EXPECT_EQ(i.masked, c.masked);
    EXPECT_EQ(i.compressed, c.compressed);
    EXPECT_EQ(i.image_block, c.image_block);
  }
  EXPECT_FALSE(res_inspect("none.lbm", 0).found);
  EXPECT_EQ(res_inspect("none.lbm", 0).refusal.code, ERR_NOT_FOUND);
}

// A compressed body's count bytes 0x80, which other readers take as no packet: counted, and
// the body is read as the loader reads it.
TEST_F(InspectTest, CountsTheBodysCountBytes0x80) {
  const Pixels px = make_pixels(16, 2, 16, 5);
  const Bytes plain = make_ilbm(px, 4, fixture_palette(16, 1), true);
  put("plain.lbm", plain);
  EXPECT_EQ(res_inspect("plain.lbm", 0).runs_0x80, 0u);
  // The body (8 plane rows of 2 bytes) as literal packets of 2, then one more: a count 0x80
  // with its 129 bytes, which the loader reads past the picture and refuses, and a count
  // 0x80 inside a literal's data, which is none.
  Bytes body;
  for (int i = 0; i < 8; ++i) body.insert(body.end(), {0x01, 0x80, uint8_t(i)});
  Bytes tail(130, 0);
  tail[0] = 0x80;
  body.insert(body.end(), tail.begin(), tail.end());
  Bytes file = plain;
  const size_t at = file.size() - (plain.size() - (std::search(plain.begin(), plain.end(),
                                                               std::begin("BODY"),
                                                               std::begin("BODY") + 4) -
                                                   plain.begin()));
  file.resize(at);
  put_text(file, "BODY");
  put_be32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  put("nop.lbm", file);
  const ResInspection i = res_inspect("nop.lbm", 0);
  EXPECT_EQ(i.runs_0x80, 1u);
  EXPECT_TRUE(i.compressed);
}

}  // namespace
