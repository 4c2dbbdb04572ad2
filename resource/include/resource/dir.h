// Lists the plain files that match a DOS wildcard pattern into a block of 13-byte entries.
#pragma once

#include <cstdint>

#include "memory/memory.h"
#include "resource/res_state.h"  // dir_handle, dir_path

constexpr int DIR_ENTRY = 13;

// Counted in 32 bits: a directory may hold more than 65,535 matching files.
uint32_t dir_count(const char* pattern);
// The number of names stored, or -1 when the list block cannot be had or the directory part
// does not fit dir_path.
int dir_list(const char* pattern);
int dir_release();
// The name of entry i of the current list into name (DIR_ENTRY bytes and a NUL), for callers
// that do not reach into the list block themselves. False when there is no such entry.
bool dir_entry(uint32_t i, char* name);
