// Document and palette windows: creating and disposing of them, and the small window and resource services.

#include "toolkit/windows/doc_windows.h"

#include <cstdarg>
#include <cstdio>

#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/regions.h"

// Palettes start from a popup style and documents from a child style; either thin-border flag then
// swaps the caption for a plain border, and the remaining flags only add bits on top.
static constexpr uint32_t kPaletteStyle = PL_WS_POPUP | PL_WS_CLIPSIBLINGS | PL_WS_CAPTION; // 0x84C00000
static constexpr uint32_t kDocumentStyle =
    PL_WS_CHILD | PL_WS_CLIPSIBLINGS | PL_WS_CLIPCHILDREN | PL_WS_CAPTION;                                // 0x46C00000
static constexpr uint32_t kPaletteExStyle = PL_WS_EX_TOOLWINDOW | PL_WS_EX_TOPMOST | PL_WS_EX_WINDOWEDGE; // 0x188

static uint32_t StyleFor(uint32_t flags) {
  uint32_t style = (flags & WPU_FLAG_PALETTE) ? kPaletteStyle : kDocumentStyle;
  if (flags & (WPU_FLAG_THIN_BORDER | WPU_FLAG_THIN_BORDER2)) style = (style & ~PL_WS_CAPTION) | PL_WS_BORDER;
  if (flags & WPU_FLAG_VISIBLE) style |= PL_WS_VISIBLE;
  if (flags & WPU_FLAG_SYSTEM_MENU) style |= PL_WS_SYSMENU;
  if (flags & WPU_FLAG_MINMAX) style |= PL_WS_MINIMIZEBOX | PL_WS_MAXIMIZEBOX;
  if (flags & WPU_FLAG_SIZEABLE) style |= PL_WS_THICKFRAME;
  return style;
}

// Palette takes precedence over modal, so a window with both flags gets only the palette kind; the
// size and kind-8 bits are ORed onto either base kind.
static uint16_t KindFor(uint32_t flags) {
  uint16_t kind = 0;
  if (flags & WPU_FLAG_PALETTE)
    kind = WPU_KIND_PALETTE;
  else if (flags & WPU_FLAG_MODAL)
    kind = WPU_KIND_MODAL;
  if (flags & WPU_FLAG_KIND8) kind |= WPU_KIND_BIT8;
  if (flags & WPU_FLAG_SIZEABLE) kind |= WPU_KIND_GROW_ICON | WPU_KIND_SIZEABLE;
  return kind;
}

// The block's one 32-bit word holds the background colour, or -1 when none is given.
static void AttachExtraInfo(PLWindow window, const PLColorRef *background) {
  MemHandle block = MMNewHandle(4);
  if (block != nullptr) {
    const int32_t colour = background != nullptr ? int32_t(*background) : -1;
    *static_cast<int32_t *>(MMLockHandle(block)) = colour;
    MMUnlockHandle(block);
  }
  // The property is set even when allocation failed, so it may hold null; WPUDisposeWindow and
  // GRSetWindowBackColor both check for that.
  PLSetProp(window, WPU_EXTRAINFO_PROP, block);
  if (background != nullptr) {
    // The colour is also written into a fresh context of the window, which is released at once.
    PLDC dc = PLGetDC(window);
    PLSetBkColor(dc, *background);
    PLReleaseDC(window, dc);
  }
}

PLWindow WPUNewWindow(const PLRect *rect, const char *title, uint32_t flags, uintptr_t user1, WPUEventHandler handler,
                      uintptr_t user2, uintptr_t user3, PLWindow insertAfter, const PLColorRef *background) {
  APPRecord *app = APPGetRecord();
  // With no rect there is nothing to size the window by, so creation is refused before any style
  // work.
  if (rect == nullptr) return nullptr;
  const bool palette = (flags & WPU_FLAG_PALETTE) != 0;
  const uint32_t style = StyleFor(flags);
  const uint16_t kind = KindFor(flags);
  const uint32_t exStyle = palette ? kPaletteExStyle : PL_WS_EX_MDICHILD;

  PLRect r = *rect;
  PLRect area;
  // Anchoring only happens when the MDI client rect can be read; otherwise the rect is taken as
  // given. Passing flags 0 gets that rect with its bottom extended by one caption height.
  if ((flags & WPU_FLAG_MDI_RELATIVE) && WPUGetMDIClientRect(&area, 0) == 0) {
    // Anchored to the client area: negative values count from its right and
    // bottom, and the anchor markers stand for its edges. A default extent
    // stays the marker it is.
    PLRect anchored;
    GRAnchorRect(&r, &anchored, &area);
    if (r.right != WPU_DEFAULT_EXTENT) r.right = anchored.right;
    if (r.bottom != WPU_DEFAULT_EXTENT) r.bottom = anchored.bottom;
    r.left = anchored.left;
    r.top = anchored.top;
  }
  const bool defaultWidth = r.right == WPU_DEFAULT_EXTENT;
  const bool defaultHeight = r.bottom == WPU_DEFAULT_EXTENT;
  // A default extent is measured from the left or top edge; for example, left 100 gives right =
  // 100 + PL_DEFAULT_WIDTH.
  if (defaultWidth) r.right = r.left + PL_DEFAULT_WIDTH;
  if (defaultHeight) r.bottom = r.top + PL_DEFAULT_HEIGHT;
  // The requested rect is the client area; this grows it outward by the frame and caption that the
  // style implies.
  PLAdjustWindowRectEx(&r, style, false, exStyle);
  // Only unanchored documents are shifted, unless WPU_FLAG_NO_CAPTION_SHIFT is set; the shift
  // cancels the caption growth on the top edge.
  if (!(flags & (WPU_FLAG_MDI_RELATIVE | WPU_FLAG_NO_CAPTION_SHIFT)) && !palette) {
    r.top -= PL_CAPTION_HEIGHT; // the whole window goes up; its size stays
    r.bottom -= PL_CAPTION_HEIGHT;
  }
  const int32_t width = r.right - r.left, height = r.bottom - r.top;

  PLWindow window;
  if (palette) {
    window = PLCreateWindowEx(kPaletteExStyle, WPU_PALETTE_CLASS, title, style, r.left, r.top, width, height, nullptr,
                              app->frame, app->instance);
    if (window == nullptr) return nullptr;
    // Clears the first window-data slot of the new palette before it is registered.
    PLSetWindowLongPtr(window, 0, 0);
    WPURegisterWindow(window, handler, user1, user2, user3, kind);
  } else {
    // A document needs an MDI client to live in; without one, nothing is created.
    if (app->mdiClient == nullptr) return nullptr;
    window = PLMDICreate(app->mdiClient, WPU_DOC_CLASS, title, style, r.left, r.top, width, height, app->instance);
    if (window == nullptr) return nullptr;
    // -1 is a sentinel passed as a window value and means the top of the z-order; any other value
    // is used as the window to insert after.
    const bool top = reinterpret_cast<intptr_t>(insertAfter) == -1;
    PLSetWindowPos(window, top ? PL_HWND_TOP : insertAfter, 0, 0, 0, 0, PL_SWP_NOMOVE | PL_SWP_NOSIZE);
    // Documents are registered with user words 2 and 3 forced to 0, whatever the caller passed.
    WPURegisterWindow(window, handler, user1, 0, 0, kind);
  }
  // Only modal windows that have a system menu are trimmed: every item except Close and Move is
  // deleted.
  if ((kind & WPU_KIND_MODAL) && (style & PL_WS_SYSMENU)) {
    uint32_t items[16];
    const int32_t count = PLGetSystemMenuItems(window, items, 16);
    // At most 16 items are examined, even if the count returned is higher.
    for (int32_t i = 0; i < count && i < 16; ++i)
      if (items[i] != PL_SC_CLOSE && items[i] != PL_SC_MOVE) PLDeleteSystemMenuItem(window, items[i]);
  }
  AttachExtraInfo(window, background);
  return window;
}

PLWindow WPUNewWindowSimple(const PLRect *rect, const char *title, uint32_t flags, uintptr_t user1,
                            WPUEventHandler handler, uintptr_t user2, uintptr_t user3, PLWindow insertAfter) {
  return WPUNewWindow(rect, title, flags, user1, handler, user2, user3, insertAfter, nullptr);
}

ErrorCode WPUDisposeWindow(PLWindow window) {
  if (!PLIsWindow(window)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The block is taken off the window before it is unregistered and destroyed, so nothing can
  // reach a freed handle through the property.
  MemHandle block = static_cast<MemHandle>(PLRemoveProp(window, WPU_EXTRAINFO_PROP));
  if (block != nullptr) MMDisposeHandle(block);
  const int32_t kind = WPUUnregisterWindow(window);
  // A window is destroyed through the MDI client only if it is not a palette and its parent is the
  // current, non-null MDI client; anything else is destroyed directly.
  const bool document = (kind & WPU_KIND_PALETTE) == 0 && PLGetParent(window) == APPGetRecord()->mdiClient &&
                        APPGetRecord()->mdiClient != nullptr;
  if (document)
    PLMDIDestroy(APPGetRecord()->mdiClient, window);
  else
    PLDestroyWindowEx(window);
  return 0;
}

PLWindow WPUGetFrontWindow() { return PLMDIGetActive(APPGetRecord()->mdiClient); }

ErrorCode WPUActivateNextWindow(PLWindow window) {
  PLMDINext(APPGetRecord()->mdiClient, window);
  return 0;
}

ErrorCode WPUGetMDIClientRect(PLRect *rect, int32_t flags) {
  if (rect == nullptr || PLGetClientRect(APPGetRecord()->mdiClient, rect) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Without bit 0 the bottom is extended by one caption height; this is how WPUNewWindow anchors
  // its rects.
  if (!(flags & 1)) rect->bottom += PL_CAPTION_HEIGHT;
  return 0;
}

ErrorCode WPUSetWindowTitle(PLWindow window, const char *format, ...) {
  if (format == nullptr || !PLIsWindow(window)) return NV3_ERR_GEN_BAD_ARGUMENT;
  char title[WPU_TITLE_MAX + 1];
  va_list args;
  va_start(args, format);
  // The formatter is given WPU_TITLE_MAX, and the buffer holds one more character for the
  // terminator.
  const ErrorCode length = STRVFormat(title, WPU_TITLE_MAX, format, args);
  va_end(args);
  // A negative length is a formatting error; it is returned and the title is left unchanged.
  if (length < 0) return length;
  PLSetWindowText(window, title);
  return length;
}

ErrorCode WPUGetWindowTitle(PLWindow window, char *buffer, int32_t size) {
  if (buffer == nullptr || size < 1 || !PLIsWindow(window)) return NV3_ERR_GEN_BAD_ARGUMENT;
  return PLGetWindowText(window, buffer, size);
}

ErrorCode WPUMoveWindow(PLWindow window, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t flags) {
  PLRect client;
  if (PLGetClientRect(window, &client) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The client area where it stands now, in the parent's co-ordinates: what
  // "keep" keeps, so that a kept value goes back exactly where it was.
  PLPoint origin = {0, 0};
  // Maps the client origin into the parent's coordinates; for a top-level window the parent is
  // null, so this gives screen coordinates.
  PLMapWindowPoints(window, PLGetParent(window), &origin, 1);
  const int32_t nowLeft = origin.x, nowTop = origin.y;
  // A client rect always starts at 0,0, so its right and bottom are the current width and height.
  const int32_t nowWidth = client.right, nowHeight = client.bottom;
  if ((flags & WPU_MOVE_KEEP_POSITION) || left == WPU_DEFAULT_EXTENT) left = nowLeft;
  if ((flags & WPU_MOVE_KEEP_POSITION) || top == WPU_DEFAULT_EXTENT) top = nowTop;
  if ((flags & WPU_MOVE_KEEP_SIZE) || width == WPU_DEFAULT_EXTENT) width = nowWidth;
  if ((flags & WPU_MOVE_KEEP_SIZE) || height == WPU_DEFAULT_EXTENT) height = nowHeight;
  // The add flags are applied after the keep flags and the defaults; for example, top 10 with
  // ADD_TOP while the current top is 30 gives 40.
  if (flags & WPU_MOVE_ADD_TOP) top += nowTop;
  if (flags & WPU_MOVE_ADD_LEFT) left += nowLeft;
  if (flags & WPU_MOVE_ADD_HEIGHT) height += nowHeight;
  if (flags & WPU_MOVE_ADD_WIDTH) width += nowWidth;
  PLRect r = {left, top, left + width, top + height};
  // The client rect is grown by the window's current style, so the window's frame ends up around
  // the requested client area.
  PLAdjustWindowRectEx(&r, uint32_t(PLGetWindowLongPtr(window, PL_GWL_STYLE)), false,
                       uint32_t(PLGetWindowLongPtr(window, PL_GWL_EXSTYLE)));
  return PLMoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, (flags & WPU_MOVE_REPAINT) != 0);
}

// Fills a logical rect of the port with a solid colour.
static void FillPortRect(PLDC dc, const PLRect *rect, PLColorRef colour) {
  PLObject brush = PLCreateSolidBrush(colour);
  PLFillRect(dc, rect, brush);
  PLDeleteObject(brush);
}

ErrorCode WPUFillWindowColor(PLWindow window, int32_t index) {
  APPRecord *app = APPGetRecord();
  // A null window means the window of the current port.
  if (window == nullptr) window = app->port.window;
  PLColorRef colour = 0;
  // The colour index is checked before the window, so a bad index is reported even for an unknown
  // window.
  const ErrorCode found = GRGetIndexedColor(index, &colour);
  if (found != 0) return found;
  if (!PLIsWindow(window)) return NV3_ERR_GEN_BAD_ARGUMENT;
  const APPPort saved = app->port;
  // A context of its own is needed when the target is not the port's window or the port has no
  // context.
  const bool own = window != saved.window || saved.dc == nullptr;
  PLDC dc = saved.dc;
  if (own) {
    dc = PLGetDC(window);
    PLPoint origin = {0, 0};
    // The new context takes the port's window origin, so the clip box is in the same logical
    // coordinates the caller uses.
    if (saved.dc != nullptr) PLGetWindowOrgEx(saved.dc, &origin);
    PLSetWindowOrgEx(dc, origin.x, origin.y, nullptr);
    app->port.window = window;
    app->port.dc = dc;
  }
  PLRect clip; // logical: the clip area shifted by the window origin
  PLGetClipBox(dc, &clip);
  FillPortRect(dc, &clip, colour);
  if (own) {
    PLReleaseDC(window, dc);
    app->port = saved;
  }
  return 0;
}

ErrorCode WPUClearClientArea(PLWindow window) {
  APPRecord *app = APPGetRecord();
  if (window == nullptr) window = app->port.window;
  PLRect client;
  // This draws only on the current port's context, even when a different window is named; the
  // client rect comes from that window.
  if (app->port.dc == nullptr || PLGetClientRect(window, &client) == 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLColorRef colour = 0;
  // The result is ignored; index 3 lies inside the colour table.
  GRGetIndexedColor(3, &colour);
  FillPortRect(app->port.dc, &client, colour);
  return 0;
}

ErrorCode GRGetPortBounds(PLRect *rect) {
  if (rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLDC dc = APPGetRecord()->port.dc;
  // With no port context, the screen's context is borrowed and released after the size has been
  // read.
  const bool own = dc == nullptr; // no port: the screen
  if (own) dc = PLGetDC(nullptr);
  *rect = PLRect{0, 0, PLGetDeviceCaps(dc, PL_HORZRES), PLGetDeviceCaps(dc, PL_VERTRES)};
  if (own) PLReleaseDC(nullptr, dc);
  return 0;
}

ErrorCode GRDisposeObject(PLObject object) {
  if (PLDeleteObject(object) == 0) return 1;
  return -PLWindowLastError();
}

ErrorCode OSGetMemoryStatus(uint64_t *total, uint64_t *available, uint64_t *third) {
  PLMemoryStatus status;
  PLGlobalMemoryStatus(&status);
  if (total != nullptr) *total = status.totalPhysical;
  if (available != nullptr) *available = status.availablePhysical;
  if (third != nullptr) *third = status.availablePhysical;
  return 0;
}

const void *OSLoadResource(uint32_t type, int32_t id, const char *name, uint32_t *size) {
  char numbered[16];
  if (name == nullptr) {
    // A numeric id becomes its name in "#n" form; for example, id 128 gives "#128".
    std::snprintf(numbered, sizeof numbered, "#%d", int(id));
    name = numbered;
  }
  // The four type characters run from the most significant byte to the least.
  const char typeText[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), '\0'};
  PLResource found = PLFindResource(PLProgramInstance(), name, typeText);
  if (found == nullptr) return nullptr;
  if (size != nullptr) *size = PLSizeofResource(PLProgramInstance(), found);
  return PLLoadResource(PLProgramInstance(), found);
}
