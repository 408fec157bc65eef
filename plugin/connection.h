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

// Opens and starts the client library: 0, EXT_ERR_LIBRARY_VERSION, or the
// library's negative code.
void ExtOpenLibrary(int32_t *status);
// Ends and closes the client library; the status is the close's result.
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
