// The menu-bar manager: menus and items named by four-character keys, their commands, shortcuts and states.

#include "toolkit/windows/menus.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/byte_io.h"
#include "toolkit/windows/app_record.h"

// Holds the bar locked for the length of one call.
namespace {
// Keeps the bar's record locked from construction to the end of the enclosing scope. A null handle
// or a failed lock leaves get() null, and every caller checks that before it touches the record.
// Copying is deleted so that each lock is undone exactly once.
class BarLock {
public:
  explicit BarLock(MemHandle bar) : bar_(bar), record_(nullptr) {
    if (bar_ != nullptr) record_ = static_cast<MNUMenuBar *>(MMLockHandle(bar_));
  }
  ~BarLock() {
    // Unlocks only when the constructor got a record, so a null or unlocked handle is never
    // unlocked.
    if (record_ != nullptr) MMUnlockHandle(bar_);
  }
  BarLock(const BarLock &) = delete;
  BarLock &operator=(const BarLock &) = delete;
  MNUMenuBar *operator->() const { return record_; }
  MNUMenuBar *get() const { return record_; }

private:
  MemHandle bar_;
  MNUMenuBar *record_;
};
} // namespace

// Copies a title, cut to MNU_TITLE_SIZE - 1 characters.
static void CopyTitle(char *title, const char *text) {
  // strnlen caps the scan, so `title` needs MNU_TITLE_SIZE bytes and `text` need not be terminated
  // within that bound.
  const size_t n = strnlen(text, MNU_TITLE_SIZE - 1);
  memcpy(title, text, n);
  title[n] = 0;
}

// Menus [0, count - hidden) are the ones shown in the bar, in bar order; the hidden ones follow
// them in the array. MNUAddMenu and MNURemoveMenu keep this split, and the bar position of a shown
// menu equals its array index.
static int32_t Visible(const MNUMenuBar *b) { return b->count - b->hidden; }

// Linear search over all menus, hidden ones included. The first match wins, and -1 means none.
static int32_t IndexOfKey(const MNUMenuBar *b, uint32_t key) {
  for (int32_t i = 0; i < b->count; ++i)
    if (b->menus[i].key == key) return i;
  return -1;
}

// Where the item with the key is: its menu's index and its 0-based index.
static bool FindItemIndex(const MNUMenuBar *b, uint32_t key, int32_t *menu, int32_t *item) {
  // Walks the menus in array order and reports the first item carrying the key. Each item table is
  // unlocked before moving on or returning. Menus without a table are skipped.
  for (int32_t i = 0; i < b->count; ++i) {
    const MNUMenuEntry &e = b->menus[i];
    if (e.items == nullptr) continue;
    const MNUItem *items = static_cast<const MNUItem *>(MMLockHandle(e.items));
    for (int32_t j = 0; j < e.itemCount; ++j)
      if (items[j].key == key) {
        MMUnlockHandle(e.items);
        *menu = i;
        *item = j;
        return true;
      }
    MMUnlockHandle(e.items);
  }
  return false;
}

// Returns a copy so the table can be unlocked at once. `index` is not checked: callers pass only
// 0..itemCount-1 of a menu whose table exists.
static MNUItem GetItem(const MNUMenuEntry &e, int32_t index) {
  MNUItem out = {};
  const MNUItem *items = static_cast<const MNUItem *>(MMLockHandle(e.items));
  out = items[index];
  MMUnlockHandle(e.items);
  return out;
}

// Adds one item to the entry's table and its popup.
static ErrorCode PushItem(MNUMenuEntry *e, const MNUItem &item, uint32_t flags, const char *text) {
  // The table grows by exactly one item per call. For example, an entry with 3 items is resized to
  // 4 * sizeof(MNUItem).
  const int32_t size = int32_t(sizeof(MNUItem)) * (e->itemCount + 1);
  if (e->items == nullptr) {
    e->items = MMNewHandleClear(size);
    if (e->items == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  } else if (MMSetHandleSize(e->items, size) < 0) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
  MNUItem *items = static_cast<MNUItem *>(MMLockHandle(e->items));
  items[e->itemCount] = item;
  MMUnlockHandle(e->items);
  ++e->itemCount;
  // The popup gets the same command the table records. `text` is null for separators, whose flags
  // say so.
  if (e->popup != nullptr) PLAppendMenu(e->popup, flags, item.command, text);
  return 0;
}

// Turns a trailing "/X" into "\tCtrl+X" in place and records a Ctrl shortcut. Example: "Save/s" (6
// bytes) becomes "Save\tCtrl+S" and needs size >= 12; the result is 'S' (0x53). The result is 0
// when there is no shortcut, and General 4 when `text` is null or not terminated within `size`.
ErrorCode MNUParseShortcut(char *text, int32_t size, MNUItem *item) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t length = strnlen(text, size_t(size > 0 ? size : 0));
  if (size < 1 || length >= size_t(size)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // At least one character must precede the slash, so "/s" and "ab" are left as they are.
  if (length <= 2 || text[length - 2] != '/') return 0;
  // The accelerator names a virtual key, and a letter's virtual key is its
  // upper case: a lower-case letter kept as it is would bind a function key
  // ('s', 0x73, is F4) and leave Ctrl with the letter doing nothing.
  const char last = text[length - 1];
  const char key = last >= 'a' && last <= 'z' ? char(last - 'a' + 'A') : last;
  // The text loses "/X" and gains a tab, "Ctrl+" and the key.
  if (length - 2 + 7 + 1 > size_t(size)) return NV3_ERR_GEN_BAD_SIZE;
  // Writes at the slash's place: 7 characters plus the NUL, which the check above guarantees fit.
  snprintf(text + length - 2, size_t(size) - (length - 2), "%cCtrl+%c", '\t', key);
  if (item != nullptr) {
    item->shortcutFlags = MNU_SHORTCUT_CTRL;
    item->shortcutKey = uint8_t(key);
  }
  return uint8_t(key);
}

// Appends one (key, Pascal text) pair to the menu at `index`.
static ErrorCode AppendPair(MNUMenuBar *b, int32_t index, const MNUItemPair &pair) {
  MNUMenuEntry *e = &b->menus[index];
  // A skip key adds nothing and takes no command number.
  if (pair.key == MNU_KEY_SKIP) return 0;
  MNUItem item = {};
  item.key = pair.key;
  // Commands count on from the menu's id. In a menu with id 1000, the first item gets 1001 and the
  // second 1002; separators use up a number too.
  item.command = uint16_t(e->id + e->itemCount + 1);
  if (pair.key == MNU_KEY_SEPARATOR) return PushItem(e, item, PL_MF_SEPARATOR, nullptr);
  char text[MNU_TEXT_SIZE] = {};
  if (pair.text != nullptr) memcpy(text, pair.text + 1, pair.text[0]);
  MNUParseShortcut(text, sizeof text, &item); // a text too long keeps no shortcut
  return PushItem(e, item, 0, text);
}

// Appends pairs until MNU_LIST_END or MNU_MAX_ITEMS_PER_CALL pairs, whichever comes first. It
// returns how many were taken, skips included. On the first error it returns that error, and the
// items already appended stay.
static ErrorCode AppendList(MNUMenuBar *b, int32_t index, const MNUItemPair *list) {
  int32_t taken = 0;
  for (; taken < MNU_MAX_ITEMS_PER_CALL && list[taken].key != MNU_LIST_END; ++taken) {
    const ErrorCode error = AppendPair(b, index, list[taken]);
    if (error < 0) return error;
  }
  return taken;
}

// `menuPosition` is 1-based over all menus, hidden ones included. The result is the count
// appended, or an error.
ErrorCode MNUAppendItems(MemHandle bar, int32_t menuPosition, const MNUItemPair *list) {
  BarLock b(bar);
  if (b.get() == nullptr || list == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (menuPosition < 1 || menuPosition > b->count) return NV3_ERR_GEN_BAD_INDEX;
  return AppendList(b.get(), menuPosition - 1, list);
}

// The variable arguments are (uint32_t key, length-prefixed text) pairs ending in MNU_LIST_END. At
// most MNU_MAX_ITEMS_PER_CALL pairs are read. The result is 1 once the menu is found and 0 for a
// null bar or an unknown key.
ErrorCode MNUAppendItemsByKey(MemHandle bar, uint32_t menuKey, ...) {
  std::vector<MNUItemPair> list;
  va_list args;
  va_start(args, menuKey);
  for (;;) {
    // The key is read first, so the terminator needs no text argument after it.
    const uint32_t key = va_arg(args, uint32_t);
    if (key == MNU_LIST_END || list.size() >= size_t(MNU_MAX_ITEMS_PER_CALL)) break;
    list.push_back(MNUItemPair{key, va_arg(args, const unsigned char *)});
  }
  va_end(args);
  // The terminator lets AppendList stop at the end of what was collected.
  list.push_back(MNUItemPair{MNU_LIST_END, nullptr});
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  const int32_t index = IndexOfKey(b.get(), menuKey);
  if (index < 0) return 0;
  AppendList(b.get(), index, list.data());
  return 1;
}

// Layout: a 32-bit little-endian menu key, a signed 16-bit count at offset 4, then from offset 6
// each entry is a 32-bit key, a length byte and the text, padded to an even offset. For example,
// an entry at 6 with length 2 ends at 13 and the next starts at 14. Pairs point into `bytes`, so
// the bytes must outlive them. Only `room` pairs are stored, but the full count is returned.
ErrorCode MNUReadItemList(const void *bytes, uint32_t size, uint32_t *menuKey, MNUItemPair *items, int32_t room) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  if (b == nullptr || size < 6) return NV3_ERR_GEN_BAD_ARGUMENT;
  const int16_t count = int16_t(BIOGetLE16(b + 4));
  if (count < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t at = 6;
  for (int32_t i = 0; i < count; ++i) {
    // A key, a length byte and the text, padded to an even length.
    if (size - at < 5) return NV3_ERR_GEN_BAD_ARGUMENT;
    const uint32_t key = BIOGetLE32(b + at);
    const uint32_t length = b[at + 4];
    if (size - at - 5 < length) return NV3_ERR_GEN_BAD_ARGUMENT;
    // The text pointer is the length byte, so the pair's text is length-prefixed as AppendPair
    // expects.
    if (items != nullptr && i < room) items[i] = MNUItemPair{key, b + at + 4};
    at += 5 + length;
    if (at % 2 != 0 && at < size) ++at;
  }
  // The menu key is written only when the whole list parses.
  if (menuKey != nullptr) *menuKey = BIOGetLE32(b);
  return count;
}

// Reads the "ILIS" resource named "#<number>" from the bar's instance. It appends the list to the
// menu keyed `menuKey`, or to the resource's own menu key when `menuKey` is 0. The result is the
// count appended, 0 when the resource or the menu is missing, or a parse or append error.
ErrorCode MNUAddItemsFromResource(MemHandle bar, uint32_t menuKey, int32_t number) {
  char name[16];
  snprintf(name, sizeof name, "#%d", number);
  // The temporary lock is released at the end of this expression.
  const PLInstance instance = bar == nullptr ? nullptr : BarLock(bar)->instance;
  PLResource found = PLFindResource(instance, name, "ILIS");
  if (found == nullptr) return 0;
  const void *bytes = PLLoadResource(instance, found);
  const uint32_t size = PLSizeofResource(instance, found);
  uint32_t named = 0;
  // The first pass only counts entries, so the second pass can fill a vector of exactly count + 1
  // pairs, the last one the terminator.
  const ErrorCode count = MNUReadItemList(bytes, size, &named, nullptr, 0);
  if (count < 0) return count;
  std::vector<MNUItemPair> pairs(size_t(count) + 1);
  MNUReadItemList(bytes, size, &named, pairs.data(), count);
  pairs[size_t(count)] = MNUItemPair{MNU_LIST_END, nullptr};
  BarLock b(bar);
  const int32_t index = IndexOfKey(b.get(), menuKey != 0 ? menuKey : named);
  if (index < 0) return 0;
  int32_t appended = 0;
  // Calls take at most MNU_MAX_ITEMS_PER_CALL items; a longer list goes in turns.
  for (int32_t from = 0; from < count; from += MNU_MAX_ITEMS_PER_CALL) {
    // A terminator is planted after each chunk and the saved pair is put back afterwards. With
    // count = MNU_MAX_ITEMS_PER_CALL + 5, the first call ends at index MNU_MAX_ITEMS_PER_CALL, and
    // the second ends at index count, which already holds the end.
    const MNUItemPair saved = pairs[size_t(std::min(count, from + MNU_MAX_ITEMS_PER_CALL))];
    pairs[size_t(std::min(count, from + MNU_MAX_ITEMS_PER_CALL))] = MNUItemPair{MNU_LIST_END, nullptr};
    const ErrorCode taken = AppendList(b.get(), index, pairs.data() + from);
    pairs[size_t(std::min(count, from + MNU_MAX_ITEMS_PER_CALL))] = saved;
    if (taken < 0) return taken;
    appended += taken;
  }
  return appended;
}

// Returns a zeroed bar owned by the caller, to be freed with MNUDisposeMenuBar. `found` = -1 means
// no command has been matched yet.
MemHandle MNUNewMenuBar(uint16_t firstId, PLInstance instance) {
  MemHandle bar = MMNewHandleClear(int32_t(sizeof(MNUMenuBar)));
  if (bar == nullptr) return nullptr;
  BarLock b(bar);
  b->firstId = firstId;
  b->instance = instance;
  b->found = -1;
  return bar;
}

// Takes out of each popup the items that open another menu of the bar, so
// that destroying one popup never destroys another menu's.
static void DetachSharedPopups(MNUMenuBar *b) {
  for (int32_t i = 0; i < b->count; ++i) {
    PLMenu popup = b->menus[i].popup;
    for (int32_t p = PLGetMenuItemCount(popup) - 1; p >= 0; --p) {
      PLMenu sub = PLGetSubMenu(popup, p);
      for (int32_t j = 0; sub != nullptr && j < b->count; ++j)
        if (b->menus[j].popup == sub) {
          PLRemoveMenu(popup, uint32_t(p), PL_MF_BYPOSITION);
          // The item keeps its place and the menu's title but becomes a greyed plain item with
          // command 0.
          PLInsertMenu(popup, uint32_t(p), PL_MF_GRAYED, 0, b->menus[j].title);
          break;
        }
    }
  }
}

// Empties a bar menu without destroying the popups it shows.
static void DestroyBarMenu(PLMenu menu) {
  // Removing rather than deleting detaches each popup from the bar, so only the bar's own menu is
  // destroyed. Going from the end keeps the remaining positions valid.
  for (int32_t p = PLGetMenuItemCount(menu) - 1; p >= 0; --p)
    PLRemoveMenu(menu, uint32_t(p), PL_MF_BYPOSITION);
  PLDestroyMenu(menu);
}

// Order matters here. The window drops the bar first, then the bar menu is emptied and destroyed,
// then cross-links between popups are cut, and only then is each popup destroyed. Afterwards the
// record is zeroed except for firstId and instance, so the handle can be reused.
ErrorCode MNUClearMenuBar(MemHandle bar) {
  BarLock b(bar);
  if (b.get() == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (b->window != nullptr && PLGetMenu(b->window) == b->menu) PLSetMenu(b->window, nullptr);
  if (b->menu != nullptr) DestroyBarMenu(b->menu);
  DetachSharedPopups(b.get());
  for (int32_t i = 0; i < b->count; ++i) {
    if (b->menus[i].popup != nullptr) PLDestroyMenu(b->menus[i].popup);
    if (b->menus[i].items != nullptr) MMDisposeHandle(b->menus[i].items);
  }
  const uint16_t firstId = b->firstId;
  const PLInstance instance = b->instance;
  memset(b.get(), 0, sizeof(MNUMenuBar));
  b->firstId = firstId;
  b->instance = instance;
  b->found = -1;
  return 0;
}

ErrorCode MNUDisposeMenuBar(MemHandle bar) {
  if (bar == nullptr) return 0;
  // The result of clearing is ignored; disposing always returns 0.
  MNUClearMenuBar(bar);
  MMDisposeHandle(bar);
  return 0;
}

// Menu ids step by 100 from firstId: with firstId 1000 and ids 1000 and 1100 in use, the result is
// 1200. Each menu thus has 99 item commands before the next id. The result is 0 for a null bar or
// when no id below 65536 is free.
uint16_t MNUNextMenuId(MemHandle bar) {
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  // The counter is 32-bit, so the bound 65536 is reached rather than wrapping.
  for (uint32_t id = b->firstId; id < 65536; id += 100) {
    bool used = false;
    for (int32_t i = 0; i < b->count && !used; ++i)
      used = b->menus[i].id == id;
    if (!used) return uint16_t(id);
  }
  return 0;
}

// The key and title of a resource menu's first entry: one leading character,
// four key characters (the first the most significant), one separator, the
// title. Shorter than the six leading characters: General 4.
static ErrorCode ReadResourceTitle(const char *text, uint32_t *key, char *title) {
  const size_t length = strlen(text);
  if (length < 6) return NV3_ERR_GEN_BAD_ARGUMENT;
  *key = uint32_t(uint8_t(text[1])) << 24 | uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 8 |
         uint8_t(text[4]);
  CopyTitle(title, text + 6);
  return 0;
}

// Reads a resource menu's items into the entry, rewriting its popup.
static ErrorCode ReadResourceItems(MNUMenuEntry *e) {
  // The item count is re-read on every pass, because skip items are deleted during the loop.
  PLMenu popup = e->popup;
  for (int32_t p = 0; p < PLGetMenuItemCount(popup);) {
    char text[MNU_TEXT_SIZE];
    PLGetMenuString(popup, uint32_t(p), text, sizeof text, PL_MF_BYPOSITION);
    const uint32_t id = PLGetMenuItemID(popup, p);
    PLMenu sub = PLGetSubMenu(popup, p);
    MNUItem item = {};
    item.command = uint16_t(id);
    // Texts shorter than the 6-character prefix become separators. An item that opens a submenu
    // keeps its submenu, though its table key is still the separator key.
    if (strlen(text) < 6) {
      item.key = MNU_KEY_SEPARATOR;
      if (sub == nullptr) PLModifyMenu(popup, uint32_t(p), PL_MF_BYPOSITION | PL_MF_SEPARATOR, 0, nullptr);
    } else {
      item.key = uint32_t(uint8_t(text[1])) << 24 | uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 8 |
                 uint8_t(text[4]);
      if (item.key == MNU_KEY_SKIP) {
        PLDeleteMenu(popup, uint32_t(p), PL_MF_BYPOSITION);
        // The next item slides into position p, so p is not advanced.
        continue;
      }
      // Drops the 6-character prefix, then parses any "/X" shortcut in the rest.
      memmove(text, text + 6, strlen(text + 6) + 1);
      MNUParseShortcut(text, sizeof text, &item);
      // The rewrite keeps the item's greyed and checked state and, for a submenu item, its
      // submenu.
      const uint32_t state = PLGetMenuState(popup, uint32_t(p), PL_MF_BYPOSITION) & (PL_MF_GRAYED | PL_MF_CHECKED);
      if (sub != nullptr)
        PLModifyMenu(popup, uint32_t(p), PL_MF_BYPOSITION | PL_MF_POPUP | state, reinterpret_cast<uintptr_t>(sub),
                     text);
      else
        PLModifyMenu(popup, uint32_t(p), PL_MF_BYPOSITION | state, id, text);
    }
    // p advances before the table check, so items beyond the table's limit still have their text
    // rewritten.
    ++p;
    if (e->itemCount >= MNU_MAX_MENUS) continue; // the table keeps the first 32
    PLMenu keep = e->popup;
    // The popup is cleared for the call so that PushItem does not append the item a second time.
    e->popup = nullptr; // the item is in the popup already
    const ErrorCode error = PushItem(e, item, 0, nullptr);
    e->popup = keep;
    if (error < 0) return error;
  }
  return 0;
}

// Fills a new entry from the menu resource "M<number>".
static ErrorCode LoadResourceMenu(MNUMenuBar *b, int32_t number, MNUMenuEntry *e) {
  char name[16];
  snprintf(name, sizeof name, "M%d", number);
  PLMenu loaded = PLLoadMenu(b->instance, name);
  if (loaded == nullptr) return NV3_ERR_GEN_NO_FIELD;
  char text[MNU_TEXT_SIZE] = {};
  PLMenu sub = PLGetSubMenu(loaded, 0);
  if (sub == nullptr || PLGetMenuString(loaded, 0, text, sizeof text, PL_MF_BYPOSITION) < 0) {
    PLDestroyMenu(loaded);
    return NV3_ERR_GEN_NO_FIELD;
  }
  ErrorCode error = ReadResourceTitle(text, &e->key, e->title);
  if (error < 0) {
    PLDestroyMenu(loaded);
    return error;
  }
  // The item is removed, detaching `sub`, before the loaded bar is destroyed, so the popup
  // survives.
  PLRemoveMenu(loaded, 0, PL_MF_BYPOSITION);
  PLDestroyMenu(loaded);
  e->popup = sub;
  e->id = uint16_t(number);
  e->origin = 1;
  error = ReadResourceItems(e);
  if (error < 0) {
    // On an item error the entry's popup and table are freed; the caller discards the entry.
    PLDestroyMenu(e->popup);
    if (e->items != nullptr) MMDisposeHandle(e->items);
    return error;
  }
  return 0;
}

// A non-null `title` creates an empty popup keyed `keyOrNumber`. A null title loads menu resource
// number `keyOrNumber` instead. `position`: 0 puts the menu at the end of the shown menus, 1
// first, and -1 first among the hidden ones. Any other value is the key of the menu to insert
// before; when that menu is hidden the new one is hidden too, and an unknown key falls back to 0.
// The platform bar changes only on the next MNUBuildMenuBar.
ErrorCode MNUAddMenu(MemHandle bar, const char *title, MNUHandler handler, uint32_t keyOrNumber, int32_t position) {
  // The id is taken before the lock below, while the bar is unlocked.
  const uint16_t nextId = MNUNextMenuId(bar);
  BarLock b(bar);
  if (b.get() == nullptr || b->count >= MNU_MAX_MENUS) return NV3_ERR_GEN_BAD_ARGUMENT;
  MNUMenuEntry e = {};
  e.handler = handler;
  if (title != nullptr) {
    e.key = keyOrNumber;
    e.id = nextId;
    CopyTitle(e.title, title);
    e.popup = PLCreatePopupMenu();
    if (e.popup == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  } else {
    const ErrorCode error = LoadResourceMenu(b.get(), int32_t(keyOrNumber), &e);
    if (error < 0) return error;
  }
  int32_t at = Visible(b.get());
  bool hidden = false;
  if (position == 1) {
    at = 0;
  } else if (position == -1) {
    hidden = true;
  } else if (position != 0) {
    const int32_t before = IndexOfKey(b.get(), uint32_t(position));
    if (before >= 0) {
      at = before;
      hidden = before >= Visible(b.get());
    }
  }
  // Shifts entries at..count-1 up by one to open slot `at`.
  memmove(&b->menus[at + 1], &b->menus[at], sizeof(MNUMenuEntry) * size_t(b->count - at));
  b->menus[at] = e;
  ++b->count;
  if (hidden) ++b->hidden;
  return 0;
}

// The result is -1 for a null bar or an unknown key, else 0.
ErrorCode MNURemoveMenu(MemHandle bar, uint32_t key) {
  BarLock b(bar);
  if (b.get() == nullptr) return -1;
  const int32_t index = IndexOfKey(b.get(), key);
  if (index < 0) return -1;
  MNUMenuEntry &e = b->menus[index];
  if (index < Visible(b.get())) {
    // A shown menu's bar position equals its index, and PLRemoveMenu detaches the popup rather
    // than destroying it.
    if (b->menu != nullptr) PLRemoveMenu(b->menu, uint32_t(index), PL_MF_BYPOSITION);
  } else {
    --b->hidden;
  }
  if (e.popup != nullptr) {
    // Other menus' items that open this one lose their submenu, not their place.
    for (int32_t i = 0; i < b->count; ++i)
      for (int32_t p = PLGetMenuItemCount(b->menus[i].popup) - 1; i != index && p >= 0; --p)
        if (PLGetSubMenu(b->menus[i].popup, p) == e.popup) {
          PLRemoveMenu(b->menus[i].popup, uint32_t(p), PL_MF_BYPOSITION);
          PLInsertMenu(b->menus[i].popup, uint32_t(p), PL_MF_GRAYED, 0, e.title);
        }
    PLDestroyMenu(e.popup);
  }
  if (e.items != nullptr) MMDisposeHandle(e.items);
  // Closes the gap and zeroes the freed last slot. `found` is then moved so it still names the
  // same menu, or reset when that menu was the one removed.
  memmove(&b->menus[index], &b->menus[index + 1], sizeof(MNUMenuEntry) * size_t(b->count - index - 1));
  --b->count;
  memset(&b->menus[b->count], 0, sizeof(MNUMenuEntry));
  if (b->found == index) b->found = -1;
  if (b->found > index) --b->found;
  if (b->window != nullptr) PLDrawMenuBar(b->window);
  return 0;
}

// Makes the item at (menu, 0-based item) open `target`'s popup.
static void OpenSubmenu(MNUMenuBar *b, int32_t menu, int32_t item, const MNUMenuEntry &target) {
  PLMenu popup = b->menus[menu].popup;
  // Nothing changes when the item already opens that popup. Otherwise the item takes the target's
  // title and drops its command.
  if (PLGetSubMenu(popup, item) == target.popup) return;
  PLModifyMenu(popup, uint32_t(item), PL_MF_BYPOSITION | PL_MF_POPUP, reinterpret_cast<uintptr_t>(target.popup),
               target.title);
}

// Builds a fresh platform bar from the shown menus. Any item whose command exceeds
// MNU_SUBMENU_BASE is linked to the hidden menu whose id is command - MNU_SUBMENU_BASE; for
// example, command MNU_SUBMENU_BASE + 300 opens the hidden menu with id 300. A menu with state bit
// 1 is greyed.
ErrorCode MNUBuildMenuBar(MemHandle bar, PLWindow window) {
  BarLock b(bar);
  if (b.get() == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLMenu menu = PLCreateMenu();
  if (menu == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  for (int32_t i = 0; i < Visible(b.get()); ++i) {
    const MNUMenuEntry &e = b->menus[i];
    for (int32_t j = 0; j < e.itemCount; ++j) {
      const MNUItem item = GetItem(e, j);
      if (item.command <= MNU_SUBMENU_BASE) continue;
      for (int32_t h = Visible(b.get()); h < b->count; ++h)
        if (b->menus[h].id == item.command - MNU_SUBMENU_BASE) OpenSubmenu(b.get(), i, j, b->menus[h]);
    }
    PLAppendMenu(menu, PL_MF_POPUP | ((e.state & 1) ? PL_MF_GRAYED : 0u), reinterpret_cast<uintptr_t>(e.popup),
                 e.title);
  }
  PLMenu previous = PLGetMenu(window);
  // The new bar is set before old bars are destroyed. DestroyBarMenu only detaches popups, so both
  // the window's previous bar and the record's old bar can go without touching the shared popups.
  // PLIsMenu keeps a handle that is no longer a menu from being destroyed.
  PLSetMenu(window, menu);
  if (previous != nullptr && previous != menu) DestroyBarMenu(previous);
  if (b->menu != nullptr && b->menu != previous && PLIsMenu(b->menu)) DestroyBarMenu(b->menu);
  b->menu = menu;
  b->window = window;
  PLDrawMenuBar(window);
  return 0;
}

// The result is 1 when both the item and the menu are found, else 0.
ErrorCode MNUAttachSubmenu(MemHandle bar, uint32_t itemKey, uint32_t menuKey) {
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  int32_t menu = -1, item = -1;
  const int32_t target = IndexOfKey(b.get(), menuKey);
  if (target < 0 || !FindItemIndex(b.get(), itemKey, &menu, &item)) return 0;
  OpenSubmenu(b.get(), menu, item, b->menus[target]);
  return 1;
}

// The new text is not parsed for a shortcut, so the table's shortcut stays as it was. The result
// is 1 when the item is found, else 0.
ErrorCode MNUSetItemText(MemHandle bar, uint32_t itemKey, const char *text) {
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  int32_t menu = -1, item = -1;
  if (!FindItemIndex(b.get(), itemKey, &menu, &item)) return 0;
  PLMenu popup = b->menus[menu].popup;
  PLMenu sub = PLGetSubMenu(popup, item);
  const uint32_t state = PLGetMenuState(popup, uint32_t(item), PL_MF_BYPOSITION) & (PL_MF_GRAYED | PL_MF_CHECKED);
  if (sub != nullptr)
    PLModifyMenu(popup, uint32_t(item), PL_MF_BYPOSITION | PL_MF_POPUP | state, reinterpret_cast<uintptr_t>(sub), text);
  else
    PLModifyMenu(popup, uint32_t(item), PL_MF_BYPOSITION | state, GetItem(b->menus[menu], item).command, text);
  return 1;
}

// The result is a 1-based position over all menus, hidden included, or -1.
int32_t MNUFindMenu(MemHandle bar, uint32_t key) {
  BarLock b(bar);
  if (b.get() == nullptr) return -1;
  const int32_t index = IndexOfKey(b.get(), key);
  return index < 0 ? -1 : index + 1;
}

// Packs the 1-based menu position into the high 16 bits and the 1-based item into the low 16 bits;
// menu index 2 with item index 4 gives 0x30005. A menu key gives 0xFFFF in the low half. Menu keys
// are searched first, and `command` is set only for items.
int32_t MNUFindItem(MemHandle bar, uint32_t key, uint16_t *command) {
  BarLock b(bar);
  if (b.get() == nullptr) return -1;
  const int32_t index = IndexOfKey(b.get(), key);
  if (index >= 0) return (index + 1) << 16 | 0xFFFF;
  int32_t menu = -1, item = -1;
  if (!FindItemIndex(b.get(), key, &menu, &item)) return -1;
  if (command != nullptr) *command = GetItem(b->menus[menu], item).command;
  return (menu + 1) << 16 | (item + 1);
}

// For a menu key only `popup` is set; `position` is left as it was. For an item, `position` is
// 1-based. The result is 1 when found, else 0.
int32_t MNUFindItemCommand(MemHandle bar, uint32_t key, PLMenu *popup, int32_t *position) {
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  const int32_t index = IndexOfKey(b.get(), key);
  if (index >= 0) {
    if (popup != nullptr) *popup = b->menus[index].popup;
    return 1;
  }
  int32_t menu = -1, item = -1;
  if (!FindItemIndex(b.get(), key, &menu, &item)) return 0;
  if (popup != nullptr) *popup = b->menus[menu].popup;
  if (position != nullptr) *position = item + 1;
  return 1;
}

// Only the low 16 bits of `command` are compared. The first non-separator item with that command
// wins, in menu then item order. Its menu index is stored in `found` for MNUDispatchCommand. An
// item whose key is 0 counts as no match.
uint32_t MNUFindCommand(MemHandle bar, uint32_t command) {
  BarLock b(bar);
  if (b.get() == nullptr) return 0;
  const uint16_t wanted = uint16_t(command & 0xFFFF);
  // Every menu command and accelerator comes through here: each item table
  // is locked once, not once per item.
  for (int32_t i = 0; i < b->count; ++i) {
    const MNUMenuEntry &e = b->menus[i];
    if (e.items == nullptr) continue;
    const MNUItem *items = static_cast<const MNUItem *>(MMLockHandle(e.items));
    uint32_t key = 0;
    for (int32_t j = 0; j < e.itemCount && key == 0; ++j)
      if (items[j].command == wanted && items[j].key != MNU_KEY_SEPARATOR) key = items[j].key;
    MMUnlockHandle(e.items);
    if (key != 0) {
      b->found = i;
      return key;
    }
  }
  return 0;
}

uint32_t MNUDispatchCommand(MemHandle bar, uint32_t command) {
  const uint32_t key = MNUFindCommand(bar, command);
  if (key == 0) return 0;
  MNUHandler handler;
  {
    BarLock b(bar);
    // `found` was set by the MNUFindCommand call just above.
    handler = b->menus[b->found].handler;
  }
  // Called with the bar unlocked: the handler may change the menus.
  if (handler != nullptr) handler(key, key, command >> 16, command & 0xFFFF);
  return key;
}

// Sets a visible menu's state bit and its place in the bar.
static void SetMenuEnabled(MNUMenuBar *b, int32_t index, bool enable) {
  MNUMenuEntry &e = b->menus[index];
  e.state = uint16_t(enable ? e.state & ~1u : e.state | 1u);
  if (b->menu != nullptr && index < Visible(b))
    PLEnableMenuItem(b->menu, uint32_t(index), PL_MF_BYPOSITION | (enable ? PL_MF_ENABLED : PL_MF_GRAYED));
}

// `position` is 1-based among the shown menus only.
ErrorCode MNUSetMenuEnabled(MemHandle bar, int32_t position, int32_t enable) {
  BarLock b(bar);
  if (b.get() == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (position < 1 || position > Visible(b.get())) return NV3_ERR_GEN_BAD_INDEX;
  SetMenuEnabled(b.get(), position - 1, enable != 0);
  return 0;
}

// Every variable argument is read as an intptr_t word, ending with MNU_END. After 4096 words the
// walk stops and MNU_END is appended, so the returned list always ends.
static std::vector<intptr_t> CollectWords(va_list args) {
  std::vector<intptr_t> words;
  // A list without its end stops at a bound rather than reading on forever.
  for (int32_t n = 0; n < 4096; ++n) {
    const intptr_t word = va_arg(args, intptr_t);
    words.push_back(word);
    if (word == MNU_END) return words;
  }
  words.push_back(MNU_END);
  return words;
}

namespace {

// An enable list's mode: MNU_ENABLE and MNU_DISABLE enable or grey the
// keys after them, MNU_GIVEN goes back to the state given, MNU_OPPOSITE
// takes its opposite.
struct EnableMode {
  int32_t given;
  bool enable;

  // The given state is kept so MNU_GIVEN and MNU_OPPOSITE can refer back to it after other mode
  // words.
  explicit EnableMode(int32_t state) : given(state), enable(state != 0) {}
  // True when the word is one of the mode's words (and taken).
  bool Take(intptr_t word) {
    if (word == MNU_ENABLE || word == MNU_DISABLE)
      enable = word == MNU_ENABLE;
    else if (word == MNU_GIVEN)
      enable = given != 0;
    else if (word == MNU_OPPOSITE)
      enable = given == 0;
    else
      return false;
    return true;
  }
  // No key in an enable list is followed by a value word.
  static bool TakesValue() { return false; }
};

// A check list's mode: the word from MNU_DISABLE to MNU_STORE in force,
// MNU_GIVEN going back to the one given. MNU_CHECK_IF and MNU_STORE take a
// pointer word after each key.
struct CheckMode {
  intptr_t given;
  intptr_t current;

  explicit CheckMode(intptr_t mode) : given(mode), current(mode) {}
  // True when the word is one of the mode's words (and taken).
  bool Take(intptr_t word) {
    // Any word from MNU_DISABLE through MNU_STORE becomes the current mode.
    if (word >= MNU_DISABLE && word <= MNU_STORE)
      current = word;
    else if (word == MNU_GIVEN)
      current = given;
    else
      return false;
    return true;
  }
  bool TakesValue() const { return current == MNU_CHECK_IF || current == MNU_STORE; }
};

} // namespace

// Mode words switch the state for the words after them. For example, with state 1 the list K1,
// MNU_OPPOSITE, K2 enables menu K1 and greys K2. MNU_ALL applies to every shown menu, unknown keys
// are ignored, and the bar is redrawn once at the end.
ErrorCode MNUEnableMenusList(MemHandle bar, int32_t state, const intptr_t *list) {
  BarLock b(bar);
  if (b.get() == nullptr || list == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  EnableMode mode(state);
  for (; *list != MNU_END; ++list) {
    const intptr_t word = *list;
    if (mode.Take(word)) continue;
    if (word == MNU_ALL) {
      for (int32_t i = 0; i < Visible(b.get()); ++i)
        SetMenuEnabled(b.get(), i, mode.enable);
    } else {
      const int32_t index = IndexOfKey(b.get(), uint32_t(word));
      if (index >= 0) SetMenuEnabled(b.get(), index, mode.enable);
    }
  }
  if (b->window != nullptr) PLDrawMenuBar(b->window);
  return 0;
}

ErrorCode MNUEnableMenus(MemHandle bar, int32_t state, ...) {
  va_list args;
  va_start(args, state);
  const std::vector<intptr_t> words = CollectWords(args);
  va_end(args);
  return MNUEnableMenusList(bar, state, words.data());
}

// Applies `apply` to the item with the key, or to every item of the menu with the key.
template <typename Apply> static void ForItems(MNUMenuBar *b, uint32_t key, Apply apply) {
  const int32_t index = IndexOfKey(b, key);
  if (index >= 0) {
    for (int32_t j = 0; j < b->menus[index].itemCount; ++j)
      apply(b->menus[index].popup, j);
    return;
  }
  int32_t menu = -1, item = -1;
  if (FindItemIndex(b, key, &menu, &item)) apply(b->menus[menu].popup, item);
}

// Walks an item list up to MNU_END (and MNU_ALL when `allEnds`): the mode
// takes its own words; every other word is a key, and `apply` is called for
// the items it names (ForItems) with the word after the key when the mode
// takes one. A key left without that word ends the walk.
template <typename Mode, typename Apply>
static void WalkItemList(MNUMenuBar *b, const intptr_t *list, bool allEnds, Mode *mode, Apply apply) {
  // With `allEnds`, MNU_ALL ends the walk just as MNU_END does.
  for (; *list != MNU_END && !(allEnds && *list == MNU_ALL); ++list) {
    const intptr_t key = *list;
    if (mode->Take(key)) continue;
    intptr_t value = 0;
    if (mode->TakesValue()) {
      // A key followed directly by MNU_END is dropped without being applied.
      if (list[1] == MNU_END) return;
      value = *++list;
    }
    ForItems(b, uint32_t(key), [&](PLMenu popup, int32_t item) { apply(popup, item, value); });
  }
}

// Greys or enables popup items; unlike MNUEnableMenusList, nothing is redrawn.
ErrorCode MNUEnableItemsList(MemHandle bar, int32_t state, const intptr_t *list) {
  BarLock b(bar);
  if (b.get() == nullptr || list == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  EnableMode mode(state);
  WalkItemList(b.get(), list, true, &mode, [&](PLMenu popup, int32_t item, intptr_t) {
    PLEnableMenuItem(popup, uint32_t(item), PL_MF_BYPOSITION | (mode.enable ? PL_MF_ENABLED : PL_MF_GRAYED));
  });
  return 0;
}

ErrorCode MNUEnableItems(MemHandle bar, int32_t state, ...) {
  va_list args;
  va_start(args, state);
  const std::vector<intptr_t> words = CollectWords(args);
  va_end(args);
  return MNUEnableItemsList(bar, state, words.data());
}

// MNU_STORE writes -1 (checked) or 0 into the int32_t the value word points to. MNU_ENABLE checks,
// MNU_DISABLE unchecks, MNU_OPPOSITE toggles each item, and MNU_CHECK_IF checks when the pointed
// value is non-zero. A mode word not handled here sets each item's check to what it already is.
ErrorCode MNUCheckItemsList(MemHandle bar, int32_t mode, const intptr_t *list) {
  BarLock b(bar);
  if (b.get() == nullptr || list == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  CheckMode walk(mode);
  WalkItemList(b.get(), list, false, &walk, [&](PLMenu popup, int32_t item, intptr_t word) {
    auto *value = reinterpret_cast<int32_t *>(word);
    const uint32_t checked = PLGetMenuState(popup, uint32_t(item), PL_MF_BYPOSITION) & PL_MF_CHECKED;
    if (walk.current == MNU_STORE) {
      if (value != nullptr) *value = checked ? -1 : 0;
      return;
    }
    bool check = checked != 0;
    if (walk.current == MNU_ENABLE) check = true;
    if (walk.current == MNU_DISABLE) check = false;
    if (walk.current == MNU_OPPOSITE) check = !check;
    if (walk.current == MNU_CHECK_IF) check = value != nullptr && *value != 0;
    PLCheckMenuItem(popup, uint32_t(item), PL_MF_BYPOSITION | (check ? PL_MF_CHECKED : PL_MF_UNCHECKED));
  });
  return 0;
}

ErrorCode MNUCheckItems(MemHandle bar, int32_t mode, ...) {
  va_list args;
  va_start(args, mode);
  const std::vector<intptr_t> words = CollectWords(args);
  va_end(args);
  return MNUCheckItemsList(bar, mode, words.data());
}

// The bar and key are not used: the result is always 0, with *out set to 0.
ErrorCode MNUGetItemData(MemHandle, uint32_t, intptr_t *out) {
  if (out != nullptr) *out = 0;
  return 0;
}

// Copies the base table's entries first, up to `most`. It then adds one Ctrl entry per item with a
// shortcut, in menu then item order, until the buffer is full. A null bar yields only the base
// entries. The result is the count written.
int32_t MNUCollectAccels(MemHandle bar, PLAccelEntry *buffer, int32_t most, PLAccel base) {
  if (buffer == nullptr || most < 1) return 0;
  int32_t count = 0;
  if (base != nullptr) count = std::min(most, PLCopyAcceleratorTable(base, buffer, most));
  BarLock b(bar);
  for (int32_t i = 0; b.get() != nullptr && i < b->count; ++i)
    for (int32_t j = 0; j < b->menus[i].itemCount && count < most; ++j) {
      const MNUItem item = GetItem(b->menus[i], j);
      if (item.shortcutFlags == 0) continue;
      buffer[count++] = PLAccelEntry{item.shortcutFlags, item.shortcutKey, item.command};
    }
  return count;
}

PLAccel MNUCreateAccelTable(MemHandle bar, int32_t most, PLAccel base) {
  if (most < 1) return nullptr;
  // The buffer is capped at 65536 entries whatever `most` is.
  std::vector<PLAccelEntry> entries(size_t(std::min(most, 65536)));
  const int32_t count = MNUCollectAccels(bar, entries.data(), int32_t(entries.size()), base);
  return PLCreateAcceleratorTable(entries.data(), count);
}

ErrorCode MNUDisposeAccelTable(MemHandle, PLAccel table) {
  if (table != nullptr) PLDestroyAcceleratorTable(table);
  return 0;
}

// `flags` -1 means 6. Bits 1 and 4 (flags & 5) grey the menus, and bit 2 redraws the bar. Every
// shown, enabled menu's key goes into `state`, and the first 32 system-menu items' disabled bits
// go into systemMask, before anything is greyed. A state allocated here is marked owned and is
// freed by MNUUpdateSystemMenu.
MNUMenuState *MNUBuildSystemMenu(MemHandle bar, MNUMenuState *state, int32_t flags) {
  if (bar == nullptr) return nullptr;
  if (flags == -1) flags = 6;
  if (state == nullptr) {
    state = static_cast<MNUMenuState *>(MMNewPtrClear(int32_t(sizeof(MNUMenuState))));
    if (state == nullptr) return nullptr;
    state->owned = 1;
  }
  // With the default 6, 6 & 5 = 4, so the menus are greyed and 6 & 2 redraws the bar.
  const bool disable = (flags & 5) != 0;
  BarLock b(bar);
  state->count = 0;
  for (int32_t i = 0; i < Visible(b.get()); ++i) {
    if (b->menus[i].state & 1) continue;
    state->keys[state->count++] = b->menus[i].key;
    if (disable) SetMenuEnabled(b.get(), i, false);
  }
  state->systemMask = 0;
  const PLWindow frame = APPGetRecord()->frame;
  const int32_t items = frame != nullptr ? PLGetSystemMenu(frame, false) : 0;
  for (int32_t i = 0; i < items && i < 32; ++i)
    if (PLGetSystemMenuState(frame, i) & (PL_MF_DISABLED | 4)) state->systemMask |= 1u << i;
  if (disable && items > 0) {
    for (int32_t i = 0; i < items; ++i)
      PLEnableSystemMenuItem(frame, i, PL_MF_GRAYED | PL_MF_DISABLED);
    // The system menu items are also deleted, by the commands read back from the frame.
    std::vector<uint32_t> commands(size_t(items), 0);
    PLGetSystemMenuItems(frame, commands.data(), items);
    for (uint32_t command : commands)
      PLDeleteSystemMenuItem(frame, command);
  }
  if ((flags & 2) && b->window != nullptr) PLDrawMenuBar(b->window);
  return state;
}

// Uses a state on the stack that is not owned, so only the disabling remains; the result is always
// 0.
ErrorCode MNUDisableMenus(MemHandle bar, int32_t flags) {
  if (bar == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  MNUMenuState state = {};
  MNUBuildSystemMenu(bar, &state, flags);
  return 0;
}

// `flags` -1 means 0. Unless bit 1 is set, each shown menu is enabled exactly when its key is in
// `state`, and is greyed otherwise. System items are enabled unless their bit is set in
// systemMask. An owned state is freed in every case, so it must not be used after this call.
ErrorCode MNUUpdateSystemMenu(MemHandle bar, MNUMenuState *state, int32_t flags) {
  if (bar == nullptr || state == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (flags == -1) flags = 0;
  if (!(flags & 1)) {
    BarLock b(bar);
    // At most MNU_MAX_MENUS keys are read, whatever count the state holds.
    const uint32_t kept = std::min<uint32_t>(state->count, MNU_MAX_MENUS);
    for (int32_t i = 0; i < Visible(b.get()); ++i) {
      bool enable = false;
      for (uint32_t k = 0; k < kept && !enable; ++k)
        enable = state->keys[k] == b->menus[i].key;
      SetMenuEnabled(b.get(), i, enable);
    }
    const PLWindow frame = APPGetRecord()->frame;
    const int32_t items = frame != nullptr ? PLGetSystemMenu(frame, true) : 0;
    for (int32_t i = 0; i < items && i < 32; ++i)
      PLEnableSystemMenuItem(frame, i, (state->systemMask >> i) & 1 ? PL_MF_GRAYED | PL_MF_DISABLED : PL_MF_ENABLED);
    if (b->window != nullptr) PLDrawMenuBar(b->window);
  }
  if (state->owned == 1) MMDisposePtr(state);
  return 0;
}
