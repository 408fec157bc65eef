// Field paths of a layout: the walk that names every element of every field, and a path's text form.

#include "plugin/field_paths.h"

#include <cstdio>
#include <cstring>

#include "plugin/layouts.h"
#include "plugin/status.h"

// Finds the next plain field from the current descriptor on, taking up the
// group descriptors on the way. 0, or LY_WALK_END past the last descriptor.
static ErrorCode SettleOnField(FieldPathIterator *it) {
  const FieldTable *view = it->view;
  while (it->index < view->count) {
    const FieldDescriptor d = view->descriptors[it->index];
    // A group descriptor is not a field. Its type's low bits give the member count, and its count
    // and length give the element repeat and the bytes per element. The walk then steps on to the
    // first member with that state kept.
    if ((d.type & FLD_GROUP) != 0) {
      it->inGroup = true;
      it->groupTag = d.tag;
      it->membersLeft = d.type & FLD_TYPE_MASK;
      it->groupRepeat = d.count > 1 ? d.count : 1;
      it->groupLength = d.length;
      it->index++;
      continue;
    }
    // The group's members are used up (this count falls in LYAdvanceFieldIterator), so this
    // descriptor is a plain field and the group state is reset to one element of no length.
    if (it->membersLeft <= 0) {
      it->inGroup = false;
      it->groupTag = 0;
      it->groupRepeat = 1;
      it->groupLength = 0;
    }
    it->current = d;
    it->fieldRepeat = d.count > 1 ? d.count : 1;
    it->groupIndex = 1;
    it->fieldIndex = 1;
    return EXT_OK;
  }
  return LY_WALK_END;
}

ErrorCode LYAdvanceFieldIterator(FieldPathIterator *it) {
  if (it == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (it->sticky < 0) return it->sticky;
  // Field elements go first, then group elements with the field index back at 1, then the next
  // descriptor. So one member's elements all come before the next member's.
  if (it->fieldIndex < it->fieldRepeat) {
    it->fieldIndex++;
    return EXT_OK;
  }
  if (it->inGroup && it->groupIndex < it->groupRepeat) {
    it->groupIndex++;
    it->fieldIndex = 1;
    return EXT_OK;
  }
  // A member is finished only after every group element has been walked. The count falls so
  // SettleOnField can tell where the group ends.
  if (it->inGroup) it->membersLeft--;
  it->index++;
  // Stored so that every later call gives LY_WALK_END again instead of walking past the table.
  it->sticky = SettleOnField(it);
  return it->sticky;
}

FieldPathIterator *LYOpenFieldIterator(MemHandle layout) {
  if (layout == nullptr) return nullptr;
  auto *it = static_cast<FieldPathIterator *>(MMNewPtrClear(int32_t(sizeof(FieldPathIterator))));
  if (it == nullptr) return nullptr;
  // The view stays locked for the iterator's life. If locking fails, the cleared block is freed so
  // nothing is left allocated.
  it->view = LYLockLayout(layout);
  if (it->view == nullptr) {
    MMDisposePtr(it);
    return nullptr;
  }
  it->layout = layout;
  // The iterator is placed on the first field at once. A layout without plain fields starts at its
  // end.
  it->sticky = SettleOnField(it);
  return it;
}

void LYCloseFieldIterator(FieldPathIterator *iterator) {
  if (iterator == nullptr) return;
  LYUnlockLayout(iterator->layout, iterator->view);
  MMDisposePtr(iterator);
}

ErrorCode LYCurrentFieldPath(const FieldPathIterator *it, FieldPath *path, int32_t *offset) {
  if (it == nullptr || path == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (it->sticky < 0) return it->sticky;
  int32_t n = 0;
  // The group tag and group index come before the member's tag, even for a group that is not
  // repeated (index 1).
  if (it->inGroup) {
    path->words[n++] = it->groupTag;
    path->words[n++] = uint32_t(it->groupIndex);
  }
  path->words[n++] = it->current.tag;
  if (it->fieldRepeat > 1) path->words[n++] = uint32_t(it->fieldIndex);
  path->count = n;
  // For example, offset 8, group length 40, group index 2, field length 4 and field index 3 give 8
  // + 40 + 8 = 56.
  if (offset != nullptr)
    *offset = int32_t(it->current.offset) + (it->groupIndex - 1) * it->groupLength +
              (it->fieldIndex - 1) * int32_t(it->current.length);
  return EXT_OK;
}

ErrorCode LYNextFieldPath(FieldPathIterator *it, FieldPath *path, int32_t *offset) {
  const ErrorCode current = LYCurrentFieldPath(it, path, offset);
  if (current != EXT_OK) return current;
  // The advance's result is dropped. The end shows on the next call through the sticky status.
  LYAdvanceFieldIterator(it);
  return EXT_OK;
}

int32_t LYFourCCToText(uint32_t word, char *text) {
  int32_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((word >> shift) & 0xFF);
    text[n++] = (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  text[n] = '\0';
  return n;
}

ErrorCode LYFormatFieldPath(const FieldPath *path, char *text, int32_t capacity) {
  if (path == nullptr || text == nullptr || capacity < 1 || path->count < 0 || path->count > FLD_PATH_WORDS)
    return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t used = 0;
  for (int32_t i = 0; i < path->count; i++) {
    const uint32_t word = path->words[i];
    char piece[16];
    int32_t n;
    // Words below the index limit print as "[n]", tags print with a leading "." unless first. For
    // example, {MGSC, 1, DTSC, 2} gives "MGSC[1].DTSC[2]".
    if (word < FLD_INDEX_LIMIT) {
      n = std::snprintf(piece, sizeof piece, "[%u]", unsigned(word));
    } else {
      n = 0;
      if (used > 0) piece[n++] = '.';
      n += LYFourCCToText(word, piece + n);
    }
    // The >= keeps a byte for the terminator. A piece that does not fit empties the whole text
    // rather than leaving part of it.
    if (used + n >= capacity) {
      text[0] = '\0';
      return NV3_ERR_GEN_BAD_ARGUMENT;
    }
    std::memcpy(text + used, piece, size_t(n));
    used += n;
  }
  text[used] = '\0';
  return used + 1;
}

int32_t LYListFieldPaths(int32_t *status, uint32_t database, char *names, int32_t slotSize, int32_t *numbers,
                         int32_t capacity) {
  MemHandle layout = nullptr;
  *status = LYLoadLayout(database, &layout);
  if (*status < 0) return 0;
  FieldPathIterator *it = LYOpenFieldIterator(layout);
  int32_t count = 0;
  if (it != nullptr) {
    FieldPath path;
    int32_t offset = 0;
    // The loop stops at capacity or when the walk reports its end, whichever comes first.
    while (count < capacity && LYNextFieldPath(it, &path, &offset) == EXT_OK) {
      if (names != nullptr && slotSize > 0) {
        char *slot = names + static_cast<intptr_t>(count) * slotSize;
        // The result is ignored: a path too long for its slot leaves that slot empty and is still
        // counted.
        LYFormatFieldPath(&path, slot, slotSize);
      }
      if (numbers != nullptr) numbers[count] = offset;
      count++;
    }
    LYCloseFieldIterator(it);
  }
  // The layout is freed only after the iterator, which holds a lock on it, has been closed.
  LYFreeLayout(layout);
  return count;
}
