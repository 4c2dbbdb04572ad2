#include "tests/support/platform_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

fs::path host_fs_path(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string host_path_of(const fs::path& path) {
  const std::u8string s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

namespace {

// The file of exactly the name given: on Windows a path in the "\\?\" form, which the system
// takes as it is (a name ending in a dot or a blank keeps it, "nul" is a file).
fs::path exact_path(const std::string& path) {
#ifdef _WIN32
  std::error_code ec;
  std::wstring w = fs::absolute(host_fs_path(path), ec).wstring();
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return fs::path(L"\\\\?\\" + w);
#else
  return host_fs_path(path);
#endif
}

}  // namespace

// A name of random letters where none stood (create_directory makes it or fails), for this
// user only.
TempDir::TempDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  std::random_device random;
  for (int attempt = 0; !ec && attempt < 100; attempt++) {
    char name[32];
    std::snprintf(name, sizeof name, "artconv-%08x", unsigned(random()));
    if (fs::create_directory(base / name, ec) && !ec) {
      fs::permissions(base / name, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = host_path_of(base / name);
      return;
    }
  }
  std::fprintf(stderr, "no temporary directory: %s\n", ec.message().c_str());
  std::abort();
}

// A read-only file (a test's own) is made writable first: Windows removes no read-only file.
// Each name is removed as it is (see exact_path).
TempDir::~TempDir() {
  std::error_code ec;
  const fs::path root = exact_path(path_);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (fs::is_regular_file(it->symlink_status(ignored)))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(root, ec);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempDir::subdir(const std::string& name) const {
  std::string p = file(name);
  std::error_code ec;
  fs::create_directories(host_fs_path(p), ec);
  return p;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(exact_path(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  return write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(exact_path(path), std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(host_fs_path(path), ec).type() != fs::file_type::not_found && !ec;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(host_fs_path(path), ec))
    names.push_back(host_path_of(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}
