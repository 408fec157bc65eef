// Stand-in small system services: computer and user names, the version record, processor affinity, shell open.

#include "platform/system_info.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <thread>
#include <unistd.h>

#include "platform/module_end.h"

// The target platform gives the computer's short network name, in capitals
// and at most 15 characters long.
static constexpr size_t kComputerNameMax = 15;

// Takes the host name up to its first dot, cuts it to 15 characters and upper-cases it, so
// "alpha.lan" gives "ALPHA". Passing one byte less than the buffer keeps the last zero byte, so a
// host name that gethostname truncates still ends in a terminator. "LOCALHOST" answers when the
// call fails or gives an empty name.
static std::string MachineComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "LOCALHOST";
  std::string name(host, strcspn(host, "."));
  if (name.size() > kComputerNameMax) name.resize(kComputerNameMax);
  for (char &c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Tries the password entry of the real user id first, then the USER and LOGNAME variables,
// skipping empty values; "user" answers when all of them give nothing.
static std::string MachineUserName() {
  passwd entry = {};
  passwd *found = nullptr;
  char text[1024];
  if (getpwuid_r(getuid(), &entry, text, sizeof text, &found) == 0 && found != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  for (const char *variable : {"USER", "LOGNAME"}) {
    const char *value = getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "user";
}

// One low bit per processor, so 4 processors give 0xF. A count of 0 is treated as one processor. A
// count at or above the width of uintptr_t sets every bit, because shifting by the full width is
// undefined.
static uintptr_t MachineProcessors() {
  constexpr unsigned kBits = sizeof(uintptr_t) * 8;
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return n >= kBits ? ~uintptr_t{0} : (uintptr_t{1} << n) - 1;
}

static constexpr PLVersionAnswer kDefaultVersion = {PL_PLATFORM_NT, 6, 2, 9200, true, true};

namespace {

// Every answer the services give, guarded by `lock`. The fields are filled from the machine when
// the model is first made. processMask copies systemMask, which works because members are
// initialised in declaration order.
struct SystemModel {
  std::mutex lock;
  std::string computerName = MachineComputerName();
  std::string userName = MachineUserName();
  PLVersionAnswer version = kDefaultVersion;
  uintptr_t systemMask = MachineProcessors();
  uintptr_t processMask = systemMask;
  int32_t shellError = 0;
  size_t shellCalls = 0;
  PLShellRecord shellLast = {};
};

} // namespace

// Made on first use; the initialisation of a function-local static is thread-safe. The pointer
// returned by PLModuleRecord is the one kept.
static SystemModel &Model() {
  static SystemModel *model = PLModuleRecord(new SystemModel);
  return *model;
}

// The current process's handle: the address of a record nobody reads.
static PLProcessRecord *CurrentProcess() {
  // A static object has one fixed address for the whole run, so a handle equals this one only when
  // it came from PLGetCurrentProcess.
  static char record;
  return reinterpret_cast<PLProcessRecord *>(&record);
}

// Copies name and terminator into buffer when *size leaves room for both;
// else leaves buffer alone and reports the room needed in *size.
static bool CopyName(const std::string &name, char *buffer, uint32_t *size) {
  // Needs room for the terminator too: a 5-character name needs 6, so a *size of 5 becomes 6 and
  // nothing is copied.
  if (name.size() + 1 > *size) {
    *size = static_cast<uint32_t>(name.size() + 1);
    return false;
  }
  memcpy(buffer, name.c_str(), name.size() + 1);
  return true;
}

// The has-flag is kept apart from the text, so a null text stays distinguishable from an empty
// one.
static void Keep(const char *text, bool *has, std::string *kept) {
  *has = text != nullptr;
  kept->assign(text != nullptr ? text : "");
}

int32_t PLGetComputerName(char *buffer, uint32_t *size) {
  if (buffer == nullptr || size == nullptr) return PL_ERROR_INVALID_PARAMETER;
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!CopyName(m.computerName, buffer, size)) return PL_ERROR_BUFFER_OVERFLOW;
  *size = static_cast<uint32_t>(m.computerName.size());
  return 0;
}

int32_t PLGetUserName(char *buffer, uint32_t *size) {
  if (buffer == nullptr || size == nullptr) return PL_ERROR_INVALID_PARAMETER;
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  if (!CopyName(m.userName, buffer, size)) return PL_ERROR_INSUFFICIENT_BUFFER;
  *size = static_cast<uint32_t>(m.userName.size() + 1);
  return 0;
}

void PLSetComputerName(const char *name) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  // A null name reads the machine's name again at the time of the call.
  m.computerName = name != nullptr ? name : MachineComputerName();
}

void PLSetUserName(const char *name) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.userName = name != nullptr ? name : MachineUserName();
}

int32_t PLGetVersionEx(PLVersionRecord *record) {
  if (record == nullptr) return PL_ERROR_INVALID_PARAMETER;
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  const PLVersionAnswer &v = m.version;
  // The size chooses the record kind. 156 fills the extended record when the answer takes it. 148
  // fills the plain record only when takesPlainRecord is set. Any other size, or one the answer
  // refuses, writes nothing.
  const bool extended = record->size == sizeof(PLVersionRecord);
  const bool taken = extended ? v.takesExtendedRecord : record->size == PL_VERSION_RECORD_SIZE && v.takesPlainRecord;
  if (!taken) return PL_ERROR_INSUFFICIENT_BUFFER;
  record->major = v.major;
  record->minor = v.minor;
  record->build = v.build;
  record->platformId = v.platformId;
  memset(record->servicePack, 0, sizeof record->servicePack);
  if (extended) {
    record->servicePackMajor = 0;
    record->servicePackMinor = 0;
    record->suiteMask = 0;
    record->productType = v.platformId == PL_PLATFORM_NT ? 1 : 0; // a workstation
    record->reserved = 0;
  }
  return 0;
}

void PLSetVersionAnswer(const PLVersionAnswer *answer) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.version = answer != nullptr ? *answer : kDefaultVersion;
}

PLProcess PLGetCurrentProcess() { return CurrentProcess(); }

int32_t PLSetProcessAffinityMask(PLProcess process, uintptr_t mask) {
  if (process != CurrentProcess()) return PL_ERROR_INVALID_HANDLE;
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  // The mask must be non-empty and a subset of the system's: with a system mask of 0xF, a mask of
  // 0x10 fails and processMask stays as it was.
  if (mask == 0 || (mask & ~m.systemMask) != 0) return PL_ERROR_INVALID_PARAMETER;
  m.processMask = mask;
  return 0;
}

uintptr_t PLProcessAffinityMask() {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.processMask;
}

uintptr_t PLSystemAffinityMask() {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.systemMask;
}

void PLSetSystemAffinityMask(uintptr_t mask) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.systemMask = mask;
  // The process mask follows the system mask, so it stays inside the processors the system has.
  m.processMask = mask;
}

int32_t PLShellExecute(const PLShellRequest *request) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  // The call is counted and the record cleared before the null check, so a null request still
  // counts and leaves an empty record.
  ++m.shellCalls;
  m.shellLast = PLShellRecord{};
  if (request == nullptr) return PL_ERROR_INVALID_PARAMETER;
  PLShellRecord &r = m.shellLast;
  r.mask = request->mask;
  r.show = request->show;
  Keep(request->verb, &r.hasVerb, &r.verb);
  Keep(request->file, &r.hasFile, &r.file);
  Keep(request->parameters, &r.hasParameters, &r.parameters);
  Keep(request->directory, &r.hasDirectory, &r.directory);
  // The texts are recorded before this check, so a request without a file is still recorded. Only
  // a request with a file gets the error set by PLSetShellError.
  if (request->file == nullptr || request->file[0] == '\0') return PL_ERROR_INVALID_PARAMETER;
  return m.shellError;
}

void PLSetShellError(int32_t error) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.shellError = error;
}

size_t PLShellCalls(PLShellRecord *last) {
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  if (last != nullptr) *last = m.shellLast;
  return m.shellCalls;
}

void PLSystemInfoReset() {
  // The machine is queried before the lock is taken, so those system calls run outside it.
  const std::string computer = MachineComputerName();
  const std::string user = MachineUserName();
  const uintptr_t processors = MachineProcessors();
  SystemModel &m = Model();
  std::lock_guard<std::mutex> hold(m.lock);
  m.computerName = computer;
  m.userName = user;
  m.version = kDefaultVersion;
  m.systemMask = processors;
  m.processMask = processors;
  m.shellError = 0;
  m.shellCalls = 0;
  m.shellLast = PLShellRecord{};
}
