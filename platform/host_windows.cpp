// The host interface (host.h) on Windows, through the system's wide-character calls.
//
// Paths arrive as UTF-8 with '/' between parts and go to the system as UTF-16, made absolute
// and given the "\\?\" prefix, so that no part of a name is taken for anything but a name:
// "CON" or "nul.lbm" is a file like any other (never the console or the null device), a
// trailing dot or blank stays part of the name, and paths may be longer than 260 characters.
// A host path from a tool names a drive as "/C:/..." (the platform takes a name starting
// with '/' for a host path, and "C:" alone for a DOS drive).
//
// Windows matches names without regard to case itself, by its own Unicode rules; the
// platform matches them by the DOS rules (ASCII letters only, of several matches the right
// kind first, then the exact name). So that the platform's rules decide, host_look reports
// only what stands at the exact name: a name the system finds under another case (or by its
// short 8.3 alias) counts as nothing there, and the platform's own case-blind match over the
// directory's names takes over.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "host.h"

// 32,767 UTF-16 units in all, less the "\\?\UNC\" prefix; a name of at most 255 units, each
// at most three bytes of UTF-8.
const uint32_t host_path_max = 32000;
const uint32_t host_name_max = 255 * 3;

namespace {

// The C run-time opens standard output and standard error in text mode, which writes "\r\n"
// for every "\n": both are put in binary mode before anything is printed, so that the bytes
// a program prints are the bytes it wrote, as on every other host. A console shows them as
// UTF-8, the code page the programs' names are in, while the program runs; the console's
// own comes back at its end.
UINT console_code_page = 0;

void restore_console_code_page() {
  if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

struct BinaryConsole {
  BinaryConsole() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT page = GetConsoleOutputCP();
    if (page != 0 && page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      console_code_page = page;
      std::atexit(restore_console_code_page);
    }
  }
};
const BinaryConsole binary_console;

// Open files: the host file number is the index of its handle here.
constexpr int FILE_SLOTS = 64;

// A replacement's new file, until commit or abandon: its path, and the attributes it takes
// over from the file it replaces.
struct Replacement {
  std::wstring path;
  DWORD attributes;
};

struct HostState {
  HANDLE handle[FILE_SLOTS];
  bool used[FILE_SLOTS];
  bool replacing[FILE_SLOTS];
  Replacement replace[FILE_SLOTS];
};

HostState host = {};

// ---- paths

bool utf8_to_wide(const char* text, std::wstring& out) {
  out.clear();
  if (*text == 0) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return false;
  out.resize(size_t(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), n);
  out.resize(size_t(n - 1));
  return true;
}

std::string wide_to_utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

bool is_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The working directory, with '\' between its parts and none at its end.
std::wstring working_directory() {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  std::wstring cwd(need, L'\0');
  const DWORD got = need == 0 ? 0 : GetCurrentDirectoryW(need, cwd.data());
  cwd.resize(got < need ? got : 0);
  while (!cwd.empty() && cwd.back() == L'\\') cwd.pop_back();
  return cwd;
}

// An absolute path ("C:\...", "\\server\share\...") as its root (what follows "\\?\": "C:" or
// "UNC\server\share") and the rest; false for anything else.
bool split_root(const std::wstring& w, std::wstring& root, std::wstring& rest) {
  if (w.size() >= 2 && is_letter(w[0]) && w[1] == L':') {
    root = w.substr(0, 2);
    rest = w.substr(2);
    return true;
  }
  if (w.rfind(L"\\\\", 0) != 0) return false;
  const size_t server_end = w.find(L'\\', 2);
  if (server_end == std::wstring::npos || server_end == 2) return false;
  const size_t share_end = std::min(w.find(L'\\', server_end + 1), w.size());
  root = L"UNC\\" + w.substr(2, share_end - 2);
  rest = w.substr(share_end);
  return true;
}

// The system's form of a path: UTF-16, '\' between parts, absolute (relative to the working
// directory), "." and ".." taken out by their names alone, with "\\?\" before it. The names
// themselves are left exactly as given: the system's own completion of a path (GetFullPathName)
// would drop a trailing dot or blank and turn "nul" into the null device. False for what is no
// path: text that is not UTF-8, and a device path ("\\.\").
bool system_path(const char* path, std::wstring& out) {
  std::wstring w;
  if (path == nullptr || !utf8_to_wide(path, w) || w.empty()) return false;
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0) {
    out = w;
    return true;
  }
  if (w.rfind(L"\\\\.\\", 0) == 0) return false;
  // "\C:\..." (a host path "/C:/...", perhaps with more separators before it) is the drive's.
  size_t lead = 0;
  while (lead < w.size() && w[lead] == L'\\') lead++;
  if (lead > 0 && w.size() >= lead + 2 && is_letter(w[lead]) && w[lead + 1] == L':')
    w.erase(0, lead);
  std::wstring root, rest, cwd_root, cwd_rest;
  const bool rooted = split_root(w, root, rest);
  const bool relative = !rooted || (!rest.empty() && rest[0] != L'\\');
  if (relative) {
    // Relative to the working directory: "x", "\x" (its root), "C:x" (on its own drive only;
    // this process keeps no working directory of any other drive).
    if (!split_root(working_directory(), cwd_root, cwd_rest)) return false;
    if (!rooted) {
      root = cwd_root;
      rest = w[0] == L'\\' ? w : cwd_rest + L"\\" + w;
    } else if (cwd_root.size() == 2 && (cwd_root[0] | 0x20) == (root[0] | 0x20)) {
      rest = cwd_rest + L"\\" + rest;
    } else {
      return false;
    }
  }
  // The parts, "." dropped and ".." taking the one before it away (never the root).
  std::vector<std::wstring> parts;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(L'\\', at);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring part = rest.substr(at, end - at);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  out = L"\\\\?\\" + root;
  for (const std::wstring& part : parts) out += L"\\" + part;
  if (parts.empty()) out += L'\\';
  return true;
}

// The part of a system path after its last '\' (empty for a root such as "\\?\C:\").
std::wstring last_part(const std::wstring& path) {
  const size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring directory_of(const std::wstring& path) {
  const size_t cut = path.rfind(L'\\');
  return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

// ---- files

int free_slot() {
  for (int i = 0; i < FILE_SLOTS; i++)
    if (!host.used[i]) return i;
  return -1;
}

HANDLE handle_of(int file) {
  if (file < 0 || file >= FILE_SLOTS || !host.used[file]) return INVALID_HANDLE_VALUE;
  return host.handle[file];
}

int take_slot(int slot, HANDLE h) {
  host.handle[slot] = h;
  host.used[slot] = true;
  host.replacing[slot] = false;
  return slot;
}

void free_slot(int file) {
  host.used[file] = false;
  host.replacing[file] = false;
  host.replace[file].path.clear();
}

// Every open lets others read, write, rename and remove the file meanwhile, as a POSIX
// descriptor does: a file this process holds open never stops a replacement of it.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// What an open handle is: a plain file on a disk (no directory, device, pipe or console),
// and whether it is itself a link (opened without following it).
bool plain_file(HANDLE h, bool* link) {
  *link = false;
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  *link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(info.ReparseTag);
  return true;
}

}  // namespace

int host_open(const char* path, HostOpen how, HostEntry* e) {
  std::wstring w;
  const int slot = free_slot();
  if (slot < 0 || !system_path(path, w)) return -1;
  const bool update = how == HOST_UPDATE;
  // A read opens only the exact name (host_look's answer, which also says whether it is a
  // link): a file the system would find under another case is the platform's to match.
  HostEntry looked{HOST_NOTHING, false, false, 0, 0, 0, 0};
  if (!update && (!host_look(path, looked) || looked.kind != HOST_FILE)) return -1;
  const DWORD access = update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // For update the link itself is opened, never what it leads to, so that a link at the
  // name (even a dangling one) fails the open instead of being written through.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (update ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(w.c_str(), access, SHARE_ALL, nullptr,
                         update ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  bool link = false;
  LARGE_INTEGER size;
  if (!plain_file(h, &link) || (update && link) || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return -1;
  }
  if (e != nullptr) {
    *e = looked;
    e->kind = HOST_FILE;
    e->size = size.QuadPart;
  }
  return take_slot(slot, h);
}

namespace {

// A position for ReadFile and WriteFile on a handle opened for ordinary (not overlapped)
// use: the call works at that offset.
OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED o = {};
  o.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  return o;
}

}  // namespace

int64_t host_read(int file, void* buffer, uint32_t count, int64_t offset) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE || offset < 0) return -1;
  OVERLAPPED o = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(h, buffer, count, &got, &o)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return int64_t(got);
}

int64_t host_write(int file, const HostPiece* pieces, int count, int64_t offset) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE || offset < 0 || count < 1 || count > HOST_PIECES_MAX) return -1;
  int64_t done = 0;
  for (int i = 0; i < count; i++) {
    const auto* in = static_cast<const uint8_t*>(pieces[i].data);
    for (uint32_t put_here = 0; put_here < pieces[i].size;) {
      OVERLAPPED o = at_offset(offset + done);
      DWORD put = 0;
      if (!WriteFile(h, in + put_here, pieces[i].size - put_here, &put, &o) || put == 0)
        return done > 0 ? done : -1;
      put_here += put;
      done += put;
    }
  }
  return done;
}

int64_t host_file_size(int file) {
  HANDLE h = handle_of(file);
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

int host_close(int file) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const bool closed = CloseHandle(h) != 0;
  free_slot(file);
  return closed ? 0 : -1;
}

// ---- what stands at a path

namespace {

// The errors that mean nothing stands at a path (no such file, no such directory on the way,
// a name no file can have); any other failure leaves something there that cannot be reached.
bool nothing_there(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
         error == ERROR_INVALID_DRIVE || error == ERROR_BAD_NETPATH ||
         error == ERROR_BAD_NET_NAME || error == ERROR_DIRECTORY;
}

// The kind of what a link leads to; HOST_NOTHING when it leads nowhere.
HostKind kind_through(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return HOST_NOTHING;
  BY_HANDLE_FILE_INFORMATION info;
  HostKind kind = HOST_OTHER;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info))
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HOST_DIRECTORY : HOST_FILE;
  CloseHandle(h);
  return kind;
}

}  // namespace

bool host_look(const char* path, HostEntry& e) {
  e = HostEntry{HOST_NOTHING, false, false, 0, 0, 0, 0};
  std::wstring w;
  if (!system_path(path, w)) return false;
  const std::wstring name = last_part(w);
  DWORD attributes = 0;
  DWORD tag = 0;
  int64_t size = 0;
  if (name.empty() || name == L"." || name == L"..") {
    // A root (or a path ending in a separator): there is no name to compare, only a kind.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
      if (nothing_there(GetLastError())) return false;
      e.kind = HOST_OTHER;
      return true;
    }
    attributes = data.dwFileAttributes;
    size = int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  } else {
    // The directory's own entry, with the name as it is stored. A wildcard character can be
    // in no name, so it never reaches the search as one.
    if (name.find_first_of(L"*?<>\"") != std::wstring::npos) return false;
    WIN32_FIND_DATAW found;
    HANDLE f =
        FindFirstFileExW(w.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (f == INVALID_HANDLE_VALUE) {
      if (nothing_there(GetLastError())) return false;
      e.kind = HOST_OTHER;
      return true;
    }
    FindClose(f);
    // Found under another case or by its short alias: not this name (see the top).
    if (name != found.cFileName) return false;
    attributes = found.dwFileAttributes;
    size = int64_t(uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) tag = found.dwReserved0;
  }
  e.mode = attributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(tag)) {
    e.link = true;
    e.kind = kind_through(w);
    return true;
  }
  e.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HOST_DIRECTORY : HOST_FILE;
  e.read_only = e.kind == HOST_FILE && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (e.kind == HOST_FILE) e.size = size;
  return true;
}

// ---- replacing a file

namespace {

// What a new file takes over from the one it replaces: the attributes a user sets (hidden,
// system, archive, not indexed); read-only is never among them, as a read-only file is not
// replaced.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The old file's access control list, to create the new file under, so that the new file is
// never open to more users than the old one was; empty where it cannot be read (the new file
// then has its directory's, as any new file).
std::vector<uint8_t> security_of(const std::wstring& path) {
  DWORD need = 0;
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  GetFileSecurityW(path.c_str(), what, nullptr, 0, &need);
  if (need == 0) return {};
  std::vector<uint8_t> sd(need);
  if (!GetFileSecurityW(path.c_str(), what, sd.data(), need, &need)) return {};
  return sd;
}

}  // namespace

namespace {

// The temporary files of replacements not yet committed, and the scratch directory: what
// the end of the process removes, at exit and when a console event (Ctrl+C, Ctrl+Break, the
// console closed, log-off, shut-down) ends it. The handler of those events runs in a thread
// of its own: the table is guarded.
struct Cleanup {
  CRITICAL_SECTION lock;
  bool ready;
  std::vector<std::wstring> live;   // the new files not yet renamed or removed
  std::wstring scratch;             // the scratch directory, or empty
  std::vector<std::wstring> swept;  // the directories looked at for leftovers
  uint64_t random;                  // the state of the generator of temporary names
};
Cleanup cleanup;

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void remove_flat_dir(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") DeleteFileW((dir + L"\\" + name).c_str());
    } while (FindNextFileW(f, &found));
    FindClose(f);
  }
  RemoveDirectoryW(dir.c_str());
}

void remove_all_live() {
  EnterCriticalSection(&cleanup.lock);
  for (const std::wstring& path : cleanup.live) DeleteFileW(path.c_str());
  cleanup.live.clear();
  if (!cleanup.scratch.empty()) remove_flat_dir(cleanup.scratch);
  cleanup.scratch.clear();
  LeaveCriticalSection(&cleanup.lock);
}

void at_exit() {
  remove_all_live();
}

// The process ends after the handler returns FALSE (the events' default handling).
BOOL WINAPI on_console_event(DWORD) {
  remove_all_live();
  return FALSE;
}

void start_cleanup() {
  if (cleanup.ready) return;
  InitializeCriticalSection(&cleanup.lock);
  std::random_device device;
  cleanup.random = uint64_t(device()) << 32 ^ device() ^ GetTickCount64() ^
                   uint64_t(GetCurrentProcessId()) << 16;
  cleanup.ready = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::atexit(at_exit);
}

void forget_live(const std::wstring& path) {
  EnterCriticalSection(&cleanup.lock);
  auto it = std::find(cleanup.live.begin(), cleanup.live.end(), path);
  if (it != cleanup.live.end()) cleanup.live.erase(it);
  LeaveCriticalSection(&cleanup.lock);
}

// "<prefix><process id>-<16 hex digits><suffix>", a new name at each call.
std::wstring unique_name(const char* prefix, const char* suffix) {
  char name[96];
  std::snprintf(name, sizeof name, "%s%lu-%016llx%s", prefix,
                static_cast<unsigned long>(GetCurrentProcessId()),
                static_cast<unsigned long long>(splitmix(cleanup.random)), suffix);
  std::wstring w;
  utf8_to_wide(name, w);
  return w;
}

// The process id in a name made from prefix, or 0.
DWORD pid_in(const std::wstring& name, const std::wstring& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::wstring rest = name.substr(prefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9') digits++;
  if (digits == 0 || digits > 10 || digits >= rest.size() || rest[digits] != L'-') return 0;
  return DWORD(std::wcstoul(rest.substr(0, digits).c_str(), nullptr, 10));
}

// Whether the run with this process id is gone: this process's own id on a file it does not
// hold, or no such process still running.
bool run_gone(DWORD pid) {
  if (pid == GetCurrentProcessId()) return true;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (p == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(p, &code) && code != STILL_ACTIVE;
  CloseHandle(p);
  return ended;
}

bool is_live(const std::wstring& path) {
  EnterCriticalSection(&cleanup.lock);
  const bool live = std::find(cleanup.live.begin(), cleanup.live.end(), path) != cleanup.live.end();
  LeaveCriticalSection(&cleanup.lock);
  return live;
}

// Once per directory: the temporary files that killed runs left there, removed.
void sweep(const std::wstring& dir) {
  if (std::find(cleanup.swept.begin(), cleanup.swept.end(), dir) != cleanup.swept.end()) return;
  if (cleanup.swept.size() >= 8) cleanup.swept.erase(cleanup.swept.begin());
  cleanup.swept.push_back(dir);
  std::wstring prefix;
  utf8_to_wide(HOST_TEMP_PREFIX, prefix);
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileExW((dir + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD pid = pid_in(found.cFileName, prefix);
    const std::wstring path = dir + L"\\" + found.cFileName;
    if (pid != 0 && !is_live(path) && run_gone(pid)) DeleteFileW(path.c_str());
  } while (FindNextFileW(f, &found));
  FindClose(f);
}

}  // namespace

int host_replace_open(const char* target, const HostEntry& old) {
  std::wstring w;
  const int slot = free_slot();
  if (slot < 0 || !system_path(target, w)) return -1;
  start_cleanup();
  const std::wstring dir = directory_of(w);
  sweep(dir);
  const bool plain = !old.link && old.kind == HOST_FILE;
  std::vector<uint8_t> sd;
  if (plain) sd = security_of(w);
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd.empty() ? nullptr : sd.data(), FALSE};
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int tries = 0; tries < 16 && h == INVALID_HANDLE_VALUE; tries++) {
    temp = dir + L"\\" + unique_name(HOST_TEMP_PREFIX, ".tmp");
    // Listed before it exists, so that no console event can come between the file and its
    // removal.
    EnterCriticalSection(&cleanup.lock);
    cleanup.live.push_back(temp);
    LeaveCriticalSection(&cleanup.lock);
    h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, &sa, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      forget_live(temp);
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return -1;
    }
  }
  if (h == INVALID_HANDLE_VALUE) return -1;
  take_slot(slot, h);
  host.replacing[slot] = true;
  host.replace[slot].path = temp;
  host.replace[slot].attributes = plain ? old.mode & KEPT_ATTRIBUTES : 0;
  return slot;
}

// One rename, replacing what stands at target (a link is replaced itself); the rename never
// copies, so a failure leaves target as it was. Nothing is flushed first.
int host_replace_commit(int file, const char* target) {
  if (handle_of(file) == INVALID_HANDLE_VALUE || !host.replacing[file]) return -1;
  const std::wstring temp = host.replace[file].path;
  const DWORD attributes = host.replace[file].attributes;
  std::wstring w;
  bool done = host_close(file) == 0 && system_path(target, w);
  if (done && attributes != 0) done = SetFileAttributesW(temp.c_str(), attributes) != 0;
  done = done && MoveFileExW(temp.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!done) DeleteFileW(temp.c_str());
  forget_live(temp);
  return done ? 0 : -1;
}

void host_replace_abandon(int file) {
  if (handle_of(file) == INVALID_HANDLE_VALUE || !host.replacing[file]) return;
  const std::wstring temp = host.replace[file].path;
  host_close(file);
  DeleteFileW(temp.c_str());
  forget_live(temp);
}

bool host_scratch_dir(const char* stem, std::string& path) {
  start_cleanup();
  EnterCriticalSection(&cleanup.lock);
  const std::wstring made = cleanup.scratch;
  LeaveCriticalSection(&cleanup.lock);
  if (!made.empty()) {
    path = wide_to_utf8(made.c_str());
    for (char& c : path)
      if (c == '\\') c = '/';
    return true;
  }
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return false;
  std::wstring folder(base, n);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  std::wstring prefix;
  utf8_to_wide((std::string(stem) + "-").c_str(), prefix);
  // The directories of killed runs of this stem, removed.
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileExW((folder + L"\\" + prefix + L"*").c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      const DWORD pid = pid_in(found.cFileName, prefix);
      if (pid != 0 && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && run_gone(pid))
        remove_flat_dir(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(f, &found));
    FindClose(f);
  }
  for (int tries = 0; tries < 16; tries++) {
    const std::wstring dir = folder + L"\\" + unique_name((std::string(stem) + "-").c_str(), "");
    EnterCriticalSection(&cleanup.lock);
    cleanup.scratch = dir;
    LeaveCriticalSection(&cleanup.lock);
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      path = wide_to_utf8(dir.c_str());
      for (char& c : path)
        if (c == '\\') c = '/';
      return true;
    }
    const DWORD error = GetLastError();
    EnterCriticalSection(&cleanup.lock);
    cleanup.scratch.clear();
    LeaveCriticalSection(&cleanup.lock);
    if (error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// ---- directories

bool host_list(const char* dir, std::vector<std::string>& names) {
  names.clear();
  std::wstring w;
  if (!system_path(dir, w)) return false;
  if (w.back() != L'\\') w += L'\\';
  w += L'*';
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileExW(w.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (f == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
  do {
    names.push_back(wide_to_utf8(found.cFileName));
  } while (FindNextFileW(f, &found));
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(f);
  return whole;
}

bool host_directory_usable(const char* dir) {
  std::wstring w;
  if (!system_path(dir, w)) return false;
  HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool usable = GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(h);
  return usable;
}

// No watch. ReadDirectoryChangesW tells of a change only some time after the call that made
// it returned (and under wine later still), while a listing kept under a watch must know of
// every change before the next search; so every case-blind search reads the directory again.
// It matters little here: a name in its stored case is found by one look, without a listing.
int host_watch(const char*) {
  return -1;
}
int host_watch_next(int, HostChange&) {
  return -1;
}
void host_unwatch(int) {}

// ---- memory

// Address space reserved and committed at once, which the system gives as zero pages only
// when they are first touched, between two pages that may not be touched at all: a stray
// access just past the end of the region, or before the page it starts in, faults at once.
// The region ends (to a 16-byte step) at the upper guard.
namespace {

size_t page_size() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return size_t(info.dwPageSize);
  }();
  return page;
}

size_t mapped_size(size_t size) {
  const size_t page = page_size();
  return (size + page - 1) / page * page;
}

size_t lead_of(size_t size) {
  return (mapped_size(size) - size) & ~size_t(15);
}

}  // namespace

void* host_pages(size_t size) {
  if (size == 0 || size > SIZE_MAX / 2) return nullptr;
  const size_t page = page_size();
  auto* base = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, mapped_size(size) + 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  if (base == nullptr) return nullptr;
  if (VirtualAlloc(base + page, mapped_size(size), MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(base, 0, MEM_RELEASE);
    return nullptr;
  }
  return base + page + lead_of(size);
}

void host_pages_release(void* pages, size_t size) {
  if (pages == nullptr) return;
  VirtualFree(static_cast<uint8_t*>(pages) - lead_of(size) - page_size(), 0, MEM_RELEASE);
}

// ---- host paths for tools

// "C:/x" or "C:\x" becomes "/C:/x"; anything else (a UNC path "//server/share", a path
// from the root of the working directory's drive) is a name as it is.
std::string host_path_name(const std::string& path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive ? "/" + path : path;
}

std::string host_path_of_name(const std::string& path) {
  const bool drive = path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
                     ((path[1] >= 'A' && path[1] <= 'Z') || (path[1] >= 'a' && path[1] <= 'z'));
  return drive ? path.substr(1) : path;
}

namespace {

// The volume and file number of what a path names: the entry itself (a link included) when
// follow is false, else what it leads to.
bool file_id(const char* path, bool follow, uint64_t id[2]) {
  std::wstring w;
  if (!system_path(path, w)) return false;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(w.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  id[0] = info.dwVolumeSerialNumber;
  id[1] = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return known;
}

}  // namespace

bool host_same_file(const char* a, const char* b) {
  uint64_t ia[2], ib[2];
  if (!file_id(a, false, ia) || !file_id(b, false, ib)) return false;
  if (ia[0] == ib[0] && ia[1] == ib[1]) return true;
  if (!file_id(a, true, ia) || !file_id(b, true, ib)) return false;
  return ia[0] == ib[0] && ia[1] == ib[1];
}

bool host_file_identity(const char* path, uint64_t& device, uint64_t& file) {
  uint64_t id[2];
  if (!file_id(path, true, id)) return false;
  device = id[0];
  file = id[1];
  return true;
}

// A console, as a terminal is elsewhere: a handle whose console mode can be read.
bool host_is_terminal(int stream) {
  if (stream != 1 && stream != 2) return false;
  HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}
