// Helpers for the resource codec tests: a clean machine per test, resource record bytes, and
// a count of the blocks in use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Starts every test from a fresh engine (no directory list) with the memory manager running.
class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// One resource record (make_record of the fixtures library) as a string: tag, name CRC,
// stored length, unpacked length, then the stored bytes.
std::string codec_record(const char* tag, uint16_t crc, const std::string& stored,
                         uint32_t unpacked = 0);

// Handles currently handed out by the memory manager (MEM_USED, not the sentinels).
int codec_used_blocks();

// Deterministic pseudo-random bytes (the fixtures library's Rng), values below alphabet.
std::vector<uint8_t> codec_random(uint32_t length, uint32_t seed, uint32_t alphabet = 256);
