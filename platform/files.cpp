// DOS file handles over host files: a fixed table of 20 slots, handles 5 to 24
// (0 to 4 are the standard devices under DOS), the lowest free one given first.
#include <cstdint>
#include <cstring>

#include "internal.h"

namespace {

constexpr int FILE_SLOTS = 20;
constexpr int16_t FIRST_HANDLE = 5;

// Reads are served from a read-ahead buffer per handle, so that the engine's many small
// reads (a chunk scan reads two bytes at a time) do not each cost a host call. The small
// writes to a replacement's new file, which nobody sees before the commit, wait in a
// write-behind buffer for the write that follows them (a file's headers go out with the
// first piece of its body); every other write goes to the host at once, where other
// programs see it. What a caller sees is exactly what direct reads and writes would give:
// a read first sends every waiting write of every handle, a write drops the handle's
// read-ahead, and a write through any handle makes every other handle's read-ahead and
// known length stale (they are asked again before they are used).
constexpr uint32_t READ_AHEAD = 32768;
constexpr uint32_t WRITE_BEHIND = 4096;

// The handle's position is kept here, and every host read and write names its offset: no
// host call moves or asks for a position. The file's length is learnt at the open and
// followed through this handle's writes; it is asked of the host again only after a write
// through another handle.
struct Handle {
  int fd;  // the host file, or -1 for a free slot
  int64_t pos;
  int64_t size;           // the file's length, as known when writes was size_writes
  uint64_t size_writes;   // -1 (all ones) when the length is not known
  bool ahead_valid;       // bytes [ahead_start, ahead_start + ahead_length) are in ahead
  uint64_t ahead_writes;  // the write count when they were read
  int64_t ahead_start;
  uint32_t ahead_length;
  int64_t behind_start;  // bytes [behind_start, behind_start + behind_length) wait in behind
  uint32_t behind_length;
  bool writable;  // opened for update, or a replacement
  bool hidden;    // a replacement's new file: its writes may wait
  bool failed;    // a waiting write that the host did not take: every later write fails
  uint8_t ahead[READ_AHEAD];
  uint8_t behind[WRITE_BEHIND];
};

// A handle from dos_replace_open writes a new file that is to replace target[i], the host
// path it replaces on commit (empty for every other handle).
//
// The last file opened for reading under the name as given is remembered with what the open
// learnt of it, so that a replacement of that very file (the batch writes every loose
// picture back over the file it read) needs no second look at it.
struct FileTable {
  Handle h[FILE_SLOTS];
  std::string target[FILE_SLOTS];
  std::string last_read;  // the host path, empty when none
  HostEntry last_entry;
  uint64_t writes;  // writes through any handle so far
  int waiting;      // handles with bytes in their write-behind buffer
  bool ready;       // every fd set to -1 (a zero-initialised table would hold file 0)
};

FileTable files = {};

void ensure_table() {
  plat_ensure_started();
  if (files.ready) return;
  for (Handle& h : files.h) h.fd = -1;
  files.ready = true;
}

// The slot of an open handle, or -1.
int slot_of(int16_t handle) {
  ensure_table();
  if (handle < FIRST_HANDLE || handle >= FIRST_HANDLE + FILE_SLOTS) return -1;
  const int slot = handle - FIRST_HANDLE;
  return files.h[slot].fd >= 0 ? slot : -1;
}

// Sends what waits in h's write-behind buffer, followed by `more` (count bytes) when given:
// the number of more's bytes the host took, or -1 when it did not take all that waited.
int64_t send(Handle& h, const void* more, uint32_t count) {
  HostPiece pieces[2];
  int n = 0;
  const int64_t at = h.behind_length > 0 ? h.behind_start : h.pos;
  if (h.behind_length > 0) pieces[n++] = {h.behind, h.behind_length};
  if (count > 0) pieces[n++] = {more, count};
  const uint32_t waited = h.behind_length;
  if (waited > 0) files.waiting--;
  h.behind_length = 0;
  if (n == 0) return 0;
  const int64_t took = host_write(h.fd, pieces, n, at);
  if (took < int64_t(waited)) {
    h.failed = true;
    return -1;
  }
  return took - waited;
}

// Sends every handle's waiting writes but those of `except`, so that the host's files hold
// all that was written before.
void send_all(const Handle* except = nullptr) {
  if (files.waiting == 0) return;
  for (Handle& h : files.h)
    if (&h != except && h.fd >= 0 && h.behind_length > 0) send(h, nullptr, 0);
}

// The file's length: as known, else asked of the host (after every waiting write is sent).
int64_t known_size(Handle& h) {
  if (h.size_writes == files.writes) return h.size;
  send_all();
  h.size = host_file_size(h.fd);
  h.size_writes = h.size >= 0 ? files.writes : ~uint64_t(0);
  return h.size;
}

int16_t take_slot(int slot, int fd, const HostEntry& opened, bool writable, bool hidden) {
  Handle& h = files.h[slot];
  h.fd = fd;
  h.writable = writable;
  h.hidden = hidden;
  h.pos = 0;
  h.size = opened.size;
  h.size_writes = files.writes;
  h.ahead_valid = false;
  h.behind_length = 0;
  h.failed = false;
  files.target[slot].clear();
  return int16_t(FIRST_HANDLE + slot);
}

// The first steps of every open: an injected open fault, a free slot. The slot, or -1
// where the open fails.
int free_slot() {
  ensure_table();
  if (plat_fault_hit(FAULT_OPEN)) return -1;
  int slot = 0;
  while (slot < FILE_SLOTS && files.h[slot].fd != -1) slot++;
  return slot < FILE_SLOTS ? slot : -1;
}

// Anything but a plain file (a directory, device or pipe) is refused, as DOS refuses to open
// a directory; the host refuses it too, without blocking on a pipe.
int16_t open_with(const char* name, HostOpen how) {
  const int slot = free_slot();
  if (slot < 0) return -1;
  std::string path;
  HostEntry opened;
  int fd = -1;
  if (how == HOST_READ) {
    // The name as given is tried first: when it opens, no other match could win over it (a
    // plain file of the exact name), and the host has answered in one call what a search
    // would have asked it.
    std::string exact;
    if (!dos_resolve(name, exact, false, nullptr, false)) return -1;
    fd = host_open(exact.c_str(), how, &opened);
    files.last_read.clear();
    if (fd >= 0) {
      files.last_read = exact;
      files.last_entry = opened;
    } else if (dos_resolve(name, path) && path != exact) {
      fd = host_open(path.c_str(), how, &opened);
    }
  } else {
    if (!dos_resolve(name, path)) return -1;
    fd = host_open(path.c_str(), how, &opened);
    dos_note_created(path, fd >= 0);
    files.last_read.clear();
  }
  return fd < 0 ? -1 : take_slot(slot, fd, opened, how == HOST_UPDATE, false);
}

// Closes a handle's host file, after its waiting writes: -1 when one of them was not taken.
// A replacement that is not committed is abandoned, its new file removed.
int release_slot(int slot) {
  Handle& h = files.h[slot];
  int result = 0;
  if (h.fd != -1) {
    if (files.target[slot].empty()) {
      if (h.behind_length > 0) send(h, nullptr, 0);
      result = host_close(h.fd) == 0 && !h.failed ? 0 : -1;
    } else {
      if (h.behind_length > 0) files.waiting--;
      host_replace_abandon(h.fd);
    }
  }
  h.fd = -1;
  h.ahead_valid = false;
  h.behind_length = 0;
  files.target[slot].clear();
  return result;
}

// The slot of a handle from dos_replace_open, or -1.
int replace_slot(int16_t handle) {
  const int slot = slot_of(handle);
  return slot >= 0 && !files.target[slot].empty() ? slot : -1;
}

}  // namespace

void files_reset() {
  if (files.ready) {
    for (int slot = 0; slot < FILE_SLOTS; slot++) release_slot(slot);
  } else {
    for (Handle& h : files.h) h.fd = -1;
    files.ready = true;
  }
  files.writes = 0;
  files.waiting = 0;
  files.last_read.clear();
  drives_reset();
  find_reset();
}

bool plat_host_path(const char* name, std::string& path) {
  if (!dos_resolve(name, path)) return false;
  path = host_path_of_name(path);
  return true;
}

std::string plat_host_name(const std::string& host_path) {
  return host_path_name(host_path);
}

PlatEntry plat_host_look(const std::string& host_path) {
  HostEntry e;
  if (!host_look(host_path.c_str(), e)) return {PlatEntry::NOTHING, false, false};
  const PlatEntry::Kind kind = e.kind == HOST_FILE        ? PlatEntry::FILE
                               : e.kind == HOST_DIRECTORY ? PlatEntry::DIRECTORY
                               : e.kind == HOST_OTHER     ? PlatEntry::OTHER
                                                          : PlatEntry::NOTHING;
  return {kind, e.link, e.read_only};
}

bool plat_same_file(const std::string& a, const std::string& b) {
  return host_same_file(a.c_str(), b.c_str());
}

bool plat_file_identity(const std::string& host_path, uint64_t& device, uint64_t& file) {
  return host_file_identity(host_path.c_str(), device, file);
}

bool plat_is_terminal(int stream) {
  return host_is_terminal(stream);
}

int16_t dos_open_read(const char* name) {
  return open_with(name, HOST_READ);
}

// An existing file keeps its bytes and length; a write never goes through a link, and a
// dangling one never creates the file it names.
int16_t dos_open_update(const char* name) {
  return open_with(name, HOST_UPDATE);
}

// What stands at the name decides: nothing, a plain file that may be written (the new file
// is made as it was), or a link (replaced itself, whatever it leads to). Anything else, a
// read-only file among them, is refused. The search for the name has already asked the host
// what stands there; the replacement goes by that answer.
int16_t dos_replace_open(const char* name) {
  const int slot = free_slot();
  if (slot < 0) return -1;
  std::string target;
  HostEntry old;
  if (files.last_read.empty() || !dos_resolve(name, target, false, nullptr, false) ||
      target != files.last_read) {
    if (!dos_resolve(name, target, false, &old)) return -1;
  } else {
    old = files.last_entry;
  }
  files.last_read.clear();
  const bool plain = !old.link && old.kind == HOST_FILE;
  const bool fresh = !old.link && old.kind == HOST_NOTHING;
  if (!(old.link || fresh || (plain && !old.read_only))) return -1;
  const int fd = host_replace_open(target.c_str(), old);
  if (fd < 0) return -1;
  const int16_t h = take_slot(slot, fd, HostEntry{HOST_FILE, false, false, 0, 0, 0, 0}, true, true);
  files.target[slot] = target;
  return h;
}

int dos_replace_commit(int16_t handle) {
  const int slot = replace_slot(handle);
  if (slot < 0) return -1;
  Handle& h = files.h[slot];
  const bool written = (h.behind_length == 0 || send(h, nullptr, 0) >= 0) && !h.failed;
  if (!written || plat_fault_hit(FAULT_COMMIT)) {
    release_slot(slot);
    return -1;
  }
  const int done = host_replace_commit(h.fd, files.target[slot].c_str());
  if (done == 0) dos_note_created(files.target[slot], true);
  h.fd = -1;
  release_slot(slot);
  return done;
}

void dos_replace_abandon(int16_t handle) {
  const int slot = replace_slot(handle);
  if (slot >= 0) release_slot(slot);
}

bool plat_scratch_dir(const char* stem, std::string& path) {
  return host_scratch_dir(stem, path);
}

int plat_write_file(const char* name, const void* data, uint32_t size) {
  const int16_t h = dos_replace_open(name);
  if (h < 0) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = size - done < DOS_WRITE_MAX ? size - done : DOS_WRITE_MAX;
    if (dos_write(h, p + done, uint16_t(piece)) != int32_t(piece)) {
      dos_replace_abandon(h);
      return -1;
    }
    done += piece;
  }
  return dos_replace_commit(h);
}

int32_t dos_read(int16_t handle, void* buffer, uint16_t count) {
  const int slot = slot_of(handle);
  if (plat_fault_hit(FAULT_READ)) return -1;
  if (slot < 0) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  send_all();
  Handle& h = files.h[slot];
  if (h.ahead_valid && h.ahead_writes != files.writes) h.ahead_valid = false;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (h.ahead_valid && h.pos >= h.ahead_start && h.pos < h.ahead_start + h.ahead_length) {
      const uint32_t at = uint32_t(h.pos - h.ahead_start);
      const uint32_t n = h.ahead_length - at < count - done ? h.ahead_length - at : count - done;
      std::memcpy(out + done, h.ahead + at, n);
      h.pos += n;
      done += n;
      continue;
    }
    const uint32_t want = count - done;
    const bool direct = want >= READ_AHEAD;
    const int64_t n = direct ? host_read(h.fd, out + done, want, h.pos)
                             : host_read(h.fd, h.ahead, READ_AHEAD, h.pos);
    if (n < 0) return done > 0 ? int32_t(done) : -1;
    if (n == 0) break;
    if (direct) {
      h.pos += n;
      done += uint32_t(n);
    } else {
      h.ahead_valid = true;
      h.ahead_writes = files.writes;
      h.ahead_start = h.pos;
      h.ahead_length = uint32_t(n);
    }
  }
  return int32_t(done);
}

int32_t dos_write(int16_t handle, const void* buffer, uint16_t count) {
  const int slot = slot_of(handle);
  if (plat_fault_hit(FAULT_WRITE)) return -1;
  bool short_write = plat_fault_hit(FAULT_SHORT_WRITE);
  if (slot < 0 || count > DOS_WRITE_MAX) return -1;
  if (count == 0) return 0;
  if (buffer == nullptr) return -1;
  Handle& h = files.h[slot];
  if (h.failed || !h.writable) return -1;
  // A full disk stores what fits and reports the shorter count.
  const uint32_t want = short_write ? count / 2u : count;
  if (want == 0) return 0;
  // What other handles wrote before goes out first, so that their bytes never land over
  // this write's.
  send_all(&h);
  const int64_t size = known_size(h);
  h.ahead_valid = false;
  files.writes++;
  const bool joins = h.behind_length == 0 || h.behind_start + h.behind_length == h.pos;
  int64_t took;
  if (h.hidden && joins && h.behind_length + want <= WRITE_BEHIND) {
    if (h.behind_length == 0) {
      h.behind_start = h.pos;
      files.waiting++;
    }
    std::memcpy(h.behind + h.behind_length, buffer, want);
    h.behind_length += want;
    took = want;
  } else {
    if (!joins && send(h, nullptr, 0) < 0) return -1;
    took = send(h, buffer, want);
    if (took < 0) return -1;
  }
  h.pos += took;
  h.size = size >= 0 && h.pos > size ? h.pos : size;
  h.size_writes = size >= 0 ? files.writes : ~uint64_t(0);
  return int32_t(took);
}

int32_t dos_seek(int16_t handle, int32_t offset, int whence) {
  const int slot = slot_of(handle);
  if (slot < 0) return -1;
  Handle& h = files.h[slot];
  int64_t base = 0;
  if (whence == SEEK_FROM_CURRENT) {
    base = h.pos;
  } else if (whence != SEEK_FROM_START) {
    return -1;
  }
  const int64_t target = base + offset;
  // Positions are reported as signed 32-bit numbers, so neither end may be passed.
  if (target < 0 || target > INT32_MAX) return -1;
  h.pos = target;
  return int32_t(target);
}

int dos_eof(int16_t handle) {
  const int slot = slot_of(handle);
  if (slot < 0) return -1;
  Handle& h = files.h[slot];
  const int64_t size = known_size(h);
  if (size < 0) return -1;
  return h.pos >= size ? 1 : 0;
}

int32_t dos_file_length(int16_t handle) {
  const int slot = slot_of(handle);
  if (slot < 0) return -1;
  const int64_t size = known_size(files.h[slot]);
  if (size < 0 || size > INT32_MAX) return -1;
  return int32_t(size);
}

// Closing a replacement without committing it abandons it: the named file stays as it was.
int dos_close(int16_t handle) {
  const int slot = slot_of(handle);
  if (slot < 0) return -1;
  release_slot(slot);
  return 0;
}
