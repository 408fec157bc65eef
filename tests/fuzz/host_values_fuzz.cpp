// Values a host hands the plug-in: strings, texts and array variables in
// parameter storage, and the host's answers to the glue's calls (errors,
// lengths, handles). The host here keeps to the memory contract (it writes
// no more than the room it is given and locks real blocks of the size it
// reports, or answers a lock with no address) but every number it answers
// comes from the input. Whatever it
// says, the glue writes nothing past its buffers, reads nothing past the
// host's, and unlocks every block it locked.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/byte_io.h"
#include "plugin/host_glue.h"

namespace {

struct Input {
  const uint8_t *p;
  size_t n;
};

} // namespace

static Input gIn;
static std::vector<uint8_t> gElements; // the one element block of the host
static std::vector<uint8_t> gText;     // what every text handle holds
static int gLocksHeld = 0;             // locks the glue asked for and has not given back

static constexpr uint32_t kElementsId = 0x100;
static constexpr int32_t kMaxBlock = 1 << 16; // the host refuses larger blocks

static uint8_t Byte() {
  if (gIn.n == 0) return 0;
  --gIn.n;
  return *gIn.p++;
}

static uint32_t Word() {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i)
    w = w << 8 | Byte();
  return w;
}

static void TakeBytes(void *to, size_t n) {
  if (n == 0) return;
  const size_t have = std::min(n, gIn.n);
  std::memcpy(to, gIn.p, have);
  std::memset(static_cast<uint8_t *>(to) + have, 0, n - have);
  gIn.p += have;
  gIn.n -= have;
}

// Copies a host value out the way a host does: what fits, a NUL after it
// when there is room; the length it reports may be anything.
static void AnswerOut(HostCallBlock *b, const uint8_t *value, int32_t length, uint8_t choice) {
  const int32_t room = b->buffer != nullptr ? std::max(b->capacity, 0) : 0;
  const int32_t n = std::min(length, room);
  if (n > 0) std::memcpy(b->buffer, value, size_t(n));
  if (n < room) static_cast<uint8_t *>(b->buffer)[n] = 0;
  b->length = (choice & 8) != 0 ? int32_t(Word()) : length;
}

static void HostileHost(int32_t service, HostCallBlock *b) {
  const uint8_t choice = Byte();
  b->error = 0;
  if (b->code == HOST_HANDLE_UNLOCK && service == HOST_SVC_HANDLE) --gLocksHeld;
  if ((choice & 7) == 0) {
    b->error = int16_t(-1 - Byte());
    return;
  }
  if (service == HOST_SVC_CONVERT_TEXT) {
    const bool out = b->code == HOST_CONVERT_TO_ANSI || b->code == HOST_COPY_OUT;
    if (out && b->form == HOST_FORM_STRING && b->hostData != nullptr) {
      const auto *str = static_cast<const uint8_t *>(b->hostData);
      AnswerOut(b, str + 1, str[0], choice);
    } else if (out) {
      AnswerOut(b, gText.data(), int32_t(gText.size()), choice);
    } else if (b->form == HOST_FORM_STRING && b->hostData != nullptr) {
      const int32_t n = std::clamp(b->length, 0, 255);
      auto *str = static_cast<uint8_t *>(b->hostData);
      str[0] = uint8_t(n);
      if (n > 0) std::memcpy(str + 1, b->buffer, size_t(n));
    } else {
      b->handle = (choice & 16) != 0 ? Word() : 0x200;
    }
    return;
  }
  switch (b->code) {
  case HOST_HANDLE_NEW:
  case HOST_HANDLE_RESIZE:
    if (b->length < 0 || b->length > kMaxBlock || gLocksHeld > 0 ||
        (b->code == HOST_HANDLE_RESIZE && b->handle != kElementsId)) {
      b->error = -108;
    } else {
      gElements.resize(size_t(b->length));
      b->handle = kElementsId;
    }
    break;
  case HOST_HANDLE_SIZE:
    b->length = b->handle == kElementsId ? int32_t(gElements.size()) : int32_t(gText.size());
    break;
  case HOST_HANDLE_LOCK:
    if (b->handle != kElementsId) {
      b->error = -1;
    } else {
      // A lock that the host counts but answers with no address.
      b->buffer = (choice & 32) != 0 ? nullptr : gElements.data();
      b->length = int32_t(gElements.size());
      ++gLocksHeld;
    }
    break;
  default: break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0;
  gIn = Input{data, size};
  gLocksHeld = 0;
  HostSetCallback(&HostileHost);
  if (Byte() & 1) HostUseMacCharSet();

  uint8_t string[HOST_STRING_SIZE];
  uint8_t text[HOST_TEXT_VALUE_SIZE];
  uint8_t variable[HOST_VARIABLE_SIZE];
  TakeBytes(string, sizeof string);
  TakeBytes(text, sizeof text);
  TakeBytes(variable, 16);
  std::memset(variable + 16, 0, sizeof variable - 16);
  static const uint8_t kTypes[] = {HOST_VAR_LONGINT_ARRAY, HOST_VAR_TEXT_ARRAY, HOST_VAR_STRING_ARRAY, 0};
  variable[0] = kTypes[variable[0] % 4];
  if (variable[1] & 1) BIOPutLE32(variable + HOST_VAR_HANDLE_OFFSET, kElementsId);
  gElements.assign(Byte() * 16u, 0);
  TakeBytes(gElements.data(), gElements.size());
  gText.assign(Byte(), 'x');
  TakeBytes(gText.data(), gText.size());

  void *params[] = {string, text, variable};
  int32_t result = 0;
  const HostParams p{params, &result};
  HostVariable var;
  HostGetVariableParam(&p, 3, &var);

  while (gIn.n > 0) {
    const uint8_t op = Byte() % 8;
    const int32_t i = int32_t(Word());
    switch (op) {
    case 0: {
      char out[HOST_STRING_SIZE];
      const int32_t n = HostGetStringParam(&p, 1, out);
      if (n > HOST_STRING_MAX || (n >= 0 && out[n] != '\0') || (n < 0 && out[0] != '\0')) std::abort();
      break;
    }
    case 1:
    case 6: {
      // A buffer of exactly its capacity, so a write past it is seen.
      const int32_t capacity = int32_t(Byte()) * 16 + Byte() % 16;
      std::vector<uint8_t> buffer(size_t(std::max(capacity, 1)));
      const int32_t n = op == 1 ? HostGetTextParam(&p, 2, buffer.data(), capacity)
                                : HostGetTextArrayElement(&var, i, buffer.data(), capacity);
      if (n > capacity) std::abort();
      break;
    }
    case 2: {
      std::vector<uint8_t> bytes(Byte());
      TakeBytes(bytes.data(), bytes.size());
      HostSetTextParam(&p, 2, bytes.data(), (i & 1) != 0 ? int32_t(bytes.size()) : i);
      break;
    }
    case 3:
      if (HostResizeArray(&var, i) == 0 && HostArrayCount(&var) != i) std::abort();
      break;
    case 4: HostSetLongArrayElement(&var, i, int32_t(Word())); break;
    case 5: {
      char value[300];
      TakeBytes(value, sizeof value - 1);
      value[sizeof value - 1] = '\0';
      HostSetStringArrayElement(&var, i, value);
      break;
    }
    case 7:
      HostSetVariableParam(&p, 3, &var);
      variable[Byte() % 10] ^= Byte();
      HostGetVariableParam(&p, 3, &var);
      break;
    }
    if (gLocksHeld != 0) std::abort();
  }
  return 0;
}
