// The control loop in virtual time over a scripted configuration, and the headless one-shot window path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <regex>
#include <thread>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/replicate.h"
#include "core/scheduler.h"
#include "platform/clock.h"
#include "server/loop.h"
#include "server/service.h"
#include "server/startup.h"
#include "server/window_model.h"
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
    deadline_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    entered++;
    return ManualClock::WaitUntil(events, count, deadline);
  }
  // The time left until the deadline of the wait begun last.
  std::chrono::milliseconds LeftInWait() const {
    auto left = std::chrono::nanoseconds(deadline_ns.load()) - SteadyNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(left);
  }
  std::atomic<int> entered{0};
  std::atomic<int64_t> deadline_ns{0};
};

// The scripted reader with a sequence of load results, a liveness answer and a count of QueueEvents calls.
struct LoopScript {
  ConfigScript base;
  std::vector<int> results{0};
  std::atomic<bool> alive{true};
  std::atomic<int> alive_checks{0}, queued{0};
  std::atomic<bool> queue_throws{false};  // QueueEvents runs out of memory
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
  void QueueEvents() override {
    s_.queued++;
    if (s_.queue_throws) throw std::bad_alloc();
  }

 private:
  LoopScript& s_;
};
TConfiguration* CreateLoopConfiguration() { return new LoopConfiguration(*g_loop); }

std::atomic<int> g_runs{0};
std::atomic<bool> g_fail_run{false};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);  // not a spin: the loop's thread needs the core on a small machine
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

TEST_F(LoopTest, GiveUpAndUnusableConfigurationEndTheLoopOrWaitToTryAgain) {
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
    // Not loaded: five seconds after the first failed load, then a fresh load.
    clock.Advance(4999ms);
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

// A configuration server that is down for a restart is back within seconds: the first tries come soon, then less
// often, up to once a minute; a good load starts the series anew.
TEST_F(LoopTest, FailedLoadsAreTriedAgainAfterAGrowingWaitUpToAMinute) {
  script.results = {1, 1, 1, 1, 1, 1, 0, 1};
  Start();
  const std::chrono::milliseconds waits[] = {5000ms, 10000ms, 20000ms, 40000ms, 60000ms, 60000ms};
  int n = 0;
  for (std::chrono::milliseconds wait : waits) {
    SCOPED_TRACE("failed load " + std::to_string(n + 1));
    InWait(++n);
    EXPECT_EQ(clock.LeftInWait(), wait);
    EXPECT_EQ(script.base.inits, n);
    clock.Advance(wait - 1ms);
    EXPECT_EQ(script.base.inits, n);  // not before its time
    clock.Advance(1ms);
  }
  InWait(++n);  // loaded: waiting as idle
  EXPECT_EQ(script.base.inits, 7);
  SignalControlEvent(EVENT_RELOAD);
  InWait(++n);
  EXPECT_EQ(script.base.inits, 8);
  EXPECT_EQ(clock.LeftInWait(), 5000ms);
  SignalControlEvent(EVENT_SHUTDOWN);
  EXPECT_EQ(Join(), 0u);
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

// Monthly items on days 29, 30 and 31 at 10:00 from February to the start of May (2026: February has 28 days,
// April 30). A day past a month's end runs on the day it normalises to in the next month; an idle recompute on
// that day must not move it on to the day in the new month. The loop is stepped wait by wait in virtual time.
std::vector<int64_t> g_run_times;
CountingClock* g_run_clock = nullptr;

TEST_F(LoopTest, MonthlyItemsPastTheMonthsEndRunInTheFollowingMonth) {
  auto utc = [](int year, int month, int day, int hour) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    return static_cast<int64_t>(timegm(&tm));
  };
  clock.SetNow(platform::Clock::SystemTime(std::chrono::seconds(utc(2026, 2, 1, 0))));
  const int64_t end = utc(2026, 5, 2, 0);
  script.base.load = [](ScriptedConfiguration&) {
    SchedulerFlag = 'Y';
    for (int day : {29, 30, 31}) RegisterScheduleItem(6, day, "10:00", "");
  };
  g_run_times.clear();
  g_run_clock = &clock;
  Services().StatusText = [](const char* text) {
    if (text[0] == 0)
      g_run_times.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(g_run_clock->Now().time_since_epoch()).count());
  };
  Start();
  int waits = 0;
  while (std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count() < end) {
    InWait(++waits);
    if (HasFatalFailure()) return;
    clock.Advance(std::max(clock.LeftInWait(), std::chrono::milliseconds(0)));
  }
  InWait(++waits);
  std::vector<std::string> runs;
  for (int64_t t : g_run_times) {
    time_t tt = static_cast<time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char text[32];
    strftime(text, sizeof text, "%m-%d %H:%M", &tm);
    runs.push_back(text);
  }
  const std::vector<std::string> expected = {"03-01 10:00", "03-02 10:00", "03-03 10:00", "03-29 10:00", "03-30 10:00",
                                             "03-31 10:00", "04-29 10:00", "04-30 10:00", "05-01 10:00"};
  EXPECT_EQ(runs, expected);
}

// A reload of the configuration on the day a due time is waited for keeps it: day 31 of April normalises to
// 1 May 10:00, and a reload on 1 May at 05:00, whose fresh candidate for day 31 is 31 May, still runs at 10:00.
TEST_F(LoopTest, AReloadOnTheDayOfAnUnservedMonthlyDueTimeKeepsIt) {
  auto utc = [](int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<int64_t>(timegm(&tm));
  };
  auto now = [this] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
  };
  clock.SetNow(platform::Clock::SystemTime(std::chrono::seconds(utc(4, 30, 23, 50))));
  script.base.load = [](ScriptedConfiguration&) {
    SchedulerFlag = 'Y';
    RegisterScheduleItem(6, 31, "10:00", "");
  };
  g_run_times.clear();
  g_run_clock = &clock;
  Services().StatusText = [](const char* text) {
    if (text[0] == 0)
      g_run_times.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(g_run_clock->Now().time_since_epoch()).count());
  };
  Start();
  int waits = 0;
  bool reloaded = false;
  while (now() < utc(5, 1, 11, 0)) {
    InWait(++waits);
    if (HasFatalFailure()) return;
    if (!reloaded && now() >= utc(5, 1, 5, 0)) {
      reloaded = true;
      SignalControlEvent(EVENT_RELOAD);
      continue;
    }
    clock.Advance(std::max(clock.LeftInWait(), std::chrono::milliseconds(0)));
  }
  InWait(++waits);
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(script.base.inits, 2);
  EXPECT_EQ(g_run_times, std::vector<int64_t>{utc(5, 1, 10, 0)});
}

// A service's exit status keeps a failed run until the loop ends: the good runs after it do not clear it, and
// only a more specific code of the loop's end replaces it (an unusable configuration: 8002). A run fails here
// because its pair's target does not connect, which sets ExitCode 1.
RecordingDatabase* g_exit_target = nullptr;
class LoopExitTest : public LoopTest {
 protected:
  void FailingPair() {
    script.base.load = [](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "a", .Name = "A"});
      TDatabase* b = RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "b", .Name = "B"});
      g_exit_target = static_cast<RecordingDatabase*>(b);
      g_exit_target->FailConnect = true;
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P",
                    .SourceUser = "su",
                    .SourcePassword = "ps",
                    .TargetUser = "tu",
                    .TargetPassword = "pt"});
    };
  }
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
};

TEST_F(LoopExitTest, AFailedRunKeepsItsExitStatusUntilTheLoopEnds) {
  FailingPair();
  struct {
    const char* name;
    std::vector<bool> fails;  // by run
    uint32_t status;
  } cases[] = {
      {"good runs", {false, false}, 0},
      {"a failed run, then good ones", {true, false, false}, EXIT_RUN_FAILED},
      {"good runs, then a failed one", {false, false, true}, EXIT_RUN_FAILED},
  };
  // The loop itself, then the service around it (its reported exit code).
  for (const auto& c : cases) {
    for (bool service : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (service ? ", service" : ", loop"));
      ExitCode = 0;
      ExitFlag = 0;
      ServiceMode = false;
      clock.entered = 0;
      g_runs = 0;
      if (service)
        loop_ = std::thread([this] {
          ServiceMain({kServiceName});
          result_ = ServiceExitCode();
        });
      else
        Start();
      int waits = 0;
      InWait(++waits);
      for (bool fails : c.fails) {
        g_exit_target->FailConnect = fails;
        SignalControlEvent(EVENT_REPLICATE);
        InWait(++waits);
      }
      EXPECT_EQ(g_runs.load(), static_cast<int>(c.fails.size()));
      SignalControlEvent(EVENT_SHUTDOWN);
      EXPECT_EQ(Join(), c.status);
    }
  }
  ServiceMode = false;
}

TEST_F(LoopExitTest, UnusableConfigurationAfterAFailedRunReports8002) {
  FailingPair();
  script.results = {0, 2};
  ServiceMode = true;
  Start();
  InWait(1);
  g_fail_run = true;  // fatal as well: the loop reloads, and the reload finds the configuration unusable
  SignalControlEvent(EVENT_REPLICATE);
  EXPECT_EQ(Join(), EXIT_CONFIG_UNUSABLE);
  EXPECT_EQ(script.base.inits, 2);
  ServiceMode = false;
}

// Memory exhausted outside the run (here while the reader queues its events again) ends the loop by an
// exception: the service reports 8446, not the 3 of an unknown failure.
TEST_F(LoopExitTest, LoopEndedByExhaustedMemoryReports8446AsTheServicesExitCode) {
  loop_ = std::thread([] { ServiceMain({kServiceName}); });
  InWait(1);
  script.queue_throws = true;
  SignalControlEvent(EVENT_REPLICATE);
  loop_.join();
  EXPECT_EQ(ServiceExitCode(), EXIT_OUT_OF_MEMORY);
  ServiceMode = false;
}

// A processor fault on the loop's thread: the report reaches the log file and standard error, and the process
// ends with 666 (exit status 154). The fault happens in a child: this program again, running the test below.
std::string SelfPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

TEST(LoopFault, ProcessorFaultIsLoggedAndEndsTheProcessWith666) {
  TempDir dir;
  ProcessOptions options;
  options.env["YORV_TEST_FAULT_LOG"] = dir.File("fault.log");
  ProcessResult r =
      RunProcess({SelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_LoopFaultChild.*"}, options);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 154) << r.out << r.err;
  EXPECT_EQ(ExitStatusOf(kFaultExitCode), 154);
  std::string page = ReadFile(dir.File("page"));
  ASSERT_FALSE(page.empty()) << r.out << r.err;
  // SIGSEGV is 11 ("b"); the parameters are the fault's si_code (2: no access to a mapped page) and the address.
  const std::regex report("Exception b happened at 0x[0-9a-f]+\nParameter 0 = 0x2\nParameter 0 = " + page + "\n");
  EXPECT_TRUE(std::regex_search(r.err, report)) << r.err;
  std::string log = ReadFile(dir.File("fault.log"));
  EXPECT_TRUE(std::regex_search(log, report)) << log;
  EXPECT_NE(log.find("Start Replication"), std::string::npos) << log;  // the run's own lines come before
}

class DISABLED_LoopFaultChild : public LoopTest {};

TEST_F(DISABLED_LoopFaultChild, RunTouchesAPageWithoutAccess) {
  const char* log = getenv("YORV_TEST_FAULT_LOG");
  ASSERT_NE(log, nullptr);
  DefaultLogSettings = LogSettings{log, 3, 3};
  ConfigLogSettings = DefaultLogSettings;
  SetValues(DefaultLogSettings);
  static char* page = nullptr;
  page = static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(page, MAP_FAILED);
  char text[32];
  snprintf(text, sizeof text, "%p", static_cast<void*>(page));
  WriteFile(std::string(log).substr(0, std::string(log).rfind('/')) + "/page", text);
  Services().StatusText = [](const char* t) {
    if (t[0] == 0) *reinterpret_cast<volatile char*>(page) = 1;
  };
  Start();
  InWait(1);
  SignalControlEvent(EVENT_REPLICATE);
  loop_.join();  // never returns: the fault ends the process
  FAIL() << "the fault did not end the process";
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
      TDatabase* a = RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "a", .Name = "A"});
      TDatabase* b = RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "b", .Name = "B"});
      static_cast<RecordingDatabase*>(b)->FailConnect = fail_connect;
      (void)a;
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P",
                    .SourceUser = "su",
                    .SourcePassword = "ps",
                    .TargetUser = "tu",
                    .TargetPassword = "pt"});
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

// REPL_BEEP 'Y': the run's beep sounds the terminal bell; without a terminal it goes to standard error.
TEST_F(OneShotTest, BeepSettingRingsTheBellHeadless) {
  Script(false);
  auto load = script.load;
  script.load = [load](ScriptedConfiguration& c) {
    load(c);
    ReplBeep = 'Y';
  };
  TempDir dir;
  const std::string err_file = dir.File("stderr");
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, STDERR_FILENO);
  close(fd);
  int status = RunWindow();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  ReplBeep = 'N';
  EXPECT_EQ(status, 0) << capture_->All();
  EXPECT_EQ(ReadFile(err_file), "\a");
  EXPECT_EQ(Services().Beep, nullptr);  // the window's beep goes with the window
}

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
