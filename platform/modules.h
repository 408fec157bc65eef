// Stand-in for the platform's run-time linking: load a system library by
// name, look up a procedure in it, free it again.
//
// The libraries are a fixed table of the system libraries the toolkit looks
// into, each with the procedures this stand-in gives. Tests can hide a
// library or one procedure, as an older system would lack them, and can count
// the loads not yet freed.
#pragma once

#include <cstdint>

typedef struct PLModuleRecord *PLModule;
// A looked-up procedure; the caller casts it to the procedure's own shape.
typedef void (*PLProc)();

// Loads a library by its name, in any case, with or without ".dll": its
// handle, or null when the system has no such library. Each load is matched
// by one PLFreeLibrary.
PLModule PLLoadLibrary(const char *name);

// The procedure `name` (case counts) of a loaded library, or null when it
// has none or the handle is not a loaded library.
PLProc PLGetProcAddress(PLModule module, const char *name);

// Gives back one load: 0, or PL_ERROR_INVALID_HANDLE (from system_info.h)
// for a handle that is not loaded now.
int32_t PLFreeLibrary(PLModule module);

// Loads not yet freed, over all libraries.
int32_t PLModuleLoads();

// Hides a library from PLLoadLibrary, or one procedure from PLGetProcAddress.
void PLHideLibrary(const char *name, bool hidden);
void PLHideProcedure(const char *library, const char *procedure, bool hidden);

// Nothing hidden, every load forgotten.
void PLModulesReset();
