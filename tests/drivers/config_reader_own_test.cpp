// The server's configuration readers over the stores of tests/drivers/config_stores.h, second part: the editor's
// signals sent by another process, which set the server's control events on every store, and then what only one
// reader has: Firebird's events of its own codes, a killed attachment and a table of a pair that is not there;
// Oracle's configuration written by the editor, a wrong password, statistics the editor never waits for, and the
// notifications the reader posts. What a user sees: the control events set, the model loaded, the rows another
// session reads, the names another session receives, and the log's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "core/scramble.h"
#include "drivers/fib/fib_configuration.h"
#include "drivers/oracle/ora_configuration.h"
#include "tests/drivers/config_stores.h"
#include "tests/support/fb_session.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using namespace config_stores;

bool Signalled(int event, int timeout_ms) { return repl::ControlEvent(event)->Wait(timeout_ms); }

// The control events of the control loop, made for the test and closed after it.
class ControlEvents {
 public:
  ControlEvents() { made_ = repl::CreateControlEvents(); }
  ~ControlEvents() {
    if (made_) repl::CloseControlEvents();
  }
  ControlEvents(const ControlEvents&) = delete;
  ControlEvents& operator=(const ControlEvents&) = delete;
  bool Made() const { return made_; }

 private:
  bool made_ = false;
};

// ---- the editor's signals, on every store ------------------------------------------------------------------------

class ConfigReaderSignalTest : public ::testing::TestWithParam<StoreCase>, protected ConfigReaderBase {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFailure()) return;
    if (std::string why = store_->CannotSignal(); !why.empty()) GTEST_SKIP() << why;
    events_ = std::make_unique<ControlEvents>();
    ASSERT_TRUE(events_->Made());
  }
  void TearDown() override {
    Stop();
    events_.reset();
  }

  std::unique_ptr<ControlEvents> events_;
};

TEST_P(ConfigReaderSignalTest, EachSignalSetsItsControlEventAndNoOther) {
  ASSERT_EQ(store_->Load(), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();
  const struct {
    int code;
    int event;
  } cases[] = {{2, repl::EVENT_REPLICATE}, {1, repl::EVENT_RELOAD}, {4, repl::EVENT_SHUTDOWN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The reader listens again after each wake-up, as the control loop has it do.
    reader->QueueEvents();
    store_->Signal({c.code});
    EXPECT_TRUE(Signalled(c.event, 20000));
    for (int other = 0; other < repl::kControlEvents; ++other) {
      if (other != c.event) {
        EXPECT_FALSE(Signalled(other, 0)) << other;
      }
    }
  }
  EXPECT_EQ(repl::ExitFlag.load() != 0, store_->Says().exit_raises_flag);
}

TEST_P(ConfigReaderSignalTest, AReloadTakesANewBaselineAndStillListens) {
  ASSERT_EQ(store_->Load(), 0);
  store_->Signal({1});
  ASSERT_TRUE(Signalled(repl::EVENT_RELOAD, 20000));
  // The control loop's reload: a fresh reader on a fresh connection.
  repl::ConfigFinal();
  ASSERT_EQ(store_->Load(), 0);
  store_->Signal({2});
  ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_SHUTDOWN, 0));
  EXPECT_FALSE(Signalled(repl::EVENT_RELOAD, 0));
  EXPECT_EQ(repl::ExitFlag.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConfigReaderSignalTest, ::testing::Values(FirebirdCase(), OracleCase()), StoreName);

// ---- what only the Firebird reader has ---------------------------------------------------------------------------

class FirebirdReaderTest : public ::testing::Test, protected ConfigReaderBase {
 protected:
  void SetUp() override { Start(FirebirdCase()); }
  void TearDown() override { Stop(); }
};

TEST_F(FirebirdReaderTest, ATableOfAPairThatIsNotThereIsSkipped) {
  AddPair();
  // A table and its key of a pair that does not exist: both are skipped, the load succeeds. The schema forbids
  // such a table, so the test takes the constraint away first, as a damaged database would have it.
  store_->Exec("ALTER TABLE REPL$RELATIONS DROP CONSTRAINT FK_REPL$RELATIONS");
  store_->Exec(
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME) "
      "VALUES (5, 9, 1, 'LOST', 'LOST')");
  store_->AddField({.schema = 5, .target = 9, .relation = 1, .name = "ID", .target_name = "ID"});
  ASSERT_EQ(store_->Load(), 0);
  EXPECT_TRUE(Logged("No schema found, skipping key pair"));
  ASSERT_EQ(repl::Pairs().size(), 1u);
  EXPECT_EQ(repl::Pairs()[0]->Relations.size(), 1u);
}

// A killed attachment is forgotten, so that the end of the reader does not release it again.
TEST_F(FirebirdReaderTest, AKilledAttachmentIsForgotten) {
  ASSERT_EQ(store_->Load(), 0);
  auto* reader = dynamic_cast<repl::TFBConfiguration*>(repl::CurrentConfiguration());
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->IsAlive());
  store_->Break();
  EXPECT_FALSE(reader->IsAlive());
  EXPECT_EQ(reader->Attachment(), 0u);
  EXPECT_FALSE(reader->IsAlive());
}

// The first event answer after the load is the baseline; the server's own codes, which it sends after every
// statistics save, wake nothing; posted together, shutting down outranks replicating.
TEST_F(FirebirdReaderTest, TheServersOwnCodesWakeNothingAndShuttingDownOutranksReplicating) {
  if (std::string why = store_->CannotSignal(); !why.empty()) GTEST_SKIP() << why;
  ControlEvents events;
  ASSERT_TRUE(events.Made());
  ASSERT_EQ(store_->Load(), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();

  store_->Signal({7, 8});
  store_->Signal({2});
  ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_RELOAD, 0));
  EXPECT_FALSE(Signalled(repl::EVENT_SHUTDOWN, 0));
  EXPECT_EQ(repl::ExitFlag.load(), 0);

  reader->QueueEvents();
  reader->QueueEvents();  // a second call while one wait is pending queues nothing more
  store_->Signal({1});
  ASSERT_TRUE(Signalled(repl::EVENT_RELOAD, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 0));

  reader->QueueEvents();
  store_->Signal({2, 4}, true);
  ASSERT_TRUE(Signalled(repl::EVENT_SHUTDOWN, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 0));
  EXPECT_NE(repl::ExitFlag.load(), 0);
}

// ---- what only the Oracle reader has -----------------------------------------------------------------------------

class OracleReaderTest : public ::testing::Test, protected ConfigReaderBase {
 protected:
  void SetUp() override { Start(OracleCase()); }
  void TearDown() override { Stop(); }

  OracleStore& Oracle() { return static_cast<OracleStore&>(*store_); }
  repl::TOraConfiguration* Reader() { return dynamic_cast<repl::TOraConfiguration*>(repl::CurrentConfiguration()); }
  // What the editor writes into the configuration: two Firebird databases, a schema with a target, a table with
  // its key and data fields, a sequence and a schedule.
  void Configure() {
    ProcessResult made = Oracle().Ostrel(OracleStore::Open() +
                                         "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA "
                                         "PASSWORD pw1 CHARSET UTF8\n"
                                         "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                                         "SET CURRENT DATABASE src\nADD SCHEMA Run USER SRCUSER PASSWORD srcpw\n"
                                         "SET CURRENT DATABASE dst\nADD TARGET USER TGTUSER PASSWORD tgtpw\n"
                                         "ADD TABLE FROM ITEMS TO ITEMS_COPY KEEP_STATS true\nADD KEY FIELD ID\n"
                                         "ADD DATA FIELD NAME TO TITLE\n"
                                         "ADD DATA FIELD PRICE\nADD SEQUENCE FROM GEN_A TO GEN_B\n"
                                         "ADD SCHEDULE PERIODICALLY EVERY 300 SECONDS\nEXIT\n");
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  }
};

TEST_F(OracleReaderTest, LoadsWhatTheEditorWrote) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  ASSERT_EQ(store_->Load(), 0);
  ASSERT_NE(Reader(), nullptr);
  EXPECT_TRUE(Reader()->Connected());
  EXPECT_TRUE(Reader()->Subscribed());
  EXPECT_EQ(repl::ConfigLogSettings.FileName, dir_.File("repl.log"));

  repl::TDatabase* source = repl::FindDatabase(1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Name, "src");
  EXPECT_EQ(source->ConnectionString, dir_.File("src.fdb"));
  EXPECT_EQ(source->CharacterSet, "UTF8");
  EXPECT_EQ(source->AdminUser, "SYSDBA");
  EXPECT_EQ(repl::UnscramblePassword(source->AdminPassword), "pw1");

  ASSERT_EQ(repl::Pairs().size(), 1u);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  EXPECT_EQ(pair.Name, "Run");
  EXPECT_FALSE(pair.Disabled);
  EXPECT_EQ(repl::UnscramblePassword(pair.SourcePassword), "srcpw");
  EXPECT_EQ(repl::UnscramblePassword(pair.TargetPassword), "tgtpw");
  ASSERT_EQ(pair.Relations.size(), 1u);
  repl::TRelation& table = *pair.Relations[0];
  EXPECT_EQ(table.Name, "ITEMS");
  EXPECT_EQ(table.TargetName, "ITEMS_COPY");
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"ID"}));
  ASSERT_EQ(pair.Sequences.size(), 1u);
  EXPECT_EQ(pair.Sequences[0]->Name, "GEN_A");
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 300);

  // The editor's data fields, on first use.
  repl::CurrentConfiguration()->ReadFields(pair, table);
  EXPECT_EQ(table.DataTargetNames, (std::vector<std::string>{"TITLE", "PRICE"}));
  EXPECT_FALSE(Logged("pw1"));
  EXPECT_FALSE(Logged(kConfigPassword));
}

TEST_F(OracleReaderTest, SwitchesAreRead) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  store_->Exec("UPDATE REPL$SCHEMATA SET DISABLED = 'Y'");
  store_->Exec("UPDATE REPL$SCHEDULE SET ENABLED = 'N'");
  store_->Exec("UPDATE REPL$DATABASES SET DIALECT = NULL");
  ASSERT_EQ(store_->Load(), 0);
  ASSERT_EQ(repl::Pairs().size(), 1u);
  EXPECT_TRUE(repl::Pairs()[0]->Disabled);
  EXPECT_TRUE(repl::ScheduleItems().empty());
  ASSERT_NE(repl::FindDatabase(1), nullptr);
  EXPECT_EQ(repl::FindDatabase(1)->Dialect, 3u);  // NULL keeps the default
}

TEST_F(OracleReaderTest, AWrongPasswordFailsAtTheLogonAndIsNotLogged) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  EXPECT_EQ(repl::ConfigInit(repl::DB_ORACLE, kConfigUser, "", "wrong", Oracle().Folder()), 2);
  EXPECT_TRUE(Logged("ORA-01017"));
  EXPECT_FALSE(Logged("wrong"));
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);
  // The load after the failures works.
  EXPECT_EQ(store_->Load(), 0);
}

TEST_F(OracleReaderTest, StatisticsAreCommittedAtOnceSoTheEditorIsNeverBlocked) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  ASSERT_EQ(store_->Load(), 0);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  pair.Relations[0]->Statistics.Inserts = 3;
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(store_->Query("SELECT INSERTS FROM REPL$RELATIONS"), "3");
  // The editor writes the configuration while the reader holds it open, without waiting.
  {
    ScopedEnv wait("YORVMIRROR_OCI_LOCK_WAIT_MS", "2000");
    EXPECT_NO_THROW(store_->Exec("UPDATE REPL$RELATIONS SET COMMENTS = 'edited'"));
  }
  EXPECT_EQ(store_->Query("SELECT COMMENTS FROM REPL$RELATIONS"), "edited");
  pair.Relations[0]->Statistics.Inserts = 1;
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(store_->Query("SELECT INSERTS FROM REPL$RELATIONS"), "4");
  ProcessResult edit = Oracle().Ostrel(OracleStore::Open() +
                                           "SET CURRENT SCHEMA Run\nSET CURRENT TARGET 2\n"
                                           "MODIFY TABLE ITEMS_COPY SET COMMENT 'by the editor'\nEXIT\n",
                                       2000);
  EXPECT_EQ(edit.exit_status, 0) << edit.out << edit.err;
  EXPECT_EQ(store_->Query("SELECT COMMENTS FROM REPL$RELATIONS"), "by the editor");

  // A failed write is said with its tag.
  store_->Break();
  pair.Relations[0]->Statistics.Inserts = 9;
  EXPECT_THROW(repl::CurrentConfiguration()->UpdateRelationStats(pair), repl::ReplException);
  EXPECT_TRUE(Logged("Error saving statistics (id \"TOC::URS-E\")"));
  store_->Mend();
}

TEST_F(OracleReaderTest, AReaderWithoutASessionIsNotAlive) { EXPECT_FALSE(repl::TOraConfiguration().IsAlive()); }

TEST_F(OracleReaderTest, ErrorsAndStatisticsArePostedAndNothingReachesAnEndedReader) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  ControlEvents events;
  ASSERT_TRUE(events.Made());
  ASSERT_EQ(store_->Load(), 0);
  Listener listener(Oracle().Folder(), {"REPL$ERROR", "REPL$STAT"});
  repl::CurrentConfiguration()->ErrorNotify();
  EXPECT_EQ(listener.Wait(1), (std::vector<std::string>{"REPL$ERROR"}));
  repl::CurrentConfiguration()->UpdateRelationStats(*repl::Pairs()[0]);  // nothing to write, still posted
  EXPECT_EQ(listener.Wait(2), (std::vector<std::string>{"REPL$ERROR", "REPL$STAT"}));

  // After the end of the reader nothing more is delivered to it.
  repl::ConfigFinal();
  listener.Post("REPL$REPLICATE");
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 500));
}

}  // namespace
