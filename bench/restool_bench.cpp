// restool pack and extract --all over directories and packs of many files: 1,000, 10,000 and
// 65,537 (one more than there are name CRCs). Each run is the real program, as a user runs it.
// The time per file should stay about the same as the count grows: the work is close to
// linear in the number of files. extract sees a pack as the engine's index does, whose 500
// entries end the walk: it writes the first 500 records of each pack (and fails, naming the
// rest), so its time per record written is compared.
//
// Prints, at the end, each command's time per file at the largest count over that at the
// smallest (about 1 for linear work; it was about 60 for pack at 8,000 against 2,000 files
// when each file was compared with every file gathered before it).
//   restool_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "resource/pack.h"

namespace fs = std::filesystem;

namespace {

// A directory of the benchmark's own under the temporary folder, removed at the end.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/restool-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return fs::path(made != nullptr ? made : "/tmp/restool-bench");
  }();
  return dir;
}

void write_host(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// restool with args in directory cwd, its output thrown away; its exit status.
int run_restool(const std::vector<std::string>& args, const fs::path& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(RESTOOL_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RESTOOL_BIN, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 8.3 names, as the pack patterns find them.
std::string file_name(int64_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05lld.bin", static_cast<long long>(i % 100000));
  return name;
}

// A directory of n one-byte files, made once for each count.
fs::path files_of(int64_t n) {
  const fs::path dir = work_dir() / ("files" + std::to_string(n));
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    for (int64_t i = 0; i < n; i++) write_host(dir / file_name(i), Bytes{uint8_t(i)});
  }
  return dir;
}

// A pack of n one-byte "NONE" records under the CRCs of n names, made once for each count.
fs::path pack_of(int64_t n) {
  const fs::path path = work_dir() / ("records" + std::to_string(n) + ".res");
  if (!fs::exists(path)) {
    Bytes pack;
    for (int64_t i = 0; i < n; i++) {
      const Bytes r = make_record("NONE", file_name(i), Bytes{uint8_t(i)}, 1);
      pack.insert(pack.end(), r.begin(), r.end());
    }
    write_host(path, pack);
  }
  return path;
}

void per_file(benchmark::State& state, int64_t n) {
  state.counters["per_file"] = benchmark::Counter(
      double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pack(benchmark::State& state) {
  const int64_t n = state.range(0);
  const fs::path dir = files_of(n);
  const fs::path out = work_dir() / "packed.res";
  for (auto _ : state) {
    // A new pack each time: one of more records than the index holds is never replaced.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
    if (run_restool({"pack", out.string(), (dir / "*.*").string()}, work_dir()) != 0)
      state.SkipWithError("restool pack failed");
  }
  per_file(state, n);
  fs::remove(out);
}

void BM_ExtractAll(benchmark::State& state) {
  const int64_t n = state.range(0);
  const fs::path pack = pack_of(n);
  const fs::path out = work_dir() / "extracted";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    // Past the index's entries the records are named as not indexed: exit status 1.
    const int status = run_restool({"extract", pack.string(), "--all", "-o", out.string()}, work_dir());
    if (status != (n > PACK_ENTRIES ? 1 : 0)) state.SkipWithError("restool extract failed");
  }
  per_file(state, std::min<int64_t>(n, PACK_ENTRIES));
  fs::remove_all(out);
}

BENCHMARK(BM_Pack)->Arg(1000)->Arg(10000)->Arg(65537)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractAll)->Arg(100)->Arg(1000)->Arg(10000)->Arg(65537)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers the time per file of each run, for the ratios printed at the end.
class LinearityReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<int64_t, double>> per_file;  // command, count: seconds
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto c = r.counters.find("per_file");
      if (c == r.counters.end() || r.run_name.args.empty() || r.error_occurred) continue;
      per_file[r.run_name.function_name][std::stoll(r.run_name.args)] = c->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LinearityReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, times] : reporter.per_file) {
    if (times.size() < 2 || times.begin()->second <= 0) continue;
    const auto& [few, few_s] = *times.begin();
    const auto& [many, many_s] = *times.rbegin();
    std::printf("%s: time per file at %lld files / at %lld files = %.2f\n", name.c_str(),
                static_cast<long long>(many), static_cast<long long>(few), many_s / few_s);
  }
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  benchmark::Shutdown();
  return 0;
}
