// The demo's cipher pairing: keying the client library to a stand-in server, and naming why a login failed.

#include "hosttest/demo_pairing.h"

#include <dlfcn.h>

#include <cstring>

#include "client/api/ksvlink.h"
#include "client/api/lifecycle.h"
#include "client/api/login.h"
#include "client/api/transport.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_wire.h"
#include "hosttest/code_words.h"
#include "platform/byte_io.h"
#include "platform/sockets.h"
#include "plugin/status.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int32_t kConfSize = 36;
constexpr int32_t kInProcessAnswerSize = 16; // what the library hands the login handler

// The session the demo carries for the library: its own XNet client, so
// nothing of the library's network client is touched.
struct Carrier {
  XNetContext context = {};
  std::string key;
  uint16_t port = 0;
  bool started = false;   // XNETClientInit done
  bool connected = false; // XNETConnect done
};
Carrier gCarrier;

void CloseCarrier() {
  if (gCarrier.connected) XNETDisconnect(&gCarrier.context);
  gCarrier.connected = false;
  if (gCarrier.started) {
    XNETClientClose(&gCarrier.context);
    XNETClientTerm(&gCarrier.context);
  }
  gCarrier.started = false;
}

// The library's in-process login: connects, opens the session and logs in
// as the library's network login does, with the demo's key. The answer
// record takes the session number (i16 at 8) and the login value (u32 at
// 12). The session number, or the first negative code.
int32_t CarrierLogin(int32_t clientNumber, int32_t secondNumber, uint32_t, uint32_t clientType, uint32_t version,
                     int32_t, int32_t, const char *computerName, void *answer) {
  CloseCarrier();
  ErrorCode r = XNETClientInit(&gCarrier.context, 4, nullptr, nullptr, 0);
  if (r < 0) return r;
  gCarrier.started = true;
  r = XNETClientOpen(&gCarrier.context, uint16_t(gCarrier.port - 1), "", "", 1);
  if (r == 0) r = XNETSetKey(&gCarrier.context, gCarrier.key.c_str(), -2);
  KSVServerEntry server = {};
  server.address = kLoopback;
  server.port = gCarrier.port;
  if (r == 0) r = XNETSelectServer(&gCarrier.context, &server);
  if (r == 0) r = XNETConnect(&gCarrier.context);
  gCarrier.connected = r == 0;
  uint32_t words[3] = {};
  if (r == 0)
    r = XNETOpenSession(&gCarrier.context, version, uint16_t(clientNumber), uint16_t(secondNumber), clientType,
                        computerName, words);
  if (r >= 0) {
    const ErrorCode login = XNETLogin(&gCarrier.context, "", "");
    if (login < 0) r = login;
  }
  if (r < 0) {
    CloseCarrier();
    return r;
  }
  auto *record = static_cast<uint8_t *>(answer);
  std::memset(record, 0, kInProcessAnswerSize);
  const uint32_t sessionNumber = r > 0 ? words[2] : 0;
  BIOPutLE16(record + 8, uint16_t(sessionNumber));
  BIOPutLE32(record + 12, r > 0 ? words[1] : 0);
  return int32_t(int16_t(sessionNumber));
}

// The library's in-process request: one exchange on the carried session.
// An answer shorter than the transport words is refused as the library's
// network path refuses it, and the area behind the answer is cleared so the
// library never reads an earlier answer's bytes as this one's.
int32_t CarrierRequest(const void *packet, int32_t length, void *answer, int32_t capacity) {
  if (!gCarrier.connected) return NV3_ERR_NL_RESET;
  const ErrorCode n =
      XNETSendRequest(&gCarrier.context, packet, length, answer, capacity, XNET_WAIT_REQUEST, XNET_PT_REQUEST, 0);
  if (n < 0) return n;
  if (n < KSV_TRANSPORT_WORDS) return NV3_ERR_XNT_WRONG_LENGTH;
  std::memset(static_cast<uint8_t *>(answer) + n, 0, size_t(capacity - n));
  return n;
}

// How the demo's client runs, in words.
std::string ClientSide(const DPCipher &cipher) {
  if (cipher.clear) return "the demo runs without the cipher (--clear)";
  if (DPCarriesSession(cipher)) return "the demo enciphers with the key given to --key";
  return "the demo enciphers with the client library's own key";
}

} // namespace

std::string DPLibraryKey() { return std::string(KSV_SESSION_KEY_STEM) + "0"; }

bool DPCarriesSession(const DPCipher &cipher) {
  return !cipher.clear && !cipher.key.empty() && cipher.key != DPLibraryKey();
}

ErrorCode DPApply(const DPCipher &cipher, uint16_t sessionPort) {
  if (!cipher.clear && !DPCarriesSession(cipher)) return 0;
  // The plug-in loaded the library; this only finds it again.
  void *library = dlopen("libksvlink.so", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return NV3_ERR_GEN_NOT_SET_UP;
  ErrorCode r = NV3_ERR_GEN_NOT_SET_UP;
  if (cipher.clear) {
    auto get = reinterpret_cast<int32_t (*)(void *, int32_t)>(dlsym(library, "KSVClientGetConfPGM"));
    auto set = reinterpret_cast<int32_t (*)(void *, int32_t)>(dlsym(library, "KSVClientSetConfPGM"));
    uint8_t conf[kConfSize] = {};
    if (get != nullptr && set != nullptr && get(conf, kConfSize) == 0) {
      BIOPutLE16(conf + KSV_CONF_FLAGS, uint16_t(BIOGetLE16(conf + KSV_CONF_FLAGS) | KSV_CONF_FLAG_NO_KEY));
      r = set(conf, kConfSize);
    }
  } else {
    auto setProtocol = reinterpret_cast<int32_t (*)(int32_t, KSVLoginHandler, KSVRequestHandler)>(
        dlsym(library, "KSVClientSetProtocol"));
    if (setProtocol != nullptr) {
      gCarrier.key = cipher.key;
      gCarrier.port = sessionPort;
      r = setProtocol(1, CarrierLogin, CarrierRequest);
    }
  }
  dlclose(library);
  return r < 0 ? r : 0;
}

void DPEndSession() {
  if (gCarrier.connected && XNETLogout(&gCarrier.context) >= 0) XNETCloseSession(&gCarrier.context, 1);
  CloseCarrier();
}

int32_t DPRefusalAsRead(const char *serverKey, const char *clientKey) {
  uint8_t payload[XNET_OPEN_ANSWER_SIZE];
  const XNetOpenAnswer refusal = {NV3_ERR_GEN_BAD_ARGUMENT, 0, 0};
  XNETPutOpenAnswer(payload, sizeof payload, &refusal);
  TEAKey key;
  if (serverKey != nullptr && TEASetKey(&key, serverKey, int32_t(strnlen(serverKey, TEA_KEY_SIZE))) == 0)
    XNETEncipherPayload(payload, sizeof payload, &key);
  if (clientKey != nullptr && TEASetKey(&key, clientKey, int32_t(strnlen(clientKey, TEA_KEY_SIZE))) == 0)
    XNETDecipherPayload(payload, sizeof payload, &key);
  // The open step gives the status when it is negative, else the session id.
  XNetOpenAnswer read = {};
  XNETGetOpenAnswer(payload, sizeof payload, &read);
  return read.status < 0 ? read.status : int32_t(read.sessionId);
}

std::string DPLoginCause(int32_t status, const DPCipher &cipher, int32_t sessionPort) {
  if (status >= 0) return "";
  const std::string port = std::to_string(sessionPort);
  if (status == -PL_WSAECONNREFUSED)
    return "nothing listens on 127.0.0.1 port " + port + ": start the server first (zelkoserver --port P serves " +
           "sessions on P+1), or give --connect the base port it printed";
  if (status == EXT_ERR_AUTHENTICATION) return "the server does not know the user \"demo\" with password \"demo\"";
  if (status == NV3_ERR_NL_TIMEOUT) return "the server on port " + port + " did not answer in time";

  // The refusals a client with this cipher would read from the stand-in
  // servers it can know: one without the cipher, one with the library's key.
  const std::string library = DPLibraryKey();
  const char *own = cipher.clear ? nullptr : DPCarriesSession(cipher) ? cipher.key.c_str() : library.c_str();
  // A refusal read as 0 or more lets the login go on to find the
  // connection closed: that case is told by the closed connection below.
  if (own != nullptr && status == DPRefusalAsRead(nullptr, own))
    return "the server runs without the cipher (zelkoserver --clear) and " + ClientSide(cipher) +
           ": start the demo with --clear as well";
  if (DPCarriesSession(cipher) || cipher.clear) {
    if (status == DPRefusalAsRead(library.c_str(), own))
      return "the server enciphers with the client library's own key (zelkoserver without --key and --clear) and " +
             ClientSide(cipher) + ": start the demo without " + (cipher.clear ? "--clear" : "--key");
  }
  const CWMeaning meaning = CWLookup(status, CW_COMMAND);
  if (!meaning.known || status == NV3_ERR_NL_RESET || status == NV3_ERR_XNT_SHORT_PAYLOAD) {
    return std::string(meaning.known ? "the server closed the session at once, as a server does with a session "
                                       "it cannot read"
                                     : "the answer to the session's opening could not be read") +
           ": most likely the server runs with another key (zelkoserver --key TEXT) or another cipher setting, and " +
           ClientSide(cipher) + "; give the demo the same --key TEXT or --clear as the server";
  }
  return "";
}
