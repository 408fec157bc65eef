// The cursor table and animated busy cursors.
//
// The table has 64 slots, each empty or holding a cursor with flags that say
// whether the layer owns it (and destroys it when the slot is disposed of).
// GUIInitialize (gui.h) empties every slot the layer does not own on every
// call; an owned cursor stays in its slot until that slot is disposed of (or
// GUIShutdown disposes of them all), because its owner still holds the slot
// number and will dispose of it. With GUI_CURSORS start-up fills the built-in
// slots, none of them owned (a built-in cursor takes its slot back from an
// owned one that was put there while the slot was empty):
//   0 arrow, 1 I-beam, 2 cross, 3 wait (the system's cursors);
//   4 "grabber", 5 "finger", 6 "hdragger", 7 "vdragger",
//   16..19 "spinball1".."spinball4" (cursor resources of the program's module,
//   the instance the application record keeps; a resource the module lacks
//   leaves its slot empty).
// Showing a slot sets the system's cursor and makes it the class cursor of the
// port window and of the MDI client window, so that it stays while the mouse
// moves. The layer remembers the slot shown last and the one GRSetCursor made
// current last; both are 0 after start-up, and the first show after start-up
// reaches the system even for slot 0. When the cursor shown is destroyed the
// arrow takes its place (slot 0, or the system's arrow while the table is not
// set up), so that nothing goes on naming a destroyed cursor.
//
// A busy cursor (GRAnimCursor) shows a list of slots in turn, one frame per
// interval of tenths of a second counted in Ticks, while the program waits.
// Every call is harmless on empty slots: it returns an error and changes
// nothing, so a program without the cursor resources simply shows nothing new.
//
// Failures are returned as ErrorCodes and leave the table as it was. A busy
// cursor routine given a null record does nothing (Init: General 4; Save and
// Restore: -1). The table and the two remembered slots are process-wide and
// unguarded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr int32_t GR_CURSOR_SLOTS = 64;

// Slot flags.
enum : uint16_t {
  GR_CURSOR_OWNED = 1,   // destroyed with its slot
  GR_CURSOR_LOADED = 2,  // loaded from a resource (3 with OWNED)
  GR_CURSOR_CREATED = 4, // made from data (5 with OWNED)
};

// Disposes of the slot: a cursor the layer owns is destroyed and the slot
// emptied; a cursor it does not own stays. When the destroyed cursor is the
// one shown, the arrow is shown in its place (slot 0 becomes the shown slot,
// and the class cursors name the arrow); when its slot is the remembered one,
// slot 0 is remembered instead. 0; General 3 for a slot outside 0..63.
ErrorCode GRDisposeCursorSlot(int32_t slot);

// Shows the slot (-1: the remembered one) through GRShowCursorSlot and, when
// that succeeds, remembers it. Returns what GRShowCursorSlot returned.
ErrorCode GRSetCursor(int32_t slot);

// Shows the slot's cursor and makes it the class cursor of the port window
// and of the MDI client window (those that exist). 0, and at once without
// touching the system when the slot is the one shown now and the layer has
// already shown its cursor; General 4 for a slot outside 0..63; General 1
// for an empty slot.
ErrorCode GRShowCursorSlot(int32_t slot);

// The slot shown last.
int32_t GRGetCursorSlot();

// Loads the program module's cursor resource number `resourceId` into the
// first empty slot from 1 to 63, owned. The slot; General 13 when no slot is
// free or the module has no such cursor (the table unchanged).
ErrorCode GRLoadCursorSlot(int32_t resourceId);

// A 16 x 16 monochrome cursor as GRNewCursorSlot takes it: 68 bytes.
struct GRCursorData {
  uint8_t andMask[32];
  uint8_t xorMask[32];
  int16_t hotX;
  int16_t hotY;
};
static_assert(sizeof(GRCursorData) == 68, "a cursor record is 68 bytes");

// Makes a cursor from the record into the first empty slot from 1 to 63,
// owned. The slot; General 13 when no slot is free or the system refuses
// the cursor (a hot spot outside it); General 4 for null data.
ErrorCode GRNewCursorSlot(const GRCursorData *data);

// ---- Busy cursors

constexpr int32_t GR_ANIM_MAX_FRAMES = 1024;

// Frame flags.
enum : uint16_t {
  GR_ANIM_LOAD = 1,    // frames are cursor resource numbers, loaded into owned slots
  GR_ANIM_NO_KEEP = 2, // frames are shown without becoming the remembered slot
};

// A busy cursor; the caller owns the record (often a process-wide value).
// The whole struct has room for GR_ANIM_MAX_FRAMES frames; a caller may
// instead size the record for its count (GRAnimCursorSize): the routines
// touch no frame past the count.
struct GRAnimCursor {
  int16_t count;
  uint16_t flags;
  int16_t current;   // the frame shown last; -1 before the first spin
  uint32_t lastTick; // the Tick of the last frame change
  int32_t interval;  // tenths of a second between frames
  int32_t savedSlot; // kept by GRAnimCursorSave
  // Each frame's slot. A frame whose cursor could not be loaded keeps what
  // GRLoadCursorSlot returned as it fits 16 bits: General 13 is kept as -13,
  // which names no slot (slots are 0..63), so the frame shows nothing and is
  // never disposed of.
  int16_t frames[GR_ANIM_MAX_FRAMES];
};

// The bytes of a record with room for `count` frames (0..GR_ANIM_MAX_FRAMES).
constexpr size_t GRAnimCursorSize(int32_t count) {
  return offsetof(GRAnimCursor, frames) + sizeof(int16_t) * size_t(count);
}

// Sets the record up: `count` frames, the first showing slot `first` and
// each next one the next slot, or with GR_ANIM_LOAD what GRLoadCursorSlot
// gives for cursor resource first + i, kept in 16 bits (-13 when the load
// fails). Flags keep their low 12 bits. Frames past the count are not
// touched. 0; General 3 when count or first is negative or first + count is
// 1024 or more (the record untouched).
ErrorCode GRAnimCursorInit(GRAnimCursor *record, int32_t flags, int32_t first, int32_t count, int32_t interval);

// Shows the next frame when its time has come: the first spin shows frame 0
// at once; later spins move on (after the last frame comes frame 0) once
// `interval` tenths of a second (6 Ticks each) have passed since the last
// change. With GR_ANIM_NO_KEEP a frame is shown with GRShowCursorSlot, else
// with GRSetCursor. Always 0.
ErrorCode GRAnimCursorSpin(GRAnimCursor *record);

// Keeps the slot shown now in the record and returns it.
int32_t GRAnimCursorSave(GRAnimCursor *record);

// -1 when the record was never spun (nothing changes); else shows the slot
// that GRAnimCursorSave kept (GRSetCursor) and returns the current frame's
// slot. The frame is not reset: the next spin goes on from it.
int32_t GRAnimCursorRestore(GRAnimCursor *record);

// With GR_ANIM_LOAD, disposes of every frame's slot above 0. 0.
ErrorCode GRAnimCursorDispose(GRAnimCursor *record);
