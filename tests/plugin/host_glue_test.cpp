// The host glue against the stand-in host, with the plug-in's code linked in.
#include "plugin/host_glue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hosttest/host.h"

namespace {

class GlueTest : public ::testing::Test {
protected:
  // Command 1 switches the glue's strings to plain copies for the rest of
  // the process, and other tests of this program run it: every glue test
  // starts from that switch, so none depends on the order they run in. The
  // converting codes before command 1 are the module's tests' (a module
  // loaded afresh).
  void SetUp() override {
    HostUseMacCharSet();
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

// Every answer of the host is checked before it is used. Each row makes one
// host service answer "success" with an address, size or handle that is
// null, 0, negative, past its block, or left as the glue passed it; the
// glue operation gives an error (or a harmless empty value), never a write
// through the answer, and leaves no block locked and no handle behind.
TEST_F(GlueTest, BadHostAnswersAreRefusedNeverUsed) {
  enum Op { SET_LONG, GET_TEXT_ELEMENT, NEW_ARRAY, SHRINK_TEXTS, GET_TEXT, GET_STRING, SET_TEXT };
  struct Case {
    const char *what;
    int32_t service;
    int16_t code;
    HTFieldAnswer how;
    int64_t value;
    Op op;
    int32_t expected;
  };
  const Case cases[] = {
      {"lock untouched", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_FIELD_UNTOUCHED, 0, SET_LONG, HOST_ERR_BAD_HANDLE},
      {"lock null", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_FIELD_SET, 0, SET_LONG, HOST_ERR_BAD_HANDLE},
      {"lock size 0", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_LENGTH_SET, 0, SET_LONG, HOST_ERR_BAD_HANDLE},
      {"lock size negative", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_LENGTH_SET, -16, SET_LONG, HOST_ERR_BAD_HANDLE},
      {"lock short of the element", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_LENGTH_SET, 8, SET_LONG, HOST_ERR_BAD_HANDLE},
      {"text element lock null", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_FIELD_SET, 0, GET_TEXT_ELEMENT,
       HOST_ERR_BAD_HANDLE},
      {"text element lock negative", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_LENGTH_SET, -1, GET_TEXT_ELEMENT,
       HOST_ERR_BAD_HANDLE},
      {"new block untouched", HOST_SVC_HANDLE, HOST_HANDLE_NEW, HT_FIELD_UNTOUCHED, 0, NEW_ARRAY, HOST_ERR_BAD_HANDLE},
      {"new block handle 0", HOST_SVC_HANDLE, HOST_HANDLE_NEW, HT_FIELD_SET, 0, NEW_ARRAY, HOST_ERR_BAD_HANDLE},
      {"shrink lock null", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_FIELD_SET, 0, SHRINK_TEXTS, HOST_ERR_BAD_HANDLE},
      {"shrink lock negative", HOST_SVC_HANDLE, HOST_HANDLE_LOCK, HT_LENGTH_SET, -4, SHRINK_TEXTS, HOST_ERR_BAD_HANDLE},
      {"text length negative", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_LENGTH_SET, -1, GET_TEXT, HOST_ERR_TOO_LONG},
      {"text length past its buffer", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_LENGTH_SET, 17, GET_TEXT,
       HOST_ERR_TOO_LONG},
      {"text length past its buffer, no copy", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_FIELD_SET, 1 << 20, GET_TEXT,
       HOST_ERR_TOO_LONG},
      {"text length untouched", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_FIELD_UNTOUCHED, 0, GET_TEXT, 0},
      {"string length negative", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_LENGTH_SET, -5, GET_STRING,
       HOST_ERR_TOO_LONG},
      {"string length past 255", HOST_SVC_CONVERT_TEXT, HOST_COPY_OUT, HT_LENGTH_SET, 256, GET_STRING,
       HOST_ERR_TOO_LONG},
      {"new text untouched", HOST_SVC_CONVERT_TEXT, HOST_COPY_IN, HT_FIELD_UNTOUCHED, 0, SET_TEXT, HOST_ERR_BAD_HANDLE},
      {"new text handle 0", HOST_SVC_CONVERT_TEXT, HOST_COPY_IN, HT_FIELD_SET, 0, SET_TEXT, HOST_ERR_BAD_HANDLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HTCommand command;
    HTAddLongArray(command, {1, 2, 3});
    HTAddTextArray(command, {"first", "second", "third"});
    HTAddLongArray(command, {});
    HTAddText(command, "0123456789");
    HTAddString(command, "abc");
    std::vector<void *> words;
    for (HTParam &param : command.params)
      words.push_back(param.storage.get());
    HostParams p{words.data(), &command.result};
    HostVariable numbers, texts, fresh;
    HostGetVariableParam(&p, 1, &numbers);
    HostGetVariableParam(&p, 2, &texts);
    HostGetVariableParam(&p, 3, &fresh);
    std::memset(fresh.bytes + HOST_VAR_HANDLE_OFFSET, 0, 4); // an array without a block yet
    uint32_t numberBlock, textBlock;
    std::memcpy(&numberBlock, numbers.bytes + HOST_VAR_HANDLE_OFFSET, 4);
    std::memcpy(&textBlock, texts.bytes + HOST_VAR_HANDLE_OFFSET, 4);
    const size_t live = HTLiveHandles();
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    char string[HOST_STRING_SIZE] = "stale";

    HTInjectAnswer(c.service, c.code, c.how, c.value);
    switch (c.op) {
    case SET_LONG:
      EXPECT_EQ(HostSetLongArrayElement(&numbers, 3, 99), c.expected);
      EXPECT_EQ(HTLongArray(command, 1), (std::vector<int32_t>{1, 2, 3}));
      break;
    case GET_TEXT_ELEMENT:
      EXPECT_EQ(HostGetTextArrayElement(&texts, 1, buffer, sizeof buffer), c.expected);
      EXPECT_EQ(buffer[0], '#');
      break;
    case NEW_ARRAY:
      EXPECT_EQ(HostResizeArray(&fresh, 4), c.expected);
      EXPECT_EQ(HostArrayCount(&fresh), 0);
      break;
    case SHRINK_TEXTS:
      EXPECT_EQ(HostResizeArray(&texts, 1), c.expected);
      EXPECT_EQ(HostArrayCount(&texts), 3);
      break;
    case GET_TEXT: EXPECT_EQ(HostGetTextParam(&p, 4, buffer, sizeof buffer), c.expected); break;
    case GET_STRING:
      EXPECT_EQ(HostGetStringParam(&p, 5, string), c.expected);
      EXPECT_STREQ(string, "");
      break;
    case SET_TEXT:
      HostSetTextParam(&p, 4, "new", 3);
      EXPECT_EQ(HTTextHandle(command, 4), 0u);
      EXPECT_EQ(HTText(command, 4), "");
      EXPECT_EQ(HostGetLastError(), c.expected);
      break;
    }
    if (c.op != SET_TEXT && c.expected < 0) {
      EXPECT_EQ(HostGetLastError(), c.expected);
    }
    EXPECT_EQ(HTHandleLocks(numberBlock), 0);
    EXPECT_EQ(HTHandleLocks(textBlock), 0);
    // The old text of a set is given back; nothing else comes or goes.
    EXPECT_EQ(HTLiveHandles(), c.op == SET_TEXT ? live - 1 : live);
    HTReleaseParams(command);
  }
}

// Parameter storage the host did not give (a null pointer in the block)
// reads as nothing and is never written.
TEST_F(GlueTest, MissingParameterStorageIsNeverTouched) {
  void *words[1] = {nullptr};
  int32_t result = 5;
  HostParams p{words, &result};
  char text[HOST_STRING_SIZE] = "stale";
  char buffer[8];
  HostVariable var;
  std::memset(var.bytes, 0xAB, sizeof var.bytes);
  EXPECT_EQ(HostGetLongParam(&p, 1), 0);
  EXPECT_EQ(HostGetLastError(), HOST_ERR_BAD_HANDLE);
  HostSetLongParam(&p, 1, 7);
  EXPECT_EQ(HostGetStringParam(&p, 1, text), HOST_ERR_BAD_HANDLE);
  EXPECT_STREQ(text, "");
  HostSetStringParam(&p, 1, "abc");
  EXPECT_EQ(HostGetTextParam(&p, 1, buffer, sizeof buffer), HOST_ERR_BAD_HANDLE);
  HostSetTextParam(&p, 1, "abc", 3);
  HostGetVariableParam(&p, 1, &var);
  EXPECT_EQ(HostVariableType(&var), 0);
  EXPECT_EQ(HostResizeArray(&var, 2), HOST_ERR_BAD_HANDLE);
  HostSetVariableParam(&p, 1, &var);
  HostReturnLong(&p, 9);
  EXPECT_EQ(result, 9);
  EXPECT_TRUE(HTCalls().empty());
}

} // namespace
