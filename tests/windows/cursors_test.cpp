#include "toolkit/windows/cursors.h"

#include <gtest/gtest.h>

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

  // After start-up the layer takes slot 0 as shown while the system shows
  // nothing yet; showing another slot and 0 again makes the two agree.
  static void ShowArrow() {
    GRShowCursorSlot(1);
    GRShowCursorSlot(0);
  }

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
    for (int32_t i = 0; i < GR_ANIM_MAX_FRAMES; ++i)
      ASSERT_EQ(record.frames[i], i < c.count ? c.first + i : 0) << i;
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
    GRAnimCursor a, b;
    EXPECT_EQ(GRAnimCursorInit(&a, 0, 16, 4, 1), 0);
    EXPECT_EQ(GRAnimCursorInit(&b, GR_ANIM_LOAD, 600, 4, 1), 0);
    for (int32_t i = 0; i < 4; ++i) {
      if (withModule) {
        EXPECT_EQ(b.frames[i], 8 + i);
      } else {
        EXPECT_TRUE(b.frames[i] < 0 && b.frames[i] != -1) << b.frames[i];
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
    EXPECT_EQ(PLGetCursor() == nullptr, !withModule); // nothing was ever shown without them
    EXPECT_EQ(GRAnimCursorDispose(&b), 0);
    EXPECT_EQ(GRAnimCursorDispose(&a), 0);
    EXPECT_EQ(PLLiveCursors(), live);
    EXPECT_EQ(Describe(16), withModule ? "spinball1" : "empty"); // A's frames are not its own
    GUIShutdown(GUI_CURSORS);
  }
}

} // namespace
