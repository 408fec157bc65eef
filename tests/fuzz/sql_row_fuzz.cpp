// A query row as a server sends it: any bytes, any field number and any
// text size. The field copied must stay inside the text buffer, end with a
// NUL, and never hold a byte that is not in the row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/api/scans.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "sql_row: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static KSVSqlRow *row = KSVNewSqlRow();
  Require(row != nullptr, "a row is made");
  if (size < 2 || size > 65536) return 0;
  const int32_t n = int8_t(data[0]);
  const int32_t textSize = data[1];
  Require(BUFClear(&row->buffer) >= 0, "the row empties");
  Require(BUFAppend(&row->buffer, data + 2, int32_t(size - 2)) >= 0, "the row takes the bytes");
  // The text lies in a block of exactly its size, so a sanitizer sees any
  // write past it.
  std::vector<char> text(size_t(textSize > 0 ? textSize : 1));
  const int32_t result = KSVGetFieldFromSqlRow(n, text.data(), row, textSize);
  if (textSize < 1) {
    Require(result < 0, "a size below 1 is refused");
    return 0;
  }
  Require(result == 0 || result == -1, "the result is 0 or -1");
  const size_t length = strnlen(text.data(), text.size());
  Require(length < text.size(), "the text ends inside its buffer");
  if (length > 0) {
    Require(std::search(data + 2, data + size, reinterpret_cast<const uint8_t *>(text.data()),
                        reinterpret_cast<const uint8_t *>(text.data()) + length) != data + size,
            "the text is a piece of the row");
  }
  return 0;
}
