// Finding the management servers, choosing one, logging the client in and
// out, and authenticating a user.
//
// Design note.
//
// States (the routine that makes each move):
//
//   discovered --KSVSetServer--> server chosen --KSVInternalLogin--> session open
//   session open --KSVAuthenticateUser--> user known (optional)
//   session open / user known --KSVLogout--> disconnected
//
// Invariants:
//   1. Every login starts a new request count: the first request after it
//      carries sequence number 1, whatever the session before it did.
//   2. The cipher of a login is the one its configuration asks for: with
//      the no-key flag the key is cleared, so a key from an earlier login
//      never stays active.
//   3. CLOSE_SESSION follows LOGOUT only when the logout succeeded; the
//      connection is closed in every case.
//   4. Texts from the host (the administrator's name) are bounded before
//      they are used.
//   5. A login that fails after connecting closes the session and status
//      connections it made, and a login over a session still open closes
//      that one first: no path out of a login leaves a socket behind.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"
#include "toolkit/foundation/errors.h"

// The ten letters the session key starts with; the server holds the same.
constexpr char KSV_SESSION_KEY_STEM[] = "Vorteklian";
// Room for the key text: the stem, a signed 32-bit number and the NUL.
constexpr int32_t KSV_SESSION_KEY_ROOM = 24;
// The sizes of the user name and the password that authentication sends.
constexpr int32_t KSV_USER_NAME_SIZE = 40;
constexpr int32_t KSV_PASSWORD_SIZE = 16;
// What KSVNeedsUserName answers when no user needs to be named.
constexpr int32_t KSV_NO_USER_NAME_NEEDED = 2;
// Actions of the login-time requests.
constexpr int32_t KSV_ACTION_LOGOUT = 39;
constexpr int32_t KSV_ACTION_AUTHENTICATE = 48;
constexpr int32_t KSV_ACTION_NEED_USER_NAME = 49;
constexpr int32_t KSV_ACTION_AUTHENTICATE_SERVER = 85;

// Writes the session key text for `clientNumber` (the stem, then the number
// in decimal) into `text` (`size` bytes, NUL-ended): its length; General 4
// for a null text or a size under KSV_SESSION_KEY_ROOM.
ErrorCode KSVSessionKeyText(int32_t clientNumber, char *text, int32_t size);

// Hands the session key text (`length` bytes; null text: no key, the
// cipher off) to the network layer: XNETSetKey's result. A refusal is
// reported to the host as (13, 0, code, 'NTKY', 0); the caller goes on.
ErrorCode KSVApplySessionKey(const char *text, int32_t length);

// Sets the installation's client number and second number, which KSVLogin
// and KSVExtLogin pass on (each sent as 16 bits). 0.
ErrorCode KSVSetInstallationNumbers(int32_t clientNumber, int32_t secondNumber);
