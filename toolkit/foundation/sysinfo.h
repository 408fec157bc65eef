// Small services of the operating system: the computer and user names, the
// modifier keys held down now, a class for the system's version, the process's
// processor affinity, a sleep counted in ticks and opening a document with
// the program the shell gives its type.
#pragma once

#include <cstdint>

// The class of the system's version. Other packages compare these numbers.
enum OSVersionClass : int32_t {
  OS_CLASS_UNKNOWN = -1, // the version could not be read, or is not one below
  OS_CLASS_WIN32S = 1,   // the 32-bit layer over a 16-bit system
  OS_CLASS_9X_OLD = 2,   // 9x platform, 4.0 or lower
  OS_CLASS_9X = 3,       // 9x platform, 4.x with a minor number, or above 4
  OS_CLASS_NT4 = 4,      // NT platform, 4 or lower
  OS_CLASS_NT50 = 5,     // NT 5.0
  OS_CLASS_NT51 = 6,     // NT 5.1 and 5.2
  OS_CLASS_NT60 = 7,     // NT 6.0
  OS_CLASS_NT61 = 8,     // NT 6.1 and every later 6.x
};

// Modifier keys held down, as OSGetAsyncModifiers reports them. Not the
// event loop's modifier word, whose bits differ.
enum OSModifierBits : int32_t {
  OS_MOD_SHIFT = 1, // either Shift
  OS_MOD_ALT = 4,   // either Alt
  OS_MOD_CTRL = 8,  // either Ctrl
  OS_MOD_RIGHT_SHIFT = 32,
  OS_MOD_RIGHT_ALT = 64,
  OS_MOD_RIGHT_CTRL = 128,
};

// Copies the computer name into buffer, cut to size - 1 characters and
// terminated; the buffer is zero-filled for size bytes first. The number of
// characters copied; -1 when the system gives no name of at most 31
// characters (the buffer is then empty), and -1 with nothing written for a
// null buffer or a size below 1.
int32_t OSGetComputerName(char *buffer, int32_t size);

// The same for the user name of the process; names of up to 63 characters.
int32_t OSGetUserName(char *buffer, int32_t size);

// The modifier keys held down at this moment, as OSModifierBits.
int32_t OSGetAsyncModifiers();

// Reads the system's version: *versionClass its OSVersionClass, *major and
// *minor the numbers the system reported (each pointer may be null). 0; -1
// when the system gives no version, and then nothing is written.
int32_t OSGetVersionClass(int32_t *versionClass, int32_t *major, int32_t *minor);

// Restricts the process to the processors of `mask`, on version classes
// OS_CLASS_NT4 and OS_CLASS_NT50 only. 0 when done, and at once on any other
// class or when the version cannot be read; -1 the system refused the mask;
// -2 the system library lacks the call; -3 the system library did not load.
int32_t OSSetCPUAffinity(uintptr_t mask);

// Sleeps n ticks of 1/60 second: n x 100 / 6 milliseconds, rounded down (1
// tick 16 ms, 60 ticks 1000 ms). Always 0. No tick count sleeps forever: n of
// 0 or below sleeps 0 ms, and the longest sleep is 2^32 - 2 ms (49.7 days).
int32_t OSSleepTicks(int32_t n);

// Opens the file at `path` with its type's default action, shown normally.
// 0; minus the system's error number when it fails (-87 for a null or empty
// path).
int32_t OSShellExecute(const char *path);
