// Special folders of the file access package: where the toolkit keeps its
// log and preference files, found (and by default made) by one call with
// request bits, the toolkit's resource folder, and a volume's free space.
//
// The Logs\ or Prefs\ folder lies under one of three bases:
// - the resource folder (FA_FOLDER_RESOURCES): the system's Common Files
//   folder plus Nv3Res\, where the folder lies inside the base;
// - the common application-data folder (FA_FOLDER_COMMON), else the
//   per-user one. The system gives these without a trailing backslash, and
//   the base's last part is taken as a name that Logs\ or Prefs\ replaces:
//   the folder lies beside the application-data folder, in its parent
//   (C:\Users\u\AppData\Roaming gives C:\Users\u\AppData\Prefs\). Existing
//   installations keep their files there. Only on version class
//   OS_CLASS_NT61 is the common base the literal C:\ProgramData\, which ends
//   in a backslash and so holds the folder (C:\ProgramData\Logs\).
// FA_FOLDER_DOCUMENTS asks for the user's Documents folder itself instead.
//
// Outcomes are kept as the package's last error, as every file access call.
#pragma once

#include <cstdint>

#include "toolkit/foundation/file_access.h"

enum FASpecialFolderFlags : int32_t {
  FA_FOLDER_DOCUMENTS = 0x80,    // the Documents folder itself, unless FA_FOLDER_RESOURCES
  FA_FOLDER_PREFS = 0x400,       // the Prefs\ folder (when FA_FOLDER_LOGS is not set)
  FA_FOLDER_LOGS = 0x1000,       // the Logs\ folder
  FA_FOLDER_COMMON = 0x4000,     // base: the common application data, else the per-user one
  FA_FOLDER_RESOURCES = 0x8000,  // base: the resource folder
  FA_FOLDER_TEST_ONLY = 0x10000, // only find the folder; do not make it
};

// Finds the folder the flags ask for (only their low 24 bits count) and,
// unless FA_FOLDER_TEST_ONLY, makes its last level when it is missing. 0 and
// the folder's spec (empty name) in *out. Otherwise *out is unchanged and the
// result is the failing step's error: General 4 when none of LOGS, PREFS and
// DOCUMENTS is set (or out is null); the resource folder's error; minus the
// system's error when it gives no base folder; General 4 when the path does
// not fit a spec; General 1 when only testing and the folder is missing; the
// folder creation's error (Local OS -3 when the base itself is missing).
ErrorCode FAGetSpecialFolder(int32_t flags, FAFileSpec *out);

// Writes the resource folder's path into buffer (size bytes, NUL counted):
// the registry's Common Files folder, a backslash when it lacks one, then
// "Nv3Res\". 0; minus the system's error when the registry has no such
// value; General 18 when the path and its NUL do not fit (the buffer then
// holds an empty text); General 4 for a null buffer or a size below 1.
ErrorCode FAGetResourceFolder(char *buffer, int32_t size);

// The free and the total space, in kilobytes, of the volume that holds the
// spec's file or folder (outs may be null); each is capped at 0xFFFFFFFF. 0;
// General 4 for a bad spec; minus the system's error (Local OS -3 for a drive
// that is not there, -53 for a network path).
ErrorCode FAGetDiskFree(const FAFileSpec *spec, uint32_t *freeKB, uint32_t *totalKB);
