// The File Index engine's deferred-flush groups: flushes gathered and made once the outermost level closes.

#include "toolkit/storage/file_index_flush.h"

#include <cstring>

static FIFlushGroup gDefaultGroup{};
static FIFlushGroup gJournalGroup{};

FIFlushGroup *FIFlushGroupDefault() { return &gDefaultGroup; }
FIFlushGroup *FIFlushGroupJournal() { return &gJournalGroup; }

static FIFlushGroup *GroupOf(FIFlushGroup *group) { return group != nullptr ? group : &gDefaultGroup; }

ErrorCode FIFlushGroupInit(FIFlushGroup *group) {
  group = GroupOf(group);
  PLCriticalSection *lock = PLCriticalSectionNew();
  if (lock == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  if (group->lock != nullptr) PLCriticalSectionDispose(group->lock);
  *group = FIFlushGroup{};
  group->lock = lock;
  return NV3_OK;
}

ErrorCode FIFlushGroupDelete(FIFlushGroup *group) {
  group = GroupOf(group);
  if (group->lock != nullptr) PLCriticalSectionDispose(group->lock);
  group->lock = nullptr;
  return NV3_OK;
}

ErrorCode FIFlushGroupBegin(FIFlushGroup *group) {
  group = GroupOf(group);
  if (group->lock == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  PLCriticalSectionEnter(group->lock);
  if (group->depth == 0)
    for (FAFile *&file : group->files)
      file = nullptr;
  ++group->depth;
  PLCriticalSectionLeave(group->lock);
  return NV3_OK;
}

ErrorCode FIFlushRequest(FIFlushGroup *group, FAFile *file) {
  group = GroupOf(group);
  if (file == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (group->lock == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  PLCriticalSectionEnter(group->lock);
  bool now = group->depth == 0;
  if (!now) {
    bool placed = false;
    for (FAFile *&place : group->files) {
      if (place == file) {
        placed = true;
        break;
      }
      if (place == nullptr) {
        place = file;
        placed = true;
        break;
      }
    }
    now = !placed;
  }
  PLCriticalSectionLeave(group->lock);
  // A flush that fails is reported, also when it was only deferred by a
  // full group; a caller must never take it for done.
  return now ? FAFlush(file) : NV3_OK;
}

ErrorCode FIFlushGroupEnd(FIFlushGroup *group) {
  group = GroupOf(group);
  if (group->lock == nullptr) return NV3_ERR_GEN_NULL_HANDLE; // the state forbids it
  PLCriticalSectionEnter(group->lock);
  FAFile *files[FI_FLUSH_GROUP_FILES] = {};
  bool last = false;
  if (group->depth > 0 && --group->depth == 0) {
    last = true;
    std::memcpy(files, group->files, sizeof files);
    for (FAFile *&file : group->files)
      file = nullptr;
  }
  PLCriticalSectionLeave(group->lock);
  if (!last) return NV3_OK;
  for (FAFile *file : files)
    if (file != nullptr)
      if (ErrorCode e = FAFlush(file)) return e;
  return NV3_OK;
}
