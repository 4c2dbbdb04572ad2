// The whole batch conversion of a demo-like game directory, side by side with its I/O floor:
// reading every input file fully and writing every output file at the sizes the batch
// writes, nothing else. The game (the four packs and loose pictures in the main stored
// forms, 320 x 200 and larger) is drawn here and written with the fixtures library.
//
// Prints "batch / I/O floor" at the end of the run (target: at most 5), and the same ratio for
// the batch less the time it spends in dither_to_planar, timed around each call.
//   batch_bench [benchmark options]
//   batch_bench --write-game DIR     writes the game directory only (for bench/measure-rss)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "fixtures/fixtures.h"
#include "fixtures/game.h"
#include "image/convert.h"
#include "image/display.h"
#include "memory/memory.h"
#include "platform/controls.h"
#include "resource/engine.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/lzss.h"
#include "resource/pack.h"

namespace fs = std::filesystem;

// The link wraps dither_to_planar (bench/CMakeLists.txt): every call the loader makes comes
// here first and is timed, with the same arguments and effect.
namespace {
double dithering_seconds = 0;
}
extern "C" void __real__Z16dither_to_planarPKhS0_Phtt(const uint8_t* block, const uint8_t* source,
                                                      uint8_t* destination,
                                                      uint16_t source_row_length,
                                                      uint16_t palette_colours);
extern "C" void __wrap__Z16dither_to_planarPKhS0_Phtt(const uint8_t* block, const uint8_t* source,
                                                      uint8_t* destination,
                                                      uint16_t source_row_length,
                                                      uint16_t palette_colours) {
  const auto start = std::chrono::steady_clock::now();
  __real__Z16dither_to_planarPKhS0_Phtt(block, source, destination, source_row_length,
                                        palette_colours);
  dithering_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// ---- the stored forms, through the fixtures library's writers

// A picture as colour indices: gradient bands, a disc, a box, a checked floor and a little
// noise, like the hand-drawn scenes of a game.
Pixels scene(uint32_t w, uint32_t h, uint32_t colours, uint32_t var) {
  Pixels px;
  px.width = uint16_t(w);
  px.height = uint16_t(h);
  px.index.resize(w * h);
  Rng rng(var);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint32_t c = ((x * colours) / w + (y * 3) / h + var) % colours;
      int dx = int(x) - int(w / 3 + var % 40), dy = int(y) - int(h / 2);
      if (dx * dx + dy * dy < int(h * h / 16)) c = colours / 2 + 1;
      if (x > w / 2 && x < w / 2 + w / 5 && y > h / 5 && y < h / 2) c = 3 % colours;
      if (y > h - h / 6) c = (x / 16 + y / 8) % 2 ? 1 : colours - 1;
      if (rng.below(100) < 3) c = rng.below(colours);
      px.index[y * w + x] = uint8_t(c);
    }
  return px;
}

// colours entries of 8 bits (shift 0) or 6 bits (shift 2).
std::vector<Rgb> palette(uint32_t colours, uint32_t var, int shift) {
  std::vector<Rgb> p;
  for (uint32_t i = 0; i < colours; i++) {
    uint32_t r = (i * 255 / (colours - 1) + var * 40) % 256, g = (i * 7 * 16 + var) % 256,
             b = 255 - (i * 255 / (colours - 1));
    p.push_back({uint8_t(r >> shift), uint8_t(g >> shift), uint8_t(b >> shift)});
  }
  return p;
}

Bytes iff(const Pixels& px, uint32_t planes, bool pbm, bool packed, uint32_t var) {
  BmhdExtra extra;
  extra.x_aspect = 5;
  extra.y_aspect = 6;
  return pbm ? make_pbm(px, palette(256, var, 0), packed, extra)
             : make_ilbm(px, uint8_t(planes), palette(1u << planes, var, 0), packed, extra);
}

// PCX of planes x bits: 4 x 1 (EGA), 1 x 1, 1 x 2 (CGA), 1 x 8 (VGA, without a table).
Bytes pcx(const Pixels& px, uint32_t planes, uint32_t bits, uint32_t var) {
  return make_pcx(px, uint8_t(bits), uint8_t(planes), palette(16, var, 0));
}

// An image block as the loader leaves it: 16 colours in four planes, or 256 colours chunky.
Bytes image_block(const Pixels& px, bool chunky_rows, uint32_t var) {
  return chunky_rows ? chunky_block(px, palette(256, var, 2))
                     : planar_block(px, palette(16, var, 2));
}

// The engine's own LZSS encoder, as the game's packs were made.
Bytes engine_lzss(const Bytes& data) {
  Bytes stored(lzss_bound(uint32_t(data.size())));
  stored.resize(
      size_t(lzss_encode(data.data(), stored.data(), uint32_t(data.size())) - stored.data()));
  return stored;
}

Bytes record(const char* tag, const char* name, const Bytes& body) {
  return record_of(tag, name, body, engine_lzss);
}

Bytes picture(GameForm f, uint32_t w, uint32_t h, uint32_t var, const char* name) {
  switch (f) {
    case GAME_ILBM1:
      return iff(scene(w, h, 2, var), 1, false, false, var);
    case GAME_PCX1:
      return pcx(scene(w, h, 2, var), 1, 1, var);
    case GAME_ILBM2:
    case GAME_ILBM2_PACKED:
      return iff(scene(w, h, 4, var), 2, false, f == GAME_ILBM2_PACKED, var);
    case GAME_PCX2:
      return pcx(scene(w, h, 4, var), 1, 2, var);
    case GAME_ILBM4:
    case GAME_ILBM4_PACKED:
      return iff(scene(w, h, 16, var), 4, false, f == GAME_ILBM4_PACKED, var);
    case GAME_PCX4:
      return pcx(scene(w, h, 16, var), 4, 1, var);
    case GAME_ILBM8_PACKED:
      return iff(scene(w, h, 256, var), 8, false, true, var);
    case GAME_PBM:
    case GAME_PBM_PACKED:
      return iff(scene(w, h, 256, var), 8, true, f == GAME_PBM_PACKED, var);
    case GAME_PCX8:
      return pcx(scene(w, h, 256, var), 1, 8, var);
    case GAME_NONE:
      return record("NONE", name, image_block(scene(w, h, 16, var), false, var));
    case GAME_RLE:
      return record("RLE ", name, image_block(scene(w, h, 16, var), false, var));
    case GAME_LZSS16:
      return record("LZSS", name, image_block(scene(w, h, 16, var), false, var));
    case GAME_LZSS256:
      return record("LZSS", name, image_block(scene(w, h, 256, var), true, var));
    case GAME_FORMS:
      break;
  }
  return {};
}

// name -> bytes: the four packs and the loose pictures, laid out as the demo game is.
std::map<std::string, Bytes> make_game() {
  engine_reset();  // the LZSS encoder's spinner needs the text screen
  std::map<std::string, Bytes> files;
  Bytes packs[PACK_COUNT];
  int loose = 0, packed = 0;
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const char* name = picture_names[i];
    if (game_leaves_out(name)) continue;
    const GamePicture g = game_picture(i, name, loose, packed);
    Bytes d = picture(g.form, uint32_t(g.width), uint32_t(g.height), uint32_t(i), name);
    if (g.pack >= 0)
      packs[g.pack].insert(packs[g.pack].end(), d.begin(), d.end());
    else
      files[name] = std::move(d);
  }
  for (int p = 0; p < PACK_COUNT; p++) files[pack_file_names[p]] = packs[p];
  return files;
}

void write_host(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// The game directory and what one batch run leaves in it.
struct Game {
  fs::path dir;
  std::map<std::string, Bytes> inputs;
  std::map<std::string, uint64_t> outputs;  // file name -> size written by the batch
  uint64_t in_bytes = 0, out_bytes = 0;
};

// The batch in process, from a clean machine, with its console output captured:
// batch_convert is batch_run without the shut-down that ends the program.
void run_batch(const fs::path& dir) {
  engine_reset();
  plat_map_drive(DRIVE_C, dir.c_str());
  dos_set_drive(DRIVE_C);
  con_capture_begin();
  batch_convert();
  mem_shutdown();
  benchmark::DoNotOptimize(con_capture_end());
}

// Back to the game as generated: the loose inputs rewritten, the pictures written from
// packs removed.
void restore(const Game& g) {
  for (const auto& [name, size] : g.outputs)
    if (!g.inputs.count(name)) fs::remove(g.dir / name);
  for (const auto& [name, data] : g.inputs) write_host(g.dir / name, data);
}

Game& game() {
  static Game g = [] {
    Game s;
    s.dir = fs::temp_directory_path() / ("artconv-bench-" + std::to_string(getpid()));
    fs::create_directories(s.dir);
    s.inputs = make_game();
    for (const auto& [name, data] : s.inputs) s.in_bytes += data.size();
    restore(s);
    run_batch(s.dir);
    // An output is every picture file the run wrote: new, or different from its input.
    for (const char* name : picture_names) {
      std::ifstream in(s.dir / name, std::ios::binary);
      if (!in) continue;
      Bytes now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto it = s.inputs.find(name);
      if (it != s.inputs.end() && it->second == now) continue;
      s.outputs[name] = now.size();
      s.out_bytes += now.size();
    }
    return s;
  }();
  return g;
}

void BM_Batch(benchmark::State& state) {
  Game& g = game();
  dithering_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    restore(g);
    state.ResumeTiming();
    run_batch(g.dir);
  }
  state.counters["pictures"] = double(g.outputs.size());
  state.counters["dither_ms"] =
      benchmark::Counter(dithering_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations() * (g.in_bytes + g.out_bytes)));
}

// Reads every input fully and writes every output at its size, through the host's own
// file calls in the pieces the engine uses (65,520-byte reads, 32,768-byte writes), over
// the same directory state as the batch. by_rename writes each output as any safe writer
// must: into a new file beside it, renamed over it once complete (on ext4 a rename over an
// existing file also starts the flush of the new file's data, which no such writer escapes).
// Without it each output is written in place, the floor of a writer that risks the original.
void io_floor(benchmark::State& state, bool by_rename) {
  Game& g = game();
  static uint8_t buffer[65520];
  for (auto _ : state) {
    state.PauseTiming();
    restore(g);
    state.ResumeTiming();
    for (const auto& [name, data] : g.inputs) {
      int fd = ::open((g.dir / name).c_str(), O_RDONLY);
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    }
    for (const auto& [name, size] : g.outputs) {
      const fs::path target = g.dir / name;
      const fs::path temp = g.dir / ".floor.tmp";
      int fd = by_rename ? ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666)
                         : ::open(target.c_str(), O_RDWR | O_CREAT, 0666);
      for (uint64_t left = size; left > 0;) {
        size_t n = left > DOS_WRITE_MAX ? DOS_WRITE_MAX : size_t(left);
        if (::write(fd, buffer, n) != ssize_t(n)) break;
        left -= n;
      }
      ::close(fd);
      if (by_rename) ::rename(temp.c_str(), target.c_str());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * (g.in_bytes + g.out_bytes)));
}

void BM_IoFloor(benchmark::State& state) {
  io_floor(state, true);
}
void BM_IoFloorInPlace(benchmark::State& state) {
  io_floor(state, false);
}

// Each runs for 2 s unless --benchmark_min_time says otherwise (CI runs them briefly).
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IoFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IoFloorInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each benchmark's real time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> real_ms;
  double dither_ms = -1;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean") {
        real_ms[r.run_name.function_name] = r.GetAdjustedRealTime();
        auto d = r.counters.find("dither_ms");
        if (d != r.counters.end()) dither_ms = d->second;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-game") == 0) {
    fs::create_directories(argv[2]);
    for (const auto& [name, data] : make_game()) write_host(fs::path(argv[2]) / name, data);
    return 0;
  }
  std::vector<char*> args(argv, argv + argc);
  char default_time[] = "--benchmark_min_time=2";
  bool timed = false;
  for (char* a : args) timed |= std::strncmp(a, "--benchmark_min_time", 20) == 0;
  if (!timed) args.insert(args.begin() + 1, default_time);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Game& g = game();
  auto b = reporter.real_ms.find("BM_Batch"), f = reporter.real_ms.find("BM_IoFloor");
  if (b != reporter.real_ms.end() && f != reporter.real_ms.end() && f->second > 0) {
    std::printf("\n%zu input files (%.1f KiB), %zu output files (%.1f KiB)\n", g.inputs.size(),
                double(g.in_bytes) / 1024, g.outputs.size(), double(g.out_bytes) / 1024);
    std::printf("batch / I/O floor = %.2f (target: at most 5)\n", b->second / f->second);
    if (reporter.dither_ms >= 0)
      std::printf("batch less its dithering (%.2f ms) / I/O floor = %.2f\n", reporter.dither_ms,
                  (b->second - reporter.dither_ms) / f->second);
    auto p = reporter.real_ms.find("BM_IoFloorInPlace");
    if (p != reporter.real_ms.end() && p->second > 0)
      std::printf("batch / I/O floor writing in place = %.2f (outputs written over the old "
                  "files, as no safe writer may)\n",
                  b->second / p->second);
  }
  std::error_code ec;
  fs::remove_all(g.dir, ec);
  benchmark::Shutdown();
  return 0;
}
