// A check the stand-in store's fuzz targets run after their requests: each
// key index of the sample databases of companies 1 and 2 holds every record
// once, names only records that exist, and orders equal keys by id. A
// broken index stops the run.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "hosttest/mgmt_records.h"
#include "platform/byte_io.h"

inline void TrapUnlessTheKeyIndexesFollowTheRecords(MGDStore *store) {
  for (int32_t company = 1; company <= 2; ++company)
    for (const uint32_t database : {BIOFourCC("DBAD"), BIOFourCC("DBAC")})
      for (int32_t keyNumber = 1;; ++keyNumber) {
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> walk;
        const ErrorCode walked =
            MGDEachKey(store, company, database, keyNumber,
                       [&walk](uint32_t id, const std::vector<uint8_t> &key) { walk.emplace_back(id, key); });
        if (walked != 0) break;
        if (int32_t(walk.size()) != MGDCount(store, company, database)) __builtin_trap();
        std::vector<uint8_t> record;
        for (size_t n = 0; n < walk.size(); ++n) {
          if (MGDGet(store, company, database, walk[n].first, &record) != 0) __builtin_trap();
          if (n > 0 && walk[n].second == walk[n - 1].second && walk[n].first <= walk[n - 1].first) __builtin_trap();
        }
      }
}
