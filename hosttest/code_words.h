// Result codes in words, for the programs that show codes to a person: the
// demo (zelkohost) and the stand-in server (zelkoserver).
//
// A code's family comes first: the toolkit package that ERRSplit names for
// it (General, Check, NL, XNet, Thread, or the package's own name), and for
// the plain small negatives of "Local OS" the layer that gives them: the
// socket layer ("network", minus a socket error number), the client library,
// the stand-in server, the file services, or the plug-in when the code is a
// command's status. The meaning follows. A code the table does not know
// still gets its family, and says that its meaning is not known.
#pragma once

#include <cstdint>
#include <string>

// Where a code comes from, which decides between meanings that share a
// number: the plug-in's statuses (-1 to -37) overlap the plain small
// negatives of the other layers.
enum CWSource : int32_t {
  CW_CODE = 0,    // a result of the client library, the stand-in server or a toolkit package
  CW_COMMAND = 1, // a plug-in command's status: the plug-in's own codes are read first
};

struct CWMeaning {
  std::string family; // "General 4", "NL 5", "XNet 6", "network", "server", "client library",
                      // "plug-in", "Local OS -5", "??" ...; empty for success
  std::string words;  // what the code means
  bool known = false; // false: the family is known, the number is not
};

// What `code` means when it comes from `source`. 0 is "success"; a positive
// code "success (a count or a value)", and for a command status 1 says that
// a scan step found a record as well. A negative code gets its family and
// its meaning, or its family and "meaning not known". Never fails; the
// result is the caller's.
CWMeaning CWLookup(int32_t code, CWSource source);

// CWLookup as one text: "family: words", or only the words for success.
// For example "General 4: bad argument or text" and "network: connection
// refused, nothing listens on that port". The text is the caller's.
std::string CWDescribe(int32_t code, CWSource source = CW_CODE);
