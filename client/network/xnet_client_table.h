// The server side's client table: a fixed number of entries, each naming a
// client by key, kind and owner, with a time stamp, a period and a use count.
// Nothing in the client library fills it; a session abort takes out the entry
// whose handle is the session's id.
//
// An entry is free (handle 0) or in use (handle = its index + 1). Its flags
// word is the marker word: 0, or XNET_CLIENT_MARKED once XNETClientTableMark
// has marked it. A marked entry is never taken again for its owner.
//
// Every operation works under the context's lock (when the context has one)
// and tells the table's notify callback, when one is set, of new (1) and
// existing (2) entries, of removals (4) and of failed checks (7).
#pragma once

#include <cstdint>

#include "client/network/xnet_context.h"
#include "toolkit/foundation/errors.h"

constexpr uint16_t XNET_CLIENT_KIND_UNIQUE = 4; // a kind whose entries are never shared by an owner
constexpr uint32_t XNET_CLIENT_MARKED = 8;      // the marker bit of the flags word

// Bits of XNETClientTableCheck's flags; a negative flags word also stamps the
// entry and counts a use.
enum : int32_t {
  XNET_CLIENT_CHECK_STAMP = 1,
  XNET_CLIENT_CHECK_KEY = 2,
  XNET_CLIENT_CHECK_OWNER = 4,
};

// Adds a client, or finds the one its owner has. Unless `kind` is 4, an
// unmarked entry in use with the same owner and kind is the owner's: with
// the same key it is told as existing and its handle is the result; with
// another key the result is General 16. Otherwise an entry with the same key
// and the same kind, or the same key where exactly one of the two kinds is
// 0, gives General 10; no free entry gives General 25. Else the first free
// entry takes the client: the name cut to 31 characters, the time stamp
// given (now in ticks when 0), the period given (the table's default when
// 0), no flags, no uses; it is told as new and its handle is the result.
// `out`, when given, receives a copy of the entry on success.
ErrorCode XNETClientTableAdd(XNetContext *context, uint16_t key, uint16_t kind, uint32_t owner, const char *name,
                             uint32_t period, uint32_t stamp, XNetClientEntry *out);
// Frees the entry of `handle` and tells it as removed. 0; General 1 when no
// entry in use has that handle.
ErrorCode XNETClientTableRemove(XNetContext *context, int32_t handle);
// The handle of the first entry in use after `handle` (0 starts from the
// first entry); 0 when there is none.
int32_t XNETClientTableNext(XNetContext *context, int32_t handle);
// The entry of `handle`, inside the table; null when the handle lies outside
// 1..capacity or its entry is free. It stays valid until the entry is
// removed or the table freed; the caller does not own it.
XNetClientEntry *XNETClientTableGet(XNetContext *context, int32_t handle);
// Checks the entry of `handle` against what the flags name: the time stamp
// (1), the key (2), the owner (4). A negative flags word also stamps the
// entry with now and counts one use (after a check that passed). The handle;
// General 3 outside 1..capacity; General 1 for a free entry; General 28, told
// as a failed check, when a named field differs.
ErrorCode XNETClientTableCheck(XNetContext *context, int32_t flags, int32_t handle, uint32_t stamp, uint16_t key,
                               uint32_t owner);
// Marks the entry of `handle` (flag 8). 0; General 3 outside 1..capacity;
// General 1 for a free entry.
ErrorCode XNETClientTableMark(XNetContext *context, int32_t handle);
// The number of entries in use.
int32_t XNETClientTableCount(XNetContext *context);
