// restool's messages, host paths and files, and its temporary directory.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/controls.h"
#include "files.h"
#include "machine.h"

namespace {

struct FileState {
  bool failed = false;
  std::string temp_dir;  // the platform's scratch directory, made on first use
  unsigned temp_count = 0;
  bool cwd_known = false;
  std::filesystem::path cwd;  // the working directory, once asked for
};
FileState files;

}  // namespace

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
  if (!path.empty() && path[0] == '/') return std::filesystem::path(path).lexically_normal();
  // restool never changes its working directory: it is asked for once.
  if (!files.cwd_known) {
    std::error_code ec;
    files.cwd = std::filesystem::current_path(ec);
    files.cwd_known = !ec;
  }
  const std::string absolute = files.cwd_known ? (files.cwd / path).lexically_normal().string() : "";
  if (!absolute.empty() && absolute.size() < PATH_MAX) return absolute;
  // Below a working directory whose path is too long for the host, a path stays relative to
  // it (the host resolves it from there); "./" marks it as a host path for the engine too.
  const std::string relative = std::filesystem::path(path).lexically_normal().string();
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

bool has_extension(const std::string& name, const char* extension) {
  std::string e = extension;
  return name.size() > e.size() && lower_case(name.substr(name.size() - e.size())) == e;
}

std::string real_path(const std::string& path) {
  std::string absolute = host_absolute(path);
  std::string real;
  if (!plat_host_path(absolute.c_str(), real)) return absolute;
  return real;
}

Existing existing(const std::string& host_path) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return Existing::MISSING;
  if (S_ISLNK(st.st_mode)) {
    // A link is replaced itself, never written through: what it leads to does not matter.
    return Existing::PLAIN;
  }
  if (S_ISDIR(st.st_mode)) return Existing::DIRECTORY;
  if (!S_ISREG(st.st_mode)) return Existing::OTHER;
  if ((st.st_mode & 0222) == 0 || access(host_path.c_str(), W_OK) != 0) return Existing::READ_ONLY;
  return Existing::PLAIN;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) return false;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;
  // A link to the other file: reading the one reads the other.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool file_identity(const std::string& path, FileIdentity& id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id.device = uint64_t(st.st_dev);
  id.inode = uint64_t(st.st_ino);
  return true;
}

bool check_output_dir(const std::string& dir, const char* role) {
  struct stat st;
  if (stat(real_path(dir).c_str(), &st) != 0) {
    fail(dir + ": no such directory (" + role + " must exist)");
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    fail(dir + ": is not a directory");
    return false;
  }
  return true;
}

uint64_t host_file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return uint64_t(st.st_size);
}

bool read_host_file(const std::string& path, Bytes& bytes, uint64_t limit) {
  bytes.clear();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  uint64_t n = std::min<uint64_t>(uint64_t(st.st_size), limit);
  bytes.resize(size_t(n));
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
  bytes.resize(size_t(in.gcount()));
  return true;
}

bool read_host_range(const std::string& path, uint64_t offset, uint64_t n, Bytes& bytes) {
  bytes.clear();
  std::ifstream in(path, std::ios::binary);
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
  if (plat_write_file(real.c_str(), data, uint32_t(size)) != 0) {
    // The system's reason, where the host calls left one (a short write leaves none).
    const int error = errno;
    why = real + ": cannot be written: " +
          (error != 0 ? std::string(std::strerror(error)) : std::string("a write fell short (is the disk full?)"));
    return false;
  }
  return true;
}

// The platform's scratch directory is removed at exit and when a signal ends the run, and a
// killed run's is removed by the next run that makes one.
std::string temp_path(const std::string& name) {
  const std::string unique = std::to_string(files.temp_count++) + "-" + name;
  if (files.temp_dir.empty() && !plat_scratch_dir("restool", files.temp_dir)) {
    // Without a directory of its own a file goes straight into /tmp, named uniquely.
    files.temp_dir.clear();
    return "/tmp/.restool-" + std::to_string(long(getpid())) + "-" + unique;
  }
  return files.temp_dir + "/" + unique;
}
