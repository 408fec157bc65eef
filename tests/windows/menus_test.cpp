// The menu-bar manager against the window model: numbering, shortcuts and
// accelerators, menus from resources, enabling and checking by key, the
// modal state of the bar and the system menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/keyboard.h"
#include "tests/windows/window_layer.h"
#include "toolkit/windows/menus.h"

namespace {

// Packs four characters into a key with the first character in the top byte, so K("FILE") + n is
// the key AddMenu gives the n-th item of menu FILE.
constexpr uint32_t K(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// A length-prefixed text kept alive for the pairs that point at it.
struct PText {
  // The first byte is the length, so through the uint8_t cast a text is only described correctly
  // up to 255 characters.
  std::vector<unsigned char> bytes;
  explicit PText(const std::string &s) {
    bytes.reserve(s.size() + 1);
    bytes.push_back(uint8_t(s.size()));
    for (char c : s)
      bytes.push_back(uint8_t(c));
  }
  const unsigned char *get() const { return bytes.data(); }
};

// The buffer starts zeroed, so a lookup that writes nothing gives an empty string.
std::string ItemText(PLMenu popup, int32_t position) {
  char text[300] = {};
  PLGetMenuString(popup, uint32_t(position), text, sizeof text, PL_MF_BYPOSITION);
  return text;
}

// Returns the popup that MNUFindItemCommand reports for key, or null when it reports none.
PLMenu PopupOf(MemHandle bar, uint32_t key) {
  PLMenu popup = nullptr;
  MNUFindItemCommand(bar, key, &popup, nullptr);
  return popup;
}

struct Dispatched {
  uint32_t key, same, high, low;
};
// Every handler call is appended here; SetUp clears it so each test sees only its own dispatches.
std::vector<Dispatched> gDispatched;
int32_t Record(uint32_t key, uint32_t same, uint32_t high, uint32_t low) {
  gDispatched.push_back({key, same, high, low});
  return 0;
}

class Menus : public WindowLayer {
protected:
  // The window is registered as the application's frame and instance before the bar is made; the
  // bar numbers its menus from identifier 1000.
  void SetUp() override {
    WindowLayer::SetUp();
    gDispatched.clear();
    const PLWindowClassEx frame = {"MenuFrame", nullptr, nullptr, 0};
    ASSERT_EQ(PLRegisterClassEx(&frame), 0);
    window =
        PLCreateWindowEx(0, "MenuFrame", "f", PL_WS_SYSMENU | PL_WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr);
    APPGetRecord()->frame = window;
    APPGetRecord()->instance = PLProgramInstance();
    bar = MNUNewMenuBar(1000, PLProgramInstance());
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override {
    MNUDisposeMenuBar(bar);
    // Disposing the bar must free every platform menu it made, or this leak check fails.
    EXPECT_EQ(PLLiveMenus(), 0) << "the bar's menus outlive it";
    WindowLayer::TearDown();
  }

  // Adds a menu with the titled items "<key>n" for n = 1..count.
  void AddMenu(uint32_t key, const char *title, int32_t count, int32_t position = 0) {
    ASSERT_EQ(MNUAddMenu(bar, title, Record, key, position), 0);
    std::vector<PText> texts;
    std::vector<MNUItemPair> pairs;
    for (int32_t n = 1; n <= count; ++n)
      texts.emplace_back(std::string(title) + std::to_string(n));
    for (int32_t n = 1; n <= count; ++n)
      pairs.push_back({key + uint32_t(n), texts[size_t(n - 1)].get()});
    pairs.push_back({MNU_LIST_END, nullptr});
    ASSERT_EQ(MNUAppendItems(bar, MNUFindMenu(bar, key), pairs.data()), count);
  }

  std::vector<uint32_t> Keys() {
    std::vector<uint32_t> keys;
    // Reads the bar's menu keys in their stored order; each lock is paired with an unlock.
    MNUMenuBar *b = static_cast<MNUMenuBar *>(MMLockHandle(bar));
    for (int32_t i = 0; i < b->count; ++i)
      keys.push_back(b->menus[i].key);
    MMUnlockHandle(bar);
    return keys;
  }

  PLWindow window = nullptr;
  MemHandle bar = nullptr;
};

TEST_F(Menus, NumbersMenusAndCommandsAndRoutesThem) {
  AddMenu(K("FILE"), "File", 3);
  AddMenu(K("EDIT"), "Edit", 3);
  uint16_t command = 0;
  // The result holds the 1-based menu index in the high 16 bits and the item position in the low
  // ones, and the command is the menu's identifier plus the position: 1000 + 3.
  EXPECT_EQ(MNUFindItem(bar, K("FILE") + 3, &command), 1 << 16 | 3);
  EXPECT_EQ(command, 1003);
  // The second menu got identifier 1100, so its third item is 1103.
  EXPECT_EQ(MNUFindItem(bar, K("EDIT") + 3, &command), 2 << 16 | 3);
  EXPECT_EQ(command, 1103);
  // A menu's own key gives 0xFFFF as its item part; an unknown key gives -1.
  EXPECT_EQ(MNUFindItem(bar, K("EDIT"), nullptr), 2 << 16 | 0xFFFF);
  EXPECT_EQ(MNUFindItem(bar, K("NONE"), nullptr), -1);
  // With 1000 and 1100 taken, the next free identifier is 1200.
  EXPECT_EQ(MNUNextMenuId(bar), 1200);

  // Command 1102 is Edit's second item; the handler receives that item's key twice, the high word
  // 1 and the low word 1102, and dispatch returns the key.
  EXPECT_EQ(MNUDispatchCommand(bar, 0x10000u | 1102), K("EDIT") + 2);
  ASSERT_EQ(gDispatched.size(), 1u);
  EXPECT_EQ(gDispatched[0].key, K("EDIT") + 2);
  EXPECT_EQ(gDispatched[0].same, K("EDIT") + 2);
  EXPECT_EQ(gDispatched[0].high, 1u);
  EXPECT_EQ(gDispatched[0].low, 1102u);
  // Edit has only three items, so 1104 names none and no handler runs.
  EXPECT_EQ(MNUDispatchCommand(bar, 1104), 0u);
  EXPECT_EQ(gDispatched.size(), 1u);

  // A freed identifier is taken again, the lowest first.
  EXPECT_EQ(MNURemoveMenu(bar, K("FILE")), 0);
  EXPECT_EQ(MNURemoveMenu(bar, K("FILE")), -1);
  EXPECT_EQ(MNUNextMenuId(bar), 1000);
}

TEST_F(Menus, ShortcutsInItemTexts) {
  struct Case {
    const char *text;
    int32_t size;
    ErrorCode result;
    const char *after;
    uint8_t flags;
    uint16_t key;
  };
  // A trailing "/X" on a longer text becomes "\tCtrl+X" with flags 9 and key X. "Save/S" has 6
  // characters and becomes "Save\tCtrl+S" with 11, which needs 12 bytes with its NUL. So size 11
  // fails and leaves the text as it was.
  const Case cases[] = {
      {"Save/S", 64, 'S', "Save\tCtrl+S", 9, 'S'},
      {"A/B", 64, 'B', "A\tCtrl+B", 9, 'B'},
      {"Save/s", 64, 'S', "Save\tCtrl+S", 9, 'S'}, // a letter's virtual key is its upper case
      {"Next/1", 64, '1', "Next\tCtrl+1", 9, '1'},
      {"/B", 64, 0, "/B", 0, 0}, // two characters are left alone
      {"Open", 64, 0, "Open", 0, 0},
      {"a/b/", 64, 0, "a/b/", 0, 0},
      {"Save/S", 12, 'S', "Save\tCtrl+S", 9, 'S'}, // exactly fits with its NUL
      {"Save/S", 11, NV3_ERR_GEN_BAD_SIZE, "Save/S", 0, 0},
      {"A/B", 8, NV3_ERR_GEN_BAD_SIZE, "A/B", 0, 0},
  };
  for (const Case &c : cases) {
    // The bytes past the stated size are filled with 'Z', so any write beyond the size shows at
    // buffer[size].
    std::vector<char> buffer(size_t(c.size) + 8, 'Z');
    memcpy(buffer.data(), c.text, strlen(c.text) + 1);
    MNUItem item = {};
    EXPECT_EQ(MNUParseShortcut(buffer.data(), c.size, &item), c.result) << c.text << " in " << c.size;
    EXPECT_STREQ(buffer.data(), c.after) << c.text;
    EXPECT_EQ(item.shortcutFlags, c.flags) << c.text;
    EXPECT_EQ(item.shortcutKey, c.key) << c.text;
    EXPECT_EQ(buffer[size_t(c.size)], 'Z') << "written past the buffer for " << c.text;
  }
  char unterminated[4] = {'A', '/', 'B', 'C'};
  // No NUL within the four given bytes is a bad argument, and so is a null text.
  EXPECT_EQ(MNUParseShortcut(unterminated, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(MNUParseShortcut(nullptr, 4, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(Menus, ItemsShortcutsAndTheAcceleratorTableKeptInStep) {
  ASSERT_EQ(MNUAddMenu(bar, "File", Record, K("FILE"), 0), 0);
  // Save's letter written in lower case still binds Ctrl+S.
  const PText open("Open/O"), save("Save/s"), gone("Gone/G"), quit("Quit");
  // The MNU_KEY_SKIP entry makes no item but still uses up a number, so Quit gets 1004; the
  // separator takes position 2 with no command.
  const MNUItemPair list[] = {{K("OPEN"), open.get()},      {K("SAVE"), save.get()}, {MNU_KEY_SKIP, gone.get()},
                              {MNU_KEY_SEPARATOR, nullptr}, {K("QUIT"), quit.get()}, {MNU_LIST_END, nullptr}};
  // The count covers all five entries before MNU_LIST_END; the bar has no menu 2.
  EXPECT_EQ(MNUAppendItems(bar, 1, list), 5);
  EXPECT_EQ(MNUAppendItems(bar, 2, list), NV3_ERR_GEN_BAD_INDEX);
  // Building puts each popup into the window's menu under its title.
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);

  PLMenu popup = PopupOf(bar, K("FILE"));
  ASSERT_EQ(PLGetMenuItemCount(popup), 4);
  const char *texts[] = {"Open\tCtrl+O", "Save\tCtrl+S", "", "Quit"};
  const uint32_t commands[] = {1001, 1002, 0, 1004};
  for (int32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(ItemText(popup, p), texts[p]) << p;
    if (p == 2)
      EXPECT_EQ(PLGetMenuState(popup, 2, PL_MF_BYPOSITION) & PL_MF_SEPARATOR, PL_MF_SEPARATOR);
    else
      EXPECT_EQ(PLGetMenuItemID(popup, p), commands[p]) << p;
  }
  PLMenu shown = PLGetMenu(window);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(PLGetSubMenu(shown, 0), popup);
  EXPECT_EQ(ItemText(shown, 0), "File");

  // Base entries first, then the items' shortcuts in order.
  const PLAccelEntry baseEntries[] = {{PL_FVIRTKEY, 0x70, 77}};
  PLAccel base = PLCreateAcceleratorTable(baseEntries, 1);
  PLAccel table = MNUCreateAccelTable(bar, 10, base);
  PLAccelEntry got[8] = {};
  // The base table's entry comes first, then Open's and Save's shortcuts; Quit has none.
  ASSERT_EQ(PLCopyAcceleratorTable(table, got, 8), 3);
  EXPECT_EQ(got[0].command, 77);
  EXPECT_EQ(got[1].flags, 9);
  EXPECT_EQ(got[1].key, 'O');
  EXPECT_EQ(got[1].command, 1001);
  EXPECT_EQ(got[2].key, 'S');
  EXPECT_EQ(got[2].command, 1002);
  // With room for only 2 entries the collection stops at 2.
  EXPECT_EQ(MNUCollectAccels(bar, got, 2, base), 2) << "the bound on entries";

  // Ctrl+S reaches the window as the command of Save.
  PLSetFocus(window);
  PLKeySetDown(PL_VK_CONTROL, true);
  PLInjectKey('S', true);
  PLMessage msg;
  ASSERT_EQ(PLGetMessage(&msg, nullptr, 0, 0), 1);
  intptr_t seen = 0;
  // A window procedure has to be a plain function pointer, so the lambda captures nothing and
  // reaches seen through this static pointer.
  static intptr_t *seenAt;
  seenAt = &seen;
  PLSetWindowLongPtr(window, PL_GWLP_WNDPROC,
                     reinterpret_cast<intptr_t>(+[](PLWindow, uint32_t m, uintptr_t f, intptr_t) -> intptr_t {
                       if (m == PL_WM_COMMAND) *seenAt = intptr_t(f);
                       return 0;
                     }));
  // The matching key sends WM_COMMAND with high word 1 and Save's command 1002.
  EXPECT_EQ(PLTranslateAccelerator(window, table, &msg), 1);
  EXPECT_EQ(seen, 0x10000 | 1002);
  PLKeySetDown(PL_VK_CONTROL, false);
  // The same message stops matching once Ctrl is up, so the modifier is read from the current key
  // state, not from the message.
  EXPECT_EQ(PLTranslateAccelerator(window, table, &msg), 0) << "S without Ctrl";
  PLKeyReleaseAll();

  // A null table is accepted; once base is freed too, no accelerator table is left.
  EXPECT_EQ(MNUDisposeAccelTable(bar, table), 0);
  EXPECT_EQ(MNUDisposeAccelTable(bar, nullptr), 0);
  PLDestroyAcceleratorTable(base);
  EXPECT_EQ(PLLiveAcceleratorTables(), 0);
}

TEST_F(Menus, PositionsOfNewMenusAndRemovalFromAFullBar) {
  // Position 0 appends after the visible menus, 1 puts a menu first, -1 puts a hidden menu at the
  // start of the hidden ones, and a key puts a menu before that key's menu. An unknown key acts
  // like 0. This gives the order in want.
  AddMenu(K("AAAA"), "A", 1);
  AddMenu(K("BBBB"), "B", 1);
  AddMenu(K("HID1"), "H1", 1, -1);
  AddMenu(K("FRST"), "F", 1, 1);
  AddMenu(K("HID0"), "H0", 1, -1);
  AddMenu(K("MIDL"), "M", 1, int32_t(K("BBBB")));
  AddMenu(K("ENDV"), "E", 1, int32_t(K("ZZZZ"))); // no such key: after the visible ones
  const std::vector<uint32_t> want = {K("FRST"), K("AAAA"), K("MIDL"), K("BBBB"), K("ENDV"), K("HID0"), K("HID1")};
  EXPECT_EQ(Keys(), want);
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);
  EXPECT_EQ(PLGetMenuItemCount(PLGetMenu(window)), 5) << "hidden menus stay out of the bar";

  MNUClearMenuBar(bar);
  EXPECT_EQ(PLGetMenu(window), nullptr);
  std::vector<uint32_t> full;
  // Fills the bar to 32 menus; the 33rd is refused.
  for (uint32_t i = 0; i < 32; ++i) {
    ASSERT_EQ(MNUAddMenu(bar, "m", nullptr, 0x4D000000u + i, 0), 0);
    full.push_back(0x4D000000u + i);
  }
  EXPECT_EQ(MNUAddMenu(bar, "one too many", nullptr, K("MORE"), 0), NV3_ERR_GEN_BAD_ARGUMENT);
  // Removing the eighth menu shifts the later ones down in order and frees a slot.
  EXPECT_EQ(MNURemoveMenu(bar, 0x4D000000u + 7), 0);
  full.erase(full.begin() + 7);
  EXPECT_EQ(Keys(), full);
  EXPECT_EQ(MNUAddMenu(bar, "fits again", nullptr, K("MORE"), 0), 0);
}

TEST_F(Menus, EnablesDisablesAndChecksByKey) {
  AddMenu(K("FILE"), "File", 2);
  AddMenu(K("EDIT"), "Edit", 2);
  AddMenu(K("VIEW"), "View", 3);
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);
  PLMenu shown = PLGetMenu(window);
  // Given state 0 with MNU_ALL greys every menu of the bar; MNU_END closes the word list.
  ASSERT_EQ(MNUEnableMenus(bar, 0, intptr_t(MNU_ALL), intptr_t(MNU_END)), 0);
  for (int32_t p = 0; p < 3; ++p)
    EXPECT_EQ(PLGetMenuState(shown, uint32_t(p), PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED);
  // Given state 1: the leading 0 word leaves EDIT greyed, while FILE, after MNU_GIVEN, takes the
  // given state and is enabled.
  ASSERT_EQ(MNUEnableMenus(bar, 1, intptr_t(0), intptr_t(K("EDIT")), intptr_t(MNU_GIVEN), intptr_t(K("FILE")),
                           intptr_t(MNU_END)),
            0);
  EXPECT_EQ(PLGetMenuState(shown, 0, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u) << "FILE enabled";
  EXPECT_EQ(PLGetMenuState(shown, 1, PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED) << "EDIT disabled";
  // MNU_OPPOSITE turns the given 0 into enabling for VIEW.
  const intptr_t opposite[] = {MNU_OPPOSITE, intptr_t(K("VIEW")), MNU_END};
  ASSERT_EQ(MNUEnableMenusList(bar, 0, opposite), 0);
  EXPECT_EQ(PLGetMenuState(shown, 2, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u);

  // Items: a menu's key covers all its items; MNU_ALL ends an item list.
  const intptr_t items[] = {intptr_t(K("VIEW")),     MNU_ENABLE, intptr_t(K("VIEW") + 2), MNU_ALL,
                            intptr_t(K("FILE") + 1), MNU_END};
  // With given 0, the VIEW key greys all three items and MNU_ENABLE then enables VIEW's second.
  // MNU_ALL ends the walk, so FILE's first item keeps its enabled state.
  ASSERT_EQ(MNUEnableItemsList(bar, 0, items), 0);
  PLMenu view = PopupOf(bar, K("VIEW"));
  EXPECT_EQ(PLGetMenuState(view, 0, PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED);
  EXPECT_EQ(PLGetMenuState(view, 1, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u);
  EXPECT_EQ(PLGetMenuState(view, 2, PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED);
  EXPECT_EQ(PLGetMenuState(PopupOf(bar, K("FILE")), 0, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u);

  // The stored values start at 7 so that a write of 0 shows.
  int32_t on = 1, off = 0, stored1 = 7, stored2 = 7;
  const intptr_t checks[] = {intptr_t(K("VIEW")), // check all three
                             MNU_OPPOSITE,
                             intptr_t(K("VIEW") + 1), // toggled off
                             MNU_CHECK_IF,
                             intptr_t(K("EDIT") + 1),
                             reinterpret_cast<intptr_t>(&on),
                             intptr_t(K("EDIT") + 2),
                             reinterpret_cast<intptr_t>(&off),
                             MNU_STORE,
                             intptr_t(K("VIEW") + 1),
                             reinterpret_cast<intptr_t>(&stored1),
                             intptr_t(K("VIEW") + 2),
                             reinterpret_cast<intptr_t>(&stored2),
                             MNU_END};
  // MNU_CHECK_IF takes the next word as a pointer to an int, so EDIT+1 is checked and EDIT+2 is
  // not. MNU_STORE writes through its pointers, and the test expects 0 for VIEW+1 and -1 for
  // VIEW+2.
  ASSERT_EQ(MNUCheckItemsList(bar, MNU_ENABLE, checks), 0);
  auto checked = [](PLMenu m, int32_t p) { return (PLGetMenuState(m, uint32_t(p), PL_MF_BYPOSITION) & 8) != 0; };
  EXPECT_FALSE(checked(view, 0));
  EXPECT_TRUE(checked(view, 1));
  EXPECT_TRUE(checked(view, 2));
  PLMenu edit = PopupOf(bar, K("EDIT"));
  EXPECT_TRUE(checked(edit, 0));
  EXPECT_FALSE(checked(edit, 1));
  EXPECT_EQ(stored1, 0);
  EXPECT_EQ(stored2, -1);
}

// The words of item lists, row by row over a menu of three items that
// starts all greyed and unchecked: the given state counts by zero or not
// (its opposite too), MNU_ALL ends an enable list but is only an unknown key
// in a check list, and a key left without its pointer word ends the walk.
TEST_F(Menus, ItemListWords) {
  AddMenu(K("VIEW"), "View", 3);
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);
  const PLMenu view = PopupOf(bar, K("VIEW"));
  const intptr_t v1 = intptr_t(K("VIEW") + 1), v2 = intptr_t(K("VIEW") + 2), v3 = intptr_t(K("VIEW") + 3);
  int32_t on = 1, off = 0;
  const intptr_t pOn = reinterpret_cast<intptr_t>(&on), pOff = reinterpret_cast<intptr_t>(&off);
  const struct {
    const char *what;
    bool check; // a check list, else an enable list
    int32_t given;
    std::vector<intptr_t> words;
    const char *after; // per item: 'x' enabled or checked, '.' not
  } rows[] = {
      {"a given state of 2 enables", false, 2, {v2}, ".x."},
      {"whose opposite greys", false, 2, {MNU_OPPOSITE, v2}, "..."},
      {"modes in turn", false, 0, {MNU_ENABLE, v1, MNU_GIVEN, v2, MNU_OPPOSITE, v3}, "x.x"},
      {"MNU_ALL ends an enable list", false, 1, {v1, MNU_ALL, v3}, "x.."},
      {"MNU_ALL is a key in a check list", true, MNU_ENABLE, {v1, MNU_ALL, v3}, "x.x"},
      {"pointer words", true, MNU_CHECK_IF, {v1, pOn, v2, pOff, MNU_ENABLE, v3}, "x.x"},
      {"a key without its pointer word", true, MNU_ENABLE, {v1, MNU_CHECK_IF, v2}, "x.."},
      {"back to the given mode", true, MNU_OPPOSITE, {v1, MNU_ENABLE, v2, MNU_GIVEN, v1}, ".x."},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from all three items greyed and unchecked: the menu key with given 0 greys
    // them, and MNU_DISABLE in a check list unchecks them.
    const intptr_t clear[] = {intptr_t(K("VIEW")), MNU_END};
    ASSERT_EQ(MNUEnableItemsList(bar, 0, clear), 0);
    ASSERT_EQ(MNUCheckItemsList(bar, MNU_DISABLE, clear), 0);
    std::vector<intptr_t> words = row.words;
    words.push_back(MNU_END);
    if (row.check)
      ASSERT_EQ(MNUCheckItemsList(bar, row.given, words.data()), 0);
    else
      ASSERT_EQ(MNUEnableItemsList(bar, row.given, words.data()), 0);
    std::string after;
    for (int32_t p = 0; p < 3; ++p) {
      const uint32_t state = PLGetMenuState(view, uint32_t(p), PL_MF_BYPOSITION);
      // 'x' means checked in a check row and enabled, that is not greyed, in an enable row.
      after += (row.check ? (state & PL_MF_CHECKED) != 0 : (state & PL_MF_GRAYED) == 0) ? 'x' : '.';
    }
    EXPECT_EQ(after, row.after);
  }
}

// The modal state: the bar and the frame's system menu are disabled and come
// back exactly as they were.
TEST_F(Menus, ModalStateRestoresWhatWasEnabled) {
  AddMenu(K("FILE"), "File", 1);
  AddMenu(K("EDIT"), "Edit", 1);
  AddMenu(K("VIEW"), "View", 1);
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);
  // Menus are counted from 1, so 2 is EDIT, and 4 is past the three menus.
  ASSERT_EQ(MNUSetMenuEnabled(bar, 2, 0), 0);
  EXPECT_EQ(MNUSetMenuEnabled(bar, 4, 0), NV3_ERR_GEN_BAD_INDEX);
  // The count of system-menu items, 6, taken before and compared after.
  const int32_t systemItems = PLGetSystemMenu(window, false);
  ASSERT_EQ(systemItems, 6);
  PLEnableSystemMenuItem(window, 1, PL_MF_GRAYED | PL_MF_DISABLED); // Move greyed before
  const int32_t redraws = PLMenuBarRedraws(window);

  // With no record given, one is allocated and owned. It keeps the keys of the menus that were
  // enabled (FILE and VIEW) and sets bit 1 of systemMask for the greyed system item 1. The call
  // also greys the whole bar, empties the system menu and redraws the bar once.
  MNUMenuState *state = MNUBuildSystemMenu(bar, nullptr, -1);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->owned, 1u);
  ASSERT_EQ(state->count, 2u);
  EXPECT_EQ(state->keys[0], K("FILE"));
  EXPECT_EQ(state->keys[1], K("VIEW"));
  EXPECT_EQ(state->systemMask, 2u);
  PLMenu shown = PLGetMenu(window);
  for (int32_t p = 0; p < 3; ++p)
    EXPECT_EQ(PLGetMenuState(shown, uint32_t(p), PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED) << p;
  EXPECT_EQ(PLGetSystemMenu(window, false), 0) << "the system menu's items are removed";
  EXPECT_EQ(PLMenuBarRedraws(window), redraws + 1);

  // Only the recorded menus are enabled again, and the system menu gets its six items back with
  // item 1 still greyed.
  ASSERT_EQ(MNUUpdateSystemMenu(bar, state, -1), 0);
  EXPECT_EQ(PLGetMenuState(shown, 0, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u);
  EXPECT_EQ(PLGetMenuState(shown, 1, PL_MF_BYPOSITION) & PL_MF_GRAYED, PL_MF_GRAYED) << "EDIT stays disabled";
  EXPECT_EQ(PLGetMenuState(shown, 2, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u);
  ASSERT_EQ(PLGetSystemMenu(window, false), 6);
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(PLGetSystemMenuState(window, i) != 0, i == 1) << "system item " << i;

  // A caller's record is filled, not owned, and survives the update.
  MNUMenuState mine = {};
  // A caller's record is returned as it was given, with owned 0.
  EXPECT_EQ(MNUBuildSystemMenu(bar, &mine, 2), &mine);
  EXPECT_EQ(mine.owned, 0u);
  EXPECT_EQ(PLGetMenuState(shown, 0, PL_MF_BYPOSITION) & PL_MF_GRAYED, 0u) << "flag 2 alone only redraws";
  EXPECT_EQ(MNUUpdateSystemMenu(bar, &mine, 1), 0);
  // A null bar gives a null record.
  EXPECT_EQ(MNUBuildSystemMenu(nullptr, &mine, 1), nullptr);
}

// A menu resource "M<n>": the first entry gives key and title, its submenu the items.
std::vector<uint8_t> MenuTemplate(const std::vector<std::tuple<uint16_t, uint16_t, std::string>> &items) {
  // A four-byte zero header, then per entry: the 16-bit flags low byte first, a 16-bit id only for
  // entries that are not popups, and the text as 16-bit characters ending in a 16-bit zero.
  std::vector<uint8_t> out = {0, 0, 0, 0};
  for (const auto &[flags, id, text] : items) {
    out.push_back(uint8_t(flags));
    out.push_back(uint8_t(flags >> 8));
    if (!(flags & PL_MF_POPUP)) {
      out.push_back(uint8_t(id));
      out.push_back(uint8_t(id >> 8));
    }
    for (char c : text) {
      out.push_back(uint8_t(c));
      out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
  }
  return out;
}

TEST_F(Menus, MenuResourceGivesKeyTitleAndItems) {
  // The bytes of a small template written out: header, popup "xFILE File", end.
  const uint8_t fixed[] = {0x00, 0x00, 0x00, 0x00, // version 0, header size 0
                           0x90, 0x00,             // popup | end
                           'x',  0,    'F',  0,    'I', 0, 'L', 0, 'E', 0, ' ', 0, 'F', 0, 'i', 0, 0,   0, // "xFILE Fi"
                           0x80, 0x00, 0xEA, 0x07, // end, command 2026
                           'x',  0,    'O',  0,    'P', 0, 'E', 0, 'N', 0, ' ', 0, 'O', 0, '/', 0, 'O', 0, 0, 0};
  // A menu resource of type "#4" is named "M" plus the identifier; a null title makes MNUAddMenu
  // load it.
  PLAddModuleResource("#4", "M2000", fixed, sizeof fixed);
  ASSERT_EQ(MNUAddMenu(bar, nullptr, Record, 2000, 0), 0);
  // The popup text gives key FILE and title "Fi" after its leading character and a space. The item
  // keeps command 2026 from the template, and "O/O" becomes a Ctrl+O shortcut.
  EXPECT_EQ(MNUFindMenu(bar, K("FILE")), 1);
  uint16_t command = 0;
  EXPECT_EQ(MNUFindItem(bar, K("OPEN"), &command), 1 << 16 | 1);
  EXPECT_EQ(command, 2026);
  EXPECT_EQ(ItemText(PopupOf(bar, K("FILE")), 0), "O\tCtrl+O");
  MNUMenuBar *b = static_cast<MNUMenuBar *>(MMLockHandle(bar));
  EXPECT_STREQ(b->menus[0].title, "Fi");
  EXPECT_EQ(b->menus[0].id, 2000);
  EXPECT_EQ(b->menus[0].origin, 1);
  MMUnlockHandle(bar);

  // Separators for short texts, '####' items deleted, an item to a hidden menu.
  const auto second = MenuTemplate({{PL_MF_POPUP | PL_MF_END, 0, "xEDIT Edit"},
                                    {0, 3001, "xCUT_ Cut/X"},
                                    {0, 0, "x"},
                                    {0, 3003, "x#### Gone"},
                                    {PL_MF_END, 31200, "xMORE More"}});
  // A one-character text becomes a separator and a "####" item is deleted, so Edit holds Cut, a
  // separator and More.
  PLAddModuleResource("#4", "M3000", second.data(), uint32_t(second.size()));
  ASSERT_EQ(MNUAddMenu(bar, nullptr, Record, 3000, 0), 0);
  const auto hidden = MenuTemplate({{PL_MF_POPUP | PL_MF_END, 0, "xSUBM Sub"}, {PL_MF_END, 1201, "xLEAF Leaf"}});
  PLAddModuleResource("#4", "M1200", hidden.data(), uint32_t(hidden.size()));
  // Position -1 adds SUBM as a hidden menu.
  ASSERT_EQ(MNUAddMenu(bar, nullptr, Record, 1200, -1), 0);
  PLMenu edit = PopupOf(bar, K("EDIT"));
  ASSERT_EQ(PLGetMenuItemCount(edit), 3);
  EXPECT_EQ(ItemText(edit, 0), "Cut\tCtrl+X");
  EXPECT_EQ(PLGetMenuState(edit, 1, PL_MF_BYPOSITION) & PL_MF_SEPARATOR, PL_MF_SEPARATOR);
  // The deleted item leaves no findable key.
  EXPECT_EQ(MNUFindItem(bar, MNU_KEY_SKIP, nullptr), -1);
  // Building hangs SUBM under Edit's third item with the title "Sub", and building again keeps
  // that same popup there.
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0);
  EXPECT_EQ(PLGetSubMenu(edit, 2), PopupOf(bar, K("SUBM")));
  EXPECT_EQ(ItemText(edit, 2), "Sub");
  ASSERT_EQ(MNUBuildMenuBar(bar, window), 0) << "built again";
  EXPECT_EQ(PLGetSubMenu(edit, 2), PopupOf(bar, K("SUBM")));
  // Command 1201 belongs to the hidden menu's item, and it dispatches to LEAF.
  EXPECT_EQ(MNUDispatchCommand(bar, 1201), K("LEAF"));

  // Broken resources.
  struct Broken {
    const char *name;
    std::vector<uint8_t> bytes;
    ErrorCode want;
  };
  const std::vector<Broken> broken = {
      {"M10", MenuTemplate({{PL_MF_POPUP | PL_MF_END, 0, "xABCD"}, {PL_MF_END, 1, "xITEM a"}}),
       NV3_ERR_GEN_BAD_ARGUMENT}, // first entry five characters
      {"M11", MenuTemplate({{PL_MF_POPUP | PL_MF_END, 0, ""}, {PL_MF_END, 1, "xITEM a"}}), NV3_ERR_GEN_BAD_ARGUMENT},
      {"M12", {0, 0, 0, 0, 0x90, 0, 'x', 0}, NV3_ERR_GEN_NO_FIELD}, // the bytes end inside the text
      {"M13", MenuTemplate({{PL_MF_END, 5, "xNOPE no popup"}}), NV3_ERR_GEN_NO_FIELD},
  };
  for (const Broken &c : broken) {
    PLAddModuleResource("#4", c.name, c.bytes.data(), uint32_t(c.bytes.size()));
    // The identifier is the number after the 'M' in the resource name.
    EXPECT_EQ(MNUAddMenu(bar, nullptr, Record, uint32_t(atoi(c.name + 1)), 0), c.want) << c.name;
  }
  EXPECT_EQ(MNUAddMenu(bar, nullptr, Record, 4242, 0), NV3_ERR_GEN_NO_FIELD) << "missing";
  // Only FILE, EDIT and SUBM remain, since each failed add leaves nothing behind.
  EXPECT_EQ(Keys().size(), 3u) << "no failed menu is left in the bar";
}

TEST_F(Menus, ItemListResource) {
  ASSERT_EQ(MNUAddMenu(bar, "File", Record, K("FILE"), 0), 0);
  // 'FILE', two items: 'OPEN' "Apri/A" (odd length, padded), 'CLOS' "Chiudi".
  const uint8_t ilis[] = {0x45, 0x4C, 0x49, 0x46, 0x02, 0x00,                          // key, count 2
                          0x4E, 0x45, 0x50, 0x4F, 0x06, 'A',  'p', 'r', 'i', '/', 'A', // 11 bytes
                          0x00,                                                        // pad
                          0x53, 0x4F, 0x4C, 0x43, 0x06, 'C',  'h', 'i', 'u', 'd', 'i'};
  // With key 0 the items go to the menu the resource names; a missing resource or an unknown menu
  // key adds nothing.
  PLAddModuleResource("ILIS", "#7", ilis, sizeof ilis);
  EXPECT_EQ(MNUAddItemsFromResource(bar, 0, 7), 2);
  EXPECT_EQ(ItemText(PopupOf(bar, K("FILE")), 0), "Apri\tCtrl+A");
  EXPECT_EQ(ItemText(PopupOf(bar, K("FILE")), 1), "Chiudi");
  // CLOS is FILE's second item.
  EXPECT_EQ(MNUFindItem(bar, K("CLOS"), nullptr), 1 << 16 | 2);
  EXPECT_EQ(MNUAddItemsFromResource(bar, 0, 8), 0) << "missing resource";
  EXPECT_EQ(MNUAddItemsFromResource(bar, K("NONE"), 7), 0) << "missing menu";

  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    ErrorCode want;
  };
  // Layout: a four-byte key and a 16-bit count, low byte first, then per item a four-byte key, a
  // length byte and the text, padded to even length. The cases show that a count of 0xFFFF is read
  // as negative, that the last item needs no pad, and that an empty list gives 0.
  const std::vector<Case> cases = {
      {"whole", std::vector<uint8_t>(ilis, ilis + sizeof ilis), 2},
      {"no room for the head", {0x45, 0x4C, 0x49, 0x46, 0x01}, NV3_ERR_GEN_BAD_ARGUMENT},
      {"negative count", {0x45, 0x4C, 0x49, 0x46, 0xFF, 0xFF}, NV3_ERR_GEN_BAD_ARGUMENT},
      {"count above the items", {0x45, 0x4C, 0x49, 0x46, 0x02, 0x00, 1, 2, 3, 4, 0, 0}, NV3_ERR_GEN_BAD_ARGUMENT},
      {"text past the end", {0x45, 0x4C, 0x49, 0x46, 0x01, 0x00, 1, 2, 3, 4, 9, 'a'}, NV3_ERR_GEN_BAD_ARGUMENT},
      {"key cut short", {0x45, 0x4C, 0x49, 0x46, 0x01, 0x00, 1, 2, 3}, NV3_ERR_GEN_BAD_ARGUMENT},
      {"empty list", {0x45, 0x4C, 0x49, 0x46, 0x00, 0x00}, 0},
      {"last item unpadded", {0x45, 0x4C, 0x49, 0x46, 0x01, 0x00, 1, 2, 3, 4, 0}, 1},
  };
  for (const Case &c : cases) {
    uint32_t key = 0;
    MNUItemPair pairs[4] = {};
    EXPECT_EQ(MNUReadItemList(c.bytes.data(), uint32_t(c.bytes.size()), &key, pairs, 4), c.want) << c.what;
  }
}

TEST_F(Menus, AttachAndRenameItems) {
  AddMenu(K("FILE"), "File", 2);
  AddMenu(K("SUBM"), "Sub", 1, -1);
  // Returns 1 when attached and 0 for an unknown item or an unknown menu; MNUSetItemText below
  // answers the same way.
  EXPECT_EQ(MNUAttachSubmenu(bar, K("FILE") + 2, K("SUBM")), 1);
  EXPECT_EQ(MNUAttachSubmenu(bar, K("FILE") + 9, K("SUBM")), 0);
  EXPECT_EQ(MNUAttachSubmenu(bar, K("FILE") + 2, K("NONE")), 0);
  EXPECT_EQ(PLGetSubMenu(PopupOf(bar, K("FILE")), 1), PopupOf(bar, K("SUBM")));
  EXPECT_EQ(MNUSetItemText(bar, K("FILE") + 1, "Renamed"), 1);
  EXPECT_EQ(ItemText(PopupOf(bar, K("FILE")), 0), "Renamed");
  EXPECT_EQ(MNUSetItemText(bar, K("NONE"), "x"), 0);
  const PText text("Appended");
  // Takes key and text pairs closed by MNU_LIST_END and returns how many were added; APND becomes
  // FILE's third item with command 1003.
  EXPECT_EQ(MNUAppendItemsByKey(bar, K("FILE"), K("APND"), text.get(), MNU_LIST_END), 1);
  EXPECT_EQ(MNUAppendItemsByKey(bar, K("NONE"), K("APND"), text.get(), MNU_LIST_END), 0);
  uint16_t command = 0;
  EXPECT_EQ(MNUFindItem(bar, K("APND"), &command), 1 << 16 | 3);
  EXPECT_EQ(command, 1003);
  // Removing the submenu's menu leaves the item in place without it.
  EXPECT_EQ(MNURemoveMenu(bar, K("SUBM")), 0);
  EXPECT_EQ(PLGetSubMenu(PopupOf(bar, K("FILE")), 1), nullptr);
  EXPECT_EQ(PLGetMenuItemCount(PopupOf(bar, K("FILE"))), 3);
  // data starts at 5 so that the written 0 shows.
  intptr_t data = 5;
  EXPECT_EQ(MNUGetItemData(bar, K("FILE") + 1, &data), 0);
  EXPECT_EQ(data, 0);
}

} // namespace
