// A picture as the IFF writer writes it after a load in a display mode, read back from the
// written bytes: what convert writes, and in display mode 0 on artconv's machine what artconv
// writes.
#include <cstring>

#include "driver/batch.h"
#include "image/display.h"
#include "platform/byte_order.h"
#include "files.h"
#include "machine.h"
#include "picture.h"
#include "preview.h"

namespace {

// A 6-bit component as restool spreads it over 0 to 255.
uint8_t spread(uint8_t eight) {
  const uint8_t six = uint8_t(eight >> 2);
  return uint8_t((six << 2) | (six >> 4));
}

}  // namespace

MachineOptions artconv_machine(const std::string& game_dir) {
  MachineOptions m;
  m.mode = 0;
  m.far_heap = artconv_far_heap();
  m.drive_c = game_dir;
  m.packs_may_be_missing = true;
  for (const char* p : pack_file_names) m.packs.push_back(p);
  return m;
}

Bytes Rendered::chunk(const char* id) const {
  size_t at = 12;
  while (at + 8 <= iff.size()) {
    const uint32_t n = be32(&iff[at + 4]);
    if (n > iff.size() - at - 8) break;
    if (std::memcmp(&iff[at], id, 4) == 0)
      return Bytes(iff.begin() + long(at + 8), iff.begin() + long(at + 8 + n));
    at += 8 + size_t(n) + (n & 1);
  }
  return {};
}

bool render_written(const std::string& engine_name, const MachineOptions& machine, Rendered& out,
                    std::string& why) {
  out = Rendered{};
  Load load;
  if (!load_on_machine(engine_name, machine, load, why)) {
    machine_stop();
    return false;
  }
  const bool ok = render_load(load, machine.mode, out, why);
  machine_stop();
  return ok;
}

bool render_load(const Load& load, int mode, Rendered& out, std::string& why) {
  out = Rendered{};
  out.dithered = load.dithered;
  const std::string temp = temp_path("written.lbm");
  bool ok = engine_write_iff(load.handle, temp, why) && read_host_file(temp, out.iff);
  const Bytes block = ok ? engine_block_bytes(load.handle) : Bytes{};
  remove_host_file(temp);
  if (!ok) return false;
  Picture& p = out.picture;
  if (!layout_picture(block.data(), uint32_t(block.size()), mode_display_bits[mode], p, why))
    return false;
  // The colours are the file's: the writer's choice for the block (the display's for a
  // dithered picture, a moved one's at the values it took); entries it writes no colour for
  // show the display palette, as everywhere in restool.
  const Bytes cmap = out.chunk("CMAP");
  const size_t written = std::min<size_t>(cmap.size() / 3, 256);
  for (size_t i = 0; i < 256; i++) {
    for (int k = 0; k < 3; k++)
      p.palette[i][k] = i < written ? spread(cmap[3 * i + size_t(k)])
                                    : spread(uint8_t(display_palette[i & 15][k] << 2));
  }
  return true;
}

bool render_artconv(const std::string& engine_name, MachineOptions machine, Rendered& out,
                    std::string& why) {
  machine.mode = 0;
  if (machine.far_heap < 0) machine.far_heap = artconv_far_heap();
  return render_written(engine_name, machine, out, why);
}
