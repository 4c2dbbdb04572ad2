// restool: lists, unpacks and builds resource packs, converts pictures through the engine's
// loader and IFF writer, renders pictures to PNG and tells where artconv finds its pictures.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>

#include "image/display.h"
#include "files.h"
#include "machine.h"
#include "input.h"
#include "png.h"
#include "commands.h"
#include "png_codec.h"

namespace {

constexpr const char* VERSION = ARTCONV_VERSION;

// How PNG input enters, for every command that reads it.
PngImport png_import;

void add_png_import(CLI::App* app) {
  app->add_flag("--keep-indices", png_import.keep_indices,
                "PNG input: keep a palette PNG's indices (and index a true-colour one from 0) as "
                "they are, even where an opaque colour then has value 0, the background key "
                "that artconv's dithering makes black");
}

// The range check applies only to a value typed by the user. Without the option far_heap keeps its
// default of -1, which stands for the most the machine can have and which nobody can type, as it
// lies below FAR_HEAP_MIN.
void add_machine_options(CLI::App* app, MachineOptions& options) {
  const std::string limit = std::to_string(far_heap_limit());
  app->add_option("--far-heap", options.far_heap,
                  "Bytes of far heap the simulated machine has, " + std::to_string(FAR_HEAP_MIN) +
                      " to " + limit + " (default " + limit +
                      ", the most it can have: the heap starts at 0x20004 and ends below 1 MB)")
      ->check(CLI::Range(int64_t(FAR_HEAP_MIN), int64_t(far_heap_limit())));
}

// Hands back the option so that the caller can tie it to others, as add_pack and add_png do. It
// sets no default: without --mode the mode stays what main or MachineOptions put there.
CLI::Option* add_mode(CLI::App* app, MachineOptions& options, const std::string& text) {
  return app->add_option("--mode", options.mode, text)->check(CLI::Range(0, DISPLAY_MODES - 1));
}

// Like the other add_ functions, this only binds options to variables of main by reference; they
// are filled during app.parse, so they must still exist then.
void add_list(CLI::App& app, std::vector<std::string>& packs) {
  CLI::App* c = app.add_subcommand(
      "list",
      "One line per record of each pack: entry, name CRC, offset, tag, stored and "
      "unpacked length, and the picture name when the CRC is a built-in name. Stops at the "
      "first place that cannot be a record, and says where");
  c->add_option("PACK", packs, "Resource packs")->required();
}

void add_extract(CLI::App& app, ExtractOptions& o) {
  CLI::App* c = app.add_subcommand(
      "extract",
      "Writes resources of a pack as loose files: each record as the pack stores it (--as "
      "record, the default: artconv reads a loose record as it reads the pack's, and pack "
      "takes it back with its tag), decoded (--as raw), or a picture record as an IFF file "
      "(--as ilbm: ILBM for 16 colours, PBM for 256) or as PNG");
  c->add_option("PACK", o.pack, "Resource pack")->required();
  // Not marked required, because --all can stand in for the names; the callback below asks for one
  // or the other.
  CLI::Option* names = c->add_option(
      "NAME", o.names,
      "Resource names, matched without regard to case, or CRCs (0x2785 or 10117)");
  CLI::Option* all = c->add_flag(
      "--all", o.all,
      "Every record, under its built-in name where its CRC is one, else under its CRC");
  // Names together with --all are a usage error, so the command never has to decide which of the
  // two counts.
  all->excludes(names);
  c->add_option("--as", o.as, "record, raw, ilbm or png (default record)")
      ->check(CLI::IsMember({"record", "raw", "ilbm", "png"}));
  c->add_option("-o,--output", o.out_dir, "Directory the files go to; it must exist (default .)");
  c->add_flag("--force", o.force, "Replace files that exist in the directory (matched without regard to case)");
  // Runs inside app.parse once the options are filled. The exception is a CLI::ParseError, so main
  // prints it and ends with EXIT_USAGE like any other mistake on the command line.
  c->callback([c, &o] {
    if (o.names.empty() && !o.all)
      throw CLI::RequiredError("NAME (a name, a CRC or a DOS wildcard such as 'char*.lbm') or --all");
    (void)c;
  });
}

void add_pack(CLI::App& app, PackOptions& o) {
  CLI::App* c = app.add_subcommand(
      "pack",
      "Builds a pack of records from the files the DOS wildcard patterns match; each record "
      "carries the CRC of its lower-case file name (with --picture a picture's with .lbm, as "
      "artconv asks for it), and a resource record file (as extract writes them) goes in as "
      "it is, its tag kept. The pack is written only when every file was packed; a pack it "
      "replaces keeps no record the new one lacks unless --force is given (--update keeps "
      "every other record)");
  // Positional arguments are filled in the order they are added: the first word is the pack to
  // write and the rest are patterns. Adding PATTERN first would make the list swallow OUT.
  c->add_option("OUT", o.out, "The pack to write: new, or a pack it replaces")->required();
  c->add_option("PATTERN", o.patterns, "DOS wildcard patterns such as 'art/*.lbm', or file names")
      ->required();
  c->add_flag("--update", o.update,
              "Replace or add just the records of these files (by their record names) and keep "
              "every other record of the pack byte for byte");
  c->add_flag("--force", o.force,
              "Replace a pack even when records of it would be dropped, or OUT when it is no "
              "pack (a picture, a picture stored as a resource record among them, or any other "
              "file), and pack pictures artconv cannot load (and, with --picture, files that are "
              "no picture) as they are");
  // Kept in a variable because --mode below depends on it.
  CLI::Option* picture = c->add_flag(
      "--picture", o.picture,
      "Store each picture (any form the loader reads, or PNG) as the image block the loader "
      "makes of it: 256-colour pictures in one byte per pixel, which artconv dithers, the rest "
      "in four planes, so that artconv makes of the pack what it makes of the loose file. "
      "Without it files are stored as they are, which serves artconv only for image blocks");
  add_mode(c, o.machine,
           "For --picture: store every picture in this mode's layout instead (warns where "
           "artconv would show the picture otherwise than the loose file)")
      ->needs(picture);
  add_png_import(c);
  add_machine_options(c, o.machine);
  c->footer(modes_table());
}

void add_convert(CLI::App& app, ConvertOptions& o) {
  CLI::App* c = app.add_subcommand(
      "convert",
      "Loads each picture through the loader in a display mode and writes it through the IFF "
      "writer, under its own name (a PNG's with .lbm): ILBM in the four-plane modes, PBM in "
      "the chunky ones. Never replaces its input without --in-place, nor any file that is "
      "not a picture");
  c->add_option("FILE", o.files, "Pictures in any form the loader reads, or PNG")->required();
  // Mode 0 needs no mode_given flag here, unlike in pack and png: leaving the option out means the
  // same as giving 0.
  add_mode(c, o.machine,
           "Display mode, 0 to " + std::to_string(DISPLAY_MODES - 1) + " (default 0, artconv's)");
  c->add_option("-o,--output", o.out_dir,
                "Directory the IFF files go to (it must exist; default .), or for a single input "
                "the output file");
  c->add_flag("--in-place", o.in_place,
              "Let a picture's output replace the picture itself, as artconv does (beside it, "
              "unless -o is given)");
  c->add_flag("--force", o.force,
              "Replace existing pictures of the output names (matched without regard to case); "
              "a file that is no picture is never replaced");
  add_png_import(c);
  add_machine_options(c, o.machine);
  c->footer(modes_table());
}

void add_png(CLI::App& app, PngOptions& o) {
  CLI::App* c = app.add_subcommand(
      "png",
      "Renders pictures (any form the loader reads, IFF files the writer wrote, PNG) to PNG "
      "with their palettes, loaded in display mode 3; --sheet draws one contact sheet instead");
  c->add_option("FILE", o.files,
                "Pictures; a bare name is looked up in the --pack packs first, as artconv does. "
                "Without names, --sheet draws every record of the --pack packs");
  c->add_option("-o,--output", o.out_dir,
                "Directory of the PNG files (it must exist; default .), or for a single input the "
                "PNG file");
  c->add_flag("--force", o.force,
              "Replace existing pictures of the output names (matched without regard to case)");
  c->add_option("--sheet", o.sheet, "Draw one contact sheet of all the pictures instead");
  c->add_option("--title", o.title, "Title line of the contact sheet");
  c->add_option("--pack", o.machine.packs, "A pack to index first (repeatable)")
      ->allow_extra_args(false);
  // Kept so that --as-artconv can exclude it: that flag loads in display mode 0, and a chosen mode
  // would contradict it.
  CLI::Option* mode =
      add_mode(c, o.machine,
               "Render each picture as the IFF writer writes it in this display mode (as convert "
               "--mode writes it) instead of loading it one byte per pixel in mode 3: a picture "
               "too large for mode 3 renders in the mode of its layout");
  c->add_flag("--as-artconv", o.as_artconv,
              "Render what artconv writes for each picture: loaded in display mode 0 on "
              "artconv's machine (its far heap, ARTCONV_FAR_HEAP) and written as artconv writes "
              "it, dithering included; warns of colours artconv changes")
      ->excludes(mode);
  // FILE may be left out only when both --sheet and at least one --pack are given. --sheet alone
  // has nothing to draw, and --pack alone names no picture to render.
  c->callback([&o] {
    if (o.files.empty() && (o.sheet.empty() || o.machine.packs.empty()))
      throw CLI::RequiredError("FILE (or --pack PACK with --sheet, for every record of the pack)");
  });
  add_png_import(c);
  add_machine_options(c, o.machine);
  c->footer(modes_table());
}

void add_gallery(CLI::App& app, GalleryOptions& o) {
  CLI::App* c = app.add_subcommand(
      "gallery",
      "Writes a web page of the game directory's art to OUT/index.html, with the pictures as "
      "PNG files beside it: one card per picture artconv converts, in its order, telling where "
      "artconv finds it, what it holds and what artconv makes of it, the picture as stored "
      "and as artconv will write it; then the pack records artconv never asks for. Touches "
      "nothing in DIR. The page works offline, opened straight from the disk");
  // DIR may be left out but the output directory may not, so the page is never written to a place
  // the user did not name.
  c->add_option("DIR", o.dir, "The game directory (default .)");
  c->add_option("-o,--output", o.out,
                "The gallery's directory, made when missing; a gallery written there before "
                "is replaced")
      ->required();
  c->add_flag("--force", o.force, "Replace files in OUT that are not part of an earlier gallery");
}

// The command nearest to a mistyped one (at most two letters changed, added, dropped or
// swapped), or "".
std::string nearest(const std::string& typed, const std::vector<std::string>& commands) {
  std::string best;
  // One more than the largest distance accepted. Because the test below is a strict less-than,
  // distances 0 to 2 pass and the first command wins a tie: "ls" is 2 away from "list" and gives
  // that.
  size_t best_distance = 3;
  for (const std::string& c : commands) {
    // Optimal string alignment distance: edits of one letter and swaps of two neighbours.
    const size_t n = typed.size(), m = c.size();
    // d[i][j] is the distance between the first i letters typed and the first j of the command.
    // The extra row and column stand for an empty beginning, reached by dropping i letters or
    // adding j.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = 0; i <= n; i++) d[i][0] = i;
    for (size_t j = 0; j <= m; j++) d[0][j] = j;
    for (size_t i = 1; i <= n; i++) {
      for (size_t j = 1; j <= m; j++) {
        const size_t cost = typed[i - 1] == c[j - 1] ? 0 : 1;
        // The three ways to get here, in order: drop a typed letter, add one of the command's, or
        // keep or change the current one, which costs nothing when they are equal.
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // Both indices must be past 1, or the look two letters back would leave the strings and
        // the table. For "pakc" against "pack", at i = j = 4, the letters k and c are crossed, so
        // the result is d[2][2] + 1 = 1 instead of the 2 that two changed letters cost.
        if (i > 1 && j > 1 && typed[i - 1] == c[j - 2] && typed[i - 2] == c[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
    if (d[n][m] < best_distance) {
      best_distance = d[n][m];
      best = c;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "restool: the engine's resource operations from the command line.\n"
      "Exit status: 0 on success, 1 when any error was printed, 2 on wrong usage.",
      "restool"};
  // Exactly one command for a run: none or two fail the parse. The chain of tests at the end of
  // main relies on this.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("restool ") + VERSION + " (" +
                                        png_codec_version() + ", CLI11 " + CLI11_VERSION + ")");

  // The option definitions keep references to these variables and to the option structures below,
  // so they have to live in main until the command has run.
  std::vector<std::string> packs, crc_names, info_files;
  std::string names_dir = ".";
  ExtractOptions extract;
  PackOptions pack;
  pack.machine.mode = 0;
  ConvertOptions convert;
  PngOptions png;
  // Mode 3 is one byte per pixel, the way png loads pictures unless told otherwise. As --mode 3
  // would store the same number, png.mode_given is set after parsing to tell the two apart.
  png.machine.mode = 3;
  MachineOptions info_machine;
  add_list(app, packs);
  add_extract(app, extract);
  add_pack(app, pack);
  CLI::App* crc = app.add_subcommand("crc", "Prints the name CRC (CRC-16/XMODEM) of each name");
  crc->add_option("NAME", crc_names, "Names, taken byte for byte")->required();
  add_convert(app, convert);
  add_png(app, png);
  CLI::App* names = app.add_subcommand(
      "names",
      "The 93 pictures artconv converts, in its order, and where artconv run in DIR finds "
      "each: which pack and record, or the loose file, its form, size and colours; or missing");
  names->add_option("DIR", names_dir, "The game directory (default .)");
  CLI::App* info = app.add_subcommand(
      "info",
      "What each file holds (form, size, planes, colours, 256-colour table, mask), and in "
      "which display modes it loads, with the memory that takes, or why it is refused");
  info->add_option("FILE", info_files, "Files of any kind")->required();
  add_png_import(info);
  add_machine_options(info, info_machine);
  GalleryOptions gallery;
  add_gallery(app, gallery);
  // Set after the subcommands, which would take it over.
  app.footer(modes_table());

  // "restool help [CMD]" is "restool [CMD] --help"; a command that is none of restool's is
  // named, with the nearest of them.
  std::vector<std::string> commands;
  // Called with a filter, get_subcommands goes through all the defined commands; without one it
  // would give only those parsed, and nothing has been parsed yet. Commands added after this line
  // would be reported as unknown.
  for (const CLI::App* c : app.get_subcommands([](CLI::App*) { return true; })) commands.push_back(c->get_name());
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "help") {
    args.erase(args.begin());
    // Only the first word after "help" counts: "help convert a.lbm" becomes "convert --help", and
    // "help" alone becomes "--help", which shows the general text.
    args.resize(std::min<size_t>(args.size(), 1));
    args.push_back("--help");
  }
  // Words starting with '-' are left to CLI11, as they are options such as --version. An empty
  // command line passes too and fails in the parse for want of a command. This test comes after
  // the help rewriting, so "help lsit" is also answered with the nearest command.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
      std::find(commands.begin(), commands.end(), args[0]) == commands.end()) {
    std::string text = "restool: unknown command '" + args[0] + "'";
    const std::string near = nearest(args[0], commands);
    if (!near.empty()) text += "; did you mean '" + near + "'?";
    std::cerr << text << "\nThe commands: ";
    for (size_t i = 0; i < commands.size(); i++) std::cerr << (i ? ", " : "") << commands[i];
    std::cerr << " (restool help CMD tells more)\n";
    return EXIT_USAGE;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
    // their text and the run succeeds.
    if (e.get_exit_code() == 0) return app.exit(e);
    // app.exit prints the message, but its return value is dropped: CLI11 has a different code for
    // each kind of error, while restool promises 2 for all wrong usage.
    app.exit(e);
    return EXIT_USAGE;
  }
  // The count tells a mode the user typed from the default, which may be the same number. The
  // option is looked up by name, so renaming --mode in add_mode would make this lookup throw,
  // outside the try block above.
  pack.mode_given = app.got_subcommand("pack") &&
                    app.get_subcommand("pack")->get_option("--mode")->count() > 0;
  // Has to come after the parse, which fills the flag, and before a command runs, since import_png
  // works with the copy made here.
  set_png_import(png_import);
  convert.out_given = app.got_subcommand("convert") &&
                     app.get_subcommand("convert")->get_option("-o")->count() > 0;
  png.mode_given = app.got_subcommand("png") &&
                   app.get_subcommand("png")->get_option("--mode")->count() > 0;

  // Since the parse accepted exactly one command, one of the tests below replaces this value.
  int status = EXIT_USAGE;
  try {
    if (app.got_subcommand("list")) status = cmd_list(packs);
    if (app.got_subcommand("extract")) status = cmd_extract(extract);
    if (app.got_subcommand("pack")) status = cmd_pack(pack);
    // A CLI::App converts to true when it was parsed, so this is the same test as got_subcommand
    // for the commands whose pointers main holds.
    if (*crc) status = cmd_crc(crc_names);
    if (app.got_subcommand("convert")) status = cmd_convert(convert);
    if (app.got_subcommand("png")) status = cmd_png(png);
    if (*names) status = cmd_names(names_dir);
    if (*info) status = cmd_info(info_files, info_machine);
    if (app.got_subcommand("gallery")) status = cmd_gallery(gallery);
  } catch (const std::bad_alloc&) {
    // What was being written is left unfinished (every file is replaced only once complete);
    // the command ends with the failure it is.
    std::fflush(stdout);
    fail("out of memory: the system gave restool less memory than this work needs; nothing "
         "unfinished was written");
    return EXIT_FAILED;
  }
  // Whatever a command returns, a run that printed an error fails.
  if (status == EXIT_OK && any_failure()) status = EXIT_FAILED;
  return status;
}
