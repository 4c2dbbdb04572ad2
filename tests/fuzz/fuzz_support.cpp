#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "image/display.h"
#include "memory/memory.h"
#include "resource/engine.h"
#include "resource/lzss.h"
#include "resource/pack.h"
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
    std::string tmpl = (std::filesystem::temp_directory_path() / "artconv-fuzz-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) fuzz_fail("cannot make the scratch directory");
    scratch = buf.data();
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

void put16le(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32le(Bytes& b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
void put16be(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32be(Bytes& b, uint32_t v) {
  put16be(b, v >> 16);
  put16be(b, v & 0xFFFF);
}
void put_tag(Bytes& b, const char* tag4) {
  b.insert(b.end(), tag4, tag4 + 4);
}

Bytes rle_pack(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) run++;
    if (run >= 2) {
      out.push_back(uint8_t(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal run up to the next repeat of three or more, at most 129 bytes.
    size_t n = 0;
    while (i + n < data.size() && n < 129) {
      if (i + n + 2 < data.size() && data[i + n] == data[i + n + 1] &&
          data[i + n] == data[i + n + 2])
        break;
      n++;
    }
    if (n == 0) n = 1;
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    i += n;
  }
  return out;
}

namespace {

// Pixels with some structure: stripes, a diagonal and flat areas, so that the codecs find
// both repeats and literals.
uint8_t pattern(uint32_t x, uint32_t y, uint32_t salt) {
  if (y % 4 == 0) return uint8_t(salt);
  if (x == y) return 0xFF;
  return uint8_t((x / 8 + y * 3 + salt) * 37);
}

}  // namespace

Bytes planar_pixels(uint16_t w, uint16_t h, uint8_t planes) {
  Bytes out;
  uint16_t rb = row_bytes(w, 1);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t p = 0; p < planes; p++)
      for (uint32_t x = 0; x < rb; x++) out.push_back(pattern(x, y, p));
  return out;
}

Bytes iff_picture(uint16_t w, uint16_t h, uint8_t planes, bool pbm, uint8_t compression) {
  Bytes body;
  if (pbm) {
    uint16_t rb = row_bytes(w, 8);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < rb; x++) body.push_back(pattern(x, y, 5));
  } else {
    body = planar_pixels(w, h, planes);
  }
  if (compression != 0) body = rle_pack(body);
  uint32_t colours = pbm ? 256 : (1u << (planes > 8 ? 8 : planes));
  Bytes f;
  put_tag(f, "FORM");
  put32be(f, 0);  // filled in below
  put_tag(f, pbm ? "PBM " : "ILBM");
  put_tag(f, "BMHD");
  put32be(f, 20);
  put16be(f, w);
  put16be(f, h);
  put16be(f, 0);
  put16be(f, 0);
  f.push_back(planes);
  f.push_back(0);
  f.push_back(compression);
  f.push_back(0);
  put16be(f, 0);
  f.push_back(10);
  f.push_back(11);
  put16be(f, 320);
  put16be(f, 200);
  put_tag(f, "CMAP");
  put32be(f, 3 * colours);
  for (uint32_t i = 0; i < colours; i++) {
    f.push_back(uint8_t(i * 4));
    f.push_back(uint8_t(255 - i));
    f.push_back(uint8_t(i * 16));
  }
  if (f.size() % 2) f.push_back(0);
  put_tag(f, "BODY");
  put32be(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  if (f.size() % 2) f.push_back(0);
  uint32_t form = uint32_t(f.size() - 8);
  f[4] = uint8_t(form >> 24);
  f[5] = uint8_t(form >> 16);
  f[6] = uint8_t(form >> 8);
  f[7] = uint8_t(form);
  return f;
}

Bytes pcx_picture(uint16_t w, uint16_t h, uint8_t planes, uint8_t bits) {
  uint16_t bpl = uint16_t(((uint32_t(w) * bits + 15) / 16) * 2);
  Bytes f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 1;
  f[3] = bits;
  f[8] = uint8_t(w - 1);
  f[9] = uint8_t((w - 1) >> 8);
  f[10] = uint8_t(h - 1);
  f[11] = uint8_t((h - 1) >> 8);
  for (int i = 0; i < 48; i++) f[size_t(16 + i)] = uint8_t(i * 5);
  f[65] = planes;
  f[66] = uint8_t(bpl);
  f[67] = uint8_t(bpl >> 8);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t p = 0; p < planes; p++) {
      uint32_t x = 0;
      while (x < bpl) {
        uint8_t v = pattern(x, y, p);
        uint32_t run = 1;
        while (x + run < bpl && run < 63 && pattern(x + run, y, p) == v) run++;
        if (run > 1 || v >= 0xC0) {
          f.push_back(uint8_t(0xC0 | run));
          f.push_back(v);
        } else {
          f.push_back(v);
        }
        x += run;
      }
    }
  }
  return f;
}

Bytes image_block(uint16_t w, uint16_t h, uint16_t colours, uint8_t bits) {
  Bytes b;
  uint16_t rb = row_bytes(w, pixel_depth[bits]);
  for (uint16_t v : {uint16_t(0), uint16_t(0), uint16_t(0), w, h, rb, colours}) put16le(b, v);
  for (uint32_t i = 0; i < colours; i++) {
    b.push_back(uint8_t(i % 64));
    b.push_back(uint8_t((i * 7) % 64));
    b.push_back(uint8_t(63 - i % 64));
  }
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t p = 0; p < plane_count[bits]; p++)
      for (uint32_t x = 0; x < rb; x++) b.push_back(pattern(x, y, p));
  return b;
}

Bytes resource_record(const char* tag, const char* name, const Bytes& body) {
  Bytes stored;
  if (std::strcmp(tag, "LZSS") == 0) {
    stored.resize(lzss_bound(uint32_t(body.size())));
    uint8_t* end = lzss_encode(body.data(), stored.data(), uint32_t(body.size()));
    stored.resize(size_t(end - stored.data()));
  } else if (std::strcmp(tag, "RLE ") == 0) {
    stored = rle_pack(body);
  } else {
    stored = body;
  }
  Bytes r;
  put_tag(r, tag);
  put16le(r, name_crc(name));
  put32le(r, uint32_t(stored.size()));
  put32le(r, uint32_t(body.size()));
  r.insert(r.end(), stored.begin(), stored.end());
  return r;
}

std::vector<Bytes> loader_seed_files() {
  std::vector<Bytes> out;
  out.push_back(iff_picture(32, 8, 4, false, 0));
  out.push_back(iff_picture(40, 6, 4, false, 1));
  out.push_back(iff_picture(24, 6, 2, false, 1));
  out.push_back(iff_picture(17, 5, 1, false, 0));
  out.push_back(iff_picture(16, 4, 8, false, 1));
  out.push_back(iff_picture(16, 4, 8, true, 1));
  out.push_back(iff_picture(15, 3, 8, true, 0));
  out.push_back(pcx_picture(16, 4, 1, 8));
  out.push_back(pcx_picture(32, 4, 4, 1));
  out.push_back(pcx_picture(24, 4, 1, 2));
  out.push_back(pcx_picture(20, 3, 1, 1));
  out.push_back(resource_record("NONE", "x", image_block(32, 4, 16, 4)));
  out.push_back(resource_record("RLE ", "x", image_block(32, 4, 16, 4)));
  out.push_back(resource_record("LZSS", "x", image_block(16, 4, 256, 8)));
  out.push_back(resource_record("LZSS", "x", image_block(24, 3, 16, 4)));
  const char raw[] = "plain bytes that are no picture at all";
  out.push_back(Bytes(raw, raw + sizeof raw - 1));
  // Masked ILBM (a fifth plane row read as the mask of four), compressed and plain.
  for (uint8_t compression : {uint8_t(0), uint8_t(1)}) {
    Bytes masked = iff_picture(24, 6, 5, false, compression);
    masked[28] = 4;
    masked[29] = 1;
    out.push_back(masked);
  }
  // A PCX cut short inside its run data, and raw data whose header describes no picture.
  Bytes cut = pcx_picture(32, 4, 4, 1);
  cut.resize(128 + 20);
  out.push_back(cut);
  Bytes empty_header(14, 0);
  empty_header.insert(empty_header.end(), 50, 0x33);
  out.push_back(empty_header);
  out.push_back(resource_record("NONE", "x", Bytes(30, 0)));
  // A record whose stream is longer than its unpacked length and the loader's margin: every
  // byte a literal packet of its own.
  Bytes block = image_block(160, 16, 16, 4), literals;
  for (uint8_t b : block) literals.insert(literals.end(), {0, b});
  Bytes rle = resource_record("RLE ", "x", block);
  rle.resize(14);
  rle.insert(rle.end(), literals.begin(), literals.end());
  for (int i = 0; i < 4; ++i) rle[6 + size_t(i)] = uint8_t(literals.size() >> (8 * i));
  out.push_back(rle);
  return out;
}
