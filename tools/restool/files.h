// restool: messages, exit statuses and host files (files.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // at least one error was printed
constexpr int EXIT_USAGE = 2;   // wrong usage

// "restool: <text>" on standard error. fail marks the run as failed: its exit status is 1
// whatever the command returns; warn and note do not.
void fail(const std::string& text);
void warn(const std::string& text);
void note(const std::string& text);
bool any_failure();

// Rows printed as a table on standard output: each column as wide as its widest cell, two
// blanks apart; right_aligned marks columns of numbers. The last column is not padded.
// min_width gives columns a width they keep when their cells are narrower.
void print_table(const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right_aligned = {}, const std::string& indent = "",
                 const std::vector<size_t>& min_width = {});

// "1 record", "12 records".
std::string plural(size_t n, const std::string& word);
// The host path of a path given relative to the working directory: absolute where the host
// takes a path that long, else "./" and the path relative to the working directory.
std::string host_absolute(const std::string& path);
// Host paths are UTF-8 on every host: std::filesystem's path of one (on Windows it would
// otherwise read a plain string in a code page of its own), and back, with '/'.
std::filesystem::path host_fs_path(const std::string& path);
std::string host_path_of(const std::filesystem::path& path);
std::string base_name(const std::string& path);
std::string dir_name(const std::string& path);  // "." for a bare name
std::string lower_case(std::string s);
std::string join_path(const std::string& dir, const std::string& name);
// The name with its extension replaced ("a.png", ".lbm" gives "a.lbm").
std::string with_extension(const std::string& name, const std::string& extension);
bool has_extension(const std::string& name, const char* extension);  // without regard to case
// Whether a shell's wildcard pattern ('*' any run, '?' one character, sets in brackets)
// matches a name, letters in any case. With dot_first a name that starts with '.' is matched
// only by a pattern that starts with one, as a shell lists files.
bool wildcard_match(const std::string& pattern, const std::string& name, bool dot_first);
// The host file a path reaches, each part matched without regard to case as the engine's
// file services match it: the file a read finds and a write replaces.
std::string real_path(const std::string& path);

enum class Existing { MISSING, PLAIN, READ_ONLY, DIRECTORY, OTHER };
Existing existing(const std::string& host_path);
// What is at a path about to be replaced, in *found: true for nothing or a plain file (which
// the caller may check further); false, with the reason printed, for a read-only file, a
// directory (the reason `directory`, after the path) or anything else.
bool replaceable_kind(const std::string& host_path, const char* directory, Existing* found);
// True when both paths name the same file (or the same link).
bool same_file(const std::string& a, const std::string& b);
// The file a path reads (a link followed) as its device and inode: two paths with the same
// identity read the same bytes. False when nothing can be read there.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
  size_t operator()(const FileIdentity& id) const { return size_t(id.inode * 0x9E3779B97F4A7C15u ^ id.device); }
};
bool file_identity(const std::string& path, FileIdentity& id);
// A directory the command needs (the output directory, a game directory): false, with the
// error printed, when it is missing or no directory.
bool check_output_dir(const std::string& dir, const char* role = "the output directory");
// The host file's bytes (at most limit of them); false when it cannot be read.
bool read_host_file(const std::string& path, Bytes& bytes, uint64_t limit = UINT64_MAX);
// Up to n bytes from offset on.
bool read_host_range(const std::string& path, uint64_t offset, uint64_t n, Bytes& bytes);
uint64_t host_file_size(const std::string& path);
// Writes a host file through the platform's replacing write: a failure leaves an old file
// as it was. False, with the reason in why.
bool write_host_file(const std::string& path, const uint8_t* data, size_t size, std::string& why);
// Removes a host file, if it can.
void remove_host_file(const std::string& path);
// A fresh path in the tool's own temporary directory, removed when the tool ends.
std::string temp_path(const std::string& name);
