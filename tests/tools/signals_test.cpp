// Runs ended from outside at any point of their work. An interrupt or termination signal
// leaves no temporary file and no scratch directory behind; a kill, which no program can
// answer, leaves at most its own temporary files, and the next run removes them. Whatever
// the signal, every original is either exactly as it was or completely replaced, and a
// leftover of a run that is gone never stops a later run from writing.
// POSIX hosts only: signals and process ids as a POSIX host has them.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/game.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every plain file in dir, hidden ones among them, by name.
Files files_in(const std::string& dir) {
  Files f;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) f[e.path().filename().string()] = read_file(e.path().string());
  return f;
}

bool temporary(const std::string& name) {
  return name.rfind(".~artconv-", 0) == 0;
}

void put_files(const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files) write_file(dir + "/" + name, bytes);
}

// The demo game as generated, and as a complete artconv run leaves it.
struct Game {
  Files before, after;
  double seconds;  // a complete run's wall time, the shortest of three
};

const Game& game() {
  static Game g = [] {
    Game made;
    TempDir dir;
    const ProcessResult d = run_process(DEMO_GAME_BIN, {dir.path()}, "/");
    if (d.exit_status != 0) return made;
    made.before = files_in(dir.path());
    made.seconds = 1e9;
    for (int i = 0; i < 3; i++) {
      TempDir run;
      put_files(run.path(), made.before);
      const auto start = std::chrono::steady_clock::now();
      artconv(run.path());
      made.seconds =
          std::min(made.seconds,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      made.after = files_in(run.path());
    }
    return made;
  }();
  return g;
}

// The points of a run at which a signal is sent: fewer in a sanitizer build, whose runs take
// thirty times as long, so that its suite stays within its time.
#if defined(__SANITIZE_ADDRESS__)
constexpr int POINTS = 8;
#else
constexpr int POINTS = 16;
#endif

std::string signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGKILL";
}

// Every file is as it was before or as a complete run makes it; a file no run makes is never
// there, but for the temporary files a kill may leave.
void expect_whole(const Files& now, const Game& g, bool kill) {
  for (const auto& [name, bytes] : now) {
    SCOPED_TRACE(name);
    if (temporary(name)) {
      EXPECT_TRUE(kill) << "a temporary file is left after an interrupt or termination";
      continue;
    }
    const auto was = g.before.find(name);
    const auto will = g.after.find(name);
    const bool as_before = was != g.before.end() && was->second == bytes;
    const bool as_after = will != g.after.end() && will->second == bytes;
    EXPECT_TRUE(as_before || as_after) << "neither the original nor the complete picture";
  }
}

TEST(Signals, ArtconvEndedAnywhereLeavesEveryFileWholeAndTheNextRunCleansUp) {
  const Game& g = game();
  ASSERT_FALSE(g.before.empty()) << "the demo game could not be made";
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    int ended_midway = 0;
    const int points = POINTS;
    for (int k = 0; k < points; k++) {
      // From the very start to just past the end of a complete run.
      const double delay = g.seconds * 1.1 * k / (points - 1);
      SCOPED_TRACE(signal_name(sig) + " after " + std::to_string(delay * 1e3) + " ms");
      TempDir dir;
      put_files(dir.path(), g.before);
      const int pid = start_process(ARTCONV_BIN, {}, dir.path());
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      kill(pid, sig);
      if (wait_process(pid) == sig) ended_midway++;
      expect_whole(files_in(dir.path()), g, sig == SIGKILL);
      // After an interrupt or termination there is nothing to clean up (checked above): the
      // next run is shown after every kill and after some of the others.
      if (sig != SIGKILL && k % 4 != 3) continue;

      const ProcessResult again = artconv(dir.path());
      EXPECT_EQ(again.exit_status, 0);
      EXPECT_EQ(files_in(dir.path()), g.after) << "the next run leaves another directory";
    }
    // Some of the signals must have come while the run was at work, else nothing was shown.
    // Only the first few points are sure to: the suite runs beside other tests, so a run may
    // take much less or much more than the complete run measured first.
    EXPECT_GE(ended_midway, 2) << signal_name(sig);
  }
}

// A leftover whose run is gone is removed by the next run, which writes its picture; one whose
// run may still be at work is left alone. In a fresh process namespace the program is process
// 1, as every run in a container is: a leftover named by 1 is no obstacle either.
TEST(Signals, LeftoversOfRunsThatAreGoneAreRemovedAndNeverBlockAPicture) {
  const Game& g = game();
  ASSERT_FALSE(g.before.empty());
  // The id of a process that has ended and been reaped.
  const int gone = start_process("/bin/true", {}, "/");
  wait_process(gone);
  const std::string mine = ".~artconv-" + std::to_string(getpid()) + "-1.tmp";
  TempDir dir;
  put_files(dir.path(), g.before);
  for (const std::string& name :
       {".~artconv-" + std::to_string(gone) + "-0.tmp",
        ".~artconv-" + std::to_string(gone) + "-00000000deadbeef.tmp", mine})
    write_file(dir.file(name), "left over");
  const ProcessResult r = artconv(dir.path());
  EXPECT_EQ(r.exit_status, 0);
  Files want = g.after;
  want[mine] = "left over";  // this test's process is alive: its file may be in use
  EXPECT_EQ(files_in(dir.path()), want);

  if (geteuid() != 0 || !have("unshare")) {
    std::printf("skipped the container case: needs root and unshare\n");
    return;
  }
  TempDir box;
  put_files(box.path(), g.before);
  for (const char* name : {".~artconv-1-0.tmp", ".~artconv-1-47.tmp"})
    write_file(box.file(name), "left over");
  const ProcessResult u =
      run_process("/bin/sh", {"-c", std::string("exec unshare --pid --fork '") + ARTCONV_BIN + "'"},
                  box.path());
  if (u.exit_status != 0 && u.out.empty()) {
    std::printf("skipped the container case: unshare --pid is not allowed here\n");
    return;
  }
  TempDir plain;
  put_files(plain.path(), g.before);
  EXPECT_EQ(u.out, artconv(plain.path()).out) << "a picture failed beside a leftover";
  EXPECT_EQ(files_in(box.path()), g.after);
}

// restool pack --picture works in a scratch directory of its own. Ended by an interrupt or
// termination it removes it; killed, it leaves it, and the next run that makes one removes
// it. The pack it was writing is either not there or complete.
TEST(Signals, RestoolPackEndedAnywhereLeavesNoScratchDirectoryAndNoHalfPack) {
  const Game& g = game();
  ASSERT_FALSE(g.before.empty());
  // A few pictures: the scratch directory is in use from the first, and each run is short.
  Files pictures;
  for (const auto& [name, bytes] : g.before)
    if (name.rfind("pic_", 0) == 0 && pictures.size() < 4) pictures[name] = bytes;
  ASSERT_FALSE(pictures.empty());
  TempDir base;
  const std::string scratch = base.subdir("tmp");
  const std::vector<std::pair<std::string, std::string>> env = {{"TMPDIR", scratch}};
  const std::vector<std::string> args = {"pack", "new.res", "pic_*.lbm", "--picture"};

  TempDir whole;
  put_files(whole.path(), pictures);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(restool(args, whole.path(), env).exit_status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string pack = read_file(whole.file("new.res"));
  ASSERT_FALSE(pack.empty());
  EXPECT_TRUE(list_dir(scratch).empty());

  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    const int points = POINTS / 2;
    for (int k = 0; k < points; k++) {
      const double delay = seconds * k / points;
      SCOPED_TRACE(signal_name(sig) + " after " + std::to_string(delay * 1e3) + " ms");
      TempDir dir;
      put_files(dir.path(), pictures);
      const int pid = start_process(RESTOOL_BIN, args, dir.path(), env);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::duration<double>(delay));
      kill(pid, sig);
      wait_process(pid);
      if (sig != SIGKILL) {
        EXPECT_EQ(list_dir(scratch), std::vector<std::string>{});
      }
      const Files now = files_in(dir.path());
      for (const auto& [name, bytes] : now) {
        if (name == "new.res") {
          EXPECT_EQ(bytes, pack) << "a pack that is not complete";
        } else if (!(sig == SIGKILL && temporary(name))) {
          EXPECT_EQ(pictures.count(name) == 1 ? pictures.at(name) : "", bytes) << name;
        }
      }
      // The next run's own scratch directory goes at its exit, the killed run's with it.
      ASSERT_EQ(restool(args, dir.path(), env).exit_status, 0);
      EXPECT_EQ(list_dir(scratch), std::vector<std::string>{});
      EXPECT_EQ(read_file(dir.file("new.res")), pack);
      for (const std::string& name : list_dir(dir.path())) {
        EXPECT_FALSE(temporary(name)) << name << " is left after the next run";
      }
    }
  }
}

}  // namespace

namespace {

// A directory where files can be made but not renamed or removed (append-only) is refused
// before any temporary file is made there: each picture reports Error 16, every original
// stays, and nothing is left behind.
TEST(Signals, AnAppendOnlyDirectoryIsRefusedAndLeftAsItWas) {
  const Game& g = game();
  ASSERT_FALSE(g.before.empty());
  TempDir dir;
  put_files(dir.path(), g.before);
  const std::string chattr = "chattr +a '" + dir.path() + "' 2>/dev/null";
  if (!have("chattr") || std::system(chattr.c_str()) != 0)
    GTEST_SKIP() << "chattr +a is not allowed here (needs root on a file system with it)";
  const ProcessResult r = artconv(dir.path());
  std::system(("chattr -a '" + dir.path() + "'").c_str());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Error 16"), std::string::npos);
  EXPECT_EQ(files_in(dir.path()), g.before);
}

}  // namespace

#endif  // _WIN32
