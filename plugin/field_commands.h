// Single fields of a record image, named by a field path: reading a field
// as text (command 8), setting it from text (command 9) and listing every
// path of an image's database (command 14).
//
// A path text is read from the left in words of four characters (a tag, or
// a field number as four digits), each optionally followed by an index in
// brackets, the words joined by ".": "CFCO", "MGNT[3]", "CFPC[2].AVER",
// "MGSC[1].DTSC[2]". At most six words: a path that needs a seventh is
// refused rather than cut.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/fields.h"

// The most words a path text may give.
constexpr int32_t EXT_PATH_WORDS = 6;
// The text field a value is converted into, and the room command 8 gives
// the value (255 characters and the terminator).
constexpr int32_t EXT_FIELD_TEXT_SIZE = 2000;
constexpr int32_t EXT_FIELD_VALUE_CAPACITY = 256;
// Command 14's names area: slots and slot size.
constexpr int32_t EXT_LIST_SLOTS = 1000;
constexpr int32_t EXT_LIST_SLOT_SIZE = 32;

// Reads the decimal digits at the start of a NUL-terminated text as an
// index, as many as stand there (none gives 0). 0 with *used the digits
// read and *index the value; -21 (EXT_ERR_PATH_SYNTAX) for a value of
// 0x1000000 or more (a word that large would be read as a tag), *used and
// *index untouched; General 4 for a null argument.
ErrorCode ExtParseIndex(const char *text, int32_t *used, uint32_t *index);

// Parses a NUL-terminated path text into *path. While at least four
// characters remain: a tag by ExtParseTag; then, when three or more
// characters remain, an optional "[digits]" index and a "." before the
// next word (one or two characters left over at the end are ignored). 0
// with *path set (0 words for a text under four characters); -1
// (EXT_ERR_NO_LAYOUT) for four characters that are not a tag; -21
// (EXT_ERR_PATH_SYNTAX) for an index that is not digits closed by "]", an
// index of 0x1000000 or more, another character where a "." belongs, or a
// seventh word; General 4 for a null argument. *path is written only on
// success.
ErrorCode ExtParseFieldPath(const char *text, FieldPath *path);

// Writes v as decimal text into text (at least 12 bytes), NUL-ended: "-"
// before a negative number, "0" for zero. The text's length.
int32_t ExtIntToText(int32_t v, char *text);

// The system record's fields answered without its layout: the path's first
// nine characters pick a row of the system field table (15 paths, each
// naming a 32-bit little-endian integer at a fixed byte of the record), and
// that integer is written as decimal text into text (at least 12 bytes).
// 0 with *length the text's length; -11 (EXT_ERR_NOT_FOUND) for a path of
// no row or a null path; -14 (EXT_ERR_IMAGE_LENGTH) when the image of
// imageLength bytes does not hold the integer.
ErrorCode ExtGetSysField(const uint8_t *image, int32_t imageLength, const char *pathText, char *text, int32_t *length);

// Reads the field that pathText names in the image of imageLength bytes as
// text. SYST images are answered from the system field table (the path's
// first nine characters pick the row); every other database through its
// layout. On success *status is 0, value receives at most *capacity - 1
// bytes of the value and a terminator, and *capacity the value's full
// length. Otherwise *status is: the image check's code; -21 or -1 from the
// path; -13 without a layout; -11 when no field has the path; -12 when the
// conversion fails; -14 when the field lies past the image's end; value and
// *capacity untouched.
void ExtGetFieldText(int32_t *status, const uint8_t *image, int32_t imageLength, const char *pathText, char *value,
                     int32_t *capacity);

// Sets the field that pathText names in the image from the text value. 0;
// the image check's code; -5 for any path that does not parse; -13 without
// a layout; -11 when no field has the path; -12 when the text does not
// convert (the field keeps its value); -14 when the field lies past the
// image's end.
void ExtSetFieldText(int32_t *status, uint8_t *image, int32_t imageLength, const char *pathText, const char *value);

// Lists the paths of the image's database (read from its header, without
// the image check) into the names area and their byte offsets into numbers,
// at most `capacity`. The number listed; *status 0, -1 without a layout, or
// -2 for an image shorter than its header (0 listed).
int32_t ExtListFields(int32_t *status, const uint8_t *image, int32_t imageLength, char *names, int32_t slotSize,
                      int32_t *numbers, int32_t capacity);
