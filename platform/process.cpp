// Stand-in for ending the process: flushes the streams, runs the exit hook and exits with the status.

#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

static std::atomic<PLExitHook> gExitHook{nullptr};

void PLSetExitHook(PLExitHook hook) { gExitHook.store(hook); }

void PLExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  if (PLExitHook hook = gExitHook.load()) hook(status);
  std::_Exit(status);
}
