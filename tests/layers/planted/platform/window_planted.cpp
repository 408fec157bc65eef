// A new file of the window system's stand-in belongs to it by its name, and climbs like any other.
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
