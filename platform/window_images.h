// Device-independent bitmaps, device bitmaps, palettes and icons of the window model.
//
// A DIB is a header, a colour table and rows of pixels, each row padded to a
// multiple of 4 bytes; a positive height stores the bottom row first, a
// negative one the top row first. Pixels of 1, 4 and 8 bits index the colour
// table; 16 bits are 5-5-5 (or the masks of PL_BI_BITFIELDS), 24 bits blue,
// green, red, 32 bits blue, green, red and a spare byte (or the masks).
// Compressed DIBs are not modelled: every call here refuses them.
//
// A device bitmap keeps the depth it was made with (1 and 32 bits from
// PLCreateBitmap; a DIB's depth and colour table from PLCreateDIBitmap and
// PLCreateDIBSection) and draws as colours; PLGetDIBits gives its pixels back
// at any depth (at its own depth and table exactly). A DIB section's pixels
// live in its bits, which the caller may write; drawing into a section
// through a context does not reach them.
#pragma once

#include <cstdint>

#include "platform/window_drawing.h"

struct PLBitmapInfoHeader {
  uint32_t size; // 40
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(PLBitmapInfoHeader) == 40, "an info header is 40 bytes");

struct PLRGBQuad {
  uint8_t blue, green, red, reserved;
};
struct PLPaletteEntry {
  uint8_t red, green, blue, flags;
};

enum : uint32_t { PL_BI_RGB = 0, PL_BI_BITFIELDS = 3 };
enum : uint32_t { PL_DIB_RGB_COLORS = 0, PL_DIB_PAL_COLORS = 1 }; // PAL: the table holds u16 palette indices
enum : uint32_t { PL_CBM_INIT = 4 };
enum : int32_t { PL_OBJ_PAL = 5 };
enum : int32_t { PL_DEFAULT_PALETTE = 15 };

// Raster operations of blits.
enum : uint32_t {
  PL_SRCCOPY = 0x00CC0020,
  PL_NOTSRCCOPY = 0x00330008,
  PL_PATCOPY = 0x00F00021,
  PL_DSTINVERT = 0x00550009,
  PL_BLACKNESS = 0x00000042,
  PL_WHITENESS = 0x00FF0062,
};
enum : int32_t { PL_BLACKONWHITE = 1, PL_COLORONCOLOR = 3, PL_HALFTONE = 4 };

// Bytes of the colour table after a DIB header (masks with PL_BI_BITFIELDS
// included); -1 for a header the model does not know (it knows sizes of 40
// and more, depths 1, 4, 8, 16, 24 and 32, at most 256 colours, and no
// compression but bit fields at 16 and 32 bits).
int32_t PLDIBTableBytes(const PLBitmapInfoHeader *header, uint32_t usage);

// A device bitmap of the DIB (`info`: header then colour table), its pixels
// from `bits` with PL_CBM_INIT. PL_DIB_PAL_COLORS reads the table as indices
// into the palette selected into `dc`. Null with 87 for a header the model
// does not know or a size outside 1..4096.
PLObject PLCreateDIBitmap(PLDC dc, const PLBitmapInfoHeader *header, uint32_t init, const void *bits, const void *info,
                          uint32_t usage);
// A DIB section: a bitmap whose pixels are the zero-filled bits it hands out
// in *bits (valid until it is deleted). Null as PLCreateDIBitmap.
PLObject PLCreateDIBSection(PLDC dc, const void *info, uint32_t usage, void **bits);
// Reads the bitmap as a DIB of info's header: a bit count of 0 takes the
// bitmap's own depth. With `bits` null only the header is filled (width,
// height, planes 1, depth, PL_BI_RGB, image size), and the colour table
// when a bit count was given; else the table and lines `start`.. of the
// pixels too (a negative height asked for gives them top-down). The lines
// given (the header filled alone: the bitmap's height); 0 with 87 for an
// unknown bitmap or context, a depth not modelled, compression or
// PL_DIB_PAL_COLORS.
int32_t PLGetDIBits(PLDC dc, PLObject bitmap, uint32_t start, uint32_t lines, void *bits, void *info, uint32_t usage);
// Sets a width x height part of the DIB (its lower-left corner at (srcX,
// srcY) for a bottom-up DIB, its upper-left for a top-down one) at (x, y),
// inside the drawable area. The lines set; 0 for an unknown context or a DIB
// the model does not know. Only whole DIBs are modelled: start 0, lines the
// height.
int32_t PLSetDIBitsToDevice(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                            uint32_t start, uint32_t lines, const void *bits, const void *info, uint32_t usage);
// Stretches a part of the DIB (corners as above) to the destination, pixel
// by nearest pixel, with PL_SRCCOPY or PL_NOTSRCCOPY. The source height; 0
// for an unknown context, a DIB not known, a size below 1 or another rop.
int32_t PLStretchDIBits(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX, int32_t srcY,
                        int32_t srcWidth, int32_t srcHeight, const void *bits, const void *info, uint32_t usage,
                        uint32_t rop);
// Stretches between contexts pixel by nearest pixel. A one-bit source draws
// its black pixels in the destination's text colour and its white ones in
// its background colour. 1; 0 for an unknown context, a size below 1 or a
// rop other than PL_SRCCOPY and PL_NOTSRCCOPY.
int32_t PLStretchBlt(PLDC dest, int32_t x, int32_t y, int32_t width, int32_t height, PLDC source, int32_t srcX,
                     int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop);
// Fills with the brush (PL_PATCOPY), black, white or inverts. 1; 0 for an
// unknown context or another rop.
int32_t PLPatBlt(PLDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
// The stretching mode: the one before; 0 for an unknown context or mode.
int32_t PLSetStretchBltMode(PLDC dc, int32_t mode);
int32_t PLGetStretchBltMode(PLDC dc);

// What GetObject tells of a bitmap: rows of widthBytes, whole 16-bit words.
struct PLBitmap {
  int32_t type;
  int32_t width;
  int32_t height;
  int32_t widthBytes;
  uint16_t planes;
  uint16_t bitsPixel;
  void *bits; // a DIB section's pixels, else null
};
// 1 and *out for a live bitmap; 0 with 6 otherwise.
int32_t PLGetObjectBitmap(PLObject bitmap, PLBitmap *out);
// Copies at most `size` bytes of the pixels, top row first, rows of
// widthBytes: the bytes copied; 0 for what is not a bitmap.
int32_t PLGetBitmapBits(PLObject bitmap, int32_t size, void *bits);

// Palettes of 1 to 256 entries. Null with 87 for another count or null entries.
PLObject PLCreatePalette(const PLPaletteEntry *entries, int32_t count);
// Copies entries first.. (at most count): the number copied; with null
// entries the palette's size. 0 for what is not a palette.
int32_t PLGetPaletteEntries(PLObject palette, int32_t first, int32_t count, PLPaletteEntry *entries);
int32_t PLSetPaletteEntries(PLObject palette, int32_t first, int32_t count, const PLPaletteEntry *entries);
// Selects a palette into a context (not counted as selected for deletion):
// the one before; null with 6 for an unknown context or palette. Realizing
// answers the entries mapped (the selected palette's size); 0 for an unknown
// context. A context starts with the stock PL_DEFAULT_PALETTE (20 colours).
PLObject PLSelectPalette(PLDC dc, PLObject palette, bool background);
int32_t PLRealizePalette(PLDC dc);
// How often palettes were realized since the reset (test control).
int32_t PLRealizeCount();

// Module bitmaps: resources of type "BITMAP" holding a DIB (header, colour
// table, pixels) of any modelled depth. A new bitmap owned by the caller;
// null with 1814 (none) or 6 (unknown instance), 87 for a resource that is
// no usable DIB (cut short, or a size outside 1..4096).
PLObject PLLoadBitmap(PLInstance instance, const char *name);
PLObject PLLoadBitmapId(PLInstance instance, int32_t id);

// Icons: resources of type "ICON" holding a DIB as above, drawn as they stand
// (no mask). Loading with `shared` hands out one icon per resource, never
// destroyed; otherwise a new icon each time.
typedef struct PLIconRecord *PLIcon;
PLIcon PLLoadIcon(PLInstance instance, const char *name, int32_t id, bool shared);
// 1; 0 with 6 for an unknown icon. A shared icon stays.
int32_t PLDestroyIcon(PLIcon icon);
// The icon's size. 1; 0 for an unknown icon.
int32_t PLGetIconSize(PLIcon icon, int32_t *width, int32_t *height);
// Draws the icon at (x, y), at its own size (width or height 0) or
// stretched. 1; 0 for an unknown context or icon.
int32_t PLDrawIconEx(PLDC dc, int32_t x, int32_t y, PLIcon icon, int32_t width, int32_t height);
