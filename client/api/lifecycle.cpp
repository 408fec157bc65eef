// The client's lifecycle: opening and closing the services, starting, opening, closing and ending the client.

#include "client/api/lifecycle.h"

#include <cstring>

#include "client/api/busy_cursors.h"
#include "client/api/queue.h"
#include "client/api/trace.h"
#include "client/api/transport.h"
#include "client/network/try_lock.h"
#include "client/network/xnet_client.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/queue.h"

namespace {

int32_t gNetworkUp = 0; // XNETClientInit succeeded and awaits its XNETClientTerm

} // namespace

static void ReportFromRequests(ErrorCode code, uint32_t placeTag) { KSVReport(code, placeTag, 0); }

// A block that cannot be given back is kept for the developer: its line and
// header go to a core dump.
static void DumpFromRequests(const char *line, const uint8_t *header) {
  KSVWriteCoreDump(header, KSV_HEADER_SIZE, line);
}

static void InstallReporters() { KSVReqSetReporters(ReportFromRequests, DumpFromRequests); }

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

int32_t KSVInit(KSVHostCallback callback) {
  KSVStateSetHost(callback);
  InstallReporters();
  return 0;
}

int32_t KSVClientInit(KSVHostCallback callback) { return KSVInit(callback); }

int32_t KSVExtOpenServices(int32_t mode) {
  if (mode != 1) {
    const ErrorCode result = QUEInitLock();
    if (result < 0) return result;
  }
  InstallReporters();
  KSVStateOpenSession();
  KSVStateValidateConf();
  return KSV_LIB_VERSION;
}

int32_t KSVExtCloseServices() { return QUEDeleteLock(); }

int32_t KSVOpen() {
  InstallReporters();
  KSVTransportClearRing();
  KSVStateValidateConf();
  const uint8_t *conf = KSVGetConf();
  KSVSetPoolBlockSize(int32_t(BIOGetLE32(conf + KSV_CONF_POOL_SIZE)));
  const uint32_t poolCount = BIOGetLE16(conf + KSV_CONF_POOL_COUNT);

  KSVHostConfig offered;
  std::memset(&offered, 0, sizeof offered);
  if (KSVCallHost(KSV_HOST_CONFIG, 0, intptr_t(&offered), 0, 0) >= 0) KSVSetHostConfig(&offered);

  CloseNetwork(); // a second open starts the network client afresh
  ErrorCode result = KSVRegisterStateCallback();
  if (result < 0) {
    KSVReport(result, KSVFourCC('N', 'T', 'S', 'T'), 0);
  } else {
    gNetworkUp = 1;
    const char *probe = nullptr;
    const char *signature = nullptr;
    const KSVSession *session = KSVGetSession();
    DiscoveryTexts(session != nullptr ? session->serverKind : 0, &probe, &signature);
    const uint32_t port = BIOGetLE32(conf + KSV_CONF_PORT);
    result = XNETClientOpen(nullptr, uint16_t(port != 0 ? port : KSV_DEFAULT_PORT), probe, signature, 1);
    if (result < 0) KSVReport(result, KSVFourCC('N', 'T', 'O', 'C'), 0);
  }

  KSVClientQueueInit();
  result = KSVPoolOpen(poolCount, uint32_t(KSVPoolNextBlockSize()));
  if (result < 0) {
    CloseNetwork();
    return result;
  }
  result = KSVStateAllocBuffers();
  if (result < 0) {
    KSVPoolClose();
    CloseNetwork();
    return result;
  }
  KSVTraceOpen();
  KSVStateSetOpen(1);
  return 0;
}

int32_t KSVClose() {
  KSVStateSetOpen(0);
  KSVTraceClose();
  KSVSetHostConfig(nullptr); // invariant 4
  KSVStateFreeBuffers();
  KSVPoolClose();
  return CloseNetwork();
}

int32_t KSVClientStart(int32_t serverKind, int32_t, int32_t flags) {
  TLInit();
  KSVSession *session = KSVStateOpenSession();
  session->protocolMode = uint32_t(flags >> 7) & 1;
  session->serverKind = uint32_t(serverKind);
  KSVStateValidateConf();
  KSVCursorsOpen();
  const ErrorCode status = KSVOpen();
  if (status < 0) {
    KSVReport(status, KSVFourCC('K', 'S', 'V', '1'), 1);
    KSVStateCloseSession();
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
  KSVStateForgetNetworkSession();
  KSVCursorsClose();
  TLTerm();
  return 0;
}

int32_t KSVEnd() { return KSVClientEnd(); }
