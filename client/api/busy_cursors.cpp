// The client's two busy cursors over the window layer: opened, saved, restored, spun and closed.

#include "client/api/busy_cursors.h"

#include "toolkit/windows/cursors.h"
#include "toolkit/windows/gui.h"

namespace {

// Passed to both GUIInitialize and GUIShutdown, so the close shuts down the same GUI part the open
// started.
constexpr int32_t kGuiCursorFlag = 8;

GRAnimCursor gToolkitCursors;  // toolkit cursors 16 to 19
GRAnimCursor gResourceCursors; // cursor resources 600 to 603
// Set to 1 by KSVCursorsOpen and back to 0 by KSVCursorsClose; while it is 0, every routine here
// returns 0 without touching the animators, and a repeated open or close does nothing.
int32_t gCursorsUp = 0;

} // namespace

ErrorCode KSVCursorsOpen() {
  if (gCursorsUp) return 0;
  GUIInitialize(kGuiCursorFlag);
  GRAnimCursorInit(&gToolkitCursors, 0, 16, 4, 1);
  GRAnimCursorInit(&gResourceCursors, GR_ANIM_LOAD, 600, 4, 1);
  gCursorsUp = 1;
  return 0;
}

ErrorCode KSVCursorsClose() {
  if (!gCursorsUp) return 0;
  GRAnimCursorDispose(&gResourceCursors);
  GRAnimCursorDispose(&gToolkitCursors);
  GUIShutdown(kGuiCursorFlag);
  gCursorsUp = 0;
  return 0;
}

ErrorCode KSVCursorsSave() {
  if (!gCursorsUp) return 0;
  GRAnimCursorSave(&gResourceCursors);
  GRAnimCursorSave(&gToolkitCursors);
  return 0;
}

ErrorCode KSVCursorsRestore() {
  if (!gCursorsUp) return 0;
  // Restores in the reverse of KSVCursorsSave's order: toolkit animator first, resource animator
  // second.
  GRAnimCursorRestore(&gToolkitCursors);
  GRAnimCursorRestore(&gResourceCursors);
  return 0;
}

ErrorCode KSVCursorsSpin(int32_t toolkit) {
  if (!gCursorsUp) return 0;
  // Any nonzero argument picks the toolkit animator, not only 1.
  GRAnimCursorSpin(toolkit ? &gToolkitCursors : &gResourceCursors);
  return 0;
}
