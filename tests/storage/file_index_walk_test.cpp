// Walks of a stored file's list tree and what they find in damaged lists,
// the walk of a file's indexes and their repair, checked and raw block
// reads, the export into an open native file, and the recovery of a file
// from a container whose directory, header or lists are damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_file.h"
#include "platform/local_memory.h"
#include "tests/storage/file_index_package_fixture.h"
#include "toolkit/storage/file_index_walk.h"

namespace {

constexpr uint32_t kBig = 248 * 1004 + 17; // 249 data blocks: a root over two leaves

struct Call {
  int32_t code;
  uint32_t offset;
  int32_t depth;
  uint32_t expected;
  uint32_t found;
  uint32_t problems;
  intptr_t extra;
};

struct Recorder {
  std::vector<Call> calls;
  int32_t stopAt = -1; // the call (0-based) that answers nonzero
  const FIIndexHeader *header = nullptr;
  std::string name;
  std::vector<void *> targets;
};

int32_t Record(int32_t code, uintptr_t user, FIVolume *, void *target, const void *record, intptr_t extra) {
  auto *r = reinterpret_cast<Recorder *>(user);
  Call c{code, 0, 0, 0, 0, 0, extra};
  if (code == FI_CB_HEADER) {
    r->header = static_cast<const FIIndexHeader *>(record);
    r->name = reinterpret_cast<const char *>(extra);
    c.extra = 0;
  } else {
    const auto *info = static_cast<const FIWalkInfo *>(record);
    c = Call{code, info->offset, info->depth, info->expectedType, info->foundType, info->problems, extra};
  }
  r->calls.push_back(c);
  r->targets.push_back(target);
  return int32_t(r->calls.size()) - 1 == r->stopAt ? 1 : 0;
}

uintptr_t U(Recorder *r) { return reinterpret_cast<uintptr_t>(r); }

uint32_t Word(const std::string &box, size_t at) {
  return BIOGetBE32(reinterpret_cast<const uint8_t *>(box.data()) + at);
}
void PutWord(std::string &box, size_t at, uint32_t v) { BIOPutBE32(reinterpret_cast<uint8_t *>(box.data()) + at, v); }
void PutHalf(std::string &box, size_t at, uint16_t v) { BIOPutBE16(reinterpret_cast<uint8_t *>(box.data()) + at, v); }

class FIWalk : public FIPackageTest {
protected:
  void Open(uint32_t mode = 0) { FIPackageTest::Open(mode); }
};

// A leaf list laid out byte by byte as the block format gives it: the
// second leaf of a file (first block 247) at 0x3000 under the root at
// 0x1000, naming two data blocks. Each row changes a few bytes.
TEST(FIListBlock, JudgesTheBytesOfAList) {
  const std::string sound = std::string("*LSA") + std::string("\x00\x00\x30\x00", 4) + std::string(8, '\0') +
                            std::string(4, '\0') +                              // used, check word
                            std::string("\x00\x01\x00\x02", 4) +                // flags 1 (leaf), 2 entries
                            std::string("\x00\x00\x00\x01", 4) +                // span 1
                            std::string("\x00\x00\x00\xF7", 4) +                // first block 247
                            std::string("\x00\x00\x10\x00", 4) +                // parent
                            std::string("\x00\x00\x40\x00\x00\x00\x44\x00", 8); // the entries
  struct Row {
    const char *what;
    size_t at;
    std::string bytes;
    uint32_t expectedType;
    uint32_t bits;
  } rows[] = {
      {"sound", 0, "*LSA", FI_TYPE_LIST, 0},
      {"a root where a list below was expected", 0, "*LSR", FI_TYPE_LIST, FI_WALK_BAD_FIRST | FI_WALK_WRONG_TYPE},
      {"expected the root", 0, "*LSA", FI_TYPE_LIST_ROOT, FI_WALK_WRONG_TYPE},
      {"self offset elsewhere", 6, std::string("\x34", 1), FI_TYPE_LIST, FI_WALK_BAD_LINK},
      {"self offset off the grid", 7, std::string("\x01", 1), FI_TYPE_LIST, FI_WALK_BAD_LINK},
      {"link off the grid", 11, std::string("\x10", 1), FI_TYPE_LIST, FI_WALK_BAD_LINK},
      {"link -1", 8, std::string(4, '\xFF'), FI_TYPE_LIST, FI_WALK_BAD_LINK},
      {"parent off the grid", 35, std::string("\x08", 1), FI_TYPE_LIST, FI_WALK_BAD_LINK},
      {"flags 2", 21, std::string("\x02", 1), FI_TYPE_LIST, FI_WALK_BAD_FLAGS},
      {"an inner list of span 1", 21, std::string("\x00", 1), FI_TYPE_LIST, 0},
      {"span 0", 27, std::string("\x00", 1), FI_TYPE_LIST, FI_WALK_BAD_FLAGS},
      {"a leaf of span 247", 27, std::string("\xF7", 1), FI_TYPE_LIST, FI_WALK_BAD_FLAGS},
      {"247 entries", 22, std::string("\x00\xF7", 2), FI_TYPE_LIST, 0},
      {"248 entries", 22, std::string("\x00\xF8", 2), FI_TYPE_LIST, FI_WALK_BAD_COUNT},
      {"first block 0", 31, std::string("\x00", 1), FI_TYPE_LIST, FI_WALK_BAD_FIRST},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string block = sound;
    block.resize(FI_BLOCK_SIZE, '\0');
    block.replace(row.at, row.bytes.size(), row.bytes);
    FIWalkInfo info{};
    info.problems = 0x10000; // bits already met stay
    EXPECT_EQ(FICheckListBlock(reinterpret_cast<const uint8_t *>(block.data()), 0x3000, row.expectedType, 247, &info),
              ErrorCode(row.bits));
    EXPECT_EQ(info.problems, 0x10000 | row.bits);
    EXPECT_EQ(info.offset, 0x3000u);
    EXPECT_EQ(info.expectedType, row.expectedType);
    EXPECT_EQ(info.foundType, Word(block, 0));
  }
  EXPECT_EQ(FICheckListBlock(nullptr, 0, FI_TYPE_LIST, 0, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

// A file of 249 data blocks: the root over two leaves. The walk tells every
// list with its depth and type before what lies below it, and every data
// block with its offset, type, depth and number, in file order.
TEST_F(FIWalk, WalksATwoLevelTree) {
  Open();
  MakeFile("big", Pattern(kBig, 1));
  const FIDirEntry entry = Info("big");
  Close();
  const std::string box = Box();
  const uint32_t root = entry.list.root;
  const uint32_t leaf1 = Word(box, root + 36), leaf2 = Word(box, root + 40);
  Open();
  Recorder r;
  FIWalkInfo info{};
  ASSERT_EQ(FIWalkFile(&volume_, "big", &info, 0, Record, U(&r)), 0);
  ASSERT_EQ(r.calls.size(), 3u + 249u);
  const Call &c0 = r.calls[0];
  EXPECT_EQ(c0.code, FI_CB_LIST_BLOCK);
  EXPECT_EQ(c0.offset, root);
  EXPECT_EQ(c0.depth, 0);
  EXPECT_EQ(c0.found, FI_TYPE_LIST_ROOT);
  EXPECT_EQ(r.calls[1].code, FI_CB_LIST_BLOCK);
  EXPECT_EQ(r.calls[1].offset, leaf1);
  EXPECT_EQ(r.calls[1].depth, 1);
  EXPECT_EQ(r.calls[1].found, FI_TYPE_LIST);
  EXPECT_EQ(r.calls[249].code, FI_CB_LIST_BLOCK);
  EXPECT_EQ(r.calls[249].offset, leaf2);
  for (size_t i = 0, k = 0; i < r.calls.size(); ++i) {
    const Call &c = r.calls[i];
    if (c.code != FI_CB_DATA_BLOCK) continue;
    const uint32_t leaf = k < 247 ? leaf1 : leaf2;
    EXPECT_EQ(c.offset, Word(box, leaf + 36 + 4 * (k % 247))) << k;
    EXPECT_EQ(c.found, FI_TYPE_DATA);
    EXPECT_EQ(c.expected, FI_TYPE_DATA);
    EXPECT_EQ(c.depth, 2);
    EXPECT_EQ(c.extra, intptr_t(k));
    EXPECT_EQ(c.problems, 0u);
    ++k;
  }
  EXPECT_EQ(info.words[0], root);
  EXPECT_EQ(info.words[1], 249u);
  EXPECT_EQ(info.problems, 0u);
  EXPECT_EQ(info.error, 0);
  // The walk from the root offset says the same; the volume is the target.
  Recorder again;
  ASSERT_EQ(FIWalkBlocks(&volume_, root, 0, nullptr, Record, U(&again)), 0);
  EXPECT_EQ(again.calls.size(), r.calls.size());
  EXPECT_EQ(again.targets[0], &volume_);
  // A file without data has nothing to walk; an absent one is -2.
  ASSERT_EQ(FICreateFileNoData(&volume_, "bare", 0), 0);
  Recorder none;
  EXPECT_EQ(FIWalkFile(&volume_, "bare", &info, 0, Record, U(&none)), 0);
  EXPECT_TRUE(none.calls.empty());
  EXPECT_EQ(FIWalkFile(&volume_, "nobody", &info, 0, Record, U(&none)), NV3_ERR_OS_FILE_NOT_FOUND);
}

// An open file whose tree just gained a level, not yet written back: the
// walk follows the open record's root and the cache's blocks.
TEST_F(FIWalk, WalksAnOpenFileAsItStandsNow) {
  Open();
  ASSERT_EQ(FICreateFile(&volume_, "live", 1, 0), 0);
  FIFile *f = FIOpenFile(&volume_, "live", 3);
  ASSERT_NE(f, nullptr);
  const std::vector<uint8_t> data = Pattern(kBig, 2);
  ASSERT_EQ(FIWrite(f, data.data(), int32_t(data.size()), 0, 0), int32_t(data.size()));
  FIWalkInfo info{};
  ASSERT_EQ(FIWalkFile(&volume_, "live", &info, 0, nullptr, 0), 0);
  EXPECT_EQ(info.words[0], f->entry.list.root);
  EXPECT_EQ(info.words[1], 249u);
  ASSERT_EQ(FICloseFile(f), 0);
}

// Damaged lists on disk, each found with its problem bit at the damaged
// block: the walk stops there with General 8, or with flag 1 goes on over
// what can still be read and ends with 0.
TEST_F(FIWalk, DamagedListsGiveTheirProblems) {
  Open();
  MakeFile("big", Pattern(kBig, 3));
  const FIDirEntry entry = Info("big");
  Close();
  const std::string sound = Box();
  const uint32_t root = entry.list.root;
  const uint32_t leaf1 = Word(sound, root + 36), leaf2 = Word(sound, root + 40);
  const uint32_t data0 = Word(sound, leaf1 + 36);
  // Where the walk stops: the root, a leaf, block 0, or a link's target.
  enum At { kRoot, kLeaf1, kLeaf2, kData0, kOdd, kFar };
  const uint32_t at[] = {root, leaf1, leaf2, data0, 3000, 0x7FFFFC00};
  using Damage = void (*)(std::string & box, uint32_t root, uint32_t leaf1, uint32_t leaf2, uint32_t data0);
  struct Case {
    const char *what;
    Damage damage;
    uint32_t bits;
    At stop;
    uint32_t dataGoingOn; // data blocks told with flag 1
  };
  const Case cases[] = {
      {"root of the wrong type",
       [](std::string &b, uint32_t r, uint32_t, uint32_t, uint32_t) { PutWord(b, r, FI_TYPE_LIST); },
       FI_WALK_WRONG_TYPE, kRoot, 249},
      {"leaf self offset misaligned",
       [](std::string &b, uint32_t, uint32_t l1, uint32_t, uint32_t) { PutWord(b, l1 + 4, l1 + 1); }, FI_WALK_BAD_LINK,
       kLeaf1, 249},
      {"leaf parent misaligned",
       [](std::string &b, uint32_t, uint32_t l1, uint32_t, uint32_t) { PutWord(b, l1 + 32, 5); }, FI_WALK_BAD_LINK,
       kLeaf1, 249},
      {"leaf link misaligned",
       [](std::string &b, uint32_t, uint32_t, uint32_t l2, uint32_t) { PutWord(b, l2 + 8, 77); }, FI_WALK_BAD_LINK,
       kLeaf2, 249},
      {"root count above 247",
       [](std::string &b, uint32_t r, uint32_t, uint32_t, uint32_t) { PutHalf(b, r + 22, 248); }, FI_WALK_BAD_COUNT,
       kRoot, 0},
      {"leaf span not 1", [](std::string &b, uint32_t, uint32_t l1, uint32_t, uint32_t) { PutWord(b, l1 + 24, 2); },
       FI_WALK_BAD_FLAGS, kLeaf1, 249},
      {"list flags 2", [](std::string &b, uint32_t, uint32_t, uint32_t l2, uint32_t) { PutHalf(b, l2 + 20, 2); },
       FI_WALK_BAD_FLAGS, kLeaf2, 247},
      {"second leaf's first block wrong",
       [](std::string &b, uint32_t, uint32_t, uint32_t l2, uint32_t) { PutWord(b, l2 + 28, 0); }, FI_WALK_BAD_FIRST,
       kLeaf2, 249},
      {"root's first block not 0",
       [](std::string &b, uint32_t r, uint32_t, uint32_t, uint32_t) { PutWord(b, r + 28, 247); }, FI_WALK_BAD_FIRST,
       kRoot, 249},
      {"a list naming itself", [](std::string &b, uint32_t r, uint32_t, uint32_t, uint32_t) { PutWord(b, r + 36, r); },
       FI_WALK_BAD_LINK, kRoot, 2},
      {"a list naming its parent",
       [](std::string &b, uint32_t r, uint32_t, uint32_t l2, uint32_t) {
         PutHalf(b, l2 + 20, 0);
         PutWord(b, l2 + 36, r);
       },
       FI_WALK_BAD_LINK, kRoot, 247},
      {"a leaf entry off the block grid",
       [](std::string &b, uint32_t, uint32_t l1, uint32_t, uint32_t) { PutWord(b, l1 + 36, 3000); }, FI_WALK_BAD_LINK,
       kOdd, 249},
      {"a leaf naming a list",
       [](std::string &b, uint32_t, uint32_t l1, uint32_t l2, uint32_t) { PutWord(b, l1 + 36, l2); },
       FI_WALK_WRONG_TYPE, kLeaf2, 247},
      {"a data block of another type",
       [](std::string &b, uint32_t, uint32_t, uint32_t, uint32_t d) { PutWord(b, d, FI_TYPE_FREE); },
       FI_WALK_WRONG_TYPE, kData0, 249},
      {"a list past the end of data",
       [](std::string &b, uint32_t r, uint32_t, uint32_t, uint32_t) { PutWord(b, r + 36, 0x7FFFFC00); },
       FI_WALK_BAD_LINK, kFar, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string box = sound;
    c.damage(box, root, leaf1, leaf2, data0);
    Put("box.fi", box);
    Open();
    Recorder stop;
    FIWalkInfo info{};
    EXPECT_EQ(FIWalkFile(&volume_, "big", &info, 0, Record, U(&stop)), NV3_ERR_GEN_NOT_MADE);
    EXPECT_EQ(info.problems, c.bits);
    EXPECT_EQ(info.error, NV3_ERR_GEN_NOT_MADE);
    EXPECT_EQ(info.offset, at[c.stop]);
    ASSERT_FALSE(stop.calls.empty());
    EXPECT_EQ(stop.calls.back().problems, c.bits) << "the bad block is told before the walk stops";
    EXPECT_EQ(stop.calls.back().offset, at[c.stop]);
    Recorder goOn;
    EXPECT_EQ(FIWalkFile(&volume_, "big", &info, FI_WALK_GO_ON, Record, U(&goOn)), 0);
    EXPECT_EQ(info.problems & c.bits, c.bits);
    size_t data = 0;
    for (const Call &call : goOn.calls)
      data += call.code == FI_CB_DATA_BLOCK ? 1 : 0;
    EXPECT_EQ(data, c.dataGoingOn);
    Close();
  }
  // A root offset off the block grid is refused before anything is read.
  Put("box.fi", sound);
  Open();
  FIWalkInfo info{};
  Recorder none;
  EXPECT_EQ(FIWalkBlocks(&volume_, root + 4, FI_WALK_GO_ON, &info, Record, U(&none)), NV3_ERR_GEN_NOT_MADE);
  EXPECT_EQ(info.problems, FI_WALK_BAD_ROOT);
  EXPECT_TRUE(none.calls.empty());
}

// A chain of distinct lists deeper than any tree could be (each names the
// next, all covering the same blocks) is followed 32 levels down, no more.
TEST_F(FIWalk, DeepChainsEndAtTheLimit) {
  Open();
  MakeFile("big", Pattern(kBig, 13));
  const FIDirEntry entry = Info("big");
  Close();
  std::string box = Box();
  const uint32_t leaf1 = Word(box, entry.list.root + 36);
  std::vector<uint32_t> chain;
  for (int i = 0; i < 40; ++i)
    chain.push_back(Word(box, leaf1 + 36 + 4 * i));
  PutWord(box, entry.list.root + 36, chain[0]);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const uint32_t at = chain[i];
    box.replace(at, 40, std::string(40, '\0'));
    PutWord(box, at, FI_TYPE_LIST);
    PutWord(box, at + 4, at);
    PutHalf(box, at + 22, 1);
    PutWord(box, at + 24, 1);
    PutWord(box, at + 36, chain[i + 1]);
  }
  Put("box.fi", box);
  Open();
  FIWalkInfo info{};
  Recorder r;
  EXPECT_EQ(FIWalkFile(&volume_, "big", &info, 0, Record, U(&r)), NV3_ERR_GEN_NOT_MADE);
  EXPECT_EQ(info.problems, FI_WALK_BAD_LINK);
  EXPECT_EQ(info.depth, 33);
  EXPECT_EQ(info.offset, chain[32]);
  EXPECT_EQ(r.calls.size(), 34u) << "the root and 33 lists of the chain";
}

// A nonzero answer ends the walk at once, with or without flag 1.
TEST_F(FIWalk, CancelStopsTheWalk) {
  Open();
  MakeFile("big", Pattern(kBig, 4));
  for (uint32_t flags : {0u, uint32_t(FI_WALK_GO_ON)}) {
    Recorder r;
    r.stopAt = 4;
    FIWalkInfo info{};
    EXPECT_EQ(FIWalkFile(&volume_, "big", &info, flags, Record, U(&r)), NV3_ERR_GEN_STOPPED);
    EXPECT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(FIGetError(&volume_), NV3_ERR_GEN_STOPPED);
  }
}

// The header and index walk: the header with the name, the count, then each
// index number; the info gets the root list.
TEST_F(FIWalk, WalksAFilesIndexes) {
  Open();
  MakeFile("indexed", Pattern(50, 5));
  FIFile *f = FIOpenFile(&volume_, "indexed", 3);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(FICreateFileIndex(f, 0, 0, 4, 0, 0), 0);
  ASSERT_EQ(FICreateFileIndex(f, 1, FI_INDEX_COUNTED, 0, 4, 4), 0);
  ASSERT_EQ(FICloseFile(f), 0);
  uint32_t header = 0;
  const FIDirEntry entry = Info("indexed", &header);
  Recorder r;
  FIWalkInfo info{};
  ASSERT_EQ(FIWalkFileIndexes(&volume_, "indexed", &info, 0, Record, U(&r)), 0);
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(r.calls[0].code, FI_CB_HEADER);
  EXPECT_EQ(r.name, "indexed");
  ASSERT_NE(r.header, nullptr);
  EXPECT_EQ(r.calls[1].code, FI_CB_INDEX_COUNT);
  EXPECT_EQ(r.calls[1].extra, 2);
  EXPECT_EQ(r.calls[2].code, FI_CB_INDEX);
  EXPECT_EQ(r.calls[2].extra, 1);
  EXPECT_EQ(r.calls[3].extra, 2);
  EXPECT_EQ(info.words[0], entry.list.root);
  EXPECT_EQ(info.offset, header);
  Recorder stop;
  stop.stopAt = 1;
  EXPECT_EQ(FIWalkFileIndexes(&volume_, "indexed", &info, 0, Record, U(&stop)), NV3_ERR_GEN_STOPPED);
  EXPECT_EQ(stop.calls.size(), 2u);
  EXPECT_EQ(FIWalkFileIndexes(&volume_, "absent", &info, 0, Record, U(&stop)), NV3_ERR_OS_FILE_NOT_FOUND);
}

// Directory values that name no header: one off the block grid, one that
// names a data block. The walks, the index walk and the repair refuse both
// with General 8 and say why.
TEST_F(FIWalk, HeadersThatCannotBeBelieved) {
  Open();
  MakeFile("real", Pattern(3000, 6));
  const FIDirEntry entry = Info("real");
  struct Case {
    const char *name;
    uint32_t value;
    uint32_t bits;
  } cases[] = {{"odd", 3000, FI_WALK_BAD_HEADER_OFFSET}, {"stray", entry.list.root, FI_WALK_NO_HEADER}};
  for (const Case &c : cases) {
    uint8_t key[FI_ENTRY_MAX] = {};
    ASSERT_GT(FIMakeKey(volume_.directory, key, c.name, c.value), 0);
    ASSERT_EQ(FIIndexInsert(volume_.directory, key), 0);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    FIWalkInfo info{};
    EXPECT_EQ(FIWalkFileIndexes(&volume_, c.name, &info, 0, Record, U(&r)), NV3_ERR_GEN_NOT_MADE);
    EXPECT_EQ(info.problems, c.bits);
    EXPECT_EQ(info.offset, c.value);
    EXPECT_TRUE(r.calls.empty());
    if (c.bits == FI_WALK_NO_HEADER) {
      EXPECT_LT(info.error, 0);
    }
    FIWalkInfo walked{};
    EXPECT_EQ(FIWalkFile(&volume_, c.name, &walked, FI_WALK_GO_ON, Record, U(&r)), NV3_ERR_GEN_NOT_MADE);
    EXPECT_EQ(walked.problems, c.bits);
    EXPECT_EQ(FIRepairFile(&volume_, c.name), NV3_ERR_GEN_NOT_MADE);
  }
}

// A counted index whose entry count on disk is wrong is set right by the
// repair, in safe mode too (the commit at the close stores it); an index
// open in a context cannot be repaired: File Index 11.
TEST_F(FIWalk, RepairsAFilesIndexes) {
  for (const uint32_t mode : {0u, uint32_t(FI_OPEN_SAFE)}) {
    SCOPED_TRACE(mode);
    Open(mode);
    const std::string name = "counted" + std::to_string(mode);
    MakeFile(name.c_str(), Pattern(10, 7));
    FIFile *f = FIOpenFile(&volume_, name.c_str(), 3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FICreateFileIndex(f, 0, FI_INDEX_COUNTED, 4, 0, 0), 0);
    FIIndexContext c{};
    ASSERT_EQ(FIOpenFileIndex(f, &c, 0, 0), 0);
    for (const char *word : {"pear", "apple", "fig", "plum"}) {
      uint8_t entry[FI_ENTRY_MAX] = {};
      ASSERT_GT(FIMakeKey(&c, entry, word, 1), 0);
      ASSERT_EQ(FIIndexInsert(&c, entry), 0);
    }
    EXPECT_EQ(FIRepairFile(&volume_, name.c_str()), NV3_ERR_FI_REPAIR_FAILED) << "the index is open";
    ASSERT_EQ(FICloseFile(f), 0);
    uint32_t header = 0;
    Info(name.c_str(), &header);
    Close();
    std::string box = Box();
    const size_t count = header + 20 + 128 + 2 + 12; // descriptor 0, its entry count
    ASSERT_EQ(Word(box, count), 4u);
    PutWord(box, count, 9);
    Put("box.fi", box);
    Open(mode);
    EXPECT_EQ(FIRepairFile(&volume_, name.c_str()), 0);
    FIHeaderIterator it{};
    ASSERT_EQ(FIOpenFileIndexes(&volume_, &it, header), 1);
    FIIndexDescriptor d{};
    EXPECT_EQ(FINextFileIndex(&volume_, &it, &d), 1);
    EXPECT_EQ(d.entries, 4u);
    FICloseFileIndexes(&it);
    Close();
    EXPECT_EQ(Word(Box(), count), 4u) << "the repaired count reached the disk";
    Open(mode);
    EXPECT_EQ(FIRepairFile(&volume_, "nobody"), NV3_ERR_OS_FILE_NOT_FOUND);
    Close();
  }
}

// Checked reads judge the place, the self offset and the type, in that
// order; raw reads take the bytes as they lie.
TEST_F(FIWalk, CheckedAndRawBlockReads) {
  Open();
  MakeFile("f", Pattern(2500, 8));
  const FIDirEntry entry = Info("f");
  Close();
  std::string box = Box();
  const uint32_t root = entry.list.root;
  const uint32_t d0 = Word(box, root + 36), d1 = Word(box, root + 40), d2 = Word(box, root + 44);
  PutWord(box, d1 + 4, d0);     // self offset of another block
  PutWord(box, d2, 0x41424344); // 'ABCD': no type the engine knows
  Put("box.fi", box);
  const uint32_t past = uint32_t(box.size() + 1023) / 1024 * 1024 + 1024;
  FAFile *file = FAOpenFile(&spec_, FA_MODE_READ);
  ASSERT_NE(file, nullptr);
  struct Case {
    const char *what;
    int32_t size;
    uint32_t offset;
    uint32_t type;
    ErrorCode want;
  } cases[] = {
      {"good, any type", 1024, d0, 0xFFFFFFFF, 0},
      {"good, the type expected", 1024, d0, FI_TYPE_DATA, 0},
      {"the volume header", 1024, 0, FI_TYPE_VOLUME, 0},
      {"another known type", 1024, root, FI_TYPE_DATA, NV3_ERR_FI_TYPE_MISMATCH},
      {"off the grid", 1024, d0 + 512, 0xFFFFFFFF, NV3_ERR_FI_NOT_ALIGNED},
      {"off a smaller grid", 512, d0 + 100, 0xFFFFFFFF, NV3_ERR_FI_NOT_ALIGNED},
      {"self offset elsewhere", 1024, d1, FI_TYPE_DATA, NV3_ERR_FI_SELF_MISMATCH},
      {"unknown type", 1024, d2, 0xFFFFFFFF, NV3_ERR_FI_UNKNOWN_TYPE},
      {"unknown type, any expected", 1024, d2, FI_TYPE_DATA, NV3_ERR_FI_UNKNOWN_TYPE},
      {"past the end", 1024, past, 0xFFFFFFFF, NV3_ERR_OS_END_OF_FILE},
      {"size below a header", 16, d0, 0xFFFFFFFF, NV3_ERR_GEN_BAD_INDEX},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buffer(size_t(c.size) + 8, 0xEE);
    EXPECT_EQ(FIReadCheckedBlock(file, buffer.data(), c.size, c.offset, c.type), c.want);
    EXPECT_EQ(buffer[size_t(c.size)], 0xEE) << "nothing past the size";
  }
  EXPECT_EQ(FACloseFile(file), 0);
  // A short read on a container cut in the middle of a block.
  Put("cut.fi", box.substr(0, d0 + 600));
  FAFileSpec cut{};
  FAMakeSpec(&cut, "C:\\cut.fi", 1);
  file = FAOpenFile(&cut, FA_MODE_READ);
  ASSERT_NE(file, nullptr);
  uint8_t block[1024];
  EXPECT_EQ(FIReadCheckedBlock(file, block, 1024, d0, 0xFFFFFFFF), NV3_ERR_OS_END_OF_FILE);
  EXPECT_EQ(FACloseFile(file), 0);

  Open();
  uint8_t raw[1024];
  ASSERT_EQ(FIReadRawBlock(&volume_, raw, d1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), 1024), box.substr(d1, 1024)) << "unjudged";
  ASSERT_EQ(FIReadRawBlock(&volume_, raw, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(raw), 4), "*BJM");
  EXPECT_EQ(FIReadRawBlock(&volume_, raw, past), NV3_ERR_OS_END_OF_FILE);
  Close();
  FITerm();
  EXPECT_EQ(FIReadCheckedBlock(nullptr, block, 1024, 0, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIReadRawBlock(&volume_, raw, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIRecoverFile(nullptr, nullptr, 2048, nullptr, nullptr, nullptr, 0), NV3_ERR_GEN_NOT_STARTED);
  EXPECT_EQ(FIWalkBlocks(&volume_, 2048, 0, nullptr, nullptr, 0), NV3_ERR_GEN_NOT_STARTED);
  FIInit();
}

// The export copies the whole file after what the native file already
// holds, 16 KB a piece (8 KB when 16 KB cannot be had), telling the start
// and each piece; a nonzero answer stops with General 7.
TEST_F(FIWalk, ExportsIntoAnOpenFile) {
  Open();
  const std::vector<uint8_t> data = Pattern(40000, 9);
  MakeFile("doc", data);
  FIFile *f = FIOpenFile(&volume_, "doc", 1);
  ASSERT_NE(f, nullptr);
  FAFileSpec outSpec{};
  FAMakeSpec(&outSpec, "C:\\out.bin", 1);
  struct Case {
    bool failFirstBuffer;
    std::vector<intptr_t> pieces;
  } cases[] = {{false, {16384, 32768, 40000}}, {true, {8192, 16384, 24576, 32768, 40000}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failFirstBuffer);
    Put("out.bin", "HEAD");
    FAFile *out = FAOpenFile(&outSpec, 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(FASetPosition(out, FA_FROM_END, 0), 4);
    Recorder r;
    int32_t count = -1;
    FIWalkInfo info{};
    if (c.failFirstBuffer) PLFailAllocation(1);
    ASSERT_EQ(FIExportToFile(f, out, &count, &info, Record, U(&r)), 0);
    PLFailAllocation(0);
    EXPECT_EQ(count, 40000);
    ASSERT_EQ(r.calls.size(), c.pieces.size() + 1);
    EXPECT_EQ(r.calls[0].code, FI_CB_EXPORT_START);
    EXPECT_EQ(r.calls[0].extra, 40000);
    EXPECT_EQ(r.targets[0], out);
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(r.calls[i + 1].code, FI_CB_EXPORT_PIECE);
      EXPECT_EQ(r.calls[i + 1].extra, c.pieces[i]);
    }
    EXPECT_EQ(info.words[0], 40000u);
    EXPECT_EQ(info.words[1], 40000u);
    ASSERT_EQ(FACloseFile(out), 0);
    EXPECT_EQ(Get("out.bin"), "HEAD" + std::string(data.begin(), data.end()));
  }
  FAFile *out = FAOpenFile(&outSpec, 0);
  ASSERT_NE(out, nullptr);
  Recorder stop;
  stop.stopAt = 1;
  int32_t count = 0;
  EXPECT_EQ(FIExportToFile(f, out, &count, nullptr, Record, U(&stop)), NV3_ERR_GEN_STOPPED);
  EXPECT_EQ(count, 16384);
  EXPECT_EQ(FIGetFileError(f), NV3_ERR_GEN_STOPPED);
  ASSERT_EQ(FACloseFile(out), 0);
  ASSERT_EQ(FICloseFile(f), 0);
}

} // namespace

namespace {

// Recovery reads a container opened read only: a fixture with three files
// (a 249-block one among them), their header offsets, and the container's
// bytes as the test left them, to compare after each recovery.
class FIRecover : public FIWalk {
protected:
  void SetUp() override {
    FIWalk::SetUp();
    Open(0x100);
    for (const char *n : {"small", "big", "other"})
      ASSERT_EQ(FICreateFile(&volume_, n, 1, 0), 0);
    big_ = Pattern(kBig, 10);
    small_ = Pattern(1500, 11);
    other_ = Pattern(5000, 12);
    // The big file's blocks come last, so that a scan meets the others'
    // blocks first.
    const std::pair<const char *, std::vector<uint8_t> *> files[] = {
        {"small", &small_}, {"other", &other_}, {"big", &big_}};
    for (auto [name, data] : files) {
      FIFile *f = FIOpenFile(&volume_, name, 3);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(FIWrite(f, data->data(), int32_t(data->size()), 0, 0), int32_t(data->size()));
      ASSERT_EQ(FICloseFile(f), 0);
    }
    bigEntry_ = Info("big", &bigId_);
    Info("small", &smallId_);
    ASSERT_EQ(FICommitVolume(&volume_, 1), 0);
    Close();
    FAMakeSpec(&outSpec_, "C:\\out.bin", 1);
    ASSERT_EQ(FACreateFile(&outSpec_), 0);
  }
  // Recovers the id from box.fi into out.bin; the container must come out
  // unchanged.
  ErrorCode Recover(uint32_t id, Recorder *r, int32_t *count, FIWalkInfo *info, uint32_t outMode = 0) {
    const std::string before = Box();
    FAFile *container = FAOpenFile(&spec_, FA_MODE_READ);
    FAFile *out = FAOpenFile(&outSpec_, outMode);
    EXPECT_NE(container, nullptr);
    EXPECT_NE(out, nullptr);
    const ErrorCode e = FIRecoverFile(container, out, id, count, info, Record, U(r));
    EXPECT_EQ(FACloseFile(container), 0);
    EXPECT_EQ(FACloseFile(out), 0);
    EXPECT_EQ(Box(), before) << "the container is never written";
    return e;
  }
  std::string Out() const { return Get("out.bin"); }
  static std::string S(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

  std::vector<uint8_t> big_, small_, other_;
  FIDirEntry bigEntry_{};
  uint32_t bigId_ = 0, smallId_ = 0;
  FAFileSpec outSpec_{};
};

// The directory's root node overwritten with garbage: the volume can no
// longer name the file, yet its header and list tree bring it back byte for
// byte, telling the start and each block.
TEST_F(FIRecover, FromAContainerWhoseDirectoryIsDamaged) {
  std::string box = Box();
  const uint32_t directoryRoot = Word(box, 1024 + 20 + 128 + 2 + 8);
  ASSERT_EQ(directoryRoot % 1024, 0u);
  for (uint32_t i = 0; i < 1024; ++i)
    box[directoryRoot + i] = char(i * 37 + 5);
  Put("box.fi", box);
  FIDirEntry entry{};
  if (FIOpenVolume(&volume_, &spec_, 0) == 0) {
    EXPECT_NE(FIGetFileInfo(&volume_, "big", &entry, nullptr), 0) << "the directory cannot name the file";
    Close();
  }
  Put("out.bin", "left over from before, longer than nothing");
  Recorder r;
  int32_t count = 0;
  FIWalkInfo info{};
  ASSERT_EQ(Recover(bigId_, &r, &count, &info), 0);
  EXPECT_EQ(Out(), S(big_));
  EXPECT_EQ(count, 249);
  ASSERT_EQ(r.calls.size(), 250u);
  EXPECT_EQ(r.calls[0].code, FI_CB_RECOVER_START);
  EXPECT_EQ(r.calls[0].extra, intptr_t(box.size() / 1024));
  EXPECT_NE(r.targets[0], nullptr) << "the destination";
  EXPECT_EQ(r.calls[1].code, FI_CB_RECOVER_BLOCK);
  EXPECT_EQ(r.calls[1].offset, Word(box, Word(box, bigEntry_.list.root + 36) + 36)) << "block 0 first";
  EXPECT_EQ(r.calls.back().extra, 249);
  EXPECT_EQ(info.problems, 0u);
  // The small file too, from the same damaged container.
  Recorder s;
  ASSERT_EQ(Recover(smallId_, &s, &count, &info), 0);
  EXPECT_EQ(Out(), S(small_));
  EXPECT_EQ(count, 2);
}

// The file's header overwritten: the scan finds its data blocks by their
// owner word and number, and the size from the last block's used count;
// the other files' blocks are left out.
TEST_F(FIRecover, ScansWhenTheHeaderIsDamaged) {
  std::string box = Box();
  for (uint32_t i = 0; i < 1024; ++i)
    box[bigId_ + i] = char(0xA5);
  Put("box.fi", box);
  Recorder r;
  int32_t count = 0;
  FIWalkInfo info{};
  ASSERT_EQ(Recover(bigId_, &r, &count, &info), 0);
  EXPECT_EQ(Out(), S(big_));
  EXPECT_EQ(count, 249);
  EXPECT_NE(info.problems & FI_WALK_NO_HEADER, 0u);
}

// A leaf list overwritten while the header stands: the blocks the tree still
// names are placed from it, the rest found by scanning, and the size is the
// header's.
TEST_F(FIRecover, ScansForWhatADamagedListNoLongerNames) {
  std::string box = Box();
  const uint32_t leaf2 = Word(box, bigEntry_.list.root + 40);
  for (uint32_t i = 0; i < 1024; ++i)
    box[leaf2 + i] = 0;
  // And one data block named by the first leaf made unreadable as data.
  const uint32_t d5 = Word(box, Word(box, bigEntry_.list.root + 36) + 36 + 4 * 5);
  PutWord(box, d5 + 4, d5 + 1024);
  Put("box.fi", box);
  Recorder r;
  int32_t count = 0;
  FIWalkInfo info{};
  // Into a destination held in memory, which cannot be written past its
  // end: the holes are made first.
  ASSERT_EQ(Recover(bigId_, &r, &count, &info, FA_MODE_BUFFERED), 0);
  std::string want = S(big_);
  std::fill(want.begin() + 5 * 1004, want.begin() + 6 * 1004, '\0');
  EXPECT_EQ(Out(), want) << "block 5 stays zero; blocks 247 and 248 are found";
  EXPECT_EQ(count, 248);
  EXPECT_NE(info.problems, 0u);
}

TEST_F(FIRecover, RefusesIdsAndStopsWhenAsked) {
  Recorder r;
  int32_t count = 0;
  FIWalkInfo info{};
  for (uint32_t id : {bigId_ + 1, bigId_ + 512, 0u, 1024u, 0xFFFFFC00u})
    EXPECT_EQ(Recover(id, &r, &count, &info), NV3_ERR_FI_NOT_ALIGNED) << id;
  EXPECT_TRUE(r.calls.empty());
  for (int32_t stopAt : {0, 3}) {
    Recorder stop;
    stop.stopAt = stopAt;
    EXPECT_EQ(Recover(bigId_, &stop, &count, &info), NV3_ERR_GEN_STOPPED);
    EXPECT_EQ(stop.calls.size(), size_t(stopAt) + 1);
    EXPECT_EQ(count, stopAt);
  }
  // The container named as its own destination is refused, not emptied.
  const std::string before = Box();
  FAFile *container = FAOpenFile(&spec_, FA_MODE_READ);
  FAFile *same = FAOpenFile(&spec_, 0);
  ASSERT_NE(container, nullptr);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(FIRecoverFile(container, same, bigId_, &count, &info, Record, U(&r)), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FIRecoverFile(container, container, bigId_, &count, &info, Record, U(&r)), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FACloseFile(container), 0);
  EXPECT_EQ(FACloseFile(same), 0);
  EXPECT_EQ(Box(), before);
  // An id where no file lies: nothing is placed, the destination is empty.
  Put("out.bin", "old");
  EXPECT_EQ(Recover(0x00F0FC00, &r, &count, &info), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Out(), "");
}

} // namespace
