// The map from Macintosh font names to Windows face names.

#include "toolkit/windows/font_map.h"

#include <strings.h>

#include <cstring>

#include "toolkit/foundation/memory.h"

namespace {

// One row of the map as the block holds it: 50 bytes.
struct GRFontMapRow {
  char macName[GR_MAC_NAME_SIZE];
  char face[GR_FACE_SIZE];
  int16_t cellHeight; // a bitmap face's pixel height; 0 for a scalable face
};

} // namespace

static_assert(sizeof(GRFontMapRow) == 50, "a font-map row is 50 bytes");

namespace {

// The map: one block of rows, the room of which every search runs over.
struct GRFontMap {
  GRFontMapRow rows[GR_FONT_MAP_ROWS];
};

} // namespace

static_assert(sizeof(GRFontMap) == 50 * GR_FONT_MAP_ROWS, "the rows lie back to back");

namespace {

struct BuiltInFont {
  const char *macName;
  const char *face;
  int16_t cellHeight;
};

} // namespace

// Row by row; code elsewhere keeps row numbers, so the order is fixed.
static const BuiltInFont kBuiltInFonts[] = {
    {"system", "System", 0},
    {"monaco", "Courier", 0},
    {"geneva", "MS Sans Serif", 0},
    {"courier", "Courier New", 0},
    {"times", "Times", 0},
    {"palatino", "Palatino Linotype", 0},
    {"symbol", "Symbol", 0},
    {"Brivan9", "Brivan9", 12},
    {"Brivan10", "Brivan10", 12},
    {"Brivan12", "Brivan12", 15},
    {"Tolvek9", "Tolvek9", 11},
    {"Tolvek12", "Tolvek12", 15},
    {"Seddin12", "Seddin12", 15},
    {"helvetica", "Helvetica", 0},
    {"Helvetica10", "Helvetica10", 11},
    {"Helvetica12", "Helvetica12", 13},
    {"Brivan", "Brivan", 0},
    {"Tolvek", "Tolvek", 0},
    {"Seddin", "Seddin", 0},
    {"bookman", "Bookman Old Style", 0},
    {"arial", "Arial", 0},
    {"arial black", "Arial Black", 0},
    {"arial narrow", "Arial Narrow", 0},
    {"comic sans ms", "Comic Sans MS", 0},
    {"courier new", "Courier New", 0},
    {"georgia", "Georgia", 0},
    {"lucida grande", "Lucida Console", 0},
    {"times new roman", "Times New Roman", 0},
    {"trebuchet MS", "trebuchet MS", 0},
    {"verdana", "Verdana", 0},
    {"tahoma", "Tahoma", 0},
    {"code39", "3 of 9 Barcode", 0},
};
static_assert(sizeof kBuiltInFonts / sizeof kBuiltInFonts[0] == 32, "32 built-in rows");

static GRFontMap *gFontMap = nullptr; // while the map is up

static void FillFontMap() {
  std::memset(gFontMap, 0, sizeof *gFontMap);
  int32_t row = 0;
  for (const BuiltInFont &f : kBuiltInFonts) {
    GRFontMapRow &r = gFontMap->rows[row++];
    std::strncpy(r.macName, f.macName, sizeof r.macName - 1);
    std::strncpy(r.face, f.face, sizeof r.face - 1);
    r.cellHeight = f.cellHeight;
  }
}

// The first row whose Mac name (or face name) is `name`.
static int32_t FindRow(const char *name, bool byFace) {
  if (gFontMap == nullptr || name == nullptr) return -1;
  for (int32_t row = 0; row < GR_FONT_MAP_ROWS; ++row)
    if (strcasecmp(byFace ? gFontMap->rows[row].face : gFontMap->rows[row].macName, name) == 0) return row;
  return -1;
}

ErrorCode GRFontMapMake() {
  // A second start-up fills the map it has instead of losing it.
  if (gFontMap == nullptr) gFontMap = static_cast<GRFontMap *>(MMNewPtrClear(static_cast<int32_t>(sizeof(GRFontMap))));
  if (gFontMap == nullptr) return NV3_ERR_GEN_NO_MEMORY;
  FillFontMap();
  return 0;
}

void GRFontMapFree() {
  MMDisposePtr(gFontMap);
  gFontMap = nullptr;
}

int32_t GRFindFontMapByMacName(const char *name) { return FindRow(name, false); }

int32_t GRFindFontMapByFace(const char *face) { return FindRow(face, true); }

int32_t GRGetFontMapEntry(int32_t row, char *face, int32_t *cellHeight) {
  if (gFontMap == nullptr) return 0;
  if (row < 0 || row >= GR_FONT_MAP_ROWS) row = 0;
  const GRFontMapRow &r = gFontMap->rows[row];
  if (face != nullptr) std::memcpy(face, r.face, sizeof r.face);
  if (cellHeight != nullptr) *cellHeight = r.cellHeight;
  return 1;
}

int32_t GRGetFontMapMacName(int32_t row, char *out) {
  if (out != nullptr) out[0] = '\0';
  // Without the map there is no name to copy (and no block to read).
  if (row < 0 || row >= GR_FONT_MAP_ROWS || gFontMap == nullptr) return 0;
  if (out != nullptr) std::memcpy(out, gFontMap->rows[row].macName, sizeof gFontMap->rows[row].macName);
  return 1;
}
