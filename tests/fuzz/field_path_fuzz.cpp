// Field path texts as 4D code types them, any bytes: the parser answers 0,
// -1 or -21 and never gives more than six words; a parsed path then gets
// and sets a field of a new DBMG image, whose record it must not leave.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/document_commands.h"
#include "plugin/field_commands.h"
#include "plugin/field_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 512) return 0;
  const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
  FieldPath path{};
  const ErrorCode parsed = ExtParseFieldPath(text.c_str(), &path);
  if (parsed != 0 && parsed != -1 && parsed != -21) std::abort();
  if (parsed != 0) return 0;
  if (path.count < 0 || path.count > EXT_PATH_WORDS) std::abort();
  char formatted[64];
  if (LYFormatFieldPath(&path, formatted, sizeof formatted) < 0) std::abort();

  // The image sits at the end of its block, so a write past the record
  // meets the sanitizer's red zone at once.
  std::vector<uint8_t> image(36 + 3788);
  int32_t status;
  int32_t length;
  ExtNewRecord(&status, "DBMG", image.data(), &length);
  if (status != 0 || length != int32_t(image.size())) std::abort();
  char value[256];
  int32_t capacity = sizeof value;
  ExtGetFieldText(&status, image.data(), length, text.c_str(), value, &capacity);
  if (status == 0 && std::strlen(value) > sizeof value - 1) std::abort();
  ExtSetFieldText(&status, image.data(), length, text.c_str(), "1");
  // A cut image: every field past its end is refused, none is reached.
  ExtSetFieldText(&status, image.data(), 36 + 100, text.c_str(), "2");
  return 0;
}
