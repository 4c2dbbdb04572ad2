// The PCX run decoder: a byte of 0xC0 or more repeats the next byte (its low six bits
// times; 0xC0 repeats it no times), any other byte stands for itself. Runs go on across
// scan lines, which follow each other in the stream, each with its planes one after the other.
#pragma once

#include <cstdint>

// Decodes until `want` bytes are out or the input is used up. The last run is finished whole
// (at most 63 bytes past `want`), and a run byte that is the last input byte ends the input,
// as the data of a cut file does. Reads at most src_len bytes and writes at most dst_cap.
// Returns the number of bytes written, or -1 when a run or a literal would write past
// dst_cap. src and dst are separate buffers; bytes of dst after the returned length, up to
// dst_cap, may be overwritten (scratch).
int64_t pcx_decode_bounded(const uint8_t* src, uint32_t src_len, uint8_t* dst, uint32_t dst_cap,
                           uint32_t want);

// Walks the stream as pcx_decode_bounded would, writing nothing: the output length, or -1.
// *lead as for lzss_measure (r(j) counts a literal byte, or a run's two bytes), for a caller
// that would decode in one buffer; it may be null.
int64_t pcx_measure(const uint8_t* src, uint32_t src_len, uint32_t dst_cap, uint32_t want,
                    uint32_t* lead);
