// The published include folder is the plug-in's: elsewhere the bare name is found nowhere.
#include "ksvlink.h"
