// The server's internal-error log: a client writes one entry of 52 bytes
// into the log kept under the record type 'IERR' when something went wrong
// that the server's administrator should see.
//
// Entry (little-endian, as the library lays it out and sends it unchanged):
//    0  u16  date (DayNumber)
//    2  u32  time of day (milliseconds since midnight)
//    6  u16  user id (the session's)
//    8  u32  error code
//   12  u32  place tag (FourCC)
//   16  u32  target the error is about
//   20  32   text, zero-filled, at most 32 bytes of the given text
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "toolkit/foundation/errors.h"

constexpr int32_t KSV_IERR_ENTRY_SIZE = 52;
constexpr int32_t KSV_IERR_TEXT_SIZE = 32;
constexpr uint32_t KSV_IERR_TARGET = 0x49455252; // 'IERR'

// Fills the 52-byte entry from the day, the time, the user id and the
// arguments; a null text leaves the text zero. 0; General 33 for a null
// entry.
ErrorCode KSVMakeInternalErrorEntry(uint8_t *entry, uint16_t day, uint32_t timeOfDay, uint16_t userId, uint32_t target,
                                    int32_t code, uint32_t placeTag, const char *text);
