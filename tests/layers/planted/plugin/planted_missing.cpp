// An include of a file that is not there.
#include "plugin/no_such_header.h"
