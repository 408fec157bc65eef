/*
 * Reads every shipped layout resource straight from its bytes, caches those readings once in All,
 * and checks the package's loader, checker, key lookup and field views against them. Parse walks
 * the format by fixed offsets: a 16-byte head, 8-byte key entries each followed by 6-byte parts,
 * then a 12-byte field head and 12-byte descriptors. A layout is used through LYLoadLayout, then
 * LYLockLayout and LYUnlockLayout, then LYFreeLayout, and the tests keep that order. Each
 * PLFailAllocation(1) is paired with PLFailAllocation(0) before the test goes on. Paths rebuilds
 * the order in which a field listing names fields and group members.
 */
#include "plugin/layouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/local_memory.h"
#include "plugin/keys.h"
#include "plugin/status.h"

namespace {

// Every code of the shipped set.
const char *const kCodes[] = {
    "CMMN", "SYST", "IERR", "LGAT", "LGLG", "DBAC", "DBAD", "DBAG", "DBAQ", "DBAS", "DBBA", "DBBZ", "DBCA", "DBCE",
    "DBCF", "DBCP", "DBCS", "DBDF", "DBDI", "DBDR", "DBEF", "DBFD", "DBIN", "DBLI", "DBLO", "DBLP", "DBMC", "DBMG",
    "DBMI", "DBML", "DBMV", "DBMX", "DBNO", "DBOF", "DBOR", "DBPA", "DBPE", "DBPM", "DBPN", "DBPR", "DBRA", "DBRB",
    "DBRC", "DBRD", "DBRE", "DBRF", "DBRH", "DBRI", "DBRL", "DBRM", "DBRN", "DBRO", "DBRP", "DBRQ", "DBRS", "DBRT",
    "DBRY", "DBRZ", "DBSK", "DBSN", "TBAI", "TBCB", "TBCC", "TBCM", "TBCO", "TBCP", "TBCR", "TBCT", "TBDE", "TBDP",
    "TBGS", "TBIC", "TBLQ", "TBMA", "TBMF", "TBNC", "TBOL", "TBPG", "TBPI", "TBPU", "TBQA", "TBQC", "TBRG", "TBRV",
    "TBSC", "TBTC", "TBTD", "TBTP", "TBUT", "TBVA", "TBVE", "TBXE", "TBXF", "TBZO"};

// Packs four characters big-endian, first character in the top byte, so "DBMG" gives 0x44424D47.
// It reads exactly four bytes, so the text must hold at least four.
uint32_t Code(const char *s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Inverse of Code: the shifts are 24, 16, 8 and 0, and the char cast keeps only the low byte of
// each.
std::string Text(uint32_t tag) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; i++)
    s[i] = char(tag >> (24 - 8 * i));
  return s;
}

// One stored key part, three little-endian 16-bit words (6 bytes): a byte offset into the record,
// a length and a type.
struct Part {
  uint16_t offset, length, type;
};
// A key entry's 8-byte head: the tests expect zero to be 0 and length to equal the sum of its
// parts' lengths.
struct Key {
  uint16_t id, zero, length;
  std::vector<Part> parts;
};
// One 12-byte field descriptor: a 4-byte tag, then type, length, offset and count as 16-bit words.
// A type with bit 0x8000 set is a group whose low 14 bits count the member descriptors that follow
// it.
struct Desc {
  uint32_t tag;
  uint16_t type, length, offset, count;
};

// A layout read straight from its resource bytes at the offsets the format
// gives, without the package's own walk.
struct Parsed {
  std::vector<uint8_t> bytes;
  // The head's four 32-bit words in order: total resource size, offset of the field section, its
  // size, and the number of key entries.
  uint32_t total = 0, fieldOffset = 0, fieldSize = 0, keyCount = 0;
  std::vector<Key> keys;
  uint16_t fieldCount = 0, recordLength = 0;
  std::vector<Desc> fields;
};

Parsed Parse(const char *code) {
  Parsed p;
  // Loads by id 1 with no name; every shipped layout is stored under the name "#1".
  MemHandle h = LYLoadResource(Code(code), 1, nullptr);
  EXPECT_NE(h, nullptr) << code;
  // An empty Parsed lets later tests fail on their expectations instead of reading through a null
  // handle.
  if (h == nullptr) return p;
  const uint8_t *b = static_cast<const uint8_t *>(MMLockHandle(h));
  // The bytes are copied before the handle is disposed, so b must be pointed at the copy again
  // before it is read.
  p.bytes.assign(b, b + MMGetHandleSize(h));
  MMDisposeHandleUnlocked(h);
  b = p.bytes.data();
  p.total = BIOGetLE32(b);
  p.fieldOffset = BIOGetLE32(b + 4);
  p.fieldSize = BIOGetLE32(b + 8);
  p.keyCount = BIOGetLE32(b + 12);
  // Key entries begin right after the 16-byte head.
  size_t at = 16;
  // Both loops also stop at the end of the bytes, so a count larger than what is stored cannot
  // read past the copy; the check on at below then reports the mismatch.
  for (uint32_t k = 0; k < p.keyCount && at + 8 <= p.bytes.size(); k++) {
    Key key{BIOGetLE16(b + at), BIOGetLE16(b + at + 2), BIOGetLE16(b + at + 4), {}};
    uint16_t parts = BIOGetLE16(b + at + 6);
    at += 8;
    for (uint16_t i = 0; i < parts && at + 6 <= p.bytes.size(); i++, at += 6)
      key.parts.push_back({BIOGetLE16(b + at), BIOGetLE16(b + at + 2), BIOGetLE16(b + at + 4)});
    p.keys.push_back(key);
  }
  // For DBAD, with two one-part keys: 16 + (8 + 6) + (8 + 6) = 44, the field offset that
  // LayoutCheck also asserts.
  EXPECT_EQ(at, p.fieldOffset) << code << ": the key entries end where the field section begins";
  // The field head needs 12 bytes: count, record length and eight bytes expected to be zero.
  if (p.fieldOffset + 12 > p.bytes.size()) return p;
  const uint8_t *f = b + p.fieldOffset;
  p.fieldCount = BIOGetLE16(f);
  p.recordLength = BIOGetLE16(f + 2);
  for (int i = 4; i < 12; i++)
    EXPECT_EQ(f[i], 0) << code;
  // Descriptor i starts 12 + 12 * i bytes into the field section; the bound stops at a truncated
  // section as well as at the count.
  for (size_t i = 0; i < p.fieldCount && p.fieldOffset + 12 + 12 * (i + 1) <= p.bytes.size(); i++) {
    const uint8_t *d = f + 12 + 12 * i;
    p.fields.push_back({BIOGetLE32(d), BIOGetLE16(d + 4), BIOGetLE16(d + 6), BIOGetLE16(d + 8), BIOGetLE16(d + 10)});
  }
  return p;
}

const std::map<std::string, Parsed> &All() {
  // A function-local static is built once, on first use, so every test shares one parse of all 94
  // codes.
  static const std::map<std::string, Parsed> all = [] {
    std::map<std::string, Parsed> m;
    for (const char *c : kCodes)
      m[c] = Parse(c);
    return m;
  }();
  return all;
}

// The paths a listing of the layout gives, in its order: a plain field once
// or once per element; a group's members once per group element, all
// elements of one member before the next member.
std::vector<std::string> Paths(const Parsed &p) {
  // For a group CFPC of 4 elements whose members are DARE then AVER, each of count 1, this yields
  // CFPC[1].DARE to CFPC[4].DARE, then CFPC[1].AVER, the order the DBCF test checks.
  std::vector<std::string> out;
  for (size_t i = 0; i < p.fields.size(); i++) {
    const Desc &d = p.fields[i];
    if (d.type & 0x8000) {
      size_t members = d.type & 0x3FFF;
      for (size_t m = i + 1; m <= i + members && m < p.fields.size(); m++)
        for (int g = 1; g <= std::max<int>(d.count, 1); g++)
          for (int e = 1; e <= p.fields[m].count; e++) {
            std::string s = Text(d.tag) + "[" + std::to_string(g) + "]." + Text(p.fields[m].tag);
            // Only a member repeated more than once gets its own subscript.
            if (p.fields[m].count > 1) s += "[" + std::to_string(e) + "]";
            out.push_back(s);
          }
      // Skipping the members keeps them from being listed again as top-level fields.
      i += members;
    } else {
      for (int e = 1; e <= d.count; e++)
        out.push_back(d.count > 1 ? Text(d.tag) + "[" + std::to_string(e) + "]" : Text(d.tag));
    }
  }
  return out;
}

TEST(LayoutSet, TheModuleCarriesExactlyTheNinetyFourLayoutsAsNumberedFrenchResources) {
  int32_t count = 0;
  const LYResource *table = LYResourceTable(&count);
  // The equal count together with the equal sets below means no code is missing, duplicated or
  // extra.
  ASSERT_EQ(count, int32_t(std::size(kCodes)));
  std::set<uint32_t> expected;
  for (const char *c : kCodes)
    expected.insert(Code(c));
  std::set<uint32_t> found;
  for (int32_t i = 0; i < count; i++) {
    EXPECT_STREQ(table[i].name, "#1");
    // 1036 is the Windows language identifier for French (France).
    EXPECT_EQ(table[i].language, 1036);
    found.insert(table[i].type);
  }
  EXPECT_EQ(found, expected);
  for (const char *c : kCodes) {
    MemHandle h = nullptr;
    // Each code must also load through the layout loader, not just appear in the table.
    EXPECT_EQ(LYLoadLayout(Code(c), &h), EXT_OK) << c;
    EXPECT_NE(h, nullptr) << c;
    LYFreeLayout(h);
  }
}

TEST(LayoutSet, EveryLayoutIsWellFormed) {
  for (const auto &[code, p] : All()) {
    SCOPED_TRACE(code);
    EXPECT_EQ(p.total, p.bytes.size());
    // The field section is a 12-byte head, 12 bytes per descriptor and 16 trailing bytes: with
    // DBAD's 11 fields, 12 + 132 + 16 = 160.
    EXPECT_EQ(p.fieldSize, 12 + 12 * uint32_t(p.fieldCount) + 16);
    EXPECT_EQ(p.fieldOffset + p.fieldSize, p.total);
    ASSERT_EQ(p.fields.size(), p.fieldCount);
    EXPECT_EQ(LYCheckLayout(p.bytes.data(), int32_t(p.bytes.size())), 0);
    std::set<uint32_t> tags;
    // Top-level spans must not overlap; members must stay inside their
    // group's element and not overlap each other.
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i < p.fields.size(); i++) {
      const Desc &d = p.fields[i];
      EXPECT_TRUE(tags.insert(d.tag).second) << "tag " << Text(d.tag) << " twice";
      EXPECT_GE(d.count, 1) << Text(d.tag);
      // A field spans length times count bytes: three 4-byte elements at offset 10 end at 22.
      int end = d.offset + d.length * d.count;
      EXPECT_LE(end, p.recordLength) << Text(d.tag);
      spans.push_back({d.offset, end});
      if (d.type & 0x8000) {
        size_t members = d.type & 0x3FFF;
        // The last member index must still name a stored descriptor.
        ASSERT_LE(i + members, p.fields.size() - 1) << Text(d.tag);
        std::vector<std::pair<int, int>> inner;
        for (size_t m = i + 1; m <= i + members; m++) {
          const Desc &e = p.fields[m];
          EXPECT_TRUE(tags.insert(e.tag).second) << "tag " << Text(e.tag) << " twice";
          EXPECT_EQ(e.type & 0x8000, 0) << "groups of the shipped set do not nest";
          EXPECT_GE(e.offset, d.offset) << Text(e.tag);
          // A member must fit inside one element of its group (offset plus length, not times
          // count), so member offsets are measured within the group's first element.
          EXPECT_LE(e.offset + e.length * e.count, d.offset + d.length) << Text(e.tag);
          inner.push_back({e.offset, e.offset + e.length * e.count});
        }
        std::sort(inner.begin(), inner.end());
        for (size_t k = 1; k < inner.size(); k++)
          EXPECT_LE(inner[k - 1].second, inner[k].first) << Text(d.tag);
        // Members stay out of the top-level span list; the group's own span covers them.
        i += members;
      }
    }
    std::sort(spans.begin(), spans.end());
    for (size_t k = 1; k < spans.size(); k++)
      EXPECT_LE(spans[k - 1].second, spans[k].first) << "fields overlap at byte " << spans[k].first;
    for (const Key &k : p.keys) {
      int sum = 0;
      EXPECT_EQ(k.zero, 0);
      EXPECT_FALSE(k.parts.empty());
      for (const Part &part : k.parts) {
        EXPECT_LE(part.offset + part.length, p.recordLength);
        sum += part.length;
      }
      EXPECT_EQ(sum, k.length);
      EXPECT_LE(k.length, 130) << "a read refuses keys above 130 bytes";
    }
    // The toolkit accepts the loaded layout's view.
    MemHandle h = nullptr;
    // The package's loader must accept the layout as well as the hand parse.
    ASSERT_EQ(LYLoadLayout(Code(code.c_str()), &h), EXT_OK);
    FieldTable *view = LYLockLayout(h);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->count, p.fieldCount);
    EXPECT_EQ(view->recordLength, p.recordLength);
    EXPECT_EQ(FLDCheckTable(view), 0);
    // The process-wide copy the field commands use shows the same fields,
    // and stays the same view from call to call.
    const FieldTable *shared = nullptr;
    ASSERT_EQ(LYSharedLayout(Code(code.c_str()), &shared), EXT_OK);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->count, view->count);
    EXPECT_EQ(shared->recordLength, view->recordLength);
    // The shared view carries no record base, so its users must work from offsets.
    EXPECT_EQ(shared->base, nullptr);
    EXPECT_EQ(std::memcmp(shared->descriptors, view->descriptors, sizeof(FieldDescriptor) * view->count), 0);
    const FieldTable *again = nullptr;
    EXPECT_EQ(LYSharedLayout(Code(code.c_str()), &again), EXT_OK);
    // A second request returns the same pointer, not a new copy.
    EXPECT_EQ(again, shared);
    LYUnlockLayout(h, view);
    LYFreeLayout(h);
  }
}

TEST(LayoutSet, KeysAreWhereTheCommandsLookForThem) {
  // Six layouts have no keys at all; every other layout needs at least one.
  const std::set<std::string> keyless = {"CMMN", "SYST", "IERR", "LGAT", "LGLG", "TBXF"};
  for (const auto &[code, p] : All())
    EXPECT_EQ(p.keys.empty(), keyless.count(code) == 1) << code;

  struct Case {
    const char *code;
    // The position counts entries in stored order and can differ from the id: DBRN's fourth entry
    // has id 3.
    int key; // position, 1-based
    int id, length, parts, partType;
  } cases[] = {
      {"DBCE", 3, 3, 6, 2, 3},                           // two integer parts, built as one 6-byte number
      {"DBPA", 3, 3, 8, 1, 11},                          // decimal keys, built as text for a read
      {"DBPA", 4, 4, 6, 1, 11}, {"DBEF", 2, 2, 2, 1, 5}, // a date key
      {"DBRN", 4, 3, 2, 1, 5},                           // the fourth entry is the server's key 3, a date
      {"DBMG", 2, 2, 10, 2, 3},                          // the 10-byte key that locates a document by its specification
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " key " + std::to_string(c.key));
    const Parsed &p = All().at(c.code);
    ASSERT_GE(int(p.keys.size()), c.key);
    const Key &k = p.keys[c.key - 1];
    EXPECT_EQ(k.id, c.id);
    EXPECT_EQ(k.length, c.length);
    ASSERT_EQ(int(k.parts.size()), c.parts);
    for (const Part &part : k.parts)
      EXPECT_EQ(part.type, c.partType);
    MemHandle h = nullptr;
    ASSERT_EQ(LYLoadLayout(Code(c.code), &h), EXT_OK);
    int32_t type = -5;
    EXPECT_EQ(LYGetKeyInfo(h, c.key, &type), c.length);
    // A single-part key reports its part's type; a key of several parts reports 3, the integer
    // type that ExtKeyBytesFromText builds as one number.
    EXPECT_EQ(type, c.parts == 1 ? c.partType : 3);
    LYFreeLayout(h);
  }
  EXPECT_EQ(All().at("DBRN").keys.size(), 4u);

  // The longest key of the set is TBNC's, 80 bytes.
  std::string longest;
  int most = 0;
  for (const auto &[code, p] : All())
    for (const Key &k : p.keys)
      if (k.length > most) most = k.length, longest = code;
  EXPECT_EQ(longest, "TBNC");
  EXPECT_EQ(most, 80);

  // Key part types the set uses, and nothing else.
  std::set<int> partTypes;
  for (const auto &[code, p] : All())
    for (const Key &k : p.keys)
      for (const Part &part : k.parts)
        partTypes.insert(part.type);
  // The part types that key building must handle; a new type in a resource fails here.
  EXPECT_EQ(partTypes, (std::set<int>{0, 3, 5, 8, 9, 11}));
}

TEST(LayoutSet, SizesAndShapesTheCommandsRelyOn) {
  // Record lengths and field counts.
  struct Size {
    const char *code;
    int record, fields;
  } sizes[] = {{"SYST", 942, 227}, {"DBAD", 38, -1}, {"DBMG", 3788, -1}, {"CMMN", 26, 9}};
  for (const Size &s : sizes) {
    const Parsed &p = All().at(s.code);
    EXPECT_EQ(p.recordLength, s.record) << s.code;
    if (s.fields >= 0) {
      EXPECT_EQ(p.fieldCount, s.fields) << s.code;
    }
  }
  std::string longest;
  int most = 0, mostFields = 0;
  for (const auto &[code, p] : All()) {
    if (p.recordLength > most) most = p.recordLength, longest = code;
    mostFields = std::max<int>(mostFields, p.fieldCount);
  }
  EXPECT_EQ(longest, "DBMG");
  EXPECT_EQ(mostFields, 227);

  // The nine audit fields that 70 layouts open with, in 26 bytes.
  const Desc audit[9] = {{Code("NREC"), 3, 4, 0, 1},  {Code("DTCR"), 5, 2, 4, 1},  {Code("DTUM"), 5, 2, 6, 1},
                         {Code("WHOM"), 3, 2, 8, 1},  {Code("USFL"), 3, 2, 10, 1}, {Code("ORCR"), 7, 4, 12, 1},
                         {Code("ORUM"), 7, 4, 16, 1}, {Code("WHOC"), 3, 2, 20, 1}, {Code("NRWS"), 3, 4, 22, 1}};
  int opening = 0;
  for (const auto &[code, p] : All()) {
    // A layout with fewer than nine fields cannot open with the audit block.
    bool same = p.fields.size() >= 9;
    for (int i = 0; same && i < 9; i++) {
      const Desc &d = p.fields[i], &a = audit[i];
      same = d.tag == a.tag && d.type == a.type && d.length == a.length && d.offset == a.offset && d.count == a.count;
    }
    opening += same;
  }
  EXPECT_EQ(opening, 70);

  // Field and group types of the set.
  std::set<int> types;
  int lowGroup = 0xFFFF, highGroup = 0;
  for (const auto &[code, p] : All())
    for (const Desc &d : p.fields) {
      // Groups are collected apart because their type carries a member count and is no field type.
      if (d.type & 0x8000) {
        lowGroup = std::min<int>(lowGroup, d.type);
        highGroup = std::max<int>(highGroup, d.type);
      } else {
        types.insert(d.type);
      }
    }
  EXPECT_EQ(types, (std::set<int>{0, 3, 5, 7, 8, 9, 11}));
  EXPECT_EQ(lowGroup, 0x8001);
  // With bit 0x8000 masked off, group member counts in the set run from 1 to 0x5C, which is 92.
  EXPECT_EQ(highGroup, 0x805C);
}

TEST(LayoutSet, MastersDetailsAndArchivesAllHaveKeyedLayouts) {
  // Each pair is a master layout followed by its detail layout; DBMG pairs with DBMX.
  const char *const pairs[][2] = {
      {"DBAC", "DBRQ"}, {"DBAQ", "DBRA"}, {"DBCA", "DBRF"}, {"DBCE", "DBRC"}, {"DBCS", "DBRL"}, {"DBDF", "DBRI"},
      {"DBDR", "DBRH"}, {"DBFD", "DBRD"}, {"DBMC", "DBRB"}, {"DBML", "DBRT"}, {"DBMV", "DBRM"}, {"DBOR", "DBRO"},
      {"DBPA", "DBRP"}, {"DBPM", "DBRE"}, {"DBPN", "DBRN"}, {"DBSN", "DBRS"}, {"DBMG", "DBMX"}};
  int largestDetail = 0;
  for (const auto &pair : pairs) {
    EXPECT_FALSE(All().at(pair[0]).keys.empty()) << pair[0];
    EXPECT_FALSE(All().at(pair[1]).keys.empty()) << pair[1];
    largestDetail = std::max<int>(largestDetail, All().at(pair[1]).recordLength);
  }
  // A detail image, header included, stays well inside the 10,240-byte work area.
  EXPECT_EQ(largestDetail, 378);
  for (const char *archive : {"DBMG", "DBCF", "DBSK", "DBAG"})
    EXPECT_FALSE(All().at(archive).keys.empty()) << archive;
}

TEST(LayoutSet, SystemRecordIntegersSitWhereTheSystemFieldTableReadsThem) {
  const struct {
    const char *group, *member;
    int byte;
  } rows[] = {{"SYPN", "UREG", 26},  {"SYPA", "UPNR", 44},  {"SYCE", "ULCE", 50},  {"SYPE", "ULPM", 444},
              {"SYMV", "ULMV", 466}, {"SYDF", "ULDF", 484}, {"SYWI", "ULCS", 488}, {"SYWI", "ULPR", 494},
              {"SYWI", "ULAC", 500}, {"SYEF", "ULEF", 504}, {"SYOR", "UORI", 510}, {"SYAQ", "UAQI", 520},
              {"SYPO", "ULSC", 530}, {"SYLO", "ULLO", 544}, {"SYLO", "ULML", 548}};
  MemHandle h = nullptr;
  ASSERT_EQ(LYLoadLayout(Code("SYST"), &h), EXT_OK);
  FieldTable *view = LYLockLayout(h);
  ASSERT_NE(view, nullptr);
  std::vector<uint8_t> record(view->recordLength);
  // With a base set, FLDRefByPath yields an absolute address that can be compared with a byte of
  // the record.
  FLDSetRecordBase(view, record.data());
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.group) + "." + row.member);
    // A two-step path: the group's tag, then the member's tag.
    FieldPath path{2, {Code(row.group), Code(row.member)}};
    FieldRef ref{};
    ASSERT_EQ(FLDRefByPath(&ref, view, &path, 0), 0);
    EXPECT_EQ(ref.address, uintptr_t(record.data() + row.byte));
    // Every listed member is a 4-byte integer of type 3.
    EXPECT_EQ(ref.type, 3);
    EXPECT_EQ(ref.length, 4u);
  }
  LYUnlockLayout(h, view);
  LYFreeLayout(h);
}

TEST(LayoutSet, FieldListingsHaveTheirKnownLengthsAndOrder) {
  // 567 is the path count Paths gives for DBMG, with group and member repeats expanded.
  EXPECT_EQ(Paths(All().at("DBMG")).size(), 567u);
  std::vector<std::string> cf = Paths(All().at("DBCF"));
  EXPECT_EQ(cf.size(), 184u);
  auto first = std::find(cf.begin(), cf.end(), "CFPC[1].DARE");
  ASSERT_NE(first, cf.end());
  const char *order[] = {"CFPC[1].DARE", "CFPC[2].DARE", "CFPC[3].DARE", "CFPC[4].DARE", "CFPC[1].AVER"};
  for (size_t i = 0; i < std::size(order); i++)
    EXPECT_EQ(first[i], order[i]);
  size_t longest = 0;
  for (const auto &[code, p] : All())
    for (const std::string &s : Paths(p))
      longest = std::max(longest, s.size());
  // The longest possible form, four letters, a two-digit group subscript, a dot, four letters and
  // a one-digit subscript, is 16 characters, as in "ABCD[10].EFGH[2]".
  EXPECT_EQ(longest, 16u) << "the listing's 32-byte slots hold every path";
}

// Key bytes as a read, a delete or a scan locate builds them from a key
// text, by the length and type the layout gives the key.
TEST(LayoutKeys, KeyTextsBecomeTheBytesTheirLayoutsKeyCallsFor) {
  // Each case takes the key's length and type from LYGetKeyInfo, then builds the bytes with room
  // for 130.
  struct Case {
    const char *code;
    int key, scan;
    const char *text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"DBCE", 3, 0, "-2", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, // two parts: one 6-byte number
      {"DBAD", 1, 0, "300", {0x2C, 0x01, 0, 0}},
      {"DBAD", 2, 0, "ab", {'A', 'B', ' ', ' ', ' ', ' ', ' ', ' '}},
      {"DBPA", 3, 0, "12,5", {'1', '2', ',', '5', ' ', ' ', ' ', ' '}}, // decimal keys go as text
      {"DBEF", 2, 0, "0203", {'0', '2'}},                               // a date key read as text...
      {"DBRN", 4, 1, "02031900", {1, 0}},                               // ...and as a date in a scan
      {"DBRN", 4, 1, "", {0, 0}},
      {"DBMG", 2, 0, "7", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, // the 10-byte key: a number and six zeros
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " key " + std::to_string(c.key) + " from \"" + c.text + "\"");
    MemHandle h = nullptr;
    ASSERT_EQ(LYLoadLayout(Code(c.code), &h), EXT_OK);
    int32_t type = -1;
    int32_t length = LYGetKeyInfo(h, c.key, &type);
    LYFreeLayout(h);
    ASSERT_EQ(length, int32_t(c.bytes.size()));
    // One byte beyond the 130 of room, filled with 0xEE, shows whether the build wrote past the
    // key.
    uint8_t key[131];
    std::memset(key, 0xEE, sizeof key);
    ExtKeyBytesFromText(key, 130, length, type, c.text, c.scan);
    EXPECT_EQ(std::vector<uint8_t>(key, key + length), c.bytes);
    EXPECT_EQ(key[length], 0xEE);
  }
}

TEST(LayoutLoad, MissingLayoutsAndResourcesAreOrdinaryResults) {
  // A non-null start value shows that a failed load writes nullptr back.
  MemHandle h = reinterpret_cast<MemHandle>(1);
  EXPECT_EQ(LYLoadLayout(Code("DBZZ"), &h), EXT_ERR_NO_LAYOUT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(LYLoadResource(Code("DBAD"), 2, nullptr), nullptr);
  EXPECT_EQ(LYLoadResource(Code("DBAD"), 1, "#2"), nullptr);
  // Id 7 does not exist, yet the name "#1" still finds DBAD's resource.
  MemHandle byName = LYLoadResource(Code("DBAD"), 7, "#1"); // a name wins over the id
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(MMGetHandleSize(byName), int32_t(All().at("DBAD").total));
  MMDisposeHandle(byName);

  // With allocation failing, a load reports no layout rather than a separate memory error, and
  // still clears the handle.
  PLFailAllocation(1);
  EXPECT_EQ(LYLoadLayout(Code("DBAD"), &h), EXT_ERR_NO_LAYOUT);
  EXPECT_EQ(h, nullptr);
  PLFailAllocation(0);

  // The shared view knows the same layouts: none for a type without one,
  // and it needs no memory of its own.
  const FieldTable *shared = reinterpret_cast<const FieldTable *>(1);
  EXPECT_EQ(LYSharedLayout(Code("DBZZ"), &shared), EXT_ERR_NO_LAYOUT);
  EXPECT_EQ(shared, nullptr);
  PLFailAllocation(1);
  // The shared view still succeeds while allocation fails.
  EXPECT_EQ(LYSharedLayout(Code("DBAD"), &shared), EXT_OK);
  PLFailAllocation(0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->count, 11);
}

TEST(LayoutLoad, AViewLeavesTheLayoutLockedUntilItIsFreed) {
  MemHandle h = nullptr;
  ASSERT_EQ(LYLoadLayout(Code("DBAD"), &h), EXT_OK);
  // A freshly loaded layout is not locked.
  EXPECT_FALSE(MMIsHandleLocked(h));
  FieldTable *view = LYLockLayout(h);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->count, 11);
  EXPECT_EQ(view->recordLength, 38);
  EXPECT_EQ(view->base, nullptr);
  // Descriptor 9 is ADCD at byte 26, the field that DBAD's key 2 (26:8:text) covers.
  EXPECT_EQ(view->descriptors[9].tag, Code("ADCD"));
  EXPECT_EQ(view->descriptors[9].offset, 26);
  EXPECT_EQ(LYUnlockLayout(h, view), EXT_OK);
  // Unlocking the view leaves the handle locked; only LYFreeLayout releases it.
  EXPECT_TRUE(MMIsHandleLocked(h));
  EXPECT_EQ(LYFreeLayout(h), EXT_OK);

  ASSERT_EQ(LYLoadLayout(Code("DBAD"), &h), EXT_OK);
  PLFailAllocation(1);
  EXPECT_EQ(LYLockLayout(h), nullptr);
  PLFailAllocation(0);
  // When the view cannot be allocated, the handle's lock state is left as it was.
  EXPECT_FALSE(MMIsHandleLocked(h)) << "a view that could not be made locks nothing";
  EXPECT_EQ(LYLockLayout(nullptr), nullptr);
  // Unlocking with no view and freeing a null handle both succeed, so cleanup paths need no null
  // checks.
  EXPECT_EQ(LYUnlockLayout(h, nullptr), EXT_OK);
  LYFreeLayout(h);
  EXPECT_EQ(LYFreeLayout(nullptr), EXT_OK);
}

TEST(LayoutLoad, KeyInfoOnlyForExistingKeys) {
  MemHandle h = nullptr;
  ASSERT_EQ(LYLoadLayout(Code("DBAD"), &h), EXT_OK);
  int32_t type = -5;
  // DBAD's key 1 is a 4-byte integer (type 3) and key 2 an 8-byte text (type 0).
  EXPECT_EQ(LYGetKeyInfo(h, 1, &type), 4);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(LYGetKeyInfo(h, 2, &type), 8);
  EXPECT_EQ(type, 0);
  // Position 0, negatives and positions past the last key all give -1 and leave type untouched.
  for (int32_t n : {0, -1, 3, 1000}) {
    type = -5;
    EXPECT_EQ(LYGetKeyInfo(h, n, &type), -1) << n;
    EXPECT_EQ(type, -5) << n;
  }
  // A null type pointer is allowed when only the length is needed.
  EXPECT_EQ(LYGetKeyInfo(h, 1, nullptr), 4);
  EXPECT_FALSE(MMIsHandleLocked(h)) << "asking leaves the lock as it was";
  LYFreeLayout(h);
  EXPECT_EQ(LYGetKeyInfo(nullptr, 1, &type), -1);

  ASSERT_EQ(LYLoadLayout(Code("SYST"), &h), EXT_OK);
  EXPECT_EQ(LYGetKeyInfo(h, 1, &type), -1) << "the system record has no keys";
  LYFreeLayout(h);
}

// DBAD's resource: head, keys 1 (0:4:int) and 2 (26:8:text), 11 fields.
TEST(LayoutCheck, RefusesResourcesThatDoNotHoldTogether) {
  // Each case below spoils one field of a copy of DBAD's good bytes and expects
  // NV3_ERR_GEN_BAD_SIZE.
  const std::vector<uint8_t> good = All().at("DBAD").bytes;
  ASSERT_EQ(LYCheckLayout(good.data(), int32_t(good.size())), 0);
  const uint32_t fields = BIOGetLE32(good.data() + 4);
  // The field section starts at 44: the 16-byte head plus two keys of 8 bytes with one 6-byte part
  // each.
  ASSERT_EQ(fields, 16u + 14 + 14);
  struct Case {
    const char *what;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*spoil)(std::vector<uint8_t> &, uint32_t fields);
  } cases[] = {
      {"total size one short",
       [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data(), BIOGetLE32(b.data()) - 1); }},
      {"resource cut short", [](std::vector<uint8_t> &b, uint32_t) { b.pop_back(); }},
      {"field section before the head ends", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 4, 8); }},
      {"field section past the end", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 4, 0x7FFFFFFF); }},
      {"field section size wrong", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 8, 12); }},
      {"one key more than stored", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 12, 3); }},
      {"one key less than stored", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 12, 1); }},
      {"huge key count", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE32(b.data() + 12, 0xFFFFFFFF); }},
      {"key length not its parts' sum", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE16(b.data() + 16 + 4, 5); }},
      {"key without parts", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE16(b.data() + 16 + 6, 0); }},
      {"key with more parts than stored", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE16(b.data() + 16 + 6, 9); }},
      {"key part past the record", [](std::vector<uint8_t> &b, uint32_t) { BIOPutLE16(b.data() + 30 + 8, 31); }},
      {"field count above the descriptors", [](std::vector<uint8_t> &b, uint32_t f) { BIOPutLE16(b.data() + f, 12); }},
      {"record shorter than its fields", [](std::vector<uint8_t> &b, uint32_t f) { BIOPutLE16(b.data() + f + 2, 37); }},
      {"descriptor past the record",
       [](std::vector<uint8_t> &b, uint32_t f) { BIOPutLE16(b.data() + f + 12 + 12 * 10 + 8, 36); }},
      {"group whose members run out",
       [](std::vector<uint8_t> &b, uint32_t f) { BIOPutLE16(b.data() + f + 12 + 12 * 10 + 4, 0x8003); }},
  };
  for (const Case &c : cases) {
    // A fresh copy for each case keeps every case to its single spoiled field.
    std::vector<uint8_t> bad = good;
    c.spoil(bad, fields);
    EXPECT_EQ(LYCheckLayout(bad.data(), int32_t(bad.size())), NV3_ERR_GEN_BAD_SIZE) << c.what;
  }
  // A null pointer is an argument error; a zero size is a size error.
  EXPECT_EQ(LYCheckLayout(nullptr, 100), NV3_ERR_GEN_BAD_ARGUMENT);
  EXPECT_EQ(LYCheckLayout(good.data(), 0), NV3_ERR_GEN_BAD_SIZE);
}

} // namespace
