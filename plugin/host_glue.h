// The plug-in's side of the host interface: parameters, results, strings,
// texts and arrays, reached through the storage the host hands over and the
// host's callback. Every value read from the host is read with a capacity; a
// longer one is refused, never copied past the buffer.
#pragma once

#include <cstdint>

#include "plugin/host_api.h"

// A command's view of its call: parameter i (from 1) at params[i - 1].
struct HostParams {
  void **params;
  void *result;
};

// A copy of a host variable (array) parameter.
struct HostVariable {
  uint8_t bytes[HOST_VARIABLE_SIZE];
};

// The host callback, kept from the init selectors; null until then.
void HostSetCallback(HostCallback callback);
HostCallback HostGetCallback();

// Every parameter routine checks the storage the host gave for parameter i:
// where it is null, a read gives 0, an empty text or a variable of no type
// (with HOST_ERR_BAD_HANDLE as the last error) and a write does nothing.

// Long parameter i, or 0 without storage.
int32_t HostGetLongParam(const HostParams *p, int i);
void HostSetLongParam(const HostParams *p, int i, int32_t value);
// Writes the command's result where the host asked for it (nowhere when null).
void HostReturnLong(const HostParams *p, int32_t value);

// Reads string parameter i into text (HOST_STRING_SIZE bytes, NUL-terminated):
// its length; the host's negative error, HOST_ERR_TOO_LONG for a length
// answered outside 0..255, or HOST_ERR_BAD_HANDLE without storage, with
// text empty.
int32_t HostGetStringParam(const HostParams *p, int i, char *text);
// Writes a zero-terminated text into string parameter i, cut to 255 characters.
void HostSetStringParam(const HostParams *p, int i, const char *text);

// Copies text parameter i into buffer: its length; HOST_ERR_TOO_LONG when it
// is longer than capacity (nothing copied); or the host's negative error.
int32_t HostGetTextParam(const HostParams *p, int i, void *buffer, int32_t capacity);
// Replaces text parameter i by `length` bytes (cut to 32000): the old text
// handle is disposed of and a new one made. When the host refuses the new
// one or answers no handle for it, the parameter becomes an empty text and
// the last error says why.
void HostSetTextParam(const HostParams *p, int i, const void *bytes, int32_t length);

// Variable parameters are copied whole, out and back; nothing is cleared.
void HostGetVariableParam(const HostParams *p, int i, HostVariable *var);
void HostSetVariableParam(const HostParams *p, int i, const HostVariable *var);

uint8_t HostVariableType(const HostVariable *var);
int32_t HostArrayCount(const HostVariable *var);

// Resizes the array's element block for elements 0 to n and sets its count to
// n: 0, or a negative host error (the array unchanged); HOST_ERR_BAD_HANDLE
// when a new block comes without a handle or the block of a text array
// cannot be locked to find the texts that go.
int32_t HostResizeArray(HostVariable *var, int32_t n);
// Element setters and getters take i in 0..count: 0 (or the length copied),
// HOST_ERR_BAD_HANDLE for an index or array outside its bounds or a lock
// that answers no address or a block too short for the element, or the
// host's negative error. No element block is left locked.
int32_t HostSetLongArrayElement(HostVariable *var, int32_t i, int32_t value);
int32_t HostSetStringArrayElement(HostVariable *var, int32_t i, const char *text);
int32_t HostGetTextArrayElement(const HostVariable *var, int32_t i, void *buffer, int32_t capacity);

// The 16-bit error of the last host call, sign-extended.
int32_t HostGetLastError();
// From now on strings pass without character conversion (codes 4 and 5).
void HostUseMacCharSet();
