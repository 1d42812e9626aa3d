// One replication suite over both kinds of the Firebird family: every case runs for each pairing of an InterBase
// (through the stand-in client) or Firebird source with an InterBase or Firebird target, over real embedded
// files, the capture triggers of each kind's store and the real replication run. The cases are those the
// Firebird suites hold (a mixed workload with every value kind, the conflict matrix, foreign-key parking,
// key-changing updates); the InterBase log's own rules (its separator table, its shared log, its dialect and
// on-disk structure handling) follow for the pairings that have an InterBase end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/creators.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fib_engine.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/ib_policy.h"
#include "drivers/fib/ib_register.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

std::vector<std::string> g_mails;
void RecordMail(const char* subject, const char*, const char* message) {
  g_mails.push_back(std::string(subject) + ": " + message);
}

// One row of the suite: the kinds of the two ends.
struct Kinds {
  const char* name;
  int source, target;
};
const Kinds kKinds[] = {
    {"InterBaseToInterBase", DB_INTERBASE, DB_INTERBASE},
    {"InterBaseToFirebird", DB_INTERBASE, DB_FIREBIRD},
    {"FirebirdToInterBase", DB_FIREBIRD, DB_INTERBASE},
    {"FirebirdToFirebird", DB_FIREBIRD, DB_FIREBIRD},
};

void PrintTo(const Kinds& kinds, std::ostream* os) { *os << kinds.name; }

constexpr int kOrders = 1, kDocs = 2, kEvents = 3, kParts = 4, kWide = 5;

// A table whose names InterBase allows but Firebird 3 does not (more than 31 characters): the Firebird file holds
// WIDE (K, V, A), and the stand-in's knob makes the server behave as one whose objects bear the long names.
const char kWideTable[] = "CREATE TABLE WIDE (K INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20), A INTEGER [3])";
const char kLongTable[] = "WIDE_TABLE_WHOSE_NAME_IS_LONGER_THAN_THIRTY_ONE";
const char kLongValue[] = "VALUE_COLUMN_WHOSE_NAME_IS_LONGER_THAN_31";
const char kLongArray[] = "ARRAY_COLUMN_WHOSE_NAME_IS_LONGER_THAN_31";
const std::string kLongNamesKnob =
    std::string(kLongTable) + "=WIDE," + kLongValue + "=V," + kLongArray + "=A";
constexpr int kPublisher = 1, kSubscriber = 2;

const char* const kTables[] = {
    "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
    " CHANGED TIMESTAMP, FLAG BOOLEAN, PRICE NUMERIC(15,2), RATIO DOUBLE PRECISION, BIG BIGINT, DAY_ DATE,"
    " AT_ TIME, PRIMARY KEY (K1, K2))",
    "CREATE TABLE DOCS (CODE CHAR(4) CHARACTER SET OCTETS NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT)",
    "CREATE TABLE EVENTS (HAPPENED TIMESTAMP NOT NULL PRIMARY KEY, V INTEGER)",
    "CREATE TABLE PARTS (A VARCHAR(10) NOT NULL, B VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (A, B))",
};

struct PairSetup {
  int method = CRS_MASTER_SLAVE;
  uint32_t source_priority = 1, target_priority = 1;
  int commit_count = 2;
  int32_t fk_behavior = -1;
  uint32_t target_dialect_registered = 0;  // the registration's dialect; 0: none
  int target_file_dialect = 3;
};

class FibKindsTest : public ::testing::TestWithParam<Kinds> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BindIBClient()) << IBClientPath();
    ASSERT_EQ(DatabaseCreators[DB_INTERBASE], &CreateIBDatabase);
    ASSERT_EQ(DatabaseCreators[DB_FIREBIRD], &CreateFBDatabase);
    UseScript(&script_);
    saved_ = Services();
    Services().MailError = &RecordMail;
    Services().StatusText = nullptr;
    g_mails.clear();
    ExitCode = 0;
    ExitFlag = 0;
    RunErrorFlag = 0;
  }
  void TearDown() override {
    ConfigFinal();
    Services() = saved_;
    UseScript(nullptr);
    ExitCode = 0;
    RunErrorFlag = 0;
    unsetenv("YORVMIRROR_IBCLIENT_ODS");
    unsetenv("YORVMIRROR_IBCLIENT_LONG_NAMES");
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    unsetenv("YORVMIRROR_IBCLIENT_TRACE");
  }

  bool SourceIB() const { return GetParam().source == DB_INTERBASE; }
  bool TargetIB() const { return GetParam().target == DB_INTERBASE; }
  std::string LogTable() const { return SourceIB() ? "REPL_LOG" : "REPL$LOG"; }
  std::string ManualLog() const { return SourceIB() ? "MANUAL_LOG" : "REPL$MANUAL_LOG"; }

  void CaptureTrigger(const CaptureTable& t) {
    if (SourceIB())
      CreateIBCaptureTrigger(*src_, t, kPublisher);
    else
      CreateCaptureTrigger(*src_, t);
  }
  void DropTrigger(int table) { src_->Execute("DROP TRIGGER REPL$1_2_" + std::to_string(table)); }

  void MakeDatabases(const PairSetup& s) {
    try {
      setup_ = s;
      ++round_;
      src_ = std::make_unique<FbSession>(dir_.File("src" + std::to_string(round_) + ".fdb"), 3, true);
      tgt_ = std::make_unique<FbSession>(dir_.File("tgt" + std::to_string(round_) + ".fdb"), s.target_file_dialect,
                                         true);
      for (const char* ddl : kTables) {
        src_->Execute(ddl);
        std::string target = ddl;
        if (s.target_file_dialect < 3 && target.find("BIGINT") != std::string::npos) {
          // dialect 1 has neither BIGINT nor TIME
          target.replace(target.find("BIGINT"), 6, "INTEGER");
          target.replace(target.find(" TIME,"), 6, " TIMESTAMP,");
        }
        tgt_->Execute(target);
      }
      if (SourceIB())
        CreateIBCaptureObjects(*src_);
      else
        CreateCaptureObjects(*src_);
      CaptureTrigger({1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
      CaptureTrigger({1, 2, kDocs, "DOCS", {"CODE"}, ';', "IUD", ""});
      CaptureTrigger({1, 2, kEvents, "EVENTS", {"HAPPENED"}, ';', "IUD", ""});
      CaptureTrigger({1, 2, kParts, "PARTS", {"A", "B"}, ';', "IUD", ""});
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }

  void Load() {
    ConfigFinal();
    script_.fields[kOrders] = {{"QTY", "QTY"},     {"NOTE", "NOTE"}, {"CHANGED", "CHANGED"}, {"FLAG", "FLAG"},
                               {"PRICE", "PRICE"}, {"RATIO", "RATIO"}, {"BIG", "BIG"},       {"DAY_", "DAY_"},
                               {"AT_", "AT_"}};
    script_.fields[kDocs] = {{"BODY", "BODY"}};
    script_.fields[kEvents] = {{"V", "V"}};
    script_.fields[kParts] = {{"V", "V"}};
    // WIDE under its long names at the InterBase ends.
    const std::string src_value = SourceIB() ? kLongValue : "V", tgt_value = TargetIB() ? kLongValue : "V";
    const std::string src_array = SourceIB() ? kLongArray : "A", tgt_array = TargetIB() ? kLongArray : "A";
    const std::string src_wide = SourceIB() ? kLongTable : "WIDE", tgt_wide = TargetIB() ? kLongTable : "WIDE";
    script_.fields[kWide] = {{src_value, tgt_value}, {src_array, tgt_array}};
    const bool wide = wide_;
    PairSetup s = setup_;
    std::string src = src_->Path(), tgt = tgt_->Path();
    const Kinds kinds = GetParam();
    script_.load = [s, src, tgt, kinds, wide, src_wide, tgt_wide](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = kinds.source,
                        .Number = kPublisher,
                        .ConnectionString = src,
                        .Name = "SRC",
                        .Priority = s.source_priority,
                        .CharacterSet = "UTF8",
                        .AdminUser = "SYSDBA"});
      RegisterDatabase({.Kind = kinds.target,
                        .Number = kSubscriber,
                        .ConnectionString = tgt,
                        .Name = "TGT",
                        .Priority = s.target_priority,
                        .Dialect = s.target_dialect_registered,
                        .CharacterSet = "UTF8",
                        .AdminUser = "SYSDBA"});
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = kPublisher,
                    .TargetDbNo = kSubscriber,
                    .Name = "P",
                    .SourceUser = "SYSDBA",
                    .TargetUser = "SYSDBA",
                    .CommitCount = s.commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = s.method});
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = kOrders,
                        .Name = "ORDERS",
                        .TimeField = "CHANGED",
                        .TargetName = "ORDERS",
                        .FKBehavior = s.fk_behavior,
                        .Separator = ';'});
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = kDocs,
                        .Name = "DOCS",
                        .TargetName = "DOCS",
                        .FKBehavior = s.fk_behavior,
                        .Separator = ';'});
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = kEvents,
                        .Name = "EVENTS",
                        .TargetName = "EVENTS",
                        .FKBehavior = s.fk_behavior,
                        .Separator = ';'});
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = kParts,
                        .Name = "PARTS",
                        .TargetName = "PARTS",
                        .FKBehavior = s.fk_behavior,
                        .Separator = ';'});
      REPLINFO* pair = FindPair(1, 2);
      TRelation* r = pair->InitKeyRegister(kOrders);
      pair->AddKeyPair(r, "K1", "K1");
      pair->AddKeyPair(r, "K2", "K2");
      pair->AddKeyPair(pair->InitKeyRegister(kDocs), "CODE", "CODE");
      pair->AddKeyPair(pair->InitKeyRegister(kEvents), "HAPPENED", "HAPPENED");
      TRelation* parts = pair->InitKeyRegister(kParts);
      pair->AddKeyPair(parts, "A", "A");
      pair->AddKeyPair(parts, "B", "B");
      if (wide) {
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = 2,
                          .Number = kWide,
                          .Name = src_wide,
                          .TargetName = tgt_wide,
                          .FKBehavior = s.fk_behavior,
                          .Separator = ';'});
        pair->AddKeyPair(pair->InitKeyRegister(kWide), "K", "K");
      }
    };
    ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0) << Errors();
  }

  std::vector<FbSession::Row> Rows(FbSession& db, const std::string& table, const std::string& order) {
    return db.Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  void ExpectSame() {
    EXPECT_EQ(Rows(*src_, "ORDERS", "K1, K2"), Rows(*tgt_, "ORDERS", "K1, K2"));
    EXPECT_EQ(Rows(*src_, "DOCS", "CODE"), Rows(*tgt_, "DOCS", "CODE"));
    EXPECT_EQ(Rows(*src_, "EVENTS", "HAPPENED"), Rows(*tgt_, "EVENTS", "HAPPENED"));
  }
  std::string Errors() {
    std::string text;
    for (const std::string& line : log_.Lines())
      if (line.find("rror") != std::string::npos || line.find("Warning") != std::string::npos) text += line + "\n";
    return text;
  }
  std::string LogCount() { return src_->QueryText("SELECT COUNT(*) FROM " + LogTable()); }

  // WIDE in both files with its capture trigger, registered by Load under its long names at the InterBase ends.
  void MakeWide() {
    src_->Execute(kWideTable);
    tgt_->Execute(kWideTable);
    CaptureTrigger({1, 2, kWide, "WIDE", {"K"}, ';', "IUD", ""});
    wide_ = true;
  }
  // Firebird's SQL cannot write array elements: the source's array is written through the client, and its
  // capture trigger logs the update.
  void SetArray(int key, int32_t a1, int32_t a2, int32_t a3) {
    TArrayBounds bounds{};
    bounds[0] = {1, 3};
    const int32_t items[3] = {a1, a2, a3};
    TArrayValue value(bounds, items, sizeof items);
    auto* update = new TFBStatement(*src_);  // on the session's chain, which deletes it
    src_->Prepare(*update, "UPDATE WIDE SET A = ? WHERE K = " + std::to_string(key), "WIDE", {"A"});
    value.SetValueTo(*update, 0);
    EXPECT_EQ(update->Execute(), 1);
    src_->Commit();
  }
  bool Logged(const std::string& text) {
    for (const std::string& line : log_.Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<FbSession> src_, tgt_;
  bool wide_ = false;
  PairSetup setup_;
  int round_ = 0;
  ConfigScript script_;
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  RunServices saved_;
  LogCapture log_;
};

TEST_P(FibKindsTest, MixedWorkloadWithEveryValueKindArrivesAndEmptiesTheLog) {
  MakeDatabases({});
  for (int i = 1; i <= 5; ++i) {
    const std::string n = std::to_string(i);
    src_->Execute("INSERT INTO ORDERS VALUES (" + n + ", 'p-" + n + "', " + std::to_string(i * 10) + ", 'note " + n +
                  "', TIMESTAMP '2024-01-0" + n + " 10:00:00.1234', " + (i % 2 ? "TRUE" : "FALSE") + ", " + n +
                  "23.45, " + n + ".125, " + n + "000000000123, DATE '2024-02-2" + n + "', TIME '23:59:5" + n +
                  ".5')");
  }
  src_->Execute("UPDATE ORDERS SET QTY = 99, NOTE = NULL, FLAG = NULL WHERE K1 = 2");
  src_->Execute("UPDATE ORDERS SET K1 = 30, K2 = 'moved' WHERE K1 = 3");
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 4");
  src_->Execute("INSERT INTO DOCS VALUES (x'00FF3B41', 'first body')");
  src_->Execute("INSERT INTO DOCS VALUES ('ab;c', 'second')");
  src_->Execute("UPDATE DOCS SET BODY = 'changed body' WHERE CODE = x'00FF3B41'");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2023-12-31 23:59:59.9999', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-02-29 00:00:00', 2)");
  src_->Execute("DELETE FROM EVENTS WHERE V = 1");
  ASSERT_EQ(LogCount(), "14");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  ExpectSame();
  EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM ORDERS WHERE FLAG"), "3");  // 1, 5 and 3 (now 30)
  EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM ORDERS WHERE FLAG IS NULL"), "1");  // 2 lost its flag
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM " + ManualLog()), "0");
  EXPECT_EQ(script_.table_totals[kOrders].Inserts, 4);
  EXPECT_EQ(script_.table_totals[kOrders].Updates, 1);
  EXPECT_EQ(script_.table_totals[kOrders].Deletes, 1);
  EXPECT_EQ(script_.table_totals[kDocs].Inserts, 2);
  EXPECT_EQ(script_.table_totals[kDocs].Updates, 1);
  EXPECT_EQ(script_.table_totals[kEvents].Deletes, 1);
  EXPECT_TRUE(g_mails.empty());

  EXPECT_EQ(Replicate(), 0);  // a second run finds nothing and changes nothing
  EXPECT_EQ(ExitCode.load(), 0u);
  ExpectSame();
}

TEST_P(FibKindsTest, KeyChangingUpdatesFindTheirRowsAndAReplayOntoTheNewKeyIsAbsorbed) {
  MakeDatabases({});
  DropTrigger(kOrders);
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (40, 'pre', 1)");
  tgt_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (40, 'pre', 1)");
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (50, 'old', 5)");
  tgt_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (51, 'new', 0)");  // the target has the new key already
  CaptureTrigger({1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (41, 'new', 2)");
  src_->Execute("UPDATE ORDERS SET K1 = 42, K2 = 'post' WHERE K1 = 40");
  src_->Execute("UPDATE ORDERS SET K1 = 51, K2 = 'new', QTY = 6 WHERE K1 = 50");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(Rows(*src_, "ORDERS", "K1, K2"), Rows(*tgt_, "ORDERS", "K1, K2"));
  EXPECT_EQ(tgt_->QueryText("SELECT QTY FROM ORDERS WHERE K1 = 51"), "6");
  EXPECT_EQ(LogCount(), "0");
}

// A batch the target committed and the source did not acknowledge comes again after the source deleted a row
// made under a moved row's old key: under the timestamp method the replayed move meets the target's row there as
// newer than itself, and is no conflict while a later row of the source's log (either kind's) names that key.
TEST_P(FibKindsTest, AKeyChangeReplayedOntoALaterRowOfItsOldKeyIsNoConflict) {
  MakeDatabases({.method = CRS_TIMESTAMP});
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY, CHANGED) VALUES (5, 'k', 1, TIMESTAMP '2025-01-01 00:00:00')");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  src_->Execute("UPDATE ORDERS SET K1 = 6, QTY = 2, CHANGED = TIMESTAMP '2025-01-02 00:00:00' WHERE K1 = 5");
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY, CHANGED) VALUES (5, 'k', 3, TIMESTAMP '2025-01-04 00:00:00')");
  src_->Execute("UPDATE ORDERS SET K1 = 7 WHERE K1 = 6");
  const std::string columns =
      std::string("REPLNO, ") + (SourceIB() ? "PUBDBNO, " : "") + "SUBDBNO, RELATIONNO, REPTYPE, OLDKEY, NEWKEY, SEP";
  src_->Execute(
      "CREATE TABLE KEPT_LOG (SEQNO BIGINT, REPLNO INTEGER, PUBDBNO INTEGER, SUBDBNO INTEGER, RELATIONNO INTEGER, "
      "REPTYPE CHAR(1), OLDKEY VARCHAR(128) CHARACTER SET OCTETS, NEWKEY VARCHAR(128) CHARACTER SET OCTETS, "
      "SEP CHAR(1))");
  src_->Execute("INSERT INTO KEPT_LOG (SEQNO, " + columns + ") SELECT SEQNO, " + columns + " FROM " + LogTable());
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  ExpectSame();
  // The source's commit lost: the batch's log rows are there again, ahead of the source's next changes.
  src_->Execute("INSERT INTO " + LogTable() + " (" + columns + ") SELECT " + columns + " FROM KEPT_LOG ORDER BY SEQNO");
  ASSERT_EQ(LogCount(), "3");
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 5");
  src_->Execute("UPDATE ORDERS SET K1 = 6 WHERE K1 = 7");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  ExpectSame();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM " + ManualLog()), "0");
}

struct ConflictCase {
  const char* name;
  char op;
  int method;
  uint32_t source_priority, target_priority;
  const char* target_changed;
  bool forced;
  int conflict;
  const char* counted;
};

TEST_P(FibKindsTest, ConflictMatrix) {
  const char* older = "2020-01-01 00:00:00";
  const char* newer = "2030-01-01 00:00:00";
  const ConflictCase cases[] = {
      {"insert master-slave", 'I', CRS_MASTER_SLAVE, 1, 1, older, false, 0, "U"},
      {"insert priority high", 'I', CRS_PRIORITY, 2, 1, older, false, 0, "U"},
      {"insert priority low", 'I', CRS_PRIORITY, 1, 2, older, false, 2, nullptr},
      {"insert priority low forced", 'I', CRS_PRIORITY, 1, 2, older, true, 0, "U"},
      {"insert timestamp target older", 'I', CRS_TIMESTAMP, 1, 1, older, false, 0, "U"},
      {"insert timestamp target newer", 'I', CRS_TIMESTAMP, 1, 1, newer, false, 4, nullptr},
      {"insert timestamp newer forced", 'I', CRS_TIMESTAMP, 1, 1, newer, true, 0, "U"},
      {"update master-slave", 'U', CRS_MASTER_SLAVE, 1, 1, nullptr, false, 0, "I"},
      {"update priority low", 'U', CRS_PRIORITY, 1, 2, nullptr, false, 2, nullptr},
      {"update priority low forced", 'U', CRS_PRIORITY, 1, 2, nullptr, true, 0, "I"},
      {"update timestamp missing row", 'U', CRS_TIMESTAMP, 1, 1, nullptr, false, 0, "I"},
      {"update timestamp target older", 'U', CRS_TIMESTAMP, 1, 1, older, false, 0, "U"},
      {"update timestamp target newer", 'U', CRS_TIMESTAMP, 1, 1, newer, false, 1, nullptr},
      {"update timestamp newer forced", 'U', CRS_TIMESTAMP, 1, 1, newer, true, 0, "U"},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFinal();
    src_.reset();
    tgt_.reset();
    script_ = ConfigScript();
    MakeDatabases({.method = c.method, .source_priority = c.source_priority, .target_priority = c.target_priority});
    if (c.op == 'U') {
      DropTrigger(kOrders);
      src_->Execute("INSERT INTO ORDERS (K1, K2, QTY, NOTE, CHANGED) VALUES (1, 'k', 1, 'old', "
                    "TIMESTAMP '2025-01-01 00:00:00')");
      CaptureTrigger({1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
      src_->Execute("UPDATE ORDERS SET QTY = 2, NOTE = 'source'");
    } else {
      src_->Execute("INSERT INTO ORDERS (K1, K2, QTY, NOTE, CHANGED) VALUES (1, 'k', 2, 'source', "
                    "TIMESTAMP '2025-01-01 00:00:00')");
    }
    if (c.target_changed)
      tgt_->Execute(std::string("INSERT INTO ORDERS (K1, K2, QTY, NOTE, CHANGED) VALUES (1, 'k', 5, 'target', "
                                "TIMESTAMP '") +
                    c.target_changed + "')");
    if (c.forced) src_->Execute("UPDATE " + LogTable() + " SET FORCECOUNT = 1");
    Load();
    EXPECT_EQ(Replicate(), 0) << Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << Errors();
    EXPECT_EQ(LogCount(), "0");
    std::string note = tgt_->QueryText("SELECT NOTE FROM ORDERS");
    const TStatistics& stats = script_.table_totals[kOrders];
    if (c.conflict == 0) {
      EXPECT_EQ(note, "source");
      EXPECT_EQ(stats.Inserts, std::string(c.counted) == "I" ? 1 : 0);
      EXPECT_EQ(stats.Updates, std::string(c.counted) == "U" ? 1 : 0);
      EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM " + ManualLog()), "0");
    } else {
      EXPECT_EQ(note, c.target_changed ? "target" : "");
      EXPECT_EQ(stats.Conflicts, 1);
      auto parked = src_->Query("SELECT ERROR_CODE, REPTYPE, NEWKEY, FORCECOUNT FROM " + ManualLog());
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0][0], std::to_string(c.conflict));
      EXPECT_EQ(parked[0][1], std::string(1, c.op));
      EXPECT_EQ(parked[0][2], "1;k");
      EXPECT_EQ(parked[0][3], c.forced ? "2" : "1");
      if (SourceIB()) {
        EXPECT_EQ(src_->QueryText("SELECT PUBDBNO FROM MANUAL_LOG"), std::to_string(kPublisher));
      }
    }
  }
}

TEST_P(FibKindsTest, ForeignKeyViolationParksTheRowWhenConfigured) {
  MakeDatabases({.fk_behavior = FK_CONFLICT});
  tgt_->Execute("CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY)");
  tgt_->Execute("ALTER TABLE EVENTS ADD CONSTRAINT EVENTS_PARENT FOREIGN KEY (V) REFERENCES PARENTS (ID)");
  tgt_->Execute("INSERT INTO PARENTS VALUES (1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 00:00:00', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-02 00:00:00', 2)");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u);
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM EVENTS"), "1");
  auto parked = src_->Query("SELECT ERROR_CODE, ERROR_MSG, OLDKEY, NEWKEY FROM " + ManualLog());
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0][0], std::to_string(CONFLICT_FK_AS_CONFLICT));
  ASSERT_TRUE(parked[0][1]);
  EXPECT_NE(parked[0][1]->find("EVENTS_PARENT"), std::string::npos);
  EXPECT_EQ(parked[0][2], std::nullopt);
  EXPECT_EQ(LogCount(), "0");
}

// A key value that holds the separator makes the stored key text ambiguous: the row is parked, its log row goes
// and the pair goes on with the rows after it.
TEST_P(FibKindsTest, KeyValuesHoldingTheSeparatorAreParkedAndThePairGoesOn) {
  MakeDatabases({.commit_count = 1});
  src_->Execute("INSERT INTO PARTS VALUES ('before', 'b', 1)");
  src_->Execute("INSERT INTO PARTS VALUES ('x;y', 'z', 2)");
  src_->Execute("INSERT INTO PARTS VALUES ('after', 'b', 3)");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM (SELECT V FROM PARTS ORDER BY V)"), "1,3");
  EXPECT_EQ(LogCount(), "0");
  auto parked = src_->Query("SELECT REPTYPE, NEWKEY, ERROR_CODE, ERROR_MSG FROM " + ManualLog());
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0][1], "x;y;z");
  EXPECT_EQ(parked[0][2], "9");
  EXPECT_EQ(parked[0][3], "A key value of table PARTS holds the key separator ';': the key cannot be split");
  EXPECT_EQ(script_.table_totals[kParts].Conflicts, 1);
}

// The InterBase log's own rules, for the rows whose source is InterBase.
TEST_P(FibKindsTest, ALogRowWithoutSeparatorTakesItsTablesOrTheTab) {
  if (!SourceIB()) GTEST_SKIP() << "the separator table belongs to the InterBase log";
  MakeDatabases({});
  DropTrigger(kOrders);
  DropTrigger(kDocs);
  src_->Execute("DELETE FROM REPL_SEPARATOR");
  // ORDERS: SEP NULL in the log, ';' in the separator table. DOCS: neither, so the tab splits nothing.
  CreateIBCaptureTrigger(*src_, {1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""}, kPublisher, false);
  CreateIBCaptureTrigger(*src_, {1, 2, kDocs, "DOCS", {"CODE"}, ';', "IUD", ""}, kPublisher, false, true);
  src_->Execute("INSERT INTO ORDERS (K1, K2, QTY) VALUES (7, 'seven', 1)");
  src_->Execute("UPDATE ORDERS SET QTY = 2");
  src_->Execute("INSERT INTO DOCS VALUES ('ab;c', 'one')");
  src_->Execute("UPDATE DOCS SET BODY = 'two'");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  ExpectSame();
  EXPECT_EQ(LogCount(), "0");
  int warnings = 0;
  for (const std::string& line : log_.Lines())
    if (line.find("Warning: NULL separator value. Fallback to <TAB>.") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2);  // once for each DOCS row
}

TEST_P(FibKindsTest, EachPairReadsAndDeletesOnlyItsOwnRowsOfASharedLog) {
  if (!SourceIB()) GTEST_SKIP() << "the shared log belongs to InterBase";
  MakeDatabases({});
  // Rows of another publisher and of another target in the same log stay where they are.
  src_->Execute(
      "INSERT INTO REPL_LOG (REPLNO, PUBDBNO, SUBDBNO, RELATIONNO, REPTYPE, NEWKEY, SEP) VALUES (1, 9, 2, 3, 'I', "
      "'2024-01-01 00:00:00', ';')");
  src_->Execute(
      "INSERT INTO REPL_LOG (REPLNO, PUBDBNO, SUBDBNO, RELATIONNO, REPTYPE, NEWKEY, SEP) VALUES (1, 1, 5, 3, 'I', "
      "'2024-01-01 00:00:00', ';')");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-05-05 05:05:05', 5)");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM EVENTS"), "5");
  EXPECT_EQ(src_->QueryText("SELECT LIST(PUBDBNO || '/' || SUBDBNO) FROM (SELECT * FROM REPL_LOG ORDER BY SEQNO)"),
            "9/2,1/5");
}

TEST_P(FibKindsTest, AnInterBaseTargetTakesTheDatabasesDialectWhenTheRegisteredOneIsHigher) {
  if (!TargetIB()) GTEST_SKIP() << "the dialect rule belongs to the InterBase database";
  MakeDatabases({.target_dialect_registered = 3, .target_file_dialect = 1});
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-03-01 12:00:00', 7)");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM EVENTS"), "7");
  bool warned = false;
  for (const std::string& line : log_.Lines())
    if (line.find("Warning: Invalid Client SQL Dialect for database \"TGT\" - Reset to 1") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned) << Errors();
}

// The log's sequence numbers past 2^31: a dialect-3 log (BIGINT) replicates and deletes them as 64-bit numbers;
// in a dialect-1 database the generator itself is 32 bits wide and the number after 2^31 - 1 wraps to -2^31 (see
// the note in ib_policy.h).
TEST_P(FibKindsTest, SequenceNumbersPastTwoToThe31) {
  if (!SourceIB()) GTEST_SKIP() << "the InterBase log";
  MakeDatabases({.commit_count = 1});
  src_->Execute("SET GENERATOR REPL_GENERATOR TO 2147483646");
  for (int i = 1; i <= 3; ++i)
    src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-0" + std::to_string(i) + " 00:00:00', " +
                  std::to_string(i) + ")");
  EXPECT_EQ(src_->QueryText("SELECT MAX(SEQNO) FROM REPL_LOG"), "2147483649");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM (SELECT V FROM EVENTS ORDER BY V)"), "1,2,3");
  EXPECT_EQ(LogCount(), "0");

  FbSession old(dir_.File("dialect1.fdb"), 1, true);
  old.Execute("CREATE TABLE EVENTS (HAPPENED TIMESTAMP NOT NULL PRIMARY KEY, V INTEGER)");
  CreateIBCaptureObjects(old);
  CreateIBCaptureTrigger(old, {1, 2, kEvents, "EVENTS", {"HAPPENED"}, ';', "IUD", ""}, kPublisher);
  old.Execute("SET GENERATOR REPL_GENERATOR TO 2147483646");
  old.Execute("INSERT INTO EVENTS VALUES ('2024-01-01 00:00:00', 1)");
  old.Execute("INSERT INTO EVENTS VALUES ('2024-01-02 00:00:00', 2)");
  // The newer change sorts before the older one.
  EXPECT_EQ(old.QueryText("SELECT LIST(SEQNO) FROM (SELECT SEQNO FROM REPL_LOG ORDER BY SEQNO)"),
            "-2147483648,2147483647");
}

// A table with names longer than 31 characters gets version-2 descriptors at its InterBase ends (the source
// select, the insert, the updates and the delete), and its array column is written through the version-2 array
// calls. On an on-disk structure of 10 the same table gets version 1, whose names cannot hold it: the run stops
// with the descriptor's message and the rows stay in the log. A client without the version-2 array calls refuses
// the long-named array column with its own message.
TEST_P(FibKindsTest, ATableWithLongNamesReplicatesThroughVersionTwoDescriptors) {
  if (!SourceIB() && !TargetIB()) GTEST_SKIP() << "long names belong to the InterBase ends";
  setenv("YORVMIRROR_IBCLIENT_LONG_NAMES", kLongNamesKnob.c_str(), 1);
  const std::string rows = "SELECT K, V, A[1], A[2], A[3] FROM WIDE ORDER BY K";
  auto fill = [this] {
    src_->Execute("INSERT INTO WIDE (K, V) VALUES (1, 'one')");
    SetArray(1, 11, 12, 13);
    src_->Execute("INSERT INTO WIDE (K, V) VALUES (2, 'two')");
    SetArray(2, 0, 22, -7);
    src_->Execute("INSERT INTO WIDE (K, V) VALUES (3, 'three')");
    src_->Execute("UPDATE WIDE SET V = 'changed' WHERE K = 1");
    src_->Execute("DELETE FROM WIDE WHERE K = 3");
  };

  MakeDatabases({});
  MakeWide();
  fill();
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->Query(rows), src_->Query(rows));
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(T, ' ') FROM (SELECT K || ':' || V || ':' || A[1] || ',' || A[2] || ',' || A[3] AS T"
                            " FROM WIDE ORDER BY K)"),
            "1:changed:11,12,13 2:two:0,22,-7");
  EXPECT_EQ(LogCount(), "0");

  // An older on-disk structure: version 1, which cannot name the table.
  setenv("YORVMIRROR_IBCLIENT_ODS", "10", 1);
  MakeDatabases({});
  MakeWide();
  fill();
  Load();
  Replicate();
  EXPECT_TRUE(Logged("for SQLDA version 1: \"")) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM WIDE"), "0");
  EXPECT_EQ(LogCount(), "7");
  unsetenv("YORVMIRROR_IBCLIENT_ODS");

  if (!TargetIB()) return;
  // The client lacks the version-2 array calls: the long-named array column cannot be written.
  IBArrayEntries& calls = MutableIBArrayClient();
  const IBArrayEntries saved = calls;
  calls.isc_array_put_slice2 = nullptr;
  MakeDatabases({});
  MakeWide();
  src_->Execute("INSERT INTO WIDE VALUES (1, 'one', NULL)");
  SetArray(1, 11, 0, 0);
  Load();
  Replicate();
  calls = saved;
  EXPECT_TRUE(Logged("Long object names are not supported by used Interbase client")) << Errors();
  EXPECT_TRUE(Logged("Error (id \"TIBS::SA\")")) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM WIDE WHERE A[1] = 11"), "0");
}

// A changed row is re-read from an InterBase source through the cursor (execute, fetch, close) on an on-disk
// structure of 10 and by one singleton execution on newer ones; both find the current values, and both tell a
// row that is gone ("record not found in source table").
TEST_P(FibKindsTest, ChangedRowsAreReReadByCursorOnOdsTenAndBySingletonOnNewer) {
  if (!SourceIB()) GTEST_SKIP() << "the re-read of an InterBase source";
  struct Case {
    const char* ods;
    size_t fetches = 0;
  } cases[] = {{"10"}, {nullptr}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.ods ? c.ods : "newer");
    if (c.ods)
      setenv("YORVMIRROR_IBCLIENT_ODS", c.ods, 1);
    else
      unsetenv("YORVMIRROR_IBCLIENT_ODS");
    MakeDatabases({});
    src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-05-01 08:00:00', 1)");
    src_->Execute("UPDATE EVENTS SET V = 10 WHERE V = 1");
    src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-05-02 08:00:00', 2)");
    src_->Execute("DELETE FROM EVENTS WHERE V = 2");
    Load();
    const std::string trace = dir_.File(std::string("trace-") + (c.ods ? c.ods : "newer") + ".txt");
    setenv("YORVMIRROR_IBCLIENT_TRACE", trace.c_str(), 1);
    EXPECT_EQ(Replicate(), 0) << Errors();
    unsetenv("YORVMIRROR_IBCLIENT_TRACE");
    EXPECT_EQ(ExitCode.load(), 0u) << Errors();
    EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM EVENTS"), "10");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(Logged("failed because record not found in source table. Operation ignored")) << Errors();
    const std::string calls = ReadFile(trace);
    for (size_t at = calls.find("isc_dsql_fetch\n"); at != std::string::npos; at = calls.find("isc_dsql_fetch\n", at + 1))
      ++c.fetches;
  }
  // The three re-reads (the first insert, its update, the second insert) fetch through the cursor on ODS 10 only.
  EXPECT_EQ(cases[0].fetches, cases[1].fetches + 3);
}

// A failing client call on the paths that report instead of throwing: the connection. The run reports it in the
// log and the mail under the InterBase engine's own tag, and leaves the log rows for a later run.
TEST_P(FibKindsTest, AFailedInterBaseConnectionIsReportedUnderItsOwnTag) {
  if (!SourceIB()) GTEST_SKIP() << "the InterBase source's connection";
  struct Case {
    const char* fail;
    const char* text;
  } cases[] = {
      {"isc_attach_database:1", "Error (id \"7\") happen attempt to connect to Interbase database SRC"},
      {"isc_database_info:1", "Error (id \"7a\") happen attempt to connect to Interbase database SRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    MakeDatabases({});
    src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-06-01 08:00:00', 1)");
    Load();
    g_mails.clear();
    setenv("YORVMIRROR_IBCLIENT_FAIL", c.fail, 1);
    Replicate();
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    EXPECT_TRUE(Logged(c.text)) << Errors();
    EXPECT_TRUE(Logged("Injected failure of")) << Errors();
    bool mailed = false;
    for (const std::string& mail : g_mails) mailed = mailed || mail.find(c.text) != std::string::npos;
    EXPECT_TRUE(mailed);
    EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM EVENTS"), "0");
    EXPECT_EQ(LogCount(), "1");
  }
  // Without the failure the next run attaches, says so in the engine's words, and replicates the row.
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_TRUE(Logged("Connected to Interbase DB: " + src_->Path())) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM EVENTS"), "1");
  EXPECT_EQ(LogCount(), "0");
}

// The plan of a statement only informs the log: when the InterBase server cannot give it (the information call
// fails through the stand-in's knob) the plan is left out and the run replicates as ever.
TEST_P(FibKindsTest, APlanTheInterBaseServerCannotGiveIsLeftOut) {
  if (!SourceIB()) GTEST_SKIP() << "the InterBase source's log select";
  MakeDatabases({});
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-07-01 08:00:00', 1)");
  src_->Execute("INSERT INTO PARTS VALUES ('a', 'b', 2)");
  Load();
  const std::string trace = dir_.File("plan-trace.txt");
  setenv("YORVMIRROR_IBCLIENT_TRACE", trace.c_str(), 1);
  setenv("YORVMIRROR_IBCLIENT_FAIL", "isc_dsql_sql_info:1", 1);  // the log select's plan, asked first
  EXPECT_EQ(Replicate(), 0) << Errors();
  unsetenv("YORVMIRROR_IBCLIENT_FAIL");
  unsetenv("YORVMIRROR_IBCLIENT_TRACE");
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_NE(ReadFile(trace).find("isc_dsql_sql_info\n"), std::string::npos);
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM EVENTS"), "1");
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM PARTS"), "2");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_TRUE(g_mails.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FibKindsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kinds>& info) { return std::string(info.param.name); });

// The on-disk structure version as each kind keeps it, and the stand-in's knob that reports an older one.
TEST(IbDatabaseTest, OnDiskStructureIsTheMajorVersionAndTheKnobReportsAnOlderOne) {
  ASSERT_TRUE(BindIBClient());
  TempDir dir;
  FbSession file(dir.File("ods.fdb"), 3, true);
  struct Case {
    const char* knob;
    int kind;
    int32_t ods;
  } cases[] = {{nullptr, DB_INTERBASE, 12}, {"10", DB_INTERBASE, 10}, {nullptr, DB_FIREBIRD, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knob ? c.knob : "none");
    if (c.knob)
      setenv("YORVMIRROR_IBCLIENT_ODS", c.knob, 1);
    else
      unsetenv("YORVMIRROR_IBCLIENT_ODS");
    std::unique_ptr<TDatabase> made(DatabaseCreators[c.kind]());
    auto& db = dynamic_cast<TFBDatabase&>(*made);
    db.ConnectionString = file.Path();
    db.Name = "ODS";
    ASSERT_EQ(db.Connect("SYSDBA", "", ""), 0);
    EXPECT_EQ(db.ODSVersion, c.ods);
    EXPECT_EQ(db.Dialect, 3u);  // none registered: the database's
    db.Disconnect(true);
  }
  unsetenv("YORVMIRROR_IBCLIENT_ODS");
}

}  // namespace
