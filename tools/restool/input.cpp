// Pictures given on the command line: what each one is, its name, and a PNG turned into the
// form the loader reads.
#include "platform/controls.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "picture.h"
#include "png.h"
#include "input.h"

// A name holding neither separator comes back unchanged, and prepare_input compares the result
// with the argument to tell a bare name. Either slash counts: "art/a.lbm" and "art\a.lbm" both
// take the host path route.
std::string engine_name(const std::string& argument) {
  if (argument.find('/') == std::string::npos && argument.find('\\') == std::string::npos) {
    return argument;
  }
  return plat_host_name(host_absolute(argument));
}

// Starts from an empty Input, so nothing of an earlier argument survives, and fills in the names
// before looking at the file. A PNG is only noted here; import_png converts it later.
bool prepare_input(const std::string& argument, Input& input, bool may_be_in_pack,
                   std::string& why) {
  input = Input{};
  input.argument = argument;
  input.engine_name = engine_name(argument);
  input.host_path = real_path(argument);
  input.name = base_name(argument);
  if (!describe_file(input.host_path, input.described, why)) {
    // A bare name may still be a record of the packs, which the loader looks in first.
    const bool bare = input.engine_name == argument;
    // The test is on the exact wording describe_file gives, so the two texts must change together.
    // A file that exists but cannot be described is still refused, even under a bare name.
    if (why == "no such file" && bare && may_be_in_pack) {
      why.clear();
      input.in_pack_only = true;
      return true;
    }
    return false;
  }
  const Description& d = input.described;
  switch (d.kind) {
    case Description::PACK:
      why = "is a pack (" + d.detail + "), not a picture: see restool list and restool extract";
      return false;
    case Description::RAW:
      // An image block, as restool extract writes a record's, is a picture to the loader.
      if (d.picture) return true;
      // The empty file is tested first because it is also shorter than FORM_BYTES and would
      // otherwise get the less telling reason.
      why = host_file_size(input.host_path) == 0 ? "not a picture: nothing was written to it"
            : host_file_size(input.host_path) < FORM_BYTES
                ? "not a picture: the loader refuses a file shorter than the " +
                      std::to_string(FORM_BYTES) + " bytes that tell its form"
                : "not a picture: the loader would take its bytes as raw data";
      return false;
    case Description::RECORD:
      if (!d.picture) {
        why = "not a picture: a " + d.form + " that holds no image block (" + d.detail + ")";
        return false;
      }
      return true;
    case Description::PNG:
      input.png = true;
      // "a.png" goes on as "a.lbm", the name import_png gives its temporary file.
      input.name = with_extension(input.name, ".lbm");
      return true;
    default:
      return true;
  }
}

namespace {

PngImport png_import;  // the run's options for PNG input

}  // namespace

void set_png_import(const PngImport& how) {
  png_import = how;
}

bool keeping_indices() {
  return png_import.keep_indices;
}

// Returns true at once for an input that is no PNG or is already imported, so a second call does
// no work. The fields of input change only after both the reading and the writing have succeeded.
bool import_png(Input& input, std::string& why) {
  if (!input.png || input.imported) return true;
  Picture picture;
  PngAlpha alpha;
  if (!png_read(input.host_path, input.argument, png_import, picture, alpha, why)) return false;
  if (alpha.partial > 0)
    warn(input.argument + ": " + plural(alpha.partial, "pixel") + (alpha.partial == 1 ? " is" : " are") +
         " partly transparent, and their transparency is dropped: the engine's pictures have "
         "none (fully transparent pixels become value 0, its background key)");
  std::string form;
  const std::string temp = temp_path(input.name);
  if (!picture_iff(picture, temp, form, why)) return false;
  // From here the loader opens the temporary file, while host_path still names the PNG itself,
  // which is what comparisons with an output must use.
  input.engine_name = plat_host_name(temp);
  input.imported = true;
  input.picture = std::move(picture);
  input.png_form = form == "ILBM" ? "a 16-colour picture (four bit planes)"
                                  : "a 256-colour picture (one byte per pixel)";
  if (alpha.transparent > 0)
    input.png_form += ", its " + plural(alpha.transparent, "fully transparent pixel") +
                      " value 0, the background key (black)";
  return true;
}

// The three vectors run in parallel: index i is one accepted input in each. A repeat returns
// before anything is added, so it never takes part in later comparisons.
bool OutputNames::repeated(const std::string& input_host, const std::string& argument,
                           const std::string& output) {
  for (size_t i = 0; i < inputs_.size(); i++) {
    // Equal strings settle it without a file on the host; same_file catches one file reached by
    // two different paths.
    if (inputs_[i] == input_host || same_file(inputs_[i], input_host)) {
      warn(argument + ": given twice (also as " + arguments_[i] + "); done once");
      return true;
    }
  }
  for (size_t i = 0; i < outputs_.size(); i++) {
    // The engine's files are matched without regard to case: one file, whatever its case.
    if (lower_case(outputs_[i]) == lower_case(output)) {
      warn(argument + " and " + arguments_[i] + " both write " + output +
           "; the later replaces the earlier");
      // One warning is enough for an input, which is still recorded and done: two inputs that both
      // write x.lbm give a warning and false.
      break;
    }
  }
  inputs_.push_back(input_host);
  arguments_.push_back(argument);
  outputs_.push_back(output);
  return false;
}

std::string exists_not_replaced(const std::string& host_path) {
  return host_path + ": exists; not replaced (give --force to replace it)";
}

// The order of the tests matters: the input itself is accepted before force is asked for, and a
// file's contents are examined only once force is given.
bool replaceable_output(const std::string& output, const std::string& input_host, bool force) {
  Existing found;
  if (!replaceable_kind(output, "is a directory; not replaced", &found)) return false;
  if (found == Existing::MISSING) return true;
  if (!input_host.empty() && same_file(output, input_host)) return true;
  if (!force) {
    fail(exists_not_replaced(output));
    return false;
  }
  // An empty file has no contents to lose, and it would fail the picture test below.
  if (host_file_size(output) == 0) return true;
  Description d;
  std::string why;
  if (!describe_file(output, d, why)) return true;  // a link: replaced itself
  // A file that reads as a pack is kept, whatever its first record holds.
  const bool picture = d.kind == Description::PNG ||
                       (d.kind != Description::RAW && d.picture && !d.pack_like);
  if (picture) return true;
  fail(output + ": exists and is not a picture (" + describe_line(d) + "); not replaced");
  return false;
}

bool output_place(const std::string& out, size_t inputs,
                  const std::vector<const char*>& file_extensions, OutputPlace& place) {
  place = OutputPlace{};
  place.dir = out;
  const Existing e = existing(real_path(out));
  // An existing directory wins over its name, so a directory called "x.lbm" is still used as a
  // directory.
  if (e == Existing::DIRECTORY) return true;
  bool file_named = false;
  for (const char* extension : file_extensions) file_named = file_named || has_extension(out, extension);
  if (inputs == 1 && file_named) {
    if (!check_output_dir(dir_name(out))) return false;
    place.dir = dir_name(out);
    place.file = out;
    return true;
  }
  if (file_named || e != Existing::MISSING) {
    fail(out + ": is not a directory; for several inputs -o names the directory their outputs "
               "go to (a file's name is for a single input)");
  } else {
    fail(out + ": no such directory (the output directory must exist)");
  }
  return false;
}

// With place.file set, name is ignored.
std::string output_path(const OutputPlace& place, const std::string& name) {
  return real_path(place.file.empty() ? join_path(place.dir, name) : place.file);
}
