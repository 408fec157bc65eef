// The launch-document list: the document paths named on the program's
// command line, which the shell keeps for the program to open, take over or
// check.
//
// Paths are recognised by their drive letter ("X:") and may hold blanks or
// be written between double quotes. The list is one movable block: a u32
// entry count, then APPLaunchDoc entries. The shell's application record
// keeps its handle and a copy of the count; the shell owns it until a caller
// takes it with APPTakeLaunchDocuments. Everything runs on the event loop's
// thread.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/memory.h"

constexpr int32_t APP_MAX_LAUNCH_DOCUMENTS = 64; // taken from one command line

// Status flags of an entry.
enum : uint32_t {
  APP_LAUNCH_FILE = 1,
  APP_LAUNCH_FOLDER = 2,
  APP_LAUNCH_INFO_FLAG4 = 4, // the file information's flag 4
  APP_LAUNCH_ERROR = 0x80000000u,
};

#pragma pack(push, 2)
struct APPLaunchDoc {
  uint32_t status;
  int32_t error; // of the last check
  FAFileInfo info;
  FAFileSpec spec;
};
#pragma pack(pop)
static_assert(sizeof(APPLaunchDoc) == 356, "a launch document is 356 bytes");

// One path found on a command line: where it starts and how long it is,
// quotes and trailing blanks left out.
struct APPLaunchToken {
  int32_t start;
  int32_t length;
};

// Finds the paths of a command line of `length` bytes (-2: NUL-terminated),
// scanning from its end: each path runs from its drive letter to the start of
// the next token holding a colon (words without one join the path to their
// left), its trailing blanks dropped; a token opening with a quote is a
// quoted path, which ends at its closing quote. At most
// APP_MAX_LAUNCH_DOCUMENTS, the ones nearest the end. Fills at most `room`
// tokens, in command-line order. The
// count found; General 4 for a null line with a length, or a negative length
// other than -2.
ErrorCode APPScanLaunchPaths(const char *line, int32_t length, APPLaunchToken *out, int32_t room);

// Parses the command line and, when it names at least one path, replaces the
// shell's list with them (a file that exists carries the spelling of its
// name on disk). 0; General 2, leaving no list, when the list cannot be
// allocated. A line without paths leaves the old list as it is.
ErrorCode APPParseLaunchDocuments(const char *commandLine);
// Frees the shell's list and allocates an empty one with room for n entries
// (below 0 counts as 0). 0; General 2 without memory.
ErrorCode APPClearLaunchDocuments(int32_t n);
// Copies the entry to the end of the shell's list, growing it by one entry
// when full. 0 (also when the shell has no list); the memory package's
// error; General 4 for a null entry.
ErrorCode APPAddLaunchDocument(const APPLaunchDoc *entry);
// The entry count of a locked list; 0 for null.
int32_t APPCountLaunchDocuments(const void *list);
// The address of entry n (1-based) of a locked list, or null for n outside 1..count.
APPLaunchDoc *APPLaunchDocumentPtr(void *list, int32_t n);
// Copies entry n into *entry. 0; General 6 for a null handle; General 3 for n
// outside 1..count; General 4 for a null entry or a list whose count passes
// its block.
ErrorCode APPGetLaunchDocument(MemHandle list, int32_t n, APPLaunchDoc *entry);
// Hands the shell's list to the caller, who then owns it (null when there is
// none); the shell's list is empty afterwards. The count.
int32_t APPTakeLaunchDocuments(MemHandle *out);
// Reads each entry's file information: on failure the entry gets
// APP_LAUNCH_ERROR and the error, on success error 0 and status 4, 2 or 1
// (information flag 4, folder, file). The first error, or 0; General 6 for a
// null handle.
ErrorCode APPCheckLaunchDocuments(MemHandle list);
