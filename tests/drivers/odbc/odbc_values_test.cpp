// Every value kind into every column type each driver offers, through the real SQLite, PostgreSQL and MariaDB
// ODBC drivers with default DSNs: what the engine then holds, or the refusal the row fails with. One row per
// case; the table says what each driver does, so a difference between the drivers is written down where it
// shows. MariaDB's answers are PostgreSQL's unless its own list below says otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <cstring>

#include "core/exceptions.h"
#include "core/values.h"
#include "tests/drivers/odbc/odbc_target.h"

namespace {

using namespace repl;
using namespace odbctest;

constexpr int32_t kDay20190124 = 58507;  // days since 17 November 1858

TSqlNumeric Numeric(uint64_t magnitude, int8_t scale, bool negative) {
  TSqlNumeric n{};
  n.precision = 10;
  n.scale = scale;
  n.sign = negative ? 0 : 1;
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<uint8_t>(magnitude >> (8 * i));
  return n;
}

struct ValueCase {
  const char* name;
  const char* column;
  std::function<TValuePtr()> value;
  // What the engine holds afterwards, or "!" and a part of the refusal's message.
  const char* sqlite;
  const char* postgres;
};

TValuePtr S(const char* s) { return std::make_unique<TStringValue>(std::string(s)); }
TValuePtr Blob(const char* s) {
  auto b = std::make_unique<TBlobValue>();
  b->Append(s, strlen(s));
  return b;
}

const ValueCase kCases[] = {
    {"TextIntoInteger", "c_int", [] { return S("42"); }, "42", "42"},
    {"WordIntoInteger", "c_int", [] { return S("abc"); }, "!is not an integer", "!is not an integer"},
    {"NumberAndWordIntoInteger", "c_int", [] { return S("12 apples"); }, "!is not an integer", "!is not an integer"},
    {"TextAboveIntegerRange", "c_int", [] { return S("2147483648"); },
     "!Value 2147483648 is out of range for signed integer field c_int",
     "!Value 2147483648 is out of range for signed integer field c_int"},
    {"TextAboveShortRange", "c_small", [] { return S("70000"); }, "!out of range for signed short field c_small",
     "!out of range for signed short field c_small"},
    {"DecimalIntoBigint", "c_big", [] { return std::make_unique<TDecimalValue>(123456789012345LL, 0); },
     "123456789012345", "123456789012345"},
    // The SQLite driver describes NUMERIC(7,2) as a double with a buffer length of 7.
    {"DecimalIntoNumeric", "c_num", [] { return std::make_unique<TDecimalValue>(2150050, -2); }, "21500.5",
     "21500.50"},
    {"NegativeDecimalIntoNumeric", "c_num", [] { return std::make_unique<TDecimalValue>(-5, 0); }, "-5",
     "!Value precision 0 doesn't match field c_num precision 2"},
    {"DecimalWithFractionIntoInteger", "c_int", [] { return std::make_unique<TDecimalValue>(15, -1); },
     "!Non-integer value input (scale -1) for field c_int", "!Non-integer value input (scale -1) for field c_int"},
    {"DecimalIntoVarchar", "c_vc", [] { return std::make_unique<TDecimalValue>(12345, -2); }, "123.45", "123.45"},
    {"DoubleIntoDouble", "c_dbl", [] { return std::make_unique<TDoubleValue>(1e-7); }, "1.0e-07", "1e-07"},
    {"DoubleIntoVarchar", "c_vc", [] { return std::make_unique<TDoubleValue>(1e-7); }, "1e-07", "1e-07"},
    {"DoubleIntoInteger", "c_int", [] { return std::make_unique<TDoubleValue>(2.5); },
     "!Cannot convert floating-point value to field c_int of type 4",
     "!Cannot convert floating-point value to field c_int of type 4"},
    {"TextIntoNumeric", "c_num", [] { return S("123.456"); }, "123.456", "123.45"},
    {"CommaTextIntoNumeric", "c_num", [] { return S("1,5"); }, "!is not a number",
     "!Invalid character in numeric value 1,5 at position 1"},
    {"TextIntoDouble", "c_dbl", [] { return S("abc"); }, "!is not a number", "!is not a number"},
    {"IsoTextIntoDate", "c_date", [] { return S("2019-01-24"); }, "2019-01-24", "2019-01-24"},
    {"MonthNameTextIntoDate", "c_date", [] { return S("4-JUL-2019"); }, "2019-07-04", "2019-07-04"},
    {"DateTextWithoutSeparators", "c_date", [] { return S("20190124"); }, "!Unknown date format (20190124)",
     "!Unknown date format (20190124)"},
    {"SlashedDateText", "c_date", [] { return S("2019/01/24"); }, "!Unknown date format (2019/01/24)",
     "!Unknown date format (2019/01/24)"},
    {"TextIntoTime", "c_time", [] { return S("9:05:07"); }, "09:05:07", "09:05:07"},
    // A time of day keeps its fraction of a second wherever the column holds one.
    {"TextWithFractionIntoTime", "c_time", [] { return S("23:59:59.9999"); }, "23:59:59.9999", "23:59:59.9999"},
    {"ShortTimeText", "c_time", [] { return S("09:05"); }, "!Unknown time format (09:05)",
     "!Unknown time format (09:05)"},
    {"TextIntoTimestamp", "c_ts", [] { return S("2019-01-24 09:05:07.5"); }, "2019-01-24 09:05:07.5000",
     "2019-01-24 09:05:07.5"},
    {"DateTextIntoTimestamp", "c_ts", [] { return S("2019-01-24"); }, "2019-01-24 00:00:00.0000",
     "2019-01-24 00:00:00"},
    {"TimestampIntoTimestamp", "c_ts",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 453000001u)); },
     "2019-01-24 12:35:00.0001", "2019-01-24 12:35:00.0001"},
    {"TimestampWithSecondsIntoTimestamp", "c_ts",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 453075000u)); },
     "2019-01-24 12:35:07.5000", "2019-01-24 12:35:07.5"},
    {"TimestampIntoDate", "c_date",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 453000001u)); },
     "2019-01-24", "2019-01-24"},
    {"TimestampIntoTime", "c_time",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 453000001u)); },
     "12:35:00.0001", "12:35:00.0001"},
    {"TimestampIntoVarchar", "c_vc",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 0)); },
     "!Cannot convert timestamp value to type 12", "!Cannot convert timestamp value to type 12"},
    {"BooleanIntoBoolean", "c_bool", [] { return std::make_unique<TBooleanValue>(1); }, "1", "t"},
    // A boolean becomes what the column is; the PostgreSQL driver describes its booleans as text by default.
    {"BooleanIntoInteger", "c_int", [] { return std::make_unique<TBooleanValue>(1); }, "1", "1"},
    {"TextIntoBoolean", "c_bool", [] { return S("true"); }, "!Cannot convert string value to type -7", "t"},
    {"RawIntoBlob", "c_blob", [] { return std::make_unique<TRawValue>(2, "\x01\xff"); }, "01FF", "01ff"},
    {"EmptyRawIntoBlob", "c_blob", [] { return std::make_unique<TRawValue>(0, ""); }, "", ""},
    // A text into a long binary column goes as its own bytes, not decoded.
    {"TextIntoBlob", "c_blob", [] { return S("0A1b"); }, "30413162", "30413162"},
    // A text into a sized binary column is its bytes too: read as hexadecimal digits, 'Face' would be FA CE.
    {"TextIntoVarbinary", "c_vbin", [] { return S("Face"); }, "46616365", "46616365"},
    {"TextOfNoHexDigitsIntoVarbinary", "c_vbin", [] { return S("2024 ok!"); }, "32303234206F6B21", "32303234206f6b21"},
    // The last fraction digit a Firebird timestamp has, and the last of the day.
    {"TimestampWithTenThousandthsIntoTimestamp", "c_ts",
     [] { return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(kDay20190124, 863999999u)); },
     "2019-01-24 23:59:59.9999", "2019-01-24 23:59:59.9999"},
    // A text blob into a sized text column is its text, up to the column's size, never cut.
    {"TextBlobIntoVarchar", "c_vc", [] { return Blob("short \xF0\x9F\x98\x80 text"); }, "short \xF0\x9F\x98\x80 text",
     "short \xF0\x9F\x98\x80 text"},
    {"TwentyCharacterTextBlobIntoVarchar20", "c_vc", [] { return Blob("\xC3\xA9" "234567890123456789\xE2\x82\xAC"); },
     "\xC3\xA9" "234567890123456789\xE2\x82\xAC", "\xC3\xA9" "234567890123456789\xE2\x82\xAC"},
    {"TooLongTextBlobIntoVarchar", "c_vc", [] { return Blob("123456789012345678901"); },
     "!String truncation for field c_vc", "!String truncation for field c_vc"},
    // Exact decimals into a long text column: SQLite keeps them there.
    {"Decimal18IntoText", "c_txt", [] { return std::make_unique<TDecimalValue>(-123456789012345678LL, -4); },
     "-12345678901234.5678", "-12345678901234.5678"},
    {"SqlNumeric38IntoText", "c_txt",
     [] {
       TSqlNumeric n{};
       n.precision = 38;
       n.scale = 10;
       n.sign = 0;
       unsigned __int128 x = 0;
       for (char c : std::string("12345678901234567890123456789012345678")) x = x * 10 + static_cast<unsigned>(c - '0');
       for (int i = 0; i < 16; ++i) n.val[i] = static_cast<uint8_t>(x >> (8 * i));
       return std::make_unique<TNumericValue>(&n);
     },
     "-1234567890123456789012345678.9012345678", "-1234567890123456789012345678.9012345678"},
    {"RawIntoVarchar", "c_vc", [] { return std::make_unique<TRawValue>(2, "ab"); },
     "!Cannot convert RAW value to type 12", "!Cannot convert RAW value to type 12"},
    {"TextIntoVarchar", "c_vc", [] { return S("hello"); }, "hello", "hello"},
    {"TwentyCharactersIntoVarchar20", "c_vc", [] { return S("12345678901234567890"); }, "12345678901234567890",
     "12345678901234567890"},
    // More characters than the column holds: refused before it is sent, on every driver alike.
    {"TooLongTextIntoVarchar", "c_vc", [] { return S("123456789012345678901"); }, "!String truncation for field c_vc",
     "!String truncation for field c_vc"},
    {"LongTextIntoText", "c_txt", [] { return S("a long text"); }, "a long text", "a long text"},
    {"EmptyTextIntoText", "c_txt", [] { return S(""); }, "", ""},
    {"SqlNumericIntoNumeric", "c_num",
     [] {
       TSqlNumeric n = Numeric(12345, 2, true);
       return std::make_unique<TNumericValue>(&n);
     },
     "!Cannot convert SQL numeric value to type 8", "-123.45"},
    {"SqlNumericIntoDouble", "c_dbl",
     [] {
       TSqlNumeric n = Numeric(12345, 2, false);
       return std::make_unique<TNumericValue>(&n);
     },
     "!Cannot convert SQL numeric value to type 8", "!Cannot convert SQL numeric value to type 6"},
    {"OracleDateTimeIntoTimestamp", "c_ts",
     [] {
       auto v = std::make_unique<TOraDateTimeValue>();
       v->Year = 2020, v->Month = 2, v->Day = 29, v->Hour = 23, v->Minute = 59, v->Second = 58;
       v->Fraction = 250000000;
       return v;
     },
     "2020-02-29 23:59:58.2500", "2020-02-29 23:59:58.25"},
    {"OracleDateTimeIntoDate", "c_date",
     [] {
       auto v = std::make_unique<TOraDateTimeValue>();
       v->Year = 2020, v->Month = 2, v->Day = 29;
       return v;
     },
     "!Cannot convert SQL timestamp value to type 91", "!Cannot convert SQL timestamp value to type 91"},
    {"ArrayIntoBlob", "c_blob",
     [] {
       TArrayBounds bounds{};
       bounds[0] = {1, 2};
       return std::make_unique<TArrayValue>(bounds, std::vector<uint8_t>{1, 2, 3, 4});
     },
     "!Arrays support is not implemented", "!Arrays support is not implemented"},
    {"NullIntoInteger", "c_int", [] { return std::make_unique<TNullValue>(); }, "<null>", "<null>"},
    // Text of several bytes a character, and text into a column of a one-byte character set.
    {"MultibyteTextIntoVarchar", "c_vc", [] { return S("Grüße 東京 😀"); }, "Grüße 東京 😀", "Grüße 東京 😀"},
    {"LatinTextIntoLatinColumn", "c_latin", [] { return S("Ærøskøbing café"); }, "Ærøskøbing café",
     "Ærøskøbing café"},
    {"MultibyteTextIntoChar", "c_char", [] { return S("Øl"); }, "Øl", "Øl  "},
    // Exact decimals of 18 and 38 digits. SQLite itself keeps a NUMERIC column's value as a double.
    {"Decimal18IntoNumeric18", "c_n18", [] { return std::make_unique<TDecimalValue>(-123456789012345678LL, -4); },
     "-12345678901234.6", "-12345678901234.5678"},
    {"LargestDecimal18IntoNumeric18", "c_n18",
     [] { return std::make_unique<TDecimalValue>(999999999999999999LL, -4); }, "100000000000000",
     "99999999999999.9999"},
    {"Text38IntoNumeric38", "c_n38", [] { return S("-1234567890123456789012345678.0123456789"); },
     "!String representation of double is too long (40) for field c_n38", "-1234567890123456789012345678.0123456789"},
    {"SqlNumeric38IntoNumeric38", "c_n38",
     [] {
       TSqlNumeric n{};
       n.precision = 38;
       n.scale = 10;
       n.sign = 1;
       unsigned __int128 x = 0;
       for (char c : std::string("99999999999999999999999999999999999999")) x = x * 10 + static_cast<unsigned>(c - '0');
       for (int i = 0; i < 16; ++i) n.val[i] = static_cast<uint8_t>(x >> (8 * i));
       return std::make_unique<TNumericValue>(&n);
     },
     "!Cannot convert SQL numeric value to type 8", "9999999999999999999999999999.9999999999"},
    {"DottedTextIntoNumeric", "c_num", [] { return S("1.2.3"); }, "!is not a number",
     "!Invalid character in numeric value 1.2.3 at position 3"},
    {"EmptyTextIntoNumeric", "c_num", [] { return S(""); }, "!is not a number",
     "!Invalid character in numeric value  at position 0"},
    {"BooleanFalseIntoBoolean", "c_bool", [] { return std::make_unique<TBooleanValue>(0); }, "0", "f"},
    {"BooleanIntoSmallint", "c_small", [] { return std::make_unique<TBooleanValue>(1); }, "1", "1"},
};

// Where MariaDB's driver and engine answer otherwise than PostgreSQL's.
const std::map<std::string, const char*> kMariaDiffers = {
    {"DoubleIntoDouble", "0.0000001"},
    // Its driver describes every VARCHAR as wide (SQL_WVARCHAR, -9).
    {"TimestampIntoVarchar", "!Cannot convert timestamp value to type -9"},
    {"RawIntoVarchar", "!Cannot convert RAW value to type -9"},
    {"SqlNumericIntoDouble", "!Cannot convert SQL numeric value to type 8"},
    {"TextIntoBoolean", "!Text \"true\" is not an integer for field c_bool"},
    {"TextIntoNumeric", "123.45"},
    {"CommaTextIntoNumeric", "!Invalid character in numeric value 1,5 at position 1"},
    {"TextIntoTimestamp", "2019-01-24 09:05:07.500000"},
    {"DateTextIntoTimestamp", "2019-01-24 00:00:00.000000"},
    {"TimestampIntoTimestamp", "2019-01-24 12:35:00.000100"},
    {"TimestampWithSecondsIntoTimestamp", "2019-01-24 12:35:07.500000"},
    {"OracleDateTimeIntoTimestamp", "2020-02-29 23:59:58.250000"},
    {"TimestampWithTenThousandthsIntoTimestamp", "2019-01-24 23:59:59.999900"},
    // Its plain TIME holds whole seconds: the fraction is cut, never rounded up to the next second.
    {"TextWithFractionIntoTime", "23:59:59"},
    {"TimestampIntoTime", "12:35:00"},
    {"BooleanIntoBoolean", "1"},
    {"BooleanFalseIntoBoolean", "0"},
    {"MultibyteTextIntoChar", "Øl"},
};

const char* Expected(const ValueCase& c, Driver d) {
  if (d == Driver::kSqlite) return c.sqlite;
  if (d == Driver::kMaria) {
    auto it = kMariaDiffers.find(c.name);
    if (it != kMariaDiffers.end()) return it->second;
  }
  return c.postgres;
}

class OdbcValuesTest : public ::testing::TestWithParam<Driver> {};

std::string Ddl(Driver d) {
  // MariaDB's TIMESTAMP is a Unix time: its date and time type is DATETIME, with a fraction of up to 6 digits.
  const bool maria = d == Driver::kMaria;
  return std::string(
             "CREATE TABLE vals (id INTEGER NOT NULL PRIMARY KEY, c_int INTEGER, c_small SMALLINT, c_big BIGINT, "
             "c_num NUMERIC(7,2), c_n18 NUMERIC(18,4), c_n38 NUMERIC(38,10), c_dbl DOUBLE PRECISION, "
             "c_vc VARCHAR(20), c_char CHAR(4), c_latin VARCHAR(20)") +
         (maria ? " CHARACTER SET latin1" : "") + ", c_txt TEXT, c_vbin " + (d == Driver::kPostgres ? "BYTEA" : "VARBINARY(10)") + ", c_blob " +
         (d == Driver::kSqlite ? "BLOB" : maria ? "LONGBLOB" : "BYTEA") + ", c_date DATE, c_time TIME, c_ts " +
         (maria ? "DATETIME(6)" : "TIMESTAMP") + ", c_bool BOOLEAN)";
}

TEST_P(OdbcValuesTest, EveryValueKindIntoEveryColumnType) {
  const Driver driver = GetParam();
  auto target = OdbcTarget::Make(driver);
  if (!target) GTEST_SKIP() << DriverName(driver) << " ODBC target is not available here";
  target->Execute(Ddl(driver));
  auto db = target->Connect();
  int id = 0;
  for (const ValueCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ++id;
    // One relation per column, as a configuration that replicates that one column.
    TestPair pair(*db, RelationSpec("vals", {"id"}, {c.column}));
    TLogRowPtr row = pair.Row(ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
    row->Values[1].New = c.value();
    std::string outcome;
    try {
      db->EatThis(pair.Pair(), *row);
      TLogRow commit(ROW_COMMIT_POINT);
      db->EatThis(pair.Pair(), commit);
    } catch (const ReplException& e) {
      outcome = std::string("!") + e.Message();
      TLogRow rollback(ROW_ROLLBACK);
      db->EatThis(pair.Pair(), rollback);
    }
    const std::string expected = Expected(c, driver);
    if (outcome.empty()) {
      std::string col = c.column;
      if (col == "c_blob" || col == "c_vbin")
        col = driver == Driver::kPostgres ? "encode(" + col + ", 'hex')"
              : driver == Driver::kMaria  ? "lower(hex(" + col + "))"
                                          : "hex(" + col + ")";
      std::string stored = target->Rows("SELECT " + col + " FROM vals WHERE id = " + std::to_string(id));
      if (!stored.empty() && stored.back() == '\n') stored.pop_back();
      EXPECT_EQ(stored, expected);
    } else {
      ASSERT_EQ(expected[0], '!') << "refused: " << outcome;
      EXPECT_NE(outcome.find(expected.substr(1)), std::string::npos) << outcome;
      EXPECT_EQ(target->Rows("SELECT COUNT(*) FROM vals WHERE id = " + std::to_string(id)), "0\n");
    }
    // Every statement is described for its own column: drop them before the next relation.
    db->ClearStatements();
  }
  db->Disconnect(true);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcValuesTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kMaria),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(DriverName(info.param)); });

}  // namespace

namespace {

// A configured column name in another letter case than the catalog's is the one column it differs from only in
// letter case, written as the catalog spells it (PostgreSQL takes a quoted name as it is spelt); two such
// columns are refused, naming both.
TEST_P(OdbcValuesTest, AColumnNamedInAnotherLetterCaseIsTheCatalogsOne) {
  const Driver driver = GetParam();
  auto target = OdbcTarget::Make(driver);
  if (!target) GTEST_SKIP() << DriverName(driver) << " ODBC target is not available here";
  target->Execute(Ddl(driver));
  auto db = target->Connect();
  {
    TestPair pair(*db, RelationSpec("vals", {"ID"}, {"C_Vc", "c_int"}));
    TLogRowPtr row = pair.Row(ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
    row->Values[1].New = S("hello");
    row->Values[2].New = std::make_unique<TDecimalValue>(7, 0);
    db->EatThis(pair.Pair(), *row);
    TLogRow commit(ROW_COMMIT_POINT);
    db->EatThis(pair.Pair(), commit);
    EXPECT_EQ(target->Rows("SELECT id, c_vc, c_int FROM vals"), "1|hello|7\n");
    db->ClearStatements();
  }
  if (driver == Driver::kPostgres) {  // the others take no two names that differ only in letter case
    target->Execute("CREATE TABLE twins (id INTEGER NOT NULL PRIMARY KEY, \"Tid\" INTEGER, \"tid\" INTEGER)");
    TestPair pair(*db, RelationSpec("twins", {"id"}, {"TID"}));
    TLogRowPtr row = pair.Row(ROW_INSERT);
    row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
    row->Values[1].New = std::make_unique<TDecimalValue>(2, 0);
    std::string refusal;
    try {
      db->EatThis(pair.Pair(), *row);
    } catch (const ReplException& e) {
      refusal = e.Message();
    }
    EXPECT_EQ(refusal,
              "Configuration error: field TID of table twins matches the columns Tid, tid, which differ only in "
              "letter case");
    TLogRow rollback(ROW_ROLLBACK);
    db->EatThis(pair.Pair(), rollback);
    EXPECT_EQ(target->Rows("SELECT COUNT(*) FROM twins"), "0\n");
  }
  db->Disconnect(true);
}

// Parameters lie side by side in one buffer: a value must stay inside its own place. The SQLite driver reports
// a buffer length of 7 for NUMERIC(7,2), which it describes as a double; the text that follows it must neither
// overwrite the double nor be overwritten by it.
TEST_P(OdbcValuesTest, NeighbouringParametersKeepTheirValues) {
  const Driver driver = GetParam();
  auto target = OdbcTarget::Make(driver);
  if (!target) GTEST_SKIP() << DriverName(driver) << " ODBC target is not available here";
  target->Execute(Ddl(driver));
  auto db = target->Connect();
  TestPair pair(*db, RelationSpec("vals", {"id"}, {"c_num", "c_vc", "c_dbl", "c_small"}));
  TLogRowPtr row = pair.Row(ROW_INSERT);
  row->Values[0].New = std::make_unique<TDecimalValue>(1, 0);
  row->Values[1].New = std::make_unique<TDecimalValue>(2150050, -2);
  row->Values[2].New = S("hello");
  row->Values[3].New = std::make_unique<TDoubleValue>(-2.25);
  row->Values[4].New = std::make_unique<TDecimalValue>(-7, 0);
  db->EatThis(pair.Pair(), *row);
  TLogRow commit(ROW_COMMIT_POINT);
  db->EatThis(pair.Pair(), commit);
  EXPECT_EQ(target->Rows("SELECT c_num, c_vc, c_dbl, c_small FROM vals"),
            driver == Driver::kSqlite ? "21500.5|hello|-2.25|-7\n" : "21500.50|hello|-2.25|-7\n");
  db->Disconnect(true);
}

}  // namespace
