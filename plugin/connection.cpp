#include "plugin/connection.h"

#include "plugin/status.h"

// The client library does not export its session calls yet: every entry is
// null until it does.
static const ExtLibraryCalls kOwnLibrary = {};
static ExtLibraryCalls gLibrary = kOwnLibrary;

static int32_t gClientType = 0;

// What the plug-in asks of the library at start: the server kind of this
// system's servers, and the start flags it always passes.
static constexpr int32_t kServerKind = 2;
static constexpr int32_t kStartFlags = 2;

void ExtSetClientType(int32_t type) { gClientType = type; }
int32_t ExtClientType() { return gClientType; }

void ExtGetVersion(int32_t *value) {
  uint32_t v = EXT_VERSION;
  *value = int32_t((v >> 16) * 10000 + ((v >> 12) & 15) * 1000 + ((v >> 8) & 15) * 100 + (v & 255));
}

void ExtSetLibraryCalls(const ExtLibraryCalls *calls) { gLibrary = calls != nullptr ? *calls : kOwnLibrary; }

void ExtOpenLibrary(int32_t *status) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.extOpenServices == nullptr || lib.extCloseServices == nullptr || lib.init == nullptr ||
      lib.start == nullptr) {
    *status = EXT_ERR_NOT_BUILT;
    return;
  }
  // A library of another version may lay out its records otherwise: none of
  // its calls is trusted beyond closing what it just opened.
  if (lib.extOpenServices(0) != EXT_VERSION) {
    lib.extCloseServices();
    *status = EXT_ERR_LIBRARY_VERSION;
    return;
  }
  lib.init(nullptr); // no callback of ours: the library's default serves
  int32_t started = lib.start(kServerKind, 0, kStartFlags);
  *status = started < 0 ? started : EXT_OK;
}

void ExtCloseLibrary(int32_t *status) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.end == nullptr || lib.extCloseServices == nullptr) {
    *status = EXT_ERR_NOT_BUILT;
    return;
  }
  lib.end();
  *status = lib.extCloseServices();
}

// The library's other session calls are not part of this build yet: these
// workers answer EXT_ERR_NOT_BUILT and touch nothing.
void ExtGetServerList(int32_t *count, char *, int32_t, int32_t *, int32_t *, int32_t *, int32_t) {
  *count = EXT_ERR_NOT_BUILT;
}
void ExtLoginUser(int32_t *status, const char *, const char *, int32_t, int32_t, int32_t) {
  *status = EXT_ERR_NOT_BUILT;
}
void ExtLogoutUser(int32_t *status) { *status = EXT_ERR_NOT_BUILT; }
