#include "toolkit/windows/controls.h"

int32_t WPUPictControlProc(PLWindow, void *, int32_t, int32_t, int32_t) { return 0; }
