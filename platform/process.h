// Stand-in for ending the process.
#pragma once

// Called with the exit status just before the process ends (tests record it,
// a host flushes its logs). Null removes the hook.
typedef void (*PLExitHook)(int status);
void PLSetExitHook(PLExitHook hook);

// Flushes the standard streams, runs the exit hook and ends the process with
// `status`. The parent sees the low 8 bits of the status, as on POSIX.
[[noreturn]] void PLExitProcess(int status);
