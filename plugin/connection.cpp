#include "plugin/connection.h"

#include "plugin/status.h"

namespace {
int32_t gClientType = 0;
}

void ExtSetClientType(int32_t type) { gClientType = type; }
int32_t ExtClientType() { return gClientType; }

void ExtGetVersion(int32_t *value) {
  uint32_t v = EXT_VERSION;
  *value = int32_t((v >> 16) * 10000 + ((v >> 12) & 15) * 1000 + ((v >> 8) & 15) * 100 + (v & 255));
}

// The client library's session calls are not part of this build yet: these
// workers answer EXT_ERR_NOT_BUILT and touch nothing.
void ExtOpenLibrary(int32_t *status) { *status = EXT_ERR_NOT_BUILT; }
void ExtCloseLibrary(int32_t *status) { *status = EXT_ERR_NOT_BUILT; }
void ExtGetServerList(int32_t *count, char *, int32_t, int32_t *, int32_t *, int32_t *, int32_t) {
  *count = EXT_ERR_NOT_BUILT;
}
void ExtLoginUser(int32_t *status, const char *, const char *, int32_t, int32_t, int32_t) {
  *status = EXT_ERR_NOT_BUILT;
}
void ExtLogoutUser(int32_t *status) { *status = EXT_ERR_NOT_BUILT; }
