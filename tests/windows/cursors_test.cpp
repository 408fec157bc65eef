#include "toolkit/windows/cursors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/window_layer.h"
#include "toolkit/foundation/events.h"

namespace {

class Cursors : public WindowLayer {
protected:
  // The cursor a slot holds, found by showing it and going back to the slot
  // shown before.
  static PLCursor CursorOf(int32_t slot) {
    const int32_t shown = GRGetCursorSlot();
    if (slot == shown) return PLGetCursor();
    if (GRShowCursorSlot(slot) != 0) return nullptr;
    const PLCursor cursor = PLGetCursor();
    GRShowCursorSlot(shown);
    return cursor;
  }

  // Makes the system show what the layer counts as shown after start-up, so
  // that CursorOf can read slot 0 from the system.
  static void ShowArrow() { GRShowCursorSlot(0); }

  static std::string Describe(int32_t slot) {
    PLCursorInfo info;
    const PLCursor cursor = CursorOf(slot);
    if (cursor == nullptr || !PLGetCursorInfo(cursor, &info)) return "empty";
    return info.kind == PL_CURSOR_SYSTEM ? "system " + std::to_string(info.id)
           : info.name.empty()           ? "resource " + std::to_string(info.id)
                                         : info.name;
  }

  // Sets the fake clock to the first millisecond of Tick t.
  static void SetTick(uint32_t t) {
    uint32_t ms = static_cast<uint32_t>(uint64_t{t} * 100 / 6 / 10 * 10);
    PLClockSetMs(ms);
    while (EVTTickCount() < t) {
      ms += 10;
      PLClockSetMs(ms);
    }
    ASSERT_EQ(EVTTickCount(), t);
  }
};

TEST_F(Cursors, StartUpFillsTheBuiltInSlotsFromTheSystemAndTheModule) {
  const std::vector<std::pair<int32_t, std::string>> withModule = {
      {0, "system 32512"}, {1, "system 32513"}, {2, "system 32515"}, {3, "system 32514"},
      {4, "grabber"},      {5, "finger"},       {6, "hdragger"},     {7, "vdragger"},
      {8, "empty"},        {15, "empty"},       {16, "spinball1"},   {17, "spinball2"},
      {18, "spinball3"},   {19, "spinball4"},   {20, "empty"},       {63, "empty"},
  };
  UseProgramModule();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  EXPECT_EQ(GRGetCursorSlot(), 0);
  ShowArrow();
  for (const auto &[slot, want] : withModule)
    EXPECT_EQ(Describe(slot), want) << slot;
  // None of them is the layer's: shutting down destroys none.
  const int32_t live = PLLiveCursors();
  EXPECT_EQ(live, 8);
  GUIShutdown(GUI_CURSORS);
  EXPECT_EQ(PLLiveCursors(), live);

  // Without an instance in the record (the shell never ran) only the
  // system's cursors are there.
  Empty();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  ShowArrow();
  for (const auto &[slot, want] : withModule)
    EXPECT_EQ(Describe(slot), slot < 4 ? want : "empty") << slot;
}

TEST_F(Cursors, ShowingASlotSetsTheCursorAndTheClassCursorsOnce) {
  MakeWindows();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  const APPRecord *app = APPGetRecord();
  const PLCursor wait = PLLoadCursorId(nullptr, PL_IDC_WAIT);

  const struct {
    int32_t slot;
    ErrorCode result;
  } refused[] = {{-1, NV3_ERR_GEN_BAD_ARGUMENT}, {64, NV3_ERR_GEN_BAD_ARGUMENT}, {9, NV3_ERR_GEN_NO_FIELD}};
  for (const auto &r : refused) {
    EXPECT_EQ(GRShowCursorSlot(r.slot), r.result) << r.slot;
    EXPECT_EQ(GRGetCursorSlot(), 0) << r.slot;
  }
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), 0u);

  EXPECT_EQ(GRShowCursorSlot(3), 0);
  EXPECT_EQ(GRGetCursorSlot(), 3);
  EXPECT_EQ(PLGetCursor(), wait);
  EXPECT_EQ(PLGetClassCursor(app->port.window), wait);
  EXPECT_EQ(PLGetClassCursor(app->mdiClient), wait);
  // The slot shown now: nothing reaches the system.
  const uint32_t cursorCalls = PLWindowCalls(PL_CALL_SET_CURSOR);
  const uint32_t classCalls = PLWindowCalls(PL_CALL_SET_CLASS_CURSOR);
  EXPECT_EQ(GRShowCursorSlot(3), 0);
  EXPECT_EQ(GRSetCursor(3), 0);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), cursorCalls);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CLASS_CURSOR), classCalls);

  // Only GRSetCursor remembers, and only what it could show; -1 shows that.
  EXPECT_EQ(GRSetCursor(1), 0);
  EXPECT_EQ(GRShowCursorSlot(2), 0);
  EXPECT_EQ(GRSetCursor(12), NV3_ERR_GEN_NO_FIELD);
  EXPECT_EQ(GRGetCursorSlot(), 2);
  EXPECT_EQ(GRSetCursor(-1), 0);
  EXPECT_EQ(GRGetCursorSlot(), 1);
  EXPECT_EQ(PLGetCursor(), PLLoadCursorId(nullptr, PL_IDC_IBEAM));
}

TEST_F(Cursors, LoadedAndMadeCursorsTakeFreeSlotsAndGoWithThem) {
  UseProgramModule();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  const int32_t builtIn = PLLiveCursors();
  EXPECT_EQ(GRLoadCursorSlot(600), 8); // the first empty slot from 1
  EXPECT_EQ(GRLoadCursorSlot(601), 9);
  EXPECT_EQ(GRLoadCursorSlot(700), NV3_ERR_GEN_NONE_FREE); // the module lacks it
  EXPECT_EQ(Describe(10), "empty");

  GRCursorData data = {};
  for (int i = 0; i < 32; ++i)
    data.andMask[i] = static_cast<uint8_t>(0xF0 ^ i);
  data.hotX = 7;
  data.hotY = 8;
  EXPECT_EQ(GRNewCursorSlot(&data), 10);
  PLCursorInfo info;
  ASSERT_TRUE(PLGetCursorInfo(CursorOf(10), &info));
  EXPECT_EQ(info.kind, PL_CURSOR_CREATED);
  EXPECT_EQ(info.hotX, 7);
  EXPECT_EQ(info.hotY, 8);
  EXPECT_EQ(info.andMask, std::string(reinterpret_cast<const char *>(data.andMask), 32));
  data.hotX = 16; // outside the 16 x 16 cursor
  EXPECT_EQ(GRNewCursorSlot(&data), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(GRNewCursorSlot(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(PLLiveCursors(), builtIn + 3);

  // Disposing of a slot destroys only what the layer owns.
  EXPECT_EQ(GRDisposeCursorSlot(9), 0);
  EXPECT_EQ(Describe(9), "empty");
  EXPECT_EQ(GRDisposeCursorSlot(4), 0);
  EXPECT_EQ(Describe(4), "grabber");
  EXPECT_EQ(GRDisposeCursorSlot(64), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(GRDisposeCursorSlot(-1), NV3_ERR_GEN_BAD_INDEX);
  EXPECT_EQ(PLLiveCursors(), builtIn + 2);
  EXPECT_EQ(GRLoadCursorSlot(602), 9); // the freed slot is taken again

  // When every slot is taken there is no room.
  for (int32_t slot = 11; slot < GR_CURSOR_SLOTS; ++slot) {
    if (slot < 16 || slot > 19) {
      ASSERT_EQ(GRLoadCursorSlot(600), slot);
    }
  }
  EXPECT_EQ(GRLoadCursorSlot(600), NV3_ERR_GEN_NONE_FREE);
  EXPECT_EQ(GRNewCursorSlot(&data), NV3_ERR_GEN_NONE_FREE);

  GUIShutdown(GUI_CURSORS);
  EXPECT_EQ(PLLiveCursors(), builtIn);
}

TEST_F(Cursors, TheFirstShowAfterStartUpReachesTheSystem) {
  const struct {
    const char *what;
    bool restart; // a second start-up after the wait cursor was shown
    bool keepIt;  // shown with GRSetCursor, else GRShowCursorSlot
  } cases[] = {
      {"first start-up, GRSetCursor", false, true},
      {"first start-up, GRShowCursorSlot", false, false},
      {"second start-up over the wait cursor", true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    MakeWindows();
    ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
    if (c.restart) {
      ASSERT_EQ(GRSetCursor(3), 0);
      ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
    }
    EXPECT_EQ(GRGetCursorSlot(), 0);
    const PLCursor arrow = PLLoadCursorId(nullptr, PL_IDC_ARROW);
    const uint32_t calls = PLWindowCalls(PL_CALL_SET_CURSOR);
    EXPECT_EQ(c.keepIt ? GRSetCursor(0) : GRShowCursorSlot(0), 0);
    EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), calls + 1);
    EXPECT_EQ(PLGetCursor(), arrow);
    EXPECT_EQ(PLGetClassCursor(APPGetRecord()->port.window), arrow);
    EXPECT_EQ(PLGetClassCursor(APPGetRecord()->mdiClient), arrow);
    // Shown now: the next call leaves the system alone.
    EXPECT_EQ(GRSetCursor(0), 0);
    EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), calls + 1);
  }
}

TEST_F(Cursors, DisposingOfTheShownCursorPutsTheArrowBack) {
  const struct {
    const char *what;
    bool setUp;         // the table filled (slot 0 holds the arrow), or only emptied
    bool keepIt;        // shown with GRSetCursor, else GRShowCursorSlot
    int32_t remembered; // what GRSetCursor(-1) then shows
  } cases[] = {
      {"set up, GRSetCursor", true, true, 0},
      {"set up, GRShowCursorSlot", true, false, 2}, // the cross set before
      {"not set up, GRSetCursor", false, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    MakeWindows();
    UseProgramModule();
    ASSERT_EQ(GUIInitialize(c.setUp ? GUI_CURSORS : 0), 1);
    const APPRecord *app = APPGetRecord();
    const int32_t builtIn = PLLiveCursors();
    const auto show = [&](int32_t slot) { return c.keepIt ? GRSetCursor(slot) : GRShowCursorSlot(slot); };
    const auto expectShown = [&](PLCursor cursor) {
      EXPECT_EQ(PLGetCursor(), cursor);
      EXPECT_EQ(PLGetClassCursor(app->port.window), cursor);
      EXPECT_EQ(PLGetClassCursor(app->mdiClient), cursor);
      EXPECT_TRUE(PLGetCursorInfo(cursor, nullptr)); // a live handle
    };

    GRSetCursor(2);
    const int32_t slot = GRLoadCursorSlot(600);
    ASSERT_EQ(slot, c.setUp ? 8 : 1);
    ASSERT_EQ(show(slot), 0);
    EXPECT_EQ(GRDisposeCursorSlot(slot), 0);
    EXPECT_EQ(PLLiveCursors(), builtIn);
    EXPECT_EQ(GRGetCursorSlot(), 0);
    expectShown(PLLoadCursorId(nullptr, PL_IDC_ARROW));
    // A remembered slot that was disposed of becomes the arrow's, not an
    // empty or reused one; another remembered slot stays.
    EXPECT_EQ(GRSetCursor(-1), c.setUp ? 0 : NV3_ERR_GEN_NO_FIELD);
    EXPECT_EQ(GRGetCursorSlot(), c.remembered);

    // A cursor loaded into the freed slot is shown when asked for.
    ASSERT_EQ(GRLoadCursorSlot(601), slot);
    ASSERT_EQ(show(slot), 0);
    const PLCursor next = PLGetCursor();
    PLCursorInfo info;
    ASSERT_TRUE(PLGetCursorInfo(next, &info));
    EXPECT_EQ(info.id, 601);
    expectShown(next);

    // Shutting down while it is shown leaves nothing naming a destroyed cursor.
    GUIShutdown(GUI_CURSORS);
    EXPECT_EQ(PLLiveCursors(), builtIn);
    expectShown(PLLoadCursorId(nullptr, PL_IDC_ARROW));
  }

  // A shown cursor the layer does not own stays shown.
  Empty();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  ASSERT_EQ(GRSetCursor(3), 0);
  const uint32_t calls = PLWindowCalls(PL_CALL_SET_CURSOR);
  EXPECT_EQ(GRDisposeCursorSlot(3), 0);
  EXPECT_EQ(GRGetCursorSlot(), 3);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), calls);
}

TEST_F(Cursors, ASecondStartUpKeepsTheCursorsTheLayerOwns) {
  // Only the busy cursor's resources are in the module, so every live cursor
  // is one the layer owns and the built-in slots 4..7 are free to take.
  const struct {
    const char *what;
    int32_t flags; // of the second start-up
  } cases[] = {
      {"cursors again", GUI_CURSORS},
      {"nothing", 0},
      {"the font map only", GUI_FONT_MAP},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    MakeWindows();
    for (int32_t id = 600; id < 604; ++id)
      PLAddModuleCursorId(id);
    APPGetRecord()->instance = PLProgramInstance();
    ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
    GRAnimCursor first, second;
    ASSERT_EQ(GRAnimCursorInit(&first, GR_ANIM_LOAD, 600, 4, 1), 0);
    const GRCursorData data = {};
    const int32_t made = GRNewCursorSlot(&data);
    ASSERT_GT(made, 0);
    ASSERT_EQ(PLLiveCursors(), 5);
    ASSERT_EQ(GRSetCursor(first.frames[0]), 0);

    ASSERT_EQ(GUIInitialize(c.flags), 1);
    EXPECT_EQ(PLLiveCursors(), 5);
    // A second owner gets slots of its own, and the first one's disposal
    // leaves them alone.
    ASSERT_EQ(GRAnimCursorInit(&second, GR_ANIM_LOAD, 600, 4, 1), 0);
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t j = 0; j < 4; ++j)
        EXPECT_NE(second.frames[i], first.frames[j]);
    EXPECT_EQ(GRAnimCursorDispose(&first), 0);
    // Its cursor was still on show: something live stands in for it.
    EXPECT_TRUE(PLGetCursorInfo(PLGetCursor(), nullptr));
    EXPECT_TRUE(PLGetCursorInfo(PLGetClassCursor(APPGetRecord()->mdiClient), nullptr));
    for (int32_t i = 0; i < 4; ++i) {
      ASSERT_GT(second.frames[i], 0);
      EXPECT_EQ(GRShowCursorSlot(second.frames[i]), 0) << i;
      EXPECT_TRUE(PLGetCursorInfo(PLGetCursor(), nullptr)) << i;
    }
    EXPECT_EQ(PLLiveCursors(), 5);
    EXPECT_EQ(GRAnimCursorDispose(&second), 0);
    EXPECT_EQ(GUIShutdown(GUI_CURSORS), 1);
    EXPECT_EQ(PLLiveCursors(), 0); // the made one too: nothing leaked
  }

  // A built-in cursor that has come into the module takes its slot back from
  // an owned cursor there (destroyed, not lost); the owner's later disposal
  // leaves the built-in alone.
  Empty();
  MakeWindows();
  PLAddModuleCursorId(600);
  APPGetRecord()->instance = PLProgramInstance();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  ASSERT_EQ(GRLoadCursorSlot(600), 4);
  ASSERT_EQ(GRSetCursor(4), 0);
  PLAddModuleCursor("grabber");
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  // It was shown: the arrow stands in for it.
  EXPECT_EQ(PLGetCursor(), PLLoadCursorId(nullptr, PL_IDC_ARROW));
  EXPECT_EQ(PLGetClassCursor(APPGetRecord()->port.window), PLGetCursor());
  EXPECT_EQ(Describe(4), "grabber");
  EXPECT_EQ(GRDisposeCursorSlot(4), 0);
  EXPECT_EQ(Describe(4), "grabber");
  EXPECT_EQ(PLLiveCursors(), 1); // the grabber only
}

TEST_F(Cursors, BusyCursorFramesMustStayBelowTheLimit) {
  const struct {
    int32_t first, count;
    ErrorCode result;
  } cases[] = {
      {0, 1024, NV3_ERR_GEN_BAD_INDEX},
      {1019, 4, 0},
      {1020, 4, NV3_ERR_GEN_BAD_INDEX},
      {0, 1023, 0},
      {0, 0, 0},
      {-1, 4, NV3_ERR_GEN_BAD_INDEX},
      {0, -1, NV3_ERR_GEN_BAD_INDEX},
      // A sum past the int32 range must not wrap round into an accepted one.
      {INT32_MAX, 1, NV3_ERR_GEN_BAD_INDEX},
      {INT32_MAX - 3, 4, NV3_ERR_GEN_BAD_INDEX},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.count));
    GRAnimCursor record;
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(GRAnimCursorInit(&record, 0xF002, c.first, c.count, 3), c.result);
    if (c.result != 0) {
      EXPECT_EQ(record.count, 0x5A5A); // untouched
      continue;
    }
    EXPECT_EQ(record.count, c.count);
    EXPECT_EQ(record.flags, 2);
    EXPECT_EQ(record.current, -1);
    EXPECT_EQ(record.interval, 3);
    // Nothing past the count is written: a record may be sized for it.
    for (int32_t i = 0; i < GR_ANIM_MAX_FRAMES; ++i)
      ASSERT_EQ(record.frames[i], i < c.count ? c.first + i : 0x5A5A) << i;
  }
  EXPECT_EQ(GRAnimCursorInit(nullptr, 0, 0, 1, 1), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_F(Cursors, BusyCursorsStepThroughTheirFramesOnTheClock) {
  UseProgramModule();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  const uint32_t start = 6000;
  const struct {
    uint32_t tick; // after start
    int32_t shown;
  } steps[] = {
      {0, 16},            // the first spin shows frame 0 at once
      {5, 16},            // less than 6 Ticks: nothing new
      {6, 17},            // a tenth of a second
      {11, 17},           // counted from the last change
      {12, 18}, {40, 19}, // late: one frame, not several
      {46, 16},           // after the last frame comes the first
  };
  GRAnimCursor busy;
  ASSERT_EQ(GRAnimCursorInit(&busy, 0, 16, 4, 1), 0);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.tick);
    SetTick(start + s.tick);
    EXPECT_EQ(GRAnimCursorSpin(&busy), 0);
    EXPECT_EQ(GRGetCursorSlot(), s.shown);
    EXPECT_EQ(PLGetCursor(), CursorOf(s.shown));
  }
  // Two tenths between frames.
  GRAnimCursor slow;
  ASSERT_EQ(GRAnimCursorInit(&slow, 0, 0, 2, 2), 0);
  SetTick(start);
  GRAnimCursorSpin(&slow);
  SetTick(start + 11);
  GRAnimCursorSpin(&slow);
  EXPECT_EQ(GRGetCursorSlot(), 0);
  SetTick(start + 12);
  GRAnimCursorSpin(&slow);
  EXPECT_EQ(GRGetCursorSlot(), 1);
  GRAnimCursor none;
  ASSERT_EQ(GRAnimCursorInit(&none, 0, 5, 0, 1), 0);
  EXPECT_EQ(GRAnimCursorSpin(&none), 0);
  EXPECT_EQ(GRGetCursorSlot(), 1);
}

TEST_F(Cursors, BusyCursorsKeepTurningWhenTheTickCountWraps) {
  UseProgramModule();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  GRAnimCursor busy;
  ASSERT_EQ(GRAnimCursorInit(&busy, 0, 16, 4, 1), 0);
  SetTick(EVT_TICK_PERIOD - 3);
  GRAnimCursorSpin(&busy);
  EXPECT_EQ(GRGetCursorSlot(), 16);
  SetTick(2); // 5 Ticks later, past the wrap
  GRAnimCursorSpin(&busy);
  EXPECT_EQ(GRGetCursorSlot(), 16);
  SetTick(3); // 6 Ticks later
  GRAnimCursorSpin(&busy);
  EXPECT_EQ(GRGetCursorSlot(), 17);
}

TEST_F(Cursors, SaveAndRestorePutTheCursorBackAndTheNextSpinGoesOn) {
  UseProgramModule();
  ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
  ASSERT_EQ(GRSetCursor(1), 0);
  GRAnimCursor busy;
  ASSERT_EQ(GRAnimCursorInit(&busy, 0, 16, 4, 1), 0);

  // Never spun: nothing to restore, nothing touched.
  EXPECT_EQ(GRAnimCursorSave(&busy), 1);
  const uint32_t calls = PLWindowCalls(PL_CALL_SET_CURSOR);
  EXPECT_EQ(GRAnimCursorRestore(&busy), -1);
  EXPECT_EQ(PLWindowCalls(PL_CALL_SET_CURSOR), calls);
  EXPECT_EQ(GRGetCursorSlot(), 1);

  SetTick(600);
  GRAnimCursorSpin(&busy);
  SetTick(606);
  GRAnimCursorSpin(&busy);
  EXPECT_EQ(GRGetCursorSlot(), 17);
  EXPECT_EQ(GRAnimCursorRestore(&busy), 17); // the current frame's slot
  EXPECT_EQ(GRGetCursorSlot(), 1);
  SetTick(612);
  GRAnimCursorSpin(&busy);
  EXPECT_EQ(GRGetCursorSlot(), 18); // goes on from frame 1

  // Frames shown without being remembered leave the remembered slot alone.
  GRAnimCursor passing;
  ASSERT_EQ(GRAnimCursorInit(&passing, GR_ANIM_NO_KEEP, 2, 2, 1), 0);
  GRAnimCursorSpin(&passing);
  EXPECT_EQ(GRGetCursorSlot(), 2);
  GRSetCursor(-1);
  EXPECT_EQ(GRGetCursorSlot(), 18); // the last frame GRSetCursor showed
}

TEST_F(Cursors, LoadedFramesAreOwnedAndTheirAbsenceIsHarmless) {
  MakeWindows();
  for (bool withModule : {true, false}) {
    SCOPED_TRACE(withModule ? "with the module's cursors" : "without them");
    Empty();
    MakeWindows();
    if (withModule) UseProgramModule();
    // The client library's order of calls.
    ASSERT_EQ(GUIInitialize(GUI_CURSORS), 1);
    const int32_t live = PLLiveCursors();
    // A is a whole record; B one sized for its four frames, as a caller may
    // make it (a frame written past them would show as an overrun).
    GRAnimCursor a;
    std::vector<uint8_t> room(GRAnimCursorSize(4)); // operator new's alignment suits the record
    ASSERT_EQ(GRAnimCursorSize(4), offsetof(GRAnimCursor, frames) + 8);
    GRAnimCursor &b = *reinterpret_cast<GRAnimCursor *>(room.data());
    EXPECT_EQ(GRAnimCursorInit(&a, 0, 16, 4, 1), 0);
    EXPECT_EQ(GRAnimCursorInit(&b, GR_ANIM_LOAD, 600, 4, 1), 0);
    for (int32_t i = 0; i < 4; ++i) {
      if (withModule) {
        EXPECT_EQ(b.frames[i], 8 + i);
      } else {
        EXPECT_EQ(b.frames[i], -13); // GRLoadCursorSlot's General 13 as it fits the frame's 16 bits
      }
    }
    EXPECT_EQ(PLLiveCursors(), live + (withModule ? 4 : 0));
    SetTick(1200);
    GRAnimCursorSave(&b);
    GRAnimCursorSave(&a);
    GRAnimCursorSpin(&b);
    EXPECT_EQ(GRGetCursorSlot(), withModule ? 8 : 0);
    SetTick(1206);
    GRAnimCursorSpin(&a);
    EXPECT_EQ(GRGetCursorSlot(), withModule ? 16 : 0);
    GRAnimCursorRestore(&a);
    GRAnimCursorRestore(&b);
    EXPECT_EQ(GRGetCursorSlot(), 0);
    // Restoring shows the saved slot 0, with or without the frames.
    EXPECT_EQ(PLGetCursor(), PLLoadCursorId(nullptr, PL_IDC_ARROW));
    EXPECT_EQ(GRAnimCursorDispose(&b), 0);
    EXPECT_EQ(GRAnimCursorDispose(&a), 0);
    EXPECT_EQ(PLLiveCursors(), live);
    EXPECT_EQ(Describe(16), withModule ? "spinball1" : "empty"); // A's frames are not its own
    GUIShutdown(GUI_CURSORS);
  }
}

} // namespace
