// Menus, accelerator tables and the scripted dialog responder of the window model.
//
// Menus are records of items (text, command or submenu, state); a menu bar
// is a menu set on a window. A submenu belongs to the menu holding it:
// destroying or deleting from the holder destroys it, removing does not.
// The system menu of a window keeps its command list (platform/window_system.h)
// and, beside it, a state per command. Accelerator tables copy their entries.
// Message boxes and the open, save and folder dialogs never wait for a person:
// each takes the next answer a test scripted (a default when none is left)
// and every request is logged with what it was given. PLWindowSystemReset
// forgets all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window_system.h"

typedef struct PLMenuRecord *PLMenu;
typedef struct PLAccelRecord *PLAccel; // an accelerator table

// ---- Menus

// Item flags and states.
enum : uint32_t {
  PL_MF_BYCOMMAND = 0,
  PL_MF_ENABLED = 0,
  PL_MF_UNCHECKED = 0,
  PL_MF_GRAYED = 1,
  PL_MF_DISABLED = 2,
  PL_MF_CHECKED = 8,
  PL_MF_POPUP = 0x10,
  PL_MF_END = 0x80, // in a menu template: the last item of its level
  PL_MF_BYPOSITION = 0x400,
  PL_MF_SEPARATOR = 0x800,
};
constexpr uint32_t PL_MENU_NONE = 0xFFFFFFFFu; // a state or check answer for no such item

PLMenu PLCreateMenu();
PLMenu PLCreatePopupMenu();
bool PLIsMenu(PLMenu menu);
// Destroys the menu and its submenus. 1; 0 for an unknown menu.
int32_t PLDestroyMenu(PLMenu menu);
// Appends, or inserts before the item at `position` (0-based; past the end
// appends), an item: with PL_MF_POPUP `idOrPopup` is the submenu, else the
// command; PL_MF_SEPARATOR has no text; the state bits (grey, disabled,
// checked) are kept. 1; 0 for an unknown menu or submenu.
int32_t PLAppendMenu(PLMenu menu, uint32_t flags, uintptr_t idOrPopup, const char *text);
int32_t PLInsertMenu(PLMenu menu, uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text);
// Replaces the item (by command, or by position with PL_MF_BYPOSITION) as
// PLAppendMenu would make it; a submenu it held is destroyed unless it is the
// new one. 1; 0 when there is no such item.
int32_t PLModifyMenu(PLMenu menu, uint32_t item, uint32_t flags, uintptr_t idOrPopup, const char *text);
// Takes the item out: Delete destroys its submenu, Remove keeps it. 1; 0.
int32_t PLDeleteMenu(PLMenu menu, uint32_t item, uint32_t flags);
int32_t PLRemoveMenu(PLMenu menu, uint32_t item, uint32_t flags);
// The item count; -1 for an unknown menu.
int32_t PLGetMenuItemCount(PLMenu menu);
// The command of the item at the position: PL_MENU_NONE for a submenu or no item.
uint32_t PLGetMenuItemID(PLMenu menu, int32_t position);
// The submenu at the position, or null.
PLMenu PLGetSubMenu(PLMenu menu, int32_t position);
// Copies the item's text (at most size - 1 bytes and a NUL): its length; 0
// when there is no such item.
int32_t PLGetMenuString(PLMenu menu, uint32_t item, char *buffer, int32_t size, uint32_t flags);
// The item's state bits (grey, disabled, checked, popup, separator);
// PL_MENU_NONE when there is no such item.
uint32_t PLGetMenuState(PLMenu menu, uint32_t item, uint32_t flags);
// Sets the grey and disabled bits from `flags`: the bits before, or
// PL_MENU_NONE when there is no such item.
uint32_t PLEnableMenuItem(PLMenu menu, uint32_t item, uint32_t flags);
// Sets or clears the check: the check before (PL_MF_CHECKED or 0), or PL_MENU_NONE.
uint32_t PLCheckMenuItem(PLMenu menu, uint32_t item, uint32_t flags);

// Sets the window's menu bar (null takes it off). 1; 0 for an unknown
// window or menu.
int32_t PLSetMenu(PLWindow window, PLMenu menu);
PLMenu PLGetMenu(PLWindow window);
// Redraws the bar. 1; 0 for an unknown window. Tests count the redraws.
int32_t PLDrawMenuBar(PLWindow window);
int32_t PLMenuBarRedraws(PLWindow window);

// Loads a menu template resource (type "#4") of the module: u16 version 0,
// u16 header size 0, then items: u16 flags; u16 command unless
// PL_MF_POPUP; the text in UTF-16LE up to a zero unit (units above 0xFF
// read as '?'); a popup's own items follow it; PL_MF_END ends a level. A new
// menu; null with 1814 (no resource) or 1812 (a malformed template).
PLMenu PLLoadMenu(PLInstance instance, const char *name);
// The parser behind it, on any bytes: a new menu, or null when they are not
// a whole template.
PLMenu PLMenuFromTemplate(const void *bytes, uint32_t size);
// Menus alive now.
int32_t PLLiveMenus();

// The system menu as items: `revert` puts the default commands back with
// every item enabled. The window's item count; -1 for an unknown window.
int32_t PLGetSystemMenu(PLWindow window, bool revert);
// The state bits of the system-menu item at the position; PL_MENU_NONE when none.
uint32_t PLGetSystemMenuState(PLWindow window, int32_t position);
// Sets the grey and disabled bits of the item at the position: the bits
// before, or PL_MENU_NONE.
uint32_t PLEnableSystemMenuItem(PLWindow window, int32_t position, uint32_t flags);

// Accelerators: flags (PL_FVIRTKEY, PL_FSHIFT, PL_FCONTROL, PL_FALT), the key
// (a virtual key with PL_FVIRTKEY, else a character) and the command.
enum : uint8_t { PL_FVIRTKEY = 1, PL_FSHIFT = 4, PL_FCONTROL = 8, PL_FALT = 0x10 };
struct PLAccelEntry {
  uint8_t flags;
  uint16_t key;
  uint16_t command;
};
// A table of copies of the entries; null for a count below 1 or null entries.
PLAccel PLCreateAcceleratorTable(const PLAccelEntry *entries, int32_t count);
// 1; 0 for an unknown table.
int32_t PLDestroyAcceleratorTable(PLAccel table);
// Copies at most `room` entries (out may be null): the table's count; 0 for
// an unknown table.
int32_t PLCopyAcceleratorTable(PLAccel table, PLAccelEntry *out, int32_t room);
// A key-down whose key and Shift, Ctrl and Alt state match a virtual-key
// entry sends the window PL_WM_COMMAND with 0x10000 | command: 1; else 0.
int32_t PLTranslateAccelerator(PLWindow window, PLAccel table, const PLMessage *message);
int32_t PLLiveAcceleratorTables();

// ---- The scripted dialog responder

enum PLDialogKind : int32_t {
  PL_DIALOG_MESSAGE_BOX = 1,
  PL_DIALOG_OPEN = 2,
  PL_DIALOG_SAVE = 3,
  PL_DIALOG_FOLDER = 4,
};

// Message-box styles and answers.
enum : uint32_t {
  PL_MB_OK = 0,
  PL_MB_OKCANCEL = 1,
  PL_MB_ABORTRETRYIGNORE = 2,
  PL_MB_YESNOCANCEL = 3,
  PL_MB_YESNO = 4,
  PL_MB_RETRYCANCEL = 5,
  PL_MB_ICONSTOP = 0x10,
  PL_MB_ICONQUESTION = 0x20,
  PL_MB_ICONEXCLAMATION = 0x30,
  PL_MB_ICONINFORMATION = 0x40,
  PL_MB_DEFBUTTON2 = 0x100,
  PL_MB_DEFBUTTON3 = 0x200,
};
enum : int32_t {
  PL_IDOK = 1,
  PL_IDCANCEL = 2,
  PL_IDABORT = 3,
  PL_IDRETRY = 4,
  PL_IDIGNORE = 5,
  PL_IDYES = 6,
  PL_IDNO = 7
};

// The open and save dialogs' record.
enum : uint32_t {
  PL_OFN_HIDEREADONLY = 0x4,
  PL_OFN_SHOWHELP = 0x10,
  PL_OFN_ENABLEHOOK = 0x20,
  PL_OFN_FILEMUSTEXIST = 0x1000,
  PL_OFN_EXPLORER = 0x80000,
};
typedef intptr_t (*PLDialogHookProc)(PLWindow dialog, uint32_t message, uintptr_t first, intptr_t second);
struct PLOpenFileName {
  PLWindow owner;
  const char *filter; // pairs of texts, each NUL-terminated, ended by one more NUL
  uint32_t filterIndex;
  char *file; // the name in and out
  uint32_t fileSize;
  char *fileTitle; // the name without its folder, out
  uint32_t fileTitleSize;
  const char *initialFolder;
  const char *title;
  uint32_t flags;
  uint16_t fileOffset;    // out: where the name starts in `file`
  uint16_t fileExtension; // out: where its extension starts (0 for none)
  PLDialogHookProc hook;
};
// Browsing for a folder.
enum : uint32_t { PL_BIF_RETURNONLYFSDIRS = 1, PL_BIF_STATUSTEXT = 4 };
enum : uint32_t { PL_BFFM_INITIALIZED = 1, PL_BFFM_SELCHANGED = 2 };
typedef int32_t (*PLBrowseCallback)(PLWindow dialog, uint32_t message, const char *path, intptr_t data);
struct PLBrowseInfo {
  PLWindow owner;
  const char *title;
  uint32_t flags;
  PLBrowseCallback callback;
  intptr_t data;
};

// What a test scripts for the next dialog of the kind: the button
// (message box), or chosen 1 / 0 with the path (a full path for open, save
// and folder), the filter index the person chose (0 keeps the dialog's), and
// an extended error code given with chosen 0. For a folder, an empty path
// with chosen 1 stands for a chosen item that has no file-system path.
struct PLDialogAnswer {
  PLDialogKind kind;
  int32_t result;
  std::string path;
  uint32_t filterIndex;
  uint32_t extendedError;
};
void PLScriptDialog(const PLDialogAnswer &answer);
// Answers not yet taken.
int32_t PLScriptedDialogsLeft();

// One logged request: what the program passed (the filter with its NULs),
// and, for the save dialog, each name offered to its hook with the hook's
// verdict; for a folder, the selection and status texts its callback set.
struct PLDialogRequest {
  PLDialogKind kind;
  PLWindow owner;
  std::string text;    // a message box's text
  std::string caption; // its caption, or the dialog's title
  uint32_t style;      // message-box style, or the dialog's flags
  std::string filter;
  uint32_t filterIndex;
  std::string initialFolder;
  std::string initialName;
  std::vector<std::string> offered; // names the save hook saw
  std::vector<int32_t> refused;     // 1 where the hook refused the name
  std::string selection;            // folder: the selection the callback set
  std::string status;               // folder: the last status text
  int32_t answer;                   // what the call returned
};
int32_t PLDialogRequestCount();
bool PLGetDialogRequest(int32_t index, PLDialogRequest *out);

// A message box: the scripted button, else the default button of the style.
int32_t PLMessageBox(PLWindow owner, const char *text, const char *caption, uint32_t style);
// The open and save dialogs: 1 when a file was chosen (its path in `file`,
// cut to fileSize - 1, offsets and title set, and the filter index), 0 when
// cancelled or failed (PLCommDlgExtendedError tells which). A save dialog
// with a hook offers each scripted name to it with the message
// "commdlg_FileNameOK" while the dialog window exists; a refusal (window
// word 0 set to 1) takes the next scripted save answer, and none left
// cancels.
int32_t PLGetOpenFileName(PLOpenFileName *record);
int32_t PLGetSaveFileName(PLOpenFileName *record);
uint32_t PLCommDlgExtendedError();
// Folder browsing: the callback sees PL_BFFM_INITIALIZED, then
// PL_BFFM_SELCHANGED with the chosen path. 1 and the path (at most size - 1
// bytes) when chosen; 0 when cancelled; -1 when the chosen item has no path.
int32_t PLBrowseForFolder(const PLBrowseInfo *info, char *path, int32_t size);
// For the callback: sets the selection or the status text. 1; 0 outside a browse.
int32_t PLBrowseSetSelection(PLWindow dialog, const char *path);
int32_t PLBrowseSetStatusText(PLWindow dialog, const char *text);

// Forgets menus, accelerator tables, system-menu states, scripts and the log
// (PLWindowSystemReset calls it).
void PLMenuModelReset();
