// The control loop in virtual time over a scripted configuration, and the headless one-shot window path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/loop.h"
#include "core/model.h"
#include "core/replicate.h"
#include "core/scheduler.h"
#include "core/startup.h"
#include "core/window_model.h"
#include "platform/clock.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

using namespace repl;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A manual clock that counts the waits begun on it, so a test knows which wait the loop is in.
class CountingClock : public platform::ManualClock {
 public:
  int WaitUntil(platform::Event* const* events, size_t count, SteadyTime deadline) override {
    entered++;
    return ManualClock::WaitUntil(events, count, deadline);
  }
  std::atomic<int> entered{0};
};

// The scripted reader with a sequence of load results, a liveness answer and a count of QueueEvents calls.
struct LoopScript {
  ConfigScript base;
  std::vector<int> results{0};
  std::atomic<bool> alive{true};
  std::atomic<int> alive_checks{0}, queued{0};
};
LoopScript* g_loop = nullptr;

class LoopConfiguration : public ScriptedConfiguration {
 public:
  explicit LoopConfiguration(LoopScript& s) : ScriptedConfiguration(s.base), s_(s) {}
  int Init(const std::string& user, const std::string& role, const std::string& password,
           const std::string& name) override {
    size_t i = static_cast<size_t>(s_.base.inits);
    s_.base.init_result = s_.results[std::min(i, s_.results.size() - 1)];
    return ScriptedConfiguration::Init(user, role, password, name);
  }
  bool IsAlive() override {
    s_.alive_checks++;
    return s_.alive;
  }
  void QueueEvents() override { s_.queued++; }

 private:
  LoopScript& s_;
};
TConfiguration* CreateLoopConfiguration() { return new LoopConfiguration(*g_loop); }

std::atomic<int> g_runs{0};
std::atomic<bool> g_fail_run{false};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    old_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
    ResetStartupSettings();
    ServiceMode = false;
    StartupSettings.Kind = DB_FIREBIRD;
    StartupSettings.ConfigName = "cfg";
    StartupSettings.UserName = "u";
    capture_ = std::make_unique<LogCapture>();  // after the reset, which drops the log's level overrides
    ASSERT_TRUE(CreateControlEvents());
    SetLoopClock(&clock);
    g_loop = &script;
    g_runs = 0;
    g_fail_run = false;
    old_status_ = Services().StatusText;
    // Every run ends by emptying the status text: the test counts runs there and can make a run fail fatally.
    Services().StatusText = [](const char* text) {
      if (text[0] != 0) return;
      g_runs++;
      if (g_fail_run) RunErrorFlag = 1;
    };
  }
  void TearDown() override {
    if (loop_.joinable()) {
      ExitFlag = 1;
      SignalControlEvent(EVENT_SHUTDOWN);
      loop_.join();
    }
    Services().StatusText = old_status_;
    SetLoopClock(nullptr);
    CloseControlEvents();
    ConfigFinal();
    FreeScheduleItems();
    SchedulerFlag = 'N';
    g_loop = nullptr;
    capture_.reset();
    ResetStartupSettings();
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  void Start() {
    loop_ = std::thread([this] { result_ = ReplicationLoop(); });
  }
  // Waits until the loop is inside its nth wait (counting from 1).
  void InWait(int n) {
    ASSERT_TRUE(WaitUntil([&] { return clock.entered.load() >= n && clock.Waiting() == 1; }))
        << "wait " << n << " not reached; waits begun: " << clock.entered.load();
    ASSERT_EQ(clock.entered.load(), n);
  }
  uint32_t Join() {
    loop_.join();
    return result_;
  }

  CountingClock clock;
  LoopScript script;
  ScopedCreator creator_{DB_FIREBIRD, &CreateLoopConfiguration};
  std::unique_ptr<LogCapture> capture_;
  std::thread loop_;
  std::atomic<uint32_t> result_{99};
  void (*old_status_)(const char*) = nullptr;
  std::string old_tz_;
  bool had_tz_ = false;
};

TEST_F(LoopTest, GiveUpAndUnusableConfigurationEndTheLoopOrWaitAMinute) {
  struct Case {
    int result;
    bool service;
    uint32_t loop_result;  // 99: the loop keeps waiting
  } cases[] = {{3, false, 2},  {3, true, 2},   {2, true, EXIT_CONFIG_UNUSABLE},
               {2, false, 99}, {1, false, 99}, {1, true, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE("result " + std::to_string(c.result) + (c.service ? " service" : " window"));
    script.base.inits = 0;
    script.base.finals = 0;
    script.results = {c.result};
    ExitCode = 0;
    ExitFlag = 0;
    clock.entered = 0;
    ServiceMode = c.service;
    Start();
    if (c.loop_result != 99) {
      EXPECT_EQ(Join(), c.loop_result);
      EXPECT_EQ(clock.entered.load(), 0);
      continue;
    }
    InWait(1);
    // Not loaded: a minute, then a fresh load.
    clock.Advance(59999ms);
    EXPECT_EQ(script.base.inits, 1);
    clock.Advance(1ms);
    InWait(2);
    EXPECT_EQ(script.base.inits, 2);
    SignalControlEvent(EVENT_SHUTDOWN);
    EXPECT_EQ(Join(), ExitCode.load());
    EXPECT_TRUE(ExitFlag);
  }
  ServiceMode = false;
}

TEST_F(LoopTest, ReplicateWhileNotLoadedReloadsInsteadOfRunning) {
  script.results = {1, 0};
  Start();
  InWait(1);
  SignalControlEvent(EVENT_REPLICATE);
  InWait(2);
  EXPECT_EQ(script.base.inits, 2);
  EXPECT_EQ(g_runs.load(), 0);
  SignalControlEvent(EVENT_REPLICATE);  // now loaded: a run
  InWait(3);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(script.queued.load(), 1);
  SignalControlEvent(EVENT_SHUTDOWN);
  EXPECT_EQ(Join(), 0u);
  EXPECT_TRUE(capture_->Contains("service - going home"));
}

TEST_F(LoopTest, IdleWaitsFiveMinutesAndReloadsWhenTheConnectionIsLost) {
  script.base.load = [](ScriptedConfiguration&) { SchedulerFlag = 'Y'; };
  Start();
  InWait(1);
  EXPECT_TRUE(capture_->Contains("Nothing todo next five minutes. Just waiting"));
  clock.Advance(299999ms);
  EXPECT_EQ(script.alive_checks.load(), 0);
  clock.Advance(1ms);
  InWait(2);
  EXPECT_EQ(script.alive_checks.load(), 1);
  EXPECT_EQ(script.base.inits, 1);  // alive: recomputed, not reloaded
  script.alive = false;
  clock.Advance(300000ms);
  InWait(3);
  EXPECT_EQ(script.base.inits, 2);
  EXPECT_EQ(script.base.finals, 1);
  EXPECT_TRUE(capture_->Contains("Service - reloading configuration"));
  EXPECT_EQ(g_runs.load(), 0);
}

TEST_F(LoopTest, ScheduledRunComesAtItsTimeAndAFarOneWaitsAsIdleFirst) {
  // The clock starts at 22:13:20 UTC: 22:17 is 220 s away (scheduled), 22:21 is 460 s away (idle first).
  for (const char* time_text : {"22:17", "22:21"}) {
    SCOPED_TRACE(time_text);
    std::string t = time_text;
    script.base.load = [t](ScriptedConfiguration&) {
      SchedulerFlag = 'Y';
      RegisterScheduleItem(3, 0, t, "");
    };
    platform::Clock::SystemTime start = clock.Now();
    int first_wait = clock.entered + 1;
    g_runs = 0;
    ExitFlag = 0;
    Start();
    InWait(first_wait);
    int64_t due = t == "22:17" ? 220 : 460;
    if (due > 360) {
      clock.Advance(300000ms);
      InWait(first_wait + 1);
      EXPECT_EQ(g_runs.load(), 0);
      due -= 300;
      first_wait++;
    }
    clock.Advance(std::chrono::seconds(due) - 1ms);
    EXPECT_EQ(g_runs.load(), 0);
    clock.Advance(1ms);
    InWait(first_wait + 1);
    EXPECT_EQ(g_runs.load(), 1);
    // The next run is tomorrow: far away, so the loop waits idle.
    EXPECT_GE(clock.Now() - start, std::chrono::seconds(220));
    SignalControlEvent(EVENT_SHUTDOWN);
    EXPECT_EQ(Join(), 0u);
    clock.SetNow(start);
  }
}

TEST_F(LoopTest, FatalRunAndReloadEventReloadTheConfiguration) {
  Start();
  InWait(1);
  g_fail_run = true;
  SignalControlEvent(EVENT_REPLICATE);
  InWait(2);
  EXPECT_EQ(g_runs.load(), 1);
  EXPECT_EQ(script.base.inits, 2);
  EXPECT_EQ(script.base.finals, 1);
  EXPECT_TRUE(capture_->Contains("Service - fatal error occurred in replication routine"));
  g_fail_run = false;
  StartupSettings.UserName = "new-user";  // what the window's command 204 would have written
  SignalControlEvent(EVENT_RELOAD);
  InWait(3);
  EXPECT_EQ(script.base.inits, 3);
  EXPECT_EQ(script.base.init_args, "new-user//cfg");
  // Shut-down from another thread: ExitFlag and the event, as the service's control handler does it.
  std::thread([] {
    ExitFlag = 1;
    SignalControlEvent(EVENT_SHUTDOWN);
  }).join();
  EXPECT_EQ(Join(), 0u);
  EXPECT_EQ(script.base.finals, 3);
}

TEST_F(LoopTest, MemoryExhaustedDuringARunEndsTheLoopWith8446) {
  Start();
  InWait(1);
  Services().StatusText = [](const char* text) {
    if (text[0] == 0) throw std::bad_alloc();
  };
  SignalControlEvent(EVENT_REPLICATE);
  EXPECT_EQ(Join(), EXIT_OUT_OF_MEMORY);
  EXPECT_EQ(ExitStatusOf(EXIT_OUT_OF_MEMORY), 254);
  EXPECT_EQ(script.base.finals, 1);
}

// The go option without a terminal: one load, one run, and the window closes by itself.
class OneShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStartupSettings();
    ServiceMode = false;
    StartupSettings.Go = true;
    StartupSettings.Kind = DB_FIREBIRD;
    StartupSettings.ConfigName = "cfg";
    capture_ = std::make_unique<LogCapture>();
    ASSERT_TRUE(CreateControlEvents());
    UseScript(&script);
  }
  void TearDown() override {
    CloseControlEvents();
    UseScript(nullptr);
    capture_.reset();
    ResetStartupSettings();
  }
  // Databases 1 and 2 and a pair 1 -> 2 whose source log holds two rows; fail_connect breaks the target.
  void Script(bool fail_connect) {
    script.load = [fail_connect](ScriptedConfiguration&) {
      TDatabase* a = RegisterDatabase(DB_FIREBIRD, 1, "a", "A", 0, false, 0, "", "", "", "", "", "", "");
      TDatabase* b = RegisterDatabase(DB_FIREBIRD, 2, "b", "B", 0, false, 0, "", "", "", "", "", "", "");
      static_cast<RecordingDatabase*>(b)->FailConnect = fail_connect;
      (void)a;
      RegisterPair(1, 1, 2, "su", "ps", "", "tu", "pt", "", 0, true, 0, 1, 1, 2, 2, "", 2, 2, "", "P", false);
    };
  }
  int RunWindow() {
    ScopedEnv term("TERM", std::string("dumb"));
    // Each run starts as the program's Initialise leaves it: the previous window may have asked its worker to
    // stop while it was finishing.
    ExitCode = 0;
    ExitFlag = 0;
    RunErrorFlag = 0;
    CreateMainWindow();
    if (RunErrorFlag) ExitCode = EXIT_RUN_ERROR_OR_GIVE_UP;
    return ExitStatusOf(ExitCode);
  }

  ConfigScript script;
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  std::unique_ptr<LogCapture> capture_;
};

TEST_F(OneShotTest, GoodRunGives0FailedRunGives1LoadFailureGives2) {
  Script(false);
  EXPECT_EQ(RunWindow(), 0) << capture_->All();
  EXPECT_EQ(script.inits, 1);
  EXPECT_EQ(script.finals, 1);
  Script(true);
  EXPECT_EQ(RunWindow(), 1) << capture_->All();
  script.init_result = 1;
  EXPECT_EQ(RunWindow(), 2) << capture_->All();
  EXPECT_EQ(script.inits, 3);
}

}  // namespace
