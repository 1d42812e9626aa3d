// The stand-in host's side of the plug-in contract: the database transaction is prepared before the plug-in's
// commit and committed after it, so that a commit the database refuses publishes nothing; every plug-in
// transaction is released exactly once; savepoints follow SQL (a savepoint stays open after a rollback to it).
#include <gtest/gtest.h>

#include <memory>

#include "platform/replhost/replhost.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/support.h"

namespace {

using cdctest::ListFolder;
using platform::HostError;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;
using Rows = std::vector<std::vector<std::string>>;

class CdcHost : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("source.fdb");
    out_ = dir_.File("out");
    ReplHost::CreateDatabase(db_);
    host_ = std::make_unique<ReplHost>(cdctest::PluginPath(), cdctest::WriteConfig(dir_.Path(), out_));
    ASSERT_NE(host_->Plugin(), nullptr) << host_->StartResult().text;
    session_ = std::make_unique<HostSession>(*host_, db_);
    session_->Execute("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  }
  void TearDown() override {
    session_.reset();
    host_.reset();
  }
  static std::string Insert(int id) { return "INSERT INTO T1 VALUES (" + std::to_string(id) + ", 'x')"; }
  static std::string Where(int id) { return "ID = " + std::to_string(id); }

  testsupport::TempDir dir_;
  std::string db_, out_;
  std::unique_ptr<ReplHost> host_;
  std::unique_ptr<HostSession> session_;
};

TEST_F(CdcHost, CommitRefusedByTheDatabaseLeavesNoFile) {
  session_->Execute("CREATE EXCEPTION E_REFUSED 'commit refused by the trigger'");
  session_->Execute(
      "CREATE TRIGGER REFUSE_666 ON TRANSACTION COMMIT AS BEGIN "
      "IF (EXISTS (SELECT 1 FROM T1 WHERE ID = 666)) THEN EXCEPTION E_REFUSED; END");
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(666), Insert(666)).code, 0);
    try {
      tx.Commit();
      ADD_FAILURE() << "the refused commit was reported as done";
    } catch (const HostError& e) {
      EXPECT_NE(std::string(e.what()).find("commit refused by the trigger"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ListFolder(out_), std::vector<std::string>{});
  EXPECT_EQ(session_->Query("SELECT COUNT(*) FROM T1"), (Rows{{"0"}}));
  // A commit the trigger lets pass is published as before.
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(1), Insert(1)).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  EXPECT_EQ(cdctest::FilesWithSuffix(out_, ".fbl").size(), 1u);
  EXPECT_EQ(host_->tally.started.load(), 2);
  EXPECT_EQ(host_->tally.released.load(), 2);
}

TEST_F(CdcHost, EveryEndReleasesThePluginTransactionOnce) {
  {
    HostTransaction tx(*session_);  // committed
    ASSERT_EQ(tx.Insert("T1", Where(1), Insert(1)).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(*session_);  // rolled back
    ASSERT_EQ(tx.Insert("T1", Where(2), Insert(2)).code, 0);
    tx.Rollback();
    tx.Rollback();
  }
  {
    HostTransaction tx(*session_);  // ended by its destructor
    ASSERT_EQ(tx.Insert("T1", Where(3), Insert(3)).code, 0);
  }
  {
    HostTransaction tx(*session_);  // committed and held, then released
    ASSERT_EQ(tx.Insert("T1", Where(4), Insert(4)).code, 0);
    ASSERT_EQ(tx.CommitHeld().code, 0);
    EXPECT_EQ(host_->tally.released.load(), 3);
    tx.Release();
    tx.Release();
  }
  EXPECT_EQ(host_->tally.started.load(), 4);
  EXPECT_EQ(host_->tally.released.load(), 4);
  EXPECT_EQ(session_->Query("SELECT ID FROM T1 ORDER BY ID"), (Rows{{"1"}, {"4"}}));
  EXPECT_EQ(cdctest::FilesWithSuffix(out_, ".fbl").size(), 2u);
}

// The host keeps SQL's savepoints: one rolled back to stays open (and may be rolled back to or released again),
// one released or rolled over is gone, and savepoints nest with growing numbers as the plug-in expects.
TEST_F(CdcHost, SavepointsFollowSql) {
  HostTransaction tx(*session_);
  tx.Savepoint(1);
  ASSERT_EQ(tx.Insert("T1", Where(1), Insert(1)).code, 0);
  tx.RollbackToSavepoint(1);
  ASSERT_EQ(tx.Insert("T1", Where(2), Insert(2)).code, 0);
  tx.RollbackToSavepoint(1);  // still open: the database agrees
  tx.Savepoint(2);
  tx.Savepoint(3);
  tx.RollbackToSavepoint(2);
  EXPECT_THROW(tx.RollbackToSavepoint(3), HostError);  // ended by the rollback to 2
  EXPECT_THROW(tx.Savepoint(2), HostError);            // still open
  EXPECT_THROW(tx.Savepoint(1), HostError);            // would not nest
  tx.ReleaseSavepoint(1);
  EXPECT_THROW(tx.RollbackToSavepoint(1), HostError);
  EXPECT_THROW(tx.ReleaseSavepoint(2), HostError);  // released with 1
  ASSERT_EQ(tx.Insert("T1", Where(3), Insert(3)).code, 0);
  ASSERT_EQ(tx.Commit().code, 0);
  EXPECT_EQ(session_->Query("SELECT ID FROM T1"), (Rows{{"3"}}));
  std::vector<std::string> files = cdctest::FilesWithSuffix(out_, ".fbl");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(cdctest::Decode(out_ + "/" + files[0]),
            (std::vector<std::string>{"I T1 [ID +9s0:3] [NAME +3c0:'x']", "{"}));
}

// The host tool ends with a failure when the database refuses a commit, and publishes nothing.
TEST(CdcHostTool, RefusedCommitFailsTheScript) {
  testsupport::TempDir dir;
  std::string db = dir.File("tool.fdb"), out = dir.File("out"), config = cdctest::WriteConfig(dir.Path(), out);
  testsupport::ProcessOptions options;
  options.input =
      "EXEC CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY)\n"
      "EXEC CREATE EXCEPTION E_REFUSED 'no commit today'\n"
      "EXEC CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS BEGIN "
      "IF (EXISTS (SELECT 1 FROM T1)) THEN EXCEPTION E_REFUSED; END\n"
      "BEGIN\nINSERT T1 | ID = 1 | INSERT INTO T1 VALUES (1)\nCOMMIT\n";
  testsupport::ProcessResult r = testsupport::RunProcess(
      {cdctest::ReplhostPath(), "--plugin", cdctest::PluginPath(), "--config", config, "--database", db, "--create"},
      options);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("no commit today"), std::string::npos) << r.err;
  EXPECT_EQ(ListFolder(out), std::vector<std::string>{});
}

}  // namespace
