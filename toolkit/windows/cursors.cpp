// The cursor table of 64 slots and the animated busy cursors.

#include "toolkit/windows/cursors.h"

#include "platform/window_system.h"
#include "toolkit/foundation/events.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/cursors_private.h"

namespace {

struct GRCursorSlot {
  uint16_t flags;
  PLCursor cursor; // null: the slot is empty
};

struct GRCursorTable {
  GRCursorSlot slots[GR_CURSOR_SLOTS];
};

} // namespace

static GRCursorTable gCursorTable;
static int32_t gShown = 0;
static int32_t gRemembered = 0;
// The cursor the layer last handed to the system. A slot counts as shown
// only while it still holds this cursor: after start-up (nothing handed over
// yet) or once the slot's cursor is gone, showing it reaches the system.
static PLCursor gOnShow = nullptr;

namespace {

struct BuiltIn {
  int32_t slot;
  int32_t systemId;     // a system cursor, or
  const char *resource; // a cursor resource of the program's module
};

} // namespace

static const BuiltIn kBuiltIns[] = {
    {0, PL_IDC_ARROW, nullptr}, {1, PL_IDC_IBEAM, nullptr}, {2, PL_IDC_CROSS, nullptr}, {3, PL_IDC_WAIT, nullptr},
    {4, 0, "grabber"},          {5, 0, "finger"},           {6, 0, "hdragger"},         {7, 0, "vdragger"},
    {16, 0, "spinball1"},       {17, 0, "spinball2"},       {18, 0, "spinball3"},       {19, 0, "spinball4"},
};

// The first empty slot from 1 to 63, or -1.
static int32_t FreeSlot() {
  for (int32_t slot = 1; slot < GR_CURSOR_SLOTS; ++slot)
    if (gCursorTable.slots[slot].cursor == nullptr) return slot;
  return -1;
}

// Puts a cursor the layer owns into the first free slot: the slot, or General
// 13 when none is free or `make` gives no cursor.
template <typename Make> static ErrorCode TakeSlot(uint16_t flags, Make make) {
  const int32_t slot = FreeSlot();
  if (slot < 0) return NV3_ERR_GEN_NONE_FREE;
  const PLCursor cursor = make();
  if (cursor == nullptr) return NV3_ERR_GEN_NONE_FREE;
  gCursorTable.slots[slot] = GRCursorSlot{flags, cursor};
  return slot;
}

// Shows the cursor and makes it the class cursor of the port window and of
// the MDI client window, so that it stays when the mouse moves over them.
static void Present(PLCursor cursor) {
  gOnShow = cursor;
  PLSetCursor(cursor);
  const APPRecord *app = APPGetRecord();
  for (PLWindow window : {app->port.window, app->mdiClient})
    if (window != nullptr) PLSetClassCursor(window, cursor);
}

// Puts the arrow where a cursor about to be destroyed is shown, so that
// neither the system, the window classes nor the shown slot go on naming it:
// slot 0's arrow, or the system's own while the table is not set up.
static void ShowArrowInstead() {
  gShown = 0;
  if (GRShowCursorSlot(0) != 0) Present(PLLoadCursorId(nullptr, PL_IDC_ARROW));
}

static bool Started(const GRAnimCursor *record) {
  return record != nullptr && record->current >= 0 && record->current < record->count;
}

// Owned cursors are kept on purpose rather than forgotten with their slots:
// forgotten, they would never be destroyed, and their owners' slot numbers
// would later name cursors that others load there, which those owners'
// disposal would then destroy.
void GRCursorTableClear() {
  for (GRCursorSlot &s : gCursorTable.slots)
    if (!(s.flags & GR_CURSOR_OWNED)) s = GRCursorSlot{};
}

void GRCursorTableFill() {
  const PLInstance module = APPGetRecord()->instance;
  for (const BuiltIn &b : kBuiltIns) {
    const PLCursor cursor =
        b.resource != nullptr ? PLLoadCursor(module, b.resource) : PLLoadCursorId(nullptr, b.systemId);
    // An owned cursor can sit here only if it was taken while the slot was
    // empty; the built-in one has the better claim to the number, and the
    // owner's later disposal of the slot then leaves the built-in alone.
    if (cursor == nullptr && gCursorTable.slots[b.slot].cursor != nullptr) continue;
    GRDisposeCursorSlot(b.slot);
    gCursorTable.slots[b.slot] = GRCursorSlot{0, cursor};
  }
  gShown = 0;
  gRemembered = 0;
}

ErrorCode GRDisposeCursorSlot(int32_t slot) {
  if (slot < 0 || slot >= GR_CURSOR_SLOTS) return NV3_ERR_GEN_BAD_INDEX;
  GRCursorSlot &s = gCursorTable.slots[slot];
  if (s.cursor == nullptr || !(s.flags & GR_CURSOR_OWNED)) return 0;
  const PLCursor gone = s.cursor;
  s = GRCursorSlot{};
  // A slot number kept by the layer would later name an empty slot, or a
  // cursor someone else loads into it.
  if (slot == gRemembered) gRemembered = 0;
  if (slot == gShown || gone == gOnShow) ShowArrowInstead();
  PLDestroyCursor(gone);
  return 0;
}

ErrorCode GRSetCursor(int32_t slot) {
  if (slot == -1) slot = gRemembered;
  const ErrorCode e = GRShowCursorSlot(slot);
  if (e == 0) gRemembered = slot;
  return e;
}

ErrorCode GRShowCursorSlot(int32_t slot) {
  if (slot < 0 || slot >= GR_CURSOR_SLOTS) return NV3_ERR_GEN_BAD_ARGUMENT;
  const PLCursor cursor = gCursorTable.slots[slot].cursor;
  if (cursor == nullptr) return NV3_ERR_GEN_NO_FIELD;
  if (slot == gShown && cursor == gOnShow) return 0;
  gShown = slot;
  Present(cursor);
  return 0;
}

int32_t GRGetCursorSlot() { return gShown; }

ErrorCode GRLoadCursorSlot(int32_t resourceId) {
  return TakeSlot(GR_CURSOR_OWNED | GR_CURSOR_LOADED,
                  [&] { return PLLoadCursorId(APPGetRecord()->instance, resourceId); });
}

ErrorCode GRNewCursorSlot(const GRCursorData *data) {
  if (data == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  return TakeSlot(GR_CURSOR_OWNED | GR_CURSOR_CREATED, [&] {
    return PLCreateCursor(APPGetRecord()->instance, data->hotX, data->hotY, 16, 16, data->andMask, data->xorMask);
  });
}

ErrorCode GRAnimCursorInit(GRAnimCursor *record, int32_t flags, int32_t first, int32_t count, int32_t interval) {
  if (record == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (count < 0 || count > GR_ANIM_MAX_FRAMES || first < 0 || first >= GR_ANIM_MAX_FRAMES - count)
    return NV3_ERR_GEN_BAD_INDEX;
  record->count = static_cast<int16_t>(count);
  record->flags = static_cast<uint16_t>(flags & 0xFFF);
  record->current = -1;
  record->lastTick = 0;
  record->interval = interval;
  record->savedSlot = 0;
  // A record may be sized for its count: nothing past it is written. A failed
  // load leaves General 13 cut to 16 bits, -13, never -1 (GRSetCursor's
  // remembered slot): the frame then shows nothing and is never disposed of.
  for (int32_t i = 0; i < count; ++i)
    record->frames[i] = static_cast<int16_t>((record->flags & GR_ANIM_LOAD) ? GRLoadCursorSlot(first + i) : first + i);
  return 0;
}

ErrorCode GRAnimCursorSpin(GRAnimCursor *record) {
  if (record == nullptr || record->count <= 0) return 0;
  const uint32_t now = EVTTickCount();
  if (Started(record)) {
    // Measured on the Tick's circle, so the cursor keeps turning when the
    // Tick count wraps.
    const uint32_t elapsed = (now + EVT_TICK_PERIOD - record->lastTick % EVT_TICK_PERIOD) % EVT_TICK_PERIOD;
    if (static_cast<int32_t>(elapsed) / 6 < record->interval) return 0;
    record->current = record->current + 1 < record->count ? static_cast<int16_t>(record->current + 1) : 0;
  } else {
    record->current = 0;
  }
  const int32_t slot = record->frames[record->current];
  if (record->flags & GR_ANIM_NO_KEEP)
    GRShowCursorSlot(slot);
  else
    GRSetCursor(slot);
  record->lastTick = now;
  return 0;
}

int32_t GRAnimCursorSave(GRAnimCursor *record) {
  if (record == nullptr) return -1;
  record->savedSlot = GRGetCursorSlot();
  return record->savedSlot;
}

int32_t GRAnimCursorRestore(GRAnimCursor *record) {
  if (!Started(record)) return -1;
  GRSetCursor(record->savedSlot);
  return record->frames[record->current];
}

ErrorCode GRAnimCursorDispose(GRAnimCursor *record) {
  if (record == nullptr || !(record->flags & GR_ANIM_LOAD)) return 0;
  for (int32_t i = 0; i < record->count && i < GR_ANIM_MAX_FRAMES; ++i)
    if (record->frames[i] > 0) GRDisposeCursorSlot(record->frames[i]);
  return 0;
}
