#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "memory/memory.h"
#include "resource/engine.h"
#include "resource/lzss.h"
#include "resource/res_state.h"

namespace {

std::string scratch;

void remove_scratch() {
  if (scratch.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace

const std::string& fuzz_dir() {
  if (scratch.empty()) {
    // A name of random letters where none stood: create_directory makes it or fails.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device random;
    for (int attempt = 0; !ec && attempt < 100 && scratch.empty(); attempt++) {
      char name[32];
      std::snprintf(name, sizeof name, "artconv-fuzz-%08x", unsigned(random()));
      if (std::filesystem::create_directory(base / name, ec) && !ec)
        scratch = (base / name).generic_string();
    }
    if (scratch.empty()) fuzz_fail("cannot make the scratch directory");
    std::atexit(remove_scratch);
  }
  return scratch;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fuzz_fail("cannot write a scratch file", path.c_str());
  if (size != 0 && std::fwrite(data, 1, size, f) != size) fuzz_fail("short scratch write");
  std::fclose(f);
}

void fuzz_start(const PlatformSettings& settings) {
  engine_reset(settings);
  plat_map_drive(DRIVE_C, fuzz_dir().c_str());
  dos_set_drive(DRIVE_C);
  con_capture_begin();
  mem_init();
}

void fuzz_reset() {
  static bool started = false;
  if (started) return;
  PlatformSettings settings = plat_default_settings();
  settings.ext_memory_kb = 0;
  engine_reset(settings);
  started = true;
}

void fuzz_stop() {
  mem_shutdown();
  std::string out = con_capture_end();
  // ARTCONV_FUZZ_VERBOSE=1 shows what the engine printed (its "Error N" reports).
  static const bool verbose = std::getenv("ARTCONV_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "[console] %s\n", out.c_str());
}

void fuzz_fail(const char* what, const char* detail) {
  std::string out = con_capture_end();
  std::fprintf(stderr, "fuzz check failed: %s%s%s\n", what, detail ? ": " : "",
               detail ? detail : "");
  if (!out.empty()) {
    if (out.size() > 2000) out = "..." + out.substr(out.size() - 2000);
    std::fprintf(stderr, "console output before the failure:\n%s\n", out.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

void fuzz_check_memory(const char* after) {
  const char* broken = mem_check();
  if (broken != nullptr) fuzz_fail(after, broken);
}

void fuzz_fill_free(uint8_t invert) {
  // 4 KiB of the pattern and its complement, copied in whole pieces: a byte loop over both
  // regions would take most of an iteration's time under the sanitizers.
  static uint8_t pattern[2][4096];
  if (pattern[0][1] == 0) {
    for (uint32_t i = 0; i < 4096; ++i) {
      pattern[0][i] = uint8_t(i * 37 + (i >> 8) + 1);
      pattern[1][i] = uint8_t(~pattern[0][i]);
    }
  }
  const uint8_t* piece = pattern[invert != 0 ? 1 : 0];
  // The table is one list through both chains, from the conventional head to the last end.
  for (int h = 0; h != MEM_NO_HANDLE; h = block_next[h]) {
    if (!(block_flags[h] & MEM_FREE)) continue;
    const uint32_t at = block_addr[h], size = mem_size(BlockHandle(h));
    uint8_t* p = at >= MEM_EXT_BASE ? plat_extended() + (at - MEM_EXT_BASE)
                                    : plat_conventional(at, size);
    for (uint32_t i = 0; i < size; i += 4096) std::memcpy(p + i, piece, std::min(size - i, 4096u));
  }
}

bool capped_stream(const uint8_t* data, size_t size, CappedStream& s) {
  if (size < 2 || size > 0x100000) return false;
  fuzz_reset();
  s.cap = uint32_t(data[0] | (data[1] << 8));
  s.len = uint32_t(size - 2);
  s.in = static_cast<uint8_t*>(std::calloc(s.len != 0 ? s.len : 1, 1));
  std::memcpy(s.in, data + 2, s.len);
  s.out = static_cast<uint8_t*>(std::malloc(s.cap));
  return true;
}

void capped_free(CappedStream& s) {
  std::free(s.out);
  std::free(s.in);
}

Bytes capped_seed(uint16_t cap, const Bytes& stream) {
  Bytes s;
  put_le16(s, cap);
  s.insert(s.end(), stream.begin(), stream.end());
  return s;
}

int64_t fuzz_check_decoder(BoundedDecoder decode, StreamMeasure measure, const uint8_t* in,
                           uint32_t len, uint8_t* out, uint32_t cap) {
  int64_t n = decode(in, len, out, cap);
  FUZZ_CHECK(n >= -1 && n <= int64_t(cap), "bounded decode result out of range");

  uint32_t lead = 0xDEADBEEF;
  int64_t m = measure(in, len, cap, &lead);
  FUZZ_CHECK(m == n, "the measure disagrees with the bounded decoder");
  if (n < 0) return n;

  // In place: output from the buffer's start, the stream lead bytes further on.
  FUZZ_CHECK(lead <= 0x200000, "lead out of range");
  size_t total = std::max<size_t>(size_t(lead) + len, cap);
  uint8_t* one = static_cast<uint8_t*>(std::malloc(total));
  std::memset(one, 0xA5, total);
  if (len != 0) std::memcpy(one + lead, in, len);
  int64_t k = decode(one + lead, len, one, cap);
  FUZZ_CHECK(k == n, "in-place decode at the measured lead differs in length");
  FUZZ_CHECK(n == 0 || std::memcmp(one, out, size_t(n)) == 0,
             "in-place decode at the measured lead differs in content");
  std::free(one);
  return n;
}

// ---- seed builders

Bytes lzss_encoded(const Bytes& data) {
  Bytes stored(lzss_bound(uint32_t(data.size())));
  uint8_t* end = lzss_encode(data.data(), stored.data(), uint32_t(data.size()));
  stored.resize(size_t(end - stored.data()));
  return stored;
}

namespace {

// n colours of 8 bits, and the same of 6 bits.
std::vector<Rgb> seed_palette(uint32_t n) {
  std::vector<Rgb> p;
  for (uint32_t i = 0; i < n; i++) p.push_back({uint8_t(i * 4), uint8_t(255 - i), uint8_t(i * 16)});
  return p;
}
std::vector<Rgb> seed_palette6(uint32_t n) {
  std::vector<Rgb> p;
  for (uint32_t i = 0; i < n; i++)
    p.push_back({uint8_t(i % 64), uint8_t((i * 7) % 64), uint8_t(63 - i % 64)});
  return p;
}

// An IFF ILBM of 1 to 8 planes or a PBM, palette of 2^planes colours.
Bytes iff_seed(uint16_t w, uint16_t h, uint8_t planes, bool pbm, bool compressed,
               const BmhdExtra& extra = {}) {
  const Pixels p = make_pixels(w, h, 1u << planes, w * 31u + h);
  return pbm ? make_pbm(p, seed_palette(256), compressed, extra)
             : make_ilbm(p, planes, seed_palette(1u << planes), compressed, extra);
}

// A PCX picture of planes x bits (1x1, 4x1, 1x2, 1x8).
Bytes pcx_seed(uint16_t w, uint16_t h, uint8_t planes, uint8_t bits) {
  return make_pcx(make_pixels(w, h, 1u << (planes * bits), w * 17u + h), bits, planes,
                  seed_palette(16));
}

}  // namespace

Bytes seed_block(uint16_t w, uint16_t h, uint16_t colours, uint8_t bits) {
  const Pixels p = make_pixels(w, h, bits == 8 ? 256 : 16, w * 7u + h);
  return bits == 8 ? chunky_block(p, seed_palette6(colours))
                   : planar_block(p, seed_palette6(colours));
}

Bytes resource_record(const char* tag, const char* name, const Bytes& body) {
  return record_of(tag, name, body, lzss_encoded);
}

std::vector<Bytes> loader_seed_files() {
  std::vector<Bytes> out;
  out.push_back(iff_seed(32, 8, 4, false, false));
  out.push_back(iff_seed(40, 6, 4, false, true));
  out.push_back(iff_seed(24, 6, 2, false, true));
  out.push_back(iff_seed(17, 5, 1, false, false));
  out.push_back(iff_seed(16, 4, 8, false, true));
  out.push_back(iff_seed(16, 4, 8, true, true));
  out.push_back(iff_seed(15, 3, 8, true, false));
  out.push_back(pcx_seed(16, 4, 1, 8));
  out.push_back(pcx_seed(32, 4, 4, 1));
  out.push_back(pcx_seed(24, 4, 1, 2));
  out.push_back(pcx_seed(20, 3, 1, 1));
  out.push_back(resource_record("NONE", "x", seed_block(32, 4, 16, 4)));
  out.push_back(resource_record("RLE ", "x", seed_block(32, 4, 16, 4)));
  out.push_back(resource_record("LZSS", "x", seed_block(16, 4, 256, 8)));
  out.push_back(resource_record("LZSS", "x", seed_block(24, 3, 16, 4)));
  const char raw[] = "plain bytes that are no picture at all";
  out.push_back(Bytes(raw, raw + sizeof raw - 1));
  // Masked ILBM (a mask plane row after the four of each row), plain and compressed.
  BmhdExtra masked;
  masked.masking = 1;
  for (bool compressed : {false, true})
    out.push_back(iff_seed(24, 6, 4, false, compressed, masked));
  // A PCX cut short inside its run data, and raw data whose header describes no picture.
  Bytes cut = pcx_seed(32, 4, 4, 1);
  cut.resize(128 + 20);
  out.push_back(cut);
  Bytes empty_header(14, 0);
  empty_header.insert(empty_header.end(), 50, 0x33);
  out.push_back(empty_header);
  out.push_back(resource_record("NONE", "x", Bytes(30, 0)));
  // A record whose stream is longer than its unpacked length and the loader's margin: every
  // byte a literal packet of its own.
  const Bytes block = seed_block(160, 16, 16, 4);
  out.push_back(make_record("RLE ", "x", literal_runs(block), uint32_t(block.size())));
  return out;
}
