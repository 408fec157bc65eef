// Result codes in words, as the demo and the stand-in server print them:
// each code with its family and meaning, written as plain numbers so a
// change of a constant behind the table shows here.
#include "hosttest/code_words.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  int32_t code;
  CWSource source;
  const char *text; // what CWDescribe gives
  bool known;
};

TEST(CodeWords, EachCodeGetsItsFamilyAndMeaning) {
  const Case cases[] = {
      // Success, and the positive results that are counts or values.
      {0, CW_CODE, "success", true},
      {17600, CW_CODE, "success (a count or a value)", true},
      {1, CW_COMMAND, "success: a scan step found a record (or a count of 1)", true},
      // Packages by their bits, numbered inside the package.
      {-8388609, CW_CODE, "General 1: no such field, or an empty path", true},
      {-8388610, CW_CODE, "General 2: out of memory", true},
      {-8388612, CW_CODE, "General 4: bad argument or text", true},
      {-8388641, CW_CODE, "General 33: a required record is missing", true},
      {-16777218, CW_CODE, "Check 2: a character that is not a digit", true},
      {-58720257, CW_CODE, "NL 1: a socket call was interrupted", true},
      {-58720260, CW_CODE, "NL 4: no answer in time: the peer stayed silent", true},
      {-58720261, CW_CODE, "NL 5: the connection was reset, or the peer closed it", true},
      {-58720262, CW_CODE, "NL 6: no free pair of ports in the range", true},
      {-67108868, CW_CODE, "XNet 4: a packet of the wrong type for the session's state", true},
      {-67108870, CW_CODE, "XNet 6: a length other than the one expected", true},
      {-83886081, CW_CODE, "Thread 1: a thread cannot start: no resources", true},
      // The plain negatives of Local OS, by the layer that gives them.
      {-10061, CW_CODE, "network: connection refused, nothing listens on that port", true},
      {-10048, CW_CODE, "network: address in use: another program has that port", true},
      {-1001, CW_CODE, "server: \"not found\": no record with that id or key", true},
      {-1002, CW_CODE, "server: \"locked\": another session holds the record", true},
      {-7003, CW_CODE, "client library: no memory, or a payload that does not fit its block", true},
      {-7060, CW_CODE, "client library: no final answer within 60 pump passes", true},
      {-2, CW_CODE, "Local OS -2: the file does not exist", true},
      {-666, CW_CODE, "Local OS -666: a required routine is missing (Reality Check)", true},
      // A command's status reads the plug-in's codes first; the same number
      // from elsewhere keeps its own meaning.
      {-11, CW_COMMAND, "plug-in: no record has that key, or no field has that path", true},
      {-4, CW_COMMAND, "plug-in: the server did not accept the user", true},
      {-1, CW_COMMAND, "plug-in: the plug-in has no layout for that database", true},
      {-1, CW_CODE, "client library: company 0 or below, or no server found", true},
      {-2, CW_COMMAND, "plug-in: the text is not a record image holding a record", true},
      {-1001, CW_COMMAND, "server: \"not found\": no record with that id or key", true},
      {-58720261, CW_COMMAND, "NL 5: the connection was reset, or the peer closed it", true},
      // Unknown codes keep their family.
      {-8388707, CW_CODE, "General 99: meaning not known", false},
      {-58720356, CW_CODE, "NL 100: meaning not known", false},
      {-67108871, CW_CODE, "XNet 7: meaning not known", false},
      {-10099, CW_CODE, "network: meaning not known", false},
      {-12345, CW_CODE, "Local OS -12345: meaning not known", false},
      {-29, CW_COMMAND, "Local OS -29: meaning not known", false},
      {-33554433, CW_CODE, "File Index Package 1: meaning not known", false},
      {-50331651, CW_CODE, "Small DB Package 3: meaning not known", false},
      {-(11 * 0x800000 + 1), CW_CODE, "??: not a code of any package (package bits 0x7A000000)", false},
      {-621560468, CW_COMMAND, "??: not a code of any package (package bits 0x5A800000)", false},
      {INT32_MIN, CW_CODE, "??: not a code of any package (package bits 0x00000000)", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CWDescribe(c.code, c.source), c.text);
    EXPECT_EQ(CWLookup(c.code, c.source).known, c.known);
  }
}

TEST(CodeWords, FamilyAndWordsComeApart) {
  const CWMeaning m = CWLookup(-8388612, CW_CODE);
  EXPECT_EQ(m.family, "General 4");
  EXPECT_EQ(m.words, "bad argument or text");
  EXPECT_TRUE(CWLookup(0, CW_COMMAND).family.empty());
}

} // namespace
