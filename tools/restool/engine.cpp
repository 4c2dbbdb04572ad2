// The simulated machine restool runs the engine on, and every call into the engine that
// loads, writes or measures: the one place where the tool meets the engine's state.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors/errors.h"
#include "image/display.h"
#include "platform/controls.h"
#include "platform/platform.h"
#include "resource/engine.h"
#include "resource/iff.h"
#include "resource/loader.h"
#include "resource/lzss.h"
#include "resource/pack.h"
#include "files.h"
#include "machine.h"
#include "records.h"
#include "input.h"

namespace {

// A far heap that starts this low measures what a load would need past the real machine's
// limit; nothing is ever converted on such a machine.
constexpr uint32_t LOW_HEAP_BASE = 0x10;

// What the tool keeps between pieces of work, in one place.
struct ToolState {
  bool machine_running = false;
  bool capturing = false;
  std::string working_dir;              // the host's working directory at start
  std::string drive_c;                  // what drive C: stands for in this piece of work
  std::vector<std::string> pack_paths;  // the names the index keeps (it does not copy them)
  std::vector<PackReport> pack_reports; // what the index made of each
  bool platform_started = false;        // the engine's file services may be used
  bool packs_told = false;              // pack failures are told once, not per piece of work
  uint32_t heap_base = 0;               // 0: the machine's own
};
ToolState tool;

// The words for what the index made of a pack, told once per run.
void tell_pack(const std::string& pack, const std::string& host, const PackReport& report,
               const std::vector<int>& codes) {
  PackWalk walk;
  std::string why;
  if (walk_pack(host, walk, why) && !walk.no_pack.empty()) {
    fail(pack + ": not a pack: " + walk.no_pack);
    return;
  }
  if (report.pack == 0 || report.walk.stop == WALK_LIMIT) {
    // The index could not take the pack, or not all of it.
    fail(pack + ": " + (report.pack == 0 ? "" : walk_stop_text(report.walk) + ": ") +
         error_list(codes));
  } else if (report.walk.stop != WALK_END) {
    warn(pack + ": stops at " + walk_stop_text(report.walk));
  }
}

// The machine without the explanations: false when the off-screen block cannot be had.
bool machine_start_quiet(const MachineOptions& options) {
  machine_stop();
  PlatformSettings s = plat_settings_from_env();
  s.far_heap_free = options.far_heap >= 0 ? uint32_t(options.far_heap) : far_heap_limit();
  if (tool.heap_base != 0) s.far_heap_base = tool.heap_base;
  engine_reset(s);
  tool.platform_started = true;
  if (tool.working_dir.empty()) tool.working_dir = host_absolute(".");
  tool.drive_c = options.drive_c.empty() ? tool.working_dir : real_path(options.drive_c);
  plat_map_drive(DRIVE_C, tool.drive_c.c_str());
  dos_set_drive(DRIVE_C);
  if (s.far_heap_free <= FAR_HEAP_MIN) return false;  // the memory manager would get nothing
  engine_begin();
  mem_init();
  const bool selected = mode_try_select(options.mode) == 0;
  engine_end();
  if (!selected) {
    mem_shutdown();
    return false;
  }
  tool.machine_running = true;
  tool.pack_paths.clear();
  tool.pack_reports.assign(options.packs.size(), PackReport{});
  for (const std::string& p : options.packs) tool.pack_paths.push_back(engine_name(p));
  for (size_t i = 0; i < tool.pack_paths.size(); i++) {
    // Every pack that is a file is indexed as artconv indexes it, so that the tool finds
    // what artconv finds; the cause of a failure in words where there is one.
    const bool tell = !tool.packs_told && !options.packs_may_be_missing;
    std::string why, host;
    // A bare name is looked for on drive C:, as the engine looks for it.
    const Existing e = plat_host_path(tool.pack_paths[i].c_str(), host) ? existing(host)
                                                                          : Existing::MISSING;
    if (e != Existing::PLAIN && e != Existing::READ_ONLY) {
      if (tell)
        fail(options.packs[i] + ": " +
             (e == Existing::MISSING     ? "no such file"
              : e == Existing::DIRECTORY ? "is a directory"
                                         : "is not a plain file"));
      continue;
    }
    engine_begin();
    res_add_pack(tool.pack_paths[i].c_str());
    const std::vector<int> codes = engine_end();
    tool.pack_reports[i] = res_last_pack();
    if (tell) tell_pack(options.packs[i], host, tool.pack_reports[i], codes);
  }
  tool.packs_told = true;
  // The pack search leaves the current drive where it found the last pack.
  dos_set_drive(DRIVE_C);
  return true;
}

std::string bytes_text(uint32_t n) {
  return std::to_string(n) + " bytes";
}

}  // namespace

uint32_t largest_block() {
  return far_heap_limit() - FAR_HEAP_MIN;
}

std::string beyond_largest_block(uint64_t size) {
  if (size <= largest_block()) return "";
  return std::to_string(size) + " bytes, more than the largest block the engine's machine can " +
         "hold (" + std::to_string(largest_block()) + " bytes): no load takes them";
}

uint32_t far_heap_limit() {
  return 0x100000u - plat_default_settings().far_heap_base;
}

bool mode_chunky(int mode) {
  return pixel_depth[mode_display_bits[mode]] == 8;
}

std::string mode_summary(int mode) {
  const int code = mode_display_bits[mode];
  const int planes = plane_count[code], depth = pixel_depth[code];
  std::string layout = planes > 1 ? std::to_string(planes) + " bit planes"
                       : depth == 8 ? "one byte per pixel"
                                    : std::to_string(depth) + " bits per pixel";
  return std::to_string(mode_screen_width[mode]) + "x" + std::to_string(mode_screen_height[mode]) +
         ", " + std::to_string(1 << (planes * depth)) + " colours, " + layout;
}

std::string modes_table() {
  std::string out = "Display modes (--mode):\n  mode  screen     colours  layout               "
                    "off-screen block\n";
  for (int m = 0; m < DISPLAY_MODES; m++) {
    const int code = mode_display_bits[m];
    const int planes = plane_count[code], depth = pixel_depth[code];
    char line[120];
    std::snprintf(line, sizeof line, "  %-4d  %-9s  %-7d  %-19s  %u bytes\n", m,
                  (std::to_string(mode_screen_width[m]) + "x" +
                   std::to_string(mode_screen_height[m]))
                      .c_str(),
                  1 << (planes * depth),
                  planes > 1 ? (std::to_string(planes) + " bit planes").c_str()
                             : "one byte per pixel",
                  mode_offscreen_size(m));
    out += line;
  }
  return out;
}

bool machine_start(const MachineOptions& options, std::string& why) {
  if (machine_start_quiet(options)) return true;
  const uint32_t given = options.far_heap >= 0 ? uint32_t(options.far_heap) : far_heap_limit();
  why = "display mode " + std::to_string(options.mode) + " needs an off-screen block of " +
        bytes_text(mode_offscreen_size(options.mode)) + ", more than a far heap of " +
        bytes_text(given) + " leaves the memory manager";
  return false;
}

void machine_stop() {
  if (tool.capturing) engine_end();
  if (tool.machine_running) mem_shutdown();
  tool.machine_running = false;
}

void engine_begin() {
  if (tool.capturing) return;
  // What the engine prints (its reports, the spinner) is kept off the tool's own output.
  con_capture_begin();
  error_capture_clear();
  tool.capturing = true;
}

std::vector<int> engine_end() {
  std::vector<int> codes;
  if (!tool.capturing) return codes;
  tool.capturing = false;
  con_capture_end();
  const ErrorCapture& c = error_capture();
  for (uint32_t i = 0; i < c.count && i < ERROR_CAPTURE_CODES; i++) codes.push_back(c.codes[i]);
  return codes;
}

std::string error_list(const std::vector<int>& codes) {
  std::string out;
  for (int code : codes) {
    if (!out.empty()) out += "; ";
    out += "Error " + std::to_string(code) + " (" + error_text(uint8_t(code)) + ")";
  }
  return out;
}

std::string load_error_list(const std::vector<int>& codes) {
  std::string out = error_list(codes);
  const ResRefusal& why = res_last_refusal();
  if (why.code == 0 || why.reason[0] == '\0') return out;
  // The reason follows the sentence of the code it explains, the first one reported; a kind
  // the loader does not read is no damage, whatever the code's sentence says of the code.
  const std::string sentence =
      "Error " + std::to_string(why.code) + " (" + error_text(why.code) + ")";
  if (why.unsupported) {
    const std::string refused = "Error " + std::to_string(why.code) + " (refused)";
    size_t at = out.find(sentence);
    if (at != std::string::npos) out.replace(at, sentence.size(), refused);
    at = out.find(refused);
    if (at == std::string::npos) return out.empty() ? refused + ": " + why.reason : out;
    return out.insert(at + refused.size(), std::string(": ") + why.reason);
  }
  size_t at = out.find(sentence);
  if (at == std::string::npos) return out.empty() ? sentence + ": " + why.reason : out;
  return out.insert(at + sentence.size(), std::string(": ") + why.reason);
}

std::string Load::why() const {
  return explained.empty() ? "cannot be loaded" : explained;
}

bool engine_load(const std::string& engine_name, Load& load) {
  load = Load{};
  engine_begin();
  load.handle = res_load(engine_name.c_str());
  load.codes = engine_end();
  if (load.handle < 0) {
    const ResRefusal& r = res_last_refusal();
    load.reason.assign(r.reason, strnlen(r.reason, sizeof r.reason));
    load.explained = load_error_list(load.codes);
    return false;
  }
  const uint8_t mark = mem_mark(load.handle);
  load.dithered = mark == PALETTE_DISPLAY;
  load.mapped_planes = mark == PALETTE_ONE_PLANE ? 1 : mark == PALETTE_TWO_PLANES ? 2 : 0;
  return true;
}

ResInspection engine_inspect(const std::string& engine_name, int mode) {
  if (!tool.machine_running) {
    engine_reset(plat_settings_from_env());
    if (tool.working_dir.empty()) tool.working_dir = host_absolute(".");
    plat_map_drive(DRIVE_C, tool.working_dir.c_str());
    dos_set_drive(DRIVE_C);
  }
  return res_inspect(engine_name.c_str(), mode);
}

std::string inspection_why(const ResInspection& inspection) {
  const ResRefusal& r = inspection.refusal;
  std::string out = "Error " + std::to_string(r.code) + " (" + error_text(r.code) + ")";
  if (r.reason[0] != '\0') out += std::string(": ") + r.reason;
  return out;
}

bool engine_writable(BlockHandle h) {
  engine_begin();
  const bool ok = image_iff_writable(h);
  engine_end();
  return ok;
}

void engine_free(BlockHandle h) {
  if (h < 0) return;
  engine_begin();
  mem_free(h);
  engine_end();
}

uint32_t far_heap_needed(MachineOptions options, const std::function<bool()>& work) {
  auto works = [&](uint32_t heap, uint32_t base) {
    options.far_heap = heap;
    tool.heap_base = base;
    bool ok = machine_start_quiet(options) && work();
    machine_stop();
    tool.heap_base = 0;
    return ok;
  };
  uint32_t lo = FAR_HEAP_MIN, hi = far_heap_limit(), base = 0;
  if (!works(hi, 0)) {
    // Past the limit, on a machine whose heap starts lower: how much more it would take.
    lo = hi;
    hi = 0x100000u - LOW_HEAP_BASE;
    base = LOW_HEAP_BASE;
    if (!works(hi, base)) return 0;
  }
  // What works at lo does not fail with more; the answer lies in (lo, hi], to 16 bytes.
  while (hi - lo > 16) {
    uint32_t mid = (lo + (hi - lo) / 2) & ~15u;
    if (mid <= lo) break;
    if (works(mid, base))
      hi = mid;
    else
      lo = mid;
  }
  return hi;
}

namespace {

// What a piece of work that lacks memory in options.mode needs, in words: the far heap it
// needs, measured, and what --far-heap would do.
std::string memory_advice(const MachineOptions& options, const std::function<bool()>& work) {
  const int mode = options.mode;
  const uint32_t given = options.far_heap >= 0 ? uint32_t(options.far_heap) : far_heap_limit();
  uint32_t need = far_heap_needed(options, work);
  if (need == 0) {
    // Past 1 MB: the same layout's mode with the smallest off-screen block holds the same
    // picture block, so the difference of the off-screen blocks is what more it takes.
    int small = mode;
    for (int m = 0; m < DISPLAY_MODES; m++) {
      if (mode_display_bits[m] == mode_display_bits[mode] &&
          mode_offscreen_size(m) < mode_offscreen_size(small))
        small = m;
    }
    MachineOptions other = options;
    other.mode = small;
    const uint32_t there = small != mode ? far_heap_needed(other, work) : 0;
    if (there != 0)
      need = there + ((mode_offscreen_size(mode) - mode_offscreen_size(small) + 15) & ~15u);
  }
  const std::string in_mode = "in mode " + std::to_string(mode);
  if (need != 0 && need <= far_heap_limit())
    return in_mode + " it needs a far heap of " + bytes_text(need) + ", the machine has " +
           bytes_text(given) + ": --far-heap " + std::to_string(need) + " or more would do (at most " +
           std::to_string(far_heap_limit()) + ")";
  std::string text = "it does not fit the simulated machine " + in_mode + ": beside the mode's " +
                     "off-screen block (" + bytes_text(mode_offscreen_size(mode)) + ") it needs " +
                     (need == 0 ? "more than 1 MB of conventional memory"
                                : "a far heap of about " + bytes_text(need)) +
                     ", and the most the machine can have is " + bytes_text(far_heap_limit()) +
                     " (the limit of --far-heap)";
  std::string fits;
  for (int m = 0; m < DISPLAY_MODES; m++) {
    MachineOptions other = options;
    other.mode = m;
    other.far_heap = -1;
    bool ok = m != mode && machine_start_quiet(other) && work();
    machine_stop();
    if (ok) fits += (fits.empty() ? "" : ", ") + std::to_string(m);
  }
  if (!fits.empty()) text += "; it fits in mode" + std::string(fits.size() > 1 ? "s " : " ") + fits;
  return text;
}

}  // namespace

bool load_on_machine(const std::string& engine_name, const MachineOptions& options, Load& load,
                     std::string& why) {
  load = Load{};
  auto loads = [&] {
    Load l;
    return engine_load(engine_name, l);
  };
  if (!machine_start(options, why)) {
    why += "; " + memory_advice(options, loads);
    return false;
  }
  if (engine_load(engine_name, load)) return true;
  why = load.why();
  if (std::find(load.codes.begin(), load.codes.end(), int(ERR_NO_MEMORY)) == load.codes.end())
    return false;
  const Load failed = load;
  why += ": " + memory_advice(options, loads);
  load = failed;
  return false;
}

bool engine_write_iff(BlockHandle h, const std::string& host_path, std::string& why) {
  const std::string path = plat_host_name(host_absolute(host_path));
  engine_begin();
  errno = 0;
  int r = image_write_iff(h, path.c_str());
  const int error = errno;
  std::vector<int> codes = engine_end();
  if (r == 0 && codes.empty()) return true;
  why = codes.empty() ? "the IFF writer failed" : error_list(codes);
  // The system's reason for a file that could not be written, where the host left one.
  if (std::find(codes.begin(), codes.end(), int(ERR_WRITE)) != codes.end() && error != 0)
    why += ": " + std::string(std::strerror(error));
  return false;
}

bool engine_lzss_record(BlockHandle h, const std::string& name, Bytes& record, std::string& why) {
  const std::string temp = temp_path("record.res");
  engine_begin();
  int r = res_write_lzss(h, name.c_str(), plat_host_name(temp).c_str(), 0);
  std::vector<int> codes = engine_end();
  bool ok = r == 0 && read_host_file(temp, record);
  remove_host_file(temp);
  if (!ok) why = codes.empty() ? "the record writer failed" : error_list(codes);
  return ok;
}

Bytes engine_block_bytes(BlockHandle h) {
  const uint8_t* b = mem_lock(h);
  if (b == nullptr) return {};
  return Bytes(b, b + mem_size(h));
}

BlockHandle engine_block_from(const Bytes& bytes) {
  engine_begin();
  BlockHandle h = mem_alloc(uint32_t(std::max<size_t>(bytes.size(), 1)));
  uint8_t* b = h >= 0 ? mem_lock(h) : nullptr;
  engine_end();
  if (b == nullptr) return -1;
  std::memcpy(b, bytes.data(), bytes.size());
  return h;
}

ResFound engine_find(const std::string& name) {
  ResFound found;
  res_find(name.c_str(), &found);
  return found;
}

std::string engine_real_name(const ResFound& found) {
  std::string host;
  if (!found.found || found.file == nullptr) return "";
  const uint8_t drive = dos_get_drive();
  dos_set_drive(found.drive);
  const bool named = plat_host_path(found.file, host);
  dos_set_drive(drive);
  return named ? base_name(host) : "";
}

int16_t engine_open_host(const std::string& host_path) {
  if (!tool.platform_started) {
    engine_reset(plat_settings_from_env());
    tool.platform_started = true;
  }
  return dos_open_read(plat_host_name(host_path).c_str());
}

const PackReport& machine_pack(size_t i) {
  static const PackReport none{};
  return i < tool.pack_reports.size() ? tool.pack_reports[i] : none;
}

uint16_t crc_of(const std::string& name) {
  return name_crc(name.c_str());
}

bool match_pattern(const std::string& pattern, std::vector<Matched>& files, std::string& why) {
  // Drive C: is the pattern's directory, so the found names need no directory part.
  MachineOptions options;
  options.drive_c = dir_name(pattern);
  if (existing(real_path(options.drive_c)) != Existing::DIRECTORY) {
    why = options.drive_c + ": no such directory";
    return false;
  }
  if (!machine_start(options, why)) return false;
  // The find services the engine's listing is made of, walked here without its list block:
  // the names of a directory of any size, not only of as many as the simulated machine's
  // memory holds. They come in name order.
  const std::string wildcard = base_name(pattern);
  FindRecord record;
  for (int found = dos_find_first(wildcard.c_str(), 0, &record); found == 0;
       found = dos_find_next(&record)) {
    char entry[sizeof record.name + 1] = {};
    std::memcpy(entry, record.name, sizeof record.name);
    std::string host;
    if (!plat_host_path(entry, host)) continue;
    files.push_back(Matched{host, lower_case(entry)});
  }
  machine_stop();
  return true;
}

Bytes lzss_record_of(const std::string& name, const Bytes& data) {
  Bytes stream;
  if (data.empty()) {
    // The encoder needs a byte; an empty stream is a control word and the end word.
    stream.assign(4, 0);
  } else {
    stream.assign(lzss_bound(uint32_t(data.size())), 0);
    uint8_t* end = lzss_encode(data.data(), stream.data(), uint32_t(data.size()));
    stream.resize(size_t(end - stream.data()));
  }
  return record_bytes(RECORD_LZSS, name, stream, uint32_t(data.size()));
}

uint32_t artconv_far_heap() {
  return plat_settings_from_env().far_heap_free;
}
