// Source rows of a converter whose destination may share memory with its source.
//
// Every converter reads a whole source row before it stores any output of that row. When
// the destination lies in the source's own buffer, each source row is first copied to a
// row buffer, so that the row's output may overwrite that same row. When a destination row
// would also reach into a later source row (its rows are longer than the source's, as in
// an in-place conversion of a very narrow picture), the whole source is copied first. In
// every case the output equals that of a conversion between separate buffers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct SourceRows {
  const uint8_t* base;        // row 0 of the rows being read
  size_t stride;              // bytes of one source row
  bool copy_each_row;         // the destination shares memory with the rows still to come
  std::vector<uint8_t> copy;  // the whole source, or one row
};

// dst_stride is the extent of one destination row; height the number of rows.
inline void source_rows_begin(SourceRows& rows, const uint8_t* source, size_t src_stride,
                              const uint8_t* destination, size_t dst_stride, uint32_t height) {
  rows.base = source;
  rows.stride = src_stride;
  rows.copy_each_row = false;
  rows.copy.clear();
  if (height == 0 || src_stride == 0 || dst_stride == 0) return;
  // Addresses as plain integers: the two ranges may belong to unrelated objects.
  const int64_t s = int64_t(reinterpret_cast<uintptr_t>(source));
  const int64_t d = int64_t(reinterpret_cast<uintptr_t>(destination));
  const int64_t sr = int64_t(src_stride), dr = int64_t(dst_stride), h = int64_t(height);
  if (d + h * dr <= s || d >= s + h * sr) return;  // disjoint
  // Destination row r must end no later than source row r + 1 begins, for r = 0 .. h - 2.
  // Both sides are linear in r, so checking the first and the last r covers all of them.
  bool rows_keep_apart = true;
  for (int64_t r : {int64_t(0), h - 2}) {
    if (r < 0) continue;
    if (d + (r + 1) * dr > s + (r + 1) * sr) rows_keep_apart = false;
  }
  if (rows_keep_apart) {
    rows.copy_each_row = true;
    rows.copy.resize(src_stride);
  } else {
    rows.copy.assign(source, source + size_t(h) * src_stride);
    rows.base = rows.copy.data();
  }
}

// The bytes of source row r, safe to read while row r's output is stored.
inline const uint8_t* source_row(SourceRows& rows, uint32_t r) {
  const uint8_t* p = rows.base + size_t(r) * rows.stride;
  if (!rows.copy_each_row) return p;
  std::memcpy(rows.copy.data(), p, rows.stride);
  return rows.copy.data();
}
