#include "toolkit/windows/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/windows/app_record.h"
#include "toolkit/windows/gui.h"

static PLDC PortDC() { return APPGetRecord()->port.dc; }

PLObject GRCreateFont(const GRFontSpec *spec) {
  const GRFontSpec keep = {GR_KEEP_FACE, GR_KEEP_STYLE, GR_KEEP_SIZE};
  if (spec == nullptr) spec = &keep;
  const PLDC dc = PortDC();
  PLLogFont current = {};
  if (dc != nullptr) PLGetObjectFont(PLGetCurrentObject(dc, PL_OBJ_FONT), &current);

  PLLogFont font = {};
  int32_t cellHeight = 0;
  if (spec->row == GR_KEEP_FACE)
    std::memcpy(font.face, current.face, sizeof font.face);
  else
    GRGetFontMapEntry(spec->row, font.face, &cellHeight);
  font.face[sizeof font.face - 1] = '\0';

  if (spec->style == GR_KEEP_STYLE) {
    font.italic = current.italic;
    font.underline = current.underline;
    font.strikeOut = current.strikeOut;
    font.weight = current.weight;
  } else {
    font.italic = (spec->style & GR_STYLE_ITALIC) ? 1 : 0;
    font.underline = (spec->style & GR_STYLE_UNDERLINE) ? 1 : 0;
    font.weight = (spec->style & GR_STYLE_BOLD) ? 700 : 400;
  }

  int32_t size = spec->size;
  if (size == GR_KEEP_SIZE)
    size = current.height == INT32_MIN ? INT32_MAX : std::abs(current.height);
  else if (size == 0 && cellHeight >= 1)
    size = cellHeight;
  font.height = -size;

  font.charSet = 0;       // ANSI
  font.outPrecision = 1;  // string precision
  font.clipPrecision = 2; // stroke precision
  font.quality = 1;       // draft
  const PLObject made = PLCreateFontIndirect(&font);
  if (made != nullptr && dc != nullptr) PLSelectObject(dc, made);
  return made;
}

void GRDisposeFont(PLObject font) {
  if (font == nullptr) return;
  const PLDC dc = PortDC();
  if (dc != nullptr && PLGetCurrentObject(dc, PL_OBJ_FONT) == font)
    PLSelectObject(dc, PLGetStockObject(PL_SYSTEM_FONT));
  PLDeleteObject(font);
}

void GRSetTextFont(GRFontSave *save, const GRFontSpec *spec) {
  const PLDC dc = PortDC();
  save->previous = dc != nullptr ? PLGetCurrentObject(dc, PL_OBJ_FONT) : nullptr;
  save->created = GRCreateFont(spec);
}

void GRRestoreTextFont(GRFontSave *save) {
  const PLDC dc = PortDC();
  if (dc != nullptr && save->previous != nullptr) PLSelectObject(dc, save->previous);
  GRDisposeFont(save->created);
  save->created = nullptr;
}
