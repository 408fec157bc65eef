// How the demo's client meets the cipher of a stand-in server, and why a
// login to one failed.
//
// The plug-in's client library keys its session itself: the key text is its
// stem followed by its client number (0 here), unless its configuration
// turns the cipher off (flag 0x400). The demo reaches the library through
// the library's own exports, which come loaded with the plug-in:
//   - no cipher: the configuration flag, so the library's own session runs
//     in the clear;
//   - another key: the library cannot take one, so the demo switches it to
//     its in-process protocol and carries the session itself, over an XNet
//     client of its own keyed with that text. The library still builds every
//     request and reads every answer; only the carrying changes hands.
//
// A server refuses a session whose opening it cannot read (its two marks
// come out wrong under its key) with the answer {General 4, 0, 0}, and a
// client with another cipher reads that answer as a number without meaning
// (the status, or the session id when the status comes out 0 or more); when
// both come out 0 or more it goes on to the login packet and finds the
// connection closed. DPLoginCause names the cause.
#pragma once

#include <cstdint>
#include <string>

#include "toolkit/foundation/errors.h"

struct DPCipher {
  bool clear = false; // no cipher at all
  std::string key;    // the key text; empty: the client library's own key
};

// The key text the plug-in's client library builds for its session (its
// stem and client number 0). The text is the caller's.
std::string DPLibraryKey();

// True when the demo carries the session itself: a key other than the
// library's own.
bool DPCarriesSession(const DPCipher &cipher);

// After command 1 and before command 4: sets the plug-in's client library
// up for `cipher`; `sessionPort` is the server's session port (P + 1), where
// a session the demo carries goes. 0, also when nothing needs to change;
// General 24 when the library is not loaded or lacks the export needed.
ErrorCode DPApply(const DPCipher &cipher, uint16_t sessionPort);

// After command 5: logs out and closes the session the demo carried, if
// any. Nothing to do otherwise.
void DPEndSession();

// Why a login (command 4) to a stand-in server at 127.0.0.1 `sessionPort`
// ended with `status`, in words, for a person to act on; empty when the
// status tells nothing beyond its own meaning (success among them). The
// text is the caller's.
std::string DPLoginCause(int32_t status, const DPCipher &cipher, int32_t sessionPort);

// What the session-opening step of a client with `clientKey` gives when a
// server with `serverKey` refuses its opening (null key: no cipher on that
// side): the status as the client reads it when negative, else the session
// id as it reads it; when that is 0 or more too, the login goes on and finds
// the connection closed.
int32_t DPRefusalAsRead(const char *serverKey, const char *clientKey);
