// The toolkit's modal questions: alert boxes, the open and save dialogs and their file-type lists.

#include "toolkit/windows/dialogs.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "platform/window_menus.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/smallstrings.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/menus.h"

// The head is 8 bytes, so for a list of capacity c the types start at byte 8, the offsets at 8 +
// 4c and the strings at 8 + 6c.
static constexpr int32_t kTypeListHead = int32_t(sizeof(GRTypeList));
// The caption is read into kTitleMax + 1 bytes and then used as the title of the check's own
// message boxes.
static constexpr int32_t kTitleMax = 32; // characters of a save dialog's caption

// The dialogs' one record, which the save check reads while its dialog is open.
static PLOpenFileName gDialog;

// The message buffer starts zeroed, so a null format shows an empty box. Only the first button bit
// that is set counts, in the order tested: flags 4 | 16 give OK and Cancel.
int32_t OSAlert(uint32_t flags, int32_t, const char *format, ...) {
  char text[OS_ALERT_TEXT_MAX + 1] = {};
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    STRVFormat(text, OS_ALERT_TEXT_MAX, format, args);
    va_end(args);
  }
  // The beep sounds before the box opens, not after it is answered.
  if (flags & OS_ALERT_BEEP) PLMessageBeep(0xFFFFFFFFu);
  uint32_t style = PL_MB_OK;
  if (flags & OS_ALERT_OK_CANCEL)
    style = PL_MB_OKCANCEL;
  else if (flags & OS_ALERT_RETRY_CANCEL)
    style = PL_MB_RETRYCANCEL;
  else if (flags & OS_ALERT_YES_NO)
    style = PL_MB_YESNO;
  else if (flags & OS_ALERT_YES_NO_CANCEL)
    style = PL_MB_YESNOCANCEL;
  // Icon bits are tested in this order, so 0x100 together with OS_ALERT_QUESTION still gives the
  // exclamation icon.
  if (flags & (0x100 | 0x200))
    style |= PL_MB_ICONEXCLAMATION;
  else if (flags & (0x400 | 0x800))
    style |= PL_MB_ICONINFORMATION;
  else if (flags & OS_ALERT_QUESTION)
    style |= PL_MB_ICONQUESTION;
  else if (flags & OS_ALERT_STOP)
    style |= PL_MB_ICONSTOP;
  // OS_ALERT_NO_DEFAULT wins over DEFAULT_2 and DEFAULT_3; when no default bit is set, no default
  // style is added.
  if (!(flags & OS_ALERT_NO_DEFAULT)) {
    if (flags & OS_ALERT_DEFAULT_2)
      style |= PL_MB_DEFBUTTON2;
    else if (flags & OS_ALERT_DEFAULT_3)
      style |= PL_MB_DEFBUTTON3;
  }
  const int32_t answer = PLMessageBox(APPGetRecord()->port.window, text, "", style);
  // The platform's answers are mapped to the Mac-style results; any other answer is returned as
  // the box gave it.
  switch (answer) {
  case PL_IDOK: return OS_ALERT_RESULT_OK;
  case PL_IDNO: return OS_ALERT_RESULT_NO;
  case PL_IDRETRY: return OS_ALERT_RESULT_RETRY;
  case PL_IDCANCEL: return OS_ALERT_RESULT_CANCEL;
  case PL_IDYES: return OS_ALERT_RESULT_YES;
  default: return answer;
  }
}

// ---- Type lists

// Reads the head of a list and checks it against itself: the sizes fit in
// the total, the count in the capacity.
static bool ReadHead(const void *list, GRTypeList *head) {
  // The fields are read little-endian byte by byte, so the list lies the same way on any host.
  const uint8_t *b = static_cast<const uint8_t *>(list);
  head->total = BIOGetLE16(b);
  head->free = BIOGetLE16(b + 2);
  head->capacity = BIOGetLE16(b + 4);
  head->count = BIOGetLE16(b + 6);
  // Example: with capacity 4 the strings start at 8 + 24 = 32, so a total of 100 allows free up to
  // 68, and 68 means no strings yet.
  const int32_t strings = kTypeListHead + 6 * head->capacity;
  // Only the head is checked here; each entry's offset is checked when EntryStrings reads it.
  return strings <= head->total && head->free <= head->total - strings && head->count <= head->capacity;
}

static int32_t StringsStart(const GRTypeList &head) { return kTypeListHead + 6 * head.capacity; }

ErrorCode GRTypeListInit(void *buffer, int32_t size, int32_t capacity) {
  if (buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The total is stored in 16 bits, hence the upper bound. Capacity 4 needs a size of at least 32.
  if (capacity < 0 || size > GR_TYPE_LIST_MAX || capacity > GR_TYPE_LIST_MAX || size < kTypeListHead + 6 * capacity)
    return NV3_ERR_GEN_BAD_SIZE;
  // Zeroing leaves every unused offset at 0, which lies below the string area, so EntryStrings
  // refuses such an entry.
  memset(buffer, 0, size_t(size));
  uint8_t *b = static_cast<uint8_t *>(buffer);
  // Example: size 100 and capacity 4 leave 100 - 8 - 24 = 68 free bytes, and that number is the
  // non-negative result.
  const int32_t free = size - kTypeListHead - 6 * capacity;
  BIOPutLE16(b, uint16_t(size));
  BIOPutLE16(b + 2, uint16_t(free));
  BIOPutLE16(b + 4, uint16_t(capacity));
  BIOPutLE16(b + 6, 0);
  return free;
}

ErrorCode GRTypeListAdd(void *list, uint32_t type, const char *description, const char *extension,
                        const FATypeExtension *table) {
  GRTypeList head;
  // The every-file value is not a buffer, so it is refused before anything is read from it.
  if (list == nullptr || list == GR_TYPE_LIST_ALL_FILES || !ReadHead(list, &head)) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (head.capacity <= head.count) return NV3_ERR_GEN_BAD_INDEX;
  char made[16] = {};
  if (extension == GR_TYPE_EXTENSION_OF_TYPE) {
    STRTypeToExtension(type, made, sizeof made, STR_EXT_FOUR, table);
    extension = made;
  }
  if (description == nullptr) description = "";
  if (extension == nullptr) extension = "";
  // Both lengths are bounded by strnlen, so even a text without a NUL is never measured past 65535
  // bytes.
  const size_t dl = strnlen(description, GR_TYPE_LIST_MAX), el = strnlen(extension, GR_TYPE_LIST_MAX);
  // The two texts and their two NULs: description "Testo" and extension "txt" need 5 + 3 + 2 = 10
  // bytes.
  const size_t needed = 2 + dl + el;
  if (needed > size_t(head.free)) return NV3_ERR_GEN_BAD_SIZE;
  uint8_t *b = static_cast<uint8_t *>(list);
  // Strings are packed from the front, so the first free byte is total - free. With total 100 and
  // free 68 that is 32; after the 10 bytes above the next entry goes to 42.
  const int32_t offset = head.total - head.free;
  // Entry number count gets its type in the first array and its string offset in the second, both
  // at index count.
  BIOPutLE32(b + kTypeListHead + 4 * head.count, type);
  BIOPutLE16(b + kTypeListHead + 4 * head.capacity + 2 * head.count, uint16_t(offset));
  memcpy(b + offset, description, dl);
  b[offset + int32_t(dl)] = 0;
  memcpy(b + offset + int32_t(dl) + 1, extension, el);
  b[offset + int32_t(dl + 1 + el)] = 0;
  BIOPutLE16(b + 2, uint16_t(head.free - int32_t(needed)));
  BIOPutLE16(b + 6, uint16_t(head.count + 1));
  // The 1-based number of the new entry, which is also the new count.
  return head.count + 1;
}

// The two strings of entry n (0-based), checked to end inside the used part
// of the string area.
static bool EntryStrings(const uint8_t *b, const GRTypeList &head, int32_t n, const char **description,
                         const char **extension) {
  // Entry n's offset, from the second array.
  const int32_t offset = BIOGetLE16(b + kTypeListHead + 4 * head.capacity + 2 * n);
  const int32_t end = head.total - head.free;
  // The offset must lie in the used part of the string area, between its start and total - free.
  if (offset < StringsStart(head) || offset >= end) return false;
  // Both NUL searches stop at the end of the used strings, so a damaged entry cannot lead reading
  // into free or foreign bytes.
  const void *first = memchr(b + offset, 0, size_t(end - offset));
  if (first == nullptr) return false;
  const uint8_t *second = static_cast<const uint8_t *>(first) + 1;
  if (second >= b + end || memchr(second, 0, size_t(b + end - second)) == nullptr) return false;
  *description = reinterpret_cast<const char *>(b + offset);
  *extension = reinterpret_cast<const char *>(second);
  return true;
}

// A null output always fits. Otherwise the text and its NUL must fit: "txt" needs a size of at
// least 4.
static bool FitsIn(const char *text, const char *out, int32_t size) {
  return out == nullptr || (size > 0 && strlen(text) < size_t(size));
}

ErrorCode GRTypeListGet(const void *list, int32_t n, uint32_t *type, char *description, int32_t descriptionSize,
                        char *extension, int32_t extensionSize) {
  // The order of the tests decides which error a bad call gets.
  if (list == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  if (list == GR_TYPE_LIST_ALL_FILES) return NV3_ERR_GEN_NO_COUNTER;
  GRTypeList head;
  if (!ReadHead(list, &head)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // n is 1-based. An n within the capacity but above the count gives General 1, not General 3.
  if (n < 1 || n > head.capacity) return NV3_ERR_GEN_BAD_INDEX;
  if (n > head.count) return NV3_ERR_GEN_NO_FIELD;
  const uint8_t *b = static_cast<const uint8_t *>(list);
  const char *d = nullptr, *e = nullptr;
  if (!EntryStrings(b, head, n - 1, &d, &e)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Both texts are checked before anything is written, so a refused call leaves every output
  // untouched.
  if (!FitsIn(d, description, descriptionSize) || !FitsIn(e, extension, extensionSize)) return NV3_ERR_GEN_BAD_SIZE;
  if (type != nullptr) *type = BIOGetLE32(b + kTypeListHead + 4 * (n - 1));
  if (description != nullptr) memcpy(description, d, strlen(d) + 1);
  if (extension != nullptr) memcpy(extension, e, strlen(e) + 1);
  return 0;
}

// Appends one pair with its NULs when it fits before the final NUL.
static bool PutPair(char *buffer, int32_t size, int32_t *at, const char *description, const char *pattern) {
  const size_t dl = strlen(description), pl = strlen(pattern);
  // The extra + 1 keeps a byte for the filter's final NUL. Example: at 0, "Testo" and "*.txt" need
  // 6 + 6 + 1 = 13 bytes.
  if (size_t(*at) + dl + 1 + pl + 1 + 1 > size_t(size)) return false;
  memcpy(buffer + *at, description, dl + 1);
  *at += int32_t(dl + 1);
  memcpy(buffer + *at, pattern, pl + 1);
  *at += int32_t(pl + 1);
  return true;
}

ErrorCode OSBuildFileFilter(char *buffer, int32_t size, const void *list) {
  if (buffer == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Below 2 bytes even the empty filter's two NULs do not fit.
  if (size < 2) return NV3_ERR_GEN_BAD_SIZE;
  int32_t at = 0;
  int32_t wanted = 0, written = 0;
  if (list == GR_TYPE_LIST_ALL_FILES) {
    wanted = 1;
    written = PutPair(buffer, size, &at, "Tutti i file (*;*.)", "*;*.") ? 1 : 0;
  } else if (list != nullptr) {
    GRTypeList head;
    if (!ReadHead(list, &head)) return NV3_ERR_GEN_BAD_ARGUMENT;
    const uint8_t *b = static_cast<const uint8_t *>(list);
    wanted = head.count;
    // Pairs are written in list order, so filter index k names entry k.
    for (int32_t n = 0; n < head.count; ++n) {
      const char *d = nullptr, *e = nullptr;
      if (!EntryStrings(b, head, n, &d, &e)) return NV3_ERR_GEN_BAD_ARGUMENT;
      char description[GR_TYPE_LIST_MAX + 1];
      // An entry without a description gets a text made from its type instead.
      if (*d == 0)
        STRFormat(description, sizeof description - 1, "Files di tipo %R", BIOGetLE32(b + kTypeListHead + 4 * n));
      else
        memcpy(description, d, strlen(d) + 1);
      // The "*." prefix, an extension of at most GR_TYPE_LIST_MAX bytes (it lies inside the list)
      // and a NUL.
      char pattern[GR_TYPE_LIST_MAX + 3];
      memcpy(pattern, "*.", 2);
      memcpy(pattern + 2, e, strlen(e) + 1);
      // Later entries stay out too, so that a filter index names its entry.
      if (!PutPair(buffer, size, &at, description, pattern)) break;
      ++written;
    }
  }
  // Nothing written: an extra NUL makes the two NULs. After pairs, the one NUL below follows the
  // last pattern's NUL, in the byte PutPair kept free.
  if (at == 0) buffer[at++] = 0; // the empty filter is two NULs
  buffer[at++] = 0;
  // The buffer still holds a usable filter; only the result reports that no entry fit.
  if (wanted > 0 && written == 0) return NV3_ERR_GEN_BAD_SIZE;
  // Example: "Testo\0*.txt\0\0" gives 13.
  return at;
}

// ---- The folder chooser

int32_t OSBrowseFolderCallback(PLWindow dialog, uint32_t message, const char *path, intptr_t data) {
  // data is the request pointer that OSBrowseFolder put into the browse info.
  const OSBrowseRequest *request = reinterpret_cast<const OSBrowseRequest *>(data);
  if (message == PL_BFFM_INITIALIZED) {
    char current[OS_PATH_SIZE] = {};
    const char *first = request != nullptr ? request->initialFolder : nullptr;
    if (first == nullptr || *first == 0) {
      // A current-folder path that does not fit in 260 bytes is dropped, leaving an empty
      // selection text.
      if (PLFileFullPath(".", current, sizeof current, nullptr) >= int32_t(sizeof current)) current[0] = 0;
      first = current;
    }
    PLBrowseSetSelection(dialog, first);
  } else if (message == PL_BFFM_SELCHANGED && path != nullptr) {
    PLBrowseSetStatusText(dialog, path);
  }
  return 0;
}

ErrorCode OSBrowseFolder(const OSBrowseRequest *request) {
  if (request == nullptr || request->name == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The chooser is owned by the application's frame, and the request travels to the callback as
  // its data.
  const PLBrowseInfo info = {APPGetRecord()->frame, request->title, PL_BIF_RETURNONLYFSDIRS | PL_BIF_STATUSTEXT,
                             OSBrowseFolderCallback, reinterpret_cast<intptr_t>(request)};
  char path[OS_PATH_SIZE] = {};
  const int32_t result = PLBrowseForFolder(&info, path, sizeof path);
  // 0 means cancelled (General 7); a negative result means the chosen item has no path (General
  // 1).
  if (result == 0) return NV3_ERR_GEN_STOPPED;
  if (result < 0) return NV3_ERR_GEN_NO_FIELD;
  size_t length = strlen(path);
  // Up to 258 characters, so that the added backslash and the NUL still fit in 260 bytes.
  // "C:\Data" becomes "C:\Data\"; a path already ending in a backslash stays as it is.
  if (length >= 1 && length <= 258 && path[length - 1] != '\\') {
    path[length++] = '\\';
    path[length] = 0;
  }
  memcpy(request->name, path, length + 1);
  return 0;
}

// ---- Open and save

static void ClearReply(OSFileReply *reply) { memset(reply, 0, sizeof *reply); }

// The initial folder's path, empty without a spec.
static void FolderPath(const FAFileSpec *folder, char *path) {
  path[0] = 0;
  // An empty path leaves the dialog's initial folder null.
  if (folder != nullptr && FASpecToPath(folder, path, OS_PATH_SIZE, FA_PART_DRIVE | FA_PART_FOLDER) < 0) path[0] = 0;
}

// Runs a dialog on the shared record with the menu bar disabled around it,
// and shows a dialog failure.
static int32_t RunDialog(bool save) {
  MemHandle bar = APPGetRecord()->menuBar;
  // The menu state built here before the dialog is handed back to MNUUpdateSystemMenu once it
  // closes.
  MNUMenuState *state = bar != nullptr ? MNUBuildSystemMenu(bar, nullptr, 1) : nullptr;
  const int32_t chosen = save ? PLGetSaveFileName(&gDialog) : PLGetOpenFileName(&gDialog);
  if (state != nullptr) MNUUpdateSystemMenu(bar, state, -1);
  const uint32_t error = PLCommDlgExtendedError();
  // A plain cancel reports error 0, so only a real failure shows the alert.
  if (chosen == 0 && error != 0) OSAlert(0, 0, "CommDlgExtendedError: 0x%08.8x", error);
  return chosen;
}

int32_t OSGetOpenFile(OSFileReply *reply, const FAFileSpec *folder, const void *list, uint32_t options,
                      const char *title) {
  if (reply == nullptr) return 0;
  // The reply is cleared first, so every early return leaves zeros in it.
  ClearReply(reply);
  char name[OS_PATH_SIZE] = {};
  char initial[OS_PATH_SIZE];
  FolderPath(folder, initial);
  // Option bit 1 runs the folder chooser; the filter index and type stay 0 from the clearing.
  if (options & 1) {
    const OSBrowseRequest request = {title, initial[0] != 0 ? initial : nullptr, name};
    if (OSBrowseFolder(&request) < 0) return 0;
    reply->chosen = FAMakeSpec(&reply->spec, name, 1) >= 0 ? 1 : 0;
    return reply->chosen;
  }
  char filter[OS_OPEN_FILTER_SIZE];
  OSBuildFileFilter(filter, sizeof filter, list); // an empty filter still runs the dialog
  // Each dialog starts from an empty record, so nothing is left over from the previous one.
  gDialog = PLOpenFileName{};
  gDialog.owner = APPGetRecord()->frame;
  gDialog.filter = filter;
  gDialog.filterIndex = 1;
  gDialog.file = name;
  gDialog.fileSize = sizeof name;
  gDialog.initialFolder = initial[0] != 0 ? initial : nullptr;
  gDialog.title = title;
  gDialog.flags = PL_OFN_HIDEREADONLY | PL_OFN_SHOWHELP | PL_OFN_FILEMUSTEXIST;
  const int32_t chosen = RunDialog(false);
  // The extension's offset in the name is read before the record is cleared; 0 means the name has
  // none.
  const uint16_t extensionAt = gDialog.fileExtension;
  // The record is cleared again so that it keeps no pointers to this function's local buffers
  // after it returns.
  gDialog = PLOpenFileName{};
  if (chosen == 0 || FAMakeSpec(&reply->spec, name, 1) < 0) return 0;
  reply->chosen = 1;
  if (list == nullptr || list == GR_TYPE_LIST_ALL_FILES || extensionAt == 0) return 1;
  GRTypeList head;
  if (!ReadHead(list, &head)) return 1;
  // The first entry whose extension matches wins: "a.TXT" matches an entry "txt".
  for (int32_t n = 1; n <= head.count; ++n) {
    uint32_t type = 0;
    char extension[GR_TYPE_LIST_MAX + 1];
    // An entry that cannot be read is skipped rather than ending the search.
    if (GRTypeListGet(list, n, &type, nullptr, 0, extension, sizeof extension) < 0) continue;
    if (strcasecmp(extension, name + extensionAt) == 0) {
      reply->filterIndex = n;
      reply->fileType = type;
      break;
    }
  }
  return 1;
}

int32_t OSGetSaveFile(OSFileReply *reply, const FAFileSpec *folder, const void *list, uint32_t, const char *title,
                      const char *defaultName) {
  if (reply == nullptr) return 0;
  ClearReply(reply);
  char name[OS_PATH_SIZE] = {};
  char fileTitle[OS_PATH_SIZE] = {};
  char initial[OS_PATH_SIZE];
  FolderPath(folder, initial);
  if (defaultName != nullptr) {
    // A longer default name is cut to 259 characters.
    const size_t n = strnlen(defaultName, OS_PATH_SIZE - 1);
    memcpy(name, defaultName, n);
    name[n] = 0;
  }
  char filter[OS_SAVE_FILTER_SIZE];
  OSBuildFileFilter(filter, sizeof filter, list);
  // The hook looks up the same message name to recognise the dialog's name check.
  PLRegisterWindowMessage("commdlg_FileNameOK");
  gDialog = PLOpenFileName{};
  gDialog.owner = APPGetRecord()->frame;
  gDialog.filter = filter;
  gDialog.filterIndex = 1;
  gDialog.file = name;
  gDialog.fileSize = sizeof name;
  gDialog.fileTitle = fileTitle;
  gDialog.fileTitleSize = sizeof fileTitle;
  gDialog.initialFolder = initial[0] != 0 ? initial : nullptr;
  gDialog.title = title;
  // With the hook installed, every name passes through OSCheckSaveFileName before the dialog
  // closes.
  gDialog.flags = PL_OFN_EXPLORER | PL_OFN_ENABLEHOOK | PL_OFN_SHOWHELP | PL_OFN_HIDEREADONLY;
  gDialog.hook = OSSaveFileHook;
  const int32_t chosen = RunDialog(true);
  // The filter chosen last, read before the record is cleared.
  const uint32_t filterIndex = gDialog.filterIndex;
  gDialog = PLOpenFileName{};
  if (chosen == 0 || FAMakeSpec(&reply->spec, name, 1) < 0) return 0;
  reply->chosen = 1;
  uint32_t type = 0;
  // An index past the entries (a filter cut short, a list that changed) names no type.
  if (filterIndex > 0 && list != nullptr && list != GR_TYPE_LIST_ALL_FILES &&
      GRTypeListGet(list, int32_t(filterIndex), &type, nullptr, 0, nullptr, 0) == 0) {
    reply->filterIndex = int32_t(filterIndex);
    reply->fileType = type;
  }
  return 1;
}

int32_t OSGetOpenFileSimple(OSFileReply *reply, const void *list, uint32_t options, const char *title) {
  return OSGetOpenFile(reply, nullptr, list, options, title);
}

int32_t OSGetSaveFileSimple(OSFileReply *reply, const void *list, uint32_t unused, const char *title,
                            const char *defaultName) {
  return OSGetSaveFile(reply, nullptr, list, unused, title, defaultName);
}

// The spec is copied even when nothing was chosen; it then holds the zeros of the cleared reply.
ErrorCode OSGetReplySpec(const OSFileReply *reply, FAFileSpec *spec) {
  if (reply == nullptr || spec == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  memcpy(spec, &reply->spec, sizeof *spec);
  return 0;
}

// Every other message answers 0, which leaves the dialog's own handling as it is.
intptr_t OSSaveFileHook(PLWindow dialog, uint32_t message, uintptr_t, intptr_t) {
  if (message != PLRegisterWindowMessage("commdlg_FileNameOK")) return 0;
  return OSCheckSaveFileName(dialog);
}

// The extension of the filter pair at the 1-based index: its pattern's text
// after the first '.', empty when there is none.
static void FilterExtension(const char *filter, uint32_t index, char *out, size_t size) {
  out[0] = 0;
  if (filter == nullptr || index < 1) return;
  const char *at = filter;
  // The walk ends at the empty description that begins the final NUL. Example: in
  // "Testo\0*.txt\0\0", index 1 gives "txt"; an index past the pairs leaves the output empty.
  for (uint32_t pair = 1; *at != 0; ++pair) {
    const char *pattern = at + strlen(at) + 1;
    if (pair == index) {
      const char *dot = strchr(pattern, '.');
      if (dot != nullptr) {
        // A longer extension is cut to size - 1 characters.
        const size_t n = std::min(strlen(dot + 1), size - 1);
        memcpy(out, dot + 1, n);
        out[n] = 0;
      }
      return;
    }
    at = pattern + strlen(pattern) + 1;
  }
}

static int32_t Refuse(PLWindow dialog) {
  // Stores 1 as the dialog's message result, which refuses the name, and returns 1 as well.
  PLSetWindowLongPtr(dialog, 0, 1);
  return 1;
}

int32_t OSCheckSaveFileName(PLWindow dialog) {
  // Without the save dialog's record nothing is checked and the name is accepted.
  if (gDialog.file == nullptr || gDialog.fileSize == 0) return 0;
  char caption[kTitleMax + 1] = {};
  PLGetWindowText(dialog, caption, sizeof caption);
  const char *name = gDialog.file;
  if (STRExtensionToType(name, -2, 0, 0, nullptr, 0, nullptr) != 0) {
    PLMessageBox(dialog, "Non si pu\xF2 aggiungere una estensione al nome", caption, PL_MB_ICONEXCLAMATION);
    return Refuse(dialog);
  }
  char extension[16];
  FilterExtension(gDialog.filter, gDialog.filterIndex, extension, sizeof extension);
  char work[OS_PATH_SIZE];
  const size_t length = strnlen(name, gDialog.fileSize);
  // A name too long for the work buffer is refused instead of being cut.
  if (length >= sizeof work) return Refuse(dialog);
  memcpy(work, name, length);
  work[length] = 0;
  // A filter without an extension ("*;*.") leaves the name as typed.
  if (extension[0] != 0 && strchr(extension, '*') == nullptr && strlen(extension) <= 4) {
    // The extension is turned into a type, and the name with that type's extension is written into
    // work.
    const uint32_t type = STRTextToFourCC(extension, -2, 0);
    if (STRExtensionToType(name, -2, STR_EXT_DROP | STR_EXT_APPEND | STR_EXT_TYPE_AS_TEXT, type, work, sizeof work,
                           nullptr) == 0 &&
        strlen(work) == length)
      return Refuse(dialog); // the name with its extension does not fit
  }
  FAFileSpec spec;
  // Whether the file exists is checked on the name with its extension, which is also the name
  // shown in the question.
  if (FAMakeSpec(&spec, work, 1) >= 0 && FAExists(&spec) > 0) {
    char question[OS_PATH_SIZE + 64];
    STRFormat(question, sizeof question - 1, "%s File gi\xE0 esistente.\nSostituire il File?", work);
    // Any answer but Yes refuses the name, so the dialog stays open.
    if (PLMessageBox(dialog, question, caption, PL_MB_YESNO | PL_MB_ICONEXCLAMATION) != PL_IDYES) return Refuse(dialog);
  }
  // The extended name and its NUL must fit in the dialog's own buffer.
  if (strlen(work) >= gDialog.fileSize) return Refuse(dialog);
  // This writes into OSGetSaveFile's name buffer, so the reply's spec is built from the extended
  // name.
  memcpy(gDialog.file, work, strlen(work) + 1);
  return 0;
}
