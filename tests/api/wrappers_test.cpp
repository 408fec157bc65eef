// The exported wrappers give what the toolkit routines they wrap give, for
// the same inputs: results and every byte written.
#include "client/api/wrappers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/network/stopwatch.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/growbuffer.h"
#include "toolkit/foundation/sysinfo.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// One call: its result and the bytes it wrote into a 32-byte area that
// starts filled with 0xCC.
struct Outcome {
  int32_t result;
  Bytes written;
  bool operator==(const Outcome &) const = default;
};

typedef std::function<int32_t(uint8_t *area)> Call;

// Each call gets its own fresh area, so the wrapper's and the toolkit's writes never mix, and any
// byte still 0xCC afterwards is one the routine left alone.
Outcome CallOn(const Call &call) {
  Bytes area(32, 0xCC);
  const int32_t result = call(area.data());
  return {result, area};
}

// The name shows up through SCOPED_TRACE when a pair disagrees. Both calls of a pair must receive
// identical arguments.
struct Pair {
  const char *name;
  Call wrapper, toolkit;
};

// A Fixed of 8 bytes and a Bin of 8 bytes to feed the conversions.
const uint8_t kFixed[8] = {0x82, 0x39, 0x30, 0, 0, 0, 0, 0};              // 123,45
const uint8_t kNegativeFixed[8] = {0x83, 0x01, 0, 0, 0, 0, 0, 0};         // -0,001
const uint8_t kBin[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; // -2

// Inputs are crossed with options and include bad text ("0102x3", empty), buffers too small for
// their output and out-of-range numbers, so the pairs must agree on failures as well as successes.
std::vector<Pair> Pairs() {
  std::vector<Pair> pairs;
  // The same length argument, -2, goes to both sides, so they must treat it alike.
  for (const char *text : {"010203", "3112099", "29022000", "311399", "0102x3", ""}) {
    for (int32_t window : {0, 1}) {
      pairs.push_back({text,
                       [=](uint8_t *a) { return KSVStringToDate(text, -2, window, reinterpret_cast<uint16_t *>(a)); },
                       [=](uint8_t *a) { return DTTextToDate(text, -2, window, reinterpret_cast<DayNumber *>(a)); }});
    }
  }
  for (uint16_t day : {uint16_t(1), uint16_t(36524), uint16_t(65535)}) {
    for (int32_t flags : {0, DT_TEXT_SEPARATORS | DT_TEXT_NUL, DT_TEXT_CENTURY | DT_TEXT_SEPARATORS | DT_TEXT_NUL}) {
      for (int32_t size : {4, 11}) {
        pairs.push_back({"date to text",
                         [=](uint8_t *a) { return KSVDateToString(day, reinterpret_cast<char *>(a), size, flags); },
                         [=](uint8_t *a) { return DTDateToText(day, reinterpret_cast<char *>(a), size, flags); }});
      }
    }
  }
  // These are the start of the day, 12:34:56 (12·3600000 + 34·60000 + 56000 = 45296000) and the
  // last millisecond of the day (86400000 − 1).
  for (uint32_t ms : {0u, 45296000u, 86399999u}) {
    for (int32_t flags : {0, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS | DT_TEXT_NUL}) {
      pairs.push_back({"time to text",
                       [=](uint8_t *a) { return KSVTimeToString(ms, reinterpret_cast<char *>(a), 9, flags); },
                       [=](uint8_t *a) { return DTTimeToText(ms, reinterpret_cast<char *>(a), 9, flags); }});
    }
  }
  for (const char *text : {"1234", "123456", "2599", "12a4", "12345"}) {
    pairs.push_back({text, [=](uint8_t *a) { return KSVStringToTime(text, -2, reinterpret_cast<uint32_t *>(a)); },
                     [=](uint8_t *a) { return DTTextToTime(text, -2, reinterpret_cast<TimeOfDay *>(a)); }});
  }
  for (const char *text : {"123,456", "-0,5", "99999999999999999999", "7"}) {
    for (int32_t scale : {-1, 2}) {
      // The length comes from strlen, so the terminating NUL is never counted in.
      const int32_t length = int32_t(std::strlen(text));
      pairs.push_back({text, [=](uint8_t *a) { return KSVBufToFixed(8, scale, DEC_ROUND_HALF_UP, text, length, a); },
                       [=](uint8_t *a) { return DECFromText(8, scale, DEC_ROUND_HALF_UP, text, length, a); }});
    }
  }
  for (const uint8_t *value : {kFixed, kNegativeFixed}) {
    for (int32_t size : {3, 32}) {
      pairs.push_back({"fixed to text",
                       [=](uint8_t *a) { return KSVFixedToCString(8, value, reinterpret_cast<char *>(a), size); },
                       [=](uint8_t *a) { return DECToText(8, value, reinterpret_cast<char *>(a), size); }});
    }
    for (int32_t width : {4, 12}) {
      pairs.push_back({"copy fixed", [=](uint8_t *a) { return KSVCopyFixed(value, 8, a, width); },
                       [=](uint8_t *a) { return DECCopy(value, 8, a, width); }});
    }
    pairs.push_back({"fixed to bin", [=](uint8_t *a) { return KSVFixedToBin(8, value, 8, a); },
                     [=](uint8_t *a) { return DECToBinary(8, value, 8, a); }});
  }
  for (int32_t number : {0, -7, 2147483647}) {
    for (int32_t scale : {0, 3, 16}) {
      pairs.push_back({"long to fixed", [=](uint8_t *a) { return KSVLongToFixed(scale, number, a, 8); },
                       [=](uint8_t *a) { return DECFromLong(scale, number, a, 8); }});
    }
    // A 3-byte Bin cannot hold 2147483647, so this pair also checks how the value is cut to fit.
    pairs.push_back({"long to bin", [=](uint8_t *a) { return KSVLongToBin(3, number, a); },
                     [=](uint8_t *a) { return BNFromLong(3, number, a); }});
  }
  for (const char *text : {"-123456789012", "42", ""}) {
    const int32_t length = int32_t(std::strlen(text));
    pairs.push_back({text, [=](uint8_t *a) { return KSVBufToBin(8, text, length, a, nullptr); },
                     [=](uint8_t *a) { return BNFromText(8, text, length, a, nullptr); }});
  }
  // Size 2 is too small for the text of kBin's value; size 32 fills the whole area at most.
  for (int32_t size : {2, 32}) {
    pairs.push_back({"bin to text",
                     [=](uint8_t *a) { return KSVBinToCString(8, kBin, reinterpret_cast<char *>(a), size, nullptr); },
                     [=](uint8_t *a) { return BNToText(8, kBin, reinterpret_cast<char *>(a), size, nullptr); }});
  }
  // Width 0 is refused. Both sides must return the same error and leave the area at 0xCC.
  pairs.push_back(
      {"bad width", [](uint8_t *a) { return KSVLongToBin(0, 1, a); }, [](uint8_t *a) { return BNFromLong(0, 1, a); }});
  return pairs;
}

TEST(Wrappers, GiveWhatTheToolkitGives) {
  for (const Pair &pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    // The outcomes compare both the result and all 32 bytes.
    EXPECT_EQ(CallOn(pair.wrapper), CallOn(pair.toolkit));
  }
}

TEST(Wrappers, ModifierKeysAreTheSystemsAnswer) {
  const struct {
    std::vector<int32_t> keys;
    int32_t bits;
  } cases[] = {
      {{}, 0},
      {{PL_VK_LSHIFT}, OS_MOD_SHIFT},
      {{PL_VK_RCONTROL, PL_VK_LMENU}, OS_MOD_CTRL | OS_MOD_RIGHT_CTRL | OS_MOD_ALT},
  };
  for (const auto &c : cases) {
    // Every key is released before each case, so keys held down in the previous case cannot leak
    // into this one.
    PLKeyReleaseAll();
    for (int32_t key : c.keys)
      PLKeySetDown(key, true);
    EXPECT_EQ(KSVGetAsyncModifiers(), OSGetAsyncModifiers());
    // A right control key sets both OS_MOD_CTRL and OS_MOD_RIGHT_CTRL. A left shift sets only
    // OS_MOD_SHIFT.
    EXPECT_EQ(KSVGetAsyncModifiers(), c.bits);
  }
  // No key is left down for the tests that run after this one.
  PLKeyReleaseAll();
}

// The exported stopwatch is the network layer's: its unit flag chooses
// microseconds (nonzero) or milliseconds (0), and stop and read give the
// elapsed units in that unit, not ticks.
TEST(Wrappers, StopwatchCountsInTheUnitItWasOpenedWith) {
  struct RealClockAfter {
    // The destructor restores the real clock on every exit, including an early return from a
    // failed ASSERT.
    ~RealClockAfter() { PLClockUseReal(); }
  } realClockAfter;
  struct Case {
    int32_t unitFlag;
    uint64_t counts; // at 1,000,000 counts a second
    // read is taken after one advance of counts; stopped is taken after two.
    int32_t read, stopped;
  } cases[] = {
      {1, 2500, 2500, 5000},
      {0, 2500, 2, 5},
      {7, 1000000, 1000000, 2000000},
      {0, 1000000, 1000, 2000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.unitFlag);
    // Each case restarts the counter at 5000, ticking 1,000,000 times a second. With flag 0 and
    // 2500 counts, read gives 2500/1000 = 2 ms (truncated), and stop gives 5000/1000 = 5.
    PLClockSetCounter(5000, 1000000);
    SimpleStopWatch watch;
    ASSERT_EQ(KSVOpenSimpleStopWatch(&watch, c.unitFlag), 0);
    // The flag is stored as given: 7 stays 7 and is not turned into 1.
    EXPECT_EQ(watch.micros, c.unitFlag);
    EXPECT_EQ(KSVGetSimpleStopWatch(&watch), -1); // never started
    EXPECT_EQ(KSVStopSimpleStopWatch(&watch), -1);
    ASSERT_EQ(KSVStartSimpleStopWatch(&watch), 0);
    PLClockAdvanceCounter(c.counts);
    EXPECT_EQ(KSVGetSimpleStopWatch(&watch), c.read);
    EXPECT_EQ(watch.running, 1);
    PLClockAdvanceCounter(c.counts);
    EXPECT_EQ(KSVStopSimpleStopWatch(&watch), c.stopped);
    EXPECT_EQ(watch.running, 0);
    // Stopping a watch that is already stopped gives -1, the same as stopping one that never
    // started.
    EXPECT_EQ(KSVStopSimpleStopWatch(&watch), -1);
    EXPECT_EQ(KSVCloseSimpleStopWatch(&watch), 0);
  }
  // For a null watch, the wrapper returns whatever SWOpen returns.
  EXPECT_EQ(KSVOpenSimpleStopWatch(nullptr, 0), SWOpen(nullptr, 0));
}

TEST(Wrappers, DataBuffersStartAtOneStepAndGrowByOne) {
  GrowBuffer buffer;
  // The buffer is zeroed before the create call.
  BUFZero(&buffer);
  ASSERT_EQ(KSVDDSCreate(&buffer), 0);
  EXPECT_EQ(BUFGetCapacity(&buffer), 1024);
  EXPECT_EQ(BUFGetLength(&buffer), 0);
  // Appending 1025 bytes goes one past the first 1024-byte step, so the capacity grows by exactly
  // one step, to 2048.
  ASSERT_GE(BUFAppend(&buffer, nullptr, 1025), 0);
  EXPECT_EQ(BUFGetCapacity(&buffer), 2048);
  auto *bytes = static_cast<uint8_t *>(KSVDDSLock(&buffer));
  ASSERT_NE(bytes, nullptr);
  // BUFLock gets its own BUFUnlock, while the wrapper's lock is released through KSVDDSUnlock.
  EXPECT_EQ(bytes, BUFLock(&buffer, 0));
  BUFUnlock(&buffer);
  EXPECT_EQ(KSVDDSUnlock(&buffer), 0);
  EXPECT_EQ(KSVDDSDispose(&buffer), 0);
  // After dispose the buffer is no longer valid, and locking it through the wrapper gives null.
  EXPECT_EQ(BUFIsValid(&buffer), 0);
  EXPECT_EQ(KSVDDSLock(&buffer), nullptr);
  // Each of these stubs returns 0.
  EXPECT_EQ(KSVAutoImport(), 0);
  EXPECT_EQ(KSVAppHookStub(5, nullptr), 0);
  EXPECT_EQ(KSVNoOperation(), 0);
}

} // namespace
