// The workers that bind the plug-in to the client library and a server, and
// the version the plug-in reports.
#pragma once

#include <cstdint>

// The client library as every program outside it sees it: its published
// header, from the include folder the library gives its users.
#include "ksvlink.h"

// The version shared with the client library's version check.
constexpr int32_t EXT_VERSION = 0x17600;

// The client type handed to the library at each login; command 1 sets it.
void ExtSetClientType(int32_t type);
int32_t ExtClientType();

// The version word shown as a decimal number: 0x17600 gives 17600.
void ExtGetVersion(int32_t *value);

// The client library's calls the workers use. The workers reach the library
// through this table, so a test can stand in for the library and see what is
// called, in which order. A worker whose entries are not all there answers
// EXT_TEST_TABLE_INCOMPLETE and calls nothing.
struct ExtLibraryCalls {
  int32_t (*extOpenServices)(int32_t mode);
  int32_t (*extCloseServices)();
  int32_t (*init)(KSVHostCallback hostCallback);
  int32_t (*start)(int32_t serverKind, int32_t unused, int32_t flags);
  int32_t (*end)();
  int32_t (*getServerList)(KSVServerEntry *entries, int32_t capacity, int32_t seconds, KSVProgressCallback progress,
                           int32_t portCount, int32_t portStep, intptr_t user);
  int32_t (*setCurrentClientType)(uint32_t clientType);
  int32_t (*setServer)(const KSVServerEntry *entry);
  int32_t (*extLogin)();
  int32_t (*needsUserName)();
  int32_t (*authenticateUser)(const char *userName, const char *password, int32_t *value);
  int32_t (*logout)();
  int32_t (*clientSetCurrentAzienda)(int32_t company) = nullptr;
  // Master-detail documents.
  int32_t (*addMasterDetailEx)(uint32_t target, int32_t value, const void *master, int32_t masterLength,
                               const void *rows, int32_t rowLength, int32_t rowCount, int32_t check, uint32_t extra,
                               int32_t *id) = nullptr;
  // Scans. Null unless given, so a table written before them still builds.
  int32_t (*scanOpen)(uint32_t target, int32_t keyNumber) = nullptr;
  int32_t (*scanArchOpen)(uint32_t target, int32_t keyNumber) = nullptr;
  int32_t (*scanClose)(int32_t handle) = nullptr;
  int32_t (*scanNext)(uint32_t target, int32_t handle, void *buffer, int32_t size) = nullptr;
  int32_t (*scanArchNext)(uint32_t target, int32_t handle, void *buffer, int32_t size) = nullptr;
  int32_t (*scanLocate)(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                        int32_t size) = nullptr;
  int32_t (*scanArchLocate)(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                            int32_t size) = nullptr;
  // Record commands. Defaulted so that a table written before them leaves
  // them out (and the record workers answer EXT_TEST_TABLE_INCOMPLETE).
  int32_t (*getRecordFromRecID)(uint32_t target, uint32_t recordId, void *buffer, int32_t size) = nullptr;
  int32_t (*getArchFromRecID)(uint32_t target, uint32_t recordId, void *buffer, int32_t size) = nullptr;
  int32_t (*getRecDataFromKey)(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                               int32_t size, uint32_t *recordId) = nullptr;
  int32_t (*getArchDataFromKey)(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                                int32_t size, uint32_t *recordId) = nullptr;
  int32_t (*keyLocateRecSpec)(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                              uint32_t *out) = nullptr;
  int32_t (*key2RecID)(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength) = nullptr;
  int32_t (*putRecordFromRecID)(uint32_t target, uint32_t recordId, const void *record, int32_t length) = nullptr;
  int32_t (*updateArch)(uint32_t target, int32_t value, const void *record, int32_t length, uint32_t recordId,
                        int32_t check) = nullptr;
  int32_t (*lock)(uint32_t target, uint32_t recordId) = nullptr;
  int32_t (*unlock)(uint32_t target, uint32_t recordId) = nullptr;
  int32_t (*deleteArc)(uint32_t target, uint32_t recordId) = nullptr;
  int32_t (*confirmDOC)(uint32_t target, uint32_t value) = nullptr;
};
// Replaces the table by a copy of *calls; null puts the library's own back.
void ExtSetLibraryCalls(const ExtLibraryCalls *calls);
// The table the workers use now; never null.
const ExtLibraryCalls *ExtLibrary();

// Opens and starts the client library. 0; EXT_ERR_LIBRARY_VERSION when the
// library is not of the plug-in's version (its services are closed again);
// the library's negative start code (its services stay open until command 2);
// EXT_TEST_TABLE_INCOMPLETE when the library lacks a call.
void ExtOpenLibrary(int32_t *status);
// Ends and closes the client library; the status is the close's result, or
// EXT_TEST_TABLE_INCOMPLETE when the library lacks a call.
void ExtCloseLibrary(int32_t *status);
// The size of one server-list entry as the library fills it, and the number
// of entries the plug-in's server table holds.
constexpr int32_t EXT_SERVER_ENTRY_SIZE = 98;
constexpr int32_t EXT_SERVER_TABLE_SIZE = 12;

// Lists the servers found on the network: *count is the library's result
// unchanged (the number found, or its negative code). For the first
// min(count, maximum) entries it fills, where the caller gave room (a null
// array or a slot size below 1 is skipped), the name slots with "host -
// description", cut to fit and always NUL-ended, and the protocol, address
// and port arrays. EXT_TEST_TABLE_INCOMPLETE when the library lacks the call.
void ExtGetServerList(int32_t *count, char *names, int32_t slotSize, int32_t *protocols, int32_t *addresses,
                      int32_t *ports, int32_t maximum);
// Chooses the server at address and port, logs the client in with the
// current client type and, when the server wants a user named, authenticates
// the user. 0; the login's negative code; EXT_ERR_AUTHENTICATION when the
// server does not accept the user (any answer of the library but 0);
// EXT_TEST_TABLE_INCOMPLETE when the library lacks a call.
void ExtLoginUser(int32_t *status, const char *user, const char *password, int32_t word4, int32_t address,
                  int32_t port);
// Logs the client out. 0 whatever the library answers;
// EXT_TEST_TABLE_INCOMPLETE when the library lacks the call.
void ExtLogoutUser(int32_t *status);
