// Record images: a record of the management server as 4D holds it in a text
// variable, a 36-byte header of nine little-endian words followed by the
// record's bytes as its layout describes them.
//
//   byte  0  magic            0x34447458 ("XtD4")
//         4  state            0 no record yet, 737 holds a record, negative: an error code
//         8  company          the company the record was read for
//        12  database         FourCC, first letter in the highest byte
//        16  record id        the server's id of the record; a scan image: the key's type
//        20  detail database  FourCC, 0 in every image the commands make
//        24  record length    the layout's record length
//        28  key length       a scan image: the key's length
//        32  scan handle      a scan image: the client library's scan, 0 when none is open
//
// An image comes back from 4D as any text the application chose to pass:
// its header is read only when the text is long enough to hold one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"

constexpr uint32_t EXT_IMAGE_MAGIC = 0x34447458;
constexpr int32_t EXT_IMAGE_HEADER_SIZE = 36;
constexpr int32_t EXT_IMAGE_HOLDS_RECORD = 737;

// The header's nine words as numbers; in an image they stand little-endian
// at the offsets above, whatever the machine's byte order.
struct RecordImageHeader {
  uint32_t magic;
  int32_t state;
  int32_t company;
  uint32_t database;
  int32_t recordId;
  uint32_t detailDatabase;
  int32_t recordLength;
  int32_t keyLength;
  uint32_t scanHandle;
};
static_assert(sizeof(RecordImageHeader) == EXT_IMAGE_HEADER_SIZE, "nine 32-bit words");
static_assert(offsetof(RecordImageHeader, state) == 4 && offsetof(RecordImageHeader, company) == 8 &&
                  offsetof(RecordImageHeader, database) == 12 && offsetof(RecordImageHeader, recordId) == 16 &&
                  offsetof(RecordImageHeader, detailDatabase) == 20 &&
                  offsetof(RecordImageHeader, recordLength) == 24 && offsetof(RecordImageHeader, keyLength) == 28 &&
                  offsetof(RecordImageHeader, scanHandle) == 32,
              "words at the offsets an image stores them");

// Reads the header of an image of `length` bytes into *out. 0; -2
// (EXT_ERR_BAD_IMAGE), *out untouched, when the image is null or shorter
// than a header.
ErrorCode ExtImageGetHeader(const uint8_t *image, int32_t length, RecordImageHeader *out);

// Writes *header as the first 36 bytes of image (which must hold them). 0;
// General 4 for a null argument.
ErrorCode ExtImagePutHeader(uint8_t *image, const RecordImageHeader *header);

// Starts an image: all 36 header bytes zero, then the magic; state 0. 0;
// General 4 for a null image.
ErrorCode ExtImageNewHeader(uint8_t *image);

// Checks that an image of `length` bytes holds a record: 0 when its magic is
// 0x34447458 and its state 737; the state itself when the state is negative
// (an error code the application kept in the image); else -2
// (EXT_ERR_BAD_IMAGE), also for an image shorter than its header.
ErrorCode ExtImageCheck(const uint8_t *image, int32_t length);

// The most record bytes an image carries: what the record buffer holds past
// the header.
constexpr int32_t EXT_IMAGE_RECORD_ROOM = 102400 - EXT_IMAGE_HEADER_SIZE;

// A record image as it lies in memory: the header's 36 bytes (the nine
// little-endian words, read and written with ExtImageGetHeader and
// ExtImagePutHeader), then the record bytes, as many as the header's record
// length says.
struct RecordImage {
  uint8_t header[EXT_IMAGE_HEADER_SIZE];
  uint8_t record[EXT_IMAGE_RECORD_ROOM];
};
static_assert(offsetof(RecordImage, record) == EXT_IMAGE_HEADER_SIZE, "the record right after the header");

// The record bytes of an image: right after the header.
inline uint8_t *ExtImageRecord(uint8_t *image) { return image + offsetof(RecordImage, record); }
