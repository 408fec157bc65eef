// The library's entry file. The exported routines live in the packages of
// ksvapi, which the library links whole.
//
// The public header's constants are the ones the packages work with: a
// change on either side that the other does not follow stops the build.
#include <cstddef>

#include "client/api/client_state.h"
#include "client/api/ksvlink.h"
#include "client/api/login.h"
#include "client/api/request.h"

static_assert(KSV_REQ_HEADER_SIZE == KSV_HEADER_SIZE);
static_assert(sizeof(KSVConfPGM) == KSV_CONF_SIZE);
static_assert(offsetof(KSVConfPGM, flags) == KSV_CONF_FLAGS);
static_assert(offsetof(KSVConfPGM, poolBlockSize) == KSV_CONF_POOL_SIZE);
static_assert(offsetof(KSVConfPGM, poolBlockCount) == KSV_CONF_POOL_COUNT);
static_assert(offsetof(KSVConfPGM, waitDelay) == KSV_CONF_WAIT_DELAY);
static_assert(offsetof(KSVConfPGM, cursorDelay) == KSV_CONF_CURSOR_DELAY);
static_assert(offsetof(KSVConfPGM, basePort) == KSV_CONF_PORT);
static_assert(KSV_FLAG_TIMING == KSV_CONF_FLAG_TIMING);
static_assert(KSV_FLAG_NO_CIPHER == KSV_CONF_FLAG_NO_KEY);
static_assert(KSV_FLAG_TRACE == KSV_CONF_FLAG_TRACE);
static_assert(KSV_USER_NAME_LENGTH == KSV_USER_NAME_SIZE);
static_assert(KSV_PASSWORD_LENGTH == KSV_PASSWORD_SIZE);
static_assert(KSV_NO_USER_NAME == KSV_NO_USER_NAME_NEEDED);
