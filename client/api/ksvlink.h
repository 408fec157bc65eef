// The client library's exported interface.
#pragma once

#include <cstdint>

#define KSV_EXPORT extern "C" __attribute__((visibility("default")))

// The library's version, 0x17600.
constexpr int32_t KSV_LIB_VERSION = 0x17600;

// The library's version number: 0x17600.
KSV_EXPORT int32_t KSVClientGetLibVersion();

// --- Request blocks ---
//
// A request block is the 226-byte request header followed by its payload:
// the raw part (raw length bytes at 82), the master entries (entry count at
// 78, each entry length + entry extra length at 86 and 90 bytes) and the
// detail rows. Blocks are owned by the caller of KSVInitNewReq until
// KSVDestroyReq. Integers are 32-bit.
struct KSVReqHeader;
struct KSVRequest;

// Clears the 226 bytes of the caller's header, then sets target (50),
// company (54), REF (56), session number (42) and user id (46) from the
// session, the action (60), the value (66), the byte-order mark (112) 8 and
// the header mark (224) 32. 0; General 33 for a null header.
KSV_EXPORT int32_t KSVFillSimpleHeader(KSVReqHeader *header, uint32_t target, int32_t action, uint32_t value);
// A new block whose header is a copy of the given one, with its owner tag,
// used length 226 and a capacity of at least the pool's block size. Null
// when no block can be had (reported as -7003 'INNR'), and while the client
// is not open. The caller owns the block until KSVDestroyReq.
KSV_EXPORT KSVRequest *KSVInitNewReq(const KSVReqHeader *header);
// Disposes of the block; returns its answer code (offset 10), read before.
// A null block gives -7003.
KSV_EXPORT int32_t KSVDestroyReq(KSVRequest *block);
// Appends `count` bytes behind the used length: the block, or null with the
// block unchanged for a null block, a negative count, null bytes with a
// count above 0, a used length inside the header, or when the bytes do not
// fit the capacity.
KSV_EXPORT KSVRequest *KSVAppendData2Req(KSVRequest *block, const void *bytes, int32_t count);
// As KSVAppendData2Req, and on success adds the count to the raw length.
KSV_EXPORT KSVRequest *KSVAppendRAWData2Req(KSVRequest *block, const void *bytes, int32_t count);
// The payload's start, block + 226; null for a null block.
KSV_EXPORT uint8_t *KSVGetRAWDataPtr(KSVRequest *block);
// The master position, block + 226 + raw length; null for a null block or
// when the position lies beyond the block's capacity.
KSV_EXPORT uint8_t *KSVGetMasterPtr(KSVRequest *block);
// The detail position, the master position + (entry length + entry extra
// length) x entry count (a signed 16-bit count); null for a null block or
// when the position falls before the payload or beyond the capacity.
KSV_EXPORT uint8_t *KSVGetDetailPtr(KSVRequest *block);
