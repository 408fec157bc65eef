#include "client/api/ksvlink.h"

int32_t KSVClientGetLibVersion() { return KSV_LIB_VERSION; }
