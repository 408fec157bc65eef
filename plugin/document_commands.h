// New records (command 21) and master-detail documents (command 22).
//
// A document is a master record image and its detail rows, each a record
// image of the master's detail database, all of one length. The rows'
// record bytes are packed into one block and the client library adds the
// document twice: first as a check, then, when the check is accepted, for
// real.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"

// The work area one detail image is read into: a longer one is refused.
constexpr int32_t EXT_DETAIL_IMAGE_MAX = 10240;

// The detail database of a master database, as documents pair them (DBMG
// with DBMX included); 0 for a database that takes no detail rows.
uint32_t ExtDocumentDetailOf(uint32_t master);

// Builds a new, empty record image of database `name` in buffer (which
// must hold 36 bytes plus the record; the record buffer does): every field
// cleared by its type, state 737, record id 0, company 0. *status 0 and
// *length the image's length; -5 for a name that is not a tag, -1 without
// a layout, *length 36 (the header alone) for both.
void ExtNewRecord(int32_t *status, const char *name, uint8_t *buffer, int32_t *length);

// Adds the document of database `name` for `company`: the master image of
// masterLength bytes and `count` detail images of elementSize bytes each,
// back to back in details (null and an element size of 0 will do for a
// count of 0: a document without rows). *status is, checked in this order:
//  - 0, or the new record's internal number when the library gives one
//    above 0;
//  - -5 for a name that is not a tag; the master's image check code; -23
//    when the name is not the master's database; -22 when the company is
//    refused;
//  - -2 for a count below 0; -25 for a count above the element size;
//  - -24 for a master without a detail database; for each detail image,
//    its image check code, or -24 when it is not of the master's detail
//    database;
//  - -1 for a layout missing or no memory for the rows; -14 when the master,
//    or with rows the element size, is not its record length + 36;
//  - the first library result not accepted (a result of 0 or more, or from
//    -5999 to -4001, is accepted);
//  - EXT_TEST_TABLE_INCOMPLETE when the library lacks a call (nothing is called).
// No document call is made before every check has passed.
void ExtAddMasterDetail(int32_t *status, int32_t company, const char *name, int32_t documentValue,
                        const uint8_t *master, int32_t masterLength, const uint8_t *details, int32_t elementSize,
                        int32_t count);
