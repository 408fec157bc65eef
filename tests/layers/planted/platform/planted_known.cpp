// A climb the planted exceptions let through.
#include "toolkit/foundation/errors.h"
