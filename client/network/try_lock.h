// Try-locks: entering a critical section only when it is free, through the
// system's TryEnterCriticalSection looked up at client start, and try-flags,
// 32-bit words that one thread at a time can take without waiting.
//
// The look-up is process-wide: TLInit at client start, TLTerm at client end.
// Systems of the 9x family lack the call; there every try reports busy.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"
#include "toolkit/foundation/errors.h"

// A try-flag: -1 when free. It may be shared between threads.
typedef int32_t TLFlag;

// On NT-platform systems loads "kernel32" and looks up
// "TryEnterCriticalSection". 0 when found, and 0 with nothing done on other
// systems or when the version cannot be read; -3 when the library does not
// load, -2 when it lacks the call (the library is then let go again).
ErrorCode TLInit();
// Lets go of what TLInit loaded. 0.
ErrorCode TLTerm();
// Enters `cs` when no other thread holds it: 0 when entered (leave it with
// PLCriticalSectionLeave), nonzero when not (busy, no looked-up call, or a
// null section).
int32_t TLTryEnter(PLCriticalSection *cs);
// Tries as TLTryEnter and leaves again at once when it entered: tells whether
// the section is free without holding it. TLTryEnter's result.
int32_t TLProbe(PLCriticalSection *cs);
// Mark a try-flag free. 0; General 4 for a null flag.
ErrorCode TLFlagInit(TLFlag *flag);
ErrorCode TLFlagReset(TLFlag *flag);
// Takes the flag: 1 when taken; General 14 when someone holds it (the flag
// is left as it was); General 4 for a null flag.
ErrorCode TLTryAcquire(TLFlag *flag);
