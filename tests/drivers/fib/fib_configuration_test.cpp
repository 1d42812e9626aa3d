// What only the Firebird configuration reader has, over real configuration databases built by sql/Config.sql: a
// table of a pair that is not there, a killed attachment, and the database events posted by another process
// through the SuperClassic root. What every reader does alike is tested over each in
// tests/drivers/config_readers_test.cpp.
#include "drivers/fib/fib_configuration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/mail.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"
#include "tests/support/driver_registration.h"
#include "tests/support/firebird_root.h"
#include "tests/support/recording_database.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// Every test of this program runs with the private SuperClassic root, set before anything attaches, so that
// the event tests can share their configuration database with a child process.
class FirebirdRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { UseFirebirdRootInProcess(); }
};
const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new FirebirdRootEnvironment);

class FBConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repl::LoadFBClient();
    path_ = dir_.File("config.fdb");
    db_ = CreateConfigurationFile(path_, 3);
    RunSqlScript(*db_, ConfigScriptPath("Config.sql"));
    Exec("UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOWINDOW = 7, LOGTOFILE = 0");
    // The log reaches the window's list (which the tests read) only outside the service.
    repl::ServiceMode = false;
    repl::AttachLogList(&log_);
    repl::SetValues({dir_.File("default.log"), 0, 7});
  }
  void TearDown() override {
    repl::ConfigFinal();
    repl::DetachLogList();
    repl::ServiceMode = true;
    repl::FreeDatabases();
    db_.reset();
    repl::ExitFlag = 0;
    repl::MailConfig() = repl::MailSettings();
    repl::SchedulerFlag = 'N';
  }

  void Exec(const std::string& sql) { ExecuteSql(*db_, sql); }

  // One Firebird pair 1 (source 1 -> target 2) with table 10 (key ID, data NAME).
  void AddPair() {
    Exec(
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, 'src.fdb', 'Source', 4, 'UTF8', 3, 1, 'SYSDBA')");
    Exec(
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION) "
        "VALUES (2, 'tgt.fdb', 'Target', 1, 'NONE', 3, 0)");
    Exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, SORT_KEY) VALUES (1, 'Main', 1, 0)");
    Exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, SORT_KEY) VALUES (1, 2, 0)");
    Exec(
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME) "
        "VALUES (1, 2, 10, 'ITEMS', 'ITEMS_COPY')");
    Exec("INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 10, 0, 'ID', 'ID')");
    Exec("INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 10, 0, 'NAME', 'TITLE')");
    Exec("INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 10, 1, 'PRICE', 'PRICE')");
  }

  int Load() { return repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", path_); }

  bool Logged(const std::string& text) const {
    for (const std::string& item : log_.Snapshot().items)
      if (item.find(text) != std::string::npos) return true;
    return false;
  }

  std::string Query(const std::string& sql) {
    // The reader's own attachment stays untouched: a second one reads what it committed.
    return FbSession(path_, 3, false).QueryText(sql);
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<FbSession> db_;
  repl::LogList log_;
  ScopedCreator databases_{repl::DB_FIREBIRD, &CreateRecordingDatabase};
};

TEST_F(FBConfigurationTest, ATableOfAPairThatIsNotThereIsSkipped) {
  AddPair();
  // A table and its key of a pair that does not exist: both are skipped, the load succeeds. The schema forbids
  // such a table, so the test takes the constraint away first, as a damaged database would have it.
  Exec("ALTER TABLE REPL$RELATIONS DROP CONSTRAINT FK_REPL$RELATIONS");
  Exec(
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME) "
      "VALUES (5, 9, 1, 'LOST', 'LOST')");
  Exec("INSERT INTO REPL$KEYFIELDS VALUES (5, 9, 1, 0, 'ID', 'ID')");
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(Logged("No schema found, skipping key pair"));
  ASSERT_EQ(repl::Pairs().size(), 1u);
  EXPECT_EQ(repl::Pairs()[0]->Relations.size(), 1u);
}

// A killed attachment is forgotten, so that the end of the reader does not release it again.
TEST_F(FBConfigurationTest, AKilledAttachmentIsForgotten) {
  ASSERT_EQ(Load(), 0);
  auto* reader = dynamic_cast<repl::TFBConfiguration*>(repl::CurrentConfiguration());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->IsAlive());
  {
    FbSession other(path_, 3, false);
    ExecuteSql(other, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  }
  EXPECT_FALSE(reader->IsAlive());
  EXPECT_EQ(reader->Attachment(), 0u);
  EXPECT_FALSE(reader->IsAlive());
}

// ---- events from another process ------------------------------------------------------------------------------

class FBConfigurationEventTest : public FBConfigurationTest {
 protected:
  void SetUp() override {
    if (!ProcessUsesFirebirdRoot()) GTEST_SKIP() << "the Firebird client was bound before the private root was set";
    isql_ = FindIsql();
    if (isql_.empty()) GTEST_SKIP() << "isql-fb is not installed";
    FBConfigurationTest::SetUp();
    ASSERT_TRUE(repl::CreateControlEvents());
  }
  void TearDown() override {
    if (isql_.empty() || !ProcessUsesFirebirdRoot()) return;
    FBConfigurationTest::TearDown();
    repl::CloseControlEvents();
  }

  static std::string FindIsql() {
    for (const char* p : {"/usr/bin/isql-fb", "/usr/bin/isql"})
      if (access(p, X_OK) == 0) return p;
    return "";
  }

  // Another process calls REPL$NOTIFY with each code, each call committed on its own (or all in one
  // transaction when `together`).
  void Notify(const std::vector<int>& codes, bool together = false) {
    std::string input;
    for (int code : codes) {
      input += "EXECUTE PROCEDURE REPL$NOTIFY " + std::to_string(code) + ";\n";
      if (!together) input += "COMMIT;\n";
    }
    input += "COMMIT;\n";
    ProcessOptions options;
    options.env = UseFirebirdRootInProcess() ? UseFirebirdRootInProcess()->Environment()
                                             : std::map<std::string, std::optional<std::string>>{};
    options.input = input;
    ProcessResult r = RunProcess({isql_, "-q", "-user", "SYSDBA", path_}, options);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    ASSERT_EQ(r.err, "") << r.out;
  }

  static bool Signalled(int index, int timeout_ms) { return repl::ControlEvent(index)->Wait(timeout_ms); }

  std::string isql_;
};

TEST_F(FBConfigurationEventTest, EventsWakeTheServerAndTheServersOwnCodesWakeNothing) {
  ASSERT_EQ(Load(), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();

  // The load's baseline answer reported nothing: the first real event is the one posted.
  Notify({7, 8});
  Notify({2});
  ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_RELOAD, 0));
  EXPECT_FALSE(Signalled(repl::EVENT_SHUTDOWN, 0));
  EXPECT_EQ(repl::ExitFlag.load(), 0);

  reader->QueueEvents();
  reader->QueueEvents();  // a second call while one wait is pending queues nothing more
  Notify({1});
  ASSERT_TRUE(Signalled(repl::EVENT_RELOAD, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 0));

  // Posted together, shutting down outranks replicating.
  reader->QueueEvents();
  Notify({2, 4}, true);
  ASSERT_TRUE(Signalled(repl::EVENT_SHUTDOWN, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 0));
  EXPECT_NE(repl::ExitFlag.load(), 0);
}

TEST_F(FBConfigurationEventTest, AReloadTakesANewBaselineAndStillListens) {
  ASSERT_EQ(Load(), 0);
  Notify({1});
  ASSERT_TRUE(Signalled(repl::EVENT_RELOAD, 20000));
  // The control loop's reload: a fresh reader on a fresh attachment, the event buffers kept.
  repl::ConfigFinal();
  ASSERT_EQ(Load(), 0);
  Notify({2});
  ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_SHUTDOWN, 0));
  EXPECT_FALSE(Signalled(repl::EVENT_RELOAD, 0));
  EXPECT_EQ(repl::ExitFlag.load(), 0);
}

}  // namespace
