// Shared by the libFuzzer harnesses and their replay main: the scratch directory, the
// simulated machine each iteration starts on, checks that end the run, and the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "platform/controls.h"

// Every harness defines these two; the replay main and libFuzzer call the first, the seed
// writer the second.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
void fuzz_seeds(std::vector<Bytes>& out);

// A scratch directory made once per process and removed at exit.
const std::string& fuzz_dir();
void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);

// Starts the simulated machine afresh with drive C: on the scratch directory, console output
// captured (the engine's "Error N" reports would otherwise flood the fuzzer's log), and
// every module state reset.
void fuzz_start(const PlatformSettings& settings);
// The engine as a fresh process has it (engine_reset), on a machine without extended memory,
// which would only be cleared: where the harnesses of the codecs start, which need no drive,
// no captured console and no memory manager. Once per process: the codecs keep no state from
// one call to the next (the encoder empties its chains at every call), and a reset in every
// iteration, its loops traced by the fuzzer's instrumentation, would take about nine tenths
// of each iteration's time.
void fuzz_reset();
// Ends the iteration: shuts the memory manager down and drops the captured output.
void fuzz_stop();

// A broken invariant: prints the reason and aborts, which libFuzzer reports as a crash.
[[noreturn]] void fuzz_fail(const char* what, const char* detail = nullptr);
#define FUZZ_CHECK(cond, what)           \
  do {                                   \
    if (!(cond)) fuzz_fail(what, #cond); \
  } while (0)
// Aborts when the block table is broken.
void fuzz_check_memory(const char* after);
// Sets every byte of every free block, in both regions, to a pattern (with invert not 0 its
// complement, which differs from it in every byte): what earlier pictures leave there.
void fuzz_fill_free(uint8_t invert);

// The input of the codec harnesses: the first two bytes give the output capacity
// (little-endian), the rest is the stream. capped_stream starts the harness from the
// engine's reset (fuzz_reset) and copies the stream into an exact-size heap buffer, with an
// output buffer of exactly cap bytes beside it, so that AddressSanitizer sees the first
// byte past either end; capped_free frees both. False, and nothing to free, for an input
// too short for the capacity or longer than 1 MiB.
struct CappedStream {
  uint32_t cap;
  uint32_t len;
  uint8_t* in;
  uint8_t* out;
};
bool capped_stream(const uint8_t* data, size_t size, CappedStream& s);
void capped_free(CappedStream& s);
// A seed of that form.
Bytes capped_seed(uint16_t cap, const Bytes& stream);

// The checks every bounded decoder passes on a stream of len bytes at in (an exact-size heap
// buffer) with an output of cap bytes at out: its result is in range, its measure agrees,
// and decoding in place at the measured lead gives the same bytes. Returns the result.
using BoundedDecoder = int64_t (*)(const uint8_t* src, uint32_t src_len, uint8_t* dst,
                                   uint32_t dst_cap);
using StreamMeasure = int64_t (*)(const uint8_t* src, uint32_t src_len, uint32_t dst_cap,
                                  uint32_t* lead);
int64_t fuzz_check_decoder(BoundedDecoder decode, StreamMeasure measure, const uint8_t* in,
                           uint32_t len, uint8_t* out, uint32_t cap);

// ---- seed builders (the fixtures library's writers; nothing taken from elsewhere)

// The engine's LZSS encoder over data: the streams of the seeds' "LZSS" records.
Bytes lzss_encoded(const Bytes& data);
// An image block of w x h pixels: `colours` 6-bit palette entries and pixels in the layout of
// display code bits (4: four planes, 8: one byte a pixel).
Bytes seed_block(uint16_t w, uint16_t h, uint16_t colours, uint8_t bits);
// A resource record "NONE", "LZSS" or "RLE " holding body, under the CRC of name.
Bytes resource_record(const char* tag, const char* name, const Bytes& body);
// A handful of the stored forms the loader knows, small enough for fast iterations.
std::vector<Bytes> loader_seed_files();
