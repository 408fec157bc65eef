#include "platform/window_system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class WindowSystem : public ::testing::Test {
protected:
  void SetUp() override { PLWindowSystemReset(); }
  void TearDown() override { PLWindowSystemReset(); }
};

TEST_F(WindowSystem, CursorsComeFromTheSystemOrFromTheModule) {
  PLAddModuleCursor("Grabber");
  PLAddModuleCursorId(600);
  const PLInstance module = PLProgramInstance();
  struct Case {
    const char *what;
    PLInstance instance;
    const char *name; // null: by number
    int32_t id;
    PLCursorKind kind; // 0: refused
    int32_t error;
  };
  const Case cases[] = {
      {"system arrow", nullptr, nullptr, PL_IDC_ARROW, PL_CURSOR_SYSTEM, 0},
      {"system cross", nullptr, nullptr, PL_IDC_CROSS, PL_CURSOR_SYSTEM, 0},
      {"module name, any case", module, "GRABBER", 0, PL_CURSOR_RESOURCE, 0},
      {"module number", module, nullptr, 600, PL_CURSOR_RESOURCE, 0},
      {"name the module lacks", module, "finger", 0, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"number the module lacks", module, nullptr, 601, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"system has no names", nullptr, "grabber", 0, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"no such system cursor", nullptr, nullptr, 600, PLCursorKind(0), PL_ERROR_RESOURCE_NAME_NOT_FOUND},
      {"unknown instance", reinterpret_cast<PLInstance>(uintptr_t{8}), "grabber", 0, PLCursorKind(0),
       PL_ERROR_INVALID_HANDLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PLCursor cursor = c.name != nullptr ? PLLoadCursor(c.instance, c.name) : PLLoadCursorId(c.instance, c.id);
    PLCursorInfo info = {};
    if (c.kind == 0) {
      EXPECT_EQ(cursor, nullptr);
      EXPECT_EQ(PLWindowLastError(), c.error);
      continue;
    }
    ASSERT_TRUE(PLGetCursorInfo(cursor, &info));
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.name, c.name != nullptr ? c.name : "");
  }
  // The system's cursors are shared and never destroyed; module cursors are
  // new each time and counted until destroyed.
  EXPECT_EQ(PLLoadCursorId(nullptr, PL_IDC_ARROW), PLLoadCursorId(nullptr, PL_IDC_ARROW));
  EXPECT_EQ(PLDestroyCursor(PLLoadCursorId(nullptr, PL_IDC_ARROW)), 0);
  EXPECT_TRUE(PLGetCursorInfo(PLLoadCursorId(nullptr, PL_IDC_ARROW), nullptr));
  EXPECT_EQ(PLLiveCursors(), 2);
  const PLCursor a = PLLoadCursorId(module, 600);
  const PLCursor b = PLLoadCursorId(module, 600);
  EXPECT_NE(a, b);
  EXPECT_EQ(PLLiveCursors(), 4);
  EXPECT_EQ(PLDestroyCursor(a), 0);
  EXPECT_EQ(PLLiveCursors(), 3);
  // A destroyed handle stays unknown: nothing later gets its number.
  EXPECT_EQ(PLDestroyCursor(a), PL_ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PLGetCursorInfo(a, nullptr));
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(PLLoadCursorId(module, 600), a);
  EXPECT_EQ(PLSetCursor(b), nullptr);
  EXPECT_EQ(PLSetCursor(a), nullptr); // unknown: refused, nothing changes
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(PLGetCursor(), b);
}

TEST_F(WindowSystem, CreatedCursorsKeepTheirMasksAndRefuseBadShapes) {
  uint8_t andMask[32], xorMask[32];
  for (int i = 0; i < 32; ++i) {
    andMask[i] = static_cast<uint8_t>(i);
    xorMask[i] = static_cast<uint8_t>(0xFF - i);
  }
  const PLCursor cursor = PLCreateCursor(PLProgramInstance(), 3, 15, 16, 16, andMask, xorMask);
  PLCursorInfo info = {};
  ASSERT_TRUE(PLGetCursorInfo(cursor, &info));
  EXPECT_EQ(info.kind, PL_CURSOR_CREATED);
  EXPECT_EQ(info.hotX, 3);
  EXPECT_EQ(info.hotY, 15);
  EXPECT_EQ(info.andMask, std::string(reinterpret_cast<char *>(andMask), 32));
  EXPECT_EQ(info.xorMask, std::string(reinterpret_cast<char *>(xorMask), 32));

  const struct {
    int32_t hotX, hotY, width, height;
    bool masks;
  } bad[] = {
      {16, 0, 16, 16, true}, {0, -1, 16, 16, true}, {0, 0, 15, 16, true}, {0, 0, 16, 0, true}, {0, 0, 16, 16, false},
  };
  for (const auto &b : bad) {
    EXPECT_EQ(PLCreateCursor(nullptr, b.hotX, b.hotY, b.width, b.height, b.masks ? andMask : nullptr, xorMask),
              nullptr);
    EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(PLLiveCursors(), 1);
}

TEST_F(WindowSystem, TheClassCursorBelongsToTheClassOfTheWindow) {
  const PLCursor arrow = PLLoadCursorId(nullptr, PL_IDC_ARROW);
  const PLCursor wait = PLLoadCursorId(nullptr, PL_IDC_WAIT);
  const PLWindowClass frameClass = {"Frame", arrow};
  const PLWindowClass otherClass = {"Other", nullptr};
  ASSERT_EQ(PLRegisterClass(&frameClass), 0);
  ASSERT_EQ(PLRegisterClass(&otherClass), 0);
  const PLWindowClass again = {"FRAME", nullptr};
  EXPECT_EQ(PLRegisterClass(&again), PL_ERROR_CLASS_ALREADY_EXISTS);

  const PLWindow frame = PLCreateWindow("frame", nullptr);
  const PLWindow child = PLCreateWindow("Frame", frame);
  const PLWindow other = PLCreateWindow("Other", frame);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(PLCreateWindow("Nothing", nullptr), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_CANNOT_FIND_WND_CLASS);

  EXPECT_EQ(PLSetClassCursor(child, wait), arrow);
  EXPECT_EQ(PLGetClassCursor(frame), wait); // the same class
  EXPECT_EQ(PLGetClassCursor(other), nullptr);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CLASS_CURSOR), 1u);

  // Destroying a window takes its children with it.
  EXPECT_EQ(PLDestroyWindow(frame), 0);
  EXPECT_EQ(PLSetClassCursor(other, arrow), nullptr);
  EXPECT_EQ(PLWindowLastError(), PL_ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(PLCreateWindow("Other", child), nullptr);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CLASS_CURSOR), 2u); // failed calls count too
}

TEST_F(WindowSystem, AFontSelectedIntoAContextCannotBeDeleted) {
  const PLDC dc = PLGetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const PLObject stock = PLGetStockObject(PL_SYSTEM_FONT);
  EXPECT_EQ(PLGetCurrentObject(dc, PL_OBJ_FONT), stock);
  PLLogFont description = {};
  description.height = -12;
  description.weight = 700;
  std::memset(description.face, 'x', sizeof description.face); // not terminated: cut at its field
  const PLObject font = PLCreateFontIndirect(&description);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PLLiveObjects(), 1);

  EXPECT_EQ(PLSelectObject(dc, font), stock);
  EXPECT_EQ(PLGetCurrentObject(dc, PL_OBJ_FONT), font);
  EXPECT_EQ(PLDeleteObject(font), PL_ERROR_ACCESS_DENIED);
  PLLogFont back = {};
  ASSERT_EQ(PLGetObjectFont(font, &back), 0);
  EXPECT_EQ(back.height, -12);
  EXPECT_EQ(std::string(back.face), std::string(PL_FACE_SIZE - 1, 'x'));

  EXPECT_EQ(PLSelectObject(dc, stock), font);
  EXPECT_EQ(PLDeleteObject(font), 0);
  EXPECT_EQ(PLLiveObjects(), 0);
  EXPECT_EQ(PLSelectObject(dc, font), nullptr); // deleted: unknown
  EXPECT_EQ(PLDeleteObject(stock), 0);          // stock objects stay
  EXPECT_EQ(PLGetObjectFont(stock, &back), 0);
  EXPECT_STREQ(back.face, "System");

  // Once its context is given back, a font can go.
  const PLObject other = PLCreateFontIndirect(&description);
  PLSelectObject(dc, other);
  EXPECT_EQ(PLReleaseDC(nullptr, dc), 0);
  EXPECT_EQ(PLReleaseDC(nullptr, dc), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(PLDeleteObject(other), 0);
  EXPECT_EQ(PLLiveObjects(), 0);
}

} // namespace
