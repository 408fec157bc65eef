// The host glue against the stand-in host, with the plug-in's code linked in.
#include "plugin/host_glue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hosttest/host.h"

namespace {

class GlueTest : public ::testing::Test {
protected:
  void SetUp() override {
    HostSetCallback(&HTCallback);
    HTClearCalls();
    handlesBefore = HTLiveHandles();
  }
  void TearDown() override {
    HTReleaseParams(cmd);
    EXPECT_EQ(HTLiveHandles(), handlesBefore) << "host handles left behind";
  }
  HostParams Params() {
    block.clear();
    for (HTParam &p : cmd.params)
      block.push_back(p.storage.get());
    return HostParams{block.data(), &cmd.result};
  }
  HTCommand cmd;
  std::vector<void *> block;
  size_t handlesBefore = 0;
};

TEST_F(GlueTest, LongsAndTheResult) {
  HTAddLong(cmd, 41);
  HostParams p = Params();
  EXPECT_EQ(HostGetLongParam(&p, 1), 41);
  HostSetLongParam(&p, 1, -7);
  HostReturnLong(&p, 17600);
  EXPECT_EQ(HTLong(cmd, 1), -7);
  EXPECT_EQ(cmd.result, 17600);
  EXPECT_TRUE(HTCalls().empty());
}

TEST_F(GlueTest, StringsReadAndWrittenThroughTheHost) {
  HTAddString(cmd, "Cr\xE8me");
  HTAddString(cmd, "old");
  HostParams p = Params();
  char text[HOST_STRING_SIZE];
  EXPECT_EQ(HostGetStringParam(&p, 1, text), 5);
  EXPECT_STREQ(text, "Cr\xE8me");
  HostSetStringParam(&p, 2, std::string(300, 'x').c_str());
  EXPECT_EQ(HTString(cmd, 2), std::string(255, 'x'));
  for (const HTCall &c : HTCalls())
    EXPECT_EQ(c.service, HOST_SVC_CONVERT_TEXT);
}

TEST_F(GlueTest, AHostErrorGivesAnEmptyStringAndTheLastError) {
  HTAddString(cmd, "abc");
  HostParams p = Params();
  char text[HOST_STRING_SIZE] = "stale";
  HTInjectError(HOST_SVC_CONVERT_TEXT, -12345);
  EXPECT_EQ(HostGetStringParam(&p, 1, text), -12345);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(HostGetLastError(), -12345);
  EXPECT_EQ(HostGetStringParam(&p, 1, text), 3);
  EXPECT_EQ(HostGetLastError(), 0);
}

TEST_F(GlueTest, WithoutACallbackNothingIsCalledAndReadsFail) {
  HostSetCallback(nullptr);
  HTAddString(cmd, "abc");
  HostParams p = Params();
  char text[HOST_STRING_SIZE] = "stale";
  EXPECT_LT(HostGetStringParam(&p, 1, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(HTCalls().empty());
}

TEST_F(GlueTest, TextIsReadWithItsCapacity) {
  HTAddText(cmd, "0123456789");
  HostParams p = Params();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(HostGetTextParam(&p, 1, buffer, 4), HOST_ERR_TOO_LONG);
  EXPECT_EQ(buffer[0], '#'); // nothing copied
  EXPECT_EQ(HostGetTextParam(&p, 1, buffer, 10), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(buffer[10], '#'); // no terminator past the capacity
}

TEST_F(GlueTest, TextWhoseHandleHoldsMoreThanItsLengthSaysIsRefused) {
  HTAddText(cmd, "0123456789");
  // The value claims 3 bytes while its handle holds 10.
  cmd.params[0].storage[0] = 3;
  HostParams p = Params();
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(HostGetTextParam(&p, 1, buffer, 4), HOST_ERR_TOO_LONG);
  EXPECT_EQ(buffer[0], '#');
  cmd.params[0].storage[0] = 10;
}

TEST_F(GlueTest, SettingATextReplacesItsHandleAndCutsAt32000) {
  HTAddText(cmd, "old text");
  uint32_t old = HTTextHandle(cmd, 1);
  HostParams p = Params();
  std::string big(40000, 'b');
  HostSetTextParam(&p, 1, big.data(), int32_t(big.size()));
  EXPECT_FALSE(HTHandleValid(old));
  EXPECT_EQ(HTText(cmd, 1), std::string(32000, 'b'));

  HTInjectError(HOST_SVC_CONVERT_TEXT, HOST_ERR_NO_MEMORY);
  HostSetTextParam(&p, 1, "new", 3);
  EXPECT_EQ(HTTextHandle(cmd, 1), 0u);
  EXPECT_EQ(HTText(cmd, 1), "");
  EXPECT_EQ(HostGetLastError(), HOST_ERR_NO_MEMORY);
}

TEST_F(GlueTest, ArraysGrowAndTakeElements) {
  HTAddStringArray(cmd, {});
  HTAddLongArray(cmd, {5});
  HostParams p = Params();
  HostVariable names, numbers;
  HostGetVariableParam(&p, 1, &names);
  HostGetVariableParam(&p, 2, &numbers);
  ASSERT_EQ(HostResizeArray(&names, 3), 0);
  ASSERT_EQ(HostResizeArray(&numbers, 3), 0);
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(HostSetStringArrayElement(&names, i, ("server " + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(HostSetLongArrayElement(&numbers, i, i * 100), 0);
  }
  // Outside 0..count, or the wrong kind of array: refused, nothing written.
  EXPECT_EQ(HostSetLongArrayElement(&numbers, 4, 1), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostSetLongArrayElement(&numbers, -1, 1), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostSetLongArrayElement(&names, 1, 1), HOST_ERR_BAD_HANDLE);
  // The copies change nothing until they are written back.
  EXPECT_EQ(HTArrayCount(cmd, 1), 0);
  HostSetVariableParam(&p, 1, &names);
  HostSetVariableParam(&p, 2, &numbers);
  EXPECT_EQ(HTStringArray(cmd, 1), (std::vector<std::string>{"server 1", "server 2", "server 3"}));
  EXPECT_EQ(HTLongArray(cmd, 2), (std::vector<int32_t>{100, 200, 300}));
  for (const HTCall &c : HTCalls())
    EXPECT_EQ(c.error, 0);
}

TEST_F(GlueTest, AnArrayCountBeyondItsBlockIsNotTrusted) {
  HTAddLongArray(cmd, {1, 2});
  HostParams p = Params();
  HostVariable numbers;
  HostGetVariableParam(&p, 1, &numbers);
  numbers.bytes[HOST_VAR_COUNT_OFFSET] = 200; // the block holds 3 elements
  EXPECT_EQ(HostSetLongArrayElement(&numbers, 150, 9), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostSetLongArrayElement(&numbers, 2, 9), 0);
  HostSetVariableParam(&p, 1, &numbers);
  numbers.bytes[HOST_VAR_COUNT_OFFSET] = 2;
  HostSetVariableParam(&p, 1, &numbers);
  EXPECT_EQ(HTLongArray(cmd, 1), (std::vector<int32_t>{1, 9}));
}

// Counts and indexes at the top of the 32-bit range: the bound checks must
// refuse them, not wrap round to a small size and write past the block.
TEST_F(GlueTest, IndexesAndSizesAtTheTopOfTheRangeAreRefused) {
  HTAddLongArray(cmd, {1, 2});
  HostParams p = Params();
  HostVariable numbers;
  HostGetVariableParam(&p, 1, &numbers);
  const uint32_t hostCount = 0x7FFFFFFF; // what a host may claim
  std::memcpy(numbers.bytes + HOST_VAR_COUNT_OFFSET, &hostCount, 4);
  EXPECT_EQ(HostSetLongArrayElement(&numbers, INT32_MAX, 9), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostResizeArray(&numbers, INT32_MAX), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostResizeArray(&numbers, INT32_MAX / 4), HOST_ERR_BAD_HANDLE);
  EXPECT_EQ(HostArrayCount(&numbers), INT32_MAX); // refused: the copy is as it was
  EXPECT_EQ(HTLongArray(cmd, 1), (std::vector<int32_t>{1, 2}));
}

TEST_F(GlueTest, TextArrayElementsAreReadWithACapacityAndDroppedOnesFreed) {
  HTAddTextArray(cmd, {"first", "second image", "third"});
  HostParams p = Params();
  HostVariable texts;
  HostGetVariableParam(&p, 1, &texts);
  char buffer[8];
  EXPECT_EQ(HostGetTextArrayElement(&texts, 1, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "first");
  EXPECT_EQ(HostGetTextArrayElement(&texts, 2, buffer, sizeof buffer), HOST_ERR_TOO_LONG);
  EXPECT_EQ(HostGetTextArrayElement(&texts, 4, buffer, sizeof buffer), HOST_ERR_BAD_HANDLE);

  size_t live = HTLiveHandles();
  // While the host refuses the resize (its block is locked), no text is lost.
  uint32_t elements;
  std::memcpy(&elements, texts.bytes + HOST_VAR_HANDLE_OFFSET, 4);
  HostCallBlock lock{};
  lock.code = HOST_HANDLE_LOCK;
  lock.handle = elements;
  HTCallback(HOST_SVC_HANDLE, &lock);
  EXPECT_LT(HostResizeArray(&texts, 1), 0);
  EXPECT_EQ(HTLiveHandles(), live);
  EXPECT_EQ(HostArrayCount(&texts), 3);
  lock.code = HOST_HANDLE_UNLOCK;
  HTCallback(HOST_SVC_HANDLE, &lock);

  ASSERT_EQ(HostResizeArray(&texts, 1), 0);
  EXPECT_EQ(HTLiveHandles(), live - 2);
  HostSetVariableParam(&p, 1, &texts);
  EXPECT_EQ(HTTextArray(cmd, 1), (std::vector<std::string>{"first"}));
}

// A count the host claims beyond its block: the texts of the elements the
// block really holds past the new count are still given back.
TEST_F(GlueTest, ATextArrayCountBeyondItsBlockLosesNoDroppedText) {
  HTAddTextArray(cmd, {"first", "second", "third"});
  HostParams p = Params();
  HostVariable texts;
  HostGetVariableParam(&p, 1, &texts);
  const size_t live = HTLiveHandles();
  texts.bytes[HOST_VAR_COUNT_OFFSET] = 200; // the block holds elements 0 to 3
  ASSERT_EQ(HostResizeArray(&texts, 1), 0);
  EXPECT_EQ(HTLiveHandles(), live - 2);
  HostSetVariableParam(&p, 1, &texts);
  EXPECT_EQ(HTTextArray(cmd, 1), (std::vector<std::string>{"first"}));
}

TEST_F(GlueTest, ElementBlocksAreNeverLeftLocked) {
  HTAddLongArray(cmd, {1, 2, 3});
  HostParams p = Params();
  HostVariable numbers;
  HostGetVariableParam(&p, 1, &numbers);
  HostSetLongArrayElement(&numbers, 1, 7);
  HostSetLongArrayElement(&numbers, 9, 7);
  uint32_t id;
  std::memcpy(&id, numbers.bytes + HOST_VAR_HANDLE_OFFSET, 4);
  EXPECT_EQ(HTHandleLocks(id), 0);
  // A failed resize leaves the array as it was.
  HTInjectError(HOST_SVC_HANDLE, HOST_ERR_NO_MEMORY);
  EXPECT_EQ(HostResizeArray(&numbers, 10), HOST_ERR_NO_MEMORY);
  EXPECT_EQ(HostArrayCount(&numbers), 3);
}

} // namespace
