// Special folders of the file access package: the log and preference folders, the resource folder, free space.

#include "toolkit/foundation/special_folders.h"

#include <cstring>

#include "platform/local_file.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "toolkit/foundation/file_access_private.h"
#include "toolkit/foundation/sysinfo.h"

// Room for the resource path in FindBase; a longer path makes FAGetResourceFolder fail with
// General 18.
static constexpr int32_t kResourceRoom = 255; // the room the resource folder's path gets
static constexpr char kResourceFolder[] = "Nv3Res\\";

// Takes the base path as a file path and puts `sub` in place of its name:
// a base without a trailing backslash loses its last part.
static ErrorCode SpecBeside(FAFileSpec *spec, const char *base, const char *sub) {
  // Any FAMakeSpec failure is reported as General 4.
  if (FAMakeSpec(spec, base, 1) != 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::strcpy(spec->name, sub);
  return FAResolveSpec(spec, nullptr, nullptr, nullptr);
}

// The system folder's path, with room left for a backslash.
static ErrorCode SystemFolder(int32_t folder, char (&path)[PL_MAX_PATH + 1]) {
  // Only PL_MAX_PATH bytes are offered, which leaves the array's last byte for the backslash
  // FindBase may append. A nonzero system error comes back negated.
  if (int32_t e = PLGetSpecialFolderPath(folder, path, PL_MAX_PATH)) return -e;
  return 0;
}

static ErrorCode FindBase(int32_t flags, FAFileSpec *spec) {
  // FA_FOLDER_LOGS wins over FA_FOLDER_PREFS. FA_FOLDER_RESOURCES is tested first, so it overrides
  // FA_FOLDER_DOCUMENTS.
  const char *sub = (flags & FA_FOLDER_LOGS) ? "Logs\\" : "Prefs\\";
  if (flags & FA_FOLDER_RESOURCES) {
    char base[kResourceRoom];
    if (ErrorCode e = FAGetResourceFolder(base, sizeof base)) return e;
    return SpecBeside(spec, base, sub);
  }
  int32_t versionClass = OS_CLASS_UNKNOWN;
  OSGetVersionClass(&versionClass, nullptr, nullptr);
  char path[PL_MAX_PATH + 1];
  if (flags & FA_FOLDER_DOCUMENTS) {
    if (ErrorCode e = SystemFolder(PL_CSIDL_PERSONAL, path)) return e;
    const size_t length = std::strlen(path);
    // Without a trailing backslash, FAMakeSpec would take the last part as a name; adding one
    // keeps the whole Documents path as the folder. An empty path becomes a lone backslash.
    if (length == 0 || path[length - 1] != '\\') std::strcpy(path + length, "\\");
    return FAMakeSpec(spec, path, 1) == 0 ? 0 : NV3_ERR_GEN_BAD_ARGUMENT;
  }
  const bool common = (flags & FA_FOLDER_COMMON) != 0;
  if (common && versionClass == OS_CLASS_NT61) return SpecBeside(spec, "C:\\ProgramData\\", sub);
  if (ErrorCode e = SystemFolder(common ? PL_CSIDL_COMMON_APPDATA : PL_CSIDL_APPDATA, path)) return e;
  return SpecBeside(spec, path, sub);
}

ErrorCode FAGetSpecialFolder(int32_t flags, FAFileSpec *out) {
  // Bits above the low 24 are dropped before any test.
  flags &= 0xFFFFFF;
  if (out == nullptr || !(flags & (FA_FOLDER_LOGS | FA_FOLDER_PREFS | FA_FOLDER_DOCUMENTS)))
    return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT);
  // spec and found are locals, so *out changes only on success.
  FAFileSpec spec;
  if (ErrorCode e = FindBase(flags, &spec)) return FAKeepError(e);
  FAFileSpec found;
  if (flags & FA_FOLDER_TEST_ONLY) {
    // Any failure of the existence test becomes General 1.
    if (FAFolderExists(&spec, &found) != 0) return FAKeepError(NV3_ERR_GEN_NO_FIELD);
  } else {
    if (ErrorCode e = FACreateFolder(&spec, 1, &found)) return FAKeepError(e);
  }
  *out = found;
  // Success also goes through FAKeepError, so 0 is kept as the last error.
  return FAKeepError(0);
}

ErrorCode FAGetResourceFolder(char *buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT);
  // got carries the buffer size in and the stored byte count out; strnlen below stays within it.
  uint32_t got = static_cast<uint32_t>(size);
  const int32_t e = PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, buffer, &got);
  // On any registry error the buffer is left empty.
  if (e != 0) buffer[0] = '\0';
  if (e == PL_ERROR_MORE_DATA) return FAKeepError(NV3_ERR_GEN_BAD_SIZE);
  if (e != 0) return FAKeepError(-e);
  // The registry keeps texts as they were stored, not always terminated.
  size_t length = strnlen(buffer, got);
  const size_t room = static_cast<size_t>(size);
  const bool addSlash = length == 0 || buffer[length - 1] != '\\';
  if (length + (addSlash ? 1 : 0) + std::strlen(kResourceFolder) + 1 > room) {
    buffer[0] = '\0';
    return FAKeepError(NV3_ERR_GEN_BAD_SIZE);
  }
  if (addSlash) buffer[length++] = '\\';
  // sizeof counts the terminator, so the NUL is copied too.
  std::memcpy(buffer + length, kResourceFolder, sizeof kResourceFolder);
  return FAKeepError(0);
}

ErrorCode FAGetDiskFree(const FAFileSpec *spec, uint32_t *freeKB, uint32_t *totalKB) {
  if (!FASoundSpec(spec)) return FAKeepError(NV3_ERR_GEN_BAD_ARGUMENT);
  // Resolving works on a copy, so the caller's spec keeps its contents.
  FAFileSpec s = *spec;
  if (ErrorCode e = FAResolveSpec(&s, nullptr, nullptr, nullptr)) return FAKeepError(e);
  char path[FA_PATH_MAX + 1];
  if (ErrorCode e = FASysPath(&s, path)) return FAKeepError(e);
  // The spec's drive, or the current folder's for a spec without one.
  char full[FA_PATH_MAX + 1];
  int32_t namePart = 0;
  // A relative path is completed from the current folder, which puts a drive letter in full[0]. A
  // zero result, or one above FA_PATH_MAX, counts as a path that is too long.
  const int32_t n = PLFileFullPath(path, full, sizeof full, &namePart);
  if (n <= 0 || n > FA_PATH_MAX) return FAKeepError(NV3_ERR_OS_PATH_TOO_LONG);
  // A path without a drive letter, such as a network path, has no drive to ask.
  if (full[1] != ':') return FAKeepError(-PL_ERROR_BAD_NETPATH);
  uint32_t sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  if (int32_t e = PLFileDiskFree(full[0], &sectors, &bytes, &freeClusters, &totalClusters)) return FAKeepError(-e);
  // Sectors times bytes gives the cluster size, computed in 64 bits so it cannot wrap: 8 x 512
  // gives 4096.
  const uint64_t cluster = uint64_t{sectors} * bytes;
  if (freeKB != nullptr) *freeKB = FAClustersToKB(cluster, freeClusters);
  if (totalKB != nullptr) *totalKB = FAClustersToKB(cluster, totalClusters);
  return FAKeepError(0);
}
