// The ODBC driver's own behaviour around the rows: the SQL texts and their quoting, the text parsers, the call
// layer's answers (a missing entry, success with information), and a connection that dies under a run.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/text_buffer.h"
#include "core/values.h"
#include "drivers/odbc/odbc_statement.h"
#include "tests/drivers/odbc/odbc_target.h"

namespace {

using namespace repl;
using namespace odbctest;

std::string Apply(TODBCDatabase& db, TestPair& pair, TLogRow& row) {
  try {
    db.EatThis(pair.Pair(), row);
    return "";
  } catch (const ReplException& e) {
    return std::string(e.Kind()) + ": " + e.Message();
  }
}

TLogRowPtr Insert(TestPair& pair, int id, const char* name) {
  TLogRowPtr row = pair.Row(ROW_INSERT);
  row->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
  row->Values[1].New = std::make_unique<TStringValue>(std::string(name));
  row->Values[2].New = std::make_unique<TDecimalValue>(1, 0);
  return row;
}

struct TextCase {
  const char* name;
  const char* quote;
  uint32_t usage;
  const char* schema;
  std::vector<std::string> keys, data;
  const char* insert;
  const char* update;  // guarded, time field CHANGED
  const char* remove;
  const char* call;
};

const TextCase kTexts[] = {
    {"NoQuoting", " ", 0, "", {"ID"}, {"NAME", "CITY"}, "INSERT INTO CUST(ID,NAME,CITY) VALUES (?,?,?)",
     "UPDATE CUST SET ID=?,NAME=?,CITY=? WHERE ID=? AND (CHANGED<=? OR CHANGED IS NULL)", "DELETE FROM CUST WHERE ID=?",
     "{call CUST(?,?,?,?,?,?)}"},
    {"SchemaForDmlOnly", "\"", 1, "SALES", {"A", "B"}, {}, "INSERT INTO \"SALES\".\"CUST\"(\"A\",\"B\") VALUES (?,?)",
     "UPDATE \"SALES\".\"CUST\" SET \"A\"=?,\"B\"=? WHERE \"A\"=? AND \"B\"=? AND (\"CHANGED\"<=? OR \"CHANGED\" IS NULL)",
     "DELETE FROM \"SALES\".\"CUST\" WHERE \"A\"=? AND \"B\"=?", "{call \"CUST\"(?,?,?,?,?,?)}"},
    {"SchemaEverywhere", "`", 3, "S", {"ID"}, {}, "INSERT INTO `S`.`CUST`(`ID`) VALUES (?)",
     "UPDATE `S`.`CUST` SET `ID`=? WHERE `ID`=? AND (`CHANGED`<=? OR `CHANGED` IS NULL)", "DELETE FROM `S`.`CUST` WHERE `ID`=?",
     "{call `S`.`CUST`(?,?,?,?)}"},
    // An embedded quote character is doubled, so a name cannot end its identifier and carry SQL after it.
    {"EmbeddedQuotesAreDoubled", "\"", 0, "", {"I\"D"}, {"x\") OR (\"1"},
     "INSERT INTO \"CUST\"(\"I\"\"D\",\"x\"\") OR (\"\"1\") VALUES (?,?)",
     "UPDATE \"CUST\" SET \"I\"\"D\"=?,\"x\"\") OR (\"\"1\"=? WHERE \"I\"\"D\"=? AND (\"CHANGED\"<=? OR \"CHANGED\" IS NULL)",
     "DELETE FROM \"CUST\" WHERE \"I\"\"D\"=?", "{call \"CUST\"(?,?,?,?,?)}"},
};

TEST(OdbcTextsTest, StatementsFollowTheDriversQuotingAndSchemaUsage) {
  ASSERT_TRUE(LoadODBCLibrary());
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    TODBCDatabase db;
    std::snprintf(db.QuoteChar, sizeof db.QuoteChar, "%s", c.quote);
    db.SchemaUsage = c.usage;
    TRelation relation(1);
    relation.TargetSchema = c.schema;
    relation.TargetName = "CUST";
    relation.KeyTargetNames = c.keys;
    relation.DataTargetNames = c.data;
    relation.TimeFieldName = "CHANGED";
    TTextBuffer insert, update, remove, call;
    db.MakeInsert(relation, insert);
    db.MakeUpdate(relation, update);
    db.MakeDelete(relation, remove);
    db.MakeProcedure(relation, call);
    EXPECT_STREQ(insert.Data(), c.insert);
    EXPECT_STREQ(update.Data(), c.update);
    EXPECT_STREQ(remove.Data(), c.remove);
    EXPECT_STREQ(call.Data(), c.call);
  }
}

TEST(OdbcParsersTest, TextsBecomeNumbersDatesAndTimesOrAreRefused) {
  int y, m, d, h, mi, s;
  uint32_t f;
  ParseDateText("24-JAN-2019", 11, y, m, d);
  EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(2019, 1, 24));
  ParseTimeText("09:05:07.25", 11, h, mi, s, f);
  EXPECT_EQ(std::make_tuple(h, mi, s, f), std::make_tuple(9, 5, 7, 250000000u));
  EXPECT_THROW(ParseTimeText("09:05:07,25", 11, h, mi, s, f), ReplException);
  EXPECT_THROW(ParseDateText("24.01.2019", 10, y, m, d), ReplException);
  EXPECT_THROW(ParseDateText("2019-13-01", 10, y, m, d), ReplException);
  TSqlNumeric n;
  ParseNumericText("123.456", 7, 2, n);
  EXPECT_EQ(n.val[0] + 256 * n.val[1], 12345);
  EXPECT_EQ(n.sign, 1);
  ParseNumericText("-7", 2, 2, n);
  EXPECT_EQ(n.val[0] + 256 * n.val[1], 700);
  EXPECT_EQ(n.sign, 0);
  ParseNumericText("12345", 5, -2, n);
  EXPECT_EQ(n.val[0], 123);
  EXPECT_EQ(ParseIntegerText(" -42 ", 5, "F"), -42);
  EXPECT_THROW(ParseIntegerText("", 0, "F"), ReplException);
  EXPECT_THROW(ParseIntegerText("-", 1, "F"), ReplException);
}

// The parsers of a double, a timestamp and a GUID: what each makes of a text, and the exact refusal of the rest.
TEST(OdbcParsersTest, DoublesTimestampsAndGuidsAreReadWholeOrRefused) {
  const struct {
    const char* text;
    double value;
    const char* refusal;  // nullptr: read as `value`
  } doubles[] = {
      {"2.5", 2.5, nullptr},
      {"-1e3 \t", -1000, nullptr},
      {"", 0, "Text \"\" is not a number for field F"},
      {"1.5x", 0, "Text \"1.5x\" is not a number for field F"},
      {"1234567890123456789012345678901234567890", 0,
       "String representation of double is too long (40) for field F"},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.text);
    const auto n = static_cast<uint32_t>(strlen(c.text));
    if (!c.refusal) {
      EXPECT_EQ(ParseDoubleText(c.text, n, "F"), c.value);
      continue;
    }
    try {
      ParseDoubleText(c.text, n, "F");
      ADD_FAILURE() << "accepted";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "TODBCS::SetAsString");
      EXPECT_STREQ(e.Message(), c.refusal);
    }
  }

  const struct {
    const char* text;
    std::tuple<int, int, int, int, int, int, uint32_t> value;
  } stamps[] = {
      {"2019-01-24", {2019, 1, 24, 0, 0, 0, 0u}},
      {"2019-01-24 23:59:58.5", {2019, 1, 24, 23, 59, 58, 500000000u}},
      {"3-FEB-2020 7:08:09", {2020, 2, 3, 7, 8, 9, 0u}},
  };
  for (const auto& c : stamps) {
    SCOPED_TRACE(c.text);
    int y, m, d, h, mi, s;
    uint32_t f;
    ParseTimestampText(c.text, static_cast<uint32_t>(strlen(c.text)), y, m, d, h, mi, s, f);
    EXPECT_EQ(std::make_tuple(y, m, d, h, mi, s, f), c.value);
  }
  int y, m, d, h, mi, s;
  uint32_t f;
  EXPECT_THROW(ParseTimestampText("2019-01-24 25:00:00", 19, y, m, d, h, mi, s, f), ReplException);

  // The plain and the hyphenated form give the same structure, each field in its own byte order.
  for (const char* text : {"00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF"}) {
    SCOPED_TRACE(text);
    const SQLGUID g = ParseGuidText(text, static_cast<uint32_t>(strlen(text)), "F");
    EXPECT_EQ(g.Data1, 0x00112233u);
    EXPECT_EQ(g.Data2, 0x4455u);
    EXPECT_EQ(g.Data3, 0x6677u);
    EXPECT_EQ(std::vector<uint8_t>(g.Data4, g.Data4 + 8),
              (std::vector<uint8_t>{0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
  }
  for (const char* text : {"0011", "00112233+4455-6677-8899-AABBCCDDEEFF"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseGuidText(text, static_cast<uint32_t>(strlen(text)), "F"), ReplException);
  }
}

class OdbcDriverTest : public ::testing::TestWithParam<Driver> {};

// A driver manager that lacks an entry: the call answers -99 and the row fails with a clear message.
TEST_P(OdbcDriverTest, AMissingEntryIsReportedNotCalled) {
  auto target = OdbcTarget::Make(GetParam());
  if (!target) GTEST_SKIP();
  target->Execute("CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
  auto db = target->Connect();
  auto saved = ODBC().SQLPutData;
  auto saved_prepare = ODBC().SQLPrepare;
  MutableODBC().SQLPrepare = [](SQLHSTMT, SQLCHAR*, SQLINTEGER) -> SQLRETURN { return kODBCNotAvailable; };
  TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 1, "x")), "TODBCDML::ET-PI: ODBC interface is not available");
  MutableODBC().SQLPrepare = saved_prepare;
  MutableODBC().SQLPutData = saved;
  db->Disconnect(true);
}

// Two pairs with the same target and user share one connection: the first disconnect without force only lowers
// the use count, the second ends the connection.
TEST_P(OdbcDriverTest, TwoPairsShareOneConnectionByItsUseCount) {
  auto target = OdbcTarget::Make(GetParam());
  if (!target) GTEST_SKIP();
  target->Execute("CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
  auto db = target->Connect();
  EXPECT_EQ(db->UseCount, 1);
  ASSERT_EQ(db->Connect(DriverUser(GetParam()), "", ""), 0);
  EXPECT_EQ(db->UseCount, 2);
  db->Disconnect(false);
  EXPECT_EQ(db->UseCount, 1);
  ASSERT_TRUE(db->Connected());
  TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 1, "still here")), "");
  TLogRow commit(ROW_COMMIT_POINT);
  EXPECT_EQ(Apply(*db, pair, commit), "");
  db->Disconnect(false);
  EXPECT_EQ(db->UseCount, 0);
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(target->Rows("SELECT id, name FROM items"), "1|still here\n");
}

// The same target asked for by another user: a new connection, and every statement is described and prepared
// again on it. Then a driver that drops prepared statements at a commit: each relation's statement is made
// again after every commit point.
TEST_P(OdbcDriverTest, AnotherUserAndACommitThatDropsStatementsMakeThemAgain) {
  auto target = OdbcTarget::Make(GetParam());
  if (!target) GTEST_SKIP();
  target->Execute("CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
  std::string other = "other";
  if (GetParam() == Driver::kPostgres)
    target->Execute("DO $$BEGIN CREATE ROLE other LOGIN SUPERUSER; EXCEPTION WHEN duplicate_object THEN NULL; END$$");
  if (GetParam() == Driver::kMaria) {
    target->Execute("CREATE USER IF NOT EXISTS 'other'@'localhost'");
    target->Execute("GRANT ALL ON *.* TO 'other'@'localhost'");
  }
  auto db = target->Connect();
  TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
  TLogRow commit(ROW_COMMIT_POINT);
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 1, "first user")), "");
  EXPECT_EQ(Apply(*db, pair, commit), "");
  ASSERT_EQ(db->Connect(other, "", ""), 0);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 2, "other user")), "");
  // An update that finds its row unchanged asks the target with a statement of its own: made again as well.
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 2, "other user")), "");
  EXPECT_EQ(Apply(*db, pair, commit), "");
  db->CursorCommitBehavior = SQL_CB_DELETE;
  for (int id = 3; id <= 4; ++id) {
    EXPECT_EQ(Apply(*db, pair, *Insert(pair, id, "after commit")), "");
    EXPECT_EQ(Apply(*db, pair, *Insert(pair, id, "after commit")), "");
    EXPECT_EQ(Apply(*db, pair, commit), "");
  }
  db->Disconnect(true);
  EXPECT_EQ(target->Rows("SELECT id, name FROM items ORDER BY id"),
            "1|first user\n2|other user\n3|after commit\n4|after commit\n");
}

// Asked as a source would be: the key from the catalog (in reverse key order), and Ack and DeleteLogRows refuse.
TEST_P(OdbcDriverTest, AsASourceItGivesItsKeyAndRefusesAckAndLogDeletion) {
  auto target = OdbcTarget::Make(GetParam());
  if (!target) GTEST_SKIP();
  target->Execute("CREATE TABLE pairs (b INTEGER NOT NULL, a INTEGER NOT NULL, v INTEGER, PRIMARY KEY (b, a))");
  auto db = target->Connect();
  EXPECT_EQ(db->GetKey("", "pairs"), (TNameList{"a", "b"}));
  EXPECT_EQ(db->GetKey("", "nothing_here"), TNameList{});
  TestPair pair(*db, RelationSpec("pairs", {"b", "a"}, {"v"}));
  TLogRowPtr row = pair.Row(ROW_INSERT);
  try {
    db->Ack(pair.Pair(), *row);
    ADD_FAILURE() << "Ack did not refuse";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "ODBC::Ack");
    EXPECT_STREQ(e.Message(), "BUGCHECK: ODBC::Ack is called");
  }
  try {
    db->DeleteLogRows();
    ADD_FAILURE() << "DeleteLogRows did not refuse";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "ODBC-BUGCHECK");
    EXPECT_STREQ(e.Message(), "TODBCDatabase::DeleteLogRows() is called");
  }
  db->Disconnect(true);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDriverTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kMaria),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(DriverName(info.param)); });

// The PostgreSQL driver answers SQL_SUCCESS_WITH_INFO for every NOTICE: a trigger that raises one must not fail
// a row that was applied.
TEST(OdbcPostgresTest, ANoticeFromATriggerDoesNotFailTheRow) {
  auto target = OdbcTarget::Make(Driver::kPostgres);
  if (!target) GTEST_SKIP();
  target->Execute(
      "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER);"
      "CREATE FUNCTION tell() RETURNS trigger AS $$ BEGIN RAISE NOTICE 'row % arrives', NEW.id; RETURN NEW; END $$"
      " LANGUAGE plpgsql;"
      "CREATE TRIGGER items_tell BEFORE INSERT ON items FOR EACH ROW EXECUTE FUNCTION tell();");
  auto db = target->Connect();
  TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 1, "noticed")), "");
  TLogRow commit(ROW_COMMIT_POINT);
  EXPECT_EQ(Apply(*db, pair, commit), "");
  EXPECT_EQ(target->Rows("SELECT id, name FROM items"), "1|noticed\n");
  db->Disconnect(true);
}

// The server stops under an open connection: the next row fails with the driver's message, the connection
// counts as dead, and the next Connect (the next run) makes a new one on the same handle.
TEST(OdbcPostgresTest, ADeadConnectionIsReportedAndMadeAgain) {
  auto target = OdbcTarget::Make(Driver::kPostgres);
  if (!target) GTEST_SKIP();
  target->Execute("CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
  auto db = target->Connect();
  {
    TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
    EXPECT_EQ(Apply(*db, pair, *Insert(pair, 1, "before")), "");
    TLogRow commit(ROW_COMMIT_POINT);
    EXPECT_EQ(Apply(*db, pair, commit), "");
    testsupport::SharedPostgres()->Stop();
    std::string failed = Apply(*db, pair, *Insert(pair, 2, "lost"));
    EXPECT_NE(failed, "");
    EXPECT_NE(failed.find("TODBCDML::ET-Execute"), std::string::npos) << failed;
    EXPECT_FALSE(db->Connected());
    TLogRow rollback(ROW_ROLLBACK);
    EXPECT_EQ(Apply(*db, pair, rollback), "");
  }
  // The core disconnects only a connection that answers Connected(): this one stays as it is until the next run.
  testsupport::SharedPostgres()->Start();
  ASSERT_EQ(db->Connect("postgres", "", ""), 0);
  EXPECT_TRUE(db->Connected());
  TestPair pair(*db, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(*db, pair, *Insert(pair, 2, "after")), "");
  TLogRow commit(ROW_COMMIT_POINT);
  EXPECT_EQ(Apply(*db, pair, commit), "");
  EXPECT_EQ(target->Rows("SELECT id, name FROM items ORDER BY id"), "1|before\n2|after\n");
  db->Disconnect(true);
}

}  // namespace
