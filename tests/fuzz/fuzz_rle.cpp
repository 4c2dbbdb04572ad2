// The bounded run-length decoder on arbitrary streams. The first two bytes give the output
// capacity (little-endian), the rest is the stream. Checks that the measure agrees with
// bounded decoding, that decoding in place at the measured lead gives the same bytes as
// separate buffers, and that the trusted decoder gives the same bytes for a sound stream.
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "resource/rle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CappedStream s;
  if (!capped_stream(data, size, s)) return 0;
  const int64_t n = fuzz_check_decoder(rle_decode_bounded, rle_measure, s.in, s.len, s.out, s.cap);
  // A stream the bounded decoder accepts is one the trusted decoder may be given.
  if (n >= 0 && s.len != 0) {
    uint8_t* trusted = static_cast<uint8_t*>(std::malloc(size_t(n)));
    rle_decode(s.in, trusted, s.len);
    FUZZ_CHECK(std::memcmp(trusted, s.out, size_t(n)) == 0,
               "rle_decode differs from the bounded form");
    std::free(trusted);
  }
  capped_free(s);
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  auto seed = [&](uint16_t cap, const Bytes& stream) { out.push_back(capped_seed(cap, stream)); };
  seed(1, Bytes{0x00, 0x41});
  seed(2, Bytes{0xFF, 0x41});
  seed(128, Bytes{0x81, 0x41});
  Bytes lit{0x80};
  for (int i = 0; i < 129; i++) lit.push_back(uint8_t(i));
  seed(129, lit);
  seed(4, Bytes{0xFE, 0x41, 0x00, 0x42});
  seed(8, Bytes{0x01, 0x41});  // the last packet reaches past the stream
  for (const Bytes& s :
       {seed_block(32, 6, 16, 4), seed_block(16, 3, 256, 8), planar4(make_pixels(40, 8, 16, 3))}) {
    Bytes p = rle_stream(s);
    seed(uint16_t(s.size()), p);
    seed(uint16_t(s.size() - 7), p);
  }
}
