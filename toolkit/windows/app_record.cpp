// The application record: the window layer's process-wide state, one zeroed record for the life of the process.

#include "toolkit/windows/app_record.h"

#include <cstring>
#include <type_traits>

// Zero-initialised before any code runs, so the record reads as empty even
// for code that runs before main.
static_assert(std::is_trivially_default_constructible_v<APPRecord> && std::is_trivially_copyable_v<APPRecord>);

static APPRecord gRecord;

APPRecord *APPGetRecord() { return &gRecord; }

// Padding too, so that a cleared record is zero byte for byte.
void APPClearRecord() { std::memset(&gRecord, 0, sizeof gRecord); }
