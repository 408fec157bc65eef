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
#include <vector>

#include "toolkit/foundation/errors.h"

typedef std::function<ErrorCode(const uint8_t *request, int32_t length, std::vector<uint8_t> *answer)>
    MGSRequestHandler;

struct MGSOptions {
  const char *probe = "ZELKO-PROBE";
  const char *signature = "ZELKO-SERVER";
  const char *description = "stand-in server";
  uint16_t replyValue = 0;
  const char *key = nullptr; // cipher key text; null: cipher off
  uint16_t basePort = 0;     // P; 0: the first free ports found
};

struct MGSServer;

// Starts a server on the options' base port, or on the first free ports
// found (UDP P, TCP P+1, status P+2). Its XNet context is its own, never the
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
// While a request handler runs: sets the two progress words that the status
// channel reports for the handler's session. Nothing on any other thread.
void MGSReportProgress(int32_t first, int32_t second);
// How many sessions were opened, refused, logged in, logged out and closed
// so far, and how many requests came.
struct MGSCounts {
  int32_t opened, loggedIn, loggedOut, closed, requests, refused;
};
MGSCounts MGSGetCounts(MGSServer *server);
