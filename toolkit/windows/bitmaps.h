// Images of the window layer: module bitmaps and icons; picture handles (a
// memory handle holding a 92-byte picture header, a colour table and the
// pixel rows), which is what the BMP reader and the clipboard make; DIB
// records, which keep a DIB in fixed memory with its palette and a device
// bitmap made from it; global DIBs, the form device bitmaps are drawn in;
// and palettes, built in or computed from an image by a colour histogram.
// Everything draws into the drawing port (drawing_port.h).
//
// Bytes that come from outside (a BMP file, a BMP image in memory) are
// checked before use: a depth of 1, 4, 8, 16, 24 or 32 bits, a width above
// 0, a height other than 0 (its magnitude sizes the image, its sign tells a
// top-down image), at most 256 colours and no more than the depth can index,
// and rows (the stride times the height) within GR_MAX_IMAGE_BYTES and
// within what was received.
//
// Ownership: the caller owns picture handles, DIB records (and what
// GRDisposeDIBRecord frees), global DIBs (GRDisposeDIB), palettes
// (GRDisposePalette) and bitmaps loaded or made here (PLDeleteObject).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window_drawing.h"
#include "platform/window_images.h"
#include "platform/window_system.h"
#include "toolkit/foundation/errors.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/memory.h"

// The largest pixel area (stride times height) an image may have.
constexpr int64_t GR_MAX_IMAGE_BYTES = int64_t(64) << 20;

// The header at the start of a picture handle, numbers in the machine's
// order; the colour table (colorsUsed entries of blue, green, red, 0) follows
// at 92, then the rows, the bottom one first (the top one for a negative
// height), each padded to the stride.
struct GRPictHeader {
  uint32_t zero;
  int32_t width;
  int32_t height;
  int32_t stride;
  uint16_t planes;
  uint16_t unused1;
  uint16_t bitsPerPixel;
  uint16_t unused2;
  uint32_t imageSize;
  uint8_t unused3[12];
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
  uint8_t unused4[32];
  uint32_t imageSizeAgain;
};
static_assert(sizeof(GRPictHeader) == 92, "a picture header is 92 bytes");
static_assert(offsetof(GRPictHeader, bitsPerPixel) == 20 && offsetof(GRPictHeader, imageSize) == 24 &&
                  offsetof(GRPictHeader, xPelsPerMeter) == 40 && offsetof(GRPictHeader, colorsUsed) == 48 &&
                  offsetof(GRPictHeader, imageSizeAgain) == 88,
              "picture header offsets");

// What GRReadBMPHeader reads: the info header, the colour masks at 16 and
// 32 bits (red, green, blue: the file's bit fields, else 5-5-5 or 8-8-8; 0
// below 16 bits) and the colour table, each entry's reserved byte 0.
struct GRBMPInfo {
  PLBitmapInfoHeader header;
  uint32_t masks[3];
  PLRGBQuad colors[256];
};

// A DIB record, owned by the caller. The block (fixed memory) holds the info
// header, the colour table (or the three masks) and the pixels.
struct GRDIB {
  PLBitmapInfoHeader header;
  uint16_t stride;
  uint16_t colorCount; // 1 << depth up to 8 bits, else 0
  PLRect bounds;
  uint8_t *block;
  uint8_t *pixels;
  PLObject palette;
  PLObject bitmap;
  uint32_t headerSize; // header and colour table
  uint32_t pixelSize;
};

// Flags of the drawing routines.
enum : int32_t {
  GR_DRAW_STRETCH = 1,   // stretch into the destination
  GR_DRAW_OWN_SIZE = 2,  // GRDrawBitmap: the destination takes the bitmap's size
  GR_DRAW_CLIP = 4,      // GRDrawPictScaled: clip to the destination
  GR_DIB_NO_PALETTE = 4, // GRDIBFromBitmap: make no palette
  GR_DIB_BARE = 2,       // GRDIBFromMemory: make neither palette nor bitmap
  GR_MASK_INVERT = 1,    // GRDrawMask: NOTSRCCOPY
};

// GRDrawDIBRecord's rect markers: the DIB's bounds (A) or the other's (B).
inline const PLRect *const GR_DIB_RECT_OWN = reinterpret_cast<const PLRect *>(intptr_t{-1});
inline const PLRect *const GR_DIB_RECT_OTHER = reinterpret_cast<const PLRect *>(intptr_t{-2});

// ---- Module bitmaps and icons

// The module's bitmap or icon resource by name, or by number when the name
// is null. Null when the module has none. GRLoadIcon gives the shared icon.
// GRLoadBitmapResource is a second entry that does what GRLoadBitmap does.
PLObject GRLoadBitmap(int32_t number, const char *name);
PLObject GRLoadBitmapResource(int32_t number, const char *name);
PLIcon GRLoadIconResource(int32_t number, const char *name);
PLIcon GRLoadIcon(intptr_t unused, int32_t number, const char *name);
// Draws the icon at its own size with its top-left at the point, on the
// port. 0; General 4 for a null point or an unknown icon.
ErrorCode GRDrawIconAt(PLIcon icon, const PLPoint *point);
ErrorCode GRDrawIcon(PLIcon icon, const PLPoint *point);
// The rect 0, 0, width, height of the bitmap into *out (may be null). 0;
// General 4 for what is not a bitmap.
ErrorCode GRGetBitmapSize(PLObject bitmap, PLRect *out);
// Draws the bitmap on the port (GRDrawBitmapDC: on `dc`): stretched into the
// destination from the source rect's size (the bitmap's without one) with
// GR_DRAW_STRETCH, else at the destination's top-left cut to its size (the
// bitmap's with GR_DRAW_OWN_SIZE). 1; General 4 for a null destination or a
// bitmap that cannot be read.
ErrorCode GRDrawBitmap(PLObject bitmap, const PLRect *destination, const PLRect *source, int32_t flags);
ErrorCode GRDrawBitmapDC(PLDC dc, PLObject bitmap, const PLRect *destination, const PLRect *source, int32_t flags);
// Copies a one-bit image of width x height (a negative one takes the
// rect's) from rows of whole 16-bit words to the rect's top-left on the
// port, inverted with GR_MASK_INVERT. 0; General 4 for a null argument or a
// size the system refuses.
ErrorCode GRDrawMask(const void *pixels, const PLRect *rect, int32_t width, int32_t height, int32_t flags);

// ---- Picture handles

// Reads the BMP file into the handle: the picture's total size (92 bytes,
// the colour table and the pixels); General 6 for a null handle; General 1
// when the file cannot be opened; General 4 for a header that is not usable
// or pixels cut short; General 2 when the handle cannot grow. Pixels with
// bit fields are rewritten in the picture's form, 5-5-5 at 16 bits and 8-8-8
// at 32 (a picture keeps no masks). An error found before the pixels are
// read leaves the handle as it was (a read that fails after the header
// promised the pixels leaves it sized, its rows undefined); the file is
// closed on every path.
ErrorCode GRReadBMPFile(const FAFileSpec *spec, MemHandle handle);
// Reads the BMP header from the file's start (a bare DIB without the "BM"
// file header too), its masks and its colour table into *out, core headers
// widened, and leaves the position at the pixels. The size of header and
// table (40 + colours x 4); 0 for a header that is not usable (see the file
// comment), compressed pixels other than bit fields, bit-field masks that
// are missing, 0, not one run of bits, wider than the pixel or sharing bits,
// a pixel offset that points inside the headers, masks or colour table, or a
// file too short for it.
ErrorCode GRReadBMPHeader(FAFile *file, GRBMPInfo *out);
// Makes a picture of the bitmap: into `handle` (resized) or a new one. The
// rows go bottom-up with a 4-byte stride, as the reader makes them, after a
// colour table at 8 bits and below. The handle (the caller's or the new one,
// then owned by the caller); null when memory or the bitmap fails (the
// caller's handle is then left as it was).
MemHandle GRBitmapToPictHandle(MemHandle handle, PLObject bitmap);
// A device bitmap of the picture lying at `bytes` (its header, colour table
// and pixels), at the picture's depth with its colours. The bitmap, owned by
// the caller; null when the header does not match the length or the system
// refuses the size.
PLObject GRBitmapFromPict(const void *bytes, int32_t length);
// Draws the picture on the port. With a source rect through a DIB section
// and GRDrawBitmap; without one GRDrawPictScaled(…, 0, flags). 0; General 4
// for a null handle or destination or a picture whose header does not match
// its bytes; minus the system's error when the section cannot be made.
ErrorCode GRDrawPict(MemHandle handle, const PLRect *destination, const PLRect *source, int32_t flags);
// Draws the picture at its physical size (its pixels per metre; 96 per inch
// when 0) on the port's device; see the flags. A non-zero resolution scales
// a screen drawing by resolution / the screen's. 0; General 4 as GRDrawPict.
ErrorCode GRDrawPictScaled(MemHandle handle, const PLRect *destination, const void *unused, int32_t resolution,
                           int32_t flags);

// ---- DIB records

// Clears the record and makes a DIB of the rect's size and the depth (1, 4,
// 8, 16, 24 or 32) in one fixed block, its colour table from the palette's
// entries (depths up to 8), masks 5-5-5 or 8-8-8 written at 16 and 32 bits.
// 0; General 4 for a null record or rect, an empty rect, another depth or a
// stride above 65,535; General 2 when the block cannot be had.
ErrorCode GRNewDIB(GRDIB *dib, const PLRect *rect, int32_t depth, PLObject palette);
// Reads the bitmap into the record at its own depth (bounds 0, 0, width,
// height), deletes the bitmap and, unless GR_DIB_NO_PALETTE, makes the
// palette. 0; General 4 for a null record or what is not a bitmap; General
// 2 when the block cannot be had.
ErrorCode GRDIBFromBitmap(GRDIB *dib, PLObject bitmap, int32_t flags);
// Reads a BMP image lying in memory (file header, info header, colour table,
// pixels) into the record and, unless GR_DIB_BARE, makes its palette and
// device bitmap. 0; General 22 when the image is cut short or unusable
// (offsets and sizes checked against `length`); General 2 when the block
// cannot be had. The record is left empty on an error.
ErrorCode GRDIBFromMemory(GRDIB *dib, const void *address, int32_t length, int32_t flags);
// Frees the block and deletes the palette and bitmap, clearing each. 0.
ErrorCode GRDisposeDIBRecord(GRDIB *dib);
int32_t GRGetDIBStride(const GRDIB *dib);
ErrorCode GRGetDIBBounds(const GRDIB *dib, PLRect *out);
// The address of the row (rows in the block's order); the row equal to the
// height gives the address past the last one. Null for a negative row, one
// beyond the height, or a record without a block.
uint8_t *GRGetDIBRow(const GRDIB *dib, int32_t row);
// Reverses the order of the rows in place. 0; General 9 without a block.
ErrorCode GRFlipDIB(GRDIB *dib);
// Draws the DIB on the port through its bitmap (or a temporary one) with
// its palette realized; rect markers GR_DIB_RECT_OWN (its bounds) and
// GR_DIB_RECT_OTHER (the other record's bounds, or 0, 0 and the bitmap's
// size); a null destination is the other's, a null source its own. 0;
// General 4 for a null record; General 9 without a block.
ErrorCode GRDrawDIBRecord(const GRDIB *other, const PLRect *destination, GRDIB *dib, const PLRect *source);
// Makes the record's palette from its header; unless the DIB has 24 bits its
// colour table then holds the palette indices 0, 1, 2 … as 16-bit values.
// 0; General 10 when it has one, 9 without a block, 8 when none can be made.
ErrorCode GRMakeDIBPalette(GRDIB *dib);
// Makes the palette (when there is none) and a device bitmap through it. 0;
// General 10 when it has a bitmap, 9 without a block, 8 when it fails.
ErrorCode GRMakeDIBBitmap(GRDIB *dib);

// ---- Global DIBs

// The bitmap as a global DIB (header, colour table, pixels) at the depth (0:
// its own), through the palette (null: the default one). Compression other
// than PL_BI_RGB is not made. The block, owned by the caller; null when the
// bitmap cannot be read or memory fails.
PLHandle GRBitmapToDIB(PLObject bitmap, uint32_t compression, int32_t depth, PLObject palette);
// Frees the block. 0.
ErrorCode GRDisposeDIB(PLHandle block);
// Sets the DIB at (x, y), at most `width` wide, clipped to the rect x, y,
// width, height inside the context's clip; without a block fills the rect
// with the rop. The source position is not used. 1; 0 when the block cannot
// be locked or is not a DIB.
ErrorCode GRDrawDIB(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLHandle block, int32_t sourceX,
                    int32_t sourceY, uint32_t rop);
// Stretches the DIB's source rect into the rect: the lines drawn; without a
// block the rect is filled with the rop (1). 0 on failure.
ErrorCode GRStretchDIB(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, PLHandle block, int32_t sourceX,
                       int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, uint32_t rop);

// ---- Palettes

// Built-in palettes by id: 33, 34, 36, 40 greys, 66, 68, 72 colours. A new
// palette; null for any other id.
PLObject GRNewStandardPalette(int32_t id);
// Sets entry n (1-based; 0 sets nothing) from 8-bit components with flag 1,
// else from the high bytes of 16-bit ones. The palette's entry count; General
// 6 for a null palette; General 3 for n outside 0..count.
ErrorCode GRSetPaletteEntry(PLObject palette, int32_t n, int32_t red, int32_t green, int32_t blue, int32_t flags);
// 0, or minus the system's error.
ErrorCode GRDisposePalette(PLObject palette);
// A palette for a packed DIB (info header, colour table or masks, pixels,
// all trusted to be there): its colour table; at 24 bits and at 16 and 32
// bits the 256 most frequent colours of a 5-6-5 histogram; the halftone
// palette (after a message box) for masks that are not contiguous or are 0.
// Stores the colour count into the header's colours-used field. Null for a
// null or core header, another depth or when memory fails.
PLObject GRPaletteFromDIBHeader(PLBitmapInfoHeader *header);
// The same for a global DIB, whose header is checked first against the
// block: null as well when the colour table or masks, or the pixel rows the
// header claims, do not lie inside the block (the palette is the caller's).
PLObject GRPaletteFromGlobalDIB(PLHandle block);
// The 256-entry halftone palette.
PLObject GRHalftonePalette();
