// The loader on an arbitrary resource pack. The input is walked record by record as the pack
// indexer walks it, and each record's name CRC is rewritten to that of "r000.lbm",
// "r001.lbm", ... so that the names can be loaded; then the pack is written as disk1.res,
// indexed, and every record's name is loaded (the first one twice, to take the path of a
// copy still in memory), written back to a loose file, and freed.
#include <cstdio>

#include "fuzz_support.h"
#include "image/display.h"
#include "memory/memory.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "resource/res_state.h"

namespace {

constexpr int MAX_NAMES = 48;
char names[MAX_NAMES][12];
uint16_t crcs[MAX_NAMES];

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x40000) return 0;
  if (names[0][0] == 0) {
    for (int i = 0; i < MAX_NAMES; i++) {
      std::snprintf(names[i], sizeof names[i], "r%03d.lbm", i);
      crcs[i] = name_crc(names[i]);
    }
  }
  Bytes pack(data, data + size);
  int records = 0;
  uint64_t o = 0;
  while (o + 6 <= pack.size() && records < MAX_NAMES) {
    pack[o + 4] = uint8_t(crcs[records]);
    pack[o + 5] = uint8_t(crcs[records] >> 8);
    records++;
    if (o + 10 > pack.size()) break;
    o += 14 + uint64_t(le32(&pack[o + 6]));
  }
  static const std::string path = fuzz_dir() + "/disk1.res";
  fuzz_write_file(path, pack.data(), pack.size());

  PlatformSettings s = plat_default_settings();
  s.far_heap_free = 65536 + 160 * 1024;  // small: see fuzz_loader_file.cpp
  s.ext_memory_kb = 256;
  fuzz_start(s);
  mode_select(0);
  res_add_pack("disk1.res");
  fuzz_check_memory("res_add_pack");
  for (int i = 0; i < records; i++) {
    BlockHandle h = res_load(names[i]);
    fuzz_check_memory("res_load");
    if (i == 0 && h >= 0) {
      BlockHandle again = res_load(names[i]);
      FUZZ_CHECK(again == h, "a copy still in memory was not handed out again");
    }
    image_write_iff(h, "out.lbm");
    fuzz_check_memory("image_write_iff");
    mem_free(h);
    fuzz_check_memory("mem_free");
  }
  int16_t probe = dos_open_read("disk1.res");
  FUZZ_CHECK(probe == 5, "a file was left open");
  dos_close(probe);
  fuzz_stop();
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  Bytes small4 = seed_block(32, 4, 16, 4);
  Bytes big8 = seed_block(16, 4, 256, 8);
  Bytes pack;
  for (const Bytes& r : {resource_record("NONE", "a", small4), resource_record("RLE ", "b", small4),
                         resource_record("LZSS", "c", big8), resource_record("LZSS", "d", small4)})
    pack.insert(pack.end(), r.begin(), r.end());
  out.push_back(pack);
  out.push_back(resource_record("LZSS", "x", big8));
  out.push_back(resource_record("RLE ", "x", seed_block(40, 3, 16, 4)));
  Bytes empty_records;
  for (int i = 0; i < 3; i++) {
    Bytes r = resource_record("NONE", "e", Bytes{});
    empty_records.insert(empty_records.end(), r.begin(), r.end());
  }
  out.push_back(empty_records);
}
