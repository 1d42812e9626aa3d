// The Oracle driver over the stand-in Oracle client: connections, an Oracle target fed by an embedded Firebird
// source through the replication run, and an Oracle source feeding a Firebird target. What a DBA sees is checked:
// the rows in the target (read from the stand-in's files), the rows left in the source's log and manual log, the
// run's exit code and the messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/dialup.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "core/scramble.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_register.h"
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

// A logon that fails says what failed and nothing else: no error of ending a session that never began.
TEST_F(OraConnectionTest, AFailedLogonReportsOnlyItsOwnError) {
  struct Case {
    const char* name;
    bool server_down;
    const char* password;
    const char* error;
  };
  const Case cases[] = {
      {"wrong password", false, "Wr0ngSecret", "ORA-01017"},
      {"server switched off", true, "tiger", "ORA-12541"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    if (c.server_down) server_->SwitchOff();
    EXPECT_EQ(Connect("", c.password), 1);
    server_->SwitchOn();
    EXPECT_FALSE(db_->Connected());
    EXPECT_EQ(db_->UseCount, 0);
    EXPECT_EQ(log_.Count(c.error), 1) << log_.All();
    EXPECT_EQ(log_.Count("Error at"), 0) << log_.All();
    EXPECT_EQ(log_.Count("ORA-03114"), 0) << log_.All();
    EXPECT_EQ(log_.Count("Disconnected from Oracle DB"), 0) << log_.All();
  }
  // The next logon works.
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(db_->UseCount, 1);
}

// The dial-up entry of the database counts one use per user of the shared session: a user that leaves gives its
// use back, the last one hangs the line up (or, keeping its connection, gives its use back and leaves the line to
// the end of the run).
TEST_F(OraConnectionTest, UsersOfTheSharedSessionGiveTheirDialUpUsesBackAndTheLastHangsUp) {
  ScopedEnv library("YORVMIRROR_RASAPI", BinaryPath("platform/rasapi/librasapi32.so"));
  ScopedEnv script("YORV_RASAPI_SCRIPT", dir_.File("ras.script"));
  ScopedEnv journal("YORV_RASAPI_JOURNAL", dir_.File("ras.journal"));
  WriteFile(dir_.File("ras.script"), "entry OFFICE\n");
  RAS* entry = RAS::Add("OFFICE");
  db_->RASName = "OFFICE";
  db_->RasEntry = entry;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping the connection" : "not keeping it");
    db_->KeepConnection = keep;
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(db_->UseCount, 2);
    EXPECT_EQ(entry->UseCount(), 2);
    db_->Disconnect(false);
    EXPECT_TRUE(db_->Connected());
    EXPECT_EQ(entry->UseCount(), 1);
    EXPECT_TRUE(entry->Dialled());
    db_->Disconnect(false);
    EXPECT_FALSE(db_->Connected());
    EXPECT_EQ(entry->UseCount(), 0);
    EXPECT_EQ(entry->Dialled(), keep);
    // The end of the run hangs up what is left.
    RASDisConnectAll();
    EXPECT_FALSE(entry->Dialled());
    EXPECT_EQ(DialJournal(dir_.File("ras.journal")), "dial OFFICE user=\nhangup OFFICE\ngone OFFICE\n");
    remove(dir_.File("ras.journal").c_str());
  }
  db_->RasEntry = nullptr;
  RASFreeAll();
  RASFreeLibrary();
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

// The setters' other text parsers: hexadecimal digits into bytes (a blank pair ends a VARRAW's value, never a
// RAW's), a binary float's text, and the format a timestamp's text is read in.
TEST(OraTextParsers, HexDoublesAndTimestampFormats) {
  const struct {
    const char* text;
    bool blank_ends;
    std::vector<int> bytes;  // empty: refused
  } hex[] = {
      {"00fFa5", false, {0x00, 0xff, 0xa5}},
      {"0A  ", true, {0x0a}},
      {"0A  ", false, {}},
      {"0G", false, {}},
  };
  for (const auto& c : hex) {
    SCOPED_TRACE(c.text);
    unsigned char out[8] = {};
    const auto pairs = static_cast<uint32_t>(strlen(c.text) / 2);
    if (c.bytes.empty()) {
      EXPECT_THROW(ParseOraHex(c.text, pairs, out, c.blank_ends), ReplException);
      continue;
    }
    const uint32_t n = ParseOraHex(c.text, pairs, out, c.blank_ends);
    EXPECT_EQ(std::vector<int>(out, out + n), c.bytes);
  }

  EXPECT_EQ(ParseOraDouble("-2.5e1", 6, "F"), -25.0);
  EXPECT_EQ(ParseOraDouble("7 apples", 8, "F"), 7.0);  // as strtod reads its start
  try {
    ParseOraDouble("123456789012345678901234567890123456789", 39, "F");
    ADD_FAILURE() << "accepted";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Message(), "String representation of double is too long (39) for field F");
  }

  const struct {
    const char* text;
    const char* format;  // nullptr: refused
  } stamps[] = {
      {"10:30:00.5", "HH24:MI:SS.FF9"},
      {"2024-01-15 10:30:00", "YYYY-MM-DD HH24:MI:SS.FF9"},
      {"5-JAN-2024 10:30:00", "DD-MON-YYYY HH24:MI:SS.FF9"},
      {"15-JAN-2024", "DD-MON-YYYY HH24:MI:SS.FF9"},
      {"20240-01-15", nullptr},
  };
  for (const auto& c : stamps) {
    SCOPED_TRACE(c.text);
    const auto n = static_cast<uint32_t>(strlen(c.text));
    if (c.format) {
      EXPECT_STREQ(OraDateTimeFormat(c.text, n), c.format);
      continue;
    }
    try {
      OraDateTimeFormat(c.text, n);
      ADD_FAILURE() << "accepted";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "TOS::SetAsString");
      EXPECT_STREQ(e.Message(), "Unknown date/time format (20240-01-15)");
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
    const std::string target_user = target_user_, target_schema = target_schema_;
    script.load = [=](ScriptedConfiguration&) {
      RegisterFirebirdFile(1, source, "SRC", pair.source_priority);
      RegisterDatabase({.Kind = DB_ORACLE,
                        .Number = 2,
                        .ConnectionString = folder,
                        .Name = "ORA",
                        .Priority = pair.target_priority,
                        .CharacterSet = "AL32UTF8",
                        .AdminUser = "SCOTT",
                        .AdminPassword = ScramblePassword("tiger")});
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P1",
                    .SourceUser = "SYSDBA",
                    .TargetUser = target_user,
                    .TargetPassword = target_user.empty() ? std::string() : ScramblePassword("tiger"),
                    .TargetRole = role,
                    .CommitCount = pair.commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = pair.method});
      REPLINFO* info = FindPair(1, 2);
      for (const Table& t : tables) {
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = 2,
                          .Number = t.relation,
                          .Name = t.name,
                          .TimeField = t.time_field,
                          .TargetSchema = target_schema,
                          .TargetName = t.name,
                          .TargetType = t.target_type,
                          .FKBehavior = t.fk_behavior,
                          .Separator = ';'});
        TRelation* r = info->InitKeyRegister(t.relation);
        for (const std::string& k : t.keys) info->AddKeyPair(r, k, k);
      }
      for (const auto& [source_name, target_name] : sequences)
        RegisterSequence(1, 2, "", source_name, target_schema, target_name);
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
  // The pair's user ("" none: the database's) and the owner its tables and sequences are named with.
  std::string target_user_ = "SCOTT", target_schema_ = "SCOTT";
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
       {"I", "N", "D", "DT", "TS", "TZ", "V", "VD", "CO", "B", "BB", "IDS", "IYM", "C", "SN", "BF"},
       ""});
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
            // Empty texts are NULL in Oracle; an empty blob, text or binary, is an empty LOB, which is not NULL.
            "2|7|0.0001|1.0e+300|2100-12-31 00:00:00|1900-01-01 23:59:59.999900000|<null>|<null>|"
            "0.3333333333333333|X'FFFFFFFF'||X''|-000000001 12:00:00.000000000|-000000001-06|abcde|"
            "9999999.99|-3.25\n"
            "3|<null>|<null>|<null>|<null>|<null>|<null>|<null>|<null>|NULL|<null>|NULL|<null>|<null>|<null>|"
            "<null>|<null>\n");
  EXPECT_EQ(LogCount(), "0");
}

// A CLOB counts its amounts and offsets in characters: non-ASCII text arrives whole through the blob path (pieces
// of 16 KiB whose boundaries fall inside two-, three- and four-byte characters) and through the text path.
TEST_F(OraTargetTest, NonAsciiTextArrivesWholeInClobs) {
  Add({1, "NOTES",
       "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT, SHORT_TEXT VARCHAR(40))",
       "CREATE TABLE NOTES (ID NUMBER(10) PRIMARY KEY, BODY CLOB, SHORT_TEXT CLOB)", {"ID"}, {"BODY", "SHORT_TEXT"},
       ""});
  // Each row's text starts 0 to 3 bytes off, so that a piece boundary splits every width of character.
  const char* lead[] = {"", "a", "ab", "abc"};
  for (int i = 0; i < 4; ++i)
    src_->Execute("INSERT INTO NOTES VALUES (" + std::to_string(i + 1) + ", '" + lead[i] +
                  "' || LPAD(CAST('' AS BLOB SUB_TYPE TEXT), 30000, '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x'),"
                  " 'h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC\xF0\x9F\x98\x80')");
  Load();
  RunClean();
  EXPECT_EQ(Parked(), "");
  EXPECT_EQ(LogCount(), "0");
  // LPAD of a blob counts bytes: 3000 times the ten bytes of the pad.
  std::string pad;
  for (int k = 0; k < 3000; ++k) pad += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x";
  for (int i = 0; i < 4; ++i) {
    const std::string id = std::to_string(i + 1);
    EXPECT_EQ(ora_->QueryText("SELECT length(BODY) FROM NOTES WHERE ID = " + id), std::to_string(12000 + i));
    EXPECT_TRUE(ora_->QueryText("SELECT BODY FROM NOTES WHERE ID = " + id) == lead[i] + pad) << "row " << id;
  }
  EXPECT_EQ(Target("SELECT SHORT_TEXT FROM NOTES WHERE ID = 1"),
            "h\xC3\xA9llo w\xC3\xB6rld \xE2\x82\xAC\xF0\x9F\x98\x80\n");
}

// A CHAR column is blank-padded to its length in its own semantics: bytes for CHAR(n BYTE), characters for
// CHAR(n CHAR); multibyte text never overflows a byte-semantics column. A Firebird CHAR arrives padded to its
// byte length: its blanks are dropped before the value is padded to the Oracle column. Padding never takes a
// value past CHAR's 2000 bytes, which bound a CHAR(2000 CHAR) too: 500 four-byte characters fill it.
TEST_F(OraTargetTest, CharValuesArePaddedByTheColumnsLengthSemantics) {
  Add({1, "CODES",
       "CREATE TABLE CODES (ID INTEGER NOT NULL PRIMARY KEY, B VARCHAR(5), C VARCHAR(5), FB CHAR(5), FC CHAR(5),"
       " W VARCHAR(500))",
       "CREATE TABLE CODES (ID NUMBER(10) PRIMARY KEY, B CHAR(5 BYTE), C CHAR(5 CHAR), FB CHAR(5 BYTE),"
       " FC CHAR(5 CHAR), W CHAR(2000 CHAR))",
       {"ID"}, {"B", "C", "FB", "FC", "W"}, ""});
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xF0\x9F\x98\x80";
  src_->Execute("INSERT INTO CODES VALUES (1, '\xC3\xA9', '\xC3\xA9', '\xC3\xA9', '\xC3\xA9', '" + wide + "')");
  src_->Execute("INSERT INTO CODES VALUES (2, 'a\xE2\x82\xAC', 'a\xE2\x82\xAC\xF0\x9F\x98\x80', 'a\xF0\x9F\x98\x80',"
                " 'a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9x', NULL)");
  src_->Execute("INSERT INTO CODES VALUES (3, 'abcde', 'ab', 'abcde', 'ab', NULL)");
  Load();
  RunClean();
  EXPECT_EQ(Parked(), "");
  EXPECT_EQ(Target("SELECT ID, B || '|', C || '|', FB || '|', FC || '|' FROM CODES ORDER BY ID"),
            "1|\xC3\xA9   ||\xC3\xA9    ||\xC3\xA9   ||\xC3\xA9    |\n"
            "2|a\xE2\x82\xAC ||a\xE2\x82\xAC\xF0\x9F\x98\x80  ||a\xF0\x9F\x98\x80||"
            "a\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9x|\n"
            "3|abcde||ab   ||abcde||ab   |\n");
  EXPECT_EQ(Target("SELECT W || '|' FROM CODES WHERE ID = 1"), wide + "|\n");
  EXPECT_EQ(LogCount(), "0");
}

// Oracle holds an empty text as NULL: a row whose key is an empty text has no key there. It is parked with its
// own code and message, counted as a conflict and mailed, whatever its operation, and the pair's other rows
// arrive.
TEST_F(OraTargetTest, ARowWhoseKeyIsAnEmptyTextIsParkedAndThePairGoesOn) {
  Add({1, "TAGS", "CREATE TABLE TAGS (K VARCHAR(10) NOT NULL PRIMARY KEY, V INTEGER)",
       "CREATE TABLE TAGS (K VARCHAR2(10 CHAR) PRIMARY KEY, V NUMBER(10))", {"K"}, {"V"}, ""});
  const std::string wide = "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9z\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9zab";
  src_->Execute("INSERT INTO TAGS VALUES ('', 1)");
  src_->Execute("INSERT INTO TAGS VALUES ('a', 2)");
  src_->Execute("INSERT INTO TAGS VALUES ('" + wide + "', 4)");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT K, V FROM TAGS ORDER BY V"), "a|2\n" + wide + "|4\n");
  // An update and a delete by the empty key, and a key changed to it.
  src_->Execute("UPDATE TAGS SET V = 3 WHERE K = ''");
  src_->Execute("DELETE FROM TAGS WHERE K = ''");
  src_->Execute("UPDATE TAGS SET K = '' WHERE K = 'a'");
  RunClean();
  EXPECT_EQ(Target("SELECT K, V FROM TAGS ORDER BY V"), "a|2\n" + wide + "|4\n");
  const std::string message =
      "|A key value of table TAGS is empty, which Oracle holds as NULL: the row has no key in SCOTT.TAGS\n";
  EXPECT_EQ(Parked(), "I|11|<null>|" + message + "U|11||" + message + "D|11||<null>" + message + "U|11|a|" + message);
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(env_.Mails().size(), 4u);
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

// A unique index besides the key: a row that collides in it (ORA-00001 naming that constraint) is no duplicate
// of its key. The relation's FK behaviour decides it, as it decides a missing parent, with the constraint named;
// the rows around it arrive. Before, the insert counted as "row exists", the update by its key found nothing,
// and the pair stopped with "Automatic conflict resolution failed" on every run.
TEST_F(OraTargetTest, ARowThatCollidesInAnotherUniqueIndexIsDecidedByTheFkBehaviour) {
  Add({1, "U", "CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, UQ INTEGER, NAME VARCHAR(20))",
       "CREATE TABLE U (ID NUMBER(10) PRIMARY KEY, UQ NUMBER(10), NAME VARCHAR2(20 CHAR), CONSTRAINT U_UQ UNIQUE (UQ))",
       {"ID"}, {"UQ", "NAME"}, "", FK_CONFLICT});
  ora_->Execute("INSERT INTO U VALUES (5, 5, 'target')");
  src_->Execute("INSERT INTO U VALUES (60, 1, 'a')");
  src_->Execute("INSERT INTO U VALUES (61, 1, 'b')");  // collides with 60 in U_UQ
  src_->Execute("INSERT INTO U VALUES (5, 6, 'source')");  // meets its own key: resolved into an update
  src_->Execute("INSERT INTO U VALUES (62, 2, 'c')");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT ID, UQ, NAME FROM U ORDER BY ID"), "5|6|source\n60|1|a\n62|2|c\n");
  EXPECT_EQ(Parked(), "I|8|<null>|61|SCOTT.U_UQ\n");
  // An update that collides is parked alike; the update after it arrives.
  src_->Execute("UPDATE U SET UQ = 2 WHERE ID = 60");  // collides with 62
  src_->Execute("UPDATE U SET NAME = 'd' WHERE ID = 62");
  RunClean();
  EXPECT_EQ(Target("SELECT ID, UQ, NAME FROM U ORDER BY ID"), "5|6|source\n60|1|a\n62|2|d\n");
  EXPECT_EQ(Parked(), "I|8|<null>|61|SCOTT.U_UQ\nU|8|60|60|SCOTT.U_UQ\n");
  EXPECT_EQ(LogCount(), "0");
  // The next run has nothing to do and leaves the parked rows where they are.
  RunClean();
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "2");
}

TEST_F(OraTargetTest, ATwentyMebibyteBlobArrivesWhole) {
  Add({1, "DOCS", "CREATE TABLE DOCS (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE BINARY)",
       "CREATE TABLE DOCS (ID NUMBER(10) PRIMARY KEY, BODY BLOB)", {"ID"}, {"BODY"}, ""});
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
      " SELECT CASE WHEN :P_NAME = 'conflict' THEN 1 WHEN :P_NAME = 'seven' THEN 7 WHEN :P_NAME = 'n\xC3\xBCll'"
      " THEN NULL ELSE 0 END; END;");
  Table items = {1, "TAKE_ITEMS", "CREATE TABLE TAKE_ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))", "",
                 {"ID"}, {"NAME"}, ""};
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

  // A procedure that leaves its result NULL ends the row as an error that says so; the row stays in the log.
  src_->Execute("DELETE FROM REPL$LOG");
  src_->Execute("INSERT INTO TAKE_ITEMS VALUES (8, 'n\xC3\xBCll')");
  ExitCode = 0;
  Replicate();
  EXPECT_NE(ExitCode.load(), 0u);
  EXPECT_NE(env_.Errors().find("Custom replication SP returned no result code (NULL)."), std::string::npos)
      << env_.Errors();
  EXPECT_EQ(LogCount(), "1");
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM CALLS WHERE ID = 8"), "0");
}

// After a run the target sequence's next number is above the source generator's value, for sequences with and
// without a cache, near and far; a second run with nothing new keeps it above, and a source value below an
// uncached target's next number draws nothing.
TEST_F(OraTargetTest, SequencesEndAboveTheSourceValueCachedOrNotNearOrFar) {
  struct Case {
    const char* generator;
    int32_t value;
    const char* sequence;
    const char* options;
    int32_t increment;
  } cases[] = {
      {"GEN_NEAR", 40, "SEQ_NEAR", "NOCACHE", 1},
      {"GEN_NEAR_CACHED", 40, "SEQ_NEAR_CACHED", "", 1},  // Oracle's default: CACHE 20
      {"GEN_FAR", 50000000, "SEQ_FAR", "INCREMENT BY 3 NOCACHE", 3},
      {"GEN_FAR_CACHED", 50000000, "SEQ_FAR_CACHED", "INCREMENT BY 3 CACHE 50", 3},
      {"GEN_EXACT", 1, "SEQ_EXACT", "NOCACHE", 1},  // the target's next number is the value itself
  };
  Add(Orders());
  for (const Case& c : cases) {
    src_->Execute(std::string("CREATE SEQUENCE ") + c.generator);
    src_->Execute(std::string("ALTER SEQUENCE ") + c.generator + " RESTART WITH " + std::to_string(c.value));
    ora_->Execute(std::string("CREATE SEQUENCE SCOTT.") + c.sequence + " START WITH 1 " + c.options);
    sequences_.emplace_back(c.generator, c.sequence);
  }
  Load();
  RunClean();
  RunClean();
  for (const Case& c : cases) {
    const int32_t next = ora_->Integer(std::string("SELECT SCOTT.") + c.sequence + ".NEXTVAL FROM DUAL");
    EXPECT_GT(next, c.value) << c.sequence;
    EXPECT_LE(next, c.value + 3 * c.increment) << c.sequence;
    EXPECT_EQ(ora_->Integer(std::string("SELECT INCREMENT_BY FROM ALL_SEQUENCES WHERE SEQUENCE_NAME = '") +
                            c.sequence + "'"),
              c.increment)
        << c.sequence;
  }
  // A value below the uncached target's next number draws nothing.
  const int32_t before = ora_->Integer("SELECT LAST_NUMBER FROM ALL_SEQUENCES WHERE SEQUENCE_NAME = 'SEQ_NEAR'");
  src_->Execute("ALTER SEQUENCE GEN_NEAR RESTART WITH 10");
  RunClean();
  EXPECT_EQ(ora_->Integer("SELECT LAST_NUMBER FROM ALL_SEQUENCES WHERE SEQUENCE_NAME = 'SEQ_NEAR'"), before);
}

// A table and a sequence named without their owner are the session user's, as Oracle resolves the names, and a
// target added without a user logs on as the database's user: the pair runs as that user in its own schema.
TEST_F(OraTargetTest, NamesWithoutAnOwnerAndATargetWithoutAUserAreTheDatabaseUsers) {
  target_user_ = "";
  target_schema_ = "";
  Add({1, "NOTES", "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT)",
       "CREATE TABLE NOTES (ID NUMBER(10) NOT NULL PRIMARY KEY, BODY VARCHAR2(16 CHAR))", {"ID"}, {"BODY"}, ""});
  src_->Execute("CREATE SEQUENCE GEN_NOTES");
  src_->Execute("ALTER SEQUENCE GEN_NOTES RESTART WITH 40");
  ora_->Execute("CREATE SEQUENCE SCOTT.SEQ_NOTES START WITH 1 NOCACHE");
  sequences_.emplace_back("GEN_NOTES", "SEQ_NOTES");
  // A text blob into a VARCHAR2 is its text, at the column's 16 characters of one to four bytes too.
  src_->Execute("INSERT INTO NOTES VALUES (1, 'short')");
  src_->Execute("INSERT INTO NOTES VALUES (2, 'a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
                "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80')");
  src_->Execute("UPDATE NOTES SET BODY = 'changed' WHERE ID = 1");
  Load();
  RunClean();
  EXPECT_EQ(Target("SELECT ID, BODY FROM NOTES ORDER BY ID"),
            "1|changed\n2|a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
            "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Parked(), "");
  EXPECT_GT(ora_->Integer("SELECT SCOTT.SEQ_NOTES.NEXTVAL FROM DUAL"), 40);
  // A text blob longer than the column is refused, naming the column, never cut, and stays in the log.
  src_->Execute("INSERT INTO NOTES VALUES (3, '0123456789abcdefg')");
  ExitCode = 0;
  Replicate();
  EXPECT_NE(env_.Errors().find("ORA-12899: value too large for column \"SCOTT\".\"NOTES\".\"BODY\" (actual: 17, "
                               "maximum: 16)"),
            std::string::npos)
      << env_.Errors();
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM NOTES WHERE ID = 3"), "0");
  EXPECT_EQ(LogCount(), "1");
}

// Two pairs into one Oracle target: consecutive pairs share its session by the use count; a pair with another
// role gets a session of its own.
TEST_F(OraTargetTest, TwoPairsShareTheTargetSessionUnlessTheirRolesDiffer) {
  Add(Orders());
  auto other = std::make_unique<FbSession>(dir_.File("other.fdb"), 3, true);
  other->Execute("CREATE TABLE ORDERS2 (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
                 " CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))");
  CreateCaptureObjects(*other);
  CreateCaptureTrigger(*other, {2, 2, 2, "ORDERS2", {"K1", "K2"}, ';', "IUD", ""});
  for (const std::string& role : {std::string(""), std::string("SECOND")}) {
    SCOPED_TRACE("second role '" + role + "'");
    src_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (" + std::to_string(role.size() + 1) + ", 'a', 1)");
    other->Execute("INSERT INTO ORDERS2 (K1, K2, QTY) VALUES (" + std::to_string(role.size() + 1) + ", 'b', 2)");
    ConfigFinal();
    ConfigScript& script = env_.Script();
    script.fields[1] = {{"QTY", "QTY"}};
    script.fields[2] = {{"QTY", "QTY"}};
    const std::string a = src_->Path(), b = other->Path(), folder = ora_->Folder();
    script.load = [=](ScriptedConfiguration&) {
      RegisterFirebirdFile(1, a, "SRC", 1);
      RegisterFirebirdFile(3, b, "SRC2", 1);
      RegisterDatabase({.Kind = DB_ORACLE,
                        .Number = 2,
                        .ConnectionString = folder,
                        .Name = "ORA",
                        .Priority = 1,
                        .CharacterSet = "AL32UTF8",
                        .AdminUser = "SCOTT",
                        .AdminPassword = ScramblePassword("tiger")});
      int schema = 1;
      for (const char* table : {"ORDERS", "ORDERS2"}) {
        RegisterPair({.SchemaNo = schema,
                      .SourceDbNo = schema == 1 ? 1 : 3,
                      .TargetDbNo = 2,
                      .Name = "P" + std::to_string(schema),
                      .SourceUser = "SYSDBA",
                      .TargetUser = "SCOTT",
                      .TargetPassword = ScramblePassword("tiger"),
                      .TargetRole = schema == 1 ? "" : role,
                      .CommitCount = 2,
                      .UseDefaultMethod = false,
                      .ConflictMethod = CRS_MASTER_SLAVE});
        REPLINFO* info = FindPair(schema, 2);
        RegisterRelation({.SchemaNo = schema,
                          .TargetDbNo = 2,
                          .Number = schema,
                          .Name = table,
                          .TargetSchema = "SCOTT",
                          .TargetName = "ORDERS",
                          .Separator = ';'});
        TRelation* r = info->InitKeyRegister(schema);
        info->AddKeyPair(r, "K1", "K1");
        info->AddKeyPair(r, "K2", "K2");
        ++schema;
      }
    };
    ASSERT_EQ(env_.Load(), 0) << env_.Errors();
    env_.Log().Clear();
    RunClean();
    EXPECT_EQ(env_.Log().Count("Connected to DB: \"" + folder + "\""), role.empty() ? 1 : 2) << env_.Log().All();
    EXPECT_EQ(env_.Log().Contains("Must reconnect"), !role.empty());
    // The run releases every use: the session ended when its last pair left it, each session that began ended.
    TDatabase* ora = FindDatabase(2);
    ASSERT_NE(ora, nullptr);
    EXPECT_EQ(ora->UseCount, 0);
    EXPECT_FALSE(ora->Connected());
    EXPECT_EQ(env_.Log().Count("Disconnected from Oracle DB: " + folder), role.empty() ? 1 : 2) << env_.Log().All();
  }
  EXPECT_EQ(Target("SELECT K1, K2, QTY FROM ORDERS ORDER BY K1, K2"), "1|a|1\n1|b|2\n7|a|1\n7|b|2\n");
}

// ---- an Oracle source feeding a Firebird (or another Oracle) target ----

// The capture objects of an Oracle source in the stand-in's terms: the log tables as the editor makes them, and
// SQLite triggers that write the key texts as the capture triggers do (numbers as their text, parts joined by the
// separator).
void CreateOraCaptureObjects(OraServer& ora) {
  ora.Execute(
      "CREATE TABLE REPL$LOG (REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,SEQNO NUMBER "
      "NOT NULL,REPTYPE CHAR(1 BYTE),OLDKEY VARCHAR2(4000 BYTE),NEWKEY VARCHAR2(4000 BYTE),SEP CHAR(1 BYTE),"
      "FORCECOUNT NUMBER DEFAULT 0,CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  ora.Execute(
      "CREATE TABLE REPL$MANUAL_LOG (REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,"
      "SEQNO NUMBER NOT NULL,REPTYPE CHAR(1 BYTE),OLDKEY VARCHAR2(4000 BYTE),NEWKEY VARCHAR2(4000 BYTE),SEP CHAR(1 "
      "BYTE),FORCECOUNT INTEGER DEFAULT 0,ERROR_CODE NUMBER,ERROR_MSG VARCHAR2(256 BYTE),CONSTRAINT "
      "REPL$MANUAL_LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  ora.Execute("CREATE TABLE REPL$COUNTER (N NUMBER)");
  ora.Execute("INSERT INTO REPL$COUNTER VALUES (0)");
}

// Capture triggers of a table with the given key columns (their key text is the columns joined by ';').
void CreateOraCaptureTriggers(OraServer& ora, int relation, const std::string& table,
                              const std::vector<std::string>& keys) {
  auto key_text = [&](const char* row) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) text += (i ? " || ';' || " : "") + std::string(row) + "." + keys[i];
    return text;
  };
  const std::string r = std::to_string(relation);
  const struct {
    const char* when;
    const char* letter;
    std::string old_key, new_key;
  } kinds[] = {{"INSERT", "I", "NULL", key_text("NEW")},
               {"UPDATE", "U", key_text("OLD"), key_text("NEW")},
               {"DELETE", "D", key_text("OLD"), "NULL"}};
  for (const auto& k : kinds)
    ora.Execute(std::string("CREATE TRIGGER REPL$1_2_") + r + "_" + k.letter + " AFTER " + k.when + " ON " + table +
                " BEGIN UPDATE REPL$COUNTER SET N = N + 1; INSERT INTO REPL$LOG "
                "(REPLNO,SUBDBNO,RELATIONNO,SEQNO,REPTYPE,OLDKEY,NEWKEY,SEP) VALUES (1, 2, " + r +
                ", (SELECT N FROM REPL$COUNTER), '" + k.letter + "', " + k.old_key + ", " + k.new_key + ", ';'); END");
}

class OraSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OraServer::BindClient());
    ora_ = std::make_unique<OraServer>(dir_.File("ora"));
    CreateOraCaptureObjects(*ora_);
    ora_->Execute("CREATE TABLE ITEMS (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(30 CHAR), QTY NUMBER(10))");
    CreateOraCaptureTriggers(*ora_, 1, "ITEMS", {"ID"});
    tgt_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true);
    tgt_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), QTY INTEGER)");
  }
  void TearDown() override { ConfigFinal(); }

  void Load() {
    ConfigFinal();
    ConfigScript& script = env_.Script();
    script.fields[1] = {{"NAME", "NAME"}, {"QTY", "QTY"}};
    const std::string folder = ora_->Folder(), target = tgt_->Path();
    const auto pair = pair_;
    const auto sequences = sequences_;
    const bool parts = parts_;
    if (parts) script.fields[2] = {{"V", "V"}};
    script.load = [=](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_ORACLE,
                        .Number = 1,
                        .ConnectionString = folder,
                        .Name = "ORASRC",
                        .Priority = pair.source_priority,
                        .CharacterSet = "AL32UTF8",
                        .AdminUser = "SCOTT",
                        .AdminPassword = ScramblePassword("tiger")});
      RegisterFirebirdFile(2, target, "TGT", pair.target_priority);
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P1",
                    .SourceUser = "SCOTT",
                    .SourcePassword = ScramblePassword("tiger"),
                    .TargetUser = "SYSDBA",
                    .CommitCount = pair.commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = pair.method});
      REPLINFO* info = FindPair(1, 2);
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = 1,
                        .Schema = "SCOTT",
                        .Name = "ITEMS",
                        .TargetName = "ITEMS",
                        .Separator = ';'});
      info->AddKeyPair(info->InitKeyRegister(1), "ID", "ID");
      if (parts) {
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = 2,
                          .Number = 2,
                          .Schema = "SCOTT",
                          .Name = "PARTS",
                          .TargetName = "PARTS",
                          .Separator = ';'});
        TRelation* r = info->InitKeyRegister(2);
        info->AddKeyPair(r, "P1", "P1");
        info->AddKeyPair(r, "P2", "P2");
      }
      for (const auto& [source_name, target_name] : sequences)
        RegisterSequence(1, 2, "SCOTT", source_name, "", target_name);
    };
    ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  }
  void RunClean() {
    ExitCode = 0;
    EXPECT_EQ(Replicate(), 0) << env_.Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << env_.Errors();
  }
  std::string TargetRows() {
    std::string text;
    for (const auto& row : tgt_->Query("SELECT ID, NAME, QTY FROM ITEMS ORDER BY ID"))
      text += Text(row[0]) + "|" + Text(row[1]) + "|" + Text(row[2]) + "\n";
    return text;
  }
  std::string LogCount() { return ora_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }
  // Loads one pair from the source into `other`, another Oracle database, that replicates SCOTT's `table` (key ID,
  // the fields as `fields`) as relation 2, and sequences as `sequences_` says with the target schema SCOTT.
  void LoadOracleToOracle(OraServer& other, const std::string& table, const std::vector<std::string>& fields) {
    ConfigFinal();
    ConfigScript& script = env_.Script();
    if (!table.empty())
      for (const std::string& f : fields) script.fields[2].push_back({f, f});
    const std::string a = ora_->Folder(), b = other.Folder();
    const auto pair = pair_;
    const auto sequences = sequences_;
    script.load = [=](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_ORACLE,
                        .Number = 1,
                        .ConnectionString = a,
                        .Name = "A",
                        .Priority = pair.source_priority,
                        .CharacterSet = "AL32UTF8",
                        .AdminUser = "SCOTT",
                        .AdminPassword = ScramblePassword("tiger")});
      RegisterDatabase({.Kind = DB_ORACLE,
                        .Number = 2,
                        .ConnectionString = b,
                        .Name = "B",
                        .Priority = pair.target_priority,
                        .CharacterSet = "AL32UTF8",
                        .AdminUser = "SCOTT",
                        .AdminPassword = ScramblePassword("tiger")});
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P1",
                    .SourceUser = "SCOTT",
                    .SourcePassword = ScramblePassword("tiger"),
                    .TargetUser = "SCOTT",
                    .TargetPassword = ScramblePassword("tiger"),
                    .CommitCount = pair.commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = pair.method});
      REPLINFO* info = FindPair(1, 2);
      if (!table.empty()) {
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = 2,
                          .Number = 2,
                          .Schema = "SCOTT",
                          .Name = table,
                          .TargetSchema = "SCOTT",
                          .TargetName = table,
                          .Separator = ';'});
        info->AddKeyPair(info->InitKeyRegister(2), "ID", "ID");
      }
      for (const auto& [source_name, target_name] : sequences)
        RegisterSequence(1, 2, "SCOTT", source_name, "SCOTT", target_name);
    };
    ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  }
  std::string Parked() {
    return Lines(ora_->Query("SELECT REPTYPE, OLDKEY, NEWKEY, ERROR_CODE, ERROR_MSG, FORCECOUNT, SEP FROM "
                             "REPL$MANUAL_LOG ORDER BY SEQNO"));
  }

  TempDir dir_;
  RunEnvironment env_;
  std::unique_ptr<OraServer> ora_;
  std::unique_ptr<FbSession> tgt_;
  SuitePair pair_;
  std::vector<std::pair<std::string, std::string>> sequences_;
  bool parts_ = false;  // the pair also replicates PARTS (key P1, P2) as relation 2
};

TEST_F(OraSourceTest, ChangesArriveInTheTargetAndLeaveTheLog) {
  ora_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 10)");
  ora_->Execute("INSERT INTO ITEMS VALUES (2, 'two', 20)");
  ora_->Execute("INSERT INTO ITEMS VALUES (3, 'three', 30)");
  ora_->Execute("UPDATE ITEMS SET NAME = 'TWO', QTY = NULL WHERE ID = 2");
  ora_->Execute("UPDATE ITEMS SET ID = 33 WHERE ID = 3");
  ora_->Execute("DELETE FROM ITEMS WHERE ID = 1");
  ASSERT_EQ(LogCount(), "6");
  Load();
  RunClean();
  EXPECT_EQ(TargetRows(), "2|TWO|<null>\n33|three|30\n");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Parked(), "");
  // A second run finds nothing.
  RunClean();
  EXPECT_EQ(TargetRows(), "2|TWO|<null>\n33|three|30\n");
}

TEST_F(OraSourceTest, RefusedChangesMoveToTheManualLogWithTheirKeys) {
  // The target's own rows win: the source has the lower priority.
  pair_ = {.method = CRS_PRIORITY, .source_priority = 1, .target_priority = 2};
  tgt_->Execute("INSERT INTO ITEMS VALUES (5, 'target five', 0)");
  tgt_->Execute("INSERT INTO ITEMS VALUES (7, 'target seven', 0)");
  ora_->Execute("INSERT INTO ITEMS VALUES (5, 'five', 50)");
  ora_->Execute("INSERT INTO ITEMS VALUES (6, 'six', 60)");
  ora_->Execute("UPDATE ITEMS SET ID = 7 WHERE ID = 6");
  Load();
  RunClean();
  EXPECT_EQ(TargetRows(), "5|target five|0\n7|target seven|0\n");
  EXPECT_EQ(Parked(),
            "I|<null>|5|2|Failed: Target database priority is too low|1|;\n"
            "U|6|7|2|Failed: Target database priority is too low|1|;\n");
  EXPECT_EQ(LogCount(), "0");
}

TEST_F(OraSourceTest, ALogRowWithoutKeyTextNeverTakesTheKeyOfTheRowBefore) {
  ora_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 10)");
  ora_->Execute("INSERT INTO ITEMS VALUES (2, 'two', 20)");
  Load();
  RunClean();
  ASSERT_EQ(TargetRows(), "1|one|10\n2|two|20\n");
  // An update of 1, then a log row whose old key text is missing, for row 2.
  ora_->Execute("UPDATE ITEMS SET QTY = 11 WHERE ID = 1");
  ora_->Execute("UPDATE ITEMS SET QTY = 21 WHERE ID = 2");
  ora_->Execute("UPDATE REPL$LOG SET OLDKEY = NULL WHERE NEWKEY = '2'");
  RunClean();
  // The row without a key text is parked as what it is, a NULL key, and the pair goes on: row 1 arrives, row 2
  // is not touched.
  EXPECT_EQ(TargetRows(), "1|one|11\n2|two|20\n");
  EXPECT_EQ(Parked(), "U|<null>|2|10|A key value of table ITEMS is NULL: the log row holds no key to apply it by|1|;\n");
  EXPECT_EQ(LogCount(), "0");
}

// A key column that was made nullable after the capture objects were created (or a log row a DBA edited): Oracle
// joins a NULL into a text as nothing (an insert's old key text is ";"), so a NULL part leaves an empty part
// (";a", "3;"), which would read as another key: a delete by "3;" would remove the target's row (3, ''), which
// is not the source's row. Such a row is parked with its own code and message, counted as a conflict and mailed,
// and the pair's other rows arrive.
// A batch the target committed and the source did not acknowledge comes again after the source deleted a row
// made under a moved row's old key: under the timestamp method the replayed move finds the target's row there
// newer than itself, and is no conflict while a later row of the Oracle source's log names that key. The move
// lands under its new key and the later rows settle the old one.
TEST_F(OraSourceTest, AKeyChangeReplayedOntoALaterRowOfItsOldKeyIsNoConflict) {
  ora_->Execute("CREATE TABLE STAMPED (ID NUMBER(10) PRIMARY KEY, V NUMBER(10), CHANGED NUMBER(10))");
  CreateOraCaptureTriggers(*ora_, 3, "STAMPED", {"ID"});
  tgt_->Execute("CREATE TABLE STAMPED (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, CHANGED INTEGER)");
  ConfigFinal();
  env_.Script().fields[3] = {{"V", "V"}, {"CHANGED", "CHANGED"}};
  const std::string folder = ora_->Folder(), target = tgt_->Path();
  env_.Script().load = [=](ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_ORACLE,
                      .Number = 1,
                      .ConnectionString = folder,
                      .Name = "ORASRC",
                      .Priority = 1,
                      .CharacterSet = "AL32UTF8",
                      .AdminUser = "SCOTT",
                      .AdminPassword = ScramblePassword("tiger")});
    RegisterFirebirdFile(2, target, "TGT", 1);
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "P1",
                  .SourceUser = "SCOTT",
                  .SourcePassword = ScramblePassword("tiger"),
                  .TargetUser = "SYSDBA",
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_TIMESTAMP});
    REPLINFO* info = FindPair(1, 2);
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 3,
                      .Schema = "SCOTT",
                      .Name = "STAMPED",
                      .TimeField = "CHANGED",
                      .TargetName = "STAMPED",
                      .Separator = ';'});
    info->AddKeyPair(info->InitKeyRegister(3), "ID", "ID");
  };
  ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  const auto rows = [&](auto& db) {
    std::string text;
    for (const auto& row : db.Query("SELECT ID, V, CHANGED FROM STAMPED ORDER BY ID"))
      text += Text(row[0]) + "|" + Text(row[1]) + "|" + Text(row[2]) + "\n";
    return text;
  };
  ora_->Execute("INSERT INTO STAMPED VALUES (5, 1, 1)");
  RunClean();
  ora_->Execute("UPDATE STAMPED SET ID = 6, V = 2, CHANGED = 2 WHERE ID = 5");
  ora_->Execute("INSERT INTO STAMPED VALUES (5, 3, 4)");
  ora_->Execute("UPDATE STAMPED SET ID = 7 WHERE ID = 6");
  ora_->Execute(
      "CREATE TABLE KEPT_LOG (REPLNO NUMBER, SUBDBNO NUMBER, RELATIONNO NUMBER, SEQNO NUMBER, REPTYPE CHAR(1 BYTE), "
      "OLDKEY VARCHAR2(4000 BYTE), NEWKEY VARCHAR2(4000 BYTE), SEP CHAR(1 BYTE))");
  ora_->Execute(
      "INSERT INTO KEPT_LOG SELECT REPLNO, SUBDBNO, RELATIONNO, SEQNO, REPTYPE, OLDKEY, NEWKEY, SEP FROM REPL$LOG");
  RunClean();
  EXPECT_EQ(rows(*tgt_), "5|3|4\n7|2|2\n");
  // The source's commit lost: the batch's log rows are there again, ahead of the source's next changes.
  ora_->Execute(
      "INSERT INTO REPL$LOG (REPLNO, SUBDBNO, RELATIONNO, SEQNO, REPTYPE, OLDKEY, NEWKEY, SEP) SELECT REPLNO, "
      "SUBDBNO, RELATIONNO, SEQNO, REPTYPE, OLDKEY, NEWKEY, SEP FROM KEPT_LOG");
  ASSERT_EQ(LogCount(), "3");
  ora_->Execute("DELETE FROM STAMPED WHERE ID = 5");
  ora_->Execute("UPDATE STAMPED SET ID = 6 WHERE ID = 7");
  RunClean();
  EXPECT_EQ(rows(*tgt_), "6|2|2\n");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Parked(), "");
}

TEST_F(OraSourceTest, AKeyWithANullValueIsParkedAndThePairGoesOn) {
  ora_->Execute("CREATE TABLE PARTS (P1 NUMBER(10), P2 VARCHAR2(10 CHAR), V NUMBER(10))");
  // The capture trigger in the form CREATE OBJECTS writes it, numbering its log rows from a sequence.
  ora_->Execute("CREATE SEQUENCE REPL$SEQUENCE START WITH 100");
  ora_->Execute(
      "CREATE TRIGGER REPL$GEN_SEQNO BEFORE INSERT ON REPL$LOG FOR EACH ROW BEGIN SELECT REPL$SEQUENCE.NEXTVAL INTO "
      ":NEW.SEQNO FROM DUAL; END;");
  auto key = [](const char* row) {
    return std::string("TO_CHAR(:") + row + ".\"P1\",'TM','NLS_NUMERIC_CHARACTERS=''. ''')||';'||:" + row + ".\"P2\"";
  };
  ora_->Execute(
      "CREATE OR REPLACE TRIGGER REPL$1_2_2 AFTER INSERT OR UPDATE OR DELETE ON PARTS FOR EACH ROW\n"
      "WHEN (USER<>'REPL')\nDECLARE C_OP CHAR;\nBEGIN\n"
      "C_OP:=CASE WHEN INSERTING THEN 'I' WHEN UPDATING THEN 'U' WHEN DELETING THEN 'D' END;\n"
      " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n"
      " VALUES(1,2,2,C_OP," + key("NEW") + "," + key("OLD") + ",';');\nEND;");
  tgt_->Execute("CREATE TABLE PARTS (P1 INTEGER, P2 VARCHAR(10), V INTEGER, UNIQUE (P1, P2))");
  tgt_->Execute("INSERT INTO PARTS VALUES (3, '', 99)");  // the target's own row, whose text is empty
  parts_ = true;
  ora_->Execute("INSERT INTO PARTS VALUES (1, 'x', 1)");
  ora_->Execute("INSERT INTO PARTS VALUES (NULL, 'a', 2)");  // a numeric key part NULL
  ora_->Execute("INSERT INTO PARTS VALUES (3, NULL, 3)");    // a text key part NULL
  ora_->Execute("UPDATE PARTS SET V = 20 WHERE V = 2");
  ora_->Execute("DELETE FROM PARTS WHERE V = 3");
  ora_->Execute("INSERT INTO PARTS VALUES (5, 'y', 5)");
  EXPECT_EQ(ora_->QueryText("SELECT group_concat(IFNULL(OLDKEY, '-') || ' ' || IFNULL(NEWKEY, '-'), ',') FROM (SELECT * "
                            "FROM REPL$LOG WHERE RELATIONNO = 2 ORDER BY SEQNO)"),
            "; 1;x,; ;a,; 3;,;a ;a,3; ;,; 5;y");
  Load();
  RunClean();
  EXPECT_EQ(Lines(tgt_->Query("SELECT P1, P2, V FROM PARTS ORDER BY V")), "1|x|1\n5|y|5\n3||99\n");
  const std::string message = "|10|A key value of table PARTS is NULL: the log row holds no key to apply it by|1|;\n";
  EXPECT_EQ(Parked(), "I|<null>|;a" + message + "I|<null>|3;" + message + "U|;a|;a" + message + "D|3;|<null>" + message);
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(env_.Script().table_totals[2].Conflicts, 4);
  EXPECT_EQ(env_.Script().table_totals[2].Inserts, 2);
  EXPECT_EQ(env_.Mails().size(), 4u);
  // Nothing is parked twice.
  RunClean();
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "4");
}

// A capture trigger made for one key field while the configuration names two (the configuration changed after the
// capture objects were made): every key text holds fewer values than the key has fields. The pair stops with an
// error that says so, instead of parking each change as a conflict; the changes wait in the log.
TEST_F(OraSourceTest, KeyTextsOfFewerValuesThanTheKeyStopThePairWithAnError) {
  ora_->Execute("CREATE TABLE PARTS (P1 NUMBER(10), P2 VARCHAR2(10 CHAR), V NUMBER(10))");
  CreateOraCaptureTriggers(*ora_, 2, "PARTS", {"P1"});
  tgt_->Execute("CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (P1, P2))");
  parts_ = true;
  ora_->Execute("INSERT INTO PARTS VALUES (1, 'x', 1)");
  ora_->Execute("INSERT INTO PARTS VALUES (2, 'y', 2)");
  Load();
  ExitCode = 0;
  Replicate();
  EXPECT_NE(ExitCode.load(), 0u);
  EXPECT_NE(env_.Errors().find("The log rows of table PARTS hold 1 key values, but the configuration names 2 key "
                               "fields: the configuration no longer matches the capture objects in the source database"),
            std::string::npos)
      << env_.Errors();
  EXPECT_EQ(LogCount(), "2");
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0");
  EXPECT_EQ(Lines(tgt_->Query("SELECT P1, P2, V FROM PARTS ORDER BY V")), "");
}

// One rule for time zones both ways: a Firebird TIMESTAMP has no zone and holds a zoned value as its instant in
// UTC, as a Firebird value arrives in an Oracle zoned column as +00:00. The offset is taken off, across a day
// and a year where it must; a value in UTC stays as it is.
TEST_F(OraSourceTest, ZonedTimestampsArriveInFirebirdAsTheirInstantInUtc) {
  ora_->Execute("CREATE TABLE PARTS (P1 NUMBER(10), P2 VARCHAR2(10 CHAR), V TIMESTAMP WITH TIME ZONE)");
  CreateOraCaptureTriggers(*ora_, 2, "PARTS", {"P1", "P2"});
  tgt_->Execute("CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V TIMESTAMP, PRIMARY KEY (P1, P2))");
  parts_ = true;
  const struct {
    const char* stored;  // as the source holds it
    const char* utc;     // as the Firebird target shows it
  } cases[] = {
      {"2024-01-15 10:30:00.500000000 +05:30", "2024-01-15 05:00:00.5000"},
      {"2024-12-31 20:00:00.000000000 -08:00", "2025-01-01 04:00:00.0000"},
      {"2024-03-01 00:15:00.123400000 +01:00", "2024-02-29 23:15:00.1234"},
      {"2024-06-30 12:00:00.000000000 +00:00", "2024-06-30 12:00:00.0000"},
  };
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    ora_->Execute("INSERT INTO PARTS VALUES (" + std::to_string(n) + ", 'k', '" + c.stored + "')");
    expected += std::to_string(n) + "|" + c.utc + "\n";
  }
  Load();
  RunClean();
  EXPECT_EQ(Parked(), "");
  EXPECT_EQ(Lines(tgt_->Query("SELECT P1, CAST(V AS VARCHAR(30)) FROM PARTS ORDER BY P1")), expected);
}

// VARCHAR2 compares without blank padding: 'k' and 'k ' are two keys in Oracle, but one in a Firebird target,
// whose text comparison ignores trailing blanks (PAD SPACE). A row whose VARCHAR2 key ends in a blank is parked
// with a message instead of overwriting or deleting the other key's row, and the pair goes on.
TEST_F(OraSourceTest, AVarchar2KeyEndingInABlankIsParkedForAPadSpaceTarget) {
  ora_->Execute("CREATE TABLE PARTS (P1 NUMBER(10), P2 VARCHAR2(10 CHAR), V NUMBER(10))");
  CreateOraCaptureTriggers(*ora_, 2, "PARTS", {"P1", "P2"});
  tgt_->Execute(
      "CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) CHARACTER SET UTF8 NOT NULL, V INTEGER, PRIMARY KEY "
      "(P1, P2))");
  parts_ = true;
  const std::string wide = "\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9" "a\xF0\x9F\x98\x80\xE2\x82\xAC\xC3\xA9" "a\xF0\x9F\x98\x80\xC3\xA9";
  ora_->Execute("INSERT INTO PARTS VALUES (1, 'k', 1)");
  ora_->Execute("INSERT INTO PARTS VALUES (1, 'k ', 2)");
  ora_->Execute("UPDATE PARTS SET V = 20 WHERE P2 = 'k '");
  ora_->Execute("DELETE FROM PARTS WHERE P2 = 'k '");
  ora_->Execute("INSERT INTO PARTS VALUES (2, '" + wide + "', 3)");
  Load();
  RunClean();
  EXPECT_EQ(Lines(tgt_->Query("SELECT P1, P2 || '|', V FROM PARTS ORDER BY V")), "1|k||1\n2|" + wide + "||3\n");
  const std::string message =
      "|11|A key value of table PARTS ends in a blank: the target compares text without trailing blanks and cannot "
      "tell it from another key|1|;\n";
  EXPECT_EQ(Parked(), "I|<null>|1;k " + message + "U|1;k |1;k " + message + "D|1;k |<null>" + message);
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(env_.Script().table_totals[2].Conflicts, 3);
  EXPECT_EQ(env_.Mails().size(), 3u);
}

TEST_F(OraSourceTest, SequencesArriveAndAnInvisibleOneIsReportedByName) {
  ora_->Execute("CREATE SEQUENCE SCOTT.S_ITEMS START WITH 77 INCREMENT BY 1 NOCACHE");
  tgt_->Execute("CREATE SEQUENCE G_ITEMS");
  sequences_ = {{"S_ITEMS", "G_ITEMS"}};
  Load();
  RunClean();
  EXPECT_EQ(tgt_->QueryText("SELECT GEN_ID(G_ITEMS, 0) FROM RDB$DATABASE"), "77");

  sequences_ = {{"S_NOWHERE", "G_ITEMS"}};
  Load();
  ExitCode = 0;
  Replicate();
  EXPECT_NE(ExitCode.load(), 0u);
  EXPECT_NE(env_.Errors().find("Sequence SCOTT.S_NOWHERE not found in source database ORASRC"), std::string::npos)
      << env_.Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT GEN_ID(G_ITEMS, 0) FROM RDB$DATABASE"), "77");
}

// Oracle to Oracle: a CLOB read from the source in pieces arrives whole, its multibyte characters unsplit.
TEST_F(OraSourceTest, NonAsciiClobsFromOneOracleDatabaseToAnother) {
  OraServer other(dir_.File("ora2"));
  ora_->Execute("CREATE TABLE DOCS (ID NUMBER(10) PRIMARY KEY, BODY CLOB)");
  CreateOraCaptureTriggers(*ora_, 2, "DOCS", {"ID"});
  other.Execute("CREATE TABLE DOCS (ID NUMBER(10) PRIMARY KEY, BODY CLOB)");
  std::string body = "a";
  for (int i = 0; i < 9000; ++i) body += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The source row is written through the client, the text bound as one value.
  {
    const OraEnvironment& e = InitOraEnvironment("");
    OCISvcCtx* svc = nullptr;
    const std::string user = "SCOTT", password = "tiger", folder = ora_->Folder();
    ASSERT_EQ(Oci().OCILogon2(e.Env, e.Error, &svc, reinterpret_cast<const OraText*>(user.c_str()), 5,
                              reinterpret_cast<const OraText*>(password.c_str()), 5,
                              reinterpret_cast<const OraText*>(folder.c_str()), static_cast<ub4>(folder.size()),
                              OCI_DEFAULT),
              OCI_SUCCESS);
    void* h = nullptr;
    Oci().OCIHandleAlloc(e.Env, &h, OCI_HTYPE_STMT, 0, nullptr);
    auto* st = static_cast<OCIStmt*>(h);
    const std::string sql = "INSERT INTO DOCS VALUES (1, :b)";
    Oci().OCIStmtPrepare(st, e.Error, reinterpret_cast<const OraText*>(sql.c_str()), static_cast<ub4>(sql.size()),
                         OCI_NTV_SYNTAX, OCI_DEFAULT);
    OCIBind* b = nullptr;
    Oci().OCIBindByPos(st, &b, e.Error, 1, body.data(), static_cast<sb4>(body.size()), SQLT_CHR, nullptr, nullptr,
                       nullptr, 0, nullptr, OCI_DEFAULT);
    EXPECT_EQ(Oci().OCIStmtExecute(svc, st, e.Error, 1, 0, nullptr, nullptr, OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS)
        << OraErrorText(e.Error, OCI_HTYPE_ERROR);
    Oci().OCIHandleFree(st, OCI_HTYPE_STMT);
    Oci().OCILogoff(svc, e.Error);
  }
  LoadOracleToOracle(other, "DOCS", {"BODY"});
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(other.QueryText("SELECT length(BODY) FROM DOCS WHERE ID = 1"), std::to_string(1 + 3 * 9000));
  EXPECT_TRUE(other.QueryText("SELECT BODY FROM DOCS WHERE ID = 1") == body);
}

// Oracle to Oracle with every text column type: a CHAR is re-read from the source blank-padded to its buffer (its
// characters times the widest character) and arrives padded to its own column, not overflowing it; text of one-
// to four-byte characters at each column's limit (NCHAR and NVARCHAR2 count UTF-16 code units, where a four-byte
// character takes two) arrives as the source holds it.
TEST_F(OraSourceTest, TextOfEveryWidthFromOneOracleDatabaseToAnother) {
  OraServer other(dir_.File("ora2"));
  const std::string ddl =
      "CREATE TABLE TEXTS (ID NUMBER(10) PRIMARY KEY, C CHAR(4 CHAR), CB CHAR(8 BYTE), N NCHAR(4), "
      "NV NVARCHAR2(4), CL CLOB, NCL NCLOB)";
  ora_->Execute(ddl);
  other.Execute(ddl);
  CreateOraCaptureTriggers(*ora_, 2, "TEXTS", {"ID"});
  const struct {
    const char* id;
    const char* four;   // four characters, or two of four bytes
    const char* eight;  // eight bytes
  } rows[] = {
      {"1", "abcd", "abcdefgh"},
      {"2", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"3", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "a\xE2\x82\xAC\xE2\x82\xAC" "b"},
      {"4", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"5", "a", "\xC3\xA9"},  // shorter than each CHAR: padded in both databases
  };
  for (const auto& r : rows) {
    const std::string four = std::string("'") + r.four + "'", eight = std::string("'") + r.eight + "'";
    ora_->Execute("INSERT INTO TEXTS VALUES (" + std::string(r.id) + ", " + four + ", " + eight + ", " + four + ", " +
                  four + ", " + four + eight + ", " + eight + four + ")");
  }
  LoadOracleToOracle(other, "TEXTS", {"C", "CB", "N", "NV", "CL", "NCL"});
  RunClean();
  EXPECT_EQ(Parked(), "");
  EXPECT_EQ(LogCount(), "0");
  // The stand-in keeps a CHAR as it was bound (its README): the target's CHARs hold their padding, the source's
  // their text.
  const std::string texts = "SELECT ID, rtrim(C), rtrim(CB), rtrim(N), NV, CL, NCL FROM TEXTS ORDER BY ID";
  EXPECT_EQ(Lines(other.Query(texts)), Lines(ora_->Query(texts)));
  EXPECT_EQ(Lines(other.Query("SELECT C || '|' || CB || '|' || N || '|' FROM TEXTS WHERE ID IN (4, 5) ORDER BY ID")),
            "\xF0\x9F\x98\x80\xF0\x9F\x98\x80  |\xF0\x9F\x98\x80\xF0\x9F\x98\x80|"
            "\xF0\x9F\x98\x80\xF0\x9F\x98\x80|\n"
            "a   |\xC3\xA9      |a   |\n");
}

TEST_F(OraSourceTest, SequencesFromOneOracleDatabaseToAnother) {
  OraServer other(dir_.File("ora2"));
  ora_->Execute("CREATE SEQUENCE SCOTT.S_ITEMS START WITH 500 INCREMENT BY 5 NOCACHE");
  other.Execute("CREATE SEQUENCE SCOTT.T_ITEMS START WITH 1 INCREMENT BY 2 NOCACHE");
  sequences_ = {{"S_ITEMS", "T_ITEMS"}};
  LoadOracleToOracle(other, "", {});
  RunClean();
  // The target's next number is above the source's LAST_NUMBER (500, its next number), by at most two steps.
  const int32_t next = other.Integer("SELECT SCOTT.T_ITEMS.NEXTVAL FROM DUAL");
  EXPECT_GT(next, 500);
  EXPECT_LE(next, 504);
}

}  // namespace
