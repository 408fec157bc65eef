// Stand-in for the platform's small system services: the computer and user
// names, the version record, the process's processor affinity and opening a
// document through the shell.
//
// Every answer comes from one process-wide model that tests configure: the
// names default to this machine's host and login names, the version answer
// to what the target platform tells a program that declares no particular
// version (NT 6.2, build 9200), the affinity masks to one bit per processor.
// PLSystemInfoReset puts every answer back to its default.
//
// Calls that can fail return 0 or the platform's error number, as the
// platform's last error would give it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system_errors.h"

// ---- Names

// Copies the computer name and its terminator into buffer, which has room for
// *size characters with the terminator. 0 with *size = the characters copied
// (terminator not counted); PL_ERROR_BUFFER_OVERFLOW with *size = the room
// needed (terminator counted) and nothing copied when the name does not fit;
// PL_ERROR_INVALID_PARAMETER for a null buffer or size.
int32_t PLGetComputerName(char *buffer, uint32_t *size);

// The same for the user name of the process, except that on success *size
// counts the terminator too, and a name that does not fit gives
// PL_ERROR_INSUFFICIENT_BUFFER.
int32_t PLGetUserName(char *buffer, uint32_t *size);

// Sets the name the queries answer, of any length (tests use names longer
// than any caller's room); null goes back to this machine's name.
void PLSetComputerName(const char *name);
void PLSetUserName(const char *name);

// ---- Version record

// The version record the system fills. Callers set `size` to the plain
// record's size (PL_VERSION_RECORD_SIZE) or to the extended one's
// (sizeof(PLVersionRecord)); the system fills only what that size covers.
struct PLVersionRecord {
  uint32_t size;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platformId;
  char servicePack[128];
  // The extended record adds these.
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;
  uint8_t reserved;
};
constexpr uint32_t PL_VERSION_RECORD_SIZE = 148;
static_assert(offsetof(PLVersionRecord, servicePackMajor) == PL_VERSION_RECORD_SIZE);
static_assert(sizeof(PLVersionRecord) == 156);

enum : uint32_t {
  PL_PLATFORM_WIN32S = 0,
  PL_PLATFORM_WINDOWS_9X = 1,
  PL_PLATFORM_NT = 2,
};

// Fills *record as far as record->size says. 0; PL_ERROR_INSUFFICIENT_BUFFER
// (and nothing filled) for a size the system does not take: one that is
// neither record's size, or the extended size on a system that knows only
// the plain record; PL_ERROR_INVALID_PARAMETER for a null record.
int32_t PLGetVersionEx(PLVersionRecord *record);

// What PLGetVersionEx answers. A system older than the extended record takes
// only the plain one; a system taking neither makes every query fail.
struct PLVersionAnswer {
  uint32_t platformId;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  bool takesPlainRecord;
  bool takesExtendedRecord;
};
// Sets the answer; null goes back to the default.
void PLSetVersionAnswer(const PLVersionAnswer *answer);

// ---- Processor affinity

typedef struct PLProcessRecord *PLProcess;

// The handle of the calling process.
PLProcess PLGetCurrentProcess();

// Lets `process` run only on the processors of `mask`. 0;
// PL_ERROR_INVALID_HANDLE for another process than the current one;
// PL_ERROR_INVALID_PARAMETER for an empty mask or one naming a processor the
// system does not have (the mask stays as it was).
int32_t PLSetProcessAffinityMask(PLProcess process, uintptr_t mask);
// The shape of PLSetProcessAffinityMask as a looked-up procedure has it.
typedef int32_t (*PLSetProcessAffinityMaskProc)(PLProcess process, uintptr_t mask);

// The current process's mask, and the system's (its processors).
uintptr_t PLProcessAffinityMask();
uintptr_t PLSystemAffinityMask();
// Sets the system's processors; the process mask becomes the same.
void PLSetSystemAffinityMask(uintptr_t mask);

// ---- Opening documents through the shell

enum : int32_t { PL_SHOW_NORMAL = 1, PL_SHOW = 5 };

// The request to the shell. Null texts are absent; a null verb is the file
// type's default action.
struct PLShellRequest {
  uint32_t mask;
  const char *verb;
  const char *file;
  const char *parameters;
  const char *directory;
  int32_t show;
};

// Starts the request's action on its file. 0; PL_ERROR_INVALID_PARAMETER for
// a null request or one without a file; else the error set by
// PLSetShellError. Every call is recorded.
int32_t PLShellExecute(const PLShellRequest *request);

// The error every following PLShellExecute answers (0: they succeed).
void PLSetShellError(int32_t error);

// What the last PLShellExecute was asked, with its texts copied; an absent
// text reads as not present.
struct PLShellRecord {
  uint32_t mask;
  bool hasVerb, hasFile, hasParameters, hasDirectory;
  std::string verb, file, parameters, directory;
  int32_t show;
};
// Calls since the last reset; *last (may be null) gets the last request.
size_t PLShellCalls(PLShellRecord *last);

// Every answer back to its default, the shell's record emptied.
void PLSystemInfoReset();
