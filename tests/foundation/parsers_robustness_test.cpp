// Bounded random inputs for every routine that reads text or bytes from
// outside. Each input sits in a heap block of exactly its own length (one
// more byte only where the routine reads up to a NUL), so the address
// sanitizer sees a read one byte past it. The checks are the ones that hold
// for any input: an error code or a result in range, output within the size
// given, and the documented round trip for what parsed.
#include "tests/foundation/ext_layout_image.h"
#include "toolkit/foundation/bin.h"
#include "toolkit/foundation/chartables.h"
#include "toolkit/foundation/dates.h"
#include "toolkit/foundation/fields.h"
#include "toolkit/foundation/file_access.h"
#include "toolkit/foundation/fixed.h"
#include "toolkit/foundation/flip.h"
#include "toolkit/foundation/format.h"
#include "toolkit/foundation/printf.h"
#include "toolkit/foundation/smallstrings.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives each text, byte and layout routine of the foundation toolkit with thousands of seeded
// pseudo-random inputs, one TEST_F per family. Each iteration builds its input with Random and
// copies it into a Block, so the buffer ends exactly where the input does. Fixed seeds make every
// failure repeat, and SCOPED_TRACE prints the input that failed. A result must be kBad or kSize
// with its sentinels and buffers left as they were, or else survive a trip out through the
// matching formatter and back in through the parser. The layout tests build random descriptor
// tables, or damage a stored image with DamagedImage, before they check, walk and flip them.
constexpr ErrorCode kBad = NV3_ERR_GEN_BAD_ARGUMENT;
// The failure codes most checks accept, besides the no-field and bad-index codes that path lookups
// may also return.
constexpr ErrorCode kSize = NV3_ERR_GEN_BAD_SIZE;

// A heap block of exactly `size` bytes holding `bytes`, plus a NUL when asked.
struct Block {
  // The owned bytes; the array holds one extra byte only when the string constructor was asked for
  // a NUL.
  std::unique_ptr<char[]> data;
  // Counts the payload only, never the optional NUL, so str() and the tests' lengths leave the
  // terminator out.
  size_t size = 0;
  // A string with embedded NULs is copied whole, because the copy goes by bytes.size() and not by
  // strlen.
  Block(const std::string &bytes, bool nul) : data(new char[bytes.size() + (nul ? 1 : 0)]), size(bytes.size()) {
    // The guard skips memcpy for an empty string; the array is still allocated with zero or one
    // bytes.
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    if (nul) data[bytes.size()] = '\0';
  }
  // Fills the bytes so a routine that writes nothing, or stops short, leaves a known pattern
  // behind; '#' is what the refusal checks compare against.
  explicit Block(size_t n, char fill = '#') : data(new char[n]), size(n) {
    if (n > 0) std::memset(data.get(), fill, n);
  }
  char *get() { return data.get(); }
  // The same storage seen as unsigned bytes, for the Pascal, record and descriptor routines.
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(data.get()); }
  std::string str() const { return std::string(data.get(), size); }
};

// Every test seeds its own engine, so the inputs for a given case number are the same on every
// run.
struct Random {
  std::mt19937 rng;
  explicit Random(uint32_t seed) : rng(seed) {}
  // Both bounds are inclusive, as with uniform_int_distribution.
  int32_t Int(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); }
  uint32_t Word() { return static_cast<uint32_t>(rng()); }
  // Int(0, 99) gives a hundred equal outcomes, so Chance(0) is never true and Chance(100) is
  // always true.
  bool Chance(int32_t percent) { return Int(0, 99) < percent; }
  // Text mostly from `alphabet`, now and then any byte but NUL (or any at all).
  std::string Text(int32_t maxLength, const char *alphabet, bool nulAllowed = false, int32_t noise = 15) {
    const size_t n = std::strlen(alphabet);
    std::string s(static_cast<size_t>(Int(0, maxLength)), ' ');
    for (char &c : s) {
      if (!Chance(noise))
        c = alphabet[static_cast<size_t>(Int(0, static_cast<int32_t>(n) - 1))];
      else
        c = static_cast<char>(Int(nulAllowed ? 0 : 1, 255));
    }
    return s;
  }
  // Every byte, NUL included, is equally likely.
  std::string Bytes(int32_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (char &c : s)
      c = static_cast<char>(Int(0, 255));
    return s;
  }
};

constexpr const char *kDigits = "0123456789";
constexpr const char *kNumberish = "0123456789- ,.";
constexpr const char *kDateish = "0123456789/-: ";

// Calls FMTResetSettings on both sides of every test, so whatever it resets starts and ends the
// same for each test.
class ParsersRobustness : public ::testing::Test {
protected:
  void SetUp() override { FMTResetSettings(); }
  void TearDown() override { FMTResetSettings(); }
};

// Compares the two registers byte by byte over the whole struct.
bool SameRegister(const DTDateTimeRegister &a, const DTDateTimeRegister &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// --- Dates and times ---

TEST_F(ParsersRobustness, DateAndTimeTextParsesOrIsRefusedUntouched) {
  Random r(101);
  for (int i = 0; i < 4000; ++i) {
    // Seventy percent of the texts are digits only, so whole dates parse often; the rest mix in
    // separators.
    const std::string text = r.Chance(70) ? r.Text(10, kDigits) : r.Text(10, kDateish);
    const bool terminated = r.Chance(25);
    Block in(text, terminated);
    // Here -2 stands for a NUL-terminated text; only then does the Block carry the extra NUL.
    const int32_t length = terminated ? -2 : static_cast<int32_t>(text.size());
    // The third argument to DTTextToDate is drawn from 0 or 1.
    const int32_t window = r.Int(0, 1);
    SCOPED_TRACE(::testing::Message() << "text \"" << text << "\" length " << length);

    // A snapshot taken before the call, because a refused parse must leave this register exactly
    // as it was.
    const DTDateTimeRegister before = *DTRegister();
    // A sentinel that a refused parse must not overwrite.
    DayNumber day = 0xBEEF;
    const ErrorCode e = DTTextToDate(in.get(), length, window, &day);
    ASSERT_TRUE(e == 0 || e == kBad) << e;
    if (e != 0) {
      EXPECT_EQ(day, 0xBEEF);
      EXPECT_TRUE(SameRegister(before, *DTRegister()));
    } else if (day != DT_NO_DATE) {
      // A date that parsed is printed as eight digits with the century and then parsed again with
      // length 8 and 0 as the third argument; the test expects the same day back.
      char digits[DT_DATE_TEXT_SIZE];
      ASSERT_EQ(DTDateToText(day, digits, sizeof digits, DT_TEXT_CENTURY | DT_TEXT_NUL), 8);
      DayNumber again = 0;
      ASSERT_EQ(DTTextToDate(digits, 8, 0, &again), 0) << digits;
      EXPECT_EQ(again, day) << digits;
    }

    // Times: DTTextToTime takes digits, FMTTextToTime separators too.
    for (int form = 0; form < 2; ++form) {
      // The same sentinel check as for dates, for each of the two time parsers.
      TimeOfDay ms = 0xABCD;
      const ErrorCode t = form == 0 ? DTTextToTime(in.get(), length, &ms) : FMTTextToTime(in.get(), length, &ms);
      ASSERT_TRUE(t == 0 || t == kBad) << t;
      if (t != 0) {
        EXPECT_EQ(ms, 0xABCDu);
        continue;
      }
      if (ms >= 100u * 3600u * 1000u) continue; // hours print modulo 100
      // The test expects only whole seconds from text, so the millisecond part is zero.
      ASSERT_EQ(ms % 1000u, 0u);
      char hms[DT_TIME_TEXT_SIZE];
      // Eight characters with seconds and separators; FMTTextToTime reads separators, so it serves
      // both parsers for the way back.
      ASSERT_EQ(DTTimeToText(ms, hms, sizeof hms, DT_TEXT_SECONDS | DT_TEXT_SEPARATORS | DT_TEXT_NUL), 8);
      TimeOfDay again = 0;
      ASSERT_EQ(FMTTextToTime(hms, 8, &again), 0) << hms;
      EXPECT_EQ(again, ms) << hms;
    }

    // Exactly six characters, never fewer checked by length.
    if (text.size() >= 6) {
      // Six bytes and no NUL, so a seventh read runs off the block and the sanitizer reports it.
      Block six(text.substr(0, 6), false);
      const DTDateTimeRegister kept = *DTRegister();
      const ErrorCode d = DTSetDateDigits(six.get());
      // A successful result is a number from 0 to 99; kBad must leave the register untouched.
      ASSERT_TRUE(d >= 0 || d == kBad) << d;
      if (d == kBad) {
        EXPECT_TRUE(SameRegister(kept, *DTRegister()));
      }
      if (d >= 0) {
        EXPECT_LE(d, 99);
      }
    }
  }
}

// --- Number text ---

// What FMTTextToLong is documented to compute.
int32_t DecimalValue(const std::string &text) {
  // Accumulates in unsigned arithmetic so long digit strings wrap instead of overflowing a signed
  // int. Each character adds its low four bits: "-12" gives i=1, v=12, returns -12, and "1a" adds
  // 'a' & 15 = 1, giving 11.
  uint32_t v = 0;
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  for (size_t k = i; k < text.size(); ++k)
    v = v * 10u + (static_cast<uint32_t>(text[k]) & 15u);
  return static_cast<int32_t>(i ? 0u - v : v);
}

TEST_F(ParsersRobustness, NumberTextStaysWithinItsText) {
  Random r(202);
  for (int i = 0; i < 4000; ++i) {
    // Half the texts use hex letters, tabs and 'x' or 'z', which the radix parser may or may not
    // accept.
    const std::string text = r.Text(24, r.Chance(50) ? kNumberish : "0123456789abcdefABCDEF \t-xz");
    const bool terminated = r.Chance(30);
    Block in(text, terminated);
    // In this family -1 stands for a NUL-terminated text.
    const int32_t length = terminated ? -1 : static_cast<int32_t>(text.size());
    const int32_t len = static_cast<int32_t>(std::strlen(std::string(text).c_str()));
    // The bytes a parse may consume: up to the first NUL when terminated, or the whole count.
    // Text() never makes a NUL here, so both come to text.size().
    const int32_t reach = terminated ? len : static_cast<int32_t>(text.size());
    SCOPED_TRACE(::testing::Message() << "text \"" << text << "\" length " << length);

    EXPECT_EQ(FMTTextToLong(in.get(), length), DecimalValue(text.substr(0, static_cast<size_t>(reach))));

    int32_t used = -7;
    // The fourth argument is drawn from 0..0x7F. Whatever the parse takes, `used` must be
    // overwritten from -7 with a count within reach.
    FMTTextToLongRadix(in.get(), length, &used, r.Int(0, 0x7F));
    EXPECT_GE(used, 0);
    EXPECT_LE(used, reach);

    // The trimming helpers are called only with the counted form.
    if (!terminated) {
      const ErrorCode trimmed = FMTTrimmedLength(in.get(), length);
      const ErrorCode leading = FMTLeadingBlanks(in.get(), length);
      EXPECT_TRUE(trimmed >= 0 && trimmed <= length) << trimmed;
      EXPECT_TRUE(leading >= 0 && leading <= length) << leading;
    }

    // In-place grouping never writes past the capacity it is told.
    const int32_t capacity = static_cast<int32_t>(text.size()) + r.Int(0, 12);
    Block field(static_cast<size_t>(capacity));
    if (!text.empty()) std::memcpy(field.get(), text.data(), text.size());
    const int32_t lead = r.Int(-1, 3), trail = r.Int(-1, 3), group = r.Int(0, 4);
    const ErrorCode g =
        FMTGroupDigits(field.get(), static_cast<int32_t>(text.size()), capacity, lead, trail, group, '.');
    // A refusal leaves the original text in place.
    if (g == kBad) {
      EXPECT_EQ(std::memcmp(field.get(), text.data(), text.size()), 0);
    } else {
      const int32_t n = static_cast<int32_t>(text.size());
      const int32_t middle = n - lead - trail;
      ASSERT_GE(g, 0);
      EXPECT_LE(g, capacity);
      // The expected length adds one separator per full group of the middle part. For example,
      // n=7, lead=1, trail=0, group=3 gives middle 6 and 7 + 5/3 = 8; when the middle is empty,
      // nothing is added.
      EXPECT_EQ(g, middle > 0 ? n + (middle - 1) / group : n);
    }

    // Value -> text -> value.
    const int32_t value = static_cast<int32_t>(r.Word());
    // Half the radixes are -10, and only those are read back with FMTTextToLong; the others are
    // ±2..16.
    const int32_t radix = r.Chance(50) ? -10 : r.Int(2, 16) * (r.Chance(50) ? -1 : 1);
    // The size can be 0, so even an empty buffer is tried.
    const int32_t size = r.Int(0, FMT_LONG_TEXT_SIZE);
    Block out(static_cast<size_t>(size));
    const ErrorCode n = FMTLongToText(out.get(), size, value, radix, r.Int(0, 31));
    // Success must leave room for the NUL, so n < size; with size 0 only kBad passes.
    ASSERT_TRUE(n == kBad || (n >= 0 && n < size)) << n;
    if (n >= 0) {
      EXPECT_EQ(out.get()[n], '\0');
      if (radix == -10) {
        EXPECT_EQ(FMTTextToLong(out.get(), n), value) << out.get();
      }
    }
  }
}

// --- Bin and Fixed text ---

TEST_F(ParsersRobustness, BinTextRoundTripsWhatItParsed) {
  Random r(303);
  for (int i = 0; i < 3000; ++i) {
    // The value width in bytes is 1..40.
    const int32_t n = r.Int(1, 40);
    const std::string text = r.Text(60, r.Chance(70) ? "0123456789-" : kNumberish);
    Block in(text, false);
    Block value(static_cast<size_t>(n));
    SCOPED_TRACE(::testing::Message() << "n " << n << " text \"" << text << "\"");
    // The test expects every text to be accepted, including overlong or garbled ones.
    ASSERT_EQ(BNFromText(n, in.get(), static_cast<int32_t>(text.size()), value.get(), nullptr), 0);

    char full[200];
    // A 200-byte buffer, large enough that the full text of the value is expected to fit.
    const ErrorCode len = BNToText(n, value.get(), full, sizeof full, nullptr);
    ASSERT_TRUE(len > 0 && len < static_cast<int32_t>(sizeof full)) << len;
    // Zero-filled so the compare after the second parse sees only what BNFromText wrote.
    Block again(static_cast<size_t>(n), 0);
    ASSERT_EQ(BNFromText(n, full, len, again.get(), nullptr), 0);
    EXPECT_EQ(again.str(), value.str()) << full;

    // Into a buffer of its own size: the text or the overflow mark, never past it.
    const int32_t size = r.Int(1, len + 2);
    Block out(static_cast<size_t>(size));
    const bool lone = size == 1 && full[0] == '-'; // a lone '*', no NUL
    // The return is the full length whether or not it fit, except for a negative value in a
    // one-byte buffer.
    EXPECT_EQ(BNToText(n, value.get(), out.get(), size, nullptr), lone ? 1 : len);
    if (len < size) {
      EXPECT_EQ(std::string(out.get()), std::string(full));
    } else if (size > 1 || full[0] != '-') {
      EXPECT_EQ(out.get()[size - 1], '\0');
    }
  }
}

TEST_F(ParsersRobustness, FixedTextRoundTripsWhatItParsed) {
  Random r(404);
  for (int i = 0; i < 3000; ++i) {
    const int32_t n = r.Int(1, DEC_MAX_WIDTH);
    // The scale runs from -1 to 16. With -1 only the upper bound is checked, and the round trip
    // passes -1 and expects the scale back from the text.
    const int32_t scale = r.Int(-1, 16);
    const int32_t mode = r.Int(0, 3);
    const std::string text = r.Text(50, r.Chance(70) ? "0123456789-,." : kNumberish);
    Block in(text, false);
    Block value(static_cast<size_t>(n), '#');
    SCOPED_TRACE(::testing::Message() << "n " << n << " scale " << scale << " text \"" << text << "\"");
    const ErrorCode e = DECFromText(n, scale, mode, in.get(), static_cast<int32_t>(text.size()), value.get());
    // A scale beyond DEC_MAX_SCALE must be refused before anything is written.
    if (scale > DEC_MAX_SCALE) {
      EXPECT_EQ(e, kBad);
      EXPECT_EQ(value.str(), std::string(static_cast<size_t>(n), '#'));
      continue;
    }
    ASSERT_EQ(e, 0);
    ASSERT_LE(DECGetScale(value.get()), DEC_MAX_SCALE);
    if (scale >= 0) {
      EXPECT_EQ(DECGetScale(value.get()), scale);
    }

    char full[128];
    const ErrorCode len = DECToText(n, value.get(), full, sizeof full);
    ASSERT_TRUE(len > 0 && len < static_cast<int32_t>(sizeof full)) << len;
    Block again(static_cast<size_t>(n), 0);
    // The round trip must give back both the value and its scale.
    ASSERT_EQ(DECFromText(n, -1, DEC_TRUNCATE, full, len, again.get()), 0);
    EXPECT_EQ(DECCompare(n, again.get(), value.get()), 0) << full;
    EXPECT_EQ(DECGetScale(again.get()), DECGetScale(value.get())) << full;

    const int32_t size = r.Int(1, len + 2);
    Block out(static_cast<size_t>(size));
    // As for Bin: the full length is returned however small the buffer is, except for a negative
    // value in a one-byte buffer.
    EXPECT_EQ(DECToText(n, value.get(), out.get(), size), size == 1 && full[0] == '-' ? 1 : len);
    if (len < size) {
      EXPECT_EQ(std::string(out.get()), std::string(full));
    }
  }
}

// --- Field conversion from text ---

FieldRef RefOf(Block &b, uint16_t type) {
  // The field length is the Block size without any NUL, so text fields end exactly at their last
  // byte.
  return FieldRef{reinterpret_cast<uintptr_t>(b.get()), static_cast<uint32_t>(b.size), type, 0};
}

TEST_F(ParsersRobustness, TextIntoFieldsConvertsOrLeavesTheFieldAlone) {
  Random r(505);
  const uint16_t kTypes[] = {FLD_TEXT, FLD_INTEGER, FLD_DATE, FLD_TIME, FLD_RAW, FLD_BINARY, FLD_DECIMAL};
  // Two-digit years are read within this hundred-year window, so only days inside it are expected
  // to come back the same.
  const DayNumber windowStart = DTMakeDay(1932, 1, 1), windowEnd = DTMakeDay(2031, 12, 31);
  for (int i = 0; i < 4000; ++i) {
    const uint16_t type = kTypes[r.Int(0, 6)];
    // Sixty percent of the texts have no stray bytes.
    std::string text = r.Text(24, r.Chance(50) ? "0123456789 " : "0123456789-/:., ", false, r.Chance(60) ? 0 : 15);
    if ((type == FLD_DATE || type == FLD_TIME) && r.Chance(70)) {
      // Near the shapes these read: two-digit groups, maybe separated, maybe blank-padded.
      text = r.Text(2, kDigits, false, 0) + r.Text(1, "/-:", false, 0) + r.Text(2, kDigits, false, 0) +
             r.Text(1, "/-:", false, 0) + r.Text(4, kDigits, false, 0) + r.Text(3, " ", false, 0);
    }
    // Dates are 2-byte fields and times 4-byte fields, matching the memcpy reads below; other
    // widths are random.
    const int32_t width = type == FLD_DATE ? 2 : type == FLD_TIME ? 4 : r.Int(1, type == FLD_DECIMAL ? 24 : 70);
    Block in(text, false);
    Block field(static_cast<size_t>(width));
    SCOPED_TRACE(::testing::Message() << "text \"" << text << "\" to type " << type << " width " << width);
    const FieldRef src = RefOf(in, FLD_TEXT), dst = RefOf(field, type);
    const ErrorCode e = FLDConvert(&src, &dst);
    if (e < 0) {
      // A refused conversion must leave the destination all '#'.
      EXPECT_EQ(field.str(), std::string(static_cast<size_t>(width), '#'));
      continue;
    }
    // Text and raw fields are checked only for refusal; no round trip is made for them.
    if (type == FLD_TEXT || type == FLD_RAW) continue;

    // The value back to text and in again gives the same value.
    Block shown(type == FLD_DATE || type == FLD_TIME ? 8 : 80);
    const FieldRef value = RefOf(field, type), textRef = RefOf(shown, FLD_TEXT);
    if (type == FLD_BINARY) continue; // binary has no text of its own to come back from
    if (type == FLD_DATE) {
      DayNumber d;
      std::memcpy(&d, field.get(), 2);
      if (d < windowStart || d > windowEnd) continue; // two-digit years come back windowed
    }
    if (type == FLD_TIME) {
      TimeOfDay t;
      std::memcpy(&t, field.get(), 4);
      // No-time and times of a hundred hours or more are skipped, since hours print modulo 100.
      if (t == DT_NO_TIME || t >= 100u * 3600u * 1000u) continue;
    }
    ASSERT_GE(FLDConvert(&value, &textRef), 0);
    Block again(static_cast<size_t>(width), 0);
    const FieldRef back = RefOf(again, type);
    const FieldRef fromText = RefOf(shown, FLD_TEXT);
    ASSERT_GE(FLDConvert(&fromText, &back), 0) << shown.str();
    if (type == FLD_DECIMAL) {
      // Decimals are compared by value; the other types must match byte for byte.
      EXPECT_EQ(DECCompare(width, again.get(), field.get()), 0) << shown.str();
    } else {
      EXPECT_EQ(again.str(), field.str()) << shown.str();
    }
  }
}

// --- Field paths over random layouts ---

struct RandomTable {
  std::vector<FieldDescriptor> fields;
  uint16_t recordLength = 0;
};

RandomTable MakeTable(Random &r) {
  RandomTable t;
  // Most lengths are small, so fields often fit; one case in ten takes any 16-bit value.
  t.recordLength = static_cast<uint16_t>(r.Chance(90) ? r.Int(0, 120) : r.Int(0, 65535));
  const int32_t count = r.Int(0, 10);
  // Only four tags, so any table of more than four fields repeats a tag, and lookups by tag meet
  // duplicates.
  static const uint32_t kTags[] = {0x41414141, 0x42424242, 0x43434343, 0x44444444};
  for (int32_t k = 0; k < count; ++k) {
    FieldDescriptor d{};
    d.tag = kTags[r.Int(0, 3)];
    // A fifth of the types carry FLD_GROUP with a low value in 0..4; the rest are plain 0..11.
    d.type = r.Chance(20) ? static_cast<uint16_t>(FLD_GROUP | r.Int(0, 4)) : static_cast<uint16_t>(r.Int(0, 11));
    d.length = static_cast<uint16_t>(r.Chance(90) ? r.Int(0, 16) : r.Int(0, 65535));
    d.offset = static_cast<uint16_t>(r.Chance(90) ? r.Int(0, 100) : r.Int(0, 65535));
    d.count = static_cast<uint16_t>(r.Chance(90) ? r.Int(0, 5) : r.Int(0, 65535));
    t.fields.push_back(d);
  }
  return t;
}

struct WalkBounds {
  uintptr_t start, end;
  bool inside = true;
};

// Records any visit whose field runs before the record or past its end, and returns 0 for every
// visit instead of stopping on the first bad one.
int32_t CheckVisit(FieldVisit *visit, void *arg) {
  auto *b = static_cast<WalkBounds *>(arg);
  const uintptr_t a = visit->address;
  if (a < b->start || a + visit->descriptor->length > b->end) b->inside = false;
  return 0;
}

TEST_F(ParsersRobustness, FieldPathsStayInsideTheRecordsTheyWereChecked) {
  Random r(606);
  for (int i = 0; i < 3000; ++i) {
    RandomTable t = MakeTable(r);
    // The descriptors sit in a heap block of exactly their size, so reading one past the last is
    // caught.
    Block descriptors(t.fields.size() * sizeof(FieldDescriptor));
    if (!t.fields.empty()) std::memcpy(descriptors.get(), t.fields.data(), descriptors.size);
    Block record(t.recordLength, '\x5A');
    FieldTable table{static_cast<uint16_t>(t.fields.size()), t.recordLength,
                     reinterpret_cast<FieldDescriptor *>(descriptors.get()), record.bytes()};
    SCOPED_TRACE(::testing::Message() << "case " << i);

    // The flip walker measures first: refused means untouched, twice means as before.
    const std::string original = record.str();
    // Flipping twice must restore the record, and a refusal must leave it untouched; either way
    // the record must match the copy taken above.
    const ErrorCode f = FLIPFields(table.count, record.bytes(), t.recordLength, table.descriptors, FLIP_NUMBERS);
    ASSERT_TRUE(f == 0 || f == kSize) << f;
    if (f == 0) {
      ASSERT_EQ(FLIPFields(table.count, record.bytes(), t.recordLength, table.descriptors, FLIP_NUMBERS), 0);
    }
    EXPECT_EQ(record.str(), original);

    const ErrorCode check = FLDCheckTable(&table);
    ASSERT_TRUE(check == 0 || check == kSize) << check;
    // When the table check passes, the flip must have passed too; when it fails, any result of the
    // flip is allowed.
    EXPECT_EQ(f, check == 0 ? 0 : f); // what the table check accepts, the flip accepts
    if (check != 0) continue;

    const uintptr_t start = reinterpret_cast<uintptr_t>(record.get());
    WalkBounds bounds{start, start + t.recordLength};
    EXPECT_EQ(FLDWalkFields(&table, 0, CheckVisit, &bounds), 0);
    EXPECT_TRUE(bounds.inside);
    EXPECT_EQ(FLDClearRecord(&table), 0);

    for (int p = 0; p < 8; ++p) {
      FieldPath path{};
      // One more word than the path holds is allowed, to try a count past the array.
      path.count = r.Int(0, FLD_PATH_WORDS + 1);
      for (int32_t w = 0; w < FLD_PATH_WORDS; ++w) {
        // Half the words are small positions or indexes, three tenths are tags from this table, a
        // tenth use FLD_INDEX_VAR and a tenth are random. With no fields, the tag choices fall
        // through to FLD_INDEX_VAR.
        const int32_t kind = r.Int(0, 9);
        if (kind < 5) {
          path.words[w] = static_cast<uint32_t>(r.Int(0, 6)); // a position or an index
        } else if (kind < 8 && !t.fields.empty()) {
          path.words[w] = t.fields[static_cast<size_t>(r.Int(0, static_cast<int32_t>(t.fields.size()) - 1))].tag;
        } else if (kind < 9) {
          path.words[w] = FLD_INDEX_VAR + static_cast<uint32_t>(r.Int(0, 80));
        } else {
          path.words[w] = r.Word();
        }
      }
      FieldDescriptor out{};
      const ErrorCode e = FLDResolvePath(&table, &path, &out);
      ASSERT_TRUE(e > 0 || e == NV3_ERR_GEN_NO_FIELD || e == NV3_ERR_GEN_BAD_INDEX || e == kBad || e == kSize) << e;
      if (e > 0) {
        EXPECT_LE(e, table.count);
        // A resolved field must end within the record, and its index must be at most the table's
        // field count.
        EXPECT_LE(static_cast<uint32_t>(out.offset) + out.length, t.recordLength);
      }
      FieldRef ref{};
      // A reference that resolves must lie within the record's bytes.
      if (FLDRefByPath(&ref, &table, &path, 0) == 0) {
        EXPECT_GE(ref.address, start);
        EXPECT_LE(ref.address + ref.length, start + t.recordLength);
      }
    }
  }
}

// --- printf formats ---

// Arguments enough for any format the generator makes: at most five '%',
// each taking at most a width, a precision and a value.
struct Args {
  int32_t v[16];
};

// Passes all sixteen ints every time; the format consumes only as many as it names.
ErrorCode FormatInto(char *buffer, int32_t maximum, const char *format, const Args &a) {
  return STRFormat(buffer, maximum, format, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4], a.v[5], a.v[6], a.v[7], a.v[8],
                   a.v[9], a.v[10], a.v[11], a.v[12], a.v[13], a.v[14], a.v[15]);
}

// Wraps the variadic arguments in a va_list for PFFormat.
ErrorCode FormatV(PFSink sink, void *target, int32_t limit, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const ErrorCode e = PFFormat(sink, target, limit, format, args);
  va_end(args);
  return e;
}

ErrorCode FormatSink(PFSink sink, void *target, int32_t limit, const char *format, const Args &a) {
  return FormatV(sink, target, limit, format, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4], a.v[5], a.v[6], a.v[7], a.v[8],
                 a.v[9], a.v[10], a.v[11], a.v[12], a.v[13], a.v[14], a.v[15]);
}

struct Collected {
  std::string text;
  // SIZE_MAX means the sink never asks to stop.
  size_t stopAt = SIZE_MAX;
};

// Returns 1 once the collected text reaches stopAt; 0 lets formatting go on.
int32_t Collect(void *context, char c) {
  auto *s = static_cast<Collected *>(context);
  s->text.push_back(c);
  return s->text.size() >= s->stopAt ? 1 : 0;
}

// Passes the va_list by address, so any '*' the spec holds takes its width or precision from the
// arguments given here.
const char *ParseOne(const char *percent, PrintfSpec *spec, ...) {
  va_list args;
  va_start(args, spec);
  const char *end = PFParseSpec(percent, &args, spec);
  va_end(args);
  return end;
}

std::string RandomFormat(Random &r) {
  std::string f;
  const int32_t conversions = r.Int(0, 5);
  for (int32_t k = 0; k < conversions; ++k) {
    f += r.Text(4, "abc \t\\:-0123456789");
    for (char &c : f)
      if (c == '%') c = '!';
    f += '%';
    const int32_t flags = r.Int(0, 3);
    for (int32_t j = 0; j < flags; ++j)
      f += "-0+ #"[r.Int(0, 4)];
    // Widths and precisions are mostly up to 40, sometimes up to 999, and a third of the time
    // taken from an argument with '*'.
    if (r.Chance(40)) f += r.Chance(30) ? std::string("*") : std::to_string(r.Int(0, r.Chance(80) ? 40 : 999));
    if (r.Chance(30)) f += '.' + (r.Chance(30) ? std::string("*") : std::to_string(r.Int(0, r.Chance(80) ? 40 : 999)));
    if (r.Chance(20)) f += "hlL"[r.Int(0, 2)];
    // The last conversion is left without its letter one time in ten, so the format can end in the
    // middle of a spec.
    if (k + 1 < conversions || r.Chance(90)) f += "diuoxXc%DTRtqz"[r.Int(0, 13)];
  }
  return f;
}

TEST_F(ParsersRobustness, PrintfFormatsStayInTheirOutputs) {
  Random r(707);
  for (int i = 0; i < 3000; ++i) {
    const std::string format = RandomFormat(r);
    Block fmt(format, true);
    Args a{};
    for (int32_t &v : a.v)
      v = r.Chance(60) ? r.Int(-3, 60) : static_cast<int32_t>(r.Word());
    SCOPED_TRACE(::testing::Message() << "format \"" << format << "\"");

    // The whole output, unbounded, through a sink.
    Collected all;
    // A limit of -1 with a sink gives the unbounded output that the later prefixes are compared
    // with.
    const ErrorCode total = FormatSink(Collect, &all, -1, fmt.get(), a);
    ASSERT_GE(total, 0);
    ASSERT_EQ(static_cast<size_t>(total), all.text.size());

    // A bounded buffer holds its prefix and a NUL right after it.
    const int32_t maximum = r.Int(1, 48);
    // One byte beyond the maximum, so the NUL after a full prefix still lands inside the block.
    Block buffer(static_cast<size_t>(maximum) + 1);
    const ErrorCode n = FormatInto(buffer.get(), maximum, fmt.get(), a);
    ASSERT_TRUE(n >= 0 && n <= maximum) << n;
    EXPECT_EQ(n, std::min(total, maximum));
    EXPECT_EQ(buffer.get()[n], '\0');
    EXPECT_EQ(std::string(buffer.get(), static_cast<size_t>(n)), all.text.substr(0, static_cast<size_t>(n)));

    // A raw buffer of exactly the limit, no NUL.
    const int32_t limit = r.Int(0, 24);
    Block raw(static_cast<size_t>(limit));
    // With no sink, the target is a raw buffer of exactly `limit` bytes, which may be 0; only the
    // first m bytes are compared.
    const ErrorCode m = FormatSink(nullptr, raw.get(), limit, fmt.get(), a);
    ASSERT_TRUE(m >= 0 && m <= limit) << m;
    EXPECT_EQ(raw.str().substr(0, static_cast<size_t>(m)), all.text.substr(0, static_cast<size_t>(m)));

    // A sink that stops early is given no more characters.
    Collected some;
    some.stopAt = static_cast<size_t>(r.Int(1, 30));
    const ErrorCode s = FormatSink(Collect, &some, -1, fmt.get(), a);
    // The count returned must match the characters the sink took, and no more than stopAt are
    // taken.
    EXPECT_EQ(static_cast<size_t>(s), some.text.size());
    EXPECT_LE(some.text.size(), some.stopAt);

    // One conversion parsed on its own never ends past the NUL.
    const std::string one = "%" + r.Text(8, "-0+ #*.123456789hlLdxRq");
    Block spec(one, true);
    PrintfSpec parsed{};
    const char *end = ParseOne(spec.get(), &parsed, 5, 7, 9);
    EXPECT_GE(end, spec.get() + 1);
    // The parse must not go past the NUL: it stops somewhere from just after the '%' to the
    // terminator.
    EXPECT_LE(end, spec.get() + std::strlen(spec.get()));
  }
}

// --- File paths ---

bool SameSpec(const FAFileSpec &a, const FAFileSpec &b) {
  return a.drive == b.drive && std::strcmp(a.folder, b.folder) == 0 && std::strcmp(a.name, b.name) == 0;
}

// True when a NUL lies within the field, so strlen and strcmp on it stay inside.
bool SoundText(const char *text, size_t size) { return strnlen(text, size) < size; }

TEST_F(ParsersRobustness, PathsSplitIntoSpecsThatJoinBackToThem) {
  Random r(808);
  for (int i = 0; i < 3000; ++i) {
    // Paths are mostly short, sometimes 340 characters, and one in ten may hold NUL bytes.
    std::string path = r.Text(r.Chance(80) ? 40 : 340, "ab.C:\\\\x_", r.Chance(10));
    // Nearly a third begin with a drive prefix.
    if (r.Chance(30) && path.size() >= 2) path.replace(0, 2, "D:");
    const bool terminated = r.Chance(30);
    Block in(path, terminated);
    // In this family -2 stands for a NUL-terminated path.
    const int32_t length = terminated ? -2 : static_cast<int32_t>(path.size());
    SCOPED_TRACE(::testing::Message() << "path \"" << path << "\" length " << length);

    FAFileSpec spec;
    FAInitSpec(&spec);
    const FAFileSpec before = spec;
    const ErrorCode e = FAPathToSpec(&spec, in.get(), length, r.Int(0, 1));
    ASSERT_TRUE(e == 0 || e == kBad) << e;
    if (e != 0) {
      EXPECT_TRUE(SameSpec(spec, before));
      continue;
    }
    ASSERT_TRUE(SoundText(spec.folder, sizeof spec.folder) && SoundText(spec.name, sizeof spec.name));
    const size_t folderLen = std::strlen(spec.folder);
    // A parsed folder is empty or ends in a backslash, and the name has none.
    EXPECT_TRUE(folderLen == 0 || spec.folder[folderLen - 1] == '\\');
    EXPECT_EQ(std::strchr(spec.name, '\\'), nullptr);

    // Spec -> path -> spec, into a buffer of exactly its size.
    char whole[FA_FOLDER_SIZE + FA_NAME_SIZE + 4];
    const ErrorCode len = FASpecToPath(&spec, whole, sizeof whole, 0);
    ASSERT_TRUE(len >= 0 && len < static_cast<int32_t>(sizeof whole)) << len;
    Block joined(std::string(whole, static_cast<size_t>(len)), false);
    // Starting from spec keeps a drive that the joined path may not show, so the comparison is
    // fair.
    FAFileSpec again = spec; // a drive the path does not show stays
    // The joined path is parsed from a block of exactly its length with no NUL after it.
    ASSERT_EQ(FAPathToSpec(&again, joined.get(), len, 0), 0) << whole;
    EXPECT_TRUE(SameSpec(again, spec)) << whole;

    const int32_t size = r.Int(1, len + 2);
    Block cut(static_cast<size_t>(size));
    // The flags are drawn from 0..7; a buffer that is too short must still get a NUL within it.
    const ErrorCode c = FASpecToPath(&spec, cut.get(), size, static_cast<uint32_t>(r.Int(0, 7)));
    ASSERT_TRUE(c >= 0 && c < size) << c;
    EXPECT_EQ(cut.get()[c], '\0');

    // The in-place helpers keep to the spec's fields.
    FAFileSpec resolved = spec, container{};
    int32_t isFolder = -1, wasEmpty = -1;
    // The last argument is drawn from 0..3. On success both text fields must stay terminated and
    // isFolder must be set to 0 or 1.
    const ErrorCode res = FAResolveSpecEx(&resolved, &container, &isFolder, &wasEmpty, r.Int(0, 3));
    ASSERT_TRUE(res == 0 || res == kBad) << res;
    if (res == 0) {
      EXPECT_TRUE(SoundText(resolved.folder, sizeof resolved.folder) && SoundText(resolved.name, sizeof resolved.name));
      EXPECT_TRUE(isFolder == 0 || isFolder == 1);
    }
    Block prefix(r.Text(8, "pq"), true), suffix(r.Text(8, ".x"), true);
    FAFileSpec decorated = spec;
    const ErrorCode dec = FADecorateName(&decorated, prefix.get(), suffix.get());
    // The test accepts -1, or a name length that fits FA_NAME_SIZE with room for its NUL.
    ASSERT_TRUE(dec == -1 || (dec >= 0 && dec < FA_NAME_SIZE)) << dec;
    EXPECT_TRUE(SoundText(decorated.name, sizeof decorated.name));

    Block trimmed(path, true);
    // strlen, because a path with NULs is trimmed only up to its first NUL; the size passed counts
    // that NUL.
    const int32_t full = static_cast<int32_t>(std::strlen(trimmed.get()));
    const int32_t t = FATrimBackslashes(trimmed.get(), full + 1, r.Int(0, 1));
    ASSERT_TRUE(t == kBad || (t >= 0 && t <= full)) << t;
    Block stripped(path, false);
    const int32_t st = FAStripTrailingBackslash(stripped.get(), static_cast<int32_t>(path.size()));
    // A counted path loses at most one trailing backslash.
    EXPECT_TRUE(st == static_cast<int32_t>(path.size()) || st + 1 == static_cast<int32_t>(path.size()));
    std::string pascal = path.substr(0, 255);
    // The Pascal form has a length byte and then at most 255 characters; -1 selects it.
    pascal.insert(pascal.begin(), static_cast<char>(pascal.size()));
    Block pstring(pascal, false);
    const int32_t sp = FAStripTrailingBackslash(pstring.get(), -1);
    EXPECT_TRUE(sp >= 0 && sp <= static_cast<int32_t>(pascal.size()) - 1);
  }
}

// --- FourCC text and Pascal strings ---

TEST_F(ParsersRobustness, FourCCAndPascalStringsKeepToTheirBytes) {
  Random r(909);
  for (int i = 0; i < 4000; ++i) {
    const std::string text = r.Text(r.Chance(80) ? 8 : 300, "ABCDabcd 0.", r.Chance(20));
    const uint32_t flags = static_cast<uint32_t>(r.Int(0, 7));
    SCOPED_TRACE(::testing::Message() << "case " << i << " length " << text.size());

    // Counted, NUL-terminated (0 and -2) and Pascal forms.
    const int32_t counted = std::min<int32_t>(static_cast<int32_t>(text.size()), 4);
    Block exact(text.substr(0, static_cast<size_t>(counted)), counted == 0); // length 0 reads up to a NUL
    const uint32_t code = STRTextToFourCC(exact.get(), counted, flags);
    Block terminated(text, true);
    // The terminated text is read with 0 or -2 and the Pascal copy with -1, to check reads only;
    // their results are not compared.
    STRTextToFourCC(terminated.get(), r.Chance(50) ? 0 : -2, flags);
    std::string pascal = text.substr(0, 255);
    pascal.insert(pascal.begin(), static_cast<char>(pascal.size()));
    Block pstring(pascal, false);
    STRTextToFourCC(pstring.get(), -1, flags);

    // Four characters without a zero byte come back as they went in.
    Block four(5);
    const int32_t shown = STRFourCCToText(code, four.get(), 0);
    ASSERT_TRUE(shown >= 0 && shown <= 4);
    // Only four counted characters with no zero byte must print back unchanged.
    if (counted == 4 && std::memchr(text.data(), 0, 4) == nullptr) {
      EXPECT_EQ(shown, 4);
      EXPECT_EQ(std::string(four.get(), 4), text.substr(0, 4));
    }
    Block noNul(4);
    // A four-byte buffer with no room for a NUL; flag bits 2 and 4 are passed through from the
    // random flags.
    EXPECT_LE(STRFourCCToText(code, noNul.get(), STR_FOURCC_NO_NUL | (flags & 6u)), 4);

    // Pascal strings: never beyond 256 bytes, the round trip for what fits.
    const size_t cLength = std::strlen(terminated.get());
    Block made(256);
    // The 256 bytes are a length byte and up to 255 characters, so longer C text is expected to be
    // cut to 255.
    const int32_t plen = STRCToPascal(made.bytes(), terminated.get());
    ASSERT_EQ(plen, static_cast<int32_t>(std::min<size_t>(cLength, 255)));
    Block back(256);
    // The result must equal the Pascal length byte, and the copied characters must match.
    ASSERT_EQ(STRPascalToC(back.get(), pstring.bytes()), static_cast<uint8_t>(pascal[0]));
    EXPECT_EQ(std::memcmp(back.get(), pascal.data() + 1, static_cast<uint8_t>(pascal[0])), 0);
    Block inPlace(text, true);
    STRCToPascalInPlace(inPlace.get());
    Block pInPlace(pascal, false);
    STRPascalToCInPlace(pInPlace.bytes());
    EXPECT_EQ(std::memcmp(pInPlace.get(), pascal.data() + 1, static_cast<uint8_t>(pascal[0])), 0);
    Block copy(256);
    STRCopyPascal(copy.bytes(), pstring.bytes());

    const int32_t n = r.Int(-1, 24);
    // With -1 the field gets room for the whole C text and its NUL; otherwise exactly n bytes,
    // which may be 0.
    Block field(static_cast<size_t>(n < 0 ? cLength + 1 : static_cast<size_t>(n)));
    const int32_t fit = STRFitString(field.get(), terminated.get(), n, static_cast<uint32_t>(r.Int(0, 0x1FF)));
    // The result is at most the field's byte count.
    EXPECT_TRUE(fit >= 0 && static_cast<size_t>(fit) <= field.size) << fit;
  }
}

// --- Line ends and character sets ---

TEST_F(ParsersRobustness, LineEndConversionWritesWhatItMeasured) {
  Random r(1010);
  // The sets include 0 and combinations of two line ends, along with the single forms.
  const uint32_t kFrom[] = {0, TXT_FROM_LF, TXT_FROM_CR, TXT_FROM_CRLF, TXT_FROM_CR | TXT_FROM_CRLF};
  const uint32_t kTo[] = {0, TXT_TO_LF, TXT_TO_CR, TXT_TO_CRLF, TXT_TO_LF | TXT_TO_CRLF};
  for (int i = 0; i < 4000; ++i) {
    // Mostly short texts, rich in CR and LF pairs, with two high bytes and sometimes NULs.
    const std::string text = r.Text(r.Chance(90) ? 40 : 400, "ab\r\n\r\n\xE8\x8F", r.Chance(20));
    const int32_t form = r.Int(0, 2); // a count, NUL-terminated, Pascal
    std::string stored = text;
    if (form == 2) {
      stored = text.substr(0, 255);
      stored.insert(stored.begin(), static_cast<char>(stored.size()));
    }
    Block in(stored, form == 1);
    // Form 0 passes the count, form 1 passes -2 for NUL-terminated and form 2 passes -1 for
    // Pascal.
    const int32_t length = form == 0 ? static_cast<int32_t>(text.size()) : form == 1 ? -2 : -1;
    const uint32_t flags = kFrom[r.Int(0, 4)] | kTo[r.Int(0, 4)] | (r.Chance(30) ? TXT_APPEND_NUL : 0u) |
                           (r.Chance(50) ? TXT_KEEP_CHARSET : 0u);
    SCOPED_TRACE(::testing::Message() << "case " << i << " flags " << flags << " length " << length);

    // A null destination only measures; the second call must write exactly that many bytes into a
    // block of that size.
    const ErrorCode measured = TXTConvert(nullptr, in.get(), length, flags);
    ASSERT_GE(measured, 0);
    Block out(static_cast<size_t>(measured));
    const ErrorCode written = TXTConvert(out.get(), in.get(), length, flags);
    ASSERT_EQ(written, measured);
    if ((flags & TXT_APPEND_NUL) && written > 0) {
      EXPECT_EQ(out.get()[written - 1], '\0');
    }

    // In place, when the text does not grow.
    if (measured <= static_cast<int32_t>(in.size) && form != 2) {
      Block same(stored, form == 1);
      EXPECT_EQ(TXTConvert(same.get(), same.get(), length, flags), measured);
      EXPECT_EQ(std::memcmp(same.get(), out.get(), static_cast<size_t>(measured)), 0);
    }

    // LF -> CRLF -> LF gives the text back when it held no CR.
    const std::string plain = text.substr(0, form == 1 ? std::strlen(text.c_str())
                                                       : std::min<size_t>(text.size(), form == 2 ? 255 : text.size()));
    if (plain.find('\r') == std::string::npos) {
      Block source(plain, false);
      const int32_t len = static_cast<int32_t>(plain.size());
      const ErrorCode grown = TXTConvert(nullptr, source.get(), len, TXT_FROM_LF | TXT_TO_CRLF);
      Block crlf(static_cast<size_t>(grown));
      ASSERT_EQ(TXTConvert(crlf.get(), source.get(), len, TXT_FROM_LF | TXT_TO_CRLF), grown);
      Block lf(static_cast<size_t>(len));
      ASSERT_EQ(TXTConvert(lf.get(), crlf.get(), grown, TXT_FROM_CRLF | TXT_TO_LF), len);
      EXPECT_EQ(lf.str(), plain);
    }

    // The table turns in place over exactly their bytes.
    Block turned(stored, form == 1);
    // Turns the bytes in place, with the same length convention as TXTConvert, so any read past
    // them shows up.
    if (r.Chance(50))
      CSWinToMac(turned.get(), length);
    else
      CSMacToWin(turned.get(), length);
  }
}

// --- Layout images ---

// A stored image damaged at random: bytes, words set to edge values, cut or lengthened.
std::string DamagedImage(Random &r) {
  // The MainImage argument is drawn at random; a fifth of the cases then replace the image with up
  // to 300 random bytes.
  std::vector<uint8_t> image = extimage::MainImage(r.Chance(50));
  if (r.Chance(20)) {
    const std::string noise = r.Bytes(r.Int(0, 300));
    image.assign(noise.begin(), noise.end());
    if (image.size() >= 12 && r.Chance(70)) {
      const uint32_t count = static_cast<uint32_t>(r.Int(0, 12));
      // Images of at least twelve bytes usually get a small word, from 0 to 12, written at offset
      // 4.
      std::memcpy(image.data() + 4, &count, 4);
    }
  }
  const int32_t damages = r.Int(1, 4);
  static const uint32_t kEdges[] = {0,      1,       2,          17,         18,         64,
                                    0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  // Up to four damages, stopping early once a cut leaves the image empty.
  for (int32_t k = 0; k < damages && !image.empty(); ++k) {
    const size_t at = static_cast<size_t>(r.Int(0, static_cast<int32_t>(image.size()) - 1));
    switch (r.Int(0, 3)) {
    case 0: image[at] = static_cast<uint8_t>(r.Int(0, 255)); break;
    case 1:
      if (at + 4 <= image.size()) {
        const uint32_t v = r.Chance(70) ? kEdges[r.Int(0, 11)] : static_cast<uint32_t>(r.Int(0, 400));
        std::memcpy(image.data() + at, &v, 4);
      }
      break;
    // `at` is below the size, so this always shortens the image, possibly to nothing.
    case 2: image.resize(at); break;
    // Lengthens with zero bytes, so stored counts may no longer match the byte total.
    default: image.resize(image.size() + static_cast<size_t>(r.Int(1, 40)), 0); break;
    }
  }
  return std::string(image.begin(), image.end());
}

TEST_F(ParsersRobustness, DamagedExtendedLayoutsAreRefusedOrStayInside) {
  Random r(1111);
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = DamagedImage(r);
    Block image(bytes, false);
    SCOPED_TRACE(::testing::Message() << "case " << i << " size " << bytes.size());

    ExtLayout view{};
    // The image is bound in place with its exact size.
    const ErrorCode bind = FLDBindLayoutEx(&view, image.get(), image.size, nullptr);
    ASSERT_TRUE(bind == 0 || bind == kSize) << bind;
    if (bind != 0) continue;
    const ErrorCode check = FLDCheckLayoutEx(&view);
    ASSERT_TRUE(check == 0 || check == kSize) << check;

    // Finding fields measures the image itself, checked or not.
    for (int k = 0; k < 6; ++k) {
      ExtFieldDescriptor out{};
      const uint32_t first = r.Chance(60) ? static_cast<uint32_t>(r.Int(0, 7)) : extimage::Tag("ROWS");
      const uint32_t second = static_cast<uint32_t>(r.Int(0, 4));
      const uint32_t third = r.Chance(50) ? static_cast<uint32_t>(r.Int(0, 4)) : extimage::Tag("PART");
      const ErrorCode e = FLDFindFieldEx(&view, &out, first, second, third, FLD_EX_END);
      ASSERT_TRUE(e > 0 || e == kBad || e == NV3_ERR_GEN_NO_FIELD || e == kSize) << e;
      // Offsets are bounded only for checked layouts and non-group fields; unchecked finds need
      // only return one of the listed codes.
      if (e > 0 && check == 0 && !(out.type & FLD_GROUP)) {
        EXPECT_LE(static_cast<uint64_t>(out.offset) + out.length, view.recordLength);
      }
    }
    // Only checked layouts with records of at most 0x10000 bytes are cleared and flipped.
    if (check != 0 || view.recordLength > 0x10000) continue;

    // A checked layout touches its record only: cleared and flipped there and back.
    Block record(view.recordLength, '\x33');
    // The record is a block of exactly recordLength bytes, so clearing or flipping outside it is
    // caught.
    view.base = record.bytes();
    EXPECT_EQ(FLDClearLayoutEx(&view), 0);
    const std::string cleared = record.str();
    // Flipping twice must give the cleared record back, so each flip must reverse the other.
    ASSERT_EQ(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS), 0);
    ASSERT_EQ(FLIPRecordByFieldList(&view, nullptr, FLIP_NUMBERS), 0);
    EXPECT_EQ(record.str(), cleared);
    FieldRef ref{};
    if (FLDRefByTagEx(&ref, &view, static_cast<uint32_t>(r.Int(1, 6)), 0) == 0) {
      EXPECT_GE(ref.address, reinterpret_cast<uintptr_t>(record.get()));
      EXPECT_LE(ref.address + ref.length, reinterpret_cast<uintptr_t>(record.get()) + view.recordLength);
    }
  }
}

TEST_F(ParsersRobustness, FlippedImagesFlipBackOrStayAsTheyWere) {
  Random r(1212);
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = DamagedImage(r);
    Block image(bytes, false);
    const int32_t flag = r.Int(0, 1);
    SCOPED_TRACE(::testing::Message() << "case " << i << " size " << bytes.size() << " flag " << flag);
    // A refused flip must leave the image as it was, and one that succeeded must undo with the
    // opposite flag.
    const ErrorCode e = FLIPImageEx(image.get(), image.size, flag);
    ASSERT_TRUE(e == 0 || e == kSize) << e;
    if (e == 0) {
      ASSERT_EQ(FLIPImageEx(image.get(), image.size, 1 - flag), 0);
    }
    EXPECT_EQ(image.str(), bytes);

    // The short form: a table's two counts and its descriptors, in `bytes` bytes.
    const size_t room = static_cast<size_t>(r.Int(0, 6)) * sizeof(FieldDescriptor) + static_cast<size_t>(r.Int(0, 3));
    const std::string raw = r.Bytes(static_cast<int32_t>(room));
    Block descriptors(raw, false);
    const uint16_t count = static_cast<uint16_t>(r.Chance(80) ? r.Int(0, 8) : r.Int(0, 65535));
    FieldTable table{count, static_cast<uint16_t>(r.Int(0, 65535)),
                     reinterpret_cast<FieldDescriptor *>(descriptors.get()), nullptr};
    const FieldTable before = table;
    const ErrorCode t = FLIPImage(&table, room, flag);
    ASSERT_TRUE(t == 0 || t == kSize) << t;
    if (t == 0) {
      ASSERT_EQ(FLIPImage(&table, room, 1 - flag), 0);
    }
    // The counts in the table must come back unchanged, and the descriptor bytes restored.
    EXPECT_EQ(table.count, before.count);
    EXPECT_EQ(table.recordLength, before.recordLength);
    EXPECT_EQ(descriptors.str(), raw);
  }
}

} // namespace
