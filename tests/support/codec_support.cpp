#include "tests/support/codec_support.h"

#include "memory/memory.h"
#include "resource/engine.h"

void CodecTest::SetUp() {
  engine_reset();
  mem_init();
}

std::string codec_record(const char* tag, uint16_t crc, const std::string& stored,
                         uint32_t unpacked) {
  std::string r(tag, 4);
  auto put = [&r](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) r += char(uint8_t(v >> (8 * i)));
  };
  put(crc, 2);
  put(uint32_t(stored.size()), 4);
  put(unpacked, 4);
  return r + stored;
}

int codec_used_blocks() {
  int n = 0;
  for (int h = 0; h < MEM_HANDLES; ++h)
    if ((block_flags[h] & MEM_USED) && !(block_flags[h] & (MEM_HEAD | MEM_END))) ++n;
  return n;
}

std::vector<uint8_t> codec_random(uint32_t length, uint32_t seed, uint32_t alphabet) {
  std::vector<uint8_t> v(length);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x % alphabet);
  }
  return v;
}
