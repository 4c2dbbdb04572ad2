// The simulated machine restool runs the engine on, host paths, and the engine's reports.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "errors/errors.h"
#include "image/display.h"
#include "platform/platform.h"
#include "resource/engine.h"
#include "resource/loader.h"
#include "resource/pack.h"
#include "restool.h"

namespace {

// What the tool keeps between pieces of work, in one place.
struct ToolState {
  bool machine_running = false;
  bool capturing = false;
  std::string working_dir;              // drive C:, the host's working directory at start
  std::vector<std::string> pack_paths;  // the names the index keeps (it does not copy them)
  bool packs_told = false;              // pack failures are told once, not per piece of work
};
ToolState tool;

uint32_t round16(uint32_t n) {
  return (n + 15u) & ~15u;
}

}  // namespace

void complain(const std::string& text) {
  std::cerr << "restool: " << text << "\n";
}

std::string host_absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  return (cwd / path).lexically_normal().string();
}

std::string engine_name(const std::string& argument) {
  if (argument.find('/') == std::string::npos && argument.find('\\') == std::string::npos) {
    return argument;
  }
  return host_absolute(argument);
}

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string lower_case(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool read_whole(const std::string& engine_path, std::vector<uint8_t>& bytes) {
  int16_t f = dos_open_read(engine_path.c_str());
  if (f < 0) return false;
  int32_t length = dos_file_length(f);
  if (length < 0) {
    dos_close(f);
    return false;
  }
  bytes.assign(size_t(length), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    size_t piece = std::min<size_t>(bytes.size() - done, 32768);
    int32_t n = dos_read(f, bytes.data() + done, uint16_t(piece));
    if (n <= 0) break;
    done += size_t(n);
  }
  dos_close(f);
  bytes.resize(done);
  return done == size_t(length);
}

// Through the platform's replacing write: a failure leaves an old file as it was, and a
// link at the path is replaced, never written through.
bool write_host_file(const std::string& path, const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return false;
  return plat_write_file(host_absolute(path).c_str(), data, uint32_t(size)) == 0;
}

uint32_t mode_far_heap(int mode) {
  // The arena is the far heap less the 64 KB the memory manager leaves to the heap; beside
  // the off-screen block it needs room for the picture being loaded, which in the largest
  // modes is found by moving blocks to extended memory.
  uint32_t want = round16(mode_offscreen_size(mode)) + 65536u + 256u * 1024u;
  PlatformSettings s = plat_settings_from_env();
  uint32_t limit = 0x100000u - s.far_heap_base;
  if (want < s.far_heap_free) want = s.far_heap_free;
  return want > limit ? limit : want;
}

bool machine_start(const MachineOptions& options, std::string& why) {
  machine_stop();
  PlatformSettings s = plat_settings_from_env();
  s.far_heap_free =
      options.far_heap >= 0 ? uint32_t(options.far_heap) : mode_far_heap(options.mode);
  engine_reset(s);
  if (tool.working_dir.empty()) tool.working_dir = host_absolute(".");
  plat_map_drive(DRIVE_C, tool.working_dir.c_str());
  dos_set_drive(DRIVE_C);
  engine_begin();
  mem_init();
  // mode_select ends the program when the arena cannot hold the off-screen block, so the
  // block is tried first.
  uint32_t need = mode_offscreen_size(options.mode);
  BlockHandle probe = mem_alloc(need);
  if (probe < 0) {
    engine_end();
    mem_shutdown();
    char text[200];
    std::snprintf(text, sizeof text,
                  "display mode %d needs an off-screen block of %u bytes, more than the %u bytes "
                  "of conventional memory the machine has (far heap %u bytes)",
                  options.mode, need, s.far_heap_free > 65536 ? s.far_heap_free - 65536 : 0,
                  s.far_heap_free);
    why = text;
    return false;
  }
  mem_free(probe);
  mode_select(options.mode);
  engine_end();
  tool.machine_running = true;
  tool.pack_paths.clear();
  for (const std::string& p : options.packs) tool.pack_paths.push_back(engine_name(p));
  for (size_t i = 0; i < tool.pack_paths.size(); i++) {
    engine_begin();
    res_add_pack(tool.pack_paths[i].c_str());
    std::vector<int> codes = engine_end();
    if (!codes.empty() && !tool.packs_told) complain(options.packs[i] + ": " + error_list(codes));
  }
  tool.packs_told = true;
  // The pack search leaves the current drive where it found the last pack.
  dos_set_drive(DRIVE_C);
  return true;
}

void machine_stop() {
  if (tool.capturing) engine_end();
  if (tool.machine_running) mem_shutdown();
  tool.machine_running = false;
}

void engine_begin() {
  if (tool.capturing) return;
  con_capture_begin();
  tool.capturing = true;
}

std::vector<int> engine_end() {
  std::vector<int> codes;
  if (!tool.capturing) return codes;
  tool.capturing = false;
  std::string text = con_capture_end();
  size_t at = 0;
  while ((at = text.find("Error ", at)) != std::string::npos) {
    at += 6;
    int code = 0;
    bool digits = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      code = code * 10 + (text[at] - '0');
      digits = true;
      at++;
    }
    if (digits) codes.push_back(code);
  }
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
  // The reason follows the sentence of the code it explains, the first one reported.
  const std::string sentence =
      "Error " + std::to_string(why.code) + " (" + error_text(why.code) + ")";
  size_t at = out.find(sentence);
  if (at == std::string::npos) return out.empty() ? sentence + ": " + why.reason : out;
  return out.insert(at + sentence.size(), std::string(": ") + why.reason);
}
