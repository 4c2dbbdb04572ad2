// restool names and info: where artconv finds each of its pictures, and what a file holds and
// in which display modes it loads.
#include <cstdio>

#include "driver/batch.h"
#include "image/display.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "input.h"
#include "commands.h"

int cmd_names(const std::string& dir) {
  if (!check_output_dir(dir, "the game directory")) return EXIT_FAILED;
  const std::string game = real_path(dir);
  // artconv's own machine: display mode 0, the four packs indexed in its order.
  MachineOptions artconv;
  artconv.far_heap = artconv_far_heap();
  artconv.drive_c = game;
  artconv.packs_may_be_missing = true;
  for (const char* p : pack_file_names) artconv.packs.push_back(p);
  std::string why;
  if (!machine_start(artconv, why)) {
    fail(why);
    return EXIT_FAILED;
  }
  // What artconv's index made of each pack.
  for (size_t i = 0; i < artconv.packs.size(); i++) {
    const PackReport& report = machine_pack(i);
    const std::string path = real_path(join_path(game, artconv.packs[i]));
    const Existing e = existing(path);
    std::string text = report.pack != 0                 ? plural(report.records, "record")
                       : e == Existing::MISSING         ? "missing"
                       : e == Existing::DIRECTORY       ? "is a directory"
                       : e == Existing::OTHER           ? "is not a plain file"
                                                        : "not indexed";
    if (report.pack != 0 && report.walk.stop != WALK_END) text += ", then " + walk_stop_text(report.walk);
    std::printf("%s: %s\n", base_name(path).c_str(), text.c_str());
  }
  std::printf("%3s  %-12s  %-24s  %-12s  %-18s  %-9s  %7s  %s\n", "#", "name", "found in", "form",
              "layout", "size", "colours", "artconv");
  int found = 0, in_packs = 0;
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const std::string name = picture_names[i];
    // Where artconv's loader goes for the name, and what it finds there.
    const ResFound f = engine_find(name);
    const std::string real = engine_real_name(f);
    std::string where = "missing";
    Description d;
    if (f.found && f.pack != 0) {
      where = real + ", record " + std::to_string(f.record);
      d = describe_record(real_path(join_path(game, real)), f.record);
      in_packs++;
    } else if (f.found) {
      where = real + " (loose file)";
      describe_file(real_path(join_path(game, real)), d, why);
    }
    std::string result = "-";
    if (where != "missing") {
      found++;
      Load load;
      result = engine_load(name, load) ? (load.dithered ? "dithers" : "converts") : "refuses: " + load.why();
      engine_free(load.handle);
    }
    if (where == "missing") {
      std::printf("%3d  %-12s  %s\n", i + 1, name.c_str(), where.c_str());
      continue;
    }
    std::printf("%3d  %-12s  %-24s  %-12s  %-18s  %-9s  %7s  %s\n", i + 1, name.c_str(),
                where.c_str(), d.form.c_str(), layout_text(d).c_str(), size_text(d).c_str(),
                d.colours > 0 ? std::to_string(d.colours).c_str() : "-", result.c_str());
  }
  machine_stop();
  std::printf("%d of %d found: %d in packs, %d loose; %d missing\n", found, PICTURE_COUNT, in_packs,
              found - in_packs, PICTURE_COUNT - found);
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}

namespace {

void info_modes(const Input& in, const MachineOptions& base) {
  std::printf("  %-4s  %-40s  %-5s  %11s  %15s\n", "mode", "display", "loads", "block bytes",
              "far heap needed");
  for (int m = 0; m < DISPLAY_MODES; m++) {
    MachineOptions options = base;
    options.mode = m;
    Load load;
    std::string why;
    const bool ok = load_on_machine(in.engine_name, options, load, why);
    const uint32_t block = ok ? uint32_t(engine_block_bytes(load.handle).size()) : 0;
    const bool dithered = load.dithered;
    machine_stop();
    if (!ok) {
      std::printf("  %-4d  %-40s  %-5s  %s\n", m, mode_summary(m).c_str(), "no", why.c_str());
      continue;
    }
    const uint32_t heap = far_heap_needed(options, [&] {
      Load l;
      return engine_load(in.engine_name, l);
    });
    std::printf("  %-4d  %-40s  %-5s  %11u  %15u%s\n", m, mode_summary(m).c_str(), "yes", block,
                heap, dithered ? "  dithered to 16 colours" : "");
  }
}

}  // namespace

int cmd_info(const std::vector<std::string>& files, const MachineOptions& machine) {
  for (const std::string& file : files) {
    Input in;
    std::string why;
    if (!prepare_input(file, in, false, why)) {
      // A file that is no picture is still described.
      const Description::Kind k = in.described.kind;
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
    std::printf("%s: %s\n", file.c_str(), d.form.c_str());
    std::printf("  size      %s\n", size_text(d).c_str());
    std::printf("  layout    %s\n", layout_text(d).c_str());
    if (d.colours > 0) std::printf("  colours   %d\n", d.colours);
    if (d.kind == Description::PCX)
      std::printf("  256-colour table  %s\n", d.table256 ? "yes" : "no");
    if (d.kind == Description::ILBM) std::printf("  mask      %s\n", d.mask ? "yes" : "no");
    if (d.kind == Description::ILBM || d.kind == Description::PBM)
      std::printf("  body      %s\n", d.compressed ? "ByteRun1" : "uncompressed");
    if (!import_png(in, why)) {
      std::fflush(stdout);
      fail(file + ": " + why);
      continue;
    }
    if (in.png) std::printf("  enters as %s\n", in.png_form.c_str());
    info_modes(in, machine);
    std::fflush(stdout);
  }
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}
