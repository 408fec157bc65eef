// A fixture for the window manager's and the document windows' tests: the
// shell's part done by hand (the two window classes, a frame and its MDI
// client in the application record, the window table), and a handler that
// records every event it receives.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/windows/window_layer.h"
#include "toolkit/windows/doc_windows.h"
#include "toolkit/windows/window_manager.h"

struct SeenEvent {
  PLWindow window;
  int32_t event;
  intptr_t p1;
  intptr_t p2;
  PLWindow port; // the current port's window during the call
  bool operator==(const SeenEvent &o) const {
    return window == o.window && event == o.event && p1 == o.p1 && p2 == o.p2;
  }
};

inline std::ostream &operator<<(std::ostream &out, const SeenEvent &e) {
  return out << "{" << e.window << " event " << e.event << " (" << e.p1 << ", " << e.p2 << ")}";
}

class WindowEvents : public WindowLayer {
protected:
  void SetUp() override {
    WindowLayer::SetUp();
    seen.clear();
    closeAnswer = 0;
    onEvent = nullptr;
    lastClosedCalls = 0;
    const PLWindowClassEx doc = {WPU_DOC_CLASS, nullptr, WPUDocWindowProc, 4};
    const PLWindowClassEx pal = {WPU_PALETTE_CLASS, nullptr, WPUDocWindowProc, 4};
    const PLWindowClassEx frame = {"TestFrame", nullptr, nullptr, 0};
    ASSERT_EQ(PLRegisterClassEx(&doc), 0);
    ASSERT_EQ(PLRegisterClassEx(&pal), 0);
    ASSERT_EQ(PLRegisterClassEx(&frame), 0);
    APPRecord *app = APPGetRecord();
    app->instance = PLProgramInstance();
    app->frame = PLCreateWindowEx(0, "TestFrame", "Frame", PL_WS_POPUP | PL_WS_VISIBLE, 0, 0, 800, 600, nullptr,
                                  nullptr, nullptr);
    app->mdiClient =
        PLCreateMDIClient(app->frame, PL_WS_VISIBLE | PL_WS_CLIPCHILDREN | PL_MDIS_ALLCHILDSTYLES, 55, 5000);
    ASSERT_NE(app->mdiClient, nullptr);
    ASSERT_NE(WPUInit(LastClosed), nullptr);
  }

  static int32_t Handler(PLWindow window, const WPUUserRecord *, int32_t event, intptr_t p1, intptr_t p2) {
    seen.push_back(SeenEvent{window, event, p1, p2, APPGetRecord()->port.window});
    if (onEvent != nullptr) onEvent(window, event, p1, p2);
    return event == WPU_EVENT_CLOSE ? closeAnswer : 0;
  }
  static void LastClosed() { ++lastClosedCalls; }

  static PLWindow Document(uint32_t flags = WPU_FLAG_VISIBLE, const char *title = "doc") {
    const PLRect r = {10, 30, 210, 130};
    return WPUNewWindowSimple(&r, title, flags, 11, Handler, 12, 13, reinterpret_cast<PLWindow>(intptr_t{-1}));
  }
  static PLWindow Palette(uint32_t flags = 0) {
    const PLRect r = {500, 40, 600, 240};
    return WPUNewWindowSimple(&r, "tools", flags | WPU_FLAG_PALETTE, 21, Handler, 22, 23, nullptr);
  }

  // Runs the message loop until nothing is left, as the shell would.
  static void RunLoop() {
    PLMessage msg;
    for (int32_t turns = 0; turns < 1000 && PLGetMessage(&msg, nullptr, 0, 0) > 0; ++turns) {
      PLTranslateMessage(&msg);
      PLDispatchMessage(&msg);
    }
  }

  static std::vector<SeenEvent> Take() {
    std::vector<SeenEvent> out;
    out.swap(seen);
    return out;
  }

  static inline std::vector<SeenEvent> seen;
  static inline int32_t closeAnswer = 0;
  static inline void (*onEvent)(PLWindow, int32_t, intptr_t, intptr_t) = nullptr;
  static inline int32_t lastClosedCalls = 0;
};

inline SeenEvent Ev(PLWindow w, int32_t event, intptr_t p1 = 0, intptr_t p2 = 0) {
  return SeenEvent{w, event, p1, p2, nullptr};
}
