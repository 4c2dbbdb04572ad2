// restool names and info against artconv itself, through the real binaries, on a file of every
// stored form the loader reads and of each kind of refusal: where names says a picture
// converts or dithers, artconv writes it with no error (dithering it where names says so);
// where it says refuses, artconv prints an Error for it; and info's mode 0 says the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "tests/support/loader_samples.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

// The text artconv prints for each picture: its progress line and what follows it.
std::vector<std::string> artconv_parts(const std::string& out) {
  std::vector<std::string> parts;
  const std::string mark = "\b \n  ";
  size_t at = out.find(mark);
  while (at != std::string::npos) {
    const size_t next = out.find(mark, at + mark.size());
    parts.push_back(out.substr(at + mark.size(), next == std::string::npos ? std::string::npos
                                                                            : next - at - mark.size()));
    at = next;
  }
  return parts;
}

// names' last column for picture number n (1-based): "converts", "dithers" or "refuses: ...".
std::string names_verdict(const std::string& out, int n, const std::string& name) {
  char head[32];
  std::snprintf(head, sizeof head, "%3d  %-12s", n, name.c_str());
  const size_t at = out.find(std::string("\n") + head);
  if (at == std::string::npos) return "";
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  for (const char* v : {"converts", "dithers", "refuses"}) {
    const size_t k = line.find(std::string("  ") + v);
    if (k != std::string::npos) return line.substr(k + 2);
  }
  return line;
}

// info's verdict for mode 0: "yes", "yes, not written" or "no".
std::string info_mode0(const std::string& out) {
  const size_t at = out.find("\n  0     ");
  if (at == std::string::npos) return "";
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  if (line.find("  no  ") != std::string::npos) return "no";
  return line.find("not written") != std::string::npos ? "yes, not written" : "yes";
}

TEST(RestoolAgreesWithArtconv, NamesAndInfoSayWhatArtconvDoesWithEachForm) {
  const std::vector<LoaderSample> samples = loader_samples();
  ASSERT_LE(samples.size(), size_t(PICTURE_COUNT));
  TempDir game, copies;
  for (size_t i = 0; i < samples.size(); ++i) {
    write_bytes(game.file(picture_names[i]), samples[i].bytes);
    write_bytes(copies.file(picture_names[i]), samples[i].bytes);
  }
  const ProcessResult names = restool({"names", game.path()}, game.path());
  const ProcessResult run = artconv(game.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::vector<std::string> parts = artconv_parts(run.out);
  ASSERT_EQ(parts.size(), size_t(PICTURE_COUNT));
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string name = picture_names[i];
    SCOPED_TRACE(samples[i].what + " as " + name);
    const std::string& part = parts[i];
    const bool failed = part.find("Error") != std::string::npos;
    const bool dithered = part.find("\b|") != std::string::npos;
    const std::string verdict = names_verdict(names.out, int(i) + 1, name);
    // A 256-colour block held in a record, in the four-plane mode: artconv writes its bytes
    // as four planes (stripes), which names counts as refused, since no picture of it can be
    // shown; the only case where the two differ.
    const bool stripes = verdict.find("promises more bytes than the block holds") != std::string::npos;
    if (stripes) {
      EXPECT_FALSE(failed) << part;
      EXPECT_NE(samples[i].what.find("256-colour block"), std::string::npos) << verdict;
      continue;
    }
    EXPECT_EQ(verdict.rfind("refuses", 0) == 0, failed) << verdict << "\n" << part;
    if (!failed) {
      EXPECT_EQ(verdict, dithered ? "dithers" : "converts");
    }
    const ProcessResult info = restool({"info", copies.file(name)}, copies.path());
    const std::string mode0 = info_mode0(info.out);
    EXPECT_EQ(mode0 == "yes", !failed) << info.out << info.err << "\n" << part;
    if (!failed) {
      EXPECT_EQ(info.out.find("dithered to 16 colours") != std::string::npos, dithered);
    }
  }
}

// A picture name's number in artconv's list (0-based).
size_t picture_number(const std::string& name) {
  for (size_t i = 0; i < size_t(PICTURE_COUNT); ++i)
    if (name == picture_names[i]) return i;
  return size_t(PICTURE_COUNT);
}

// NONE records of data under names artconv never asks for, the record `at` (when below
// count) char01.lbm's, holding block.
Bytes filler_pack(int count, const std::string& tag, int at, const Bytes& block) {
  Bytes pack;
  for (int i = 0; i < count; ++i) {
    const Bytes r = i == at ? record_of("NONE", "char01.lbm", block)
                            : make_record("NONE", "filler" + tag + std::to_string(i) + ".dat",
                                          Bytes(3, uint8_t(i)), 3);
    pack.insert(pack.end(), r.begin(), r.end());
  }
  return pack;
}

// Files on which restool and artconv once disagreed. Each case is a game directory; artconv
// runs over one copy of it, restool over another, and what each restool command says of the
// case's picture must be what artconv did with it: a written picture the same as artconv's,
// an error where artconv printed one.
TEST(RestoolAgreesWithArtconv, WhereTheyOnceDisagreed) {
  const Bytes block = planar_block(make_pixels(24, 5, 16, 7), palette_to6(sixteen_colours()));
  Bytes two_records = record_of("NONE", "char01.lbm", block);
  const Bytes tail = make_record("NONE", "char01.lbm", Bytes(2, 9), 2);
  two_records.insert(two_records.end(), tail.begin(), tail.end());
  // An "LZSS" stream with 2,000,000 bytes after its end, which no load reads.
  Bytes long_stream = record_of("LZSS", "char01.lbm", block);
  long_stream.resize(long_stream.size() + 2000000, 0);
  const uint32_t stored = uint32_t(long_stream.size() - 14);
  for (int k = 0; k < 4; ++k) long_stream[6 + k] = uint8_t(stored >> (8 * k));
  Bytes junk = record_of("NONE", "char01.lbm", block);
  std::copy_n("JUNK", 4, junk.begin());
  const Bytes ilbm = make_ilbm(make_pixels(24, 5, 16, 8), 4, sixteen_colours(), true);
  struct Check {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says, never_says;  // on standard output or error
    std::string written;  // a file the command writes, the same picture as artconv's
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string name;     // the picture the case is about
    const char* artconv;  // what artconv prints for it: "" or its error
    std::vector<Check> checks;
  };
  const Case cases[] = {
      {"a raw image block, as extract --as raw writes one",
       {{"char27.lbm", block}},
       "char27.lbm",
       "",
       {{{"info", "char27.lbm"}, 0, {"artconv   converts it"}, {}, ""},
        {{"convert", "char27.lbm", "-o", "out"}, 0, {}, {}, "out/char27.lbm"},
        {{"png", "char27.lbm", "-o", "out"}, 0, {}, {}, ""}}},
      {"a loose file of a picture's record and then another record",
       {{"char01.lbm", two_records}},
       "char01.lbm",
       "",
       {{{"names", "."}, 0, {"converts"}, {"refuses"}, ""},
        {{"info", "char01.lbm"}, 0, {"artconv   converts it", "reads as a pack too"}, {"not a picture"}, ""},
        {{"convert", "char01.lbm", "-o", "out"}, 0, {}, {}, "out/char01.lbm"}}},
      {"an LZSS record whose stream goes on past its end",
       {{"disk1.res", long_stream}},
       "char01.lbm",
       "",
       {{{"names", "."}, 0, {"converts"}, {"refuses"}, ""},
        {{"extract", "disk1.res", "char01.lbm", "--as", "ilbm", "-o", "out"}, 0, {}, {}, "out/char01.lbm"},
        {{"extract", "disk1.res", "char01.lbm", "-o", "rec"}, 0, {}, {}, ""}}},
      {"a name the full index cannot take, its record past the index's end",
       {{"disk1.res", filler_pack(450, "a", -1, block)}, {"disk2.res", filler_pack(100, "b", 60, block)}},
       "char01.lbm",
       "Error 10",
       {{{"names", "."}, 0, {"refuses: Error 10", "disk2.res, record 49 ", "disk2.res: 50 records, then"},
         {"disk2.res, record 50 ", "from elsewhere", " char01.lbm   missing"}, ""}}},
      {"a loose file hidden by a record artconv refuses",
       {{"disk1.res", junk}, {"char01.lbm", ilbm}},
       "char01.lbm",
       "Error 12",
       {{{"names", "."}, 0, {"refuses"}, {"will replace this file"}, ""},
        {{"info", "char01.lbm"}, 0, {"which artconv refuses; it leaves this file as it is"},
         {"will replace this file", "artconv converts it"}, ""},
        {{"list", "disk1.res"}, 0, {"JUNK", "char01.lbm"}, {"not a pack"}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game, copies;
    copies.subdir("out");
    copies.subdir("rec");
    for (const auto& [name, bytes] : c.files) {
      write_bytes(game.file(name), bytes);
      write_bytes(copies.file(name), bytes);
    }
    const ProcessResult run = artconv(game.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    const std::vector<std::string> parts = artconv_parts(run.out);
    ASSERT_EQ(parts.size(), size_t(PICTURE_COUNT));
    const std::string& part = parts[picture_number(c.name)];
    if (c.artconv[0] == '\0') {
      EXPECT_EQ(part.find("Error"), std::string::npos) << part;
    } else {
      EXPECT_NE(part.find(c.artconv), std::string::npos) << part;
    }
    for (const Check& k : c.checks) {
      SCOPED_TRACE(k.args[0]);
      const ProcessResult r = restool(k.args, copies.path());
      const std::string said = r.out + r.err;
      EXPECT_EQ(r.exit_status, k.status) << said.substr(0, 3000);
      for (const std::string& s : k.says) EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said.substr(0, 3000);
      for (const std::string& s : k.never_says) EXPECT_EQ(said.find(s), std::string::npos) << s << "\n" << said.substr(0, 3000);
      if (!k.written.empty()) {
        EXPECT_EQ(iff_difference(read_bytes(copies.file(k.written)), read_bytes(game.file(c.name))), "");
      }
    }
    // Where artconv refused the picture, the file of its name is as it was.
    if (c.artconv[0] != '\0') {
      for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_bytes(game.file(name)), bytes) << name;
    }
  }
}

}  // namespace
