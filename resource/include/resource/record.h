// Resource records: a 14-byte header (tag, name CRC, stored length, unpacked length, all
// little-endian) and the stored bytes, plain or compressed as the tag says. A pack is records
// one after the other from offset 0, with nothing around them.
//
// Every reader and writer of a record header, the walk of a pack's records that the index
// takes, and the decoding of a record's stored bytes are here, so that the loader, the
// index, the record writer and the tools see one and the same record.
#pragma once

#include <cstdint>

constexpr uint32_t RECORD_HEADER = 14;
// The index keeps 24 bits of a record's offset: a record that starts 16 MiB or more into its
// pack cannot be indexed.
constexpr uint32_t RECORD_OFFSET_LIMIT = 1u << 24;
// Whether the index can hold a record whose header starts at offset: the one rule of where a
// pack's records may lie, whatever they hold after that.
inline bool record_offset_fits(uint64_t offset) {
  return offset < RECORD_OFFSET_LIMIT;
}

// What a record's tag says its stored bytes are.
enum RecordKind : uint8_t {
  RECORD_NONE,     // "NONE": stored plainly, the stored length is the unpacked length
  RECORD_LZSS,     // "LZSS": an LZSS stream
  RECORD_RLE,      // "RLE ": a byte-run stream
  RECORD_UNKNOWN,  // any other four bytes: the loader refuses such a record
};

struct RecordHeader {
  uint8_t tag[4];
  uint16_t crc;       // name_crc of the resource's name
  uint32_t stored;    // bytes after the header
  uint32_t unpacked;  // bytes once decoded
};

RecordKind record_kind(const uint8_t* tag);
// The tag of a kind ("NONE", "LZSS", "RLE "; "" for RECORD_UNKNOWN), four characters.
const char* record_tag(RecordKind kind);
RecordHeader record_header_read(const uint8_t* bytes);  // RECORD_HEADER bytes
void record_header_write(const RecordHeader& header, uint8_t* bytes);
RecordHeader record_header_of(RecordKind kind, uint16_t crc, uint32_t stored, uint32_t unpacked);

// ---- the walk of a pack's records

// Why a walk ended. Each stop after the end of the file is what the index reports for it.
enum RecordStop : uint8_t {
  WALK_GOING,        // not ended yet
  WALK_END,          // the file ended after a whole record (or is empty)
  WALK_LIMIT,        // the walk took as many records as it was allowed (the index is full)
  WALK_OFFSET,       // the next record starts RECORD_OFFSET_LIMIT or more into the pack
  WALK_CUT_HEADER,   // fewer than RECORD_HEADER bytes remain for the next header
  WALK_CUT_STORED,   // the next header claims stored bytes past the end of the file
  WALK_UNREADABLE,   // a header cannot be read, or the file's length cannot be had
};

// One record as the walk finds it.
struct PackRecord {
  uint32_t offset;  // of the header's first byte
  RecordHeader header;
};

// A walk over an open pack file, from its start, header by header: it reads the 14 bytes of
// each header and seeks over the stored bytes; the tag is not examined, so a record of an
// unknown tag is taken like any other (and refused only when it is loaded).
struct RecordWalk {
  int16_t file;
  int32_t length;      // of the file, -1 when it cannot be had
  uint32_t offset;     // of the next record
  uint32_t taken;      // records handed out
  uint32_t limit;      // the most to hand out
  RecordStop stop;     // why it ended, WALK_GOING while it has not
  // Where the walk ended at a header it read (WALK_CUT_STORED, or WALK_UNREADABLE for want
  // of the file's length): that header, and at WALK_CUT_STORED the bytes left after it.
  bool stop_read;
  RecordHeader stop_header;
  uint32_t stop_left;
};

// file stands at its start.
void record_walk_begin(RecordWalk* walk, int16_t file, uint32_t limit);
// The next record into *record, the file then standing after it; false when the walk has
// ended (walk->stop says why, walk->offset where).
bool record_walk_next(RecordWalk* walk, PackRecord* record);
// The error code the index reports for a walk that ended so: 0 for WALK_END, 10 where the
// index cannot hold the record (WALK_LIMIT, WALK_OFFSET), 12 for a damaged end.
uint8_t record_stop_code(RecordStop stop);

// ---- the stored bytes

// A compressed record's block is its unpacked length and this margin, as if its stored bytes
// were read into its top (they are read aside, so a stream longer than that still loads).
constexpr uint32_t RECORD_MARGIN = 1024;

// The most stored bytes a load reads of a stream that may write cap bytes: no stream needs
// more than two for each byte it writes and a few for its end, so the rest of a longer one is
// never read. stored when it is shorter.
uint32_t stream_read_limit(uint32_t stored, uint32_t cap);
// Of a record: the stored bytes a load reads (all of a "NONE" record's), and the block it
// asks for first (a stream's unpacked length and RECORD_MARGIN), before the block is cut to
// the unpacked length.
uint32_t record_read_bytes(const RecordHeader& header);
uint64_t record_load_block(const RecordHeader& header);

// What makes a record unloadable before any stored byte is read, given the bytes from the
// header's start to the end of its file: its stored bytes run past that end, or a "NONE"
// record stores other than its unpacked length. False when sound, else true with the reason
// (for a person) in why.
bool record_fault(const RecordHeader& header, uint64_t available, char* why, uint32_t why_size);

// The resource a record holds: its stored bytes (src_len of them, at most header.stored; a
// caller may pass fewer where a stream that needs more would overrun its unpacked length
// anyway) decoded into dst, which has room for header.unpacked bytes. A stream may give fewer
// bytes than the unpacked length, and the rest is zero; one that would give more, read past
// its bytes, reach before its start or has no end is damaged. Returns the bytes the stored
// form gave (at most header.unpacked), or -1 when damaged or the kind is unknown; in both
// cases what dst held is overwritten. record_fault is the caller's to ask first.
int64_t record_decode(const RecordHeader& header, const uint8_t* src, uint32_t src_len,
                      uint8_t* dst);
