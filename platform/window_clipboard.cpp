// The window model's clipboard: one per process, owning the blocks and bitmaps handed to it.

#include "platform/window_clipboard.h"

#include <cstdint>
#include <map>

#include "platform/local_memory.h"
#include "platform/module_end.h"
#include "platform/window_model_private.h"

using namespace windowmodel;

namespace {

struct Clipboard {
  bool open = false;
  // A format maps to 0 when it is listed without data; PLGetClipboardData then answers 0 for it as
  // for an absent format, but PLIsClipboardFormatAvailable still reports it.
  std::map<uint32_t, uintptr_t> data; // 0: listed without data
  // The refusal counters are used up one per refused call and count as off at zero or below. opens
  // counts every PLOpenClipboard call, including refused ones and ones made while already open.
  int32_t refuseOpens = 0, refuseStores = 0, opens = 0;
};

} // namespace

// Guarded by the model's lock.
static Clipboard &Board() {
  static Clipboard *board = PLModuleRecord(new Clipboard); // outlives every static destructor
  return *board;
}

// Bitmaps live in the model's object table and are erased from it; every other format holds a
// movable block that is freed. A zero entry owns nothing.
static void FreeClipboardData(Model &m, uint32_t format, uintptr_t data) {
  if (data == 0) return;
  if (format == PL_CF_BITMAP)
    m.objects.erase(data);
  else
    PLHandleFree(reinterpret_cast<PLHandle>(data));
}

// The owner window is ignored. An open that finds the clipboard open already answers 0 without
// using up a refusal.
int32_t PLOpenClipboard(PLWindow) {
  Model &m = M();
  Hold hold(m.lock);
  ++Board().opens;
  if (Board().open) return 0;
  if (Board().refuseOpens > 0) {
    --Board().refuseOpens;
    return Fail<int32_t>(m, PL_ERROR_ACCESS_DENIED, 0);
  }
  Board().open = true;
  return 1;
}

int32_t PLCloseClipboard() {
  Model &m = M();
  Hold hold(m.lock);
  if (!Board().open) return 0;
  Board().open = false;
  return 1;
}

// Frees the data of every listed format, then forgets all the formats, including those listed
// without data.
int32_t PLEmptyClipboard() {
  Model &m = M();
  Hold hold(m.lock);
  if (!Board().open) return 0;
  for (const auto &[format, data] : Board().data)
    FreeClipboardData(m, format, data);
  Board().data.clear();
  return 1;
}

// The checks run in order: open, then bitmap validity, then refusal. A store that is already
// invalid never uses up a refusal. A stock bitmap, or one selected into any context, is refused
// because emptying would erase it from the object table.
uintptr_t PLSetClipboardData(uint32_t format, uintptr_t data) {
  Model &m = M();
  Hold hold(m.lock);
  if (!Board().open) return Fail<uintptr_t>(m, PL_ERROR_INVALID_PARAMETER, 0);
  if (format == PL_CF_BITMAP && data != 0) {
    const auto found = m.objects.find(data);
    if (found == m.objects.end() || found->second.kind != PL_OBJ_BITMAP || found->second.stock || Selected(m, data))
      return Fail<uintptr_t>(m, PL_ERROR_INVALID_HANDLE, 0);
  }
  if (Board().refuseStores > 0) {
    --Board().refuseStores;
    return Fail<uintptr_t>(m, PL_ERROR_ACCESS_DENIED, 0);
  }
  const auto old = Board().data.find(format);
  // Storing the same data again must not free it, or the format would keep a dead block.
  if (old != Board().data.end() && old->second != data) FreeClipboardData(m, format, old->second);
  // Null data announces the format without data: its owner would render it
  // on demand, which nobody asks of it here.
  Board().data[format] = data;
  return data;
}

uintptr_t PLGetClipboardData(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  if (!Board().open) return 0;
  const auto found = Board().data.find(format);
  return found != Board().data.end() ? found->second : 0;
}

// Formats listed without data count as available here.
bool PLIsClipboardFormatAvailable(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  return Board().data.count(format) != 0;
}

// Works whether or not the clipboard is open, and frees whatever the format held before.
void PLClipboardListEmpty(uint32_t format) {
  Model &m = M();
  Hold hold(m.lock);
  const auto old = Board().data.find(format);
  if (old != Board().data.end()) FreeClipboardData(m, format, old->second);
  Board().data[format] = 0;
}

void PLClipboardRefuseOpens(int32_t n) {
  Model &m = M();
  Hold hold(m.lock);
  Board().refuseOpens = n;
}

void PLClipboardRefuseStores(int32_t n) {
  Model &m = M();
  Hold hold(m.lock);
  Board().refuseStores = n;
}

int32_t PLClipboardOpens() {
  Model &m = M();
  Hold hold(m.lock);
  return Board().opens;
}

// Frees only the blocks. Bitmaps are not erased here. Assigning a fresh Clipboard then clears the
// open flag, the formats and all counters.
void windowmodel::ForgetClipboard() {
  for (const auto &[format, data] : Board().data)
    if (format != PL_CF_BITMAP && data != 0) PLHandleFree(reinterpret_cast<PLHandle>(data));
  Board() = Clipboard();
}
