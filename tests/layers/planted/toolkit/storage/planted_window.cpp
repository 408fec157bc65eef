// Storage reaching the window system's stand-in, which only the window layer and above may use.
#include "platform/local_file.h"
#include "platform/window_system.h"
