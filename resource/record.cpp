// Resource records: the header, the walk of a pack's records and the decoding of the stored
// bytes, for the index, the loader, the record writer and the tools alike.
#include "resource/record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "resource/lzss.h"
#include "resource/rle.h"

namespace {

// In the order of RecordKind.
constexpr char KIND_TAGS[][5] = {"NONE", "LZSS", "RLE ", ""};

}  // namespace

RecordKind record_kind(const uint8_t* tag) {
  for (int k = RECORD_NONE; k < RECORD_UNKNOWN; ++k)
    if (std::memcmp(tag, KIND_TAGS[k], 4) == 0) return RecordKind(k);
  return RECORD_UNKNOWN;
}

const char* record_tag(RecordKind kind) {
  return KIND_TAGS[kind <= RECORD_UNKNOWN ? kind : RECORD_UNKNOWN];
}

RecordHeader record_header_read(const uint8_t* bytes) {
  RecordHeader h;
  std::memcpy(h.tag, bytes, 4);
  h.crc = le16(bytes + 4);
  h.stored = le32(bytes + 6);
  h.unpacked = le32(bytes + 10);
  return h;
}

void record_header_write(const RecordHeader& header, uint8_t* bytes) {
  std::memcpy(bytes, header.tag, 4);
  put_le16(bytes + 4, header.crc);
  put_le32(bytes + 6, header.stored);
  put_le32(bytes + 10, header.unpacked);
}

RecordHeader record_header_of(RecordKind kind, uint16_t crc, uint32_t stored, uint32_t unpacked) {
  RecordHeader h{};
  std::memcpy(h.tag, record_tag(kind), 4);
  h.crc = crc;
  h.stored = stored;
  h.unpacked = unpacked;
  return h;
}

void record_walk_begin(RecordWalk* walk, int16_t file, uint32_t limit) {
  *walk = RecordWalk{};
  walk->file = file;
  walk->length = dos_file_length(file);
  walk->limit = limit;
  walk->stop = WALK_GOING;
}

// The end of the file is asked of the file itself, before every record, so that a walk over
// an empty file takes nothing. A full index and an offset past 24 bits end the walk before
// the header is read: the index could not hold the record whatever it says.
bool record_walk_next(RecordWalk* walk, PackRecord* record) {
  if (walk->stop != WALK_GOING) return false;
  if (dos_eof(walk->file) != 0) {
    walk->stop = WALK_END;
    return false;
  }
  if (walk->taken >= walk->limit) {
    walk->stop = WALK_LIMIT;
    return false;
  }
  if (!record_offset_fits(walk->offset)) {
    walk->stop = WALK_OFFSET;
    return false;
  }
  uint8_t bytes[RECORD_HEADER];
  const int32_t got = dos_read(walk->file, bytes, RECORD_HEADER);
  if (got != int32_t(RECORD_HEADER)) {
    walk->stop = got < 0 ? WALK_UNREADABLE : WALK_CUT_HEADER;
    return false;
  }
  const RecordHeader h = record_header_read(bytes);
  // Without the file's length (a file of 2 GiB or more) no record can be found to lie in it.
  const uint64_t end = uint64_t(walk->offset) + RECORD_HEADER + h.stored;
  if (walk->length < 0 || end > uint64_t(walk->length)) {
    walk->stop = walk->length < 0 ? WALK_UNREADABLE : WALK_CUT_STORED;
    walk->stop_header = h;
    walk->stop_read = true;
    if (walk->length >= 0) walk->stop_left = uint32_t(walk->length) - walk->offset - RECORD_HEADER;
    return false;
  }
  record->offset = walk->offset;
  record->header = h;
  // The record ends inside the file, whose length is a signed 32-bit number: stored fits.
  if (dos_seek(walk->file, int32_t(h.stored), SEEK_FROM_CURRENT) < 0) {
    walk->stop = WALK_UNREADABLE;
    return false;
  }
  walk->offset = uint32_t(end);
  ++walk->taken;
  return true;
}

uint8_t record_stop_code(RecordStop stop) {
  switch (stop) {
    case WALK_GOING:
    case WALK_END:
      return 0;
    case WALK_LIMIT:
    case WALK_OFFSET:
      return 10;
    default:
      return 12;
  }
}

uint32_t stream_read_limit(uint32_t stored, uint32_t cap) {
  return uint32_t(std::min<uint64_t>(stored, 2ull * cap + 8));
}

uint32_t record_read_bytes(const RecordHeader& header) {
  if (record_kind(header.tag) == RECORD_NONE) return header.stored;
  return stream_read_limit(header.stored, header.unpacked);
}

uint64_t record_load_block(const RecordHeader& header) {
  if (record_kind(header.tag) == RECORD_NONE) return header.unpacked;
  return uint64_t(header.unpacked) + RECORD_MARGIN;
}

bool record_fault(const RecordHeader& header, uint64_t available, char* why, uint32_t why_size) {
  const RecordKind kind = record_kind(header.tag);
  if (uint64_t(header.stored) + RECORD_HEADER > available) {
    std::snprintf(why, why_size, "the \"%.4s\" record's %" PRIu32
                  " stored bytes run past the end of the file",
                  reinterpret_cast<const char*>(header.tag), header.stored);
    return true;
  }
  if (kind == RECORD_NONE && header.stored != header.unpacked) {
    std::snprintf(why, why_size,
                  "a \"NONE\" record stores %" PRIu32 " bytes but its unpacked length is %" PRIu32,
                  header.stored, header.unpacked);
    return true;
  }
  return false;
}

int64_t record_decode(const RecordHeader& header, const uint8_t* src, uint32_t src_len,
                      uint8_t* dst) {
  const uint32_t cap = header.unpacked;
  int64_t n;
  switch (record_kind(header.tag)) {
    case RECORD_NONE:
      if (src_len != cap || header.stored != cap) return -1;
      if (cap != 0) std::memcpy(dst, src, cap);
      return cap;
    case RECORD_LZSS:
      n = lzss_decode_bounded(src, src_len, dst, cap);
      break;
    case RECORD_RLE:
      n = rle_decode_bounded(src, src_len, dst, cap);
      break;
    default:
      return -1;
  }
  // What the bounded decoders leave past their output is scratch: the resource is zero there.
  if (n >= 0 && uint32_t(n) < cap) std::memset(dst + n, 0, cap - uint32_t(n));
  return n;
}
