// Field commands: reading and setting one field of a record image by its path, and listing every path.

#include "plugin/field_commands.h"

#include <cstring>

#include "platform/byte_io.h"
#include "plugin/commands.h"
#include "plugin/field_paths.h"
#include "plugin/keys.h"
#include "plugin/layouts.h"
#include "plugin/record_buffer.h"
#include "plugin/record_image.h"
#include "plugin/status.h"

static constexpr uint32_t kSyst = 0x53595354;

// The system record's fields that command 8 answers without its layout: a
// 32-bit little-endian integer at a fixed byte of the record.
struct SystemField {
  const char *path;
  int32_t byte;
};
static const SystemField SystemFieldTable[] = {
    {"SYPN.UREG", 26},  {"SYPA.UPNR", 44},  {"SYCE.ULCE", 50},  {"SYPE.ULPM", 444}, {"SYMV.ULMV", 466},
    {"SYDF.ULDF", 484}, {"SYWI.ULCS", 488}, {"SYWI.ULPR", 494}, {"SYWI.ULAC", 500}, {"SYEF.ULEF", 504},
    {"SYOR.UORI", 510}, {"SYAQ.UAQI", 520}, {"SYPO.ULSC", 530}, {"SYLO.ULLO", 544}, {"SYLO.ULML", 548},
};
static constexpr size_t kSystemPathLength = 9;

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Adds a word unless the path is full: a path that needs a seventh word is
// refused, never cut to six.
static bool AddWord(FieldPath *path, uint32_t word) {
  if (path->count >= EXT_PATH_WORDS) return false;
  path->words[path->count++] = word;
  return true;
}

ErrorCode ExtParseIndex(const char *text, int32_t *used, uint32_t *index) {
  if (text == nullptr || used == nullptr || index == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  uint32_t value = 0;
  int32_t n = 0;
  for (; IsDigit(text[n]); n++) {
    value = value * 10 + uint32_t(text[n] - '0');
    // A larger number would be read as a tag, not as an index.
    if (value >= FLD_INDEX_LIMIT) return EXT_ERR_PATH_SYNTAX;
  }
  *used = n;
  *index = value;
  return EXT_OK;
}

ErrorCode ExtParseFieldPath(const char *text, FieldPath *out) {
  if (text == nullptr || out == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  const size_t n = std::strlen(text);
  FieldPath path{};
  size_t at = 0;
  while (n - at >= 4) {
    char tagText[5] = {text[at], text[at + 1], text[at + 2], text[at + 3], '\0'};
    uint32_t tag;
    if (ExtParseTag(tagText, &tag) != 0) return EXT_ERR_NO_LAYOUT;
    if (!AddWord(&path, tag)) return EXT_ERR_PATH_SYNTAX;
    at += 4;
    if (n - at < 3) break;
    if (text[at] == '[') {
      at++;
      uint32_t index = 0;
      int32_t digits = 0;
      if (ExtParseIndex(text + at, &digits, &index) != EXT_OK) return EXT_ERR_PATH_SYNTAX;
      at += size_t(digits);
      if (at >= n || text[at] != ']') return EXT_ERR_PATH_SYNTAX;
      at++;
      if (!AddWord(&path, index)) return EXT_ERR_PATH_SYNTAX;
    }
    if (at < n) {
      if (text[at] != '.') return EXT_ERR_PATH_SYNTAX;
      at++;
    }
  }
  *out = path;
  return EXT_OK;
}

int32_t ExtIntToText(int32_t v, char *text) {
  char digits[12];
  int32_t n = 0;
  int64_t magnitude = v < 0 ? -int64_t(v) : int64_t(v);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  int32_t used = 0;
  if (v < 0) text[used++] = '-';
  while (n > 0)
    text[used++] = digits[--n];
  text[used] = '\0';
  return used;
}

// Copies a value of `length` bytes out as command 8 hands it over: at most
// capacity - 1 bytes and a terminator; the capacity word gets the full
// length.
static void HandOut(const char *bytes, int32_t length, char *value, int32_t *capacity) {
  int32_t n = length < *capacity - 1 ? length : *capacity - 1;
  if (n < 0) n = 0;
  if (*capacity > 0) {
    std::memcpy(value, bytes, size_t(n));
    value[n] = '\0';
  }
  *capacity = length;
}

// The image must hold the whole integer, else the bytes read would be what
// an earlier command left.
ErrorCode ExtGetSysField(const uint8_t *image, int32_t imageLength, const char *pathText, char *text, int32_t *length) {
  if (pathText == nullptr) return EXT_ERR_NOT_FOUND;
  for (const SystemField &row : SystemFieldTable) {
    if (std::strncmp(pathText, row.path, kSystemPathLength) != 0) continue;
    if (imageLength - EXT_IMAGE_HEADER_SIZE < row.byte + 4) return EXT_ERR_IMAGE_LENGTH;
    *length = ExtIntToText(int32_t(BIOGetLE32(image + EXT_IMAGE_HEADER_SIZE + row.byte)), text);
    return EXT_OK;
  }
  return EXT_ERR_NOT_FOUND;
}

// The field a path names in an image, found in the layout the process
// keeps (the compiled-in layouts are checked once, never reloaded).
static ErrorCode BindField(uint8_t *image, int32_t imageLength, const FieldPath *path, FieldRef *out) {
  RecordImageHeader header;
  ExtImageGetHeader(image, imageLength, &header);
  const FieldTable *layout;
  if (LYSharedLayout(header.database, &layout) != EXT_OK) return EXT_ERR_NO_IMAGE_LAYOUT;
  // The layout passed FLDCheckTable when it was kept: the walk over its
  // descriptors needs no second check.
  if (path->count < 1 || path->count > FLD_PATH_WORDS) return EXT_ERR_NOT_FOUND;
  FieldDescriptor field;
  if (FLDResolveWords(layout->count, path->words[0], layout->descriptors, &field, path->count - 1, path->words + 1) < 0)
    return EXT_ERR_NOT_FOUND;
  FLDMakeRef(out, &field, ExtImageRecord(image), 0);
  // The record buffer goes on past the image: bytes there are another
  // command's leftovers, and what is written there never reaches the host.
  if (out->address + out->length > reinterpret_cast<uintptr_t>(image) + uintptr_t(imageLength))
    return EXT_ERR_IMAGE_LENGTH;
  return EXT_OK;
}

void ExtGetFieldText(int32_t *status, const uint8_t *image, int32_t imageLength, const char *pathText, char *value,
                     int32_t *capacity) {
  ErrorCode check = ExtImageCheck(image, imageLength);
  if (check != EXT_OK) {
    *status = check;
    return;
  }
  RecordImageHeader header;
  ExtImageGetHeader(image, imageLength, &header);
  if (header.database == kSyst) {
    char text[16];
    int32_t length = 0;
    *status = ExtGetSysField(image, imageLength, pathText, text, &length);
    if (*status == EXT_OK) HandOut(text, length, value, capacity);
    return;
  }
  FieldPath path;
  ErrorCode parsed = ExtParseFieldPath(pathText, &path);
  if (parsed != EXT_OK) {
    *status = parsed;
    return;
  }
  FieldRef field;
  // The field is only read; the binding's record pointer is not written through.
  *status = BindField(const_cast<uint8_t *>(image), imageLength, &path, &field);
  if (*status != EXT_OK) return;
  static char text[EXT_FIELD_TEXT_SIZE];
  const FieldRef into{reinterpret_cast<uintptr_t>(text), EXT_FIELD_TEXT_SIZE, FLD_TEXT, 0};
  ErrorCode length = FLDConvert(&field, &into);
  if (length < 0) {
    *status = EXT_ERR_CONVERSION;
    return;
  }
  // A text field longer than the room reports its own length: only the
  // room's bytes were written.
  if (length > EXT_FIELD_TEXT_SIZE) length = EXT_FIELD_TEXT_SIZE;
  HandOut(text, length, value, capacity);
  *status = EXT_OK;
}

void ExtSetFieldText(int32_t *status, uint8_t *image, int32_t imageLength, const char *pathText, const char *value) {
  ErrorCode check = ExtImageCheck(image, imageLength);
  if (check != EXT_OK) {
    *status = check;
    return;
  }
  FieldPath path;
  if (ExtParseFieldPath(pathText, &path) != EXT_OK) {
    *status = EXT_ERR_BAD_NAME;
    return;
  }
  FieldRef field;
  *status = BindField(image, imageLength, &path, &field);
  if (*status != EXT_OK) return;
  const char *text = value != nullptr ? value : "";
  const FieldRef from{reinterpret_cast<uintptr_t>(text), uint32_t(std::strlen(text)), FLD_TEXT, 0};
  *status = FLDConvert(&from, &field) < 0 ? EXT_ERR_CONVERSION : EXT_OK;
}

int32_t ExtListFields(int32_t *status, const uint8_t *image, int32_t imageLength, char *names, int32_t slotSize,
                      int32_t *numbers, int32_t capacity) {
  RecordImageHeader header;
  if (ExtImageGetHeader(image, imageLength, &header) != EXT_OK) {
    *status = EXT_ERR_BAD_IMAGE;
    return 0;
  }
  return LYListFieldPaths(status, header.database, names, slotSize, numbers, capacity);
}

// --- Commands 8, 9 and 14 ---

// Reads the image (parameter 1) into the record buffer, the field path
// (2) and the value (3): the image's length, or the status already returned
// to the host when the image could not be read.
static int32_t ReadFieldParams(const HostParams *p, char *path, char *value) {
  const int32_t length = ExtRecordBufferReadImage(p, 1);
  if (length < 0) {
    HostReturnLong(p, length);
    return length;
  }
  HostGetStringParam(p, 2, path);
  HostGetStringParam(p, 3, value);
  return length;
}

void ZelkoGetField(const HostParams *p) {
  char path[HOST_STRING_SIZE];
  char value[HOST_STRING_SIZE];
  const int32_t length = ReadFieldParams(p, path, value);
  if (length < 0) return;
  int32_t capacity = EXT_FIELD_VALUE_CAPACITY;
  int32_t status;
  ExtGetFieldText(&status, ExtRecordBuffer(), length, path, value, &capacity);
  HostSetStringParam(p, 3, value);
  HostReturnLong(p, status);
}

void ZelkoSetField(const HostParams *p) {
  char path[HOST_STRING_SIZE];
  char value[HOST_STRING_SIZE];
  const int32_t length = ReadFieldParams(p, path, value);
  // An image that could not be read is left with the host as it is.
  if (length < 0) return;
  int32_t status;
  ExtSetFieldText(&status, ExtRecordBuffer(), length, path, value);
  ExtRecordBufferHandImage(p, 1, length);
  HostReturnLong(p, status);
}

void ZelkoListFields(const HostParams *p) {
  const int32_t length = ExtRecordBufferReadImage(p, 1);
  if (length < 0) {
    HostReturnLong(p, length);
    return;
  }
  HostVariable names;
  HostVariable numbers;
  HostGetVariableParam(p, 2, &names);
  HostGetVariableParam(p, 3, &numbers);
  // Commands run one at a time: the areas are the command's own while it runs.
  static char nameArea[EXT_LIST_SLOTS][EXT_LIST_SLOT_SIZE];
  static int32_t numberArea[EXT_LIST_SLOTS];
  std::memset(nameArea, 0, sizeof nameArea);
  std::memset(numberArea, 0, sizeof numberArea);
  int32_t status;
  const int32_t count =
      ExtListFields(&status, ExtRecordBuffer(), length, nameArea[0], EXT_LIST_SLOT_SIZE, numberArea, EXT_LIST_SLOTS);
  if (status >= 0) {
    int32_t resized = HostResizeArray(&names, count);
    if (resized >= 0) resized = HostResizeArray(&numbers, count);
    if (resized < 0) {
      status = resized;
    } else {
      for (int32_t i = 1; i <= count; i++) {
        HostSetStringArrayElement(&names, i, nameArea[i - 1]);
        HostSetLongArrayElement(&numbers, i, numberArea[i - 1]);
      }
    }
  }
  HostSetVariableParam(p, 2, &names);
  HostSetVariableParam(p, 3, &numbers);
  HostReturnLong(p, status);
}
