// A temporary drive with the File Index engine started and durability
// simulated (flushes mark what lasts instead of reaching the host's disk),
// a small workload of files kept in container blocks, and the checks that a
// volume read back is whole.
//
// The workload's files: the volume's index header user data holds 32
// big-endian words, the offsets of the files' '*LSR' list blocks (0: no
// file); a list block names its '*DAT' blocks from byte 36 on, their count
// at 22; a data block carries a serial at 20 and the serial's low byte from
// 24 to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "tests/support/crash_child.h"
#include "tests/support/temp_drive.h"
#include "toolkit/storage/file_index_engine.h"
#include "toolkit/storage/file_index_free.h"

// Slot -> the serials of its data blocks, in order.
using FIModel = std::map<int, std::vector<uint32_t>>;

// A positive number from the environment (a knob that widens a crash run
// locally), else `fallback`.
inline int FIEnvInt(const char *name, int fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// The mutating calls done before and after each commit of a recorded
// workload (its close the last), counted from its start.
struct FICommitWindows {
  std::vector<std::pair<uint64_t, uint64_t>> windows;

  // The commits a crash after `done` calls may leave, numbered as the
  // models recorded beside the windows (0: the start): the last whose window
  // ended, and the one in flight, if any.
  std::vector<int> Acceptable(uint64_t done) const {
    int last = 0;
    for (size_t c = 0; c < windows.size(); ++c) {
      if (windows[c].second <= done) last = int(c) + 1;
      if (windows[c].first < done && done < windows[c].second) return {int(c), int(c) + 1};
    }
    return {last};
  }
};

constexpr int FI_WORK_SLOTS = 8;
constexpr int FI_WORK_BLOCKS = 12;

class FIVolumeTest : public TempDrive {
protected:
  void SetUp() override {
    TempDrive::SetUp();
    PLFileSimulateDurability(1);
    FIEngineInit();
    FAMakeSpec(&spec_, "C:\\vol.fi", 1);
    FAMakeSpec(&journalSpec_, "C:\\\xFEvol.fi", 1);
  }
  void TearDown() override {
    if (part_.open != 0) FIEngineCloseVolume(&part_, 0xFFFFFFFF);
    PLFileCrashAt(0, PL_CRASH_NONE, 0);
    PLFileSimulateDurability(0);
    TempDrive::TearDown();
  }

  static const std::string &JournalName() {
    static const std::string name = "\xFEvol.fi";
    return name;
  }

  // The records of a journal file as their marked blocks (1024 bytes each),
  // one after another, once every record checks out: a header slot that
  // passes, every whole record sealed under its nonce, and counted. A text
  // in angle brackets tells what is wrong instead.
  std::string JournalRecords(const std::string &name = JournalName()) const {
    const std::string bytes = Get(name);
    if (bytes.size() < size_t(FI_JOURNAL_HEADER_SIZE)) return "<no header>";
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    FIJournalSlot best{}, slot{};
    bool found = false;
    for (int k = 0; k < 2; ++k)
      if (FIJournalReadSlot(p + k * FI_JOURNAL_SLOT_SIZE, FI_JOURNAL_SLOT_SIZE, &slot) == 0 &&
          (!found || slot.sequence > best.sequence)) {
        best = slot;
        found = true;
      }
    if (!found) return "<no slot>";
    const size_t body = bytes.size() - FI_JOURNAL_HEADER_SIZE;
    if (body % FI_JOURNAL_RECORD_SIZE != 0) return "<a part of a record>";
    const uint32_t n = uint32_t(body / FI_JOURNAL_RECORD_SIZE);
    if (best.count != n) return "<" + std::to_string(best.count) + " of " + std::to_string(n) + " records counted>";
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t *record = p + FI_JOURNAL_HEADER_SIZE + size_t(i) * FI_JOURNAL_RECORD_SIZE;
      if (BIOGetBE32(record + FI_BLOCK_SIZE) != FIJournalSeal(best.nonce, i, record))
        return "<seal of record " + std::to_string(i) + ">";
      out.append(reinterpret_cast<const char *>(record), FI_BLOCK_SIZE);
    }
    return out;
  }
  // A journal file of the generation of `nonce` whose slot counts `count`
  // records: `records` (marked blocks of 1024 bytes, or parts) sealed in
  // order, the earlier slot counting none.
  static std::string MakeJournal(const std::vector<std::string> &records, uint32_t count, uint64_t nonce = 0x5EED) {
    std::string bytes(FI_JOURNAL_HEADER_SIZE, '\0');
    const FIJournalSlot before{nonce, 0, 0}, now{nonce, 1, count};
    FIJournalMakeSlot(&before, reinterpret_cast<uint8_t *>(bytes.data()));
    FIJournalMakeSlot(&now, reinterpret_cast<uint8_t *>(bytes.data()) + FI_JOURNAL_SLOT_SIZE);
    for (size_t i = 0; i < records.size(); ++i) {
      std::string record = records[i].substr(0, FI_BLOCK_SIZE) + std::string(4, '\0');
      record.resize(FI_JOURNAL_RECORD_SIZE);
      auto *r = reinterpret_cast<uint8_t *>(record.data());
      BIOPutBE32(r + FI_BLOCK_SIZE, FIJournalSeal(nonce, uint32_t(i), r));
      bytes += records[i].size() < size_t(FI_BLOCK_SIZE) ? record.substr(0, records[i].size()) : record;
    }
    return bytes;
  }

  void Create() {
    FIEngineVolumePart scratch;
    ASSERT_EQ(FIEngineCreateVolume(&scratch, &spec_, 0, FI_CREATE_PACKAGE), 0);
  }
  // Creates the volume with data blocks from 2048 up to block `last` (block
  // n at n x 1024, filled with serial 0x10 + n), commits and closes it, and
  // gives the container's bytes.
  std::string CommitDataBlocks(uint32_t last) {
    Create();
    EXPECT_EQ(Open(), 0);
    for (uint32_t n = FI_FIRST_FREE / FI_BLOCK_SIZE; n <= last; ++n) {
      uint8_t *image = nullptr;
      uint32_t at = 0;
      EXPECT_EQ(FICacheGetBlock(V(), FI_NO_BLOCK, &image, &at, 0), 0);
      if (image == nullptr) break;
      EXPECT_EQ(at, n * FI_BLOCK_SIZE);
      FillData(image, 0x10 + n);
      FICacheMarkDirty(image, 0);
    }
    EXPECT_EQ(FIEngineCommit(&part_, 1), 0);
    EXPECT_EQ(Close(), 0);
    return Get("vol.fi");
  }
  // Changes the data block at `offset` through the cache.
  void ChangeBlock(uint32_t offset, uint32_t serial) {
    uint8_t *image = nullptr;
    ASSERT_EQ(FICacheGetBlock(V(), offset, &image, nullptr, 0), 0);
    FillData(image, serial);
    FICacheMarkDirty(image, 0);
  }
  ErrorCode Open(uint32_t flags = FI_OPEN_SAFE) { return FIEngineOpenVolume(&part_, &spec_, flags); }
  ErrorCode Close(uint32_t stamp = 0xFFFFFFFF) { return FIEngineCloseVolume(&part_, stamp); }
  FIEngineVolume *V() { return &part_.volume; }
  std::string OnDiskBlock(uint32_t offset) const { return Get("vol.fi").substr(offset, FI_BLOCK_SIZE); }

  // --- The workload's files ---

  static ErrorCode ReadDirectory(FIEngineVolumePart *part, uint32_t dir[32]) {
    uint8_t bytes[FI_USER_DATA_SIZE];
    const ErrorCode e = FIReadUserData(part, nullptr, 0, bytes, FI_USER_DATA_SIZE);
    if (e < 0) return e;
    for (int i = 0; i < 32; ++i)
      dir[i] = BIOGetBE32(bytes + 4 * i);
    return 0;
  }
  static ErrorCode WriteDirectory(FIEngineVolumePart *part, const uint32_t dir[32]) {
    uint8_t bytes[FI_USER_DATA_SIZE];
    for (int i = 0; i < 32; ++i)
      BIOPutBE32(bytes + 4 * i, dir[i]);
    return FIWriteUserData(part, nullptr, 0, bytes, FI_USER_DATA_SIZE);
  }
  static void FillData(uint8_t *image, uint32_t serial) {
    BIOPutBE32(image, FI_TYPE_DATA);
    BIOPutBE32(image + 8, FI_NO_BLOCK);
    BIOPutBE32(image + 20, serial);
    std::memset(image + 24, uint8_t(serial), FI_BLOCK_SIZE - 24);
  }

  // One seeded operation on the files: create, append, overwrite, truncate
  // or delete, applied to the volume and to the model alike. 0 or the first
  // engine error.
  struct Work {
    FIEngineVolumePart *part;
    FIModel model;
    std::mt19937 rng;
    uint32_t serial;
  };
  static ErrorCode Step(Work &w) {
    FIEngineVolume *v = &w.part->volume;
    uint32_t dir[32];
    if (ErrorCode e = ReadDirectory(w.part, dir)) return e;
    const uint32_t r = w.rng() % 100;
    const int slot = int(w.rng() % FI_WORK_SLOTS);
    auto it = w.model.find(slot);
    uint8_t *list = nullptr;
    if (it == w.model.end()) {
      if (r >= 30) return 0;
      uint32_t at = 0;
      if (ErrorCode e = FICacheGetBlock(v, FI_NO_BLOCK, &list, &at, 0)) return e;
      BIOPutBE32(list, FI_TYPE_LIST_ROOT);
      BIOPutBE32(list + 8, FI_NO_BLOCK);
      BIOPutBE16(list + 20, 1);
      BIOPutBE32(list + 24, 1);
      FICacheMarkDirty(list, 0);
      dir[slot] = at;
      w.model[slot] = {};
      return WriteDirectory(w.part, dir);
    }
    std::vector<uint32_t> &blocks = it->second;
    if (ErrorCode e = FICacheGetBlock(v, dir[slot], &list, nullptr, 0)) return e;
    const uint16_t count = BIOGetBE16(list + 22);
    if (r < 45 && count < FI_WORK_BLOCKS) {
      FICachePin(list);
      uint8_t *data = nullptr;
      uint32_t at = 0;
      const ErrorCode e = FICacheGetBlock(v, FI_NO_BLOCK, &data, &at, 0);
      if (e == 0) {
        FillData(data, ++w.serial);
        FICacheMarkDirty(data, 0);
        BIOPutBE32(list + 36 + 4 * count, at);
        BIOPutBE16(list + 22, uint16_t(count + 1));
        FICacheMarkDirty(list, 0);
        blocks.push_back(w.serial);
      }
      FICacheUnpin(list);
      return e;
    }
    if (r < 80 && count > 0) {
      const uint16_t i = uint16_t(w.rng() % count);
      uint8_t *data = nullptr;
      if (ErrorCode e = FICacheGetBlock(v, BIOGetBE32(list + 36 + 4 * i), &data, nullptr, 0)) return e;
      FillData(data, ++w.serial);
      FICacheMarkDirty(data, 0);
      blocks[i] = w.serial;
      return 0;
    }
    if (r < 92 && count > 0) {
      const uint32_t last = BIOGetBE32(list + 36 + 4 * (count - 1));
      BIOPutBE16(list + 22, uint16_t(count - 1));
      FICacheMarkDirty(list, 0);
      blocks.pop_back();
      return FIFreeBlock(v, last, 1);
    }
    if (r < 92) return 0;
    std::vector<uint32_t> offsets;
    for (uint16_t i = 0; i < count; ++i)
      offsets.push_back(BIOGetBE32(list + 36 + 4 * i));
    offsets.push_back(dir[slot]);
    dir[slot] = 0;
    w.model.erase(it);
    if (ErrorCode e = WriteDirectory(w.part, dir)) return e;
    for (uint32_t at : offsets)
      if (ErrorCode e = FIFreeBlock(v, at, 1)) return e;
    return 0;
  }

  // What is wrong with the open volume against the model; empty when
  // nothing is. Reads the container directly, never through the cache.
  static std::string Verify(FIEngineVolumePart *part, const FIModel &model) {
    FIEngineVolume *v = &part->volume;
    if (std::string wrong = HeaderWrong(part); !wrong.empty()) return wrong;
    const uint32_t end = v->header.fields.endOfData;
    std::map<uint32_t, int> owners;
    uint32_t dir[32];
    if (ReadDirectory(part, dir) != 0) return "directory";
    uint8_t block[FI_BLOCK_SIZE];
    auto read = [&](uint32_t at, uint32_t type) {
      if (at < FI_FIRST_FREE || at >= end || at % FI_BLOCK_SIZE != 0) return false;
      ++owners[at];
      return FIReadBlock(v, at, block, FI_BLOCK_SIZE) == 0 && BIOGetBE32(block) == type;
    };
    for (int slot = 0; slot < 32; ++slot) {
      const auto it = model.find(slot);
      if (dir[slot] == 0) {
        if (it != model.end()) return "file " + std::to_string(slot) + " missing";
        continue;
      }
      if (it == model.end()) return "file " + std::to_string(slot) + " not in the model";
      if (!read(dir[slot], FI_TYPE_LIST_ROOT)) return "list block of " + std::to_string(slot);
      const uint16_t count = BIOGetBE16(block + 22);
      if (count != it->second.size()) return "block count of " + std::to_string(slot);
      std::vector<uint32_t> offsets;
      for (uint16_t i = 0; i < count; ++i)
        offsets.push_back(BIOGetBE32(block + 36 + 4 * i));
      for (uint16_t i = 0; i < count; ++i) {
        if (!read(offsets[i], FI_TYPE_DATA)) return "data block " + std::to_string(i) + " of " + std::to_string(slot);
        const uint32_t serial = BIOGetBE32(block + 20);
        if (serial != it->second[i]) return "content of " + std::to_string(slot) + "/" + std::to_string(i);
        for (int b = 24; b < FI_BLOCK_SIZE; ++b)
          if (block[b] != uint8_t(serial)) return "fill of " + std::to_string(slot) + "/" + std::to_string(i);
      }
    }
    return OwnersWrong(part, owners);
  }

  // What is wrong with the open volume's header after a clean open: refused,
  // live fields that are not the committed copy, a container length other
  // than the last commit's; empty when nothing is.
  static std::string HeaderWrong(FIEngineVolumePart *part) {
    FIEngineVolume *v = &part->volume;
    const FIVolumeHeader &h = v->header;
    if (FICheckVolumeHeader(&h) != 0) return "header refused";
    if (std::memcmp(&h.fields, &h.committed, sizeof h.fields) != 0) return "live fields differ from the copy";
    uint64_t length = 0;
    FIGetContainerLength(&v->file, &length);
    if (length != h.fields.committedLength || length < h.fields.endOfData) return "container length";
    return std::string();
  }

  // Adds the free chain to `owners` (block offset -> the times something
  // refers to it) and tells what is wrong: a chain that does not end or
  // holds a block that is not free, a block from the first free one to the
  // end of data that is not owned exactly once. Reads the container
  // directly; empty when nothing is wrong.
  static std::string OwnersWrong(FIEngineVolumePart *part, std::map<uint32_t, int> &owners) {
    FIEngineVolume *v = &part->volume;
    const uint32_t end = v->header.fields.endOfData;
    uint8_t block[FI_BLOCK_SIZE];
    uint32_t at = v->header.fields.freeHead;
    for (uint32_t steps = 0; at != FI_NO_BLOCK; ++steps) {
      if (steps > end / FI_BLOCK_SIZE) return "free chain does not end";
      if (at < FI_FIRST_FREE || at >= end || at % FI_BLOCK_SIZE != 0) return "free link " + std::to_string(at);
      ++owners[at];
      if (FIReadBlock(v, at, block, FI_BLOCK_SIZE) != 0 || BIOGetBE32(block) != FI_TYPE_FREE)
        return "free block " + std::to_string(at);
      at = BIOGetBE32(block + 8);
    }
    for (uint32_t b = FI_FIRST_FREE; b < end; b += FI_BLOCK_SIZE)
      if (owners[b] != 1) return "block " + std::to_string(b) + " has " + std::to_string(owners[b]) + " owners";
    for (const auto &[b, n] : owners)
      if (b >= end) return "block " + std::to_string(b) + " beyond the end of data";
    return std::string();
  }

  FAFileSpec spec_{};
  FAFileSpec journalSpec_{};
  FIEngineVolumePart part_{};
};
