// Lists the plain files that match a DOS wildcard pattern into a block of 13-byte entries.
#pragma once

#include <cstdint>

#include "memory/memory.h"

constexpr int DIR_ENTRY = 13;
constexpr int DIR_PATH_SIZE = 80;

extern BlockHandle dir_handle;        // the current list, -1 for none
extern char dir_path[DIR_PATH_SIZE];  // directory part of the last pattern, up to its last '\'

// Counted in 32 bits: a directory may hold more than 65,535 matching files.
uint32_t dir_count(const char* pattern);
// The number of names stored, or -1 when the list block cannot be had or the directory part
// does not fit dir_path.
int dir_list(const char* pattern);
int dir_release();
