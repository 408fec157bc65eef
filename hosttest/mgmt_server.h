// The stand-in management server's base: our own XNet server side on a free
// loopback port, answering open, login, logout and close itself and handing
// every request to a handler that the test scripts.
//
// A handler gets the deciphered request payload and fills the answer bytes
// (at most 8192). Its result decides: 0 or more sends the answer; a negative
// result sends that code as a one-word answer instead, so a client never
// waits for an answer that does not come.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/foundation/errors.h"

typedef std::function<ErrorCode(const uint8_t *request, int32_t length, std::vector<uint8_t> *answer)>
    MGSRequestHandler;

struct MGSOptions {
  // The discovery texts: those of the server kind (see MGSDiscoveryTexts)
  // where no text of its own is given. 2 is the kind the plug-in's client
  // starts with.
  int32_t serverKind = 2;
  const char *probe = nullptr;
  const char *signature = nullptr;
  const char *description = "stand-in server";
  uint16_t replyValue = 0;
  const char *key = nullptr; // cipher key text; null: cipher off
  uint16_t basePort = 0;     // P; 0: the first free ports found
  // The login-time requests that MGSAnswerLoginRequest answers: the code of
  // the user-name question (2: none needed), and the one user it accepts
  // (blank-padded to 40 and 16 bytes when compared) with the value it gives.
  int32_t needsUserName = 2;
  const char *userName = "";
  const char *password = "";
  int32_t userValue = 1;
  int32_t logoutWord = 0; // the word LOGOUT is answered with
};
// The answer code of an authentication that names an unknown user or a
// wrong password: negative, as every refusal the server answers, so that a
// client reading the sign alone never takes it for a login.
constexpr int32_t MGS_USER_REFUSED = -1006;

struct MGSServer;

// The probe a client of `serverKind` sends and the signature it looks for,
// as the client library's opener chooses them: kind 4
// "Quorl476MasterQuery_win" and "Quorl476Here_win", kind 2
// "Zelko176MasterQuery" and "Zelko176Here", any other kind
// "DefaultMasterQuery" and "DefaultHere". Static texts.
void MGSDiscoveryTexts(int32_t serverKind, const char **probe, const char **signature);

// Starts a server on the options' base port, or on the first free ports
// found (UDP P, TCP P+1, status P+2). Its UDP responder answers the probe of
// its discovery texts with the discovery reply. Its XNet context is its own, never the
// process's default one. An open request whose two marks are wrong (read
// with another key than the client's) is refused with General 4. 0 and
// *server (freed by MGSStop), General 2, NL 6 when no free ports were found,
// or the open's error for a given base port.
ErrorCode MGSStart(const MGSOptions &options, MGSServer **server);
// Stops the server, closes its ports and frees it. 0; General 33 for null.
ErrorCode MGSStop(MGSServer *server);
// The base port P (discovery); sessions use P+1 and the status channel P+2.
uint16_t MGSBasePort(const MGSServer *server);
// Replaces the request handler (an empty one answers every request with no
// bytes). Safe while sessions run; the next request sees the new handler.
void MGSSetRequestHandler(MGSServer *server, MGSRequestHandler handler);
// Answers the login-time requests as the options say: the user-name
// question (action 49 with REF 0), the authentication (refused with MGS_USER_REFUSED unless the
// 56 bytes match), the server authentication and the logout (code 0). The
// answer is the 38 transport bytes. 0; General 4 for a request shorter than
// its header or of another action (no answer made).
ErrorCode MGSAnswerLoginRequest(MGSServer *server, const uint8_t *request, int32_t length,
                                std::vector<uint8_t> *answer);
// While a request handler runs: sets the two progress words that the status
// channel reports for the handler's session. Nothing on any other thread.
void MGSReportProgress(int32_t first, int32_t second);
// While a request handler runs: the XNet session id of the handler's
// session (from 1, unique among the sessions open at once). 0 on any other
// thread.
int32_t MGSHandledSessionId();
// While a request handler runs: the place where the handler keeps what it
// knows of the handler's session between its requests (the packets of a
// request or an answer still under way). Empty when the session opens; let
// go when it ends. Null on any other thread, and for a session whose place
// could not be had (no memory).
std::shared_ptr<void> *MGSSessionData();
// While a request handler runs: drops the handler's connection, as a server
// that goes away in the middle of a request. Nothing on any other thread.
void MGSDropConnection();
// How many sessions were opened, refused, logged in, logged out and closed
// so far, and how many requests came.
struct MGSCounts {
  int32_t opened, loggedIn, loggedOut, closed, requests, refused;
};
MGSCounts MGSGetCounts(MGSServer *server);
// How many sessions hold a slot of the server's XNet side right now (from
// the accept of their connection until their dispatcher has let go of it).
// 0 for null.
int32_t MGSSessionsInUse(MGSServer *server);
