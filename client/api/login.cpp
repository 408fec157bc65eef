// Login: choosing a management server, logging in and out, session key texts and user authentication.

#include "client/api/login.h"

#include <cstring>

#include "client/api/client_state.h"
#include "client/api/queue.h"
#include "client/api/request.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "platform/byte_io.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/sysinfo.h"

namespace {

constexpr int32_t kComputerNameSize = 32;
constexpr uint32_t kLoopbackAddress = 0x7F000001;
// The in-process handler answers into these bytes: bytes 8-9 hold the signed session number, 10-11
// the session handle and 12-15 the login value, so 16 bytes cover them all.
constexpr int32_t kInProcessAnswerSize = 16;
// One byte beyond the 40-byte name, so the host's text may fill the name and still leave a zero
// byte; strnlen below stops at 40 in any case.
constexpr int32_t kAdminBufferSize = KSV_USER_NAME_SIZE + 1;
constexpr uint32_t kPlaceSessionKey = KSVFourCC('N', 'T', 'K', 'Y');

// Set by KSVSetInstallationNumbers and read by KSVLogin; both stay 0 until set.
int32_t gClientNumber = 0;
int32_t gSecondNumber = 0;

} // namespace

// The size check keeps room for the longest text: the ten-letter stem and an 11-character number
// such as -2147483648 make 21 bytes, within the 23 passed on to STRFormat.
ErrorCode KSVSessionKeyText(int32_t clientNumber, char *text, int32_t size) {
  if (text == nullptr || size < KSV_SESSION_KEY_ROOM) return NV3_ERR_GEN_BAD_ARGUMENT;
  return STRFormat(text, size - 1, "%s%d", KSV_SESSION_KEY_STEM, clientNumber);
}

ErrorCode KSVSetInstallationNumbers(int32_t clientNumber, int32_t secondNumber) {
  gClientNumber = clientNumber;
  gSecondNumber = secondNumber;
  return 0;
}

int32_t KSVGetServerList(KSVServerEntry *entries, int32_t capacity, int32_t seconds, KSVProgressCallback progress,
                         int32_t portCount, int32_t portStep, intptr_t user) {
  if (entries == nullptr) return NV3_ERR_GEN_NULL_HANDLE;
  ErrorCode result = XNETServerListAlloc(nullptr, capacity);
  if (result < 0) return result;
  const ErrorCode found = XNETFindServers(nullptr, seconds, portCount, portStep, progress, user);
  int32_t copied = 0;
  // Entries are numbered from 1. With 6 found and a capacity of 4, entries 1 to 4 are copied and 4
  // is returned; a failing read at entry 3 stops at 2. A negative count skips the loop, and the
  // list is still freed before its code is returned.
  for (int32_t n = 1; n <= found && copied < capacity; ++n) {
    if (XNETGetServerEntry(nullptr, n, &entries[copied]) < 0) break;
    ++copied;
  }
  XNETServerListFree(nullptr);
  return found < 0 ? found : copied;
}

int32_t KSVSetServer(const KSVServerEntry *entry) { return XNETSelectServer(nullptr, entry); }

ErrorCode KSVApplySessionKey(const char *text, int32_t length) {
  const ErrorCode result = XNETSetKey(nullptr, text, length);
  if (result < 0) KSVReport(result, kPlaceSessionKey, 0);
  return result;
}

// Sets the session key for the client number, or clears it when the
// configuration turns the cipher off. A refused key is reported and the
// login goes on, as the server may run without one.
static void SetSessionKey(int32_t clientNumber) {
  if (KSVConfFlags() & KSV_CONF_FLAG_NO_KEY) {
    KSVApplySessionKey(nullptr, 0);
    return;
  }
  char key[KSV_SESSION_KEY_ROOM];
  // The key buffer is KSV_SESSION_KEY_ROOM bytes, so the argument check in KSVSessionKeyText
  // passes and any negative length is the formatter's.
  const ErrorCode length = KSVSessionKeyText(clientNumber, key, sizeof key);
  if (length < 0) {
    KSVReport(length, kPlaceSessionKey, 0);
    return;
  }
  KSVApplySessionKey(key, length);
}

// No connection is opened on this path: the loopback address and the protocol version are handed
// to the host's handler in place of a peer.
static int32_t LoginInProcess(KSVSession *session, int32_t clientNumber, int32_t secondNumber, uint32_t clientType,
                              const char *computerName) {
  if (session->loginHandler == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  uint8_t answer[kInProcessAnswerSize] = {};
  const int32_t result = session->loginHandler(clientNumber, secondNumber, kLoopbackAddress, clientType,
                                               XNET_PROTOCOL_VERSION, 0, 0, computerName, answer);
  if (result < 0) return result;
  // The number is sign-extended from 16 bits, so an answer of 0xFFFF becomes -1 both in the header
  // and in the return value.
  const int16_t sessionNumber = int16_t(BIOGetLE16(answer + 8));
  session->header.sessionNumber = uint32_t(int32_t(sessionNumber));
  session->sessionHandle = BIOGetLE16(answer + 10);
  session->loginValue = BIOGetLE32(answer + 12);
  return sessionNumber;
}

// Connects, opens the session and logs in. A refusal at any step closes
// what the login opened (session and status connections), so that a failed
// login leaves no socket behind and a later one starts clean.
static int32_t LoginOverNetwork(KSVSession *session, int32_t clientNumber, int32_t secondNumber, uint32_t clientType,
                                const char *computerName) {
  ErrorCode result = XNETConnect(nullptr);
  if (result < 0) return result;
  // words[1] and words[2] are used only when XNETOpenSession returns a positive value; on 0 the
  // earlier session number and login value stay, and that earlier number is returned.
  uint32_t words[3] = {};
  result = XNETOpenSession(nullptr, XNET_PROTOCOL_VERSION, uint16_t(clientNumber), uint16_t(secondNumber), clientType,
                           computerName, words);
  if (result < 0) {
    XNETDisconnect(nullptr);
    return result;
  }
  if (result > 0) {
    session->header.sessionNumber = words[2];
    session->loginValue = words[1];
  }
  // Empty user and password texts go here; a user is named afterwards by KSVAuthenticateUser.
  result = XNETLogin(nullptr, "", "");
  if (result < 0) {
    XNETDisconnect(nullptr);
    return result;
  }
  return int32_t(session->header.sessionNumber);
}

// The key and the fresh request count are set before either path, so both are in place for the
// first packet. protocolMode 1, taken from bit 7 of the start flags, selects the in-process
// handler.
int32_t KSVInternalLogin(int32_t clientNumber, int32_t secondNumber, uint32_t clientType) {
  KSVSession *session = KSVGetSession();
  if (session == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  char computerName[kComputerNameSize] = {};
  OSGetComputerName(computerName, kComputerNameSize);
  SetSessionKey(clientNumber);
  KSVTransportNewSession();
  if (session->protocolMode == 1) return LoginInProcess(session, clientNumber, secondNumber, clientType, computerName);
  return LoginOverNetwork(session, clientNumber, secondNumber, clientType, computerName);
}

int32_t KSVLogin() { return KSVInternalLogin(gClientNumber, gSecondNumber, KSVGetClientType()); }

int32_t KSVExtLogin() { return KSVLogin(); }

int32_t KSVLoginToFirstServer(KSVProgressCallback progress, intptr_t user) {
  KSVServerEntry entries[4];
  // Searches for 4 seconds over 12 ports, 50 apart, for at most 4 servers. A count of zero or an
  // error both become -1.
  const int32_t found = KSVGetServerList(entries, 4, 4, progress, 12, 50, user);
  if (found <= 0) return -1;
  KSVSetServer(&entries[0]);
  return KSVLogin();
}

// Sends a request of `action` with `raw` bytes of payload and gives back
// the answer code, and the answer value in *value when given.
static int32_t SendSimple(int32_t action, uint32_t headerValue, int32_t clearRef, const void *raw, int32_t rawLength,
                          int32_t *value) {
  KSVReqHeader header;
  KSVFillSimpleHeader(&header, 0, action, headerValue);
  // clearRef zeroes the reference word that KSVFillSimpleHeader filled; only the user-name query
  // asks for it.
  if (clearRef) KSVReqPut32(&header, KSV_HDR_REF, 0);
  KSVRequest *block = KSVInitNewReq(&header);
  if (block == nullptr) return KSV_ERR_NO_BLOCK;
  // A payload that does not fit gives General bad-size, and the block is destroyed on every path
  // out.
  if (rawLength > 0 && KSVAppendRAWData2Req(block, raw, rawLength) == nullptr) {
    KSVDestroyReq(block);
    return NV3_ERR_GEN_BAD_SIZE;
  }
  const int32_t code = KSVProcessReq(block);
  // The answer value is read whatever the code, so *value can hold a failed answer's value;
  // callers check the code first.
  if (value != nullptr) *value = int32_t(KSVReqGet32(block, KSV_HDR_ANSWER_VALUE));
  KSVDestroyReq(block);
  return code;
}

// The answer code itself is the result: KSV_NO_USER_NAME_NEEDED (2) means no name must be given.
int32_t KSVNeedsUserName() { return SendSimple(KSV_ACTION_NEED_USER_NAME, 0, 1, nullptr, 0, nullptr); }

int32_t KSVAuthenticateUser(const char *userName, const char *password, int32_t *value) {
  if (userName == nullptr || password == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The payload is 56 bytes, 40 of name then 16 of password, both copied at full size: the
  // caller's buffers must hold at least that many bytes.
  uint8_t payload[KSV_USER_NAME_SIZE + KSV_PASSWORD_SIZE];
  std::memcpy(payload, userName, KSV_USER_NAME_SIZE);
  // A name starting with '*' is replaced by the host's administrator name, padded with spaces to
  // 40 bytes; a host that writes nothing gives 40 spaces.
  if (userName[0] == '*') {
    // The host's text may come without its NUL: at most 40 bytes of it
    // count, so the name never runs into the password.
    char admin[kAdminBufferSize] = {};
    KSVCallHost(KSV_HOST_TEXT, KSV_ACTION_AUTHENTICATE, intptr_t(KSVFourCC('A', 'D', 'M', 'I')), intptr_t(admin),
                kAdminBufferSize);
    const size_t length = strnlen(admin, KSV_USER_NAME_SIZE);
    std::memset(payload, ' ', KSV_USER_NAME_SIZE);
    std::memcpy(payload, admin, length);
  }
  std::memcpy(payload + KSV_USER_NAME_SIZE, password, KSV_PASSWORD_SIZE);
  int32_t answerValue = 0;
  const int32_t code = SendSimple(KSV_ACTION_AUTHENTICATE, 0, 0, payload, sizeof payload, &answerValue);
  // *value is written only on code 0, so a failed authentication leaves the caller's value as it
  // was.
  if (code != 0) return code;
  if (value != nullptr) *value = answerValue;
  return 0;
}

int32_t KSVAuthenticateServer(const char *text) {
  if (text == nullptr) return NV3_ERR_GEN_BAD_ARGUMENT;
  // The text goes without its NUL, strlen bytes of it; an empty text sends no payload.
  return SendSimple(KSV_ACTION_AUTHENTICATE_SERVER, 0, 0, text, int32_t(std::strlen(text)), nullptr);
}

int32_t KSVLogout() {
  KSVSession *session = KSVGetSession();
  // The login value goes in the header's value word, and is 0 without a session.
  const uint32_t loginValue = session != nullptr ? session->loginValue : 0;
  const int32_t code = SendSimple(KSV_ACTION_LOGOUT, loginValue, 0, nullptr, 0, nullptr);
  if (code < 0) KSVReport(code, KSVFourCC('L', 'O', 'U', 'T'), 0);
  // Whatever the answer, the session is over for this client.
  if (session != nullptr) session->loginValue = 0;
  // An in-process session has no connection to close and returns the answer code. Over the network
  // the result is XNETDisconnect's, not the logout request's.
  if (session != nullptr && session->protocolMode == 1) return code;
  if (XNETLogout(nullptr) >= 0) XNETCloseSession(nullptr, 1);
  return XNETDisconnect(nullptr);
}
