#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// chdir, also into a directory whose path is longer than the host takes in one call: part by
// part from the root.
int change_dir(const std::string& dir) {
  if (chdir(dir.c_str()) == 0) return 0;
  if (errno != ENAMETOOLONG || dir.empty() || dir[0] != '/' || chdir("/") != 0) return -1;
  for (size_t at = 1; at < dir.size();) {
    const size_t end = std::min(dir.find('/', at), dir.size());
    if (end > at && chdir(dir.substr(at, end - at).c_str()) != 0) return -1;
    at = end + 1;
  }
  return 0;
}

// In the child: standard input from /dev/null, the working directory and the environment
// set, then the program; never returns.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd,
                             const std::vector<std::pair<std::string, std::string>>& env) {
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) dup2(null_fd, 0);
  if (change_dir(cwd) != 0) _exit(127);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  // Output goes to temporary files, so a chatty child never blocks on a full pipe.
  char out_name[] = "/tmp/artconv-out-XXXXXX";
  char err_name[] = "/tmp/artconv-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(out_name);
  unlink(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    exec_child(program, args, cwd, env);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult r;
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  lseek(out_fd, 0, SEEK_SET);
  lseek(err_fd, 0, SEEK_SET);
  r.out = slurp(out_fd);
  r.err = slurp(err_fd);
  close(out_fd);
  close(err_fd);
  return r;
}

int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    exec_child(program, args, cwd, env);
  }
  return pid;
}

int wait_process(int pid) {
  int status = 0;
  if (waitpid(pid_t(pid), &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}
