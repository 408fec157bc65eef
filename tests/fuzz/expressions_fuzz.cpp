// Compiled expressions as stored programs hand them in: any bytes must run
// to one of the run's results without reading outside the program, the
// stack, the text pool or the variable table. The first byte chooses
// whether a host answers external values and functions.
#include <cstdint>
#include <cstdlib>

#include "toolkit/foundation/expressions.h"

namespace {

int32_t Host(int32_t code, uintptr_t what, void *) {
  if (code == 1) return EXPPushLong(int32_t(what));
  if (code == 4) {
    const auto *record = reinterpret_cast<const EXPCallRecord *>(what);
    if (record->count > 7) std::abort();
    ValueCell text{};
    text.type = EXP_TEXT;
    text.text = "host text  ";
    text.length = 11;
    return EXPPush(&text);
  }
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  EXPReset();
  ValueCell out{};
  const ErrorCode result = EXPEval(data + 1, int32_t(size - 1), &out, (data[0] & 1) ? Host : nullptr, nullptr);
  switch (result) {
  case 0:
  case EXP_OVERFLOW:
  case EXP_UNDERFLOW:
  case NV3_ERR_GEN_PAST_END:
  case NV3_ERR_GEN_BEFORE_START:
  case NV3_ERR_GEN_BAD_ARGUMENT: break;
  default: std::abort();
  }
  if (result == 0) {
    if (out.type != EXP_TEXT && out.type != EXP_INTEGER && out.type != EXP_DECIMAL) std::abort();
    if (out.type == EXP_TEXT) {
      // Every byte of a result text must be readable.
      volatile uint32_t sum = 0;
      for (int32_t i = 0; i < out.length; ++i)
        sum = sum + uint8_t(out.text[i]);
      if (out.length > 0 && out.text[out.length - 1] == ' ') std::abort();
    }
  }
  ValueCell cell;
  if (EXPPeek(EXP_STACK_CELLS, &cell) != EXP_UNDERFLOW) std::abort();
  // Whatever is left drops cleanly, giving back its pool buffers.
  while (EXPPop(nullptr) == 0) {
  }
  return 0;
}
