// The bounded LZSS decoder on arbitrary streams. The first two bytes give the output
// capacity (little-endian), the rest is the stream. Checks, for the fast path and for the plain
// walk alike, that the measure agrees and that decoding in place at the measured lead gives the
// same bytes as separate buffers; that the fast path gives the plain walk's result and bytes;
// that the trusting decoder gives them too on a stream the bounded one accepts; and that the
// encoder's output for the stream bytes decodes back.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "resource/lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CappedStream s;
  if (!capped_stream(data, size, s)) return 0;
  const uint32_t cap = s.cap, len = s.len;
  const uint8_t* in = s.in;
  const int64_t n = fuzz_check_decoder(lzss_decode_bounded, lzss_measure, in, len, s.out, cap);
  // The plain walk into a buffer of its own, of the same exact size.
  uint8_t* plain = static_cast<uint8_t*>(std::malloc(cap));
  int64_t p = fuzz_check_decoder(lzss_decode_plain, lzss_measure, in, len, plain, cap);
  FUZZ_CHECK(p == n, "the fast path and the plain walk disagree on the result");
  FUZZ_CHECK(n <= 0 || std::memcmp(plain, s.out, size_t(n)) == 0,
             "the fast path and the plain walk disagree on the bytes");
  // A stream the bounded decoder accepts reads nothing before its output and ends at its end
  // word inside the input: the trusting decoder may run on it, into exactly n bytes.
  if (n >= 0) {
    uint8_t* trusted = static_cast<uint8_t*>(std::malloc(n != 0 ? size_t(n) : 1));
    lzss_decode(in, trusted);
    FUZZ_CHECK(n == 0 || std::memcmp(trusted, plain, size_t(n)) == 0,
               "the trusting decoder disagrees with the plain walk");
    std::free(trusted);
  }
  std::free(plain);

  // The encoder on the same bytes: within its bound, and its stream decodes back exactly.
  if (len != 0 && len <= 8192) {
    uint32_t bound = lzss_bound(len);
    uint8_t* enc = static_cast<uint8_t*>(std::malloc(bound));
    uint8_t* end = lzss_encode(in, enc, len);
    FUZZ_CHECK(end > enc && end <= enc + bound, "lzss_encode wrote outside its bound");
    uint32_t elen = uint32_t(end - enc);
    uint8_t* back = static_cast<uint8_t*>(std::malloc(len));
    int64_t r = lzss_decode_bounded(enc, elen, back, len);
    FUZZ_CHECK(r == int64_t(len), "encoded stream does not decode to its length");
    FUZZ_CHECK(std::memcmp(back, in, len) == 0, "encoded stream does not decode back");
    std::free(back);
    std::free(enc);
  }
  capped_free(s);
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  auto seed = [&](uint16_t cap, const Bytes& stream) { out.push_back(capped_seed(cap, stream)); };
  std::vector<Bytes> samples;
  samples.push_back(Bytes{0x41});
  samples.push_back(Bytes(6, 0x41));
  samples.push_back(Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
  Bytes distinct;
  for (int i = 0; i < 40; i++) distinct.push_back(uint8_t(i * 3 + 1));
  samples.push_back(distinct);
  samples.push_back(Bytes(72, 0x41));
  samples.push_back(seed_block(32, 6, 16, 4));
  samples.push_back(seed_block(16, 3, 256, 8));
  Bytes far;  // a match reaching back nearly the whole window
  for (int i = 0; i < 1100; i++) far.push_back(uint8_t((i % 1023) * 7));
  samples.push_back(far);
  for (const Bytes& s : samples) {
    Bytes e = lzss_encoded(s);
    seed(uint16_t(s.size()), e);      // exactly the room needed
    seed(uint16_t(s.size() / 2), e);  // too little room
  }
  seed(16, Bytes{0x00, 0x00, 0x01, 0x00});  // a match before the output's start
  seed(16, Bytes{0x00, 0x80, 0x41});        // no end word
}
