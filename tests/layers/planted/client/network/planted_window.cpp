// The network layer reaching into the window layer, which the client leaves out.
#include "toolkit/foundation/errors.h"
#include "toolkit/windows/gui.h"
