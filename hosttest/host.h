// The stand-in host: loads the plug-in, offers it the callback services of
// plugin/host_api.h, keeps host handles as 32-bit ids, records every callback and
// can make a service fail. One host per process, as with the real one.
//
// The host's own character set is ANSI, so its conversions (codes 2 and 3)
// leave the bytes as they are; what a test sees is which code was asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/host_api.h"

// Loads the plug-in module with dlopen and finds FourDPack: 0, or -1 with the
// loader's message in *error.
int HTLoadPlugin(const char *path, std::string *error);
void HTUnloadPlugin();
// Calls a plug-in whose code is linked into this program instead of loaded.
void HTUseEntry(HostEntryPoint entry);
HostEntryPoint HTEntry();

// Calls the entry with an init selector and a fresh init block whose word 3
// is the host callback. *version (when not null) receives word 4 afterwards.
int32_t HTInit(int32_t selector, uintptr_t *version);

// The host's callback, as it is handed to the plug-in.
void HTCallback(int32_t service, HostCallBlock *block);

// One recorded callback.
struct HTCall {
  int32_t service;
  int16_t code;
  int32_t form;
  int16_t error;
};
std::vector<HTCall> HTCalls();
void HTClearCalls();
// The next call of `service` fails with `error` and does nothing else.
void HTInjectError(int32_t service, int16_t error);
// The next call of `service` with `code` answers success (error 0) with a
// field the plug-in must not trust. HT_FIELD_UNTOUCHED: the work is not
// done and the out-field (the address of a lock, the length of a size or of
// a value copied out, the handle of a new block or text) stays as the
// plug-in passed it. HT_FIELD_SET: the work is not done and the out-field is
// `value` (an address takes it as a number, 0 for null). HT_LENGTH_SET: the
// work is done, then the length the answer carries is `value`.
enum HTFieldAnswer { HT_FIELD_UNTOUCHED, HT_FIELD_SET, HT_LENGTH_SET };
void HTInjectAnswer(int32_t service, int16_t code, HTFieldAnswer how, int64_t value);

// Host handles.
uint32_t HTNewHandle(const void *bytes, size_t size);
bool HTHandleValid(uint32_t id);
std::vector<uint8_t> HTHandleBytes(uint32_t id);
int HTHandleLocks(uint32_t id);
size_t HTLiveHandles();

// A command's parameters, in host storage, and its result.
struct HTParam {
  int kind; // 'L' long, 'S' string, 'T' text, 'A' array variable
  std::unique_ptr<uint8_t[]> storage;
};
struct HTCommand {
  std::vector<HTParam> params;
  int32_t result = 0;
  // The entry's own return value.
  int32_t entryValue = 0;
};

void HTAddLong(HTCommand &cmd, int32_t value);
void HTAddString(HTCommand &cmd, const std::string &text); // cut to 255
void HTAddText(HTCommand &cmd, const std::string &bytes);
void HTAddLongArray(HTCommand &cmd, const std::vector<int32_t> &elements); // elements 1..n
void HTAddStringArray(HTCommand &cmd, const std::vector<std::string> &elements);
void HTAddTextArray(HTCommand &cmd, const std::vector<std::string> &elements);
// Presets the result storage, so a test sees whether a command wrote it.
void HTSetResult(HTCommand &cmd, int32_t value);

// Runs command n with the parameters: the entry's value is kept in
// cmd.entryValue; returns cmd.result.
int32_t HTRun(HTCommand &cmd, int32_t n);

int32_t HTLong(const HTCommand &cmd, int i); // parameter i from 1
std::string HTString(const HTCommand &cmd, int i);
std::string HTText(const HTCommand &cmd, int i);
uint32_t HTTextHandle(const HTCommand &cmd, int i);
int32_t HTArrayCount(const HTCommand &cmd, int i);
std::vector<int32_t> HTLongArray(const HTCommand &cmd, int i); // elements 1..count
std::vector<std::string> HTStringArray(const HTCommand &cmd, int i);
std::vector<std::string> HTTextArray(const HTCommand &cmd, int i);
// Disposes of the handles a command's parameters hold.
void HTReleaseParams(HTCommand &cmd);
