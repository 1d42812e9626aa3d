// A replication run into an ODBC target killed with SIGKILL right after the target's commit of a chosen commit
// point, before the source has committed the deletion of that batch from its log; then a run that must converge.
// The child is this test program running its disabled child test with a kill point in the ODBC entry table
// (SQLEndTran of a commit); the parent runs the next replication in its own process. Over SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/odbc/odbc_call.h"
#include "tests/drivers/odbc/odbc_target.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/recording_database.h"

namespace {

using namespace repl;
using namespace testsupport;
using namespace odbctest;

// RunChild passes this name to --gtest_filter, so it must match the suite and test name of the
// child below exactly. With a mismatch the child would run no test and exit normally, and the
// parent's check for SIGKILL would fail.
constexpr const char* kChildTest = "OdbcCrashChild.DISABLED_ReplicatesUntilKilled";

// These rows go into both databases before the capture triggers exist, so the two sides start
// equal and the seeds leave no log rows. The workload later moves keys 6 to 16, 7 to 17 and (3,
// 'x') to (3, 'y'), which needs rows the target already holds.
const char* const kSeeded[] = {
    "INSERT INTO ITEMS VALUES (6, 'six', 60)",
    "INSERT INTO ITEMS VALUES (7, 'seven', 70)",
    "INSERT INTO PARTS VALUES (3, 'x', 900)",
};

// Changes of every kind over more batches (commit count 2) than the kill leaves committed in the source.
const char* const kWorkload[] = {
    "INSERT INTO ITEMS VALUES (1, 'one', 10)",
    "INSERT INTO ITEMS VALUES (2, 'two', 20)",
    "UPDATE ITEMS SET ID = 16, QTY = 61 WHERE ID = 6",
    "INSERT INTO PARTS VALUES (1, 'a', 100)",
    "INSERT INTO ITEMS VALUES (3, 'three', 30)",
    "UPDATE ITEMS SET QTY = 21 WHERE ID = 2",
    "UPDATE PARTS SET P2 = 'y' WHERE P1 = 3 AND P2 = 'x'",
    "DELETE FROM ITEMS WHERE ID = 1",
    "INSERT INTO PARTS VALUES (1, 'b', 200)",
    "UPDATE PARTS SET V = 101 WHERE P1 = 1 AND P2 = 'a'",
    "INSERT INTO ITEMS VALUES (4, 'four', 40)",
    "UPDATE ITEMS SET ID = 17 WHERE ID = 7",
    "DELETE FROM PARTS WHERE P2 = 'b'",
    "INSERT INTO ITEMS VALUES (5, 'five', 50)",
};

// The pair Firebird source (1) -> ODBC target (2) over ITEMS (key ID) and PARTS (key P1, P2), master-slave.
void LoadPair(ConfigScript& script, const std::string& source, const std::string& dsn, const std::string& user) {
  // The index is the relation number registered below, 1 for ITEMS and 2 for PARTS. Only non-key
  // columns are listed here; the key columns are added through AddKeyPair.
  script.fields[1] = {{"NAME", "NAME"}, {"QTY", "QTY"}};
  script.fields[2] = {{"V", "V"}};
  // The lambda is stored and outlives this call, so it captures the strings by value. Capturing by
  // reference would leave it with dangling parameters.
  script.load = [=](ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_FIREBIRD,
                      .Number = 1,
                      .ConnectionString = source,
                      .Name = "SRC",
                      .Priority = 1,
                      .CharacterSet = "UTF8",
                      .AdminUser = "SYSDBA"});
    RegisterDatabase(
        {.Kind = DB_ODBC, .Number = 2, .ConnectionString = dsn, .Name = "TGT", .Priority = 1, .AdminUser = user});
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "crash",
                  .SourceUser = "SYSDBA",
                  .TargetUser = user,
                  .CommitCount = 2,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_MASTER_SLAVE});
    REPLINFO* pair = FindPair(1, 2);
    // The schema, target and relation numbers, the separator and the key order must agree with the
    // CreateCaptureTrigger calls in SetUp, which write the log rows this relation reads.
    RegisterRelation(
        {.SchemaNo = 1, .TargetDbNo = 2, .Number = 1, .Name = "ITEMS", .TargetName = "ITEMS", .Separator = ';'});
    pair->AddKeyPair(pair->InitKeyRegister(1), "ID", "ID");
    RegisterRelation(
        {.SchemaNo = 1, .TargetDbNo = 2, .Number = 2, .Name = "PARTS", .TargetName = "PARTS", .Separator = ';'});
    TRelation* parts = pair->InitKeyRegister(2);
    pair->AddKeyPair(parts, "P1", "P1");
    pair->AddKeyPair(parts, "P2", "P2");
  };
}

// The hook replaces a plain function pointer that carries no context, so its state lives in
// globals. A g_kill_at of 0 never fires, because the count is raised to at least 1 before it is
// compared.
int g_kill_at = 0, g_commits = 0;
decltype(ODBCEntryPoints::SQLEndTran) g_real_end_tran = nullptr;

// Calls the real entry first, so the target has finished its commit before the process can die.
// Dying before the return means the caller never learns of the commit and cannot go on to the
// source's side of the batch.
SQLRETURN KillingEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  SQLRETURN r = g_real_end_tran(type, handle, completion);
  // The increment stands behind the other tests on purpose: rollbacks and failed commits stop the
  // evaluation early and are not counted. With g_kill_at 3, the first two successful commits
  // return normally and the third one kills.
  if (completion == SQL_COMMIT && (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) && ++g_commits == g_kill_at) {
    fprintf(stderr, "killed after target-commit %d\n", g_commits);
    // SIGKILL ends the process without flushing stdio, and the parent searches the child's error
    // output for this line.
    fflush(stderr);
    raise(SIGKILL);
  }
  return r;
}

// Run by the parent only (through the environment); skipped in a normal test run.
TEST(OdbcCrashChild, DISABLED_ReplicatesUntilKilled) {
  const char* source = getenv("YORV_CRASH_SOURCE");
  const char* dsn = getenv("YORV_CRASH_DSN");
  const char* user = getenv("YORV_CRASH_USER");
  const char* kill_at = getenv("YORV_CRASH_KILL_AT");
  if (!source || !dsn || !user || !kill_at) GTEST_SKIP() << "run by the crash test as its child";
  // The parent's DSN folder, named before the driver manager's first handle (this program named its own).
  ScopedEnv sysini("ODBCSYSINI", getenv("YORV_CRASH_ODBCSYSINI"));
  ScopedEnv ini("ODBCINI", getenv("YORV_CRASH_ODBCINI"));
  RunEnvironment env;
  ASSERT_TRUE(LoadODBCLibrary());
  g_kill_at = atoi(kill_at);
  // Saved after the library is loaded and before the swap. Read after the swap, it would hold the
  // hook itself, which would then call itself without end.
  g_real_end_tran = ODBC().SQLEndTran;
  MutableODBC().SQLEndTran = &KillingEndTran;
  LoadPair(env.Script(), source, dsn, user);
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  Replicate();
  MutableODBC().SQLEndTran = g_real_end_tran;
  // Reached only if fewer than g_kill_at commits succeeded. The child then exits without a signal,
  // and the parent's signal assertion prints this output.
  ADD_FAILURE() << "the run ended after " << g_commits << " target commits";
}

struct CrashCase {
  Driver driver;
  // Counts successful target commits from 1.
  int kill_at;
};

class OdbcCrashTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    target_ = OdbcTarget::Make(GetParam().driver);
    if (!target_) GTEST_SKIP() << DriverName(GetParam().driver) << " ODBC target is not available here";
    user_ = DriverUser(GetParam().driver);
    src_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true);
    src_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), QTY INTEGER)");
    src_->Execute("CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (P1, P2))");
    // PostgreSQL folds unquoted names to lower case, so the quotes are what keep these names equal
    // to the source's upper-case ones.
    target_->Execute(
        "CREATE TABLE \"ITEMS\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(30), \"QTY\" INTEGER);"
        "CREATE TABLE \"PARTS\" (\"P1\" INTEGER NOT NULL, \"P2\" VARCHAR(10) NOT NULL, \"V\" INTEGER, "
        "PRIMARY KEY (\"P1\", \"P2\"));");
    for (const char* sql : kSeeded) {
      src_->Execute(sql);
      std::string quoted = sql;  // the target's tables were made with quoted (upper-case) names
      for (const char* table : {"ITEMS", "PARTS"}) {
        // The length 5 fits both table names. INSERT INTO ITEMS VALUES (6, 'six', 60) becomes
        // INSERT INTO "ITEMS" VALUES (6, 'six', 60); only the first match is replaced.
        size_t at = quoted.find(table);
        if (at != std::string::npos) quoted.replace(at, 5, std::string("\"") + table + "\"");
      }
      target_->Execute(quoted);
    }
    CreateCaptureObjects(*src_);
    CreateCaptureTrigger(*src_, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(*src_, {1, 2, 2, "PARTS", {"P1", "P2"}, ';', "IUD", ""});
  }

  ProcessResult RunChild(int kill_at) {
    ProcessOptions options;
    options.env = root_->Environment();
    // The prefix keeps the DSN folder's variables apart from the real ones until the child test
    // reads them back and sets them under their own names.
    for (const auto& [k, v] : target_->Folder().Environment()) options.env["YORV_CRASH_" + k] = v;
    options.env["YORV_CRASH_SOURCE"] = src_->Path();
    options.env["YORV_CRASH_DSN"] = target_->Dsn();
    options.env["YORV_CRASH_USER"] = user_;
    options.env["YORV_CRASH_KILL_AT"] = std::to_string(kill_at);
    options.env["YORV_PG_NO_CLUSTER"] = "1";  // the child reaches the parent's servers through the DSN
    options.env["YORV_MARIA_NO_SERVER"] = "1";
    options.timeout = std::chrono::seconds(120);
    // readlink does not terminate its result. The zeroed buffer and the size less one leave a
    // terminating zero.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) ADD_FAILURE() << "cannot find this test program";
    return RunProcess({self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
  }

  // Gives one line per row with columns joined by a bar, such as 1|a|100, so the text can be
  // compared directly with the target's Rows.
  std::string SourceRows(const std::string& sql) {
    std::string text;
    for (const auto& row : src_->Query(sql)) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : "<null>");
      text += "\n";
    }
    return text;
  }
  int LogRows() { return std::stoi(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG")); }

  const FirebirdRoot* root_ = nullptr;
  // Declared before the sessions, so it is destroyed after them and the source database is closed
  // before its folder goes.
  TempDir dir_;
  std::unique_ptr<OdbcTarget> target_;
  std::unique_ptr<FbSession> src_;
  std::string user_;
};

TEST_P(OdbcCrashTest, KilledAfterTheTargetCommitConvergesOnTheNextRun) {
  for (const char* sql : kWorkload) src_->Execute(sql);
  const int logged = LogRows();
  ProcessResult child = RunChild(GetParam().kill_at);
  {
    const std::string path = src_->Path();
    // The path is copied first because it comes from the session destroyed here. Resetting
    // separately closes the old session before the new one opens; a single assignment would have
    // both open at once.
    src_.reset();
    src_ = std::make_unique<FbSession>(path, 3, false);
  }
  ASSERT_FALSE(child.timed_out);
  ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
  EXPECT_NE(child.err.find("killed after target-commit " + std::to_string(GetParam().kill_at)), std::string::npos);
  // The target got ahead of the source: the killed batch is in the target, its log rows still in the source.
  const int left = LogRows();
  EXPECT_GT(left, 0);
  // At the first commit no earlier batch has been cleared from the log, so the count may still
  // equal the original. At the third, the earlier batches must already be gone.
  if (GetParam().kill_at > 1) {
    EXPECT_LT(left, logged);
  }
  const std::string items = "SELECT ID, NAME, QTY FROM ITEMS ORDER BY ID";
  const std::string parts = "SELECT P1, P2, V FROM PARTS ORDER BY P1, P2";
  const std::string target_items = "SELECT \"ID\", \"NAME\", \"QTY\" FROM \"ITEMS\" ORDER BY \"ID\"";
  const std::string target_parts = "SELECT \"P1\", \"P2\", \"V\" FROM \"PARTS\" ORDER BY \"P1\", \"P2\"";
  // At least one table must still differ, otherwise the second run would have nothing to prove.
  EXPECT_FALSE(target_->Rows(target_items) == SourceRows(items) && target_->Rows(target_parts) == SourceRows(parts))
      << "the kill came after the run had finished";

  RunEnvironment env;
  LogCapture log;
  LoadPair(env.Script(), src_->Path(), target_->Dsn(), user_);
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  // This run replays the killed batch onto a target that already holds its changes, then applies
  // the rest.
  EXPECT_EQ(Replicate(), 0) << log.All();
  EXPECT_EQ(ExitCode, 0) << log.All();
  EXPECT_EQ(target_->Rows(target_items), SourceRows(items));
  EXPECT_EQ(target_->Rows(target_parts), SourceRows(parts));
  EXPECT_EQ(LogRows(), 0);
  // An equal target is not enough: no change may have been set aside in the manual log.
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0");
  // With the log empty, a further run must succeed and leave the target's ITEMS as they are.
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(target_->Rows(target_items), SourceRows(items));
}

INSTANTIATE_TEST_SUITE_P(CommitPoints, OdbcCrashTest,
                         ::testing::Values(CrashCase{Driver::kSqlite, 1}, CrashCase{Driver::kSqlite, 3},
                                           CrashCase{Driver::kPostgres, 1}, CrashCase{Driver::kPostgres, 3},
                                           CrashCase{Driver::kMaria, 1}, CrashCase{Driver::kMaria, 3}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           // GoogleTest needs a unique name for each case, so the kill point is
                           // part of it.
                           return std::string(DriverName(info.param.driver)) + "AfterTargetCommit" +
                                  std::to_string(info.param.kill_at);
                         });

}  // namespace
