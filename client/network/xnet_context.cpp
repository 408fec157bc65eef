// The XNet context: the process-wide default instance, the session key and the discovery texts.

#include "client/network/xnet_context.h"

#include <cassert>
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

void XNETAheadClear(XNetAhead *ahead) { ahead->start = ahead->end = 0; }

int32_t XNETAheadTake(XNetAhead *ahead, uint8_t *at, int32_t count) {
  assert(0 <= ahead->start && ahead->start <= ahead->end && ahead->end <= XNET_AHEAD_SIZE);
  const int32_t kept = ahead->end - ahead->start;
  if (kept <= 0) return 0;
  const int32_t n = kept < count ? kept : count;
  std::memcpy(at, ahead->bytes + ahead->start, size_t(n));
  ahead->start += n;
  if (ahead->start == ahead->end) XNETAheadClear(ahead);
  return n;
}

ErrorCode XNETAheadRecv(XNetAhead *ahead, NLConnection *connection, uint8_t *at, int32_t count) {
  // Bytes still kept are the stream's next ones: a receive now would put
  // later bytes in their place, and the frame would be read out of order.
  assert(ahead->start == 0 && ahead->end == 0);
  if (count >= XNET_AHEAD_SIZE) return NLRecv(connection, at, count);
  const ErrorCode got = NLRecv(connection, ahead->bytes, XNET_AHEAD_SIZE);
  if (got <= 0) return got;
  // A stream receive never reports more than it was given room for.
  assert(got <= XNET_AHEAD_SIZE);
  ahead->end = got;
  return XNETAheadTake(ahead, at, count);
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
