/*
 * Prints each reported error code and records it in one shared capture, which tools read back and
 * clear, and gives a sentence for a code.
 */
#include "errors/errors.h"

#include "platform/platform.h"

namespace {

constinit ErrorCapture error_state{};

}  // namespace

void report_error(uint8_t code) {
  con_printf("Error %d\n", code);
  // The count runs on past the array: after 70 reports it is 70 while codes holds the first 64, so
  // a reader must stop at the smaller of the two.
  if (error_state.count < ERROR_CAPTURE_CODES) error_state.codes[error_state.count] = code;
  // Stops at the top, since a wrap to 0 would let new codes overwrite the first ones.
  if (error_state.count < UINT32_MAX) ++error_state.count;
}

// The reference is to the live capture, so later reports and a clear show through it; copy it to
// keep a snapshot.
const ErrorCapture& error_capture() {
  return error_state;
}

void error_capture_clear() {
  error_state = ErrorCapture{};
}

const char* error_text(uint8_t code) {
  switch (code) {
    case ERR_NO_MEMORY:
      return "not enough memory: no free block of the size needed, even after compaction and "
             "making room";
    case ERR_BAD_HANDLE:
      return "bad block handle (below 0 or above 249), for example a picture that failed to load";
    case ERR_NO_HANDLE:
      return "all 250 block handles in use: a block was handed out whole instead of split";
    case ERR_NOT_IN_USE:
      return "block handle not in use, or a cached block that no index entry holds";
    case ERR_EXT_MOVE:
      return "the extended-memory block move failed";
    case ERR_INDEX_FULL:
      return "the resource index is full (500 entries or 31 packs), or a pack record lies "
             "beyond what the index can address";
    case ERR_NOT_FOUND:
      return "no such file";
    case ERR_READ:
      return "a resource's tag or stored bytes could not be read, or are damaged";
    case ERR_CHUNK:
      return "an IFF chunk is missing or a read failed while scanning for it";
    case ERR_WRITE:
      return "an output file could not be opened or written";
    default:
      return "unknown error";
  }
}
