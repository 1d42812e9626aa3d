// The Oracle driver over the stand-in Oracle client: connections, an Oracle target fed by an embedded Firebird
// source through the replication run, and an Oracle source feeding a Firebird target. What a DBA sees is checked:
// the rows in the target (read from the stand-in's files), the rows left in the source's log and manual log, the
// run's exit code and the messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "core/scramble.h"
#include "drivers/oracle/ora_database.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/run_environment.h"
#include "tests/support/support.h"
#include "tests/support/target_adapter.h"

namespace {

using namespace repl;
using namespace testsupport;

class OracleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseFirebirdRootInProcess();
    RegisterOracleDrivers();
    OraServer::BindClient();
  }
};
const ::testing::Environment* const kOracleEnvironment = ::testing::AddGlobalTestEnvironment(new OracleEnvironment);

std::string Text(const std::optional<std::string>& v) { return v ? *v : "<null>"; }

std::string Lines(const std::vector<OraServer::Row>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + Text(row[i]);
    text += "\n";
  }
  return text;
}

// ---- connections ----

class OraConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OraServer::BindClient());
    server_ = std::make_unique<OraServer>(dir_.File("ora"));
    db_.reset(static_cast<TOraDatabase*>(CreateOraDatabase()));
    db_->ConnectionString = server_->Folder();
    db_->Name = "ORA";
    db_->CharacterSet = "AL32UTF8";
  }
  void TearDown() override {
    db_.reset();
    Services().MailError = saved_mail_;
  }
  int Connect(const std::string& role = "", const std::string& password = "tiger") {
    return db_->Connect("SCOTT", role, ScramblePassword(password));
  }

  TempDir dir_;
  LogCapture log_;
  std::unique_ptr<OraServer> server_;
  std::unique_ptr<TOraDatabase> db_;
  void (*saved_mail_)(const char*, const char*, const char*) = Services().MailError;
};

TEST_F(OraConnectionTest, TwoUsesShareOneSessionUntilTheLastDisconnect) {
  ASSERT_EQ(Connect(), 0);
  OCISvcCtx* first = db_->Service();
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(db_->Service(), first);
  EXPECT_EQ(db_->UseCount, 2);
  EXPECT_EQ(log_.Count("Connected to DB:"), 1);
  db_->Disconnect(false);
  EXPECT_EQ(db_->UseCount, 1);
  EXPECT_TRUE(db_->Connected());
  db_->Disconnect(false);
  EXPECT_EQ(db_->UseCount, 0);
  EXPECT_FALSE(db_->Connected());
  db_->Disconnect(false);
  EXPECT_TRUE(log_.Contains("Oracle disconnect error: not connected"));
}

TEST_F(OraConnectionTest, AnotherRoleEndsTheSessionAndOpensANewOne) {
  ASSERT_EQ(Connect("CLERK"), 0);
  ASSERT_EQ(Connect("MANAGER"), 0);
  // The first use still counts: its holder's Disconnect is still to come.
  EXPECT_EQ(db_->UseCount, 2);
  EXPECT_EQ(db_->ConnectedRole, "MANAGER");
  EXPECT_TRUE(log_.Contains("Old role - CLERK, new role - MANAGER"));
  EXPECT_EQ(log_.Count("Connected to DB:"), 2);
  // The role is set on the new session.
  EXPECT_TRUE(log_.Contains("SET ROLE MANAGER"));
}

TEST_F(OraConnectionTest, AServerSwitchedOffIsReplacedByANewSessionWhenItIsBack) {
  ASSERT_EQ(Connect(), 0);
  server_->SwitchOff();
  EXPECT_FALSE(db_->Connected());
  EXPECT_EQ(Connect(), 1);
  EXPECT_TRUE(log_.Contains("happen during attempt to connect to Oracle database ORA"));
  server_->SwitchOn();
  ASSERT_EQ(Connect(), 0);
  EXPECT_TRUE(db_->Connected());
  EXPECT_EQ(db_->UseCount, 1);
}

TEST_F(OraConnectionTest, AWrongPasswordIsReportedAndNeverLogged) {
  static std::vector<std::string> mails;
  mails.clear();
  Services().MailError = [](const char* subject, const char* second, const char* message) {
    mails.push_back(std::string(subject) + "|" + second + "|" + message);
  };
  EXPECT_EQ(Connect("", "Wr0ngSecret"), 1);
  EXPECT_FALSE(db_->Connected());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Error (id \"TOD::Connect-SB\") happen during attempt to connect to Oracle database ORA"),
            std::string::npos)
      << mails[0];
  EXPECT_NE(mails[0].find("ORA-01017"), std::string::npos) << mails[0];
  EXPECT_EQ(log_.All().find("Wr0ngSecret"), std::string::npos);
  EXPECT_EQ(mails[0].find("Wr0ngSecret"), std::string::npos);
}

TEST(OraNames, QuotingKeepsPlainNamesAndQuotesTheRestWithDoubledQuotes) {
  EXPECT_EQ(QuoteOraName("SCOTT.EMP"), "SCOTT.EMP");
  EXPECT_EQ(QuoteOraName("scott.EMP"), "\"scott\".EMP");
  EXPECT_EQ(QuoteOraName("A.1B.C$_#"), "A.\"1B\".C$_#");
  EXPECT_EQ(QuoteOraName("X\"; DROP TABLE T; --"), "\"X\"\"; DROP TABLE T; --\"");
  EXPECT_EQ(QuotedIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST(OraNames, EveryNameInTheStatementTextsHasItsQuotesDoubled) {
  TRelation r(1);
  r.Schema = "S\"";
  r.Name = "T";
  r.TargetSchema = "TS";
  r.TargetName = "T\"T";
  r.KeySourceNames = {"K\""};
  r.KeyTargetNames = {"K\""};
  r.DataSourceNames = {"D"};
  r.DataTargetNames = {"D"};
  r.KeyCount = 1;
  r.DataCount = 1;
  EXPECT_EQ(TOraDMLStatement::MakeInsert(r), "INSERT INTO \"TS\".\"T\"\"T\"(\"K\"\"\",\"D\") VALUES (:P0,:P1)");
  EXPECT_EQ(TOraDMLStatement::MakeUpdate(r), "UPDATE \"TS\".\"T\"\"T\" SET \"K\"\"\"=:P1,\"D\"=:P2 WHERE \"K\"\"\"=:P3");
  EXPECT_EQ(TOraDMLStatement::MakeDelete(r), "DELETE FROM \"TS\".\"T\"\"T\" WHERE \"K\"\"\"=:P0");
  EXPECT_EQ(TOraSelectStatement::MakeSelect(r), "SELECT \"D\" FROM \"S\"\"\".\"T\" WHERE \"K\"\"\"=:P0");
  EXPECT_EQ(TProcedureStatement::MakeCall(r), "CALL \"TS\".\"T\"\"T\"(:P1,:P2,:P3,:OP,:RESULT)");
}

// ---- the date parser ----

struct DateCase {
  const char* text;
  std::vector<int> bytes;  // empty: refused
  const char* refusal;
};

TEST(OraDates, TextsAreReadAsDatesOrRefused) {
  const DateCase cases[] = {
      {"15-JAN-2024 10:30:00", {120, 124, 1, 15, 11, 31, 1}, nullptr},
      {"2024-01-15", {120, 124, 1, 15, 1, 1, 1}, nullptr},
      {"9-MAY-2023 7:05:09.5", {120, 123, 5, 9, 8, 6, 10}, nullptr},
      {"2024-01-15 1030", {120, 124, 1, 15, 1, 1, 1}, nullptr},
      {"1858-11-17 00:00:00", {118, 158, 11, 17, 1, 1, 1}, nullptr},
      {"15-XYZ-2024", {}, "Unknown date format (15-XYZ-2024)"},
      {"2024-01-15 10:30.00", {}, "Unknown time format (10:30.00)"},
      // Not dates at all: refused, never taken as a day of the current month.
      {"10:30:00", {}, "Unknown date format (10:30:00)"},
      {"2024/01/15", {}, "Unknown date format (2024/01/15)"},
      {"20x4-01-15", {}, "Unknown date format (20x4-01-15)"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char out[7] = {};
    if (c.refusal) {
      try {
        ParseOraDate(c.text, static_cast<uint32_t>(strlen(c.text)), out);
        ADD_FAILURE() << "accepted";
      } catch (const ReplException& e) {
        EXPECT_STREQ(e.Message(), c.refusal);
        EXPECT_STREQ(e.Kind(), "TOS::SetAsString");
      }
    } else {
      ParseOraDate(c.text, static_cast<uint32_t>(strlen(c.text)), out);
      EXPECT_EQ(std::vector<int>(out, out + 7), c.bytes);
    }
  }
}

// ---- an Oracle target fed by a Firebird source ----

struct Table {
  int32_t relation;
  std::string name;
  std::string fb_ddl, ora_ddl;
  std::vector<std::string> keys, data;
  std::string time_field;
  int32_t fk_behavior = -1;
  char target_type = 'T';
};

class OraTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OraServer::BindClient());
    ora_ = std::make_unique<OraServer>(dir_.File("ora"));
    src_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true);
    CreateCaptureObjects(*src_);
  }
  void TearDown() override { ConfigFinal(); }

  void Add(const Table& t) {
    tables_.push_back(t);
    if (!t.fb_ddl.empty()) src_->Execute(t.fb_ddl);
    if (!t.ora_ddl.empty()) ora_->Execute(t.ora_ddl);
    CreateCaptureTrigger(*src_, {1, 2, t.relation, t.name, t.keys, ';', "IUD", ""});
  }

  // The source as database 1, the Oracle server as database 2, one pair.
  void Load() {
    ConfigFinal();
    ConfigScript& script = env_.Script();
    script.fields.clear();
    for (const Table& t : tables_)
      for (const std::string& d : t.data) script.fields[t.relation].emplace_back(d, d);
    const std::string source = src_->Path(), folder = ora_->Folder();
    const auto tables = tables_;
    const auto pair = pair_;
    const auto sequences = sequences_;
    const std::string role = role_;
    script.load = [=](ScriptedConfiguration&) {
      RegisterFirebirdFile(1, source, "SRC", pair.source_priority);
      RegisterDatabase(DB_ORACLE, 2, folder, "ORA", pair.target_priority, false, 0, "AL32UTF8", "", "", "", "SCOTT",
                       "", ScramblePassword("tiger"));
      RegisterPair(1, 1, 2, "SYSDBA", "", "", "SCOTT", ScramblePassword("tiger"), role, pair.commit_count, false,
                   pair.method, 1, 1, 2, 2, "", 2, 2, "", "P1", false);
      REPLINFO* info = FindPair(1, 2);
      for (const Table& t : tables) {
        RegisterRelation(1, 2, t.relation, "", t.name, t.time_field, "SCOTT", t.name, t.target_type, 0, -1,
                         t.fk_behavior, ';');
        TRelation* r = info->InitKeyRegister(t.relation);
        for (const std::string& k : t.keys) info->AddKeyPair(r, k, k);
      }
      for (const auto& [source_name, target_name] : sequences)
        RegisterSequence(1, 2, "", source_name, "SCOTT", target_name);
    };
    ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  }
  void RunClean() {
    ExitCode = 0;
    EXPECT_EQ(Replicate(), 0) << env_.Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << env_.Errors();
  }
  std::string Target(const std::string& sql) { return Lines(ora_->Query(sql)); }
  std::string LogCount() { return src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }
  std::string Parked() {
    std::string text;
    for (const auto& row : src_->Query("SELECT REPTYPE, ERROR_CODE, OLDKEY, NEWKEY, ERROR_MSG FROM REPL$MANUAL_LOG "
                                       "ORDER BY SEQNO"))
      text += Text(row[0]) + "|" + Text(row[1]) + "|" + Text(row[2]) + "|" + Text(row[3]) + "|" + Text(row[4]) + "\n";
    return text;
  }

  TempDir dir_;
  RunEnvironment env_;
  std::unique_ptr<OraServer> ora_;
  std::unique_ptr<FbSession> src_;
  std::vector<Table> tables_;
  SuitePair pair_;
  std::vector<std::pair<std::string, std::string>> sequences_;
  std::string role_;
  int round_ = 0;

  void RunConflictCase(const struct ConflictCase& c);
};

Table Orders() {
  return {1,
          "ORDERS",
          "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
          " CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
          "CREATE TABLE ORDERS (K1 NUMBER(10) NOT NULL, K2 VARCHAR2(10 CHAR) NOT NULL, QTY NUMBER(10),"
          " NOTE VARCHAR2(300 CHAR), CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
          {"K1", "K2"},
          {"QTY", "NOTE", "CHANGED"},
          "CHANGED"};
}

TEST_F(OraTargetTest, InsertsUpdatesAndDeletesArriveAndEmptyTheLog) {
  Add(Orders());
  for (int i = 1; i <= 4; ++i)
    src_->Execute("INSERT INTO ORDERS VALUES (" + std::to_string(i) + ", 'p-" + std::to_string(i) + "', " +
                  std::to_string(i * 10) + ", 'note " + std::to_string(i) + "', TIMESTAMP '2024-01-0" +
                  std::to_string(i) + " 10:00:00.1234')");
  src_->Execute("UPDATE ORDERS SET QTY = 99, NOTE = NULL WHERE K1 = 2");
  src_->Execute("UPDATE ORDERS SET K1 = 30, K2 = 'moved' WHERE K1 = 3");
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 4");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT K1, K2, QTY, NOTE, CHANGED FROM ORDERS ORDER BY K1"),
            "1|p-1|10|note 1|2024-01-01 10:00:00.123400000\n"
            "2|p-2|99|<null>|2024-01-02 10:00:00.123400000\n"
            "30|moved|30|note 3|2024-01-03 10:00:00.123400000\n");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Parked(), "");
  // Nothing new: a second run changes nothing.
  RunClean();
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM ORDERS"), "3");
}

// Every value kind the Firebird source produces, into the Oracle column types it can reach.
TEST_F(OraTargetTest, EveryValueKindArrivesInEveryOracleColumnType) {
  Add({1,
       "T_ALL",
       "CREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, I INTEGER, N NUMERIC(18,4), D DOUBLE PRECISION, DT DATE,"
       " TS TIMESTAMP, TZ TIMESTAMP, V VARCHAR(20), VD DOUBLE PRECISION, CO CHAR(4) CHARACTER SET OCTETS,"
       " B BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, IDS DOUBLE PRECISION, IYM DOUBLE PRECISION, C CHAR(5),"
       " SN NUMERIC(9,2), BF FLOAT)",
       "CREATE TABLE T_ALL (ID NUMBER(10) NOT NULL PRIMARY KEY, I NUMBER(10), N NUMBER(18,4), D BINARY_DOUBLE,"
       " DT DATE, TS TIMESTAMP, TZ TIMESTAMP WITH TIME ZONE, V VARCHAR2(20 CHAR), VD VARCHAR2(40), CO RAW(4),"
       " B CLOB, BB BLOB, IDS INTERVAL DAY TO SECOND, IYM INTERVAL YEAR TO MONTH, C CHAR(5), SN NUMBER(9,2),"
       " BF BINARY_FLOAT)",
       {"ID"},
       {"I", "N", "D", "DT", "TS", "TZ", "V", "VD", "CO", "B", "BB", "IDS", "IYM", "C", "SN", "BF"}});
  src_->Execute(
      "INSERT INTO T_ALL VALUES (1, -2147483648, -12345678901.5678, -1.0e-300, DATE '1858-11-17',"
      " TIMESTAMP '2024-02-29 12:34:56.1234', TIMESTAMP '2024-03-01 00:00:00', 'h\xC3\xA9llo', 0.1, x'61000000',"
      " 'text blob', x'00FF10', 1.75, 1.5, 'ab', -1.25, 1.5)");
  src_->Execute(
      "INSERT INTO T_ALL VALUES (2, 7, 0.0001, 1.0e300, DATE '2100-12-31', TIMESTAMP '1900-01-01 23:59:59.9999',"
      " NULL, '', 1.0e0/3, x'FFFFFFFF', '', x'', -1.5, -1.5, 'abcde', 9999999.99, -3.25)");
  src_->Execute("INSERT INTO T_ALL (ID) VALUES (3)");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT ID, I, N, D, DT, TS, TZ, V, VD, quote(CO), B, quote(BB), IDS, IYM, C, SN, BF FROM T_ALL "
                   "ORDER BY ID"),
            "1|-2147483648|-12345678901.5678|-1.0e-300|1858-11-17 00:00:00|2024-02-29 12:34:56.123400000|"
            "2024-03-01 00:00:00.000000000 +00:00|h\xC3\xA9llo|0.1|X'61000000'|text blob|X'00FF10'|"
            "+000000001 18:00:00.000000000|+000000001-06|ab   |-1.25|1.5\n"
            // Empty texts are NULL in Oracle; an empty binary blob stays an empty blob.
            "2|7|0.0001|1.0e+300|2100-12-31 00:00:00|1900-01-01 23:59:59.999900000|<null>|<null>|"
            "0.3333333333333333|X'FFFFFFFF'|<null>|X''|-000000001 12:00:00.000000000|-000000001-06|abcde|"
            "9999999.99|-3.25\n"
            "3|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|NULL|<null>|NULL|<null>|<null>|<null>|"
            "<null>|<null>\n");
  EXPECT_EQ(LogCount(), "0");
}

struct ConflictCase {
  const char* name;
  int32_t method;
  uint32_t source_priority, target_priority;
  const char* target_row;  // the row the target has before the run ("" none)
  std::vector<std::string> changes;
  const char* rows;    // the target's rows afterwards
  const char* parked;  // the source's manual log afterwards
};

// The automatic conflict resolution: an insert that meets its row (ORA-00001) becomes an update, an update that
// finds no row becomes an insert, unless the method keeps the target's row; what is not applied is parked.
TEST_F(OraTargetTest, ConflictsAreResolvedOrParkedByTheMethod) {
  const ConflictCase cases[] = {
      {"insert onto an existing row, master-slave",
       CRS_MASTER_SLAVE, 1, 1, "1, 'k', 5, 'target', '2030-01-01 00:00:00.000000000'",
       {"INSERT INTO ORDERS VALUES (1, 'k', 1, 'source', TIMESTAMP '2025-01-01 00:00:00')"},
       "1|k|1|source\n", ""},
      {"insert onto a newer row, timestamp-based",
       CRS_TIMESTAMP, 1, 1, "1, 'k', 5, 'target', '2030-01-01 00:00:00.000000000'",
       {"INSERT INTO ORDERS VALUES (1, 'k', 1, 'source', TIMESTAMP '2025-01-01 00:00:00')"},
       "1|k|5|target\n", "I|4|<null>|1;k|Failed: Row exists with NEWER TimeStamp\n"},
      {"insert onto an older row, timestamp-based",
       CRS_TIMESTAMP, 1, 1, "1, 'k', 5, 'target', '2020-01-01 00:00:00.000000000'",
       {"INSERT INTO ORDERS VALUES (1, 'k', 1, 'source', TIMESTAMP '2025-01-01 00:00:00')"},
       "1|k|1|source\n", ""},
      {"insert onto an existing row from a source of lower priority",
       CRS_PRIORITY, 1, 2, "1, 'k', 5, 'target', NULL",
       {"INSERT INTO ORDERS VALUES (1, 'k', 1, 'source', NULL)"},
       "1|k|5|target\n", "I|2|<null>|1;k|Failed: Target database priority is too low\n"},
      {"update of a row the target does not have",
       CRS_MASTER_SLAVE, 1, 1, "",
       {"UPDATE ORDERS SET QTY = 2 WHERE K1 = 9"},
       "9|seed|2|seed\n", ""},
      {"delete of a row the target does not have",
       CRS_MASTER_SLAVE, 1, 1, "",
       {"DELETE FROM ORDERS WHERE K1 = 9"},
       "", ""},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RunConflictCase(c);
    } catch (const ReplException& e) {
      ADD_FAILURE() << e.Kind() << ": " << e.Message();
    }
  }
}

void OraTargetTest::RunConflictCase(const ConflictCase& c) {
  {
    ConfigFinal();
    tables_.clear();
    src_ = std::make_unique<FbSession>(dir_.File(std::string("source-") + std::to_string(++round_) + ".fdb"), 3, true);
    CreateCaptureObjects(*src_);
    if (round_ > 1) ora_->Execute("DROP TABLE ORDERS");
    src_->Execute(Orders().fb_ddl);
    // The source's own row before capture starts, for the updates and deletes.
    src_->Execute("INSERT INTO ORDERS VALUES (9, 'seed', 1, 'seed', NULL)");
    Add({Orders().relation, "ORDERS", "", Orders().ora_ddl, Orders().keys, Orders().data, Orders().time_field});
    if (*c.target_row) ora_->Execute(std::string("INSERT INTO ORDERS VALUES (") + c.target_row + ")");
    for (const std::string& sql : c.changes) src_->Execute(sql);
    pair_ = {.method = c.method, .source_priority = c.source_priority, .target_priority = c.target_priority};
    Load();
    RunClean();
    EXPECT_EQ(Target("SELECT K1, K2, QTY, NOTE FROM ORDERS ORDER BY K1"), c.rows);
    EXPECT_EQ(Parked(), c.parked);
    EXPECT_EQ(LogCount(), "0");
  }
}

TEST_F(OraTargetTest, AMissingParentKeyParksTheRowWhenConfigured) {
  ora_->Execute("CREATE TABLE PARENT (ID NUMBER(10) PRIMARY KEY)");
  ora_->Execute("INSERT INTO PARENT VALUES (1)");
  Add({1, "CHILD", "CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY, PID INTEGER)",
       "CREATE TABLE CHILD (ID NUMBER(10) PRIMARY KEY, PID NUMBER(10) CONSTRAINT FK_CHILD REFERENCES PARENT(ID))",
       {"ID"}, {"PID"}, "", FK_CONFLICT});
  src_->Execute("INSERT INTO CHILD VALUES (1, 1)");
  src_->Execute("INSERT INTO CHILD VALUES (2, 5)");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT ID, PID FROM CHILD ORDER BY ID"), "1|1\n");
  // Parked as a conflict of the foreign-key behaviour, with the constraint's name.
  EXPECT_EQ(Parked(), "I|8|<null>|2|SCOTT.FK_CHILD\n");
  EXPECT_EQ(LogCount(), "0");
}

TEST_F(OraTargetTest, ATwentyMebibyteBlobArrivesWhole) {
  Add({1, "DOCS", "CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE BINARY)",
       "CREATE TABLE DOCS (ID NUMBER(10) PRIMARY KEY, BODY BLOB)", {"ID"}, {"BODY"}});
  src_->Execute("INSERT INTO DOCS VALUES (1, LPAD(CAST('' AS BLOB SUB_TYPE BINARY), 20971520, 'abcdefgh'))");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT length(BODY), substr(BODY, 1, 8), substr(BODY, 20971513, 8) FROM DOCS"),
            "20971520|abcdefgh|abcdefgh\n");
  EXPECT_EQ(LogCount(), "0");
}

// A relation into a custom replication procedure: the procedure's result decides the row's fate.
TEST_F(OraTargetTest, AProcedureRelationTakesTheRowsAndJudgesThem) {
  ora_->Execute("CREATE TABLE CALLS (ID NUMBER(10), NAME VARCHAR2(20), OLD_ID NUMBER(10), OP CHAR(1))");
  ora_->Execute(
      "CREATE OR REPLACE PROCEDURE SCOTT.TAKE_ITEMS (P_ID IN NUMBER, P_NAME IN CHAR, P_OLD IN NUMBER, P_OP IN CHAR,"
      " P_RESULT OUT NUMBER) AS BEGIN INSERT INTO CALLS VALUES (:P_ID, :P_NAME, :P_OLD, :P_OP);"
      " SELECT CASE WHEN :P_NAME = 'conflict' THEN 1 WHEN :P_NAME = 'seven' THEN 7 ELSE 0 END; END;");
  Table items = {1, "TAKE_ITEMS", "CREATE TABLE TAKE_ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", "",
                 {"ID"}, {"NAME"}};
  items.target_type = 'P';
  Add(items);
  src_->Execute("INSERT INTO TAKE_ITEMS VALUES (1, 'fine')");
  src_->Execute("UPDATE TAKE_ITEMS SET ID = 2 WHERE ID = 1");
  src_->Execute("INSERT INTO TAKE_ITEMS VALUES (3, 'conflict')");
  src_->Execute("DELETE FROM TAKE_ITEMS WHERE ID = 2");
  Load();
  RunClean();
  // Rows are re-read from the source: the insert of 1 finds no source row (it moved to 2) and is dropped, the
  // update that moved it finds 2 gone too and is passed on as a delete of its old key 1.
  EXPECT_EQ(Target("SELECT ID, NAME, OLD_ID, OP FROM CALLS ORDER BY rowid"),
            "<null>|<null>|1|D\n3|conflict|<null>|I\n<null>|<null>|2|D\n");
  EXPECT_EQ(Parked(), "I|3|<null>|3|SP reported conflict\n");
  EXPECT_EQ(LogCount(), "0");

  src_->Execute("INSERT INTO TAKE_ITEMS VALUES (7, 'seven')");
  ExitCode = 0;
  Replicate();
  EXPECT_NE(ExitCode.load(), 0u);
  EXPECT_NE(env_.Errors().find("Custom replication SP returned error code 7."), std::string::npos) << env_.Errors();
  EXPECT_EQ(LogCount(), "1");
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM CALLS WHERE ID = 7"), "0");
}

TEST_F(OraTargetTest, SequencesMoveUpToTheSourceValueEvenFromFarBelow) {
  Add(Orders());
  src_->Execute("CREATE SEQUENCE GEN_NEAR");
  src_->Execute("ALTER SEQUENCE GEN_NEAR RESTART WITH 40");
  src_->Execute("CREATE SEQUENCE GEN_FAR");
  src_->Execute("ALTER SEQUENCE GEN_FAR RESTART WITH 50000000");
  ora_->Execute("CREATE SEQUENCE SCOTT.SEQ_NEAR START WITH 1 INCREMENT BY 1 NOCACHE");
  ora_->Execute("CREATE SEQUENCE SCOTT.SEQ_FAR START WITH 1 INCREMENT BY 3 NOCACHE");
  sequences_ = {{"GEN_NEAR", "SEQ_NEAR"}, {"GEN_FAR", "SEQ_FAR"}};
  Load();
  RunClean();
  auto last = [&](const char* name) {
    return std::stoll(ora_->QueryText(std::string("SELECT last_number FROM sequences WHERE name = '") + name + "'",
                                      "catalog"));
  };
  EXPECT_GE(last("SEQ_NEAR"), 40);
  EXPECT_LE(last("SEQ_NEAR"), 41);
  EXPECT_GE(last("SEQ_FAR"), 50000000);
  EXPECT_LE(last("SEQ_FAR"), 50000000 + 3);
  EXPECT_EQ(ora_->QueryText("SELECT increment_by FROM sequences WHERE name = 'SEQ_FAR'", "catalog"), "3");
  // A value below the target's next number draws nothing.
  src_->Execute("ALTER SEQUENCE GEN_NEAR RESTART WITH 10");
  RunClean();
  EXPECT_LE(last("SEQ_NEAR"), 41);
  EXPECT_GE(last("SEQ_NEAR"), 40);
}

}  // namespace
