// Field paths of a layout: a walk that names every element of every field,
// groups and repeats unfolded, and the text form of a path.
//
// A walk yields, in layout order:
//   TAGA                a plain field
//   TAGA[r]             element r of a repeated field
//   GRPA[g].TAGA        a member in element g of a group (1 in a group that
//                       is not repeated)
//   GRPA[g].TAGA[r]     element r of a repeated member in group element g
// Inside a repeated group all elements of one member come before the next
// member.
#pragma once

#include <cstdint>

#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/memory.h"

// The walk's end, kept by the iterator once reached.
constexpr ErrorCode LY_WALK_END = -1;

// A walk over one locked layout's fields. Owned by the caller of
// LYOpenFieldIterator, freed with LYCloseFieldIterator.
struct FieldPathIterator {
  MemHandle layout;
  FieldTable *view;
  int32_t index;       // the current descriptor
  bool inGroup;        // the current descriptor is a group member
  uint32_t groupTag;   // the current group's tag
  int32_t membersLeft; // members of the current group not yet walked, this one included
  int32_t groupRepeat; // elements of the current group, at least 1
  int32_t groupLength; // bytes of one element of the current group
  int32_t fieldRepeat; // elements of the current field, at least 1
  int32_t groupIndex;  // 1-based element of the group
  int32_t fieldIndex;  // 1-based element of the field
  FieldDescriptor current;
  ErrorCode sticky; // 0 while elements remain, LY_WALK_END after the last
};

// Starts a walk over a loaded layout (which it locks and which must outlive
// the iterator), placed at the first element. The new iterator, or null for
// a null layout or when no memory.
FieldPathIterator *LYOpenFieldIterator(MemHandle layout);
// Frees the iterator and its view; the layout stays loaded. Null is ignored.
void LYCloseFieldIterator(FieldPathIterator *iterator);
// Gives the current element's path: 1 word (the tag) for a plain field, 2
// (tag, field index) for an element of a repeated field, 3 (group tag,
// group index, tag) or 4 (and the field index) in a group; and, when offset
// is not null, the byte offset of that element in the record. 0;
// LY_WALK_END (path untouched) once the walk is past the last element;
// General 4 for a null argument.
ErrorCode LYCurrentFieldPath(const FieldPathIterator *iterator, FieldPath *path, int32_t *offset);
// Moves the walk to the next element: the next field index, the next group
// element, or the next field descriptor (taking up group descriptors on the
// way). 0; LY_WALK_END past the last element, which sticks: every later
// call gives it again. General 4 for a null iterator.
ErrorCode LYAdvanceFieldIterator(FieldPathIterator *iterator);
// LYCurrentFieldPath, then LYAdvanceFieldIterator. 0; LY_WALK_END (path
// untouched) once the walk is past the last element, and on every call
// after; General 4 for a null argument.
ErrorCode LYNextFieldPath(FieldPathIterator *iterator, FieldPath *path, int32_t *offset);

// Writes a FourCC word as its four characters, highest byte first, a byte
// outside the printable ASCII range as '.', and a NUL into text (5 bytes).
// 4.
int32_t LYFourCCToText(uint32_t word, char *text);

// Writes the path as text into text[0..capacity-1], NUL-ended: a tag word
// as its four characters (highest byte first), after a "." unless it opens
// the text; a word below 0x1000000 as its decimal value in brackets. The
// text's length + 1; General 4 for a null argument, a capacity below 1 or a
// text that does not fit (the text is then empty).
ErrorCode LYFormatFieldPath(const FieldPath *path, char *text, int32_t capacity);

// Lists the paths of database `database`: path i (from 0) goes NUL-ended
// into names + i x slotSize and its element's byte offset into numbers[i]
// (either may be null). Stops after `capacity` paths. *status is 0, or -1
// when the layout is missing. The number of paths listed (0 when the layout
// is missing or no memory); a path that does not fit its slot leaves the
// slot empty.
int32_t LYListFieldPaths(int32_t *status, uint32_t database, char *names, int32_t slotSize, int32_t *numbers,
                         int32_t capacity);
