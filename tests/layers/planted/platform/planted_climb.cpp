// The platform reaching up into the foundation.
#include "platform/clock.h"
#include "toolkit/foundation/errors.h"
