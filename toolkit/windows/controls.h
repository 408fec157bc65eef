// Controls of the window layer.
#pragma once

#include <cstdint>

#include "platform/window_system.h"

// The picture control's drawing procedure, which GUIInitialize puts into
// control slot 31. 0. Picture controls draw nothing yet: the window model has
// no bitmaps so far.
int32_t WPUPictControlProc(PLWindow window, void *control, int32_t part, int32_t resourceId, int32_t pictureId);
