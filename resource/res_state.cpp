/*
 * Holds the shared resource state; a reset also registers the release callback, which only marks
 * the index entry as having no copy.
 */
#include "resource/res_state.h"

constinit ResourceState resource_state{};

void res_reset() {
  resource_state = ResourceState{};
  mem_set_cached_release(res_release_cached);
}

int res_release_cached(BlockHandle h) {
  const int count = pack_index.entry_count < PACK_ENTRIES ? pack_index.entry_count : PACK_ENTRIES;
  for (int i = 0; i < count; ++i) {
    if (pack_index.handle[i] == h) {
      pack_index.handle[i] = PACK_NO_COPY;
      return 1;
    }
  }
  return 0;
}
