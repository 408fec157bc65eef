#include "toolkit/foundation/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A queue element: the link word first, then a name for the messages.
struct Node {
  void *link;
  char name;
};

// The queue's elements by name, walked with QUENext; fails the test when head,
// tail, count and links disagree.
std::string Contents(QueueHeader *q) {
  std::string names;
  void *last = nullptr;
  for (void *e = QUENext(q, nullptr); e != nullptr; e = QUENext(q, e)) {
    names += static_cast<Node *>(e)->name;
    last = e;
  }
  EXPECT_EQ(q->head, QUEFirst(q));
  EXPECT_EQ(q->tail, last) << names;
  EXPECT_EQ(q->count, names.size()) << names;
  return names;
}

// Each row runs a script over elements 'a' to 'e' on a fresh queue:
// "+x" add, "^x" push at the head, "-x" remove x, "<" pop the head (the popped
// name, or '0' for null, joins `popped`). Removal results join `codes`.
struct ScriptCase {
  const char *what;
  const char *script;
  const char *contents;
  const char *popped;
  std::vector<ErrorCode> codes;
};

TEST(Queue, ScriptsKeepHeadTailAndCountConsistent) {
  const ErrorCode absent = NV3_ERR_GEN_NO_FIELD;
  const ScriptCase cases[] = {
      {"adds keep order", "+a+b+c", "abc", "", {}},
      {"push goes in front", "+a^b^c", "cba", "", {}},
      {"push on empty is also the tail", "^a+b", "ab", "", {}},
      {"removing the only element empties", "+a-a", "", "", {0}},
      {"removing the tail moves it back", "+a+b+c-c+d", "abd", "", {0}},
      {"removing the head", "+a+b+c-a", "bc", "", {0}},
      {"removing from the middle", "+a+b+c-b", "ac", "", {0}},
      {"absent element changes nothing", "+a+b-c", "ab", "", {absent}},
      {"removing twice", "+a+b-a-a", "b", "", {0, absent}},
      {"remove on empty", "-a", "", "", {absent}},
      {"pop on empty is null", "<", "", "0", {}},
      {"pops in order, then null", "+a+b<<<", "", "ab0", {}},
      {"pop the last then add", "+a<+b", "b", "a", {}},
      {"removed element re-added at the tail", "+a+b+c-a+a", "bca", "", {0}},
  };
  for (const ScriptCase &c : cases) {
    SCOPED_TRACE(c.what);
    Node nodes[5];
    for (int i = 0; i < 5; ++i)
      nodes[i] = {reinterpret_cast<void *>(uintptr_t(0xDEAD)), char('a' + i)};
    QueueHeader q;
    QUEInit(&q, 7);
    std::string popped;
    std::vector<ErrorCode> codes;
    for (const char *s = c.script; *s != '\0'; ++s) {
      if (*s == '<') {
        auto *n = static_cast<Node *>(QUEPopHead(&q));
        popped += n == nullptr ? '0' : n->name;
        continue;
      }
      Node *n = &nodes[s[1] - 'a'];
      if (*s == '+') QUEAdd(&q, n);
      if (*s == '^') QUEPushHead(&q, n);
      if (*s == '-') codes.push_back(QUERemove(&q, n));
      ++s;
    }
    EXPECT_EQ(Contents(&q), c.contents);
    EXPECT_EQ(popped, c.popped);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(q.tag, 7);
    if (q.tail != nullptr) {
      EXPECT_EQ(static_cast<Node *>(q.tail)->link, nullptr);
    }
  }
}

TEST(Queue, MoveAllTakesEverythingAndDropsTheDestination) {
  Node a{nullptr, 'a'}, b{nullptr, 'b'}, x{nullptr, 'x'};
  QueueHeader source, destination;
  QUEInit(&source, 3);
  QUEInit(&destination, 9);
  QUEAdd(&source, &a);
  QUEAdd(&source, &b);
  QUEAdd(&destination, &x);

  EXPECT_EQ(QUEMoveAll(&destination, &source), &a);
  EXPECT_EQ(Contents(&destination), "ab");
  EXPECT_EQ(destination.tag, 3);
  EXPECT_EQ(Contents(&source), "");
  EXPECT_EQ(source.tag, 3);
  // Both stay usable: the source takes new elements, the destination grows.
  QUEAdd(&source, &x);
  EXPECT_EQ(Contents(&source), "x");
  EXPECT_EQ(QUEMoveAll(&destination, &source), &x);
  EXPECT_EQ(Contents(&destination), "x");
  // A queue moved onto itself keeps its elements.
  EXPECT_EQ(QUEMoveAll(&destination, &destination), &x);
  EXPECT_EQ(Contents(&destination), "x");
  EXPECT_EQ(destination.count, 1);
}

TEST(QueueLock, DeleteClearsTheReadyWordAndTheNextOperationRestoresIt) {
  QUEInitLock();
  EXPECT_NE(QUEIsLockReady(), 0);
  EXPECT_EQ(QUEDeleteLock(), NV3_OK);
  EXPECT_EQ(QUEIsLockReady(), 0);
  QueueHeader q;
  QUEInit(&q, 0);
  EXPECT_NE(QUEIsLockReady(), 0);
}

// A caller holding the lock makes several operations one step: another
// thread's operation waits until the lock is fully left.
TEST(QueueLock, HeldLockMakesOtherThreadsWait) {
  Node a{nullptr, 'a'}, b{nullptr, 'b'};
  QueueHeader q;
  QUEInit(&q, 0);
  std::atomic<bool> added{false};
  QUELock();
  QUELock(); // re-entrant
  std::thread other([&] {
    QUEAdd(&q, &b);
    added = true;
  });
  QUEAdd(&q, &a); // operations re-enter the held lock
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(added.load());
  QUEUnlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(added.load()); // still held once
  QUEUnlock();
  other.join();
  EXPECT_EQ(Contents(&q), "ab");
}

// Several threads pass tokens through one queue by add, push, pop and remove.
// Each thread always holds one token between steps, so no pop may come back
// empty, and at the end every token is either held or on the queue once.
TEST(QueueContention, HeadTailAndCountStayConsistentAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kResident = 3;
  constexpr int kRounds = 20000;
  std::vector<Node> tokens(kThreads + kResident);
  for (size_t i = 0; i < tokens.size(); ++i)
    tokens[i] = {nullptr, char('A' + i)};
  QueueHeader q;
  QUEInit(&q, 1);
  for (int i = 0; i < kResident; ++i)
    QUEAdd(&q, &tokens[kThreads + i]);

  std::atomic<int> emptyPops{0};
  std::atomic<int> ready{0};
  std::vector<void *> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void *mine = &tokens[t];
      ++ready; // start together, so the operations really interleave
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kRounds; ++i) {
        switch (i % 3) {
        case 0: QUEAdd(&q, mine); break;
        case 1: QUEPushHead(&q, mine); break;
        case 2:
          QUEAdd(&q, mine);
          if (QUERemove(&q, mine) == NV3_OK) continue; // still mine
          break;                                       // someone popped it
        }
        mine = QUEPopHead(&q);
        if (mine == nullptr) {
          ++emptyPops;
          return;
        }
      }
      held[t] = mine;
    });
  }
  for (std::thread &t : threads)
    t.join();

  EXPECT_EQ(emptyPops.load(), 0);
  std::string onQueue = Contents(&q);
  EXPECT_EQ(onQueue.size(), size_t(kResident));
  std::multiset<void *> all(held.begin(), held.end());
  for (void *e = QUEFirst(&q); e != nullptr; e = QUENext(&q, e))
    all.insert(e);
  std::set<void *> distinct(all.begin(), all.end());
  EXPECT_EQ(all.size(), tokens.size());
  EXPECT_EQ(distinct.size(), tokens.size());
}

// Pools -------------------------------------------------------------------

struct PoolFixture : ::testing::Test {
  RecordPool pool{};
  static constexpr uint32_t kSize = 24;
  void SetUp() override { ASSERT_EQ(QUEPoolInit(&pool, 3, kSize), NV3_OK); }
  void TearDown() override { QUEPoolDispose(&pool); }
  uint8_t *Record(int i) { return static_cast<uint8_t *>(pool.block) + i * kSize; }
};

TEST_F(PoolFixture, HandsOutInAddressOrderAndTakesBackFirstInFirstOut) {
  EXPECT_EQ(QUEPoolFreeCount(&pool), 3);
  uint8_t *first = static_cast<uint8_t *>(QUEPoolTake(&pool));
  EXPECT_EQ(first, Record(0));
  // Zero-filled past the link word; the bytes a user writes survive the trip.
  EXPECT_EQ(first[kSize - 1], 0);
  std::memset(first + sizeof(void *), 0x5A, kSize - sizeof(void *));
  EXPECT_EQ(QUEPoolGiveBack(&pool, first), NV3_OK);

  EXPECT_EQ(QUEPoolTake(&pool), Record(1));
  EXPECT_EQ(QUEPoolTake(&pool), Record(2));
  uint8_t *again = static_cast<uint8_t *>(QUEPoolTake(&pool));
  EXPECT_EQ(again, Record(0)); // came back behind the others
  EXPECT_EQ(again[kSize - 1], 0x5A);
  EXPECT_EQ(QUEPoolTake(&pool), nullptr);
  EXPECT_EQ(QUEPoolFreeCount(&pool), 0);
}

TEST_F(PoolFixture, OnlyRecordStartsOfThisPoolAreOwned) {
  RecordPool other{};
  ASSERT_EQ(QUEPoolInit(&other, 1, kSize), NV3_OK);
  void *foreign = QUEPoolTake(&other);
  uint8_t *start = Record(0);
  uintptr_t base = reinterpret_cast<uintptr_t>(start);
  struct Case {
    const char *what;
    const void *record;
    ErrorCode owns;
  };
  const Case cases[] = {
      {"first record", start, NV3_OK},
      {"last record", Record(2), NV3_OK},
      {"inside a record", start + 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"one byte before the last record's end", start + 3 * kSize - 1, NV3_ERR_GEN_BAD_ARGUMENT},
      {"one record past the end", reinterpret_cast<void *>(base + 3 * kSize), NV3_ERR_GEN_BAD_ARGUMENT},
      {"one record before the start", reinterpret_cast<void *>(base - kSize), NV3_ERR_GEN_BAD_ARGUMENT},
      {"null", nullptr, NV3_ERR_GEN_BAD_ARGUMENT},
      {"another pool's record", foreign, NV3_ERR_GEN_BAD_ARGUMENT},
  };
  for (const Case &c : cases)
    EXPECT_EQ(QUEPoolOwns(&pool, c.record), c.owns) << c.what;

  // Bad give-backs change nothing; good ones (of taken records) succeed.
  while (QUEPoolTake(&pool) != nullptr) {
  }
  for (const Case &c : cases)
    EXPECT_EQ(QUEPoolGiveBack(&pool, const_cast<void *>(c.record)), c.owns) << c.what;
  EXPECT_EQ(QUEPoolFreeCount(&pool), 2);
  EXPECT_EQ(QUEPoolTake(&pool), Record(0));
  EXPECT_EQ(QUEPoolTake(&pool), Record(2));
  EXPECT_EQ(QUEPoolTake(&pool), nullptr);
  QUEPoolDispose(&other);
}

// A record given back twice would join the free queue twice and then be
// handed to two users; the second give-back is refused instead.
TEST_F(PoolFixture, SecondGiveBackIsRefusedAndTheFreeQueueStaysIntact) {
  void *a = QUEPoolTake(&pool);
  void *b = QUEPoolTake(&pool);
  EXPECT_EQ(QUEPoolGiveBack(&pool, a), NV3_OK);
  EXPECT_EQ(QUEPoolGiveBack(&pool, a), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(QUEPoolGiveBack(&pool, Record(2)), NV3_ERR_GEN_BAD_ARGUMENT); // never taken
  EXPECT_EQ(QUEPoolFreeCount(&pool), 2);
  EXPECT_EQ(Contents(&pool.free).size(), 2u);
  EXPECT_EQ(QUEPoolTake(&pool), Record(2));
  EXPECT_EQ(QUEPoolTake(&pool), a);
  EXPECT_EQ(QUEPoolTake(&pool), nullptr);
  EXPECT_EQ(QUEPoolGiveBack(&pool, b), NV3_OK);
  EXPECT_EQ(QUEPoolTake(&pool), b);
}

// After disposal the block is gone: every operation is refused without
// reading it (the sanitizer build catches a read of the freed block).
TEST_F(PoolFixture, DisposedPoolRefusesTakeAndGiveBack) {
  void *out = QUEPoolTake(&pool);
  QUEPoolDispose(&pool);
  EXPECT_EQ(QUEPoolFreeCount(&pool), 0);
  EXPECT_EQ(pool.free.head, nullptr);
  EXPECT_EQ(QUEPoolTake(&pool), nullptr);
  EXPECT_EQ(QUEPoolGiveBack(&pool, out), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(QUEPoolOwns(&pool, out), NV3_ERR_GEN_BAD_ARGUMENT);
  QUEPoolDispose(&pool); // twice is harmless
}

TEST(PoolInit, RefusesRecordsTooSmallAndBlocksTooLarge) {
  struct Case {
    const char *what;
    uint32_t count, size;
    ErrorCode code;
  };
  const Case cases[] = {
      {"size 0", 4, 0, NV3_ERR_GEN_BAD_SIZE},
      {"size 5", 4, 5, NV3_ERR_GEN_BAD_SIZE},
      {"one byte short of a link", 4, QUE_POOL_MIN_RECORD - 1, NV3_ERR_GEN_BAD_SIZE},
      {"smallest record", 4, QUE_POOL_MIN_RECORD, NV3_OK},
      {"count 0", 0, 64, NV3_OK},
      {"product wraps 32 bits to 0", 65536, 65536, NV3_ERR_GEN_NO_MEMORY},
      {"product wraps 32 bits to 1", UINT32_MAX, UINT32_MAX, NV3_ERR_GEN_NO_MEMORY},
      {"product above int32", 0x10000000, 8, NV3_ERR_GEN_NO_MEMORY},
      {"records fit but the free map does not", 268435455, 8, NV3_ERR_GEN_NO_MEMORY},
  };
  for (const Case &c : cases) {
    RecordPool pool;
    std::memset(&pool, 0xAB, sizeof pool);
    EXPECT_EQ(QUEPoolInit(&pool, c.count, c.size), c.code) << c.what;
    if (c.code == NV3_ERR_GEN_BAD_SIZE) {
      EXPECT_EQ(pool.size, 0xABABABABu) << c.what << ": touched";
      continue;
    }
    int32_t expectFree = c.code == NV3_OK ? int32_t(c.count) : 0;
    EXPECT_EQ(QUEPoolFreeCount(&pool), expectFree) << c.what;
    if (c.count == 0 || c.code != NV3_OK) {
      EXPECT_EQ(QUEPoolTake(&pool), nullptr) << c.what;
    }
    QUEPoolDispose(&pool);
  }
}

TEST(PoolInit, RefusedBlockLeavesAnEmptyPool) {
  RecordPool pool;
  PLFailAllocation(1);
  EXPECT_EQ(QUEPoolInit(&pool, 4, 16), NV3_ERR_GEN_NO_MEMORY);
  PLFailAllocation(0);
  EXPECT_EQ(QUEPoolTake(&pool), nullptr);
  EXPECT_EQ(QUEPoolFreeCount(&pool), 0);
  QUEPoolDispose(&pool);
}

// Threads take and give back records of one pool; none is handed to two
// threads at once, and all come home.
TEST(PoolContention, RecordsAreNeverSharedAndAllComeBack) {
  constexpr int kThreads = 4;
  constexpr uint32_t kRecords = 6;
  RecordPool pool;
  ASSERT_EQ(QUEPoolInit(&pool, kRecords, 16), NV3_OK);
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        auto *r = static_cast<std::atomic<int> *>(QUEPoolTake(&pool));
        if (r == nullptr) continue;
        // The word after the link marks the current user.
        std::atomic<int> *mark = r + sizeof(void *) / sizeof(std::atomic<int>);
        if (mark->exchange(t + 1) != 0) ++clashes;
        mark->store(0);
        if (QUEPoolGiveBack(&pool, r) != NV3_OK) ++clashes;
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(QUEPoolFreeCount(&pool), int32_t(kRecords));
  EXPECT_EQ(Contents(&pool.free).size(), size_t(kRecords));
  QUEPoolDispose(&pool);
}

} // namespace
