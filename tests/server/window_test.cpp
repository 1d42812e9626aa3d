// The main window's rules without a terminal: private codes, commands, fields, closing, the About text and what
// the status bar shows of a run.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include "core/control.h"
#include "core/creators.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/replicate.h"
#include "core/scheduler.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "server/loop.h"
#include "server/startup.h"
#include "server/window_model.h"
#include "tests/support/recording_database.h"
#include "tests/support/run_environment.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"
#include "yorv_features.h"

using namespace repl;
using namespace testsupport;

namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStartupSettings();
    ServiceMode = false;
    StartupSettings.Kind = DB_FIREBIRD;
    StartupSettings.ConfigName = "cfg";
    StartupSettings.UserName = "u";
    StartupSettings.Password = "secret";
    ASSERT_TRUE(CreateControlEvents());
    platform::SetMessageBoxHook([this](const std::string& title, const std::string& text, platform::MessageBoxKind) {
      boxes.push_back(title + ": " + text);
      return answer;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHook({});
    CloseControlEvents();
    ResetStartupSettings();
    SchedulerFlag = 'N';
  }
  // Which control events are set now (each wait consumes one).
  std::string Events() {
    std::string set;
    for (int i = 0; i < kControlEvents; ++i)
      if (ControlEvent(i)->Wait(0)) set += std::to_string(i);
    return set;
  }

  TempDir dir;
  ScopedEnv hkcu{"YORVMIRROR_HKCU", dir.File("hkcu.reg")};
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  std::vector<std::string> boxes;
  int answer = platform::kIdNo;
};

TEST_F(WindowTest, PrivateCodesDriveStatusAndToolbar) {
  WindowModel w(false);
  w.Attach();
  EXPECT_EQ(w.StatusPart(0), "Idle");
  EXPECT_FALSE(w.Button(CMD_REPLICATE).enabled);
  EXPECT_TRUE(w.Button(CMD_CLEAR).enabled);
  EXPECT_TRUE(w.Button(CMD_RELOAD).enabled);

  SchedulerFlag = 'Y';
  PostToWindow(WINDOW_BUSY, "");
  PostToWindow(WINDOW_LOADED, nullptr);
  ShowRunTotal(42);
  ShowPairText("A -> B");
  EXPECT_TRUE(w.Drain());
  EXPECT_EQ(w.StatusPart(0), "Busy...");
  EXPECT_TRUE(w.Busy());
  EXPECT_TRUE(w.Button(CMD_REPLICATE).enabled);
  EXPECT_TRUE(w.Button(CMD_TIMER).enabled);
  EXPECT_TRUE(w.Button(CMD_TIMER).checked);
  EXPECT_EQ(w.StatusPart(1), "\t\t42");
  EXPECT_EQ(w.StatusPart(2), "A -> B");

  w.Command(CMD_TIMER);  // unchecked: the scheduler stops
  EXPECT_EQ(SchedulerFlag.load(), 'N');
  w.Command(CMD_TIMER);
  EXPECT_EQ(SchedulerFlag.load(), 'Y');

  PostToWindow(WINDOW_BUSY, "Replicating...");
  PostToWindow(WINDOW_UNLOADED, nullptr);
  w.Drain();
  EXPECT_EQ(w.StatusPart(0), "Replicating...");
  EXPECT_FALSE(w.Button(CMD_TIMER).enabled);
  EXPECT_EQ(SchedulerFlag.load(), 'N');
  w.Command(CMD_TIMER);  // disabled: no effect
  EXPECT_EQ(SchedulerFlag.load(), 'N');
  PostToWindow(WINDOW_IDLE, nullptr);
  w.Drain();
  EXPECT_EQ(w.StatusPart(0), "Idle");

  // Nothing is posted in service mode.
  ServiceMode = true;
  PostToWindow(WINDOW_BUSY, "x");
  EXPECT_FALSE(w.Drain());
  ServiceMode = false;

  PostToWindow(WINDOW_FATAL, nullptr);
  w.Drain();
  EXPECT_TRUE(w.Destroyed());
  EXPECT_TRUE(ExitFlag);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Fatal error: Fatal Error Encountered - Please check the log files. Have to abort");
  // A destroyed window is no longer reached.
  PostToWindow(WINDOW_BUSY, "late");
  EXPECT_FALSE(w.Drain());
}

// A reload: the worker posts the unload (ConfigFinal), the next load sets the scheduler flag from the
// configuration and posts the load, all before the window thread gets to its queue. The load's value must win.
TEST_F(WindowTest, ReloadKeepsTheSchedulerFlagOfTheNewLoad) {
  WindowModel w(false);
  w.Attach();
  SchedulerFlag = 'Y';
  PostToWindow(WINDOW_LOADED, nullptr);
  w.Drain();
  ASSERT_TRUE(w.Button(CMD_TIMER).checked);
  std::thread worker([] {
    PostToWindow(WINDOW_UNLOADED, nullptr);
    SchedulerFlag = 'Y';  // what the configuration reader does while it loads SCHEDULER_ENABLED 'Y'
    PostToWindow(WINDOW_LOADED, nullptr);
  });
  worker.join();
  w.Drain();
  EXPECT_EQ(SchedulerFlag.load(), 'Y');
  EXPECT_TRUE(w.Button(CMD_TIMER).enabled);
  EXPECT_TRUE(w.Button(CMD_TIMER).checked);
  // An unload alone still switches the scheduler off and disables the button.
  PostToWindow(WINDOW_UNLOADED, nullptr);
  w.Drain();
  EXPECT_EQ(SchedulerFlag.load(), 'N');
  EXPECT_FALSE(w.Button(CMD_TIMER).enabled);
  EXPECT_FALSE(w.Button(CMD_TIMER).checked);
}

TEST_F(WindowTest, FieldsCommandsAndTheConfigurationList) {
  platform::RegKey key;
  for (const char* name : {"one", "two"}) {
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::CurrentUser,
                                     std::string("Software\\Quillmarsh\\Kandrel\\Configurations\\") + name, true, &key),
              0);
    ASSERT_EQ(key.SetText("DB", std::string("/data/") + name + ".fdb"), 0);
  }
  WindowModel w(false);
  w.Attach();
  EXPECT_EQ(w.ConfigList(), (std::vector<std::string>{"/data/one.fdb", "/data/two.fdb"}));
  ASSERT_EQ(w.Kinds(), std::vector<int>{DB_FIREBIRD});
  EXPECT_EQ(w.KindSelection(), 0);
  EXPECT_EQ(w.FieldText(FIELD_CONFIG), "cfg");
  EXPECT_EQ(w.FieldText(FIELD_PASSWORD), "secret");

  w.Command(CMD_FOCUS_CONFIG);
  EXPECT_EQ(w.Focus(), FIELD_CONFIG);
  w.Command(CMD_FOCUS_PASSWORD);
  EXPECT_EQ(w.Focus(), FIELD_PASSWORD);

  w.SetFieldText(FIELD_CONFIG, std::string(250, 'c'));
  EXPECT_EQ(w.FieldText(FIELD_CONFIG).size(), 199u);
  w.SetFieldText(FIELD_USER, std::string(150, 'u'));
  w.SetFieldText(FIELD_ROLE, "r");
  w.Command(CMD_RELOAD);
  EXPECT_EQ(Events(), "0");
  ConnectionSettings s = ReadConnectionSettings();
  EXPECT_EQ(s.Kind, DB_FIREBIRD);
  EXPECT_EQ(s.ConfigName, std::string(198, 'c'));
  EXPECT_EQ(s.UserName, std::string(98, 'u'));
  EXPECT_EQ(s.Role, "r");

  w.Command(CMD_CLEAR);
  for (int f : {FIELD_CONFIG, FIELD_USER, FIELD_PASSWORD, FIELD_ROLE, FIELD_LOG}) EXPECT_EQ(w.FieldText(f), "");
  w.SelectKind(-1);
  w.Command(CMD_RELOAD);
  EXPECT_EQ(ReadConnectionSettings().Kind, -1);

  w.Command(CMD_REPLICATE);
  EXPECT_EQ(Events(), "01");
}

TEST_F(WindowTest, GoModeKeepsFieldsAndToolbarDisabled) {
  WindowModel w(true);
  w.Attach();
  EXPECT_FALSE(w.FieldsEnabled());
  EXPECT_TRUE(w.ConfigList().empty());
  for (int c : {CMD_REPLICATE, CMD_TIMER, CMD_CLEAR, CMD_RELOAD}) EXPECT_FALSE(w.Button(c).enabled) << c;
}

TEST_F(WindowTest, ClosingWhileBusyAsksAndNoKeepsItRunning) {
  ScopedCreator db{DB_FIREBIRD, &CreateRecordingDatabase};
  ConfigScript script;
  UseScript(&script);
  WindowModel w(false);
  w.Attach();
  ASSERT_TRUE(w.StartWorker());  // the control loop: it loads and waits
  // The load ends with "Idle": a busy state posted before that would be undone by it, and the window would close
  // without asking. The test's own busy state comes once the load is through and the loop waits.
  while (!(w.Button(CMD_REPLICATE).enabled && w.StatusPart(0) == "Idle")) {
    pollfd p{w.WakeFd(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 60000), 0) << "the worker did not load the configuration";
    w.Drain();
  }
  PostToWindow(WINDOW_BUSY, "Replicating...");
  w.Drain();

  answer = platform::kIdNo;
  w.Command(CMD_EXIT);
  w.Drain();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Yorvmirror - warning: Replication Server is busy. Are you sure to exit?");
  EXPECT_FALSE(ExitFlag);
  EXPECT_TRUE(w.WorkerRunning());
  EXPECT_FALSE(w.Destroyed());

  answer = platform::kIdYes;
  w.RequestClose();
  EXPECT_EQ(w.StatusPart(0), "Dying...");
  EXPECT_TRUE(ExitFlag);
  // The worker finishes and posts code 10, which destroys the window.
  while (!w.Destroyed()) {
    pollfd p{w.WakeFd(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 60000), 0) << "the worker did not finish";
    w.Drain();
  }
  w.JoinWorker();
  EXPECT_GE(script.finals, 1);
  UseScript(nullptr);
}

TEST_F(WindowTest, CloseWithoutWorkerAndEndOfSession) {
  WindowModel idle(false);
  idle.Attach();
  idle.RequestClose();
  EXPECT_TRUE(idle.Destroyed());
  EXPECT_TRUE(boxes.empty());

  WindowModel ending(false);
  ending.Attach();
  ending.EndSession();
  EXPECT_TRUE(ending.Closing());
  EXPECT_TRUE(ExitFlag);
  EXPECT_EQ(Events(), "2");
}

TEST(WindowAbout, VersionAndBuildDate) {
  std::string about = WindowModel::AboutText();
  EXPECT_EQ(about.rfind("Version " YORV_VERSION, 0), 0u) << about;
  EXPECT_NE(about.find('\n'), std::string::npos) << about;
  EXPECT_NE(about.find(std::string(YORV_BUILD_DATE).substr(0, 4)), std::string::npos) << about;
}

// One pair "P" from SRC (1) to TGT (2) over recording databases, table S.T with key K and data field A, for what
// the window shows of a replication run.
class RunTest : public ::testing::Test {
 protected:
  static constexpr int32_t kRel = 10;

  void Load(int commit_count) {
    script.fields[kRel] = {{"A", "A"}};
    script.load = [=](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "src.fdb", .Name = "SRC", .Priority = 1});
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "tgt.fdb", .Name = "TGT", .Priority = 1});
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P",
                    .CommitCount = commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = CRS_PRIORITY});
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = kRel,
                        .Schema = "S",
                        .Name = "T",
                        .TargetSchema = "S",
                        .TargetName = "T"});
      REPLINFO* pair = FindPair(1, 2);
      pair->AddKeyPair(pair->InitKeyRegister(kRel), "K", "K");
    };
    ASSERT_EQ(env_.Load("user", "pw"), 0);
    src = dynamic_cast<RecordingDatabase*>(FindDatabase(1));
    tgt = dynamic_cast<RecordingDatabase*>(FindDatabase(2));
    ASSERT_TRUE(src && tgt);
  }

  void AddRows(int n) {
    for (int i = 1; i <= n; ++i) {
      uint64_t seq = src->Log.size() + 1;
      src->Log.push_back(LogEntry{seq, 'I', kRel, {std::to_string(seq)}, {"a" + std::to_string(seq)}, 0});
    }
  }

  RunEnvironment env_{RunEnvironment::Status::kRecorded};
  ConfigScript& script = env_.Script();
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
  RecordingDatabase* src = nullptr;
  RecordingDatabase* tgt = nullptr;
};

// The running total of a run is shown in the status bar's total part; the pair's part holds the pair's names and
// is emptied at the end of the run.
TEST_F(RunTest, TheRunningTotalGoesToTheTotalPartOfTheStatusBar) {
  TempDir dir;
  ScopedEnv hkcu("YORVMIRROR_HKCU", dir.File("hkcu.reg"));
  Load(2);
  AddRows(3);
  WindowModel window(false);
  window.Attach();
  std::vector<std::string> totals, pairs;
  tgt->OnEat = [&](TLogRow&) {
    window.Drain();
    totals.push_back(window.StatusPart(1));
    pairs.push_back(window.StatusPart(2));
  };
  EXPECT_EQ(Replicate(), 0);
  window.Drain();
  EXPECT_EQ(window.StatusPart(1), "\t\t3");
  EXPECT_EQ(window.StatusPart(2), "");
  window.Detach();
  // Before the first commit nothing is counted; the pair's text stays while it runs.
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.front(), "");
  EXPECT_EQ(totals.back(), "\t\t2");
  for (const std::string& p : pairs) EXPECT_EQ(p, "SRC -> TGT");
}

}  // namespace
