/*
 * Tests the in-memory registry. Values are found by root, key path and value name, with case
 * ignored in both names, and size negotiation is checked when a value is copied out. The tests
 * also set, replace and delete values and check that a reset brings back the preset contents. The
 * fixture resets before and after each test, so every test starts from those presets.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Registry : public ::testing::Test {
protected:
  void SetUp() override { PLRegistryReset(); }
  void TearDown() override { PLRegistryReset(); }
};

TEST_F(Registry, AValueIsCopiedOnlyWhenItFits) {
  const std::string stored = "C:\\Program Files\\Common Files";
  // Because whole counts the NUL, exactly whole bytes is enough and whole - 1 is not.
  const uint32_t whole = static_cast<uint32_t>(stored.size() + 1); // with its NUL
  struct Case {
    const char *what;
    bool withData;
    uint32_t room;
    int32_t result;
    uint32_t size;
    bool copied;
  };
  // In every row size comes back as the full need, and a short or absent buffer stays untouched,
  // which the '#' fill shows.
  const Case cases[] = {
      {"size only", false, 0, 0, whole, false},
      {"exact room", true, whole, 0, whole, true},
      {"more room", true, whole + 10, 0, whole, true},
      {"one byte short", true, whole - 1, PL_ERROR_MORE_DATA, whole, false},
      {"no room", true, 0, PL_ERROR_MORE_DATA, whole, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t size = c.room;
    uint32_t type = 0;
    // The key and value names differ in case from the stored ones, so a match shows that case is
    // ignored.
    EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, "software\\MICROSOFT\\windows\\CurrentVersion", "commonfilesdir",
                              &type, c.withData ? buffer : nullptr, &size),
              c.result);
    EXPECT_EQ(size, c.size);
    // The type is reported even when no data is copied.
    EXPECT_EQ(type, PL_REG_SZ);
    if (c.copied)
      EXPECT_STREQ(buffer, stored.c_str());
    else
      EXPECT_EQ(buffer[0], '#');
  }
}

TEST_F(Registry, ValuesAreSetReplacedAndRemoved) {
  uint32_t size = 16;
  char buffer[16];
  // The same key and name under another root are absent, so roots are kept apart.
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_CURRENT_USER, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, buffer, &size),
            PL_ERROR_FILE_NOT_FOUND); // another root
  // A text stored without its terminator comes back without it.
  PLRegSetValue(PL_HKEY_LOCAL_MACHINE, "Key", "Raw", PL_REG_SZ, "abc", 3);
  std::memset(buffer, '#', sizeof buffer);
  size = sizeof buffer;
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, "key", "raw", nullptr, buffer, &size), 0);
  EXPECT_EQ(size, 3u);
  // Four bytes are compared so that the '#' after "abc" shows that no terminator was added.
  EXPECT_EQ(std::string(buffer, 4), "abc#");

  PLRegSetText(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", "D:\\Common");
  size = sizeof buffer;
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, buffer, &size), 0);
  EXPECT_STREQ(buffer, "D:\\Common");
  // Null text deletes the value instead of storing an empty one.
  PLRegSetText(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr);
  size = sizeof buffer;
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, buffer, &size),
            PL_ERROR_FILE_NOT_FOUND);
  // A null key path is a parameter error, not a missing value.
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, nullptr, "x", nullptr, buffer, &size), PL_ERROR_INVALID_PARAMETER);

  PLRegistryReset(); // the installed system's values again
  size = sizeof buffer;
  // The reset dropped the value this test stored.
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, "Key", "Raw", nullptr, buffer, &size), PL_ERROR_FILE_NOT_FOUND);
  size = 0;
  // A null buffer with size 0 only asks how much room is needed.
  EXPECT_EQ(PLRegQueryValue(PL_HKEY_LOCAL_MACHINE, PL_REG_WINDOWS_KEY, "CommonFilesDir", nullptr, nullptr, &size), 0);
  EXPECT_GT(size, 0u);
}

} // namespace
