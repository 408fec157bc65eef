// The window layer's start-up and shut-down: the font-name map, the control procedures and the cursor table.

#include "toolkit/windows/gui.h"

#include "platform/alert_sink.h"
#include "toolkit/windows/controls.h"
#include "toolkit/windows/cursors.h"
#include "toolkit/windows/cursors_private.h"
#include "toolkit/windows/text.h"

static GUIControlProc gControlProcs[GUI_CONTROL_SLOTS];
static int32_t gPartsUp = 0; // GUI_* bits of the parts set up

static void ClearControlProcs() {
  for (GUIControlProc &p : gControlProcs)
    p = nullptr;
}

// The error alert as the window layer shows it: in the font-name map's
// "System" face at size 12, the port's font put back afterwards. While the
// map is down the port's face stays and only the size changes.
static void ShowAlertInSystemFont(const char *text) {
  const int32_t row = GRFindFontMapByMacName("System");
  const GRFontSpec spec = {row >= 0 ? static_cast<uint8_t>(row) : GR_KEEP_FACE, 0, 12};
  GRFontSave font;
  GRSetTextFont(&font, &spec);
  PLAlertShow(text);
  GRRestoreTextFont(&font);
}

int32_t GUIInitialize(int32_t flags) {
  int32_t result = 1;
  // From the first start-up on, alerts take the layer's font. The presenter
  // stays after GUIShutdown: it works with the map down as well.
  ERRSetAlertPresenter(ShowAlertInSystemFont);
  if (flags & GUI_FONT_MAP) {
    // A map that cannot be had is reported, not answered with success: the
    // caller learns that the Mac names will not map (the other parts are set
    // up all the same, and the layer's word shows which are up).
    const ErrorCode made = GRFontMapMake();
    if (made == 0)
      gPartsUp |= GUI_FONT_MAP;
    else
      result = made;
  }
  if (flags & GUI_CONTROL_PROCS) {
    ClearControlProcs();
    gControlProcs[31] = WPUPictControlProc;
    gPartsUp |= GUI_CONTROL_PROCS;
  }
  GRCursorTableClear();
  if (flags & GUI_CURSORS) {
    GRCursorTableFill();
    gPartsUp |= GUI_CURSORS;
  }
  return result;
}

int32_t GUIShutdown(int32_t flags) {
  if (flags & GUI_FONT_MAP) {
    GRFontMapFree();
    gPartsUp &= ~GUI_FONT_MAP;
  }
  if (flags & GUI_CONTROL_PROCS) {
    ClearControlProcs();
    gPartsUp &= ~GUI_CONTROL_PROCS;
  }
  if (flags & GUI_CURSORS) {
    for (int32_t slot = 0; slot < GR_CURSOR_SLOTS; ++slot)
      GRDisposeCursorSlot(slot);
    gPartsUp &= ~GUI_CURSORS;
  }
  return 1;
}

int32_t GUIPartsUp() { return gPartsUp; }

ErrorCode GUISetControlProc(int32_t slot, GUIControlProc proc) {
  if (slot < 0 || slot >= GUI_CONTROL_SLOTS) return NV3_ERR_GEN_BAD_INDEX;
  gControlProcs[slot] = proc;
  return 0;
}

GUIControlProc GUIGetControlProc(int32_t slot) {
  return slot < 0 || slot >= GUI_CONTROL_SLOTS ? nullptr : gControlProcs[slot];
}
