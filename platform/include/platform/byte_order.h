// Multi-byte numbers read from and written to byte buffers: little-endian in memory and in
// the engine's own records, big-endian in IFF files. Byte by byte, so neither the host's
// order nor the buffer's alignment matters.
#pragma once

#include <cstdint>

inline uint16_t le16(const uint8_t* b) {
  return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t le32(const uint8_t* b) {
  return b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint16_t be16(const uint8_t* b) {
  return uint16_t(b[0] << 8 | b[1]);
}
inline uint32_t be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline void put_le16(uint8_t* b, uint16_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void put_be16(uint8_t* b, uint16_t v) {
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void put_be32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}
