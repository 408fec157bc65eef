#include "client/network/xnet_context.h"

#include <cstring>

static XNetContext gDefaultContext;

XNetContext *XNETDefaultContext() { return &gDefaultContext; }

XNetContext *XNETContextOrDefault(XNetContext *context) { return context != nullptr ? context : &gDefaultContext; }

ErrorCode XNETSetKey(XNetContext *context, const char *text, int32_t length) {
  context = XNETContextOrDefault(context);
  if (text != nullptr && length == -2) length = int32_t(strnlen(text, INT32_MAX));
  if (text == nullptr || length == 0) {
    context->cipherOn = 0;
    return 0;
  }
  if (length < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (ErrorCode e = TEASetKey(&context->key, text, length < TEA_KEY_SIZE ? length : TEA_KEY_SIZE)) return e;
  context->cipherOn = 1;
  return 0;
}
