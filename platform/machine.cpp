// The simulated PC: far heap, extended memory, BIOS services, text screen, console.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"

namespace {

// The far heap's allocation and extended memory are pages the host zeroes as they are first
// touched: a run pays only for the memory its blocks reach, not for zeroing the whole
// arena and 3 MiB of extended memory up front.
struct Pages {
  uint8_t* data;  // nullptr when none
  size_t size;
};

struct Machine {
  bool started;  // plat_init has run: the first service used starts the machine otherwise
  PlatformSettings settings;
  // Far heap: one allocation at most, at settings.far_heap_base.
  Pages heap;
  // Extended memory, linear 0x100000 up.
  Pages extended;
  BlockMoveCall moves[64];
  uint32_t move_count;
  uint8_t screen[TEXT_COLUMNS * TEXT_ROWS * 2];
  bool capturing;
  std::string captured;
  uint32_t fault_countdown[FAULT_COUNT];
};

Machine machine = {};

// Fresh zeroed pages in place of what p held. A host that cannot give them leaves p empty:
// no extended memory, or a failed far heap allocation.
void take_pages(Pages& p, size_t size) {
  host_pages_release(p.data, p.size);
  p.data = size > 0 ? static_cast<uint8_t*>(host_pages(size)) : nullptr;
  p.size = p.data != nullptr ? size : 0;
}

void ensure_started() {
  plat_ensure_started();
}

uint32_t env_number(const char* name, uint32_t fallback, uint32_t lo, uint32_t hi) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == 0) return fallback;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 0);
  if (*end != 0 || n < lo || n > hi) return fallback;
  return uint32_t(n);
}

// A 24-bit linear address and a length, mapped onto host memory; nullptr when the range
// is neither inside the far heap allocation nor inside extended memory.
uint8_t* linear_range(uint32_t linear, uint32_t size) {
  if (linear >= 0x100000) {
    uint64_t off = uint64_t(linear) - 0x100000;
    if (off + size > machine.extended.size) return nullptr;
    return machine.extended.data + off;
  }
  return plat_conventional(linear, size);
}

}  // namespace

void plat_ensure_started() {
  if (!machine.started) plat_init(plat_default_settings());
}

PlatformSettings plat_default_settings() {
  PlatformSettings s;
  s.far_heap_free = 600 * 1024;
  s.far_heap_base = 0x20004;
  s.ext_memory_kb = 3072;
  s.diskette_drives = 1;
  s.watch_directories = true;
  return s;
}

PlatformSettings plat_settings_from_env() {
  PlatformSettings s = plat_default_settings();
  // The far heap must end below 1 MB.
  s.far_heap_free = env_number("ARTCONV_FAR_HEAP", s.far_heap_free, 0, 0x100000 - s.far_heap_base);
  s.ext_memory_kb = uint16_t(env_number("ARTCONV_EXT_KB", s.ext_memory_kb, 0, 65535));
  s.diskette_drives = uint8_t(env_number("ARTCONV_DISKETTES", s.diskette_drives, 1, 4));
  return s;
}

void plat_init(const PlatformSettings& settings) {
  machine.started = true;
  machine.settings = settings;
  if (machine.settings.diskette_drives < 1) machine.settings.diskette_drives = 1;
  if (machine.settings.diskette_drives > 4) machine.settings.diskette_drives = 4;
  take_pages(machine.heap, 0);
  take_pages(machine.extended, size_t(machine.settings.ext_memory_kb) * 1024);
  machine.move_count = 0;
  for (int i = 0; i < TEXT_COLUMNS * TEXT_ROWS; i++) {
    machine.screen[2 * i] = ' ';
    machine.screen[2 * i + 1] = 0x07;
  }
  machine.capturing = false;
  machine.captured.clear();
  for (auto& c : machine.fault_countdown) c = 0;
  files_reset();
}

const PlatformSettings& plat_settings() {
  ensure_started();
  return machine.settings;
}

// ---- far heap

uint32_t farheap_free() {
  ensure_started();
  return machine.heap.data != nullptr ? 0 : machine.settings.far_heap_free;
}

FarPointer farheap_alloc(uint32_t size) {
  ensure_started();
  if (machine.heap.data != nullptr || size == 0 || size > machine.settings.far_heap_free)
    return {nullptr, 0};
  take_pages(machine.heap, size);
  if (machine.heap.data == nullptr) return {nullptr, 0};
  return {machine.heap.data, machine.settings.far_heap_base};
}

void farheap_release(FarPointer p) {
  if (machine.heap.data == nullptr || p.ptr != machine.heap.data) return;
  take_pages(machine.heap, 0);
}

uint8_t* plat_conventional(uint32_t linear, uint32_t size) {
  if (machine.heap.data == nullptr) return nullptr;
  uint32_t base = machine.settings.far_heap_base;
  if (linear < base) return nullptr;
  uint64_t off = uint64_t(linear) - base;
  if (off + size > machine.heap.size) return nullptr;
  return machine.heap.data + off;
}

// ---- extended memory

int bios_ext_memory_size(uint16_t* kb) {
  ensure_started();
  // What the host could give: all that was asked for, or none.
  *kb = uint16_t(machine.extended.size / 1024);
  return 0;
}

uint8_t bios_block_move(uint16_t words, const uint8_t* t) {
  ensure_started();
  BlockMoveCall& log = machine.moves[machine.move_count % 64];
  log.words = words;
  std::memcpy(log.table, t, 48);
  machine.move_count++;
  auto address = [&](int d) { return uint32_t(t[d + 2] | (t[d + 3] << 8) | (t[d + 4] << 16)); };
  auto limit = [&](int d) { return uint32_t(t[d] | (t[d + 1] << 8)); };
  uint32_t bytes = uint32_t(words) * 2;
  // A word count of 0 copies nothing; the count must fit the descriptors' limits.
  if (bytes == 0) return 0;
  if (bytes - 1 > limit(16) || bytes - 1 > limit(24)) return 0x02;
  if (t[16 + 5] != 0x93 || t[24 + 5] != 0x93) return 0x03;
  uint8_t* src = linear_range(address(16), bytes);
  uint8_t* dst = linear_range(address(24), bytes);
  if (src == nullptr || dst == nullptr) return 0x02;
  // The BIOS copies words lowest first; memmove would hide an overlap that it does not.
  if (dst > src && dst < src + bytes) {
    for (uint32_t i = 0; i < bytes; i++) dst[i] = src[i];
  } else {
    std::memmove(dst, src, bytes);
  }
  return 0;
}

uint8_t* plat_extended() {
  ensure_started();
  return machine.extended.data;
}

uint32_t plat_block_move_count() {
  return machine.move_count;
}

const BlockMoveCall* plat_block_move_call(uint32_t i) {
  if (i >= 64 || i >= machine.move_count) return nullptr;
  return &machine.moves[(machine.move_count - 1 - i) % 64];
}

// ---- video and text screen

uint8_t bios_video_probe() {
  return 0;
}

uint8_t* text_screen() {
  ensure_started();
  return machine.screen;
}

// ---- console and termination

void con_write(const char* text) {
  if (machine.capturing) {
    machine.captured += text;
  } else {
    std::fputs(text, stdout);
  }
}

void con_printf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (size_t(n) < sizeof small) {
    con_write(small);
    return;
  }
  std::vector<char> big(size_t(n) + 1);
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  con_write(big.data());
}

void con_capture_begin() {
  machine.capturing = true;
  machine.captured.clear();
}

std::string con_capture_end() {
  machine.capturing = false;
  std::string out;
  out.swap(machine.captured);
  return out;
}

void plat_exit(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// ---- fault injection

void plat_fail(PlatFault fault, uint32_t n) {
  ensure_started();
  if (fault < FAULT_COUNT) machine.fault_countdown[fault] = n;
}

bool plat_fault_hit(PlatFault fault) {
  uint32_t& c = machine.fault_countdown[fault];
  if (c == 0) return false;
  return --c == 0;
}
