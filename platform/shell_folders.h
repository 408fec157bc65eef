// Stand-in for the shell's special folders: the per-user and the common
// application-data folders and the user's Documents folder.
//
// Each is a Windows path on a drive of the file stand-in, so a test that maps
// drive C: to a temporary folder has them there. The defaults are those of an
// installed system for the user of the process (PLGetUserName):
//   PL_CSIDL_APPDATA         C:\Users\<user>\AppData\Roaming
//   PL_CSIDL_COMMON_APPDATA  C:\ProgramData
//   PL_CSIDL_PERSONAL        C:\Users\<user>\Documents
// The paths come without a trailing backslash, as the system gives them.
// Asking for a path touches no file, except on drive C:'s default folder
// (see local_file.h), where a default path's folders are made when they are
// asked for, as an installed system has them; PLMakeSpecialFolders makes the
// folders that an installed system has.
#pragma once

#include <cstdint>

#include "platform/system_errors.h"

enum : int32_t {
  PL_CSIDL_PERSONAL = 0x05,
  PL_CSIDL_APPDATA = 0x1A,
  PL_CSIDL_COMMON_APPDATA = 0x23,
};

constexpr int32_t PL_MAX_PATH = 260; // the room callers give a folder path, NUL counted

// Copies the folder's path and its NUL into buffer (size bytes). 0;
// PL_ERROR_INSUFFICIENT_BUFFER (nothing written) when it does not fit;
// PL_ERROR_INVALID_PARAMETER for a null buffer or an unknown folder id;
// PL_ERROR_FILE_NOT_FOUND for a folder a test took away (PLSetSpecialFolder
// with an empty path).
int32_t PLGetSpecialFolderPath(int32_t folder, char *buffer, int32_t size);

// Sets the path the query answers: null goes back to the default, an empty
// text makes the query fail as on a system without that folder.
void PLSetSpecialFolder(int32_t folder, const char *path);

// Makes every special folder with the folders above it, and the Common Files
// folder that the registry names, on their drives: 0, or the first error of
// the file stand-in (a folder that exists already is no error).
int32_t PLMakeSpecialFolders();

// Every path back to its default.
void PLSpecialFoldersReset();
