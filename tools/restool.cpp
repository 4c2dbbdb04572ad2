// restool: lists, unpacks and builds resource packs, converts pictures through the engine's
// loader and IFF writer, and renders pictures to PNG.
#include "restool.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace {

// Shared by pack, convert and png. CLI11 keeps a reference to options and fills it during the
// parse, so the object must outlive that call. Without the option on the command line, far_heap
// keeps the value it already has.
void add_machine_options(CLI::App* app, MachineOptions& options) {
  app->add_option("--far-heap", options.far_heap,
                  "Bytes of far heap the simulated machine has (default: what the display "
                  "mode needs; it must end below 1 MB)")
      ->check(CLI::Range(int64_t(0), int64_t(0x100000)));
}

}  // namespace

// Declares the subcommands with their variables, parses once, then hands over to a single cmd_
// function whose result is the exit status. The variables live in main because the parser holds
// references to them.
int main(int argc, char** argv) {
  CLI::App app{
      "restool: the engine's resource operations from the command line.\n"
      "Exit status: 0 on success, 1 when any file failed, 2 on wrong usage.",
      "restool"};
  // Exactly one subcommand must be given; none at all is a parse error and ends with the usage
  // status.
  app.require_subcommand(1);

  std::vector<std::string> packs;
  CLI::App* list = app.add_subcommand(
      "list",
      "One line per record of each pack: entry, name CRC, offset, tag, stored and "
      "unpacked length, and the picture name when the CRC is a built-in name");
  list->add_option("PACK", packs, "Resource packs")->required();

  std::string pack;
  std::vector<std::string> names;
  std::string out_dir = ".";
  CLI::App* extract =
      app.add_subcommand("extract",
                         "Writes the named resources of a pack, decoded, as loose files "
                         "(a name may also be a CRC written as 0x1234)");
  extract->add_option("PACK", pack, "Resource pack")->required();
  // PACK takes one argument and this vector takes all that follow, so the order of the two
  // declarations is the order on the command line.
  extract->add_option("NAME", names, "Resource names")->required();
  extract->add_option("-o,--output", out_dir, "Directory the files go to (default: .)");

  std::string pack_out;
  std::vector<std::string> patterns;
  bool picture = false;
  MachineOptions pack_options;
  CLI::App* packc = app.add_subcommand(
      "pack",
      "Builds a pack of \"LZSS\" records from the files the DOS wildcard patterns "
      "match; each record carries the CRC of its lower-case file name, as artconv "
      "asks for it");
  packc->add_option("OUT", pack_out, "The pack to write (replaced)")->required();
  packc->add_option("PATTERN", patterns, "DOS wildcard patterns such as art/*.lbm")->required();
  // The pointer is kept so that --mode can require this flag: --mode without --picture is refused
  // as wrong usage.
  CLI::Option* picture_flag = packc->add_flag(
      "--picture", picture,
      "Store each file as the image block the loader makes of it in display mode --mode, "
      "as a game pack holds its pictures");
  packc->add_option("--mode", pack_options.mode, "Display mode for --picture, 0 to 7 (default 3)")
      ->check(CLI::Range(0, 7))
      ->needs(picture_flag);
  add_machine_options(packc, pack_options);

  std::vector<std::string> crc_names;
  CLI::App* crc = app.add_subcommand("crc", "Prints the name CRC (CRC-16/XMODEM) of each name");
  crc->add_option("NAME", crc_names, "Names, taken byte for byte")->required();

  std::vector<std::string> files;
  MachineOptions convert_options;
  // Defaults are set in the variable before the parse, as an absent option leaves it untouched.
  // The value must agree with the default named in the help text below.
  convert_options.mode = 0;
  std::string convert_dir = ".";
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Loads each picture through the loader in a display mode and writes it "
      "through the IFF writer: ILBM in the four-plane modes, PBM in modes 3 and 7");
  convert->add_option("FILE", files, "Pictures in any stored form the loader reads")->required();
  convert->add_option("--mode", convert_options.mode, "Display mode, 0 to 7 (default 0)")
      ->check(CLI::Range(0, 7));
  convert->add_option("-o,--output", convert_dir,
                      "Directory the IFF files go to, under the pictures' names (default: ., "
                      "which replaces a loose picture there, as artconv does)");
  add_machine_options(convert, convert_options);

  std::vector<std::string> png_files;
  MachineOptions png_options;
  // png offers no --mode option, so this value holds for each run.
  png_options.mode = 3;
  std::string png_dir = ".";
  std::string sheet;
  std::string title;
  CLI::App* png = app.add_subcommand(
      "png",
      "Renders pictures (any form the loader reads, IFF files the writer wrote) to PNG "
      "with their palettes");
  png->add_option("FILE", png_files,
                  "Pictures; a bare name is looked up in the --pack packs first, as artconv "
                  "does")
      ->required();
  png->add_option("-o,--output", png_dir, "Directory of the PNG files (default: .)");
  png->add_option("--sheet", sheet, "Draw one contact sheet of all the pictures instead");
  png->add_option("--title", title, "Title line of the contact sheet");
  // A vector option would otherwise take all the arguments after it, the FILE names included. Each
  // --pack now takes one value, so in "--pack a b" b is a picture.
  png->add_option("--pack", png_options.packs, "A pack to index first (repeatable)")
      ->allow_extra_args(false);
  add_machine_options(png, png_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as an exception too, with exit code 0; app.exit prints the help and
    // returns 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    // Called only to print the message. CLI11's own error code is dropped in favour of the single
    // usage status that the help text promises.
    app.exit(e);
    return EXIT_USAGE;
  }

  // A subcommand converts to true when it was given on the command line. As exactly one is
  // required, one of these tests succeeds, and the last return only completes the function.
  if (*list) return cmd_list(packs);
  if (*extract) return cmd_extract(pack, names, out_dir);
  if (*packc) return cmd_pack(pack_out, patterns, picture, pack_options);
  if (*crc) return cmd_crc(crc_names);
  if (*convert) return cmd_convert(files, convert_options, convert_dir);
  if (*png) return cmd_png(png_files, png_options, png_dir, sheet, title);
  return EXIT_USAGE;
}
