// Runs a program of the project as a child process, as a user would, and collects what it
// printed on standard output.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  int exit_status;  // the exit status, or -1 when the child did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program with args in directory cwd; env holds extra NAME=value settings.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd,
                          const std::vector<std::pair<std::string, std::string>>& env = {});

#ifndef _WIN32
// Starts program as run_process does, its output thrown away, and returns its process id
// at once (-1 when it cannot be started), for a test that signals it; wait_process waits
// for it and gives the signal that ended it, or 0 when it exited on its own.
int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env = {});
int wait_process(int pid);
#endif
