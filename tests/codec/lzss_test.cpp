#include "resource/lzss.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/controls.h"
#include "tests/support/codec_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& in) {
  Bytes out(lzss_bound(uint32_t(in.size())));
  uint8_t* end = lzss_encode(in.data(), out.data(), uint32_t(in.size()));
  EXPECT_LE(end - out.data(), std::ptrdiff_t(out.size()));
  out.resize(size_t(end - out.data()));
  return out;
}

// The search done the slow, obvious way: every position of the window from the farthest to
// the nearest, the best replaced on equal length, lengths capped at 66 and at what is left.
Bytes reference_encode(const Bytes& s) {
  Bytes out;
  Bytes group;
  uint32_t ctrl = 0, items = 0;
  auto flush = [&] {
    out.push_back(uint8_t(ctrl));
    out.push_back(uint8_t(ctrl >> 8));
    out.insert(out.end(), group.begin(), group.end());
    group.clear();
    ctrl = items = 0;
  };
  int64_t n = int64_t(s.size()), cur = 0, w = 0;
  while (cur < n) {
    int64_t rem = n - cur, best = 0, dist = 0;
    if (rem >= 3 && cur - w >= 2) {
      for (int64_t p = w; p <= cur - 2; ++p) {
        if (s[p] != s[cur]) continue;
        int64_t l = 1;
        while (l < 67 && cur + l < n && s[p + l] == s[cur + l]) ++l;
        l = std::min({l, int64_t(66), rem});
        if (l >= best) best = l, dist = cur - p;
      }
    }
    ctrl <<= 1;
    if (best >= 3) {
      uint32_t word = uint32_t((best - 3) << 10 | (dist - 1));
      group.push_back(uint8_t(word));
      group.push_back(uint8_t(word >> 8));
      cur += best;
    } else {
      ctrl |= 1;
      group.push_back(s[cur++]);
    }
    w = std::max(w, cur - 1024);
    if (++items == 16) flush();
  }
  ctrl = (ctrl << (16 - items)) & 0xFFFF;
  group.push_back(0);
  group.push_back(0);
  flush();
  return out;
}

// The bounded decoder's two implementations: the fast path and the plain walk.
using Decoder = int64_t (*)(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap);

Bytes decode(const Bytes& stream, size_t size, Decoder bounded = lzss_decode_bounded) {
  Bytes out(size);
  EXPECT_EQ(bounded(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())),
            int64_t(size));
  return out;
}

// Picture-like bytes: gradients, flat stretches, repeats at various distances, some noise.
Bytes structured(uint32_t n, uint32_t seed) {
  Bytes v(n);
  Bytes noise = codec_random(n, seed);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t x = i % 320, y = i / 320;
    uint8_t b = uint8_t((x / 8 + y / 4) & 0xFF);
    if ((x / 40 + y / 20) % 3 == 0) b = 0x55;
    if (noise[i] < 12) b = noise[(i + 1) % n];
    v[i] = b;
  }
  return v;
}

Bytes repeat(uint8_t b, size_t n) {
  return Bytes(n, b);
}
Bytes text(const char* s) {
  return Bytes(s, s + std::strlen(s));
}

struct EncodeCase {
  const char* what;
  Bytes input;
  Bytes stream;
};

class LzssTest : public CodecTest {};

// The decoding tests run once on each implementation of the bounded decoder: the fast path
// (lzss_decode_bounded) and the plain walk (lzss_decode_plain). Both must give the same bytes
// and refuse the same streams.
struct Path {
  const char* name;
  Decoder decode;
};
void PrintTo(const Path& p, std::ostream* os) {
  *os << p.name;
}

class LzssDecode : public CodecTest, public ::testing::WithParamInterface<Path> {
 protected:
  Decoder bounded() const { return GetParam().decode; }
};

INSTANTIATE_TEST_SUITE_P(Paths, LzssDecode,
                         ::testing::Values(Path{"fast", lzss_decode_bounded},
                                           Path{"plain", lzss_decode_plain}),
                         [](const ::testing::TestParamInfo<Path>& p) { return p.param.name; });

TEST_F(LzssTest, EncoderWritesTheDocumentedBytes) {
  Bytes forty(40);
  for (int i = 0; i < 40; ++i) forty[i] = uint8_t(i + 1);
  Bytes forty_stream = {0xFF, 0xFF};
  forty_stream.insert(forty_stream.end(), forty.begin(), forty.begin() + 16);
  forty_stream.insert(forty_stream.end(), {0xFF, 0xFF});
  forty_stream.insert(forty_stream.end(), forty.begin() + 16, forty.begin() + 32);
  forty_stream.insert(forty_stream.end(), {0x00, 0xFF});
  forty_stream.insert(forty_stream.end(), forty.begin() + 32, forty.end());
  forty_stream.insert(forty_stream.end(), {0x00, 0x00});

  const EncodeCase cases[] = {
      {"nothing", {}, {0x00, 0x00, 0x00, 0x00}},
      {"one byte", {0x41}, {0x00, 0x80, 0x41, 0x00, 0x00}},
      {"six equal bytes", repeat(0x41, 6), {0x00, 0xC0, 0x41, 0x41, 0x01, 0x04, 0x00, 0x00}},
      {"abcabcabc", text("abcabcabc"), {0x00, 0xE0, 0x61, 0x62, 0x63, 0x02, 0x0C, 0x00, 0x00}},
      {"forty distinct bytes", forty, forty_stream},
      {"72 equal bytes",
       repeat(0x41, 72),
       {0x00, 0xC0, 0x41, 0x41, 0x01, 0xFC, 0x01, 0x04, 0x00, 0x00}},
      {"70 equal bytes",
       repeat(0x41, 70),
       {0x00, 0xD8, 0x41, 0x41, 0x01, 0xFC, 0x41, 0x41, 0x00, 0x00}},
      // Exactly two full groups: the end word goes alone into a third group.
      {"32 distinct bytes", Bytes(forty.begin(), forty.begin() + 32), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes want = c.stream;
    if (want.empty()) {
      want = Bytes(forty_stream.begin(), forty_stream.begin() + 36);
      want.insert(want.end(), {0, 0, 0, 0});
    }
    EXPECT_EQ(encode(c.input), want);
    EXPECT_EQ(decode(want, c.input.size()), c.input);
    EXPECT_EQ(decode(want, c.input.size(), lzss_decode_plain), c.input);
    Bytes trusted(c.input.size());
    lzss_decode(want.data(), trusted.data());
    EXPECT_EQ(trusted, c.input);
  }
}

TEST_F(LzssTest, ForFortyBytesTheBoundIsReached) {
  EXPECT_EQ(lzss_bound(40), 48u);
  EXPECT_EQ(lzss_bound(0), 4u);
  EXPECT_EQ(lzss_bound(1), 5u);
  EXPECT_EQ(lzss_bound(15), 19u);
  EXPECT_EQ(lzss_bound(16), 22u);
}

TEST_F(LzssTest, SpinnerTurnsAtEveryFlushInTheCharacterByteOnly) {
  struct {
    uint32_t length;
    char shown;  // 1, 3, 4 and 5 groups
  } cases[] = {{1, '/'}, {40, '\\'}, {50, '|'}, {70, '/'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    text_screen()[0] = 'x';
    text_screen()[1] = 0x1E;
    Bytes in(c.length);
    for (uint32_t i = 0; i < c.length; ++i) in[i] = uint8_t(i);
    encode(in);
    EXPECT_EQ(text_screen()[0], uint8_t(c.shown));
    EXPECT_EQ(text_screen()[1], 0x1E);
  }
}

TEST_P(LzssDecode, RoundTripsEveryLengthUpToAFewThousand) {
  Bytes pic = structured(3000, 7);
  Bytes rnd = codec_random(3000, 11);
  for (uint32_t n = 1; n <= 3000; n += (n < 300 ? 1 : 37)) {
    SCOPED_TRACE(n);
    Bytes a(pic.begin(), pic.begin() + n), b(rnd.begin(), rnd.begin() + n);
    Bytes sa = encode(a), sb = encode(b);
    ASSERT_EQ(decode(sa, n, bounded()), a);
    ASSERT_EQ(decode(sb, n, bounded()), b);
    ASSERT_LE(sb.size(), lzss_bound(n));
  }
}

TEST_P(LzssDecode, LargeInputsRoundTripThroughBothDecoders) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Bytes in = structured(200000, seed);
    Bytes s = encode(in);
    EXPECT_LT(s.size(), in.size() / 2);
    EXPECT_EQ(decode(s, in.size(), bounded()), in);
    Bytes trusted(in.size());
    lzss_decode(s.data(), trusted.data());
    EXPECT_EQ(trusted, in);
  }
}

// Small alphabets make equal-length candidates common, so the tie rule is exercised hard;
// the longer inputs slide the window past 1024 bytes.
TEST_F(LzssTest, FastSearchGivesTheBruteForceStream) {
  for (uint32_t seed = 1; seed <= 1500; ++seed) {
    uint32_t alphabet = 1 + seed % 4;
    uint32_t n = 1 + (seed * 7919) % 200;
    if (seed % 100 == 0) n = 2500 + seed;
    Bytes in = codec_random(n, seed, alphabet);
    if (seed % 3 == 0)  // runs and copies from far back
      for (uint32_t i = 40; i < n; ++i)
        if (in[i] == 0) in[i] = in[i - 37];
    ASSERT_EQ(encode(in), reference_encode(in)) << "seed " << seed << " n " << n;
  }
  Bytes pic = structured(5000, 3);
  EXPECT_EQ(encode(pic), reference_encode(pic));
  // Runs of one value of every length, broken by a few others: the run shortcut's ground.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Bytes rnd = codec_random(4000, seed), in;
    for (uint32_t i = 0; in.size() < 3000; ++i) {
      in.insert(in.end(), 1 + rnd[i] % (seed % 2 ? 12 : 80), uint8_t(seed % 3));
      in.push_back(uint8_t(rnd[i + 1] % 3 + 5));
      if (rnd[i + 2] < 40) in.push_back(uint8_t(seed % 3));
    }
    ASSERT_EQ(encode(in), reference_encode(in)) << "runs, seed " << seed;
  }
  // Copies from 1022 to 1026 bytes back, at and past the window's far edge.
  for (uint32_t gap = 1022; gap <= 1026; ++gap) {
    Bytes in = codec_random(gap, gap);
    in.insert(in.end(), in.begin(), in.begin() + 200);
    ASSERT_EQ(encode(in), reference_encode(in)) << "gap " << gap;
  }
}

TEST_P(LzssDecode, AMatchMayReachBackTheWholeWindow) {
  Bytes in = codec_random(1030, 77);
  in.insert(in.end(), in.begin() + 6, in.begin() + 72);
  Bytes s = encode(in);
  // The last group holds the match word (65 << 10 | 1023) and the end word.
  ASSERT_GE(s.size(), 6u);
  EXPECT_EQ(s[s.size() - 4], 0xFF);
  EXPECT_EQ(s[s.size() - 3], 0xFF);
  EXPECT_EQ(decode(s, in.size(), bounded()), in);
}

// Decodes the stream placed lead bytes above the output in one buffer: with the trusting
// lzss_decode when trusting is set, else with the bounded decoder given.
Bytes decode_in_place(const Bytes& s, size_t size, uint32_t lead, bool trusting, int64_t* result,
                      Decoder bounded) {
  Bytes buf(std::max(size, lead + s.size()), 0xCC);
  std::copy(s.begin(), s.end(), buf.begin() + lead);
  if (trusting) {
    lzss_decode(buf.data() + lead, buf.data());
    *result = int64_t(size);
  } else {
    *result = bounded(buf.data() + lead, uint32_t(s.size()), buf.data(), uint32_t(buf.size()));
  }
  buf.resize(size);
  return buf;
}

// ---- decoding every kind of item

// Builds a stream from items: a literal (the byte) or a match (distance, length).
struct Item {
  bool literal;
  uint8_t byte;
  uint32_t dist, len;
};

Bytes build_stream(const std::vector<Item>& items) {
  Bytes out;
  size_t at = 0;
  uint32_t ctrl = 0, n = 0;
  auto put = [&](bool last) {
    out[at] = uint8_t(ctrl);
    out[at + 1] = uint8_t(ctrl >> 8);
    if (!last) {
      at = out.size();
      out.insert(out.end(), {0, 0});
    }
    ctrl = n = 0;
  };
  out.insert(out.end(), {0, 0});
  for (const Item& it : items) {
    ctrl = ctrl << 1 | (it.literal ? 1u : 0u);
    if (it.literal) {
      out.push_back(it.byte);
    } else {
      uint32_t w = (it.len - 3) << 10 | (it.dist - 1);
      out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
    }
    if (++n == 16) put(false);
  }
  ctrl = (ctrl << (16 - n)) & 0xFFFF;
  out.insert(out.end(), {0, 0});
  put(true);
  return out;
}

// Byte by byte, as the format reads.
Bytes plain_decode(const std::vector<Item>& items) {
  Bytes out;
  for (const Item& it : items) {
    if (it.literal) {
      out.push_back(it.byte);
      continue;
    }
    for (uint32_t i = 0; i < it.len; ++i) out.push_back(out[out.size() - it.dist]);
  }
  return out;
}

// Matches of every length at short and long distances, each after a run of 1 to 17 literals,
// so copies start at every alignment; far from the output's end (where the bounded decoder
// may copy in wide pieces) and right at it. Both decoders into exactly sized heap buffers,
// separately and in place at the measured lead.
TEST_P(LzssDecode, EveryDistanceAndLengthDecodesExactly) {
  Bytes rnd = codec_random(200000, 5);
  size_t r = 0;
  std::vector<uint32_t> dists;  // distances below 16 have copies of their own on the fast path
  for (uint32_t d = 1; d <= 17; ++d) dists.push_back(d);
  dists.insert(dists.end(), {31, 32, 33, 64, 65, 79, 80, 100, 1024});
  for (uint32_t dist : dists) {
    SCOPED_TRACE(dist);
    std::vector<Item> items;
    for (uint32_t i = 0; i < 1100; ++i) items.push_back({true, rnd[r++], 0, 0});
    for (uint32_t len = dist == 1 ? 4 : 3; len <= 66; ++len)  // (1, 3) would be the end word
      for (uint32_t lits = 1 + len % 17, k = 0; k < 3; ++k) {
        for (uint32_t i = 0; i < lits; ++i) items.push_back({true, rnd[r++], 0, 0});
        items.push_back({false, 0, dist, len});
      }
    // A tail that ends in matches, the last reaching the output's end.
    for (uint32_t len : {4u, 17u, 66u, 3u})
      items.push_back({false, 0, dist, len + (len == 3 && dist == 1)});
    Bytes want = plain_decode(items);
    Bytes s = build_stream(items);

    auto src = std::make_unique<uint8_t[]>(s.size());
    std::memcpy(src.get(), s.data(), s.size());
    auto out = std::make_unique<uint8_t[]>(want.size());
    ASSERT_EQ(bounded()(src.get(), uint32_t(s.size()), out.get(), uint32_t(want.size())),
              int64_t(want.size()));
    ASSERT_EQ(Bytes(out.get(), out.get() + want.size()), want);
    std::memset(out.get(), 0, want.size());
    lzss_decode(src.get(), out.get());
    ASSERT_EQ(Bytes(out.get(), out.get() + want.size()), want);

    uint32_t lead = 0;
    ASSERT_EQ(lzss_measure(s.data(), uint32_t(s.size()), uint32_t(want.size()), &lead),
              int64_t(want.size()));
    for (bool trusting : {true, false}) {
      int64_t got = 0;
      Bytes buf = decode_in_place(s, want.size(), lead, trusting, &got, bounded());
      EXPECT_EQ(got, int64_t(want.size()));
      EXPECT_EQ(buf, want) << (trusting ? "trusting" : "bounded");
    }
  }
}

// The bounded decoder runs as many groups in wide pieces as the room it finds allows; in place
// that room is the gap to unread input, which groups of longest matches narrow the most. Every
// lead from the measured one up must give the same bytes.
TEST_P(LzssDecode, InPlaceRunsOfLongestMatchesDecodeAtEveryLead) {
  Bytes rnd = codec_random(4000, 12);
  size_t r = 0;
  struct Shape {
    uint32_t lits, dist;  // literals before each match of 66
  };
  const Shape shapes[] = {{0, 20}, {1, 16}, {1, 640}, {15, 17}, {3, 2}, {0, 1024}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(sh.dist);
    std::vector<Item> items;
    for (uint32_t i = 0; i < 1100; ++i) items.push_back({true, rnd[r++ % rnd.size()], 0, 0});
    for (uint32_t m = 0; m < 400; ++m) {
      for (uint32_t i = 0; i < sh.lits; ++i) items.push_back({true, rnd[r++ % rnd.size()], 0, 0});
      items.push_back({false, 0, sh.dist, 66});
    }
    // Literals after the matches keep input to read where the gap is narrowest.
    for (uint32_t i = 0; i < 300; ++i) items.push_back({true, rnd[r++ % rnd.size()], 0, 0});
    Bytes want = plain_decode(items);
    Bytes s = build_stream(items);
    uint32_t lead = 0;
    ASSERT_EQ(lzss_measure(s.data(), uint32_t(s.size()), uint32_t(want.size()), &lead),
              int64_t(want.size()));
    for (uint32_t extra : {0u, 1u, 15u, 33u, 79u, 80u, 1055u, 1136u, 5000u}) {
      int64_t got = 0;
      Bytes buf = decode_in_place(s, want.size(), lead + extra, false, &got, bounded());
      EXPECT_EQ(got, int64_t(want.size())) << "lead + " << extra;
      EXPECT_EQ(buf, want) << "lead + " << extra;
    }
  }
}

// ---- bounded decoding of damaged streams

TEST_P(LzssDecode, TruncatedStreamsAreRefused) {
  Bytes in = structured(3000, 5);
  Bytes s = encode(in);
  for (size_t cut = 0; cut < s.size(); ++cut) {
    Bytes part(s.begin(), s.begin() + cut);
    Bytes out(in.size());
    ASSERT_EQ(bounded()(part.data(), uint32_t(cut), out.data(), uint32_t(out.size())), -1) << cut;
    uint32_t lead = 99;
    ASSERT_EQ(lzss_measure(part.data(), uint32_t(cut), uint32_t(out.size()), &lead), -1);
  }
}

TEST_P(LzssDecode, OutputOneShortOfTheCapacityIsRefused) {
  Bytes in = structured(1000, 2);
  Bytes s = encode(in);
  Bytes out(in.size() - 1);
  EXPECT_EQ(bounded()(s.data(), uint32_t(s.size()), out.data(), uint32_t(out.size())), -1);
  EXPECT_EQ(lzss_measure(s.data(), uint32_t(s.size()), uint32_t(out.size()), nullptr), -1);
  EXPECT_EQ(lzss_measure(s.data(), uint32_t(s.size()), uint32_t(in.size()), nullptr),
            int64_t(in.size()));
}

TEST_P(LzssDecode, DamagedStreamsAreRefused) {
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"match before any output", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"match reaching before the start", {0x00, 0x80, 0x41, 0x01, 0x00, 0x00, 0x00}},
      {"no end word", Bytes(64, 0xFF)},
      {"empty", {}},
      {"control word cut", {0x00}},
      {"match word cut", {0x00, 0x00, 0x01}},
      {"literal missing", {0x00, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(256);
    EXPECT_EQ(bounded()(c.stream.data(), uint32_t(c.stream.size()), out.data(), 256), -1);
    EXPECT_EQ(lzss_measure(c.stream.data(), uint32_t(c.stream.size()), 256, nullptr), -1);
  }
}

// Every byte changed to its complement, 0, 0xFF or with one bit flipped: both decoders stay in
// their buffers (exactly sized, so the sanitizer sees any overrun), agree with the measure, and
// the fast path gives the plain walk's result and bytes.
TEST_F(LzssTest, MutatedStreamsNeverOverrun) {
  Bytes in = structured(700, 9);
  Bytes good = encode(in);
  for (size_t i = 0; i < good.size(); ++i) {
    uint8_t o = good[i];
    for (uint8_t v : {uint8_t(~o), uint8_t(0), uint8_t(0xFF), uint8_t(o ^ (1u << (i % 8)))}) {
      Bytes s = good;
      s[i] = v;
      auto src = std::make_unique<uint8_t[]>(s.size());
      std::memcpy(src.get(), s.data(), s.size());
      auto out = std::make_unique<uint8_t[]>(in.size());
      auto plain = std::make_unique<uint8_t[]>(in.size());
      int64_t got =
          lzss_decode_bounded(src.get(), uint32_t(s.size()), out.get(), uint32_t(in.size()));
      ASSERT_EQ(got, lzss_measure(src.get(), uint32_t(s.size()), uint32_t(in.size()), nullptr));
      ASSERT_LE(got, int64_t(in.size()));
      ASSERT_EQ(got,
                lzss_decode_plain(src.get(), uint32_t(s.size()), plain.get(), uint32_t(in.size())));
      if (got > 0) {
        ASSERT_EQ(std::memcmp(out.get(), plain.get(), size_t(got)), 0) << i;
      }
    }
  }
}

// ---- the lead of in-place decoding

TEST_P(LzssDecode, InPlaceDecodingIsSoundFromTheMeasuredLead) {
  const Bytes inputs[] = {repeat(0x41, 72), structured(5000, 4), codec_random(2000, 8),
                          codec_random(3000, 6, 3), text("abcabcabc")};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes s = encode(in);
    uint32_t lead = 0;
    ASSERT_EQ(lzss_measure(s.data(), uint32_t(s.size()), uint32_t(in.size()), &lead),
              int64_t(in.size()));
    int64_t r = 0;
    EXPECT_EQ(decode_in_place(s, in.size(), lead, true, &r, bounded()), in);
    EXPECT_EQ(decode_in_place(s, in.size(), lead, false, &r, bounded()), in);
    EXPECT_EQ(r, int64_t(in.size()));
  }
}

TEST_P(LzssDecode, OneByteLessThanTheLeadOverwritesUnreadStream) {
  // 72 bytes from a 10-byte stream: the last match's output reaches the end word.
  const Bytes inputs[] = {repeat(0x41, 72), structured(5000, 4)};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes s = encode(in);
    uint32_t lead = 0;
    lzss_measure(s.data(), uint32_t(s.size()), uint32_t(in.size()), &lead);
    ASSERT_GT(lead, 0u);
    int64_t r = 0;
    Bytes got = decode_in_place(s, in.size(), lead - 1, false, &r, bounded());
    EXPECT_TRUE(r != int64_t(in.size()) || got != in);
  }
  Bytes s = encode(repeat(0x41, 72));
  uint32_t lead = 0;
  lzss_measure(s.data(), uint32_t(s.size()), 72, &lead);
  EXPECT_EQ(lead, 64u);  // output byte 71 is written after 8 of the 10 stream bytes are read
}

TEST_F(LzssTest, LiteralOnlyStreamsNeedNoLead) {
  Bytes in(40);
  for (int i = 0; i < 40; ++i) in[i] = uint8_t(i * 7);
  Bytes s = encode(in);
  uint32_t lead = 99;
  EXPECT_EQ(lzss_measure(s.data(), uint32_t(s.size()), 40, &lead), 40);
  EXPECT_EQ(lead, 0u);
}

// A distance-1 match (never written by the encoder) repeats the previous byte.
TEST_P(LzssDecode, DistanceOneRepeatsTheLastByte) {
  Bytes s = {0x00, 0x80, 0x41, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(decode(s, 5, bounded()), repeat(0x41, 5));
}

}  // namespace
