// The LZSS codec: a 1024-byte window, matches of 3 to 66 bytes, items grouped sixteen to a
// little-endian control word (1 = literal byte, 0 = match word; the word 0 ends the stream).
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/memory.h"

// Expands a stream that is trusted to be sound (it has no bounds), one item at a time and
// byte by byte.
void lzss_decode(const uint8_t* src, uint8_t* dst);

// Bounded form: reads at most src_len bytes and writes at most dst_cap bytes. Returns the
// number of bytes written, or -1 when the stream is damaged (it would read past its input,
// write past its output, reach before the output's start, or has no end word).
// Bytes of dst after the returned length, up to dst_cap, may be overwritten (scratch).
// Decodes in fixed pieces where the room allows, the rest as lzss_decode_plain does.
int64_t lzss_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap);

// The same contract, one item at a time and byte by byte: the reference the fast path is
// tested against. Gives the same result and bytes as lzss_decode_bounded.
int64_t lzss_decode_plain(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap);

// Walks a stream as lzss_decode_bounded would, writing nothing. Returns the output length or
// -1 when damaged. *lead gets the smallest distance (input start - output start) in one
// buffer at which decoding in place never writes over a stream byte not yet read.
//
// Lead, exactly: let r(j) be the number of stream bytes the decoder has read when it writes
// output byte j (an item is read whole before its output is written: the control word, then
// a literal byte or a match word). Placed lead bytes above the output, stream byte i lies at
// output position lead + i, so writing byte j is safe when j - lead < r(j). Hence
// lead = max(0, max over j of (j + 1 - r(j))); any larger distance is safe too. With the
// stream at output + lead in a buffer of max(output length, lead + src_len) bytes, both
// decoders give the same bytes as with separate buffers. *lead is 0 when the stream is damaged
// (lead may be null).
int64_t lzss_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead);

// Encodes length bytes; returns the end of what it wrote. Writes at most lzss_bound(length)
// bytes. A length of 0 gives the empty stream (a zero control word and the end word). Each flush of
// a group turns the spinner in the top-left cell of the text screen.
uint8_t* lzss_encode(const uint8_t* src, uint8_t* dst, uint32_t length);
uint32_t lzss_bound(uint32_t length);

// Writes the block as a complete "LZSS" record file. With skip_header set, only the bytes
// after the image header and its palette are coded. 0, or -1 on failure (reported).
int res_write_lzss(BlockHandle handle, const char* name, const char* path, uint16_t skip_header);
