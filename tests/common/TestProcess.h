// Runs a command line for tests of the command-line tools and captures what it prints; runs a
// piece of a test in a forked child, with a file-size limit or killed at a chosen point.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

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

// Runs body in a forked child and returns its exit status (-1 when it did not end normally, e.g.
// killed by a signal). fileSizeLimit > 0 caps the size of every file the child writes, with
// SIGXFSZ ignored so that the write itself fails with EFBIG. The child leaves through _exit, so
// nothing of the parent's test run is torn down twice.
inline int RunInChild(const std::function<int()>& body, rlim_t fileSizeLimit = 0) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = 99;
    try {
      if (fileSizeLimit > 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(98);
      }
      code = body();
    } catch (...) {
      code = 97;
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs body in a forked child and kills it with SIGKILL once body calls the function it is given
// (the point at which the kill should strike), or after timeout when that never happens. Returns
// whether the child died of that SIGKILL.
inline bool KillChildAt(const std::function<void(const std::function<void()>& reached)>& body,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  int channel[2];
  if (::pipe(channel) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(channel[0]);
    const int out = channel[1];
    try {
      body([out] {
        const char mark = 'k';
        if (::write(out, &mark, 1) == 1)
          for (;;) ::pause();
      });
    } catch (...) {
    }
    ::_exit(96);  // body ended without reaching its point
  }
  ::close(channel[1]);
  pollfd wait{channel[0], POLLIN, 0};
  char mark = 0;
  const bool reached =
      ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 && ::read(channel[0], &mark, 1) == 1;
  ::close(channel[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Kills a forked child that runs body (which should not end by itself) after delay; true when it
// died of the SIGKILL, false when it had ended before.
inline bool KillChildAfter(const std::function<void()>& body, std::chrono::milliseconds delay) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      body();
    } catch (...) {
    }
    ::_exit(96);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
