// Indexes against an ordered model: random and sorted runs of inserts and
// deletes, the tree checked from the disk every so many operations and
// walked in full against the model, ranks included. NV3_BTREE_MODEL_SCALE
// multiplies the number of operations (1 by default, sized for the sanitizer
// build of the whole suite).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/storage/file_index_tree_fixture.h"

namespace {

struct ModelCase {
  const char *what;
  uint8_t type;
  uint8_t keyLength;
  uint8_t flags;
  uint32_t keySpace; // type 2: keys drawn from 0 .. keySpace - 1
  uint32_t seed;
};

int Scale() {
  const char *text = std::getenv("NV3_BTREE_MODEL_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

class FIIndexModel : public FITree, public ::testing::WithParamInterface<ModelCase> {
protected:
  // The model: the order key (bytes, or the text lowered), the value, and the
  // key as inserted.
  using Slot = std::pair<std::string, uint32_t>;

  std::string OrderKey(const std::string &key) const {
    if (GetParam().type != 5) return key;
    std::string lowered = key;
    for (char &ch : lowered)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
    return lowered;
  }

  std::string RandomKey() {
    const ModelCase &p = GetParam();
    if (p.type == 5) {
      // Mixed lengths: many short keys that share prefixes, and long ones
      // that fill nodes with a few entries each.
      static const char letters[] = "abcdABCD";
      const int length = rng_() % 4 == 0 ? 60 + int(rng_() % 40) : 1 + int(rng_() % 4);
      std::string key;
      for (int i = 0; i < length; ++i)
        key += letters[rng_() % 8];
      return key;
    }
    return BE32(uint32_t(rng_() % p.keySpace));
  }

  void Insert(const std::string &key, uint32_t value) {
    const bool dup = (GetParam().flags & FI_INDEX_DUPLICATES) != 0;
    const std::string order = OrderKey(key);
    auto sameKey = std::find_if(model_.begin(), model_.end(), [&](const auto &m) { return m.first.first == order; });
    const bool identical = model_.count({order, value}) != 0;
    const ErrorCode e = FIIndexInsert(c_, Key(c_, key, value).b);
    if (!dup && sameKey != model_.end()) {
      ASSERT_EQ(e, NV3_ERR_FI_DUPLICATE);
      return;
    }
    ASSERT_EQ(e, 0);
    if (!identical) model_[{order, value}] = key;
  }

  void Delete(const Slot &slot) {
    const ErrorCode e = FIIndexDelete(c_, Key(c_, model_.count(slot) ? model_[slot] : slot.first, slot.second).b);
    if (model_.count(slot) == 0) {
      ASSERT_EQ(e, NV3_ERR_FI_NOT_FOUND);
      return;
    }
    ASSERT_EQ(e, 0);
    model_.erase(slot);
    // The context stands where the deleted entry was: the next entry is the
    // one after it, with its rank.
    if (rng_() % 8 != 0) return;
    Entry next;
    auto after = model_.upper_bound(slot);
    if (after == model_.end()) {
      ASSERT_EQ(FIIndexNext(c_, next.b), NV3_ERR_FI_END);
      return;
    }
    ASSERT_EQ(FIIndexNext(c_, next.b), 0);
    ASSERT_EQ(OrderKey(KeyOf(c_, next.b)), after->first.first);
    ASSERT_EQ(FIEntryValue(next.b), after->first.second);
    if ((GetParam().flags & FI_INDEX_COUNTED) != 0) {
      ASSERT_EQ(FIEntryRank(next.b), uint32_t(std::distance(model_.begin(), after) + 1));
    }
  }

  // Closes the context, checks the tree from the disk, reopens it and walks
  // it in full against the model.
  void Verify() {
    CloseAll();
    FlushAndForget();
    const bool counted = (GetParam().flags & FI_INDEX_COUNTED) != 0;
    FICheckReport report{};
    ASSERT_EQ(FICheckIndex(&volume_, FI_INDEX_HEADER_AT, 0, 0, nullptr, &report, nullptr, nullptr, &settings_), 0)
        << "node " << report.words[3];
    ASSERT_EQ(header_.image.descriptors[0].entries, model_.size());
    deepest_ = std::max<int>(deepest_, header_.image.descriptors[0].depth);
    c_ = &Ctx();
    ASSERT_EQ(Open(c_, 0), 0);
    Entry e;
    uint32_t rank = 0;
    for (const auto &[slot, key] : model_) {
      ASSERT_EQ(FIIndexNext(c_, e.b), 0) << "entry " << rank;
      ASSERT_EQ(OrderKey(KeyOf(c_, e.b)), slot.first) << "entry " << rank;
      ASSERT_EQ(FIEntryValue(e.b), slot.second) << "entry " << rank;
      ++rank;
      if (counted) {
        ASSERT_EQ(FIEntryRank(e.b), rank);
      }
    }
    ASSERT_EQ(FIIndexNext(c_, e.b), NV3_ERR_FI_END);
    if (!counted || model_.empty()) return;
    // Ranks straight from the root, and finds that report them.
    for (int probe = 0; probe < 8; ++probe) {
      const uint32_t r = 1 + uint32_t(rng_() % model_.size());
      auto it = std::next(model_.begin(), long(r - 1));
      ASSERT_EQ(FIIndexGotoRank(c_, int32_t(r), e.b), 0);
      ASSERT_EQ(FIEntryValue(e.b), it->first.second);
      Entry f = Key(c_, it->second, it->first.second);
      ASSERT_EQ(FIIndexFindExact(c_, f.b), 0);
      ASSERT_EQ(FIEntryRank(f.b), r);
    }
  }

  std::mt19937 rng_;
  std::map<Slot, std::string> model_;
  FIIndexContext *c_ = nullptr;
  int deepest_ = 0;
};

TEST_P(FIIndexModel, RandomAndSortedRunsMatchTheModel) {
  const ModelCase &p = GetParam();
  rng_.seed(p.seed);
  ASSERT_EQ(Create(0, p.flags, p.type, p.keyLength, FI_NO_DATA), 0);
  c_ = &Ctx();
  ASSERT_EQ(Open(c_, 0), 0);
  const int scale = Scale();
  const int every = 400;
  int done = 0;
  auto step = [&]() {
    if (++done % every == 0) Verify();
  };
  auto anySlot = [&]() -> Slot {
    if (model_.empty() || rng_() % 10 == 0) return {OrderKey(RandomKey()), uint32_t(rng_() % 4)};
    return std::next(model_.begin(), long(rng_() % model_.size()))->first;
  };

  // Random inserts and deletes, growing then shrinking.
  for (int round = 0; round < 4 * scale; ++round) {
    for (int i = 0; i < 4000; ++i) {
      if (rng_() % 10 < 7)
        ASSERT_NO_FATAL_FAILURE(Insert(RandomKey(), uint32_t(rng_() % 4)));
      else
        ASSERT_NO_FATAL_FAILURE(Delete(anySlot()));
      ASSERT_NO_FATAL_FAILURE(step());
    }
    for (int i = 0; i < 4000; ++i) {
      if (rng_() % 10 < 3)
        ASSERT_NO_FATAL_FAILURE(Insert(RandomKey(), uint32_t(rng_() % 4)));
      else
        ASSERT_NO_FATAL_FAILURE(Delete(anySlot()));
      ASSERT_NO_FATAL_FAILURE(step());
    }
  }
  ASSERT_NO_FATAL_FAILURE(Verify());

  // Sorted runs: ascending inserts, then deletes from the front, from the
  // back and from the middle out.
  std::vector<std::pair<std::string, uint32_t>> keys;
  for (int i = 0; i < 5000 * scale; ++i)
    keys.push_back({RandomKey(), uint32_t(rng_() % 4)});
  std::sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
    return std::make_pair(OrderKey(a.first), a.second) < std::make_pair(OrderKey(b.first), b.second);
  });
  for (const auto &[key, value] : keys) {
    ASSERT_NO_FATAL_FAILURE(Insert(key, value));
    ASSERT_NO_FATAL_FAILURE(step());
  }
  ASSERT_NO_FATAL_FAILURE(Verify());
  std::vector<Slot> order;
  for (const auto &[slot, key] : model_)
    order.push_back(slot);
  const size_t third = order.size() / 3;
  for (size_t i = 0; i < third; ++i) {
    ASSERT_NO_FATAL_FAILURE(Delete(order[i]));
    ASSERT_NO_FATAL_FAILURE(step());
  }
  for (size_t i = order.size(); i-- > 2 * third;) {
    ASSERT_NO_FATAL_FAILURE(Delete(order[i]));
    ASSERT_NO_FATAL_FAILURE(step());
  }
  // Descending inserts over what is left.
  for (size_t i = keys.size(); i-- > 0;) {
    ASSERT_NO_FATAL_FAILURE(Insert(keys[i].first, keys[i].second));
    ASSERT_NO_FATAL_FAILURE(step());
  }
  ASSERT_NO_FATAL_FAILURE(Verify());
  // Everything out again in random order: the root ends empty and alone.
  std::vector<Slot> rest;
  for (const auto &[slot, key] : model_)
    rest.push_back(slot);
  std::shuffle(rest.begin(), rest.end(), rng_);
  for (const Slot &slot : rest) {
    ASSERT_NO_FATAL_FAILURE(Delete(slot));
    ASSERT_NO_FATAL_FAILURE(step());
  }
  ASSERT_NO_FATAL_FAILURE(Verify());
  EXPECT_EQ(c_->descriptor.depth, 1u);
  // The runs went through trees of several levels.
  EXPECT_GE(deepest_, 3);
}

INSTANTIATE_TEST_SUITE_P(Indexes, FIIndexModel,
                         ::testing::Values(ModelCase{"bytes_duplicates", 2, 4, FI_INDEX_DUPLICATES, 3000, 11},
                                           ModelCase{"text_duplicates_counted", 5, 0,
                                                     FI_INDEX_DUPLICATES | FI_INDEX_COUNTED, 0, 12},
                                           ModelCase{"bytes_unique_counted", 2, 4, FI_INDEX_COUNTED, 20000, 13}),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
