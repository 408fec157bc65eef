// The end of the module that holds this code. The platform keeps records
// made once for the life of the process (handle table, window and system
// models, locks, file states); in a module that a host loads and unloads
// again and again, each load would make them anew and each unload leave
// them unreachable. A record made once is handed to PLModuleRecord, and the
// module's last step at unload releases every such record, newest first,
// after all of the module's static destructors have run (so records stay
// valid while those run).
//
// The release happens only when this code lives in a shared module; linked
// into a program, the records last until the process ends, as before.
// Libraries that keep tables of their own they cannot give back (pixman
// makes its implementation tables when it loads) are kept loaded for the
// life of the process instead (PLModuleKeepLoaded), so that they make them
// only once.
#pragma once

#include <cstdint>

// Room for records made once per module.
constexpr int32_t PL_MODULE_RECORDS_MAX = 64;

// Registers `record` to be released by release(record) at the module's end.
// 0; -1 when the table is full or an argument is null (the record is then
// kept for the life of the process, as an unregistered one is).
int32_t PLAtModuleEnd(void (*release)(void *), void *record);

// Records registered and not yet released.
int32_t PLModuleRecordCount();

// Keeps the shared library that holds `symbol` loaded for the life of the
// process, however often the modules that need it are unloaded. Nothing for
// a null symbol or one in no shared library (linked into the program).
void PLModuleKeepLoaded(const void *symbol);

// Registers a record made with new to be deleted at the module's end and
// hands it back (null stays null).
template <class T> T *PLModuleRecord(T *record) {
  if (record != nullptr) PLAtModuleEnd([](void *r) { delete static_cast<T *>(r); }, record);
  return record;
}
