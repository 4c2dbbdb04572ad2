// The byte-run decoder of "RLE " records and compressed IFF bodies: a count byte n of 0 to
// 128 is followed by n + 1 literal bytes; 129 to 255 by one byte written 257 - n times.
#pragma once

#include <cstdint>

// Decodes packets while count stream bytes remain; the last packet is finished whole, and
// the count is tested after each packet (so count 0 still decodes one). Trusts the stream.
void rle_decode(const uint8_t* src, uint8_t* dst, uint32_t count);

// Bounded form: reads at most src_len bytes (count = src_len) and writes at most dst_cap.
// Returns the number of bytes written, or -1 when a packet would read past the input or
// write past the output. Bytes of dst after the returned length, up to dst_cap, may be
// overwritten (scratch); in one buffer no stream byte is overwritten before it is read.
int64_t rle_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap);

// Walks the stream writing nothing: the output length, or -1; *lead as for lzss_measure
// (r(j) counts the count byte, the literal bytes up to and including the one written, or the
// run's count and value byte).
int64_t rle_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t* lead);

// The packets whose count byte is 0x80, as rle_decode_bounded walks the stream (up to the
// first packet that would read past src_len). The engine reads such a count as a literal of
// 129 bytes; other readers of IFF bodies take it as no packet at all, so a body that holds
// one comes out otherwise there.
uint32_t rle_count_0x80(const uint8_t* src, uint32_t src_len);
