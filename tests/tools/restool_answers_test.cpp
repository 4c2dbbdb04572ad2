// Answers instead of guesses: where artconv finds each picture, what a file holds and where it
// loads, how much memory a mode needs, the display modes in the help, and exit status 1
// whenever an error was printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

// The line of out that starts with the number and the name, as names prints them.
std::string line_of(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string number, word;
    words >> number >> word;
    if (word == name) return line;
  }
  return "";
}

Bytes block256(const Pixels& p) {
  return chunky_block(p, palette_to6(many_colours()));
}

TEST(RestoolAnswers, NamesTellsWhereArtconvFindsEveryPicture) {
  TempDir dir;
  const Bytes b = block256(make_pixels(30, 5, 256, 1));
  Bytes disk1 = make_record("LZSS", "char01.lbm", lzss_stream(b), uint32_t(b.size()));
  const Bytes second = make_record("NONE", "char02.lbm", b, uint32_t(b.size()));
  disk1.insert(disk1.end(), second.begin(), second.end());
  write_bytes(dir.file("DISK1.RES"), disk1);
  // A second record of char01.lbm in a later pack is never found.
  write_bytes(dir.file("disk2.res"), make_record("NONE", "char01.lbm", b, uint32_t(b.size())));
  write_bytes(dir.file("Char03.Lbm"), make_ilbm(make_pixels(20, 4, 16, 2), 4, sixteen_colours(), true));
  write_bytes(dir.file("char04.lbm"),
              make_pcx(make_pixels(20, 4, 256, 3), 8, 1, sixteen_colours(), many_colours()));
  ProcessResult r = restool({"names", dir.path()}, "/");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  struct Case {
    const char* name;
    std::vector<const char*> shows;
  };
  const Case cases[] = {
      {"char01.lbm", {"DISK1.RES, record 0", "LZSS record", "one byte per pixel", "30x5", "256"}},
      {"char02.lbm", {"DISK1.RES, record 1", "NONE record", "30x5"}},
      {"char03.lbm", {"Char03.Lbm (loose file)", "ILBM", "4 planes", "20x4", "16"}},
      {"char04.lbm", {"char04.lbm (loose file)", "PCX", "one byte per pixel", "256"}},
      {"char05.lbm", {"missing"}},
      {"pic_p.lbm", {"missing"}},
  };
  for (const Case& c : cases) {
    const std::string line = line_of(r.out, c.name);
    for (const char* s : c.shows) EXPECT_NE(line.find(s), std::string::npos) << c.name << ": " << line;
  }
  EXPECT_NE(r.out.find("disk3.res: missing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("disk2.res: 1 record\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 of 93 found: 2 in packs, 2 loose; 2 converted, 2 dithered, 0 refused; 89 missing"),
            std::string::npos) << r.out;
  // In artconv's order: the first picture's line comes first, the last one's last.
  EXPECT_LT(r.out.find("char01.lbm"), r.out.find("qavix6.lbm"));
  EXPECT_LT(r.out.find("qavix6.lbm"), r.out.find("pic_p.lbm"));
}

TEST(RestoolAnswers, InfoTellsWhatAFileHoldsAndWhereItLoads) {
  TempDir dir;
  Bytes masked = make_ilbm(make_pixels(20, 4, 16, 1), 5, sixteen_colours(), false);
  masked[28] = 4;
  masked[29] = 1;
  write_bytes(dir.file("masked.lbm"), masked);
  write_bytes(dir.file("table.pcx"), make_pcx(make_pixels(20, 4, 256, 2), 8, 1, sixteen_colours(), many_colours()));
  write_bytes(dir.file("big.lbm"), make_pbm(make_pixels(640, 480, 256, 3), many_colours(), true));
  Bytes pack = make_record("NONE", "a", Bytes(4, 0), 4);
  pack.insert(pack.end(), pack.begin(), pack.end());
  write_bytes(dir.file("game.res"), pack);
  write_bytes(dir.file("data.bin"), Bytes(100, 'x'));
  ProcessResult r = restool({"info", "masked.lbm", "table.pcx", "big.lbm", "game.res", "data.bin"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (const char* s : {"masked.lbm: ILBM", "mask      yes", "table.pcx: PCX", "256-colour table  yes",
                        "size      640x480", "game.res: pack, 2 records", "is a pack",
                        "data.bin: raw data", "not a picture"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  // The big picture loads in mode 3, and does not fit the machine in mode 7.
  const std::string big = r.out.substr(r.out.find("big.lbm"));
  const size_t mode3 = big.find("\n  3     320x200, 256 colours, one byte per pixel  ");
  ASSERT_NE(mode3, std::string::npos) << big;
  const std::string line = big.substr(mode3 + 1, big.find('\n', mode3 + 1) - mode3 - 1);
  EXPECT_NE(line.find("  yes  "), std::string::npos) << line;
  EXPECT_NE(big.find("does not fit the simulated machine in mode 7"), std::string::npos) << big;
  r = restool({"info", "."}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find(".: is a directory"), std::string::npos) << r.err;
}

// A compressed ILBM with a byte-run count byte 0x80 before its first row: a no-op to the IFF
// standard, a literal run of 129 bytes to the engine. info and names say so; a body without
// one is not warned of. Where netpbm is installed it shows the file is the picture to others.
Bytes with_count_0x80(const Bytes& ilbm) {
  auto size_at = [](const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  auto put_size = [](Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  Bytes out = ilbm;
  size_t at = 12;
  while (at + 8 <= out.size() && std::memcmp(&out[at], "BODY", 4) != 0)
    at += 8 + ((size_at(out, at + 4) + 1) & ~1u);
  const uint32_t n = size_at(out, at + 4);
  out.insert(out.begin() + long(at) + 8, 0x80);
  put_size(out, at + 4, n + 1);
  // The body is the last chunk: the FORM pads it to an even length.
  out.resize(at + 8 + ((n + 2) & ~1u));
  put_size(out, 4, uint32_t(out.size() - 8));
  return out;
}

TEST(RestoolAnswers, InfoAndNamesSayWhenABodyHoldsACountByteOtherProgramsSkip) {
  TempDir dir;
  const Pixels p = make_pixels(37, 23, 16, 5);
  const Bytes plain = make_ilbm(p, 4, sixteen_colours(), true);
  write_bytes(dir.file("pic_a.lbm"), with_count_0x80(plain));
  write_bytes(dir.file("pic_b.lbm"), plain);
  const std::string warned =
      "its compressed BODY holds a byte-run count byte 0x80, which artconv reads as a literal run "
      "of 129 bytes";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "pic_a.lbm"},
                                               std::vector<std::string>{"names", "."}}) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = restool(args, dir.path());
    EXPECT_NE(r.err.find("pic_a.lbm: " + warned), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skip it as no packet at all"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pic_b.lbm: its compressed BODY"), std::string::npos) << r.err;
  }
  ProcessResult r = restool({"info", "pic_b.lbm"}, dir.path());
  EXPECT_EQ(r.err.find("0x80"), std::string::npos) << r.err;
  if (!have("ilbmtoppm")) {
    std::printf("skipped: netpbm's ilbmtoppm is not installed, to read the body as the standard does\n");
    return;
  }
  int w = 0, h = 0;
  EXPECT_EQ(ilbm_rgb(dir.file("pic_a.lbm"), &w, &h), rgb_of(p, sixteen_colours()));
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 23);
}

// What a mode needs is measured: the far heap the message names is the least that works.
TEST(RestoolAnswers, AModeShortOfMemorySaysWhichFarHeapWouldDo) {
  TempDir dir;
  dir.subdir("out");
  write_bytes(dir.file("small.lbm"), make_pbm(make_pixels(100, 60, 256, 1), many_colours(), true));
  write_bytes(dir.file("large.lbm"), make_ilbm(make_pixels(320, 200, 16, 2), 4, sixteen_colours(), true));
  // Mode 7 with the default memory: what fits beside its off-screen block loads.
  ProcessResult r = restool({"convert", "small.lbm", "--mode", "7", "-o", "out"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = restool({"convert", "small.lbm", "--mode", "7", "--far-heap", "800000", "-o", "out", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  const std::string advice = "--far-heap ";
  const size_t at = r.err.rfind(advice);
  ASSERT_NE(at, std::string::npos) << r.err;
  const long need = std::stol(r.err.substr(at + advice.size()));
  EXPECT_NE(r.err.find("the machine has 800000 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(restool({"convert", "small.lbm", "--mode", "7", "--far-heap", std::to_string(need), "-o", "out", "--force"}, dir.path()).exit_status, 0);
  EXPECT_EQ(restool({"convert", "small.lbm", "--mode", "7", "--far-heap", std::to_string(need - 16), "-o", "out", "--force"}, dir.path()).exit_status, 1);
  // A picture that fits no far heap in mode 7 is told so, with the modes it fits in.
  r = restool({"convert", "large.lbm", "--mode", "7", "-o", "out", "--force"}, dir.path());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("does not fit the simulated machine in mode 7"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("it fits in modes 0, 1, 2, 3, 4, 5, 6"), std::string::npos) << r.err;
  // The flag's check and its help give the same limit.
  r = restool({"convert", "--help"}, dir.path());
  EXPECT_NE(r.out.find("65536 to 917500"), std::string::npos) << r.out;
  EXPECT_EQ(restool({"convert", "small.lbm", "--far-heap", "917501", "-o", "out", "--force"}, dir.path()).exit_status, 2);
  EXPECT_EQ(restool({"convert", "small.lbm", "--far-heap", "917500", "-o", "out", "--force"}, dir.path()).exit_status, 0);
}

TEST(RestoolAnswers, HelpShowsTheDisplayModesAndVersionItsName) {
  TempDir dir;
  ProcessResult r = restool({"--help"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Display modes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  0     320x200    16       4 bit planes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  7     1024x768   256      one byte per pixel"), std::string::npos) << r.out;
  for (const char* command : {"names", "info"}) {
    r = restool({command, "--help"}, dir.path());
    EXPECT_EQ(r.exit_status, 0) << command;
  }
  r = restool({"--version"}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind("restool ", 0), 0u) << r.out;
}

TEST(RestoolAnswers, TheCauseIsNamedAndAnyErrorMakesTheStatusOne) {
  TempDir dir;
  dir.subdir("sub");
  dir.subdir("x");
  dir.subdir("y");
  dir.subdir("out");
  const Bytes ilbm = make_ilbm(make_pixels(16, 4, 16, 1), 4, sixteen_colours(), false);
  write_bytes(dir.file("pic.lbm"), ilbm);
  write_bytes(dir.file("x/a.lbm"), ilbm);
  write_bytes(dir.file("y/a.lbm"), ilbm);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"png", "--pack", "missing.res", "pic.lbm", "-o", "out", "--force"}, 1, "missing.res: no such file"},
      {{"png", "--pack", "sub", "pic.lbm", "-o", "out", "--force"}, 1, "sub: is a directory"},
      {{"png", "--pack", "pic.lbm", "pic.lbm", "-o", "out", "--force"}, 1, "pic.lbm: not a pack"},
      {{"convert", "sub", "-o", "out"}, 1, "sub: is a directory"},
      {{"list", "pic.lbm"}, 1, "pic.lbm: not a pack"},
      {{"convert", "pic.lbm", "pic.lbm", "-o", "out", "--force"}, 0, "pic.lbm: given twice"},
      {{"convert", "x/a.lbm", "y/a.lbm", "-o", "out", "--force"}, 0, "both write"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = restool(c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error 11"), std::string::npos) << r.err;
  }
}

}  // namespace
