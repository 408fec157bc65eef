// The XNet context: the process-wide default instance, the session key and the discovery texts.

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

ErrorCode XNETCopyText(char *field, int32_t room, const char *text) {
  if (field == nullptr || room < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::memset(field, 0, size_t(room));
  if (text == nullptr) return 0;
  const size_t length = strnlen(text, size_t(room - 1));
  std::memcpy(field, text, length);
  return ErrorCode(length);
}

ErrorCode XNETSetDiscoveryTexts(XNetContext *context, const char *probe, const char *signature) {
  context = XNETContextOrDefault(context);
  if (probe == nullptr || signature == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  if (strnlen(probe, XNET_TEXT_FIELD_SIZE + 1) > size_t(XNET_TEXT_FIELD_SIZE) ||
      strnlen(signature, XNET_TEXT_FIELD_SIZE + 1) > size_t(XNET_TEXT_FIELD_SIZE))
    return NV3_ERR_GEN_TOO_LONG;
  XNETCopyText(context->probeText, XNET_TEXT_FIELD_SIZE, probe);
  XNETCopyText(context->replySignature, XNET_TEXT_FIELD_SIZE, signature);
  return 0;
}
