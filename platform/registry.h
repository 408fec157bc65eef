// Stand-in for the platform's registry: the values the toolkit reads.
//
// A process-wide table of values by root, key path and value name (key paths
// and names count without regard to case). It starts with the values an
// installed system has that the toolkit reads:
//   HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion"
//     "CommonFilesDir" = "C:\Program Files\Common Files" (a text)
// Tests set, replace and remove values, including texts stored without their
// terminator, as the real registry allows.
#pragma once

#include <cstdint>

#include "platform/system_errors.h"

enum PLRegRoot : int32_t {
  PL_HKEY_CURRENT_USER = 1,
  PL_HKEY_LOCAL_MACHINE = 2,
};

// Value types.
enum : uint32_t {
  PL_REG_SZ = 1,        // a text, normally with its terminator
  PL_REG_EXPAND_SZ = 2, // a text with %variables%
  PL_REG_BINARY = 3,
  PL_REG_DWORD = 4,
};

constexpr const char *PL_REG_WINDOWS_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Reads a value into data (room *size bytes; data may be null to ask only
// the size). 0 with *size = the bytes stored and *type (may be null);
// PL_ERROR_MORE_DATA with *size = the bytes needed when they do not fit
// (nothing copied); PL_ERROR_FILE_NOT_FOUND for a missing key or value;
// PL_ERROR_INVALID_PARAMETER for a null key, name or size. The bytes come
// as stored: a text is terminated only when it was stored with its NUL.
int32_t PLRegQueryValue(PLRegRoot root, const char *key, const char *name, uint32_t *type, void *data, uint32_t *size);

// Sets a value to `size` bytes of `data`; null data removes it.
void PLRegSetValue(PLRegRoot root, const char *key, const char *name, uint32_t type, const void *data, uint32_t size);
// Sets a text value with its terminator; null removes it.
void PLRegSetText(PLRegRoot root, const char *key, const char *name, const char *text);

// Back to the values of an installed system.
void PLRegistryReset();
