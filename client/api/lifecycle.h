// The client's lifecycle: the transitions that bring the one client of the
// process up and down (services, start, open, close, end) and with it the
// request pool, the packet buffers, the busy cursors and the network
// client. The state they move lives in client_state.h; the transitions are
// exported and declared in the public header.
//
// Design note.
//
// One client per process, used from one thread at a time.
//
// States (the routine that makes each move):
//
//   closed --KSVExtOpenServices--> services open --KSVStart/KSVOpen--> open
//   open --KSVClose/KSVEnd--> services open --KSVExtCloseServices--> closed
//
// Invariants:
//   1. The session pointer is null until the services are opened or the
//      client started, and again after a failed start; while it is null no
//      header carries session values.
//   2. While the client is not open the request pool is closed: a request
//      made then gets a heap block, and since the pump works only while the
//      client is open it ends with -7060 and is taken off the queue.
//   3. The library's configuration record always holds valid values: it is
//      validated at start, and a caller's record is copied in only after it
//      passed validation (a record too short to check copies nothing).
//   4. What the host gave when the client opened (its configuration block,
//      whose folder receives dumps) lives until the client closes: a later
//      opening whose host gives none starts without one, and never dumps
//      into an earlier host's folder.
#pragma once

#include "client/api/client_state.h"
