// The stand-in server's areas as the router sees them: every area answers a
// request alike through its own entry point and as one of a router's
// answerers, and its entry point refuses a null argument and a request
// shorter than a header with the code its header names, answering nothing.
#include "hosttest/mgmt_router.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client/api/action_codes.h"
#include "hosttest/mgmt_full.h"
#include "platform/byte_io.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// A request of the header alone in wire order: the target at 50, the
// action at 60, the value at 66, the detail row count at 80, the used
// length at 118 and the two marks.
Bytes Request(uint16_t action, uint32_t target, uint32_t value, uint16_t detailRows = 0) {
  Bytes request(MGW_HEADER_SIZE, 0);
  BIOPutBE32(&request[50], target);
  BIOPutBE16(&request[60], action);
  BIOPutBE32(&request[66], value);
  BIOPutBE16(&request[80], detailRows);
  BIOPutBE16(&request[112], 8);
  BIOPutBE32(&request[118], uint32_t(MGW_HEADER_SIZE));
  BIOPutBE16(&request[224], 32);
  return request;
}

// One area: its entry point over a request's bytes, its answerer, and the
// codes its entry point gives a null argument and a short request.
struct Area {
  const char *name;
  std::function<ErrorCode(const uint8_t *, int32_t, Bytes *)> answer;
  MGAnswerer answerer;
  ErrorCode nullCode;
  ErrorCode shortCode;
};

TEST(MgmtRouter, EachAreaAnswersAlikeOnItsOwnAndAsARoutersAnswerer) {
  MGDStore *store = nullptr;
  ASSERT_EQ(MGDStoreNew(&store), 0);
  ASSERT_EQ(MGDAddSamples(store), 0);
  MGCState *scans = nullptr;
  ASSERT_EQ(MGCNew(MGFStoreSource(store), &scans), 0);
  MGMStore *documents = nullptr;
  ASSERT_EQ(MGMNew(&documents), 0);
  MGNState notes;
  MGVState service;
  service.clientNumber = 17;

  const Area areas[] = {
      {"records", [&](const uint8_t *r, int32_t n, Bytes *a) { return MGDAnswer(store, r, n, a); }, MGDAnswerer(store),
       NV3_ERR_GEN_NULL_RECORD, NV3_ERR_GEN_BAD_SIZE},
      {"scans", [&](const uint8_t *r, int32_t n, Bytes *a) { return MGCAnswer(scans, r, n, a); }, MGCAnswerer(scans),
       NV3_ERR_GEN_BAD_ARGUMENT, NV3_ERR_GEN_BAD_ARGUMENT},
      {"documents", [&](const uint8_t *r, int32_t n, Bytes *a) { return MGMAnswer(documents, r, n, a); },
       MGMAnswerer(documents), NV3_ERR_GEN_BAD_ARGUMENT, MG_NOT_MINE},
      {"notes", [&](const uint8_t *r, int32_t n, Bytes *a) { return MGNAnswer(&notes, r, n, a); }, MGNAnswerer(&notes),
       NV3_ERR_GEN_BAD_ARGUMENT, MG_NOT_MINE},
      {"service", [&](const uint8_t *r, int32_t n, Bytes *a) { return MGVAnswer(&service, r, n, a); },
       MGVAnswerer(&service), NV3_ERR_GEN_BAD_ARGUMENT, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  // At least one request that each area answers (none of them changes what
  // a second asking would get), and one that none does.
  const Bytes requests[] = {
      Request(KSV_DB_READ, BIOFourCC("DBAD"), 2),
      Request(KSV_SCAN_CLOSE, BIOFourCC("DBAD"), 99),
      Request(MGM_ACTION_CHECK, BIOFourCC("DBMG"), 0, 1), // malformed: refused with General 18 in the answer
      Request(KSV_GET_CMMNDATA, BIOFourCC("CMMN"), 0),
      Request(KSV_CLIENT_NUM, 0, 0),
      Request(KSV_GET_DBLIST, 0, 0),
  };

  for (const Area &area : areas) {
    SCOPED_TRACE(area.name);
    const Bytes untouched = {0xEE};
    const Bytes whole = requests[0];
    Bytes answer = untouched;
    EXPECT_EQ(area.answer(nullptr, MGW_HEADER_SIZE, &answer), area.nullCode);
    EXPECT_EQ(area.answer(whole.data(), int32_t(whole.size()), nullptr), area.nullCode);
    EXPECT_EQ(area.answer(whole.data(), MGW_HEADER_SIZE - 1, &answer), area.shortCode);
    EXPECT_EQ(answer, untouched);

    MGRouter *router = MGRouterNew();
    ASSERT_NE(router, nullptr);
    ASSERT_EQ(MGRouterAdd(router, area.answerer), 0);
    int32_t answered = 0;
    for (const Bytes &request : requests) {
      SCOPED_TRACE(BIOGetBE16(&request[60]));
      Bytes own = untouched, routed = untouched;
      const ErrorCode result = area.answer(request.data(), int32_t(request.size()), &own);
      const ErrorCode viaRouter = MGRouterAnswer(router, request.data(), int32_t(request.size()), &routed);
      EXPECT_EQ(viaRouter, result == MG_NOT_MINE ? MG_BAD_REQUEST : result);
      EXPECT_EQ(routed, own);
      answered += result == 0 && own != untouched ? 1 : 0;
    }
    EXPECT_GE(answered, 1); // the comparison saw the area answer
    MGRouterFree(router);
  }

  MGMFree(documents);
  MGCFree(scans);
  MGDStoreFree(store);
}

} // namespace
