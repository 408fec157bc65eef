// The window model's menus, accelerator tables and scripted dialogs that never wait for a person.

#include "platform/window_menus.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/module_end.h"
#include "platform/window_model_private.h"

using namespace windowmodel;

namespace {

// Keeps every menu, menu bar, system-menu state, accelerator table and scripted dialog answer in
// one MenuModel reached through MM(), and the public calls reach it only while holding the window
// model's lock. Menus are found by handle in a map. An item holds either a command or the handle
// of a submenu its holder owns, so destroying, deleting or modifying an item walks down through
// DestroyMenuTree. Templates are parsed level by level into new menus through the same append
// calls a program uses. Dialog calls take answers from the front of one shared script in order,
// fill the caller's records from them, and append a PLDialogRequest to the log that tests read
// back.
struct MenuItem {
  uint32_t state = 0; // PL_MF_GRAYED, PL_MF_DISABLED, PL_MF_CHECKED, PL_MF_POPUP, PL_MF_SEPARATOR
  uint32_t command = 0;
  // Handle of the owned submenu; it is nonzero only for popup items, which then carry no command.
  uintptr_t popup = 0;
  std::string text;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct MenuModel {
  // Every live menu keyed by its handle, submenus included, so PLLiveMenus counts them all.
  std::map<uintptr_t, Menu> menus;
  std::map<uintptr_t, uintptr_t> bars;                            // window -> menu
  std::map<uintptr_t, int32_t> barRedraws;                        // window -> count
  // Keyed by command rather than position, so two system-menu positions with the same command
  // share one state; an entry is created as 0 on first access.
  std::map<uintptr_t, std::map<uint32_t, uint32_t>> systemStates; // window -> command -> state
  std::map<uintptr_t, std::vector<PLAccelEntry>> accels;
  // Answers queued by PLScriptDialog, taken only from the front.
  std::deque<PLDialogAnswer> script;
  std::vector<PLDialogRequest> log;
  // Set by the open and save dialogs and reset at the start of each of their calls.
  uint32_t extendedError = 0;
  uintptr_t browseDialog = 0; // the folder dialog while its callback runs
};

} // namespace

// Guarded by the model's lock.
static MenuModel &MM() {
  static MenuModel *model = PLModuleRecord(new MenuModel);
  return *model;
}

// The item bits kept from caller flags besides popup and separator; template items keep only
// these.
static constexpr uint32_t kItemStateBits = PL_MF_GRAYED | PL_MF_DISABLED | PL_MF_CHECKED;
static constexpr int32_t kErrorMenuTemplate = 1812; // a resource that is not a valid template

static Menu *FindMenu(PLMenu menu) {
  auto found = MM().menus.find(Id(menu));
  return found == MM().menus.end() ? nullptr : &found->second;
}

// Erases the menu and, recursively, every submenu it holds; an unknown handle is ignored, which
// also ends the walk at a submenu already gone.
static void DestroyMenuTree(uintptr_t menu) {
  auto found = MM().menus.find(menu);
  if (found == MM().menus.end()) return;
  // Submenu handles are copied out first because erasing the entry frees the items being iterated.
  std::vector<uintptr_t> subs;
  for (const MenuItem &item : found->second.items)
    if (item.popup != 0) subs.push_back(item.popup);
  MM().menus.erase(found);
  for (uintptr_t sub : subs)
    DestroyMenuTree(sub);
}

// The handle comes from NewHandle on the window model, the same source accelerator tables and the
// folder dialog draw from.
static PLMenu NewMenu() {
  Model &m = M();
  Hold hold(m.lock);
  const uintptr_t h = NewHandle(m);
  MM().menus[h] = Menu{};
  return As<PLMenu>(h);
}

PLMenu PLCreateMenu() { return NewMenu(); }
PLMenu PLCreatePopupMenu() { return NewMenu(); }

bool PLIsMenu(PLMenu menu) {
  Hold hold(M().lock);
  return FindMenu(menu) != nullptr;
}

int32_t PLDestroyMenu(PLMenu menu) {
  Hold hold(M().lock);
  if (FindMenu(menu) == nullptr) return 0;
  DestroyMenuTree(Id(menu));
  // Bars that showed exactly this menu are dropped so PLGetMenu returns null for their windows;
  // the erase-or-advance step keeps the iterator valid.
  for (auto at = MM().bars.begin(); at != MM().bars.end();)
    at = at->second == Id(menu) ? MM().bars.erase(at) : std::next(at);
  return 1;
}

static bool MakeItem(uint32_t flags, uintptr_t idOrPopup, const char *text, MenuItem *out) {
  MenuItem item;
  // Only state, popup and separator bits survive, so a PL_MF_BYPOSITION passed to PLModifyMenu
  // never ends up in the item's state.
  item.state = flags & (kItemStateBits | PL_MF_POPUP | PL_MF_SEPARATOR);
  if (flags & PL_MF_POPUP) {
    // A popup must name an existing menu, otherwise the whole insert or modify fails with 0.
    if (MM().menus.count(idOrPopup) == 0) return false;
    item.popup = idOrPopup;
  } else {
    // The handle-sized argument is cut to 32 bits as a command.
    item.command = uint32_t(idOrPopup);
  }
  // Separators keep empty text even when text is given.
  if (!(flags & PL_MF_SEPARATOR) && text != nullptr) item.text = text;
  *out = item;
  return true;
}

int32_t PLInsertMenu(PLMenu menu, uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  Hold hold(M().lock);
  Menu *mn = FindMenu(menu);
  MenuItem item;
  if (mn == nullptr || !MakeItem(flags, idOrPopup, text, &item)) return 0;
  // Positions past the end append; PLAppendMenu passes 0xFFFFFFFF for that.
  const size_t at = std::min<size_t>(position, mn->items.size());
  mn->items.insert(mn->items.begin() + ptrdiff_t(at), item);
  return 1;
}

int32_t PLAppendMenu(PLMenu menu, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  return PLInsertMenu(menu, 0xFFFFFFFFu, flags, idOrPopup, text);
}

// The item named by command (searching submenus too, as the platform does)
// or by position; the menu holding it in *holder.
static MenuItem *FindItem(uintptr_t menu, uint32_t item, uint32_t flags, Menu **holder) {
  auto found = MM().menus.find(menu);
  if (found == MM().menus.end()) return nullptr;
  Menu &mn = found->second;
  // By position looks only at this menu's own items and can return popups and separators.
  if (flags & PL_MF_BYPOSITION) {
    if (item >= mn.items.size()) return nullptr;
    if (holder != nullptr) *holder = &mn;
    return &mn.items[item];
  }
  // Depth-first in item order, so a match inside a submenu listed before a matching item of this
  // menu wins; popups and separators never match a command.
  for (MenuItem &it : mn.items) {
    if (it.popup == 0 && !(it.state & PL_MF_SEPARATOR) && it.command == item) {
      if (holder != nullptr) *holder = &mn;
      return &it;
    }
    if (it.popup != 0) {
      MenuItem *inner = FindItem(it.popup, item, flags, holder);
      if (inner != nullptr) return inner;
    }
  }
  return nullptr;
}

int32_t PLModifyMenu(PLMenu menu, uint32_t item, uint32_t flags, uintptr_t idOrPopup, const char *text) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  MenuItem next;
  if (it == nullptr || !MakeItem(flags, idOrPopup, text, &next)) return 0;
  // The old submenu is remembered before the item is overwritten, and kept when the new item holds
  // the same one.
  const uintptr_t old = it->popup;
  *it = next;
  if (old != 0 && old != next.popup) DestroyMenuTree(old);
  return 1;
}

static int32_t TakeItem(PLMenu menu, uint32_t item, uint32_t flags, bool destroy) {
  Hold hold(M().lock);
  Menu *holder = nullptr;
  MenuItem *it = FindItem(Id(menu), item, flags, &holder);
  if (it == nullptr) return 0;
  // Read before the erase, which invalidates it.
  const uintptr_t popup = it->popup;
  // The index is the pointer's distance into the holder's items, valid because FindItem returns a
  // pointer into that vector.
  holder->items.erase(holder->items.begin() + (it - holder->items.data()));
  if (destroy && popup != 0) DestroyMenuTree(popup);
  return 1;
}

int32_t PLDeleteMenu(PLMenu menu, uint32_t item, uint32_t flags) { return TakeItem(menu, item, flags, true); }
int32_t PLRemoveMenu(PLMenu menu, uint32_t item, uint32_t flags) { return TakeItem(menu, item, flags, false); }

int32_t PLGetMenuItemCount(PLMenu menu) {
  Hold hold(M().lock);
  Menu *mn = FindMenu(menu);
  return mn != nullptr ? int32_t(mn->items.size()) : -1;
}

uint32_t PLGetMenuItemID(PLMenu menu, int32_t position) {
  Hold hold(M().lock);
  MenuItem *it = position < 0 ? nullptr : FindItem(Id(menu), uint32_t(position), PL_MF_BYPOSITION, nullptr);
  if (it == nullptr || it->popup != 0) return PL_MENU_NONE;
  return it->command;
}

PLMenu PLGetSubMenu(PLMenu menu, int32_t position) {
  Hold hold(M().lock);
  MenuItem *it = position < 0 ? nullptr : FindItem(Id(menu), uint32_t(position), PL_MF_BYPOSITION, nullptr);
  // Plain items yield null because their popup is 0.
  return it != nullptr ? As<PLMenu>(it->popup) : nullptr;
}

int32_t PLGetMenuString(PLMenu menu, uint32_t item, char *buffer, int32_t size, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return 0;
  // A null buffer or a size below 1 asks for the full text length without copying.
  if (buffer == nullptr || size < 1) return int32_t(it->text.size());
  // The copy stops at size - 1 bytes and its length is returned: text "Open" with size 3 copies
  // "Op" and returns 2.
  const size_t n = std::min(it->text.size(), size_t(size - 1));
  memcpy(buffer, it->text.data(), n);
  buffer[n] = 0;
  return int32_t(n);
}

uint32_t PLGetMenuState(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  return it != nullptr ? it->state : PL_MENU_NONE;
}

uint32_t PLEnableMenuItem(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return PL_MENU_NONE;
  const uint32_t before = it->state & (PL_MF_GRAYED | PL_MF_DISABLED);
  // Other bits of flags, such as PL_MF_BYPOSITION, are ignored, so passing neither grey nor
  // disabled enables the item.
  it->state = (it->state & ~(PL_MF_GRAYED | PL_MF_DISABLED)) | (flags & (PL_MF_GRAYED | PL_MF_DISABLED));
  return before;
}

uint32_t PLCheckMenuItem(PLMenu menu, uint32_t item, uint32_t flags) {
  Hold hold(M().lock);
  MenuItem *it = FindItem(Id(menu), item, flags, nullptr);
  if (it == nullptr) return PL_MENU_NONE;
  const uint32_t before = it->state & PL_MF_CHECKED;
  // The check is cleared unless flags carry PL_MF_CHECKED; the previous check comes back as 8 or
  // 0.
  it->state = (it->state & ~PL_MF_CHECKED) | (flags & PL_MF_CHECKED);
  return before;
}

int32_t PLSetMenu(PLWindow window, PLMenu menu) {
  Model &m = M();
  Hold hold(m.lock);
  // A null menu is allowed and takes the bar off; a non-null one must exist.
  if (Find(m, window) == nullptr || (menu != nullptr && FindMenu(menu) == nullptr)) return 0;
  if (menu == nullptr)
    MM().bars.erase(Id(window));
  else
    MM().bars[Id(window)] = Id(menu);
  return 1;
}

PLMenu PLGetMenu(PLWindow window) {
  Hold hold(M().lock);
  const auto found = MM().bars.find(Id(window));
  return found == MM().bars.end() ? nullptr : As<PLMenu>(found->second);
}

int32_t PLDrawMenuBar(PLWindow window) {
  Model &m = M();
  Hold hold(m.lock);
  if (Find(m, window) == nullptr) return 0;
  // Counts per window from 0; nothing is drawn.
  ++MM().barRedraws[Id(window)];
  return 1;
}

int32_t PLMenuBarRedraws(PLWindow window) {
  Hold hold(M().lock);
  const auto found = MM().barRedraws.find(Id(window));
  return found == MM().barRedraws.end() ? 0 : found->second;
}

int32_t PLLiveMenus() {
  Hold hold(M().lock);
  return int32_t(MM().menus.size());
}

// Reads one level of a template into `menu`; false when the bytes end
// before the level's last item or nest deeper than a menu reasonably does.
static bool ReadTemplateLevel(const uint8_t *bytes, uint32_t size, uint32_t *at, PLMenu menu, int32_t depth) {
  // Nesting deeper than 16 levels fails the whole parse.
  if (depth > 16) return false;
  for (;;) {
    // *at never exceeds size, so the unsigned difference cannot wrap; each read needs a whole
    // 16-bit little-endian unit.
    if (size - *at < 2) return false;
    const uint32_t flags = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
    *at += 2;
    uint32_t command = 0;
    if (!(flags & PL_MF_POPUP)) {
      if (size - *at < 2) return false;
      command = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
      *at += 2;
    }
    std::string text;
    // Text is UTF-16LE units up to a zero unit; units above 0xFF become '?' and the rest are kept
    // as one byte each.
    for (;;) {
      if (size - *at < 2) return false;
      const uint32_t unit = uint32_t(bytes[*at]) | uint32_t(bytes[*at + 1]) << 8;
      *at += 2;
      if (unit == 0) break;
      text.push_back(unit > 0xFF ? '?' : char(unit));
    }
    const uint32_t state = flags & kItemStateBits;
    // A popup's own items follow its text directly, so the nested level is read before the popup
    // is appended; on failure the partial submenu and its children are destroyed.
    if (flags & PL_MF_POPUP) {
      PLMenu sub = NewMenu();
      if (!ReadTemplateLevel(bytes, size, at, sub, depth + 1)) {
        PLDestroyMenu(sub);
        return false;
      }
      PLAppendMenu(menu, PL_MF_POPUP | state, Id(sub), text.c_str());
    } else if (command == 0 && text.empty()) {
      // A plain item with command 0 and no text, such as the six bytes 00 00 00 00 00 00, becomes
      // a separator and drops any state bits.
      PLAppendMenu(menu, PL_MF_SEPARATOR, 0, nullptr);
    } else {
      PLAppendMenu(menu, state, command, text.c_str());
    }
    // PL_MF_END closes this level after its item is appended; flags 0x80, command 5, text "A" and
    // the zero unit take eight bytes and end the level.
    if (flags & PL_MF_END) return true;
  }
}

PLMenu PLMenuFromTemplate(const void *bytes, uint32_t size) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  // At least the four header bytes and a version word of 0 are required.
  if (b == nullptr || size < 4 || (b[0] | b[1] << 8) != 0) return nullptr;
  const uint32_t header = uint32_t(b[2]) | uint32_t(b[3]) << 8;
  // The header size is checked against size - 4, which cannot underflow since size is at least 4,
  // so `at` starts within the bytes.
  if (header > size - 4) return nullptr;
  uint32_t at = 4 + header;
  // NewMenu, PLAppendMenu and PLDestroyMenu below take the lock again while this Hold is held.
  Hold hold(M().lock);
  PLMenu menu = NewMenu();
  if (!ReadTemplateLevel(b, size, &at, menu, 0)) {
    PLDestroyMenu(menu);
    return nullptr;
  }
  return menu;
}

PLMenu PLLoadMenu(PLInstance instance, const char *name) {
  Model &m = M();
  Hold hold(m.lock);
  PLResource found = PLFindResource(instance, name, "#4");
  if (found == nullptr) return nullptr;
  PLMenu menu = PLMenuFromTemplate(PLLoadResource(instance, found), PLSizeofResource(instance, found));
  // Only a template that fails to parse sets kErrorMenuTemplate; a missing resource already
  // returned null above.
  if (menu == nullptr) return Fail<PLMenu>(m, kErrorMenuTemplate, nullptr);
  return menu;
}

int32_t PLGetSystemMenu(PLWindow window, bool revert) {
  Model &m = M();
  Hold hold(m.lock);
  Window *w = Find(m, window);
  if (w == nullptr) return -1;
  if (revert) {
    // Reverting restores the default commands and drops all stored states, so every item then
    // reads 0.
    DefaultSystemMenu(*w);
    MM().systemStates.erase(Id(window));
  }
  return int32_t(w->systemMenu.size());
}

// The caller holds the lock. Returns the state slot of the command at the position, created as 0
// on first use; null for an unknown window or a position out of range.
static uint32_t *SystemItemState(PLWindow window, int32_t position) {
  Model &m = M();
  Window *w = Find(m, window);
  if (w == nullptr || position < 0 || size_t(position) >= w->systemMenu.size()) return nullptr;
  return &MM().systemStates[Id(window)][w->systemMenu[size_t(position)]];
}

uint32_t PLGetSystemMenuState(PLWindow window, int32_t position) {
  Hold hold(M().lock);
  const uint32_t *state = SystemItemState(window, position);
  return state != nullptr ? *state : PL_MENU_NONE;
}

uint32_t PLEnableSystemMenuItem(PLWindow window, int32_t position, uint32_t flags) {
  Hold hold(M().lock);
  uint32_t *state = SystemItemState(window, position);
  if (state == nullptr) return PL_MENU_NONE;
  // The previous state is returned whole, and the new one keeps only the grey and disabled bits of
  // flags.
  const uint32_t before = *state;
  *state = flags & (PL_MF_GRAYED | PL_MF_DISABLED);
  return before;
}

PLAccel PLCreateAcceleratorTable(const PLAccelEntry *entries, int32_t count) {
  Model &m = M();
  Hold hold(m.lock);
  // A null array or a count below 1 makes no table.
  if (entries == nullptr || count < 1) return Fail<PLAccel>(m, PL_ERROR_INVALID_PARAMETER, nullptr);
  const uintptr_t h = NewHandle(m);
  // The entries are copied, so the caller's array is not needed after the call.
  MM().accels[h].assign(entries, entries + count);
  return As<PLAccel>(h);
}

int32_t PLDestroyAcceleratorTable(PLAccel table) {
  Hold hold(M().lock);
  return MM().accels.erase(Id(table)) != 0 ? 1 : 0;
}

int32_t PLCopyAcceleratorTable(PLAccel table, PLAccelEntry *out, int32_t room) {
  Hold hold(M().lock);
  const auto found = MM().accels.find(Id(table));
  if (found == MM().accels.end()) return 0;
  // Copies the smaller of room and the table's count, and still returns the full count, so a call
  // with null out or room 0 sizes the buffer.
  for (int32_t i = 0; out != nullptr && i < room && size_t(i) < found->second.size(); ++i)
    out[i] = found->second[size_t(i)];
  return int32_t(found->second.size());
}

int32_t PLTranslateAccelerator(PLWindow window, PLAccel table, const PLMessage *message) {
  // Only key-down messages translate; any other message returns 0 before the lock is taken.
  if (message == nullptr || message->message != PL_WM_KEYDOWN) return 0;
  uint32_t command = 0;
  bool hit = false;
  {
    Hold hold(M().lock);
    const auto found = MM().accels.find(Id(table));
    if (found == MM().accels.end()) return 0;
    // A negative PLGetKeyState value means the key is held.
    uint8_t held = 0;
    if (PLGetKeyState(PL_VK_SHIFT) < 0) held |= PL_FSHIFT;
    if (PLGetKeyState(PL_VK_CONTROL) < 0) held |= PL_FCONTROL;
    if (PLGetKeyState(PL_VK_MENU) < 0) held |= PL_FALT;
    for (const PLAccelEntry &e : found->second) {
      if (!(e.flags & PL_FVIRTKEY) || e.key != message->first) continue;
      // Modifiers must match exactly: an entry for Ctrl+S does not fire while Ctrl+Shift+S is
      // held. Entries without PL_FVIRTKEY are skipped, and the first match wins.
      if ((e.flags & (PL_FSHIFT | PL_FCONTROL | PL_FALT)) != held) continue;
      command = e.command;
      hit = true;
      break;
    }
  }
  // The message is sent after the lock is released, so the window procedure runs without it held.
  if (!hit) return 0;
  // High word 1 in the first parameter marks a command that came from an accelerator.
  PLSendMessage(window, PL_WM_COMMAND, 0x10000u | command, 0);
  return 1;
}

int32_t PLLiveAcceleratorTables() {
  Hold hold(M().lock);
  return int32_t(MM().accels.size());
}

void PLScriptDialog(const PLDialogAnswer &answer) {
  Hold hold(M().lock);
  MM().script.push_back(answer);
}

int32_t PLScriptedDialogsLeft() {
  Hold hold(M().lock);
  return int32_t(MM().script.size());
}

int32_t PLDialogRequestCount() {
  Hold hold(M().lock);
  return int32_t(MM().log.size());
}

bool PLGetDialogRequest(int32_t index, PLDialogRequest *out) {
  Hold hold(M().lock);
  if (index < 0 || size_t(index) >= MM().log.size()) return false;
  if (out != nullptr) *out = MM().log[size_t(index)];
  return true;
}

// The next scripted answer of the kind; false when the script has none for
// it next (answers of other kinds wait their turn).
static bool TakeAnswer(PLDialogKind kind, PLDialogAnswer *out) {
  auto &script = MM().script;
  // Strict order: an answer of another kind at the front blocks this one, which then falls back to
  // its default.
  if (script.empty() || script.front().kind != kind) return false;
  *out = script.front();
  script.pop_front();
  return true;
}

static std::string Text(const char *text) { return text != nullptr ? text : ""; }

int32_t PLMessageBox(PLWindow owner, const char *text, const char *caption, uint32_t style) {
  static const int32_t kButtons[6][3] = {{PL_IDOK, PL_IDOK, PL_IDOK},           {PL_IDOK, PL_IDCANCEL, PL_IDCANCEL},
                                         {PL_IDABORT, PL_IDRETRY, PL_IDIGNORE}, {PL_IDYES, PL_IDNO, PL_IDCANCEL},
                                         {PL_IDYES, PL_IDNO, PL_IDNO},          {PL_IDRETRY, PL_IDCANCEL, PL_IDCANCEL}};
  Hold hold(M().lock);
  PLDialogRequest request = {};
  request.kind = PL_DIALOG_MESSAGE_BOX;
  request.owner = owner;
  request.text = Text(text);
  request.caption = Text(caption);
  request.style = style;
  PLDialogAnswer answer;
  // The low nibble picks the button set and bits 8 to 11 the default button: PL_MB_YESNO |
  // PL_MB_DEFBUTTON2 (0x104) gives row 4, column 1, which is PL_IDNO.
  const uint32_t type = style & 0xF;
  const uint32_t button = (style >> 8) & 0xF;
  // A scripted result is returned as given; styles outside the table fall back to PL_IDOK.
  request.answer = TakeAnswer(PL_DIALOG_MESSAGE_BOX, &answer)
                       ? answer.result
                       : (type < 6 && button < 3 ? kButtons[type][button] : int32_t(PL_IDOK));
  // Every box is logged, scripted or not.
  MM().log.push_back(request);
  return request.answer;
}

// The filter's bytes up to and with its closing double NUL (a bound keeps an
// unterminated one from being read on forever).
static std::string FilterBytes(const char *filter) {
  std::string out;
  if (filter == nullptr) return out;
  // At most 65536 bytes are taken, so an unterminated filter ends without its double NUL.
  for (size_t i = 0; i < 65536; ++i) {
    out.push_back(filter[i]);
    if (filter[i] == 0 && i > 0 && filter[i - 1] == 0) break;
    if (filter[i] == 0 && i == 0) { // an empty filter is one more NUL
      out.push_back(filter[1]);
      break;
    }
  }
  return out;
}

// Writes the chosen path into the record: the name cut to its buffer, the
// offsets of its name and extension, the title.
static void FillChosen(PLOpenFileName *r, const std::string &path) {
  // Requires fileSize of at least 1, which RunFileDialog checks; the path is cut to fileSize - 1
  // bytes and the offsets are taken from what was kept.
  const size_t n = std::min(path.size(), size_t(r->fileSize - 1));
  memcpy(r->file, path.data(), n);
  r->file[n] = 0;
  const std::string kept(r->file, n);
  // "C:\dir\a.txt" gives slash 6, name offset 7, dot 8, extension offset 9 and title "a.txt"; a
  // dot found only before the name start yields extension 0.
  const size_t slash = kept.find_last_of("\\:");
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = kept.find_last_of('.');
  r->fileOffset = uint16_t(name);
  r->fileExtension = uint16_t(dot != std::string::npos && dot >= name ? dot + 1 : 0);
  // The title is written only when the caller gave a title buffer with room.
  if (r->fileTitle != nullptr && r->fileTitleSize > 0) {
    const size_t t = std::min(kept.size() - name, size_t(r->fileTitleSize - 1));
    memcpy(r->fileTitle, kept.data() + name, t);
    r->fileTitle[t] = 0;
  }
}

static PLDialogRequest FileRequest(PLDialogKind kind, const PLOpenFileName *r) {
  PLDialogRequest request = {};
  request.kind = kind;
  request.owner = r->owner;
  request.caption = Text(r->title);
  request.style = r->flags;
  request.filter = FilterBytes(r->filter);
  request.filterIndex = r->filterIndex;
  request.initialFolder = Text(r->initialFolder);
  // strnlen bounds the read to fileSize, so a name without a NUL is not read past its buffer.
  if (r->file != nullptr && r->fileSize > 0) request.initialName = std::string(r->file, strnlen(r->file, r->fileSize));
  return request;
}

static constexpr const char *kDialogClass = "#32770";

static int32_t RunFileDialog(PLDialogKind kind, PLOpenFileName *r) {
  Model &m = M();
  Hold hold(m.lock);
  MM().extendedError = 0;
  // Records without a name buffer fail before anything is logged.
  if (r == nullptr || r->file == nullptr || r->fileSize == 0) {
    MM().extendedError = 0xFFFF; // a bad record, as the platform's initialisation error
    return 0;
  }
  PLDialogRequest request = FileRequest(kind, r);
  PLDialogAnswer answer;
  int32_t chosen = 0;
  // Only a save dialog with both a hook and PL_OFN_ENABLEHOOK gets a window and the hook loop;
  // every other call ends at its first scripted answer.
  const bool hooked = kind == PL_DIALOG_SAVE && r->hook != nullptr && (r->flags & PL_OFN_ENABLEHOOK);
  PLWindow dialog = nullptr;
  if (hooked) {
    bool registered = false;
    // The dialog class is registered only when no class of that name exists, matched
    // case-insensitively.
    for (const WindowClass &c : m.classes)
      registered = registered || strcasecmp(c.name.c_str(), kDialogClass) == 0;
    const PLWindowClassEx dialogClass = {kDialogClass, nullptr, nullptr, 8};
    if (!registered) PLRegisterClassEx(&dialogClass);
    dialog = PLCreateWindowEx(0, kDialogClass, r->title != nullptr ? r->title : "", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0,
                              400, 300, nullptr, r->owner, nullptr);
  }
  const uint32_t fileNameOK = PLRegisterWindowMessage("commdlg_FileNameOK");
  // Each pass takes one scripted answer; when they run out, chosen stays 0 and the extended error
  // stays 0, a plain cancel.
  while (TakeAnswer(kind, &answer)) {
    // A scripted result of 0 cancels with the scripted extended error.
    if (answer.result == 0) {
      MM().extendedError = answer.extendedError;
      break;
    }
    // The filter index and name fields are written before the hook sees them, so a refused name
    // stays in the record when no later answer is accepted.
    if (answer.filterIndex != 0) r->filterIndex = answer.filterIndex;
    FillChosen(r, answer.path);
    if (!hooked) {
      chosen = 1;
      break;
    }
    request.offered.push_back(r->file);
    // Window word 0 is cleared before every hook call, so a refusal set for an earlier name does
    // not carry over.
    PLSetWindowLongPtr(dialog, 0, 0);
    const intptr_t verdict = r->hook(dialog, fileNameOK, 0, reinterpret_cast<intptr_t>(r));
    // Either a nonzero return or a nonzero word 0 refuses the name, and the loop tries the next
    // scripted save answer.
    const bool refused = verdict != 0 || PLGetWindowLongPtr(dialog, 0) != 0;
    request.refused.push_back(refused ? 1 : 0);
    if (!refused) {
      chosen = 1;
      break;
    }
  }
  if (dialog != nullptr) PLDestroyWindowEx(dialog);
  request.answer = chosen;
  // Logged once after the loop, with every offered name and its verdict.
  MM().log.push_back(request);
  return chosen;
}

int32_t PLGetOpenFileName(PLOpenFileName *record) { return RunFileDialog(PL_DIALOG_OPEN, record); }
int32_t PLGetSaveFileName(PLOpenFileName *record) { return RunFileDialog(PL_DIALOG_SAVE, record); }

uint32_t PLCommDlgExtendedError() {
  Hold hold(M().lock);
  return MM().extendedError;
}

int32_t PLBrowseForFolder(const PLBrowseInfo *info, char *path, int32_t size) {
  Model &m = M();
  Hold hold(m.lock);
  PLDialogRequest request = {};
  request.kind = PL_DIALOG_FOLDER;
  if (info != nullptr) {
    request.owner = info->owner;
    request.caption = Text(info->title);
    request.style = info->flags;
  }
  // Logged before the callbacks run so SetBrowseText, which writes the last request, lands on this
  // one; the index is kept because a callback may log further requests.
  MM().log.push_back(request);
  const size_t logged = MM().log.size() - 1;
  // The dialog is only a fresh handle, not a window, and SetBrowseText accepts it only while
  // browseDialog holds it.
  const uintptr_t dialog = NewHandle(m);
  MM().browseDialog = dialog;
  PLDialogAnswer answer;
  const bool scripted = TakeAnswer(PL_DIALOG_FOLDER, &answer);
  if (info != nullptr && info->callback != nullptr) {
    info->callback(As<PLWindow>(dialog), PL_BFFM_INITIALIZED, nullptr, info->data);
    // The selection callback fires only for a scripted, chosen answer, even one with an empty
    // path.
    if (scripted && answer.result != 0)
      info->callback(As<PLWindow>(dialog), PL_BFFM_SELCHANGED, answer.path.c_str(), info->data);
  }
  MM().browseDialog = 0;
  int32_t result = 0;
  if (scripted && answer.result != 0) {
    // A chosen empty path returns -1; a chosen path with no buffer or size below 1 returns 0,
    // though its answer was taken.
    if (answer.path.empty()) {
      result = -1;
    } else if (path != nullptr && size > 0) {
      const size_t n = std::min(answer.path.size(), size_t(size - 1));
      memcpy(path, answer.path.data(), n);
      path[n] = 0;
      result = 1;
    }
  }
  MM().log[logged].answer = result;
  return result;
}

static int32_t SetBrowseText(PLWindow dialog, const char *text, std::string PLDialogRequest::*field) {
  Hold hold(M().lock);
  // Only the handle of the browse in progress is accepted; once PLBrowseForFolder returns,
  // browseDialog is 0 and these calls fail.
  if (MM().browseDialog == 0 || Id(dialog) != MM().browseDialog || MM().log.empty()) return 0;
  // The member pointer picks the selection or the status field; a later call overwrites earlier
  // text.
  MM().log.back().*field = Text(text);
  return 1;
}

int32_t PLBrowseSetSelection(PLWindow dialog, const char *path) {
  return SetBrowseText(dialog, path, &PLDialogRequest::selection);
}
int32_t PLBrowseSetStatusText(PLWindow dialog, const char *text) {
  return SetBrowseText(dialog, text, &PLDialogRequest::status);
}

void PLMenuModelReset() {
  Hold hold(M().lock);
  // Replaces the whole model at once, so menus, tables, states, script, log and error go together
  // and handles given out before are then unknown.
  MM() = MenuModel{};
}
