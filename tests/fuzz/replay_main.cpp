// The plain main linked with a harness instead of libFuzzer's: replays files (or every file
// of a directory) through the harness, writes the harness's seed corpus, or runs the seeds.
//   <harness> FILE|DIR...      replay each file; a directory that does not exist is empty
//   <harness> --seeds          run every seed through the harness
//   <harness> --write-seeds DIR
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

int replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return 1;
  }
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("replaying %s (%zu bytes)\n", file.string().c_str(), data.size());
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE|DIR... | --seeds | --write-seeds DIR\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "--write-seeds") == 0 || std::strcmp(argv[1], "--seeds") == 0) {
    std::vector<Bytes> seeds;
    fuzz_seeds(seeds);
    if (argv[1][2] == 's') {
      for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
      std::printf("%zu seeds ran clean\n", seeds.size());
      return 0;
    }
    if (argc != 3) return 2;
    fs::create_directories(argv[2]);
    for (size_t i = 0; i < seeds.size(); i++) {
      char name[32];
      std::snprintf(name, sizeof name, "seed-%03zu", i);
      std::ofstream out(fs::path(argv[2]) / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), argv[2]);
    return 0;
  }
  int failed = 0;
  size_t count = 0;
  for (int i = 1; i < argc; i++) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.' &&
            e.path().extension() != ".md")
          files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) failed |= replay(f), count++;
    } else if (fs::exists(p)) {
      failed |= replay(p);
      count++;
    }
  }
  std::printf("%zu inputs replayed\n", count);
  return failed;
}
