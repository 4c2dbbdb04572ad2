// The gallery of the demo game as a person makes it: `restool gallery` run as a program over
// the game directory the demo generator writes, timed from its start to its exit (target: well
// under a second), with `restool names` over the same directory beside it for scale.
//   gallery_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs a program with its output thrown away; its exit status, or -1. cpu, when given, gets
// the processor time the program took (user and system), which a busy host inflates less
// than the time from start to exit.
int run(const std::vector<std::string>& args, double* cpu = nullptr) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  if (cpu != nullptr)
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WEXITSTATUS(status);
}

// The demo game, written once for every benchmark, and removed at exit.
struct Demo {
  std::string root, game;
  Demo() {
    char pattern[] = "/tmp/gallery-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root = pattern;
    game = root + "/game";
    if (run({DEMO_GAME_BIN, game}) != 0) {
      std::fprintf(stderr, "gallery_bench: the demo generator failed\n");
      std::abort();
    }
  }
  ~Demo() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Demo& demo() {
  static const Demo d;
  return d;
}

void BM_Gallery(benchmark::State& state) {
  const Demo& d = demo();
  const std::string out = d.root + "/gallery";
  double cpu = 0;
  for (auto _ : state) {
    // Each run writes a fresh gallery, as the first run in a directory does.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    state.ResumeTiming();
    double used = 0;
    if (run({RESTOOL_BIN, "gallery", d.game, "-o", out}, &used) != 0) {
      state.SkipWithError("restool gallery failed");
      break;
    }
    cpu += used;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Gallery)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Names(benchmark::State& state) {
  const Demo& d = demo();
  for (auto _ : state) {
    if (run({RESTOOL_BIN, "names", d.game}) != 0) {
      state.SkipWithError("restool names failed");
      break;
    }
  }
}
BENCHMARK(BM_Names)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
