// Stand-in for the platform's recursive critical sections: the thread that
// holds one may enter it again, and must leave it as often as it entered.
#pragma once

#include <cstdint>
#include <mutex>

struct PLCriticalSection {
  std::recursive_mutex mutex;
};

PLCriticalSection *PLCriticalSectionNew(); // null when no memory
void PLCriticalSectionDispose(PLCriticalSection *cs);
void PLCriticalSectionEnter(PLCriticalSection *cs);
// Enters when no other thread holds it: true, else false at once.
bool PLCriticalSectionTryEnter(PLCriticalSection *cs);
void PLCriticalSectionLeave(PLCriticalSection *cs);

// TryEnterCriticalSection as the system library gives it to a look-up:
// nonzero when the section was entered, 0 when another thread holds it.
typedef int32_t (*PLTryEnterCriticalSectionProc)(PLCriticalSection *cs);
