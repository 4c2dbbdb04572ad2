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
