// Jobs from both sides. The input is read three ways: as a job request's
// raw part taken apart by the stand-in server; as a whole request packet
// given to the stand-in's service answerer, whose answer must fit one
// packet; and as a job answer whose raw part the client appends to a grow
// buffer, which must end exactly that much longer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/api/request.h"
#include "client/api/service.h"
#include "hosttest/mgmt_service.h"
#include "toolkit/foundation/growbuffer.h"

static void Require(bool holds, const char *rule) {
  if (holds) return;
  std::fprintf(stderr, "service_job: %s\n", rule);
  std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  MGVJob job;
  if (MGVParseJob(data, uint32_t(size), &job) == 0) {
    Require(size >= KSV_JOB_BLOCK_SIZE && job.data.size() == size - KSV_JOB_BLOCK_SIZE, "the data follows the block");
  }

  if (size >= KSV_HEADER_SIZE) {
    MGVState state;
    state.clients[1] = std::vector<uint8_t>(154, 1);
    state.log = "riga\n";
    state.clientStats.assign(2, std::vector<uint8_t>(158, 2));
    state.lie = MGVLie(data[0] % 5);
    std::vector<uint8_t> answer;
    const ErrorCode result = MGVAnswer(&state, data, int32_t(size), &answer);
    if (result == 0) Require(answer.size() >= 38 && answer.size() <= 8192, "an answer fits one packet");

    const uint8_t *raw = nullptr;
    uint32_t rawLength = 0;
    if (KSVAnswerRawPart(data, uint32_t(size), &raw, &rawLength) > 0) {
      GrowBuffer buffer;
      if (BUFInitDefault(&buffer) == 0) {
        BUFAppend(&buffer, "x", 1);
        if (BUFAppend(&buffer, raw, int32_t(rawLength)) >= 0)
          Require(BUFGetLength(&buffer) == int32_t(rawLength) + 1, "the buffer grows by the raw part");
        BUFDispose(&buffer);
      }
    }
  }
  return 0;
}
