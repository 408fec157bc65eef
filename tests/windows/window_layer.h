// A fixture for the window layer's tests: the window model, the application
// record and the layer's tables start empty and are emptied again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "platform/clock.h"
#include "platform/local_memory.h"
#include "platform/window_system.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/gui.h"

// Rects and points compared and shown by value.
inline bool operator==(const PLRect &a, const PLRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream &operator<<(std::ostream &out, const PLRect &r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline bool operator==(const PLPoint &a, const PLPoint &b) { return a.x == b.x && a.y == b.y; }
inline std::ostream &operator<<(std::ostream &out, const PLPoint &p) { return out << "(" << p.x << ", " << p.y << ")"; }

class WindowLayer : public ::testing::Test {
protected:
  void SetUp() override { Empty(); }
  void TearDown() override { Empty(); }

  static void Empty() {
    PLFailAllocation(0);
    GUIShutdown(GUI_FONT_MAP | GUI_CONTROL_PROCS | GUI_CURSORS);
    GUIInitialize(0); // the cursor table emptied too
    APPClearRecord();
    PLWindowSystemReset();
    PLClockUseReal();
  }

  // The program's module with every cursor resource the layer knows, kept in
  // the application record as the shell would.
  static void UseProgramModule() {
    for (const char *name :
         {"grabber", "finger", "hdragger", "vdragger", "spinball1", "spinball2", "spinball3", "spinball4"})
      PLAddModuleCursor(name);
    for (int32_t id = 600; id < 604; ++id)
      PLAddModuleCursorId(id);
    APPGetRecord()->instance = PLProgramInstance();
  }

  // A port window and an MDI client of two classes, kept in the record.
  static void MakeWindows() {
    const PLWindowClass frame = {"TestStdWClass", nullptr};
    const PLWindowClass client = {"TestClientClass", nullptr};
    ASSERT_EQ(PLRegisterClass(&frame), 0);
    ASSERT_EQ(PLRegisterClass(&client), 0);
    APPRecord *app = APPGetRecord();
    app->port.window = PLCreateWindow("TestStdWClass", nullptr);
    app->mdiClient = PLCreateWindow("TestClientClass", nullptr);
    ASSERT_NE(app->port.window, nullptr);
    ASSERT_NE(app->mdiClient, nullptr);
  }
};
