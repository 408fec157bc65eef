// The workers that bind the plug-in to the client library and a server, and
// the version the plug-in reports.
#pragma once

#include <cstdint>

// The version shared with the client library's version check.
constexpr int32_t EXT_VERSION = 0x17600;

// The client type handed to the library at each login; command 1 sets it.
void ExtSetClientType(int32_t type);
int32_t ExtClientType();

// The version word shown as a decimal number: 0x17600 gives 17600.
void ExtGetVersion(int32_t *value);

// The client library's calls that open, start, end and close it. The workers
// reach the library through this table, so a test can stand in for the
// library and see what is called, in which order. An entry the library does
// not offer yet is null; a worker that needs it answers EXT_ERR_NOT_BUILT and
// calls nothing.
struct ExtLibraryCalls {
  int32_t (*extOpenServices)(int32_t mode);
  int32_t (*extCloseServices)();
  int32_t (*init)(void *hostCallback);
  int32_t (*start)(int32_t serverKind, int32_t unused, int32_t flags);
  int32_t (*end)();
};
// Replaces the table by a copy of *calls; null puts the library's own back.
void ExtSetLibraryCalls(const ExtLibraryCalls *calls);

// Opens and starts the client library. 0; EXT_ERR_LIBRARY_VERSION when the
// library is not of the plug-in's version (its services are closed again);
// the library's negative start code (its services stay open until command 2);
// EXT_ERR_NOT_BUILT when the library lacks a call.
void ExtOpenLibrary(int32_t *status);
// Ends and closes the client library; the status is the close's result, or
// EXT_ERR_NOT_BUILT when the library lacks a call.
void ExtCloseLibrary(int32_t *status);
// Lists the servers found on the network: *count is the number found or a
// negative code; for the first min(count, maximum) entries it fills the
// name slots ("host - description") and the three number arrays.
void ExtGetServerList(int32_t *count, char *names, int32_t slotSize, int32_t *protocols, int32_t *addresses,
                      int32_t *ports, int32_t maximum);
// Chooses the server, logs the client in and authenticates the user.
void ExtLoginUser(int32_t *status, const char *user, const char *password, int32_t word4, int32_t address,
                  int32_t port);
// Logs the client out; the status is 0.
void ExtLogoutUser(int32_t *status);
