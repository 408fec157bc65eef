// The client library's exported interface as the library's own sources see
// it: the public header, with the toolkit's and the network layer's own
// records (GrowBuffer, SimpleStopWatch, KSVServerEntry) in place of the
// public copies of their layouts. public_records.cpp checks that those
// copies lay out exactly as the records here; client.cpp checks the public
// constants against the ones the packages use.
//
// Every exported routine is declared in the public header and nowhere else,
// so the library's definitions are compiled against the very declarations
// that a program using the library sees.
#pragma once

#include <cstdint>

#include "toolkit/foundation/growbuffer.h"

#define KSV_INSIDE_LIBRARY 1
#include "client/include/ksvlink.h"
