// Builds stored extended layout images for the tests, byte by byte, from the
// layout's own description (not through the code under test), and a table
// of damaged images that every routine taking an image must refuse.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "toolkit/foundation/fields.h"

namespace extimage {

// The FourCC of four characters, the first in the highest byte.
constexpr uint32_t Tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

constexpr uint16_t SubLayout(uint16_t number) { return FLD_GROUP | number; }

// Words of the stored view and head that nothing may read: tests see that
// they come through untouched.
constexpr uint32_t kSpare0 = 0x0A0B0C0D;
constexpr uint32_t kSpare3 = 0x1A1B1C1D;
constexpr uint32_t kAddressWord = 0xDEADBEEF;
constexpr uint32_t HeadFiller(int word) { return 0x55000000u + static_cast<uint32_t>(word); }

inline void PutWord(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline uint32_t GetWord(const std::vector<uint8_t> &b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

struct Sub {
  uint32_t recordLength;
  std::vector<ExtFieldDescriptor> fields;
};

// Appends one layout (view, head, descriptors) and returns where its head
// starts. With `index`, its tag index follows the descriptors.
inline size_t AppendLayout(std::vector<uint8_t> &b, uint32_t recordLength,
                           const std::vector<ExtFieldDescriptor> &fields, bool index) {
  const size_t head = b.size();
  const size_t descriptors = head + FLD_EX_LAYOUT_HEAD;
  b.resize(descriptors + fields.size() * sizeof(ExtFieldDescriptor));
  const uint32_t view[6] = {kSpare0,     static_cast<uint32_t>(fields.size()), recordLength, kSpare3, kAddressWord,
                            kAddressWord};
  std::memcpy(b.data() + head, view, sizeof view);
  for (int w = 0; w < 10; ++w)
    PutWord(b, head + FLD_EX_VIEW_SIZE + 4 * w, HeadFiller(w));
  PutWord(b, head + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_INDEX, 0);
  PutWord(b, head + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBCOUNT, 0);
  PutWord(b, head + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBTABLE, 0);
  if (!fields.empty()) std::memcpy(b.data() + descriptors, fields.data(), fields.size() * sizeof(ExtFieldDescriptor));
  if (index) {
    std::vector<uint32_t> order(fields.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t c) { return fields[a].tag < fields[c].tag; });
    PutWord(b, head + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_INDEX, static_cast<uint32_t>(b.size() - descriptors));
    for (uint32_t i : order) {
      b.resize(b.size() + 4);
      PutWord(b, b.size() - 4, i * static_cast<uint32_t>(sizeof(ExtFieldDescriptor)));
    }
  }
  return head;
}

// A whole image: the layout, its index when asked, its table of
// sub-layouts and the sub-layouts themselves.
inline std::vector<uint8_t> Build(uint32_t recordLength, const std::vector<ExtFieldDescriptor> &fields, bool index,
                                  const std::vector<Sub> &subs = {}) {
  std::vector<uint8_t> b;
  AppendLayout(b, recordLength, fields, index);
  if (subs.empty()) return b;
  const size_t descriptors = FLD_EX_LAYOUT_HEAD;
  const size_t table = b.size();
  PutWord(b, FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBCOUNT, static_cast<uint32_t>(subs.size()));
  PutWord(b, FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBTABLE, static_cast<uint32_t>(table - descriptors));
  b.resize(table + 4 * subs.size());
  for (size_t k = 0; k < subs.size(); ++k) {
    const size_t head = AppendLayout(b, subs[k].recordLength, subs[k].fields, false);
    PutWord(b, table + 4 * k, static_cast<uint32_t>(head - descriptors));
  }
  return b;
}

// One layout of an image with sub-layouts at any depth: `subs` lists, for
// each of its sub-layout numbers, the layout (a later one in the list) that
// number opens; several numbers and layouts may open the same one.
struct Node {
  uint32_t recordLength;
  std::vector<ExtFieldDescriptor> fields;
  std::vector<size_t> subs;
};

// The nodes one after the other, each followed by its table of sub-layouts;
// the first node is the image's layout.
inline std::vector<uint8_t> BuildTree(const std::vector<Node> &nodes) {
  std::vector<uint8_t> b;
  std::vector<size_t> heads, tables;
  for (const Node &n : nodes) {
    heads.push_back(AppendLayout(b, n.recordLength, n.fields, false));
    tables.push_back(b.size());
    b.resize(b.size() + 4 * n.subs.size());
  }
  for (size_t k = 0; k < nodes.size(); ++k) {
    const size_t descriptors = heads[k] + FLD_EX_LAYOUT_HEAD;
    PutWord(b, heads[k] + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBCOUNT, static_cast<uint32_t>(nodes[k].subs.size()));
    PutWord(b, heads[k] + FLD_EX_VIEW_SIZE + 4 * FLD_EX_HEAD_SUBTABLE, static_cast<uint32_t>(tables[k] - descriptors));
    for (size_t j = 0; j < nodes[k].subs.size(); ++j)
      PutWord(b, tables[k] + 4 * j, static_cast<uint32_t>(heads[nodes[k].subs[j]] - descriptors));
  }
  return b;
}

// Byte positions in an image that Build made.
constexpr size_t HeadWordAt(int word) { return FLD_EX_VIEW_SIZE + 4 * static_cast<size_t>(word); }
constexpr size_t DescriptorAt(size_t i) { return FLD_EX_LAYOUT_HEAD + i * sizeof(ExtFieldDescriptor); }
constexpr size_t kLengthAt = offsetof(ExtFieldDescriptor, length);
constexpr size_t kOffsetAt = offsetof(ExtFieldDescriptor, offset);
constexpr size_t kCountAt = offsetof(ExtFieldDescriptor, count);

// The layout most tests use, record length 64, tags out of alphabetical
// order so that the index is not the layout order:
//   1 NUMR integer 4 at 0         2 NAME text 10 at 4
//   3 QTYS integer 2 x 3 at 14    4 ROWS group of sub-layout 0, 3 x 12 at 20
//   5 AMNT decimal 8 at 56
// Sub-layout 0 (one row, offsets from the row's start):
//   1 CODE text 4 at 0   2 VALU integer 4 at 4   3 PART binary 2 x 2 at 8
constexpr uint32_t kRecordLength = 64;
inline std::vector<ExtFieldDescriptor> MainFields() {
  return {{Tag("NUMR"), FLD_INTEGER, 4, 0, 1},
          {Tag("NAME"), FLD_TEXT, 10, 4, 1},
          {Tag("QTYS"), FLD_INTEGER, 2, 14, 3},
          {Tag("ROWS"), SubLayout(0), 12, 20, 3},
          {Tag("AMNT"), FLD_DECIMAL, 8, 56, 1}};
}
inline Sub RowLayout() {
  return {12,
          {{Tag("CODE"), FLD_TEXT, 4, 0, 1}, {Tag("VALU"), FLD_INTEGER, 4, 4, 1}, {Tag("PART"), FLD_BINARY, 2, 8, 2}}};
}
inline std::vector<uint8_t> MainImage(bool index) { return Build(kRecordLength, MainFields(), index, {RowLayout()}); }

// Where the sub-layout's head lies in MainImage.
inline size_t RowHeadAt(const std::vector<uint8_t> &image) {
  const size_t table = FLD_EX_LAYOUT_HEAD + GetWord(image, HeadWordAt(FLD_EX_HEAD_SUBTABLE));
  return FLD_EX_LAYOUT_HEAD + GetWord(image, table);
}

// A damaged MainImage (with its index) and what the routines make of it:
// `bind` from FLDBindLayoutEx, `check` from FLDCheckLayoutEx once bound.
struct Damage {
  std::string what;
  std::function<void(std::vector<uint8_t> &)> damage;
  ErrorCode bind;
  ErrorCode check;
};

inline std::vector<Damage> Damages() {
  constexpr ErrorCode kOk = NV3_OK, kSize = NV3_ERR_GEN_BAD_SIZE;
  auto word = [](size_t at, uint32_t v) { return [=](std::vector<uint8_t> &b) { PutWord(b, at, v); }; };
  auto rowWord = [](size_t at, uint32_t v) {
    return [=](std::vector<uint8_t> &b) { PutWord(b, RowHeadAt(b) + at, v); };
  };
  const size_t rows = DescriptorAt(3);
  return {
      {"image shorter than its head", [](std::vector<uint8_t> &b) { b.resize(FLD_EX_LAYOUT_HEAD - 1); }, kSize, kSize},
      {"count past the image", word(4, 0x10000000), kSize, kSize},
      {"count that wraps 18 x count", word(4, 0xE38E38E4), kSize, kSize},
      {"index past the image", word(HeadWordAt(FLD_EX_HEAD_INDEX), 0xFFFFFFF0), kOk, kSize},
      {"index entry not on a descriptor", word(FLD_EX_LAYOUT_HEAD + 5 * 18 + 4, 19), kOk, kSize},
      {"index entry past the descriptors", word(FLD_EX_LAYOUT_HEAD + 5 * 18 + 4, 5 * 18), kOk, kSize},
      {"group names a sub-layout not in the table", word(HeadWordAt(FLD_EX_HEAD_SUBCOUNT), 0), kOk, kSize},
      {"sub-layout table past the image", word(HeadWordAt(FLD_EX_HEAD_SUBTABLE), 0x7FFFFFF0), kOk, kSize},
      {"sub-layout head past the image",
       [](std::vector<uint8_t> &b) {
         PutWord(b, FLD_EX_LAYOUT_HEAD + GetWord(b, HeadWordAt(FLD_EX_HEAD_SUBTABLE)), static_cast<uint32_t>(b.size()));
       },
       kOk, kSize},
      {"sub-layout count past the image", rowWord(4, 1000), kOk, kSize},
      {"field past the record", word(DescriptorAt(4) + kOffsetAt, 57), kOk, kSize},
      {"repeated field past the record", word(DescriptorAt(2) + kCountAt, 26), kOk, kSize},
      {"offset near 2^32", word(DescriptorAt(0) + kOffsetAt, 0xFFFFFFFE), kOk, kSize},
      {"length x count near 2^64", word(DescriptorAt(2) + kLengthAt, 0xFFFFFFFF), kOk, kSize},
      {"group past the record", word(rows + kCountAt, 4), kOk, kSize},
      {"sub-layout field past its group element", rowWord(FLD_EX_LAYOUT_HEAD + 18 + kOffsetAt, 9), kOk, kSize},
  };
}

} // namespace extimage
