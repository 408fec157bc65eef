/*
 * Checks the OS-level helpers against a platform layer whose answers the tests set. These helpers
 * are computer and user names, modifier-key state, version class, processor affinity, tick sleeps
 * and opening a document through the shell. The tests set names, held keys, version records,
 * affinity masks, hidden libraries, a sleep hook and shell errors. The fixture resets these before
 * and after each test, so every case table starts from the platform's defaults. Buffers and
 * outputs are prefilled with '#' or 99, so writes past the room or on failure show.
 */
#include "toolkit/foundation/sysinfo.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/modules.h"
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Any byte a call should not touch can be told apart from the '\0' fill the name calls write.
constexpr char kGuard = '#';

class SysInfoTest : public ::testing::Test {
protected:
  void SetUp() override { ResetPlatform(); }
  void TearDown() override { ResetPlatform(); }

  // Restores the version answer, modules and hidden libraries, held keys and the clock.
  static void ResetPlatform() {
    PLSystemInfoReset();
    PLModulesReset();
    PLKeyReleaseAll();
    PLClockUseReal();
  }

  // The flags plain and extended say which of the system's two version records is filled.
  static void SetVersion(uint32_t platformId, uint32_t major, uint32_t minor, bool plain = true, bool extended = true) {
    const PLVersionAnswer answer = {platformId, major, minor, 1234, plain, extended};
    PLSetVersionAnswer(&answer);
  }
};

// ---- Names

struct NameService {
  const char *what;
  int32_t (*get)(char *, int32_t);
  void (*set)(const char *);
  size_t longest; // the longest name the room takes
};

// 31 and 63 characters pass, and one character more makes the call fail.
const NameService kNameServices[] = {
    {"computer", OSGetComputerName, PLSetComputerName, 31},
    {"user", OSGetUserName, PLSetUserName, 63},
};

TEST_F(SysInfoTest, NamesAreCutToTheBufferAndZeroFilled) {
  const std::string name = "WORKSTATION7"; // 12 characters
  // The result is the length copied, at most size − 1. With the 12-character name, size 13 copies
  // all 12, size 12 keeps 11 plus the NUL, and size 1 only the NUL.
  const struct {
    int32_t size;
    int32_t result;
    const char *want;
  } cases[] = {
      {32, 12, "WORKSTATION7"},
      {13, 12, "WORKSTATION7"},
      {12, 11, "WORKSTATION"},
      {8, 7, "WORKSTA"},
      {2, 1, "W"},
      {1, 0, ""},
  };
  for (const NameService &service : kNameServices) {
    service.set(name.c_str());
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(service.what) + " size " + std::to_string(c.size));
      // Four guard bytes past the room catch an overrun.
      std::vector<char> buffer(static_cast<size_t>(c.size) + 4, kGuard);
      EXPECT_EQ(service.get(buffer.data(), c.size), c.result);
      EXPECT_EQ(std::string(buffer.data()), c.want);
      // Every byte from the end of the copied name to the end of the room is zero, not only the
      // terminator.
      for (int32_t i = c.result; i < c.size; ++i)
        EXPECT_EQ(buffer[static_cast<size_t>(i)], '\0') << i; // the whole buffer was cleared
      EXPECT_EQ(buffer[static_cast<size_t>(c.size)], kGuard); // and nothing past it
    }
  }
}

TEST_F(SysInfoTest, NameBuffersWithoutRoomForTheTerminatorAreRefused) {
  for (const NameService &service : kNameServices) {
    service.set("HOST");
    // Zero, negative sizes and the lowest int32 leave no room for a NUL; each gives -1 and writes
    // nothing.
    for (int32_t size : {0, -1, -2, INT32_MIN}) {
      SCOPED_TRACE(std::string(service.what) + " size " + std::to_string(size));
      // The buffer starts one byte into the block, so a write at index -1 shows.
      std::vector<char> block(8, kGuard);
      EXPECT_EQ(service.get(block.data() + 1, size), -1);
      EXPECT_EQ(std::string(block.begin(), block.end()), std::string(8, kGuard));
    }
    // A null buffer fails the same way.
    EXPECT_EQ(service.get(nullptr, 32), -1);
  }
}

TEST_F(SysInfoTest, NamesLongerThanTheRoomAskedForFail) {
  for (const NameService &service : kNameServices) {
    SCOPED_TRACE(service.what);
    std::vector<char> buffer(128, kGuard);
    const std::string longest(service.longest, 'n');
    service.set(longest.c_str());
    EXPECT_EQ(service.get(buffer.data(), 128), static_cast<int32_t>(service.longest));
    EXPECT_EQ(std::string(buffer.data()), longest);

    // One more character: the system refuses, and the caller is left an
    // empty name rather than the last one.
    service.set((longest + "n").c_str());
    EXPECT_EQ(service.get(buffer.data(), 128), -1);
    EXPECT_EQ(std::string(buffer.data(), 128), std::string(128, '\0'));
  }
}

TEST_F(SysInfoTest, NamesHaveDefaultsFromTheMachine) {
  for (const NameService &service : kNameServices) {
    SCOPED_TRACE(service.what);
    char buffer[64];
    // With no name set, the machine's own name comes back non-empty, and the returned length
    // equals its strlen.
    const int32_t length = service.get(buffer, sizeof buffer);
    EXPECT_GT(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), strlen(buffer));
  }
}

// ---- Modifier keys

TEST_F(SysInfoTest, ModifierBitsFollowTheKeysHeldDown) {
  // A right-hand key sets both the plain bit and its right bit, and the generic shift, control and
  // menu keys set only the plain bits. Keys that are not modifiers set nothing.
  const struct {
    std::initializer_list<int32_t> keys;
    int32_t bits;
  } cases[] = {
      {{}, 0},
      {{'A', PL_VK_LSHIFT + 10}, 0},
      {{PL_VK_LSHIFT}, OS_MOD_SHIFT},
      {{PL_VK_RSHIFT}, OS_MOD_SHIFT | OS_MOD_RIGHT_SHIFT},
      {{PL_VK_LCONTROL}, OS_MOD_CTRL},
      {{PL_VK_RCONTROL}, OS_MOD_CTRL | OS_MOD_RIGHT_CTRL},
      {{PL_VK_LMENU}, OS_MOD_ALT},
      {{PL_VK_RMENU}, OS_MOD_ALT | OS_MOD_RIGHT_ALT},
      {{PL_VK_SHIFT, PL_VK_CONTROL, PL_VK_MENU}, OS_MOD_SHIFT | OS_MOD_CTRL | OS_MOD_ALT},
      {{PL_VK_LSHIFT, PL_VK_RSHIFT, PL_VK_RCONTROL, PL_VK_LMENU},
       OS_MOD_SHIFT | OS_MOD_RIGHT_SHIFT | OS_MOD_CTRL | OS_MOD_RIGHT_CTRL | OS_MOD_ALT},
  };
  for (const auto &c : cases) {
    PLKeyReleaseAll();
    for (int32_t key : c.keys)
      PLKeySetDown(key, true);
    // The pointer difference names the failing case by its index.
    EXPECT_EQ(OSGetAsyncModifiers(), c.bits) << "case " << (&c - cases);
  }
  // Left shift is still held from the last case, so OS_MOD_SHIFT stays and only OS_MOD_RIGHT_SHIFT
  // goes.
  PLKeySetDown(PL_VK_RSHIFT, false); // released keys stop counting
  EXPECT_EQ(OSGetAsyncModifiers(), OS_MOD_SHIFT | OS_MOD_CTRL | OS_MOD_RIGHT_CTRL | OS_MOD_ALT);
}

// ---- Version class

struct VersionCase {
  uint32_t platformId;
  uint32_t major;
  uint32_t minor;
  int32_t versionClass;
};

// NT 3.51 and 4.0 share the NT4 class, 5.2 joins 5.1, and 6.2 and 6.3 join 6.1. NT 7.0 and 10.0,
// and an unknown platform id, give OS_CLASS_UNKNOWN. On 9X, version 4.0 and earlier fall in the
// old class.
const VersionCase kVersions[] = {
    {PL_PLATFORM_WIN32S, 3, 10, OS_CLASS_WIN32S},    {PL_PLATFORM_WINDOWS_9X, 3, 95, OS_CLASS_9X_OLD},
    {PL_PLATFORM_WINDOWS_9X, 4, 0, OS_CLASS_9X_OLD}, {PL_PLATFORM_WINDOWS_9X, 4, 10, OS_CLASS_9X},
    {PL_PLATFORM_WINDOWS_9X, 4, 90, OS_CLASS_9X},    {PL_PLATFORM_WINDOWS_9X, 5, 0, OS_CLASS_9X},
    {PL_PLATFORM_NT, 3, 51, OS_CLASS_NT4},           {PL_PLATFORM_NT, 4, 0, OS_CLASS_NT4},
    {PL_PLATFORM_NT, 5, 0, OS_CLASS_NT50},           {PL_PLATFORM_NT, 5, 1, OS_CLASS_NT51},
    {PL_PLATFORM_NT, 5, 2, OS_CLASS_NT51},           {PL_PLATFORM_NT, 6, 0, OS_CLASS_NT60},
    {PL_PLATFORM_NT, 6, 1, OS_CLASS_NT61},           {PL_PLATFORM_NT, 6, 2, OS_CLASS_NT61},
    {PL_PLATFORM_NT, 6, 3, OS_CLASS_NT61},           {PL_PLATFORM_NT, 10, 0, OS_CLASS_UNKNOWN},
    {PL_PLATFORM_NT, 7, 0, OS_CLASS_UNKNOWN},        {3, 5, 0, OS_CLASS_UNKNOWN}, // an unknown platform
};

TEST_F(SysInfoTest, VersionClassOfEveryVersion) {
  // Old systems fill only the plain record; the answer must not depend on it.
  const struct { bool plain, extended; } records[] = {{true, true}, {true, false}, {false, true}};
  for (const auto &r : records) {
    for (const VersionCase &v : kVersions) {
      SCOPED_TRACE(testing::Message() << "platform " << v.platformId << " " << v.major << "." << v.minor << " plain "
                                      << r.plain << " extended " << r.extended);
      SetVersion(v.platformId, v.major, v.minor, r.plain, r.extended);
      // 99 in each output shows whether the call wrote it.
      int32_t versionClass = 99, major = 99, minor = 99;
      EXPECT_EQ(OSGetVersionClass(&versionClass, &major, &minor), 0);
      EXPECT_EQ(versionClass, v.versionClass);
      // Major and minor come back as the system gave them, whatever the class.
      EXPECT_EQ(major, static_cast<int32_t>(v.major));
      EXPECT_EQ(minor, static_cast<int32_t>(v.minor));
    }
  }
}

TEST_F(SysInfoTest, VersionOutputsAreOptionalAndUntouchedOnFailure) {
  SetVersion(PL_PLATFORM_NT, 5, 1);
  int32_t versionClass = 99, major = 99, minor = 99;
  // Every output is optional, and null ones are skipped.
  EXPECT_EQ(OSGetVersionClass(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(OSGetVersionClass(nullptr, &major, nullptr), 0);
  EXPECT_EQ(major, 5);
  EXPECT_EQ(OSGetVersionClass(&versionClass, nullptr, nullptr), 0);
  EXPECT_EQ(versionClass, OS_CLASS_NT51);

  SetVersion(PL_PLATFORM_NT, 6, 0, false, false);
  versionClass = major = minor = 99;
  // With neither record filled the call returns -1 and writes no output.
  EXPECT_EQ(OSGetVersionClass(&versionClass, &major, &minor), -1);
  EXPECT_EQ(versionClass, 99);
  EXPECT_EQ(major, 99);
  EXPECT_EQ(minor, 99);
}

// ---- Processor affinity

TEST_F(SysInfoTest, AffinityIsSetOnlyOnTheTwoOldNtClasses) {
  PLSetSystemAffinityMask(0xF);
  for (const VersionCase &v : kVersions) {
    SCOPED_TRACE(testing::Message() << "platform " << v.platformId << " " << v.major << "." << v.minor);
    PLSetSystemAffinityMask(0xF);
    SetVersion(v.platformId, v.major, v.minor);
    // Only the NT4 and NT50 classes change the mask from the system's 0xF to 0x2. Every other
    // class returns 0 and leaves it.
    const bool applies = v.versionClass == OS_CLASS_NT4 || v.versionClass == OS_CLASS_NT50;
    EXPECT_EQ(OSSetCPUAffinity(0x2), 0);
    EXPECT_EQ(PLProcessAffinityMask(), applies ? 0x2u : 0xFu);
    EXPECT_EQ(PLModuleLoads(), 0); // the library is given back
  }
}

TEST_F(SysInfoTest, AffinityElsewhereNeverLoadsTheLibrary) {
  // With the library gone a load would answer -3; these classes answer 0.
  PLHideLibrary("kernel32", true);
  for (const VersionCase &v : kVersions) {
    if (v.versionClass == OS_CLASS_NT4 || v.versionClass == OS_CLASS_NT50) continue;
    SetVersion(v.platformId, v.major, v.minor);
    EXPECT_EQ(OSSetCPUAffinity(0x1), 0) << v.platformId << " " << v.major << "." << v.minor;
  }
  // Neither version record is filled, and the call still answers 0, not the missing library's -3.
  SetVersion(PL_PLATFORM_NT, 4, 0, false, false); // no version at all
  EXPECT_EQ(OSSetCPUAffinity(0x1), 0);
}

TEST_F(SysInfoTest, AffinityFailuresAreToldApart) {
  // The call returns -1 when the mask is refused, whether 0x10 lies outside 0xF or 0 names no
  // processor. It returns -2 when kernel32 lacks SetProcessAffinityMask and -3 when kernel32
  // cannot be loaded. In every case the mask stays 0xF and no load stays open.
  const struct {
    const char *what;
    bool hideLibrary, hideProcedure;
    uintptr_t mask;
    int32_t result;
  } cases[] = {
      {"mask of processors the system lacks", false, false, 0x10, -1},
      {"empty mask", false, false, 0, -1},
      {"library lacks the call", false, true, 0x1, -2},
      {"library missing", true, false, 0x1, -3},
  };
  for (uint32_t major : {4u, 5u}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "NT " << major << ": " << c.what);
      // Starts each case from the default modules before this case hides its own.
      PLModulesReset();
      PLSetSystemAffinityMask(0xF);
      SetVersion(PL_PLATFORM_NT, major, 0);
      PLHideLibrary("kernel32", c.hideLibrary);
      PLHideProcedure("kernel32", "SetProcessAffinityMask", c.hideProcedure);
      EXPECT_EQ(OSSetCPUAffinity(c.mask), c.result);
      EXPECT_EQ(PLProcessAffinityMask(), 0xFu);
      EXPECT_EQ(PLModuleLoads(), 0);
    }
  }
}

// ---- Sleeping in ticks

std::vector<uint32_t> gSlept;

// Records each sleep the call asks for in place of sleeping.
void RecordSleep(uint32_t ms) { gSlept.push_back(ms); }

TEST_F(SysInfoTest, TicksSleepTheirMillisecondsAndNeverForever) {
  // Milliseconds are ticks × 1000 / 60, rounded down, so 1 gives 16 and 2 gives 33. 257698037
  // gives 4294967283, so the arithmetic must be wider than 32 bits. 257698038 would give
  // 4294967300, past UINT32_MAX, and is held at UINT32_MAX − 1, while zero and negative counts
  // sleep 0.
  const struct {
    int32_t ticks;
    uint32_t ms;
  } cases[] = {
      {1, 16},
      {2, 33},
      {6, 100},
      {60, 1000},
      {0, 0},
      {-1, 0}, // not 2^32 - 17 ms, some 49 days
      {-60, 0},
      {INT32_MIN, 0},
      {21474837, 357913950}, // the first count whose product passes 2^31
      {257698037, 4294967283u},
      {257698038, UINT32_MAX - 1}, // all bits set would sleep forever
      {INT32_MAX, UINT32_MAX - 1},
  };
  PLSetSleepHook(RecordSleep);
  for (const auto &c : cases) {
    gSlept.clear();
    EXPECT_EQ(OSSleepTicks(c.ticks), 0);
    // Exactly one sleep per call, even one of 0 ms.
    EXPECT_EQ(gSlept, std::vector<uint32_t>{c.ms}) << c.ticks << " ticks";
  }
}

// ---- Opening documents

TEST_F(SysInfoTest, ShellOpensWithTheDefaultActionShownNormally) {
  // Only the file is passed: no verb, so the default action, no parameters or directory, shown
  // with PL_SHOW and mask 0.
  EXPECT_EQ(OSShellExecute("C:\\Documenti\\fattura.pdf"), 0);
  PLShellRecord asked;
  // Exactly one shell call was made, and its record is copied into asked.
  EXPECT_EQ(PLShellCalls(&asked), 1u);
  EXPECT_EQ(asked.file, "C:\\Documenti\\fattura.pdf");
  EXPECT_TRUE(asked.hasFile);
  EXPECT_FALSE(asked.hasVerb);
  EXPECT_FALSE(asked.hasParameters);
  EXPECT_FALSE(asked.hasDirectory);
  EXPECT_EQ(asked.show, PL_SHOW);
  EXPECT_EQ(asked.mask, 0u);
}

TEST_F(SysInfoTest, ShellFailuresReturnMinusTheSystemError) {
  // The shell's error comes back negated. An empty or null path gives -PL_ERROR_INVALID_PARAMETER
  // while no shell error is set.
  const struct {
    const char *path;
    int32_t systemError;
    int32_t result;
  } cases[] = {
      {"C:\\manca.doc", PL_ERROR_FILE_NOT_FOUND, -2},
      {"C:\\senza.xyz", 1155, -1155}, // no program for the type
      {"", 0, -PL_ERROR_INVALID_PARAMETER},
      {nullptr, 0, -PL_ERROR_INVALID_PARAMETER},
  };
  for (const auto &c : cases) {
    // Sets the error the platform's shell reports for the next call.
    PLSetShellError(c.systemError);
    EXPECT_EQ(OSShellExecute(c.path), c.result) << (c.path != nullptr ? c.path : "(null)");
  }
}

} // namespace
