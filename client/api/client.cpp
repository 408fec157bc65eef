// The library's entry file. The exported routines live in the packages of
// ksvapi, which the library links whole.
#include "client/api/ksvlink.h"
