#include "resource/res_state.h"

#include <cstring>

PackIndex pack_index;
const char* pack_names[PACK_SLOTS];
uint8_t next_pack = 1;
BitmapHeader bitmap_header;
uint8_t src_planes;
uint8_t src_bits;
int16_t res_file = -1;
uint8_t res_dithered[250];
uint8_t res_mapped_planes[250];

void res_reset_state() {
  std::memset(&pack_index, 0, sizeof pack_index);
  for (auto& n : pack_names) n = nullptr;
  next_pack = 1;
  std::memset(&bitmap_header, 0, sizeof bitmap_header);
  src_planes = 0;
  src_bits = 0;
  res_file = -1;
  std::memset(res_dithered, 0, sizeof res_dithered);
  std::memset(res_mapped_planes, 0, sizeof res_mapped_planes);
}
