// Fonts and text of the window layer: Mac-style fonts, text boxes, lines, characters, metrics and fitting.

#include "toolkit/windows/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cstdarg>

#include "toolkit/foundation/format.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/windows/app_record.h"
#include "toolkit/windows/drawing_port.h"
#include "toolkit/windows/font_map.h"

// Creates and selects fonts on the application port's drawing context from a face row, style bits
// and a size, and draws, measures and fits text given by explicit length, C string or Pascal
// string. GRCreateFont takes each part not given from the current font, selects the result and
// raises the font counter; GRDisposeFont deselects, lowers the counter and deletes. GRSetTextFont
// and GRRestoreTextFont pair the previous font with a created one. GRFitText first tries tighter
// character spacing, then a smaller font, and records which in its record so that GRUnfitText can
// undo it. A global point-size mode decides whether sizes are points or pixels.
static PLDC PortDC() { return APPGetRecord()->port.dc; }

// Nonzero makes InPoints read sizes as points on non-display devices; set through
// GRSetPointSizeMode.
static int32_t gPointSizeMode = 0;

// Whether sizes are points on this context: point mode on a device that is
// not a raster display.
static bool InPoints(PLDC dc) {
  return gPointSizeMode != 0 && dc != nullptr && PLGetDeviceCaps(dc, PL_TECHNOLOGY) != PL_DT_RASDISPLAY;
}

// a * b / c rounded to the nearest, as the platform's MulDiv does.
static int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // A zero divisor yields -1 instead of trapping.
  if (c == 0) return -1;
  const int64_t n = int64_t(a) * b;
  // Rounds half away from zero: half the divisor's magnitude is added when product and divisor
  // share a sign, else subtracted, before the truncating division. MulDiv(10, 72, 96): (720 + 48)
  // / 96 = 8.
  const int64_t q = (n + (((n < 0) != (c < 0)) ? -(std::llabs(c) / 2) : std::llabs(c) / 2)) / c;
  return int32_t(q);
}

PLObject GRCreateFont(const GRFontSpec *spec) {
  const GRFontSpec keep = {GR_KEEP_FACE, GR_KEEP_STYLE, GR_KEEP_SIZE};
  if (spec == nullptr) spec = &keep;
  const PLDC dc = PortDC();
  PLLogFont current = {};
  // Without a context, `current` stays zeroed, so every kept part reads as empty or zero.
  if (dc != nullptr) PLGetObjectFont(PLGetCurrentObject(dc, PL_OBJ_FONT), &current);

  PLLogFont font = {};
  int32_t cellHeight = 0;
  if (spec->row == GR_KEEP_FACE)
    std::memcpy(font.face, current.face, sizeof font.face);
  else
    GRGetFontMapEntry(spec->row, font.face, &cellHeight);
  // Forces a terminator in case the copied or mapped face fills the buffer.
  font.face[sizeof font.face - 1] = '\0';

  if (spec->style == GR_KEEP_STYLE) {
    font.italic = current.italic;
    font.underline = current.underline;
    font.strikeOut = current.strikeOut;
    font.weight = current.weight;
  } else {
    // Only italic, underline and bold are read from an explicit style, so strike-out stays 0; bold
    // maps to weight 700, else 400.
    font.italic = (spec->style & GR_STYLE_ITALIC) ? 1 : 0;
    font.underline = (spec->style & GR_STYLE_UNDERLINE) ? 1 : 0;
    font.weight = (spec->style & GR_STYLE_BOLD) ? 700 : 400;
  }

  const bool points = InPoints(dc);
  const int32_t perInch = points ? PLGetDeviceCaps(dc, PL_LOGPIXELSY) : 72;
  int32_t size = spec->size;
  if (size == GR_KEEP_SIZE) {
    // INT32_MIN is tested first because its absolute value overflows.
    size = current.height == INT32_MIN ? INT32_MAX : std::abs(current.height);
    PLTextMetric metrics;
    // The metrics, when available, override with the em height (cell height less internal
    // leading). A 16-pixel em at 96 per inch becomes MulDiv(16, 72, 96) = 12 points.
    if (dc != nullptr && PLGetTextMetrics(dc, &metrics)) size = metrics.height - metrics.internalLeading;
    if (points) size = MulDiv(size, 72, perInch);
  } else if (size == 0 && cellHeight >= 1 && !points) {
    size = cellHeight;
  }
  // Stored negated, which is why the kept size and GRFitText read it back through abs. 12 points
  // at 96 per inch: -16.
  font.height = points ? -MulDiv(size, perInch, 72) : -size;

  font.charSet = 0;       // ANSI
  font.outPrecision = 1;  // string precision
  font.clipPrecision = 2; // stroke precision
  font.quality = 1;       // draft
  GRSetFontCounter(GRGetFontCounter() + 1);
  const PLObject made = PLCreateFontIndirect(&font);
  // The caller owns the new font and frees it with GRDisposeFont.
  if (made != nullptr && dc != nullptr) PLSelectObject(dc, made);
  return made;
}

void GRDisposeFont(PLObject font) {
  if (font == nullptr) return;
  const PLDC dc = PortDC();
  // The stock system font is selected first, so the context does not keep the deleted font as
  // current.
  if (dc != nullptr && PLGetCurrentObject(dc, PL_OBJ_FONT) == font)
    PLSelectObject(dc, PLGetStockObject(PL_SYSTEM_FONT));
  GRSetFontCounter(GRGetFontCounter() - 1);
  PLDeleteObject(font);
}

void GRSetTextFont(GRFontSave *save, const GRFontSpec *spec) {
  const PLDC dc = PortDC();
  // Read before GRCreateFont, which selects the new font.
  save->previous = dc != nullptr ? PLGetCurrentObject(dc, PL_OBJ_FONT) : nullptr;
  save->created = GRCreateFont(spec);
}

void GRRestoreTextFont(GRFontSave *save) {
  const PLDC dc = PortDC();
  if (dc != nullptr && save->previous != nullptr) PLSelectObject(dc, save->previous);
  GRDisposeFont(save->created);
  // Cleared so that a second restore passes null, which GRDisposeFont ignores.
  save->created = nullptr;
}

ErrorCode GRGetTextFontSpec(GRFontSpec *out) {
  if (out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  PLLogFont font = {};
  PLGetObjectFont(PLGetCurrentObject(PortDC(), PL_OBJ_FONT), &font);
  // A face missing from the font map comes back as GR_KEEP_FACE.
  const int32_t row = GRFindFontMapByFace(font.face);
  out->row = row >= 0 ? uint8_t(row) : GR_KEEP_FACE;
  out->style = uint8_t((font.italic ? GR_STYLE_ITALIC : 0) | (font.underline ? GR_STYLE_UNDERLINE : 0) |
                       (font.weight > 400 ? GR_STYLE_BOLD : 0));
  // The raw height, negative for fonts made by GRCreateFont.
  out->size = int16_t(font.height);
  return 0;
}

int32_t GRSetPointSizeMode(int32_t on) {
  const int32_t before = gPointSizeMode;
  gPointSizeMode = on;
  return before;
}

// The real count of a text given with one of the length conventions; moves
// *text past a Pascal string's length byte.
static int32_t ResolveLength(const char **text, int32_t length) {
  if (*text == nullptr) return 0;
  if (length == GR_PASCAL_TEXT) {
    // The length byte gives 0 to 255 characters.
    const int32_t count = static_cast<uint8_t>(**text);
    ++*text;
    return count;
  }
  if (length == GR_C_TEXT) return int32_t(std::strlen(*text));
  // Any other negative length counts as empty.
  return length < 0 ? 0 : length;
}

ErrorCode GRDrawTextBox(const char *text, int32_t length, const PLRect *rect, int32_t flags) {
  // Null text is accepted only with a length of 0.
  if (rect == nullptr || (text == nullptr && length != 0)) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Resolved first: a masked text given by convention would otherwise count
  // as empty and be drawn in clear.
  const int32_t count = ResolveLength(&text, length);
  if (!(flags & GR_BOX_NO_ERASE)) GREraseRect(rect);
  uint32_t format = (flags & GR_BOX_NO_WRAP) ? 0u : uint32_t(PL_DT_WORDBREAK);
  format |= PL_DT_NOPREFIX;
  // The low two bits: 1 right-aligns, 2 centres, 0 or 3 leave it left.
  if ((flags & 3) == 1) format |= PL_DT_RIGHT;
  if ((flags & 3) == 2) format |= PL_DT_CENTER;
  PLRect box = *rect;
  box.left += 1;
  if ((flags & GR_BOX_MASKED) && count > 0) {
    int32_t mask = '*';
    FMTGetSetting(FMT_SEL_SECR, &mask);
    // No terminator is needed: the count is passed with the text.
    char *masked = static_cast<char *>(std::malloc(size_t(count)));
    if (masked == nullptr) return NV3_ERR_GEN_NO_MEMORY;
    std::memset(masked, mask, size_t(count));
    PLDrawText(PortDC(), masked, count, &box, format);
    std::free(masked);
    return 0;
  }
  PLDrawText(PortDC(), text, count, &box, format);
  return 0;
}

int32_t GRTextWidth(const char *text, int32_t length, PLRect *rect) {
  const int32_t count = ResolveLength(&text, length);
  PLPoint size = {0, 0};
  PLGetTextExtentPoint(PortDC(), text, count, &size);
  if (rect != nullptr) *rect = PLRect{0, 0, size.x, size.y};
  return size.x;
}

// Draws at the pen position with the alignment, over a transparent
// background, and puts the context's alignment and mode back.
static void DrawAtPen(const char *text, int32_t count, uint32_t align) {
  PLDC dc = PortDC();
  // Updating the current position draws at the pen and advances it, so successive calls continue
  // the line.
  const uint32_t alignBefore = PLSetTextAlign(dc, align | PL_TA_UPDATECP);
  const int32_t modeBefore = PLSetBkMode(dc, PL_TRANSPARENT);
  PLTextOut(dc, 0, 0, text, count);
  PLSetTextAlign(dc, alignBefore);
  PLSetBkMode(dc, modeBefore);
}

int32_t GRDrawText(const char *text, int32_t length, int32_t flags) {
  const int32_t count = ResolveLength(&text, length);
  uint32_t align = PL_TA_BASELINE;
  if (flags & GR_TEXT_TOP)
    align = 0;
  else if (flags & GR_TEXT_BOTTOM)
    align = PL_TA_BOTTOM;
  if ((flags & 3) == GR_TEXT_CENTRE) align |= PL_TA_CENTER;
  if ((flags & 3) == GR_TEXT_RIGHT) align |= PL_TA_RIGHT;
  DrawAtPen(text, count, align);
  // The resolved count is passed as an explicit length, so a Pascal length byte is not read twice.
  return (flags & GR_TEXT_WIDTH) ? GRTextWidth(text, count, nullptr) : 0;
}

namespace {
struct Buffer {
  char bytes[512];
  int32_t used;
};
} // namespace

static int32_t AppendChar(void *context, char c) {
  Buffer *b = static_cast<Buffer *>(context);
  // Stops one short of the buffer and reports full with 1; the bytes are never terminated, only
  // counted.
  if (b->used >= 511) return 1;
  b->bytes[b->used++] = c;
  return 0;
}

int32_t GRDrawFormattedText(int32_t flags, const char *format, ...) {
  if (format == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  Buffer buffer;
  buffer.used = 0;
  va_list args;
  va_start(args, format);
  const ErrorCode made = PFFormat(AppendChar, &buffer, 511, format, args);
  va_end(args);
  if (made < 0) return made;
  // Drawn with the count as explicit length; the count is returned.
  GRDrawText(buffer.bytes, buffer.used, flags);
  return buffer.used;
}

ErrorCode GRDrawChar(char character) {
  DrawAtPen(&character, 1, PLGetTextAlign(PortDC()));
  return 0;
}

int32_t GRCharWidth(char character) {
  int32_t width = 0;
  // The unsigned cast makes bytes with the high bit set ask for codes 128 to 255; -1 when the
  // query fails.
  return PLGetCharWidth(PortDC(), static_cast<uint8_t>(character), &width) ? width : -1;
}

int32_t GRGetFontMetrics(int32_t out[5]) {
  PLTextMetric m;
  if (out == nullptr || !PLGetTextMetrics(PortDC(), &m)) return 0;
  const int32_t leading = m.internalLeading + m.externalLeading;
  out[0] = m.ascent;
  out[1] = m.descent;
  out[2] = m.maxCharWidth;
  out[3] = leading;
  // out[4] is the line height: ascent, descent and both leadings.
  out[4] = m.ascent + m.descent + leading;
  return 1;
}

int32_t GRFitText(GRTextFit *fit, const char *text, int32_t length, const PLRect *rect, uintptr_t value) {
  if (fit == nullptr || rect == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  fit->state = 0;
  fit->value = value;
  // Resolved first: the squeeze divides by the real count.
  const int32_t count = ResolveLength(&text, length);
  if (count == 0) return 0;
  const int32_t room = rect->right - rect->left;
  const int32_t width = GRTextWidth(text, count, nullptr);
  // Nothing is changed and 0 returned when the text fits or there is no room or width to work
  // with.
  if (room <= 0 || width == 0 || width <= room) return 0;

  PLDC dc = PortDC();
  fit->spacing = PLGetTextCharacterExtra(dc);
  // The excess plus one, shared per character and truncated. Width 110, room 100, 20 characters:
  // 11 / 20 truncates to 0, raised to 1 below.
  int32_t squeeze = int32_t(double(width + 1 - room) / double(count));
  // Spacing is tried only when the squeeze is at most a quarter of an 'A'.
  if (squeeze <= GRCharWidth('A') / 4) {
    if (squeeze == 0) squeeze = 1;
    PLSetTextCharacterExtra(dc, -squeeze);
    if (GRTextWidth(text, count, nullptr) <= room) return fit->state = 1;
  }
  // Put back before the font attempt, so state 2 leaves the spacing as it was.
  PLSetTextCharacterExtra(dc, fit->spacing);
  GRFontSpec spec;
  GRGetTextFontSpec(&spec);
  // Scales the size by room over width, in 64 bits: size 12, room 100, width 150 gives 8.
  const int32_t size = int32_t(int64_t(std::abs(int32_t(spec.size))) * room / width);
  // Below 2 points or pixels the fit gives up with state 0.
  if (size < 2) return 0;
  spec.size = int16_t(size);
  GRSetTextFont(&fit->font, &spec);
  if (GRTextWidth(text, count, nullptr) <= room) return fit->state = 2;
  // A smaller font that still overflows is undone, leaving state 0.
  GRRestoreTextFont(&fit->font);
  return 0;
}

ErrorCode GRUnfitText(GRTextFit *fit) {
  if (fit == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // Undoes only what the state records, so calling it after a failed or unneeded fit changes
  // nothing.
  if (fit->state == 1) PLSetTextCharacterExtra(PortDC(), fit->spacing);
  if (fit->state == 2) GRRestoreTextFont(&fit->font);
  fit->state = 0;
  return 0;
}
