// The PCX run decoder on arbitrary streams. The first two bytes give the output capacity
// (little-endian), the rest is the stream; the bytes wanted fall short of the capacity by the
// low six bits of the stream's first byte, so that a last run may reach past them. Checks
// that the decoder stays inside both buffers, gives what the plain rule gives, and that the
// measure agrees.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "resource/pcx.h"

namespace {

int64_t plain_pcx(const uint8_t* src, uint32_t len, std::vector<uint8_t>& dst, uint32_t cap,
                  uint32_t want) {
  dst.assign(cap, 0);
  uint32_t in = 0, out = 0;
  while (out < want && in < len) {
    const uint8_t b = src[in++];
    uint32_t n = 1;
    uint8_t v = b;
    if (b >= 0xC0) {
      if (in >= len) break;
      n = b & 0x3F;
      v = src[in++];
    }
    if (n > cap - out) return -1;
    for (uint32_t i = 0; i < n; ++i) dst[out++] = v;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CappedStream s;
  if (!capped_stream(data, size, s)) return 0;
  const uint32_t want = s.len > 0 ? s.cap - std::min<uint32_t>(s.cap, s.in[0] & 63) : s.cap;
  const int64_t n = pcx_decode_bounded(s.in, s.len, s.out, s.cap, want);
  FUZZ_CHECK(n >= -1 && n <= int64_t(s.cap), "pcx_decode_bounded's result is out of range");
  FUZZ_CHECK(pcx_measure(s.in, s.len, s.cap, want, nullptr) == n,
             "pcx_measure differs from pcx_decode_bounded");
  std::vector<uint8_t> expected;
  FUZZ_CHECK(plain_pcx(s.in, s.len, expected, s.cap, want) == n,
             "pcx_decode_bounded's result differs from the plain rule");
  if (n > 0)
    FUZZ_CHECK(std::memcmp(expected.data(), s.out, size_t(n)) == 0,
               "pcx_decode_bounded's bytes differ from the plain rule");
  capped_free(s);
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  auto seed = [&](uint16_t cap, const Bytes& stream) { out.push_back(capped_seed(cap, stream)); };
  seed(3, Bytes{0x01, 0x02, 0x03});
  seed(64, Bytes{0xFF, 0x41, 0xC0, 0x42, 0xC1, 0x43});
  seed(8, Bytes{0x05, 0xC4});  // a run byte at the end of the input
  seed(4, Bytes{0x00, 0xC5, 0x07});  // a run past the output
  // The run data of whole pictures (behind their 128-byte headers), with room for all of
  // it and with a little too little.
  const std::vector<Rgb> no_palette(16, Rgb{0, 0, 0});
  for (const uint8_t bits : {uint8_t(1), uint8_t(8)}) {
    const uint16_t w = 40, h = 6;
    const Bytes file = make_pcx(make_pixels(w, h, bits == 8 ? 256 : 2, 5u * bits), bits, 1,
                                no_palette);
    const Bytes runs(file.begin() + 128, file.end());
    const uint16_t size = uint16_t(h * (bits == 8 ? w : w / 8));
    seed(size, runs);
    seed(uint16_t(size - 5), runs);
  }
}
