// The client's two busy cursors: one animator over the toolkit cursors 16
// to 19, one over the cursor resources 600 to 603. This is the one file of
// the client that reaches the window layer; the others drive the cursors
// only through the routines here, which do nothing while the cursors are
// not up.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// Starts the GUI layer's cursor part and sets up both animators, unless
// they are up already. 0.
ErrorCode KSVCursorsOpen();
// Disposes of both animators (the resource one first) and shuts the GUI
// layer's cursor part down, when they are up. 0.
ErrorCode KSVCursorsClose();
// The two busy cursors, saved around a network exchange and restored after
// it in the opposite order. Both return 0.
ErrorCode KSVCursorsSave();
ErrorCode KSVCursorsRestore();
// Advances the busy cursor of toolkit cursors 16 to 19 (toolkit 1) or of
// cursor resources 600 to 603 (toolkit 0). 0.
ErrorCode KSVCursorsSpin(int32_t toolkit);
