// The platform's own error numbers, as its services report them. Toolkit
// codes for the Local OS package are minus these numbers.
#pragma once

#include <cstdint>

enum : int32_t {
  PL_ERROR_FILE_NOT_FOUND = 2,
  PL_ERROR_INVALID_HANDLE = 6,
  PL_ERROR_NOT_ENOUGH_MEMORY = 8,
  PL_ERROR_INVALID_PARAMETER = 87,
  PL_ERROR_BUFFER_OVERFLOW = 111,
  PL_ERROR_INSUFFICIENT_BUFFER = 122,
};
