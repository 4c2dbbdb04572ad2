#include "resource/rle.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/codec_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes seq(uint8_t first, size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
  return v;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct RleCase {
  const char* what;
  Bytes stream;
  uint32_t count;
  Bytes output;
};

class RleTest : public CodecTest {};

TEST_F(RleTest, DecodesTheDocumentedPackets) {
  const RleCase cases[] = {
      {"one literal", {0x00, 0x41}, 2, {0x41}},
      {"run of two", {0xFF, 0x41}, 2, Bytes(2, 0x41)},
      {"run of 128", {0x81, 0x41}, 2, Bytes(128, 0x41)},
      {"literal 128", cat({0x7F}, seq(1, 128)), 129, seq(1, 128)},
      {"0x80 is a literal of 129", cat({0x80}, seq(1, 129)), 130, seq(1, 129)},
      {"count stops before further packets", {0x00, 0x41, 0x00, 0x42}, 2, {0x41}},
      {"run then literal", {0xFE, 0x41, 0x00, 0x42}, 4, {0x41, 0x41, 0x41, 0x42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(c.output.size() + 16, 0xEE);
    rle_decode(c.stream.data(), out.data(), c.count);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.output.size()), c.output);
    EXPECT_EQ(out[c.output.size()], 0xEE);

    Bytes exact(c.output.size());
    EXPECT_EQ(rle_decode_bounded(c.stream.data(), c.count, exact.data(), uint32_t(exact.size())),
              int64_t(c.output.size()));
    EXPECT_EQ(exact, c.output);
  }
}

// The trusting decoder finishes the packet that starts within count; the bounded one reads
// no byte past its input and refuses that packet.
TEST_F(RleTest, APacketReachingPastTheInput) {
  Bytes stream = {0x01, 0x41, 0x42};
  Bytes out(2);
  rle_decode(stream.data(), out.data(), 2);
  EXPECT_EQ(out, (Bytes{0x41, 0x42}));
  EXPECT_EQ(rle_decode_bounded(stream.data(), 2, out.data(), 2), -1);
  EXPECT_EQ(rle_measure(stream.data(), 2, 2, nullptr), -1);
  EXPECT_EQ(rle_decode_bounded(stream.data(), 3, out.data(), 2), 2);
}

// The count is tested after each packet: with count 0 the trusting decoder still decodes one;
// the bounded one, given no input, decodes none.
TEST_F(RleTest, CountZeroStillDecodesOnePacket) {
  Bytes stream = {0xFE, 0x41, 0x00, 0x42};
  Bytes out(4, 0xEE);
  rle_decode(stream.data(), out.data(), 0);
  EXPECT_EQ(out, (Bytes{0x41, 0x41, 0x41, 0xEE}));
  EXPECT_EQ(rle_decode_bounded(stream.data(), 0, out.data(), 4), 0);
}

TEST_F(RleTest, DamagedStreamsAreRefused) {
  const struct {
    const char* what;
    Bytes stream;
    uint32_t cap;
  } cases[] = {
      {"run without its byte", {0x00, 0x41, 0x81}, 200},
      {"literal cut short", {0x05, 1, 2, 3}, 200},
      {"run larger than the output", {0x81, 0x41}, 127},
      {"literal larger than the output", {0x02, 1, 2, 3}, 2},
      {"second packet over the output", {0xFF, 1, 0xFF, 2}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = std::make_unique<uint8_t[]>(c.stream.size());
    std::copy(c.stream.begin(), c.stream.end(), src.get());
    auto out = std::make_unique<uint8_t[]>(c.cap);
    EXPECT_EQ(rle_decode_bounded(src.get(), uint32_t(c.stream.size()), out.get(), c.cap), -1);
    EXPECT_EQ(rle_measure(src.get(), uint32_t(c.stream.size()), c.cap, nullptr), -1);
  }
  Bytes out(4);
  EXPECT_EQ(rle_decode_bounded(nullptr, 0, out.data(), 4), 0);
}

// Any bytes at all, in exactly sized buffers: no overrun, and the measure agrees.
TEST_F(RleTest, ArbitraryBytesNeverOverrun) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Bytes s = codec_random(1 + seed % 97, seed);
    uint32_t cap = (seed * 37) % 3000;
    auto src = std::make_unique<uint8_t[]>(s.size());
    std::copy(s.begin(), s.end(), src.get());
    auto out = std::make_unique<uint8_t[]>(cap);
    int64_t got = rle_decode_bounded(src.get(), uint32_t(s.size()), out.get(), cap);
    ASSERT_EQ(got, rle_measure(src.get(), uint32_t(s.size()), cap, nullptr));
    ASSERT_LE(got, int64_t(cap));
  }
}

// Decodes the stream placed lead bytes above the output in one buffer.
Bytes decode_in_place(const Bytes& s, size_t size, uint32_t lead, bool trusting, int64_t* result) {
  Bytes buf(std::max(size, lead + s.size()), 0xCC);
  std::copy(s.begin(), s.end(), buf.begin() + lead);
  if (trusting) {
    rle_decode(buf.data() + lead, buf.data(), uint32_t(s.size()));
    *result = int64_t(size);
  } else {
    *result =
        rle_decode_bounded(buf.data() + lead, uint32_t(s.size()), buf.data(), uint32_t(buf.size()));
  }
  buf.resize(size);
  return buf;
}

TEST_F(RleTest, InPlaceDecodingAtTheLead) {
  // A run of 128 from two bytes, then a literal: the run's output reaches the literal's count.
  Bytes runs = {0x81, 0x41, 0x00, 0x42};
  Bytes runs_out = cat(Bytes(128, 0x41), {0x42});
  Bytes lits = cat(cat({0x03}, seq(1, 4)), cat({0xFD, 9}, cat({0x80}, seq(50, 129))));
  Bytes lits_out = cat(cat(seq(1, 4), Bytes(4, 9)), seq(50, 129));
  const struct {
    Bytes stream, output;
    uint32_t lead;
  } cases[] = {{runs, runs_out, 126}, {lits, lits_out, 1}};
  for (const auto& c : cases) {
    uint32_t lead = 0;
    ASSERT_EQ(rle_measure(c.stream.data(), uint32_t(c.stream.size()), 4096, &lead),
              int64_t(c.output.size()));
    EXPECT_EQ(lead, c.lead);
    int64_t r = 0;
    EXPECT_EQ(decode_in_place(c.stream, c.output.size(), lead, true, &r), c.output);
    EXPECT_EQ(decode_in_place(c.stream, c.output.size(), lead, false, &r), c.output);
    EXPECT_EQ(r, int64_t(c.output.size()));
    Bytes bad = decode_in_place(c.stream, c.output.size(), lead - 1, false, &r);
    EXPECT_TRUE(r != int64_t(c.output.size()) || bad != c.output);
  }
}

}  // namespace

namespace {

// Only count bytes are counted: a 0x80 that is a literal's data or a run's value is none,
// and a packet cut short ends the walk.
TEST(RleCount, CountsTheCountBytes0x80) {
  const struct {
    const char* what;
    Bytes stream;
    uint32_t found;
  } cases[] = {
      {"none", {0x00, 0x41, 0xFF, 0x42}, 0},
      {"one before a run", cat(cat({0x80}, seq(1, 129)), {0xFF, 0x42}), 1},
      {"two, the second cut short", cat(cat({0x80}, seq(1, 129)), {0x80, 1, 2}), 2},
      {"0x80 as literal data and as a run's value", {0x01, 0x80, 0x80, 0xFE, 0x80}, 0},
      {"a cut packet hides what follows", {0x05, 1, 0x80}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rle_count_0x80(c.stream.data(), uint32_t(c.stream.size())), c.found);
  }
}

}  // namespace
