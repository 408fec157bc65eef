// The stand-in server's router: a request's header read once and its answerers asked in turn.

#include "hosttest/mgmt_router.h"

#include <memory>
#include <mutex>
#include <new>

#include "hosttest/mgmt_server.h"

typedef std::vector<MGAnswerer> Chain;

// The chain is never changed in place: an answerer added makes a new one,
// so a request takes the current chain with one reference count under the
// lock and runs it without.
struct MGRouter {
  std::mutex lock;
  std::shared_ptr<const Chain> chain = std::make_shared<const Chain>();
};

MGRouter *MGRouterNew() {
  try {
    return new MGRouter();
  } catch (...) {
    return nullptr;
  }
}

void MGRouterFree(MGRouter *router) { delete router; }

ErrorCode MGRouterAdd(MGRouter *router, MGAnswerer answerer) {
  if (router == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  try {
    std::lock_guard<std::mutex> hold(router->lock);
    auto longer = std::make_shared<Chain>(*router->chain);
    longer->push_back(std::move(answerer));
    router->chain = std::move(longer);
  } catch (...) {
    return NV3_ERR_GEN_NO_MEMORY;
  }
  return 0;
}

ErrorCode MGRouterAnswer(MGRouter *router, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
  if (router == nullptr || answer == nullptr) return NV3_ERR_GEN_NULL_RECORD;
  MGWHeader header;
  if (MGWReadHeader(request, length, &header) != 0) return NV3_ERR_GEN_BAD_ARGUMENT;
  std::shared_ptr<const Chain> chain;
  {
    std::lock_guard<std::mutex> hold(router->lock);
    chain = router->chain;
  }
  for (const MGAnswerer &answerer : *chain) {
    const ErrorCode r = answerer(header, request, length, answer);
    if (r != MG_NOT_MINE) return r;
  }
  return MG_BAD_REQUEST;
}

void MGRouterInstall(MGSServer *server, MGRouter *router, MGPPacking packing) {
  if (server == nullptr) return;
  MGSSetRequestHandler(server, MGPHandler(
                                   [router](const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
                                     return MGRouterAnswer(router, request, length, answer);
                                   },
                                   packing));
}

MGAnswerer MGLoginAnswerer(MGSServer *server) {
  return [server](const MGWHeader &, const uint8_t *request, int32_t length, std::vector<uint8_t> *answer) {
    const ErrorCode r = MGSAnswerLoginRequest(server, request, length, answer);
    return r == NV3_ERR_GEN_BAD_ARGUMENT ? MG_NOT_MINE : r;
  };
}
