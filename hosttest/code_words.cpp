// Result codes in words: the family and meaning of a code, for the demo and the stand-in server to print.

#include "hosttest/code_words.h"

#include <cstdio>

#include "client/api/lifecycle.h"
#include "client/api/notes.h"
#include "client/api/queue.h"
#include "client/api/records.h"
#include "client/api/request.h"
#include "client/api/transport.h"
#include "hosttest/mgmt_records.h"
#include "hosttest/mgmt_server.h"
#include "platform/sockets.h"
#include "plugin/status.h"
#include "toolkit/foundation/errors.h"

namespace {

// One table entry: a code as its table stores it, and its meaning. Package tables hold the
// positive number inside the package, and the socket table holds the positive socket error number.
// The other tables hold the negative code itself, so each lookup negates the code, or not, to
// match its table.
struct Row {
  int32_t code;
  const char *words;
};

// The toolkit packages' codes, by the number inside their package.
constexpr Row kGeneral[] = {
    {1, "no such field, or an empty path"},
    {2, "out of memory"},
    {3, "index outside 1 to count"},
    {4, "bad argument or text"},
    {5, "a pattern does not compile"},
    {6, "no handle or list given"},
    {7, "stopped by the caller's callback"},
    {8, "the palette or bitmap could not be made"},
    {9, "the record holds no block"},
    {10, "already there"},
    {12, "refused while the object is in use"},
    {13, "no free record or slot left"},
    {14, "held by someone else"},
    {16, "the client table holds that owner under another key"},
    {18, "a size below its minimum, or one that does not fit"},
    {20, "a position before the start"},
    {21, "a position beyond the end"},
    {22, "bytes cut short or unusable"},
    {24, "not set up"},
    {25, "no free entry left"},
    {26, "a text or length above what the field holds"},
    {27, "the machine has no high-resolution counter"},
    {28, "a client table check failed"},
    {31, "the version granted is not the one asked for"},
    {33, "a required record is missing"},
};

// Only the listed numbers get words. Any other Check number still gets its family "Check n", with
// Make's "meaning not known".
constexpr Row kCheck[] = {
    {2, "a character that is not a digit"},
    {5, "not a valid date"},
    {6, "a number too long for its field"},
};

// Reached when ERRSplit names package NL. ERRSplit's number is negative, so -5 inside the package
// is looked up as 5 and prints "NL 5: the connection was reset, or the peer closed it".
constexpr Row kNetworkLayer[] = {
    {1, "a socket call was interrupted"},
    {2, "an address kind that cannot be parsed"},
    {3, "a server kind that cannot accept"},
    {4, "no answer in time: the peer stayed silent"},
    {5, "the connection was reset, or the peer closed it"},
    {6, "no free pair of ports in the range"},
};

// Numbers 2 and 3 have no row, so they read "XNet 2" or "XNet 3" with "meaning not known".
constexpr Row kXNet[] = {
    {1, "a session thread started without its slot"},
    {4, "a packet of the wrong type for the session's state"},
    {5, "a payload or answer arrived short"},
    {6, "a length other than the one expected"},
};

// Reached through the default branch of CWLookup's switch, which only Thread gets to.
constexpr Row kThread[] = {
    {1, "a thread cannot start: no resources"},
    {2, "a thread cannot start: bad parameters"},
};

// Minus these are the socket layer's codes: the platform's socket error
// numbers as plain negatives.
constexpr Row kSocket[] = {
    {PL_WSAEINTR, "interrupted"},
    {PL_WSAEBADF, "not an open socket"},
    {PL_WSAEACCES, "permission denied (a port below 1024 needs the administrator)"},
    {PL_WSAEFAULT, "a bad address given"},
    {PL_WSAEINVAL, "an invalid argument"},
    {PL_WSAEMFILE, "too many open sockets"},
    {PL_WSAEWOULDBLOCK, "nothing to do yet on a socket that does not wait"},
    {PL_WSAEINPROGRESS, "an operation is already in progress"},
    {PL_WSAEALREADY, "an operation is already in progress"},
    {PL_WSAENOTSOCK, "not a socket"},
    {PL_WSAEDESTADDRREQ, "no destination address"},
    {PL_WSAEMSGSIZE, "a message too long for the socket"},
    {PL_WSAEPROTOTYPE, "the wrong protocol for the socket"},
    {PL_WSAENOPROTOOPT, "an option the protocol does not have"},
    {PL_WSAEPROTONOSUPPORT, "a protocol the machine does not have"},
    {PL_WSAEOPNOTSUPP, "an operation the socket does not offer"},
    {PL_WSAEAFNOSUPPORT, "an address family the machine does not have"},
    {PL_WSAEADDRINUSE, "address in use: another program has that port"},
    {PL_WSAEADDRNOTAVAIL, "that address is not this machine's"},
    {PL_WSAENETDOWN, "the network is down"},
    {PL_WSAENETUNREACH, "the network cannot be reached"},
    {PL_WSAENETRESET, "the network dropped the connection"},
    {PL_WSAECONNABORTED, "the connection was aborted"},
    {PL_WSAECONNRESET, "the peer reset the connection"},
    {PL_WSAENOBUFS, "no buffer space left"},
    {PL_WSAEISCONN, "already connected"},
    {PL_WSAENOTCONN, "not connected"},
    {PL_WSAESHUTDOWN, "the connection is shut down"},
    {PL_WSAETIMEDOUT, "timed out"},
    {PL_WSAECONNREFUSED, "connection refused, nothing listens on that port"},
    {PL_WSAEHOSTUNREACH, "the host cannot be reached"},
    {PL_WSAVERNOTSUPPORTED, "the socket service version is not supported"},
    {PL_WSANOTINITIALISED, "the socket service is not started"},
};
// LocalOS tests -code against this range before any other table. Every code in -11999..-10000 is
// therefore family "network", even one whose number kSocket does not list.
constexpr int32_t kSocketFirst = 10000; // the socket error numbers lie in 10000..11999
constexpr int32_t kSocketLast = 11999;

// Searched with the code as it stands, after the socket range and before the server's table. A
// code that both tables hold reads as the client library's.
constexpr Row kClientLibrary[] = {
    {KSV_ERR_COMPANY, "company 0 or below, or no server found"},
    {KSV_ERR_IN_FLIGHT, "a request started while another is in flight"},
    {KSV_ERR_SYST_RANGE, "a system-status field outside 0 to 6"},
    {KSV_ERR_SYST_CRC, "the system-status record's CRC-32 does not match"},
    {KSV_ERR_LOCK_BEFORE_DELETE, "the lock before an archive delete failed"},
    {KSV_ERR_NO_BLOCK, "no memory, or a payload that does not fit its block"},
    {-7004, "an SQL text longer than 32768 bytes"}, // KSV_ERR_SQL_TOO_LONG; its header clashes with records.h
    {KSV_ERR_CANCELLED, "the user cancelled a wait"},
    {KSV_ERR_ANSWER_CRC, "the answer's CRC-32 does not match"},
    {KSV_ERR_SEND_AGAIN, "the server asks for the request again"},
    {KSV_ERR_KEY_INFO_SIZE, "key information larger than the caller's buffer"},
    {KSV_ERR_CONF_SHORT, "a configuration record shorter than 36 bytes"},
    {KSV_ERR_NO_ANSWER, "no final answer within 60 pump passes"},
};

// The stand-in server's own answer codes.
constexpr Row kServer[] = {
    {MGD_NOT_FOUND, "\"not found\": no record with that id or key"},
    {MGD_LOCKED, "\"locked\": another session holds the record"},
    {MG_BAD_REQUEST, "a request whose lengths or counts do not hold together, or no such key number"},
    {MGD_NO_DATABASE, "no such database"},
    {MGD_WRONG_LENGTH, "a record of another length than its database's"},
    {MGS_USER_REFUSED, "the user name or the password is not known"},
};

// The plain Local OS codes of the file services and the guards.
constexpr Row kLocalOS[] = {
    {NV3_ERR_OS_FILE_NOT_FOUND, "the file does not exist"},
    {NV3_ERR_OS_PATH_NOT_FOUND, "the folder does not exist"},
    {NV3_ERR_OS_INVALID_HANDLE, "not an open file"},
    {NV3_ERR_OS_SHARING, "the file is in use by another"},
    {NV3_ERR_OS_END_OF_FILE, "the end of the file"},
    {NV3_ERR_OS_FILE_EXISTS, "the file exists already"},
    {NV3_ERR_OS_ALREADY_EXISTS, "it exists already"},
    {NV3_ERR_OS_PATH_TOO_LONG, "a path too long"},
    {NV3_ERR_REALITY_CHECK, "a required routine is missing (Reality Check)"},
};

// A plug-in command's own statuses.
constexpr Row kPlugin[] = {
    {EXT_ERR_NO_LAYOUT, "the plug-in has no layout for that database"},
    {EXT_ERR_BAD_IMAGE, "the text is not a record image holding a record"},
    {EXT_ERR_AUTHENTICATION, "the server did not accept the user"},
    {EXT_ERR_BAD_NAME, "the database name is not a four-letter code, or the field path cannot be parsed"},
    {EXT_ERR_NO_RECORD_BUFFER, "no record buffer: command 1 did not succeed"},
    {EXT_ERR_BAD_KEY, "the database has no such key, or the key or record is too long"},
    {EXT_ERR_NO_SUCH_KEY, "the database has no key of that number"},
    {EXT_ERR_NOT_FOUND, "no record has that key, or no field has that path"},
    {EXT_ERR_CONVERSION, "the value could not be converted"},
    {EXT_ERR_NO_IMAGE_LAYOUT, "no layout for the image's database"},
    {EXT_ERR_IMAGE_LENGTH, "the image's length does not match the database's records"},
    {EXT_ERR_SCAN_NOT_OPEN, "the scan is not open"},
    {EXT_ERR_LIBRARY_VERSION, "the client library is not version 1.7.6"},
    {EXT_ERR_KEY_NUMBER, "a key number below 1"},
    {EXT_ERR_PATH_SYNTAX, "the field path's syntax is wrong"},
    {EXT_ERR_COMPANY, "the company number was refused"},
    {EXT_ERR_MASTER_DATABASE, "the database name differs from the master image's"},
    {EXT_ERR_DETAIL_DATABASE, "the detail images are not of the master's detail database"},
    {EXT_ERR_DETAIL_COUNT, "the detail count exceeds the detail element size"},
    {EXT_ERR_LOCK, "the record is locked by someone else"},
    {EXT_ERR_COMMON_HEADER, "CMMN is the common header, not a database"},
};

// Linear search in table order. The first matching row wins, so a later duplicate in the same
// table is never reached. Returns null when no row matches, and Make turns that into the unknown
// text.
template <size_t N> const char *Find(const Row (&rows)[N], int32_t code) {
  for (const Row &row : rows)
    if (row.code == code) return row.words;
  return nullptr;
}

// known records whether a table gave words. unknownWords is copied into m.words before Make
// returns, so a caller may pass a temporary's text, as CWLookup does for a bad package.
CWMeaning Make(std::string family, const char *words, const char *unknownWords = "meaning not known") {
  CWMeaning m;
  m.family = std::move(family);
  m.known = words != nullptr;
  m.words = words != nullptr ? words : unknownWords;
  return m;
}

// A package's short name, as the codes are written ("General 4", "NL 5").
const char *ShortName(int32_t package) {
  // Null for each package without a table here, Local OS and out-of-range numbers among them.
  // CWLookup then builds the family from ERRSplit's name instead.
  switch (package) {
  case ERR_PKG_GENERAL: return "General";
  case ERR_PKG_CHECK: return "Check";
  case ERR_PKG_NETWORK_LAYER: return "NL";
  case ERR_PKG_XNET: return "XNet";
  case ERR_PKG_THREAD: return "Thread";
  default: return nullptr;
  }
}

// The order settles overlaps: socket range, then client library, then server, then the file
// services table. The last step always returns, with the family "Local OS" followed by the signed
// code; -5 gives "Local OS -5".
CWMeaning LocalOS(int32_t code) {
  // The code is negative here, so -code is the positive socket error number the table holds.
  if (-code >= kSocketFirst && -code <= kSocketLast) return Make("network", Find(kSocket, -code));
  if (const char *words = Find(kClientLibrary, code)) return Make("client library", words);
  if (const char *words = Find(kServer, code)) return Make("server", words);
  return Make("Local OS " + std::to_string(code), Find(kLocalOS, code));
}

} // namespace

// Fixed order: zero, then positives, then the plug-in table for command statuses, then the package
// ERRSplit reports. Reading kPlugin first is what lets a command status win over a Local OS code
// with the same value.
CWMeaning CWLookup(int32_t code, CWSource source) {
  // The empty family makes CWDescribe print the words alone.
  if (code == 0) return Make("", "success");
  if (code > 0) {
    // Only a command's EXT_SCAN_FOUND gets the scan wording; the same value under CW_CODE is a
    // plain count.
    if (source == CW_COMMAND && code == EXT_SCAN_FOUND)
      return Make("", "success: a scan step found a record (or a count of 1)");
    return Make("", "success (a count or a value)");
  }
  // A command code that kPlugin lacks falls through to the package path rather than being called
  // unknown.
  if (source == CW_COMMAND) {
    if (const char *words = Find(kPlugin, code)) return Make("plug-in", words);
  }
  // ERRSplit gives the code's number within its package, its package bits and the package's name,
  // and all three are used below.
  int32_t number = 0, bits = 0;
  char name[ERR_NAME_SIZE] = {};
  ERRSplit(code, &number, &bits, name);
  // The package index is how far bits lies below ERR_PACKAGE_BITS, counted in steps of 0x800000.
  const int32_t package = (ERR_PACKAGE_BITS - bits) / 0x800000;
  // For Local OS the whole code goes to the layer tables, since those tables hold full codes.
  if (package == ERR_PKG_LOCAL_OS) return LocalOS(code);
  const char *shortName = ShortName(package);
  if (shortName == nullptr) {
    // An index outside 0..ERR_PKG_COUNT-1 names no package. The family is then ERRSplit's name,
    // and the words show the raw bits as eight hex digits.
    if (package < 0 || package >= ERR_PKG_COUNT) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", unsigned(bits));
      return Make(name, nullptr, (std::string("not a code of any package (package bits ") + hex + ")").c_str());
    }
    // A valid package with no table here: the family is its name plus the positive number, with
    // "meaning not known".
    return Make(std::string(name) + " " + std::to_string(-number), nullptr);
  }
  // For example, General with number -4 gives the family "General 4", and row 4 of kGeneral
  // supplies "bad argument or text".
  const std::string family = std::string(shortName) + " " + std::to_string(-number);
  switch (package) {
  case ERR_PKG_GENERAL: return Make(family, Find(kGeneral, -number));
  case ERR_PKG_CHECK: return Make(family, Find(kCheck, -number));
  case ERR_PKG_NETWORK_LAYER: return Make(family, Find(kNetworkLayer, -number));
  case ERR_PKG_XNET: return Make(family, Find(kXNet, -number));
  // ShortName returns a name for five packages and four of them have cases above, so only Thread
  // lands here.
  default: return Make(family, Find(kThread, -number));
  }
}

// Every result other than success keeps its family prefix, even when its meaning is unknown.
std::string CWDescribe(int32_t code, CWSource source) {
  const CWMeaning m = CWLookup(code, source);
  return m.family.empty() ? m.words : m.family + ": " + m.words;
}
