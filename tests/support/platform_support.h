// Test helpers for real files: a temporary directory that cleans up after itself, and
// whole-file write and read.
//
//   TempDir dir;                              // a fresh, empty temporary directory
//   write_file(dir.file("DISK1.RES"), bytes); // create or replace a file
//   plat_map_drive(DRIVE_C, dir.path().c_str());
//   std::string got = read_file(dir.file("OUT.LBM"));
//
// The directory and everything in it are removed when the TempDir goes out of scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
 public:
  // Creates a unique directory artconv-XXXXXXXX in the host's temporary directory (TMPDIR,
  // else /tmp; on Windows the user's own); aborts the test program if it cannot.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's host path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + name (name may hold '/' for subdirectories).
  std::string file(const std::string& name) const;
  // Creates the subdirectory name (and its parents) and returns its host path.
  std::string subdir(const std::string& name) const;

 private:
  std::string path_;
};

// Host paths are UTF-8 on every host: std::filesystem's path of one, and back (with '/').
std::filesystem::path host_fs_path(const std::string& path);
std::string host_path_of(const std::filesystem::path& path);

// Writes bytes to the host file path, creating or replacing it; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// The whole content of the host file path; empty when it cannot be read.
std::string read_file(const std::string& path);
// True when the host path exists (file, directory or anything else).
bool file_exists(const std::string& path);
// The names in host directory path, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
