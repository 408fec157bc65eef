// The File Index engine's block I/O counters.

#include "toolkit/storage/file_index_io.h"

#include <atomic>

// Read by the client library outside the engine lock, hence atomic; the
// order between the two does not matter to anyone.
static std::atomic<uint32_t> gBlocksRead{0};
static std::atomic<uint32_t> gBlocksWritten{0};

ErrorCode FIResetIOCounters() {
  gBlocksRead.store(0, std::memory_order_relaxed);
  gBlocksWritten.store(0, std::memory_order_relaxed);
  return NV3_OK;
}

ErrorCode FIGetIOCounters(FIIOCounters *out) {
  if (out == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  out->blocksRead = gBlocksRead.load(std::memory_order_relaxed);
  out->blocksWritten = gBlocksWritten.load(std::memory_order_relaxed);
  return NV3_OK;
}

ErrorCode FICountBlockRead() {
  gBlocksRead.fetch_add(1, std::memory_order_relaxed);
  return NV3_OK;
}

ErrorCode FICountBlockWritten() {
  gBlocksWritten.fetch_add(1, std::memory_order_relaxed);
  return NV3_OK;
}
