// Record layouts, field access and field value conversion.
//
// A record is a flat byte image; a layout describes its fields with an array
// of 12-byte field descriptors. A FieldTable binds a layout to one record. A
// field is found by its 1-based position in the layout, by its tag or by a
// path through repeated fields and groups; a FieldRef then names its value in
// memory, and FLDConvert moves a value between two fields of any type and
// width.
//
// Groups. A descriptor with bit 15 of its type set opens a group: the low 14
// bits count the descriptors that follow it and belong to it (a nested group
// and its own members included), its length is that of one group element and
// its count the number of elements. Members carry the offset of their field
// in the group's first element, counted from the record start; element k of
// the group lies (k - 1) x group length further on.
//
// Trust. Layouts come from resources and files: every routine that takes a
// FieldTable checks it first (FLDCheckTable) and refuses a layout whose
// fields, elements or group members reach beyond the record or the
// descriptor array, so nothing here reads or writes outside them. The
// routines that take a bare descriptor array (FLDLookup, FLDResolveWords,
// FLDClearFields, FLDMakeRef, FLDConvertBetween) never read descriptors past
// the count they are given but cannot know the record: feed them a layout
// the check accepted.
//
// The index variables, the date-text hook and the two spare words are
// process-wide and unguarded, as are the format settings the conversion
// reads: use this package from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"

// Type codes of a field (the low 14 bits of a descriptor's type). Odd codes
// are binary and cleared to zero bytes, even codes are text and cleared to
// blanks.
enum FieldType : uint16_t {
  FLD_TEXT = 0,     // blank-padded text
  FLD_INTEGER = 3,  // little-endian two's complement integer of the field's width
  FLD_DATE = 5,     // DayNumber
  FLD_TIME = 7,     // TimeOfDay
  FLD_RAW = 8,      // text copied as it is
  FLD_BINARY = 9,   // integer without a decimal or text form of its own
  FLD_DECIMAL = 11, // fixed-point decimal: sign and scale byte, then the magnitude
};

constexpr uint16_t FLD_GROUP = 0x8000;     // type bit of a group
constexpr uint16_t FLD_TYPE_MASK = 0x3FFF; // type code, or a group's member count

// One field of a layout, exactly as layout resources store it (little-endian).
#pragma pack(push, 1)
struct FieldDescriptor {
  uint32_t tag;    // FourCC, first character in the highest byte
  uint16_t type;   // FieldType, or FLD_GROUP | member count
  uint16_t length; // bytes of one element (of one group element)
  uint16_t offset; // from the record start; a member's in the group's first element
  uint16_t count;  // repeated elements, one after the other
};
#pragma pack(pop)
static_assert(sizeof(FieldDescriptor) == 12, "a field descriptor is 12 bytes");
static_assert(offsetof(FieldDescriptor, type) == 4 && offsetof(FieldDescriptor, length) == 6 &&
                  offsetof(FieldDescriptor, offset) == 8 && offsetof(FieldDescriptor, count) == 10,
              "descriptor fields at the offsets layouts store them");

// A layout bound to one record. Set up from a layout's head (the two counts)
// and its descriptors; the record is set separately (FLDSetRecordBase).
struct FieldTable {
  uint16_t count;        // descriptors, group members included
  uint16_t recordLength; // bytes of the record
  FieldDescriptor *descriptors;
  uint8_t *base; // the record
};

// One field value in memory. The flags are the caller's: nothing here reads
// them.
struct FieldRef {
  uintptr_t address;
  uint32_t length;
  uint16_t type;
  uint16_t flags;
};

// A parsed field path. A word below FLD_INDEX_LIMIT is a 1-based index; a
// word FLD_INDEX_VAR + nn takes the value of index variable nn (1..8, 'A'..'H')
// and means index 1 for any other nn; any other word is a tag. The first word
// names a field; an index word after a field picks its element; after a
// group the next word names a member.
constexpr int32_t FLD_PATH_WORDS = 8;
struct FieldPath {
  int32_t count; // words used, 0..FLD_PATH_WORDS
  uint32_t words[FLD_PATH_WORDS];
};
constexpr uint32_t FLD_INDEX_LIMIT = 0x1000000;
constexpr uint32_t FLD_INDEX_VAR = 0xFE000000;

// Checks that the table's layout fits its record and its descriptor array:
// every field's elements, every group's elements and every member's elements
// in every group element lie inside recordLength bytes, every group's
// members lie inside the count descriptors (and inside the enclosing
// group's), groups nest at most 16 deep, no field has more than 65535
// elements in all the elements of its enclosing groups together (as many
// as a record has bytes), and a walk over every element stays within a
// budget: each element of each field, counted in every element of the
// groups around it, weighs its length, at least 1 (a group element weighs
// 1, its members on their own), and the weights add up to at most the
// record length plus FLD_WALK_EXTRA. 0; General 4 for a null table or a
// null descriptor array with descriptors; General 18 for a layout that
// does not fit.
constexpr uint64_t FLD_WALK_EXTRA = uint64_t(1) << 24;
ErrorCode FLDCheckTable(const FieldTable *table);

// --- Finding fields ---

// Finds a field among `count` descriptors: a key below FLD_INDEX_LIMIT is the
// position itself (1..count), any other key the tag of the first descriptor
// that has it (group members searched too). Copies the descriptor to *out
// when out is not null. The 1-based position; General 1 when there is none;
// General 4 for a null array with a count above 0.
ErrorCode FLDLookup(int32_t count, uint32_t key, const FieldDescriptor *descriptors, FieldDescriptor *out);
// FLDLookup over the table's descriptors, after FLDCheckTable (whose error
// it returns).
ErrorCode FLDFindField(const FieldTable *table, uint32_t key, FieldDescriptor *out);

// The descriptor a path names, its offset moved to the element the path's
// indexes pick (a repeated field or group without an index means element 1;
// a path that ends at a group gives the group's descriptor). Returns the
// 1-based position of that descriptor in the table. General 1 for an empty
// path or a word that names no field (also a word left over after a plain
// field); General 3 for an index outside 1..count, also after a field that
// does not repeat (where only 1 is in range); General 4 for a null argument
// or more than FLD_PATH_WORDS words; the error of FLDCheckTable. *out is
// written only on success.
ErrorCode FLDResolvePath(const FieldTable *table, const FieldPath *path, FieldDescriptor *out);
// The step of FLDResolvePath over `count` descriptors: `word` names the
// field, the `remaining` words at `rest` follow it. Results as
// FLDResolvePath, the position counted in `descriptors`; General 18 when a
// group's members run past `count` or an element's offset past 65535.
ErrorCode FLDResolveWords(int32_t count, uint32_t word, const FieldDescriptor *descriptors, FieldDescriptor *out,
                          int32_t remaining, const uint32_t *rest);

// --- References ---

// ref = {base + offset, length, type, flags} of one element of the field.
void FLDMakeRef(FieldRef *ref, const FieldDescriptor *descriptor, const void *base, uint16_t flags);
// The reference of the field chosen by position or tag (its first element)
// in the table's record. 0; General 4 for any failure (no such field, a
// layout FLDCheckTable refuses, no record), *ref unwritten.
ErrorCode FLDRefByTag(FieldRef *ref, const FieldTable *table, uint32_t key, uint16_t flags);
// The reference of the element a path names in the table's record. 0;
// General 4 for any failure, *ref unwritten.
ErrorCode FLDRefByPath(FieldRef *ref, const FieldTable *table, const FieldPath *path, uint16_t flags);

// --- Records ---

// Clears n entries of a layout at `base`: a plain field's elements become
// zero bytes (odd type) or blanks (even type); a group entry brings its
// members along: they are cleared in the first element, which is then copied
// over the others. Trusts the descriptors (see Trust above).
void FLDClearFields(int32_t n, uint8_t *base, const FieldDescriptor *descriptors);
// Clears every field of the table's record. 0; General 4 without a record;
// the error of FLDCheckTable (record untouched).
ErrorCode FLDClearRecord(const FieldTable *table);
// Copies recordLength bytes from src into the table's record. The record
// length; General 4 for a null argument or a table without a record.
ErrorCode FLDLoadRecord(const void *src, const FieldTable *table);
uint8_t *FLDGetRecordBase(const FieldTable *table);
void FLDSetRecordBase(FieldTable *table, uint8_t *base);

// Converts every field of the source record into the first field of the
// same tag in the destination record, group members included. Equal counts:
// element by element; different counts: the bytes as they are when both
// fields are binary and of equal total size, else the smaller number of
// elements. Fields without a partner, and conversions that fail, are
// skipped. 0; General 4 for a null argument or a table without a record;
// the error of FLDCheckTable for either table (nothing copied).
ErrorCode FLDCopyByTag(const FieldTable *src, const FieldTable *dst);

// What a field walk hands its callback: one record per group level, linked
// both ways. `element` is the 1-based element of `descriptor` (for a parent
// level, of its group); `user` belongs to the callback and is copied into each
// new child level; `address` is the element's.
struct FieldVisit {
  FieldVisit *parent;
  FieldVisit *child;
  uintptr_t element;
  uintptr_t user;
  uintptr_t address;
  const FieldDescriptor *descriptor;
};
// Returns 0 to go on; anything else stops the walk.
typedef int32_t (*FLDWalkProc)(FieldVisit *visit, void *arg);
// Calls `callback` for every element of every plain field of the table's
// record, in layout order; group elements are walked member by member with a
// child visit record. The first non-zero callback result; 0 when the walk
// ends; General 4 for a null argument or a table without a record; the
// error of FLDCheckTable (no call made).
ErrorCode FLDWalkFields(const FieldTable *table, int32_t unused, FLDWalkProc callback, void *arg);

// --- Process-wide values ---

// Index variables 'A'..'H' (ids 65..72), initially 1. Set returns the old
// value, Get the value; both -1 for another id.
int32_t FLDSetIndexVar(int32_t id, int32_t value);
int32_t FLDGetIndexVar(int32_t id);

// The hook that parses date text for field entry: hook(2, text, length, the
// high half of the format word); it leaves the date in the date/time register
// and returns 0, or an error.
typedef int32_t (*FLDDateCheckProc)(int32_t selector, const char *text, int32_t length, int32_t word);
// The default hook: parses nothing, returns 0.
int32_t FLDNoDateCheck(int32_t selector, const char *text, int32_t length, int32_t word);
// Sets the hook (null restores FLDNoDateCheck); returns the hook now in force.
FLDDateCheckProc FLDSetDateCheckHook(FLDDateCheckProc hook);
FLDDateCheckProc FLDGetDateCheckHook();

// Two spare words. Selector 1 sets the second, any other selector >= 0 the
// first (returns the value); -1 reads the second, any other negative
// selector the first.
uintptr_t FLDUserWord(int32_t selector, uintptr_t value);

// XOR of n bytes (a one-byte check value); 0 for n below 1 or null bytes.
uint8_t FLDXorBytes(const void *bytes, int32_t n);

// --- Value conversion ---

// Converts the value of `src` into the field `dst` between the types
// text (0), integer (3), date (5), time (7), raw text (8), binary (9) and
// decimal (11). The result depends on the pair:
//   text -> text, raw      padded copy; the source length
//   raw -> text, raw       padded copy; the source length
//   text -> integer, binary the trimmed text as a decimal integer ('-' then
//                          digits; blank is 0); the destination length;
//                          Check 2 for another character, Check 6 for a
//                          value the field cannot hold
//   text -> date           trimmed DDMMYY, DDMMYYYY, DD/MM/YY, DD/MM/YYYY
//                          ('/' or '-'); a two-digit year below 32 is 20xx,
//                          a four-digit one is kept; stored unsigned; 2;
//                          General 4 for blank or other text (a date field
//                          is cleared to no date by an integer 0, not text)
//   text -> time           trimmed HHMMSS, HH:MM:SS, HHMM, HH:MM; 4;
//                          General 4 for blank or other text
//   text -> decimal        trimmed text at its own number of decimals (more
//                          than 15 are rounded half up to 15); '-', digits,
//                          the decimal separator or '.' (the last one
//                          counts); the destination length; Check 2 for
//                          another character, Check 6 for a magnitude the
//                          field cannot hold
//   integer -> text, raw; binary -> text
//                          decimal text, padded copy; the text length
//   integer -> integer, binary; binary -> integer, date, time, binary
//                          sign-extended or cut; the source length
//   integer -> date, time; date -> integer, date, binary; time -> integer,
//                          time, binary   zero-extended or cut; the source length
//   integer -> decimal     the value at scale 0; the source length
//   date -> text           DDMMYY, DD/MM/YY (separator 'sepd') when the field
//                          holds 8 bytes; padded copy; 6 or 8; no date: blanks, 0
//   time -> text           HHMMSS, HH:MM:SS (separator 'sept') when the field
//                          holds 8 bytes; padded copy; 6 or 8; no time: blanks, 0
//   decimal -> text        decimal text (separator 'decp'); the text length
//   decimal -> integer     the integer part, sign-extended or cut; the source length
//   decimal -> decimal     sign and scale kept, magnitude zero-extended or cut;
//                          the source length
//   group -> group         the bytes, when the lengths are equal; the length
// Other pairs of these types, and a group with a plain field or a group of
// another length, give General 4; a type outside them (1, 2, 4, 6, 10, above
// 11) gives 0. General 4 also for a null reference, a null address with a
// length, a length above 2^31 - 1, and a number outside the widths that
// convert: integers to and from text 1 to FLD_NUMBER_WIDTH bytes, decimals
// 1 to 24 bytes. A failure leaves the destination as it was.
constexpr int32_t FLD_NUMBER_WIDTH = 64;
ErrorCode FLDConvert(const FieldRef *src, const FieldRef *dst);
// FLDConvert between the first elements of two fields at their bases.
ErrorCode FLDConvertBetween(const FieldDescriptor *srcdesc, const void *srcbase, const FieldDescriptor *dstdesc,
                            void *dstbase);

// --- Extended layouts ---
//
// The extended form widens lengths, offsets and counts to 32 bits, for
// records the 12-byte descriptors cannot describe. It lives in a layout
// image whose bytes are the same in every build, whatever its word size.
// In memory its numbers are in machine order; FLIPImageEx turns the stored
// view's counts, the head and the descriptors to file order, while the tag
// index and the sub-layouts keep machine order in files too:
//
//    0  the stored view, six u32 words: a spare word, the number of
//       descriptors, the record length, a spare word, and two words that
//       mean nothing in an image (where the descriptors and the record lie
//       in memory; the ExtLayout view below keeps those as pointers, so
//       they are never read from an image nor written into one)
//   24  the 40-byte head, ten u32 words: word 3 the offset of the tag
//       index, 0 for none; word 8 the number of sub-layouts; word 9 the
//       offset of their table; the others are kept as they are
//   64  the descriptors, 18 bytes each
//
// Every offset in a head is counted from that layout's first descriptor,
// so everything a head names lies after its descriptors' start. The tag
// index holds one u32 per descriptor: the byte offset of a descriptor (a
// multiple of 18), in ascending order of the descriptors' tags. The table
// of sub-layouts holds one u32 per sub-layout: the offset of its 64-byte
// head, which has the shape above (a view, a head, then its descriptors,
// with its own index and sub-layouts counted from its own descriptors).
//
// Groups. A descriptor with FLD_GROUP in its type is a group whose low 14
// type bits number its sub-layout (from 0); its length is that of one group
// element and its count the number of elements. The offsets of a
// sub-layout's fields count from the start of the group element, so one
// sub-layout serves every element.
//
// Trust. An image comes from a file or a resource: every offset and count
// read from it is measured against the image's size before it is used, and
// a layout that does not fit is refused with General 18. The routines that
// touch a record first check the whole layout (FLDCheckLayoutEx), so a
// refused layout leaves the record as it was.

// One field of an extended layout, as images store it.
#pragma pack(push, 1)
struct ExtFieldDescriptor {
  uint32_t tag;    // FourCC, first character in the highest byte
  uint16_t type;   // FieldType, or FLD_GROUP | sub-layout number
  uint32_t length; // bytes of one element (of one group element)
  uint32_t offset; // from the record start; in a sub-layout, from the group element's start
  uint32_t count;  // repeated elements, one after the other
};
#pragma pack(pop)
static_assert(sizeof(ExtFieldDescriptor) == 18, "an extended field descriptor is 18 bytes");
static_assert(offsetof(ExtFieldDescriptor, type) == 4 && offsetof(ExtFieldDescriptor, length) == 6 &&
                  offsetof(ExtFieldDescriptor, offset) == 10 && offsetof(ExtFieldDescriptor, count) == 14,
              "extended descriptor fields at the offsets images store them");

// Sizes and head words of a stored layout image.
constexpr size_t FLD_EX_VIEW_SIZE = 24;     // the stored view
constexpr size_t FLD_EX_HEAD_SIZE = 40;     // the head right before the descriptors
constexpr size_t FLD_EX_LAYOUT_HEAD = 64;   // view and head: where the descriptors start
constexpr int32_t FLD_EX_HEAD_INDEX = 3;    // head word: offset of the tag index, 0 for none
constexpr int32_t FLD_EX_HEAD_SUBCOUNT = 8; // head word: number of sub-layouts
constexpr int32_t FLD_EX_HEAD_SUBTABLE = 9; // head word: offset of the sub-layout table

// An extended layout bound to one record, in memory. The counts are copied
// from the stored view; the descriptor and record addresses are
// pointer-sized, and `image` and `imageSize` bound every byte of the image
// that the layout's head, index and sub-layouts may name. Made by
// FLDBindLayoutEx (or FLDGetGroupLayout for a sub-layout); `base` may be
// set at any time.
struct ExtLayout {
  uint32_t spare0; // as stored; nothing here reads it
  uint32_t count;  // descriptors
  uint32_t recordLength;
  uint32_t spare3; // as stored; nothing here reads it
  const ExtFieldDescriptor *descriptors;
  uint8_t *base; // the record
  const uint8_t *image;
  size_t imageSize;
};

// Ends the word list of FLDFindFieldEx.
constexpr uint32_t FLD_EX_END = 0xFFFFFFFF;

// Binds the stored layout image of `size` bytes at `image` to the record
// at `base` (null for none yet): copies the counts of its view and points
// the view at its descriptors. 0; General 4 for a null view or image;
// General 18 when the image is shorter than its head and descriptors. The
// view borrows the image: keep it alive and in place while the view is used.
ErrorCode FLDBindLayoutEx(ExtLayout *view, const void *image, size_t size, uint8_t *base);

// Checks that a view's layout fits its image and its record: the head and
// descriptors lie in the image; a tag index lies in it and names
// descriptors only; every field's elements lie inside the record length;
// every group's sub-layout exists, lies in the image and its fields fit one
// group element; sub-layouts nest at most 16 deep; the fields reached
// through groups (a shared sub-layout counted once for each group that
// opens it) number at most 2^22; and a walk over every element stays
// within the budget of FLDCheckTable, a shared sub-layout counted once for
// each group element that opens it. 0; General 4 for a null view or a view
// without its image; General 18 for a layout that does not fit.
ErrorCode FLDCheckLayoutEx(const ExtLayout *view);

// Finds a field by a list of words ended by FLD_EX_END: the first word
// names a field by its 1-based position (a word below FLD_INDEX_LIMIT) or
// by its tag (through the tag index when the layout has one, else the
// first descriptor with it). A field whose count is above 1 takes the next
// word as its index (1..count); a group followed by another word goes on in
// its sub-layout with that word. *out (when not null) receives the
// descriptor with its offset moved to the element the indexes pick,
// counted from the record start through every group passed. Returns the
// 1-based position of the descriptor in its own (sub-)layout. General 4 for
// a null view, a list that ends at once, a missing index or one outside
// 1..count; General 1 for a position outside 1..count, an unknown tag, or a
// word after a plain field; General 18 for a head, index or sub-layout that
// does not fit the image, or an offset past 2^32 - 1.
ErrorCode FLDFindFieldEx(const ExtLayout *view, ExtFieldDescriptor *out, uint32_t word, ...);

// The sub-layout of a group descriptor of the view into *out, its
// descriptors right after its 64-byte head, its record base null (the
// caller points it at a group element). 0; General 4 for a null argument,
// a descriptor that is no group, or a sub-layout number not below the
// layout's number of sub-layouts; General 18 when the table or the
// sub-layout does not fit the image.
ErrorCode FLDGetGroupLayout(const ExtLayout *view, const ExtFieldDescriptor *descriptor, ExtLayout *out);

// ref = {base + offset, length, type, flags} of one element of the field.
void FLDMakeRefEx(FieldRef *ref, const ExtFieldDescriptor *descriptor, const void *base, uint16_t flags);
// The reference of the field chosen by position or tag (as the first word
// of FLDFindFieldEx; its first element) in the view's record. 0; General 4
// for any failure (no such field, a field past the record length, a view
// that does not fit its image, no record), *ref unwritten.
ErrorCode FLDRefByTagEx(FieldRef *ref, const ExtLayout *view, uint32_t key, uint16_t flags);

// What FLDConvertBetweenEx's mode says of its descriptors: with the bit
// set, that side is an ExtFieldDescriptor, else a FieldDescriptor.
enum : int32_t { FLD_EX_SOURCE = 1, FLD_EX_DESTINATION = 2 };
// FLDConvert between the first elements of two fields at their bases, of
// either form. Results as FLDConvertBetween.
ErrorCode FLDConvertBetweenEx(const void *src, const void *srcbase, const void *dst, void *dstbase, int32_t mode);

// Clears every field of the view's record: plain fields to zero bytes (odd
// type) or blanks (even type); a group's first element through its
// sub-layout, then copied over its other elements. 0; General 4 without a
// record; the error of FLDCheckLayoutEx (record untouched).
ErrorCode FLDClearLayoutEx(const ExtLayout *view);
// Converts every field of the source record into the field of the same tag
// in the destination record (found as FLDFindFieldEx finds a tag), element
// by element for the smaller of the two counts; fields without a partner
// and conversions that fail are skipped. 0; General 4 for a null argument
// or a view without a record; the error of FLDCheckLayoutEx for either
// view (nothing copied).
ErrorCode FLDCopyByTagEx(const ExtLayout *src, const ExtLayout *dst);
// Copies the record length of bytes from src into the view's record. The
// record length; General 4 for a null argument or a view without a record;
// General 18 for a record length above 2^31 - 1.
ErrorCode FLDLoadRecordEx(const void *src, const ExtLayout *view);
