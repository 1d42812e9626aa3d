/*
 * Checks the value kinds and their helpers: the text a value writes into a caller's buffer, the
 * calendar and numeric conversions behind such texts, comparison, blob storage, block reuse across
 * threads, and the setter a value calls on a statement. Two tables drive parameterised tests, and
 * their entries hold factories, so the value is built inside the test that uses it.
 * RecordingStatement takes the place of a driver and keeps its calls as lines that can be
 * compared. The Oracle cases need a client library that the binding loads once per process, so a
 * global environment names it before the first test runs, and they skip if that did not happen.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "core/oci_binding.h"
#include "core/value_helpers.h"
#include "core/values.h"
#include "tests/support/recording_statement.h"
#include "tests/support/support.h"

using namespace repl;

namespace {

// Output made of this byte alone, with no terminator, would count as untouched in AsStringResult.
constexpr char kSentinel = '\x5A';

// Runs AsString into a buffer of `size` bytes inside a larger area filled with a sentinel, so that a write past
// `size` shows up. Gives the written text (up to the terminator, or `size` bytes without one) and the offset of
// the result from the buffer start.
struct AsStringResult {
  std::string text;
  // For a text that fits this equals its length; 0 means that the result still points at the
  // buffer start, which is how a refused write looks.
  ptrdiff_t end = -1;
  bool untouched = false;  // nothing written at all
  bool overran = false;    // a byte past size changed
};

// Passes on only `size` but owns 64 bytes more, so a stray write of up to 64 bytes lands in memory
// of the test and sets `overran` instead of damaging the heap. For the decimal 123.45 and size 6
// it gives the text "123.45", end 6 and no terminator.
AsStringResult RunAsString(const TValue& v, size_t size, bool safe = false) {
  std::vector<char> area(size + 64, kSentinel);
  char* end = safe ? v.SafeAsString(area.data(), size) : v.AsString(area.data(), size);
  AsStringResult r;
  r.end = end - area.data();
  r.untouched = true;
  for (size_t i = 0; i < size; ++i) r.untouched = r.untouched && area[i] == kSentinel;
  for (size_t i = size; i < area.size(); ++i) r.overran = r.overran || area[i] != kSentinel;
  // The scan stops at `size` as well as at a NUL, because a decimal that fills its buffer exactly
  // leaves no terminator. If nothing was written the text stays empty, so sentinel bytes do not
  // pass for output.
  size_t n = 0;
  while (n < size && area[n] != '\0') ++n;
  if (!r.untouched) r.text.assign(area.data(), n);
  return r;
}

// The magnitude is stored least significant byte first: 12345 is 0x3039, so val[0] becomes 0x39,
// val[1] becomes 0x30 and the rest stay 0. In the cases below sign 1 gives a positive number and 0
// a negative one, and a positive scale counts digits after the decimal point.
TSqlNumeric MakeNumeric(int8_t scale, uint8_t sign, unsigned __int128 magnitude, uint8_t precision = 38) {
  TSqlNumeric n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  for (int i = 0; i < kNumericMagnitudeBytes; ++i) {
    n.val[i] = static_cast<uint8_t>(magnitude & 0xFF);
    magnitude >>= 8;
  }
  return n;
}

// Fills the fields directly and checks no ranges, which lets a case use month 255 or the largest
// fraction to reach the widest possible text.
std::unique_ptr<TOraDateTimeValue> MakeOraDateTime(int16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s,
                                                   uint32_t fraction, const std::string& zone) {
  auto v = std::make_unique<TOraDateTimeValue>();
  v->Year = y;
  v->Month = mo;
  v->Day = d;
  v->Hour = h;
  v->Minute = mi;
  v->Second = s;
  v->Fraction = fraction;
  v->ZoneName = zone;
  return v;
}

// Runs `f` and turns a ReplException into its message, copied into a string before the exception
// object goes away. Any other exception type passes through and fails the test. `kind` is written
// only when a ReplException was caught, so it keeps its old content otherwise.
template <typename F>
std::string ErrorOf(F&& f, std::string* kind = nullptr) {
  try {
    f();
  } catch (const ReplException& e) {
    if (kind) *kind = e.Kind();
    return e.Message();
  }
  return "(no error)";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Text forms of every kind. `fits` is the smallest buffer that takes the text; one byte less writes nothing.

struct TextCase {
  // Becomes part of the GoogleTest test name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<TValuePtr()> make;
  std::string text;
  // Not always the text length plus one: some kinds demand the width of their usual full form
  // first. A lone date such as "2000-01-01" has 10 characters but needs 25 bytes. It must be at
  // least 1, since the test also tries one byte less.
  size_t fits;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ValueText : public ::testing::TestWithParam<TextCase> {};

// Tries the value with exactly enough room, with 40 bytes to spare and with one byte too few. The
// last must return the buffer start and leave every byte alone, so a caller never sees half a
// text. Decimals are not in this table because they raise when the buffer is too small.
TEST_P(ValueText, WritesTextAndTerminatorOnlyWhenTheyFit) {
  const TextCase& c = GetParam();
  TValuePtr v = c.make();
  EXPECT_EQ(v->Text(), c.text);

  AsStringResult ok = RunAsString(*v, c.fits);
  EXPECT_EQ(ok.text, c.text);
  EXPECT_EQ(ok.end, static_cast<ptrdiff_t>(c.text.size())) << "result points at the terminator";
  EXPECT_FALSE(ok.overran);

  AsStringResult roomy = RunAsString(*v, c.fits + 40);
  EXPECT_EQ(roomy.text, c.text);
  EXPECT_EQ(roomy.end, static_cast<ptrdiff_t>(c.text.size()));

  AsStringResult tight = RunAsString(*v, c.fits - 1);
  EXPECT_TRUE(tight.untouched) << "wrote into a buffer that is too small";
  EXPECT_EQ(tight.end, 0);
  EXPECT_FALSE(tight.overran);

  AsStringResult safe = RunAsString(*v, c.fits, true);
  EXPECT_EQ(safe.text, c.text);
}

// Times of day count ten-thousandths of a second: 36000000 is an hour, 600000 a minute and 10000 a
// second, so 36000000 + 600000 * 2 + 30000 + 7 reads 01:02:03.0007. The usual 25 bytes are 10 for
// the date, 1 for the space, 13 for the time and 1 for the terminator. An Oracle date-time needs
// 31 bytes plus the length of its zone, so "Europe/Berlin" makes 44, or the text length plus one
// if that is more, as with the 36 characters that need 37.
static const TextCase kTextCases[] = {
    {"Null", [] { return TValuePtr(new TNullValue); }, "<NULL>", 7},
    {"String", [] { return TValuePtr(new TStringValue("abc")); }, "abc", 4},
    {"String20", [] { return TValuePtr(new TStringValue(std::string(20, 's'))); }, std::string(20, 's'), 21},
    {"String21", [] { return TValuePtr(new TStringValue(std::string(21, 's'))); }, std::string(21, 's'), 22},
    {"Raw", [] { return TValuePtr(new TRawValue(2, "\x0A\xFF")); }, "0AFF", 5},
    {"RawAllBytes", [] { return TValuePtr(new TRawValue(3, "\x00\x7F\x80")); }, "007F80", 7},
    {"Double", [] { return TValuePtr(new TDoubleValue(1.5)); }, "1.5", 4},
    {"DoubleLarge", [] { return TValuePtr(new TDoubleValue(-1e300)); }, "-1e+300", 8},
    {"DoubleSixDigits", [] { return TValuePtr(new TDoubleValue(3.14159265)); }, "3.14159", 8},
    {"TimestampDate", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(51544, 0))); }, "2000-01-01",
     25},
    {"TimestampTime", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(0, 36000000))); },
     "01:00:00.0000", 25},
    {"TimestampBoth",
     [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(51544, 36000000 + 600000 * 2 + 30000 + 7))); },
     "2000-01-01 01:02:03.0007", 25},
    // The largest time of day is 119 hours: with a date the text is 25 characters and needs 26 bytes.
    {"Timestamp119Hours", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(51544, 4294967295u))); },
     "2000-01-01 119:18:16.7295", 26},
    {"TimestampYear10000",
     [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(2973484, 4294967295u))); },
     "10000-01-01 119:18:16.7295", 27},
    {"TimestampLargestDay", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(INT32_MAX, 1))); },
     "5881469-05-27 00:00:00.0001", 28},
    {"TimestampBefore1858", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(-1, 0))); },
     "1858-11-16", 25},
    {"TimestampYear1", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(-678575, 0))); },
     "0001-01-01", 25},
    {"BooleanTrue", [] { return TValuePtr(new TBooleanValue(1)); }, "True", 6},
    {"BooleanFalse", [] { return TValuePtr(new TBooleanValue(0)); }, "False", 6},
    {"BooleanLowByte", [] { return TValuePtr(new TBooleanValue(0x100)); }, "False", 6},
    {"Blob", [] { return TValuePtr(new TBlobValue); }, "<BLOB>", 7},
    {"Array",
     [] {
       // The text is a fixed marker; neither the bounds nor the two data bytes show in it.
       return TValuePtr(new TArrayValue(TArrayBounds{}, std::vector<uint8_t>{1, 2}));
     },
     "<ARRAY>", 8},
    {"OraDateTime", [] { return TValuePtr(MakeOraDateTime(2024, 2, 29, 13, 45, 30, 123456789, "").release()); },
     "2024-02-29 13:45:30.123456789", 31},
    {"OraDateTimeZone", [] { return TValuePtr(MakeOraDateTime(2024, 2, 29, 13, 5, 0, 0, "Europe/Berlin").release()); },
     "2024-02-29 13:05:00.0Europe/Berlin", 44},
    {"OraDateTimeWideFields",
     [] { return TValuePtr(MakeOraDateTime(-4712, 255, 255, 255, 255, 255, 4294967295u, "").release()); },
     "-4712-255-255 255:255:255.4294967295", 37},
    {"IntervalYM", [] { return TValuePtr(new TIntervalYMValue(3, 4)); }, "0003-04", 8},
    {"IntervalYMNegative", [] { return TValuePtr(new TIntervalYMValue(-1, -6)); }, "-001--6", 8},
    {"IntervalYMWide", [] { return TValuePtr(new TIntervalYMValue(INT32_MIN, INT32_MIN)); }, "-2147483648--2147483648",
     24},
    {"IntervalDS", [] { return TValuePtr(new TIntervalDSValue(1, 2, 3, 4, 5)); }, "1:02:03:04.5", 25},
    {"IntervalDSNineDigits", [] { return TValuePtr(new TIntervalDSValue(999999999, 23, 59, 59, 999999999)); },
     "999999999:23:59:59.999999999", 29},
    {"IntervalDSWide",
     [] { return TValuePtr(new TIntervalDSValue(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN)); },
     "-2147483648:-2147483648:-2147483648:-2147483648.-2147483648", 60},
    {"NumericNegative",
     [] {
       // Scale 2 puts the point before the last two of the digits 12345, and sign 0 adds the
       // minus: 7 characters and the terminator make 8.
       TSqlNumeric n = MakeNumeric(2, 0, 12345);
       return TValuePtr(new TNumericValue(&n));
     },
     "-123.45", 8},
    {"NumericFraction",
     [] {
       TSqlNumeric n = MakeNumeric(2, 1, 5);
       return TValuePtr(new TNumericValue(&n));
     },
     "0.05", 5},
    {"NumericLargest",
     [] {
       // All 128 bits set is 2^128 - 1, the largest magnitude: 39 digits, so 40 bytes with the
       // terminator.
       TSqlNumeric n = MakeNumeric(0, 1, ~static_cast<unsigned __int128>(0));
       return TValuePtr(new TNumericValue(&n));
     },
     "340282366920938463463374607431768211455", 40},
};

INSTANTIATE_TEST_SUITE_P(AllKinds, ValueText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// AsString returns the position of its terminator, so a caller can overwrite it with a separator
// and go on. "<NULL>" ends at offset 6, the comma takes that byte, and "Smith" starts at 7 with 57
// of the 64 bytes left.
TEST(ValueTextEdges, RowDescriptionContinuesAfterNull) {
  char row[64];
  TNullValue null_value;
  TStringValue name("Smith");
  char* p = null_value.AsString(row, sizeof row);
  ASSERT_EQ(p, row + 6);
  *p++ = ',';
  p = name.AsString(p, sizeof row - static_cast<size_t>(p - row));
  EXPECT_STREQ(row, "<NULL>,Smith");
  EXPECT_EQ(*p, '\0');
}

// Both results point at the buffer start, yet the buffers differ: an empty string does not even
// write a terminator, so the caller cannot read the buffer as text, while an empty raw does write
// one and refuses a buffer of 0 bytes.
TEST(ValueTextEdges, EmptyStringWritesNothingEmptyRawOnlyTheTerminator) {
  AsStringResult s = RunAsString(TStringValue(), 10);
  EXPECT_TRUE(s.untouched);
  EXPECT_EQ(s.end, 0);
  AsStringResult r = RunAsString(TRawValue(), 1);
  EXPECT_FALSE(r.untouched);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.end, 0);
  EXPECT_TRUE(RunAsString(TRawValue(), 0).untouched);
}

// A zero day drops the date part and a zero time drops the time part, as the cases above show, so
// with both zero nothing remains to write. Midnight on 1858-11-17, which is day 0, therefore has
// no text.
TEST(ValueTextEdges, TimestampOfZeroDayAndTimeIsEmpty) {
  AsStringResult r = RunAsString(TTimestampValue(0), 30);
  EXPECT_TRUE(r.untouched);
  EXPECT_EQ(r.end, 0);
  EXPECT_EQ(TTimestampValue(0).Text(), "");
}

// The inline limit is 20 characters, not counting the terminator. Data() ends in a NUL on both
// sides of the limit, at index 20 for the short string and 21 for the long one.
TEST(ValueTextEdges, ShortStringsStayInsideTheValue) {
  TStringValue s20(std::string(20, 'x'));
  TStringValue s21(std::string(21, 'y'));
  TStringValue empty;
  EXPECT_TRUE(s20.IsInline());
  EXPECT_FALSE(s21.IsInline());
  EXPECT_TRUE(empty.IsInline());
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(s21.Data()[21], '\0');
  EXPECT_EQ(s20.Data()[20], '\0');
  // Embedded NUL bytes are part of the value.
  TStringValue with_nul(3, "a\0b");
  EXPECT_EQ(with_nul.Text(), std::string("a\0b", 3));
}

// ---------------------------------------------------------------------------------------------------------------
// Decimals and FormatDecimal

struct DecimalCase {
  // The number meant is value * 10^scale, so the scale has the opposite sign to the one in
  // TSqlNumeric: 12345 with scale -2 is 123.45. TDecimalValue takes the value first and
  // FormatDecimal the scale first, which is easy to swap.
  int64_t value;
  int scale;
  const char* text;
};

// Values and rows recycle their blocks per thread: a value dropped on another thread than the one that made it,
// and a thread that ends with blocks kept, must neither mix up texts nor lose memory (the leak checker of the
// sanitizer build watches the second).
TEST(ValueBlocks, ValuesDroppedOnAnotherThreadKeepEveryText) {
  // The text depends on `i` alone, so the checks can rebuild what each value should hold without
  // keeping a copy.
  auto text = [](int i) {
    // Lengths on both sides of the inline limit and of the pooled sizes, with multibyte text.
    return std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)) + "\xC5\xBE" + std::to_string(i);
  };
  // In the second pass this thread starts with whatever blocks it kept from the first, while the
  // maker and dropper are new threads.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<TValuePtr> made;
    // The vector has no lock: each thread is joined before another one touches it, so the joins
    // are what keeps the accesses apart.
    std::thread maker([&] {
      for (int i = 0; i < 2000; ++i) {
        // Every third value is a decimal, so blocks of different kinds are mixed when they are
        // dropped and taken again.
        if (i % 3 == 0) made.push_back(std::make_unique<TDecimalValue>(INT64_C(123456789012345678) - i, -18));
        else made.push_back(std::make_unique<TStringValue>(text(i)));
      }
    });
    maker.join();
    std::thread dropper([&] {
      for (int i = 0; i < 2000; i += 2) made[static_cast<size_t>(i)].reset();
    });
    dropper.join();
    // The blocks this thread drops now and takes again below are reused under the survivors' feet.
    for (int i = 1; i < 2000; i += 4) made[static_cast<size_t>(i)].reset();
    // Taken while the 500 survivors are still alive; a block handed out twice would overwrite one
    // of their texts, and the loop below would report it.
    std::vector<TValuePtr> again;
    for (int i = 0; i < 1000; ++i) again.push_back(std::make_unique<TStringValue>(text(i + 7)));
    for (int i = 0; i < 2000; ++i) {
      const TValuePtr& v = made[static_cast<size_t>(i)];
      // The dropper cleared the even positions and this thread 1, 5, 9 and so on, so 3, 7, 11 and
      // so on survive. Of those the multiples of three are decimals: position 3 must read
      // 0.123456789012345675.
      if (i % 2 == 0 || i % 4 == 1) {
        EXPECT_EQ(v, nullptr);
      } else if (i % 3 == 0) {
        EXPECT_EQ(v->Text(), FormatDecimal(-18, INT64_C(123456789012345678) - i)) << i;
      } else {
        EXPECT_EQ(v->Text(), text(i)) << i;
      }
    }
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(again[static_cast<size_t>(i)]->Text(), text(i + 7)) << i;
  }
}

TEST(ValueBlocks, BlobsDroppedOnAnotherThreadKeepEveryByte) {
  // Blobs of several chunks, more of them than a thread keeps, made on one thread and dropped on another.
  auto bytes = [](int i) {
    // Sizes run from 150000 to 189000 bytes for the forty blobs, which is three chunks each.
    std::string b(static_cast<size_t>(150000 + i * 1000), '\0');
    // The bytes repeat only every 251 positions and are shifted by `i`, so a chunk taken from
    // another blob, or put at the wrong place in its own, shows up as a difference.
    for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<char>((k * 7 + static_cast<size_t>(i)) % 251);
    return b;
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::unique_ptr<TBlobValue>> made(40);
    std::thread maker([&] {
      for (int i = 0; i < 40; ++i) {
        made[static_cast<size_t>(i)] = std::make_unique<TBlobValue>();
        std::string b = bytes(i);
        made[static_cast<size_t>(i)]->Append(b.data(), b.size());
      }
    });
    maker.join();
    std::thread dropper([&] {
      for (int i = 0; i < 40; i += 2) made[static_cast<size_t>(i)].reset();
    });
    dropper.join();
    // These ten are filled while the twenty odd-numbered blobs still live, so a chunk that went
    // back to a pool too early would spoil one of the two groups.
    std::vector<std::unique_ptr<TBlobValue>> again;
    for (int i = 0; i < 10; ++i) {
      again.push_back(std::make_unique<TBlobValue>());
      std::string b = bytes(i + 100);
      again.back()->Append(b.data(), b.size());
    }
    for (int i = 1; i < 40; i += 2) EXPECT_EQ(made[static_cast<size_t>(i)]->ReadAll(), bytes(i)) << i;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(again[static_cast<size_t>(i)]->ReadAll(), bytes(i + 100)) << i;
  }
}

// A negative scale sets the point and pads with zeros in front; a positive one appends zeros.
// INT64_MIN has no positive counterpart in 64 bits, so its digits show whether the sign is split
// off without overflow. The cases reach both ends of the accepted scales, -38 and 39; the longest
// text has 19 digits and 39 zeros, 58 characters.
TEST(Decimal, TextForms) {
  const DecimalCase cases[] = {
      {12345, -2, "123.45"},
      {5, -2, "0.05"},
      {-5, 0, "-5"},
      {5, 2, "500"},
      {0, 0, "0"},
      {0, -3, "0.000"},
      {-12345, -2, "-123.45"},
      {-5, -3, "-0.005"},
      {INT64_MIN, 0, "-9223372036854775808"},
      {INT64_MAX, 0, "9223372036854775807"},
      {INT64_MIN, -38, "-0.00000000000000000009223372036854775808"},
      {INT64_MIN, -19, "-0.9223372036854775808"},
      {INT64_MAX, 39, "9223372036854775807000000000000000000000000000000000000000"},
      {-1, 39, "-1000000000000000000000000000000000000000"},
      {1, -38, "0.00000000000000000000000000000000000001"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(FormatDecimal(c.scale, c.value), c.text);
    TDecimalValue v(c.value, static_cast<int16_t>(c.scale));
    // One byte more than the text leaves room for the terminator, as a decimal that fills the
    // buffer exactly is written without one.
    AsStringResult r = RunAsString(v, strlen(c.text) + 1);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.end, static_cast<ptrdiff_t>(strlen(c.text)));
    EXPECT_FALSE(r.overran);
  }
}

// 40 and -39 lie one step outside the accepted scales. The check belongs to FormatDecimal, and
// AsString on a decimal reports the same message, although its constructor accepts such a scale.
TEST(Decimal, ScaleOutOfRangeRaises) {
  std::string kind;
  EXPECT_EQ(ErrorOf([] { FormatDecimal(40, 1); }, &kind), "Decimal scale is out of range (40)");
  EXPECT_EQ(kind, "Format decimal");
  EXPECT_EQ(ErrorOf([] { FormatDecimal(-39, 1); }), "Decimal scale is out of range (-39)");
  char buffer[100];
  EXPECT_EQ(ErrorOf([&] { TDecimalValue(5, 40).AsString(buffer, sizeof buffer); }),
            "Decimal scale is out of range (40)");
}

// The buffer form takes size, scale and value in that order and has three outcomes for "123.45".
// Five bytes give nullptr and an untouched buffer, six give the text without a terminator, and
// seven give the text with one. A caller that hands over an exact width must therefore use the
// returned end and not look for a NUL.
TEST(Decimal, FixedWidthFieldGetsNoTerminator) {
  char area[16];
  memset(area, kSentinel, sizeof area);
  char* end = FormatDecimal(area, 6, -2, 12345);  // "123.45" exactly fills six bytes
  ASSERT_EQ(end, area + 6);
  EXPECT_EQ(std::string(area, 6), "123.45");
  EXPECT_EQ(area[6], kSentinel);
  memset(area, kSentinel, sizeof area);
  EXPECT_EQ(FormatDecimal(area, 5, -2, 12345), nullptr);
  EXPECT_EQ(area[0], kSentinel);
  end = FormatDecimal(area, 7, -2, 12345);
  EXPECT_EQ(end, area + 6);
  EXPECT_EQ(area[6], '\0');
}

// Unlike the kinds in the text table, a decimal raises if its text does not fit. SafeAsString
// instead returns the buffer start with nothing written, and it needs 7 bytes for "123.45" where
// AsString is content with 6.
TEST(Decimal, AsStringThatDoesNotFitRaisesButSafeVariantDoesNot) {
  TDecimalValue v(12345, -2);
  char buffer[8];
  std::string kind;
  EXPECT_EQ(ErrorOf([&] { v.AsString(buffer, 5); }, &kind), "Input buffer is too small (5)");
  EXPECT_EQ(kind, "TDV::AsString");
  // Exactly filling: AsString gives no terminator, the safe variant refuses rather than leave one out.
  AsStringResult exact = RunAsString(v, 6);
  EXPECT_EQ(exact.end, 6);
  AsStringResult safe = RunAsString(v, 6, true);
  EXPECT_TRUE(safe.untouched);
  EXPECT_EQ(safe.end, 0);
  EXPECT_EQ(RunAsString(v, 7, true).text, "123.45");
}

// Scale 40 makes the plain conversion raise, and the safe variants turn that into a marker. The
// marker has 7 characters, so it needs 8 bytes, and with only 7 the buffer is left alone.
TEST(Decimal, SafeVariantsNeverThrow) {
  TDecimalValue bad(5, 40);
  AsStringResult r = RunAsString(bad, 20, true);
  EXPECT_EQ(r.text, "<ERROR>");
  EXPECT_EQ(r.end, 7);
  EXPECT_EQ(bad.SafeText(), "<ERROR>");
  EXPECT_TRUE(RunAsString(bad, 7, true).untouched);  // no room for the marker either
}

// ---------------------------------------------------------------------------------------------------------------
// Day numbers, dates and times

TEST(DayNumbers, CivilDates) {
  // Day 0 is 17 November 1858, as in the Modified Julian Day count. Years are counted with a year
  // 0, so the day before 0001-01-01 is 0000-12-31. Day 60 is 13 days to the end of November, 31 of
  // December and 16 of January. The int32_t extremes show that the arithmetic inside does not
  // overflow.
  struct {
    int32_t day;
    int y, m, d;
  } cases[] = {
      {0, 1858, 11, 17},      {51544, 2000, 1, 1},         {-1, 1858, 11, 16},          {-100000, 1585, 2, 1},
      {-678575, 1, 1, 1},     {-678576, 0, 12, 31},        {-700000, -58, 5, 6},        {2973483, 9999, 12, 31},
      {2973484, 10000, 1, 1}, {INT32_MAX, 5881469, 5, 27}, {INT32_MIN, -5877752, 5, 8}, {60, 1859, 1, 16},
      {51603, 2000, 2, 29},   {51604, 2000, 3, 1},
  };
  for (const auto& c : cases) {
    int y = 0, m = 0, d = 0;
    DayToDate(c.day, y, m, d);
    EXPECT_EQ(y, c.y) << c.day;
    EXPECT_EQ(m, c.m) << c.day;
    EXPECT_EQ(d, c.d) << c.day;
  }
}

TEST(DayNumbers, DateToDayIsTheInverseOfDayToDate) {
  // Covers negative days, year 0 and earlier, and both sides of the leap day in 2000; the two
  // int32_t extremes are tested only in the direction from day to date.
  for (int32_t day : {0, 51544, -1, -100000, -678575, -700000, 2973483, 60, 51603, 51604}) {
    int y = 0, m = 0, d = 0;
    DayToDate(day, y, m, d);
    EXPECT_EQ(DateToDay(y, m, d), day) << y << "-" << m << "-" << d;
  }
}

// A zoned date-time in a column without a zone is its instant in UTC: the offset is taken off across a day, a
// month, a leap day and a year; no zone, or UTC, leaves it; a region name cannot be converted and raises.
TEST(DayNumbers, ZonedDateTimesMoveToUtcByTheirOffset) {
  const struct {
    TSqlTimestamp in;
    const char* zone;
    TSqlTimestamp utc;
  } cases[] = {
      {{2024, 1, 15, 10, 30, 0, 500000000}, "+05:30", {2024, 1, 15, 5, 0, 0, 500000000}},
      {{2024, 12, 31, 20, 0, 0, 0}, "-08:00", {2025, 1, 1, 4, 0, 0, 0}},
      {{2024, 3, 1, 0, 15, 0, 123400000}, "+01:00", {2024, 2, 29, 23, 15, 0, 123400000}},
      {{2023, 3, 1, 0, 15, 59, 0}, "+00:16", {2023, 2, 28, 23, 59, 59, 0}},
      {{2024, 6, 30, 12, 0, 0, 0}, "+00:00", {2024, 6, 30, 12, 0, 0, 0}},
      {{2024, 6, 30, 12, 0, 0, 0}, "", {2024, 6, 30, 12, 0, 0, 0}},
      {{2024, 6, 30, 12, 0, 0, 0}, "UTC", {2024, 6, 30, 12, 0, 0, 0}},
      {{1, 1, 1, 0, 0, 0, 0}, "-14:00", {1, 1, 1, 14, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // ZonedToUtc changes its argument in place, so it works on a copy and the table entry stays as
    // it is.
    TSqlTimestamp ts = c.in;
    ZonedToUtc(ts, c.zone, "test");
    // Comparing whole vectors prints all seven fields if one differs. The fraction counts
    // nanoseconds below 1000000000, which fits an int.
    EXPECT_EQ(std::vector<int>({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, (int)ts.fraction}),
              std::vector<int>({c.utc.year, c.utc.month, c.utc.day, c.utc.hour, c.utc.minute, c.utc.second,
                                (int)c.utc.fraction}))
        << c.zone;
  }
  TSqlTimestamp ts{2024, 1, 15, 10, 30, 0, 0};
  try {
    ZonedToUtc(ts, "Europe/Paris", "test");
    ADD_FAILURE() << "a region name converted";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Message(),
                 "Time zone Europe/Paris of a date-time value is not an offset: the value cannot be converted to UTC");
  }
}

// The room needed follows the actual length once it passes the usual one: 11 bytes for a year of
// four digits, 12 for year 10000, 14 for hours of two digits and 15 for 119 hours. These two
// helpers report a lack of room with nullptr, whereas AsString returns the buffer start.
TEST(DayNumbers, DateAndTimeTextsNeedTheirWidthOrTheirLength) {
  char buffer[32];
  EXPECT_EQ(DateToText(buffer, 10, 51544), nullptr);
  char* end = DateToText(buffer, 11, 51544);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(buffer, "2000-01-01");
  EXPECT_EQ(end, buffer + 10);
  EXPECT_EQ(DateToText(buffer, 11, 2973484), nullptr);  // "10000-01-01" is 11 characters
  ASSERT_NE(DateToText(buffer, 12, 2973484), nullptr);
  EXPECT_STREQ(buffer, "10000-01-01");

  EXPECT_EQ(TimeToText(buffer, 13, 0), nullptr);
  // One unit below 24 hours: 23 hours, 59 minutes, 59 seconds and 9999 ten-thousandths, written
  // out in those units.
  end = TimeToText(buffer, 14, 36000000u * 23 + 600000u * 59 + 10000u * 59 + 9999);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(buffer, "23:59:59.9999");
  EXPECT_EQ(TimeToText(buffer, 14, 4294967295u), nullptr);  // 119 hours: 14 characters
  ASSERT_NE(TimeToText(buffer, 15, 4294967295u), nullptr);
  EXPECT_STREQ(buffer, "119:18:16.7295");
}

// ---------------------------------------------------------------------------------------------------------------
// SQL numerics, powers of ten, hexadecimal digits

TEST(Numeric, TextForms) {
  // A scale of at least the digit count needs a leading "0." and zeros: the largest magnitude has
  // 39 digits, so scale 38 leaves one digit before the point, 39 leaves none, and 50 puts 11 zeros
  // after it. A negative scale appends zeros even to a zero magnitude, hence "000". The scales 127
  // and -128 are the ends of int8_t and give the longest texts.
  struct {
    int8_t scale;
    uint8_t sign;
    unsigned __int128 magnitude;
    std::string text;
  } cases[] = {
      {2, 0, 12345, "-123.45"},
      {2, 1, 5, "0.05"},
      {0, 1, 0, "0"},
      {0, 1, 7, "7"},
      {-2, 1, 5, "500"},
      {-2, 1, 0, "000"},
      {1, 1, 10, "1.0"},
      {3, 0, 1, "-0.001"},
      {127, 1, 1, "0." + std::string(126, '0') + "1"},
      {-128, 0, 1, "-1" + std::string(128, '0')},
      {38, 1, ~static_cast<unsigned __int128>(0), "3.40282366920938463463374607431768211455"},
      {39, 1, ~static_cast<unsigned __int128>(0), "0.340282366920938463463374607431768211455"},
      {50, 1, ~static_cast<unsigned __int128>(0), "0.00000000000340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    TSqlNumeric n = MakeNumeric(c.scale, c.sign, c.magnitude);
    EXPECT_EQ(NumericToStr(n), c.text) << static_cast<int>(c.scale);
  }
}

// The powers 0, 2 and 18 must be exact. The others are compared within a few units in the last
// place, since a negative power such as 0.01 has no exact binary form.
TEST(Helpers, PowerOfTen) {
  EXPECT_DOUBLE_EQ(PowerOfTen(-2), 0.01);
  EXPECT_EQ(PowerOfTen(0), 1.0);
  EXPECT_EQ(PowerOfTen(2), 100.0);
  EXPECT_EQ(PowerOfTen(18), 1e18);
  EXPECT_DOUBLE_EQ(PowerOfTen(-18), 1e-18);
  EXPECT_DOUBLE_EQ(PowerOfTen(19), 1e19);
  EXPECT_DOUBLE_EQ(PowerOfTen(-19), 1e-19);
  EXPECT_DOUBLE_EQ(12345 * PowerOfTen(-2), 123.45);
}

TEST(Helpers, HexDigits) {
  const std::string digits = "0123456789ABCDEF";
  for (unsigned i = 0; i < 16; ++i) {
    EXPECT_EQ(HexDigit(i), digits[i]);
    EXPECT_EQ(HexToBin(digits[i]), static_cast<int>(i));
  }
  // Only the low four bits count, so 0x1A gives the digit for 0xA.
  EXPECT_EQ(HexDigit(0x1A), 'A');
  EXPECT_EQ(HexToBin('a'), 10);
  EXPECT_EQ(HexToBin('f'), 15);
  // Apart from the space these are the direct neighbours of the valid ranges: '/' and ':' around
  // the digits, '@' and 'G' around the capitals, '`' and 'g' around the small letters. An
  // off-by-one in a range check would let one of them through.
  for (char bad : {'g', 'G', ' ', '/', ':', '@', '`'}) {
    std::string kind;
    EXPECT_EQ(ErrorOf([bad] { HexToBin(bad); }, &kind), std::string("'") + bad + "' is not a hexadecimal digit");
    EXPECT_EQ(kind, "HexToBin");
  }
}

// The length is a signed 16-bit number with the low byte first, so FF FF is -1 and a caller has to
// expect a negative result. Only the two prefix bytes are needed, as the second and third arrays
// hold nothing else.
TEST(Helpers, VarcharLength) {
  const unsigned char five[] = {0x05, 0x00, 'h', 'e', 'l', 'l', 'o'};
  const unsigned char big[] = {0x34, 0x12};
  const unsigned char negative[] = {0xFF, 0xFF};
  EXPECT_EQ(VarcharLength(five), 5);
  EXPECT_EQ(VarcharLength(big), 0x1234);
  EXPECT_EQ(VarcharLength(negative), -1);
}

// ---------------------------------------------------------------------------------------------------------------
// Integers and comparisons

TEST(ValueInteger, OnlyNullAndDecimalHaveOne) {
  EXPECT_EQ(TNullValue().AsInteger(), 0);
  // The result is the stored integer without its scale: 123.45 is held as 12345 and comes back as
  // 12345, not 123.
  EXPECT_EQ(TDecimalValue(12345, -2).AsInteger(), 12345);
  std::string kind;
  EXPECT_EQ(ErrorOf([] { TStringValue("7").AsInteger(); }, &kind),
            "Abstract method AsInteger() is called for class TStringValue");
  EXPECT_EQ(kind, "BUGCHECK");
  EXPECT_EQ(ErrorOf([] { TRawValue().AsInteger(); }), "Abstract method AsInteger() is called for class TRawValue");
  EXPECT_EQ(ErrorOf([] { TBlobValue().AsInteger(); }), "Abstract method AsInteger() is called for class TBlobValue");
  EXPECT_EQ(ErrorOf([] { TIntervalDSValue(1, 2, 3, 4, 5).AsInteger(); }),
            "Abstract method AsInteger() is called for class TIntervalDSValue");
}

// Decimals compare the stored value and the scale separately, not the number they stand for, so 10
// with scale 0 and 100 with scale -1 differ although both mean ten. A true result therefore does
// not prove that two values have different meanings.
TEST(ValueCompare, OnlyDecimalsCompareTheirContents) {
  EXPECT_TRUE(TDecimalValue(10, 0).NotEqual(TDecimalValue(100, -1)));
  EXPECT_TRUE(TDecimalValue(10, 0).NotEqual(TDecimalValue(11, 0)));
  EXPECT_TRUE(TDecimalValue(10, 0).NotEqual(TDecimalValue(10, -1)));
  EXPECT_FALSE(TDecimalValue(10, 0).NotEqual(TDecimalValue(10, 0)));
  EXPECT_FALSE(TDecimalValue(INT64_MIN, -2).NotEqual(TDecimalValue(INT64_MIN, -2)));
  EXPECT_TRUE(TDecimalValue(10, 0).NotEqual(TNullValue()));
  // Every other kind always differs, even from an identical value.
  EXPECT_TRUE(TStringValue("a").NotEqual(TStringValue("a")));
  EXPECT_TRUE(TNullValue().NotEqual(TNullValue()));
  EXPECT_TRUE(TDoubleValue(1.0).NotEqual(TDoubleValue(1.0)));
  EXPECT_TRUE(TTimestampValue(5).NotEqual(TTimestampValue(5)));
  EXPECT_TRUE(TBooleanValue(1).NotEqual(TBooleanValue(1)));
  EXPECT_TRUE(TIntervalYMValue(1, 2).NotEqual(TIntervalYMValue(1, 2)));
}

// ---------------------------------------------------------------------------------------------------------------
// Blobs

namespace {

// A linear congruential generator in wrapping 32-bit arithmetic: the same seed gives the same
// bytes on each run, and another seed gives other bytes, so swapped pieces are noticed. The byte
// comes from bits 16 to 23 because the low bits of such a generator repeat after few steps.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace

TEST(Blob, SeventeenMebibytesSpillTheLastPartAndReadBackTwice) {
  // The folder starts empty and TMPDIR points at it, so the check at the end sees what this blob
  // leaves behind. Both are declared before the blob and so outlive it.
  testsupport::TempDir tmp;
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.Path());
  constexpr size_t kMiB = 1 << 20;
  TBlobValue blob;
  std::string expected;
  for (unsigned i = 0; i < 16; ++i) {
    std::string piece = Pattern(kMiB, i);
    blob.Append(piece.data(), piece.size());
    expected += piece;
  }
  // Exactly 16 MiB is not above the limit: all of it is still in memory.
  EXPECT_FALSE(blob.Spilled());
  EXPECT_EQ(blob.Length(), 16u * kMiB);
  EXPECT_EQ(blob.MemoryBytes(), 16u * kMiB);
  EXPECT_EQ(blob.ChunkCount(), 257u);  // 256 full chunks and 256 bytes

  // The last chunk holds 256 of its 65535 bytes at this point. It takes the first 65279 bytes of
  // this mebibyte, and the other 983297 go to the file.
  std::string last = Pattern(kMiB, 16);
  blob.Append(last.data(), last.size());
  expected += last;
  EXPECT_TRUE(blob.Spilled());
  EXPECT_EQ(blob.Length(), 17u * kMiB);
  // The chunk being filled is filled up, the rest of the append goes to the file.
  EXPECT_EQ(blob.MemoryBytes(), 257u * TBlobValue::kChunkSize);
  EXPECT_EQ(blob.ChunkCount(), 257u);

  std::string first_read = blob.ReadAll();
  // A second read must start again at the first byte of both the chunks and the file; a file
  // position left at the end would cut it short.
  std::string second_read = blob.ReadAll();
  EXPECT_EQ(first_read.size(), expected.size());
  EXPECT_TRUE(first_read == expected) << "first read differs";
  EXPECT_TRUE(second_read == expected) << "second read differs";

  // Later appends go to the file too, even small ones.
  blob.Append("tail", 4);
  expected += "tail";
  EXPECT_EQ(blob.MemoryBytes(), 257u * TBlobValue::kChunkSize);
  EXPECT_TRUE(blob.ReadAll() == expected);

  // The spill file keeps no name in the temporary folder: nothing is left behind there.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

// A full chunk does not bring the next one with it: after exactly kChunkSize bytes the count is
// still 1, and only the following byte adds the second. An empty append leaves one chunk and no
// data.
TEST(Blob, ChunksFillToTheirSizeAndReadersSkipNothing) {
  TBlobValue blob;
  EXPECT_EQ(blob.Length(), 0u);
  EXPECT_EQ(blob.ReadAll(), "");
  blob.Append("", 0);
  EXPECT_EQ(blob.ChunkCount(), 1u);

  std::string a = Pattern(TBlobValue::kChunkSize, 1);
  blob.Append(a.data(), a.size());
  EXPECT_EQ(blob.ChunkCount(), 1u);
  EXPECT_EQ(blob.FirstChunk().used, TBlobValue::kChunkSize);
  blob.Append("x", 1);
  EXPECT_EQ(blob.ChunkCount(), 2u);

  // Pieces follow the chunk borders and give the used bytes, not the capacity, so the second piece
  // is 1 byte long.
  std::vector<size_t> pieces;
  blob.ForEachPiece([&](const char*, size_t n) { pieces.push_back(n); });
  EXPECT_EQ(pieces, (std::vector<size_t>{TBlobValue::kChunkSize, 1}));
  EXPECT_EQ(blob.ReadAll(), a + "x");
  EXPECT_FALSE(blob.Spilled());
}

// ---------------------------------------------------------------------------------------------------------------
// SetValueTo reaches exactly one setter of the right kind

struct SetterCase {
  const char* name;
  std::function<TValuePtr()> make;
  int16_t field;
  // The call as RecordingStatement writes it: the setter name, the field number, then the
  // arguments, with binary data in hexadecimal.
  std::string line;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class ValueSetter : public ::testing::TestWithParam<SetterCase> {};

// The size is asserted before the first call is read, since indexing an empty list would be
// undefined. No kind may end in SetAsDateTime; an Oracle date-time goes to SetAsSQLTimestamp with
// its fields and zone.
TEST_P(ValueSetter, CallsOneSetterOfItsKind) {
  const SetterCase& c = GetParam();
  TValuePtr v = c.make();
  testsupport::RecordingStatement st;
  v->SetValueTo(st, c.field);
  ASSERT_EQ(st.Calls().size(), 1u) << st.Text();
  EXPECT_EQ(st.Calls()[0].line, c.line);
  EXPECT_NE(st.Calls()[0].setter, "SetAsDateTime");
}

// Null is not the only kind that reaches SetToNull: an array without bytes, or built from a null
// pointer with a size of 10, does so too. A boolean passes on its low byte, so 0x201 arrives as 1.
// Intervals are tested with the Oracle cases because their setter needs a descriptor from the
// client.
static const SetterCase kSetterCases[] = {
    {"Null", [] { return TValuePtr(new TNullValue); }, 0, "SetToNull(0)"},
    {"String", [] { return TValuePtr(new TStringValue("abc")); }, 3, "SetAsString(3, 3, \"abc\")"},
    {"EmptyString", [] { return TValuePtr(new TStringValue()); }, 1, "SetAsString(1, 0, \"\")"},
    {"LongString", [] { return TValuePtr(new TStringValue(std::string(30, 'q'))); }, 2,
     "SetAsString(2, 30, \"" + std::string(30, 'q') + "\")"},
    {"Raw", [] { return TValuePtr(new TRawValue(2, "\x0A\xFF")); }, 1, "SetAsRaw(1, 2, 0AFF)"},
    {"Double", [] { return TValuePtr(new TDoubleValue(2.5)); }, 2, "SetAsDouble(2, 2.5)"},
    {"Decimal", [] { return TValuePtr(new TDecimalValue(12345, -2)); }, 4, "SetAsDecimal(4, 12345, -2)"},
    {"DecimalMin", [] { return TValuePtr(new TDecimalValue(INT64_MIN, 3)); }, 4,
     "SetAsDecimal(4, -9223372036854775808, 3)"},
    {"Timestamp", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(51544, 36000000))); }, 5,
     "SetAsTimestamp(5, 51544, 36000000)"},
    {"TimestampNegativeDay", [] { return TValuePtr(new TTimestampValue(TTimestampValue::MakeWord(-5, 7))); }, 5,
     "SetAsTimestamp(5, -5, 7)"},
    {"Blob",
     [] {
       auto b = std::make_unique<TBlobValue>();
       b->Append("hello", 5);
       return TValuePtr(b.release());
     },
     6, "SetAsBlob(6, 5)"},
    {"Array",
     [] {
       // Only the first dimension is set and the others stay zero, so the bounds print as [1:3].
       // The 12 data bytes are three 32-bit integers, and the expected hexadecimal text assumes a
       // machine that stores the low byte first.
       TArrayBounds bounds{};
       bounds[0] = {1, 3};
       const int32_t data[3] = {1, 2, 3};
       return TValuePtr(new TArrayValue(bounds, data, sizeof data));
     },
     7, "SaveArray(7, [1:3], 12, 010000000200000003000000)"},
    {"EmptyArray", [] { return TValuePtr(new TArrayValue(TArrayBounds{}, std::vector<uint8_t>{})); }, 8,
     "SetToNull(8)"},
    {"NoDataArray", [] { return TValuePtr(new TArrayValue(TArrayBounds{}, nullptr, 10)); }, 8, "SetToNull(8)"},
    {"Boolean", [] { return TValuePtr(new TBooleanValue(1)); }, 9, "SetAsBoolean(9, 1)"},
    {"BooleanLowByte", [] { return TValuePtr(new TBooleanValue(0x201)); }, 9, "SetAsBoolean(9, 1)"},
    {"Number",
     [] {
       // All 22 bytes reach the setter as they are, trailing zeros included, which makes 44
       // hexadecimal digits.
       unsigned char bytes[22] = {3, 0xC1, 0x02};
       return TValuePtr(new TNumberValue(bytes));
     },
     10, "SetAsNumber(10, 03C10200000000000000000000000000000000000000)"},
    {"OraDateTime", [] { return TValuePtr(MakeOraDateTime(2024, 2, 29, 13, 45, 30, 123456789, "UTC").release()); }, 11,
     "SetAsSQLTimestamp(11, 2024, 2, 29, 13, 45, 30, 123456789, \"UTC\")"},
    {"Numeric",
     [] {
       // The setter receives precision 10, scale 2 and sign 0 unchanged, and then the 16 magnitude
       // bytes, low byte first, so 12345 starts with 39 30.
       TSqlNumeric n = MakeNumeric(2, 0, 12345, 10);
       return TValuePtr(new TNumericValue(&n));
     },
     12, "SetAsSQLNumeric(12, 10, 2, 0, 39300000000000000000000000000000)"},
};

INSTANTIATE_TEST_SUITE_P(AllKinds, ValueSetter, ::testing::ValuesIn(kSetterCases),
                         [](const ::testing::TestParamInfo<SetterCase>& info) { return info.param.name; });

TEST(ValueSetterEdges, BlobReachesTheSetterWithAllItsBytes) {
  TBlobValue blob;
  // Three full chunks and 17 bytes make four pieces, so a setter that read only the first chunk
  // would fail.
  std::string bytes = Pattern(3 * TBlobValue::kChunkSize + 17, 9);
  blob.Append(bytes.data(), bytes.size());
  testsupport::RecordingStatement st;
  blob.SetValueTo(st, 0);
  // The second call shows that handing the blob to a statement does not use it up: the same value
  // can be applied again.
  blob.SetValueTo(st, 1);
  ASSERT_EQ(st.Calls().size(), 2u);
  EXPECT_TRUE(st.Calls()[0].bytes == bytes);
  EXPECT_TRUE(st.Calls()[1].bytes == bytes);
}

TEST(ValueSetterEdges, SetterErrorsPassOn) {
  testsupport::RecordingStatement st;
  st.FailOn("SetAsString");
  EXPECT_EQ(ErrorOf([&] { TStringValue("x").SetValueTo(st, 0); }), "injected failure");
}

// ---------------------------------------------------------------------------------------------------------------
// Oracle kinds, through the Oracle client stand-in

namespace {

// Stays false if the library file does not exist or YORVMIRROR_OCI already has a value, and the
// Oracle cases then skip.
bool g_ora_env_set = false;

// Points the binding at our Oracle stand-in before the first use of the binding in this process.
// The binding loads its client once per process, at its first use by any test: the stand-in is named before
// the first test runs, so the Oracle cases do not depend on the order of the tests in one program.
class OracleStandInEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string lib = testsupport::BinaryPath("platform/oci/libclntsh.so");
    if (testsupport::FileExists(lib) && !getenv("YORVMIRROR_OCI")) {
      setenv("YORVMIRROR_OCI", lib.c_str(), 1);
      g_ora_env_set = true;
    }
  }
};
// Initialised before main, so the environment is registered before RUN_ALL_TESTS starts.
// GoogleTest takes ownership of the object and deletes it, so nothing here may do so.
const ::testing::Environment* const kOracleStandIn = ::testing::AddGlobalTestEnvironment(new OracleStandInEnvironment);

class OracleValues : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_ora_env_set) GTEST_SKIP() << "the Oracle stand-in platform/oci/libclntsh.so is not built";
    ASSERT_TRUE(OciLoaded()) << "the Oracle stand-in did not load";
  }

  // Lets the client itself build the number from a double, as a counterpart to the hand-written
  // bytes of NumberBytes.
  static std::unique_ptr<TNumberValue> Number(double value) {
    const OraEnvironment& env = DefaultOraEnvironment();
    OCINumber n{};
    CheckOraStatus(Oci().OCINumberFromReal(env.Error, &value, sizeof value, &n), env.Error, "test-NumberFromReal");
    return std::make_unique<TNumberValue>(&n);
  }
  // The in-memory OCINumber: a length byte, then the NUMBER bytes.
  static std::unique_ptr<TNumberValue> NumberBytes(std::initializer_list<uint8_t> bytes) {
    // Takes at most 21 bytes after the length byte. Two bytes C1 02 become 02 C1 02 and 19 zeros.
    uint8_t raw[22] = {};
    raw[0] = static_cast<uint8_t>(bytes.size());
    size_t i = 1;
    for (uint8_t b : bytes) raw[i++] = b;
    return std::make_unique<TNumberValue>(raw);
  }
};

}  // namespace

// With room for the text and its terminator the number is written; one byte less leaves the buffer
// alone, so "1234.5" needs 7 bytes and is refused with 6.
TEST_F(OracleValues, NumberText) {
  struct {
    std::initializer_list<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0x80}, "0"},
      {{0xC1, 0x02}, "1"},
      {{0x3E, 0x64, 0x66}, "-1"},
      {{0xC2, 0x0D, 0x23, 0x33}, "1234.5"},
  };
  for (const auto& c : cases) {
    auto v = NumberBytes(c.bytes);
    EXPECT_EQ(v->Text(), c.text);
    AsStringResult fits = RunAsString(*v, strlen(c.text) + 1);
    EXPECT_EQ(fits.text, c.text);
    EXPECT_TRUE(RunAsString(*v, strlen(c.text)).untouched);
  }
}

// Compares numbers built in two ways, by the client from a double and from raw bytes. Equal
// numbers must compare as equal, unlike the kinds that always differ.
TEST_F(OracleValues, NumberComparisonUsesTheClient) {
  auto one = NumberBytes({0xC1, 0x02});
  EXPECT_FALSE(one->NotEqual(*Number(1.0)));
  EXPECT_TRUE(one->NotEqual(*Number(1234.5)));
  EXPECT_TRUE(one->NotEqual(*NumberBytes({0x3E, 0x64, 0x66})));
  EXPECT_FALSE(Number(1234.5)->NotEqual(*NumberBytes({0xC2, 0x0D, 0x23, 0x33})));
}

TEST_F(OracleValues, IntervalsApplyThroughADescriptor) {
  // The second argument tells the two kinds apart, 189 for year and month and 190 for day to
  // second, and the parts of the interval follow. Negative parts pass through with their signs.
  testsupport::RecordingStatement st;
  TIntervalYMValue(3, 4).SetValueTo(st, 0);
  TIntervalDSValue(1, 2, 3, 4, 5).SetValueTo(st, 1);
  TIntervalYMValue(-2, -11).SetValueTo(st, 2);
  EXPECT_EQ(st.Text(),
            "SetAsInterval(0, 189, 3, 4)\n"
            "SetAsInterval(1, 190, 1, 2, 3, 4, 5)\n"
            "SetAsInterval(2, 189, -2, -11)");
  // Each descriptor lived for its call only: the client no longer knows it.
  const ub4 types[] = {OCI_DTYPE_INTERVAL_YM, OCI_DTYPE_INTERVAL_DS, OCI_DTYPE_INTERVAL_YM};
  // `types` must list the kinds in the order of the calls above, as it is indexed by call. Freeing
  // a descriptor again is the probe: the client answers OCI_INVALID_HANDLE only if SetValueTo has
  // already released it.
  for (size_t i = 0; i < st.Calls().size(); ++i) {
    ASSERT_NE(st.Calls()[i].descriptor, nullptr);
    EXPECT_EQ(Oci().OCIDescriptorFree(const_cast<void*>(st.Calls()[i].descriptor), types[i]), OCI_INVALID_HANDLE);
  }
}

TEST_F(OracleValues, IntervalDescriptorIsFreedWhenTheSetterFails) {
  testsupport::RecordingStatement st;
  st.FailOn("SetAsInterval");
  EXPECT_EQ(ErrorOf([&] { TIntervalYMValue(1, 1).SetValueTo(st, 0); }), "injected failure");
  EXPECT_EQ(ErrorOf([&] { TIntervalDSValue(1, 1, 1, 1, 1).SetValueTo(st, 0); }), "injected failure");
  // The recorder notes a call before it raises, so the descriptor that was passed is still known
  // here and can be probed.
  ASSERT_EQ(st.Calls().size(), 2u);
  EXPECT_EQ(Oci().OCIDescriptorFree(const_cast<void*>(st.Calls()[0].descriptor), OCI_DTYPE_INTERVAL_YM),
            OCI_INVALID_HANDLE);
  EXPECT_EQ(Oci().OCIDescriptorFree(const_cast<void*>(st.Calls()[1].descriptor), OCI_DTYPE_INTERVAL_DS),
            OCI_INVALID_HANDLE);
}

// The raw bytes are accepted when the value is built; the refusal comes when the client converts
// them to text. AsString raises it under the kind "NumToStr", and the safe variants give the
// marker.
TEST_F(OracleValues, NumberTheClientRefusesRaisesButDescribesSafely) {
  uint8_t raw[22] = {25};  // a length no NUMBER has
  TNumberValue bad(raw);
  std::string kind;
  char buffer[64];
  EXPECT_NE(ErrorOf([&] { bad.AsString(buffer, sizeof buffer); }, &kind), "(no error)");
  EXPECT_EQ(kind, "NumToStr");
  EXPECT_EQ(RunAsString(bad, sizeof buffer, true).text, "<ERROR>");
  EXPECT_EQ(bad.SafeText(), "<ERROR>");
}
