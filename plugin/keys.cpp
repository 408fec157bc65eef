// Key texts: database names and field tags from the host, turned into the key bytes the client library expects.

#include "plugin/keys.h"

#include <cstring>

#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fields.h"

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

ErrorCode ExtParseTag(const char *text, uint32_t *value) {
  if (text == nullptr || value == nullptr) return -1;
  size_t length = 0;
  while (length < 5 && text[length] != '\0')
    length++;
  if (length == 0 || length > 4) return -1;
  uint32_t v = 0;
  if (IsDigit(text[0])) {
    for (size_t i = 0; i < length; i++) {
      if (!IsDigit(text[i])) return -1;
      v = v * 10 + uint32_t(text[i] - '0');
    }
  } else {
    if (length != 4) return -1;
    for (size_t i = 0; i < 4; i++)
      v = v << 8 | uint8_t(text[i]);
  }
  *value = v;
  return 0;
}

static ErrorCode PadInto(uint8_t *field, int32_t width, const char *text, bool upper) {
  if (field == nullptr || width < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  int32_t i = 0;
  for (; text != nullptr && i < width && text[i] != '\0'; i++) {
    char c = text[i];
    field[i] = uint8_t(upper && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  std::memset(field + i, ' ', size_t(width - i));
  return 0;
}

ErrorCode ExtPadUpper(uint8_t *field, int32_t width, const char *text) { return PadInto(field, width, text, true); }

ErrorCode ExtPadText(uint8_t *field, int32_t width, const char *text) { return PadInto(field, width, text, false); }

ErrorCode ExtKeyFromText(uint8_t *key, int32_t n, int32_t length, const char *text) {
  if (key == nullptr || text == nullptr || n < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (length == -2) length = int32_t(std::strlen(text));
  if (length < 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(key, 0, size_t(n));
  if (length == 0) return 0;
  return BNFromText(n, text, length, key, nullptr);
}

ErrorCode ExtDateKeyFromText(uint8_t *key, const char *text) {
  if (key == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The date routine leaves its out untouched on a text it cannot read:
  // start from 0 so such a text gives the key 0, not whatever was there.
  DayNumber day = 0;
  ErrorCode result = 0;
  if (text != nullptr && text[0] != '\0') {
    result = DTTextToDate(text, -2, 1, &day);
    if (result < 0)
      day = 0;
    else
      result = 0;
  }
  key[0] = uint8_t(day);
  key[1] = uint8_t(day >> 8);
  return result;
}

ErrorCode ExtKeyBytesFromText(uint8_t *key, int32_t capacity, int32_t length, int32_t type, const char *text,
                              int32_t scan) {
  if (key == nullptr || length < 1 || length > capacity) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (text == nullptr) text = "";
  if (type == FLD_INTEGER) {
    int32_t n = length == 2 || length == 6 ? length : 4;
    // A key shorter than the 4-byte number takes its low bytes, the bytes
    // it would hold anyway; nothing is written past the key.
    if (n > length) n = length;
    std::memset(key, 0, size_t(length));
    return ExtKeyFromText(key, n, -2, text);
  }
  if (type == FLD_DATE && scan != 0) {
    if (length < 2) return NV3_ERR_GEN_BAD_ARGUMENT; // no layout has such a key
    std::memset(key, 0, size_t(length));
    // A text that is no date gives the key 0, as an empty one does: the
    // scan then positions at its first record.
    ExtDateKeyFromText(key, text);
    return 0;
  }
  return ExtPadUpper(key, length, text);
}
