// An index header at block 1024 of the fixture's container, contexts on it,
// and helpers to build entries, look at nodes on disk and forge nodes there.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/storage/file_index_fixture.h"
#include "toolkit/storage/file_index_check.h"
#include "toolkit/storage/file_index_tree.h"

class FITree : public FIContainer {
protected:
  void SetUp() override {
    FIContainer::SetUp();
    Make(0);
    header_ = FIIndexHeader{};
    header_.offset = FI_INDEX_HEADER_AT;
    ASSERT_EQ(FIReadIndexHeader(&volume_, &header_), 0);
  }
  void TearDown() override {
    CloseAll();
    contexts_.clear();
    FIContainer::TearDown();
  }

  // A context that lives as long as the test.
  FIIndexContext &Ctx() { return contexts_.emplace_back(); }

  ErrorCode Create(int32_t n, uint8_t flags, uint8_t type, uint8_t keyLength, int16_t dataLength = FI_NO_DATA) {
    return FICreateIndex(&volume_, &header_, n, flags, type, keyLength, dataLength, &settings_);
  }
  ErrorCode Open(FIIndexContext *c, int32_t n, uint32_t mode = 0) {
    const ErrorCode e = FIOpenIndex(&volume_, &header_, c, n, mode, &settings_);
    if (e == 0) open_.push_back(c);
    return e;
  }
  void CloseAll() {
    for (FIIndexContext *c : open_)
      FICloseIndex(c);
    open_.clear();
  }

  // An entry for a key given as bytes (types other than 4 and 5) or as text.
  struct Entry {
    uint8_t b[FI_ENTRY_MAX] = {};
  };
  static Entry Key(const FIIndexContext *c, const std::string &key, uint32_t value) {
    Entry e;
    std::string k = key;
    if (c->descriptor.keyType != 4 && c->descriptor.keyType != 5) k.resize(c->descriptor.keyLength, '\0');
    FIMakeKey(c, e.b, k.c_str(), value);
    return e;
  }
  static std::string KeyOf(const FIIndexContext *c, const uint8_t *entry) {
    char out[FI_ENTRY_MAX];
    const ErrorCode n = FIGetEntryKey(c, entry, out, sizeof out);
    return n < 0 ? std::string() : std::string(out, size_t(n));
  }
  static std::string BE32(uint32_t v) {
    std::string s(4, '\0');
    BIOPutBE32(reinterpret_cast<uint8_t *>(s.data()), v);
    return s;
  }

  // Every cached block to the disk; the cache then forgets the volume.
  void FlushAndForget() {
    ASSERT_EQ(FICacheFlush(&volume_, 0), 0);
    ASSERT_EQ(FIWriteIndexHeader(&volume_, &header_, 0), 0);
    ASSERT_EQ(FICacheFlush(&volume_, 0), 0);
    ASSERT_EQ(FIWriteVolumeHeader(&volume_, 1), 0);
    ASSERT_EQ(FICacheReleaseVolume(&volume_), 0);
    ASSERT_EQ(FIBindVolume(&volume_), 0);
  }

  // A node for a text-key index (types 4 and 5): header, then entries of
  // {right child, value, count, length byte, characters}.
  struct Forged {
    uint32_t right;
    std::string key;
    uint32_t count = 1;
  };
  static std::string Node(uint32_t type, uint32_t self, uint32_t link, uint32_t countWord,
                          const std::vector<Forged> &entries) {
    std::string body;
    uint32_t value = 0;
    for (const Forged &f : entries) {
      body += BE32(f.right) + BE32(value++) + BE32(f.count);
      body += char(f.key.size());
      body += f.key;
    }
    std::string b = Block(type, self, link);
    auto *p = reinterpret_cast<uint8_t *>(b.data());
    BIOPutBE32(p + 12, countWord);
    BIOPutBE16(p + 16, uint16_t(body.size()));
    BIOPutBE16(p + 18, 0);
    std::memset(p + 20, 0, FI_NODE_ROOM);
    std::memcpy(p + 20, body.data(), std::min(body.size(), size_t(FI_NODE_ROOM)));
    return b;
  }
  // Takes `n` blocks at the end of the data for forged nodes.
  std::vector<uint32_t> Blocks(int n) {
    std::vector<uint32_t> offsets;
    for (int i = 0; i < n; ++i) {
      uint8_t *image = nullptr;
      uint32_t offset = 0;
      EXPECT_EQ(FICacheGetBlock(&volume_, FI_NO_BLOCK, &image, &offset, 0), 0);
      offsets.push_back(offset);
    }
    return offsets;
  }

  FIIndexHeader header_{};
  FIIndexVolumeSettings settings_{0, 0};
  std::vector<FIIndexContext *> open_;
  std::deque<FIIndexContext> contexts_;
};
