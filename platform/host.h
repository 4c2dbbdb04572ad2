// Shared by the host file, drive and find backends (files.cpp, drives.cpp, find.cpp) only.
#pragma once

#include <string>

#include "internal.h"

// Turns a DOS name into a host path: an optional "X:" picks the drive (else the current
// one), '\' and '/' separate parts, and each part is matched without regard to case
// against what the host directory holds. Of several matches the one of the right kind wins
// (a plain file, or a link to one, for the last part; a directory for the parts before it,
// and for the last part too when last_is_directory is set), then the exact name, then the
// first in sorted order. A part with no match is kept as given, so a file that is created
// gets the name it was asked by. A name starting with '/' (and no drive) is a host path, and
// one starting with "./" a host path relative to the working directory; one starting with
// '\' is the root of the current drive (its mapped directory). False for a
// null name, an unmapped drive, or a path too long for the host.
bool host_resolve(const char* name, std::string& path, bool last_is_directory = false);

// Names of the temporary files that dos_replace_open makes start so; the directory
// listing's watch passes over their comings and goings.
constexpr char HOST_TEMP_PREFIX[] = ".~artconv-";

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
