// Menus and keyboard shortcuts: the menu-bar manager.
//
// A program names its menus and items by four-character keys. The manager
// numbers the commands (a menu's identifier is the first identifier plus a
// multiple of 100, an item's command its menu's identifier plus its 1-based
// position), turns a trailing "/X" of an item's text into a Ctrl+X shortcut,
// builds the window's bar and the accelerator table, routes a command to the
// handler of the menu it came from, and enables, disables and checks menus
// and items by key. Menus come from the program's calls or from the module's
// resources. A modal state disables the whole bar and the frame's system
// menu and later restores them.
//
// The bar is one movable block (MemHandle) holding an MNUMenuBar; each
// menu's items are a movable block of MNUItem. Positions of menus and items
// are 1-based. Hidden menus (the last ones) are not shown in the bar; an item
// whose command is above MNU_SUBMENU_BASE opens, in the bar, the hidden menu
// whose identifier is the command minus MNU_SUBMENU_BASE.
//
// Everything runs on the event loop's thread.
#pragma once

#include <cstdint>

#include "platform/window_menus.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/memory.h"

constexpr int32_t MNU_MAX_MENUS = 32;
constexpr int32_t MNU_MAX_ITEMS_PER_CALL = 32;
constexpr int32_t MNU_TITLE_SIZE = 64; // 63 characters and a NUL
constexpr int32_t MNU_TEXT_SIZE = 256; // an item text with its shortcut and a NUL
constexpr uint16_t MNU_SUBMENU_BASE = 30000;
constexpr uint32_t MNU_KEY_SEPARATOR = 0x5F5F5F5F; // '____'
constexpr uint32_t MNU_KEY_SKIP = 0x23232323;      // '####'
constexpr uint32_t MNU_LIST_END = 0xFFFFFFFFu;
constexpr uint8_t MNU_SHORTCUT_CTRL = 9; // a virtual key with Ctrl

// A menu's command handler: (item key, item key, high half, low half of the command).
typedef int32_t (*MNUHandler)(uint32_t itemKey, uint32_t sameKey, uint32_t high, uint32_t low);

#pragma pack(push, 2)
struct MNUItem {
  uint32_t key;
  uint16_t command;
  uint8_t shortcutFlags; // MNU_SHORTCUT_CTRL when there is a shortcut, else 0
  uint8_t reserved;
  uint16_t shortcutKey; // its character, 0 for none
};
#pragma pack(pop)
static_assert(sizeof(MNUItem) == 10, "an item is 10 bytes");

struct MNUMenuEntry {
  uint32_t key;
  uint16_t id;
  uint16_t itemCount;
  uint16_t origin; // 1 when loaded from a resource
  uint16_t state;  // bit 0: disabled
  PLMenu popup;
  char title[MNU_TITLE_SIZE];
  MemHandle items; // MNUItem[itemCount]
  MNUHandler handler;
};

struct MNUMenuBar {
  int16_t count;
  int16_t hidden; // the last `hidden` menus are not shown
  uint16_t firstId;
  PLInstance instance;
  PLWindow window;
  PLMenu menu;
  int32_t found; // index of the menu in which the last command look-up found its item, -1 none
  MNUMenuEntry menus[MNU_MAX_MENUS];
};

// The record of a disabled bar.
struct MNUMenuState {
  uint32_t count; // menus that were enabled
  uint32_t owned; // 1 when allocated by MNUBuildSystemMenu
  uint32_t systemMask;
  uint32_t keys[MNU_MAX_MENUS];
};

// One pair of an item list: the key and a length-prefixed text.
struct MNUItemPair {
  uint32_t key; // MNU_LIST_END ends a list
  const unsigned char *text;
};

// A cleared bar, owned by the caller (MNUDisposeMenuBar); null without memory.
MemHandle MNUNewMenuBar(uint16_t firstId, PLInstance instance);
// Clears the bar and frees its block. 0.
ErrorCode MNUDisposeMenuBar(MemHandle bar);
// Removes every menu (destroys its popup, frees its items), takes the bar
// off its window, destroys the bar's menu and clears the record except the
// first identifier and the instance. 0; General 4 for a null bar.
ErrorCode MNUClearMenuBar(MemHandle bar);

// Adds a menu. With a title: key `keyOrNumber`, the next free identifier, a
// new empty popup. Without: the menu resource "M<number>" gives the key and
// title from its first entry and the items from that entry's submenu, and the
// number becomes the identifier. Position 1 inserts it first, 0 after the
// visible menus, -1 first of the hidden ones; another value inserts it before
// the menu with that key, or after the visible menus when there is none.
// 0; General 4 when the bar is full or null, or the resource's first entry
// is shorter than its six leading characters; General 1 when the resource is
// missing or malformed; General 2 without memory.
ErrorCode MNUAddMenu(MemHandle bar, const char *title, MNUHandler handler, uint32_t keyOrNumber, int32_t position);
// Removes the menu with the key. 0; -1 when there is none.
ErrorCode MNURemoveMenu(MemHandle bar, uint32_t key);

// Appends items from a list ended by MNU_LIST_END: '####' is skipped, '____'
// a separator, other texts pass through MNUParseShortcut. At most
// MNU_MAX_ITEMS_PER_CALL are taken. The count appended; General 3 for a
// position outside 1..count; General 4 for a null bar or list; General 2
// without memory.
ErrorCode MNUAppendItems(MemHandle bar, int32_t menuPosition, const MNUItemPair *list);
// The same for the menu with the key, the pairs (uint32_t key, const
// unsigned char *text) given as arguments and ended by MNU_LIST_END. 1 when
// the menu exists, else 0.
ErrorCode MNUAppendItemsByKey(MemHandle bar, uint32_t menuKey, ...);
// Appends the items of the 'ILIS' resource with the number to the menu with
// the key (0: the menu the resource names). The count appended; 0 when the
// resource or the menu is missing; General 4 for a malformed resource.
ErrorCode MNUAddItemsFromResource(MemHandle bar, uint32_t menuKey, int32_t number);
// Reads an 'ILIS' item list: u32 menu key, i16 count, then per item a u32 key
// and a length-prefixed text, each item padded to an even length, numbers
// little-endian. Fills at most `room` pairs (texts point into `bytes`) and
// *menuKey. The item count; General 4 for bytes that end inside the list or
// a negative count.
ErrorCode MNUReadItemList(const void *bytes, uint32_t size, uint32_t *menuKey, MNUItemPair *items, int32_t room);

// When the NUL-terminated text is longer than 2 characters and its last but
// one is '/', gives the item the shortcut (flags MNU_SHORTCUT_CTRL, the last
// character, a letter in upper case as its virtual key) and rewrites the
// text, in place within `size` bytes, as the text before the '/', a tab and
// "Ctrl+" with that key. The key; 0 when
// there is no shortcut; General 18, text and item unchanged, when the result
// does not fit; General 4 for a null text.
ErrorCode MNUParseShortcut(char *text, int32_t size, MNUItem *item);

// Builds the window's bar from the visible menus (items above
// MNU_SUBMENU_BASE opening their hidden menus), sets it and destroys the
// window's previous bar. 0; General 4 for a null bar; General 2 without menus.
ErrorCode MNUBuildMenuBar(MemHandle bar, PLWindow window);
// Makes the item with the key open the menu with the key. 1; 0 when either is missing.
ErrorCode MNUAttachSubmenu(MemHandle bar, uint32_t itemKey, uint32_t menuKey);
// Replaces an item's text. 1; 0 when there is no such item.
ErrorCode MNUSetItemText(MemHandle bar, uint32_t itemKey, const char *text);

// The menu's 1-based position, or -1.
int32_t MNUFindMenu(MemHandle bar, uint32_t key);
// A menu's key: its position << 16 | 0xFFFF. An item's key: menu position <<
// 16 | item position, and *command (may be null). -1 when neither exists.
int32_t MNUFindItem(MemHandle bar, uint32_t key, uint16_t *command);
// A menu's key: *popup its popup. An item's key: *popup its menu's popup,
// *position its 1-based position. 1; 0 when the key names neither.
int32_t MNUFindItemCommand(MemHandle bar, uint32_t key, PLMenu *popup, int32_t *position);
// The key of the item whose command is the low 16 bits; the menu is kept
// in the record. 0 when none.
uint32_t MNUFindCommand(MemHandle bar, uint32_t command);
// Finds the item and calls its menu's handler. The item key; 0 when none.
uint32_t MNUDispatchCommand(MemHandle bar, uint32_t command);
// The lowest identifier from the first one in steps of 100 that no menu
// uses; 0 for a null bar or when none is left below 65536.
uint16_t MNUNextMenuId(MemHandle bar);

// List words of the enable and check lists (passed as intptr_t).
enum : intptr_t {
  MNU_END = -1,
  MNU_ALL = -2,     // enable lists: the current mode to every menu (items: ends)
  MNU_GIVEN = -3,   // back to the given state or mode
  MNU_DISABLE = 0,  // check lists: uncheck
  MNU_ENABLE = 1,   // check lists: check
  MNU_OPPOSITE = 2, // check lists: toggle
  MNU_CHECK_IF = 3, // check lists: check when *(int32_t *)next word != 0
  MNU_STORE = 4,    // check lists: *(int32_t *)next word = -1 checked, 0 not
};
// Enables or disables whole menus in the bar; the list words above and menu
// keys, ended by MNU_END. 0; General 4 for a null bar or list.
ErrorCode MNUEnableMenus(MemHandle bar, int32_t state, ...);
ErrorCode MNUEnableMenusList(MemHandle bar, int32_t state, const intptr_t *list);
// The same for items (MNU_ALL ends the list too); a menu's key covers its items.
ErrorCode MNUEnableItems(MemHandle bar, int32_t state, ...);
ErrorCode MNUEnableItemsList(MemHandle bar, int32_t state, const intptr_t *list);
// Checks items by mode; modes 3 and 4 take a pointer word after each key.
ErrorCode MNUCheckItems(MemHandle bar, int32_t mode, ...);
ErrorCode MNUCheckItemsList(MemHandle bar, int32_t mode, const intptr_t *list);
// Enables or greys the bar's menu at the 1-based position and keeps the state
// bit. 0; General 3 for a position outside the visible menus.
ErrorCode MNUSetMenuEnabled(MemHandle bar, int32_t position, int32_t enable);
// Writes 0 to *out when given. 0.
ErrorCode MNUGetItemData(MemHandle bar, uint32_t item, intptr_t *out);

// Collects at most `most` accelerator entries: the base table's first, then
// every item with a shortcut, in menu and item order. The count.
int32_t MNUCollectAccels(MemHandle bar, PLAccelEntry *buffer, int32_t most, PLAccel base);
// A new table of what MNUCollectAccels gives, owned by the caller
// (MNUDisposeAccelTable); null when empty or without memory.
PLAccel MNUCreateAccelTable(MemHandle bar, int32_t most, PLAccel base);
// Destroys the table when not null. 0.
ErrorCode MNUDisposeAccelTable(MemHandle bar, PLAccel table);

// Disables the bar for a modal state: keeps the keys of the enabled visible
// menus and the mask of the frame's system-menu items that are disabled;
// with flags 1 or 4 disables those menus, greys the system-menu items and
// removes them; with flag 2 redraws the bar. Flags -1 mean 6. The record
// (allocated and owned here when `state` is null); null for a null bar or
// without memory.
MNUMenuState *MNUBuildSystemMenu(MemHandle bar, MNUMenuState *state, int32_t flags);
// The same without a record. 0; General 4 for a null bar.
ErrorCode MNUDisableMenus(MemHandle bar, int32_t flags);
// Undoes it: flag 1 only frees an owned record; otherwise each visible menu
// is enabled exactly when its key is in the record, the frame's system menu
// is put back and its items greyed by the mask, the bar redrawn and an owned
// record freed. Flags -1 mean 0. 0; General 4 for a null bar or record.
ErrorCode MNUUpdateSystemMenu(MemHandle bar, MNUMenuState *state, int32_t flags);
