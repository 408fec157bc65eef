#include "toolkit/foundation/fields.h"

#include "toolkit/foundation/flip.h"

#include "ext_layout_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using extimage::Tag;

constexpr uint32_t E = FLD_EX_END;

// The main image bound to a record of 0xAA bytes; the parameter says
// whether the image carries its tag index (lookups must not care).
class ExtLayoutTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    image = extimage::MainImage(GetParam());
    record.assign(extimage::kRecordLength, 0xAA);
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), record.data()), NV3_OK);
  }

  std::vector<uint8_t> image;
  std::vector<uint8_t> record;
  ExtLayout view{};
};

INSTANTIATE_TEST_SUITE_P(IndexOrNot, ExtLayoutTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &info) {
  return std::string(info.param ? "WithIndex" : "Linear");
});

TEST_P(ExtLayoutTest, BindingReadsTheStoredViewAndFindsTheSubLayout) {
  EXPECT_EQ(view.spare0, extimage::kSpare0);
  EXPECT_EQ(view.count, 5u);
  EXPECT_EQ(view.recordLength, extimage::kRecordLength);
  EXPECT_EQ(view.spare3, extimage::kSpare3);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(view.descriptors), image.data() + FLD_EX_LAYOUT_HEAD);
  EXPECT_EQ(view.base, record.data());
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_OK);

  const ExtFieldDescriptor rows = extimage::MainFields()[3];
  ExtLayout sub{};
  ASSERT_EQ(FLDGetGroupLayout(&view, &rows, &sub), NV3_OK);
  EXPECT_EQ(sub.count, 3u);
  EXPECT_EQ(sub.recordLength, 12u);
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(sub.descriptors),
            image.data() + extimage::RowHeadAt(image) + FLD_EX_LAYOUT_HEAD);
  EXPECT_EQ(sub.base, nullptr);
  EXPECT_EQ(sub.image, image.data());
  EXPECT_EQ(uint32_t{sub.descriptors[1].tag}, Tag("VALU"));

  const ExtFieldDescriptor plain = extimage::MainFields()[0];
  EXPECT_EQ(FLDGetGroupLayout(&view, &plain, &sub), NV3_ERR_GEN_BAD_ARGUMENT);
  ExtFieldDescriptor second = rows;
  second.type = extimage::SubLayout(1); // only sub-layout 0 exists
  EXPECT_EQ(FLDGetGroupLayout(&view, &second, &sub), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDGetGroupLayout(&view, nullptr, &sub), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDBindLayoutEx(nullptr, image.data(), image.size(), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDBindLayoutEx(&view, nullptr, image.size(), nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

struct FindCase {
  uint32_t words[5]; // ended by E
  ErrorCode position;
  uint32_t tag;
  uint32_t offset; // from the record start
};

TEST_P(ExtLayoutTest, WordListsFindTheElement) {
  const uint32_t rows = Tag("ROWS");
  const FindCase cases[] = {
      {{Tag("NUMR"), E}, 1, Tag("NUMR"), 0},
      {{Tag("AMNT"), E}, 5, Tag("AMNT"), 56},
      {{2, E}, 2, Tag("NAME"), 4},
      {{Tag("QTYS"), 1, E}, 3, Tag("QTYS"), 14},
      {{Tag("QTYS"), 3, E}, 3, Tag("QTYS"), 18},
      {{rows, 2, E}, 4, rows, 32}, // a group element
      {{rows, 1, Tag("CODE"), E}, 1, Tag("CODE"), 20},
      {{rows, 2, Tag("VALU"), E}, 2, Tag("VALU"), 36},
      {{rows, 3, Tag("PART"), 2, E}, 3, Tag("PART"), 54},
      {{4, 3, 3, 1, E}, 3, Tag("PART"), 52}, // positions all the way
      // A repeated field needs its index, 1..count.
      {{Tag("QTYS"), E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      {{Tag("QTYS"), 0, E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      {{Tag("QTYS"), 4, E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      {{rows, Tag("CODE"), E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      {{rows, 2, Tag("PART"), E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      {{E}, NV3_ERR_GEN_BAD_ARGUMENT, 0, 0},
      // Names of nothing.
      {{Tag("NONE"), E}, NV3_ERR_GEN_NO_FIELD, 0, 0},
      {{Tag("AAAA"), E}, NV3_ERR_GEN_NO_FIELD, 0, 0}, // sorts before every tag
      {{Tag("ZZZZ"), E}, NV3_ERR_GEN_NO_FIELD, 0, 0}, // and after
      {{0, E}, NV3_ERR_GEN_NO_FIELD, 0, 0},
      {{6, E}, NV3_ERR_GEN_NO_FIELD, 0, 0},
      {{Tag("NUMR"), Tag("NAME"), E}, NV3_ERR_GEN_NO_FIELD, 0, 0}, // a word after a plain field
      {{rows, 1, Tag("NUMR"), E}, NV3_ERR_GEN_NO_FIELD, 0, 0},     // not in the sub-layout
  };
  for (const FindCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ExtFieldDescriptor out{0x55555555, 0x5555, 0x55555555, 0x55555555, 0x55555555};
    const ExtFieldDescriptor before = out;
    ASSERT_EQ(FLDFindFieldEx(&view, &out, c.words[0], c.words[1], c.words[2], c.words[3], c.words[4], E), c.position);
    if (c.position < 0) {
      EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
      continue;
    }
    EXPECT_EQ(uint32_t{out.tag}, c.tag);
    EXPECT_EQ(uint32_t{out.offset}, c.offset);
    EXPECT_EQ(FLDFindFieldEx(&view, nullptr, c.words[0], c.words[1], c.words[2], c.words[3], c.words[4], E),
              c.position);
  }
}

TEST(ExtLayoutIndex, TheFirstOfTwoEqualTagsIsFound) {
  const std::vector<ExtFieldDescriptor> fields = {{Tag("DUPL"), FLD_TEXT, 1, 0, 1},
                                                  {Tag("AAAA"), FLD_TEXT, 1, 1, 1},
                                                  {Tag("DUPL"), FLD_INTEGER, 1, 2, 1},
                                                  {Tag("ZZZZ"), FLD_TEXT, 1, 3, 1}};
  for (bool index : {false, true}) {
    const std::vector<uint8_t> image = extimage::Build(4, fields, index);
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), nullptr), NV3_OK);
    ExtFieldDescriptor out{};
    EXPECT_EQ(FLDFindFieldEx(&view, &out, Tag("DUPL"), E), 1) << index;
    EXPECT_EQ(uint16_t{out.type}, FLD_TEXT);
  }
}

TEST_P(ExtLayoutTest, ReferencesByTagAndPosition) {
  const std::vector<ExtFieldDescriptor> fields = extimage::MainFields();
  for (uint32_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    for (uint32_t key : {fields[i].tag, i + 1}) {
      FieldRef ref{};
      ASSERT_EQ(FLDRefByTagEx(&ref, &view, key, 7), NV3_OK);
      EXPECT_EQ(ref.address, reinterpret_cast<uintptr_t>(record.data() + fields[i].offset));
      EXPECT_EQ(ref.length, uint32_t{fields[i].length});
      EXPECT_EQ(ref.type, uint16_t{fields[i].type});
      EXPECT_EQ(ref.flags, 7);
    }
  }
  FieldRef ref{1, 2, 3, 4};
  EXPECT_EQ(FLDRefByTagEx(&ref, &view, Tag("NONE"), 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDRefByTagEx(&ref, &view, 6, 0), NV3_ERR_GEN_BAD_ARGUMENT);
  // A field that runs past the record is never handed out.
  extimage::PutWord(image, extimage::DescriptorAt(4) + extimage::kOffsetAt, 57);
  EXPECT_EQ(FLDRefByTagEx(&ref, &view, Tag("AMNT"), 0), NV3_ERR_GEN_BAD_ARGUMENT);
  view.base = nullptr;
  EXPECT_EQ(FLDRefByTagEx(&ref, &view, Tag("NUMR"), 0), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(ref.address, 1u); // unwritten

  const ExtFieldDescriptor amnt = fields[4];
  FLDMakeRefEx(&ref, &amnt, record.data(), 3);
  EXPECT_EQ(ref.address, reinterpret_cast<uintptr_t>(record.data() + 56));
  EXPECT_EQ(ref.length, 8u);
  EXPECT_EQ(ref.type, FLD_DECIMAL);
  EXPECT_EQ(ref.flags, 3);
}

TEST_P(ExtLayoutTest, ClearingReachesEveryRowThroughTheSubLayout) {
  std::vector<uint8_t> expected(64, 0);
  std::memset(expected.data() + 4, ' ', 10); // NAME
  for (int row = 0; row < 3; ++row)
    std::memset(expected.data() + 20 + 12 * row, ' ', 4); // CODE of each row
  ASSERT_EQ(FLDClearLayoutEx(&view), NV3_OK);
  EXPECT_EQ(record, expected);

  view.base = nullptr;
  EXPECT_EQ(FLDClearLayoutEx(&view), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(FLDClearLayoutEx(nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_P(ExtLayoutTest, CopyingByTagConvertsTheSmallerNumberOfElements) {
  // The destination: NUMR as text, QTYS wider and fewer, NAME shorter, two
  // rows of the same length, and a field the source does not have.
  const std::vector<ExtFieldDescriptor> fields = {{Tag("XTRA"), FLD_INTEGER, 2, 0, 1},
                                                  {Tag("NUMR"), FLD_TEXT, 6, 2, 1},
                                                  {Tag("QTYS"), FLD_INTEGER, 4, 8, 2},
                                                  {Tag("NAME"), FLD_TEXT, 4, 16, 1},
                                                  {Tag("ROWS"), extimage::SubLayout(0), 12, 20, 2}};
  const std::vector<uint8_t> dstImage = extimage::Build(44, fields, GetParam(), {extimage::RowLayout()});
  std::vector<uint8_t> dstRecord(44, 0xEE);
  ExtLayout dst{};
  ASSERT_EQ(FLDBindLayoutEx(&dst, dstImage.data(), dstImage.size(), dstRecord.data()), NV3_OK);

  const int32_t numr = 4711;
  const int16_t qtys[3] = {-2, 300, 7};
  std::memcpy(record.data(), &numr, 4);
  std::memcpy(record.data() + 4, "Rossi     ", 10);
  std::memcpy(record.data() + 14, qtys, 6);
  for (int i = 0; i < 36; ++i)
    record[20 + i] = static_cast<uint8_t>(i);

  std::vector<uint8_t> expected(44, 0xEE);
  std::memcpy(expected.data() + 2, "4711  ", 6);
  const int32_t wide[2] = {-2, 300};
  std::memcpy(expected.data() + 8, wide, 8);
  std::memcpy(expected.data() + 16, "Ross", 4);
  std::memcpy(expected.data() + 20, record.data() + 20, 24); // two rows as they are

  ASSERT_EQ(FLDCopyByTagEx(&view, &dst), NV3_OK);
  EXPECT_EQ(dstRecord, expected);
  EXPECT_EQ(FLDCopyByTagEx(&view, nullptr), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST(ExtLayoutConvert, EitherSideMayBeExtended) {
  const int32_t value = -1234;
  const FieldDescriptor small[2] = {{Tag("NUMB"), FLD_INTEGER, 4, 2, 1}, {Tag("TEXT"), FLD_TEXT, 8, 3, 1}};
  const ExtFieldDescriptor wide[2] = {{Tag("NUMB"), FLD_INTEGER, 4, 2, 1}, {Tag("TEXT"), FLD_TEXT, 8, 3, 1}};
  for (int32_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    uint8_t src[6] = {0xAA, 0xAA};
    std::memcpy(src + 2, &value, 4);
    char dst[11];
    std::memset(dst, '#', sizeof dst);
    const void *from = (mode & FLD_EX_SOURCE) != 0 ? static_cast<const void *>(&wide[0]) : &small[0];
    const void *to = (mode & FLD_EX_DESTINATION) != 0 ? static_cast<const void *>(&wide[1]) : &small[1];
    ASSERT_GE(FLDConvertBetweenEx(from, src, to, dst, mode), 0);
    EXPECT_EQ(std::string(dst, sizeof dst), "###-1234   ");
  }
  EXPECT_EQ(FLDConvertBetweenEx(nullptr, &value, &wide[1], nullptr, 3), NV3_ERR_GEN_BAD_ARGUMENT);
}

TEST_P(ExtLayoutTest, LoadingCopiesTheRecordLength) {
  std::vector<uint8_t> src(100);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(FLDLoadRecordEx(src.data(), &view), 64);
  EXPECT_EQ(record, std::vector<uint8_t>(src.begin(), src.begin() + 64));
  EXPECT_EQ(FLDLoadRecordEx(nullptr, &view), NV3_ERR_GEN_BAD_ARGUMENT);
  view.base = nullptr;
  EXPECT_EQ(FLDLoadRecordEx(src.data(), &view), NV3_ERR_GEN_BAD_ARGUMENT);
}

// Every damage to an image is refused before a record byte changes.
TEST(ExtLayoutTrust, DamagedImagesAreRefused) {
  for (const extimage::Damage &d : extimage::Damages()) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> image = extimage::MainImage(true);
    d.damage(image);
    std::vector<uint8_t> record(64, 0xAA), other(64, 0xBB);
    const std::vector<uint8_t> before = record;
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), record.data()), d.bind);
    if (d.bind < 0) continue;
    EXPECT_EQ(FLDCheckLayoutEx(&view), d.check);
    EXPECT_EQ(FLDClearLayoutEx(&view), d.check);
    EXPECT_EQ(record, before);

    const std::vector<uint8_t> good = extimage::MainImage(false);
    ExtLayout sound{};
    ASSERT_EQ(FLDBindLayoutEx(&sound, good.data(), good.size(), other.data()), NV3_OK);
    EXPECT_EQ(FLDCopyByTagEx(&sound, &view), d.check);
    EXPECT_EQ(FLDCopyByTagEx(&view, &sound), d.check);
    EXPECT_EQ(record, before);
    EXPECT_EQ(other, std::vector<uint8_t>(64, 0xBB));
  }
}

// A chain of layouts, each of whose `groups` groups opens the next one
// (sub-layouts may be shared), the last holding one byte field: groups to
// the power of `levels` paths through an image of a few hundred bytes.
// With `elements` above 0 the chain hangs under one group of that many
// one-byte elements, in a record of as many bytes.
std::vector<uint8_t> SharedChainImage(int levels, int groups, uint32_t elements = 0) {
  std::vector<std::vector<ExtFieldDescriptor>> layouts;
  if (elements > 0) layouts.push_back({ExtFieldDescriptor{Tag("ROWS"), extimage::SubLayout(0), 1, 0, elements}});
  for (int level = 0; level < levels; ++level)
    layouts.push_back(std::vector<ExtFieldDescriptor>(size_t(groups), {Tag("GRUP"), extimage::SubLayout(0), 1, 0, 1}));
  layouts.push_back({ExtFieldDescriptor{Tag("BYTE"), FLD_BINARY, 1, 0, 1}});
  std::vector<uint8_t> b;
  for (size_t k = 0; k < layouts.size(); ++k) {
    const uint32_t recordLength = k == 0 && elements > 0 ? elements : 1;
    const size_t head = extimage::AppendLayout(b, recordLength, layouts[k], false);
    if (k + 1 == layouts.size()) break;
    // Its table of one sub-layout, then the next layout right after it.
    const size_t descriptors = head + FLD_EX_LAYOUT_HEAD, table = b.size();
    b.resize(table + 4);
    extimage::PutWord(b, head + extimage::HeadWordAt(FLD_EX_HEAD_SUBCOUNT), 1);
    extimage::PutWord(b, head + extimage::HeadWordAt(FLD_EX_HEAD_SUBTABLE), uint32_t(table - descriptors));
    extimage::PutWord(b, table, uint32_t(b.size() - descriptors));
  }
  return b;
}

// Sharing a sub-layout is fine, but a small image must not unfold into
// billions of fields: the check refuses it at once instead of running for
// hours, and nothing is cleared.
TEST(ExtLayoutTrust, SharedSubLayoutsStayBounded) {
  std::vector<uint8_t> record(1, 0xAA);
  std::vector<uint8_t> shared = SharedChainImage(3, 4); // 64 paths
  ExtLayout view{};
  ASSERT_EQ(FLDBindLayoutEx(&view, shared.data(), shared.size(), record.data()), NV3_OK);
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_OK);
  EXPECT_EQ(FLDClearLayoutEx(&view), NV3_OK);
  EXPECT_EQ(record[0], 0);

  record[0] = 0xAA;
  std::vector<uint8_t> bomb = SharedChainImage(16, 4); // 4^16 paths
  ASSERT_LT(bomb.size(), 3000u);
  ASSERT_EQ(FLDBindLayoutEx(&view, bomb.data(), bomb.size(), record.data()), NV3_OK);
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(FLDClearLayoutEx(&view), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(record[0], 0xAA);

  // A record length of 4 GB widens the walk's budget, not the check's own:
  // it still refuses without going down billions of paths.
  extimage::PutWord(bomb, 8, 0xFFFFFFFF);
  ASSERT_EQ(FLDBindLayoutEx(&view, bomb.data(), bomb.size(), record.data()), NV3_OK);
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_ERR_GEN_BAD_SIZE);
}

// The paths may be few while the elements along them are many: a group of
// 65,536 one-byte elements over a chain of 16 shared levels of two groups
// each is 2^32 elements for a walk to visit in a 64 KB record. Counting
// each group once would pass it; the check weighs every element.
TEST(ExtLayoutTrust, RepeatedGroupsOverSharedSubLayoutsAreWeighedByElement) {
  struct Case {
    const char *what;
    int levels;
    uint32_t elements;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"2^16 elements over 2^16 paths", 16, 65536, NV3_ERR_GEN_BAD_SIZE},
      {"2^16 elements over 2^8 paths", 8, 65536, NV3_ERR_GEN_BAD_SIZE},
      {"2^16 elements over 2 paths", 1, 65536, NV3_OK},
      {"2^10 elements over 2^8 paths", 8, 1024, NV3_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = SharedChainImage(c.levels, 2, c.elements);
    ASSERT_LT(image.size(), 2000u);
    std::vector<uint8_t> record(c.elements, 0xAA);
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), record.data()), NV3_OK);
    EXPECT_EQ(FLDCheckLayoutEx(&view), c.expected);
    EXPECT_EQ(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS), c.expected);
    EXPECT_EQ(FLDClearLayoutEx(&view), c.expected);
    EXPECT_EQ(record[c.elements - 1], c.expected == NV3_OK ? 0x00 : 0xAA);
  }
}

// Layouts as records have them pass the weighing: orders of lines of
// parts, one sub-layout shared by two groups, a text over the bytes of a
// number. Fields sharing bytes weigh each time: the budget's edge lies
// where the weights pass the record length plus the extra allowance.
TEST(ExtLayoutTrust, SoundLayoutsPassTheWeighing) {
  using extimage::Node;
  using extimage::SubLayout;
  // 1000 orders and a counter. Order (160 bytes): NUMB text 8, LINE 12
  // lines of 12 bytes, TAXS and DISC two groups of the same 4-byte
  // sub-layout. Line: ITEM text 4, QTYS integer 2 x 2, PRCE decimal 4.
  // The shared one: RATE integer 4 with its text RTXT over the same bytes.
  const std::vector<Node> orders = {
      {160'004, {{Tag("ORDR"), SubLayout(0), 160, 0, 1000}, {Tag("CNTR"), FLD_INTEGER, 4, 160'000, 1}}, {1}},
      {160,
       {{Tag("NUMB"), FLD_TEXT, 8, 0, 1},
        {Tag("LINE"), SubLayout(0), 12, 8, 12},
        {Tag("TAXS"), SubLayout(1), 4, 152, 1},
        {Tag("DISC"), SubLayout(1), 4, 156, 1}},
       {2, 3}},
      {12,
       {{Tag("ITEM"), FLD_TEXT, 4, 0, 1}, {Tag("QTYS"), FLD_INTEGER, 2, 4, 2}, {Tag("PRCE"), FLD_DECIMAL, 4, 8, 1}},
       {}},
      {4, {{Tag("RATE"), FLD_INTEGER, 4, 0, 1}, {Tag("RTXT"), FLD_TEXT, 4, 0, 1}}, {}},
  };
  const std::vector<uint8_t> image = extimage::BuildTree(orders);
  std::vector<uint8_t> record(160'004, 0xAA);
  ExtLayout view{};
  ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), record.data()), NV3_OK);
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_OK);
  ASSERT_EQ(FLDClearLayoutEx(&view), NV3_OK);
  EXPECT_EQ(record[159'840], ' ');       // NUMB of the last order
  EXPECT_EQ(record[159'840 + 8 + 4], 0); // QTYS of its first line
  EXPECT_EQ(record[159'999], ' ');       // DISC's RTXT over its RATE
  EXPECT_EQ(record[160'003], 0);         // CNTR

  // `fields` texts of 2^20 bytes, all over the same bytes of the record.
  constexpr uint32_t kLength = 1u << 20;
  for (uint32_t fields : {17u, 18u}) {
    SCOPED_TRACE(fields);
    const std::vector<ExtFieldDescriptor> overlaid(fields, {Tag("TEXT"), FLD_TEXT, kLength, 0, 1});
    const std::vector<uint8_t> image = extimage::Build(kLength, overlaid, false);
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), nullptr), NV3_OK);
    const bool within = uint64_t(fields) * kLength <= kLength + FLD_WALK_EXTRA;
    EXPECT_EQ(FLDCheckLayoutEx(&view), within ? NV3_OK : NV3_ERR_GEN_BAD_SIZE);
  }
}

// Lookups read only what the image holds: a damaged index or sub-layout
// table is refused on the path that reads it.
TEST(ExtLayoutTrust, LookupsMeasureWhatTheyRead) {
  struct Case {
    const char *what;
    size_t at;
    uint32_t value;
    uint32_t words[4];
    ErrorCode expected;
  };
  const uint32_t rows = Tag("ROWS");
  const size_t index = FLD_EX_LAYOUT_HEAD + 5 * 18;
  const Case cases[] = {
      {"index past the image",
       extimage::HeadWordAt(FLD_EX_HEAD_INDEX),
       0xFFFFFFF0,
       {Tag("NAME"), E},
       NV3_ERR_GEN_BAD_SIZE},
      {"index entry off a descriptor", index + 8, 37, {Tag("NUMR"), E}, NV3_ERR_GEN_BAD_SIZE},
      {"index entry past the count", index + 8, 90, {Tag("NUMR"), E}, NV3_ERR_GEN_BAD_SIZE},
      {"index unused by a position", extimage::HeadWordAt(FLD_EX_HEAD_INDEX), 0xFFFFFFF0, {1, E}, 1},
      {"sub-layout table past the image",
       extimage::HeadWordAt(FLD_EX_HEAD_SUBTABLE),
       0x7FFFFFF0,
       {rows, 1, Tag("CODE"), E},
       NV3_ERR_GEN_BAD_SIZE},
      {"no sub-layouts",
       extimage::HeadWordAt(FLD_EX_HEAD_SUBCOUNT),
       0,
       {rows, 1, Tag("CODE"), E},
       NV3_ERR_GEN_BAD_SIZE},
      {"group passed by, not entered", extimage::HeadWordAt(FLD_EX_HEAD_SUBCOUNT), 0, {rows, 2, E}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = extimage::MainImage(true);
    extimage::PutWord(image, c.at, c.value);
    ExtLayout view{};
    ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), nullptr), NV3_OK);
    EXPECT_EQ(FLDFindFieldEx(&view, nullptr, c.words[0], c.words[1], c.words[2], c.words[3], E), c.expected);
  }
  // A view whose descriptors have no head in front of them in the image.
  std::vector<uint8_t> image = extimage::MainImage(false);
  ExtLayout view{};
  ASSERT_EQ(FLDBindLayoutEx(&view, image.data(), image.size(), nullptr), NV3_OK);
  view.image = image.data() + 30;
  EXPECT_EQ(FLDFindFieldEx(&view, nullptr, 1, E), NV3_ERR_GEN_BAD_SIZE);
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_ERR_GEN_BAD_SIZE);
  view.image = nullptr;
  EXPECT_EQ(FLDCheckLayoutEx(&view), NV3_ERR_GEN_BAD_ARGUMENT);
}

} // namespace
