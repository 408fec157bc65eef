// The record commands: read a record by key (6), write it back (7), lock
// and unlock it (19, 20), confirm a document (23) and delete a record by key
// (24). Each worker names its database by its four-letter code (or takes it
// from the image), sets the company in the client library and calls one or
// two of the library's record operations through ExtLibrary(); the record
// travels as a record image in the record buffer.
//
// Every worker answers EXT_TEST_TABLE_INCOMPLETE, calling nothing, when the
// library table lacks a call it needs. Library codes pass through as the
// status.
#pragma once

#include <cstdint>

// The databases whose records are written in two passes, a check and the
// write (KSVUpdateArch), unless they have a detail database; and the
// archive databases, read by key as archive records.
constexpr uint32_t EXT_SYST = 0x53595354; // 'SYST', read by record id 1
constexpr uint32_t EXT_CMMN = 0x434D4D4E; // 'CMMN', never a database
constexpr int32_t EXT_SYST_LENGTH = 942;
constexpr int32_t EXT_KEY_MAX = 130;

// 1 when an image of a record of `recordLength` bytes, header included,
// fits the record buffer, else 0.
int32_t ExtImageFitsBuffer(int32_t recordLength);
// The detail database of a master database, 0 for any other database.
uint32_t ExtDetailDatabaseOf(uint32_t database);
// 1 for the archive databases DBMG, DBCF, DBSK and DBAG, else 0.
int32_t ExtIsArchiveDatabase(uint32_t database);
// 0 when an archive write's result is accepted (0 or more, or a warning
// from -5999 to -4001), else -1.
int32_t ExtIsAcceptedResult(int32_t result);

// Reads the record of `database` whose key number `keyNumber` has the key
// text into an image built in `buffer` (EXT_RECORD_BUFFER_SIZE bytes);
// *length receives the image's length: the record length + 36 once the
// record was asked for, else 36 (the header alone). SYST is read by record
// id 1 whatever the key. Status: the library's result; -5 a name that is
// not a tag; -22 a company the library refuses; -1 no layout; -37 CMMN;
// -8 a key number without a key, a key over 130 bytes or an image longer
// than the buffer. The image holds state 737 once the read succeeded.
void ExtReadByKey(int32_t *status, int32_t company, const char *database, int32_t keyNumber, const char *keyText,
                  uint8_t *buffer, int32_t *length);
// Writes the image of `length` bytes back under its record's lock: records
// of a database with a detail database in one write, any other in a check
// pass and, when accepted, the write. Status: 0 or the first result not
// accepted; the image check's code; -22; -26 when the lock is refused
// (nothing written); -1 no layout; -14 an image length that is not the
// layout's record length + 36. The lock, once taken, is always released.
void ExtWriteRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length);
// Locks the image's record: the lock's result; -26 when refused; the image
// check's code; -22.
void ExtLockRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length);
// Unlocks the image's record: 0 whatever the library answers; the image
// check's code; -22.
void ExtUnlockRecord(int32_t *status, int32_t company, const uint8_t *image, int32_t length);
// Confirms document `value` of the database: the library's result; -5; -22.
void ExtConfirmDocument(int32_t *status, int32_t company, const char *database, int32_t value);
// Deletes the record whose first key has the key text: the delete's result;
// -5; -22; -1; -37; -8 when the database has no usable key 1; -11 when no
// record has the key.
void ExtDeleteByKey(int32_t *status, int32_t company, const char *database, const char *keyText);
