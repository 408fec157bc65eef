// The plug-in module as the host sees it: loaded with dlopen, called through
// FourDPack, answering through the host's callback.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

#include "hosttest/host.h"

// The sanitizer allocator's count of live bytes, present only in sanitized
// builds.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

// Bytes of the heap in use now, by the sanitizer's allocator or by malloc's.
static size_t LiveHeapBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

namespace {

class PluginTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Load(); }
  static void TearDownTestSuite() { HTUnloadPlugin(); }
  static void Load() {
    std::string error;
    ASSERT_EQ(HTLoadPlugin(ZELKOEXT_PATH, &error), 0) << error;
    HTInit(HOST_SEL_INIT, nullptr);
  }
  void SetUp() override { HTClearCalls(); }
};

TEST_F(PluginTest, InitSelectorsKeepTheCallbackAndAnswerTheInterfaceVersion) {
  for (int32_t selector : {HOST_SEL_INIT, HOST_SEL_INIT_EXTENDED}) {
    uintptr_t words[8];
    for (uintptr_t &w : words)
      w = 0xDEAD;
    words[3] = reinterpret_cast<uintptr_t>(&HTCallback);
    int32_t result = 77;
    EXPECT_EQ(HTEntry()(selector, words, nullptr, &result), selector);
    EXPECT_EQ(words[4], 0x660u);
    EXPECT_EQ(words[3], reinterpret_cast<uintptr_t>(&HTCallback));
    EXPECT_EQ(words[5], 0xDEADu);
    EXPECT_EQ(result, 77);
    // The callback kept is the one the next command uses.
    HTCommand text;
    HTAddLong(text, 1);
    HTAddString(text, "");
    HTClearCalls();
    HTRun(text, 10);
    EXPECT_FALSE(HTCalls().empty());
  }
}

TEST_F(PluginTest, OtherSelectorsComeBackUnchangedAndTouchNothing) {
  for (int32_t selector : {0, 25, -5, 100, INT32_MIN, INT32_MAX}) {
    uintptr_t words[8];
    for (uintptr_t &w : words)
      w = 0xBEEF;
    int32_t result = 77;
    EXPECT_EQ(HTEntry()(selector, words, nullptr, &result), selector);
    for (uintptr_t w : words)
      EXPECT_EQ(w, 0xBEEFu) << selector;
    EXPECT_EQ(result, 77);
  }
  EXPECT_TRUE(HTCalls().empty());
}

TEST_F(PluginTest, VersionCommandAnswers17600WithoutTheHost) {
  HTCommand cmd;
  EXPECT_EQ(HTRun(cmd, 13), 17600);
  EXPECT_TRUE(HTCalls().empty());
}

TEST_F(PluginTest, MakeIPMasksEachPartAndWritesNoResult) {
  struct Case {
    int32_t a, b, c, d, number;
  } const cases[] = {
      {192, 168, 1, 300, -1062731476},
      {0, 0, 0, 0, 0},
      {255, 255, 255, 255, -1},
      {-1, 256, 257, 1, int32_t(0xFF000101)},
  };
  for (const Case &c : cases) {
    HTCommand cmd;
    HTAddLong(cmd, 0);
    for (int32_t part : {c.a, c.b, c.c, c.d})
      HTAddLong(cmd, part);
    HTSetResult(cmd, 555);
    HTRun(cmd, 12);
    EXPECT_EQ(HTLong(cmd, 1), c.number);
    EXPECT_EQ(cmd.result, 555);
  }
}

TEST_F(PluginTest, IPToTextWritesTheStringAndNoResult) {
  HTCommand cmd;
  HTAddLong(cmd, -1062731476);
  HTAddString(cmd, "previous value");
  HTSetResult(cmd, 555);
  HTRun(cmd, 10);
  EXPECT_EQ(HTString(cmd, 2), "192.168.1.44");
  EXPECT_EQ(cmd.result, 555);
}

TEST_F(PluginTest, TextToIPWritesTheNumberAndReturnsZero) {
  struct Case {
    const char *text;
    int32_t number;
  } const cases[] = {{"10.0.0.1:1133", 167772161}, {"10.0.0", -1}, {"", 0}, {"192.168.1.44", -1062731476}};
  for (const Case &c : cases) {
    HTCommand cmd;
    HTAddString(cmd, c.text);
    HTAddLong(cmd, 99);
    HTSetResult(cmd, 555);
    EXPECT_EQ(HTRun(cmd, 11), 0);
    EXPECT_EQ(HTLong(cmd, 2), c.number) << c.text;
  }
}

TEST_F(PluginTest, RecordCommandsWithoutARecordBufferAnswerMinus7AndCallNothing) {
  for (int32_t n : {6, 7, 8, 9, 14, 15, 16, 17, 18, 19, 20, 21, 22}) {
    HTCommand cmd;
    HTAddLong(cmd, 1);
    HTAddText(cmd, "image");
    HTAddString(cmd, "DBAC");
    HTAddString(cmd, "1");
    HTAddTextArray(cmd, {"detail"});
    HTAddLong(cmd, 1);
    uint32_t text = HTTextHandle(cmd, 2);
    HTClearCalls();
    EXPECT_EQ(HTRun(cmd, n), -7) << "command " << n;
    EXPECT_TRUE(HTCalls().empty()) << "command " << n;
    EXPECT_EQ(HTTextHandle(cmd, 2), text);
    EXPECT_EQ(HTText(cmd, 2), "image");
    HTReleaseParams(cmd);
  }
}

// Strings pass through the host's conversion until command 1 switches them
// to plain copies. The module is loaded afresh so no earlier command counts.
TEST_F(PluginTest, StringsAreConvertedUntilCommand1) {
  HTUnloadPlugin();
  Load();
  auto stringCodes = [] {
    HTCommand cmd;
    HTAddString(cmd, "1.2.3.4");
    HTAddLong(cmd, 0);
    HTClearCalls();
    HTRun(cmd, 11);
    std::vector<int16_t> codes;
    for (const HTCall &c : HTCalls())
      codes.push_back(c.code);
    return codes;
  };
  EXPECT_EQ(stringCodes(), std::vector<int16_t>{HOST_CONVERT_TO_ANSI});
  HTCommand init;
  HTRun(init, 1);
  EXPECT_EQ(stringCodes(), std::vector<int16_t>{HOST_COPY_OUT});
  // Command 1 opened the real client library: close it before the module goes.
  HTCommand end;
  HTRun(end, 2);
}

// A host may load and unload the plug-in again and again: each cycle, with
// command 1 opening the client library and command 2 closing it, must give
// back everything it made. The live heap after a hundred cycles is the same
// as after the first few (a record left behind per cycle would add up), and
// the leak checker finds nothing unreachable at exit.
TEST(PluginModule, LoadingAndUnloadingAHundredTimesLeavesNothingBehind) {
  const auto cycle = [] {
    std::string error;
    ASSERT_EQ(HTLoadPlugin(ZELKOEXT_PATH, &error), 0) << error;
    HTInit(HOST_SEL_INIT, nullptr);
    HTCommand init;
    HTRun(init, 1);
    // A new record loads its layout into a memory handle; reading one of
    // its fields keeps the checked layouts.
    HTCommand record;
    HTAddString(record, "DBAD");
    HTAddText(record, "");
    EXPECT_EQ(HTRun(record, 21), 0);
    HTCommand field;
    HTAddText(field, HTText(record, 2));
    HTAddString(field, "NRWS");
    HTAddString(field, "");
    EXPECT_EQ(HTRun(field, 8), 0);
    HTCommand address;
    HTAddLong(address, 1);
    HTAddString(address, "");
    HTRun(address, 10);
    HTCommand end;
    HTRun(end, 2);
    for (HTCommand *command : {&record, &field, &address})
      HTReleaseParams(*command);
    HTUnloadPlugin();
    HTClearCalls();
  };
  // The loader and the C library make their own records over the first
  // cycles (about 20 in an optimised build without the sanitizers), then
  // stay as they are.
  for (int i = 0; i < 30; ++i)
    cycle();
  const size_t settled = LiveHeapBytes();
  for (int i = 0; i < 100; ++i)
    cycle();
  const size_t after = LiveHeapBytes();
  // A little slack for the loader's own bookkeeping; the smallest record
  // kept per cycle (a 40-byte lock) would add 4000 bytes.
  EXPECT_LE(after, settled + 1024) << "the heap grew by " << after - settled << " bytes over 100 cycles";
  void *library = dlopen(KSVLINK_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(library, nullptr) << "the client library stays loaded";
  if (library != nullptr) dlclose(library);
}

TEST(PluginModule, LoadingThePluginLoadsTheClientLibrary) {
  void *before = dlopen(KSVLINK_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_EQ(before, nullptr) << "the client library is loaded before the plug-in";
  void *plugin = dlopen(ZELKOEXT_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  void *library = dlopen(KSVLINK_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  if (library != nullptr) dlclose(library);
  dlclose(plugin);
}

} // namespace
