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
    src_->Execute(t.fb_ddl);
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

}  // namespace
