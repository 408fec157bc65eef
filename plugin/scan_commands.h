// Scan commands: walking a database at the server in the order of one of
// its keys, with the scan image as the application's handle on the walk.
//
// Design note.
//
// A scan image is a record image (record_image.h) whose header carries the
// key's type (record id word) and length, and the client library's scan
// handle; its record bytes receive each record found.
//
//   no scan (handle 0) --ExtScanOpen--> open (state 0)
//   open/positioned --ExtScanNext, ExtScanLocate found--> positioned (737)
//   open/positioned --ExtScanClose--> closed at the server (the image keeps
//                                      its handle word; the application
//                                      discards it)
//
// Invariants:
//   1. The image comes back from the host as any text: its header is read
//      only from the bytes that came (a shorter text has no scan), and a
//      record length that the record buffer cannot hold behind the header
//      is refused before a byte is written.
//   2. A failed step leaves the image's state and record bytes as they
//      were.
//   3. A failed open hands back the 36-byte header with handle 0.
//
// The workers take the image in the record buffer: `image` has room for
// EXT_RECORD_BUFFER_SIZE bytes, `imageLength` of which came from the host.
#pragma once

#include <cstdint>

// Opens a scan of database `name` for `company` in the order of key
// `keyNumber` (DBRN's key 3 takes its key type and length from the fourth
// key entry, whose id is 3). *lengthOut := 36, then record length + 36 on
// success. Status: 0; -19 for a key number below 1; -5 for a name that is
// not a database name; -22 when the company is refused; -1 without a
// layout; -9 when the database has no such key; -16 when the library gives
// handle 0; the library's negative code as it is; EXT_TEST_TABLE_INCOMPLETE
// when the library lacks a call.
void ExtScanOpen(int32_t *status, int32_t company, const char *name, int32_t keyNumber, uint8_t *image,
                 int32_t *lengthOut);
// Closes the image's scan at the server: the library's result; -16 without
// a scan.
void ExtScanClose(int32_t *status, const uint8_t *image, int32_t imageLength);
// Steps to the next record: status 1 (state 737, record bytes replaced), or
// the library's negative code. *lengthOut := 36, and record length + 36
// whenever a scan is open. -16 without a scan; -14 for a record length the
// buffer cannot hold.
void ExtScanNext(int32_t *status, uint8_t *image, int32_t imageLength, int32_t *lengthOut);
// Positions the scan at the key built from `keyText` by the image's key type
// and length (a date text for a type-5 key): status 1 or the library's
// negative code, as ExtScanNext. Without a scan -16 with *lengthOut left as
// it was; -8 (no library call) for a key that no layout has: a length of 0,
// one longer than the key can be built in, or a date key under 2 bytes; -14
// as above.
void ExtScanLocate(int32_t *status, const char *keyText, uint8_t *image, int32_t imageLength, int32_t *lengthOut);
