// Why the demo's login to a stand-in server failed: the numbers a client
// reads from a server with another cipher, and the cause the demo names.
// The fixed statuses are what command 4 gave against zelkoserver in each
// pairing; the others follow from the refusal the server sends.
#include "hosttest/demo_pairing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

DPCipher Own() { return DPCipher(); }
DPCipher Clear() {
  DPCipher c;
  c.clear = true;
  return c;
}
DPCipher Key(const char *text) {
  DPCipher c;
  c.key = text;
  return c;
}

TEST(DemoPairing, TheLibraryKeyIsTheStemAndClientNumberZero) {
  EXPECT_EQ(DPLibraryKey(), "Vorteklian0");
  EXPECT_FALSE(DPCarriesSession(Own()));
  EXPECT_FALSE(DPCarriesSession(Clear()));
  EXPECT_FALSE(DPCarriesSession(Key("Vorteklian0"))) << "the library's own key needs no carrier";
  EXPECT_TRUE(DPCarriesSession(Key("abc")));
}

TEST(DemoPairing, ARefusalReadUnderAnotherCipherIsTheNumberCommandFourGave) {
  const std::string k0 = DPLibraryKey();
  // A server without the cipher, a client with the library's key.
  EXPECT_EQ(DPRefusalAsRead(nullptr, k0.c_str()), -621560468);
  // A server with the library's key, a client without the cipher: the
  // status comes out positive, so the session id is what the client sees.
  EXPECT_EQ(DPRefusalAsRead(k0.c_str(), nullptr), -1768813534);
  // A server with the library's key, a client keyed "abc".
  EXPECT_EQ(DPRefusalAsRead(k0.c_str(), "abc"), -1499938988);
  // With the same cipher on both sides the refusal reads as it was sent.
  EXPECT_EQ(DPRefusalAsRead(nullptr, nullptr), -8388612);
  EXPECT_EQ(DPRefusalAsRead("abc", "abc"), -8388612);
}

TEST(DemoPairing, TheCauseNamesWhatToChange) {
  const struct {
    const char *what;
    int32_t status;
    DPCipher cipher;
    const char *expected; // a part of the cause; null: no cause beyond the code
  } cases[] = {
      {"server --clear, demo enciphered", -621560468, Own(), "start the demo with --clear as well"},
      {"server --clear, demo --key", DPRefusalAsRead(nullptr, "abc"), Key("abc"), "start the demo with --clear"},
      {"server with the library's key, demo --clear", -1768813534, Clear(), "start the demo without --clear"},
      {"server with the library's key, demo --key", -1499938988, Key("abc"), "start the demo without --key"},
      {"server --key other, demo enciphered", -970494829, Own(), "the same --key TEXT or --clear"},
      {"the login went on and found the connection closed", -58720261, Clear(), "closed the session at once"},
      {"nothing listens", -10061, Own(), "nothing listens on 127.0.0.1 port 31001"},
      {"the user is refused", -4, Own(), "does not know the user"},
      {"no answer in time", -58720260, Own(), "did not answer in time"},
      {"success", 0, Own(), nullptr},
      {"a code that tells its own story", -1001, Own(), nullptr},
      {"a plug-in status", -7, Key("abc"), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cause = DPLoginCause(c.status, c.cipher, 31001);
    if (c.expected == nullptr) {
      EXPECT_EQ(cause, "");
    } else {
      EXPECT_NE(cause.find(c.expected), std::string::npos) << cause;
    }
  }
}

} // namespace
