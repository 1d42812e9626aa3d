// Table statistics in the configuration database, end to end: the real Firebird configuration reader over a
// database built by sql/Config.sql, a Firebird source with the capture objects and a Firebird target. When the
// configuration database refuses the statistics of a run (here a trigger on REPL$RELATIONS), the counts are not
// lost: they are saved when the configuration is unloaded, and REPL$RELATIONS ends up counting every row the
// target received exactly once. A server killed in the middle of a run loses the counts of the commit points
// since its last statistics write, and nothing else: the rows are all there after the next run, and no row is
// counted twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_configuration.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/sql_script.h"

namespace {

using namespace repl;
using testsupport::FbSession;

constexpr const char* kKilledChild = "RelationStatisticsChild.DISABLED_ReplicatesUntilKilled";

class RelationStatistics : public e2etest::E2eRun {
 protected:
  void SetUp() override {
    E2eRun::SetUp();
    ASSERT_EQ(ConfigurationCreators[DB_FIREBIRD], &CreateFBConfiguration);  // registered by E2eRun
    ASSERT_NO_THROW(source_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true));
    ASSERT_NO_THROW(target_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true));
    for (FbSession* db : {source_.get(), target_.get()})
      db->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    testsupport::CreateCaptureObjects(*source_);
    testsupport::CreateCaptureTrigger(*source_, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});

    auto db = testsupport::CreateConfigurationFile(config_, 3);
    testsupport::RunSqlScript(*db, testsupport::ConfigScriptPath("Config.sql"));
    const std::string rows[] = {
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            source_->Path() + "', 'Source', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            target_->Path() + "', 'Target', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'Run', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', 0, 0)",
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP) "
        "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'ID', 'ID')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        // While REFUSE_STATS is above 0, the statistics cannot be written.
        "CREATE SEQUENCE REFUSE_STATS",
        "CREATE EXCEPTION STATS_REFUSED 'statistics refused'",
        "CREATE TRIGGER REFUSE_STATS_TRIGGER FOR REPL$RELATIONS BEFORE UPDATE AS "
        "BEGIN IF (GEN_ID(REFUSE_STATS, 0) > 0) THEN EXCEPTION STATS_REFUSED; END",
    };
    for (const std::string& sql : rows) testsupport::ExecuteSql(*db, sql);
  }

  void LoadReal() {
    ConfigFinal();
    ASSERT_EQ(ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config_), 0) << Errors();
  }
  // INSERTS/UPDATES/DELETES/ERRORS/CONFLICTS of the table, read by an attachment of its own.
  std::string Counts() {
    FbSession config(config_, 3, false);
    return config.QueryText(
        "SELECT INSERTS || '/' || UPDATES || '/' || DELETES || '/' || ERRORS || '/' || CONFLICTS "
        "FROM REPL$RELATIONS WHERE REPLNO = 1 AND TGTDBNO = 2 AND RELATIONNO = 1");
  }
  // Releases every attachment of this process to the three files, so that a child process can open them.
  void Release() {
    ConfigFinal();
    source_.reset();
    target_.reset();
  }
  void Reattach() {
    source_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, false);
    target_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, false);
  }
  void Refuse(bool refuse) {
    FbSession config(config_, 3, false);
    config.Execute(std::string("ALTER SEQUENCE REFUSE_STATS RESTART WITH ") + (refuse ? "1" : "0"));
  }

  testsupport::TempDir dir_;
  std::string config_ = dir_.File("config.fdb");
  std::unique_ptr<FbSession> source_, target_;
  // The real reader instead of the fixture's scripted one.
  testsupport::ScopedCreator real_config_{DB_FIREBIRD, &CreateFBConfiguration};
};

TEST_F(RelationStatistics, CountsTheConfigurationRefusedArriveOnce) {
  source_->Execute("INSERT INTO ITEMS VALUES (1, 'one')");
  source_->Execute("INSERT INTO ITEMS VALUES (2, 'two')");
  Refuse(true);
  LoadReal();
  // The refused write stops the run; the target has the rows all the same.
  EXPECT_EQ(Replicate(), 1);
  EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM ITEMS"), "2");
  EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
  EXPECT_EQ(Counts(), "0/0/0/0/0");

  // As the control loop does after a failed run: unload and load again. The unload saves the counts.
  Refuse(false);
  LoadReal();
  EXPECT_EQ(Counts(), "2/0/0/0/0");
  source_->Execute("UPDATE ITEMS SET NAME = 'uno' WHERE ID = 1");
  ExitCode = 0;
  RunClean();
  EXPECT_EQ(Counts(), "2/1/0/0/0");
  ConfigFinal();
  EXPECT_EQ(Counts(), "2/1/0/0/0");
}

}  // namespace

namespace {

// The child of the kill test: the server's run under the real configuration reader, killed by its kill point.
// The statistics interval is longer than the run, so only the first commit point writes before the kill.
TEST(RelationStatisticsChild, DISABLED_ReplicatesUntilKilled) {
  const char* config = getenv("YORV_STATS_CONFIG");
  const char* source = getenv("YORV_STATS_SOURCE");
  const char* target = getenv("YORV_STATS_TARGET");
  const char* kill = getenv("YORV_STATS_KILL");
  if (!config || !source || !target || !kill) GTEST_SKIP() << "run by the statistics kill test as its child";
  testsupport::RunEnvironment env;
  testsupport::ScopedCreator real_config{DB_FIREBIRD, &CreateFBConfiguration};
  StatisticsInterval = std::chrono::hours(1);
  LoadFBClient();
  testsupport::ArmKillPoint(source, target, testsupport::ParseKillPoint(kill));
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config), 0) << env.Errors();
  Replicate();
  testsupport::DisarmKillPoint();
  ADD_FAILURE() << "the run ended before its kill point";
}

TEST_F(RelationStatistics, AKilledRunLosesOnlyTheCountsSinceTheLastWrite) {
  constexpr int kRows = 100;
  {
    FbSession config(config_, 3, false);
    config.Execute("UPDATE REPL$SUBSCRIBEDDB SET COMMITCOUNT = 10");
  }
  for (int i = 1; i <= kRows; ++i)
    source_->Execute("INSERT INTO ITEMS VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
  const std::string source = source_->Path(), target = target_->Path();
  Release();

  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0) << "cannot find this test program";
  const testsupport::KillPoint kill{testsupport::KillAt::kSourceCommit, 5};
  testsupport::ProcessOptions options;
  options.env["YORV_STATS_CONFIG"] = config_;
  options.env["YORV_STATS_SOURCE"] = source;
  options.env["YORV_STATS_TARGET"] = target;
  options.env["YORV_STATS_KILL"] = testsupport::KillPointText(kill);
  options.timeout = std::chrono::seconds(120);
  testsupport::ProcessResult child =
      testsupport::RunProcess({self, std::string("--gtest_filter=") + kKilledChild, "--gtest_also_run_disabled_tests"},
                              options);
  ASSERT_FALSE(child.timed_out);
  ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
  EXPECT_NE(child.err.find(testsupport::KilledMark(kill)), std::string::npos) << child.err;

  // Five batches of ten reached the target and left the log; only the first commit point wrote its counts.
  Reattach();
  EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM ITEMS"), "50");
  EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "50");
  EXPECT_EQ(Counts(), "10/0/0/0/0");

  // The next run brings the rest and counts what it brought; the forty rows no write counted stay uncounted.
  LoadReal();
  RunClean();
  EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM ITEMS"), "100");
  EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
  EXPECT_EQ(Counts(), "60/0/0/0/0");
}

}  // namespace
