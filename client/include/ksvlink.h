// ksvlink: the client library of the Zelko management server.
//
// This header is the library's whole public interface: plain C declarations
// of the exported functions and of the records they take, usable from C
// (C99 or later) and from C++. Build and link with
//
//     cc prog.c $(pkg-config --cflags --libs ksvlink)
//
// or, in CMake, find_package(ksvlink) and link ksvlink::ksvlink.
//
// A session, in the order a program makes the calls:
//
//     KSVExtOpenServices(0)            must answer KSV_LIB_VERSION
//     KSVInit(callback or NULL)        NULL: the library's own callback serves
//     KSVClientSetConfPGM(...)         optional: cipher, trace, pool, port
//     KSVStart(2, 0, 0)                pool, packet buffers, network client
//     KSVSetCurrentClientType(type)
//     KSVSetServer(&entry)             an entry of KSVGetServerList, or one
//                                      built from an address and a port
//     KSVExtLogin()                    the session number, or a negative code
//     KSVNeedsUserName()               unless it answers KSV_NO_USER_NAME:
//     KSVAuthenticateUser(name, password, &value)
//     KSVSetCurrentAzienda(company)    1-based
//     ... requests: KSVGetRecordFromKey, KSVPutRecordFromRecID, scans ...
//     KSVLogout()
//     KSVEnd()
//     KSVExtCloseServices()
//
// Conventions:
// - Results are 32-bit: 0 or positive is success (often a count, a length,
//   a handle or a record id), negative an error. Data requests return the
//   server's answer code (0 success) and fill the caller's buffers only on
//   answer code 0, never beyond the size the caller gives. The library's
//   own codes: -1 company 0 or below, or no server found; -555 a request
//   started while another is in flight; -2020 the lock before an archive
//   delete was refused; -7003 no request block, or a payload that does not
//   fit one; -7004 a query text over 32768 bytes; -7009 the user cancelled a
//   wait; -7027 key information larger than the buffer; -7045 a
//   configuration record under 36 bytes; -7060 no final answer within 60
//   pump passes. Toolkit codes are -(package x 0x800000 + number): General 4
//   (-8388612) is a bad argument; XNet 5 and 6 (-67108869, -67108870) an
//   answer shorter than its lengths claim.
// - Integers are 32-bit unless a prototype says otherwise. A database,
//   archive or record type (`target`) is a number or four letters packed
//   first letter highest: 'DBAD' is 0x44424144.
// - Records and keys travel as the caller lays them out: little-endian, as
//   the server's record layouts give them.
// - One client per process, used from one thread at a time; the callbacks
//   run on the calling thread.
// - Memory: what a New function hands out belongs to the caller until its
//   Dispose or Destroy function; everything else stays the library's.
#ifndef KSVLINK_H
#define KSVLINK_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KSV_API __attribute__((visibility("default")))
#else
#define KSV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The library's version: KSVExtOpenServices and KSVClientGetLibVersion
// answer it.
#define KSV_LIB_VERSION 0x17600

// --- Records and callbacks ---

// The largest packet on the wire, request or answer.
#define KSV_PACKET_MAX 8192

// The configuration record (KSVClientGetConfPGM, KSVClientSetConfPGM), 36
// bytes, little-endian. Validation puts the default in place of each field
// outside its range; the library's own record starts with the defaults.
#define KSV_CONF_SIZE 36
#pragma pack(push, 1)
typedef struct KSVConfPGM {
  uint8_t unused0[6];
  int16_t flags;          // KSV_FLAG_...; default 0
  int16_t value8;         // kept and validated, read by nothing: 1..30000, default 19
  int16_t value10;        // kept and validated, read by nothing: 1..30000, default 8
  int16_t value12;        // kept and validated, read by nothing: 1..30000, default 10
  int32_t value14;        // kept and validated, read by nothing: 0..30000, default 25
  int32_t poolBlockSize;  // bytes of a request block: 30720..1048576, default 307200
  int16_t poolBlockCount; // request blocks in the pool: 8..30000, default 8
  int16_t waitDelay;      // seconds before the host's wait dialog: 1..30000, default 20
  int16_t cursorDelay;    // busy-cursor delay in ticks (1/60 s), the second cursor from twice it: 1..30000, default 180
  uint32_t basePort;      // the network layer's base port (discovery); 0 means 1132
  uint8_t unused32[4];
} KSVConfPGM;
#pragma pack(pop)
// Flags of the configuration record.
#define KSV_FLAG_TIMING 0x0002    // a timing line per request in the trace file
#define KSV_FLAG_NO_CIPHER 0x0400 // no session key: the session's packets are not enciphered
#define KSV_FLAG_TRACE 0x0800     // trace lines for every request and wait
// The trace file ("ksvtl<time><date>.txt" in the Logs folder) is created
// by KSVStart when any of 0x0002, 0x0008, 0x0800 or 0x1000 is set, and
// closed by KSVEnd when any of 0x0002, 0x0800 or 0x1000 is set.

// The host's function: (code, a, b, c, d). Arguments that carry an address
// are pointer-sized; the answer's meaning depends on the code:
//    5  b = 'ADMI': copy the administrator's user name into the text at c
//       (d = 41 bytes, NUL-ended)
//    9  open a wait dialog and store its handle in the word at b
//   10  close the wait dialog of the word at b
//   11  poll the wait dialog of the word at b: 0 or more means cancelled
//   13  an error: b = the code, c = a four-letter place tag, d = 1 when
//       severe (answer ignored)
//   14  open a progress display, its word at b; c and d the server's state
//   15  set the progress display of the word at b to the state c
//   16  close the progress display of the word at b
//   20  an idle turn while the library waits (answer ignored)
//   21  a wait ended without an answer or was cancelled, b = the code
//       (answer ignored)
//   28  fill the KSVHostConfig at b; 0 or more: the block is valid
// Every other code should answer 0.
typedef int32_t (*KSVHostCallback)(int32_t code, intptr_t a, intptr_t b, intptr_t c, intptr_t d);
// In-process login: (client number, second number, address, client type,
// version, 0, 0, computer name, answer record); 0 or more on success.
typedef int32_t (*KSVLoginHandler)(int32_t clientNumber, int32_t secondNumber, uint32_t address, uint32_t clientType,
                                   uint32_t version, int32_t zero1, int32_t zero2, const char *computerName,
                                   void *answer);
// In-process request: (packet, length, answer buffer, answer capacity).
typedef int32_t (*KSVRequestHandler)(const void *packet, int32_t length, void *answer, int32_t capacity);
// Called with 0 at every polling round of discovery; its result is not used.
typedef int32_t (*KSVProgressCallback)(int32_t value, intptr_t user);

// The host configuration block the host fills when asked (callback code
// 28): the NUL-ended folder that receives dump files; empty means the
// current folder.
#define KSV_HOST_FOLDER_SIZE 260
typedef struct KSVHostConfig {
  char folder[KSV_HOST_FOLDER_SIZE];
} KSVHostConfig;

// The 226-byte request header, in the caller's storage for
// KSVFillSimpleHeader and KSVInitNewReq. Its numbers are little-endian;
// the fields a caller sets after KSVFillSimpleHeader: target u32 at 50,
// company u16 at 54 (0-based), REF u32 at 56, action u16 at 60, sub-mode
// u16 at 62, variant flag u16 at 64, value u32 at 66, key number u32 at
// 70, second value u32 at 74. An answer's code is the i32 at 10, its value
// the i32 at 14.
#define KSV_REQ_HEADER_SIZE 226
typedef struct KSVReqHeader {
  uint8_t bytes[KSV_REQ_HEADER_SIZE];
} KSVReqHeader;
// A request block: the header, then its payload. Made by KSVInitNewReq,
// disposed of by KSVDestroyReq. It opens with its header, so the answer's
// fields are read at (const KSVReqHeader *)block; the payload is reached
// through the pointer functions.
typedef struct KSVRequest KSVRequest;

// KSVAuthenticateUser's user name and password: blank-padded, no terminator.
#define KSV_USER_NAME_LENGTH 40
#define KSV_PASSWORD_LENGTH 16
// KSVNeedsUserName's answer when no user must be named.
#define KSV_NO_USER_NAME 2

#ifndef KSV_INSIDE_LIBRARY
// A server-list entry, 98 bytes, integers in host order. KSVGetServerList
// fills them; KSVSetServer uses only the address and the port, so an entry
// for a known server is a zeroed one with those two set:
//
//     KSVServerEntry server;
//     memset(&server, 0, sizeof server);
//     server.address = 0x7F000001; // 127.0.0.1, first number highest
//     server.port = 1133;          // the server's session (TCP) port
//     KSVSetServer(&server);
#pragma pack(push, 1)
typedef struct KSVServerEntry {
  uint8_t replyWord32[4]; // the discovery reply's bytes 32..35
  uint32_t ownerWord;     // not written by discovery
  uint32_t address;       // IPv4 address, first dotted number in the high byte
  uint32_t port;          // the TCP session port
  uint8_t replyWord48[4]; // the discovery reply's bytes 48..51
  uint8_t replyWord52[4]; // the discovery reply's bytes 52..55
  uint8_t reserved[8];    // not written by discovery
  char hostName[32];      // NUL-ended
  char description[32];   // NUL-ended
  uint16_t value;         // the discovery reply's 16-bit value
} KSVServerEntry;
#pragma pack(pop)

// A growable byte buffer: set up by KSVDDSCreate and disposed of by
// KSVDDSDispose, both by the caller. Its `length` bytes are reached with
// KSVDDSLock (their address) and KSVDDSUnlock; they are not NUL-ended. Only
// the library changes the fields.
typedef struct GrowBuffer {
  void *handle; // null while the buffer is not set up
  int32_t capacity;
  int32_t length; // bytes in use
  uint16_t reserved;
  uint16_t step; // growth step in bytes
} GrowBuffer;

// A stopwatch on the high-resolution counter, in the caller's storage
// (KSVOpenSimpleStopWatch ... KSVCloseSimpleStopWatch); only the library
// changes the fields.
typedef struct SimpleStopWatch {
  int32_t status;  // 0, or General 27 when the machine has no counter
  int32_t running; // nonzero while running
  int32_t micros;  // nonzero: microseconds; 0: milliseconds
  uint64_t start;
  uint64_t frequency;
} SimpleStopWatch;
#else
// Inside the library these three are the network layer's and the toolkit's
// own records; a check in the library keeps the layouts above equal to them.
typedef struct KSVServerEntry KSVServerEntry;
typedef struct GrowBuffer GrowBuffer;
typedef struct SimpleStopWatch SimpleStopWatch;
#endif

// A row of a query result (KSVNewSqlRow ... KSVDisposeSqlRow): its row
// number and its fields as consecutive NUL-ended texts in the buffer.
typedef struct KSVSqlRow {
  uint32_t rowNumber;
  GrowBuffer buffer;
} KSVSqlRow;

// A job for the server (KSVJobExec). It travels as a 366-byte block: kind,
// value and flags as little-endian words at 0, 4 and 8, the buffer record
// at 28 (its handle word 0, then capacity, length, reserved and step), all
// other bytes zero.
#define KSV_JOB_BLOCK_SIZE 366
#define KSV_JOB_KIND_CL_QUERY 1u
#define KSV_JOB_FLAG_COLLECT 0x1u // append the answer's raw part to `buffer`
typedef struct KSVJobBlock {
  uint32_t kind;
  uint32_t value;
  uint32_t flags;
  GrowBuffer buffer; // the caller's; set up by the caller when collecting
} KSVJobBlock;

// --- Lifecycle and configuration ---

// The library's version number: 0x17600.
KSV_API int32_t KSVClientGetLibVersion(void);

// Keeps a copy of the host configuration block, whose folder receives the
// dumps; its folder is cut to 259 characters. Null clears it. 0.
KSV_API int32_t KSVSetHostConfig(const KSVHostConfig *block);
// Keeps the request pool's block size: the pool that KSVOpen makes has
// blocks of the size kept at that moment, and KSVOpen keeps the
// configuration's size (offset 18) just before. A pool already open is never
// changed: its blocks keep their size until it closes. 0.
KSV_API int32_t KSVSetPoolBlockSize(int32_t size);

// Keeps the host callback; null leaves the default to KSVOpen. 0.
KSV_API int32_t KSVInit(KSVHostCallback callback);
KSV_API int32_t KSVClientInit(KSVHostCallback callback);
// Sets the protocol mode (1: in-process through the handlers) and the two
// in-process handlers. 0.
KSV_API int32_t KSVClientSetProtocol(int32_t mode, KSVLoginHandler login, KSVRequestHandler request);
// Opens the services: unless mode is 1 the process-wide queue lock; the
// session record (REF 0x3031, company 0); validates the configuration.
// 0x17600, or the lock's negative code.
KSV_API int32_t KSVExtOpenServices(int32_t mode);
// Deletes the process-wide queue lock. Its result.
KSV_API int32_t KSVExtCloseServices(void);
// Starts the client: session record, configuration, GUI layer and busy
// cursors, then KSVOpen. 0, or KSVOpen's negative code (reported to the
// host as severe, and the session pointer is cleared). Server kind 2
// chooses the management server's discovery texts (4 and the other kinds
// other ones); flag 0x80 sets the in-process mode of KSVClientSetProtocol,
// the other bits are not used.
KSV_API int32_t KSVStart(int32_t serverKind, int32_t unused, int32_t flags);
KSV_API int32_t KSVClientStart(int32_t serverKind, int32_t unused, int32_t flags);
// Ends the client: KSVClose, then the busy cursors and the GUI layer. 0.
KSV_API int32_t KSVEnd(void);
KSV_API int32_t KSVClientEnd(void);
// Opens the client: network client, request pool, packet buffers. 0; the
// pool's negative code; -7003 when the packet buffers cannot be had. A
// network client that fails to set up or open is reported and the opening
// goes on. On failure nothing opened here is left open.
KSV_API int32_t KSVOpen(void);
// Closes the client: trace file, the host configuration block kept at the
// opening, packet buffers, request pool, network client. The network
// client's last result.
KSV_API int32_t KSVClose(void);
// Formats "ksvlink <version in hex> - <build date> - <build time>" into the
// buffer of `size` bytes: the formatter's result (the length, or General 4).
KSV_API int32_t KSVClientGetLibVersionCString(char *buffer, int32_t size);
// Keeps the client type passed at every login. 0.
KSV_API int32_t KSVSetCurrentClientType(uint32_t clientType);
// Sets the current company from its 1-based number: the number; -1 with
// nothing changed for 0 or below.
KSV_API int32_t KSVClientSetCurrentAzienda(int32_t company);
KSV_API int32_t KSVSetCurrentAzienda(int32_t company);
// Set the session's user id and REF. 0.
KSV_API int32_t KSVClientSetUserID(uint32_t userId);
KSV_API int32_t KSVClientSetREF(uint32_t ref);
// Validates a configuration record in place: each out-of-range field is
// replaced by its default. 0; -7045 with nothing touched for a record
// shorter than 36 bytes or a null one.
KSV_API int32_t KSVClientValidateConfPGM(void *record, int32_t length);
// Validates the caller's record in place and copies its 36 bytes into the
// library's. 0; -7045 with nothing copied or touched when it is too short.
KSV_API int32_t KSVClientSetConfPGM(void *record, int32_t length);
// Copies the library's 36 bytes out. 0; -7045 for a buffer under 36 bytes.
KSV_API int32_t KSVClientGetConfPGM(void *buffer, int32_t length);

// --- Request blocks ---
//
// A request block is the 226-byte request header followed by its payload:
// the raw part (raw length bytes at 82), the master entries (entry count at
// 78, each entry length + entry extra length at 86 and 90 bytes) and the
// detail rows. Blocks are owned by the caller of KSVInitNewReq until
// KSVDestroyReq. Integers are 32-bit.

// Clears the 226 bytes of the caller's header, then sets target (50),
// company (54), REF (56), session number (42) and user id (46) from the
// session, the action (60), the value (66), the byte-order mark (112) 8 and
// the header mark (224) 32. 0; General 33 for a null header.
KSV_API int32_t KSVFillSimpleHeader(KSVReqHeader *header, uint32_t target, int32_t action, uint32_t value);
// A new block whose header is a copy of the given one, with its owner tag,
// used length 226 and a capacity of at least the pool's block size: from
// the pool, or from the heap when the pool gives none (also while the
// client is not open, with the block size kept for its next pool). Null
// when no block can be had (reported as -7003 'INNR'). The caller owns the
// block until KSVDestroyReq.
KSV_API KSVRequest *KSVInitNewReq(const KSVReqHeader *header);
// Disposes of the block; returns its answer code (offset 10), read before.
// A null block gives -7003.
KSV_API int32_t KSVDestroyReq(KSVRequest *block);
// Appends `count` bytes behind the used length: the block, or null with the
// block unchanged for a null block, a negative count, null bytes with a
// count above 0, a used length inside the header, or when the bytes do not
// fit the capacity.
KSV_API KSVRequest *KSVAppendData2Req(KSVRequest *block, const void *bytes, int32_t count);
// As KSVAppendData2Req, and on success adds the count to the raw length.
KSV_API KSVRequest *KSVAppendRAWData2Req(KSVRequest *block, const void *bytes, int32_t count);
// The payload's start, block + 226; null for a null block.
KSV_API uint8_t *KSVGetRAWDataPtr(KSVRequest *block);
// The master position, block + 226 + raw length; null for a null block or
// when the position lies beyond the block's capacity.
KSV_API uint8_t *KSVGetMasterPtr(KSVRequest *block);
// The detail position, the master position + (entry length + entry extra
// length) x entry count (a signed 16-bit count); null for a null block or
// when the position falls before the payload or beyond the capacity.
KSV_API uint8_t *KSVGetDetailPtr(KSVRequest *block);

// --- Processing requests ---

// Queues the block for the pump: its done word becomes 0. 0; General 33
// for a null block. The block stays the caller's; it must be done, or taken
// off by KSVProcessReq, before it is disposed of.
KSV_API int32_t KSVAsyncReq(KSVRequest *block);
// One pump pass: its elapsed ticks, 0 when it did nothing.
KSV_API int32_t KSVClientIdle(void);
// Processes the block synchronously: on return its answer fields hold the
// result. Returns the answer code (offset 10): the server's, or a negative
// code of the client (the exchange failed, -7060 when no final answer came
// within 60 pump passes, -7023 when the server still asked for the request
// again after 5 resends, or what the wait callback gave up with between two
// resends); General 33 for a null block.
KSV_API int32_t KSVProcessReq(KSVRequest *block);

// --- Discovery, server choice, login and logout ---

// Probes `portCount` ports from the base port in steps of `portStep` for
// `seconds` and copies each server found, in the order found, into the
// caller's array of `capacity` entries. The number found (at most the
// capacity), or the network layer's negative code.
KSV_API int32_t KSVGetServerList(KSVServerEntry *entries, int32_t capacity, int32_t seconds,
                                 KSVProgressCallback progress, int32_t portCount, int32_t portStep, intptr_t user);
// Makes the entry's address and port the connection target: 0; General 4
// for a null entry.
KSV_API int32_t KSVSetServer(const KSVServerEntry *entry);
// Discovery with 4 seconds, 12 ports and step 50; logs in to the first
// server found as KSVLogin does. The session number or a negative code; -1
// with nothing touched when no server answers.
KSV_API int32_t KSVLoginToFirstServer(KSVProgressCallback progress, intptr_t user);
// Log in with the installation's numbers and the current client type: the
// session number or a negative code, as KSVInternalLogin.
KSV_API int32_t KSVLogin(void);
KSV_API int32_t KSVExtLogin(void);
// Logs in: sets (or, with the no-key flag, clears) the session key, starts
// a new request count, then opens the session in-process or over the
// network. The session number; the in-process handler's negative result;
// the network layer's negative code of connect, open or login (the
// connections the login made are closed again).
KSV_API int32_t KSVInternalLogin(int32_t clientNumber, int32_t secondNumber, uint32_t clientType);
// Asks whether a user must be named: the answer code (2: no), or a
// negative code of the exchange.
KSV_API int32_t KSVNeedsUserName(void);
// Sends the 40 bytes of `userName` and the 16 of `password` as the caller
// gives them (blank-padded, no terminator). A name starting with '*' is
// replaced by the host's administrator name, blank-padded to 40. 0 with
// the answer value in *value (when given); else the answer code. General 4
// for a null name or password.
KSV_API int32_t KSVAuthenticateUser(const char *userName, const char *password, int32_t *value);
// Sends the text (without its NUL) to the server: 0 or the answer code;
// General 4 for a null text.
KSV_API int32_t KSVAuthenticateServer(const char *text);
// Logs out (a negative answer is reported 'LOUT'); over the network closes
// the session when the logout succeeded and disconnects in every case. The
// answer code in-process, else the disconnect's result.
KSV_API int32_t KSVLogout(void);

// --- Scans, partial keys and SQL queries ---
//
// Every operation here is one request. Results of unknown size are appended
// to a GrowBuffer that the caller made and owns. Buffers of the caller are
// filled only on answer code 0, and only from bytes the answer carried: an
// answer whose lengths reach past what came is refused with XNet 5 (short
// payload) and fills nothing.

// The bytes of the key block that the key-block steps copy out.
#define KSV_SCAN_KEY_BLOCK_SIZE 112
// The longest query text, its NUL included.
#define KSV_SQL_TEXT_MAX 32768

// Open a scan of `target` in the order of key `keyNumber` (archive: the
// archive variant; with a REF other than 0 that REF is sent). The scan
// handle on answer code 0; else the answer code, or -7003 without a block.
KSV_API int32_t KSVScanOpen(uint32_t target, int32_t keyNumber);
KSV_API int32_t KSVScanArchOpen(uint32_t target, int32_t keyNumber);
KSV_API int32_t KSVScanArchOpenREF(uint32_t target, int32_t keyNumber, uint32_t ref);
// Closes the scan at the server. The answer code.
KSV_API int32_t KSVScanClose(int32_t handle);
// Scan steps. Each returns the answer code; on 0 the `size` bytes at the
// answer's master position are copied into `buffer`, and with a key block
// the first 112 payload bytes into it. General 4 for a negative size, or a
// null buffer or key with a length above 0 (nothing sent); -7003 without a
// block or when the key does not fit it; XNet 5 for an answer too short.
KSV_API int32_t KSVScanNext(uint32_t target, int32_t handle, void *buffer, int32_t size);
KSV_API int32_t KSVScanNextVariant(uint32_t target, int32_t handle, void *buffer, int32_t size);
KSV_API int32_t KSVScanNextKey(uint32_t target, int32_t handle, void *buffer, int32_t size, void *keyBlock);
KSV_API int32_t KSVScanLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                              int32_t size);
KSV_API int32_t KSVScanLocateKey(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                                 int32_t size, void *keyBlock);
KSV_API int32_t KSVScanFind(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                            int32_t size);
KSV_API int32_t KSVScanArchNext(uint32_t target, int32_t handle, void *buffer, int32_t size);
KSV_API int32_t KSVScanArchNextKey(uint32_t target, int32_t handle, void *buffer, int32_t size, void *keyBlock);
KSV_API int32_t KSVScanArchLocate(uint32_t target, int32_t handle, const void *key, int32_t keyLength, void *buffer,
                                  int32_t size);

// Searches for the keys of key `keyNumber` that start with (starts not 0)
// or contain the key bytes, and the search from "SD". A non-zero answer
// code is returned as it is. Otherwise the answer's result bytes are
// appended to `buffer` and the result is the answer's value; `out` (two
// words, may be null) receives the answer's second value in its second
// word. General 4 for a null buffer, a negative key length or a null key
// with a length above 0; -7003 without a block; XNet 5 for an answer whose
// result bytes reach past what came; the append's negative code.
KSV_API int32_t KSVFindPartialKeys(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                   int32_t starts, GrowBuffer *buffer, int32_t *out);
KSV_API int32_t KSVFindFromSD(uint32_t target, const void *key, int32_t keyLength, GrowBuffer *buffer, int32_t *out);

// Opens a query: its handle on answer code 0; the answer code; -7004 for a
// text whose length with its NUL exceeds 32768 bytes (nothing sent);
// General 4 for a null text; -7003 without a block.
KSV_API int32_t KSVSqlQueryOpen(const char *text);
// Closes the query. The answer code.
KSV_API int32_t KSVSqlQueryClose(int32_t handle);
// The query's row count on answer code 0, else the answer code.
KSV_API int32_t KSVNumRowsInQuery(int32_t handle);
// Fetches the next row into `row`: on answer code 0 its row number and its
// bytes (the buffer emptied first) and the append's result (0); else the
// answer code with the row untouched. General 4 for a null row; XNet 5 for
// an answer whose row reaches past what came.
KSV_API int32_t KSVFetchNextRowFromQuery(int32_t handle, KSVSqlRow *row);
// A new row with an empty buffer of 1024 bytes, owned by the caller; null
// when memory is short.
KSV_API KSVSqlRow *KSVNewSqlRow(void);
// Frees the row and its buffer (null is ignored). 0.
KSV_API int32_t KSVDisposeSqlRow(KSVSqlRow *row);
// Copies field n (from 1) of the row into `text` (`size` bytes, zero-filled
// first, always NUL-ended, at most size - 1 characters; a field ends at its
// NUL or at the row's end). 0; -1 when the field's offset plus the
// characters copied exceeds the size, and when the field was cut to fit. A
// row without field n leaves the text empty: 0, or -1 when the row's length
// plus 1 exceeds the size. -1 for n below 1. General 4 for a null text or
// row or a size below 1.
KSV_API int32_t KSVGetFieldFromSqlRow(int32_t n, char *text, KSVSqlRow *row, int32_t size);
// --- Service and administration ---
//
// Each call below is one request to the server; its result is the server's
// answer code (0 success, negative an error) unless said otherwise, or a
// negative code of the client: -7003 when no request block can be had or
// the payload does not fit one (nothing is sent then), General 4 for a
// missing argument or a negative length (nothing sent), XNet 6 when the
// answer's lengths lie beyond the bytes that came (nothing copied). A
// caller's buffer is filled only on answer code 0 and never beyond the size
// the caller gives or the call names.

// Sizes of the records the server hands back.
#define KSV_CLIENT_DATA_SIZE 154
#define KSV_CLIENT_STATS_SIZE 158 /* one per client */
#define KSV_SERVER_STATS_SIZE 102
#define KSV_SERVER_CONFIG_SIZE 1202

// The server's number for this client: the answer value, whatever the
// answer code; -7003 without a block.
KSV_API int32_t KSVClientNum(void);
// Reads the 154-byte data of a client: `number` goes as the second value,
// `subMode` as the sub-mode. On answer code 0 the first 154 bytes of the
// answer's raw part are copied into `data` (XNet 6 when fewer came).
KSV_API int32_t KSVClientDataFromNum(void *data, int32_t number, int32_t subMode);
// Has the server lay out data for display: sends `buffer` (`bufferLength`
// bytes), data 3, data 1 and data 2 as the raw part, with length 1, length
// 2, the value, the buffer length and length 3 in the header. On answer
// code 0 the buffer is refilled from the answer's raw part, at most
// `bufferLength` bytes. Every non-zero result but General 4 is reported to
// the host with place 'D2DS'.
KSV_API int32_t KSVData2Display(int32_t value, const void *data1, int32_t length1, const void *data2, int32_t length2,
                                void *buffer, int32_t bufferLength, const void *data3, int32_t length3);
// Server modes: TBPU (on unless 0), automatic export (on unless 0) and the
// journal mode (as given).
KSV_API int32_t KSVSetTBPUMode(int32_t mode);
KSV_API int32_t KSVSetAutoExpMode(int32_t mode);
KSV_API int32_t KSVSetJournalMode(int32_t mode);
// Sets or clears one of the server's common flags.
KSV_API int32_t KSVSetCommonFlag(int32_t flag);
KSV_API int32_t KSVClearCommonFlag(int32_t flag);
// Sends the value as a ULMG update when the flag is not 0, else as ULCF.
KSV_API int32_t KSVUpdateULXX(int32_t value, int32_t flag);
// Reads the server's configuration: its 1202 bytes into `config`, its value
// into *value (when given) and its text into `text`, at most size - 1 bytes
// and a NUL (nothing when size is 0). On answer code 0 *length (when given)
// becomes the answer's raw length and the result is 0; otherwise *length
// becomes the result too.
KSV_API int32_t KSVReadConfig(void *config, int32_t *value, char *text, int32_t size, int32_t *length);
// Hands the server a new 1202-byte configuration.
KSV_API int32_t KSVRefreshConfig(const void *config);
// Reads a page of the server's log: sends `value` and *first; on answer
// code 0 *first becomes the answer's first value and the page's text goes
// into `text` (`size` bytes: at most size - 1 text bytes and a NUL), with
// the page's length as the answer gives it in *textLength (when given): more
// than size - 1 tells that the text was cut. The answer's two numbers are
// byte-reversed when its byte-order mark is not 8.
KSV_API int32_t KSVGetLog(char *text, int32_t size, int32_t value, int32_t *first, int32_t *textLength);
// Sets the server's log level.
KSV_API int32_t KSVChangeLevelLog(int32_t level);
// Changes the administrator's password: the two texts, each sent with its
// length and without its NUL.
KSV_API int32_t KSVChangeAdmPassword(const char *first, const char *second);
// Journal and data-file operations of the server.
KSV_API int32_t KSVDelAdminJourn(void);
KSV_API int32_t KSVDumpJournal(void);
KSV_API int32_t KSVOpenDataFile(void);
KSV_API int32_t KSVCloseDataFile(void);
// Sends a message text (without its NUL) with the value's low 16 bits,
// sign-extended.
KSV_API int32_t KSVSendMessage(const char *text, int32_t value);
// Removes a client (its low 16 bits, sign-extended) from the server.
KSV_API int32_t KSVRemoveClient(int32_t client);
// Tells the server this client's state.
KSV_API int32_t KSVDeclareClientState(int32_t state);
// On answer code 0 copies the server's 102-byte statistics into `stats`
// (XNet 6 when fewer came).
KSV_API int32_t KSVGetServerStats(void *stats);
// On answer code 0 copies the statistics of the clients, 158 bytes each,
// into `buffer` (`size` bytes), as many whole records as fit: the answer's
// client count, which is more than were copied when the list was cut. XNet
// 6, nothing copied, when the answer's client count x 158 lies beyond its
// raw part. Else the answer code.
KSV_API int32_t KSVGetClientStats(void *buffer, int32_t size);
// On answer code 0 copies min(raw length, size) bytes of the server's
// status into `buffer`: the answer's second value. Else the answer code.
KSV_API int32_t KSVGetServerStatus(void *buffer, int32_t size);
// Asks the server to run its feedback test.
KSV_API int32_t KSVTestFeedback(void);
// On answer code 0 *value (when given) becomes the program flags.
KSV_API int32_t KSVGetProgramFlags(int32_t *value);
// Runs a job: sends its 366-byte block, then `length` bytes of `data`.
// The answer code when it is not 0; else the answer value, and with the
// collect flag the answer's raw part is first appended to the job's buffer
// (the append's negative code becomes the result).
KSV_API int32_t KSVJobExec(KSVJobBlock *job, const void *data, int32_t length);
// Runs a CL query (a job of kind 1 with the value) with the query text and
// its NUL. With a buffer (set up by the caller) the answer's raw part is
// appended to it. KSVJobExec's result.
KSV_API int32_t KSVCLQuery(const char *query, GrowBuffer *buffer, int32_t value);
// Empties the PLU archive ('LGAT') on the server.
KSV_API int32_t KSVKillArchivioPLU(void);
// Runs a command text (sent with its NUL) on the server. The answer code
// when not 0; else 0, and with a buffer the answer's raw part is appended
// to it (the append's negative code becomes the result).
KSV_API int32_t KSVClientEXECMD(const char *command, GrowBuffer *buffer);
// Writes the name of network session state `state` into `buffer` (`size`
// bytes, NUL-ended, cut to fit): its length; General 4 for a null buffer or
// a size under 1.
KSV_API int32_t KSVClientDataState2String(char *buffer, int32_t size, int32_t state);
// --- Notes, common data, system status, journal; toolkit wrappers ---

// Writes the note of the owner (a record type FourCC or a database number)
// from the text buffer, one 292-byte entry per 216 bytes: action 2 with the
// new flag, else 84. 1 when the text was sent and the server accepted it;
// the answer code when it refused. An empty text sends nothing for a new
// note (0) and clears an existing one (the answer code). -7003 with nothing
// sent when the note does not fit one request block; the buffer's error
// (reported 'WRNO') with nothing sent when it cannot be read.
KSV_API int32_t KSVWrite_Notes(uint32_t ownerType, uint32_t ownerId, const char *name, int32_t nameLength,
                               int32_t number, int32_t newFlag, GrowBuffer *text);
// Reads the note of the owner into the text buffer, which is emptied first
// (its error is the result). The answer code; on 0 the text, without the
// last slice's trailing blanks; XNet 6 for an answer that claims more
// entries than it brought; an append's error.
KSV_API int32_t KSVRead_Notes(uint32_t ownerType, uint32_t ownerId, GrowBuffer *text);
// As KSVRead_Notes, the note found by its name (at most 16 bytes).
KSV_API int32_t KSVRead_Notes2(uint32_t ownerType, const char *name, int32_t nameLength, GrowBuffer *text);
// Reads the common data: on answer code 0 up to `size` bytes of it into the
// buffer; a non-zero code is reported 'GEMN'. The answer code; General 4
// for a null buffer or a negative size.
KSV_API int32_t KSVUpdate_Local_CmmnData(void *buffer, int32_t size);
// Writes the common data record. The answer code (-7003 when it does not fit
// a block); a non-zero one is reported 'PUCM'. General 4 for a null record
// or a negative length.
KSV_API int32_t KSVWrite_CmmnData(const void *record, int32_t length);
// Reads the current company's system-status record (the request names the
// company, 1-based, in its value word): on answer code 0 up to `size` bytes
// into the buffer, after checking its CRC-32 (a mismatch, or an answer under
// 874 bytes, is reported -789 'SYS1' and the record is still copied). A
// non-zero code is reported 'GESY'. The answer code.
KSV_API int32_t KSVUpdate_Local_Systatus(void *buffer, int32_t size);
// Writes the current company's system-status record (named as in
// KSVUpdate_Local_Systatus) with its CRC-32 stamped into the request (the
// caller's record stays as it is). General 4 with nothing sent for a record
// under 874 bytes. A ranged field outside 0..6 is reported -788 'SYS2' as
// severe and the record is written all the same. The answer code (-7003
// when it does not fit), a non-zero one reported 'PUSY'.
KSV_API int32_t KSVWrite_Systatus(const void *record, int32_t length);
// Reads the current company's fixed data ('TBXF') into the buffer. The
// read's answer code; a negative one is reported 'COFI' and returned.
KSV_API int32_t KSVUpdate_Local_CoFix(void *buffer, int32_t size);
// Adds an 82-byte entry to the server's journal. The answer code.
KSV_API int32_t KSVAdd2Journal(int32_t value1, int32_t value2, int32_t value3, int32_t value4, uint32_t kind,
                               const char *text);
// 1 when the record type is one of the 41 known ones, else 0.
KSV_API int32_t KSVIsKnownRecType(uint32_t recordType);
// For a known type with flag bit k: -1 when bit k of `flags` is set, else 0;
// 0 for a known type without a bit; -1 for an unknown type.
KSV_API int32_t KSVRecTypeFlag(uint32_t recordType, uint32_t flags);

// Wrappers over the toolkit: each passes its arguments to the routine named
// and returns its result.
// DTTextToDate: DDMMYY, DDMMYYY or DDMMYYYY digits to a day number.
KSV_API int32_t KSVStringToDate(const char *text, int32_t length, int32_t window, uint16_t *day);
// DTDateToText.
KSV_API int32_t KSVDateToString(uint16_t day, char *text, int32_t size, int32_t flags);
// DTTimeToText.
KSV_API int32_t KSVTimeToString(uint32_t timeOfDay, char *text, int32_t size, int32_t flags);
// DTTextToTime: HHMM or HHMMSS digits to a time of day.
KSV_API int32_t KSVStringToTime(const char *text, int32_t length, uint32_t *timeOfDay);
// DECFromText, DECToText, DECCopy, DECToBinary, DECFromLong.
KSV_API int32_t KSVBufToFixed(int32_t n, int32_t scale, int32_t mode, const char *text, int32_t length, void *value);
KSV_API int32_t KSVFixedToCString(int32_t n, const void *value, char *text, int32_t size);
KSV_API int32_t KSVCopyFixed(const void *source, int32_t sourceLength, void *destination, int32_t destinationLength);
KSV_API int32_t KSVFixedToBin(int32_t n, const void *value, int32_t m, void *out);
KSV_API int32_t KSVLongToFixed(int32_t scale, int32_t number, void *value, int32_t n);
// BNFromText, BNToText, BNFromLong.
KSV_API int32_t KSVBufToBin(int32_t n, const char *text, int32_t length, void *value, void *scratch);
KSV_API int32_t KSVBinToCString(int32_t n, const void *value, char *text, int32_t size, void *scratch);
KSV_API int32_t KSVLongToBin(int32_t n, int32_t number, void *value);
// SWOpen, SWStart, SWStop, SWRead, SWClose on the caller's stopwatch:
// stop and read give the units elapsed since the start, microseconds when
// the stopwatch was opened with a nonzero unit flag, else milliseconds (-1
// when it is not running).
KSV_API int32_t KSVOpenSimpleStopWatch(SimpleStopWatch *watch, int32_t micros);
KSV_API int32_t KSVStartSimpleStopWatch(SimpleStopWatch *watch);
KSV_API int32_t KSVStopSimpleStopWatch(SimpleStopWatch *watch);
KSV_API int32_t KSVGetSimpleStopWatch(SimpleStopWatch *watch);
KSV_API int32_t KSVCloseSimpleStopWatch(SimpleStopWatch *watch);
// OSGetAsyncModifiers: the modifier keys held down now.
KSV_API int32_t KSVGetAsyncModifiers(void);
// The caller's growable buffer: set up with capacity 1024 and grow step
// 1024 (BUFInit's result), disposed of (0), locked (the address of its
// bytes, null without a block) and unlocked (0).
KSV_API int32_t KSVDDSCreate(GrowBuffer *buffer);
KSV_API int32_t KSVDDSDispose(GrowBuffer *buffer);
KSV_API void *KSVDDSLock(GrowBuffer *buffer);
KSV_API int32_t KSVDDSUnlock(GrowBuffer *buffer);
// Does nothing. 0.
KSV_API int32_t KSVAutoImport(void);
// --- Records, archives, keys and locks ---
//
// Every operation below is one request to the server. target names the
// database or archive (a number or a FourCC); records and keys travel as
// the caller lays them out. Unless a line says otherwise the result is the
// server's answer code (0 success), -7003 when the request does not fit its
// block (nothing is sent), and the caller's buffers are written only on
// answer code 0. A read copies `size` bytes of the answer's record (the
// answer put together from all its packets) into the caller's buffer; a
// longer record fills the buffer, a shorter one (or an answer without a
// header) fails the read with XNet 5 and leaves the buffer as it was, as a
// scan step does. A REF of 0 leaves the session's REF in the header.

// Reads by record id: a record (action 3), an archive record (9), an
// archive record under a REF whose low 16 bits are byte-swapped (9), a
// record's variant (3, variant flag 0xFFFF).
KSV_API int32_t KSVGetRecordFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size);
KSV_API int32_t KSVGetArchFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size);
KSV_API int32_t KSVGetArchFromREFRecID(uint32_t target, uint32_t recordId, uint32_t ref, void *buffer, int32_t size);
KSV_API int32_t KSVGetVariantFromRecID(uint32_t target, uint32_t recordId, void *buffer, int32_t size);
// Reads by key (sub-mode 1, key number at 70, the key as raw payload). The
// "Data" forms also give the answer's record id (offset 66) in *recordId
// (may be null). The REF forms: KSVGetArchFromREFKey byte-swaps the REF's
// low 16 bits, KSVGetArchDataFromREFKey stores it as given.
KSV_API int32_t KSVGetRecordFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                    void *buffer, int32_t size);
KSV_API int32_t KSVDBDecode(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                            int32_t size);
KSV_API int32_t KSVGetRecDataFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                     void *buffer, int32_t size, uint32_t *recordId);
KSV_API int32_t KSVGetArchFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, void *buffer,
                                  int32_t size);
KSV_API int32_t KSVGetArchDataFromKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                      void *buffer, int32_t size, uint32_t *recordId);
KSV_API int32_t KSVGetArchFromREFKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                     uint32_t ref, void *buffer, int32_t size);
KSV_API int32_t KSVGetArchDataFromREFKey(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                         uint32_t ref, void *buffer, int32_t size, uint32_t *recordId);
// Reads detail row `row` of the master record: a read by key with key
// number 'ROWS' and the 6-byte key { record id u32, row u16 }; the Variant
// form sets the variant flag.
KSV_API int32_t KSVGetNthDetail(uint32_t target, uint32_t recordId, uint16_t row, void *buffer, int32_t size);
KSV_API int32_t KSVGetNthVariantDetail(uint32_t target, uint32_t recordId, uint16_t row, void *buffer, int32_t size);

// Writes a record (action 4; 2 adds a new one for record id 0) or an archive
// record (10; 8 for record id 0), the REF form with the REF as given.
KSV_API int32_t KSVPutRecordFromRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length);
KSV_API int32_t KSVPutArchFromRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length);
KSV_API int32_t KSVPutArchFromREFRecID(uint32_t target, uint32_t recordId, const void *record, int32_t length,
                                       uint32_t ref);
// Writes an archive record with `value` in the variant-flag field (64):
// without a check as KSVPutArchFromRecID; with `check` not 0 as a check pass
// that writes nothing, 0x8007 (0x8006 for record id 0).
KSV_API int32_t KSVUpdateArch(uint32_t target, int32_t value, const void *record, int32_t length, uint32_t recordId,
                              int32_t check);
// Adds a master record with `rowCount` detail rows of `rowLength` bytes
// (0x8006 with `check`, else 8); `extra` goes at 70. On answer code 0 the
// new record's id (answer value, 14) in *newId (may be null).
KSV_API int32_t KSVAddMasterDetailEx(uint32_t target, int32_t value, const void *master, int32_t masterLength,
                                     const void *rows, int32_t rowLength, int32_t rowCount, int32_t check,
                                     uint32_t extra, int32_t *newId);
KSV_API int32_t KSVAddMasterDetail(uint32_t target, int32_t value, const void *master, int32_t masterLength,
                                   const void *rows, int32_t rowLength, int32_t rowCount, int32_t check,
                                   int32_t *newId);

// Turns a key into a record specification: out[0] := 0 first; on answer
// code 0 out[0] := the record id (66) and out[1] := the second value (74).
// Returns out[0]: the record id, 0 when there is none, the request failed
// or no block could be had (reported -7003 'EXIS'; 'KLCT' for the locate).
// KSVKey2RecSpec asks action 12, KSVKeyLocateRecSpec action 57.
KSV_API int32_t KSVKey2RecSpec(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength, uint32_t *out);
KSV_API int32_t KSVKeyLocateRecSpec(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength,
                                    uint32_t *out);
// The record id behind a key, 0 when none; 1 when a record has the key,
// else 0.
KSV_API int32_t KSVKey2RecID(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength);
KSV_API int32_t KSVKeyExists(uint32_t target, int32_t keyNumber, const void *key, int32_t keyLength);
// The 112-byte key block travels as raw payload both ways. KSVGetData
// (the caller's action, second value 1) and KSVGetCache (action 28, second
// value `count`) copy entrySize x 1 or x count bytes of entries into the
// buffer (zeros where the answer carries fewer) and the key block back,
// and return the answer's entry count (78);
// KSVGetKey copies the key block back and returns the answer code.
#define KSV_KEY_BLOCK_SIZE 112
KSV_API int32_t KSVGetData(uint32_t target, int32_t keyNumber, int32_t action, uint32_t value, void *keyBlock,
                           void *buffer, int32_t entrySize);
KSV_API int32_t KSVGetCache(uint32_t target, int32_t keyNumber, uint32_t value, void *keyBlock, void *buffer,
                            int32_t entrySize, int32_t count);
KSV_API int32_t KSVGetKey(uint32_t target, int32_t keyNumber, int32_t action, uint32_t value, void *keyBlock);

// Locks (35) and unlocks (37) a record; KSVLockEx also gives the answer
// value (14) in *value (may be null). A refused unlock is logged on the
// server (KSVAdd_Internal_Err with place 'UNLK') and its code returned.
KSV_API int32_t KSVLock(uint32_t target, uint32_t recordId);
KSV_API int32_t KSVLockEx(uint32_t target, uint32_t recordId, int32_t *value);
KSV_API int32_t KSVUnlock(uint32_t target, uint32_t recordId);
// Deletes a record (5). KSVDeleteArc and KSVDelRecordFromRecID lock the
// archive record, delete it (11) and unlock it: the delete's answer code,
// or -2020 with nothing deleted when the lock is refused.
KSV_API int32_t KSVDeleteRecordFromRecID(uint32_t target, uint32_t recordId);
KSV_API int32_t KSVDeleteArc(uint32_t target, uint32_t recordId);
KSV_API int32_t KSVDelRecordFromRecID(uint32_t target, uint32_t recordId);
// Kills an archive record (43), asks for its deletion (32), ends a pending
// deletion (53).
KSV_API int32_t KSVKillArchFromRecID(uint32_t target, uint32_t recordId);
KSV_API int32_t KSVAskDelete(uint32_t target, uint32_t recordId);
KSV_API int32_t KSVKillDeleting(uint32_t target, uint32_t recordId);
// Confirms document `value` of the database (81, the value at 56).
KSV_API int32_t KSVConfirmDOC(uint32_t target, uint32_t value);
// The key information of a database (68): on answer code 0 the raw part is
// copied into the buffer and its length into *length (may be null); the
// result is the answer's second value (74). -7027, nothing copied, when the
// raw part is longer than the buffer; XNet 5 when the answer (put together
// from all its packets) carries less than the raw part it claims; General
// 18 for a null buffer with a raw part to copy.
KSV_API int32_t KSVGetKeyInfo(uint32_t target, void *buffer, int32_t bufferSize, int32_t *length);
// A database's status for a company (69, the company at 54): on answer code
// 0 the first 14 raw bytes are copied into the 14-byte buffer.
KSV_API int32_t KSVGetDBStatus(uint32_t target, int32_t company, void *buffer);
// Writes one entry into the server's internal-error log ('IERR', 46): the
// date and time, the session's user id, the code, the place tag, the
// target and at most 32 bytes of the text (null: none).
KSV_API int32_t KSVAdd_Internal_Err(uint32_t target, int32_t code, uint32_t placeTag, const char *text);

#ifdef __cplusplus
}
#endif

#endif // KSVLINK_H
