// Firebird to Firebird replication end to end: real embedded source and target files, the capture triggers of the
// editor's DDL, pairs registered through the model, and the real replication run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fb_database.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

// RecordMail appends here without needing the fixture object. SetUp clears it, so a test sees only
// the mails raised during its own run.
std::vector<std::string> g_mails;
void RecordMail(const char* subject, const char*, const char* message) {
  g_mails.push_back(std::string(subject) + ": " + message);
}

// These numbers tie everything together: the capture triggers, the script's field lists, the
// registered relations, their key registers and the table totals all use them. The trigger dropped
// by name as REPL$1_2_1 contains kOrders as its last part, so changing the number means changing
// that text too.
constexpr int kOrders = 1, kDocs = 2, kEvents = 3;

// The same DDL runs on source and target, which lets SELECT * be compared column by column. The
// three primary keys differ on purpose: a composite one, raw bytes and a timestamp, each of which
// has to survive being turned into key text in the log and back.
const char* const kTables[] = {
    "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
    " CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
    "CREATE TABLE DOCS (CODE CHAR(4) CHARACTER SET OCTETS NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT)",
    "CREATE TABLE EVENTS (HAPPENED TIMESTAMP NOT NULL PRIMARY KEY, V INTEGER)",
};

// The defaults give a master-slave pair with equal priorities and a dialect 3 target. A test names
// just the members it changes, as in {.target_dialect = 1}, and the rest keep these values.
struct PairSetup {
  int method = CRS_MASTER_SLAVE;
  uint32_t source_priority = 1, target_priority = 1;
  int commit_count = 2;
  int target_dialect = 3;
  int32_t fk_behavior = -1;
};

// A test calls MakeDatabases, changes rows so that the triggers fill the log, then calls Load and
// Replicate. Load needs the sessions and the setup that MakeDatabases stores, and MakeDatabases
// needs no configuration to be loaded.
class FbReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Firebird family is registered for the program, as the server's main registers it.
    ASSERT_EQ(DatabaseCreators[DB_FIREBIRD], &CreateFBDatabase);
    UseScript(&script_);
    // Services() is shared by the whole program, so a copy is kept and TearDown puts it back.
    // Without that, RecordMail would stay installed for later tests.
    saved_ = Services();
    Services().MailError = &RecordMail;
    Services().StatusText = nullptr;
    g_mails.clear();
    ExitCode = 0;
    ExitFlag = 0;
    RunErrorFlag = 0;
  }
  void TearDown() override {
    // The configuration is shut down while the script and the replaced services are still in
    // place; both are withdrawn only afterwards.
    ConfigFinal();
    Services() = saved_;
    UseScript(nullptr);
    ExitCode = 0;
    RunErrorFlag = 0;
  }

  // The exception is caught here so that a failed set-up reports its kind and message. FAIL()
  // returns without a value, so this function must return void.
  void MakeDatabases(const PairSetup& s) {
    try {
      MakeDatabasesOrThrow(s);
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }
  void MakeDatabasesOrThrow(const PairSetup& s) {
    setup_ = s;
    ++round_;  // fresh files for every set-up
    src_ = std::make_unique<FbSession>(dir_.File("src" + std::to_string(round_) + ".fdb"), 3, true);
    // The source is fixed at dialect 3; the target's dialect comes from the setup, so a mixed pair
    // can be tested.
    tgt_ = std::make_unique<FbSession>(dir_.File("tgt" + std::to_string(round_) + ".fdb"), s.target_dialect, true);
    for (const char* ddl : kTables) {
      src_->Execute(ddl);
      tgt_->Execute(ddl);
    }
    // Capture is set up on the source alone, so rows that replication writes into the target are
    // not logged. The shared objects come first because the triggers write to REPL$LOG.
    CreateCaptureObjects(*src_);
    // The leading 1 and 2 are the source and target database numbers that Load registers. The
    // column list sets the order of the values in the key text and ';' separates them, so order
    // (1, 'k') is logged as 1;k.
    CreateCaptureTrigger(*src_, {1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
    CreateCaptureTrigger(*src_, {1, 2, kDocs, "DOCS", {"CODE"}, ';', "IUD", ""});
    CreateCaptureTrigger(*src_, {1, 2, kEvents, "EVENTS", {"HAPPENED"}, ';', "IUD", ""});
  }

  void Load() {
    // An earlier configuration is closed first, so Load can follow a previous load in the same
    // test.
    ConfigFinal();
    // Only the non-key columns are listed here; the key columns are paired separately through
    // AddKeyPair below.
    script_.fields[kOrders] = {{"QTY", "QTY"}, {"NOTE", "NOTE"}, {"CHANGED", "CHANGED"}};
    script_.fields[kDocs] = {{"BODY", "BODY"}};
    script_.fields[kEvents] = {{"V", "V"}};
    PairSetup s = setup_;
    std::string src = src_->Path(), tgt = tgt_->Path();
    // The lambda is stored in the script and outlives this call, so the setup and both paths are
    // captured by value.
    script_.load = [s, src, tgt](ScriptedConfiguration&) {
      RegisterDatabase(DB_FIREBIRD, 1, src, "SRC", s.source_priority, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
      RegisterDatabase(DB_FIREBIRD, 2, tgt, "TGT", s.target_priority, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
      RegisterPair(1, 1, 2, "SYSDBA", "", "", "SYSDBA", "", "", s.commit_count, false, s.method, 1, 1, 2, 2, "", 2, 2,
                   "", "P", false);
      // ORDERS alone names a time field, CHANGED, which is what the timestamp method compares.
      // DOCS and EVENTS pass an empty name.
      RegisterRelation(1, 2, kOrders, "", "ORDERS", "CHANGED", "", "ORDERS", 'T', 0, -1, s.fk_behavior, ';');
      RegisterRelation(1, 2, kDocs, "", "DOCS", "", "", "DOCS", 'T', 0, -1, s.fk_behavior, ';');
      RegisterRelation(1, 2, kEvents, "", "EVENTS", "", "", "EVENTS", 'T', 0, -1, s.fk_behavior, ';');
      REPLINFO* pair = FindPair(1, 2);
      // Both ORDERS columns go into one key register, in the same order as in the capture trigger.
      // The logged key text holds values without column names, so the order is what matches each
      // value to its column.
      TRelation* r = pair->InitKeyRegister(kOrders);
      pair->AddKeyPair(r, "K1", "K1");
      pair->AddKeyPair(r, "K2", "K2");
      pair->AddKeyPair(pair->InitKeyRegister(kDocs), "CODE", "CODE");
      pair->AddKeyPair(pair->InitKeyRegister(kEvents), "HAPPENED", "HAPPENED");
    };
    ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0) << Errors();
  }

  // Sorting by the primary key gives both databases the same row order, so the two result vectors
  // can be compared directly.
  std::vector<FbSession::Row> Rows(FbSession& db, const std::string& table, const std::string& order) {
    return db.Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  void ExpectSame() {
    EXPECT_EQ(Rows(*src_, "ORDERS", "K1, K2"), Rows(*tgt_, "ORDERS", "K1, K2"));
    EXPECT_EQ(Rows(*src_, "DOCS", "CODE"), Rows(*tgt_, "DOCS", "CODE"));
    EXPECT_EQ(Rows(*src_, "EVENTS", "HAPPENED"), Rows(*tgt_, "EVENTS", "HAPPENED"));
  }
  // The error lines of the log, for failure messages.
  std::string Errors() {
    std::string text;
    // Searching for "rror" matches both "Error" and "error".
    for (const std::string& line : log_.Lines())
      if (line.find("rror") != std::string::npos || line.find("Warning") != std::string::npos) text += line + "\n";
    return text;
  }
  // The count comes back as text, so tests compare it with strings such as "14".
  std::string LogCount() { return src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }

  // Members are destroyed in reverse order, so the two sessions close before the directory holding
  // their files goes away.
  TempDir dir_;
  std::unique_ptr<FbSession> src_, tgt_;
  PairSetup setup_;
  int round_ = 0;
  ConfigScript script_;
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  RunServices saved_;
  LogCapture log_;
};

TEST_F(FbReplicationTest, MixedWorkloadArrivesWithStatisticsAndEmptiesTheLog) {
  MakeDatabases({});
  // The date is built as '2024-01-0' plus i, which is valid only while i has one digit. The
  // fraction .1234 checks that ten-thousandths of a second arrive.
  for (int i = 1; i <= 5; ++i)
    src_->Execute("INSERT INTO ORDERS VALUES (" + std::to_string(i) + ", 'p-" + std::to_string(i) + "', " +
                  std::to_string(i * 10) + ", 'note " + std::to_string(i) + "', TIMESTAMP '2024-01-0" +
                  std::to_string(i) + " 10:00:00.1234')");
  // Row 2 is re-read at replication time, so its logged insert already carries 99 and NULL. The
  // update then writes the same values again and still counts as an update.
  src_->Execute("UPDATE ORDERS SET QTY = 99, NOTE = NULL WHERE K1 = 2");
  src_->Execute("UPDATE ORDERS SET K1 = 30, K2 = 'moved' WHERE K1 = 3");  // the key changes
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 4");
  // The key contains a zero byte, a byte above 127 and 3B, which is ';', the key separator. The
  // next key has a ';' as well, so splitting the key text naively would break both.
  src_->Execute("INSERT INTO DOCS VALUES (x'00FF3B41', 'first body')");
  src_->Execute("INSERT INTO DOCS VALUES ('ab;c', 'second')");
  src_->Execute("UPDATE DOCS SET BODY = 'changed body' WHERE CODE = x'00FF3B41'");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2023-12-31 23:59:59.9999', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-02-29 00:00:00', 2)");
  src_->Execute("DELETE FROM EVENTS WHERE V = 1");
  // Eight changes to ORDERS, three to DOCS and three to EVENTS make 14 log rows.
  ASSERT_EQ(LogCount(), "14");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  ExpectSame();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0");
  // Rows are re-read from the source: the inserts of 3 (moved), 4 (deleted) and of the deleted event find no
  // source row and are skipped; the update that moved 3 to 30 finds no target row and is inserted instead.
  EXPECT_EQ(script_.table_totals[kOrders].Inserts, 4);
  // The four inserts are keys 1, 2, 5 and 30; the one update is row 2.
  EXPECT_EQ(script_.table_totals[kOrders].Updates, 1);
  // The delete of key 4 counts although the target never received that row.
  EXPECT_EQ(script_.table_totals[kOrders].Deletes, 1);
  EXPECT_EQ(script_.table_totals[kDocs].Inserts, 2);
  EXPECT_EQ(script_.table_totals[kDocs].Updates, 1);
  EXPECT_EQ(script_.table_totals[kEvents].Deletes, 1);
  // ORDERS gives 4 + 1 + 1, DOCS 2 + 1 and EVENTS 1 + 1, which is 11. The 14 log rows less the
  // three skipped inserts give the same number.
  EXPECT_EQ(RunTotals().Inserts + RunTotals().Updates + RunTotals().Deletes, 11);
  EXPECT_TRUE(g_mails.empty());

  // A second run finds nothing and changes nothing.
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 0u);
  ExpectSame();
}

TEST_F(FbReplicationTest, KeyChangingUpdateAfterAnInsertFindsItsRow) {
  MakeDatabases({});
  // With the trigger gone, the row with key 40 can be placed in both databases without being
  // logged. The log then holds just the insert of 41 and the update of 40.
  src_->Execute("DROP TRIGGER REPL$1_2_1");
  src_->Execute("INSERT INTO ORDERS VALUES (40, 'pre', 1, 'x', NULL)");
  tgt_->Execute("INSERT INTO ORDERS VALUES (40, 'pre', 1, 'x', NULL)");
  CreateCaptureTrigger(*src_, {1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
  // The insert prepares the shared descriptor first; the update must still look its row up by the old key.
  src_->Execute("INSERT INTO ORDERS VALUES (41, 'new', 2, 'y', NULL)");
  src_->Execute("UPDATE ORDERS SET K1 = 42, K2 = 'post' WHERE K1 = 40");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(K1 || K2, ',') FROM (SELECT K1, K2 FROM ORDERS ORDER BY K1)"), "41new,42post");
  // A lookup by the new key 42 would find no target row and turn the update into a second insert,
  // leaving key 40 behind. The counts and the key list both rule that out.
  EXPECT_EQ(script_.table_totals[kOrders].Inserts, 1);
  EXPECT_EQ(script_.table_totals[kOrders].Updates, 1);
}

TEST_F(FbReplicationTest, DialectOneTargetReceivesTheRows) {
  MakeDatabases({.target_dialect = 1});
  src_->Execute("INSERT INTO ORDERS VALUES (1, 'a', 1, 'x', TIMESTAMP '2024-01-01 00:00:00')");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-03-01 12:00:00', 7)");
  src_->Execute("UPDATE ORDERS SET QTY = 2");
  Load();
  EXPECT_EQ(Replicate(), 0) << Errors();
  EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  // The update touches QTY after the insert was logged, so 2 must be the final value whichever of
  // the two entries delivers it.
  EXPECT_EQ(tgt_->QueryText("SELECT QTY FROM ORDERS WHERE K1 = 1"), "2");
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM EVENTS"), "7");
  EXPECT_EQ(LogCount(), "0");
}

TEST_F(FbReplicationTest, TransactionsCommittingOutOfSequenceOrderLoseNothing) {
  MakeDatabases({});
  // T1 takes the lower sequence number but commits after the run has deleted the log up to T2's higher one.
  const auto& fb = FBClient();
  ISC_STATUS_ARRAY st = {};
  // The client library requires a transaction handle to be zero before it is started.
  isc_tr_handle t1 = 0;
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
  ASSERT_EQ(fb.isc_start_transaction(st, &t1, 1, &src_->Handle(), sizeof tpb, tpb), 0);
  // The insert runs inside t1 through the client API, so the row and its log entry stay
  // uncommitted and invisible to other transactions. A length of 0 tells the call that the
  // statement ends with a zero byte.
  ASSERT_EQ(fb.isc_dsql_execute_immediate(st, &src_->Handle(), &t1, 0,
                                          "INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 01:00:00', 1)", 3, nullptr),
            0);
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 02:00:00', 2)");
  Load();
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 0u);
  // The first run delivers only the committed row.
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM EVENTS"), "2");
  ASSERT_EQ(fb.isc_commit_transaction(st, &t1), 0);
  // T1's log entry becomes visible at its commit and must still be there, even though its number
  // is lower than one already processed. The next run has to pick it up.
  EXPECT_EQ(LogCount(), "1");
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 0u);
  ExpectSame();
  EXPECT_EQ(LogCount(), "0");
}

// One case of the conflict matrix: an insert that finds the row in the target, or an update that does not find
// it (or finds a newer one), under each method, forced or not.
struct ConflictCase {
  const char* name;
  char op;  // 'I' or 'U'
  int method;
  // The larger number wins: source 2 against target 1 is applied, while 1 against 2 is a conflict
  // unless forced.
  uint32_t source_priority, target_priority;
  const char* target_changed;  // the target row's time field; nullptr: no target row
  bool forced;
  int conflict;         // 0: applied; else the conflict code parked in the manual log
  const char* counted;  // "I" or "U": how the applied row counts
};

TEST_F(FbReplicationTest, ConflictMatrix) {
  // The source row is dated 2025, so these two values lie on either side of it and decide which
  // row the timestamp method sees as newer.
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
      {"insert master-slave forced", 'I', CRS_MASTER_SLAVE, 1, 1, older, true, 0, "U"},
      {"update master-slave", 'U', CRS_MASTER_SLAVE, 1, 1, nullptr, false, 0, "I"},
      {"update priority high", 'U', CRS_PRIORITY, 2, 1, nullptr, false, 0, "I"},
      {"update priority low", 'U', CRS_PRIORITY, 1, 2, nullptr, false, 2, nullptr},
      {"update priority low forced", 'U', CRS_PRIORITY, 1, 2, nullptr, true, 0, "I"},
      {"update timestamp missing row", 'U', CRS_TIMESTAMP, 1, 1, nullptr, false, 0, "I"},
      {"update timestamp target older", 'U', CRS_TIMESTAMP, 1, 1, older, false, 0, "U"},
      {"update timestamp target newer", 'U', CRS_TIMESTAMP, 1, 1, newer, false, 1, nullptr},
      {"update timestamp newer forced", 'U', CRS_TIMESTAMP, 1, 1, newer, true, 0, "U"},
      {"update master-slave forced", 'U', CRS_MASTER_SLAVE, 1, 1, nullptr, true, 0, "I"},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing: configuration closed, sessions closed, script and its totals
    // reset. The script is assigned in place, so the pointer given to UseScript stays valid.
    ConfigFinal();
    src_.reset();
    tgt_.reset();
    script_ = ConfigScript();
    MakeDatabases({.method = c.method, .source_priority = c.source_priority, .target_priority = c.target_priority});
    if (c.op == 'U') {
      // The source row exists before capture starts, so only its update is logged.
      src_->Execute("DROP TRIGGER REPL$1_2_1");
      src_->Execute("INSERT INTO ORDERS VALUES (1, 'k', 1, 'old', TIMESTAMP '2025-01-01 00:00:00')");
      CreateCaptureTrigger(*src_, {1, 2, kOrders, "ORDERS", {"K1", "K2"}, ';', "IUD", ""});
      // CHANGED is not touched, so the source row keeps its 2025 time for the comparison.
      src_->Execute("UPDATE ORDERS SET QTY = 2, NOTE = 'source'");
    } else {
      src_->Execute("INSERT INTO ORDERS VALUES (1, 'k', 2, 'source', TIMESTAMP '2025-01-01 00:00:00')");
    }
    // This row has the source's key but other values, so NOTE shows afterwards which side won.
    if (c.target_changed)
      tgt_->Execute(std::string("INSERT INTO ORDERS VALUES (1, 'k', 5, 'target', TIMESTAMP '") + c.target_changed +
                    "')");
    // The mark goes on the log row the trigger has just written, so this must come after the
    // source change and before the run.
    if (c.forced) src_->Execute("UPDATE REPL$LOG SET FORCECOUNT = 1");
    Load();
    EXPECT_EQ(Replicate(), 0) << Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << Errors();
    EXPECT_EQ(LogCount(), "0");
    std::string note = tgt_->QueryText("SELECT NOTE FROM ORDERS");
    const TStatistics& stats = script_.table_totals[kOrders];
    if (c.conflict == 0) {
      EXPECT_EQ(note, "source");
      // The counted member is null for parked cases and may be read only in this branch, since
      // building a std::string from a null pointer is undefined.
      EXPECT_EQ(stats.Inserts, std::string(c.counted) == "I" ? 1 : 0);
      EXPECT_EQ(stats.Updates, std::string(c.counted) == "U" ? 1 : 0);
      EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0");
    } else {
      // A parked change leaves the target alone: its own row remains, or there is still no row and
      // the query gives an empty text.
      EXPECT_EQ(note, c.target_changed ? "target" : "");
      EXPECT_EQ(stats.Conflicts, 1);
      auto parked = src_->Query("SELECT ERROR_CODE, REPTYPE, NEWKEY, FORCECOUNT FROM REPL$MANUAL_LOG");
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0][0], std::to_string(c.conflict));
      EXPECT_EQ(parked[0][1], std::string(1, c.op));
      EXPECT_EQ(parked[0][2], "1;k");  // the key text as the trigger stored it
      EXPECT_EQ(parked[0][3], c.forced ? "2" : "1");
    }
  }
}

TEST_F(FbReplicationTest, ForeignKeyViolationParksTheRowWhenConfigured) {
  MakeDatabases({.fk_behavior = FK_CONFLICT});
  tgt_->Execute("CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY)");
  tgt_->Execute(
      "ALTER TABLE EVENTS ADD CONSTRAINT EVENTS_PARENT_WITH_A_LONG_NAME FOREIGN KEY (V) REFERENCES PARENTS (ID)");
  // The parent with ID 1 exists in the target and 2 does not, so the first event can be stored and
  // the second breaks the foreign key.
  tgt_->Execute("INSERT INTO PARENTS VALUES (1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 00:00:00', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-02 00:00:00', 2)");
  Load();
  // With FK_CONFLICT the violation is a conflict of one row, not a failure of the run, so the
  // result and the exit code stay 0.
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 0u);
  EXPECT_EQ(tgt_->QueryText("SELECT LIST(V) FROM EVENTS"), "1");
  auto parked = src_->Query("SELECT ERROR_CODE, ERROR_MSG, OLDKEY, NEWKEY FROM REPL$MANUAL_LOG");
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0][0], std::to_string(CONFLICT_FK_AS_CONFLICT));
  // The constraint name has 30 characters and must reach the stored message uncut, so that the
  // message tells which key was violated.
  EXPECT_NE(parked[0][1]->find("EVENTS_PARENT_WITH_A_LONG_NAME"), std::string::npos);
  // An insert has no old key, so OLDKEY is NULL rather than an empty text.
  EXPECT_EQ(parked[0][2], std::nullopt);
  // Timestamp keys are written with four fraction digits even when the fraction is zero.
  EXPECT_EQ(parked[0][3], "2024-01-02 00:00:00.0000");
  // The parked row leaves the main log, so a later run does not meet it there again.
  EXPECT_EQ(LogCount(), "0");
}

}  // namespace
