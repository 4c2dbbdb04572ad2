// restool convert: pictures through the loader in a display mode and out through the IFF
// writer.
#include "files.h"
#include "machine.h"
#include "input.h"
#include "warnings.h"
#include "commands.h"

namespace {

// One checked conversion, ready to run. Whether it replaces a file is recorded while planning,
// because once the writer has run the output exists either way.
struct Job {
  Input input;
  std::string output;  // the host file the writer replaces
  bool replaces = false;
};

// Every input and output is checked before anything is loaded; false stops the command.
bool plan_jobs(const ConvertOptions& o, const OutputPlace& place, std::vector<Job>& jobs) {
  // A rejected argument is reported and left out while the others still become jobs. Only an
  // output that would overwrite its own input without --in-place stops the whole command, and the
  // loop still goes on so that the remaining errors are printed too.
  OutputNames names;
  bool go_on = true;
  for (size_t i = 0; i < o.files.size(); i++) {
    const std::string& file = o.files[i];
    Job job;
    std::string why;
    if (!prepare_input(file, job.input, false, why)) {
      // "convert in.png out.lbm": the last name was meant as the output.
      if (why == "no such file" && !o.out_given && o.files.size() == 2 && i == 1) {
        // The first argument is prepared again only to word the hint: for "in.png out.lbm" it adds
        // "(in.png makes in.lbm)". Its own failure just leaves that part out.
        Input first;
        std::string unused;
        const std::string named =
            prepare_input(o.files[0], first, false, unused) ? " (" + o.files[0] + " makes " + first.name + ")" : "";
        why += "; convert names each output after its input" + named + ": -o " + file +
               " names the output of a single input";
      }
      fail(file + ": " + why);
      continue;
    }
    // In place, a picture's output goes beside it: the picture itself, or a PNG's IFF form.
    job.output = o.in_place && !o.out_given ? real_path(join_path(dir_name(file), job.input.name))
                                            : output_path(place, job.input.name);
    // This has to come before replaceable_output, which accepts the input itself as an output.
    if (same_file(job.output, job.input.host_path) && !o.in_place) {
      fail(file + ": its output would replace the picture itself; give --in-place to replace "
                  "it, or -o DIR to write elsewhere");
      go_on = false;
      continue;
    }
    if (!replaceable_output(job.output, job.input.host_path, o.force)) continue;
    if (names.repeated(job.input.host_path, file, job.output)) continue;
    job.replaces = existing(job.output) != Existing::MISSING;
    jobs.push_back(job);
  }
  return go_on;
}

// Each job gets a fresh machine, so nothing loaded for one picture takes memory from the next.
bool convert_one(Job& job, const ConvertOptions& o) {
  std::string why;
  if (!import_png(job.input, why)) {
    fail(job.input.argument + ": " + why);
    return false;
  }
  // The import comes first because a PNG is loaded from the IFF form it writes, through
  // engine_name.
  Load load;
  bool ok = load_on_machine(job.input.engine_name, o.machine, load, why);
  if (!ok) {
    fail(job.input.argument + ": cannot be loaded: " + why +
         (o.machine.mode != 0 ? " (in display mode " + std::to_string(o.machine.mode) + ")" : ""));
  } else {
    ok = engine_write_iff(load.handle, job.output, why);
    if (!ok) fail(job.input.argument + ": cannot be written to " + job.output + ": " + why);
  }
  // Reached after a failed load or write as well. It also releases the loaded block, so the block
  // must be written before this and needs no engine_free.
  machine_stop();
  if (!ok) return false;
  std::string text = job.output + ": " + (mode_chunky(o.machine.mode) ? "PBM" : "ILBM") +
                     " in mode " + std::to_string(o.machine.mode) + " from " + job.input.argument;
  if (job.input.png) text += ", " + job.input.png_form;
  if (load.dithered) text += ", dithered to 16 colours";
  if (job.replaces) text += " (replaced)";
  note(text);
  PictureWarning shadowed;
  if (shadowed_file(job.output, shadowed)) warn(job.output + ": " + shadowed.text);
  return true;
}

}  // namespace

int cmd_convert(const ConvertOptions& o) {
  OutputPlace place;
  if (!output_place(o.out_dir, o.files.size(), {".lbm", ".ilbm", ".iff", ".pbm"}, place)) return EXIT_FAILED;
  std::vector<Job> jobs;
  if (!plan_jobs(o, place, jobs)) return EXIT_FAILED;
  // Arguments dropped in planning count here: with one of three files missing, the other two are
  // converted and the status is still 1.
  int status = any_failure() ? EXIT_FAILED : EXIT_OK;
  for (Job& job : jobs) {
    if (!convert_one(job, o)) status = EXIT_FAILED;
  }
  return status;
}
