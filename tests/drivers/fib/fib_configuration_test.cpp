// The Firebird configuration reader over real configuration databases built by sql/Config.sql: the load into
// the model, MOREPARAMS in pieces, orphaned key rows, the version check, data fields, keywords, statistics,
// liveness, and the database events posted by another process through the SuperClassic root.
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

TEST_F(FBConfigurationTest, LoadsSettingsDatabasesPairsTablesKeysSequencesAndSchedule) {
  AddPair();
  Exec(
      "UPDATE REPL$CONFIG SET CONFLICTMETHOD = 1, FKBEHAVIOR = 2, SCHEDULER_ENABLED = 'Y', MAIL_SYSDBA = 'Y', "
      "ERROR_HOSTNAME = 'mail.example:2525', ERROR_FROMADDRESS = 'repl@example', FPS_TIMEOUT = 7");
  Exec("INSERT INTO REPL$SEQUENCES VALUES (1, 1, 2, '', 'GEN_A', '', 'GEN_B')");
  Exec("INSERT INTO REPL$SCHEDULE VALUES (1, 1, 'Y', 60, NULL, NULL)");
  Exec("INSERT INTO REPL$SCHEDULE VALUES (2, 3, 'N', NULL, '10:00:00', NULL)");
  ASSERT_EQ(Load(), 0);

  EXPECT_EQ(repl::DefaultConflictMethod, 1);
  EXPECT_EQ(repl::DefaultFKBehavior, 2);
  EXPECT_EQ(repl::SchedulerFlag.load(), 'Y');
  EXPECT_TRUE(repl::MailConfig().Enabled);
  EXPECT_EQ(repl::MailConfig().SmtpHost, "mail.example");
  EXPECT_EQ(repl::MailConfig().SmtpPort, 2525);
  EXPECT_EQ(repl::MailConfig().FromAddress, "repl@example");
  EXPECT_EQ(repl::MailConfig().FloodMinutes, 7u);
  EXPECT_EQ(repl::ConfigLogSettings.FileName, dir_.File("repl.log"));

  repl::TDatabase* source = repl::FindDatabase(1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Name, "Source");
  EXPECT_EQ(source->ConnectionString, "src.fdb");
  EXPECT_EQ(source->Priority, 4u);

  ASSERT_EQ(repl::Pairs().size(), 1u);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  EXPECT_EQ(pair.Name, "Main");
  EXPECT_EQ(pair.CommitCount, 0);  // NULL COMMITCOUNT
  EXPECT_FALSE(pair.Disabled);     // NULL DISABLED
  ASSERT_EQ(pair.Relations.size(), 1u);
  repl::TRelation& table = *pair.Relations[0];
  EXPECT_EQ(table.Name, "ITEMS");
  EXPECT_EQ(table.TargetName, "ITEMS_COPY");
  EXPECT_EQ(table.TargetType, 'T');  // NULL TARGETTYPE
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"ID"}));
  ASSERT_EQ(pair.Sequences.size(), 1u);
  EXPECT_EQ(pair.Sequences[0]->Name, "GEN_A");
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);  // only the enabled item
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 60);

  // Data fields come on first use, in field-number order; a second read reuses the prepared statement.
  repl::CurrentConfiguration()->ReadFields(pair, table);
  EXPECT_EQ(table.DataSourceNames, (std::vector<std::string>{"NAME", "PRICE"}));
  EXPECT_EQ(table.DataTargetNames, (std::vector<std::string>{"TITLE", "PRICE"}));
  repl::TRelation* again = pair.AddRelation(11, "", "OTHER", "", "", "OTHER", 'T', 1, -1, -1, '\t');
  EXPECT_NO_THROW(repl::CurrentConfiguration()->ReadFields(pair, *again));
  EXPECT_TRUE(again->DataSourceNames.empty());
}

TEST_F(FBConfigurationTest, MoreParamsArriveInPiecesAndEveryLineIsApplied) {
  AddPair();
  // More than one 10,240-byte piece of NextMoreParamsChar, so the text crosses piece boundaries.
  std::string text;
  for (int i = 0; i < 700; ++i) text += "Param" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  text += "Last=end";  // a final line without line feed
  ASSERT_GT(text.size(), repl::kMoreParamsBuffer + 1000);
  Exec("UPDATE REPL$DATABASES SET MOREPARAMS = '" + text + "' WHERE DBNO = 2");
  ASSERT_EQ(Load(), 0);
  auto* target = dynamic_cast<RecordingDatabase*>(repl::FindDatabase(2));
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->Params.size(), 701u);
  EXPECT_EQ(target->Params[0], (std::pair<std::string, std::string>{"Param0", "value number 0"}));
  EXPECT_EQ(target->Params[699], (std::pair<std::string, std::string>{"Param699", "value number 699"}));
  EXPECT_EQ(target->Params[700], (std::pair<std::string, std::string>{"Last", "end"}));
  // The database without MOREPARAMS got none, and nothing of the text leaked into it.
  auto* source = dynamic_cast<RecordingDatabase*>(repl::FindDatabase(1));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->Params.empty());
}

TEST_F(FBConfigurationTest, OrphanedRowsAreSkippedOrRefused) {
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
  repl::ConfigFinal();

  // A key row of an existing pair whose table was never registered makes the configuration unusable. The
  // schema forbids such a row, so the test takes the constraint away first, as a damaged database would have it.
  Exec("ALTER TABLE REPL$KEYFIELDS DROP CONSTRAINT FK_REPL$KEYFIELDS");
  Exec("INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 77, 0, 'ID', 'ID')");
  EXPECT_EQ(Load(), 2);
  EXPECT_TRUE(Logged("happen during FB configuration initialization"));
  EXPECT_TRUE(repl::Pairs().empty());  // a failed load leaves nothing behind
}

TEST_F(FBConfigurationTest, VersionFortyIsRefused) {
  AddPair();
  Exec("UPDATE REPL$CONFIG SET VERSION = 40");
  EXPECT_EQ(Load(), 2);
  EXPECT_TRUE(Logged("Error (id \"CheckVersion\") happen during FB configuration initialization"));
  EXPECT_TRUE(Logged("Wrong version of configuration (40) expected 41"));
  EXPECT_TRUE(repl::Pairs().empty());
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);
}

TEST_F(FBConfigurationTest, ConnectionFailuresReturnOne) {
  EXPECT_EQ(repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", dir_.File("missing.fdb")), 1);
  EXPECT_TRUE(Logged("FBC-Attach"));
}

TEST_F(FBConfigurationTest, StatisticsAreAddedAtEveryCommitAndKeptWhenTheWriteFails) {
  AddPair();
  Exec(
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, KEEPSTATS) "
      "VALUES (1, 2, 11, 'NOSTATS', 'NOSTATS', 0)");
  ASSERT_EQ(Load(), 0);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  repl::TRelation* items = pair.FindRelation(10);
  repl::TRelation* nostats = pair.FindRelation(11);
  auto set = [](repl::TRelation* r, int i, int u, int d, int e, int c) {
    r->Statistics.Inserts = i;
    r->Statistics.Updates = u;
    r->Statistics.Deletes = d;
    r->Statistics.Errors = e;
    r->Statistics.Conflicts = c;
  };
  set(items, 3, 2, 1, 1, 1);
  set(nostats, 5, 5, 5, 5, 5);
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  set(items, 1, 0, 0, 0, 0);
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(Query("SELECT INSERTS || ',' || UPDATES || ',' || DELETES || ',' || ERRORS || ',' || CONFLICTS "
                  "FROM REPL$RELATIONS WHERE RELATIONNO = 10"),
            "4,2,1,1,1");
  EXPECT_EQ(Query("SELECT INSERTS + UPDATES FROM REPL$RELATIONS WHERE RELATIONNO = 11"), "0");

  // The write fails (the configuration connection is gone): the error leaves, the counters stay for the caller
  // to write at the next commit.
  {
    FbSession other(path_, 3, false);
    ExecuteSql(other, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  }
  set(items, 9, 0, 0, 0, 0);
  repl::RunErrorFlag = 0;
  EXPECT_THROW(repl::CurrentConfiguration()->UpdateRelationStats(pair), repl::ReplException);
  EXPECT_EQ(items->Statistics.Inserts, 9);
  EXPECT_NE(repl::RunErrorFlag.load(), 0);
  repl::RunErrorFlag = 0;
}

TEST_F(FBConfigurationTest, KeywordsOfOneKind) {
  ASSERT_EQ(Load(), 0);
  char buffer[8192];
  int32_t count = 0;
  int used = repl::CurrentConfiguration()->GetKeywords(repl::DB_FIREBIRD, buffer, sizeof buffer, &count);
  ASSERT_GT(count, 100);
  std::vector<std::string> words;
  for (int pos = 0; pos < used; pos += static_cast<int>(words.back().size()) + 1) words.emplace_back(buffer + pos);
  EXPECT_EQ(static_cast<int32_t>(words.size()), count);
  EXPECT_NE(std::find(words.begin(), words.end(), "SELECT"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "VARCHAR2"), words.end());  // Oracle's only

  // A buffer too small keeps the words that fit and warns.
  char small[20];
  count = 0;
  used = repl::CurrentConfiguration()->GetKeywords(repl::DB_FIREBIRD, small, sizeof small, &count);
  EXPECT_LE(used, 20);
  EXPECT_GT(count, 0);
  EXPECT_TRUE(Logged("Warning: Too many keywords for DB type 3."));
}

TEST_F(FBConfigurationTest, IsAliveUntilTheConnectionIsKilled) {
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
