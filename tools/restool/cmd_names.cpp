// restool names and info: where artconv finds each of its pictures, and what a file holds and
// in which display modes it loads.
#include <cstdio>

#include "image/display.h"

#include "driver/batch.h"
#include "errors/errors.h"
#include "image/display.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "input.h"
#include "card.h"
#include "preview.h"
#include "warnings.h"
#include "commands.h"

// Tells how artconv and the loader see pictures, by running them on the emulated machine and
// printing what comes back. The names half starts the machine once to read the pack reports, stops
// it, then builds its table and totals from the cards that gather_cards returns. The info half
// takes each file through prepare_input and import_png, then loads it as artconv would and once
// per display mode. Both halves carry on past single problems and take their exit code from
// any_failure() at the end.
int cmd_names(const std::string& dir) {
  if (!check_output_dir(dir, "the game directory")) return EXIT_FAILED;
  const std::string game = real_path(dir);
  std::string why;
  // What artconv's index makes of each pack, on artconv's own machine.
  const MachineOptions artconv = artconv_machine(game);
  if (!machine_start(artconv, why)) {
    fail(why);
    return EXIT_FAILED;
  }
  // The index i names the same pack in artconv.packs and in machine_pack, and each report is held
  // by reference, so the machine is stopped only after the loop.
  for (size_t i = 0; i < artconv.packs.size(); i++) {
    const PackReport& report = machine_pack(i);
    const std::string path = real_path(join_path(game, artconv.packs[i]));
    const Existing e = existing(path);
    // An indexed pack shows its record count; the state of the path on the host only explains why
    // a pack was not indexed.
    std::string text = report.pack != 0                 ? plural(report.records, "record")
                       : e == Existing::MISSING         ? "missing"
                       : e == Existing::DIRECTORY       ? "is a directory"
                       : e == Existing::OTHER           ? "is not a plain file"
                                                        : "not indexed";
    if (report.pack != 0 && report.walk.stop != WALK_END) text += ", then " + walk_stop_text(report.walk);
    std::printf("%s: %s\n", base_name(path).c_str(), text.c_str());
  }
  machine_stop();
  // The same cards the gallery shows: artconv's run over its names on its own machine.
  std::vector<Card> cards;
  // The pack lines are already printed by now, so a failure here ends the command after them and
  // before the table.
  if (!gather_cards(game, cards, nullptr)) return EXIT_FAILED;
  std::vector<std::vector<std::string>> rows = {
      {"#", "name", "found in", "form", "layout", "size", "colours", "artconv"}};
  // Indexed by the value of Fate, so every Fate must stay below 5.
  size_t counts[5] = {}, in_packs = 0;
  std::vector<std::string> shadowed, unasked;
  for (const Card& card : cards) {
    // Number 0 marks a pack record outside artconv's names. It is set aside before the counting,
    // so that the totals cover numbered cards only.
    if (card.number == 0) {
      unasked.push_back(card.where + " (" + card.name + "): " + card.reason);
      continue;
    }
    // Counted ahead of the early exit for missing pictures, because the number found is worked out
    // from the missing ones.
    counts[size_t(card.fate)]++;
    const Description& d = card.described;
    std::string result = fate_word(card.fate);
    if (card.fate == Fate::REFUSES) result += ": " + (card.explained.empty() ? card.reason : card.explained);
    if (card.fate == Fate::MISSING) {
      rows.push_back({std::to_string(card.number), card.name, "missing"});
      continue;
    }
    // Loose or packed is told from the wording of card.where alone: if that suffix changes where
    // the card is made, loose files are counted as packed.
    if (card.where.find(" (loose file)") == std::string::npos) in_packs++;
    rows.push_back({std::to_string(card.number), card.name, card.where, d.form.empty() ? "-" : d.form,
                    layout_text(d), size_text(d), d.colours > 0 ? std::to_string(d.colours) : "-",
                    result});
    for (const std::string& w : card.warnings) warn(card.name + ": " + w);
    if (!card.shadowed.empty()) shadowed.push_back(card.shadowed + " (" + card.where + ")");
  }
  print_table(rows, {true, false, false, false, false, false, true, false}, "",
              {3, 12, 24, 12, 18, 9, 7});
  const size_t missing = counts[size_t(Fate::MISSING)], refused = counts[size_t(Fate::REFUSES)];
  // Relies on one numbered card for each picture name. With 93 names, 3 missing and 80 in packs,
  // 90 are found and 10 of them are loose.
  const size_t found = size_t(PICTURE_COUNT) - missing;
  std::printf("%zu of %d found: %zu in packs, %zu loose; %zu converted, %zu dithered, %zu refused; "
              "%zu missing\n",
              found, PICTURE_COUNT, in_packs, found - in_packs, counts[size_t(Fate::CONVERTS)],
              counts[size_t(Fate::DITHERS)], refused, missing);
  if (!shadowed.empty()) {
    std::printf("%s that artconv never reads (a pack record serves the name) and replaces:\n",
                plural(shadowed.size(), "loose file").c_str());
    for (const std::string& s : shadowed) std::printf("  %s\n", s.c_str());
  }
  if (!unasked.empty()) {
    std::printf("%s that artconv never asks for:\n", plural(unasked.size(), "pack record").c_str());
    for (const std::string& u : unasked) std::printf("  %s\n", u.c_str());
  }
  // A refused or missing picture is only counted here and does not by itself make the command
  // fail.
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}

namespace {

// Each mode gets a fresh copy of base with only the mode changed. A load that fails becomes a "no"
// row with its reason and is not reported through fail().
void info_modes(const Input& in, const MachineOptions& base) {
  std::vector<std::vector<std::string>> rows = {
      {"mode", "display", "loads", "block bytes", "far heap needed", ""}};
  for (int m = 0; m < DISPLAY_MODES; m++) {
    MachineOptions options = base;
    options.mode = m;
    Load load;
    std::string why;
    // The load on the machine answers, as it meets the machine's memory; the look tells the
    // block it makes and whether it dithers.
    const bool ok = load_on_machine(in.engine_name, options, load, why);
    // The handle belongs to the running machine, so this question must come before machine_stop(),
    // and it is asked only when the load succeeded.
    const bool writable = ok && engine_writable(load.handle);
    const ResInspection look = engine_inspect(in.engine_name, m);
    // Stopped before the result is looked at, so that a failed load does not leave the machine
    // running into the next mode.
    machine_stop();
    if (!ok) {
      rows.push_back({std::to_string(m), mode_summary(m), "no", why});
      continue;
    }
    // The load is handed over as a callback with a Load of its own, as the one above ended with
    // its machine.
    const uint32_t heap = far_heap_needed(options, [&] {
      Load l;
      return engine_load(in.engine_name, l);
    });
    rows.push_back({std::to_string(m), mode_summary(m), "yes", std::to_string(look.block_bytes),
                    std::to_string(heap),
                    look.dithers ? "dithered to 16 colours"
                    : writable   ? ""
                                 : "not written: the writer takes no picture from its block"});
  }
  print_table(rows, {false, false, false, true, true, false}, "  ", {4, 40, 5, 11, 15});
}

// What artconv makes of the file as a loose file (its far heap, display mode 0, no packs),
// with the warnings of what it does to the colours, and whether a pack hides it.
void info_artconv(const std::string& file, const Input& in) {
  MachineOptions artconv;
  artconv.far_heap = artconv_far_heap();
  artconv.artconv = true;
  Rendered written;
  std::vector<PictureWarning> warnings;
  std::string why, instead;
  PictureWarning shadowed, count_0x80;
  // Asked first, because a file hidden by a pack record is never run through artconv here, so no
  // colour warnings are gathered for it.
  if (shadowed_file(in.host_path, shadowed, &instead)) {
    // A pack record serves the name: what artconv does is what it does with the record.
    std::printf("  artconv   never reads this file: it %s\n", instead.c_str());
  } else if (!artconv_warnings(in.engine_name, artconv, in.described, written, warnings, why)) {
    std::printf("  artconv   refuses it: %s\n", why.c_str());
  } else {
    std::printf("  artconv   %s\n", written.dithered ? "dithers it to the display's 16 colours"
                                                      : "converts it");
  }
  if (count_0x80_warning(in.described, count_0x80)) warnings.push_back(count_0x80);
  if (!instead.empty()) warnings.push_back(shadowed);
  // Flushed so that the line above comes out before its warnings when both streams go to one
  // place.
  std::fflush(stdout);
  for (const PictureWarning& w : warnings) warn(file + ": " + w.text);
}

}  // namespace

int cmd_info(const std::vector<std::string>& files, const MachineOptions& machine) {
  for (const std::string& file : files) {
    Input in;
    std::string why;
    // in.described is used even when this returns false: the branch below reads its kind and form.
    const bool picture = prepare_input(file, in, false, why);
    // An image block, as extract --as raw writes a record's, is a picture to the loader.
    const bool block = in.described.kind == Description::RAW && in.described.picture;
    if (!picture) {
      // A file that is no picture is still described.
      const Description::Kind k = in.described.kind;
      // A recognised pack, record or raw file is printed with the reason it is no picture and
      // leaves the exit code alone; anything else is a failure.
      const bool described = !in.described.form.empty();
      if (described && (k == Description::PACK || k == Description::RAW || k == Description::RECORD)) {
        std::printf("%s: %s\n  %s\n", file.c_str(), describe_line(in.described).c_str(),
                    why.c_str());
        continue;
      }
      fail(file + ": " + why);
      continue;
    }
    const Description& d = in.described;
    std::printf("%s: %s\n", file.c_str(), block ? "raw data, an image block" : d.form.c_str());
    std::printf("  size      %s\n", size_text(d).c_str());
    std::printf("  layout    %s\n", layout_text(d).c_str());
    if (d.colours > 0) std::printf("  colours   %d\n", d.colours);
    if (d.pack_like)
      std::printf("  pack      it reads as a pack too (%s; restool list shows them)\n",
                  plural(size_t(d.records), "record").c_str());
    // Short labels are padded to 10 columns, in line with the fixed ones above; a label of 12
    // characters gets 14, so two blanks always part it from its value.
    for (const auto& [label, value] : d.facts)
      std::printf("  %-*s%s\n", label.size() < 9 ? 10 : int(label.size()) + 2, label.c_str(),
                  value.c_str());
    // Comes after the description, which is of the file as given, and before the loads below,
    // which need a PNG in its imported form.
    if (!import_png(in, why)) {
      std::fflush(stdout);
      fail(file + ": " + why);
      continue;
    }
    if (in.png) std::printf("  enters as %s\n", in.png_form.c_str());
    info_artconv(file, in);
    // Uses the machine options given to the command, whereas info_artconv sets up artconv's own.
    info_modes(in, machine);
    std::fflush(stdout);
  }
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}
