// Connection workers: binding the plug-in to the client library and a server, and the plug-in's version.

#include "plugin/connection.h"

#include <cstddef>
#include <cstring>

#include "plugin/keys.h"
#include "plugin/status.h"

// The client library linked into the plug-in.
static const ExtLibraryCalls kOwnLibrary = {
    KSVExtOpenServices,
    KSVExtCloseServices,
    KSVInit,
    KSVStart,
    KSVEnd,
    KSVGetServerList,
    KSVSetCurrentClientType,
    KSVSetServer,
    KSVExtLogin,
    KSVNeedsUserName,
    KSVAuthenticateUser,
    KSVLogout,
    KSVClientSetCurrentAzienda,
    KSVAddMasterDetailEx,
    KSVScanOpen,
    KSVScanArchOpen,
    KSVScanClose,
    KSVScanNext,
    KSVScanArchNext,
    KSVScanLocate,
    KSVScanArchLocate,
    KSVGetRecordFromRecID,
    KSVGetArchFromRecID,
    KSVGetRecDataFromKey,
    KSVGetArchDataFromKey,
    KSVKeyLocateRecSpec,
    KSVKey2RecID,
    KSVPutRecordFromRecID,
    KSVUpdateArch,
    KSVLock,
    KSVUnlock,
    KSVDeleteArc,
    KSVConfirmDOC,
};
static ExtLibraryCalls gLibrary = kOwnLibrary;

static int32_t gClientType = 0;

// The server table the library fills during discovery. Its entries are the
// library's records of fixed layout, read here by offset.
alignas(8) static uint8_t gServerTable[EXT_SERVER_TABLE_SIZE][EXT_SERVER_ENTRY_SIZE];

// Where the plug-in reads and writes a server entry's fields.
static constexpr int32_t kEntryWord4 = 4;
static constexpr int32_t kEntryAddress = 8;
static constexpr int32_t kEntryPort = 12;
static constexpr int32_t kEntryPortAgain = 16;
static constexpr int32_t kEntryProtocol = 28;
static constexpr int32_t kEntryHostName = 32;
static constexpr int32_t kEntryDescription = 64;
static constexpr int32_t kEntryTextSize = 32;

// The discovery the plug-in asks for: seconds, ports probed and their step.
static constexpr int32_t kDiscoverySeconds = 3;
static constexpr int32_t kDiscoveryPorts = 12;
static constexpr int32_t kDiscoveryPortStep = 50;

// The widths the library takes the user name and password in.
static constexpr int32_t kUserNameWidth = 40;
static constexpr int32_t kPasswordWidth = 16;
// What the library's user-name question answers when no user is to be named.
static constexpr int32_t kNoUserNeeded = 2;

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

const ExtLibraryCalls *ExtLibrary() { return &gLibrary; }

void ExtOpenLibrary(int32_t *status) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.extOpenServices == nullptr || lib.extCloseServices == nullptr || lib.init == nullptr ||
      lib.start == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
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
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  lib.end();
  *status = lib.extCloseServices();
}

// The entry's words are in host order, as the library wrote them.
static int32_t EntryWord(const uint8_t *entry, int32_t offset) {
  int32_t v;
  std::memcpy(&v, entry + offset, sizeof v);
  return v;
}
static void SetEntryWord(uint8_t *entry, int32_t offset, int32_t v) { std::memcpy(entry + offset, &v, sizeof v); }

// Appends at most the text field's bytes up to its first NUL: a field that
// fills its room without one ends at the room's end, not in the next field.
static int32_t AppendField(char *slot, int32_t used, int32_t room, const uint8_t *field, int32_t fieldSize) {
  for (int32_t i = 0; i < fieldSize && field[i] != 0 && used < room; i++)
    slot[used++] = char(field[i]);
  return used;
}

// Writes "host - description" into the slot, cut to slotSize - 1 characters
// and NUL-ended.
static void ComposeServerName(char *slot, int32_t slotSize, const uint8_t *entry) {
  int32_t room = slotSize - 1;
  int32_t used = AppendField(slot, 0, room, entry + kEntryHostName, kEntryTextSize);
  used = AppendField(slot, used, room, reinterpret_cast<const uint8_t *>(" - "), 3);
  used = AppendField(slot, used, room, entry + kEntryDescription, kEntryTextSize);
  slot[used] = '\0';
}

void ExtGetServerList(int32_t *count, char *names, int32_t slotSize, int32_t *protocols, int32_t *addresses,
                      int32_t *ports, int32_t maximum) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.getServerList == nullptr) {
    *count = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  std::memset(gServerTable, 0, sizeof gServerTable);
  int32_t found = lib.getServerList(reinterpret_cast<KSVServerEntry *>(gServerTable[0]), EXT_SERVER_TABLE_SIZE,
                                    kDiscoverySeconds, nullptr, kDiscoveryPorts, kDiscoveryPortStep, 0);
  *count = found;
  // The library's count is not trusted beyond the table it was given.
  int32_t n = found < maximum ? found : maximum;
  if (n > EXT_SERVER_TABLE_SIZE) n = EXT_SERVER_TABLE_SIZE;
  for (int32_t i = 0; i < n; i++) {
    const uint8_t *entry = gServerTable[i];
    if (names != nullptr && slotSize > 0) ComposeServerName(names + std::ptrdiff_t(i) * slotSize, slotSize, entry);
    if (protocols != nullptr) protocols[i] = EntryWord(entry, kEntryProtocol);
    if (addresses != nullptr) addresses[i] = EntryWord(entry, kEntryAddress);
    if (ports != nullptr) ports[i] = EntryWord(entry, kEntryPort);
  }
}

void ExtLoginUser(int32_t *status, const char *user, const char *password, int32_t word4, int32_t address,
                  int32_t port) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.setCurrentClientType == nullptr || lib.setServer == nullptr || lib.extLogin == nullptr ||
      lib.needsUserName == nullptr || lib.authenticateUser == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  lib.setCurrentClientType(uint32_t(gClientType));
  alignas(8) uint8_t entry[EXT_SERVER_ENTRY_SIZE] = {};
  SetEntryWord(entry, kEntryWord4, word4);
  SetEntryWord(entry, kEntryAddress, address);
  SetEntryWord(entry, kEntryPort, port);
  SetEntryWord(entry, kEntryPortAgain, port);
  lib.setServer(reinterpret_cast<const KSVServerEntry *>(entry));
  int32_t session = lib.extLogin();
  if (session < 0) {
    *status = session;
    return;
  }
  if (lib.needsUserName() != kNoUserNeeded) {
    uint8_t paddedUser[kUserNameWidth];
    uint8_t paddedPassword[kPasswordWidth];
    ExtPadText(paddedUser, kUserNameWidth, user);
    ExtPadText(paddedPassword, kPasswordWidth, password);
    int32_t recordId = 0;
    // The library answers 0 for a user the server knows, and the server's
    // answer code otherwise: a refused user comes back negative. Any result
    // but 0 leaves the user unknown, a positive one too: taking it for a
    // login would report a refusal as success.
    if (lib.authenticateUser(reinterpret_cast<const char *>(paddedUser), reinterpret_cast<const char *>(paddedPassword),
                             &recordId) != 0) {
      *status = EXT_ERR_AUTHENTICATION;
      return;
    }
  }
  *status = EXT_OK;
}

void ExtLogoutUser(int32_t *status) {
  const ExtLibraryCalls &lib = gLibrary;
  if (lib.logout == nullptr) {
    *status = EXT_TEST_TABLE_INCOMPLETE;
    return;
  }
  lib.logout(); // the library keeps the session; nothing here depends on how it ended
  *status = EXT_OK;
}
