/*
 * Gives codec tests a freshly reset engine and memory manager, and supplies the record bytes,
 * random data and block counts they work with.
 */
#include "tests/support/codec_support.h"

#include "fixtures/fixtures.h"
#include "memory/memory.h"
#include "resource/engine.h"

void CodecTest::SetUp() {
  engine_reset();
  mem_init();
}

std::string codec_record(const char* tag, uint16_t crc, const std::string& stored,
                         uint32_t unpacked) {
  const Bytes r = make_record(tag, crc, Bytes(stored.begin(), stored.end()), unpacked);
  return std::string(r.begin(), r.end());
}

int codec_used_blocks() {
  int n = 0;
  for (int h = 0; h < MEM_HANDLES; ++h)
    if ((block_flags[h] & MEM_USED) && !(block_flags[h] & (MEM_HEAD | MEM_END))) ++n;
  return n;
}

std::vector<uint8_t> codec_random(uint32_t length, uint32_t seed, uint32_t alphabet) {
  std::vector<uint8_t> v(length);
  Rng rng(seed);
  // The cast keeps the low byte, so an alphabet above 256 adds no new values.
  for (auto& b : v) b = uint8_t(rng.below(alphabet));
  return v;
}
