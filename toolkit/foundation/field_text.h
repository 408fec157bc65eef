// Field text: a record field shown or entered as text of a fixed width under
// a 32-bit format word.
//
// The format word says how wide the text is, where the padding goes, which
// separators and sign forms a number takes and how many decimals a decimal
// shows or keeps:
//
//   bits 0-7    width of the text in characters
//   bits 8-9    alignment: 0 = text first, padding after; else padding first
//   bit 10      separators: numbers get the group separator ('sepm') every
//               three digits, dates the date separator ('sepd'), times the
//               time separator ('sept')
//   bit 11      integers: sign letters ('A' negative, 'D' positive); dates:
//               four-digit year; times: seconds
//   bits 11-12  integers: either bit puts the sign character in the first
//               column and the digits at the right end
//   bit 13      pad with '0' instead of blanks
//   bit 15      show zero: without it a zero integer or decimal is all padding
//   bits 16-19  decimals of a decimal
//   bits 23-28  decimals from the settings instead: bit 28 'pcl1' down to
//               bit 23 'pcl6', the first one set wins
//   bit 29      text to field: keep the text's own decimals
//   bit 30      field to text: show the decimals of bits 16-19
//   bit 31      dropped decimals round half up (else they are cut)
//
// A number, date or time whose text does not fit the width comes out as
// `width` '*' characters, never as a part of its digits; a plain text is cut.
// Text entered into a field is checked before anything is stored: a value
// the field cannot hold is refused with Check 6 and the field keeps its
// value.
//
// The settings, the pad character of FMTCopyPadded, the date/time register,
// the date hook and the syntax check are process-wide and unguarded: use
// this package from one thread at a time.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/fields.h"

// Bits of the format word.
enum : uint32_t {
  FLD_FMT_WIDTH = 0xFF,
  FLD_FMT_ALIGN = 0x300, // non-zero: padding first
  FLD_FMT_ALIGN_RIGHT = 0x100,
  FLD_FMT_SEPARATORS = 0x400,
  FLD_FMT_LONG = 0x800, // sign letters; four-digit year; seconds
  FLD_FMT_SIGN_COLUMN = 0x1000,
  FLD_FMT_ZERO_PAD = 0x2000,
  FLD_FMT_SHOW_ZERO = 0x8000,
  FLD_FMT_DECIMALS = 0xF0000, // bits 16-19
  FLD_FMT_DECIMALS_SHIFT = 16,
  FLD_FMT_PRESET_1 = 0x10000000, // 'pcl1'; 'pcl2'..'pcl6' at the next lower bits
  FLD_FMT_PRESETS = 0x1F800000,  // bits 23-28
  FLD_FMT_OWN_DECIMALS = 0x20000000,
  FLD_FMT_RESCALE = 0x40000000,
  FLD_FMT_ROUND = 0x80000000,
};

// Characters of a picture, the template of FLDFieldMask.
enum : int32_t {
  FLD_PIC_TEXT = 0,   // fill of text fields
  FLD_PIC_NUMBER = 1, // fill of number fields
  FLD_PIC_DATE = 2,   // 2..9: the date DDMMYYYY
  FLD_PIC_TIME = 10,  // 10..15: the time HHMMSS
  FLD_PIC_SIZE = 16,
};

// The syntax checks of the check package run on typed numbers before they
// are parsed: entry 1 for an integer, entry 3 for a decimal (see CKInit for
// their defaults); a failing check's error is what FLDTextToField returns.
constexpr int32_t FLD_CHECK_INTEGER = 1;
constexpr int32_t FLD_CHECK_DECIMAL = 3;

// Writes the text of a field of `type` (its low 14 bits) and `length` bytes
// at `field` into text[0..width-1], aligned and padded as the word says:
//   text      the field without its leading and trailing blanks, cut to the width
//   integer   1..FLD_NUMBER_WIDTH bytes: decimal text, separators and signs
//             as the word says; zero without bit 15 is empty
//   date      0 empty, 0xFFFF today, else DDMMYY or DDMMYYYY, with separators
//   time      0xFFFFFFFF empty, else HHMM or HHMMSS, with separators
//   decimal   1..DEC_MAX_WIDTH bytes: its text at its own decimals, or at
//             those of the word with bit 30 or a preset; zero without bit 15
//             is empty
//   raw text, binary   nothing is written; 0
//   other types and groups   all padding; 0
// Returns the length of the text before padding: `width` for a value that
// came out as '*'. General 4, nothing written, for a null text (with a
// width), a null field (with a length), or an integer or decimal of a
// length outside its range.
ErrorCode FLDFieldToText(const void *field, uint16_t type, int32_t length, char *text, uint32_t word);

// Parses text[0..width-1], without its leading and trailing blanks, into
// the field, then writes the field back into the text with FLDFieldToText:
//   text      padded copy into the field
//   integer   the syntax check (its error), then the value; Check 6 for a
//             value beyond 12 bytes or beyond the field
//   date      the date hook of the fields package; with the default hook the
//             text itself is read: blank = no date, DDMMYY, DDMMYYY,
//             DDMMYYYY, or DD/MM/YY and DD/MM/YYYY ('/', '-' or 'sepd');
//             Check 5 for any other text or a day or month that does not exist
//   time      blank = no time, else FMTTextToTime (its error)
//   decimal   the syntax check, then the value at the decimals of the word
//             (bit 29 the text's own, at most 15), rounded by bit 31;
//             Check 6 for a magnitude the field cannot hold
//   raw text, binary   nothing is read or written; 0
// 0 on success; the error of the check or parse with field and text left as
// they were; General 4 for null pointers or a length outside the type's range.
ErrorCode FLDTextToField(void *field, uint16_t type, int32_t length, char *text, uint32_t word);

// Writes the placeholder of a field into text[0..width-1] from the 16
// characters of `picture`: text fields the text fill, numbers the number
// fill ('0' with bit 13; integers with bits 11-12 a sign column, blank or
// 'D' with bit 11; bit 10 a group separator after every three from the
// right), dates DDMMYY or DDMMYYYY and times HHMM or HHMMSS from their
// picture characters (bit 10 with separators). Aligned and padded as the
// word says. The length before padding; General 4 for a null picture or text.
ErrorCode FLDFieldMask(const char *picture, uint16_t type, char *text, uint32_t word);

// FLDFieldToText with bits 8-15 of the word cleared; a date keeps bit 11.
ErrorCode FLDFieldToPlainText(const void *field, uint16_t type, int32_t length, char *text, uint32_t word);

// Formats n fields that follow each other in the record (each starts where
// the one before ends; the descriptors' offsets are not read) into one line,
// each into the width of its own word from words[i]. The record must hold
// the lengths of all n fields and the text the sum of the widths. 0; General
// 4 for a null argument with n above 0 or a negative n; else the first error
// of a field (the fields after it are still written).
ErrorCode FLDFormatFields(int32_t n, const void *record, const FieldDescriptor *descriptors, char *text,
                          const uint32_t *words);
ErrorCode FLDFormatFieldsEx(int32_t n, const void *record, const ExtFieldDescriptor *descriptors, char *text,
                            const uint32_t *words);

// Writes blanks over the sum of the n widths; returns that sum. General 4
// for a null argument with n above 0 or a negative n.
ErrorCode FLDBlankLine(int32_t n, char *text, const uint32_t *words);

// Bits 0-7 of a word; bits 16-31, sign-extended.
int32_t FLDFormatWidth(uint32_t word);
int32_t FLDFormatHigh(uint32_t word);
