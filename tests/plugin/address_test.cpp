#include "plugin/address.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtTextToIP, PartsAsRead) {
  struct Case {
    const char *text;
    int32_t number;
    int32_t port;
  } const cases[] = {
      {"10.0.0.1:1133", 167772161, 1133},
      {"10.0.0.1", 167772161, -1},
      {"10.0.0", -1, -1}, // the missing part stays -1 and spreads over all bits
      {"", 0, -1},
      {"192.168.1.44", -1062731476, -1},
      {"255.255.255.255", -1, -1},
      {" 1. 2. 3. 4", 0x01020304, -1}, // blanks before a number are skipped, as scanf does
      {"1.2.3.4.5", 0x01020304, -1},   // a point where the colon belongs ends the reading
      {"a.b.c.d", -1, -1},
      {"1.2.3.99999999999999999999", 0x7FFFFFFF, -1}, // a part beyond 32 bits is held at its bound
  };
  for (const Case &c : cases) {
    int32_t number = 12345, port = 12345;
    ExtTextToIP(c.text, &number, &port);
    EXPECT_EQ(number, c.number) << '"' << c.text << '"';
    EXPECT_EQ(port, c.port) << '"' << c.text << '"';
  }
}

TEST(ExtTextToIP, LooksAtTheFirst79CharactersOnly) {
  std::string text = std::string(70, ' ') + "1.2.3.4";
  int32_t number;
  ExtTextToIP(text.c_str(), &number, nullptr);
  EXPECT_EQ(number, 0x01020304);
  text = std::string(75, ' ') + "1.2.3.4"; // the fourth part lies past character 79
  ExtTextToIP(text.c_str(), &number, nullptr);
  EXPECT_EQ(number, -1);
}

TEST(ExtIPToText, HighestByteFirst) {
  struct Case {
    int32_t number;
    const char *text;
  } const cases[] = {
      {-1062731476, "192.168.1.44"}, {-1062731519, "192.168.1.1"}, {0, "0.0.0.0"},
      {-1, "255.255.255.255"},       {167772161, "10.0.0.1"},
  };
  for (const Case &c : cases) {
    char text[EXT_IP_TEXT_SIZE];
    ExtIPToText(c.number, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ExtMakeIP, CombinesTheFourParts) {
  int32_t number;
  ExtMakeIP(192, 168, 1, 44, &number);
  EXPECT_EQ(number, -1062731476);
  ExtMakeIP(10, 0, 0, 1, &number);
  EXPECT_EQ(number, 167772161);
}

} // namespace
