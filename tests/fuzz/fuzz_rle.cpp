// The bounded run-length decoder on arbitrary streams. The first two bytes give the output
// capacity (little-endian), the rest is the stream. Checks that the measure agrees with
// bounded decoding, that decoding in place at the measured lead gives the same bytes as
// separate buffers, and that the trusted decoder gives the same bytes for a sound stream.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "resource/rle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x100000) return 0;
  uint32_t cap = uint32_t(data[0] | (data[1] << 8));
  uint32_t len = uint32_t(size - 2);

  uint8_t* in = static_cast<uint8_t*>(std::malloc(len));
  if (len != 0) std::memcpy(in, data + 2, len);
  uint8_t* out = static_cast<uint8_t*>(std::malloc(cap));
  int64_t n = rle_decode_bounded(in, len, out, cap);
  FUZZ_CHECK(n >= -1 && n <= int64_t(cap), "bounded decode result out of range");

  uint32_t lead = 0xDEADBEEF;
  int64_t m = rle_measure(in, len, cap, &lead);
  FUZZ_CHECK(m == n, "rle_measure disagrees with rle_decode_bounded");

  if (n >= 0) {
    FUZZ_CHECK(lead <= 0x200000, "lead out of range");
    size_t total = std::max<size_t>(size_t(lead) + len, cap);
    uint8_t* one = static_cast<uint8_t*>(std::malloc(total));
    std::memset(one, 0xA5, total);
    if (len != 0) std::memcpy(one + lead, in, len);
    int64_t k = rle_decode_bounded(one + lead, len, one, cap);
    FUZZ_CHECK(k == n, "in-place decode at the measured lead differs in length");
    FUZZ_CHECK(n == 0 || std::memcmp(one, out, size_t(n)) == 0,
               "in-place decode at the measured lead differs in content");
    std::free(one);

    // A stream the bounded decoder accepts is one the trusted decoder may be given.
    if (len != 0) {
      uint8_t* trusted = static_cast<uint8_t*>(std::malloc(size_t(n)));
      rle_decode(in, trusted, len);
      FUZZ_CHECK(std::memcmp(trusted, out, size_t(n)) == 0,
                 "rle_decode differs from the bounded form");
      std::free(trusted);
    }
  }
  std::free(out);
  std::free(in);
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  auto seed = [&](uint32_t cap, const Bytes& stream) {
    Bytes s;
    put16le(s, cap);
    s.insert(s.end(), stream.begin(), stream.end());
    out.push_back(s);
  };
  seed(1, Bytes{0x00, 0x41});
  seed(2, Bytes{0xFF, 0x41});
  seed(128, Bytes{0x81, 0x41});
  Bytes lit{0x80};
  for (int i = 0; i < 129; i++) lit.push_back(uint8_t(i));
  seed(129, lit);
  seed(4, Bytes{0xFE, 0x41, 0x00, 0x42});
  seed(8, Bytes{0x01, 0x41});  // the last packet reaches past the stream
  for (const Bytes& s :
       {image_block(32, 6, 16, 4), image_block(16, 3, 256, 8), planar_pixels(40, 8, 4)}) {
    Bytes p = rle_pack(s);
    seed(uint16_t(s.size()), p);
    seed(uint16_t(s.size() - 7), p);
  }
}
