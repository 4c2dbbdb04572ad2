// The error printer shared by every module: failures are reported once, as "Error N".
#pragma once

#include <cstdint>

// 1, and never changed: every caller of report_error tests it first, except the fatal report
// of display mode selection. A constant, so that no module state stands outside the resets.
inline constexpr uint8_t error_reporting = 1;

// Prints "Error %d\n" on standard output, unconditionally, and keeps the code in the capture.
void report_error(uint8_t code);

// The one call through which an operation that finds a failure reports it: report_error,
// while error_reporting is on.
inline void error_report(uint8_t code) {
  if (error_reporting) report_error(code);
}

// Every code reported since the capture was last cleared, for tools that act on a failure:
// they read the codes here, never from the console. engine_reset clears it.
constexpr uint32_t ERROR_CAPTURE_CODES = 64;
struct ErrorCapture {
  uint32_t count;                       // codes reported since the last clear
  uint8_t codes[ERROR_CAPTURE_CODES];  // the first of them, in the order reported
};
const ErrorCapture& error_capture();
void error_capture_clear();

// The error codes of the engine.
enum ErrorCode : uint8_t {
  ERR_NO_MEMORY = 2,    // no free block of the size needed, even after compaction and making room
  ERR_BAD_HANDLE = 3,   // a handle below 0 or above 249
  ERR_NO_HANDLE = 7,    // no vacant handle left to split a block (the block is handed out whole)
  ERR_NOT_IN_USE = 8,   // a handle not in use, or a cached block that no index entry holds
  ERR_EXT_MOVE = 9,     // the extended-memory block move failed
  ERR_INDEX_FULL = 10,  // the resource index is full
  ERR_NOT_FOUND = 11,   // a file was found on none of the five drives tried
  ERR_READ = 12,        // a resource's tag or stored bytes cannot be read as what they claim to be
  ERR_CHUNK = 13,       // a read failed while scanning for an IFF chunk
  ERR_WRITE = 16,       // an output file cannot be opened or written
};

// One sentence on the cause of a code, for tools that explain a code to a person;
// "unknown error" for a code the engine does not use.
const char* error_text(uint8_t code);
