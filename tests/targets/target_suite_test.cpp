// The behaviour every kind of target must show, run over each of them: a Firebird source with the capture objects
// replicates into the target, and each case checks what a DBA sees there (the target's rows, the changes parked
// for a DBA, the rows left in the source's log, the run's exit code). A kind of target is one adapter
// (tests/support/target_adapter.h) and one row of the table at the end of this file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "exchange/file_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/engine_shutdown.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/run_environment.h"
#include "tests/support/same_rows.h"
#include "tests/support/support.h"
#include "tests/targets/targets.h"

namespace {

using namespace repl;
using namespace testsupport;

// Every test of this program runs with the private SuperClassic root, set before anything attaches, so that the
// crash cases can share their files with a child process.
class FirebirdRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { UseFirebirdRootInProcess(); }
};
const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new FirebirdRootEnvironment);

struct TargetKind {
  const char* name;
  std::unique_ptr<ReplicationTarget> (*make)();
};

const TargetKind kTargets[] = {
    {"Firebird", &MakeFirebirdTarget},
    {"File", &MakeFileTarget},
    {"InterBase", &MakeInterBaseTarget},
    {"Oracle", &MakeOracleTarget},
    {"SQLite", &MakeSqliteTarget},
    {"PostgreSQL", &MakePostgresTarget},
    {"MariaDB", &MakeMariaTarget},
};

void PrintTo(const TargetKind& kind, std::ostream* os) { *os << kind.name; }

const TargetKind* FindKind(const std::string& name) {
  for (const TargetKind& k : kTargets)
    if (name == k.name) return &k;
  return nullptr;
}

std::string Text(const std::optional<std::string>& value) { return value ? *value : "<null>"; }

std::string Lines(const std::vector<TargetRow>& rows) { return RowLines(rows); }

// The names in a folder that end in the suffix.
int FilesEndingIn(const std::string& folder, const std::string& suffix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
  }
  return n;
}

class TargetSuite : public ::testing::TestWithParam<TargetKind> {
 protected:
  void TearDown() override { ConfigFinal(); }

  // A fresh source with the capture objects and a fresh target, both with the tables, in a folder of their own.
  void Make(const SuitePair& pair, const std::vector<SuiteTable>& tables) {
    ConfigFinal();
    env_.Script() = ConfigScript();
    src_.reset();
    tgt_.reset();
    pair_ = pair;
    tables_ = tables;
    env_.ClearMails();
    ExitCode = 0;
    folder_ = dir_.File("case" + std::to_string(++round_));
    ASSERT_EQ(mkdir(folder_.c_str(), 0770), 0);
    try {
      src_ = std::make_unique<FbSession>(folder_ + "/source.fdb", 3, true);
      for (const SuiteTable& t : tables) src_->Execute(t.ddl);
      CreateCaptureObjects(*src_);
      for (size_t i = 0; i < tables.size(); ++i) Capture(i);
      tgt_ = GetParam().make();
      tgt_->Create(folder_, tables);
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }
  void Capture(size_t i) {
    CreateCaptureTrigger(*src_, {1, 2, tables_[i].relation, tables_[i].name, tables_[i].keys, ';', "IUD", ""});
  }
  void StopCapture(size_t i) { src_->Execute("DROP TRIGGER REPL$1_2_" + std::to_string(tables_[i].relation)); }
  // A statement in the source that no capture trigger sees: a row both sides had before replication began.
  void Uncaptured(const std::string& sql) {
    for (size_t i = 0; i < tables_.size(); ++i) StopCapture(i);
    src_->Execute(sql);
    for (size_t i = 0; i < tables_.size(); ++i) Capture(i);
  }

  // Loads the configuration: the source as database 1 and the target's databases and pairs.
  void Load() {
    ConfigFinal();
    ConfigScript& script = env_.Script();
    tgt_->SetFields(script, tables_);
    const std::string source = src_->Path();
    const SuitePair pair = pair_;
    const std::vector<SuiteTable> tables = tables_;
    ReplicationTarget* target = tgt_.get();
    script.load = [source, pair, tables, target](ScriptedConfiguration& cfg) {
      RegisterFirebirdFile(1, source, "SRC", pair.source_priority);
      target->Register(cfg, pair, tables);
    };
    ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  }

  // A run that must end clean: Replicate() answers 0 and the run's exit code stays 0 (pair errors set only the
  // latter), and no error mail goes out.
  void RunClean() {
    const size_t mails = env_.Mails().size();
    RunParking();
    EXPECT_EQ(env_.Mails().size(), mails) << env_.Errors();
  }
  // A run that ends without an error but may park changes (and mail about them).
  void RunParking() {
    EXPECT_EQ(Replicate(), 0) << env_.Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << env_.Errors();
  }

  std::string LogCount() { return src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }
  std::vector<TargetRow> SourceRows(const std::string& table, const std::string& order) {
    return src_->Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  void ExpectSame(const std::string& table, const std::string& order) {
    SCOPED_TRACE(table);
    ExpectSameRows(tgt_->AsStored(table, SourceRows(table, order)), tgt_->Rows(table, order));
  }
  // The target's rows of a table as "a|b|c" lines.
  std::string TargetLines(const std::string& table, const std::string& order) {
    return Lines(tgt_->Rows(table, order));
  }
  // One column of the target's rows, as "a,b,c".
  std::string TargetValues(const std::string& table, size_t column, const std::string& order) {
    std::string text;
    for (const TargetRow& row : tgt_->Rows(table, order)) text += (text.empty() ? "" : ",") + Text(row.at(column));
    return text;
  }
  TStatistics Applied(int32_t relation) { return tgt_->Applied(env_.Script(), relation); }
  int AppliedOfAllTables() {
    int n = 0;
    for (const SuiteTable& t : tables_) {
      const TStatistics s = Applied(t.relation);
      n += s.Inserts + s.Updates + s.Deletes;
    }
    return n;
  }

  void ConflictCases(char op);

  RunEnvironment env_;
  TempDir dir_;
  std::string folder_;
  int round_ = 0;
  std::unique_ptr<FbSession> src_;
  std::unique_ptr<ReplicationTarget> tgt_;
  SuitePair pair_;
  std::vector<SuiteTable> tables_;
};

// ---- the workload tables ----

constexpr int32_t kOrders = 1, kDocs = 2, kEvents = 3;

SuiteTable Orders(int32_t fk_behavior = -1) {
  return {kOrders,
          "ORDERS",
          "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
          " CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
          {"K1", "K2"},
          {"QTY", "NOTE", "CHANGED"},
          "CHANGED",
          fk_behavior};
}
SuiteTable Docs(int32_t fk_behavior = -1) {
  return {kDocs,
          "DOCS",
          "CREATE TABLE DOCS (CODE CHAR(4) CHARACTER SET OCTETS NOT NULL PRIMARY KEY, BODY BLOB SUB_TYPE TEXT)",
          {"CODE"},
          {"BODY"},
          "",
          fk_behavior};
}
SuiteTable Events(int32_t fk_behavior = -1) {
  return {kEvents,      "EVENTS", "CREATE TABLE EVENTS (HAPPENED TIMESTAMP NOT NULL PRIMARY KEY, V INTEGER)",
          {"HAPPENED"}, {"V"},    "",
          fk_behavior};
}
std::vector<SuiteTable> Workload(int32_t fk_behavior = -1) {
  return {Orders(fk_behavior), Docs(fk_behavior), Events(fk_behavior)};
}

// ---- cases ----

TEST_P(TargetSuite, MixedWorkloadArrivesWithStatisticsAndEmptiesTheLog) {
  ASSERT_NO_FATAL_FAILURE(Make({}, Workload()));
  for (int i = 1; i <= 5; ++i)
    src_->Execute("INSERT INTO ORDERS VALUES (" + std::to_string(i) + ", 'p-" + std::to_string(i) + "', " +
                  std::to_string(i * 10) + ", 'note " + std::to_string(i) + "', TIMESTAMP '2024-01-0" +
                  std::to_string(i) + " 10:00:00.1234')");
  src_->Execute("UPDATE ORDERS SET QTY = 99, NOTE = NULL WHERE K1 = 2");
  src_->Execute("UPDATE ORDERS SET K1 = 30, K2 = 'moved' WHERE K1 = 3");  // the key changes
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 4");
  src_->Execute("INSERT INTO DOCS VALUES (x'00FF3B41', 'first body')");
  src_->Execute("INSERT INTO DOCS VALUES ('ab;c', 'second')");
  src_->Execute("UPDATE DOCS SET BODY = 'changed body' WHERE CODE = x'00FF3B41'");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2023-12-31 23:59:59.9999', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-02-29 00:00:00', 2)");
  src_->Execute("DELETE FROM EVENTS WHERE V = 1");
  ASSERT_EQ(LogCount(), "14");
  Load();
  RunClean();
  ExpectSame("ORDERS", "K1, K2");
  ExpectSame("DOCS", "CODE");
  ExpectSame("EVENTS", "HAPPENED");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_TRUE(tgt_->Parked(*src_).empty());
  EXPECT_EQ(tgt_->InTransit(), 0);
  // Rows are re-read from the source: the inserts of 3 (moved), 4 (deleted) and of the deleted event find no
  // source row and are skipped; the update that moved 3 to 30 finds no target row and is inserted instead.
  EXPECT_EQ(Applied(kOrders).Inserts, 4);
  EXPECT_EQ(Applied(kOrders).Updates, 1);
  EXPECT_EQ(Applied(kOrders).Deletes, 1);
  EXPECT_EQ(Applied(kDocs).Inserts, 2);
  EXPECT_EQ(Applied(kDocs).Updates, 1);
  EXPECT_EQ(Applied(kEvents).Deletes, 1);
  EXPECT_EQ(AppliedOfAllTables(), 11);
  EXPECT_EQ(RunTotals().Inserts + RunTotals().Updates + RunTotals().Deletes, 11 * tgt_->PairsOnTheWay());
  EXPECT_TRUE(env_.Mails().empty());

  // A second run finds nothing and changes nothing.
  RunClean();
  EXPECT_EQ(AppliedOfAllTables(), 11);
  ExpectSame("ORDERS", "K1, K2");
  ExpectSame("DOCS", "CODE");
  ExpectSame("EVENTS", "HAPPENED");
}

// A table of every Firebird 3 type the drivers map (a few twice: scales, blob kinds).
SuiteTable AllTypes() {
  return {1,
          "T_ALL",
          "CREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, BI BIGINT, N NUMERIC(18,4), "
          "N9 NUMERIC(9,2), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, "
          "C CHAR(5) CHARACTER SET NONE, CO CHAR(4) CHARACTER SET OCTETS, V VARCHAR(20) CHARACTER SET UTF8, "
          "B BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, BO BOOLEAN)",
          {"ID"},
          {"S", "I", "BI", "N", "N9", "F", "D", "DT", "TM", "TS", "C", "CO", "V", "B", "BB", "BO"},
          "",
          -1};
}

TEST_P(TargetSuite, EveryValueKindArrivesAsTheSourceHasIt) {
  ASSERT_NO_FATAL_FAILURE(Make({}, {AllTypes()}));
  src_->Execute(
      "INSERT INTO T_ALL VALUES (1, -32768, 2147483647, -9000000000000000000, -12345678901234.5678, -1.25, 1.5, "
      "-1.0e-300, DATE '1858-11-17', TIME '23:59:59.9999', TIMESTAMP '2024-02-29 12:34:56.1234', "
      "'ab', x'61000000', 'h\xC3\xA9llo', 'text blob', LPAD(CAST('' AS BLOB SUB_TYPE BINARY), 71680, 'abcdefg'), "
      "TRUE)");
  src_->Execute("INSERT INTO T_ALL (ID) VALUES (2)");
  src_->Execute(
      "INSERT INTO T_ALL VALUES (3, 0, 0, 0, 0.0001, 0, 0, 0, DATE '2100-01-01', TIME '00:00:00', "
      "TIMESTAMP '1900-01-01 00:00:00', 'abcde', x'00FF00FF', '', '', x'', FALSE)");
  src_->Execute(
      "INSERT INTO T_ALL VALUES (4, 32767, -2147483648, 9000000000000000000, 99999999999999.9999, 9999999.99, "
      "-3.25, 1.0e300, DATE '9999-12-31', TIME '12:00:00.0001', TIMESTAMP '0001-01-01 00:00:00', "
      "'\xE4\xF6', x'FFFFFFFF', '\xE2\x82\xAC', 'x', x'00', TRUE)");
  src_->Execute("INSERT INTO T_ALL (ID, V) VALUES (5, 'deleted')");
  src_->Execute("UPDATE T_ALL SET S = 7, C = 'x', B = 'set later' WHERE ID = 2");
  src_->Execute("UPDATE T_ALL SET N = NULL, BO = NULL, BB = NULL WHERE ID = 3");
  src_->Execute("DELETE FROM T_ALL WHERE ID = 5");
  Load();
  RunClean();
  ExpectSame("T_ALL", "ID");
  EXPECT_EQ(LogCount(), "0");
  auto rows = tgt_->Rows("T_ALL", "ID");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][11], "ab   ");                     // CHAR keeps its length
  EXPECT_EQ(rows[0][12], std::string("a\0\0\0", 4));   // OCTETS keep their zero bytes
  EXPECT_EQ(rows[0][15].value_or("").size(), 71680u);  // a blob of many segments
  EXPECT_EQ(rows[1][1], "7");
  EXPECT_EQ(rows[1][2], std::nullopt);
  EXPECT_EQ(rows[2][4], std::nullopt);
}

// A value into a target column of another type that holds it arrives as it is, at the column's limit too.
struct FittingCase {
  const char* name;
  const char* source_type;  // the column V of the source's table
  const char* target_type;  // the column V of the target's table
  std::vector<std::string> values;  // Firebird SQL expressions, one row each
  // The kinds of target this case does not run on, with the reason.
  std::vector<std::pair<const char*, const char*>> skipped;
  // V as the source holds it in UTF-8 (a select expression), for the targets whose columns keep their text in
  // UTF-8 (the ODBC ones) when V is of another set; null: V as the source's session reads it.
  const char* source_utf8 = nullptr;
};

// 'aé€😀' four times: 16 characters of one to four bytes each.
#define MIXED16 "'" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "'"

const FittingCase kFittingCases[] = {
    {"TextBlobIntoNarrowText", "BLOB SUB_TYPE TEXT", "VARCHAR(16) CHARACTER SET UTF8",
     {"'short'", MIXED16, "'0123456789abcdef'"}, {}},
    // Oracle's LONG, of more than 64 KiB too, its blanks and multibyte characters kept.
    {"TextBlobIntoLong", "BLOB SUB_TYPE TEXT", "LONG",
     {"'short'", MIXED16,
      "CAST(RPAD(_WIN1252 'a', 30000, _WIN1252 'b ') AS BLOB SUB_TYPE TEXT) || "
      "CAST(RPAD(_WIN1252 'c', 30000, _WIN1252 'd') AS BLOB SUB_TYPE TEXT) || "
      "CAST(RPAD(_WIN1252 'e', 30000, _WIN1252 'f ') AS BLOB SUB_TYPE TEXT) || " MIXED16},
     {{"Firebird", "LONG is Oracle's own type"},
      {"InterBase", "LONG is Oracle's own type"},
      {"File", "LONG is Oracle's own type"},
      {"SQLite", "LONG is Oracle's own type"},
      {"PostgreSQL", "LONG is Oracle's own type"},
      {"MariaDB", "LONG is Oracle's own type"}}},
    // The text's own bytes, which a reading as hexadecimal digits would turn into 20 24, FA CE or a refusal.
    {"TextIntoBinary", "VARCHAR(20) CHARACTER SET UTF8", "VARCHAR(20) CHARACTER SET OCTETS",
     {"'2024'", "'Face'", "'not hex'", "'\xC3\xA9t\xC3\xA9'"},
     {{"Oracle", "Oracle reads a text into RAW as hexadecimal digits (HEXTORAW), and so does its target"}}},
    {"TextIntoSizedBinary", "CHAR(14) CHARACTER SET UTF8", "CHAR(14) CHARACTER SET OCTETS",
     {"'20240101120000'"},
     {{"Oracle", "Oracle reads a text into RAW as hexadecimal digits (HEXTORAW), and so does its target"}}},
    // More characters of a single-byte set than a parameter of 32,765 bytes holds in UTF8 (8,191), over the
    // suite's UTF8 connections: E9 is 'é', 80 is '€'.
    {"SingleByteTextLongerThanAUtf8Parameter", "VARCHAR(32765) CHARACTER SET WIN1252",
     "VARCHAR(9000) CHARACTER SET WIN1252",
     {"RPAD(_WIN1252 X'E980', 9000, _WIN1252 X'61E962')", "RPAD(_WIN1252 X'80', 8192, _WIN1252 X'7A')"},
     {{"Oracle", "an Oracle VARCHAR2 holds no more than 4,000 bytes"}},
     "CAST(V AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8)"},
    // Exact decimals of 18 digits into a text column (SQLite keeps exact decimals there).
    {"DecimalIntoText", "NUMERIC(18,4)", "BLOB SUB_TYPE TEXT",
     {"-12345678901234.5678", "99999999999999.9999", "0.0001"},
     {{"Firebird", "a Firebird target takes no number into a text blob"},
      {"InterBase", "a Firebird target takes no number into a text blob"},
      {"File", "the File target's inbound pair writes a Firebird target"},
      {"Oracle", "an Oracle target takes no number into a CLOB"}}},
};

TEST_P(TargetSuite, AValueTheTargetColumnHoldsArrivesAsItIs) {
  for (const FittingCase& c : kFittingCases) {
    SCOPED_TRACE(c.name);
    const char* skipped = nullptr;
    for (const auto& [kind, why] : c.skipped)
      if (std::string(GetParam().name) == kind) skipped = why;
    if (skipped) continue;
    SuiteTable table{1,
                     "T_FIT",
                     std::string("CREATE TABLE T_FIT (ID INTEGER NOT NULL PRIMARY KEY, V ") + c.source_type + ")",
                     {"ID"},
                     {"V"},
                     "",
                     -1,
                     std::string("CREATE TABLE T_FIT (ID INTEGER NOT NULL PRIMARY KEY, V ") + c.target_type + ")"};
    ASSERT_NO_FATAL_FAILURE(Make({}, {table}));
    try {
      for (size_t i = 0; i < c.values.size(); ++i)
        src_->Execute("INSERT INTO T_FIT VALUES (" + std::to_string(i + 1) + ", " + c.values[i] + ")");
      // An update carries the value again (the first row's into the second).
      src_->Execute("UPDATE T_FIT SET V = (SELECT V FROM T_FIT WHERE ID = 1) WHERE ID = 2");
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    const std::string kind = GetParam().name;
    const bool utf8 = c.source_utf8 && (kind == "SQLite" || kind == "PostgreSQL" || kind == "MariaDB");
    std::vector<TargetRow> source, target;
    try {
      source = utf8 ? src_->Query(std::string("SELECT ID, ") + c.source_utf8 + " FROM T_FIT ORDER BY ID")
                    : SourceRows("T_FIT", "ID");
      target = tgt_->Rows("T_FIT", "ID");
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    ASSERT_EQ(target.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
      SCOPED_TRACE(c.values[i]);
      EXPECT_EQ(tgt_->AsStored("T_FIT", {source[i]})[0][1], target[i][1]);
    }
  }
}

// A text blob longer than its target text column (in characters: 17 of one to four bytes into 16) is refused,
// naming the field, never cut to fit.
TEST_P(TargetSuite, ATextBlobLongerThanItsTextColumnIsRefusedNeverCut) {
  const std::pair<const char*, const char*> kRefusals[] = {
      {"Firebird", "BLOB content is too long for converting into character field V"},
      {"InterBase", "BLOB content is too long for converting into character field V"},
      {"File", "BLOB content is too long for converting into character field V"},
      {"Oracle", "ORA-12899: value too large for column \"SCOTT\".\"T_FIT\".\"V\" (actual: 17, maximum: 16)"},
      {"SQLite", "String truncation for field V"},
      {"PostgreSQL", "String truncation for field V"},
      {"MariaDB", "String truncation for field V"},
  };
  std::string refusal;
  for (const auto& [kind, text] : kRefusals)
    if (std::string(GetParam().name) == kind) refusal = text;
  SuiteTable table{1,
                   "T_FIT",
                   "CREATE TABLE T_FIT (ID INTEGER NOT NULL PRIMARY KEY, V BLOB SUB_TYPE TEXT)",
                   {"ID"},
                   {"V"},
                   "",
                   -1,
                   "CREATE TABLE T_FIT (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(16) CHARACTER SET UTF8)"};
  ASSERT_NO_FATAL_FAILURE(Make({}, {table}));
  src_->Execute("INSERT INTO T_FIT VALUES (1, " MIXED16 " || 'x')");
  Load();
  env_.Log().Clear();
  Replicate();
  EXPECT_EQ(ExitCode.load(), 1u);
  EXPECT_NE(env_.Errors().find(refusal), std::string::npos) << env_.Errors();
  // The File target's change file was written; its inbound pair refused the row.
  if (std::string(GetParam().name) != "File") {
    EXPECT_EQ(LogCount(), "1");
  }
  EXPECT_TRUE(tgt_->Rows("T_FIT", "ID").empty());
}
#undef MIXED16

TEST_P(TargetSuite, KeyChangingUpdateAfterAnInsertFindsItsRow) {
  ASSERT_NO_FATAL_FAILURE(Make({}, Workload()));
  Uncaptured("INSERT INTO ORDERS VALUES (40, 'pre', 1, 'x', NULL)");
  tgt_->Execute("INSERT INTO ORDERS VALUES (40, 'pre', 1, 'x', NULL)");
  // The insert prepares the shared descriptor first; the update must still look its row up by the old key.
  src_->Execute("INSERT INTO ORDERS VALUES (41, 'new', 2, 'y', NULL)");
  src_->Execute("UPDATE ORDERS SET K1 = 42, K2 = 'post' WHERE K1 = 40");
  Load();
  RunClean();
  EXPECT_EQ(TargetLines("ORDERS", "K1"), "41|new|2|y|<null>\n42|post|1|x|<null>\n");
  EXPECT_EQ(Applied(kOrders).Inserts, 1);
  EXPECT_EQ(Applied(kOrders).Updates, 1);
}

TEST_P(TargetSuite, TransactionsCommittingOutOfSequenceOrderLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(Make({}, Workload()));
  // T1 takes the lower sequence number but commits after the run has deleted the log up to T2's higher one.
  const auto& fb = FBClient();
  ISC_STATUS_ARRAY st = {};
  isc_tr_handle t1 = 0;
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
  ASSERT_EQ(fb.isc_start_transaction(st, &t1, 1, &src_->Handle(), sizeof tpb, tpb), 0);
  ASSERT_EQ(fb.isc_dsql_execute_immediate(st, &src_->Handle(), &t1, 0,
                                          "INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 01:00:00', 1)", 3, nullptr),
            0);
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 02:00:00', 2)");
  Load();
  RunClean();
  EXPECT_EQ(TargetValues("EVENTS", 1, "V"), "2");
  ASSERT_EQ(fb.isc_commit_transaction(st, &t1), 0);
  EXPECT_EQ(LogCount(), "1");
  RunClean();
  ExpectSame("EVENTS", "HAPPENED");
  EXPECT_EQ(LogCount(), "0");
}

// One case of the conflict matrix: an insert that finds the row in the target, or an update that does not find
// it (or finds a newer one), under each method, forced or not.
struct ConflictCase {
  const char* name;
  char op;  // 'I' or 'U'
  int method;
  uint32_t source_priority, target_priority;
  const char* target_changed;  // the target row's time field; nullptr: no target row
  bool forced;
  int conflict;         // 0: applied; else the conflict code of the parked change
  const char* counted;  // "I" or "U": how the applied row counts
  // The target row's other values: by default they differ from the source's.
  int target_qty = 5;
  const char* target_note = "target";
};

const char kOlder[] = "2020-01-01 00:00:00";
const char kNewer[] = "2030-01-01 00:00:00";
const char kSource[] = "2025-01-01 00:00:00";  // the source row's own time

const ConflictCase kConflictCases[] = {
    {"insert master-slave", 'I', CRS_MASTER_SLAVE, 1, 1, kOlder, false, 0, "U"},
    {"insert priority high", 'I', CRS_PRIORITY, 2, 1, kOlder, false, 0, "U"},
    {"insert priority low", 'I', CRS_PRIORITY, 1, 2, kOlder, false, CONFLICT_TARGET_PRIORITY, nullptr},
    {"insert priority low forced", 'I', CRS_PRIORITY, 1, 2, kOlder, true, 0, "U"},
    // A target row that differs from the source's only in the case of a letter, or in a trailing blank, is no
    // replay of the source's insert: it is still parked.
    {"insert priority low, the target differs in case only", 'I', CRS_PRIORITY, 1, 2, kSource, false,
     CONFLICT_TARGET_PRIORITY, nullptr, 2, "SOURCE"},
    {"insert priority low, the target has a trailing blank more", 'I', CRS_PRIORITY, 1, 2, kSource, false,
     CONFLICT_TARGET_PRIORITY, nullptr, 2, "source "},
    {"insert timestamp target older", 'I', CRS_TIMESTAMP, 1, 1, kOlder, false, 0, "U"},
    {"insert timestamp target newer", 'I', CRS_TIMESTAMP, 1, 1, kNewer, false, CONFLICT_INSERT_NEWER, nullptr},
    {"insert timestamp newer forced", 'I', CRS_TIMESTAMP, 1, 1, kNewer, true, 0, "U"},
    {"insert master-slave forced", 'I', CRS_MASTER_SLAVE, 1, 1, kOlder, true, 0, "U"},
    {"update master-slave", 'U', CRS_MASTER_SLAVE, 1, 1, nullptr, false, 0, "I"},
    {"update priority high", 'U', CRS_PRIORITY, 2, 1, nullptr, false, 0, "I"},
    {"update priority low", 'U', CRS_PRIORITY, 1, 2, nullptr, false, CONFLICT_TARGET_PRIORITY, nullptr},
    {"update priority low forced", 'U', CRS_PRIORITY, 1, 2, nullptr, true, 0, "I"},
    {"update timestamp missing row", 'U', CRS_TIMESTAMP, 1, 1, nullptr, false, 0, "I"},
    {"update timestamp target older", 'U', CRS_TIMESTAMP, 1, 1, kOlder, false, 0, "U"},
    {"update timestamp target newer", 'U', CRS_TIMESTAMP, 1, 1, kNewer, false, CONFLICT_UPDATE_NEWER, nullptr},
    {"update timestamp newer forced", 'U', CRS_TIMESTAMP, 1, 1, kNewer, true, 0, "U"},
    {"update master-slave forced", 'U', CRS_MASTER_SLAVE, 1, 1, nullptr, true, 0, "I"},
};

// The cases of the matrix for one operation ('I' or 'U'), each over a fresh source and target.
void TargetSuite::ConflictCases(char op) {
  for (const ConflictCase& listed : kConflictCases) {
    if (listed.op != op) continue;
    SCOPED_TRACE(listed.name);
    ConflictCase c = listed;
    if (c.forced && !GetParam().make()->KeepsForcing()) {
      // Resolved as the same case unforced would be.
      for (const ConflictCase& plain : kConflictCases)
        if (plain.op == c.op && plain.method == c.method && plain.source_priority == c.source_priority &&
            plain.target_priority == c.target_priority && plain.target_changed == c.target_changed &&
            plain.target_note == c.target_note && !plain.forced) {
          c.conflict = plain.conflict;
          c.counted = plain.counted;
        }
      c.forced = false;
    }
    ASSERT_NO_FATAL_FAILURE(Make(
        {.method = c.method, .source_priority = c.source_priority, .target_priority = c.target_priority}, Workload()));
    if (c.op == 'U') {
      // The source row exists before capture starts, so only its update is logged.
      Uncaptured("INSERT INTO ORDERS VALUES (1, 'k', 1, 'old', TIMESTAMP '2025-01-01 00:00:00')");
      src_->Execute("UPDATE ORDERS SET QTY = 2, NOTE = 'source'");
    } else {
      src_->Execute(std::string("INSERT INTO ORDERS VALUES (1, 'k', 2, 'source', TIMESTAMP '") + kSource + "')");
    }
    if (c.target_changed)
      tgt_->Execute("INSERT INTO ORDERS VALUES (1, 'k', " + std::to_string(c.target_qty) + ", '" + c.target_note +
                    "', TIMESTAMP '" + c.target_changed + "')");
    if (c.forced) src_->Execute("UPDATE REPL$LOG SET FORCECOUNT = 1");
    Load();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    auto rows = tgt_->Rows("ORDERS", "K1");
    const std::string note = rows.empty() ? "" : Text(rows[0][3]);
    const TStatistics stats = Applied(kOrders);
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (c.conflict == 0) {
      EXPECT_EQ(note, "source");
      EXPECT_EQ(stats.Inserts, std::string(c.counted) == "I" ? 1 : 0);
      EXPECT_EQ(stats.Updates, std::string(c.counted) == "U" ? 1 : 0);
      EXPECT_TRUE(parked.empty());
    } else {
      EXPECT_EQ(note, c.target_changed ? c.target_note : "");
      EXPECT_EQ(stats.Conflicts, 1);
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0].code, c.conflict);
      EXPECT_EQ(parked[0].op, c.op);
      EXPECT_EQ(parked[0].attempts, tgt_->FirstParkedAttempts() + (c.forced ? 1 : 0));
      if (parked[0].keys_kept) {
        EXPECT_EQ(parked[0].new_key, "1;k");  // the key text as the trigger stored it
      }
    }
  }
}

TEST_P(TargetSuite, ConflictMatrixOfInserts) { ConflictCases('I'); }
TEST_P(TargetSuite, ConflictMatrixOfUpdates) { ConflictCases('U'); }

TEST_P(TargetSuite, ForeignKeyViolationParksTheRowWhenConfigured) {
  ASSERT_NO_FATAL_FAILURE(Make({}, Workload(FK_CONFLICT)));
  tgt_->Execute("CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY)");
  tgt_->Execute(
      "ALTER TABLE EVENTS ADD CONSTRAINT EVENTS_PARENT_WITH_A_LONG_NAME FOREIGN KEY (V) REFERENCES PARENTS (ID)");
  tgt_->Execute("INSERT INTO PARENTS VALUES (1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 00:00:00', 1)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-02 00:00:00', 2)");
  Load();
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 0u);
  EXPECT_EQ(TargetValues("EVENTS", 1, "V"), "1");
  const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].code, CONFLICT_FK_AS_CONFLICT);
  EXPECT_EQ(parked[0].op, 'I');
  if (tgt_->NamesViolatedConstraints()) {
    EXPECT_NE(parked[0].message.find("EVENTS_PARENT_WITH_A_LONG_NAME"), std::string::npos) << parked[0].message;
  } else {
    EXPECT_EQ(parked[0].message, "<unknown>");
  }
  if (parked[0].keys_kept) {
    EXPECT_EQ(parked[0].old_key, std::nullopt);
    EXPECT_EQ(parked[0].new_key, "2024-01-02 00:00:00.0000");
  }
  EXPECT_EQ(LogCount(), "0");
}

// A key-changing update whose new key the target already holds: the target committed it before a crash, or the
// key was changed and changed back. The update misses the old key, the insert fix meets the new key, and the row
// found under the new key is updated as the method allows.
struct ReplayCase {
  const char* name;
  int method;
  uint32_t source_priority, target_priority;
  const char* target_changed;  // the time field of the row the target holds under the new key
  bool forced;
  int conflict;  // 0: absorbed as an update; else the code of the parked change
};

TEST_P(TargetSuite, KeyChangingUpdateReplayedOntoTheNewKeyIsAbsorbed) {
  const char* older = "2020-01-01 00:00:00";
  const char* newer = "2030-01-01 00:00:00";
  const ReplayCase cases[] = {
      {"master-slave", CRS_MASTER_SLAVE, 1, 1, older, false, 0},
      {"master-slave forced", CRS_MASTER_SLAVE, 1, 1, older, true, 0},
      {"priority, source higher", CRS_PRIORITY, 2, 1, older, false, 0},
      {"priority, source lower", CRS_PRIORITY, 1, 2, older, false, CONFLICT_TARGET_PRIORITY},
      {"priority, source lower, forced", CRS_PRIORITY, 1, 2, older, true, 0},
      {"timestamp, target older", CRS_TIMESTAMP, 1, 1, older, false, 0},
      {"timestamp, target newer", CRS_TIMESTAMP, 1, 1, newer, false, CONFLICT_UPDATE_NEWER},
      {"timestamp, target newer, forced", CRS_TIMESTAMP, 1, 1, newer, true, 0},
  };
  const SuiteTable orders = {1,
                             "ORDERS",
                             "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, NOTE VARCHAR(20), "
                             "CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
                             {"K1", "K2"},
                             {"NOTE", "CHANGED"},
                             "CHANGED"};
  for (const ReplayCase& listed : cases) {
    SCOPED_TRACE(listed.name);
    ReplayCase c = listed;
    if (c.forced && !GetParam().make()->KeepsForcing()) {
      // Resolved as the same case unforced would be.
      for (const ReplayCase& plain : cases)
        if (plain.method == c.method && plain.source_priority == c.source_priority &&
            plain.target_priority == c.target_priority && plain.target_changed == c.target_changed && !plain.forced)
          c.conflict = plain.conflict;
    }
    ASSERT_NO_FATAL_FAILURE(Make({.method = c.method,
                                  .source_priority = c.source_priority,
                                  .target_priority = c.target_priority,
                                  .commit_count = 0},
                                 {orders}));
    Uncaptured("INSERT INTO ORDERS VALUES (1, 'k', 'before', TIMESTAMP '2024-01-01 00:00:00')");
    src_->Execute("UPDATE ORDERS SET K1 = 2, NOTE = 'source', CHANGED = TIMESTAMP '2025-01-01 00:00:00'");
    tgt_->Execute(std::string("INSERT INTO ORDERS VALUES (2, 'k', 'target', TIMESTAMP '") + c.target_changed + "')");
    if (c.forced) src_->Execute("UPDATE REPL$LOG SET FORCECOUNT = 1");
    Load();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const TStatistics stats = Applied(1);
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    auto rows = tgt_->Rows("ORDERS", "K1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Text(rows[0][0]) + "|" + Text(rows[0][1]) + "|" + Text(rows[0][2]),
              c.conflict == 0 ? "2|k|source" : "2|k|target");
    if (c.conflict == 0) {
      EXPECT_EQ(stats.Updates, 1);
      EXPECT_EQ(stats.Inserts, 0);
      EXPECT_TRUE(parked.empty());
    } else {
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0].code, c.conflict);
      EXPECT_EQ(parked[0].op, 'U');
      if (parked[0].keys_kept) {
        EXPECT_EQ(parked[0].old_key, "1;k");
        EXPECT_EQ(parked[0].new_key, "2;k");
      }
    }
    // A second run finds nothing left to do.
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(tgt_->Parked(*src_).size(), parked.size());
  }
}

// A key change with its data whose old key the target still holds and whose new key it holds already (as a
// replayed insert that re-read the source's row leaves it): where the method lets the change land on the new key,
// the target's row under the old key goes, as it went from the source; where the method refuses the change, both
// target rows stay as they were and the change is parked.
TEST_P(TargetSuite, KeyChangeOntoAKeyTheTargetHoldsAlreadyLeavesNoRowUnderTheOldKey) {
  const char* older = "2020-01-01 00:00:00";
  const char* newer = "2030-01-01 00:00:00";
  const ReplayCase cases[] = {
      {"master-slave", CRS_MASTER_SLAVE, 1, 1, older, false, 0},
      {"priority, source higher", CRS_PRIORITY, 2, 1, older, false, 0},
      {"priority, source lower", CRS_PRIORITY, 1, 2, older, false, CONFLICT_TARGET_PRIORITY},
      {"timestamp, target older", CRS_TIMESTAMP, 1, 1, older, false, 0},
      {"timestamp, target newer", CRS_TIMESTAMP, 1, 1, newer, false, CONFLICT_UPDATE_NEWER},
  };
  const SuiteTable orders = {1,
                             "ORDERS",
                             "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, NOTE VARCHAR(20), "
                             "CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))",
                             {"K1", "K2"},
                             {"NOTE", "CHANGED"},
                             "CHANGED"};
  auto content = [](const std::vector<TargetRow>& rows) {
    std::string text;
    for (const TargetRow& row : rows)
      text += (text.empty() ? "" : "|") + Text(row[0]) + ":" + Text(row[1]) + ":" + Text(row[2]);
    return text;
  };
  for (const ReplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.method = c.method,
                                  .source_priority = c.source_priority,
                                  .target_priority = c.target_priority,
                                  .commit_count = 0},
                                 {orders}));
    Uncaptured("INSERT INTO ORDERS VALUES (1, 'k', 'before', TIMESTAMP '2024-01-01 00:00:00')");
    src_->Execute("UPDATE ORDERS SET K1 = 2, NOTE = 'source', CHANGED = TIMESTAMP '2025-01-01 00:00:00'");
    tgt_->Execute(std::string("INSERT INTO ORDERS VALUES (1, 'k', 'before', TIMESTAMP '") + c.target_changed + "')");
    tgt_->Execute(std::string("INSERT INTO ORDERS VALUES (2, 'k', 'target', TIMESTAMP '") + c.target_changed + "')");
    Load();
    env_.Log().Clear();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    // Meeting the new key is the resolution's first step, no error of the run.
    EXPECT_EQ(env_.Log().Count("Error (id"), 0) << env_.Log().All();
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    EXPECT_EQ(content(tgt_->Rows("ORDERS", "K1")), c.conflict == 0 ? "2:k:source" : "1:k:before|2:k:target")
        << env_.Errors();
    if (c.conflict == 0) {
      EXPECT_TRUE(parked.empty());
    } else {
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0].code, c.conflict);
    }
    // A second run finds nothing left to do.
    RunParking();
    EXPECT_EQ(content(tgt_->Rows("ORDERS", "K1")), c.conflict == 0 ? "2:k:source" : "1:k:before|2:k:target");
    EXPECT_EQ(tgt_->Parked(*src_).size(), parked.size());
  }
}

// The same key change where the row the target holds under the old key is someone else's later write: under the
// timestamp method a newer write wins, so the change lands under its new key and the old key's row stays, with a
// warning in the log; nothing is parked, since the change itself arrived. A time equal to the change's is not
// newer. Under the other methods, and for a forced change, the old key's row goes as before. The target has a
// foreign key and a trigger that records every row deleted from the table.
struct OldKeyRowCase {
  const char* name;
  int method;
  uint32_t source_priority, target_priority;
  const char* old_key_changed;  // the time field of the row the target holds under the old key
  bool forced;
  bool kept;  // the old key's row stays
};

TEST_P(TargetSuite, KeyChangeOntoAHeldKeyKeepsAnOldKeyRowNewerThanTheChange) {
  const char* change_time = "2025-01-01 00:00:00";
  const OldKeyRowCase cases[] = {
      {"timestamp, the old key's row newer", CRS_TIMESTAMP, 1, 1, "2030-01-01 00:00:00", false, true},
      {"timestamp, the old key's row as old as the change", CRS_TIMESTAMP, 1, 1, change_time, false, false},
      {"timestamp, the old key's row older", CRS_TIMESTAMP, 1, 1, "2024-06-01 00:00:00", false, false},
      {"timestamp, forced, the old key's row newer", CRS_TIMESTAMP, 1, 1, "2030-01-01 00:00:00", true, false},
      {"master-slave, the old key's row newer", CRS_MASTER_SLAVE, 1, 1, "2030-01-01 00:00:00", false, false},
      {"priority, source higher, the old key's row newer", CRS_PRIORITY, 2, 1, "2030-01-01 00:00:00", false, false},
  };
  constexpr int32_t kRegionTable = 1, kOrderTable = 2;
  const std::vector<SuiteTable> tables = {
      {kRegionTable, "REGIONS",
       "CREATE TABLE REGIONS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET UTF8)", {"ID"},
       {"NAME"}, "", -1},
      {kOrderTable,
       "ORDERS",
       "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, REGION INTEGER, NOTE VARCHAR(30) "
       "CHARACTER SET UTF8, AMOUNT NUMERIC(18,4), CHANGED TIMESTAMP, PRIMARY KEY (K1, K2), "
       "FOREIGN KEY (REGION) REFERENCES REGIONS (ID))",
       {"K1", "K2"},
       {"REGION", "NOTE", "AMOUNT", "CHANGED"},
       "CHANGED",
       -1}};
  const std::string kept_warning =
      " landed under its new key, which the target held already: the row under the old key has a NEWER TimeStamp "
      "and stays";
  auto keys = [](const std::vector<TargetRow>& rows) {
    std::string text;
    for (const TargetRow& row : rows)
      text += (text.empty() ? "" : "|") + Text(row[0]) + ":" + Text(row[1]) + ":" + Text(row[3]);
    return text;
  };
  for (const OldKeyRowCase& listed : cases) {
    SCOPED_TRACE(listed.name);
    OldKeyRowCase c = listed;
    // Where the forcing does not reach the target, the change is resolved as it would be unforced.
    if (c.forced && !GetParam().make()->KeepsForcing()) c.kept = true;
    ASSERT_NO_FATAL_FAILURE(Make({.method = c.method,
                                  .source_priority = c.source_priority,
                                  .target_priority = c.target_priority,
                                  .commit_count = 0},
                                 tables));
    for (const char* sql : {"INSERT INTO REGIONS VALUES (1, 'Nord')",
                            "INSERT INTO REGIONS VALUES (2, 'S\xC3\xBC" "d \xE6\x9D\xB1\xE4\xBA\xAC')"}) {
      Uncaptured(sql);
      tgt_->Execute(sql);
    }
    Uncaptured("INSERT INTO ORDERS VALUES (1, 'k', 1, 'before', 1, TIMESTAMP '2024-01-01 00:00:00')");
    src_->Execute(
        "UPDATE ORDERS SET K1 = 2, REGION = 2, NOTE = 'Gr\xC3\xBC\xC3\x9F\x65 \xE2\x80\x94 \xE6\x9D\xB1', "
        "AMOUNT = 12345678901234.5678, CHANGED = TIMESTAMP '" + std::string(change_time) + "' WHERE K1 = 1");
    // The target's rows: under the old key a write of its own, under the new key an older one.
    tgt_->Execute(std::string("INSERT INTO ORDERS VALUES (1, 'k', 1, 'ihr Eintrag \xE2\x9C\x93', "
                              "-98765432109876.5432, TIMESTAMP '") + c.old_key_changed + "')");
    tgt_->Execute("INSERT INTO ORDERS VALUES (2, 'k', 1, 'older', 0, TIMESTAMP '2020-01-01 00:00:00')");
    tgt_->Execute("CREATE TABLE DELETED_ORDERS (K1 INTEGER, K2 VARCHAR(10), NOTE VARCHAR(30) CHARACTER SET UTF8)");
    tgt_->AuditDeletes("ORDERS", {"K1", "K2", "NOTE"}, "DELETED_ORDERS");
    const std::vector<TargetRow> before = tgt_->Rows("ORDERS", "K1");
    if (c.forced) src_->Execute("UPDATE REPL$LOG SET FORCECOUNT = 1");
    Load();
    env_.Log().Clear();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    const TStatistics stats = Applied(kOrderTable);
    EXPECT_EQ(stats.Updates, 1);
    EXPECT_EQ(stats.Inserts + stats.Deletes + stats.Conflicts + stats.Errors, 0);
    const std::vector<TargetRow> rows = tgt_->Rows("ORDERS", "K1");
    const std::vector<TargetRow> source = tgt_->AsStored("ORDERS", SourceRows("ORDERS", "K1"));
    ASSERT_EQ(source.size(), 1u);
    if (c.kept) {
      ASSERT_EQ(rows.size(), 2u) << keys(rows) << "\n" << env_.Errors();
      EXPECT_EQ(rows[0], before[0]) << "the old key's row is the target's own, untouched";
      ExpectSameRows({source[0]}, {rows[1]});
      EXPECT_EQ(TargetLines("DELETED_ORDERS", "K1"), "");
      EXPECT_EQ(env_.Log().Count(kept_warning), 1) << env_.Log().All();
    } else {
      ExpectSameRows(source, rows);
      EXPECT_EQ(TargetLines("DELETED_ORDERS", "K1"), "1|k|ihr Eintrag \xE2\x9C\x93\n");
      EXPECT_EQ(env_.Log().Count(kept_warning), 0) << env_.Log().All();
    }
    // A second run finds nothing to do and changes nothing.
    const int applied = AppliedOfAllTables();
    const std::string lines = TargetLines("ORDERS", "K1");
    RunClean();
    EXPECT_EQ(AppliedOfAllTables(), applied);
    EXPECT_EQ(TargetLines("ORDERS", "K1"), lines);
    EXPECT_EQ(TargetLines("DELETED_ORDERS", "K1"), c.kept ? "" : "1|k|ihr Eintrag \xE2\x9C\x93\n");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(env_.Log().Count(kept_warning), c.kept ? 1 : 0);
  }
}

// Sequences of key changes, updates and deletes made between two runs: the target must equal the source after
// one run, with no error, and a later run applies nothing.
struct KeyChangeCase {
  const char* name;
  std::vector<std::string> changes;  // each in its own transaction, between the two runs
  std::string source;                // the source's rows afterwards, "id:value|..."
};

TEST_P(TargetSuite, KeyChangeSequencesEndWithTheTargetEqualToTheSource) {
  const KeyChangeCase cases[] = {
      {"a key changed, then the row deleted",
       {"UPDATE T SET ID = 2, V = 'two' WHERE ID = 1", "DELETE FROM T WHERE ID = 2"},
       "10:bystander"},
      {"a key changed twice",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "UPDATE T SET ID = 3, V = 'three' WHERE ID = 2"},
       "3:three|10:bystander"},
      {"a key changed and changed back",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "UPDATE T SET ID = 1, V = 'back' WHERE ID = 2"},
       "1:back|10:bystander"},
      {"an update, then a delete, without a key change",
       {"UPDATE T SET V = 'changed' WHERE ID = 1", "DELETE FROM T WHERE ID = 1"},
       "10:bystander"},
      {"an insert, then its key changed",
       {"INSERT INTO T VALUES (5, 'five')", "UPDATE T SET ID = 6, V = 'six' WHERE ID = 5"},
       "1:one|6:six|10:bystander"},
      {"a key changed onto a freed key, the first key used again",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "INSERT INTO T VALUES (1, 'new one')", "DELETE FROM T WHERE ID = 2"},
       "1:new one|10:bystander"},
  };
  const SuiteTable table = {1,  "T", "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))", {"ID"}, {"V"},
                            "", -1};
  auto content = [](const std::vector<TargetRow>& rows) {
    std::string text;
    for (const TargetRow& row : rows) text += (text.empty() ? "" : "|") + Text(row[0]) + ":" + Text(row[1]);
    return text;
  };
  for (const KeyChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, {table}));
    src_->Execute("INSERT INTO T VALUES (1, 'one')");
    src_->Execute("INSERT INTO T VALUES (10, 'bystander')");
    Load();
    RunClean();
    EXPECT_EQ(content(tgt_->Rows("T", "ID")), "1:one|10:bystander");

    for (const std::string& sql : c.changes) src_->Execute(sql);
    ASSERT_EQ(content(SourceRows("T", "ID")), c.source);
    RunClean();
    EXPECT_EQ(content(tgt_->Rows("T", "ID")), c.source) << env_.Errors();
    EXPECT_EQ(LogCount(), "0");
    // Applied once: a later run finds nothing to do and changes nothing.
    const int applied = AppliedOfAllTables();
    RunClean();
    EXPECT_EQ(AppliedOfAllTables(), applied);
    EXPECT_EQ(content(tgt_->Rows("T", "ID")), c.source);
  }
}

// A parent and its children with the foreign key in the source and in the target. The changes of one backlog
// must reach the target in the source's order: an update of a row that is deleted later in the backlog must not
// delete it ahead of the rows that move its children away, and a key change whose row is gone must leave the row
// where the later rows of its new key look for it, with its data.
std::vector<SuiteTable> ParentsAndChildren() {
  return {{1, "PARENTS", "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL)", {"ID"},
           {"NAME"}, "", -1},
          {2,
           "CHILDREN",
           "CREATE TABLE CHILDREN (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER NOT NULL, V VARCHAR(20), "
           "FOREIGN KEY (PARENT) REFERENCES PARENTS (ID))",
           {"ID"},
           {"PARENT", "V"},
           "",
           -1}};
}

TEST_P(TargetSuite, ParentsAndChildrenArriveInTheSourceOrderUnderTheForeignKey) {
  ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, ParentsAndChildren()));
  for (const char* sql : {"INSERT INTO PARENTS VALUES (1, 'one')", "INSERT INTO PARENTS VALUES (2, 'two')",
                          "INSERT INTO PARENTS VALUES (3, 'three')", "INSERT INTO PARENTS VALUES (5, 'five')",
                          "INSERT INTO PARENTS VALUES (7, 'seven')", "INSERT INTO CHILDREN VALUES (10, 1, 'a')",
                          "INSERT INTO CHILDREN VALUES (11, 1, 'b')", "INSERT INTO CHILDREN VALUES (12, 2, 'c')"})
    src_->Execute(sql);
  Load();
  RunClean();
  ExpectSame("PARENTS", "ID");
  ExpectSame("CHILDREN", "ID");

  const char* const backlog[] = {
      // A parent updated, its children moved to another parent, the parent deleted.
      "UPDATE PARENTS SET NAME = 'uno' WHERE ID = 1",
      "UPDATE CHILDREN SET PARENT = 2 WHERE PARENT = 1",
      "DELETE FROM PARENTS WHERE ID = 1",
      // A parent's key changed, a child given to it under the new key and moved on, the key changed back.
      "UPDATE PARENTS SET ID = 4 WHERE ID = 3",
      "INSERT INTO CHILDREN VALUES (13, 4, 'd')",
      "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 13",
      "UPDATE PARENTS SET ID = 3, NAME = 'back' WHERE ID = 4",
      // A key changed, then the row deleted.
      "UPDATE PARENTS SET ID = 6 WHERE ID = 5",
      "DELETE FROM PARENTS WHERE ID = 6",
      // A key changed twice, a child following it under the second key: the data stay the target's.
      "UPDATE PARENTS SET ID = 8 WHERE ID = 7",
      "UPDATE PARENTS SET ID = 9 WHERE ID = 8",
      "INSERT INTO CHILDREN VALUES (14, 9, 'e')",
  };
  for (const char* sql : backlog) src_->Execute(sql);
  RunClean();
  ExpectSame("PARENTS", "ID");
  ExpectSame("CHILDREN", "ID");
  EXPECT_EQ(TargetLines("PARENTS", "ID"), "2|two\n3|back\n9|seven\n");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_TRUE(tgt_->Parked(*src_).empty());
  EXPECT_EQ(tgt_->InTransit(), 0);
  // Applied once: a later run finds nothing to do.
  const int applied = AppliedOfAllTables();
  RunClean();
  EXPECT_EQ(AppliedOfAllTables(), applied);
  ExpectSame("PARENTS", "ID");
  ExpectSame("CHILDREN", "ID");
}

// Three generations with the foreign keys in the source and in the target: regions, parents in a region,
// children of a parent.
constexpr int32_t kRegions = 1, kParents = 2, kChildren = 3;

std::vector<SuiteTable> Generations(int32_t fk_behavior = -1) {
  return {{kRegions, "REGIONS",
           "CREATE TABLE REGIONS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET UTF8)", {"ID"},
           {"NAME"}, "", -1},
          {kParents,
           "PARENTS",
           "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, REGION INTEGER, NAME VARCHAR(20) CHARACTER SET "
           "UTF8, FOREIGN KEY (REGION) REFERENCES REGIONS (ID))",
           {"ID"},
           {"REGION", "NAME"},
           "",
           -1},
          {kChildren,
           "CHILDREN",
           "CREATE TABLE CHILDREN (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER NOT NULL, V NUMERIC(18,4), "
           "FOREIGN KEY (PARENT) REFERENCES PARENTS (ID))",
           {"ID"},
           {"PARENT", "V"},
           "",
           fk_behavior}};
}

// What the run applied to one table: inserts, updates, deletes.
struct AppliedCounts {
  int32_t relation;
  int inserts, updates, deletes;
};

struct ForwardCase {
  const char* name;
  int32_t commit_count;
  bool batches_apart;                 // the referenced row comes in a later batch than the row naming it
  std::vector<std::string> before;    // replicated by a first run
  std::vector<std::string> backlog;   // then replicated by one run
  std::vector<AppliedCounts> applied; // what the backlog's run applied (none listed: not checked)
};

// The source sends each row with its current values, read when the row is sent. So a row may name a parent that
// a later row of the backlog brings (a child inserted, then moved to a parent inserted after it), or a parent's
// delete may come while the target's child still points at it (the child's move found no current row). The target's
// foreign key refuses such a row for now; the backlog must still arrive whole, in one run, without an error.
TEST_P(TargetSuite, RowsNamingALaterParentArriveUnderTheForeignKey) {
  const ForwardCase cases[] = {
      {"a child inserted, then moved to a parent inserted after it",
       0,
       false,
       {},
       {"INSERT INTO PARENTS VALUES (1, NULL, 'one')", "INSERT INTO CHILDREN VALUES (10, 1, 1.5)",
        "INSERT INTO PARENTS VALUES (2, NULL, 'zw\xC3\xB6lf \xD0\xB4\xD0\xB2\xD0\xB0')",
        "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10"},
       {{kParents, 2, 0, 0}, {kChildren, 1, 1, 0}}},
      {"the same, the parent in the next batch",
       2,
       true,
       {},
       {"INSERT INTO PARENTS VALUES (1, NULL, 'one')", "INSERT INTO CHILDREN VALUES (10, 1, 12345678901234.5678)",
        "INSERT INTO PARENTS VALUES (2, NULL, 'two')", "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10"},
       {{kParents, 2, 0, 0}, {kChildren, 1, 1, 0}}},
      {"a child, its parent and the parent's region each naming a row that comes later",
       0,
       false,
       {},
       {"INSERT INTO REGIONS VALUES (1, 'north')", "INSERT INTO PARENTS VALUES (1, 1, 'one')",
        "INSERT INTO CHILDREN VALUES (10, 1, -1)", "INSERT INTO PARENTS VALUES (2, 1, 'two')",
        "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10",
        "INSERT INTO REGIONS VALUES (2, 's\xC3\xBC\xD0\xB4')", "UPDATE PARENTS SET REGION = 2 WHERE ID = 2"},
       {{kRegions, 2, 0, 0}, {kParents, 2, 1, 0}, {kChildren, 1, 1, 0}}},
      {"a child moved away and deleted, its parent deleted between",
       0,
       false,
       {"INSERT INTO PARENTS VALUES (1, NULL, 'one')", "INSERT INTO PARENTS VALUES (2, NULL, 'two')",
        "INSERT INTO CHILDREN VALUES (10, 1, 0.0001)"},
       {"UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10", "DELETE FROM PARENTS WHERE ID = 1",
        "DELETE FROM CHILDREN WHERE ID = 10"},
       {{kParents, 0, 0, 1}, {kChildren, 0, 0, 1}}},
      {"a child moved away under a new key, its parent deleted, the child's key changed again",
       0,
       false,
       {"INSERT INTO PARENTS VALUES (1, NULL, 'one')", "INSERT INTO PARENTS VALUES (2, NULL, 'two')",
        "INSERT INTO CHILDREN VALUES (10, 1, 7)"},
       {"UPDATE CHILDREN SET ID = 11, PARENT = 2 WHERE ID = 10", "DELETE FROM PARENTS WHERE ID = 1",
        "UPDATE CHILDREN SET ID = 12 WHERE ID = 11"},
       {}},
      {"a parent deleted and inserted again, its child pointing at it once more",
       0,
       false,
       {"INSERT INTO PARENTS VALUES (1, NULL, 'one')", "INSERT INTO PARENTS VALUES (2, NULL, 'two')",
        "INSERT INTO CHILDREN VALUES (10, 1, 3)"},
       {"UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10", "DELETE FROM PARENTS WHERE ID = 1",
        "INSERT INTO PARENTS VALUES (1, NULL, 'wieder \xD1\x80\xD0\xB0\xD0\xB7')",
        "UPDATE CHILDREN SET PARENT = 1 WHERE ID = 10"},
       {{kParents, 0, 1, 0}, {kChildren, 0, 2, 0}}},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For the File target the batches apart are two change files: the child waits for the next file's parent.
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = c.commit_count}, Generations()));
    for (const std::string& sql : c.before) src_->Execute(sql);
    Load();
    RunClean();
    std::vector<TStatistics> earlier;
    for (const AppliedCounts& a : c.applied) earlier.push_back(Applied(a.relation));

    for (const std::string& sql : c.backlog) src_->Execute(sql);
    RunClean();
    ExpectSame("REGIONS", "ID");
    ExpectSame("PARENTS", "ID");
    ExpectSame("CHILDREN", "ID");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(tgt_->InTransit(), 0);
    for (size_t i = 0; i < c.applied.size(); ++i) {
      const AppliedCounts& a = c.applied[i];
      const TStatistics now = Applied(a.relation);
      EXPECT_EQ(now.Inserts - earlier[i].Inserts, a.inserts) << "table " << a.relation;
      EXPECT_EQ(now.Updates - earlier[i].Updates, a.updates) << "table " << a.relation;
      EXPECT_EQ(now.Deletes - earlier[i].Deletes, a.deletes) << "table " << a.relation;
      EXPECT_EQ(now.Errors + now.Conflicts, 0) << "table " << a.relation;
    }
    // Applied once: a later run finds nothing to do.
    const int applied = AppliedOfAllTables();
    RunClean();
    EXPECT_EQ(AppliedOfAllTables(), applied);
    ExpectSame("PARENTS", "ID");
    ExpectSame("CHILDREN", "ID");
  }
}

// The same rows as change files in an inbound folder, replayed into the target by a File source: a server wrote
// them from the source's log, one file per batch, so the first file's child names the parent of the second file.
// The child waits across the file boundary; both files arrive and are renamed ".done", and a second run replays
// nothing. (The Oracle row's pair names its target tables under a schema that change files written for the other
// targets do not carry; the File row replays its files into Firebird, as the test above shows.)
TEST_P(TargetSuite, ChangeFilesWhoseChildNamesTheNextFilesParentArriveUnderTheForeignKey) {
  if (std::string(GetParam().name) == "Oracle") GTEST_SKIP() << "change files of the schema-less tables";
  RegisterFileDrivers();
  ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 2}, Generations()));
  const std::string in = folder_ + "/in";
  ASSERT_EQ(mkdir(in.c_str(), 0770), 0);
  for (const char* sql : {"INSERT INTO PARENTS VALUES (1, NULL, 'one')",
                          "INSERT INTO CHILDREN VALUES (10, 1, 12345678901234.5678)",
                          "INSERT INTO PARENTS VALUES (2, NULL, 'zw\xC3\xB6lf \xD0\xB4\xD0\xB2\xD0\xB0')",
                          "UPDATE CHILDREN SET PARENT = 2, V = -99999999999999.9999 WHERE ID = 10"})
    src_->Execute(sql);
  // The change files: the source's log (captured for the pair into database 2) through a File target there, two
  // rows to a file.
  ConfigFinal();
  SetSuiteFields(env_.Script(), tables_);
  const std::string source = src_->Path();
  const std::vector<SuiteTable> tables = tables_;
  env_.Script().load = [source, in, tables](ScriptedConfiguration& cfg) {
    RegisterFirebirdFile(1, source, "SRC", 1);
    cfg.SetMoreParams("Outbound folder=" + in + "\n");
    RegisterDatabase({.Kind = DB_FILE, .Number = 2, .Name = "OUT", .Priority = 1, .Dialect = 1});
    cfg.SetMoreParams("");
    RegisterSuitePair(1, 1, 2, {.commit_count = 2}, tables);
  };
  ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  RunClean();
  ASSERT_EQ(FilesEndingIn(in, ".dat"), 2) << "one file for each batch of two rows";

  // File (1, the inbound folder) -> the target.
  ConfigFinal();
  ConfigScript& script = env_.Script();
  tgt_->SetFields(script, tables_);
  const SuitePair pair = pair_;
  ReplicationTarget* target = tgt_.get();
  script.load = [in, pair, tables, target](ScriptedConfiguration& cfg) {
    cfg.SetMoreParams("Inbound folder=" + in + "\nAfter apply=Rename\n");
    RegisterDatabase({.Kind = DB_FILE, .Number = 1, .Name = "FILES", .Priority = pair.source_priority});
    cfg.SetMoreParams("");
    target->Register(cfg, pair, tables);
  };
  ASSERT_EQ(env_.Load(), 0) << env_.Errors();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int applied = AppliedOfAllTables();
    RunClean();
    ExpectSame("PARENTS", "ID");
    ExpectSame("CHILDREN", "ID");
    EXPECT_EQ(TargetLines("CHILDREN", "ID"), "10|2|-99999999999999.9999\n");
    EXPECT_EQ(FilesEndingIn(in, ".dat"), 0);
    EXPECT_EQ(FilesEndingIn(in, ".dat.done"), 2);
    EXPECT_EQ(FilesEndingIn(in, ""), 2) << "nothing else is left in the folder";
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(tgt_->InTransit(), 0);
    if (run == 2) {
      EXPECT_EQ(AppliedOfAllTables(), applied) << "a second run applies nothing";
    }
  }
}

// A child whose parent the target never gets (the parent was there before the capture began, and only in the
// source): waiting for the rest of the batch does not let it in, and then the table's foreign-key behaviour decides
// as for any refused row. As an error it stops the pair and the whole batch stays in the source's log; as a
// conflict it is parked and the rest arrives.
TEST_P(TargetSuite, ARowWhoseParentNeverComesIsRefusedAsTheTableSays) {
  struct Case {
    const char* name;
    int32_t fk_behavior;
  };
  for (const Case& c : {Case{"error", FK_ERROR}, Case{"conflict", FK_CONFLICT}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, Generations(c.fk_behavior)));
    Uncaptured("INSERT INTO PARENTS VALUES (5, NULL, 'only in the source')");
    src_->Execute("INSERT INTO CHILDREN VALUES (10, 5, 1)");
    src_->Execute("INSERT INTO PARENTS VALUES (2, NULL, 'two')");
    src_->Execute("INSERT INTO CHILDREN VALUES (11, 2, 2)");
    src_->Execute("UPDATE CHILDREN SET V = 3 WHERE ID = 10");
    Load();
    if (c.fk_behavior == FK_ERROR) {
      EXPECT_EQ(Replicate(), 0);
      EXPECT_EQ(ExitCode.load(), static_cast<unsigned>(EXIT_RUN_FAILED));
      ASSERT_FALSE(env_.Mails().empty());
      EXPECT_NE(env_.Errors().find("Error (id \"FKV\")"), std::string::npos) << env_.Errors();
      EXPECT_EQ(TargetLines("PARENTS", "ID"), "");
      EXPECT_EQ(TargetLines("CHILDREN", "ID"), "");
      // The refusal is the batch's end: every change of the batch is still on its way, none counted as arrived.
      // (The changes of a File target left the source's log in a change file; what becomes of a change file its
      // target refused is the File database's own case.)
      if (std::string(GetParam().name) != "File") {
        EXPECT_EQ(LogCount(), "4");
      }
      EXPECT_EQ(AppliedOfAllTables(), 0);
      EXPECT_EQ(Applied(kChildren).Errors, 1);
    } else {
      RunParking();
      EXPECT_EQ(TargetLines("PARENTS", "ID"), "2|<null>|two\n");
      EXPECT_EQ(TargetValues("CHILDREN", 0, "ID"), "11");
      // The insert is parked, and the update behind it, which the target refuses the same way, too.
      const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
      ASSERT_EQ(parked.size(), 2u);
      EXPECT_EQ(parked[0].op, 'I');
      EXPECT_EQ(parked[0].code, CONFLICT_FK_AS_CONFLICT);
      EXPECT_EQ(parked[1].op, 'U');
      EXPECT_EQ(LogCount(), "0");
      EXPECT_EQ(Applied(kChildren).Conflicts, 2);
      EXPECT_EQ(Applied(kChildren).Inserts, 1);
      EXPECT_EQ(Applied(kParents).Inserts, 1);
    }
  }
}

// The target's commit fails: the run fails and says so, the batch stays in the source's log, nothing of it is in
// the target, and once the target takes commits again the next run delivers it whole and once.
TEST_P(TargetSuite, ARefusedCommitKeepsTheBatchInTheLogAndItArrivesOnceLater) {
  ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, Workload()));
  src_->Execute("INSERT INTO ORDERS VALUES (1, 'a', 1, 'one', NULL)");
  src_->Execute("INSERT INTO ORDERS VALUES (2, 'b', 2, 'two', NULL)");
  src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-01-01 00:00:00', 3)");
  ASSERT_EQ(LogCount(), "3");
  tgt_->BreakCommits();
  Load();
  Replicate();
  tgt_->MendCommits();
  EXPECT_EQ(ExitCode.load(), static_cast<unsigned>(EXIT_RUN_FAILED)) << env_.Errors();
  EXPECT_FALSE(env_.Mails().empty());
  EXPECT_EQ(LogCount(), "3") << env_.Errors();
  EXPECT_EQ(TargetLines("ORDERS", "K1"), "");
  EXPECT_EQ(TargetLines("EVENTS", "HAPPENED"), "");
  EXPECT_EQ(AppliedOfAllTables(), 0);

  ExitCode = 0;
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  ExpectSame("ORDERS", "K1, K2");
  ExpectSame("EVENTS", "HAPPENED");
  EXPECT_EQ(AppliedOfAllTables(), 3);
  EXPECT_EQ(tgt_->InTransit(), 0);
  RunClean();
  EXPECT_EQ(AppliedOfAllTables(), 3);
}

// ---- a run killed between the target's commit and the source's ----

// A real child process (this test program, running the disabled child test) replicates and kills itself right
// after the target's transaction of a chosen commit point has committed, before the source has committed the
// deletion of that batch from its log (or, through files, before the applied file is disposed of). The target
// then holds changes that are still on their way. The next run, in the parent, must converge: every change in the
// target once, nothing parked, nothing left on the way.
constexpr const char* kChildTest = "TargetSuiteChild.DISABLED_ReplicatesUntilKilled";
constexpr int kItems = 1, kParts = 2;

std::vector<SuiteTable> CrashTables() {
  return {{kItems,
           "ITEMS",
           "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30) CHARACTER SET UTF8, QTY INTEGER,"
           " CHANGED TIMESTAMP)",
           {"ID"},
           {"NAME", "QTY", "CHANGED"},
           "CHANGED",
           -1},
          {kParts,
           "PARTS",
           "CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, CHANGED TIMESTAMP,"
           " PRIMARY KEY (P1, P2))",
           {"P1", "P2"},
           {"V", "CHANGED"},
           "CHANGED",
           -1}};
}
// The conflict resolution is what makes a re-applied change converge: an insert that finds its row already
// there becomes an update with the source's current values, an update that finds no row becomes an insert, and
// a delete that finds no row is passed over. A replay must be absorbed under every method, also where the
// source's priority is the lower one: the rows it meets are its own, already arrived.
struct CrashMethod {
  const char* name;
  SuitePair pair;
};
const CrashMethod kCrashMethods[] = {
    {"master-slave", {.method = CRS_MASTER_SLAVE, .commit_count = 2}},
    {"priority, source lower", {.method = CRS_PRIORITY, .source_priority = 1, .target_priority = 2, .commit_count = 2}},
    {"timestamp", {.method = CRS_TIMESTAMP, .commit_count = 2}},
};
const CrashMethod* FindCrashMethod(const std::string& name) {
  for (const CrashMethod& m : kCrashMethods)
    if (name == m.name) return &m;
  return nullptr;
}

// Rows in both databases before the capture triggers exist, so that a key change of one of them is its only
// log row: its re-read finds the row under the new key on every run, and the batches keep their rows.
// Row 6 holds multibyte text and row 7 a NULL, which the replay finds in place and compares.
const char* const kSeeded[] = {
    "INSERT INTO ITEMS VALUES (6, 'sechs \xE2\x82\xAC\xC3\xA9', 60, TIMESTAMP '2024-01-01 00:00:00')",
    "INSERT INTO ITEMS VALUES (7, NULL, 70, TIMESTAMP '2024-01-01 00:00:00')",
    "INSERT INTO ITEMS VALUES (8, 'eight', 80, TIMESTAMP '2024-01-01 00:00:00')",
    "INSERT INTO PARTS VALUES (3, 'x', 900, TIMESTAMP '2024-01-01 00:00:00')",
};

// More changes than one batch holds, of every kind, so that the batch re-applied after the kill holds inserts,
// updates and deletes whatever commit point the kill comes at. Each batch that a kill leaves on its way ends
// with a key-changing update (of the single key, with and without data, and of one part of the composite key):
// its replay finds the old key gone from the target and the new one there already. (The inserts of keys deleted
// later are dropped by the re-read and hold no place in a batch.)
// Every change moves the row's time field on (the time-based method compares it), except the key change of 7,
// which leaves the data alone.
const char* const kCrashWorkload[] = {
    "INSERT INTO ITEMS VALUES (1, 'one', 10, TIMESTAMP '2024-01-01 00:00:01')",
    "INSERT INTO ITEMS VALUES (2, 'two', 20, TIMESTAMP '2024-01-01 00:00:02')",
    "UPDATE ITEMS SET ID = 16, QTY = 61, CHANGED = TIMESTAMP '2024-01-01 00:00:03' WHERE ID = 6",  // commit point 1
    "INSERT INTO PARTS VALUES (1, 'a', 100, TIMESTAMP '2024-01-01 00:00:04')",
    "INSERT INTO ITEMS VALUES (3, 'three', 30, TIMESTAMP '2024-01-01 00:00:05')",
    "UPDATE ITEMS SET QTY = 21, CHANGED = TIMESTAMP '2024-01-01 00:00:06' WHERE ID = 2",
    "UPDATE PARTS SET P2 = 'y', CHANGED = TIMESTAMP '2024-01-01 00:00:07' WHERE P1 = 3 AND P2 = 'x'",  // point 3
    "DELETE FROM ITEMS WHERE ID = 1",
    "INSERT INTO PARTS VALUES (1, 'b', 200, TIMESTAMP '2024-01-01 00:00:09')",
    "UPDATE PARTS SET V = 101, CHANGED = TIMESTAMP '2024-01-01 00:00:10' WHERE P1 = 1 AND P2 = 'a'",
    "INSERT INTO ITEMS VALUES (4, 'four', 40, TIMESTAMP '2024-01-01 00:00:11')",
    "UPDATE ITEMS SET ID = 17 WHERE ID = 7",  // commit point 5
    "DELETE FROM PARTS WHERE P2 = 'b'",
    "UPDATE ITEMS SET NAME = 'THREE', CHANGED = TIMESTAMP '2024-01-01 00:00:14' WHERE ID = 3",
    "INSERT INTO ITEMS VALUES (5, 'five', 50, TIMESTAMP '2024-01-01 00:00:15')",
    "UPDATE ITEMS SET QTY = 41, CHANGED = TIMESTAMP '2024-01-01 00:00:16' WHERE ID = 4",
    "INSERT INTO PARTS VALUES (2, 'c', 300, TIMESTAMP '2024-01-01 00:00:17')",
    "DELETE FROM ITEMS WHERE ID = 5",
    "UPDATE PARTS SET V = 301, CHANGED = TIMESTAMP '2024-01-01 00:00:19' WHERE P1 = 2",
};

struct CrashCase {
  int kill_at;           // the target commit after which the child dies
  const char* replayed;  // the key-changing update of the killed batch: its new key is in the target already
  const char* log_row;   // that change's row in REPL$LOG, where the target reads the log itself
  const char* table;     // where the new key is
  std::vector<std::string> new_key;  // the new key's values, in the table's key columns
};

const CrashCase kCrashCases[] = {
    {1, "ID 6 to 16", "RELATIONNO = 1 AND OLDKEY = '6' AND NEWKEY = '16'", "ITEMS", {"16"}},
    {3, "P2 x to y", "RELATIONNO = 2 AND OLDKEY = '3;x' AND NEWKEY = '3;y'", "PARTS", {"3", "y"}},
    {5, "ID 7 to 17", "RELATIONNO = 1 AND OLDKEY = '7' AND NEWKEY = '17'", "ITEMS", {"17"}},
};

// Loads the crash pair from the source in `folder` into the target.
int LoadCrashPair(RunEnvironment& env, ReplicationTarget& target, const std::string& folder, const SuitePair& pair) {
  const std::vector<SuiteTable> tables = CrashTables();
  target.SetFields(env.Script(), tables);
  const std::string source = folder + "/source.fdb";
  ReplicationTarget* t = &target;
  env.Script().load = [source, tables, t, pair](ScriptedConfiguration& cfg) {
    RegisterFirebirdFile(1, source, "SRC", pair.source_priority);
    t->Register(cfg, pair, tables);
  };
  return env.Load();
}

// Run by the parent only (through the environment); skipped in a normal test run.
TEST(TargetSuiteChild, DISABLED_ReplicatesUntilKilled) {
  const char* kind_name = getenv("YORV_SUITE_TARGET");
  const char* folder = getenv("YORV_SUITE_FOLDER");
  const char* kill_at = getenv("YORV_SUITE_KILL_AT");
  const char* method_name = getenv("YORV_SUITE_METHOD");
  if (!kind_name || !folder || !kill_at || !method_name) GTEST_SKIP() << "run by the crash case as its child";
  const CrashMethod* method = FindCrashMethod(method_name);
  ASSERT_NE(method, nullptr) << method_name;
  const TargetKind* kind = FindKind(kind_name);
  ASSERT_NE(kind, nullptr) << kind_name;
  RunEnvironment env;
  std::unique_ptr<ReplicationTarget> target = kind->make();
  target->Reopen(folder);
  LoadFBClient();
  target->ArmCrash(std::string(folder) + "/source.fdb", {KillAt::kTargetCommit, atoi(kill_at)});
  ASSERT_EQ(LoadCrashPair(env, *target, folder, method->pair), 0) << env.Errors();
  Replicate();
  // Reaching this line means the run ended before the chosen commit: the parent reports it.
  const int commits = target->DisarmCrash();
  ADD_FAILURE() << "the run ended after " << commits << " target commits\n" << env.Errors();
}

TEST_P(TargetSuite, KilledBetweenTargetAndSourceCommitConvergesOnTheNextRun) {
  const FirebirdRoot* root = UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0) << "cannot find this test program";
  for (const CrashMethod& method : kCrashMethods)
  for (const CrashCase& c : kCrashCases) {
    SCOPED_TRACE(std::string(method.name) + ", kill after target commit " + std::to_string(c.kill_at) + ", " +
                 c.replayed);
    ASSERT_NO_FATAL_FAILURE(Make(method.pair, CrashTables()));
    for (size_t i = 0; i < tables_.size(); ++i) StopCapture(i);
    for (const char* sql : kSeeded) {
      src_->Execute(sql);
      tgt_->Execute(sql);
    }
    for (size_t i = 0; i < tables_.size(); ++i) Capture(i);
    for (const char* sql : kCrashWorkload) src_->Execute(sql);
    ASSERT_EQ(LogCount(), std::to_string(std::size(kCrashWorkload)));

    ProcessOptions options;
    options.env = root->Environment();
    options.env["YORV_SUITE_TARGET"] = GetParam().name;
    options.env["YORV_SUITE_FOLDER"] = folder_;
    options.env["YORV_SUITE_KILL_AT"] = std::to_string(c.kill_at);
    options.env["YORV_SUITE_METHOD"] = method.name;
    options.timeout = std::chrono::seconds(120);
    ProcessResult child =
        RunProcess({self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
    // Fresh attachments after the child: one made before the child's writes went on reading what it had seen.
    const std::string source = src_->Path();
    src_.reset();
    src_ = std::make_unique<FbSession>(source, 3, false);
    tgt_->Reopen(folder_);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
    EXPECT_NE(child.err.find(KilledMark({KillAt::kTargetCommit, c.kill_at})), std::string::npos) << child.err;

    // The target got ahead of the source: it holds the killed batch, which is still on its way.
    const int left = std::stoi(LogCount());
    EXPECT_GT(left + tgt_->InTransit(), 0);
    if (c.kill_at > 1) {
      EXPECT_LT(left, static_cast<int>(std::size(kCrashWorkload)));
    }
    EXPECT_GT(tgt_->Rows("ITEMS", "ID").size() + tgt_->Rows("PARTS", "P1, P2").size(), std::size(kSeeded));
    // The key change of the killed batch reached the target.
    int found = 0;
    for (const TargetRow& row : tgt_->Rows(c.table, c.table == std::string("ITEMS") ? "ID" : "P1, P2")) {
      bool same = true;
      for (size_t k = 0; k < c.new_key.size(); ++k) same = same && row[k] == c.new_key[k];
      found += same;
    }
    EXPECT_EQ(found, 1) << c.replayed;
    // Where the target reads the source's log itself, that change's log row waits to be replayed.
    if (tgt_->InTransit() == 0) {
      EXPECT_EQ(src_->QueryText(std::string("SELECT COUNT(*) FROM REPL$LOG WHERE ") + c.log_row), "1") << c.replayed;
    }
    EXPECT_FALSE(Lines(tgt_->Rows("ITEMS", "ID")) == Lines(tgt_->AsStored("ITEMS", SourceRows("ITEMS", "ID"))) &&
                 Lines(tgt_->Rows("PARTS", "P1, P2")) == Lines(tgt_->AsStored("PARTS", SourceRows("PARTS", "P1, P2"))))
        << "the kill came after the run had finished";

    // The next run, in this process, re-applies the killed batch over what the target has already.
    ASSERT_EQ(LoadCrashPair(env_, *tgt_, folder_, method.pair), 0) << env_.Errors();
    RunClean();
    ExpectSame("ITEMS", "ID");
    ExpectSame("PARTS", "P1, P2");
    // Every change applied: nothing is left on the way, and nothing is parked.
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(tgt_->InTransit(), 0);
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(Applied(kItems).Errors + Applied(kParts).Errors, 0);

    // A further run finds nothing to do.
    RunClean();
    ExpectSame("ITEMS", "ID");
  }
}

// The replay's comparison passes over blobs: a change of a row with a blob that the target holds already (as
// after a batch applied again) cannot be told from a real conflict, so under a method that refuses the change (a
// source of lower priority) it is parked. The DBA finds the change parked with the method's message, counted as
// a conflict and mailed, and the target's row as the change left it.
TEST_P(TargetSuite, AReplayedChangeOfABlobRowIsParkedUnderALowerPriority) {
  ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_PRIORITY, .source_priority = 1, .target_priority = 2}, {Docs()}));
  Uncaptured("INSERT INTO DOCS VALUES ('abcd', 'the body')");
  tgt_->Execute("INSERT INTO DOCS VALUES ('abcd', 'the body')");
  src_->Execute("UPDATE DOCS SET CODE = 'wxyz' WHERE CODE = 'abcd'");
  tgt_->Execute("UPDATE DOCS SET CODE = 'wxyz' WHERE CODE = 'abcd'");  // the change arrived before
  Load();
  const size_t mails = env_.Mails().size();
  RunParking();
  EXPECT_EQ(LogCount(), "0");
  ExpectSame("DOCS", "CODE");
  const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(parked[0].op, 'U');
  EXPECT_EQ(parked[0].code, CONFLICT_TARGET_PRIORITY);
  EXPECT_EQ(parked[0].message, "Failed: Target database priority is too low");
  EXPECT_EQ(Applied(kDocs).Conflicts, 1);
  EXPECT_EQ(Applied(kDocs).Updates, 0);
  EXPECT_GT(env_.Mails().size(), mails);
}

// Parents whose keys change, with two kinds of children: lines, whose key holds their parent's key, and items,
// which name their parent outside their key. In the source both foreign keys cascade a parent's key change and
// its delete to the children, so the source's log holds the parent's change and then each child's; the target's
// foreign keys cascade as well, or not at all (as Oracle's, and PostgreSQL's and MariaDB's by default). A parent
// that a backlog inserts and changes again is gone from its key when its row is read, so the rows that moved
// children to it arrive as key moves alone. Every sequence must leave the target as the source under each
// conflict method, in one run, with nothing parked, and a second run must apply nothing.
constexpr int32_t kKeyParents = 1, kLines = 2, kParentItems = 3, kStamped = 4;

std::vector<SuiteTable> KeyFamilies() {
  return {{kKeyParents,
           "PARENTS",
           "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(8) CHARACTER SET UTF8, "
           "CHANGED TIMESTAMP)",
           {"ID"},
           {"NAME", "CHANGED"},
           "CHANGED",
           -1},
          {kLines,
           "LINES",
           "CREATE TABLE LINES (PID INTEGER NOT NULL, LN INTEGER NOT NULL, AMOUNT NUMERIC(18,4), CHANGED TIMESTAMP, "
           "PRIMARY KEY (PID, LN))",
           {"PID", "LN"},
           {"AMOUNT", "CHANGED"},
           "CHANGED",
           -1},
          {kParentItems,
           "ITEMS",
           "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER, NOTE VARCHAR(8) CHARACTER SET UTF8, "
           "CHANGED TIMESTAMP)",
           {"ID"},
           {"PARENT", "NOTE", "CHANGED"},
           "CHANGED",
           -1},
          {kStamped,
           "STAMPED",
           "CREATE TABLE STAMPED (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, CHANGED TIMESTAMP)",
           {"ID"},
           {"V", "CHANGED"},
           "CHANGED",
           -1}};
}

// The foreign keys of the lines and the items, with the clause that says how they cascade.
std::vector<std::string> FamilyForeignKeys(const std::string& cascade) {
  return {"ALTER TABLE LINES ADD CONSTRAINT LINES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID)" + cascade,
          "ALTER TABLE ITEMS ADD CONSTRAINT ITEMS_PARENT FOREIGN KEY (PARENT) REFERENCES PARENTS (ID)" + cascade};
}

// "@T" in a statement: a text at the columns' limit of eight characters (FamilyText).
#define KF_TEXT "@T"
#define KF_TIME(m) "TIMESTAMP '2025-03-01 01:" m ":00'"

const char* const kFamiliesBefore[] = {
    "INSERT INTO PARENTS VALUES (386, " KF_TEXT ", " KF_TIME("00") ")",
    "INSERT INTO PARENTS VALUES (387, 'p387', " KF_TIME("00") ")",
    "INSERT INTO PARENTS VALUES (388, 'p388', " KF_TIME("00") ")",
    "INSERT INTO PARENTS VALUES (389, 'p389', " KF_TIME("00") ")",
    "INSERT INTO PARENTS VALUES (391, " KF_TEXT ", " KF_TIME("00") ")",
    "INSERT INTO PARENTS VALUES (393, 'p393', " KF_TIME("00") ")",
    "INSERT INTO LINES VALUES (386, 9, 12345678901234.5678, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (387, 9, -99999999999999.9999, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (388, 9, 1, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (389, 1, 2, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (391, 1, 0.0001, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (391, 2, 99999999999999.9999, " KF_TIME("01") ")",
    "INSERT INTO LINES VALUES (393, 1, 3, " KF_TIME("01") ")",
    "INSERT INTO ITEMS VALUES (31, 389, " KF_TEXT ", " KF_TIME("01") ")",
    "INSERT INTO ITEMS VALUES (32, 391, 'i32', " KF_TIME("01") ")",
    "INSERT INTO ITEMS VALUES (33, 393, 'i33', " KF_TIME("01") ")",
    "INSERT INTO STAMPED VALUES (17, 1, TIMESTAMP '2025-03-01 00:05:00')",
    "INSERT INTO STAMPED VALUES (20, 1, TIMESTAMP '2025-03-01 00:05:00')",
};

const char* const kFamiliesBacklog[] = {
    // A line moved to a new parent under a new key, the parent renamed: the line's move finds neither key in the
    // source.
    "INSERT INTO PARENTS VALUES (458, 'p458', " KF_TIME("10") ")",
    "UPDATE LINES SET PID = 458, LN = 12, CHANGED = " KF_TIME("11") " WHERE PID = 386 AND LN = 9",
    "UPDATE PARENTS SET ID = 208, CHANGED = " KF_TIME("12") " WHERE ID = 458",
    // The same, the new parent deleted with its line.
    "INSERT INTO PARENTS VALUES (459, 'p459', " KF_TIME("13") ")",
    "UPDATE LINES SET PID = 459, LN = 12, CHANGED = " KF_TIME("14") " WHERE PID = 387 AND LN = 9",
    "DELETE FROM PARENTS WHERE ID = 459",
    // The same, the new parent renamed twice in one transaction.
    "INSERT INTO PARENTS VALUES (460, 'p460', " KF_TIME("15") ")",
    "UPDATE LINES SET PID = 460, LN = 12, CHANGED = " KF_TIME("16") " WHERE PID = 388 AND LN = 9",
    "EXECUTE BLOCK AS BEGIN UPDATE PARENTS SET ID = 209, CHANGED = " KF_TIME("17") " WHERE ID = 460; "
    "UPDATE PARENTS SET ID = 210, CHANGED = " KF_TIME("18") " WHERE ID = 209; END",
    // A line and an item moved to a new parent and back, the new parent deleted.
    "INSERT INTO PARENTS VALUES (461, 'p461', " KF_TIME("19") ")",
    "UPDATE LINES SET PID = 461, CHANGED = " KF_TIME("20") " WHERE PID = 389",
    "UPDATE ITEMS SET PARENT = 461, CHANGED = " KF_TIME("21") " WHERE ID = 31",
    "UPDATE LINES SET PID = 389, CHANGED = " KF_TIME("22") " WHERE PID = 461",
    "UPDATE ITEMS SET PARENT = 389, CHANGED = " KF_TIME("23") " WHERE ID = 31",
    "DELETE FROM PARENTS WHERE ID = 461",
    // A parent's key changed under its lines and its item: the source cascades it to them.
    "UPDATE PARENTS SET ID = 392, CHANGED = " KF_TIME("24") " WHERE ID = 391",
    // A parent's key changed twice, its line and item following.
    "UPDATE PARENTS SET ID = 394, CHANGED = " KF_TIME("25") " WHERE ID = 393",
    "UPDATE PARENTS SET ID = 395, CHANGED = " KF_TIME("26") " WHERE ID = 394",
    // A key chain: the row's first update re-reads the row that takes its key later, then the key moves on twice.
    "EXECUTE BLOCK AS BEGIN UPDATE STAMPED SET V = 2, CHANGED = TIMESTAMP '2025-03-01 00:06:00' WHERE ID = 17; "
    "UPDATE STAMPED SET ID = 14, CHANGED = TIMESTAMP '2025-03-01 00:07:00' WHERE ID = 17; "
    "UPDATE STAMPED SET ID = 11, CHANGED = TIMESTAMP '2025-03-01 00:08:00' WHERE ID = 14; END",
    "INSERT INTO STAMPED VALUES (13, 3, TIMESTAMP '2025-03-01 00:10:00')",
    "UPDATE STAMPED SET ID = 17, CHANGED = TIMESTAMP '2025-03-01 00:13:00' WHERE ID = 13",
    // A key change whose old key a later row takes: the row's first update re-reads that later row, which is then
    // newer than the key change under the old key.
    "EXECUTE BLOCK AS BEGIN UPDATE STAMPED SET V = 5, CHANGED = TIMESTAMP '2025-03-01 00:20:00' WHERE ID = 20; "
    "UPDATE STAMPED SET ID = 21, CHANGED = TIMESTAMP '2025-03-01 00:21:00' WHERE ID = 20; "
    "INSERT INTO STAMPED VALUES (20, 6, TIMESTAMP '2025-03-01 00:22:00'); END",
};

// Eight characters of one to four bytes each. The SQLite and PostgreSQL ODBC drivers report a text column's size
// as that many bytes (PostgreSQL's by our own process's locale), and our ODBC driver refuses a longer value itself:
// there the text stays within those bytes, until the parameters are sized by what a value needs.
std::string WithFamilyText(const std::string& sql, const std::string& kind) {
  const std::string text = kind == "PostgreSQL" || kind == "SQLite" ? "'abcdefgh'"
                                                : "'a\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E"
                                                  "a\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E'";
  const size_t at = sql.find("@T");
  return at == std::string::npos ? sql : sql.substr(0, at) + text + sql.substr(at + 2);
}

TEST_P(TargetSuite, KeyChangesOfParentsAndChildrenEndAsTheSourceWhateverTheTargetsForeignKeyCascades) {
  struct Method {
    const char* name;
    SuitePair pair;
  };
  const Method methods[] = {
      {"master-slave", {.method = CRS_MASTER_SLAVE, .commit_count = 0}},
      {"priority", {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}},
      {"timestamp", {.method = CRS_TIMESTAMP, .commit_count = 0}},
  };
  struct Cascade {
    const char* name;
    const char* clause;
  };
  // The target's foreign keys as the source's, under one method (Oracle's foreign keys have no ON UPDATE), and
  // not cascading at all, under each.
  std::vector<std::pair<const Method*, Cascade>> cases;
  if (std::string(GetParam().name) != "Oracle")
    cases.push_back({&methods[0], {"the target's foreign keys cascade", " ON UPDATE CASCADE ON DELETE CASCADE"}});
  for (const Method& method : methods) cases.push_back({&method, {"the target's foreign keys do not cascade", ""}});
  for (const auto& [method, cascade] : cases) {
      SCOPED_TRACE(std::string(method->name) + ", " + cascade.name);
      ASSERT_NO_FATAL_FAILURE(Make(method->pair, KeyFamilies()));
      for (const std::string& sql : FamilyForeignKeys(" ON UPDATE CASCADE ON DELETE CASCADE")) src_->Execute(sql);
      for (const std::string& sql : FamilyForeignKeys(cascade.clause)) tgt_->Execute(sql);
      for (const char* sql : kFamiliesBefore) src_->Execute(WithFamilyText(sql, GetParam().name));
      Load();
      RunClean();
      for (const char* table : {"PARENTS", "ITEMS", "STAMPED"}) ExpectSame(table, "ID");
      ExpectSame("LINES", "PID, LN");

      for (const char* sql : kFamiliesBacklog) src_->Execute(WithFamilyText(sql, GetParam().name));
      ASSERT_EQ(SourceRows("STAMPED", "ID").size(), 4u);
      RunClean();
      for (const char* table : {"PARENTS", "ITEMS", "STAMPED"}) ExpectSame(table, "ID");
      ExpectSame("LINES", "PID, LN");
      EXPECT_EQ(LogCount(), "0");
      EXPECT_TRUE(tgt_->Parked(*src_).empty());
      EXPECT_EQ(tgt_->InTransit(), 0);
      // Applied once: a later run finds nothing to do.
      const int applied = AppliedOfAllTables();
      RunClean();
      EXPECT_EQ(AppliedOfAllTables(), applied);
      ExpectSame("LINES", "PID, LN");
    }
}

// A parent's key change into a target whose foreign key cascades deletes and not key changes: the target refuses
// the parent's update while notes point at the old key, so the row is copied under its new key and its old key is
// to go after the batch. That delete is none of the source's: where notes still point at the old key then (a notes
// table the pair does not carry, a note only the target holds), the target's cascade would delete them (or its SET
// NULL take their parent from them). The old row stays, and the table's foreign-key behaviour reports it, naming
// the notes' table; the copy under the new key is what the target received (an insert). Where every note moved
// with its parent, the old key goes.
constexpr int32_t kNotedParents = 1, kNotes = 2;

std::vector<SuiteTable> NotedParents(int32_t fk_behavior) {
  return {{kNotedParents,
           "PARENTS",
           "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(8) CHARACTER SET UTF8)",
           {"ID"},
           {"NAME"},
           "",
           fk_behavior},
          {kNotes,
           "NOTES",
           "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, PID INTEGER)",
           {"ID"},
           {"PID"},
           "",
           fk_behavior}};
}

TEST_P(TargetSuite, AKeyChangeNeverLetsTheTargetsCascadeDeleteRowsTheSourceKeeps) {
  const std::string kind = GetParam().name;
  struct Case {
    const char* name;
    bool notes_replicated;
    bool target_note;  // the target holds a note 200 -> 1 of its own
    int32_t fk_behavior;
    // What the target holds afterwards, and what the pair counted for the parents.
    const char* parents;
    const char* notes;
    int inserts, updates, deletes, conflicts;
    // What the target's foreign key does with the notes of a deleted parent.
    const char* target_rule = " ON DELETE CASCADE";
  };
  const Case cases[] = {
      {"notes not replicated, error", false, false, FK_ERROR, "1|one\n", "100|1\n", 0, 0, 0, 0},
      {"notes not replicated, conflict", false, false, FK_CONFLICT, "1|one\n2|one\n", "100|1\n", 1, 0, 0, 1},
      {"a note only the target holds, error", true, true, FK_ERROR, "1|one\n", "100|1\n200|1\n", 0, 0, 0, 0},
      {"a note only the target holds, conflict", true, true, FK_CONFLICT, "1|one\n2|one\n", "100|2\n200|1\n", 1, 0,
       0, 1},
      {"a note only the target holds, ignore", true, true, FK_IGNORE, "1|one\n2|one\n", "100|2\n200|1\n", 1, 0, 0,
       0},
      {"every note moves with its parent", true, false, FK_CONFLICT, "2|one\n", "100|2\n", 0, 1, 0, 0},
      {"a note only the target holds, its key sets NULL", true, true, FK_CONFLICT, "1|one\n2|one\n",
       "100|2\n200|1\n", 1, 0, 0, 1, " ON DELETE SET NULL"},
  };
  // The notes' table as the target names it: qualified by its owner or schema where the target has them.
  const std::regex notes_key("NOTES_PARENT on table ([A-Za-z_]+\\.)?NOTES", std::regex::icase);
  const std::regex notes_table("on table ([A-Za-z_]+\\.)?NOTES", std::regex::icase);
  const auto names = [](const std::string& text, const std::regex& what) { return std::regex_search(text, what); };
  const auto run_case = [&](const Case& c) {
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, NotedParents(c.fk_behavior)));
    src_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                  "ON UPDATE CASCADE ON DELETE CASCADE");
    tgt_->Execute(std::string("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS "
                              "(ID)") +
                  c.target_rule);
    if (!c.notes_replicated) StopCapture(1);
    src_->Execute("INSERT INTO PARENTS VALUES (1, 'one')");
    src_->Execute("INSERT INTO NOTES VALUES (100, 1)");
    Load();
    // Both sides hold the parent and its note (the note copied by the pair where it carries it, else made there
    // as the source's was).
    ASSERT_NO_FATAL_FAILURE(RunClean());
    if (!c.notes_replicated) tgt_->Execute("INSERT INTO NOTES VALUES (100, 1)");
    ASSERT_EQ(TargetLines("PARENTS", "ID"), "1|one\n");
    ASSERT_EQ(TargetLines("NOTES", "ID"), "100|1\n");
    if (c.target_note) tgt_->Execute("INSERT INTO NOTES VALUES (200, 1)");
    const TStatistics before = Applied(kNotedParents);

    src_->Execute("UPDATE PARENTS SET ID = 2 WHERE ID = 1");
    ASSERT_EQ(SourceRows("NOTES", "ID"), (std::vector<TargetRow>{{"100", "2"}}));
    const size_t mails = env_.Mails().size();
    if (c.fk_behavior == FK_ERROR) {
      EXPECT_EQ(Replicate(), 0);
      EXPECT_EQ(ExitCode.load(), static_cast<unsigned>(EXIT_RUN_FAILED));
      EXPECT_NE(env_.Errors().find("Error (id \"FKV\")"), std::string::npos) << env_.Errors();
      EXPECT_TRUE(names(env_.Errors(), notes_table)) << env_.Errors();
      EXPECT_GT(env_.Mails().size(), mails);
      if (kind != "File") {
        EXPECT_NE(LogCount(), "0");
      }
    } else {
      RunParking();
      EXPECT_EQ(LogCount(), "0");
    }
    EXPECT_EQ(TargetLines("PARENTS", "ID"), c.parents);
    EXPECT_EQ(TargetLines("NOTES", "ID"), c.notes);
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (c.conflicts) {
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0].op, 'D');
      EXPECT_EQ(parked[0].code, CONFLICT_FK_AS_CONFLICT);
      EXPECT_TRUE(names(parked[0].message, tgt_->NamesViolatedConstraints() ? notes_key : notes_table))
          << parked[0].message;
    } else {
      EXPECT_TRUE(parked.empty());
    }
    if (c.fk_behavior == FK_IGNORE) {
      EXPECT_TRUE(names(env_.Log().All(), std::regex("on table ([A-Za-z_]+\\.)?NOTES violation\\. Ignored",
                                                     std::regex::icase)))
          << env_.Errors();
    }
    const TStatistics after = Applied(kNotedParents);
    EXPECT_EQ(after.Inserts - before.Inserts, c.inserts);
    EXPECT_EQ(after.Updates - before.Updates, c.updates);
    EXPECT_EQ(after.Deletes - before.Deletes, c.deletes);
    EXPECT_EQ(after.Conflicts - before.Conflicts, c.conflicts);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run_case(c);
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }
}

// A statement the target refuses right after the target's foreign keys were read from its catalog (the first
// delete of a key change's old key in a table, here refused by a note only the target holds, whose foreign key
// refuses the delete) is undone alone: the rows the batch applied before it (a new parent, the copy under the new
// key) stay, and the refused delete is parked. PostgreSQL's driver leaves the statement after its foreign-key
// listing without the savepoint that undoes a failed statement alone, and the whole transaction went with it.
TEST_P(TargetSuite, AStatementRefusedRightAfterTheForeignKeysAreReadUndoesOnlyItself) {
  ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, NotedParents(FK_CONFLICT)));
  src_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                "ON UPDATE CASCADE ON DELETE CASCADE");
  tgt_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID)");
  src_->Execute("INSERT INTO PARENTS VALUES (1, 'one')");
  Load();
  RunClean();
  tgt_->Execute("INSERT INTO NOTES VALUES (200, 1)");
  src_->Execute("INSERT INTO PARENTS VALUES (5, 'five')");
  src_->Execute("UPDATE PARENTS SET ID = 2 WHERE ID = 1");
  RunParking();
  EXPECT_EQ(TargetLines("PARENTS", "ID"), "1|one\n2|one\n5|five\n");
  EXPECT_EQ(TargetLines("NOTES", "ID"), "200|1\n") << "the target's own note";
  EXPECT_EQ(LogCount(), "0");
  const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
  ASSERT_EQ(parked.size(), 1u) << env_.Errors();
  EXPECT_EQ(parked[0].op, 'D');
  EXPECT_EQ(parked[0].code, CONFLICT_FK_AS_CONFLICT);
}

// A parent's key change waits for its note (the target's foreign key cascades deletes, not key changes), and the
// source's later delete of the old key waits behind it; meanwhile a new parent took that key, and the note moved
// onto it, off it before its delete, and back onto the parent made again. The note arrives with its re-read
// values ahead of the waiting delete, on the key that the target's cascade deletes it with: the delete must not
// take it, and the target ends as the source.
TEST_P(TargetSuite, ADeleteWaitingWhileItsKeyIsMadeAgainNeverLetsTheTargetsCascadeDeleteRowsTheSourceKeeps) {
  struct Case {
    const char* name;
    SuitePair pair;
    int32_t fk_behavior;
  };
  const Case cases[] = {
      {"master-slave, error", {.method = CRS_MASTER_SLAVE, .commit_count = 0}, FK_ERROR},
      {"master-slave, conflict", {.method = CRS_MASTER_SLAVE, .commit_count = 0}, FK_CONFLICT},
      {"priority, conflict",
       {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0},
       FK_CONFLICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.pair, NotedParents(c.fk_behavior)));
    src_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                  "ON UPDATE CASCADE ON DELETE CASCADE");
    tgt_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                  "ON DELETE CASCADE");
    src_->Execute("INSERT INTO PARENTS VALUES (1, 'one')");
    src_->Execute("INSERT INTO NOTES VALUES (100, 1)");
    Load();
    ASSERT_NO_FATAL_FAILURE(RunClean());
    ASSERT_EQ(TargetLines("NOTES", "ID"), "100|1\n");
    for (const char* sql : {"UPDATE PARENTS SET ID = 2 WHERE ID = 1", "INSERT INTO PARENTS VALUES (1, 'new')",
                            "UPDATE NOTES SET PID = 1 WHERE ID = 100", "UPDATE NOTES SET PID = 2 WHERE ID = 100",
                            "DELETE FROM PARENTS WHERE ID = 1", "INSERT INTO PARENTS VALUES (1, 'again')",
                            "UPDATE NOTES SET PID = 1 WHERE ID = 100"})
      src_->Execute(sql);
    RunClean();
    EXPECT_EQ(TargetLines("PARENTS", "ID"), "1|again\n2|one\n");
    EXPECT_EQ(TargetLines("NOTES", "ID"), "100|1\n");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
  }
}

// A user's delete waits behind an earlier change of its key (re-read, that change carries the login of the user
// made again under the key, which another user still holds in the target until a later change frees it), the user
// is made again under the key, and a note of the source's moves onto it. The note comes after the delete: it waits
// behind it, so the delete does in the target what the source's did, and the target's foreign key takes (or
// empties) the note that only the target holds on the deleted user, while the source's note lands on the user
// made again. Under every method, in one backlog and in a batch of its own.
TEST_P(TargetSuite, ADeleteWaitingBehindAnEarlierChangeOfItsKeyTakesTheTargetsOwnNotesAndKeepsTheSources) {
  constexpr int32_t kUsers = 1, kNotes = 2;
  // 1 to 4 bytes a character, at the columns' limits.
  const std::string ann = std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + "ann";
  const std::string bob = "b\xC3\xB6rje\xE2\x82\xAC";
  const std::string body = "\xF0\x9F\x98\x80\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x81";
  struct Case {
    const char* name;
    SuitePair pair;
    const char* target_rule;
    const char* own_note_user;  // the user of the target's own note afterwards; nullptr when the note is gone
    bool other_changes_first;   // the changes come in the batch of other rows
  };
  const Case cases[] = {
      {"master-slave, the note deleted with its user", {.method = CRS_MASTER_SLAVE, .commit_count = 0},
       " ON DELETE CASCADE", nullptr, false},
      {"master-slave, the note emptied with its user", {.method = CRS_MASTER_SLAVE, .commit_count = 0},
       " ON DELETE SET NULL", "<null>", false},
      {"master-slave, commit points, the note deleted with its user", {.method = CRS_MASTER_SLAVE, .commit_count = 2},
       " ON DELETE CASCADE", nullptr, true},
      {"priority, the note deleted with its user",
       {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}, " ON DELETE CASCADE",
       nullptr, false},
      {"timestamp, the note deleted with its user", {.method = CRS_TIMESTAMP, .commit_count = 0},
       " ON DELETE CASCADE", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SuiteTable> tables = {
        {kUsers,
         "USERS",
         "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
         "CHANGED TIMESTAMP, CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
         {"ID"},
         {"LOGIN", "CHANGED"},
         "CHANGED",
         FK_CONFLICT},
        {kNotes,
         "NOTES",
         "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, UID INTEGER, BODY VARCHAR(4) CHARACTER SET UTF8, "
         "CHANGED TIMESTAMP)",
         {"ID"},
         {"UID", "BODY", "CHANGED"},
         "CHANGED",
         FK_CONFLICT}};
    ASSERT_NO_FATAL_FAILURE(Make(c.pair, tables));
    const std::string fk = "ALTER TABLE NOTES ADD CONSTRAINT NOTES_USER FOREIGN KEY (UID) REFERENCES USERS (ID)";
    src_->Execute(fk + " ON UPDATE CASCADE ON DELETE CASCADE");
    tgt_->Execute(fk + c.target_rule);
    src_->Execute("INSERT INTO USERS VALUES (1, '" + ann + "', TIMESTAMP '2025-02-01 00:00:00')");
    src_->Execute("INSERT INTO USERS VALUES (2, '" + bob + "', TIMESTAMP '2025-02-01 00:00:00')");
    src_->Execute("INSERT INTO NOTES VALUES (11, 2, '" + body + "', TIMESTAMP '2025-02-01 00:00:00')");
    Load();
    RunClean();
    tgt_->Execute("INSERT INTO NOTES VALUES (100, 1, '" + body + "', NULL)");
    if (c.other_changes_first)
      for (int id = 12; id < 15; ++id)
        src_->Execute("INSERT INTO NOTES VALUES (" + std::to_string(id) + ", 2, 'x', TIMESTAMP '2025-02-01 00:00:00')");
    const std::vector<std::string> changes = {
        "UPDATE USERS SET LOGIN = 'tmp', CHANGED = TIMESTAMP '2025-02-01 00:00:01' WHERE ID = 1",
        "UPDATE USERS SET LOGIN = 'cy', CHANGED = TIMESTAMP '2025-02-01 00:00:02' WHERE ID = 2",
        "DELETE FROM USERS WHERE ID = 1",
        "INSERT INTO USERS VALUES (1, '" + bob + "', TIMESTAMP '2025-02-01 00:00:03')",
        "UPDATE NOTES SET UID = 1, CHANGED = TIMESTAMP '2025-02-01 00:00:04' WHERE ID = 11"};
    for (const std::string& sql : changes) src_->Execute(sql);
    Load();
    RunClean();
    ExpectSame("USERS", "ID");
    // The notes by their key, user and body: the source's, then the target's own.
    std::string ids = "11", users = "1", bodies = body;
    if (c.other_changes_first) ids += ",12,13,14", users += ",2,2,2", bodies += ",x,x,x";
    if (c.own_note_user) ids += ",100", users += std::string(",") + c.own_note_user, bodies += "," + body;
    EXPECT_EQ(TargetValues("NOTES", 0, "ID"), ids);
    EXPECT_EQ(TargetValues("NOTES", 1, "ID"), users);
    EXPECT_EQ(TargetValues("NOTES", 2, "ID"), bodies);
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty()) << env_.Errors();
    EXPECT_EQ(Applied(kUsers).Conflicts + Applied(kNotes).Conflicts, 0);
  }
}

// The same parent's key change replayed onto a target that holds both keys (as after a kill between the target's
// commit and the source's, or a row the target made itself): the change lands on the new key's row, and the row it
// leaves under the old key would go next. Rows still point at the old key there (a note the pair does not carry,
// or one only the target holds) and the target's foreign key deletes them with their parent: the old row stays,
// and the table's foreign-key behaviour reports it. The counts say what the target received.
TEST_P(TargetSuite, AKeyChangeLandingOnAHeldKeyNeverLetsTheTargetsCascadeDeleteRowsTheSourceKeeps) {
  const std::string kind = GetParam().name;
  struct Case {
    const char* name;
    bool notes_replicated;
    int32_t fk_behavior;
    const char* parents;
    const char* notes;
    int updates, deletes, conflicts;
    SuitePair pair = {.commit_count = 0};
  };
  const Case cases[] = {
      {"notes not replicated, error", false, FK_ERROR, "1|one\n2|two\n", "100|1\n200|1\n", 0, 0, 0},
      {"notes not replicated, conflict", false, FK_CONFLICT, "1|one\n2|one\n", "100|1\n200|1\n", 1, 0, 1},
      {"notes not replicated, ignore", false, FK_IGNORE, "1|one\n2|one\n", "100|1\n200|1\n", 1, 0, 0},
      {"a note only the target holds, error", true, FK_ERROR, "1|one\n2|two\n", "100|1\n200|1\n", 0, 0, 0},
      {"a note only the target holds, conflict", true, FK_CONFLICT, "1|one\n2|one\n", "100|2\n200|1\n", 1, 0, 1},
      {"a note only the target holds, ignore", true, FK_IGNORE, "1|one\n2|one\n", "100|2\n200|1\n", 1, 0, 0},
      {"a note only the target holds, conflict, the source of higher priority", true, FK_CONFLICT,
       "1|one\n2|one\n", "100|2\n200|1\n", 1, 0, 1,
       {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}},
  };
  // InnoDB refuses the parent's key change itself while notes point at the old key, before it looks at the new
  // key: the change never reaches the row under the new key there, and the refusal names the notes' key.
  const bool key_change_refused = kind == "MariaDB";
  const std::regex notes_key(key_change_refused ? "NOTES_PARENT" : "NOTES_PARENT on table ([A-Za-z_]+\\.)?NOTES",
                             std::regex::icase);
  const std::regex notes_table(key_change_refused ? "NOTES_PARENT" : "on table ([A-Za-z_]+\\.)?NOTES",
                               std::regex::icase);
  const auto names = [](const std::string& text, const std::regex& what) { return std::regex_search(text, what); };
  const auto run_case = [&](const Case& c) {
    ASSERT_NO_FATAL_FAILURE(Make(c.pair, NotedParents(c.fk_behavior)));
    src_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                  "ON UPDATE CASCADE ON DELETE CASCADE");
    tgt_->Execute("ALTER TABLE NOTES ADD CONSTRAINT NOTES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) "
                  "ON DELETE CASCADE");
    if (!c.notes_replicated) StopCapture(1);
    src_->Execute("INSERT INTO PARENTS VALUES (1, 'one')");
    src_->Execute("INSERT INTO NOTES VALUES (100, 1)");
    Load();
    ASSERT_NO_FATAL_FAILURE(RunClean());
    if (!c.notes_replicated) tgt_->Execute("INSERT INTO NOTES VALUES (100, 1)");
    tgt_->Execute("INSERT INTO PARENTS VALUES (2, 'two')");
    tgt_->Execute("INSERT INTO NOTES VALUES (200, 1)");
    ASSERT_EQ(TargetLines("PARENTS", "ID"), "1|one\n2|two\n");
    ASSERT_EQ(TargetLines("NOTES", "ID"), "100|1\n200|1\n");
    const TStatistics before = Applied(kNotedParents);

    src_->Execute("UPDATE PARENTS SET ID = 2 WHERE ID = 1");
    const size_t mails = env_.Mails().size();
    if (c.fk_behavior == FK_ERROR) {
      EXPECT_EQ(Replicate(), 0);
      EXPECT_EQ(ExitCode.load(), static_cast<unsigned>(EXIT_RUN_FAILED));
      EXPECT_NE(env_.Errors().find("Error (id \"FKV\")"), std::string::npos) << env_.Errors();
      EXPECT_TRUE(names(env_.Errors(), notes_table)) << env_.Errors();
      EXPECT_GT(env_.Mails().size(), mails);
      if (kind != "File") {
        EXPECT_NE(LogCount(), "0");
      }
    } else {
      RunParking();
      EXPECT_EQ(LogCount(), "0");
    }
    EXPECT_EQ(TargetLines("PARENTS", "ID"), key_change_refused ? "1|one\n2|two\n" : c.parents) << env_.Errors();
    EXPECT_EQ(TargetLines("NOTES", "ID"), c.notes) << env_.Errors();
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (c.conflicts) {
      ASSERT_EQ(parked.size(), 1u);
      EXPECT_EQ(parked[0].code, CONFLICT_FK_AS_CONFLICT);
      EXPECT_TRUE(names(parked[0].message, tgt_->NamesViolatedConstraints() ? notes_key : notes_table))
          << parked[0].message;
    } else {
      EXPECT_TRUE(parked.empty());
    }
    if (c.fk_behavior == FK_IGNORE) {
      EXPECT_TRUE(names(env_.Log().All(), std::regex(key_change_refused
                                                         ? "NOTES_PARENT violation\\. Ignored"
                                                         : "on table ([A-Za-z_]+\\.)?NOTES violation\\. Ignored",
                                                     std::regex::icase)))
          << env_.Errors();
    }
    const TStatistics after = Applied(kNotedParents);
    EXPECT_EQ(after.Inserts - before.Inserts, 0);
    // A refused change that the table's behaviour ignores counts as done, as every ignored row does.
    EXPECT_EQ(after.Updates - before.Updates, key_change_refused && c.fk_behavior != FK_IGNORE ? 0 : c.updates);
    EXPECT_EQ(after.Deletes - before.Deletes, c.deletes);
    EXPECT_EQ(after.Conflicts - before.Conflicts, c.conflicts);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run_case(c);
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
  }
}

// Deletes that find nothing in the target: each target answers the rows its delete removed, so that the log says
// what happened and the counts follow it. A delete of a row the target lacks is "could not find row"; a key move
// whose source row is gone, onto a target holding neither key, moves nothing and removes nothing; a key change
// landing on a key the target holds, its old key gone there already, leaves nothing behind to remove.
TEST_P(TargetSuite, ADeleteThatFindsNoTargetRowSaysSo) {
  struct Case {
    const char* name;
    const char* target_row;           // the target's own row before the run ("" none)
    std::vector<const char*> source;  // the captured statements, one transaction each
    const char* logged;               // a line the log holds
    const char* not_logged;           // a line it does not hold
    const char* rows;                 // the target's rows afterwards
    int updates, deletes;
  };
  const Case cases[] = {
      {"a delete of a row the target lacks", "", {"DELETE FROM ITEMS WHERE ID = 1"}, "could not find row",
       "the row under the old key is removed", "", 0, 1},
      {"a key move whose source row is gone, the target holding neither key", "",
       {"UPDATE ITEMS SET ID = 2 WHERE ID = 1", "DELETE FROM ITEMS WHERE ID = 2"},
       "found no row under its old key in the target: nothing to move", "the row under the old key is removed", "",
       1, 1},
      {"a key change onto a key the target holds, its old key gone", "INSERT INTO ITEMS VALUES (2, 'own')",
       {"UPDATE ITEMS SET ID = 2 WHERE ID = 1"}, "trying automatic conflict resolution",
       "the row under the old key is removed", "2|one\n", 1, 0},
  };
  const SuiteTable items = {1, "ITEMS", "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(8))",
                            {"ID"}, {"V"}, ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, {items}));
    Uncaptured("INSERT INTO ITEMS VALUES (1, 'one')");
    if (*c.target_row) tgt_->Execute(c.target_row);
    for (const char* statement : c.source) src_->Execute(statement);
    Load();
    const TStatistics before = Applied(1);
    env_.Log().Clear();
    ASSERT_NO_FATAL_FAILURE(RunClean());
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(env_.Log().Contains(c.logged)) << env_.Log().All();
    EXPECT_FALSE(env_.Log().Contains(c.not_logged)) << env_.Log().All();
    EXPECT_EQ(TargetLines("ITEMS", "ID"), c.rows);
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    const TStatistics after = Applied(1);
    EXPECT_EQ(after.Inserts - before.Inserts, 0);
    EXPECT_EQ(after.Updates - before.Updates, c.updates);
    EXPECT_EQ(after.Deletes - before.Deletes, c.deletes);
  }
}

// A parent deleted after its item moved away, made again under its key and moved on to a new key, the item made
// again under the new key, in one backlog: the item's first row re-reads it under the new parent, which the target
// lacks; the parent's delete is refused while the target's item still points at it; and the parent's key change
// comes after that delete. Each waits for another, and only the key change's copy under its new key lets them all
// land. Every method, the target's foreign keys cascading or not: the target ends as the source, nothing parked.
TEST_P(TargetSuite, AParentMadeAgainAndMovedOnLandsWhileItsDeleteWaitsForTheOldItem) {
  struct Case {
    const char* name;
    SuitePair pair;
    const char* cascade;
  };
  std::vector<Case> cases = {
      {"master-slave", {.method = CRS_MASTER_SLAVE, .commit_count = 0}, ""},
      {"priority", {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}, ""},
      {"timestamp", {.method = CRS_TIMESTAMP, .commit_count = 0}, ""},
  };
  if (std::string(GetParam().name) != "Oracle")
    cases.push_back({"master-slave, cascading", {.method = CRS_MASTER_SLAVE, .commit_count = 0},
                     " ON UPDATE CASCADE ON DELETE CASCADE"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make(c.pair, KeyFamilies()));
    for (const std::string& sql : FamilyForeignKeys(" ON UPDATE CASCADE ON DELETE CASCADE")) src_->Execute(sql);
    for (const std::string& sql : FamilyForeignKeys(c.cascade)) tgt_->Execute(sql);
    src_->Execute("INSERT INTO PARENTS VALUES (4, 'p4', " KF_TIME("00") ")");
    src_->Execute(WithFamilyText("INSERT INTO ITEMS VALUES (14, 4, " KF_TEXT ", " KF_TIME("01") ")", GetParam().name));
    Load();
    RunClean();
    for (const char* sql : {"UPDATE ITEMS SET PARENT = NULL, CHANGED = " KF_TIME("02") " WHERE ID = 14",
                            "DELETE FROM PARENTS WHERE ID = 4",
                            "INSERT INTO PARENTS VALUES (4, @T, " KF_TIME("03") ")",
                            "DELETE FROM ITEMS WHERE ID = 14",
                            "UPDATE PARENTS SET ID = 1, CHANGED = " KF_TIME("04") " WHERE ID = 4",
                            "INSERT INTO ITEMS VALUES (14, 1, 'again', " KF_TIME("05") ")"})
      src_->Execute(WithFamilyText(sql, GetParam().name));
    RunClean();
    ExpectSame("PARENTS", "ID");
    ExpectSame("ITEMS", "ID");
    EXPECT_EQ(TargetValues("PARENTS", 0, "ID"), "1");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(tgt_->InTransit(), 0);
  }
}

// Under the timestamp method a change whose re-read row meets a newer target row is a conflict, unless a later
// delete of the same batch removes that key's row: the source deleted the row after the change, the delete removes
// the target's row whatever its time, and nothing is left for the change to win or lose. A row updated, deleted
// and made again with an older time is re-read as the new row, so its update met the target's row as newer; so
// did an insert over the target's own newer row of that key. Neither is parked. A newer target row
// that no later delete removes stays a conflict.
TEST_P(TargetSuite, ATimeConflictThatALaterDeleteOfTheBatchSettlesIsNoConflict) {
  if (std::string(GetParam().name) == "File") GTEST_SKIP() << "a File target judges no time field";
  struct Case {
    const char* name;
    const char* target_sql;  // the target's own write before the run, or ""
    std::vector<const char*> source_sql;
    int conflict;  // the code of the change parked, or 0
  };
  const Case cases[] = {
      {"updated, deleted and made again with an older time",
       "",
       {"UPDATE STAMPED SET V = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:00' WHERE ID = 5",
        "DELETE FROM STAMPED WHERE ID = 5", "INSERT INTO STAMPED VALUES (5, 3, TIMESTAMP '2024-06-01 00:00:00')"},
       0},
      {"inserted over the target's newer row, deleted and made again",
       "INSERT INTO STAMPED VALUES (6, 7, TIMESTAMP '2030-01-01 00:00:00')",
       {"INSERT INTO STAMPED VALUES (6, 1, TIMESTAMP '2025-01-01 00:00:00')", "DELETE FROM STAMPED WHERE ID = 6",
        "INSERT INTO STAMPED VALUES (6, 2, TIMESTAMP '2024-06-01 00:00:00')"},
       0},
      {"updated under the target's newer row, nothing deleted",
       "UPDATE STAMPED SET V = 7, CHANGED = TIMESTAMP '2030-01-01 00:00:00' WHERE ID = 5",
       {"UPDATE STAMPED SET V = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:00' WHERE ID = 5"},
       CONFLICT_UPDATE_NEWER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_TIMESTAMP, .commit_count = 0}, {KeyFamilies()[3]}));
    src_->Execute("INSERT INTO STAMPED VALUES (5, 1, TIMESTAMP '2025-01-01 00:00:00')");
    Load();
    RunClean();
    if (*c.target_sql) tgt_->Execute(c.target_sql);
    const std::string target_rows = TargetLines("STAMPED", "ID");
    const TStatistics before = Applied(kStamped);
    for (const char* sql : c.source_sql) src_->Execute(sql);
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (c.conflict == 0) {
      ExpectSame("STAMPED", "ID");
      EXPECT_TRUE(parked.empty()) << env_.Errors();
      EXPECT_EQ(Applied(kStamped).Conflicts, before.Conflicts);
      continue;
    }
    EXPECT_EQ(TargetLines("STAMPED", "ID"), target_rows);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].code, c.conflict);
    EXPECT_EQ(parked[0].message, "Failed: Row exists with NEWER TimeStamp");
    EXPECT_EQ(Applied(kStamped).Conflicts, before.Conflicts + 1);
  }
}

// A key change whose old key's row in the target is newer than the change, written there by someone else, while
// the source holds nothing under the old key: under the timestamp method the change is parked as a conflict, and
// the target keeps that row alone, never a copy of it under the new key beside it. A row without a time is older
// than the change: the change moves it, and the target holds the source's one row.
TEST_P(TargetSuite, AKeyChangeOntoANewerTargetRowIsParkedAndLeavesNoSecondRow) {
  // Whether the source holds the old key again is known where the source is read; a change file does not carry it.
  if (std::string(GetParam().name) == "File")
    GTEST_SKIP() << "a change file does not say whether the source holds the old key";
  struct Case {
    const char* name;
    const char* target_changed;  // the time field of the target's own row under the old key
    bool lands;
  };
  const Case cases[] = {{"the target's row newer", "TIMESTAMP '2030-01-01 00:00:00'", false},
                        {"the target's row without a time", "NULL", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_TIMESTAMP, .commit_count = 0}, {KeyFamilies()[3]}));
    src_->Execute("INSERT INTO STAMPED VALUES (5, 1, TIMESTAMP '2025-01-01 00:00:00')");
    Load();
    RunClean();
    tgt_->Execute(std::string("UPDATE STAMPED SET V = 7, CHANGED = ") + c.target_changed + " WHERE ID = 5");
    const std::string target_row = TargetLines("STAMPED", "ID");
    const TStatistics before = Applied(kStamped);
    src_->Execute("UPDATE STAMPED SET ID = 6, V = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:00' WHERE ID = 5");
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (c.lands) {
      ExpectSame("STAMPED", "ID");
      EXPECT_TRUE(parked.empty()) << env_.Errors();
      EXPECT_EQ(Applied(kStamped).Conflicts, before.Conflicts);
      continue;
    }
    EXPECT_EQ(TargetLines("STAMPED", "ID"), target_row);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].op, 'U');
    EXPECT_EQ(parked[0].code, CONFLICT_UPDATE_NEWER);
    EXPECT_EQ(parked[0].message, "Failed: Row exists with NEWER TimeStamp");
    const TStatistics after = Applied(kStamped);
    EXPECT_EQ(after.Conflicts - before.Conflicts, 1);
    EXPECT_EQ(after.Inserts + after.Updates + after.Deletes, before.Inserts + before.Updates + before.Deletes);
  }
}

// A batch the target committed and the source did not acknowledge (a kill between the two commits) comes again
// with the source's later changes. A key change of it finds its old key's row in the target as a later row of
// that key left it: a row made under the key after the change, newer than the change, that the source has since
// deleted. That row is replication's own later write, and the later rows of the log settle it: under the timestamp
// method the key change is no conflict, its row lands under the new key from its re-read values and nothing
// carries the later row to the new key. Every case ends with the target equal to the source and nothing parked.
TEST_P(TargetSuite, AKeyChangeReplayedOntoALaterRowOfItsOldKeyIsNoConflict) {
  if (std::string(GetParam().name) == "File") GTEST_SKIP() << "a File target judges no time field";
  struct Case {
    const char* name;
    std::vector<const char*> batch;  // the changes of the batch that comes again
    std::vector<const char*> after;  // the source's changes after the target committed it
  };
  const Case cases[] = {
      {"a move whose row is gone, onto a later row of its old key",
       {"UPDATE STAMPED SET ID = 6, CHANGED = TIMESTAMP '2025-01-02 00:00:00' WHERE ID = 5",
        "UPDATE STAMPED SET ID = 7, V = 2, CHANGED = TIMESTAMP '2025-01-03 00:00:00' WHERE ID = 6",
        "INSERT INTO STAMPED VALUES (5, 3, TIMESTAMP '2025-01-04 00:00:00')"},
       {"DELETE FROM STAMPED WHERE ID = 5"}},
      {"a change with its data, onto a later row of its old key",
       {"UPDATE STAMPED SET ID = 6, V = 2, CHANGED = TIMESTAMP '2025-01-02 00:00:00' WHERE ID = 5",
        "INSERT INTO STAMPED VALUES (5, 3, TIMESTAMP '2025-01-04 00:00:00')", "UPDATE STAMPED SET ID = 7 WHERE ID = 6"},
       {"DELETE FROM STAMPED WHERE ID = 5", "UPDATE STAMPED SET ID = 6 WHERE ID = 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_TIMESTAMP, .commit_count = 0}, {KeyFamilies()[3]}));
    src_->Execute("INSERT INTO STAMPED VALUES (5, 1, TIMESTAMP '2025-01-01 00:00:00')");
    Load();
    RunClean();
    for (const char* sql : c.batch) src_->Execute(sql);
    src_->Execute(
        "CREATE TABLE KEPT_LOG (SEQNO BIGINT, REPLNO INTEGER, SUBDBNO INTEGER, RELATIONNO INTEGER, REPTYPE CHAR(1), "
        "OLDKEY VARCHAR(100) CHARACTER SET OCTETS, NEWKEY VARCHAR(100) CHARACTER SET OCTETS, SEP CHAR(1))");
    src_->Execute(
        "INSERT INTO KEPT_LOG SELECT SEQNO, REPLNO, SUBDBNO, RELATIONNO, REPTYPE, OLDKEY, NEWKEY, SEP FROM REPL$LOG");
    RunClean();
    ExpectSame("STAMPED", "ID");
    // The source's commit lost: its log rows are there again, ahead of what the source does next.
    src_->Execute(
        "INSERT INTO REPL$LOG (REPLNO, SUBDBNO, RELATIONNO, REPTYPE, OLDKEY, NEWKEY, SEP) SELECT REPLNO, SUBDBNO, "
        "RELATIONNO, REPTYPE, OLDKEY, NEWKEY, SEP FROM KEPT_LOG ORDER BY SEQNO");
    EXPECT_EQ(LogCount(), std::to_string(c.batch.size()));
    for (const char* sql : c.after) src_->Execute(sql);
    const TStatistics before = Applied(kStamped);
    RunClean();
    ExpectSame("STAMPED", "ID");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty()) << env_.Errors();
    EXPECT_EQ(Applied(kStamped).Conflicts, before.Conflicts);
  }
}

// A unique value besides the key that passes from a row deleted later in the log to a row changed earlier: the
// source re-reads the row, so the earlier change arrives with the value while the deleted row still holds it in the
// target. The target refuses that for now, as a foreign key does (the row waits for the rest of its batch), and
// the batch lands whole; no target takes it for a duplicate of the row's own key.
TEST_P(TargetSuite, AUniqueValuePassedOnFromADeletedRowArrivesAfterTheDelete) {
  constexpr int32_t kTitles = 1;
  const std::vector<SuiteTable> tables = {
      {kTitles, "TITLES",
       "CREATE TABLE TITLES (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(20) NOT NULL UNIQUE, LEN INTEGER)",
       {"ID"}, {"TITLE", "LEN"}, "", FK_CONFLICT}};
  struct Case {
    const char* name;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"an update takes the title of a row deleted after it",
       {"UPDATE TITLES SET LEN = 2 WHERE ID = 1", "DELETE FROM TITLES WHERE ID = 2",
        "UPDATE TITLES SET TITLE = 'Target' WHERE ID = 1"}},
      {"an insert takes the title of a row deleted after it",
       {"INSERT INTO TITLES VALUES (3, 'Other', 1)", "DELETE FROM TITLES WHERE ID = 2",
        "UPDATE TITLES SET TITLE = 'Target' WHERE ID = 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
    src_->Execute("INSERT INTO TITLES VALUES (1, 'Alpha', 1)");
    src_->Execute("INSERT INTO TITLES VALUES (2, 'Target', 1)");
    Load();
    RunClean();
    for (const std::string& change : c.changes) src_->Execute(change);
    Load();
    RunClean();
    ExpectSame("TITLES", "ID");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    EXPECT_EQ(Applied(kTitles).Conflicts, 0);
    EXPECT_EQ(Applied(kTitles).Errors, 0);
  }
}

// Rows that exchange the values of a unique constraint besides their keys through a temporary value, each step in
// a transaction of its own (a wiki's page swap): the source sends the rows' current values, so the temporary
// value never travels, and each row is refused while the other holds its value. The target lands them together
// within the batch, whatever the table's foreign-key behaviour, and a later run has nothing to do.
TEST_P(TargetSuite, RowsThatExchangeAUniqueValueLandTogether) {
  const std::string kind = GetParam().name;
  constexpr int32_t kPages = 1;
  // 1 to 4 bytes a character, at the column's limit.
  const std::string a = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a", b = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b",
                    c = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "c";
  const auto set = [](const std::string& code, int id) {
    return "UPDATE PAGES SET TITLE = '" + code + "' WHERE ID = " + std::to_string(id);
  };
  struct Case {
    const char* name;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"two rows swap their titles", {set("tmp", 1), set(a, 2), set(b, 1)}},
      {"three rows pass their titles round", {set("tmp", 1), set(a, 3), set(c, 2), set(b, 1)}},
      {"a swap beside a new row and a changed one",
       {"INSERT INTO PAGES VALUES (4, 'new', 4)", set("tmp", 1), set(a, 2), set(b, 1),
        "UPDATE PAGES SET V = 30 WHERE ID = 3"}},
  };
  struct Behavior {
    const char* name;
    int32_t fk_behavior;
  };
  for (const Behavior& behavior : {Behavior{"error", FK_ERROR}, Behavior{"conflict", FK_CONFLICT}}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(behavior.name) + ", " + k.name);
      const std::vector<SuiteTable> tables = {
          {kPages, "PAGES",
           "CREATE TABLE PAGES (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(4) CHARACTER SET UTF8 NOT NULL, "
           "V INTEGER, CONSTRAINT UQ_PAGES_TITLE UNIQUE (TITLE))",
           {"ID"}, {"TITLE", "V"}, "", behavior.fk_behavior}};
      ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
      src_->Execute("INSERT INTO PAGES VALUES (1, '" + a + "', 1)");
      src_->Execute("INSERT INTO PAGES VALUES (2, '" + b + "', 2)");
      src_->Execute("INSERT INTO PAGES VALUES (3, '" + c + "', 3)");
      Load();
      RunClean();
      const TStatistics before = Applied(kPages);
      for (const std::string& change : k.changes) src_->Execute(change);
      Load();
      RunClean();
      ExpectSame("PAGES", "ID");
      EXPECT_EQ(LogCount(), "0");
      EXPECT_TRUE(tgt_->Parked(*src_).empty());
      const TStatistics after = Applied(kPages);
      EXPECT_EQ(after.Conflicts, before.Conflicts);
      EXPECT_EQ(after.Errors, before.Errors);
      EXPECT_EQ(after.Deletes, before.Deletes) << "the untying deletes nothing of the source";
      const int applied = AppliedOfAllTables();
      RunClean();
      EXPECT_EQ(AppliedOfAllTables(), applied) << "a later run has nothing to do";
      ExpectSame("PAGES", "ID");
    }
  }
}

// A parent's key change into a target whose foreign key does not carry key changes to the children (it may
// cascade deletes), the parent holding a unique value besides its key (a webmail's users and their logins): the
// copy under the new key collides with the parent's own old value, and the log names that constraint; the rows
// set aside are then untied together (the children removed, the parent moved, the children inserted again under
// it), so the change lands whatever the table's foreign-key behaviour. So it does where the key changes twice in
// one transaction: the first change is read as a move of the key alone (the source holds neither of its keys),
// which the mails refuse, and the second one moves the row on from there with its data; and where the key changes
// and changes back, a new user takes the first new key, and the key changes again: the first change, re-read as
// the new user, lands as that user's copy, the delete of the old key it leaves waits for the mails, and the last
// change takes the row off the old key in its turn.
TEST_P(TargetSuite, AParentsKeyChangeWhoseCopyAUniqueValueRefusesLandsWithItsChildren) {
  const std::string kind = GetParam().name;
  constexpr int32_t kUsers = 1, kMails = 2;
  const std::string name = kind == "SQLite"   ? "USERS.LOGIN"
                           : kind == "Oracle" ? "SCOTT.UQ_USERS_LOGIN"
                                              : "UQ_USERS_LOGIN";
  const char* const once = "UPDATE USERS SET ID = 5 WHERE ID = 1";
  const char* const twice =
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 3 WHERE ID = 1; UPDATE USERS SET ID = 5 WHERE ID = 3; END";
  const char* const back_and_on =
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 3 WHERE ID = 1; UPDATE USERS SET ID = 1 WHERE ID = 3; "
      "INSERT INTO USERS VALUES (3, 'cy'); UPDATE USERS SET ID = 5 WHERE ID = 1; END";
  struct Case {
    const char* name;
    int32_t fk_behavior;
    const char* target_rule;
    const char* change;
  };
  const Case cases[] = {
      {"error, no rule", FK_ERROR, "", once},
      {"conflict, no rule", FK_CONFLICT, "", once},
      {"error, deletes cascade", FK_ERROR, " ON DELETE CASCADE", once},
      {"conflict, deletes cascade", FK_CONFLICT, " ON DELETE CASCADE", once},
      {"error, deletes cascade, the key changed twice", FK_ERROR, " ON DELETE CASCADE", twice},
      {"conflict, no rule, the key changed twice", FK_CONFLICT, "", twice},
      {"error, deletes cascade, the key changed and back, then on", FK_ERROR, " ON DELETE CASCADE", back_and_on},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SuiteTable> tables = {
        {kUsers, "USERS",
         "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
         "CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
         {"ID"}, {"LOGIN"}, "", c.fk_behavior},
        {kMails, "MAILS", "CREATE TABLE MAILS (ID INTEGER NOT NULL PRIMARY KEY, UID INTEGER NOT NULL, V NUMERIC(18,4))",
         {"ID"}, {"UID", "V"}, "", c.fk_behavior}};
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
    const std::string fk = "ALTER TABLE MAILS ADD CONSTRAINT MAILS_USER FOREIGN KEY (UID) REFERENCES USERS (ID)";
    src_->Execute(fk + " ON UPDATE CASCADE ON DELETE CASCADE");
    tgt_->Execute(fk + c.target_rule);
    // 1 to 4 bytes a character, at the column's limit.
    src_->Execute("INSERT INTO USERS VALUES (1, '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "ann')");
    src_->Execute("INSERT INTO USERS VALUES (2, 'bob')");
    src_->Execute("INSERT INTO MAILS VALUES (10, 1, 12345678901234.5678)");
    src_->Execute("INSERT INTO MAILS VALUES (11, 1, -99999999999999.9999)");
    src_->Execute("INSERT INTO MAILS VALUES (12, 2, 0.0001)");
    Load();
    RunClean();
    src_->Execute(c.change);
    Load();
    RunClean();
    ExpectSame("USERS", "ID");
    ExpectSame("MAILS", "ID");
    EXPECT_EQ(LogCount(), "0");
    EXPECT_TRUE(tgt_->Parked(*src_).empty());
    const std::string errors = env_.Errors();
    EXPECT_NE(errors.find("its copy under the new key by the constraint " + name), std::string::npos) << errors;
    EXPECT_EQ(Applied(kUsers).Deletes, 0) << "the untying deletes nothing of the source";
    EXPECT_EQ(Applied(kMails).Deletes, 0);
    EXPECT_EQ(Applied(kUsers).Conflicts + Applied(kMails).Conflicts, 0);
  }
}

// The same key change where the old key's row is not simply left behind. A new user takes the old key, and its
// mail lands at once, re-read, on the old row that the target still holds under that key: that row cannot go, and
// becomes the new user's. Or the user moves on twice in one transaction: its first move finds no row in the
// source and moves the key alone, which the mails refuse, and becomes the removal of the old key; the second
// carries the values, and its row under the last key meets the login that the old row still holds. Or the user
// moves with a login of its own, and a new user takes its old login, a mail following it there: the user's copy
// lands, its old row waits for the mails, the mail for the new user, and the new user for the login that the old
// row holds. Either way the rows land together, whatever the table's foreign-key behaviour; the old row is removed
// only where the source holds its key no more.
TEST_P(TargetSuite, AParentsKeyChangeWhoseCopyAUniqueValueRefusesLandsWhenItsOldKeyIsTakenAgainOrItMovesOnAgain) {
  constexpr int32_t kUsers = 1, kMails = 2;
  struct Rule {
    const char* name;
    int32_t fk_behavior;
    const char* target_rule;
  };
  const Rule rules[] = {
      {"error, no rule", FK_ERROR, ""},
      {"conflict, deletes cascade", FK_CONFLICT, " ON DELETE CASCADE"},
  };
  struct Case {
    const char* name;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"the old key taken again",
       {"UPDATE USERS SET ID = 5 WHERE ID = 1", "INSERT INTO USERS VALUES (1, 'cy')",
        "INSERT INTO MAILS VALUES (13, 1, 99999999999999.9999)"}},
      {"moved on twice in one transaction",
       {"EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 3 WHERE ID = 1; UPDATE USERS SET ID = 5 WHERE ID = 3; END"}},
      {"its old login taken by a new user that a mail follows",
       {"UPDATE USERS SET ID = 5, LOGIN = 'cy' WHERE ID = 1",
        "INSERT INTO USERS VALUES (3, '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "annie')",
        "UPDATE MAILS SET UID = 3 WHERE ID = 10"}},
  };
  for (const Rule& r : rules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ", " + c.name);
      const std::vector<SuiteTable> tables = {
          {kUsers, "USERS",
           "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
           "CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
           {"ID"}, {"LOGIN"}, "", r.fk_behavior},
          {kMails, "MAILS",
           "CREATE TABLE MAILS (ID INTEGER NOT NULL PRIMARY KEY, UID INTEGER NOT NULL, V NUMERIC(18,4))", {"ID"},
           {"UID", "V"}, "", r.fk_behavior}};
      ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
      const std::string fk = "ALTER TABLE MAILS ADD CONSTRAINT MAILS_USER FOREIGN KEY (UID) REFERENCES USERS (ID)";
      src_->Execute(fk + " ON UPDATE CASCADE ON DELETE CASCADE");
      tgt_->Execute(fk + r.target_rule);
      // 1 to 4 bytes a character, at the column's limit.
      src_->Execute("INSERT INTO USERS VALUES (1, '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "annie')");
      src_->Execute("INSERT INTO USERS VALUES (2, 'bob')");
      src_->Execute("INSERT INTO MAILS VALUES (10, 1, 12345678901234.5678)");
      src_->Execute("INSERT INTO MAILS VALUES (11, 1, -99999999999999.9999)");
      src_->Execute("INSERT INTO MAILS VALUES (12, 2, 0.0001)");
      Load();
      RunClean();
      for (const std::string& change : c.changes) src_->Execute(change);
      Load();
      RunClean();
      ExpectSame("USERS", "ID");
      ExpectSame("MAILS", "ID");
      EXPECT_EQ(LogCount(), "0");
      EXPECT_TRUE(tgt_->Parked(*src_).empty()) << env_.Errors();
      // The source deleted nothing: the old key's row goes as the move's own, and no delete is counted.
      EXPECT_EQ(Applied(kUsers).Deletes, 0);
      EXPECT_EQ(Applied(kMails).Deletes, 0);
      EXPECT_EQ(Applied(kUsers).Conflicts + Applied(kMails).Conflicts, 0);
      EXPECT_EQ(Applied(kUsers).Errors + Applied(kMails).Errors, 0);
    }
  }
}

// A user whose mail points at it changes its key and back in one transaction, and a new user takes the key it
// passed through; logins pass on meanwhile. The source re-reads each row by its new key, so the first key change
// arrives with the new user's values while the source holds its old key again. The target's foreign key does not
// carry key changes and refuses the move while the mail points at the old key: the row is copied under its new
// key, and the old key's row stays for the later rows of that key, which bring it its values and free the login
// another user takes. Where the copy's login is still held (by a user that gives it up later in the batch), the
// rows set aside are untied together: the old key's row is left to the row that writes that key later, and the
// refused move lands as its copy. The batch lands under either method and foreign-key behaviour: nothing deleted,
// nothing parked, no error.
TEST_P(TargetSuite, AKeyChangeWhoseOldKeyTheSourceHoldsAgainLandsAsItsCopyBesideTheLaterRow) {
  constexpr int32_t kUsers = 1, kMails = 2;
  // 1 to 4 bytes a character, at the column's limit.
  const std::string ann = std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + "annie",
                    cy = std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + "cyril";
  const auto login = [](const std::string& value, int id) {
    return "UPDATE USERS SET LOGIN = '" + value + "' WHERE ID = " + std::to_string(id);
  };
  const std::string there_and_back =
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 4 WHERE ID = 2; UPDATE USERS SET ID = 2 WHERE ID = 4; END";
  struct Shape {
    const char* name;
    std::vector<std::string> changes;
  };
  // User 2 (mail 18 on it) and user 3 before.
  const Shape shapes[] = {
      {"user 3 takes the login user 2 gives up",
       {there_and_back, login("~", 2), login(ann, 3), "INSERT INTO USERS VALUES (4, 'dan')"}},
      {"users 2 and 3 exchange their logins, and the new user 4 takes user 2's new one",
       {there_and_back, login("eve", 3), login(cy, 2), "INSERT INTO USERS VALUES (4, 'dan')", login(ann, 3),
        "EXECUTE BLOCK AS BEGIN " + login("~", 2) + "; " + login(cy, 4) + "; END"}},
      // The login change of user 3 arrives re-read as user 2, who moves onto key 3 later, and meets the login
      // that the target's user 2 still holds; the mail moves onto the old user 3 at once, re-read, so the move
      // of user 3 off its key is refused after the login change met the row there first. Untied, that move
      // lands as its copy, and user 2's move writes over the old row of key 3.
      {"user 3 changes its login and moves on, and user 2 takes its key",
       {login("dan", 3), "UPDATE USERS SET ID = 4 WHERE ID = 3", "UPDATE USERS SET ID = 3 WHERE ID = 2"}},
  };
  struct Case {
    const char* name;
    SuitePair pair;
    int32_t fk_behavior;
    const char* target_rule;
  };
  const Case cases[] = {
      {"master-slave, error, deletes cascade", {.method = CRS_MASTER_SLAVE, .commit_count = 0}, FK_ERROR,
       " ON DELETE CASCADE"},
      {"master-slave, conflict, no rule", {.method = CRS_MASTER_SLAVE, .commit_count = 0}, FK_CONFLICT, ""},
      {"priority, error, deletes cascade",
       {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}, FK_ERROR,
       " ON DELETE CASCADE"},
  };
  for (const Shape& shape : shapes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + shape.name);
      const std::vector<SuiteTable> tables = {
          {kUsers, "USERS",
           "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
           "CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
           {"ID"}, {"LOGIN"}, "", c.fk_behavior},
          {kMails, "MAILS",
           "CREATE TABLE MAILS (ID INTEGER NOT NULL PRIMARY KEY, UID INTEGER NOT NULL, V NUMERIC(18,4))",
           {"ID"}, {"UID", "V"}, "", c.fk_behavior}};
      ASSERT_NO_FATAL_FAILURE(Make(c.pair, tables));
      const std::string fk = "ALTER TABLE MAILS ADD CONSTRAINT MAILS_USER FOREIGN KEY (UID) REFERENCES USERS (ID)";
      src_->Execute(fk + " ON UPDATE CASCADE ON DELETE CASCADE");
      tgt_->Execute(fk + c.target_rule);
      src_->Execute("INSERT INTO USERS VALUES (2, '" + ann + "')");
      src_->Execute("INSERT INTO USERS VALUES (3, '" + cy + "')");
      src_->Execute("INSERT INTO MAILS VALUES (18, 2, -99999999999999.9999)");
      Load();
      RunClean();
      const TStatistics before = Applied(kUsers);
      for (const std::string& change : shape.changes) src_->Execute(change);
      RunClean();
      ExpectSame("USERS", "ID");
      ExpectSame("MAILS", "ID");
      EXPECT_EQ(LogCount(), "0");
      EXPECT_TRUE(tgt_->Parked(*src_).empty());
      const TStatistics after = Applied(kUsers);
      EXPECT_EQ(after.Deletes, before.Deletes) << "the source deleted nothing";
      EXPECT_EQ(after.Conflicts + Applied(kMails).Conflicts, 0);
      EXPECT_EQ(after.Errors + Applied(kMails).Errors, 0);
    }
}

// A value of a unique constraint besides the key that a row the target alone holds keeps for good: nothing in
// the batch frees it, so the insert and the update that bring it are refused as the table's foreign-key behaviour
// says, and what the DBA reads names the constraint (SQLite names it by its table and columns), never an unknown
// one. Two rows of the same batch that swap their codes still land beside them.
// As an error the pair stops with its whole batch in the log; as a conflict both changes are parked.
TEST_P(TargetSuite, ARowAUniqueConstraintRefusesForGoodNamesTheConstraint) {
  if (std::string(GetParam().name) == "File")
    GTEST_SKIP() << "the File target's inbound pair writes a Firebird target, which the Firebird row covers";
  constexpr int32_t kCodes = 1;
  const std::string kind = GetParam().name;
  // As each engine's message names it: Oracle's ORA-00001 with the owner, SQLite by table and column.
  const std::string name = kind == "SQLite"   ? "CODES.CODE"
                           : kind == "Oracle" ? "SCOTT.UQ_CODES_CODE"
                                              : "UQ_CODES_CODE";
  struct Case {
    const char* name;
    int32_t fk_behavior;
  };
  for (const Case& c : {Case{"error", FK_ERROR}, Case{"conflict", FK_CONFLICT}}) {
    SCOPED_TRACE(c.name);
    const std::vector<SuiteTable> tables = {
        {kCodes, "CODES",
         "CREATE TABLE CODES (ID INTEGER NOT NULL PRIMARY KEY, CODE VARCHAR(8) CHARACTER SET UTF8 NOT NULL, V INTEGER, "
         "CONSTRAINT UQ_CODES_CODE UNIQUE (CODE))",
         {"ID"}, {"CODE", "V"}, "", c.fk_behavior}};
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
    src_->Execute("INSERT INTO CODES VALUES (1, 'a', 1)");
    src_->Execute("INSERT INTO CODES VALUES (4, 's', 4)");
    src_->Execute("INSERT INTO CODES VALUES (5, 't', 5)");
    Load();
    RunClean();
    // 1 to 4 bytes a character, at the column's limit; the target alone holds the rows 8 and 9.
    const std::string held = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80zzzzz";
    tgt_->Execute("INSERT INTO CODES VALUES (8, 'q', 8)");
    tgt_->Execute("INSERT INTO CODES VALUES (9, '" + held + "', 9)");
    src_->Execute("INSERT INTO CODES VALUES (2, 'q', 2)");
    src_->Execute("UPDATE CODES SET CODE = '" + held + "' WHERE ID = 1");
    src_->Execute("INSERT INTO CODES VALUES (3, 'c', 3)");
    for (const char* swap : {"UPDATE CODES SET CODE = 'tmp' WHERE ID = 4", "UPDATE CODES SET CODE = 's' WHERE ID = 5",
                             "UPDATE CODES SET CODE = 't' WHERE ID = 4"})
      src_->Execute(swap);
    const std::string before = "1|a|1\n4|s|4\n5|t|5\n8|q|8\n9|" + held + "|9\n";
    Load();
    if (c.fk_behavior == FK_ERROR) {
      EXPECT_EQ(Replicate(), 0);
      EXPECT_EQ(ExitCode.load(), static_cast<unsigned>(EXIT_RUN_FAILED));
      const std::string errors = env_.Errors();
      EXPECT_NE(errors.find("Error (id \"FKV\")"), std::string::npos) << errors;
      EXPECT_NE(errors.find("Unique constraint " + name + " violation"), std::string::npos) << errors;
      EXPECT_EQ(errors.find("Foreign key " + name), std::string::npos) << errors;
      EXPECT_EQ(errors.find("<unknown>"), std::string::npos) << errors;
      EXPECT_EQ(TargetLines("CODES", "ID"), before);
      EXPECT_EQ(LogCount(), "6");
      continue;
    }
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const std::string swapped = "4|t|4\n5|s|5\n";
    EXPECT_EQ(TargetLines("CODES", "ID"), "1|a|1\n3|c|3\n" + swapped + "8|q|8\n9|" + held + "|9\n");
    std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    ASSERT_EQ(parked.size(), 2u) << env_.Errors();
    EXPECT_EQ(parked[0].op, 'I');
    EXPECT_EQ(parked[1].op, 'U');
    for (const ParkedChange& p : parked) {
      EXPECT_EQ(p.code, CONFLICT_FK_AS_CONFLICT);
      EXPECT_EQ(p.message, name);
    }
    EXPECT_EQ(Applied(kCodes).Conflicts, 2);
  }
}

// Rows that hold each other's unique values while the target holds rows they cannot do without: users that swap
// their logins while notes of the target's own point at them through a foreign key that deletes or empties them
// with their user (removing such a user, even for a moment, would take those notes along), a new user or a key
// change onto a key the target holds already, whose row keeps the login an earlier row of the batch takes, a user
// moved off a key that a new user takes while a note of the target's own points at it. Every method (the source's
// priority the higher, the time field newer at each step): the rows land together, the target ends as the source,
// its own notes as they were, nothing parked, nothing counted as deleted.
TEST_P(TargetSuite, RowsHoldingEachOthersUniqueValuesLandAndTheTargetsOwnRowsStay) {
  const std::string kind = GetParam().name;
  constexpr int32_t kUsers = 1, kNotes = 2;
  // 1 to 4 bytes a character, at the column's limit.
  const std::string ann = std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") + "ann";
  const std::string bob = "b\xC3\xB6rje\xE2\x82\xAC";
  const std::string own_notes = "100|1|mine\n101|2|\xF0\x9F\x98\x80\n";
  int clock = 10;
  const auto stamp = [&clock] {
    char text[48];
    snprintf(text, sizeof text, "TIMESTAMP '2025-03-01 10:%02d:%02d'", clock / 60, clock % 60);
    ++clock;
    return std::string(text);
  };
  const auto set_login = [&](int id, const std::string& login) {
    return "UPDATE USERS SET LOGIN = '" + login + "', CHANGED = " + stamp() + " WHERE ID = " + std::to_string(id);
  };
  const auto swap = [&] { return std::vector<std::string>{set_login(1, "~"), set_login(2, ann), set_login(1, bob)}; };
  struct Method {
    const char* name;
    SuitePair pair;
  };
  const Method methods[] = {
      {"master-slave", {.method = CRS_MASTER_SLAVE, .commit_count = 0}},
      {"priority", {.method = CRS_PRIORITY, .source_priority = 2, .target_priority = 1, .commit_count = 0}},
      {"timestamp", {.method = CRS_TIMESTAMP, .commit_count = 0}},
  };
  struct Case {
    const char* name;
    const char* target_rule;  // the target notes' foreign key to the users
    // Rows of the target's own besides the notes, and the source's changes.
    std::vector<std::string> target_rows;
    std::function<std::vector<std::string>()> changes;
    std::string more_notes = "";  // notes of the target's own among those rows
  };
  const Case cases[] = {
      {"logins swapped, the notes deleted with their user", " ON DELETE CASCADE", {}, swap},
      {"logins swapped, the notes emptied with their user", " ON DELETE SET NULL", {}, swap},
      {"logins swapped, the notes keep their user", "", {}, swap},
      {"a new user's key held by the target, its row holding the login an earlier update takes",
       " ON DELETE CASCADE",
       {"INSERT INTO USERS VALUES (3, 'c', TIMESTAMP '2025-01-01 00:00:00')"},
       [&] {
         return std::vector<std::string>{set_login(1, "c"),
                                         "INSERT INTO USERS VALUES (3, '" + ann + "', " + stamp() + ")"};
       }},
      {"a new user's key held by the target with a note of its own, its row holding the login an earlier update "
       "takes",
       " ON DELETE CASCADE",
       {"INSERT INTO USERS VALUES (3, 'c', TIMESTAMP '2025-01-01 00:00:00')",
        "INSERT INTO NOTES VALUES (102, 3, 'own')"},
       [&] {
         return std::vector<std::string>{set_login(1, "c"),
                                         "INSERT INTO USERS VALUES (3, '" + ann + "', " + stamp() + ")"};
       },
       "102|3|own\n"},
      {"a key change onto a key the target holds, its row holding the login an earlier update takes",
       " ON DELETE CASCADE",
       {"INSERT INTO USERS VALUES (3, 'c', TIMESTAMP '2025-01-01 00:00:00')"},
       [&] {
         return std::vector<std::string>{set_login(1, "c"), "UPDATE USERS SET ID = 3, LOGIN = '" + ann +
                                                                "', CHANGED = " + stamp() + " WHERE ID = 5"};
       }},
      // The old key's row cannot go (the note would go with it) and is the new user's: the key change takes only
      // its copy, and the new user's row moves the old one off its login.
      {"a user moved to a free key with the login an earlier update gives up, a new user under its old key with a "
       "note of the target's own",
       " ON DELETE CASCADE",
       {"INSERT INTO NOTES VALUES (102, 5, 'own')"},
       [&] {
         return std::vector<std::string>{
             set_login(1, "~"), "UPDATE USERS SET ID = 3, LOGIN = '" + ann + "', CHANGED = " + stamp() + " WHERE ID = 5",
             set_login(1, "e"), "INSERT INTO USERS VALUES (5, 'f', " + stamp() + ")"};
       },
       "102|5|own\n"},
  };
  for (const Method& method : methods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method.name) + ", " + c.name);
      const std::vector<SuiteTable> tables = {
          {kUsers,
           "USERS",
           "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
           "CHANGED TIMESTAMP, CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
           {"ID"},
           {"LOGIN", "CHANGED"},
           "CHANGED",
           FK_CONFLICT},
          {kNotes,
           "NOTES",
           "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, UID INTEGER, BODY VARCHAR(10) CHARACTER SET UTF8)",
           {"ID"},
           {"UID", "BODY"},
           "",
           FK_CONFLICT}};
      ASSERT_NO_FATAL_FAILURE(Make(method.pair, tables));
      tgt_->Execute(std::string("ALTER TABLE NOTES ADD CONSTRAINT NOTES_USER FOREIGN KEY (UID) REFERENCES USERS (ID)") +
                    c.target_rule);
      src_->Execute("INSERT INTO USERS VALUES (1, '" + ann + "', TIMESTAMP '2025-02-01 00:00:00')");
      src_->Execute("INSERT INTO USERS VALUES (2, '" + bob + "', TIMESTAMP '2025-02-01 00:00:00')");
      src_->Execute("INSERT INTO USERS VALUES (5, 'e', TIMESTAMP '2025-02-01 00:00:00')");
      Load();
      RunClean();
      tgt_->Execute("INSERT INTO NOTES VALUES (100, 1, 'mine')");
      tgt_->Execute("INSERT INTO NOTES VALUES (101, 2, '\xF0\x9F\x98\x80')");
      for (const std::string& row : c.target_rows) tgt_->Execute(row);
      const TStatistics before = Applied(kUsers);
      for (const std::string& change : c.changes()) src_->Execute(change);
      Load();
      RunClean();
      ExpectSame("USERS", "ID");
      EXPECT_EQ(TargetLines("NOTES", "ID"), own_notes + c.more_notes) << "the target's own notes";
      EXPECT_EQ(LogCount(), "0");
      EXPECT_TRUE(tgt_->Parked(*src_).empty()) << env_.Errors();
      const TStatistics after = Applied(kUsers);
      EXPECT_EQ(after.Conflicts, before.Conflicts);
      EXPECT_EQ(after.Errors, before.Errors);
      EXPECT_EQ(after.Deletes, before.Deletes) << "the untying deletes nothing of the source";
      const int applied = AppliedOfAllTables();
      RunClean();
      EXPECT_EQ(AppliedOfAllTables(), applied) << "a later run has nothing to do";
    }
  }
}

// The same exchange where a table of the target's own refers to the logins, a unique key besides the users' key,
// through a foreign key that empties or deletes its rows when a login changes or its user goes: moving a user off
// its login for a moment would empty them for good, and removing it would delete or empty them, so the exchange
// cannot land. The rows stay as they are, and the changes are parked as the table's foreign-key behaviour says.
// Every engine's catalog must show that key, though it refers to no primary key.
TEST_P(TargetSuite, AnExchangeThatWouldEmptyRowsOfTheTargetsOwnIsParked) {
  struct Case {
    const char* name;
    const char* rule;  // of the target's foreign key from the badges to the logins
    bool on_update;    // the rule says what a key change does: Oracle has no such rule
  };
  const Case cases[] = {
      {"badges emptied when their login changes", " ON UPDATE SET NULL", true},
      {"badges deleted with their user", " ON DELETE CASCADE", false},
      {"badges emptied when their user goes", " ON DELETE SET NULL", false},
      {"badges follow their login and go with their user", " ON UPDATE CASCADE ON DELETE CASCADE", true},
  };
  const bool oracle = std::string(GetParam().name) == "Oracle";
  constexpr int32_t kUsers = 1;
  const std::vector<SuiteTable> tables = {
      {kUsers,
       "USERS",
       "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL, "
       "CONSTRAINT UQ_USERS_LOGIN UNIQUE (LOGIN))",
       {"ID"},
       {"LOGIN"},
       "",
       FK_CONFLICT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (oracle && c.on_update) continue;  // Oracle's foreign keys have no ON UPDATE rule to write
    ASSERT_NO_FATAL_FAILURE(Make({.commit_count = 0}, tables));
    src_->Execute("INSERT INTO USERS VALUES (1, 'ann')");
    src_->Execute("INSERT INTO USERS VALUES (2, 'bob')");
    Load();
    RunClean();
    tgt_->Execute("CREATE TABLE BADGES (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8)");
    tgt_->Execute(std::string("ALTER TABLE BADGES ADD CONSTRAINT BADGES_LOGIN FOREIGN KEY (LOGIN) REFERENCES USERS "
                              "(LOGIN)") +
                  c.rule);
    tgt_->Execute("INSERT INTO BADGES VALUES (1, 'ann')");
    tgt_->Execute("INSERT INTO BADGES VALUES (2, 'bob')");
    for (const char* change : {"UPDATE USERS SET LOGIN = '~' WHERE ID = 1",
                               "UPDATE USERS SET LOGIN = 'ann' WHERE ID = 2",
                               "UPDATE USERS SET LOGIN = 'bob' WHERE ID = 1"})
      src_->Execute(change);
    Load();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(TargetLines("BADGES", "ID"), "1|ann\n2|bob\n") << "the target's own rows";
    EXPECT_EQ(TargetLines("USERS", "ID"), "1|ann\n2|bob\n");
    EXPECT_FALSE(tgt_->Parked(*src_).empty()) << env_.Errors();
    EXPECT_EQ(Applied(kUsers).Deletes, 0);
  }
}

// The timestamp method over a time field that the target names otherwise (the source's CHANGED is the target's
// STAMP) and that may be NULL on either side: the guard names the target's column, a target row without a time
// is older than any change, and a change without a time lands only on a row without one; where the target's row
// has a time, the change is parked, and says why. The insert that meets its key is a warning, never an error.
TEST_P(TargetSuite, TheTimestampMethodJudgesByTheTargetsTimeColumnAndANullTimeIsTheOldest) {
  const SuiteTable table = {1,
                            "T",
                            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, CHANGED TIMESTAMP, "
                            "V VARCHAR(4) CHARACTER SET UTF8)",
                            {"ID"},
                            {"CHANGED", "V"},
                            "CHANGED",
                            -1,
                            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, STAMP TIMESTAMP, "
                            "V VARCHAR(4) CHARACTER SET UTF8)",
                            {{"CHANGED", "STAMP"}}};
  const std::string newer = "Failed: Row exists with NEWER TimeStamp";
  const std::string untimed = "Failed: Row exists with a TimeStamp, the change has none";
  struct Case {
    const char* name;
    char op;
    const char* target_time;  // the target row's STAMP, nullptr NULL
    const char* change_time;  // the source row's CHANGED, nullptr NULL
    int conflict;             // 0: the change lands
    const std::string* message;
  };
  const Case cases[] = {
      {"update onto an older row", 'U', "2020-01-01 00:00:00", "2025-01-01 00:00:00", 0, nullptr},
      {"update onto a newer row", 'U', "2030-01-01 00:00:00", "2025-01-01 00:00:00", CONFLICT_UPDATE_NEWER, &newer},
      {"update onto a row without a time", 'U', nullptr, "2025-01-01 00:00:00", 0, nullptr},
      {"update without a time onto a row without one", 'U', nullptr, nullptr, 0, nullptr},
      {"update without a time onto a row with one", 'U', "2020-01-01 00:00:00", nullptr, CONFLICT_UPDATE_NEWER,
       &untimed},
      {"insert onto an older row", 'I', "2020-01-01 00:00:00", "2025-01-01 00:00:00", 0, nullptr},
      {"insert onto a newer row", 'I', "2030-01-01 00:00:00", "2025-01-01 00:00:00", CONFLICT_INSERT_NEWER, &newer},
      {"insert onto a row without a time", 'I', nullptr, "2025-01-01 00:00:00", 0, nullptr},
      {"insert without a time onto a row with one", 'I', "2020-01-01 00:00:00", nullptr, CONFLICT_INSERT_NEWER,
       &untimed},
  };
  const auto time = [](const char* t) { return t ? std::string("TIMESTAMP '") + t + "'" : std::string("NULL"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_TIMESTAMP, .commit_count = 0}, {table}));
    if (c.op == 'U') {
      Uncaptured("INSERT INTO T VALUES (1, TIMESTAMP '2024-01-01 00:00:00', 'old')");
      src_->Execute("UPDATE T SET CHANGED = " + time(c.change_time) + ", V = 'n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'");
    } else {
      src_->Execute("INSERT INTO T VALUES (1, " + time(c.change_time) + ", 'n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80')");
    }
    tgt_->Execute("INSERT INTO T VALUES (1, " + time(c.target_time) + ", 'tgt')");
    Load();
    env_.Log().Clear();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    const std::string v = TargetValues("T", 2, "ID");
    if (c.conflict == 0) {
      EXPECT_EQ(v, "n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << env_.Errors();
      ExpectSame("T", "ID");
      EXPECT_TRUE(parked.empty()) << env_.Errors();
      EXPECT_EQ(Applied(1).Updates, 1);
    } else {
      EXPECT_EQ(v, "tgt");
      ASSERT_EQ(parked.size(), 1u) << env_.Errors();
      EXPECT_EQ(parked[0].op, c.op);
      EXPECT_EQ(parked[0].code, c.conflict);
      EXPECT_EQ(parked[0].message, *c.message);
      EXPECT_EQ(Applied(1).Conflicts, 1);
    }
    // The resolution's first step is no error of the run.
    EXPECT_EQ(env_.Log().Count("Error (id"), 0) << env_.Log().All();
    if (c.op == 'I' && std::string(GetParam().name) != "Oracle") {
      EXPECT_EQ(env_.Log().Count("Insert into T 1 met an existing key"), 1) << env_.Log().All();
    }
  }
}

// Two source keys that the target's comparison takes for one (MariaDB's default collation ignores a letter's
// case, and takes every character beyond the first plane for the same; a Firebird column of UNICODE_CI ignores
// the case): the second never writes over the first one's row, and its change is parked as the clash, naming
// both keys. A target that tells them apart holds both. A row the target alone holds under 'k ' is no row of the
// source's 'k' either, where the target pads texts to compare them (PAD SPACE).
TEST_P(TargetSuite, KeysTheTargetTakesForOneNeverWriteOverEachOther) {
  const std::string kind = GetParam().name;
  const bool maria = kind == "MariaDB", firebird = kind == "Firebird" || kind == "InterBase";
  SuiteTable table = {1,
                      "NAMES",
                      "CREATE TABLE NAMES (NAME VARCHAR(2) CHARACTER SET UTF8 NOT NULL PRIMARY KEY, V INTEGER)",
                      {"NAME"},
                      {"V"},
                      "",
                      -1};
  if (firebird)
    table.target_ddl =
        "CREATE TABLE NAMES (NAME VARCHAR(2) CHARACTER SET UTF8 NOT NULL PRIMARY KEY COLLATE UNICODE_CI, V INTEGER)";
  const std::string clash = " in the target row of that key: the target takes them for one key";
  for (int method : {CRS_MASTER_SLAVE, CRS_PRIORITY}) {
    SCOPED_TRACE(method);
    ASSERT_NO_FATAL_FAILURE(Make({.method = method, .source_priority = 2, .commit_count = 0}, {table}));
    src_->Execute("INSERT INTO NAMES VALUES ('Bo', 1)");
    src_->Execute("INSERT INTO NAMES VALUES ('bo', 2)");
    src_->Execute("INSERT INTO NAMES VALUES ('a\xF0\x9F\x98\x80', 3)");
    src_->Execute("INSERT INTO NAMES VALUES ('a\xF0\x9F\x98\x81', 4)");
    Load();
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (!maria && !firebird) {
      ExpectSame("NAMES", "V");
      EXPECT_TRUE(parked.empty()) << env_.Errors();
      // A row of the target's own under 'k ' is another key than the source's 'k' where texts compare without
      // padding (an Oracle VARCHAR2 among them): both are held. (The File target's inbound pair writes a
      // Firebird table, which pads.)
      if (kind != "File") {
        tgt_->Execute("INSERT INTO NAMES VALUES ('k ', 9)");
        src_->Execute("INSERT INTO NAMES VALUES ('k', 5)");
        RunParking();
        EXPECT_EQ(TargetLines("NAMES", "V"),
                  "Bo|1\nbo|2\na\xF0\x9F\x98\x80|3\na\xF0\x9F\x98\x81|4\nk|5\nk |9\n");
        EXPECT_TRUE(tgt_->Parked(*src_).empty()) << env_.Errors();
      }
      continue;
    }
    const std::string emoji_rows = maria ? "" : "a\xF0\x9F\x98\x81|4\n";
    EXPECT_EQ(TargetLines("NAMES", "V"), "Bo|1\na\xF0\x9F\x98\x80|3\n" + emoji_rows);
    ASSERT_EQ(parked.size(), maria ? 2u : 1u) << env_.Errors();
    EXPECT_EQ(parked[0].op, 'I');
    EXPECT_EQ(parked[0].code, CONFLICT_KEY_NOT_HELD);
    EXPECT_EQ(parked[0].message, "Failed: Key field NAME 'bo' is 'Bo'" + clash);
    if (maria) {
      EXPECT_EQ(parked[1].message, "Failed: Key field NAME 'a\xF0\x9F\x98\x81' is 'a\xF0\x9F\x98\x80'" + clash);
    }
    // The later changes of the parked keys, plain updates and deletes by their key, reach the other key's row no
    // more than their inserts did.
    struct Later {
      const char* change;
      char op;
      const char* message;
    };
    std::vector<Later> later = {{"UPDATE NAMES SET V = 20 WHERE NAME = 'bo'", 'U', "'bo' is 'Bo'"},
                                {"DELETE FROM NAMES WHERE NAME = 'bo'", 'D', "'bo' is 'Bo'"}};
    if (maria)
      later.push_back({"DELETE FROM NAMES WHERE NAME = 'a\xF0\x9F\x98\x81'", 'D',
                       "'a\xF0\x9F\x98\x81' is 'a\xF0\x9F\x98\x80'"});
    const size_t first_later = parked.size();
    // Each in a run of its own: an update re-reads its row, which a later delete in the same run takes away.
    for (const Later& l : later) {
      src_->Execute(l.change);
      RunParking();
    }
    EXPECT_EQ(TargetLines("NAMES", "V"), "Bo|1\na\xF0\x9F\x98\x80|3\n" + emoji_rows);
    parked = tgt_->Parked(*src_);
    ASSERT_EQ(parked.size(), first_later + later.size()) << env_.Errors();
    for (size_t i = 0; i < later.size(); ++i) {
      SCOPED_TRACE(later[i].change);
      EXPECT_EQ(parked[first_later + i].op, later[i].op);
      EXPECT_EQ(parked[first_later + i].code, CONFLICT_KEY_NOT_HELD);
      EXPECT_EQ(parked[first_later + i].message, std::string("Failed: Key field NAME ") + later[i].message + clash);
    }
    EXPECT_EQ(LogCount(), "0");

    // A row of the target's own under 'k ': the source's 'k' is another key.
    const size_t before = parked.size();
    tgt_->Execute("INSERT INTO NAMES VALUES ('k ', 9)");
    src_->Execute("INSERT INTO NAMES VALUES ('k', 5)");
    RunParking();
    EXPECT_EQ(TargetLines("NAMES", "V"), "Bo|1\na\xF0\x9F\x98\x80|3\n" + emoji_rows + "k |9\n");
    parked = tgt_->Parked(*src_);
    ASSERT_EQ(parked.size(), before + 1) << env_.Errors();
    EXPECT_EQ(parked.back().code, CONFLICT_KEY_NOT_HELD);
    EXPECT_EQ(parked.back().message, "Failed: Key field NAME 'k' is 'k '" + clash);
    EXPECT_EQ(LogCount(), "0");
  }
}

// A source key that ends in a blank ('k ') and a target row of the target's own under 'k': where the target pads
// texts to compare them (Firebird, InterBase and the File target's inbound Firebird table; MariaDB's PAD SPACE
// collation), they are one key there, and no change of 'k ', an insert nor a plain update or delete by its key,
// reaches the target's row; each is parked as the clash. A target that compares without padding holds both.
TEST_P(TargetSuite, AKeyEndingInABlankNeverReachesTheTargetRowWithoutIt) {
  const std::string kind = GetParam().name;
  const bool pads = kind == "Firebird" || kind == "InterBase" || kind == "File" || kind == "MariaDB";
  SuiteTable table = {1,
                      "NAMES",
                      "CREATE TABLE NAMES (NAME VARCHAR(2) CHARACTER SET UTF8 NOT NULL PRIMARY KEY, V INTEGER)",
                      {"NAME"},
                      {"V"},
                      "",
                      -1};
  ASSERT_NO_FATAL_FAILURE(Make({.method = CRS_MASTER_SLAVE, .commit_count = 0}, {table}));
  tgt_->Execute("INSERT INTO NAMES VALUES ('k', 9)");
  Load();
  const struct {
    const char* change;
    char op;
    const char* both;  // the target's rows where it tells the keys apart
  } changes[] = {
      {"INSERT INTO NAMES VALUES ('k ', 1)", 'I', "k|9\nk |1\n"},
      {"UPDATE NAMES SET V = 2 WHERE NAME = 'k '", 'U', "k|9\nk |2\n"},
      {"DELETE FROM NAMES WHERE NAME = 'k '", 'D', "k|9\n"},
  };
  size_t parked_before = 0;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    // Each in a run of its own: an update re-reads its row, which a later delete in the same run takes away.
    src_->Execute(c.change);
    RunParking();
    EXPECT_EQ(LogCount(), "0");
    const std::vector<ParkedChange> parked = tgt_->Parked(*src_);
    if (!pads) {
      EXPECT_EQ(TargetLines("NAMES", "NAME"), c.both);
      EXPECT_TRUE(parked.empty()) << env_.Errors();
      continue;
    }
    EXPECT_EQ(TargetLines("NAMES", "NAME"), "k|9\n");
    ASSERT_EQ(parked.size(), ++parked_before) << env_.Errors();
    EXPECT_EQ(parked.back().op, c.op);
    EXPECT_EQ(parked.back().code, CONFLICT_KEY_NOT_HELD);
    EXPECT_EQ(parked.back().message,
              "Failed: Key field NAME 'k ' is 'k' in the target row of that key: the target takes them for one key");
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetSuite, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<TargetKind>& info) { return std::string(info.param.name); });

}  // namespace
