// Shared by the host file, drive and find backends (files.cpp, drives.cpp, find.cpp) only.
#pragma once

#include <string>

#include "internal.h"

// Turns a DOS name into a host path: an optional "X:" picks the drive (else the current
// one), '\' and '/' separate parts, and each part is matched without regard to case
// against what the host directory holds (the exact name first, else the first match in
// sorted order). A part with no match is kept as given, so a file that open-for-update
// creates gets the name it was asked by. A name starting with '/' (and no drive) is a
// host path; one starting with '\' is the root of the current drive (its mapped
// directory). False for a null name, an unmapped drive, or a path too long for the host.
bool host_resolve(const char* name, std::string& path);

// To be called after every open that may create the file at path (a host_resolve result),
// opened telling whether it succeeded: keeps what host_resolve remembers of directories true.
void host_note_created(const std::string& path, bool opened);

// ASCII-only case folding: the host's locale must not change what a DOS name matches.
inline char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// The module resets that files_reset runs.
void drives_reset();
void find_reset();
