// The records that the public header lays out for programs outside the
// library, checked against the toolkit's and the network layer's own, which
// the library uses in their place: same size, same field offsets. Nothing
// here ends up in the library; a layout that drifts stops the build.
//
// The public header is read here as a program outside the library reads it,
// inside a namespace of its own so that its records and the library's can
// stand side by side. Its two system headers are included first, so that
// they stay at global scope.
#include <stddef.h>
#include <stdint.h>

#include "client/network/stopwatch.h"
#include "client/network/xnet_context.h"
#include "toolkit/foundation/growbuffer.h"

namespace ksvpublic {
#include "client/include/ksvlink.h"
}

#define KSV_SAME_FIELD(record, field)                                                                                  \
  static_assert(offsetof(ksvpublic::record, field) == offsetof(::record, field) &&                                     \
                sizeof(ksvpublic::record::field) == sizeof(::record::field))

static_assert(sizeof(ksvpublic::GrowBuffer) == sizeof(::GrowBuffer));
KSV_SAME_FIELD(GrowBuffer, handle);
KSV_SAME_FIELD(GrowBuffer, capacity);
KSV_SAME_FIELD(GrowBuffer, length);
KSV_SAME_FIELD(GrowBuffer, reserved);
KSV_SAME_FIELD(GrowBuffer, step);

static_assert(sizeof(ksvpublic::SimpleStopWatch) == sizeof(::SimpleStopWatch));
KSV_SAME_FIELD(SimpleStopWatch, status);
KSV_SAME_FIELD(SimpleStopWatch, running);
KSV_SAME_FIELD(SimpleStopWatch, micros);
KSV_SAME_FIELD(SimpleStopWatch, start);
KSV_SAME_FIELD(SimpleStopWatch, frequency);

static_assert(sizeof(ksvpublic::KSVServerEntry) == sizeof(::KSVServerEntry));
KSV_SAME_FIELD(KSVServerEntry, replyWord32);
KSV_SAME_FIELD(KSVServerEntry, ownerWord);
KSV_SAME_FIELD(KSVServerEntry, address);
KSV_SAME_FIELD(KSVServerEntry, port);
KSV_SAME_FIELD(KSVServerEntry, replyWord48);
KSV_SAME_FIELD(KSVServerEntry, replyWord52);
KSV_SAME_FIELD(KSVServerEntry, reserved);
KSV_SAME_FIELD(KSVServerEntry, hostName);
KSV_SAME_FIELD(KSVServerEntry, description);
KSV_SAME_FIELD(KSVServerEntry, value);
