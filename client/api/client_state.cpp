// The client's state: session, configuration record, host callback and packet buffers, and their setters.

#include "client/api/client_state.h"

#include <cstring>

#include "platform/byte_io.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/printf.h"

namespace {

// The REF each newly opened session starts with; KSVClientSetREF can replace it afterwards.
constexpr uint32_t kDefaultRef = 0x3031;

// One range check of the configuration record.
struct ConfRule {
  uint32_t offset;
  int32_t width; // 2 or 4 bytes, signed
  int32_t low, high, fallback;
};
// A field whose value lies outside [low, high] is overwritten with its fallback, and values in
// range are kept; for example, a pool count of 5 at offset 22 is below 8, so it becomes
// KSV_POOL_DEFAULT_COUNT.
constexpr ConfRule kConfRules[] = {
    {8, 2, 1, 30000, 19},
    {10, 2, 1, 30000, 8},
    {12, 2, 1, 30000, 10},
    {14, 4, 0, 30000, 25},
    {KSV_CONF_POOL_SIZE, 4, 30720, 1048576, int32_t(KSV_POOL_DEFAULT_BLOCK_SIZE)},
    {KSV_CONF_POOL_COUNT, 2, 8, 30000, int32_t(KSV_POOL_DEFAULT_COUNT)},
    {KSV_CONF_WAIT_DELAY, 2, 1, 30000, 20},
    {KSV_CONF_CURSOR_DELAY, 2, 1, 30000, 180},
};

// The setters below write this record whether or not gSession currently points at it.
KSVSession gSessionRecord;
KSVSession *gSession = nullptr;
// The library's own configuration record (little-endian, 36 bytes).
uint8_t ConfPGM[KSV_CONF_SIZE];
KSVHostCallback gHost = nullptr;
KSVHostConfig gHostConfig;
uint32_t gClientType = 0;
int32_t gOpen = 0;
uint8_t *gAnswerBuffer = nullptr;
uint8_t *gChunkBuffer = nullptr;

} // namespace

KSVSession *KSVGetSession() { return gSession; }
const uint8_t *KSVGetConf() { return ConfPGM; }
uint32_t KSVConfFlags() { return BIOGetLE16(ConfPGM + KSV_CONF_FLAGS); }
const KSVHostConfig *KSVGetHostConfig() { return &gHostConfig; }
int32_t KSVIsOpen() { return gOpen; }
uint8_t *KSVAnswerBuffer() { return gAnswerBuffer; }
uint8_t *KSVChunkBuffer() { return gChunkBuffer; }
uint32_t KSVGetClientType() { return gClientType; }

// The callback that serves when the host gave none: the administrator's
// name for code 5 'ADMI', an empty text for other code 5 requests, 0 for
// every code.
static int32_t KSVDefaultHostCallback(int32_t code, intptr_t, intptr_t b, intptr_t c, intptr_t d) {
  // Writes at most d - 1 characters into the buffer at c and always ends them with a NUL; with d 4
  // and 'ADMI' the text becomes "*Am", and a d of 0 or below writes nothing.
  if (code == KSV_HOST_TEXT && c != 0) {
    char *text = reinterpret_cast<char *>(c);
    const char *name = b == intptr_t(KSVFourCC('A', 'D', 'M', 'I')) ? "*Amministratore" : "";
    const size_t room = d > 0 ? size_t(d) : 0;
    if (room > 0) {
      std::strncpy(text, name, room - 1);
      text[room - 1] = '\0';
    }
  }
  return 0;
}

int32_t KSVCallHost(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d) {
  // Looked up on each call, so a callback kept by KSVStateSetHost, or a reset to null, takes
  // effect on the next call.
  KSVHostCallback host = gHost != nullptr ? gHost : KSVDefaultHostCallback;
  return host(code, a, b, c, d);
}

ErrorCode KSVReport(ErrorCode code, uint32_t placeTag, int32_t severe) {
  // The host's answer is dropped, so every report returns 0.
  KSVCallHost(KSV_HOST_ERROR, 0, code, intptr_t(placeTag), severe);
  return 0;
}

ErrorCode KSVStateSetHost(KSVHostCallback callback) {
  gHost = callback;
  return 0;
}

KSVSession *KSVStateOpenSession() {
  gSessionRecord.header.ref = kDefaultRef;
  gSessionRecord.header.company = 0;
  gSession = &gSessionRecord;
  // From here on, request headers take their REF, session number, user id and company from this
  // record.
  KSVReqSetHeaderSource(&gSessionRecord.header);
  return gSession;
}

ErrorCode KSVStateCloseSession() {
  gSession = nullptr;
  KSVReqSetHeaderSource(nullptr);
  return 0;
}

ErrorCode KSVStateForgetNetworkSession() {
  // The REF, user id and company are kept; only the values tied to the network session are
  // cleared.
  gSessionRecord.loginValue = 0;
  gSessionRecord.header.sessionNumber = 0;
  gSessionRecord.sessionHandle = 0;
  return 0;
}

ErrorCode KSVStateValidateConf() { return KSVClientValidateConfPGM(ConfPGM, KSV_CONF_SIZE); }

ErrorCode KSVStateSetOpen(int32_t open) {
  gOpen = open;
  return 0;
}

ErrorCode KSVStateFreeBuffers() {
  MMDisposePtr(gAnswerBuffer);
  MMDisposePtr(gChunkBuffer);
  gAnswerBuffer = nullptr;
  gChunkBuffer = nullptr;
  return 0;
}

ErrorCode KSVStateAllocBuffers() {
  // Freeing first keeps a second allocation from leaking the pair it replaces.
  KSVStateFreeBuffers();
  gAnswerBuffer = static_cast<uint8_t *>(MMNewPtrClear(KSV_PACKET_MAX));
  gChunkBuffer = static_cast<uint8_t *>(MMNewPtrClear(KSV_PACKET_MAX));
  // If either allocation fails, both are freed, so the buffers are never left half there.
  if (gAnswerBuffer == nullptr || gChunkBuffer == nullptr) {
    KSVStateFreeBuffers();
    return KSV_ERR_NO_BLOCK;
  }
  return 0;
}

// --- Exported: configuration, host configuration and session values ---

int32_t KSVClientValidateConfPGM(void *record, int32_t length) {
  // A null or short record returns -7045 and is left unchanged.
  if (record == nullptr || length < KSV_CONF_SIZE) return KSV_ERR_CONF_SHORT;
  uint8_t *bytes = static_cast<uint8_t *>(record);
  for (const ConfRule &rule : kConfRules) {
    uint8_t *at = bytes + rule.offset;
    // Two-byte fields are sign-extended, so 0xFFFF reads as -1 and fails a low bound of 1; for
    // example, a zero at offset 8 is replaced by 19.
    const int32_t value = rule.width == 2 ? int32_t(int16_t(BIOGetLE16(at))) : int32_t(BIOGetLE32(at));
    if (value >= rule.low && value <= rule.high) continue;
    if (rule.width == 2) {
      BIOPutLE16(at, uint16_t(rule.fallback));
    } else {
      BIOPutLE32(at, uint32_t(rule.fallback));
    }
  }
  return 0;
}

int32_t KSVClientSetConfPGM(void *record, int32_t length) {
  // Validation corrects out-of-range fields in the caller's own record before only its first 36
  // bytes are copied in.
  const ErrorCode result = KSVClientValidateConfPGM(record, length);
  if (result < 0) return result;
  std::memcpy(ConfPGM, record, KSV_CONF_SIZE);
  return 0;
}

int32_t KSVClientGetConfPGM(void *buffer, int32_t length) {
  if (buffer == nullptr || length < KSV_CONF_SIZE) return KSV_ERR_CONF_SHORT;
  std::memcpy(buffer, ConfPGM, KSV_CONF_SIZE);
  return 0;
}

int32_t KSVSetHostConfig(const KSVHostConfig *block) {
  // Zeroing first means a null block leaves an empty folder and no values from an earlier call.
  std::memset(&gHostConfig, 0, sizeof gHostConfig);
  if (block != nullptr) {
    gHostConfig = *block;
    // The folder ends in a NUL even when the host's block had none.
    gHostConfig.folder[KSV_HOST_FOLDER_SIZE - 1] = '\0';
  }
  return 0;
}

int32_t KSVClientSetProtocol(int32_t mode, KSVLoginHandler login, KSVRequestHandler request) {
  gSessionRecord.protocolMode = uint32_t(mode);
  gSessionRecord.loginHandler = login;
  gSessionRecord.requestHandler = request;
  return 0;
}

int32_t KSVSetCurrentClientType(uint32_t clientType) {
  gClientType = clientType;
  return 0;
}

int32_t KSVClientSetCurrentAzienda(int32_t company) {
  if (company <= 0) return KSV_ERR_COMPANY;
  // Stored 0-based: company 1 becomes 0 in the header, while the caller gets back the number it
  // passed.
  gSessionRecord.header.company = uint16_t(company - 1);
  return company;
}

int32_t KSVSetCurrentAzienda(int32_t company) { return KSVClientSetCurrentAzienda(company); }

int32_t KSVClientSetUserID(uint32_t userId) {
  gSessionRecord.header.userId = userId;
  return 0;
}

int32_t KSVClientSetREF(uint32_t ref) {
  gSessionRecord.header.ref = ref;
  return 0;
}

int32_t KSVClientGetLibVersion() { return KSV_LIB_VERSION; }

int32_t KSVClientGetLibVersionCString(char *buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The text is "ksvlink", the version in hex, then the build date and time; the limit passed is
  // one byte less than the buffer, and the result is STRFormat's.
  return STRFormat(buffer, size - 1, "%s %x - %s - %s", "ksvlink", KSV_LIB_VERSION, __DATE__, __TIME__);
}
