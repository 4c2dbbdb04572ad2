/*
 * Builds a child's command line, directory and environment, runs it to its end and gives back its
 * exit status with both output streams. Windows and POSIX have an implementation each; in both,
 * output goes to temporary files, and the order is create the files, start, wait, rewind, read. A
 * program that cannot be executed shows as status 127. The POSIX part can also start a child
 * without waiting; its process id then goes to wait_process, which reaps it.
 */
#include "tests/support/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32

namespace {

// Two calls: the first only measures, the second fills. The length is passed in, so n counts no
// terminator. An empty string returns early because the call fails on a length of 0.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// One argument as the C run-time's parser takes it back: quoted, with the backslashes before
// a quote (and before the closing quote) doubled.
void append_argument(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    // Before a quote each backslash is doubled and one more escapes the quote itself: a\"b goes
    // out as a\\\"b. Before any other character backslashes stand for themselves.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A file for a child's output, inherited by it and removed when the last handle closes.
HANDLE output_file(const wchar_t* tag) {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, tag, 0, name) == 0)
    throw std::runtime_error("no temporary file");
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  // GetTempFileNameW has already created the file to reserve its name, hence CREATE_ALWAYS.
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("no temporary file");
  return h;
}

// The child wrote through an inherited handle to the same file object, which moved the shared
// position, so reading starts with a rewind.
std::string slurp(HANDLE h) {
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  std::string s;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  return s;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env) {
  const std::wstring exe = wide(program);
  std::wstring line;
  append_argument(line, exe);
  for (const auto& a : args) {
    line += L' ';
    append_argument(line, wide(a));
  }
  // This process's environment with the settings replaced or added.
  wchar_t* block = GetEnvironmentStringsW();
  std::wstring environment;
  // The block is a run of zero-terminated strings closed by an empty one.
  for (const wchar_t* e = block; *e != 0; e += wcslen(e) + 1) {
    const std::wstring entry = e;
    bool replaced = false;
    for (const auto& [k, v] : env) {
      // With the '=' in the prefix, a setting for PATH leaves PATHEXT alone.
      const std::wstring prefix = wide(k) + L"=";
      replaced = replaced || entry.compare(0, prefix.size(), prefix) == 0;
    }
    if (!replaced) environment.append(entry).push_back(L'\0');
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : env) environment.append(wide(k + "=" + v)).push_back(L'\0');
  environment.push_back(L'\0');

  HANDLE out = output_file(L"out"), err = output_file(L"err");
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into its command line, so it gets a zero-terminated copy of its own.
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(0);
  const std::wstring dir = wide(cwd);
  ProcessResult r;
  r.exit_status = -1;
  if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT, environment.data(), dir.c_str(), &si, &pi)) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) r.exit_status = int(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    r.exit_status = 127;
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  r.out = slurp(out);
  r.err = slurp(err);
  CloseHandle(out);
  CloseHandle(err);
  return r;
}

#else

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
  // Only an absolute path can be walked from the root. A failure part way leaves the process in
  // some parent directory; exec_child ends the child then.
  if (errno != ENAMETOOLONG || dir.empty() || dir[0] != '/' || chdir("/") != 0) return -1;
  for (size_t at = 1; at < dir.size();) {
    // For /ab//c the parts are ab, an empty one that is skipped, and c. With no further slash find
    // gives npos, which min turns into the end of the string.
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
  // The directory changes before execv, so a relative program path is looked up from cwd.
  if (change_dir(cwd) != 0) _exit(127);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  // The pointers borrow from program and args, which stay alive until execv; the list must end
  // with a null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and the flush of stdio buffers
  // copied from the parent, whose text could otherwise come out twice.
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
  // The open descriptors keep the files alive without their names, so from here on nothing stays
  // in /tmp however the test ends.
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
  // A child killed by a signal gives -1; a failed chdir or execv gives the 127 of exec_child.
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The file offset is shared across fork and stands after the child's output, so it is set back
  // before reading.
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
    // The signals a test sends act as they do on a program started from a terminal, even
    // where this test was started in the background with interrupts ignored.
    sigset_t all;
    sigemptyset(&all);
    // execv keeps ignored signals ignored and blocked ones blocked, so both are reset, in the
    // child only.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      signal(s, SIG_DFL);
      sigaddset(&all, s);
    }
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    exec_child(program, args, cwd, env);
  }
  return pid;
}

// The child's own exit status is not told: a 0 and the 127 of a failed execv both give 0. A second
// wait for the same pid gives -1, as the first one reaped it.
int wait_process(int pid) {
  int status = 0;
  if (waitpid(pid_t(pid), &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

#endif
