// The loader on one loose file of arbitrary bytes: the file is loaded in display mode 0 and
// written back under its own name, as the batch run does, and its block freed. The block
// table must be sound afterwards, the loader must leave no file open, and the block must hold
// nothing of what the arena held before (loaded twice, over two patterns).
#include <algorithm>
#include <cstdlib>

#include "fuzz_support.h"
#include "image/display.h"
#include "memory/memory.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/res_state.h"

namespace {

const char* const NAME = "char01.lbm";

PlatformSettings settings() {
  PlatformSettings s = plat_default_settings();
  // A small machine: a hostile header that claims a huge picture fails to allocate (or
  // converts few rows) instead of dithering for milliseconds; extended memory is enough
  // to park a block and cheap to clear every iteration.
  s.far_heap_free = 65536 + 160 * 1024;
  s.ext_memory_kb = 256;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x40000) return 0;
  static const std::string path = fuzz_dir() + "/" + NAME;
  fuzz_write_file(path, data, size);
  fuzz_start(settings());
  mode_select(0);
  fuzz_check_memory("mode_select");
  // Nothing of what the arena held reaches the block: loaded over a pattern and once more
  // over its complement, it is the same to the last byte.
  fuzz_fill_free(0x00);
  BlockHandle h = res_load(NAME);
  fuzz_check_memory("res_load");
  const uint8_t* first = h >= 0 ? mem_lock(h) : nullptr;
  if (first != nullptr) {
    const Bytes block(first, first + mem_size(h));
    mem_free(h);
    fuzz_fill_free(0xFF);
    h = res_load(NAME);
    fuzz_check_memory("res_load");
    const uint8_t* again = h >= 0 ? mem_lock(h) : nullptr;
    FUZZ_CHECK(again != nullptr && mem_size(h) == block.size() &&
                   std::equal(block.begin(), block.end(), again),
               "a block loaded over other arena bytes differs");
  }
  FUZZ_CHECK(dos_get_drive() == DRIVE_C, "res_load did not restore the drive");
  if (h >= 0) {
    FUZZ_CHECK(h < MEM_HANDLES && (block_flags[h] & MEM_CACHED), "res_load's block is not cached");
  }
  if (std::getenv("ARTCONV_FUZZ_VERBOSE") != nullptr) con_printf("[handle %d]", h);
  image_write_iff(h, NAME);
  fuzz_check_memory("image_write_iff");
  mem_free(h);
  fuzz_check_memory("mem_free");
  // Every file was closed: a new open gets the lowest DOS handle.
  int16_t probe = dos_open_read(NAME);
  FUZZ_CHECK(probe == 5, "a file was left open");
  dos_close(probe);
  fuzz_stop();
  return 0;
}

void fuzz_seeds(std::vector<Bytes>& out) {
  for (Bytes& f : loader_seed_files()) out.push_back(std::move(f));
}
