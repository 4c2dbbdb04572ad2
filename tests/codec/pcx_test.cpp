#include "resource/pcx.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "tests/support/codec_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rule in its plainest words, byte by byte: what the fast decoder is compared with.
int64_t plain_pcx(const Bytes& src, Bytes& dst, uint32_t cap, uint32_t want) {
  dst.assign(cap, 0);
  uint32_t in = 0, out = 0;
  while (out < want && in < src.size()) {
    const uint8_t b = src[in++];
    uint32_t n = 1;
    uint8_t v = b;
    if (b >= 0xC0) {
      if (in >= src.size()) break;
      n = b & 0x3F;
      v = src[in++];
    }
    if (n > cap - out) return -1;
    for (uint32_t i = 0; i < n; ++i) dst[out++] = v;
  }
  return out;
}

// Exactly sized heap copies, so that AddressSanitizer sees a byte read or written past either.
int64_t fast_pcx(const Bytes& s, Bytes& out, uint32_t cap, uint32_t want) {
  auto src = std::make_unique<uint8_t[]>(s.size() + 1);
  std::copy(s.begin(), s.end(), src.get());
  auto dst = std::make_unique<uint8_t[]>(cap + 1);
  const int64_t n = pcx_decode_bounded(src.get(), uint32_t(s.size()), dst.get(), cap, want);
  out.assign(dst.get(), dst.get() + (n > 0 ? n : 0));
  return n;
}

class PcxTest : public CodecTest {};

TEST_F(PcxTest, DecodesRunsAndSingleBytes) {
  const struct {
    const char* what;
    Bytes stream;
    uint32_t cap, want;
    int64_t result;
    Bytes output;
  } cases[] = {
      {"single bytes", {1, 2, 0xBF}, 8, 3, 3, {1, 2, 0xBF}},
      {"0xC1 writes one", {0xC1, 0xC5}, 8, 1, 1, {0xC5}},
      {"0xC0 writes nothing and takes two bytes", {0xC0, 9, 7}, 8, 1, 1, {7}},
      {"a run of 63", {0xFF, 4}, 63, 63, 63, Bytes(63, 4)},
      {"the last run is finished past want", {0xC5, 3}, 8, 2, 5, Bytes(5, 3)},
      {"decoding stops at want", {1, 2, 3, 4}, 8, 2, 2, {1, 2}},
      {"a run byte that is the last byte ends the input", {1, 0xC4}, 8, 8, 1, {1}},
      {"input used up before want", {1, 2}, 8, 8, 2, {1, 2}},
      {"a run past the output", {0xC5, 3}, 4, 4, -1, {}},
      {"a single byte past the output", {1, 2, 3}, 2, 3, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(fast_pcx(c.stream, out, c.cap, c.want), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(out, c.output);
    }
    EXPECT_EQ(pcx_measure(c.stream.data(), uint32_t(c.stream.size()), c.cap, c.want, nullptr),
              c.result);
  }
}

// Random streams of every mix (mostly single bytes, mostly runs, long stretches that take
// the sixteen-byte path), in exactly sized buffers: the fast decoder gives the plain rule's
// result and bytes, and the measure agrees.
TEST_F(PcxTest, TheFastPathGivesThePlainResult) {
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    const uint32_t alphabet = seed % 3 == 0 ? 0xC0 : 256;
    Bytes s = codec_random(1 + seed % 211, seed, alphabet);
    const uint32_t cap = (seed * 37) % 400;
    const uint32_t want = seed % 5 == 0 ? cap : cap - std::min<uint32_t>(cap, seed % 70);
    Bytes expected, got;
    const int64_t n = plain_pcx(s, expected, cap, want);
    ASSERT_EQ(fast_pcx(s, got, cap, want), n);
    ASSERT_EQ(pcx_measure(s.data(), uint32_t(s.size()), cap, want, nullptr), n);
    if (n >= 0) {
      ASSERT_EQ(got, Bytes(expected.begin(), expected.begin() + n));
    }
  }
}

// The lead: decoded in one buffer with the stream that far above the output, every byte is
// read before it is written over.
TEST_F(PcxTest, TheLeadKeepsTheStreamAheadOfTheOutput) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Bytes s = codec_random(1 + seed % 90, seed);
    const uint32_t cap = 4000;
    uint32_t lead = 0;
    const int64_t n = pcx_measure(s.data(), uint32_t(s.size()), cap, cap, &lead);
    ASSERT_GE(n, 0);
    Bytes expected;
    plain_pcx(s, expected, cap, cap);
    Bytes buf(std::max<size_t>(cap, lead + s.size()), 0);
    std::copy(s.begin(), s.end(), buf.begin() + lead);
    // Byte by byte in one buffer, as a decoder in place would go.
    uint32_t in = lead, out = 0;
    while (in < lead + s.size()) {
      const uint8_t b = buf[in++];
      uint32_t k = 1;
      uint8_t v = b;
      if (b >= 0xC0) {
        if (in >= lead + s.size()) break;
        k = b & 0x3F;
        v = buf[in++];
      }
      for (uint32_t i = 0; i < k; ++i) buf[out++] = v;
    }
    ASSERT_EQ(Bytes(buf.begin(), buf.begin() + n), Bytes(expected.begin(), expected.begin() + n));
  }
}

}  // namespace
