// The child of a crash run: a piece of work run in a forked process whose
// chosen mutating file call ends it, fails or tears (the platform's crash
// point), so that the test looks at the files the child left behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "platform/local_file.h"

// Runs `body` in a forked child whose `at`-th mutating file call from the
// start of `body` does what `kind` says with `value` (PLFileCrashAt;
// PL_CRASH_NONE sets no crash point, and the body may set its own). Returns
// the child's exit status: PL_CRASH_STATUS when a crash ended it, else what
// `body` returned (0..255); -1 when the child could not be started or did
// not exit by itself (a signal: an assert, a sanitizer's report).
inline int RunCrashChild(const std::function<int()> &body, uint64_t at, int32_t kind, int32_t value) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    PLFileCrashAt(at, kind, value);
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
