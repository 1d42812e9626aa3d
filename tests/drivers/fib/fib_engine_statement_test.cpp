// Values of every kind written through the Firebird statements into a real embedded database and read back
// through the select statement's MakeValue; the converters' refusals; what each statement reports.
#include "drivers/fib/fib_engine_statement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "core/exceptions.h"
#include "core/oci_binding.h"
#include "core/values.h"
#include "tests/support/fb_session.h"

namespace {

using namespace repl;
using testsupport::FbSession;

// The suite shares one database whose table T has a column for each type under test. A round trip
// inserts a value into a new row through a TFBInsertStatement, commits, then selects the row by
// its ID through a TFBSelectStatement, so both directions of the conversion run against the real
// engine. Conversion happens when the value is set as a parameter, before Execute; the refusal
// tests rely on that and never execute. Rows stay in the table between tests, and the shared ID
// counter keeps their primary keys apart.
class FBStatementTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixture takes over the raw pointer here; TearDownTestSuite deletes it.
    db_ = FbSession::Fresh("statements.fdb", "").release();
    // ID is the only NOT NULL column, so an insert may name ID and a single other column and leave
    // the rest NULL.
    db_->Execute(
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, C_VC VARCHAR(20), C_VC40 VARCHAR(40), C_CH CHAR(5), C_CH10 "
        "CHAR(10),"
        " C_OCT CHAR(4) CHARACTER SET OCTETS, C_VOCT VARCHAR(8) CHARACTER SET OCTETS, C_SI SMALLINT,"
        " C_INT INTEGER, C_BI BIGINT, C_NUM NUMERIC(18,4), C_N92 NUMERIC(9,2), C_DBL DOUBLE PRECISION,"
        " C_FLT FLOAT, C_DATE DATE, C_TIME TIME, C_TS TIMESTAMP, C_BOOL BOOLEAN, C_BLOB BLOB SUB_TYPE TEXT,"
        " C_BIN BLOB SUB_TYPE BINARY, C_ARR INTEGER[3])");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void TearDown() override {
    // A test that stops half way, or never commits, leaves a transaction open; rolling back keeps
    // it from reaching the next test. The pointer is null if the database could not be opened.
    if (db_) db_->Rollback();
  }

  // Inserts the value into `column` of a new row and returns the value read back.
  TValuePtr RoundTrip(const std::string& column, const TValue& value) {
    // Incremented before use, so the first row gets 1 and next_id_ afterwards holds the ID of the
    // latest row, which the array test uses in a query of its own.
    int id = ++next_id_;
    auto* insert = new TFBInsertStatement(*db_);
    db_->Prepare(*insert, "INSERT INTO T (ID, " + column + ") VALUES (?, ?)", "T", {"ID", column});
    // Parameters count from 0 in the order of the question marks: 0 is ID, 1 is the column under
    // test. The name list given to Prepare has the same order.
    insert->SetAsDecimal(0, id, 0);
    // The value writes itself into the parameter, so a converter that refuses it throws here and
    // no row is inserted.
    value.SetValueTo(*insert, 1);
    EXPECT_EQ(insert->Execute(), 1);
    // The row is committed before it is read, so the select works on stored data in a later
    // transaction.
    db_->Commit();
    return ReadBack(column, id);
  }
  TValuePtr ReadBack(const std::string& column, int id) {
    auto* select = new TFBSelectStatement(*db_);
    db_->Prepare(*select, "SELECT " + column + " FROM T WHERE ID = ?", "T", {"ID"});
    select->SetAsDecimal(0, id, 0);
    EXPECT_EQ(select->Execute(), 1);
    TValuePtr v = select->GetValue(0);
    // The select list has one column, so index 1 lies past its end and must give null.
    EXPECT_EQ(select->GetValue(1), nullptr);
    // Callers use the value after this commit, including the contents of blobs and arrays, so it
    // has to stay readable once the transaction has ended.
    db_->Commit();
    return v;
  }

  // Body of the Oracle test, kept as a void member so that it can use ASSERT macros and RoundTrip
  // while the test wraps the whole of it in one try block.
  void Oracle();

  static FbSession* db_;
  // Static because gtest builds a new fixture object for each test; a counter per object would
  // start again at 1 and collide with rows already committed.
  static int next_id_;
};
FbSession* FBStatementTest::db_ = nullptr;
int FBStatementTest::next_id_ = 0;

struct RoundTripCase {
  const char* name;
  const char* column;
  // A factory rather than a value: the table owns no values, and each one is built when its case
  // runs, under that case's trace.
  std::function<TValuePtr()> make;
  const char* kind;  // class of the value read back
  std::string text;  // its text form
};

TValuePtr Str(const std::string& s) { return std::make_unique<TStringValue>(s); }
// The length comes from the string, so bytes containing a zero need a std::string built with an
// explicit length; a plain literal would end at the zero.
TValuePtr Raw(const std::string& bytes) { return std::make_unique<TRawValue>(bytes.size(), bytes.data()); }
// The scale is a power of ten, so digits after the point need a negative one: Dec(12345, -2) is
// 123.45 and Dec(125, -1) is 12.5.
TValuePtr Dec(int64_t v, int16_t scale) { return std::make_unique<TDecimalValue>(v, scale); }
// The time is counted in ten-thousandths of a second since midnight. One hour is 3600 * 10000 =
// 36000000, so 36000000 * 12 is noon.
TValuePtr Day(int y, int m, int d, uint32_t time = 0) {
  return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(EncodeDayNumber(y, m, d), time));
}

TEST_F(FBStatementTest, EveryValueKindRoundTripsThroughItsColumnTypes) {
  // Fixed-length columns come back at full width, and the filler depends on the character set:
  // "ab" in CHAR(5) gains three blanks, while "0G" in CHAR(4) OCTETS becomes 30 47 00 00 with zero
  // bytes.
  const RoundTripCase cases[] = {
      {"null", "C_VC", [] { return std::make_unique<TNullValue>(); }, "TNullValue", "<NULL>"},
      {"text", "C_VC", [] { return Str("hello"); }, "TStringValue", "hello"},
      {"empty text is not NULL", "C_VC", [] { return Str(""); }, "TStringValue", ""},
      {"CHAR keeps its padding", "C_CH", [] { return Str("ab"); }, "TStringValue", "ab   "},
      {"decimal as CHAR text", "C_CH10", [] { return Dec(12345, -2); }, "TStringValue", "123.45    "},
      {"raw into OCTETS", "C_OCT", [] { return Raw(std::string("\x01\x02\x00\xFF", 4)); }, "TRawValue", "010200FF"},
      // A text into OCTETS is its bytes as the source holds them, never read as hexadecimal digits.
      {"text into OCTETS is its bytes", "C_OCT", [] { return Str("0A "); }, "TRawValue", "30412000"},
      {"a text of no hex digits into OCTETS", "C_OCT", [] { return Str("0G"); }, "TRawValue", "30470000"},
      {"raw into OCTETS VARCHAR", "C_VOCT", [] { return Raw("\x7F\x80\x81"); }, "TRawValue", "7F8081"},
      {"raw into text is hex", "C_CH10", [] { return Raw("\x01\xAB"); }, "TStringValue", "01AB      "},
      {"decimal into SMALLINT", "C_SI", [] { return Dec(-32768, 0); }, "TDecimalValue", "-32768"},
      {"decimal rounded into SMALLINT", "C_SI", [] { return Dec(12345, -2); }, "TDecimalValue", "123"},
      {"decimal half rounded up into INTEGER", "C_INT", [] { return Dec(125, -1); }, "TDecimalValue", "13"},
      {"negative decimal half rounded down", "C_INT", [] { return Dec(-125, -1); }, "TDecimalValue", "-13"},
      {"decimal rounded into NUMERIC(9,2)", "C_N92", [] { return Dec(1005, -3); }, "TDecimalValue", "1.01"},
      {"decimal below half into NUMERIC(9,2)", "C_N92", [] { return Dec(-1004, -3); }, "TDecimalValue", "-1.00"},
      {"text into INTEGER", "C_INT", [] { return Str(" -42 "); }, "TDecimalValue", "-42"},
      {"text with fraction into INTEGER", "C_INT", [] { return Str("12.9"); }, "TDecimalValue", "12"},
      {"largest BIGINT", "C_BI", [] { return Dec(INT64_MAX, 0); }, "TDecimalValue", "9223372036854775807"},
      {"NUMERIC(18,4) rescaled", "C_NUM", [] { return Dec(12345, -2); }, "TDecimalValue", "123.4500"},
      {"NUMERIC(18,4) from text", "C_NUM", [] { return Str("12.34567"); }, "TDecimalValue", "12.3456"},
      {"38 digits fit the text check", "C_NUM", [] { return Str("000000000000000000000000000000000001.5"); },
       "TDecimalValue", "1.5000"},
      {"NUMERIC from SQL numeric", "C_NUM",
       [] {
         TSqlNumeric n{};
         n.precision = 18;
         // Here the scale is the positive number of digits after the point, the opposite sign to
         // Dec, and it equals the column's four decimals. Sign 0 marks a negative number, so
         // 1234567 reads back as -123.4567.
         n.scale = 4;
         n.sign = 0;
         uint64_t m = 1234567;
         // The magnitude is stored lowest byte first, which matches the memory of a little-endian
         // host. The bytes above these eight stay zero from the initialisation of n.
         memcpy(n.val, &m, sizeof m);
         return std::make_unique<TNumericValue>(&n);
       },
       "TDecimalValue", "-123.4567"},
      {"double rounded into NUMERIC(9,2)", "C_N92", [] { return std::make_unique<TDoubleValue>(2.999); },
       "TDecimalValue", "3.00"},
      // Binary doubles lie just below these decimals: truncating the scaled product would lose a cent.
      {"0.29 into NUMERIC(9,2)", "C_N92", [] { return std::make_unique<TDoubleValue>(0.29); }, "TDecimalValue", "0.29"},
      {"2.30 into NUMERIC(9,2)", "C_N92", [] { return std::make_unique<TDoubleValue>(2.30); }, "TDecimalValue", "2.30"},
      {"-19.99 into NUMERIC(9,2)", "C_N92", [] { return std::make_unique<TDoubleValue>(-19.99); }, "TDecimalValue",
       "-19.99"},
      {"double half into INTEGER", "C_INT", [] { return std::make_unique<TDoubleValue>(12.5); }, "TDecimalValue", "13"},
      {"negative double half into INTEGER", "C_INT", [] { return std::make_unique<TDoubleValue>(-12.5); },
       "TDecimalValue", "-13"},
      {"double", "C_DBL", [] { return std::make_unique<TDoubleValue>(1.5); }, "TDoubleValue", "1.5"},
      {"decimal into DOUBLE", "C_DBL", [] { return Dec(-125, -2); }, "TDoubleValue", "-1.25"},
      {"text into FLOAT", "C_FLT", [] { return Str("0.25"); }, "TDoubleValue", "0.25"},
      {"date", "C_DATE", [] { return Day(2024, 2, 29); }, "TTimestampValue", "2024-02-29"},
      {"date before 1858 kept", "C_DATE", [] { return Day(1700, 1, 1); }, "TTimestampValue", "1700-01-01"},
      {"first day of year 1 kept", "C_DATE", [] { return Day(1, 1, 1); }, "TTimestampValue", "0001-01-01"},
      {"DD-MON-YYYY text into DATE", "C_DATE", [] { return Str("29-FEB-2024"); }, "TTimestampValue", "2024-02-29"},
      {"time text", "C_TIME", [] { return Str("23:59:59.1234"); }, "TTimestampValue", "23:59:59.1234"},
      {"timestamp text", "C_TS", [] { return Str("2024-02-29 23:59:59.1234"); }, "TTimestampValue",
       "2024-02-29 23:59:59.1234"},
      {"timestamp", "C_TS", [] { return Day(2000, 1, 1, 36000000u * 12); }, "TTimestampValue",
       "2000-01-01 12:00:00.0000"},
      {"SQL timestamp", "C_TS",
       [] {
         auto v = std::make_unique<TOraDateTimeValue>();
         v->Year = 1999;
         v->Month = 12;
         v->Day = 31;
         v->Hour = 23;
         v->Minute = 58;
         v->Second = 7;
         // The fraction is in billionths of a second: 123400000 is 0.1234 s, which the column's
         // ten-thousandths hold exactly.
         v->Fraction = 123400000;
         return v;
       },
       "TTimestampValue", "1999-12-31 23:58:07.1234"},
      {"boolean", "C_BOOL", [] { return std::make_unique<TBooleanValue>(1); }, "TBooleanValue", "True"},
      {"false", "C_BOOL", [] { return std::make_unique<TBooleanValue>(0); }, "TBooleanValue", "False"},
      {"text into blob", "C_BLOB", [] { return Str("in a blob"); }, "TBlobValue", "<BLOB>"},
      {"blob into VARCHAR", "C_VC",
       [] {
         auto b = std::make_unique<TBlobValue>();
         // Two appends make sure the content is gathered from the whole blob; the 11 characters
         // fit into VARCHAR(20).
         b->Append("from ", 5);
         b->Append("a blob", 6);
         return b;
       },
       "TStringValue", "from a blob"},
      {"blob into CHAR is padded", "C_CH10",
       [] {
         auto b = std::make_unique<TBlobValue>();
         b->Append("abc", 3);
         return b;
       },
       "TStringValue", "abc       "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TValuePtr in = c.make();
    TValuePtr out;
    // The ASSERT macros end the whole test, so a case that throws also keeps the later ones from
    // running. The EXPECT checks below let the loop go on.
    ASSERT_NO_THROW(out = RoundTrip(c.column, *in));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->ClassName(), c.kind);
    EXPECT_EQ(out->Text(), c.text);
  }
}

// The first trip may change the value: "x" gains padding in CHAR(5), and the text "CAFE" comes
// back from the OCTETS column as raw bytes. From then on it must be stable, because what the
// select produces has to be accepted by the insert for the same column.
TEST_F(FBStatementTest, ReadBackValuesApplyUnchangedToAnotherRow) {
  // A value read from one row goes into another row of the same column and reads back the same.
  const std::pair<const char*, std::function<TValuePtr()>> firsts[] = {
      {"C_VC", [] { return Str("123.25"); }},
      {"C_CH", [] { return Str("x"); }},
      {"C_OCT", [] { return Str("CAFE"); }},
      {"C_VOCT", [] { return Raw("\x01"); }},
      {"C_NUM", [] { return Str("-0.0001"); }},
      {"C_SI", [] { return Dec(7, 0); }},
      {"C_DBL", [] { return std::make_unique<TDoubleValue>(-2.5e-300); }},
      {"C_FLT", [] { return std::make_unique<TDoubleValue>(3.5); }},
      {"C_TS", [] { return Str("1900-01-01 01:02:03.0004"); }},
      {"C_DATE", [] { return Str("1858-11-18"); }},
      {"C_TIME", [] { return Str("00:00:00.0001"); }},
      {"C_BOOL", [] { return std::make_unique<TBooleanValue>(1); }},
      {"C_BLOB", [] { return Str("text"); }},
  };
  for (const auto& [column, make] : firsts) {
    SCOPED_TRACE(column);
    TValuePtr first = RoundTrip(column, *make());
    TValuePtr second = RoundTrip(column, *first);
    // The second result is compared with the first, not with the value originally made, since only
    // the first has the column's own class and form.
    EXPECT_EQ(second->ClassName(), first->ClassName());
    EXPECT_EQ(second->Text(), first->Text());
    // The text form of a blob is just "<BLOB>", so equal texts prove nothing and the contents are
    // compared separately.
    if (first->ClassName() == "TBlobValue") {
      EXPECT_EQ(static_cast<TBlobValue&>(*second).ReadAll(), static_cast<TBlobValue&>(*first).ReadAll());
    }
  }
}

// The two sizes cover different paths. 70 KB is more than the 65535 bytes a single Firebird blob
// segment can hold, so it has to be written in several pieces. 20 MB makes the blob value move its
// content to a spill file.
TEST_F(FBStatementTest, LargeBlobsRoundTripFromChunksAndSpillFile) {
  std::string text(70 * 1024, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  TBlobValue small;
  small.Append(text.data(), text.size());
  TValuePtr out = RoundTrip("C_BLOB", small);
  ASSERT_EQ(out->ClassName(), "TBlobValue");
  EXPECT_EQ(static_cast<TBlobValue&>(*out).ReadAll(), text);

  const size_t size = 20u * 1024 * 1024;
  std::string bytes(size, '\0');
  // The shifted index changes the pattern from one 512-byte block to the next, so neighbouring
  // blocks that are swapped or repeated show up in the comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  TBlobValue big;
  // The 20971520 bytes go in as 20 pieces of 1000000 and a last one of 971520, which the min cuts
  // to size.
  for (size_t pos = 0; pos < size; pos += 1000000)
    big.Append(bytes.data() + pos, std::min<size_t>(1000000, size - pos));
  // Without this check the test could pass without ever touching the spill file, for example after
  // a change of the threshold.
  ASSERT_TRUE(big.Spilled());
  out = RoundTrip("C_BIN", big);
  ASSERT_EQ(out->ClassName(), "TBlobValue");
  auto& back = static_cast<TBlobValue&>(*out);
  EXPECT_TRUE(back.Spilled());
  EXPECT_EQ(back.Length(), size);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 20 MB strings.
  EXPECT_TRUE(back.ReadAll() == bytes);
}

// An array travels as its bounds plus the elements in native binary form. INTEGER[3] has the
// bounds 1 to 3, so the first dimension is {1, 3} and the unused ones stay zero.
TEST_F(FBStatementTest, IntegerArrayRoundTripsAsArrayValue) {
  TArrayBounds bounds{};
  bounds[0] = {1, 3};
  const int32_t items[3] = {7, -8, 900000};
  TArrayValue in(bounds, items, sizeof items);
  TValuePtr out = RoundTrip("C_ARR", in);
  ASSERT_EQ(out->ClassName(), "TArrayValue");
  auto& a = static_cast<TArrayValue&>(*out);
  EXPECT_EQ(a.Bounds(), bounds);
  ASSERT_EQ(a.Data().size(), sizeof items);
  EXPECT_EQ(memcmp(a.Data().data(), items, sizeof items), 0);
  // The engine picks out the element itself, which checks the stored array independently of the
  // driver's reading. Subscripts start at 1, so element 2 is -8. This must come before the next
  // RoundTrip, which moves next_id_ on.
  EXPECT_EQ(db_->QueryText("SELECT C_ARR[2] FROM T WHERE ID = " + std::to_string(next_id_)), "-8");
  // Written back from the value read, the array arrives unchanged.
  TValuePtr again = RoundTrip("C_ARR", a);
  EXPECT_EQ(static_cast<TArrayValue&>(*again).Data(), a.Data());
}

struct RefusalCase {
  const char* name;
  const char* column;
  std::function<TValuePtr()> make;
  // Only a part is compared, so a case can give just the words that matter to it.
  std::string message;  // part of the message
};

// Each value is refused while it is being set, so no statement is executed and no row is written.
// The limits are checked on the converted form: six raw bytes need 12 hex digits and do not fit
// CHAR(10), and 12345.67 needs eight characters where CHAR(5) has five. INT64_MAX / 10 fits a
// BIGINT but overflows once it is multiplied by 10000 for four decimals.
TEST_F(FBStatementTest, ConvertersRefuseWhatDoesNotFit) {
  TArrayBounds one{};
  one[0] = {1, 1};
  const RefusalCase cases[] = {
      {"letters into INTEGER", "C_INT", [] { return Str("abc"); }, "\"abc\" is not a number for field C_INT"},
      {"exponent into INTEGER", "C_INT", [] { return Str("1e5"); }, "\"1e5\" is not a number for field C_INT"},
      {"empty text into INTEGER", "C_INT", [] { return Str(""); }, "is not a number for field C_INT"},
      {"letters into DOUBLE", "C_DBL", [] { return Str("1.5x"); }, "\"1.5x\" is not a number for field C_DBL"},
      {"SMALLINT overflow", "C_SI", [] { return Dec(40000, 0); }, "Value 40000 is out of range for field C_SI"},
      {"INTEGER overflow from text", "C_INT", [] { return Str("99999999999"); }, "out of range for field C_INT"},
      {"BIGINT overflow from text", "C_BI", [] { return Str("9223372036854775808"); }, "out of range"},
      {"rescaling overflow", "C_NUM", [] { return Dec(INT64_MAX / 10, 0); }, "out of range for field C_NUM"},
      {"double beyond BIGINT", "C_BI", [] { return std::make_unique<TDoubleValue>(1e30); }, "out of range"},
      {"double beyond FLOAT", "C_FLT", [] { return std::make_unique<TDoubleValue>(1e300); }, "out of range"},
      {"39-character number", "C_NUM", [] { return Str(std::string(39, '1')); },
       "String representation of decimal is too long (39) for field C_NUM"},
      {"text too long", "C_VC", [] { return Str(std::string(21, 'x')); }, "String truncation for field C_VC"},
      {"text too long for OCTETS", "C_OCT", [] { return Str("01020"); }, "String truncation for field C_OCT"},
      {"raw as hex too long", "C_CH10", [] { return Raw("123456"); },
       "Data length (12) doesn't fit to field size (10) for field C_CH10"},
      {"decimal text too long", "C_CH", [] { return Dec(1234567, -2); }, "Output buffer is too small (5)"},
      {"NULL into NOT NULL", "ID", [] { return std::make_unique<TNullValue>(); },
       "Attempt to assign NULL to non-nullable field ID"},
      {"boolean into INTEGER", "C_INT", [] { return std::make_unique<TBooleanValue>(1); },
       "Cannot convert boolean value to type 497"},
      {"array into INTEGER", "C_INT", [one] { return std::make_unique<TArrayValue>(one, "\1\0\0\0", 4); },
       "Cannot convert ARRAY to type 497"},
      {"timestamp into INTEGER", "C_INT", [] { return Day(2000, 1, 1); }, "Cannot convert timestamp value to type 497"},
      {"double into DATE", "C_DATE", [] { return std::make_unique<TDoubleValue>(1); },
       "Cannot convert floating-point value to type 571"},
      {"unknown month", "C_DATE", [] { return Str("12-XYZ-2024"); }, "Unknown date format (12-XYZ-2024)"},
      {"30 February", "C_DATE", [] { return Str("2024-02-30"); }, "Unknown date format (2024-02-30)"},
      {"29 February of a common year", "C_TS", [] { return Str("2023-02-29 10:00:00"); },
       "Unknown date format (2023-02-29 10:00:00)"},
      {"31 April", "C_DATE", [] { return Str("31-APR-2024"); }, "Unknown date format (31-APR-2024)"},
      {"three-digit hour", "C_TS", [] { return Str("2024-02-29 123:00:00"); }, "Unknown time format (123:00:00)"},
      {"seconds missing", "C_TIME", [] { return Str("12:30"); }, "Unknown time format (12:30)"},
      {"blob into short VARCHAR", "C_VC",
       [] {
         auto b = std::make_unique<TBlobValue>();
         // One character more than VARCHAR(20) can take.
         b->Append(std::string(21, 'b').data(), 21);
         return b;
       },
       "BLOB content is too long for converting into character field C_VC"},
      {"numeric of another scale", "C_NUM",
       [] {
         TSqlNumeric n{};
         // Unlike a decimal, an SQL numeric is not rescaled: 0.05 would fit the column, yet scale
         // 2 against the column's 4 is refused.
         n.scale = 2;
         n.sign = 1;
         n.val[0] = 5;
         return std::make_unique<TNumericValue>(&n);
       },
       "Precision of numeric value (2) does not match precision of field (4)"},
  };
  // A single statement serves all the cases and is prepared again for each, so the test also
  // covers reuse after a refusal.
  auto* insert = new TFBInsertStatement(*db_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Prepare(
        *insert,
        std::string("INSERT INTO T (ID, ") + (std::string(c.column) == "ID" ? "C_INT" : c.column) + ") VALUES (?, ?)",
        "T", {"ID", std::string(c.column) == "ID" ? "C_INT" : c.column});
    // The NOT NULL case aims at ID itself, which is parameter 0. The insert may not name ID twice,
    // so C_INT fills the second place in that case.
    int field = std::string(c.column) == "ID" ? 0 : 1;
    TValuePtr v = c.make();
    try {
      v->SetValueTo(*insert, static_cast<int16_t>(field));
      // This failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ReplException& e) {
      EXPECT_NE(std::string(e.Message()).find(c.message), std::string::npos) << e.Message();
    }
    // Cleared after the refused value and before the next round prepares a different text on the
    // same statement.
    insert->clear();
  }
}

// The converter lets the year 10000 through and the engine is the one to refuse it. Setting the
// value therefore stands outside the try block: an exception there would fail the test instead of
// passing for the expected one.
TEST_F(FBStatementTest, DatesBeyondYear9999AreRefusedByTheEngine) {
  auto* insert = new TFBInsertStatement(*db_);
  db_->Prepare(*insert, "INSERT INTO T (ID, C_DATE) VALUES (?, ?)", "T", {"ID", "C_DATE"});
  insert->SetAsDecimal(0, ++next_id_, 0);
  // The value is a temporary, gone at the end of this line, so the statement must hold the
  // converted date itself by the time it executes.
  Day(10000, 1, 1)->SetValueTo(*insert, 1);
  try {
    insert->Execute();
    ADD_FAILURE() << "a date after 9999 was stored";
  } catch (const ReplException& e) {
    // The kind shows that the error came from executing, not from converting.
    EXPECT_STREQ(e.Kind(), "TFBS::Execute");
    EXPECT_NE(std::string(e.Message()).find("date"), std::string::npos) << e.Message();
  }
}

}  // namespace

namespace {

using namespace repl;

// Oracle-kind values go through the Oracle client (our stand-in here) into Firebird columns.
TEST_F(FBStatementTest, OracleValuesArriveInFirebirdColumns) {
  // Set before Oracle() first uses the client, because the variable decides which library is
  // loaded.
  testsupport::ScopedEnv oci("YORVMIRROR_OCI", testsupport::BinaryPath("platform/oci/libclntsh.so"));
  try {
    Oracle();
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
}

// Number conversions into INTEGER cut the fraction here, as they do for texts: 1234.5 gives 1234,
// where a TDecimalValue of the same amount would be rounded to 1235.
void FBStatementTest::Oracle() {
  const OraEnvironment& env = DefaultOraEnvironment();
  OCINumber number;
  double real = 1234.5;
  // The number is made by the client from a double, and 1234.5 is exact in binary, so the expected
  // texts carry no rounding error. A return of 0 means success.
  ASSERT_EQ(Oci().OCINumberFromReal(env.Error, &real, sizeof real, &number), 0);
  TNumberValue value(&number);
  EXPECT_EQ(RoundTrip("C_NUM", value)->Text(), "1234.5000");
  EXPECT_EQ(RoundTrip("C_DBL", value)->Text(), "1234.5");
  EXPECT_EQ(RoundTrip("C_VC", value)->Text(), "1234.5");
  EXPECT_EQ(RoundTrip("C_INT", value)->Text(), "1234");

  TIntervalDSValue ds(1, 12, 0, 0, 0);
  // The wider VARCHAR(40) leaves room for the client's full interval text. Only the part with days
  // and time is looked for, so leading or trailing digits may vary.
  TValuePtr text = RoundTrip("C_VC40", ds);
  EXPECT_NE(text->Text().find("1 12:00:00"), std::string::npos) << text->Text();
  // As a number an interval counts in days: one day and 12 hours is 1.5.
  EXPECT_EQ(RoundTrip("C_DBL", ds)->Text(), "1.5");
  TIntervalYMValue ym(2, 3);
  text = RoundTrip("C_VC40", ym);
  EXPECT_NE(text->Text().find("2-03"), std::string::npos) << text->Text();
}

}  // namespace
