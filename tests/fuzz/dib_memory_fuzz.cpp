// BMP images lying in memory: the DIB record takes only what the length
// holds, refuses the rest with General 22 and an empty record, and what it
// accepts keeps its rows inside its block, makes its palette and bitmap, and
// draws, flips and goes back to a picture without harm. The same bytes
// past the file header, as a global DIB, give a palette or none, reading
// nothing past their block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/local_memory.h"

#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/bitmaps.h"

// The bytes past a file header as a global DIB: its palette reads only what
// the block holds, whatever sizes its header claims.
static void GlobalPalette(const uint8_t *data, size_t size) {
  if (size <= 14) return;
  PLHandle block = PLHandleNew(size - 14, PL_MEM_GLOBAL);
  if (block == nullptr) return;
  std::memcpy(PLHandleLock(block), data + 14, size - 14);
  PLHandleUnlock(block);
  PLObject palette = GRPaletteFromGlobalDIB(block);
  if (palette != nullptr) GRDisposePalette(palette);
  GRDisposeDIB(block);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  GlobalPalette(data, size);
  GRDIB dib;
  const ErrorCode r = GRDIBFromMemory(&dib, data, int32_t(size), 0);
  if (r != 0) {
    if (r != NV3_ERR_GEN_BAD_BYTES && r != NV3_ERR_GEN_NO_MEMORY) std::abort();
    if (dib.block != nullptr || dib.palette != nullptr || dib.bitmap != nullptr) std::abort();
    return 0;
  }
  const int32_t height = dib.bounds.bottom - dib.bounds.top;
  if (int64_t(dib.stride) * height > int64_t(dib.pixelSize) || dib.headerSize + dib.pixelSize > size) std::abort();
  if (GRGetDIBRow(&dib, height) != dib.pixels + int64_t(dib.stride) * height || GRGetDIBRow(&dib, -1) != nullptr)
    std::abort();
  PLDC dc = PLCreateCompatibleDC(nullptr);
  PLObject target = PLCreateBitmap(8, 8, 32, nullptr);
  PLObject before = PLSelectObject(dc, target);
  APPGetRecord()->port.dc = dc;
  const PLRect dest = {0, 0, 8, 8};
  if (GRDrawDIBRecord(nullptr, &dest, &dib, nullptr) != 0) std::abort();
  if (GRFlipDIB(&dib) != 0) std::abort();
  if (dib.bitmap != nullptr) {
    MemHandle picture = GRBitmapToPictHandle(nullptr, dib.bitmap);
    if (picture != nullptr) MMDisposeHandle(picture);
  }
  APPGetRecord()->port.dc = nullptr;
  PLSelectObject(dc, before);
  PLDeleteObject(target);
  PLDeleteDC(dc);
  GRDisposeDIBRecord(&dib);
  return 0;
}
