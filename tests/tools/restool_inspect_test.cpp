// restool names and info against artconv itself, through the real binaries, on a file of every
// stored form the loader reads and of each kind of refusal: where names says a picture
// converts or dithers, artconv writes it with no error (dithering it where names says so);
// where it says refuses, artconv prints an Error for it; and info's mode 0 says the same.
#include <gtest/gtest.h>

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

}  // namespace
