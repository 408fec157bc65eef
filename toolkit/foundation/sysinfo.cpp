// Small operating-system services: names, modifier keys, version class, affinity, tick sleeps and shell open.

#include "toolkit/foundation/sysinfo.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/modules.h"
#include "platform/system_info.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// The room each name query gives the system, terminator included.
static constexpr uint32_t kComputerNameRoom = 32;
static constexpr uint32_t kUserNameRoom = 64;

namespace {

typedef int32_t (*NameQuery)(char *buffer, uint32_t *size);

} // namespace

static int32_t CopyName(char *buffer, int32_t size, NameQuery query, uint32_t room) {
  // A buffer without room for the terminator would be written before its start.
  if (buffer == nullptr || size < 1) return -1;
  memset(buffer, 0, static_cast<size_t>(size));
  char name[kUserNameRoom] = {};
  assert(room <= sizeof name);
  uint32_t asked = room;
  if (query(name, &asked) != 0) return -1;
  const size_t kept = std::min(strnlen(name, room - 1), static_cast<size_t>(size) - 1);
  memcpy(buffer, name, kept);
  return static_cast<int32_t>(kept);
}

static int32_t ClassOf(uint32_t platformId, uint32_t major, uint32_t minor) {
  switch (platformId) {
  case PL_PLATFORM_WIN32S: return OS_CLASS_WIN32S;
  case PL_PLATFORM_WINDOWS_9X: return major < 4 || (major == 4 && minor == 0) ? OS_CLASS_9X_OLD : OS_CLASS_9X;
  case PL_PLATFORM_NT:
    if (major <= 4) return OS_CLASS_NT4;
    if (major == 5) return minor == 0 ? OS_CLASS_NT50 : minor <= 2 ? OS_CLASS_NT51 : OS_CLASS_UNKNOWN;
    if (major == 6) return minor == 0 ? OS_CLASS_NT60 : OS_CLASS_NT61;
    return OS_CLASS_UNKNOWN;
  default: return OS_CLASS_UNKNOWN;
  }
}

int32_t OSGetComputerName(char *buffer, int32_t size) {
  return CopyName(buffer, size, PLGetComputerName, kComputerNameRoom);
}

int32_t OSGetUserName(char *buffer, int32_t size) { return CopyName(buffer, size, PLGetUserName, kUserNameRoom); }

int32_t OSGetAsyncModifiers() {
  static const struct {
    int32_t key;
    int32_t bit;
  } kModifiers[] = {
      {PL_VK_CONTROL, OS_MOD_CTRL},        {PL_VK_SHIFT, OS_MOD_SHIFT},        {PL_VK_MENU, OS_MOD_ALT},
      {PL_VK_RCONTROL, OS_MOD_RIGHT_CTRL}, {PL_VK_RSHIFT, OS_MOD_RIGHT_SHIFT}, {PL_VK_RMENU, OS_MOD_RIGHT_ALT},
  };
  int32_t bits = 0;
  for (const auto &m : kModifiers)
    if (PLGetAsyncKeyState(m.key) < 0) bits |= m.bit;
  return bits;
}

int32_t OSGetVersionClass(int32_t *versionClass, int32_t *major, int32_t *minor) {
  // Systems older than the extended record refuse its size; they still fill
  // the plain one.
  PLVersionRecord record = {};
  record.size = sizeof record;
  if (PLGetVersionEx(&record) != 0) {
    record = PLVersionRecord{};
    record.size = PL_VERSION_RECORD_SIZE;
    if (PLGetVersionEx(&record) != 0) return -1;
  }
  if (versionClass != nullptr) *versionClass = ClassOf(record.platformId, record.major, record.minor);
  if (major != nullptr) *major = static_cast<int32_t>(record.major);
  if (minor != nullptr) *minor = static_cast<int32_t>(record.minor);
  return 0;
}

int32_t OSSetCPUAffinity(uintptr_t mask) {
  int32_t versionClass = OS_CLASS_UNKNOWN;
  if (OSGetVersionClass(&versionClass, nullptr, nullptr) != 0) return 0;
  if (versionClass != OS_CLASS_NT4 && versionClass != OS_CLASS_NT50) return 0;
  // Looked up at run time: the oldest systems of these classes lack the call.
  PLModule kernel = PLLoadLibrary("kernel32");
  if (kernel == nullptr) return -3;
  const auto setMask =
      reinterpret_cast<PLSetProcessAffinityMaskProc>(PLGetProcAddress(kernel, "SetProcessAffinityMask"));
  int32_t result = -2;
  if (setMask != nullptr) result = setMask(PLGetCurrentProcess(), mask) == 0 ? 0 : -1;
  PLFreeLibrary(kernel);
  return result;
}

int32_t OSSleepTicks(int32_t n) {
  // The platform's sleep takes an unsigned count in which all bits set means
  // forever: a negative count must not reach it, and 64 bits keep the product
  // from overflowing for counts above 21 million.
  constexpr int64_t kLongestSleep = UINT32_MAX - 1;
  const int64_t ms = n <= 0 ? 0 : std::min<int64_t>(int64_t{n} * 100 / 6, kLongestSleep);
  PLSleep(static_cast<uint32_t>(ms));
  return 0;
}

int32_t OSShellExecute(const char *path) {
  if (path == nullptr) return -PL_ERROR_INVALID_PARAMETER;
  PLShellRequest request = {};
  request.file = path;
  request.show = PL_SHOW;
  return -PLShellExecute(&request);
}
