// restool: pictures given on the command line (input.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "describe.h"
#include "picture.h"
#include "png.h"

struct Input {
  std::string argument;     // as given
  std::string engine_name;  // what the loader opens: the argument, or a PNG's IFF form
  std::string host_path;    // the file on the host, matched without regard to case
  std::string name;         // the picture's name: the base name, a PNG's with ".lbm"
  bool in_pack_only = false;  // a bare name with no loose file: the packs may hold it
  bool png = false;
  bool imported = false;      // a PNG written in the form the loader reads
  std::string png_form;       // what it entered as: "a 16-colour picture ..."
  Picture picture;            // an imported PNG as it enters, its transparent pixels marked
  Description described;
};
// Checks and describes an argument, reading nothing but headers. False, with why ("is a
// directory", "is a pack", "not a picture"), when it cannot be a picture. may_be_in_pack lets
// a bare name that is no file through, for the packs to hold.
bool prepare_input(const std::string& argument, Input& input, bool may_be_in_pack,
                   std::string& why);
// Reads a PNG input and writes it in the form the loader reads, which it then loads.
bool import_png(Input& input, std::string& why);
// How PNG input enters, for the whole run (--keep-indices).
void set_png_import(const PngImport& how);
// Whether an output file may be written: missing, or the input itself; an existing file only
// with force, and then only a writable picture (IFF, PCX, PNG, a record holding an image
// block). Prints the error when not, naming the file and --force: a read-only file, a
// directory, a pack or any other file is never replaced.
bool replaceable_output(const std::string& output, const std::string& input_host, bool force);
// What an existing file the command would replace is told: "exists; not replaced (give
// --force to replace it)", after its name.
std::string exists_not_replaced(const std::string& host_path);

// Where a command's outputs go (-o): a directory, each output under its input's name, or,
// for a single input, a file in a directory that exists, named with one of the extensions of
// what the command writes (".lbm" for convert); any other name is taken for a directory.
struct OutputPlace {
  std::string dir = ".";
  std::string file;  // "" unless -o names a file
};
// False, with the error printed, when -o is neither (a directory that does not exist, a
// file's name for several inputs).
bool output_place(const std::string& out, size_t inputs,
                  const std::vector<const char*>& file_extensions, OutputPlace& place);
// The output of an input: place.file, or name in place.dir, matched without regard to case.
std::string output_path(const OutputPlace& place, const std::string& name);
// The name to hand to the engine for a command-line argument: a bare name stays as it is
// (looked up in the packs by its CRC, then found in drive C:); anything with a directory
// becomes an absolute host path.
std::string engine_name(const std::string& argument);
// Warns about an argument given twice and about two inputs with the same output name; true
// for a repeat, which is to be skipped.
class OutputNames {
 public:
  bool repeated(const std::string& input_host, const std::string& argument,
                const std::string& output);

 private:
  std::vector<std::string> inputs_, arguments_, outputs_;
};
