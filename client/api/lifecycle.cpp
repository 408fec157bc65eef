#include "client/api/lifecycle.h"

#include <cstring>

#include "client/api/queue.h"
#include "client/api/trace.h"
#include "client/api/transport.h"
#include "client/network/try_lock.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/events.h"
#include "toolkit/foundation/memory.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/queue.h"
#include "toolkit/windows/cursors.h"
#include "toolkit/windows/gui.h"

namespace {

constexpr uint32_t kDefaultRef = 0x3031;
constexpr int32_t kGuiCursorFlag = 8;

// One range check of the configuration record.
struct ConfRule {
  uint32_t offset;
  int32_t width; // 2 or 4 bytes, signed
  int32_t low, high, fallback;
};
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
int32_t gNetworkUp = 0;        // XNETClientInit succeeded and awaits its XNETClientTerm
GRAnimCursor gToolkitCursors;  // toolkit cursors 16 to 19
GRAnimCursor gResourceCursors; // cursor resources 600 to 603
int32_t gCursorsUp = 0;

} // namespace

static void ReportFromRequests(ErrorCode code, uint32_t placeTag) { KSVReport(code, placeTag, 0); }

// A block that cannot be given back is kept for the developer: its line and
// header go to a core dump.
static void DumpFromRequests(const char *line, const uint8_t *header) {
  KSVWriteCoreDump(header, KSV_HEADER_SIZE, line);
}

static void InstallReporters() { KSVReqSetReporters(ReportFromRequests, DumpFromRequests); }

static void SetUpSession() {
  gSessionRecord.header.ref = kDefaultRef;
  gSessionRecord.header.company = 0;
  gSession = &gSessionRecord;
  KSVReqSetHeaderSource(&gSessionRecord.header);
}

static void ClearSession() {
  gSession = nullptr;
  KSVReqSetHeaderSource(nullptr);
}

static void FreePacketBuffers() {
  MMDisposePtr(gAnswerBuffer);
  MMDisposePtr(gChunkBuffer);
  gAnswerBuffer = nullptr;
  gChunkBuffer = nullptr;
}

static ErrorCode CloseNetwork() {
  if (!gNetworkUp) return 0;
  gNetworkUp = 0;
  XNETClientClose(nullptr);
  return XNETClientTerm(nullptr);
}

static void DiscoveryTexts(uint32_t serverKind, const char **probe, const char **signature) {
  if (serverKind == 4) {
    *probe = "Quorl476MasterQuery_win";
    *signature = "Quorl476Here_win";
  } else if (serverKind == 2) {
    *probe = "Zelko176MasterQuery";
    *signature = "Zelko176Here";
  } else {
    *probe = "DefaultMasterQuery";
    *signature = "DefaultHere";
  }
}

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
  KSVHostCallback host = gHost != nullptr ? gHost : KSVDefaultHostCallback;
  return host(code, a, b, c, d);
}

ErrorCode KSVReport(ErrorCode code, uint32_t placeTag, int32_t severe) {
  KSVCallHost(KSV_HOST_ERROR, 0, code, intptr_t(placeTag), severe);
  return 0;
}

ErrorCode KSVCursorsSave() {
  if (!gCursorsUp) return 0;
  GRAnimCursorSave(&gResourceCursors);
  GRAnimCursorSave(&gToolkitCursors);
  return 0;
}

ErrorCode KSVCursorsRestore() {
  if (!gCursorsUp) return 0;
  GRAnimCursorRestore(&gToolkitCursors);
  GRAnimCursorRestore(&gResourceCursors);
  return 0;
}

ErrorCode KSVCursorsSpin(int32_t toolkit) {
  if (!gCursorsUp) return 0;
  GRAnimCursorSpin(toolkit ? &gToolkitCursors : &gResourceCursors);
  return 0;
}

int32_t KSVClientValidateConfPGM(void *record, int32_t length) {
  if (record == nullptr || length < KSV_CONF_SIZE) return KSV_ERR_CONF_SHORT;
  uint8_t *bytes = static_cast<uint8_t *>(record);
  for (const ConfRule &rule : kConfRules) {
    uint8_t *at = bytes + rule.offset;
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
  std::memset(&gHostConfig, 0, sizeof gHostConfig);
  if (block != nullptr) {
    gHostConfig = *block;
    gHostConfig.folder[KSV_HOST_FOLDER_SIZE - 1] = '\0';
  }
  return 0;
}

int32_t KSVInit(KSVHostCallback callback) {
  gHost = callback;
  InstallReporters();
  return 0;
}

int32_t KSVClientInit(KSVHostCallback callback) { return KSVInit(callback); }

int32_t KSVClientSetProtocol(int32_t mode, KSVLoginHandler login, KSVRequestHandler request) {
  gSessionRecord.protocolMode = uint32_t(mode);
  gSessionRecord.loginHandler = login;
  gSessionRecord.requestHandler = request;
  return 0;
}

int32_t KSVExtOpenServices(int32_t mode) {
  if (mode != 1) {
    const ErrorCode result = QUEInitLock();
    if (result < 0) return result;
  }
  InstallReporters();
  SetUpSession();
  KSVClientValidateConfPGM(ConfPGM, KSV_CONF_SIZE);
  return KSV_LIB_VERSION;
}

int32_t KSVExtCloseServices() { return QUEDeleteLock(); }

int32_t KSVOpen() {
  InstallReporters();
  KSVTransportClearRing();
  KSVClientValidateConfPGM(ConfPGM, KSV_CONF_SIZE);
  KSVSetPoolBlockSize(int32_t(BIOGetLE32(ConfPGM + KSV_CONF_POOL_SIZE)));
  const uint32_t poolCount = BIOGetLE16(ConfPGM + KSV_CONF_POOL_COUNT);

  KSVHostConfig offered;
  std::memset(&offered, 0, sizeof offered);
  if (KSVCallHost(KSV_HOST_CONFIG, 0, intptr_t(&offered), 0, 0) >= 0) {
    offered.folder[KSV_HOST_FOLDER_SIZE - 1] = '\0';
    gHostConfig = offered;
  }

  CloseNetwork(); // a second open starts the network client afresh
  ErrorCode result = KSVRegisterStateCallback();
  if (result < 0) {
    KSVReport(result, KSVFourCC('N', 'T', 'S', 'T'), 0);
  } else {
    gNetworkUp = 1;
    const char *probe = nullptr;
    const char *signature = nullptr;
    DiscoveryTexts(gSession != nullptr ? gSession->serverKind : 0, &probe, &signature);
    const uint32_t port = BIOGetLE32(ConfPGM + KSV_CONF_PORT);
    result = XNETClientOpen(nullptr, uint16_t(port != 0 ? port : KSV_DEFAULT_PORT), probe, signature, 1);
    if (result < 0) KSVReport(result, KSVFourCC('N', 'T', 'O', 'C'), 0);
  }

  KSVClientQueueInit();
  result = KSVPoolOpen(poolCount, uint32_t(KSVPoolNextBlockSize()));
  if (result < 0) {
    CloseNetwork();
    return result;
  }
  FreePacketBuffers();
  gAnswerBuffer = static_cast<uint8_t *>(MMNewPtrClear(KSV_PACKET_MAX));
  gChunkBuffer = static_cast<uint8_t *>(MMNewPtrClear(KSV_PACKET_MAX));
  if (gAnswerBuffer == nullptr || gChunkBuffer == nullptr) {
    FreePacketBuffers();
    KSVPoolClose();
    CloseNetwork();
    return KSV_ERR_NO_BLOCK;
  }
  KSVTraceOpen();
  gOpen = 1;
  return 0;
}

int32_t KSVClose() {
  gOpen = 0;
  KSVTraceClose();
  FreePacketBuffers();
  KSVPoolClose();
  return CloseNetwork();
}

int32_t KSVClientStart(int32_t serverKind, int32_t, int32_t flags) {
  TLInit();
  SetUpSession();
  gSessionRecord.protocolMode = uint32_t(flags >> 7) & 1;
  gSessionRecord.serverKind = uint32_t(serverKind);
  KSVClientValidateConfPGM(ConfPGM, KSV_CONF_SIZE);
  if (!gCursorsUp) {
    GUIInitialize(kGuiCursorFlag);
    GRAnimCursorInit(&gToolkitCursors, 0, 16, 4, 1);
    GRAnimCursorInit(&gResourceCursors, GR_ANIM_LOAD, 600, 4, 1);
    gCursorsUp = 1;
  }
  const ErrorCode status = KSVOpen();
  if (status < 0) {
    KSVReport(status, KSVFourCC('K', 'S', 'V', '1'), 1);
    ClearSession();
  }
  return status;
}

int32_t KSVStart(int32_t serverKind, int32_t unused, int32_t flags) {
  return KSVClientStart(serverKind, unused, flags);
}

int32_t KSVClientEnd() {
  KSVClose();
  // The network session ends with the client: a later wait must never ask
  // the server about it, and a later client's requests must not carry its
  // number before their own login.
  gSessionRecord.loginValue = 0;
  gSessionRecord.header.sessionNumber = 0;
  gSessionRecord.sessionHandle = 0;
  if (gCursorsUp) {
    GRAnimCursorDispose(&gResourceCursors);
    GRAnimCursorDispose(&gToolkitCursors);
    GUIShutdown(kGuiCursorFlag);
    gCursorsUp = 0;
  }
  TLTerm();
  return 0;
}

int32_t KSVEnd() { return KSVClientEnd(); }

int32_t KSVClientGetLibVersionCString(char *buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return NV3_ERR_GEN_BAD_ARGUMENT;
  return STRFormat(buffer, size - 1, "%s %x - %s - %s", "ksvlink", KSV_LIB_VERSION, __DATE__, __TIME__);
}

int32_t KSVSetCurrentClientType(uint32_t clientType) {
  gClientType = clientType;
  return 0;
}

int32_t KSVClientSetCurrentAzienda(int32_t company) {
  if (company <= 0) return KSV_ERR_COMPANY;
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
