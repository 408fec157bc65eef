// The client library's exported interface.
#pragma once

#include <cstdint>

#define KSV_EXPORT extern "C" __attribute__((visibility("default")))

// The library's version, 0x17600.
constexpr int32_t KSV_LIB_VERSION = 0x17600;

// The library's version number: 0x17600.
KSV_EXPORT int32_t KSVClientGetLibVersion();
