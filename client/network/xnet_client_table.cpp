// The XNet server side's client table: adding, finding, checking, marking and removing clients under the lock.

#include "client/network/xnet_client_table.h"

#include <cstring>

#include "client/network/tick_timer.h"
#include "platform/critical_section.h"

namespace {

// Holds the context's lock, when it has one, for the length of an operation.
class TableLock {
public:
  // The lock pointer is read once, so the destructor leaves the same lock it entered; a context
  // without a lock runs each operation unguarded.
  explicit TableLock(XNetContext *context) : lock_(context->lock) {
    if (lock_ != nullptr) PLCriticalSectionEnter(lock_);
  }
  ~TableLock() {
    if (lock_ != nullptr) PLCriticalSectionLeave(lock_);
  }
  // Copying is barred so that no second object could leave the same lock a second time.
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;

private:
  PLCriticalSection *lock_;
};

} // namespace

// Each caller holds the table lock here, so the callback sees the entry exactly as the event left
// it.
static void Notify(XNetContext *context, int32_t event, const XNetClientEntry *entry) {
  if (context->clientTable.notify != nullptr) context->clientTable.notify(context, event, entry);
}

static bool InUse(const XNetClientEntry &entry) { return entry.handle != 0; }

// The entry of a handle: null outside 1..capacity (or without a table).
static XNetClientEntry *Slot(XNetContext *context, int32_t handle) {
  const XNetClientTable &table = context->clientTable;
  // Handles are 1-based: with capacity 8, handle 8 gives entries[7] and handle 9 gives null, as do
  // 0 and any negative handle.
  if (table.entries == nullptr || handle < 1 || handle > table.capacity) return nullptr;
  return &table.entries[handle - 1];
}

ErrorCode XNETClientTableAdd(XNetContext *context, uint16_t key, uint16_t kind, uint32_t owner, const char *name,
                             uint32_t period, uint32_t stamp, XNetClientEntry *out) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  XNetClientTable &table = context->clientTable;
  // Without entries both loops are skipped and the add ends with General 25.
  const int32_t capacity = table.entries != nullptr ? table.capacity : 0;
  if (kind != XNET_CLIENT_KIND_UNIQUE) {
    for (int32_t i = 0; i < capacity; ++i) {
      XNetClientEntry &entry = table.entries[i];
      // A nonzero flags word means the entry is marked, so a marked entry is passed over and a
      // fresh one is made instead.
      if (!InUse(entry) || entry.owner != owner || entry.kind != kind || entry.flags != 0) continue;
      if (entry.key != key) return NV3_ERR_GEN_OTHER_KEY;
      Notify(context, XNET_CLIENT_EXISTING, &entry);
      if (out != nullptr) *out = entry;
      return entry.handle;
    }
  }
  XNetClientEntry *vacant = nullptr;
  // The scan goes on after the first free entry so that a key clash anywhere in the table still
  // blocks the add.
  for (int32_t i = 0; i < capacity; ++i) {
    XNetClientEntry &entry = table.entries[i];
    if (!InUse(entry)) {
      if (vacant == nullptr) vacant = &entry;
      continue;
    }
    if (entry.key != key) continue;
    // Existing key 5 kind 0 against new key 5 kind 3 clashes, because exactly one kind is 0;
    // existing kind 2 against new kind 3 with the same key passes.
    if (entry.kind == kind || (entry.kind == 0) != (kind == 0)) return NV3_ERR_GEN_ALREADY_MADE;
  }
  if (vacant == nullptr) return NV3_ERR_GEN_TABLE_FULL;
  *vacant = XNetClientEntry{};
  vacant->key = key;
  vacant->kind = kind;
  // The handle is derived from the position: entries[2] gets handle 3.
  vacant->handle = int32_t(vacant - table.entries) + 1;
  vacant->stamp = stamp != 0 ? stamp : TKNow();
  vacant->owner = owner;
  XNETCopyText(vacant->name, sizeof vacant->name, name);
  vacant->period = period > 0 ? period : table.defaultPeriod;
  table.count++;
  Notify(context, XNET_CLIENT_NEW, vacant);
  if (out != nullptr) *out = *vacant;
  return vacant->handle;
}

ErrorCode XNETClientTableRemove(XNetContext *context, int32_t handle) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  XNetClientEntry *entry = Slot(context, handle);
  if (entry == nullptr || !InUse(*entry)) return NV3_ERR_GEN_NO_FIELD;
  // A copy is taken before clearing, so the callback gets the removed client's values rather than
  // a blank entry.
  const XNetClientEntry gone = *entry;
  *entry = XNetClientEntry{};
  // The guard keeps the unsigned count from wrapping if it is already 0.
  if (context->clientTable.count > 0) context->clientTable.count--;
  Notify(context, XNET_CLIENT_REMOVED, &gone);
  return 0;
}

int32_t XNETClientTableNext(XNetContext *context, int32_t handle) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  const XNetClientTable &table = context->clientTable;
  if (table.entries == nullptr) return 0;
  // Handle h sits at index h - 1, so starting at index h begins with the entry after it: handle 3
  // starts the scan at entries[3], which is handle 4.
  for (int32_t i = handle < 0 ? 0 : handle; i < table.capacity; ++i)
    if (InUse(table.entries[i])) return table.entries[i].handle;
  return 0;
}

XNetClientEntry *XNETClientTableGet(XNetContext *context, int32_t handle) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  XNetClientEntry *entry = Slot(context, handle);
  // The lock is released on return, so later changes to the entry are not held off while the
  // caller uses the pointer.
  return entry != nullptr && InUse(*entry) ? entry : nullptr;
}

ErrorCode XNETClientTableCheck(XNetContext *context, int32_t flags, int32_t handle, uint32_t stamp, uint16_t key,
                               uint32_t owner) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  XNetClientEntry *entry = Slot(context, handle);
  if (entry == nullptr) return NV3_ERR_GEN_BAD_INDEX;
  if (!InUse(*entry)) return NV3_ERR_GEN_NO_FIELD;
  const bool differs = ((flags & XNET_CLIENT_CHECK_STAMP) != 0 && entry->stamp != stamp) ||
                       ((flags & XNET_CLIENT_CHECK_KEY) != 0 && entry->key != key) ||
                       ((flags & XNET_CLIENT_CHECK_OWNER) != 0 && entry->owner != owner);
  if (differs) {
    Notify(context, XNET_CLIENT_CHECK_FAILED, entry);
    return NV3_ERR_GEN_MISMATCH;
  }
  // A negative word also carries the check bits, so -1 compares stamp, key and owner before
  // stamping the entry.
  if (flags < 0) {
    entry->stamp = TKNow();
    entry->useCount++;
  }
  return handle;
}

ErrorCode XNETClientTableMark(XNetContext *context, int32_t handle) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  XNetClientEntry *entry = Slot(context, handle);
  if (entry == nullptr) return NV3_ERR_GEN_BAD_INDEX;
  if (!InUse(*entry)) return NV3_ERR_GEN_NO_FIELD;
  // The flag is ORed in, so marking an entry twice leaves it unchanged.
  entry->flags |= XNET_CLIENT_MARKED;
  return 0;
}

int32_t XNETClientTableCount(XNetContext *context) {
  context = XNETContextOrDefault(context);
  TableLock hold(context);
  return context->clientTable.entries != nullptr ? context->clientTable.count : 0;
}
