// The LZSS codec: a 1024-byte window, matches of 3 to 66 bytes, items grouped sixteen to a
// little-endian control word (1 = literal byte, 0 = match word; the word 0 ends the stream).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/memory.h"

// Expands a stream that is trusted to be sound (it has no bounds).
void lzss_decode(const uint8_t* src, uint8_t* dst);

// Bounded form: reads at most src_len bytes and writes at most dst_cap bytes. Returns the
// number of bytes written, or -1 when the stream is damaged (it would read past its input,
// write past its output, reach before the output's start, or has no end word).
int64_t lzss_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap);

// Walks a stream as lzss_decode_bounded would, writing nothing. Returns the output length or
// -1 when damaged. *lead gets the smallest distance (input start - output start) in one
// buffer at which decoding in place never writes over a stream byte not yet read.
int64_t lzss_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead);

// Encodes length (at least 1) bytes; returns the end of what it wrote. Writes at most
// lzss_bound(length) bytes. Each flush of a group turns the spinner in the top-left cell of
// the text screen.
uint8_t* lzss_encode(const uint8_t* src, uint8_t* dst, uint32_t length);
uint32_t lzss_bound(uint32_t length);

// Writes the block as a complete "LZSS" record file. With skip_header set, only the bytes
// after the image header and its palette are coded. 0, or -1 on failure (reported).
int res_write_lzss(BlockHandle handle, const char* name, const char* path, uint16_t skip_header);
