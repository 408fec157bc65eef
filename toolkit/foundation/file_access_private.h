// What the file access package's source files share and nobody else uses:
// file_access.cpp defines these, file_tools.cpp and special_folders.cpp call
// them too.
#pragma once

#include "toolkit/foundation/file_access.h"

// Keeps a call's outcome as the package's last error (0 for a success or a
// count) and passes it on.
ErrorCode FAKeepError(ErrorCode e);
// The path a system call gets. 0; General 4 for a spec whose texts run past
// their fields or whose drive is no letter; Local OS -206 when the path does
// not fit 255 characters (it is never cut: a cut path names another file).
ErrorCode FASysPath(const FAFileSpec *spec, char (&path)[FA_PATH_MAX + 1]);
// Creates a file of a fresh name in the folder of `spec` and opens it for
// reading and writing into the caller's record. 0, or the error with nothing
// left behind and the record's magic cleared.
ErrorCode FACreateBeside(const FAFileSpec *spec, FAFile *file);
// Closes the record's system file; the handle is gone either way.
ErrorCode FACloseSystemFile(FAFile *file);
bool FAIsRecord(const FAFile *file);
// A spec whose texts end within their fields and whose drive is a letter or 0.
bool FASoundSpec(const FAFileSpec *spec);
// Kilobytes of `clusters` clusters of `clusterBytes` bytes, rounded down and
// capped at 0xFFFFFFFF. Multiplied before dividing, so that a volume with
// fewer than 1024 clusters free does not read as empty.
uint32_t FAClustersToKB(uint64_t clusterBytes, uint32_t clusters);
