// The launch-document list: the document paths named on the program's command line.

#include "toolkit/windows/launch_docs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/windows/app_record.h"

static constexpr int32_t kListHead = 4;
static constexpr int32_t kEntry = int32_t(sizeof(APPLaunchDoc));

ErrorCode APPScanLaunchPaths(const char *line, int32_t length, APPLaunchToken *out, int32_t room) {
  if (length == -2) length = line != nullptr ? int32_t(strnlen(line, INT32_MAX)) : 0;
  if (length < 0 || (line == nullptr && length > 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  APPLaunchToken found[APP_MAX_LAUNCH_DOCUMENTS];
  int32_t count = 0;
  int32_t end = length; // the current token's end
  for (int32_t i = length - 1; i >= 0; --i) {
    if (line[i] != ':') continue;
    int32_t start = i;
    while (start > 0 && line[start - 1] != ' ')
      --start;
    int32_t tokenStart = start, tokenEnd = end;
    // A token is quoted when it opens with a quote, whatever follows it on
    // the line: were the blank or the word after it to decide, a quoted path
    // followed by another path or a word would be lost. Its path ends at
    // the first quote after the colon (a file name holds none); what stands
    // between that quote and the next token is no part of it.
    if (line[start] == '"') {
      ++tokenStart;
      const void *close = memchr(line + i + 1, '"', size_t(end - (i + 1)));
      if (close != nullptr) tokenEnd = int32_t(static_cast<const char *>(close) - line);
    }
    while (tokenEnd > tokenStart && line[tokenEnd - 1] == ' ')
      --tokenEnd;
    if (i - tokenStart == 1 && isalpha(uint8_t(line[tokenStart])) && count < APP_MAX_LAUNCH_DOCUMENTS)
      found[count++] = APPLaunchToken{tokenStart, tokenEnd - tokenStart};
    // The next token ends where this one starts, before its opening quote.
    end = start;
    i = start; // the loop steps to the character before it
  }
  // Found from the end: hand them out in command-line order.
  for (int32_t k = 0; out != nullptr && k < count && k < room; ++k)
    out[k] = found[count - 1 - k];
  return count;
}

// The shell's list: its handle and count in the application record.
static MemHandle &ShellList() { return APPGetRecord()->launchDocuments; }

// The count of a list, checked against its block. -1 when it passes the block.
static int32_t CheckedCount(MemHandle list) {
  const int32_t size = MMGetHandleSize(list);
  if (size < kListHead) return -1;
  const uint32_t count = BIOGetLE32(MMLockHandle(list));
  MMUnlockHandle(list);
  if (count > uint32_t((size - kListHead) / kEntry)) return -1;
  return int32_t(count);
}

static void SetShellList(MemHandle list, int32_t count) {
  if (ShellList() != nullptr && ShellList() != list) MMDisposeHandle(ShellList());
  ShellList() = list;
  APPGetRecord()->launchCount = count;
}

// Builds one entry from a path: its spec, and when the file is found the
// name as the folder search spells it.
static bool MakeEntry(const char *path, int32_t length, APPLaunchDoc *entry) {
  memset(entry, 0, sizeof *entry);
  if (FAPathToSpec(&entry->spec, path, length, 1) < 0) return false;
  FAFolderScan scan;
  FAFileSpec folder = entry->spec;
  folder.name[0] = 0;
  if (entry->spec.name[0] != 0 && FAOpenFolderScan(&scan, &folder, entry->spec.name) >= 0) {
    FAFileSpec item;
    if (FANextFolderItem(&scan, &item) == 0) memcpy(entry->spec.name, item.name, sizeof item.name);
    FACloseFolderScan(&scan);
  }
  return true;
}

ErrorCode APPParseLaunchDocuments(const char *commandLine) {
  APPLaunchToken tokens[APP_MAX_LAUNCH_DOCUMENTS];
  const ErrorCode count = APPScanLaunchPaths(commandLine, -2, tokens, APP_MAX_LAUNCH_DOCUMENTS);
  if (count <= 0) return 0;
  MemHandle list = MMNewHandleClear(kListHead + kEntry * count);
  if (list == nullptr) {
    SetShellList(nullptr, 0);
    return NV3_ERR_GEN_NO_MEMORY;
  }
  uint8_t *at = static_cast<uint8_t *>(MMLockHandle(list));
  int32_t taken = 0;
  for (int32_t k = 0; k < count; ++k) {
    APPLaunchDoc entry;
    // A path too long for a spec cannot be named to the program: it is left out.
    if (!MakeEntry(commandLine + tokens[k].start, tokens[k].length, &entry)) continue;
    memcpy(at + kListHead + kEntry * taken++, &entry, sizeof entry);
  }
  BIOPutLE32(at, uint32_t(taken));
  MMUnlockHandle(list);
  SetShellList(list, taken);
  return 0;
}

ErrorCode APPClearLaunchDocuments(int32_t n) {
  if (n < 0) n = 0;
  if (n > APP_MAX_LAUNCH_DOCUMENTS * 1024) return NV3_ERR_GEN_NO_MEMORY;
  SetShellList(nullptr, 0);
  MemHandle list = MMNewHandleClear(kListHead + kEntry * n);
  if (list == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  SetShellList(list, 0);
  return 0;
}

ErrorCode APPAddLaunchDocument(const APPLaunchDoc *entry) {
  if (entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MemHandle list = ShellList();
  if (list == nullptr) return 0;
  const int32_t count = CheckedCount(list);
  if (count < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t needed = kListHead + kEntry * (count + 1);
  if (MMGetHandleSize(list) < needed) {
    const ErrorCode error = MMSetHandleSize(list, needed);
    if (error < 0) return error;
  }
  uint8_t *at = static_cast<uint8_t *>(MMLockHandle(list));
  memcpy(at + kListHead + kEntry * count, entry, sizeof *entry);
  BIOPutLE32(at, uint32_t(count + 1));
  MMUnlockHandle(list);
  APPGetRecord()->launchCount = count + 1;
  return 0;
}

int32_t APPCountLaunchDocuments(const void *list) { return list != nullptr ? int32_t(BIOGetLE32(list)) : 0; }

APPLaunchDoc *APPLaunchDocumentPtr(void *list, int32_t n) {
  if (list == nullptr || n < 1 || n > APPCountLaunchDocuments(list)) return nullptr;
  return reinterpret_cast<APPLaunchDoc *>(static_cast<uint8_t *>(list) + kListHead + kEntry * (n - 1));
}

ErrorCode APPGetLaunchDocument(MemHandle list, int32_t n, APPLaunchDoc *entry) {
  if (list == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  if (entry == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int32_t count = CheckedCount(list);
  if (count < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (n < 1 || n > count) return NV3_ERR_GEN_BAD_INDEX;
  memcpy(entry, APPLaunchDocumentPtr(MMLockHandle(list), n), sizeof *entry);
  MMUnlockHandle(list);
  return 0;
}

int32_t APPTakeLaunchDocuments(MemHandle *out) {
  MemHandle list = ShellList();
  const int32_t count = list != nullptr ? std::max(0, CheckedCount(list)) : 0;
  ShellList() = nullptr;
  APPGetRecord()->launchCount = 0;
  if (out != nullptr)
    *out = list;
  else if (list != nullptr)
    MMDisposeHandle(list);
  return count;
}

ErrorCode APPCheckLaunchDocuments(MemHandle list) {
  if (list == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  const int32_t count = CheckedCount(list);
  if (count < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  ErrorCode first = 0;
  void *locked = MMLockHandle(list);
  for (int32_t n = 1; n <= count; ++n) {
    APPLaunchDoc *entry = APPLaunchDocumentPtr(locked, n);
    FAFileInfo info = {};
    const ErrorCode error = FAGetFileInfo(&entry->spec, &info);
    if (error < 0) {
      entry->status = APP_LAUNCH_ERROR;
      entry->error = error;
      if (first == 0) first = error;
      continue;
    }
    entry->info = info;
    entry->error = 0;
    entry->status = (info.flags & 4) ? APP_LAUNCH_INFO_FLAG4 : (info.flags & 2) ? APP_LAUNCH_FOLDER : APP_LAUNCH_FILE;
  }
  MMUnlockHandle(list);
  return first;
}
