// Exported wrappers over toolkit dates, decimals, integers, stopwatches, modifier keys and growable buffers.

#include "client/api/wrappers.h"

#include "client/network/stopwatch.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/growbuffer.h"
#include "toolkit/foundation/sysinfo.h"

// The exported types stand in the interface as plain integers; they must be
// the toolkit's own.
static_assert(sizeof(DayNumber) == sizeof(uint16_t) && sizeof(TimeOfDay) == sizeof(uint32_t));

// The day comes as a plain uint16_t pointer. The static_assert above holds it to the size of the
// toolkit's day number, so it can stand for the toolkit's own.
int32_t KSVStringToDate(const char *text, int32_t length, int32_t window, uint16_t *day) {
  return DTTextToDate(text, length, window, day);
}

int32_t KSVDateToString(uint16_t day, char *text, int32_t size, int32_t flags) {
  return DTDateToText(day, text, size, flags);
}

// timeOfDay travels as a uint32_t, which the static_assert above keeps equal in size to the
// toolkit's time of day. The flags are not read here; they go straight on to DTTimeToText.
int32_t KSVTimeToString(uint32_t timeOfDay, char *text, int32_t size, int32_t flags) {
  return DTTimeToText(timeOfDay, text, size, flags);
}

int32_t KSVStringToTime(const char *text, int32_t length, uint32_t *timeOfDay) {
  return DTTextToTime(text, length, timeOfDay);
}

// No argument is checked here: null pointers and negative lengths reach DECFromText unchanged.
int32_t KSVBufToFixed(int32_t n, int32_t scale, int32_t mode, const char *text, int32_t length, void *value) {
  return DECFromText(n, scale, mode, text, length, value);
}

int32_t KSVFixedToCString(int32_t n, const void *value, char *text, int32_t size) {
  return DECToText(n, value, text, size);
}

int32_t KSVCopyFixed(const void *source, int32_t sourceLength, void *destination, int32_t destinationLength) {
  return DECCopy(source, sourceLength, destination, destinationLength);
}

int32_t KSVFixedToBin(int32_t n, const void *value, int32_t m, void *out) { return DECToBinary(n, value, m, out); }

int32_t KSVLongToFixed(int32_t scale, int32_t number, void *value, int32_t n) {
  return DECFromLong(scale, number, value, n);
}

int32_t KSVBufToBin(int32_t n, const char *text, int32_t length, void *value, void *scratch) {
  return BNFromText(n, text, length, value, scratch);
}

// The caller's scratch area is passed straight through; this wrapper neither allocates nor frees
// it.
int32_t KSVBinToCString(int32_t n, const void *value, char *text, int32_t size, void *scratch) {
  return BNToText(n, value, text, size, scratch);
}

int32_t KSVLongToBin(int32_t n, int32_t number, void *value) { return BNFromLong(n, number, value); }

// The stopwatch lives in the caller's storage and is handed on as it is. It must therefore stay in
// place for every later call on it, up to KSVCloseSimpleStopWatch.
int32_t KSVOpenSimpleStopWatch(SimpleStopWatch *watch, int32_t micros) { return SWOpen(watch, micros); }

int32_t KSVStartSimpleStopWatch(SimpleStopWatch *watch) { return SWStart(watch); }

int32_t KSVStopSimpleStopWatch(SimpleStopWatch *watch) { return SWStop(watch); }

int32_t KSVGetSimpleStopWatch(SimpleStopWatch *watch) { return SWRead(watch); }

int32_t KSVCloseSimpleStopWatch(SimpleStopWatch *watch) { return SWClose(watch); }

int32_t KSVGetAsyncModifiers() { return OSGetAsyncModifiers(); }

// Capacity and growth step both take BUF_DEFAULT_STEP, so a new buffer starts with one step of
// room and grows by the same amount.
int32_t KSVDDSCreate(GrowBuffer *buffer) { return BUFInit(buffer, BUF_DEFAULT_STEP, BUF_DEFAULT_STEP); }

// BUFDispose's outcome is not passed on: the answer is always 0.
int32_t KSVDDSDispose(GrowBuffer *buffer) {
  BUFDispose(buffer);
  return 0;
}

void *KSVDDSLock(GrowBuffer *buffer) { return BUFLock(buffer, 0); }

// As with disposal, the unlock's outcome is dropped and 0 is returned every time.
int32_t KSVDDSUnlock(GrowBuffer *buffer) {
  BUFUnlock(buffer);
  return 0;
}

int32_t KSVAutoImport() { return 0; }

// Neither the selector nor the record is read, so both parameters stay unnamed.
int32_t KSVAppHookStub(int32_t, void *) { return 0; }

int32_t KSVNoOperation() { return 0; }
