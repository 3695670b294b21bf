// Runs a command line for tests of the command-line tools and captures what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct TProcessRun {
  int Status = -1;     // exit status, -1 when the command did not end normally
  std::string Output;  // standard output and standard error together
};

inline TProcessRun RunCommand(const std::string& command) {
  TProcessRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
