/*
 * Tests the client table that XNETClientInit builds inside an XNetContext: adding entries under
 * key, kind and owner rules, removing and marking them, walking and looking them up by handle, and
 * checking an entry against a stamp, key and owner. Each test starts from a three-place table
 * whose notify hook records every event into a shared list. Tests can therefore assert both return
 * codes and which notifications fired. Handles run from 1 to 3, and a freed place is taken again
 * before a later one.
 */
#include "client/network/xnet_client_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/network/tick_timer.h"
#include "client/network/xnet_client.h"
#include "client/network/xnet_server.h"

namespace {

// The codes are named by what the tests show: kGeneral1 for a handle with no entry (Remove also
// gives it for 0 and 4), kGeneral3 for Mark or Check out of range, kGeneral10 a key clash,
// kGeneral16 an owner's second key, kGeneral25 a full table, kGeneral28 a failed check.
constexpr ErrorCode kGeneral1 = ErrorCode(0xFF7FFFFF);
constexpr ErrorCode kGeneral3 = ErrorCode(0xFF7FFFFD);
constexpr ErrorCode kGeneral10 = ErrorCode(0xFF7FFFF6);
constexpr ErrorCode kGeneral16 = ErrorCode(0xFF7FFFF0);
constexpr ErrorCode kGeneral25 = ErrorCode(0xFF7FFFE7);
constexpr ErrorCode kGeneral28 = ErrorCode(0xFF7FFFE4);

struct Told {
  int32_t event;
  int32_t handle;
  uint16_t key;
};
// Filled by Record and cleared in SetUp and before each case, so each check sees only its own
// events.
std::vector<Told> gTold;

// Copies handle and key at the time of the event, so a removed entry's key can still be checked
// afterwards.
void Record(XNetContext *, int32_t event, const XNetClientEntry *entry) {
  gTold.push_back({event, entry->handle, entry->key});
}

// A context with a client table of three entries, as XNETClientInit makes it.
class ClientTable : public ::testing::Test {
protected:
  void SetUp() override {
    gTold.clear();
    ASSERT_EQ(XNETClientInit(&context_, 3, nullptr, nullptr, 0), 0);
    context_.clientTable.notify = Record;
    context_.clientTable.defaultPeriod = 600;
  }
  void TearDown() override { XNETClientTerm(&context_); }
  // Passes period 0 and stamp 0x1234: a zero period takes the table's default, and this nonzero
  // stamp is kept, which the check test compares against.
  ErrorCode Add(uint16_t key, uint16_t kind, uint32_t owner, XNetClientEntry *out = nullptr) {
    return XNETClientTableAdd(&context_, key, kind, owner, "client", 0, 0x1234, out);
  }
  XNetContext context_ = {};
};

TEST_F(ClientTable, AddedEntriesTakeTheFirstFreePlaceAndAreTold) {
  XNetClientEntry entry = {};
  const uint32_t before = TKNow();
  EXPECT_EQ(XNETClientTableAdd(&context_, 7, 1, 0xA1, "a name longer than thirty-one characters", 0, 0, &entry), 1);
  EXPECT_EQ(entry.handle, 1);
  EXPECT_EQ(entry.key, 7);
  EXPECT_EQ(entry.kind, 1);
  EXPECT_EQ(entry.owner, 0xA1u);
  EXPECT_EQ(entry.flags, 0u);
  EXPECT_EQ(entry.useCount, 0);
  EXPECT_EQ(entry.period, 600u);        // the table's default
  EXPECT_LE(entry.stamp - before, 60u); // now, in ticks
  EXPECT_EQ(std::strlen(entry.name), 31u);
  EXPECT_EQ(XNETClientTableAdd(&context_, 8, 1, 0xA2, "b", 45, 0x99, &entry), 2);
  EXPECT_EQ(entry.period, 45u);
  EXPECT_EQ(entry.stamp, 0x99u);
  EXPECT_EQ(XNETClientTableCount(&context_), 2);
  ASSERT_EQ(gTold.size(), 2u);
  EXPECT_EQ(gTold[0].event, XNET_CLIENT_NEW);
  EXPECT_EQ(gTold[1].handle, 2);

  // A removed entry's place is taken again first.
  EXPECT_EQ(XNETClientTableRemove(&context_, 1), 0);
  EXPECT_EQ(gTold.back().event, XNET_CLIENT_REMOVED);
  EXPECT_EQ(gTold.back().key, 7);
  EXPECT_EQ(XNETClientTableRemove(&context_, 1), kGeneral1);
  EXPECT_EQ(XNETClientTableRemove(&context_, 0), kGeneral1);
  EXPECT_EQ(XNETClientTableRemove(&context_, 4), kGeneral1);
  // Place 1, freed above, is filled before place 3, and a fourth live entry finds the table full.
  EXPECT_EQ(Add(9, 1, 0xA3), 1);
  EXPECT_EQ(Add(10, 1, 0xA4), 3);
  EXPECT_EQ(Add(11, 1, 0xA5), kGeneral25);
  EXPECT_EQ(XNETClientTableCount(&context_), 3);
}

TEST_F(ClientTable, AnOwnerKeepsOneEntryPerKindAndKeysDoNotClash) {
  ASSERT_EQ(Add(7, 1, 0xA1), 1);
  struct Case {
    const char *what;
    uint16_t key, kind;
    uint32_t owner;
    ErrorCode result;
  } cases[] = {
      {"the owner again, same key and kind: its entry", 7, 1, 0xA1, 1},
      {"the owner again, another key", 8, 1, 0xA1, kGeneral16},
      {"another owner, same key and kind", 7, 1, 0xB2, kGeneral10},
      {"same key, kind 0 against kind 1", 7, 0, 0xB2, kGeneral10},
      {"kind 4 never takes the owner's entry", 7, 4, 0xA1, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gTold.clear();
    EXPECT_EQ(Add(c.key, c.kind, c.owner), c.result);
    // Result 1 means the owner's existing entry came back, announced with XNET_CLIENT_EXISTING
    // rather than XNET_CLIENT_NEW.
    if (c.result == 1) {
      ASSERT_EQ(gTold.size(), 1u);
      EXPECT_EQ(gTold[0].event, XNET_CLIENT_EXISTING);
    }
  }
  // Two kinds that are both not 0 may share a key; kind 4 with itself not.
  EXPECT_EQ(Add(7, 4, 0xC3), kGeneral10);
  // Once entry 2 of kind 4 is gone, a kind 2 entry may share key 7 with the kind 1 entry.
  EXPECT_EQ(XNETClientTableRemove(&context_, 2), 0);
  EXPECT_EQ(Add(7, 2, 0xC3), 2);

  // A marked entry is no longer the owner's: the owner gets a new one.
  EXPECT_EQ(XNETClientTableRemove(&context_, 2), 0);
  // Marking sets XNET_CLIENT_MARKED and the owner's lookup then skips entry 1, so owner 0xA1 gets
  // a fresh kind 1 entry under a new key instead of kGeneral16.
  EXPECT_EQ(XNETClientTableMark(&context_, 1), 0);
  EXPECT_EQ(XNETClientTableGet(&context_, 1)->flags, XNET_CLIENT_MARKED);
  EXPECT_EQ(Add(8, 1, 0xA1), 2);
  EXPECT_EQ(XNETClientTableMark(&context_, 3), kGeneral1);
  EXPECT_EQ(XNETClientTableMark(&context_, 4), kGeneral3);
}

TEST_F(ClientTable, WalkAndLookUpSeeOnlyEntriesInUse) {
  ASSERT_EQ(Add(1, 1, 0xA1), 1);
  ASSERT_EQ(Add(2, 1, 0xA2), 2);
  ASSERT_EQ(Add(3, 1, 0xA3), 3);
  ASSERT_EQ(XNETClientTableRemove(&context_, 2), 0);
  std::vector<int32_t> walked;
  // Next from 0 starts the walk, skips free places and returns 0 after the last entry in use.
  for (int32_t h = XNETClientTableNext(&context_, 0); h != 0; h = XNETClientTableNext(&context_, h))
    walked.push_back(h);
  EXPECT_EQ(walked, std::vector<int32_t>({1, 3}));
  ASSERT_NE(XNETClientTableGet(&context_, 3), nullptr);
  EXPECT_EQ(XNETClientTableGet(&context_, 3)->key, 3);
  EXPECT_EQ(XNETClientTableGet(&context_, 2), nullptr);
  EXPECT_EQ(XNETClientTableGet(&context_, 0), nullptr);
  EXPECT_EQ(XNETClientTableGet(&context_, 4), nullptr);
}

// Bit 1 of the flags word compares the stamp, bit 2 the key and bit 4 the owner; a mismatch
// returns kGeneral28 with one XNET_CLIENT_CHECK_FAILED, while a pass sends nothing and, with a
// non-negative word, counts no use.
TEST_F(ClientTable, ChecksCompareWhatTheFlagsNameAndANegativeWordCountsAUse) {
  ASSERT_EQ(Add(7, 1, 0xA1), 1);
  struct Case {
    const char *what;
    int32_t flags;
    uint32_t stamp;
    uint16_t key;
    uint32_t owner;
    ErrorCode result;
  } cases[] = {
      {"nothing named", 0, 0, 0, 0, 1},
      {"all three match", 7, 0x1234, 7, 0xA1, 1},
      {"stamp differs", 1, 0x1235, 7, 0xA1, kGeneral28},
      {"key differs", 2, 0x1234, 8, 0xA1, kGeneral28},
      {"owner differs", 4, 0x1234, 7, 0xA2, kGeneral28},
      {"only the owner named, key differs", 4, 0, 9, 0xA1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gTold.clear();
    EXPECT_EQ(XNETClientTableCheck(&context_, c.flags, 1, c.stamp, c.key, c.owner), c.result);
    EXPECT_EQ(gTold.size(), c.result < 0 ? 1u : 0u);
    if (!gTold.empty()) {
      EXPECT_EQ(gTold[0].event, XNET_CLIENT_CHECK_FAILED);
    }
  }
  EXPECT_EQ(XNETClientTableGet(&context_, 1)->useCount, 0);
  // A negative word names the key and the owner (and the stamp): they match.
  EXPECT_EQ(XNETClientTableCheck(&context_, -8 | 6, 1, 0, 7, 0xA1), 1);
  // -8 | 6 is -2; the passing check raised useCount by one and replaced the stamp.
  EXPECT_EQ(XNETClientTableGet(&context_, 1)->useCount, 1);
  EXPECT_NE(XNETClientTableGet(&context_, 1)->stamp, 0x1234u); // stamped with now
  // Handles 0 and 4 are out of range, while handle 2 is in range but free.
  EXPECT_EQ(XNETClientTableCheck(&context_, 0, 0, 0, 0, 0), kGeneral3);
  EXPECT_EQ(XNETClientTableCheck(&context_, 0, 4, 0, 0, 0), kGeneral3);
  EXPECT_EQ(XNETClientTableCheck(&context_, 0, 2, 0, 0, 0), kGeneral1);
}

// An abort takes the client known by the session's id out of the table,
// whether or not a session runs for it.
TEST_F(ClientTable, AbortRemovesTheEntryOfTheSessionId) {
  ASSERT_EQ(Add(7, 1, 0xA1), 1);
  ASSERT_EQ(Add(8, 1, 0xA2), 2);
  // With no session in use the abort answers -1 yet still removes entry 2, leaving only entry 1.
  EXPECT_EQ(XNETAbortSession(&context_, 2), -1); // no session in use
  EXPECT_EQ(XNETClientTableGet(&context_, 2), nullptr);
  EXPECT_NE(XNETClientTableGet(&context_, 1), nullptr);
  EXPECT_EQ(XNETClientTableCount(&context_), 1);
}

} // namespace
