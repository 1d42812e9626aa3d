// The real server program (`brenvald -a --go`) replicating a Firebird source into an ODBC target, SQLite and
// PostgreSQL: a configuration database built by sql/Config.sql, a source with the capture objects, the target's
// DSN in the test program's private ODBC folder. What the user sees: the exit status, the target's rows, the log
// rows left in the source and the rows parked in its manual log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/drivers/odbc/odbc_target.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/firebird_root.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using namespace odbctest;

class OdbcBrenvaldTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    target_ = OdbcTarget::Make(GetParam());
    if (!target_) GTEST_SKIP() << DriverName(GetParam()) << " ODBC target is not available here";
    target_->Execute(
        "CREATE TABLE \"ITEMS\" (\"K1\" INTEGER NOT NULL, \"K2\" VARCHAR(8) NOT NULL, \"NAME\" VARCHAR(20), "
        "\"BODY\" TEXT, PRIMARY KEY (\"K1\", \"K2\"))");
    MakeConfiguration();
    src_db_ = std::make_unique<FbSession>(src_, 3, true);
    src_db_->Execute(
        "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20),"
        " BODY BLOB SUB_TYPE TEXT, PRIMARY KEY (K1, K2))");
    CreateCaptureObjects(*src_db_);
    CreateCaptureTrigger(*src_db_, {1, 2, 1, "ITEMS", {"K1", "K2"}, ';', "IUD", ""});
  }

  void MakeConfiguration() {
    auto db = CreateConfigurationFile(cfg_, 3);
    RunSqlScript(*db, ConfigScriptPath("Config.sql"));
    const std::string user = GetParam() == Driver::kPostgres ? "postgres" : "repl";
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 5",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            src_ + "', 'Source', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            target_->Dsn() + "', 'Target', 1, 'NONE', 2, 0, '" + user + "')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'Run', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, '" + user +
            "', 2, 0)",
        // FK behaviour 1: a row the target refuses for a key goes to the manual log as a conflict.
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP, FKBEHAVIOR) "
        "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59, 1)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'K1', 'K1')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 1, 'K2', 'K2')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 1, 'BODY', 'BODY')",
    };
    for (const std::string& sql : rows) ExecuteSql(*db, sql);
  }

  ProcessResult RunServer(const std::string& odbc_library = "") {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    for (const auto& [k, v] : target_->Folder().Environment()) options.env[k] = v;
    if (!odbc_library.empty()) options.env["YORVMIRROR_ODBC"] = odbc_library;
    // Under the sanitizers the server leaves allocations of the SQLite ODBC stack at exit whose module is
    // already unloaded, so no suppression can name them; this test's own checks are about the run. The
    // in-process tests of this program keep the leak checker on for the driver's code.
    if (const char* asan = getenv("ASAN_OPTIONS")) options.env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
    return RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_, "-u=SYSDBA"}, options);
  }

  std::string SourceRows() {
    std::string text;
    for (const auto& row : src_db_->Query("SELECT K1, K2, NAME, BODY FROM ITEMS ORDER BY K1, K2")) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : "<null>");
      text += "\n";
    }
    return text;
  }
  std::string TargetRows() {
    return target_->Rows("SELECT \"K1\", \"K2\", \"NAME\", \"BODY\" FROM \"ITEMS\" ORDER BY \"K1\", \"K2\"");
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb"), src_ = dir_.File("source.fdb");
  std::unique_ptr<OdbcTarget> target_;
  std::unique_ptr<FbSession> src_db_;
};

TEST_P(OdbcBrenvaldTest, FirebirdSourceReplicatesWithConflictsAndLongValues) {
  // A row the target already has under the same key: the driver refuses the insert for the key, and the
  // master-slave resolution updates the row by its key instead.
  target_->Execute("INSERT INTO \"ITEMS\" VALUES (5, 'x', 'target''s own', NULL)");
  const std::string long_body(20000, 'L');  // a long text, within the length of one Firebird statement
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', 'body one')");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'b', 'second', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (2, 'a', NULL, '" + long_body + "')");
  src_db_->Execute("UPDATE ITEMS SET BODY = '' WHERE K1 = 1 AND K2 = 'b'");
  src_db_->Execute("INSERT INTO ITEMS VALUES (3, 'gone', 'deleted', NULL)");
  src_db_->Execute("DELETE FROM ITEMS WHERE K1 = 3");
  src_db_->Execute("INSERT INTO ITEMS VALUES (5, 'x', 'source''s', NULL)");

  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(TargetRows(), "1|a|first|body one\n1|b|second|\n2|a|<null>|" + long_body + "\n5|x|source's|<null>\n")
      << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << log;

  // The next change arrives; a second run with nothing new changes nothing.
  src_db_->Execute("UPDATE ITEMS SET NAME = 'fixed' WHERE K1 = 5");
  r = RunServer();
  log = ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(r.exit_status, 0) << log;
  EXPECT_EQ(TargetRows(), "1|a|first|body one\n1|b|second|\n2|a|<null>|" + long_body + "\n5|x|fixed|<null>\n");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

// Without the driver manager the configuration does not load, and the log says what is missing; once it is
// there again, the next run replicates.
TEST_P(OdbcBrenvaldTest, AMissingDriverManagerIsReportedAsNotInstalled) {
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', NULL)");
  ProcessResult r = RunServer(dir_.File("no-libodbc.so.2"));
  std::string log = ReadFile(dir_.File("repl.log")) + ReadFile(dir_.File("Yorvmirror/Replicate.log"));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 2) << r.err << "\n" << log;
  EXPECT_NE(log.find("ODBC client is not installed"), std::string::npos) << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(TargetRows(), "1|a|first|<null>\n");
}

// The PostgreSQL server is down for a run: the run reports the failed connection and leaves the log; the next
// run, with the server back, connects again and replicates.
TEST_P(OdbcBrenvaldTest, ATargetThatIsDownIsReportedAndTheNextRunCatchesUp) {
  if (GetParam() != Driver::kPostgres) GTEST_SKIP() << "the SQLite target has no server";
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', NULL)");
  SharedPostgres()->Stop();
  ProcessResult r = RunServer();
  SharedPostgres()->Start();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_status, 0) << log;
  EXPECT_NE(log.find("happen during attempt to connect to ODBC database Target"), std::string::npos) << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(TargetRows(), "1|a|first|<null>\n");
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcBrenvaldTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(DriverName(info.param));
                         });

}  // namespace
