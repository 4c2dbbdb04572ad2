#include "tests/support/host_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "tests/support/platform_support.h"

namespace fs = std::filesystem;

#ifdef _WIN32

// std::filesystem of this C++ library knows no links on Windows: the system's own calls.
namespace {

std::wstring wide(const std::string& path) {
  std::wstring w = host_fs_path(path).wstring();
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str());
}

}  // namespace

// A link is made without the right to make links where the system allows that (developer
// mode); the link must then be there (wine reports links made that it never made).
bool make_symlink(const std::string& target, const std::string& link) {
  const DWORD target_attributes = attributes_of(target);
  const bool directory = target_attributes != INVALID_FILE_ATTRIBUTES &&
                         (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                      (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) return false;
  return is_symlink(link);
}

bool is_symlink(const std::string& path) {
  const DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_plain_file(const std::string& path) {
  const DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES &&
         (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// What the system finds through the link, as a host path with '/'.
std::string link_target(const std::string& path) {
  if (!is_symlink(path)) return {};
  HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  wchar_t final_path[32768];
  const DWORD n = GetFinalPathNameByHandleW(h, final_path, 32768, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= 32768) return {};
  std::wstring w(final_path, n);
  if (w.rfind(L"\\\\?\\", 0) == 0) w.erase(0, 4);
  return host_path_of(std::filesystem::path(w));
}

#else

bool make_symlink(const std::string& target, const std::string& link) {
  std::error_code ec;
  const fs::path to = host_fs_path(target);
  if (fs::is_directory(to, ec)) {
    fs::create_directory_symlink(to, host_fs_path(link), ec);
  } else {
    fs::create_symlink(to, host_fs_path(link), ec);
  }
  return !ec;
}

bool is_symlink(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(host_fs_path(path), ec));
}

bool is_plain_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(host_fs_path(path), ec));
}

std::string link_target(const std::string& path) {
  std::error_code ec;
  const fs::path to = fs::read_symlink(host_fs_path(path), ec);
  return ec ? std::string() : host_path_of(to);
}

#endif

bool make_fifo(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return mkfifo(path.c_str(), 0600) == 0;
#endif
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows, as nullptr does here.
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Wine's own ntdll has a function no Windows has.
bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

bool names_differ_by_case(const std::string& dir) {
  const std::string lower = dir + "/case-probe", upper = dir + "/CASE-PROBE";
  write_file(lower, "x");
  const bool differ = !file_exists(upper);
  std::error_code ec;
  fs::remove(host_fs_path(lower), ec);
  return differ;
}
