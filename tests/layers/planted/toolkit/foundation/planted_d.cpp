// Its planted exception names an include that needs none.
#include "toolkit/foundation/planted_b.h"
