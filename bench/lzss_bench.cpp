// LZSS encoder against a plain brute-force search that must give the same stream, and LZSS
// decoding against memcpy of the same output size, on picture-like data.
//
// Counters: "speedup" = brute-force time / encoder time (at least 10 required);
// "of_memcpy" = the speed of the bounded decoder the loader runs (its fast path) as a fraction
// of memcpy's (at least 1/10 on the pictures); "plain_of_memcpy" the same for the plain walk
// that the fast path is tested against (no target), "fast_vs_plain" their ratio; "memcpy_us",
// "fast_us" and "plain_us" = the best times the ratios are taken from.
// A target missed is reported as an error; set BENCH_NOFAIL=1 to see the numbers anyway.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "platform/controls.h"
#include "resource/lzss.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hash noise: a fixed pseudo-random value for each (x, y, salt).
uint32_t noise(int x, int y, uint32_t salt) {
  uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

const uint8_t bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A drawn backdrop of the kind a game of the period shows, in colour indices; the two pictures
// give it different palettes. Sky: bands, the lower half of each ordered-dithered into the
// next (16 colours) or a ramp of many flat bands (256). Hills with outlined tops and a
// speckled face, a textured grass field with a flat path, a house (outlined walls, a grid of
// windows, a striped roof), a tree with a noisy canopy, a sun, and a status panel with text.
// Noise lives only in the textured surfaces, as in drawn art.
uint8_t backdrop(int x, int y, int w, int h, bool deep) {
  auto sx = [&](int v) { return v * w / 320; };  // coordinates laid out for 320 x 200
  auto sy = [&](int v) { return v * h / 200; };
  uint32_t n = noise(x, y, deep ? 2 : 1);
  int panel = sy(180);
  if (y >= panel) {  // status panel: bevel, flat face, a line of text
    if (y == panel || x == 0) return deep ? 255 : 15;
    if (y == h - 1 || x == w - 1) return 8;
    int gx = (x - sx(8)) / 6, gy = y - panel - sy(6);
    int cw = deep ? 12 : 6;
    gx = (x - sx(8)) / cw;
    int px = (x - sx(8)) % cw * 6 / cw, py = gy * 7 / std::max(1, sy(8));
    if (x >= sx(8) && gx < 40 && gy >= 0 && py < 7 && px < 5 &&
        (noise(gx, py * 8 + px, 99) & 3) == 0 && noise(gx, 0, 98) % 7 != 0)
      return 0;
    return 7;
  }
  // house
  int hx0 = sx(40), hx1 = sx(120), hy0 = sy(110), hy1 = sy(165);
  if (x >= hx0 && x <= hx1 && y >= hy0 - sy(25) && y <= hy1) {
    if (y < hy0) {  // roof: a triangle, striped
      int half = (hx1 - hx0) / 2, mid = hx0 + half;
      int reach = half * (y - (hy0 - sy(25))) / sy(25);
      if (std::abs(x - mid) <= reach) {
        if (std::abs(x - mid) >= reach - 1) return 0;
        return deep ? uint8_t((y / 3) % 2 ? 180 : 183) : ((y / 3) % 2 ? 4 : 12);
      }
    } else {
      if (x == hx0 || x == hx1 || y == hy0 || y == hy1) return 0;
      int wx = (x - hx0) % sx(20), wy = (y - hy0) % sy(18);
      if (wx >= sx(6) && wx < sx(16) && wy >= sy(5) && wy < sy(14) && y < hy1 - sy(4)) {
        if (wx == sx(6) || wx == sx(16) - 1 || wy == sy(5) || wy == sy(14) - 1) return 0;
        return deep ? uint8_t(150 + (wy * 6) / sy(14)) : 11;
      }
      return deep ? uint8_t(170 + ((x - hx0) * 8) / (hx1 - hx0)) : 12;
    }
  }
  // tree: trunk and a noisy canopy
  int tx = x - sx(200), ty = y - sy(118), tr = sy(22);
  if (tx * tx + ty * ty * 2 <= tr * tr && y < sy(150)) {
    if (tx * tx + ty * ty * 2 > (tr - 1) * (tr - 1)) return 0;
    return deep ? uint8_t(60 + n % 8) : (n % 3 ? 2 : 0);
  }
  if (std::abs(x - sx(200)) <= sx(3) && y >= sy(130) && y < sy(165)) return deep ? 140 : 6;
  // sun
  int dx = x - sx(255), dy = y - sy(30), r = sy(16);
  if (dx * dx + dy * dy <= r * r) {
    if (!deep) return dx * dx + dy * dy > (r - 2) * (r - 2) ? 6 : 14;
    return uint8_t(232 + 15 * (dx * dx + dy * dy) / (r * r));
  }
  // hills
  double fx = double(x) * 320 / w;
  int hill = sy(int(95 + 14 * std::sin(fx / 23.0) + 6 * std::sin(fx / 7.0 + 1)));
  int ground = sy(125);
  if (y < hill && y < ground) {  // sky
    if (deep) return uint8_t(32 + y * 40 / ground);
    int band = y / sy(22), in_band = y % sy(22);
    int c0 = 1 + (band % 2) * 8, c1 = band % 2 ? 3 : 9;
    if (band >= 3) c0 = 11, c1 = 11;
    int level = in_band * 32 / sy(22) - 16;  // dithering over the band's lower half
    return uint8_t(level > bayer4[y & 3][x & 3] ? c1 : c0);
  }
  if (y < ground) {                            // hill face
    if (y <= hill + (deep ? 1 : 0)) return 0;  // outline
    if (n % 100 < 12) return deep ? uint8_t(96 + n % 6) : 7;
    return deep ? uint8_t(100 + (y - hill) * 12 / std::max(1, ground - hill)) : 8;
  }
  // path: flat, widening towards the bottom
  int path_half = sx(6) + (y - ground) * sx(30) / std::max(1, panel - ground);
  if (std::abs(x - sx(150)) <= path_half) {
    if (std::abs(x - sx(150)) == path_half) return deep ? 80 : 0;
    return deep ? uint8_t(84 + (y - ground) * 6 / std::max(1, panel - ground)) : 6;
  }
  // grass: textured
  if (deep) return uint8_t(112 + n % 6 + (y - ground) * 8 / std::max(1, panel - ground));
  return n % 100 < 22 ? 10 : (n % 100 < 27 ? 6 : 2);
}

// 320 x 200, 16 colours in four bit planes: per row, 40 bytes of plane 0, then planes 1 to 3.
Bytes planar_picture() {
  const int w = 320, h = 200;
  Bytes out;
  out.reserve(w / 8 * 4 * h);
  for (int y = 0; y < h; ++y) {
    uint8_t row[w];
    for (int x = 0; x < w; ++x) row[x] = backdrop(x, y, w, h, false);
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < w; x += 8) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) b = uint8_t(b << 1 | ((row[x + i] >> p) & 1));
        out.push_back(b);
      }
  }
  return out;
}

// 640 x 480, one byte per pixel: the same scene drawn with 256-colour ramps.
Bytes chunky_picture() {
  const int w = 640, h = 480;
  Bytes out(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = backdrop(x, y, w, h, true);
  return out;
}

// 1 MiB of mixed pieces, as a resource pack holds them: stretches of both pictures, noise
// (already compressed data), text, zero runs, little records.
Bytes mixed_data() {
  static const char* words[] = {"char", "pic", "lbm ", "resource ", "the ", "palette ", "disk"};
  const Bytes pics[] = {planar_picture(), chunky_picture()};
  Rng rng(4242);
  Bytes out;
  while (out.size() < (1u << 20)) {
    // Pieces of 4 to 28 KiB: the planar picture, 32,000 bytes, holds any of them.
    uint32_t kind = rng.next() % 5, len = 4096 + rng.next() % 24576;
    const Bytes& pic = pics[rng.next() % 2];
    size_t from = rng.next() % (pic.size() - len + 1);
    for (uint32_t i = 0; i < len; ++i) {
      switch (kind) {
        case 0:
          out.push_back(pic[from + i]);
          break;
        case 1:
          out.push_back(uint8_t(rng.next()));
          break;
        case 2: {
          const char* wd = words[rng.next() % 7];
          out.insert(out.end(), wd, wd + std::strlen(wd));
          i += uint32_t(std::strlen(wd));
          break;
        }
        case 3:
          out.push_back(0);
          break;
        default:
          out.push_back(uint8_t(i % 12 == 0 ? i / 12 : i % 12));
          break;
      }
    }
  }
  out.resize(1u << 20);
  return out;
}

const Bytes& data(int which) {
  static const Bytes sets[] = {planar_picture(), chunky_picture(), mixed_data()};
  return sets[which];
}
const char* data_name(int which) {
  static const char* names[] = {"planar_320x200", "chunky_640x480", "mixed_1MiB"};
  return names[which];
}

// The search as plainly written: a scan for the first byte over the window from the farthest
// position to the nearest, each hit compared up to 66 more bytes, the best replaced on equal
// length (so the nearest of equally long matches wins), lengths capped at 66 and at what is
// left. The grouping of items is the encoder's.
size_t brute_force_encode(const uint8_t* s, uint8_t* dst, uint32_t n) {
  uint8_t* start = dst;
  uint8_t group[32];
  uint32_t group_len = 0, items = 0, ctrl = 0;
  auto flush = [&] {
    dst[0] = uint8_t(ctrl);
    dst[1] = uint8_t(ctrl >> 8);
    std::memcpy(dst + 2, group, group_len);
    dst += 2 + group_len;
    group_len = items = ctrl = 0;
  };
  uint32_t cur = 0, w = 0;
  while (cur < n) {
    uint32_t rem = n - cur, best = 0, dist = 0;
    if (rem >= 3 && cur - w >= 2) {
      const uint8_t* p = s + w;
      const uint8_t* last = s + cur - 2;
      while (p <= last) {
        p = static_cast<const uint8_t*>(std::memchr(p, s[cur], size_t(last - p) + 1));
        if (!p) break;
        uint32_t l = 1;
        while (l < 67 && cur + l < n && p[l] == s[cur + l]) ++l;
        l = std::min({l, 66u, rem});
        if (l >= best) best = l, dist = uint32_t(s + cur - p);
        ++p;
      }
    }
    ctrl <<= 1;
    if (best >= 3) {
      uint32_t word = (best - 3) << 10 | (dist - 1);
      group[group_len++] = uint8_t(word);
      group[group_len++] = uint8_t(word >> 8);
      cur += best;
    } else {
      ctrl |= 1;
      group[group_len++] = s[cur++];
    }
    if (cur > 1024) w = std::max(w, cur - 1024);
    if (++items == 16) flush();
  }
  ctrl = (ctrl << (16 - items)) & 0xFFFF;
  group[group_len++] = 0;
  group[group_len++] = 0;
  flush();
  return size_t(dst - start);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Brute-force time per data set, measured once (best of two runs).
double brute_force_seconds(int which, const Bytes& want) {
  static std::map<int, double> cache;
  auto it = cache.find(which);
  if (it != cache.end()) return it->second;
  const Bytes& in = data(which);
  Bytes out(lzss_bound(uint32_t(in.size())));
  double best = 1e9;
  for (int run = 0; run < 2; ++run) {
    auto t = Clock::now();
    size_t len = brute_force_encode(in.data(), out.data(), uint32_t(in.size()));
    best = std::min(best, seconds_since(t));
    if (len != want.size() || std::memcmp(out.data(), want.data(), len) != 0) return -1;
  }
  return cache[which] = best;
}

Bytes fast_encode(const Bytes& in) {
  Bytes out(lzss_bound(uint32_t(in.size())));
  out.resize(size_t(lzss_encode(in.data(), out.data(), uint32_t(in.size())) - out.data()));
  return out;
}

void BM_Encode(benchmark::State& state) {
  int which = int(state.range(0));
  state.SetLabel(data_name(which));
  const Bytes& in = data(which);
  Bytes want = fast_encode(in);
  double brute = brute_force_seconds(which, want);
  if (brute < 0) {
    state.SkipWithError("the encoder's stream differs from the brute-force search's");
    return;
  }
  Bytes out(lzss_bound(uint32_t(in.size())));
  auto t = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(lzss_encode(in.data(), out.data(), uint32_t(in.size())));
    benchmark::ClobberMemory();
  }
  double fast = seconds_since(t) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["ratio_pct"] = 100.0 * double(want.size()) / double(in.size());
  state.counters["brute_ms"] = brute * 1e3;
  state.counters["speedup"] = brute / fast;
  if (getenv("BENCH_NOFAIL") == nullptr && brute / fast < 10)
    state.SkipWithError("encoder less than 10 times faster than brute force");
}
BENCHMARK(BM_Encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The time of one memcpy of the output and of one decode on each path, timed the same way:
// batches of the three taken in turn, each the best of its batches, so that a slow moment of a
// shared machine lowers none of them alone. On a shared host such a moment can last tenths of
// a second (work beside this core slows a decoder's dense stream of loads, stores and branches
// by up to a sixth, memcpy hardly at all), so the batches are spread over about a second. Each
// batch of each side lasts about a millisecond.
template <size_t N>
std::array<double, N> best_times(const std::array<std::function<void()>, N>& runs) {
  constexpr double SPAN = 1.0, BATCH = 1e-3;  // seconds
  std::array<int, N> reps;
  std::array<double, N> best;
  for (size_t f = 0; f < N; ++f) {
    auto t = Clock::now();
    runs[f]();
    reps[f] = std::max(1, int(BATCH / std::max(seconds_since(t), 1e-9)));
    best[f] = 1e9;
  }
  const auto start = Clock::now();
  for (int batch = 0; batch < 7 || seconds_since(start) < SPAN; ++batch)
    for (size_t f = 0; f < N; ++f) {
      auto t = Clock::now();
      for (int i = 0; i < reps[f]; ++i) {
        runs[f]();
        benchmark::ClobberMemory();
      }
      best[f] = std::min(best[f], seconds_since(t) / reps[f]);
    }
  return best;
}

// Decoding of one data set by the bounded decoder the loader runs (lzss_decode_bounded, the
// fast path), timed by the benchmark's own loop, with the best batch times of the fast path,
// the plain walk (lzss_decode_plain) and memcpy of the same output beside each other.
void BM_Decode(benchmark::State& state) {
  int which = int(state.range(0));
  state.SetLabel(data_name(which));
  const Bytes& in = data(which);
  const Bytes stream = fast_encode(in);
  Bytes out(in.size()), plain(in.size()), copy(in.size());
  auto fast_run = [&] {
    benchmark::DoNotOptimize(lzss_decode_bounded(stream.data(), uint32_t(stream.size()), out.data(),
                                                 uint32_t(out.size())));
  };
  auto plain_run = [&] {
    benchmark::DoNotOptimize(lzss_decode_plain(stream.data(), uint32_t(stream.size()), plain.data(),
                                               uint32_t(plain.size())));
  };
  auto copy_run = [&] {
    std::memcpy(copy.data(), in.data(), in.size());
    benchmark::DoNotOptimize(copy.data());
  };
  for (auto _ : state) {
    fast_run();
    benchmark::ClobberMemory();
  }
  plain_run();
  if (out != in || plain != in) {
    state.SkipWithError("decoding did not give back the input");
    return;
  }
  const auto best = best_times<3>({copy_run, fast_run, plain_run});
  const double of_memcpy = best[0] / best[1];
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["memcpy_us"] = best[0] * 1e6;
  state.counters["fast_us"] = best[1] * 1e6;
  state.counters["plain_us"] = best[2] * 1e6;
  state.counters["of_memcpy"] = of_memcpy;
  state.counters["plain_of_memcpy"] = best[0] / best[2];
  state.counters["fast_vs_plain"] = best[2] / best[1];
  if (getenv("BENCH_NOFAIL") == nullptr && which < 2 && of_memcpy < 1.0 / 10)
    state.SkipWithError("decoding slower than a tenth of memcpy");
}
BENCHMARK(BM_Decode)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
