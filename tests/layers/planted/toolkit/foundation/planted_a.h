// Two packages that use each other.
#pragma once
#include "toolkit/foundation/planted_b.h"
