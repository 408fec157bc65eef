// Its planted exception names an include it does not have.
#include "toolkit/foundation/errors.h"
