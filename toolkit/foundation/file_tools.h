// File operations beyond one read or write: creating with options, copying
// with progress, text lines with CR, CR LF or LF ends, and the
// four-character type codes derived from file-name extensions.
//
// Results follow the file access package (file_access.h).
#pragma once

#include <cstdint>

#include "toolkit/foundation/file_access.h"

// Options of FACreateFileEx and FACopyFile. The low bits of FACreateFileEx's
// options are mode bits of the file it opens (file_access.h).
enum : uint32_t {
  FA_CREATE_COPY_TIMES = 0x200, // FACopyFile: the target takes the source's last-write time
  FA_CREATE_APPEND = 0x400,     // keep an existing file and position at its end
  FA_CREATE_OPEN = 0x800,       // open the file after creating it
  FA_CREATE_REPLACE = 0x1000,   // delete an existing file first
};

// What FACreateFileEx returns when it created the file without opening it.
inline FAFile *const FA_CREATED = reinterpret_cast<FAFile *>(uintptr_t{1});

// Creates a file: FA_CREATE_REPLACE deletes an existing one first (a failed
// delete: null); an existing file is an error (null) unless FA_CREATE_APPEND.
// Without FA_CREATE_APPEND and FA_CREATE_OPEN the file is closed again and
// FA_CREATED returned. Otherwise it is opened with the option's mode bits
// (read and write when neither 1 nor 2 is set) and, under FA_CREATE_APPEND,
// positioned at its end; the caller owns the open record. The reason of a
// null is in FAGetError(nullptr). Creator and type are not used.
FAFile *FACreateFileEx(const FAFileSpec *spec, uint32_t creator, uint32_t type, uint32_t options);

// Progress of a copy: called first with done -1, then after each block; a
// nonzero result stops the copy.
typedef int32_t (*FACopyProgress)(uintptr_t user, int32_t done, int32_t total);

// Copies the source file to the target. The source is opened first, so a
// missing source leaves any target alone. The copy is written beside the
// target under a passing name and takes the target's name only when it is
// whole: an existing target is replaced (FA_CREATE_REPLACE), extended
// (FA_CREATE_APPEND: its bytes, then the source's), or else refused (Local
// OS -80); a failed or stopped copy leaves the target as it was.
// bufferSize: 1..2 MB as given, above that 2 MB, 0 gives 1 MB, below 0
// 2 MB - 100000 bytes. 0; General 2 without memory for the buffer; General 7
// when the progress callback stopped it; else the first error.
ErrorCode FACopyFile(const FAFileSpec *target, const FAFileSpec *source, uint32_t options, int32_t bufferSize,
                     FACopyProgress progress, uintptr_t user);

// Line-end kinds.
enum : int32_t {
  FA_LINE_CR = 256,
  FA_LINE_CRLF = 257,
  FA_LINE_LF = 258,
  FA_LINE_CRLF_TOO = 259, // written as CR LF
};

// Mode words of FAReadLine: the low 30 bits are FA_LINE_MAC, FA_LINE_ANY or
// a byte value that ends the line; the flags go on top.
enum : uint32_t {
  FA_LINE_MAC = 0x10000,        // CR ends a line (CR LF as one end)
  FA_LINE_ANY = 0x20000,        // LF, CR or CR LF ends a line
  FA_LINE_NUL = 0x40000000,     // a NUL after the text
  FA_LINE_NO_END = 0x80000000u, // the line end stays out of the text and count
};

// Reads one line byte by byte. Bytes are stored while *count (the buffer's
// size) has room and always counted; *count receives the count. Under
// FA_LINE_NO_END a line end found is taken off the count (at the end of the
// file without one, the last byte stays). Under FA_LINE_NUL a NUL follows
// the text, over its last byte when the buffer is full (none for size 0).
// A CR is followed by a look at the next byte: LF joins it, any other byte is
// given back for the next call.
// Returns for FA_LINE_MAC and FA_LINE_ANY the kind of line end, 0 when the
// file ended without one; otherwise the last byte read. At the end of the
// file with nothing read, Local OS -38; on a read error, the error; General
// 4 for a null argument or a negative size.
ErrorCode FAReadLine(FAFile *file, char *buffer, int32_t *count, uint32_t mode);
// Writes CR, CR LF or LF. Returns the bytes written: 0 for another kind or a
// failed first byte.
int32_t FAWriteLineEnd(FAFile *file, int32_t kind);

// The text after the last '.'; null when there is no '.' or nothing after it.
const char *FAGetExtension(const char *name);

// A type code with its extension text; a table of them ends with type 0.
struct FATypeExtension {
  uint32_t type;
  const char *extension;
};

// Options of the two conversions below.
enum : uint32_t {
  STR_EXT_DROP = 1,          // drop the name's extension
  STR_EXT_DROP_SAME = 2,     // drop it when it is the new type's
  STR_EXT_APPEND = 4,        // then append '.' and the new type's extension
  STR_EXT_BLANKS = 8,        // a short extension's type is blank-padded (else zero bytes)
  STR_EXT_FOUR = 16,         // a type's fourth character belongs to its extension
  STR_EXT_TYPE_AS_TEXT = 32, // the new type's four characters are its extension
};

// The extension text of a type: the table's, else the type's characters
// high byte first, ending before a zero byte, the fourth only with
// STR_EXT_FOUR. Writes it with a NUL when out is not null (General 4,
// nothing written, when it does not fit in size). Returns its length.
int32_t STRTypeToExtension(uint32_t type, char *out, int32_t size, uint32_t options, const FATypeExtension *table);
// The type of the name's extension (after its last '.', not across a
// backslash or colon): one of 1..4 characters as they are, padded under
// STR_EXT_BLANKS; 0 for none or a longer one. length 0 or -2: NUL-terminated.
// When outName is not null it receives the name changed by the options
// (dropped, then appended extension) with a NUL; a name that does not fit in
// outSize leaves it untouched and gives 0.
uint32_t STRExtensionToType(const char *name, int32_t length, uint32_t options, uint32_t newType, char *outName,
                            int32_t outSize, const FATypeExtension *table);
