#include "toolkit/foundation/planted_b.h"
#include "toolkit/foundation/planted_a.h"
