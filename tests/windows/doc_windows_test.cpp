/*
 * Checks how document and palette windows are created from flags, where their client areas land,
 * what extra information they carry, and how titles, moves, indexed colours, fills, resources,
 * memory figures and disposal behave. Most checks create a window with WPUNewWindowSimple or the
 * WindowEvents fixture's Document, inspect it through the platform layer's style, geometry and
 * property queries, and dispose of it with WPUDisposeWindow. Geometry is compared through
 * ClientInParent, so each expectation is a client rectangle in the parent's co-ordinates. Colour
 * and fill checks share the indexed colour table, and the port-based fills depend on the
 * application record's port being set before and cleared after.
 */
#include "toolkit/windows/doc_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/windows/window_events.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/windows/regions.h"

namespace {

using DocWindows = WindowEvents;

// The client rectangle in the parent's co-ordinates.
PLRect ClientInParent(PLWindow w) {
  // The client rectangle always starts at 0,0, so its right and bottom are the width and height
  // added to the mapped origin.
  PLRect client;
  PLGetClientRect(w, &client);
  PLPoint origin = {0, 0};
  PLMapWindowPoints(w, PLGetParent(w), &origin, 1);
  return PLRect{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
}

TEST_F(DocWindows, CreationFollowsTheFlags) {
  struct Case {
    const char *what;
    uint32_t flags;
    uint32_t style;  // the styles that must be set
    uint32_t absent; // and those that must not
    uint32_t exStyle;
    int32_t kind;
    int32_t menuItems; // -1: no system menu at all
  };
  const uint32_t caption = PL_WS_CAPTION;
  // Each row lists the styles that must be present and absent, the exact extended style, the
  // window kind and the number of system menu items.
  const Case cases[] = {
      {"plain document", 0, 0x46C00000, PL_WS_VISIBLE | PL_WS_SYSMENU, PL_WS_EX_MDICHILD, 0, 0},
      {"visible document with a system menu", WPU_FLAG_VISIBLE | WPU_FLAG_SYSTEM_MENU,
       0x46C00000 | PL_WS_VISIBLE | PL_WS_SYSMENU, 0, PL_WS_EX_MDICHILD, 0, 7},
      {"modal with a system menu", WPU_FLAG_MODAL | WPU_FLAG_SYSTEM_MENU, PL_WS_SYSMENU, 0, PL_WS_EX_MDICHILD,
       WPU_KIND_MODAL, 2},
      {"sizeable with min and max", WPU_FLAG_SIZEABLE | WPU_FLAG_MINMAX,
       PL_WS_THICKFRAME | PL_WS_MINIMIZEBOX | PL_WS_MAXIMIZEBOX, 0, PL_WS_EX_MDICHILD,
       WPU_KIND_GROW_ICON | WPU_KIND_SIZEABLE, 0},
      {"thin border", WPU_FLAG_THIN_BORDER, PL_WS_BORDER | PL_WS_CHILD, PL_WS_DLGFRAME, PL_WS_EX_MDICHILD, 0, 0},
      {"other thin border, kind bit 8", WPU_FLAG_THIN_BORDER2 | WPU_FLAG_KIND8, PL_WS_BORDER, PL_WS_DLGFRAME,
       PL_WS_EX_MDICHILD, WPU_KIND_BIT8, 0},
      {"visible palette", WPU_FLAG_PALETTE | WPU_FLAG_VISIBLE, 0x84C00000 | PL_WS_VISIBLE, PL_WS_CHILD, 0x188,
       WPU_KIND_PALETTE, 0},
  };
  (void)caption;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PLRect r = {10, 30, 110, 90};
    // The last argument is -1 cast to a window handle, and the window then goes in front of the
    // others, as the front window check below shows for documents.
    PLWindow w = WPUNewWindowSimple(&r, "t", c.flags, 1, Handler, 2, 3, reinterpret_cast<PLWindow>(intptr_t{-1}));
    ASSERT_NE(w, nullptr);
    const uint32_t style = uint32_t(PLGetWindowLongPtr(w, PL_GWL_STYLE));
    EXPECT_EQ(style & c.style, c.style);
    EXPECT_EQ(style & c.absent, 0u);
    EXPECT_EQ(uint32_t(PLGetWindowLongPtr(w, PL_GWL_EXSTYLE)), c.exStyle);
    EXPECT_EQ(WPUGetWindowKind(w), c.kind);
    const int32_t items = PLGetSystemMenuItems(w, nullptr, 0);
    EXPECT_EQ(items, c.menuItems < 0 ? 0 : c.menuItems);
    // A modal window keeps a system menu of only two items, move then close.
    if (c.kind == WPU_KIND_MODAL) {
      uint32_t left[2];
      PLGetSystemMenuItems(w, left, 2);
      EXPECT_EQ(left[0], uint32_t(PL_SC_MOVE));
      EXPECT_EQ(left[1], uint32_t(PL_SC_CLOSE));
    }
    if (c.flags & WPU_FLAG_PALETTE) {
      EXPECT_EQ(PLGetOwner(w), APPGetRecord()->frame);
      EXPECT_EQ(PLGetParent(w), nullptr);
      EXPECT_TRUE(PLIsWindowVisible(w));
      EXPECT_EQ(uint32_t(PLGetWindowLongPtr(w, PL_GWLP_USERDATA)) & WPU_USERDATA_PALETTE, WPU_USERDATA_PALETTE);
      PLWindow top = nullptr;
      PLGetChildren(nullptr, &top, 1);
      // The first child of the desktop is the topmost window, which must be the new palette.
      EXPECT_EQ(top, w); // topmost
      // A palette's client area lies where the rect says.
      const PLRect client = ClientInParent(w);
      EXPECT_EQ(client.left, 10);
      EXPECT_EQ(client.top, 30);
      EXPECT_EQ(client.right, 110);
      EXPECT_EQ(client.bottom, 90);
    } else {
      EXPECT_EQ(PLGetParent(w), APPGetRecord()->mdiClient);
      EXPECT_EQ(WPUGetFrontWindow(), w);
    }
    MemHandle info = static_cast<MemHandle>(PLGetProp(w, WPU_EXTRAINFO_PROP));
    ASSERT_NE(info, nullptr);
    // Without a background colour the first word of the extra information block is -1.
    EXPECT_EQ(*static_cast<int32_t *>(MMLockHandle(info)), -1);
    MMUnlockHandle(info);
    EXPECT_EQ(WPUDisposeWindow(w), 0);
    EXPECT_FALSE(PLIsWindow(w));
    // Once the window is gone its kind reads as -1.
    EXPECT_EQ(WPUGetWindowKind(w), -1);
  }
}

TEST_F(DocWindows, TheRectIsTheClientAreaRaisedByACaptionUnlessAsked) {
  struct Case {
    uint32_t flags;
    int32_t clientTop;
  };
  // A rect's top of 30 gives a client top of 30 minus the caption height unless the caption shift
  // is turned off or the rect is MDI-relative; the height of 60 is kept in every case.
  const Case cases[] = {{0, 30 - PL_CAPTION_HEIGHT}, {WPU_FLAG_NO_CAPTION_SHIFT, 30}, {WPU_FLAG_MDI_RELATIVE, 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    const PLRect r = {10, 30, 110, 90};
    PLWindow w = WPUNewWindowSimple(&r, "t", c.flags, 0, Handler, 0, 0, nullptr);
    const PLRect client = ClientInParent(w);
    EXPECT_EQ(client.left, 10);
    EXPECT_EQ(client.top, c.clientTop);
    EXPECT_EQ(client.right, 110);
    EXPECT_EQ(client.bottom - client.top, 60);
    WPUDisposeWindow(w);
  }
  // Default extents.
  const PLRect r = {0, 0, WPU_DEFAULT_EXTENT, WPU_DEFAULT_EXTENT};
  PLWindow w = WPUNewWindowSimple(&r, "t", WPU_FLAG_NO_CAPTION_SHIFT, 0, Handler, 0, 0, nullptr);
  const PLRect client = ClientInParent(w);
  EXPECT_EQ(client.right - client.left, PL_DEFAULT_WIDTH);
  EXPECT_EQ(client.bottom - client.top, PL_DEFAULT_HEIGHT);
}

// Relative to the MDI client, the rect is anchored to its area (here 800 x
// 600, its bottom taken a caption lower, so 800 x 620): negative values
// count from the right and bottom, and the markers stand for the edges.
TEST_F(DocWindows, AnMDIRelativeRectIsAnchoredToTheClientArea) {
  const int32_t d = WPU_DEFAULT_EXTENT;
  const struct {
    PLRect given, client;
  } cases[] = {
      {{-110, -70, 0, 0}, {690, 550, 800, 620}},
      {{10, 20, -10, -20}, {10, 20, 790, 600}},
      {{GR_ANCHOR_OUTSIDE, GR_ANCHOR_OUTSIDE, GR_ANCHOR_OUTSIDE, GR_ANCHOR_OUTSIDE}, {-1, -1, 801, 621}},
      {{10, GR_ANCHOR_OUTSIDE, 100, GR_ANCHOR_NEAR}, {10, -1, 100, 0}},
      {{-100, -50, d, d}, {700, 570, 700 + PL_DEFAULT_WIDTH, 570 + PL_DEFAULT_HEIGHT}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.given);
    PLWindow w = WPUNewWindowSimple(&c.given, "t", WPU_FLAG_MDI_RELATIVE, 0, Handler, 0, 0, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ClientInParent(w), c.client);
    WPUDisposeWindow(w);
  }
}

TEST_F(DocWindows, ABackgroundColourGoesIntoTheExtraInformation) {
  const PLRect r = {0, 0, 50, 50};
  const PLColorRef grey = 0x808080;
  PLWindow w = WPUNewWindow(&r, "t", 0, 0, Handler, 0, 0, nullptr, &grey);
  MemHandle info = static_cast<MemHandle>(PLGetProp(w, WPU_EXTRAINFO_PROP));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(*static_cast<uint32_t *>(MMLockHandle(info)), grey);
  MMUnlockHandle(info);

  // Without memory for the block, the window still comes, with no block.
  PLFailAllocation(1);
  PLWindow bare = WPUNewWindowSimple(&r, "t", 0, 0, Handler, 0, 0, nullptr);
  PLFailAllocation(0);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(PLGetProp(bare, WPU_EXTRAINFO_PROP), nullptr);
  EXPECT_EQ(WPUDisposeWindow(bare), 0);
}

TEST_F(DocWindows, TitlesAreFormattedWithABoundAndCopiedWithinTheBuffer) {
  PLWindow w = Document();
  // The return is the length of the formatted title, "Fattura 12" having 10 characters.
  EXPECT_EQ(WPUSetWindowTitle(w, "%s %d", "Fattura", 12), 10);
  char buffer[64];
  EXPECT_EQ(WPUGetWindowTitle(w, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "Fattura 12");

  struct Case {
    int32_t size;
    ErrorCode result;
    const char *text; // what the buffer holds after
  };
  // Sizes of 0 or less leave the buffer untouched; a size counts the NUL, so size 1 gives an empty
  // string and size 4 gives three characters.
  const Case cases[] = {
      {0, NV3_ERR_GEN_BAD_ARGUMENT, "untouched"},
      {-3, NV3_ERR_GEN_BAD_ARGUMENT, "untouched"},
      {1, 0, ""},
      {4, 3, "Fat"},
      {11, 10, "Fattura 12"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    std::strcpy(buffer, "untouched");
    EXPECT_EQ(WPUGetWindowTitle(w, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(WPUGetWindowTitle(w, nullptr, 5), NV3_ERR_GEN_BAD_ARGUMENT);

  // A title longer than the area is cut to 511 characters.
  const std::string half(300, 'x'); // one conversion renders at most 509 characters
  // Two 300-character halves and "!" make 601 characters, so the title is cut to WPU_TITLE_MAX and
  // that length is returned.
  EXPECT_EQ(WPUSetWindowTitle(w, "%s%s!", half.c_str(), half.c_str()), WPU_TITLE_MAX);
  EXPECT_EQ(PLGetWindowTextLength(w), WPU_TITLE_MAX);
  // A null format is refused and the earlier title stays.
  EXPECT_EQ(WPUSetWindowTitle(w, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(PLGetWindowTextLength(w), WPU_TITLE_MAX);
}

TEST_F(DocWindows, MovingKeepsWhatItSaysItKeeps) {
  struct Case {
    const char *what;
    uint32_t windowFlags;
    int32_t left, top, width, height;
    uint32_t flags;
    PLRect expected; // the client area in the parent's co-ordinates; left -1: unchanged
  };
  // Each window starts with its client area at 10,30 .. 210,130 (after the caption shift: top 10).
  const Case cases[] = {
      {"keep all, repaint", 0, 0, 0, 0, 0, 4 | 8 | 1, {-1, 0, 0, 0}},
      {"keep all, sizeable", WPU_FLAG_SIZEABLE, 0, 0, 0, 0, 4 | 8, {-1, 0, 0, 0}},
      {"keep all, thin border", WPU_FLAG_THIN_BORDER, 0, 0, 0, 0, 4 | 8, {-1, 0, 0, 0}},
      {"default values",
       0,
       WPU_DEFAULT_EXTENT,
       WPU_DEFAULT_EXTENT,
       WPU_DEFAULT_EXTENT,
       WPU_DEFAULT_EXTENT,
       0,
       {-1, 0, 0, 0}},
      {"10 right of the left, top 0, same size", 0, 10, 0, 0, 0, 8 | 32, {20, 0, 220, 100}},
      {"new place and size", 0, 5, 6, 70, 80, 0, {5, 6, 75, 86}},
      {"grow by 5 x 7 in place", 0, 0, 0, 5, 7, 4 | 64 | 128, {10, 10, 215, 117}},
      {"down 3", 0, 0, 3, 0, 0, 8 | 16 | 32, {10, 13, 210, 113}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PLRect r = {10, 30, 210, 130};
    PLWindow w = WPUNewWindowSimple(&r, "t", c.windowFlags, 0, Handler, 0, 0, nullptr);
    const PLRect before = ClientInParent(w);
    EXPECT_EQ(before.top, 10);
    PLRect outerBefore;
    PLGetWindowRect(w, &outerBefore);
    ASSERT_EQ(WPUMoveWindow(w, c.left, c.top, c.width, c.height, c.flags), 1);
    // A move that keeps or sets absolute values changes nothing when made again.
    if ((c.flags & (16 | 32 | 64 | 128)) == 0) {
      for (int32_t turn = 0; turn < 2; ++turn) {
        ASSERT_EQ(WPUMoveWindow(w, c.left, c.top, c.width, c.height, c.flags), 1);
      }
    }
    const PLRect after = ClientInParent(w);
    const PLRect want = c.expected.left < 0 ? before : c.expected;
    EXPECT_EQ(after.left, want.left);
    EXPECT_EQ(after.top, want.top);
    EXPECT_EQ(after.right, want.right);
    EXPECT_EQ(after.bottom, want.bottom);
    if (c.expected.left < 0) {
      PLRect outer;
      PLGetWindowRect(w, &outer);
      // A move that keeps everything must not grow the outer frame, even for sizeable or
      // thin-border windows.
      EXPECT_EQ(outer.right - outer.left, outerBefore.right - outerBefore.left); // never grows
      EXPECT_EQ(outer.bottom - outer.top, outerBefore.bottom - outerBefore.top);
    }
    WPUDisposeWindow(w);
  }
  EXPECT_EQ(WPUMoveWindow(nullptr, 0, 0, 0, 0, 0), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(DocWindows, ColourIndexesOutsideTheTableAreRefused) {
  struct Case {
    int32_t n;
    ErrorCode result;
    PLColorRef colour;
  };
  // Valid indexes run from 0 to 31; out-of-range ones leave the output as it was.
  const Case cases[] = {
      {0, 0, 0x000000},
      {3, 0, 0x0000FF},
      {25, 0, 0xF0CAA6},
      {31, 0, 0xFFFFFF},
      {-1, NV3_ERR_GEN_BAD_INDEX, 0x5A5A5A},
      {32, NV3_ERR_GEN_BAD_INDEX, 0x5A5A5A},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    PLColorRef out = 0x5A5A5A;
    EXPECT_EQ(GRGetIndexedColor(c.n, &out), c.result);
    EXPECT_EQ(out, c.colour);
  }
  EXPECT_EQ(GRGetIndexedColor(1, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(DocWindows, FillingAWindowColoursItsClipAreaOnly) {
  PLWindow w = Document();
  PLRect client;
  PLGetClientRect(w, &client);
  struct Case {
    int32_t n;
    ErrorCode result;
    PLColorRef corner;
  };
  const Case cases[] = {
      {6, 0, 0xFF0000}, {40, NV3_ERR_GEN_BAD_INDEX, 0xFF0000}, {2, 0, 0x8000FF}, {-7, NV3_ERR_GEN_BAD_INDEX, 0x8000FF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(WPUFillWindowColor(w, c.n), c.result);
    EXPECT_EQ(PLSurfacePixel(w, 0, 0), c.corner);
    EXPECT_EQ(PLSurfacePixel(w, client.right - 1, client.bottom - 1), c.corner);
  }

  // With the window as the port: its clip area, shifted by its window origin.
  APPRecord *app = APPGetRecord();
  app->port.window = w;
  app->port.dc = PLGetDC(w);
  PLObject clip = PLCreateRectRgn(0, 0, 4, 4);
  PLSelectClipRgn(app->port.dc, clip);
  PLSetWindowOrgEx(app->port.dc, 5, 5, nullptr);
  // Only the 4 x 4 clip rectangle at the window's corner changes; pixel 4,4 keeps the earlier
  // colour.
  EXPECT_EQ(WPUFillWindowColor(nullptr, 5), 0);
  EXPECT_EQ(PLSurfacePixel(w, 0, 0), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(w, 3, 3), 0x00FF00u);
  EXPECT_EQ(PLSurfacePixel(w, 4, 4), 0x8000FFu); // outside the clip: as it was
  EXPECT_EQ(WPUClearClientArea(nullptr), 0);     // colour 3, on the port, clipped as well
  EXPECT_EQ(PLSurfacePixel(w, 0, 0), 0x0000FFu);
  EXPECT_EQ(PLSurfacePixel(w, 4, 4), 0x8000FFu);
  PLReleaseDC(w, app->port.dc);
  PLDeleteObject(clip);
  // Clearing the port makes the clear call with a window fail, since it only draws through the
  // port.
  app->port = APPPort{};
  EXPECT_EQ(WPUClearClientArea(w), NV3_ERR_GEN_BAD_ARGUMENT); // no port
}

TEST_F(DocWindows, ResourcesMemoryPortBoundsAndObjects) {
  const uint8_t common[] = {0xC0, 0x4D};
  PLAddModuleResource("CMMN", "#1", common, sizeof common);
  PLAddModuleResource("CMMN", "Named", common, 1);
  uint32_t size = 0;
  // A numeric identifier of 1 finds the resource named "#1".
  const void *found = OSLoadResource(0x434D4D4E, 1, nullptr, &size); // 'CMMN'
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(std::memcmp(found, common, 2), 0);
  // With identifier 0 the name is used, and "named" finds "Named", so names match without regard
  // to case.
  EXPECT_NE(OSLoadResource(0x434D4D4E, 0, "named", &size), nullptr);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(OSLoadResource(0x434D4D4E, 2, nullptr, nullptr), nullptr);
  // Reversing the letters gives no match, so the type's first character must sit in the top byte.
  EXPECT_EQ(OSLoadResource(0x4E4D4D43, 1, nullptr, nullptr), nullptr); // the letters reversed

  PLSetMemoryStatus(8000, 3000);
  uint64_t total = 0, available = 0, third = 0;
  EXPECT_EQ(OSGetMemoryStatus(&total, &available, &third), 0);
  EXPECT_EQ(total, 8000u);
  EXPECT_EQ(available, 3000u);
  // The third output repeats the available figure, and null outputs may be left out.
  EXPECT_EQ(third, 3000u);
  EXPECT_EQ(OSGetMemoryStatus(nullptr, &available, nullptr), 0);

  PLRect bounds;
  EXPECT_EQ(GRGetPortBounds(&bounds), 0);
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.right, PL_SCREEN_WIDTH);
  EXPECT_EQ(bounds.bottom, PL_SCREEN_HEIGHT);

  PLObject brush = PLCreateSolidBrush(0);
  // The first disposal returns 1 and a second returns the platform's invalid-handle error negated,
  // so an object cannot be freed twice.
  EXPECT_EQ(GRDisposeObject(brush), 1);
  EXPECT_EQ(GRDisposeObject(brush), -PL_ERROR_INVALID_HANDLE);
}

TEST_F(DocWindows, DisposingADocumentActivatesTheNextOne) {
  PLWindow a = Document(), b = Document();
  EXPECT_EQ(WPUGetFrontWindow(), b);
  // Activating the next window brings the other document to the front.
  EXPECT_EQ(WPUActivateNextWindow(b), 0);
  EXPECT_EQ(WPUGetFrontWindow(), a);
  PLRect area;
  // The second argument chooses the area: with 1 its bottom is 600, with 0 a caption height
  // further down.
  EXPECT_EQ(WPUGetMDIClientRect(&area, 1), 0);
  EXPECT_EQ(area.bottom, 600);
  EXPECT_EQ(WPUGetMDIClientRect(&area, 0), 0);
  EXPECT_EQ(area.bottom, 600 + PL_CAPTION_HEIGHT);
  // Earlier events are drained so that the disposal's activation of b is the only event seen.
  Take();
  EXPECT_EQ(WPUDisposeWindow(a), 0);
  EXPECT_EQ(WPUGetFrontWindow(), b);
  EXPECT_EQ(Take(), (std::vector<SeenEvent>{Ev(b, WPU_EVENT_ACTIVATE, 0, 1)}));
  // Disposing an already disposed window is refused, and only disposing the last document counts
  // as a last close.
  EXPECT_EQ(WPUDisposeWindow(a), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(lastClosedCalls, 0);
  EXPECT_EQ(WPUDisposeWindow(b), 0);
  EXPECT_EQ(lastClosedCalls, 1);
  EXPECT_EQ(WPUGetFrontWindow(), nullptr);
}

} // namespace
