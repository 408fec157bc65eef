// The stand-in management server's router: a request handler that reads a
// request's header once and asks its answerers in turn.
//
// Every answerer of the stand-in (the record store, the scans, the
// documents, the notes, the service operations, the login-time requests)
// is an MGAnswerer: it takes the decoded header and the request's bytes as
// they came, and either answers (0 with the whole answer packet, or a
// negative code that the server sends as a one-word answer) or says
// MG_NOT_MINE and leaves the answer untouched. The first answerer that
// does not say MG_NOT_MINE answers the request. Add the answerers of an
// area with one line each:
//
//   MGRouterAdd(router, MGLoginAnswerer(server));
//   MGRouterAdd(router, MGDAnswerer(store));
//   MGRouterAdd(router, MGNAnswerer(notes)); // and so on
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "hosttest/mgmt_packets.h"
#include "hosttest/mgmt_wire.h"
#include "toolkit/foundation/errors.h"

// The answerers' result for a request that is not theirs.
constexpr ErrorCode MG_NOT_MINE = 1;
// The code the server refuses a request it cannot serve with: no answerer
// takes it, or its lengths or counts do not hold together (the store's
// answers use it too, for those and for no such key number).
constexpr int32_t MG_BAD_REQUEST = -1003;

// One answerer: `header` is what MGWReadHeader read from the `length`
// bytes at `request` (so there are at least MGW_HEADER_SIZE of them).
typedef std::function<ErrorCode(const MGWHeader &header, const uint8_t *request, int32_t length,
                                std::vector<uint8_t> *answer)>
    MGAnswerer;

// How one area of the stand-in (the record store, the scans, ...) answers a
// request whose header is read: as an MGAnswerer, over the area's state.
template <typename State>
using MGAreaAnswer = ErrorCode (*)(State *state, const MGWHeader &header, const uint8_t *request, int32_t length,
                                   std::vector<uint8_t> *answer);

// The area as one of a router's answerers: `answer` over `state`, which
// must outlive the answerer.
template <typename State> MGAnswerer MGAreaAnswerer(State *state, std::type_identity_t<MGAreaAnswer<State>> answer) {
  return [state, answer](const MGWHeader &header, const uint8_t *request, int32_t length, std::vector<uint8_t> *out) {
    return answer(state, header, request, length, out);
  };
}

// The area's answer to the `length` bytes of a whole request, its header
// read first: `answer`'s result; `nullCode` for a null state, request or
// answer; `shortCode` for bytes shorter than a header (no answer made).
template <typename State>
ErrorCode MGAreaAnswerBytes(State *state, std::type_identity_t<MGAreaAnswer<State>> answer, const uint8_t *request,
                            int32_t length, std::vector<uint8_t> *out, ErrorCode nullCode, ErrorCode shortCode) {
  if (state == nullptr || request == nullptr || out == nullptr) return nullCode;
  MGWHeader header;
  if (MGWReadHeader(request, length, &header) != 0) return shortCode;
  return answer(state, header, request, length, out);
}

struct MGRouter;
struct MGSServer;

// A new empty router (freed by MGRouterFree once no server uses it); null
// when no memory.
MGRouter *MGRouterNew();
// Frees the router and its answerers. Null is ignored.
void MGRouterFree(MGRouter *router);
// Appends an answerer to the chain; safe while a server uses the router
// (a request already being answered keeps the chain it started with). 0;
// General 33 for a null router; General 2 when no memory.
ErrorCode MGRouterAdd(MGRouter *router, MGAnswerer answerer);
// Runs the chain for one request: the answering answerer's result (0 with
// *answer); MG_BAD_REQUEST when none takes it; General 4 for a request
// shorter than its header (no answerer sees it); General 33 for a null
// router or answer. A negative result is what the server sends as a
// one-word answer.
ErrorCode MGRouterAnswer(MGRouter *router, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer);
// Makes the router the server's request handler behind each session's
// packet conversation (MGPHandler): chunked requests reach the answerers
// whole, answers longer than one packet go in packets, first packets go
// packed as `packing` says. Safe while sessions run: a session's
// conversation outlives a handler put in its place. Nothing for a null
// server.
void MGRouterInstall(MGSServer *server, MGRouter *router, MGPPacking packing = MGP_PACK_DEFAULT);
// The login-time answerer: MGSAnswerLoginRequest for the user-name
// question, the authentications and the logout; MG_NOT_MINE for every
// other request. The server must outlive the answerer.
MGAnswerer MGLoginAnswerer(MGSServer *server);
