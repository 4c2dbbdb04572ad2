// restool's messages, host paths and files, and its temporary directory.
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "platform/controls.h"
#include "files.h"
#include "machine.h"

namespace fs = std::filesystem;

namespace {

struct FileState {
  bool failed = false;
  std::string temp_dir;  // the platform's scratch directory, made on first use
  unsigned temp_count = 0;
  bool cwd_known = false;
  fs::path cwd;  // the working directory, once asked for
};
FileState files;

}  // namespace

fs::path host_fs_path(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string host_path_of(const fs::path& path) {
  const std::u8string s = path.generic_u8string();
  return std::string(s.begin(), s.end());
}

// Standard error is unbuffered: each message is written whole, in one piece.
void fail(const std::string& text) {
  files.failed = true;
  std::cerr << "restool: " + text + "\n";
}

void warn(const std::string& text) {
  std::cerr << "restool: warning: " + text + "\n";
}

void note(const std::string& text) {
  std::cerr << text + "\n";
}

bool any_failure() {
  return files.failed;
}

void print_table(const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right_aligned, const std::string& indent,
                 const std::vector<size_t>& min_width) {
  std::vector<size_t> width = min_width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t c = 0; c + 1 < row.size(); c++) width[c] = std::max(width[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line = indent;
    for (size_t c = 0; c < row.size(); c++) {
      const bool last = c + 1 == row.size();
      const std::string pad(last ? 0 : width[c] - std::min(width[c], row[c].size()), ' ');
      const bool right = c < right_aligned.size() && right_aligned[c];
      line += right ? pad + row[c] : row[c] + pad;
      if (!last) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
}

std::string plural(size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string host_absolute(const std::string& path) {
  const fs::path given = host_fs_path(path);
  if (given.is_absolute()) return host_path_of(given.lexically_normal());
  // restool never changes its working directory: it is asked for once.
  if (!files.cwd_known) {
    std::error_code ec;
    files.cwd = fs::current_path(ec);
    files.cwd_known = !ec;
  }
  const std::string absolute = files.cwd_known ? host_path_of((files.cwd / given).lexically_normal()) : "";
  if (!absolute.empty() && absolute.size() < PATH_MAX) return absolute;
  // Below a working directory whose path is too long for the host, a path stays relative to
  // it (the host resolves it from there); "./" marks it as a host path for the engine too.
  const std::string relative = host_path_of(given.lexically_normal());
  if (relative.empty() || relative == "." || relative == "./") return ".";
  return "./" + relative;
}

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string dir_name(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string lower_case(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string with_extension(const std::string& name, const std::string& extension) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name + extension;
  return name.substr(0, dot) + extension;
}

namespace {

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether the pattern's item at p[at] ('?', a set in brackets, or a letter) takes c; next is
// where the item after it starts. A '[' that no ']' closes is a letter.
bool item_takes(const std::string& p, size_t at, char c, size_t& next) {
  if (p[at] == '?') {
    next = at + 1;
    return true;
  }
  if (p[at] == '[') {
    size_t end = at + 1;
    if (end < p.size() && (p[end] == '!' || p[end] == '^')) end++;
    if (end < p.size() && p[end] == ']') end++;  // a ']' first is one of the set
    while (end < p.size() && p[end] != ']') end++;
    if (end < p.size()) {
      size_t i = at + 1;
      const bool negated = p[i] == '!' || p[i] == '^';
      if (negated) i++;
      bool in = false;
      while (i < end) {
        if (i + 2 < end && p[i + 1] == '-') {
          in = in || (fold(p[i]) <= fold(c) && fold(c) <= fold(p[i + 2]));
          i += 3;
        } else {
          in = in || fold(p[i]) == fold(c);
          i++;
        }
      }
      next = end + 1;
      return in != negated;
    }
  }
  next = at + 1;
  return fold(p[at]) == fold(c);
}

}  // namespace

// On a mismatch only the last '*' takes one more character, so the work stays linear.
bool wildcard_match(const std::string& p, const std::string& name, bool dot_first) {
  if (dot_first && !name.empty() && name[0] == '.' && (p.empty() || p[0] != '.')) return false;
  size_t pi = 0, ni = 0, star = std::string::npos, mark = 0, next = 0;
  while (ni < name.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = ++pi;
      mark = ni;
    } else if (pi < p.size() && item_takes(p, pi, name[ni], next)) {
      pi = next;
      ni++;
    } else if (star != std::string::npos) {
      pi = star;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

bool has_extension(const std::string& name, const char* extension) {
  std::string e = extension;
  return name.size() > e.size() && lower_case(name.substr(name.size() - e.size())) == e;
}

std::string real_path(const std::string& path) {
  std::string absolute = host_absolute(path);
  std::string real;
  if (!plat_host_path(plat_host_name(absolute).c_str(), real)) return absolute;
  return real;
}

// What the platform's replacement sees: a link is replaced itself, never written through,
// so what it leads to does not matter.
Existing existing(const std::string& host_path) {
  const PlatEntry e = plat_host_look(host_path);
  if (e.link) return Existing::PLAIN;
  switch (e.kind) {
    case PlatEntry::NOTHING:
      return Existing::MISSING;
    case PlatEntry::DIRECTORY:
      return Existing::DIRECTORY;
    case PlatEntry::OTHER:
      return Existing::OTHER;
    case PlatEntry::FILE:
      break;
  }
  return e.read_only ? Existing::READ_ONLY : Existing::PLAIN;
}

bool same_file(const std::string& a, const std::string& b) {
  return plat_same_file(a, b);
}

bool file_identity(const std::string& path, FileIdentity& id) {
  return plat_file_identity(path, id.device, id.inode);
}

bool check_output_dir(const std::string& dir, const char* role) {
  std::error_code ec;
  const fs::file_status st = fs::status(host_fs_path(real_path(dir)), ec);
  if (ec || !fs::exists(st)) {
    fail(dir + ": no such directory (" + role + " must exist)");
    return false;
  }
  if (!fs::is_directory(st)) {
    fail(dir + ": is not a directory");
    return false;
  }
  return true;
}

uint64_t host_file_size(const std::string& path) {
  std::error_code ec;
  const fs::path p = host_fs_path(path);
  if (!fs::is_regular_file(p, ec)) return 0;
  const uintmax_t size = fs::file_size(p, ec);
  return ec ? 0 : uint64_t(size);
}

bool read_host_file(const std::string& path, Bytes& bytes, uint64_t limit) {
  bytes.clear();
  std::error_code ec;
  const fs::path p = host_fs_path(path);
  if (!fs::is_regular_file(p, ec)) return false;
  const uintmax_t size = fs::file_size(p, ec);
  if (ec) return false;
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  uint64_t n = std::min<uint64_t>(uint64_t(size), limit);
  bytes.resize(size_t(n));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
  bytes.resize(size_t(in.gcount()));
  return true;
}

bool read_host_range(const std::string& path, uint64_t offset, uint64_t n, Bytes& bytes) {
  bytes.clear();
  std::ifstream in(host_fs_path(path), std::ios::binary);
  if (!in) return false;
  in.seekg(std::streamoff(offset));
  bytes.resize(size_t(n));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
  bytes.resize(size_t(in.gcount()));
  return true;
}

bool replaceable_kind(const std::string& host_path, const char* directory, Existing* found) {
  *found = existing(host_path);
  switch (*found) {
    case Existing::MISSING:
    case Existing::PLAIN:
      return true;
    case Existing::READ_ONLY:
      fail(host_path + ": is read-only; not replaced");
      return false;
    case Existing::DIRECTORY:
      fail(host_path + ": " + directory);
      return false;
    case Existing::OTHER:
      fail(host_path + ": is not a plain file; not replaced");
      return false;
  }
  return false;
}

bool write_host_file(const std::string& path, const uint8_t* data, size_t size, std::string& why) {
  std::string real = real_path(path);
  Existing e = existing(real);
  if (e == Existing::READ_ONLY) {
    why = real + ": is read-only; not replaced";
    return false;
  }
  if (e == Existing::DIRECTORY) {
    why = real + ": is a directory";
    return false;
  }
  if (size > UINT32_MAX) {
    why = real + ": cannot be written: " + std::to_string(size) + " bytes are more than a file of the engine's holds";
    return false;
  }
  errno = 0;
  if (plat_write_file(plat_host_name(real).c_str(), data, uint32_t(size)) != 0) {
    // The system's reason, where the host calls left one (a short write leaves none).
    const int error = errno;
    why = real + ": cannot be written: " +
          (error != 0 ? std::string(std::strerror(error)) : std::string("a write fell short (is the disk full?)"));
    return false;
  }
  return true;
}

void remove_host_file(const std::string& path) {
  std::error_code ec;
  fs::remove(host_fs_path(path), ec);
}

// The platform's scratch directory (in TMPDIR, else the host's temporary folder) is opened to
// this user only, removed at exit and when a signal ends the run, and a killed run's is
// removed by the next run that makes one.
std::string temp_path(const std::string& name) {
  const std::string unique = std::to_string(files.temp_count++) + "-" + name;
  if (files.temp_dir.empty() && !plat_scratch_dir("restool", files.temp_dir)) {
    files.temp_dir.clear();
    // Without a directory of its own a file goes straight into the temporary directory,
    // named uniquely.
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device random;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".restool-%08x-", unsigned(random()));
    return host_path_of((ec ? fs::path("/tmp") : base) / tail) + unique;
  }
  return files.temp_dir + "/" + unique;
}
