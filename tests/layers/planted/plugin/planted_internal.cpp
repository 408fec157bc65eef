// The plug-in reaching past the client library's published header.
#include "client/api/ksvlink.h"
#include "client/network/xnet_wire.h"
#include "ksvlink.h"
