// The exported wrappers over toolkit services (dates, decimals, integers,
// stopwatches, modifier keys, growable buffers), declared in ksvlink.h, and
// the library's two do-nothing hooks.
#pragma once

#include <cstdint>

#include "client/api/ksvlink.h"

// The application hook the toolkit's application shell calls: the library
// starts no shell, so every selector is answered 0.
int32_t KSVAppHookStub(int32_t selector, void *record);
// Takes nothing, does nothing. 0.
int32_t KSVNoOperation();
