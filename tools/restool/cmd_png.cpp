// restool png: pictures rendered to PNG with their palettes, or one contact sheet of them.
#include "resource/pack.h"
#include "files.h"
#include "records.h"
#include "machine.h"
#include "picture.h"
#include "png.h"
#include "input.h"
#include "preview.h"
#include "warnings.h"
#include "commands.h"

namespace {

struct Job {
  Input input;
  std::string output;   // the PNG file, "" for the sheet
  std::string refused;  // why it is no picture, found when it was checked
};

// Every input and output is checked before anything is loaded; false stops the command.
bool plan_jobs(const PngOptions& o, const OutputPlace& place, std::vector<Job>& jobs) {
  const bool packs = !o.machine.packs.empty();
  OutputNames names;
  bool go_on = true;
  for (const std::string& file : o.files) {
    Job job;
    std::string why;
    if (!prepare_input(file, job.input, packs, why)) {
      fail(file + ": " + why);
      // The sheet shows it as a picture that did not load.
      job.refused = why;
      if (!o.sheet.empty()) jobs.push_back(job);
      continue;
    }
    if (o.sheet.empty()) {
      job.output = output_path(place, with_extension(base_name(file), ".png"));
      if (same_file(job.output, job.input.host_path)) {
        fail(file + ": its PNG would replace the file itself; give -o DIR to write elsewhere");
        go_on = false;
        continue;
      }
      if (!replaceable_output(job.output, job.input.host_path, o.force)) continue;
      if (names.repeated(job.input.host_path, file, job.output)) continue;
    }
    jobs.push_back(job);
  }
  return go_on;
}

// Every record of the packs, each from a scratch copy of its bytes (a loose record, which the
// loader reads as it reads the pack's), under its built-in name or its CRC.
bool every_record(const PngOptions& o, std::vector<Job>& jobs) {
  for (const std::string& pack : o.machine.packs) {
    PackWalk walk;
    std::string why;
    if (!walk_pack(pack, walk, why)) {
      fail(pack + ": " + why);
      return false;
    }
    if (!walk.whole) warn(pack + ": stops at " + walk.stop);
    for (size_t i = 0; i < walk.records.size(); i++) {
      const Record& r = walk.records[i];
      Bytes record;
      const std::string temp = temp_path("record-" + std::to_string(i) + ".bin");
      if (!read_host_range(real_path(pack), r.offset, uint64_t(RECORD_HEADER) + r.stored, record) ||
          !write_host_file(temp, record.data(), record.size(), why)) {
        fail(pack + ": record " + std::to_string(i) + ": " + (why.empty() ? "cannot be read" : why));
        continue;
      }
      Job job;
      const char* known = known_name(r.crc);
      const std::string label = known != nullptr ? known : crc_text(r.crc);
      if (!prepare_input(temp, job.input, false, why)) job.refused = why;
      job.input.argument = label;
      jobs.push_back(std::move(job));
    }
  }
  return true;
}

// The picture as the IFF writer writes it (in --mode, or as artconv in mode 0), with the
// warnings of what artconv does to its colours.
bool render_as_written(Job& job, const PngOptions& o, Picture& picture, std::string& why) {
  Rendered written;
  const bool ok = o.as_artconv ? render_artconv(job.input.engine_name, o.machine, written, why)
                               : render_written(job.input.engine_name, o.machine, written, why);
  if (!ok) return false;
  picture = written.picture;
  picture.form = std::string(o.as_artconv ? "AS ARTCONV WRITES IT" : "MODE " + std::to_string(o.machine.mode));
  if (!o.as_artconv) return true;
  Picture source;
  std::string unread;
  MachineOptions chunky = o.machine;
  chunky.mode = 3;
  chunky.far_heap = -1;
  if (job.input.imported)
    source = job.input.picture;
  else if (!load_picture(job.input.engine_name, chunky, job.input.described, source, unread))
    return true;
  print_warnings(job.input.argument, colour_warnings(source, written));
  return true;
}

bool render(Job& job, const PngOptions& o, SheetTile& tile) {
  std::string why = job.refused;
  PictureWarning shadowed;
  if (job.refused.empty() && o.machine.packs.empty() && !job.input.in_pack_only && !o.files.empty() &&
      shadowed_file(job.input.host_path, shadowed))
    warn(job.input.argument + ": " + shadowed.text);
  tile.name = base_name(job.input.argument);
  tile.loaded = job.refused.empty() && import_png(job.input, why) &&
                (o.as_artconv || o.mode_given
                     ? render_as_written(job, o, tile.picture, why)
                     : load_picture(job.input.engine_name, o.machine, job.input.described,
                                    tile.picture, why));
  if (!job.refused.empty()) {
    tile.note = why.substr(0, why.find(" ("));
    return false;
  }
  if (!tile.loaded) {
    fail(job.input.argument + ": " + why);
    // The sheet shows the first report, in short.
    tile.note = why.substr(0, why.find(" ("));
    return false;
  }
  tile.note = std::to_string(tile.picture.width) + "x" + std::to_string(tile.picture.height) +
              " " + tile.picture.form;
  return true;
}

}  // namespace

int cmd_png(const PngOptions& o) {
  OutputPlace place;
  if (o.sheet.empty() ? !output_place(o.out_dir, o.files.size(), {".png"}, place)
                      : !check_output_dir(dir_name(o.sheet)))
    return EXIT_FAILED;
  const std::string sheet = o.sheet.empty() ? "" : real_path(o.sheet);
  if (!sheet.empty() && !replaceable_output(sheet, "", o.force)) return EXIT_FAILED;
  std::vector<Job> jobs;
  if (o.files.empty()) {
    // No names: the sheet of every record of the packs.
    if (!every_record(o, jobs)) return EXIT_FAILED;
    for (Job& job : jobs) {
      if (!job.refused.empty()) fail(job.input.argument + ": " + job.refused);
    }
  } else if (!plan_jobs(o, place, jobs)) {
    return EXIT_FAILED;
  }
  std::vector<SheetTile> tiles;
  for (Job& job : jobs) {
    SheetTile tile;
    bool ok = render(job, o, tile);
    if (!sheet.empty()) {
      tiles.push_back(std::move(tile));
      continue;
    }
    std::string why;
    if (!ok) continue;
    if (!png_write_indexed(job.output, tile.picture, why)) {
      fail(job.input.argument + ": " + why);
      continue;
    }
    note(job.output + ": " + std::to_string(tile.picture.width) + "x" +
         std::to_string(tile.picture.height) + ", " + tile.note.substr(tile.note.find(' ') + 1) +
         " (from " + job.input.argument + ")");
  }
  if (!sheet.empty()) {
    std::string why;
    if (!sheet_write(sheet, o.title.empty() ? "restool png" : o.title, tiles, why)) {
      fail(why);
      return EXIT_FAILED;
    }
    note(sheet + ": contact sheet of " + plural(tiles.size(), "picture"));
  }
  return any_failure() ? EXIT_FAILED : EXIT_OK;
}
