// A saved Small DB as a disk gives it, read in both byte orders: the load
// refuses what does not fit its chunks, and a store that loads can be walked
// whole, saved and loaded again with the same blocks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tests/fuzz/storage_fuzz_drive.h"
#include "toolkit/storage/small_db.h"

namespace {

void Walk(SDBDatabase *db, int32_t folder, int depth) {
  if (depth > 300) FuzzFail(__LINE__, nullptr, 0);
  SDBFolderIterator it;
  if (SDBFolderIterInit(db, &it, folder, 0) != 0) return;
  while (SDBFolderIterNext(db, &it) == 0) {
    const ErrorCode index = SDBFindBlock(db, it.entry.type, it.entry.id);
    if (index < 1) continue;
    const SDBBlock &b = db->table[index];
    if (b.flags & SDB_FOLDER) Walk(db, index, depth + 1);
    if (b.flags & SDB_LIST) {
      SDBListIterator li;
      if (SDBListIterInit(db, &li, index, 0) != 0) FuzzFail(__LINE__, nullptr, 0);
      uint64_t bytes = 0;
      while (SDBListIterNext(db, &li) == 0)
        bytes += uint64_t(li.keyLength) + uint64_t(li.valueLength);
      if (bytes > b.size) FuzzFail(__LINE__, nullptr, 0);
      SDBListIterEnd(db, &li);
      // Whatever the codes, 256 zero bytes hold a key and a value of length 1.
      static const uint8_t kZeros[256] = {};
      SDBListAdd(db, index, kZeros, 1, kZeros, 1); // grows like any list
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192) return 0; // room for thousands of headers; larger inputs only cost time
  const FAFileSpec spec = FuzzDriveFile("fuzz.sdb", data, size);
  for (int32_t swap : {0, 1}) {
    SDBDatabase db;
    if (SDBInit(&db, 0, 0) != 0) FuzzFail(__LINE__, data, size);
    if (SDBLoadFromChunkFile(&db, &spec, 0, 1 | (swap ? uint32_t(CF_MODE_SWAP) : 0u), swap) == 0) {
      Walk(&db, 0, 0);
      FAFileSpec copy;
      FAMakeSpec(&copy, "C:\\copy.sdb", 1);
      if (SDBSaveToChunkFile(&db, &copy, 0, 0, SDB_SAVE_USED_ONLY) != 0) FuzzFail(__LINE__, data, size);
      SDBDatabase again;
      if (SDBInit(&again, 0, 0) != 0) FuzzFail(__LINE__, data, size);
      if (SDBLoad(&again, &copy, 0) != 0 || again.live != db.live) FuzzFail(__LINE__, data, size);
      SDBDispose(&again);
    }
    SDBDispose(&db);
  }
  return 0;
}
