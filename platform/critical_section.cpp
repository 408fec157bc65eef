// Stand-in recursive critical sections, which the thread that holds one may enter again.

#include "platform/critical_section.h"

#include <new>

PLCriticalSection *PLCriticalSectionNew() { return new (std::nothrow) PLCriticalSection; }

void PLCriticalSectionDispose(PLCriticalSection *cs) { delete cs; }

void PLCriticalSectionEnter(PLCriticalSection *cs) { cs->mutex.lock(); }

bool PLCriticalSectionTryEnter(PLCriticalSection *cs) { return cs->mutex.try_lock(); }

void PLCriticalSectionLeave(PLCriticalSection *cs) { cs->mutex.unlock(); }
