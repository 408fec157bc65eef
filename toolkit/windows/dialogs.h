// Alerts, file dialogs and file-type lists: the toolkit's modal questions.
//
// An alert box takes Mac-style flag bits and answers Mac-style results. The
// open dialog (which can also choose a folder) and the save dialog take their
// filters from a type list, a small self-contained list of (file type,
// description, extension) entries in a buffer of the caller's. The save
// dialog checks the name typed before it lets the dialog close. All texts the
// user sees are Italian, in Windows-1252.
//
// The open and save dialogs share one process-wide dialog record, which the
// save check reads while its dialog is open: dialogs are never nested. All of
// it runs on the event loop's thread.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/file_tools.h"

// OSAlertFlags: the beep, the buttons, the icon and the default button.
enum OSAlertFlags : uint32_t {
  OS_ALERT_BEEP = 1,
  OS_ALERT_OK_CANCEL = 4,
  OS_ALERT_RETRY_CANCEL = 8,
  OS_ALERT_YES_NO = 16,
  OS_ALERT_YES_NO_CANCEL = 32,
  OS_ALERT_CAUTION = 0x100, // exclamation icon, as 0x200
  OS_ALERT_NOTE = 0x400,    // information icon, as 0x800
  OS_ALERT_QUESTION = 0x1000,
  OS_ALERT_STOP = 0x2000,
  OS_ALERT_NO_DEFAULT = 0x10000, // keeps the first button the default
  OS_ALERT_DEFAULT_2 = 0x20000,
  OS_ALERT_DEFAULT_3 = 0x40000,
};
// Alert results.
enum : int32_t {
  OS_ALERT_RESULT_OK = 1,
  OS_ALERT_RESULT_NO = 2,
  OS_ALERT_RESULT_RETRY = 4,
  OS_ALERT_RESULT_CANCEL = 8,
  OS_ALERT_RESULT_YES = 257,
};

constexpr int32_t OS_ALERT_TEXT_MAX = 512; // characters of a formatted message
constexpr int32_t OS_PATH_SIZE = 260;
constexpr int32_t OS_OPEN_FILTER_SIZE = 288; // the open dialog's filter area
constexpr int32_t OS_SAVE_FILTER_SIZE = 272; // the save dialog's
constexpr int32_t GR_TYPE_LIST_MAX = 65535;  // a type list's largest buffer

// The list that stands for "every file" in the dialogs.
#define GR_TYPE_LIST_ALL_FILES (reinterpret_cast<const void *>(intptr_t{-1}))
// An extension argument of GRTypeListAdd that asks for the type's own.
#define GR_TYPE_EXTENSION_OF_TYPE (reinterpret_cast<const char *>(intptr_t{-1}))

// The dialogs' result, owned by the caller.
struct OSFileReply {
  int32_t chosen; // 1 a file was chosen, 0 cancelled
  uint32_t zero;
  int32_t filterIndex; // 1-based, 0 none
  uint32_t fileType;   // the type of that filter's entry, 0 none
  FAFileSpec spec;
};

// Shows a message box owned by the current port's window with an empty
// caption: the message formatted with the toolkit's printf engine (cut to
// OS_ALERT_TEXT_MAX characters), the buttons, icon and default of the OSAlertFlags.
// The result above for OK, No, Retry, Cancel and Yes; any other button as
// the box answers it.
int32_t OSAlert(uint32_t flags, int32_t unused, const char *format, ...);

// A type list lies in the caller's buffer of at most GR_TYPE_LIST_MAX bytes,
// numbers little-endian: this head, then u32 type[capacity], u16
// offset[capacity] (from the buffer's start to the entry's strings), then
// the strings (description and extension, each NUL-terminated) from the
// front. The routines below take the buffer as it lies.
struct GRTypeList {
  uint16_t total;    // the buffer's size
  uint16_t free;     // bytes left in the string area
  uint16_t capacity; // entries
  uint16_t count;
};
static_assert(sizeof(GRTypeList) == 8, "a type list's head is 8 bytes");

// Zero-fills the buffer and writes the head. The free bytes; General 18 for a
// size below 8 + 6 x capacity or above GR_TYPE_LIST_MAX, or a negative
// capacity; General 4 for a null buffer.
ErrorCode GRTypeListInit(void *buffer, int32_t size, int32_t capacity);
// Adds an entry; a null description or extension is empty, and
// GR_TYPE_EXTENSION_OF_TYPE makes the extension from the type (its fourth
// character kept). The new count; General 3 when the list is full; General
// 18 when the strings do not fit; General 4 for a null list or a head that
// does not hold together.
ErrorCode GRTypeListAdd(void *list, uint32_t type, const char *description, const char *extension,
                        const FATypeExtension *table);
// Reads entry n; each output may be null, the texts are written with a NUL
// within their sizes. 0; General 6 for a null list; General 27 for the
// every-file list; General 3 for n outside 1..capacity; General 1 for n above
// the count; General 18, nothing written, when a text does not fit its
// output; General 4 for a head or an offset that does not hold together.
ErrorCode GRTypeListGet(const void *list, int32_t n, uint32_t *type, char *description, int32_t descriptionSize,
                        char *extension, int32_t extensionSize);

// Builds the dialogs' filter into buffer[0..size-1]: per entry its
// description (or "Files di tipo " and the type's four characters when empty)
// and "*." with its extension, each NUL-terminated, and a final NUL. A null
// list gives the empty filter (two NULs), the every-file list the one pair
// "Tutti i file (*;*.)" and "*;*.". An entry that does not fit is left out
// with every one after it (so filter indexes keep naming list entries), and
// the filter always ends with its double NUL. The length written, the final
// NUL counted; General 18 when not even the first entry fits (the empty
// filter is written when size is at least 2); General 4 for a null buffer.
ErrorCode OSBuildFileFilter(char *buffer, int32_t size, const void *list);

// The folder dialog's request: its title, the folder first selected (null:
// the current folder) and the 260-byte buffer the chosen path goes into.
struct OSBrowseRequest {
  const char *title;
  const char *initialFolder;
  char *name;
};
// Shows the folder chooser. 0 and the path with a final backslash (added when
// its length is 1 to 258 and it has none); General 7 when cancelled; General
// 1 when the chosen item has no path; General 4 for a null request or buffer.
ErrorCode OSBrowseFolder(const OSBrowseRequest *request);
// The chooser's callback: selects the request's folder when it opens and
// shows the selected path as its status text. 0.
int32_t OSBrowseFolderCallback(PLWindow dialog, uint32_t message, const char *path, intptr_t data);

// The open dialog; option bit 1 shows the folder chooser instead (the reply's
// spec is then the folder with its final backslash, filter index and type 0).
// The filter comes from `list`, the first folder from `folder` (may be null).
// The menu bar is disabled while it is open. A dialog failure is shown as
// "CommDlgExtendedError: 0x%08.8x". The reply's chosen (1 or 0); the filter
// index and type are those of the first entry whose extension equals the
// chosen name's, without regard to case (0 when none).
int32_t OSGetOpenFile(OSFileReply *reply, const FAFileSpec *folder, const void *list, uint32_t options,
                      const char *title);
// The save dialog with the default name (may be null), whose names go
// through OSCheckSaveFileName before it closes. The reply's chosen; its filter
// index and type are the dialog's filter and that entry's type (0 when the
// index names no entry).
int32_t OSGetSaveFile(OSFileReply *reply, const FAFileSpec *folder, const void *list, uint32_t unused,
                      const char *title, const char *defaultName);
// The two without a folder.
int32_t OSGetOpenFileSimple(OSFileReply *reply, const void *list, uint32_t options, const char *title);
int32_t OSGetSaveFileSimple(OSFileReply *reply, const void *list, uint32_t unused, const char *title,
                            const char *defaultName);
// Copies the reply's spec. 0; General 4 for a null argument.
ErrorCode OSGetReplySpec(const OSFileReply *reply, FAFileSpec *spec);

// The save dialog's hook: the registered "commdlg_FileNameOK" message goes to
// OSCheckSaveFileName; every other message answers 0.
intptr_t OSSaveFileHook(PLWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
// Checks the name typed in the open save dialog: a name with an extension is
// refused ("Non si pu\xF2 aggiungere una estensione al nome"); otherwise the
// current filter's extension is added and, when that file exists, the person
// is asked whether to replace it (anything but Yes refuses). 1 refuses (also
// set as the dialog's message result), 0 accepts (the name with its extension
// replaces the dialog's name).
int32_t OSCheckSaveFileName(PLWindow dialog);
