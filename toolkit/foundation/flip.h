// Byte-order flipping.
//
// The toolkit's files and the network wire carry big-endian numbers; the
// machine works little-endian. Records are flipped in place before they are
// written or sent and after they are read or received. Every flip of numbers
// is its own inverse. A text turn between Windows-1252 and Mac Roman is undone
// by the opposite turn (mode 2 by 4, 32 by 64) for every character the
// tables list; a high byte they do not list becomes 0xFE and stays lost.
//
// Three ways to describe a record:
//   - the primitives flip one number at an address;
//   - a FlipLayout is a list of signed 32-bit field sizes ended by 0,
//     given as the trailing arguments of FLIPLayout: 1 leaves a byte alone,
//     n > 1 reverses an n-byte number (2 swaps a 16-bit word, 4 reverses a
//     32-bit one), a negative n skips -n bytes that must not be flipped
//     (text); each entry advances by its size;
//   - the descriptor-driven flips take a record's field descriptors
//     (FieldTable or ExtLayout, see fields.h) and a FlipMode, and can turn
//     text fields between Windows-1252 and Mac Roman.
//
// A field's type decides its treatment: a decimal (type 11) keeps its first
// byte (sign and decimals) and has the rest reversed; any other odd type is
// a number, reversed whole over its length; an even type is text and gets
// the mode's text turn.
//
// Bounds. Every flip that walks a layout knows the size of its record and
// touches no byte outside it: a list or a descriptor that runs past the
// record is refused with General 18 and the record is left as it was. (The
// descriptor flips and FLIPLayoutArray measure the whole layout first;
// FLIPLayout flips each entry once it knows the entry fits, and on an entry
// that does not, flips back those before it.) The primitives flip the bytes
// they are given.
//
// A null address given to a primitive, to an image flip or to a record flip
// that has no record to fall back on is a fault of the caller: the error
// alert shows -666 with the routine's name and the process ends.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/fields.h"

// The mode word of the descriptor-driven flips. Any value not named here
// flips numbers only.
enum FlipMode : int32_t {
  FLIP_NUMBERS = 0,
  FLIP_NUMBERS_MAC_TO_WIN = 2, // numbers, and text from Mac Roman to Windows-1252
  FLIP_NUMBERS_WIN_TO_MAC = 4, // numbers, and text from Windows-1252 to Mac Roman
  FLIP_TEXT_MAC_TO_WIN = 32,   // text only (see FLIPField for the extended form)
  FLIP_TEXT_WIN_TO_MAC = 64,
};

// --- Primitives ---

// The value with its bytes reversed.
uint16_t FLIPWordValue(uint16_t value);
uint32_t FLIPDWordValue(uint32_t value);
// Reverses the 2 or 4 bytes at address, which needs no alignment.
void FLIPWord(void *address);
void FLIPDWord(void *address);
// Reverses the n bytes at address; the middle byte of an odd n stays, and
// n below 2 changes nothing.
void FLIPCard(void *address, int32_t n);
// Reverses the n - 1 bytes after the first one (the byte order of a decimal).
void FLIPCardAfterFirst(void *address, int32_t n);
// Reverses each of n consecutive 32-bit words; n below 1 changes nothing.
void FLIPDWords(int32_t n, void *address);

// --- FlipLayouts ---

// Flips the record of `size` bytes by the FlipLayout that follows, ended by
// 0. Returns the bytes the list covers (its final position, skips
// included); General 4 for a null record or a negative size; General 18 when
// the list runs past `size` or 2^31 - 1 bytes (record untouched).
ErrorCode FLIPLayout(void *record, int32_t size, ...);
// Applies the one FlipLayout to `count` consecutive records in the `size`
// bytes at `record`, each starting where the previous one's list ended.
// Returns the bytes covered by all of them; 0 for a count of 0 or below
// (nothing changes); General 4 for a null record or a negative size;
// General 18 when the records run past `size` (nothing flipped).
ErrorCode FLIPLayoutArray(int32_t count, void *record, int32_t size, ...);
// The walker behind FLIPLayout, over an argument list, which it reads
// through a copy (`list` itself is left unread).
ErrorCode FLIPLayoutV(void *record, int32_t size, va_list list);

// --- FlipLayouts compiled once ---
//
// A record that is flipped again and again by the same list (a header on
// every request and answer) can have its list compiled once into a
// FlipPlan and be flipped by the plan: the same bytes and results as
// FLIPLayout with that list, without reading the list on every call.

// The most numbers (entries of 2 bytes or more) a FlipPlan holds.
constexpr int32_t FLIP_PLAN_MAX_NUMBERS = 64;

// One number of a compiled list: its offset from the record's start and its width.
struct FlipPlanStep {
  uint32_t offset;
  uint32_t length;
};

// A compiled FlipLayout: the numbers it flips grouped by width (first the
// 2-byte ones, then 4, then 8, then the other widths), and the bytes the
// list covers. FLIPCompileLayout fills it; it is only read afterwards, so
// threads may share one. A plan whose compiling failed keeps the error in
// `covered`, and FLIPByPlan refuses it with that error.
struct FlipPlan {
  int32_t covered;
  int32_t words, dwords, qwords, others; // steps of 2, 4, 8 and other widths
  FlipPlanStep steps[FLIP_PLAN_MAX_NUMBERS];
};

// Compiles the FlipLayout that follows, ended by 0, into `plan`. Returns
// the bytes the list covers; General 4 for a null plan; General 18 when the
// list runs past 2^31 - 1 bytes or names more than FLIP_PLAN_MAX_NUMBERS
// numbers (the plan then holds the error). The caller owns the plan.
ErrorCode FLIPCompileLayout(FlipPlan *plan, ...);
// The same over an argument list, read through a copy.
ErrorCode FLIPCompileLayoutV(FlipPlan *plan, va_list list);
// Flips the record of `size` bytes by a compiled plan, as FLIPLayout does
// by the list the plan was compiled from. Returns the bytes the list
// covers; General 4 for a null plan or record, a negative size or a plan
// whose counts are damaged; the plan's error for a plan whose compiling
// failed; General 18 when the list covers more than `size` (record
// untouched).
ErrorCode FLIPByPlan(const FlipPlan *plan, void *record, int32_t size);

// --- Descriptor-driven flips ---

// Flips a record by the table's descriptors in a FlipMode; a null record
// means the table's own. Numbers are flipped unless the mode is one of the
// two text-only modes; text fields get the mode's text turn. A group's
// members are flipped in each of its elements. 0; General 4 for a null
// table; the error of FLDCheckTable for a layout that does not fit the
// table's record length (record untouched). The record must hold the
// table's record length of bytes.
ErrorCode FLIPRecordByLayout(const FieldTable *table, void *record, int32_t mode);
// The worker of FLIPRecordByLayout over the `count` descriptors at
// `descriptors` (group members included; a group's members must lie among
// them) for a record of `size` bytes at `base`. 0; General 4 for a null
// argument, a negative count or size; General 18 for more than 65535
// descriptors or a layout that runs past `size` or past its descriptors
// (record untouched). Records above 65535 bytes are measured as 65535 long,
// the most a FieldTable describes.
ErrorCode FLIPFields(int32_t count, uint8_t *base, int32_t size, const FieldDescriptor *descriptors, int32_t mode);
// Flips a record by an extended layout, each group element through the
// group's sub-layout; a null record means the view's own. As FLIPField, it
// flips numbers in the text-only modes too. 0; General 4 for a null
// layout; the error of FLDCheckLayoutEx for a layout that does not fit its
// image or its record length (record untouched). The record must hold the
// view's record length of bytes.
ErrorCode FLIPRecordByFieldList(const ExtLayout *layout, void *record, int32_t mode);
// Flips one element of an extended field at address by its type, numbers
// in every mode, text by the mode's turn. The bytes at address must hold
// the descriptor's length. 0; General 4 for a null descriptor.
ErrorCode FLIPField(void *address, const ExtFieldDescriptor *descriptor, int32_t mode);
// The text turn: modes 2 and 32 turn n bytes from Mac Roman to
// Windows-1252, modes 4 and 64 from Windows-1252 to Mac Roman; other modes
// leave the text alone. 0; General 4 for a negative n or a null text with
// n above 0.
ErrorCode FLIPConvertText(void *address, int32_t n, int32_t mode);

// --- Layout images ---

// Flips a FieldTable's two counts (count and record length, 16 bits each)
// and the count descriptors its pointer names, for storage; the pointer
// itself is never flipped. With a non-zero flag the table arrives in
// machine order and the count is read before the flip; with 0 it arrives
// in file order and the count is read after. `bytes` is the size of the
// descriptor array. 0; General 4 for null descriptors with a count above 0;
// General 18 when the count's descriptors do not fit `bytes` (nothing
// flipped).
ErrorCode FLIPImage(FieldTable *table, size_t bytes, int32_t flag);
// Flips a stored extended layout image of `size` bytes (see fields.h) for
// storage: the first three words of its view (spare word, count, record
// length), the ten words of its head and each descriptor by (4, 2, 4, 4,
// 4). The stored view's last three words, the tag index, the sub-layout
// table and the sub-layouts stay as they are. The flag chooses when the
// count is read, as for FLIPImage. 0; General 18 when the image is shorter
// than its head and the count's descriptors (nothing flipped).
ErrorCode FLIPImageEx(void *image, size_t size, int32_t flag);
