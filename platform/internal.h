// Shared by the platform's DOS-rule modules (files.cpp, drives.cpp, find.cpp, machine.cpp)
// only.
#pragma once

#include <string>

#include "host.h"
#include "platform/controls.h"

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
//
// When last is given it receives what stands at the path (host_look's answer), learnt on the
// way, so that the caller need not ask the host again. With match_last off the last part is
// kept as given, unmatched and unasked (for a caller that tries the name as given first).
bool dos_resolve(const char* name, std::string& path, bool last_is_directory = false,
                 HostEntry* last = nullptr, bool match_last = true);

// To be called after every open that may create the file at path (a dos_resolve result),
// opened telling whether it succeeded: keeps what dos_resolve remembers of directories true.
void dos_note_created(const std::string& path, bool opened);

// ASCII-only case folding: the host's locale must not change what a DOS name matches.
inline char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// True when an armed fault of this kind strikes on this call (and disarms it).
bool plat_fault_hit(PlatFault fault);
// Closes every file, unmaps every drive, ends every search, current drive C:.
void files_reset();
// The module resets that files_reset runs.
void drives_reset();
void find_reset();
// Starts the machine with the default settings when nothing has started it yet.
void plat_ensure_started();
