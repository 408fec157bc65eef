// The drawing port: the window and device context that every drawing routine
// of the window layer draws into, kept in the application record, with the
// Mac-style pen (a width, a transfer mode and an 8x8 one-bit pattern that
// paints lines and fills alike), the built-in patterns and colour tables,
// the simple primitives built on them, and four debug counters.
//
// Lifecycle: a port switched with a save record (GRSetPortWindow) is put back
// with GRRestorePort on the same record, in nested order; a pen set lives from
// GRSetPenBrush to GRDeletePenBrush, a pen block from GRPenBegin to GRPenEnd.
// After a matched run of those calls every debug counter is back where it
// started, which is what the counters are there to show.
//
// Failures of the system's context calls are dropped: drawing goes on with
// what there is. The port, the current pen and brush and the counters are
// process-wide and unguarded: one drawing thread.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"

// The property under which document and palette windows (doc_windows.h)
// keep their extra-information block, whose colour word
// GRSetWindowBackColor sets.
constexpr const char *WPU_EXTRAINFO_PROP = "WPU_EXTRAINFO";

// A port kept by GRGetPort, GRSetPortWindow or GRSavePort.
struct GRPortSave {
  PLWindow window;
  PLDC dc;
  intptr_t owned; // 1: GRSetPortWindow got a context that GRRestorePort gives back
};

// The drawing state GRSavePenState keeps.
struct GRPenSave {
  PLObject pen;
  PLObject brush;
  PLColorRef back;
  int32_t rop2;
};

// What a pen is made of. The pattern is a built-in pattern id (0 to 4) or
// the address of 8 rows (GRGetPattern decides).
struct GRPenSpec {
  int16_t width;
  int16_t mode; // a transfer mode, GRSetDrawMode's argument
  uintptr_t pattern;
  PLColorRef color;
};

// What GRSetPenBrush made; owned by the caller's record until GRDeletePenBrush.
struct GRPenState {
  PLObject pen;
  PLObject brush;
  PLObject pattern; // the 8x8 pattern bitmap, or null
  int32_t rop2;     // the mode in force before the pen spec's transfer mode was set
};

struct GRPenBlock {
  GRPenSave save;
  GRPenState state;
};

// GRSetPenBrush's flags. The first of the three starting points that is set
// wins; the others say what the pen spec changes.
enum : int32_t {
  GR_PEN_WIDTH = 1,           // the pen spec's width
  GR_PEN_MODE = 2,            // the pen spec's transfer mode
  GR_PEN_PATTERN_ID = 4,      // a pattern brush of the built-in pattern (or address) in the pen spec
  GR_PEN_COLOR = 8,           // the pen spec's colour for the brush
  GR_PEN_PATTERN_ROWS = 16,   // a pattern brush of the 8 rows the pen spec points to
  GR_PEN_FROM_STATE = 0x2000, // start from the state's own pen and brush, which go
  GR_PEN_FROM_PORT = 0x4000,  // start from the port's pen width and brush
  GR_PEN_FROM_BLACK = 0x8000, // start from a width of 1 and solid black
};

constexpr int32_t GR_PATTERN_COUNT = 5;
constexpr int32_t GR_COLOR_TABLE_SIZE = 32;
constexpr int32_t GR_GREY_LEVELS = 5;

// ---- The port

// Copies the current window and context into *save (the owned word is left
// alone). 0; General 4 for a null record.
ErrorCode GRGetPort(GRPortSave *save);
// Makes the window current, and the context too when it is not null. 0.
ErrorCode GRSetPortWindowDC(PLWindow window, PLDC dc);
// Makes the saved window and context current. 0; General 4 for null.
ErrorCode GRSetPort(const GRPortSave *save);
// Switches the port to the window. With a record: the port is kept in it
// and, when the window is another one, a new context is got and its state
// saved (owned 1), else nothing changes (owned 0). Without one: a new
// context is got for the window with the old context's window origin, and
// nothing remembers the old port. 0.
ErrorCode GRSetPortWindow(PLWindow window, GRPortSave *save);
// Undoes GRSetPortWindow: when the record owns its context, the context's
// state is restored and the context given back; then the saved port is
// current again. 0; General 4 for null.
ErrorCode GRRestorePort(const GRPortSave *save);
// Keeps the port in *save and saves the context's state: SaveDC's answer
// (the new depth, 0 when nothing was saved); General 4 for null.
ErrorCode GRSavePort(GRPortSave *save);

// ---- The drawing state

// Keeps and puts back the selected pen and brush, background colour and
// raster mode of the port's context. 0; General 4 for null.
ErrorCode GRSavePenState(GRPenSave *save);
ErrorCode GRRestorePenState(const GRPenSave *save);
// Keeps the font selected in the port's context; GRSelectObject selects the
// object kept at `object` again. 0; General 4 for null.
ErrorCode GRGetCurrentObject(PLObject *out);
ErrorCode GRSelectObject(const PLObject *object);
// The colour capabilities, the same on every device: 0xC000 (0x4000: a brush
// colour may be set).
int32_t GRGetColorCaps();
// The width of the pen (null: the pen selected in the port's context): a
// cosmetic pen's (0 counts as 1), a geometric pen's, 0 for what is no pen.
int32_t GRGetPenWidth(PLObject pen);

// ---- Pens

// Makes a pen and a brush from one description, selects both into the port
// and makes them the port's current ones; see the flags. 1; 0 with
// GR_PEN_FROM_STATE and no pen spec (nothing changed); General 4 for a null
// state. The state owns what was made until GRDeletePenBrush.
ErrorCode GRSetPenBrush(GRPenState *state, int32_t flags, const GRPenSpec *spec);
// Deletes what the state holds, selecting the stock black pen and brush in
// their place when they are selected. 0; General 4 for null.
ErrorCode GRDeletePenBrush(GRPenState *state);
// GRSavePenState then GRSetPenBrush on one block; GRPenEnd deletes the pen
// set and puts the state back: the raster mode replaced by the restore.
ErrorCode GRPenBegin(GRPenBlock *block, int32_t flags, const GRPenSpec *spec);
ErrorCode GRPenEnd(GRPenBlock *block);
// Sets the raster mode of transfer mode `mode & 15`: the mode before.
int32_t GRSetDrawMode(int32_t mode);
// The rows of built-in pattern 0 to 4 (8 rows whose low byte is the row);
// any other value is taken as the address of rows and given back as it is.
const uint16_t *GRGetPattern(uintptr_t id);
// The 8 rows of the grey used to show disabled controls.
const uint16_t *GRGetGreyPattern();
// The raster mode of transfer mode n (0..15); 0 for any other n.
int32_t GRTransferMode(int32_t n);

// ---- Colours

// Grey level n (0..4), colour n (0..31) of the colour table, or that colour as
// the port's context shows it (also stored in *out). 0; General 3 for n out
// of range; General 4 for a null out.
ErrorCode GRGetGreyColor(int32_t n, PLColorRef *out);
ErrorCode GRGetIndexedColor(int32_t n, PLColorRef *out);
ErrorCode GRGetNearestIndexedColor(int32_t n, PLColorRef *out);
// The port's background and text (fore) colours. 0; General 4 for null.
ErrorCode GRGetBackColor(PLColorRef *out);
ErrorCode GRSetBackColor(const PLColorRef *colour);
ErrorCode GRGetForeColor(PLColorRef *out);
ErrorCode GRSetForeColor(const PLColorRef *colour);
// Reads the old background colour into *old, then sets *next; either may be
// null. 0.
ErrorCode GRSwapBackColor(const PLColorRef *next, PLColorRef *old);
// Keeps the colour as the window's background in its information block,
// when it has one, and sets it on the port. 0; General 4 for null colour.
ErrorCode GRSetWindowBackColor(PLWindow window, const PLColorRef *colour);
// Sets the colour on a context got and given back at once for the window.
// 0; General 4 for a null colour or an unknown window.
ErrorCode GRSetWindowDCBackColor(PLWindow window, const PLColorRef *colour);

// ---- Primitives, on the port. Frames are GRGetPenWidth(null) thick and use
// the selected brush. 0; General 4 for a null rect or region.

ErrorCode GRFrameRect(const PLRect *rect);
ErrorCode GRFrameRoundRect(const PLRect *rect, int32_t cornerWidth, int32_t cornerHeight);
ErrorCode GRFrameRgn(PLObject region);
ErrorCode GRFillRectColor(const PLRect *rect, const PLColorRef *colour);
ErrorCode GRFillRgnColor(PLObject region, const PLColorRef *colour);
// Fill with the port's background colour.
ErrorCode GREraseRect(const PLRect *rect);
ErrorCode GREraseRgn(PLObject region);
// Fills with a pattern brush of the 8 rows (low bytes), the state put back.
ErrorCode GRFillRectPattern(const PLRect *rect, const uint16_t *rows);
// Greys what is there: the grey pattern merged in, so that its white pixels
// leave the picture.
ErrorCode GRFillGrey(const PLRect *rect);
ErrorCode GRFillGreyRgn(PLObject region);
// A sloping line is dotted: the pixels of the line whose x + y is odd are
// set black. A level or upright one is a one-pixel-thick grey frame from the
// first point to the second. 1 for a sloping line; GRPenEnd's answer else.
ErrorCode GRDrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Moves the context's current position. 0.
ErrorCode GRMoveBy(int32_t dx, int32_t dy);
// The current position; the window origin. 0; General 4 for null.
ErrorCode GRGetPenPosition(PLPoint *out);
ErrorCode GRGetOrigin(PLPoint *out);

// ---- Debug counters: fonts made, contexts got, context states saved, pen
// sets made, each less what was given back. The setters answer n.

int32_t GRGetFontCounter();
int32_t GRGetDCCounter();
int32_t GRGetSaveDCCounter();
int32_t GRGetPenCounter();
int32_t GRSetFontCounter(int32_t n);
int32_t GRSetDCCounter(int32_t n);
int32_t GRSetSaveDCCounter(int32_t n);
int32_t GRSetPenCounter(int32_t n);
