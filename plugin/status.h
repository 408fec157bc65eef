// Status codes the plug-in's commands return to the host. 0 is success;
// codes of the client library pass through the commands unchanged, and an
// image whose state is negative gives that state back.
#pragma once

#include <cstdint>

enum : int32_t {
  EXT_OK = 0,
  EXT_SCAN_FOUND = 1,            // a scan step found a record
  EXT_ERR_NO_LAYOUT = -1,        // layout resource missing; detail block not allocated; path part not a tag
  EXT_ERR_BAD_IMAGE = -2,        // not a record image holding a record; negative detail count
  EXT_ERR_AUTHENTICATION = -4,   // authenticating the user failed
  EXT_ERR_BAD_NAME = -5,         // database name not a tag; field path that cannot be parsed
  EXT_ERR_NO_RECORD_BUFFER = -7, // no memory for the record buffer, or no record buffer yet
  EXT_ERR_BAD_KEY = -8,          // key longer than 130 bytes or missing, record longer than 102,400 bytes
  EXT_ERR_NO_SUCH_KEY = -9,      // the database has no key of that number
  EXT_ERR_NOT_FOUND = -11,       // no record with that key; no field with that path
  EXT_ERR_CONVERSION = -12,      // converting the value failed
  EXT_ERR_NO_IMAGE_LAYOUT = -13, // no layout for the image's database
  EXT_ERR_IMAGE_LENGTH = -14,    // the image's length does not match the layout
  EXT_ERR_SCAN_NOT_OPEN = -16,   // the scan is not open
  EXT_ERR_LIBRARY_VERSION = -18, // the client library's version is not 0x17600
  EXT_ERR_KEY_NUMBER = -19,      // key number below 1
  EXT_ERR_PATH_SYNTAX = -21,     // the field path's syntax is wrong
  EXT_ERR_COMPANY = -22,         // the company was not accepted by the client library
  EXT_ERR_MASTER_DATABASE = -23, // the database name differs from the master image's database
  EXT_ERR_DETAIL_DATABASE = -24, // the detail images are not of the master's detail database
  EXT_ERR_DETAIL_COUNT = -25,    // the detail count exceeds the detail element size
  EXT_ERR_LOCK = -26,            // locking the record failed
  EXT_ERR_COMMON_HEADER = -37,   // the common header layout CMMN asked for as a database
};

// Not a status of the plug-in's commands: the answer of a worker run over a
// library table that lacks an entry it calls. Only a test sets such a table
// (ExtSetLibraryCalls); the plug-in's own table is whole, so no command of
// the plug-in gives this to the host.
constexpr int32_t EXT_TEST_TABLE_INCOMPLETE = -9000;
