// The child of a crash run: a piece of work run in a forked process whose
// chosen mutating file call ends it, fails or tears (the platform's crash
// point), so that the test looks at the files the child left behind.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A power cut of the sector model that a crash run tries, and its name for
// a trace.
struct CrashSectorCut {
  std::string what;
  PLSectorCut cut;
};

// The sector cuts tried at crash point k: by turns nothing unflushed kept,
// a choice seeded by k, everything kept, and a seeded choice whose lost
// sectors read what freed blocks held, with one unit torn; `all` gives the
// four at every point, with two more seeds.
inline std::vector<CrashSectorCut> CrashSectorCuts(uint64_t k, bool all) {
  const uint64_t seed = k * 0x9E3779B97F4A7C15ull;
  std::vector<CrashSectorCut> cuts = {
      {"nothing kept", {0, 0, -1, 0, nullptr, nullptr}},
      {"seeded", {PL_CUT_SEED, seed, -1, 0, nullptr, nullptr}},
      {"everything kept", {0, ~uint64_t(0), -1, 0, nullptr, nullptr}},
      {"seeded, stale, torn",
       {PL_CUT_SEED | PL_CUT_STALE, seed + 1, int32_t(k % 8), int32_t(k % 511) + 1, nullptr, nullptr}},
  };
  if (!all) return {cuts[k % cuts.size()]};
  cuts.push_back({"seeded again", {PL_CUT_SEED, seed + 2, -1, 0, nullptr, nullptr}});
  cuts.push_back({"seeded again, stale", {PL_CUT_SEED | PL_CUT_STALE, seed + 3, -1, 0, nullptr, nullptr}});
  return cuts;
}

// Runs `body` in a child that the power cut ends at its `at`-th mutating
// file call, the sector model choosing as `cut` says. The child's status.
inline int RunPowerCutChild(const std::function<int()> &body, uint64_t at, const PLSectorCut &cut) {
  return RunCrashChild(
      [&] {
        PLFileSetSectorCut(&cut);
        return body();
      },
      at, PL_CRASH_POWER_CUT, PL_POWER_SECTORS);
}
