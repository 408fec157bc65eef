// Controls of the window layer.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_system.h"

// What a control's drawing procedure is given for the control.
struct WPUControlItem {
  int32_t kind;     // picture controls are of kind 1 or 2
  PLWindow control; // the control's own window
  PLDC dc;          // the context to draw with
  PLRect rect;      // where, in that context's co-ordinates
};

// The picture control's drawing procedure, which GUIInitialize puts into
// control slot 31. Draws controls of kind 1 or 2 only, with the port switched
// to the window and the item's context and put back afterwards: part 0 the
// module's bitmap `resourceId` (kind 2: `pictureId` + 1) into the rect, part
// 1 the bitmap `pictureId`, part 2 the icon `pictureId` at the rect's
// top-left; a resource the module lacks draws nothing. The rect is greyed
// over when the window is disabled. 0.
int32_t WPUPictControlProc(PLWindow window, void *control, int32_t part, int32_t resourceId, int32_t pictureId);
