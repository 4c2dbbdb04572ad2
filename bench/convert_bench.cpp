// Throughput of the pixel layout converters, in pixels per second, for a 320 x 200 and a
// 640 x 480 picture of random pixels; the dithering by both of its paths.
#include <benchmark/benchmark.h>

#include <vector>

#include "fixtures/fixtures.h"
#include "image/convert.h"
#include "image/display.h"
#include "image/picture.h"
#include "platform/controls.h"
#include "resource/engine.h"

namespace {

// The seed is fixed, so calls return the same sequence from its start and both dithering paths
// work on identical input from run to run.
std::vector<uint8_t> random_bytes(size_t n) {
  Rng rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng.next());
  return v;
}

// The converters take no picture size or depth as arguments; these globals carry them. Call this
// before row_bytes and convert_output_size, whose results size the buffers. The globals are set
// after engine_reset so that the reset cannot undo them.
void set_picture(benchmark::State& state, uint8_t planes, uint8_t bits, int16_t display) {
  engine_reset();
  bitmap_header.width = uint16_t(state.range(0));
  bitmap_header.height = uint16_t(state.range(1));
  src_planes = planes;
  src_bits = bits;
  display_bits = display;
}

// One item is one pixel, so the items per second reported are pixels per second: 64,000 items an
// iteration at 320 x 200.
void count_pixels(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0) * state.range(1));
}

// The dithering by each of its paths: the SSE2 bands of dither_to_planar, and the plain
// row-by-row dither_to_planar_plain (the reference, and the path without SSE2).
template <bool bands>
void dither_to_four_planes(benchmark::State& state) {
  set_picture(state, 1, 8, 4);
  const uint16_t a = row_bytes(bitmap_header.width, 8);
  auto block = random_bytes(IMAGE_HEADER + 768);
  // The 768 bytes after the header are 256 palette entries of three components, masked to the
  // 6-bit range 0 to 63.
  for (size_t i = IMAGE_HEADER; i < block.size(); ++i) block[i] &= 63;
  auto src = random_bytes(size_t(a) * bitmap_header.height);
  std::vector<uint8_t> dst(convert_output_size());
  con_capture_begin();  // the spinner
  for (auto _ : state) {
    (bands ? dither_to_planar : dither_to_planar_plain)(block.data(), src.data(), dst.data(), a,
                                                        256);
    benchmark::DoNotOptimize(dst.data());
    // Closing and reopening the capture on each pass keeps the spinner's text from piling up over
    // the run. Both calls fall inside the timed loop, equally for either path.
    con_capture_end();
    con_capture_begin();
  }
  // Ends the capture that the last pass, or the one before the loop, left open.
  con_capture_end();
  count_pixels(state);
}
void BM_DitherToFourPlanes(benchmark::State& state) {
  dither_to_four_planes<true>(state);
}
void BM_DitherToFourPlanesPlain(benchmark::State& state) {
  dither_to_four_planes<false>(state);
}

void BM_ExpandFourPlanesToChunky(benchmark::State& state) {
  set_picture(state, 4, 1, 8);
  const uint16_t a = row_bytes(bitmap_header.width, 1);
  // A source row holds four planes of a bytes each: 320 pixels give 4 x 40 = 160 bytes.
  auto src = random_bytes(size_t(a) * 4 * bitmap_header.height);
  std::vector<uint8_t> dst(convert_output_size());
  for (auto _ : state) {
    expand_to_chunky(src.data(), dst.data(), a);
    benchmark::DoNotOptimize(dst.data());
  }
  count_pixels(state);
}

void BM_ConvertEightPlanesToFour(benchmark::State& state) {
  set_picture(state, 8, 1, 4);
  const uint16_t a = row_bytes(bitmap_header.width, 1);
  auto src = random_bytes(size_t(a) * 8 * bitmap_header.height);
  std::vector<uint8_t> dst(convert_output_size());
  for (auto _ : state) {
    convert_planes(src.data(), dst.data(), a);
    benchmark::DoNotOptimize(dst.data());
  }
  count_pixels(state);
}

void BM_ConvertTwoBitToFourPlanes(benchmark::State& state) {
  set_picture(state, 1, 2, 4);
  const uint16_t a = row_bytes(bitmap_header.width, 2);
  // One plane of packed two-bit pixels, so the size has no plane factor.
  auto src = random_bytes(size_t(a) * bitmap_header.height);
  std::vector<uint8_t> dst(convert_output_size());
  for (auto _ : state) {
    convert_planes(src.data(), dst.data(), a);
    benchmark::DoNotOptimize(dst.data());
  }
  count_pixels(state);
}

// The order matters: set_picture and count_pixels read range(0) as the width and range(1) as the
// height.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({320, 200})->Args({640, 480})->ArgNames({"width", "height"});
}

}  // namespace

BENCHMARK(BM_DitherToFourPlanes)->Apply(sizes);
BENCHMARK(BM_DitherToFourPlanesPlain)->Apply(sizes);
BENCHMARK(BM_ExpandFourPlanesToChunky)->Apply(sizes);
BENCHMARK(BM_ConvertEightPlanesToFour)->Apply(sizes);
BENCHMARK(BM_ConvertTwoBitToFourPlanes)->Apply(sizes);

BENCHMARK_MAIN();
