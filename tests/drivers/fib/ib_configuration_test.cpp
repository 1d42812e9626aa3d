// The InterBase configuration reader (the Firebird reader made with the InterBase policy) over a real
// configuration database built by sql/Config.sql and reached through the stand-in client: it loads, and the
// database events posted by another process wake the server through the stand-in's event calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/control.h"
#include "core/creators.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/model.h"
#include "drivers/fib/ib_policy.h"
#include "drivers/fib/ib_register.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/firebird_root.h"
#include "tests/support/recording_database.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// Every test of this program runs with the private SuperClassic root, set before anything attaches, so that the
// tests that share a database with a child process (the events here, the server runs beside) can.
class FirebirdRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { UseFirebirdRootInProcess(); }
};
const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new FirebirdRootEnvironment);

class IbConfigurationEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UseFirebirdRootInProcess() || !ProcessUsesFirebirdRoot())
      GTEST_SKIP() << "the Firebird client was bound before the private root was set";
    for (const char* p : {"/usr/bin/isql-fb", "/usr/bin/isql"})
      if (isql_.empty() && access(p, X_OK) == 0) isql_ = p;
    if (isql_.empty()) GTEST_SKIP() << "isql-fb is not installed";
    ASSERT_TRUE(BindIBClient());
    ASSERT_EQ(repl::ConfigurationCreators[repl::DB_INTERBASE], &repl::CreateIBConfiguration);
    path_ = dir_.File("config.fdb");
    {
    FbSession db(path_, 3, true);
    RunSqlScript(db, ConfigScriptPath("Config.sql"));
    ExecuteSql(db, "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 0");
    }
    setenv("YORVMIRROR_IBCLIENT_TRACE", dir_.File("trace.txt").c_str(), 1);
    ASSERT_TRUE(repl::CreateControlEvents());
  }
  void TearDown() override {
    if (isql_.empty()) return;
    repl::ConfigFinal();
    repl::FreeDatabases();
    repl::CloseControlEvents();
    repl::ExitFlag = 0;
    unsetenv("YORVMIRROR_IBCLIENT_TRACE");
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    repl::RunErrorFlag = 0;
  }

  void Notify(int code) {
    ProcessOptions options;
    options.env = UseFirebirdRootInProcess()->Environment();
    options.input = "EXECUTE PROCEDURE REPL$NOTIFY " + std::to_string(code) + ";\nCOMMIT;\n";
    ProcessResult r = RunProcess({isql_, "-q", "-user", "SYSDBA", path_}, options);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }
  static bool Signalled(int index, int timeout_ms) { return repl::ControlEvent(index)->Wait(timeout_ms); }

  TempDir dir_;
  std::string path_, isql_;
};

TEST_F(IbConfigurationEventTest, EventsFromAnotherProcessWakeTheServerThroughTheStandIn) {
  ASSERT_EQ(repl::ConfigInit(repl::DB_INTERBASE, "SYSDBA", "", "", path_), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Kind, repl::DB_INTERBASE);
  Notify(2);
  ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_RELOAD, 0));
  reader->QueueEvents();
  Notify(1);
  ASSERT_TRUE(Signalled(repl::EVENT_RELOAD, 20000));
  EXPECT_FALSE(Signalled(repl::EVENT_REPLICATE, 0));
  // The waits and their counts went through the stand-in. Its isc_event_block is not looked for: a process makes
  // its event block once, and in a run of this whole program as one process an earlier reader has made it.
  const std::string trace = ReadFile(dir_.File("trace.txt"));
  EXPECT_NE(trace.find("isc_que_events\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("isc_event_counts\n"), std::string::npos) << trace;
}

// A load that fails is reported in the InterBase reader's own texts and tags: the connection steps without
// throwing (the status is shown, Init answers 1), the reading phase with the handler's text (Init answers 2).
TEST_F(IbConfigurationEventTest, AFailedLoadIsReportedInTheInterBaseReadersTexts) {
  struct Case {
    const char* name;
    const char* fail;  // the stand-in's failure knob
    const char* sql;   // run on the configuration database first
    int result;
    const char* text;
  } cases[] = {
      {"attach", "isc_attach_database:1", nullptr, 1, "Error (id \"72\"): Injected failure of isc_attach_database"},
      {"transaction", "isc_start_transaction:1", nullptr, 1,
       "Error (id \"73\"): Injected failure of isc_start_transaction"},
      {"defaults query", "isc_dsql_prepare:2", nullptr, 2,
       "Error (id \"74\") happen during IB configuration initialization"},
      {"version", nullptr, "UPDATE REPL$CONFIG SET VERSION = 40", 2,
       "Error (id \"CheckVersion\") happen during IB configuration initialization"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sql) {
      FbSession db(path_, 3, false);
      ExecuteSql(db, c.sql);
    }
    LogCapture log;
    if (c.fail) setenv("YORVMIRROR_IBCLIENT_FAIL", c.fail, 1);
    EXPECT_EQ(repl::ConfigInit(repl::DB_INTERBASE, "SYSDBA", "", "", path_), c.result);
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    EXPECT_TRUE(log.Contains(c.text)) << log.All();
    repl::ConfigFinal();
    repl::RunErrorFlag = 0;
  }
}

// A load that succeeds traces in the InterBase reader's own lines; the reader's later calls that fail are
// reported under its own tags, and events that cannot be set up leave it working off-line.
TEST_F(IbConfigurationEventTest, TheReadersLinesAndTagsAreInterBasesOwn) {
  {
    LogCapture log;
    ASSERT_EQ(repl::ConfigInit(repl::DB_INTERBASE, "SYSDBA", "", "", path_), 0);
    for (const char* line : {"TIBConfiguration created", "TIBConfiguration::Init reading key fields:",
                             "IB Config Init - Reading sequences:", "ConfigInit - reading schedule",
                             "IBConfiguration init exiting"})
      EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.All();
    for (const char* line : {"TFBConfiguration", "FB Config Init", "Reading schedule:"})
      EXPECT_FALSE(log.Contains(line)) << line << "\n" << log.All();
  }
  repl::TConfiguration* reader = repl::CurrentConfiguration();
  ASSERT_NE(reader, nullptr);
  // Every call of QueueEvents says so; only one that queues a wait (none is pending) says "Really".
  {
    LogCapture log;
    reader->QueueEvents();
    EXPECT_EQ(log.Count("QueueEvents"), 1) << log.All();
    EXPECT_FALSE(log.Contains("Really")) << log.All();
    Notify(2);
    ASSERT_TRUE(Signalled(repl::EVENT_REPLICATE, 20000));
    log.Clear();
    reader->QueueEvents();
    EXPECT_EQ(log.Count("QueueEvents"), 1) << log.All();
    EXPECT_EQ(log.Count("Really"), 1) << log.All();
  }
  // A pair of one relation with counts to write; it needs no row in the configuration for the statement to run.
  repl::REPLINFO pair;
  pair.SchemaNo = 1;
  pair.TargetDbNo = 2;
  pair.Relations.push_back(std::make_unique<repl::TRelation>(10));
  pair.Relations[0]->KeepStats = 1;
  pair.Relations[0]->Statistics.Inserts = 1;
  // The data fields of the pair's tables, read at the first use of one of them, in InterBase's lines.
  {
    LogCapture log;
    reader->ReadFields(pair, *pair.Relations[0]);
    for (const char* line :
         {"TIBConfiguration::ReadFields need prepare statement", "TIBConfiguration::ReadFields reading data fields:"})
      EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.All();
    EXPECT_FALSE(log.Contains("TFBConfiguration")) << log.All();
    EXPECT_EQ(pair.Relations[0]->DataCount, -1);  // no rows: nothing was added
  }

  struct Case {
    const char* name;
    const char* fail;
    std::function<void()> call;
    const char* shown;  // the log line that reports it, or empty when the call throws
    const char* thrown;  // the tag it throws, or empty
  };
  char words[4096];
  int32_t count = 0;
  const Case cases[] = {
      {"statistics write", "isc_dsql_execute:1", [&] { reader->UpdateRelationStats(pair); }, "", "99"},
      {"statistics notification", "isc_dsql_execute:2", [&] { reader->UpdateRelationStats(pair); }, "",
       "Stats Notify"},
      {"statistics commit", "isc_commit_transaction:1", [&] { reader->UpdateRelationStats(pair); }, "", "100"},
      {"error notification", "isc_start_transaction:1", [&] { reader->ErrorNotify(); },
       "Error (id \"IBC::EN-TS\"): Injected failure of isc_start_transaction", ""},
      {"error notification commit", "isc_commit_transaction:1", [&] { reader->ErrorNotify(); },
       "Error (id \"IBC::EN-CT\"): Injected failure of isc_commit_transaction", ""},
      {"keyword read", "isc_dsql_prepare:1", [&] { reader->GetKeywords(repl::DB_INTERBASE, words, sizeof words, &count); },
       "Error (id \"LK-P\"): Injected failure of isc_dsql_prepare", ""},
      {"keyword transaction", "isc_start_transaction:1",
       [&] { reader->GetKeywords(repl::DB_INTERBASE, words, sizeof words, &count); },
       "Error (id \"LK-ST\"): Injected failure of isc_start_transaction", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    setenv("YORVMIRROR_IBCLIENT_FAIL", c.fail, 1);
    std::string thrown;
    try {
      c.call();
    } catch (const repl::ReplException& e) {
      thrown = e.Kind();
    }
    unsetenv("YORVMIRROR_IBCLIENT_FAIL");
    EXPECT_EQ(thrown, c.thrown);
    if (*c.shown) {
      EXPECT_TRUE(log.Contains(c.shown)) << log.All();
    }
    repl::RunErrorFlag = 0;
  }
  {
    LogCapture log;
    repl::ConfigFinal();
    EXPECT_TRUE(log.Contains("ConfigFinal - cancelling events")) << log.All();
    for (const char* line : {"FBConfigFinal", "Events cancelled", "Free stats statement", "Detaching config DB"})
      EXPECT_FALSE(log.Contains(line)) << line << "\n" << log.All();
  }

  // Events that cannot be set up: the load still succeeds, and says so in InterBase's words.
  LogCapture log;
  setenv("YORVMIRROR_IBCLIENT_FAIL", "isc_que_events:1", 1);
  EXPECT_EQ(repl::ConfigInit(repl::DB_INTERBASE, "SYSDBA", "", "", path_), 0);
  unsetenv("YORVMIRROR_IBCLIENT_FAIL");
  EXPECT_TRUE(log.Contains("Error (id \"InitEvents\"): Injected failure of isc_que_events")) << log.All();
  EXPECT_TRUE(log.Contains("Failed to set up event processing - work in off-line mode")) << log.All();
  EXPECT_FALSE(log.Contains("stand-alone")) << log.All();
}

}  // namespace
