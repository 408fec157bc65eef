// Controls of the window layer: the picture control's drawing procedure.

#include "toolkit/windows/controls.h"

#include "platform/window_images.h"
#include "toolkit/windows/bitmaps.h"
#include "toolkit/windows/drawing_port.h"

int32_t WPUPictControlProc(PLWindow window, void *control, int32_t part, int32_t resourceId, int32_t pictureId) {
  const WPUControlItem *item = static_cast<const WPUControlItem *>(control);
  if (item == nullptr || (item->kind != 1 && item->kind != 2)) return 0;
  GRPortSave saved;
  GRGetPort(&saved);
  GRSetPortWindowDC(window, item->dc);
  if (part == 0 || part == 1) {
    // Part 1 uses pictureId; part 0 uses pictureId + 1 for kind 2 and resourceId otherwise. For
    // example, kind 2, part 0, pictureId 100 loads bitmap 101.
    const int32_t id = part == 1 ? pictureId : item->kind == 2 ? pictureId + 1 : resourceId;
    PLObject bitmap = GRLoadBitmap(id, nullptr);
    if (bitmap != nullptr) {
      GRDrawBitmap(bitmap, &item->rect, nullptr, 0);
      // A bitmap loaded by GRLoadBitmap belongs to the caller, so it is deleted once it has been
      // drawn.
      PLDeleteObject(bitmap);
    }
  } else if (part == 2) {
    PLIcon icon = GRLoadIconResource(pictureId, nullptr);
    const PLPoint at = {item->rect.left, item->rect.top};
    if (icon != nullptr) GRDrawIconAt(icon, &at);
  }
  // The greying runs after the picture is drawn, so it covers it.
  if (window != nullptr && !PLIsWindowEnabled(window)) GRFillGrey(&item->rect);
  GRSetPort(&saved);
  return 0;
}
