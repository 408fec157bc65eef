/*
 * Tests the emulated system queries. They cover name queries that report the room they need, a
 * version record filled according to its size field, and a module table with counted loads and
 * lookup of procedures by name. They also call the affinity setter through that lookup and check
 * key state, where a generic modifier key follows either side. TearDown resets system info,
 * modules and keys, so each test starts from defaults.
 */
#include "platform/keyboard.h"
#include "platform/modules.h"
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class SystemInfoTest : public ::testing::Test {
protected:
  void TearDown() override {
    PLSystemInfoReset();
    PLModulesReset();
    PLKeyReleaseAll();
  }
};

TEST_F(SystemInfoTest, NameQueriesReportTheRoomTheyNeed) {
  PLSetComputerName("ABCDE");
  PLSetUserName("mario");
  const struct {
    const char *what;
    int32_t (*get)(char *, uint32_t *);
    int32_t tooSmall;
    uint32_t sizeOnSuccess; // the computer name counts no terminator, the user name does
  } cases[] = {
      {"computer", PLGetComputerName, PL_ERROR_BUFFER_OVERFLOW, 5},
      {"user", PLGetUserName, PL_ERROR_INSUFFICIENT_BUFFER, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    // Five bytes is one short for a five-letter name and its NUL, so both queries must fail,
    // report 6 and leave the buffer untouched.
    uint32_t size = 5;
    EXPECT_EQ(c.get(buffer, &size), c.tooSmall);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer[0], '#');
    size = 6;
    EXPECT_EQ(c.get(buffer, &size), 0);
    // Both queries write the NUL at index 5 and nothing past it, even though they report different
    // sizes.
    EXPECT_EQ(size, c.sizeOnSuccess);
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_EQ(buffer[6], '#');
    // A null buffer or a null size pointer is a parameter error.
    EXPECT_EQ(c.get(nullptr, &size), PL_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(c.get(buffer, nullptr), PL_ERROR_INVALID_PARAMETER);
  }
}

TEST_F(SystemInfoTest, VersionRecordIsFilledAsFarAsItsSizeSays) {
  const PLVersionAnswer old = {PL_PLATFORM_NT, 4, 0, 1381, true, false};
  PLSetVersionAnswer(&old);
  PLVersionRecord record;
  // The 0x5A fill shows which fields stay untouched: a 32-bit field reads 0x5A5A5A5A and a 16-bit
  // one reads 0x5A5A.
  memset(&record, 0x5A, sizeof record);
  record.size = sizeof record;
  // With this answer the full record size is refused and only PL_VERSION_RECORD_SIZE is accepted.
  EXPECT_EQ(PLGetVersionEx(&record), PL_ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(record.major, 0x5A5A5A5Au); // nothing filled
  record.size = PL_VERSION_RECORD_SIZE;
  EXPECT_EQ(PLGetVersionEx(&record), 0);
  EXPECT_EQ(record.major, 4u);
  EXPECT_EQ(record.build, 1381u);
  EXPECT_EQ(record.servicePackMajor, 0x5A5A); // beyond the plain record
  // Other sizes, zero included, are refused.
  for (uint32_t size : {0u, 147u, 152u, 157u}) {
    record.size = size;
    EXPECT_EQ(PLGetVersionEx(&record), PL_ERROR_INSUFFICIENT_BUFFER) << size;
  }

  PLSetVersionAnswer(nullptr); // the default takes both
  record.size = sizeof record;
  EXPECT_EQ(PLGetVersionEx(&record), 0);
  EXPECT_EQ(record.platformId, PL_PLATFORM_NT);
  EXPECT_EQ(record.servicePackMajor, 0);
  EXPECT_EQ(PLGetVersionEx(nullptr), PL_ERROR_INVALID_PARAMETER);
}

TEST_F(SystemInfoTest, LibrariesAreFoundByNameAndCountedUntilFreed) {
  for (const char *name : {"kernel32", "KERNEL32.DLL", "Kernel32.dll"}) {
    PLModule m = PLLoadLibrary(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_NE(PLGetProcAddress(m, "SetProcessAffinityMask"), nullptr);
  }
  // Three loads under names that differ in case or extension count as three references to one
  // module.
  EXPECT_EQ(PLModuleLoads(), 3);
  // Partial names, an extra suffix, unknown modules, empty names and null all fail.
  for (const char *name : {"kernel", "kernel32.dllx", "user32", "", static_cast<const char *>(nullptr)})
    EXPECT_EQ(PLLoadLibrary(name), nullptr) << (name != nullptr ? name : "(null)");

  PLModule m = PLLoadLibrary("kernel32");
  EXPECT_EQ(PLGetProcAddress(m, "setprocessaffinitymask"), nullptr); // procedure names keep their case
  EXPECT_EQ(PLGetProcAddress(m, "NoSuchCall"), nullptr);
  // Four frees match the three earlier loads plus this one, so the fifth finds the count already
  // at zero.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(PLFreeLibrary(m), 0);
  EXPECT_EQ(PLFreeLibrary(m), PL_ERROR_INVALID_HANDLE); // one free too many
  // Once the last reference is freed, the handle no longer yields procedures.
  EXPECT_EQ(PLGetProcAddress(m, "SetProcessAffinityMask"), nullptr);
  EXPECT_EQ(PLModuleLoads(), 0);
}

TEST_F(SystemInfoTest, LookedUpAffinityCallActsOnTheCurrentProcessOnly) {
  // A system mask of 0x3 allows the two lowest processors, so 0x1 is accepted while 0x4 falls
  // outside and is refused, which leaves the process mask at 0x1.
  PLSetSystemAffinityMask(0x3);
  PLModule m = PLLoadLibrary("kernel32");
  const auto setMask = reinterpret_cast<PLSetProcessAffinityMaskProc>(PLGetProcAddress(m, "SetProcessAffinityMask"));
  ASSERT_NE(setMask, nullptr);
  EXPECT_EQ(setMask(PLGetCurrentProcess(), 0x1), 0);
  EXPECT_EQ(PLProcessAffinityMask(), 0x1u);
  // The address of a local stands in as a process handle other than the current one, which must be
  // refused.
  EXPECT_EQ(setMask(reinterpret_cast<PLProcess>(&m), 0x3), PL_ERROR_INVALID_HANDLE);
  EXPECT_EQ(setMask(PLGetCurrentProcess(), 0x4), PL_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PLProcessAffinityMask(), 0x1u);
  PLFreeLibrary(m);
}

TEST_F(SystemInfoTest, GenericModifierKeysFollowEitherSide) {
  const struct {
    int32_t generic, left, right;
  } modifiers[] = {
      {PL_VK_SHIFT, PL_VK_LSHIFT, PL_VK_RSHIFT},
      {PL_VK_CONTROL, PL_VK_LCONTROL, PL_VK_RCONTROL},
      {PL_VK_MENU, PL_VK_LMENU, PL_VK_RMENU},
  };
  for (const auto &m : modifiers) {
    // The generic key itself is pressed too, which must read as down on its own while neither side
    // does.
    for (int32_t side : {m.left, m.right, m.generic}) {
      PLKeyReleaseAll();
      PLKeySetDown(side, true);
      // A negative result marks the key as down.
      EXPECT_LT(PLGetAsyncKeyState(m.generic), 0) << side;
      EXPECT_LT(PLGetAsyncKeyState(side), 0) << side;
      // The generic key tells nothing of the sides.
      for (int32_t other : {m.left, m.right}) {
        if (other == side) continue;
        EXPECT_EQ(PLGetAsyncKeyState(other), 0) << side;
      }
    }
  }
  PLKeyReleaseAll();
  // Codes outside 0..255 are ignored when set, read as up and mark no other key, such as shift, as
  // down.
  PLKeySetDown(-1, true); // ignored
  PLKeySetDown(256, true);
  EXPECT_EQ(PLGetAsyncKeyState(-1), 0);
  EXPECT_EQ(PLGetAsyncKeyState(256), 0);
  EXPECT_EQ(PLGetAsyncKeyState(PL_VK_SHIFT), 0);
}

} // namespace
