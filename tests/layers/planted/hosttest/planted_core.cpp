// The stand-in host may use the layout data but not the plug-in's own code.
#include "plugin/keys.h"
#include "plugin/layouts.h"
