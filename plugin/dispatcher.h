// The plug-in's entry point and command dispatcher.
#pragma once

#include <cstdint>

#include "plugin/host_glue.h"

#define EXT_EXPORT extern "C" __attribute__((visibility("default")))

// The one entry of the host. Selectors -1 and -200 keep the host callback
// from word 3 of the block and write the interface version 0x660 into word 4;
// then every selector goes to ExtDispatchCommand, whose value is returned.
EXT_EXPORT int32_t FourDPack(int32_t selector, void *block, void *data, void *result);

// Runs command n for selector n in 1..24 and returns 0; any other selector is
// returned unchanged and nothing runs. A command's status reaches the host
// only through the result storage.
int32_t ExtDispatchCommand(int32_t selector, const HostParams *params);

// The module's load notification: keeps the instance handle for every reason
// and returns 1.
int32_t DllMain(void *instance, uint32_t reason, void *reserved);
// The module instance handle kept by DllMain.
void *ExtModuleInstance();

// The application hook the toolkit's application shell expects; answers 0.
int32_t ExtAppHookStub(int32_t selector, void *record);

// Prints "error = %d - state = %d\n" on the standard output.
void ExtDebugPrintState(int32_t error, int32_t state);
