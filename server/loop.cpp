#include "server/loop.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "core/configuration.h"
#include "core/control.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/scheduler.h"
#include "platform/signals.h"
#include "server/service.h"
#include "server/startup.h"
#include "server/terminal_window.h"
#include "server/window_model.h"

namespace repl {

namespace {

std::atomic<platform::Clock*> g_clock{nullptr};
// The last load ended for a reload, so the reader may hold its signal listener until the next load.
bool g_reload_follows = false;

std::mutex& SettingsMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: the worker may still read while the process exits
  return *m;
}

enum WaitState { WAIT_NOT_LOADED = 0, WAIT_IDLE = 1, WAIT_SCHEDULED = 2 };

// A configuration that could not be loaded is tried again soon at first (its server is often back within seconds
// of a restart), then less often, up to once a minute.
constexpr int kFirstNotLoadedTimeoutMs = 5000;
constexpr int kNotLoadedTimeoutMs = 60000;
constexpr int kIdleTimeoutMs = 300000;
constexpr int64_t kLongestScheduledWaitMs = 360000;

int64_t NowSeconds(platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

std::string CalendarText(int64_t when) {
  time_t t = static_cast<time_t>(when);
  std::tm tm{};
  char text[64] = "";
  if (localtime_r(&t, &tm)) strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &tm);
  return text;
}

// The run total in the status bar: the inserts, updates and deletes of the run that just ended.
void ShowTotalOfRun() {
  const TStatistics& totals = RunTotals();
  ShowRunTotal(static_cast<long long>(totals.Inserts) + totals.Updates + totals.Deletes);
}

// For tests only: with YORVMIRROR_TEST_RELOAD_GATE naming a file, a reload waits after the end of one load, before
// the next one starts, until that file exists (at most a minute). A test can so post a signal in that gap, which
// otherwise lasts only as long as the next load takes to start.
void HoldReloadForTests() {
  const char* gate = getenv("YORVMIRROR_TEST_RELOAD_GATE");
  if (!gate || !*gate) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (access(gate, F_OK) != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A service with nothing scheduled only waits: say so once per load, with what starts its runs, or a DBA
// sees a service that runs and never replicates.
void WarnWhenNothingIsScheduled() {
  if (SchedulerFlag.load() != 'Y') {
    LogMessage(2, "The scheduler is off: the service replicates only when signalled (ostrel: SIGNAL REPLICATE); "
                  "MODIFY GLOBAL SET SCHEDULER ON and ADD SCHEDULE give it a schedule");
  } else if (ScheduleItems().empty()) {
    LogMessage(2, "The scheduler has no schedule item: the service replicates only when signalled (ostrel: "
                  "SIGNAL REPLICATE); ADD SCHEDULE gives it a schedule");
  }
}

std::atomic<int> g_stop_signal{0};

// What asked the loop to stop, for its last line.
std::string StopReason() {
  const int signo = g_stop_signal.load();
  if (signo != 0) return std::string("the signal ") + (signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "");
  if (ServiceMode) return "the exit event of the configuration database (EXITNOW; REPL$EXIT for Oracle)";
  return "the window";
}

// The level-2 lines of a run: a DBA who looks at the log at its default detail sees that a run happened and how
// it went.
void LogRunSummary(bool failed) {
  const TStatistics& t = RunTotals();
  LogTimedMessage(2, "Replication run %s: %ld inserts, %ld updates, %ld deletes, %ld errors, %ld conflicts",
                  failed ? "failed" : "finished", static_cast<long>(t.Inserts), static_cast<long>(t.Updates),
                  static_cast<long>(t.Deletes), static_cast<long>(t.Errors), static_cast<long>(t.Conflicts));
}

// One run as the loop and the one-shot run make it: its start and its summary at level 2. True when it failed
// (an error of a row or a pair, or a fatal error).
bool RunOnce(int* fatal) {
  LogTimedMessage(2, "Replication run started");
  const uint32_t before = ExitCode;
  ExitCode = EXIT_OK;
  *fatal = Replicate();
  ShowTotalOfRun();
  const bool failed = *fatal != 0 || ExitCode != EXIT_OK;
  LogRunSummary(failed);
  if (ExitCode != EXIT_OK)
    LogMessage(7, "Service - replication run ended with exit code %u", static_cast<unsigned>(ExitCode.load()));
  if (ExitCode == EXIT_OK) ExitCode = before;
  return failed;
}

// One load of the configuration and the waits on it; false when the loop must end at once with `result`.
// `failed_loads` counts the loads that failed one after the other: the next try waits longer after each.
bool LoadAndWait(platform::Clock& clock, int64_t& last_run, TDueTimes& due_times, uint32_t& result,
                 int& failed_loads) {
  ConnectionSettings s = ReadConnectionSettings();
  if (ServiceMode) ReportConfigurationLoading();
  int r = ConfigInit(s.Kind, s.UserName, s.Role, s.Password, s.ConfigName);
  failed_loads = r == 0 ? 0 : std::min(failed_loads + 1, 16);
  const int not_loaded_ms =
      std::min<int64_t>(static_cast<int64_t>(kFirstNotLoadedTimeoutMs) << (failed_loads > 0 ? failed_loads - 1 : 0),
                        kNotLoadedTimeoutMs);
  if (ServiceMode) {
    // The service's status tells whether the configuration is open and, when not, why and when it is tried again.
    const int64_t now = NowSeconds(clock);
    ReportConfigurationLoad(r, r == 1 ? now + not_loaded_ms / 1000 : 0, now);
  }
  int state = WAIT_SCHEDULED;
  if (r == 3) {
    result = EXIT_RUN_ERROR_OR_GIVE_UP;
    return false;
  }
  if (r == 2 && ServiceMode) {
    // The reader's own code (a missing name, a bad kind) says more than a failed run before it; this says more
    // than that run too.
    if (ExitCode == EXIT_OK || ExitCode == EXIT_RUN_FAILED) ExitCode = EXIT_CONFIG_UNUSABLE;
    result = ExitCode;
    return false;
  }
  if (r != 0) state = WAIT_NOT_LOADED;
  if (r == 0 && ServiceMode) WarnWhenNothingIsScheduled();

  bool reload = false;
  bool outcome_due = false;  // a run ended: the service's status says how, with the next due time
  bool last_failed = false;
  int64_t last_ended = 0;
  while (!ExitFlag) {
    int timeout_ms = not_loaded_ms;
    if (state != WAIT_NOT_LOADED) {
      state = WAIT_SCHEDULED;
      int64_t now = NowSeconds(clock);
      int64_t next = due_times.Next(last_run, now);  // one already passed is served at once (time-out 0)
      // In milliseconds without overflow: anything beyond the longest scheduled wait is waited for as idle.
      int64_t ms = next > now ? std::min<int64_t>(next - now, INT32_MAX / 1000) * 1000 : 0;
      LogMessage(7, "Next replication at %s timeout %d", CalendarText(next).c_str(), static_cast<int>(ms));
      if (next == 0 || ms > kLongestScheduledWaitMs) {
        LogMessage(7, "Nothing todo next five minutes. Just waiting");
        state = WAIT_IDLE;
        timeout_ms = kIdleTimeoutMs;
      } else {
        timeout_ms = static_cast<int>(ms);
      }
      if (outcome_due && ServiceMode) ReportRunOutcome(last_failed, last_ended, state == WAIT_SCHEDULED ? next : 0);
      outcome_due = false;
    }
    // No log file stays open while the server only waits (and a grown file is rotated now).
    CloseLogFile();
    int woke = clock.WaitFor(ControlEvents(), kControlEvents, timeout_ms);
    if (woke == EVENT_SHUTDOWN) {
      LogMessage(7, "service - going home");
      ExitFlag = 1;
      break;
    }
    if (woke != platform::kWaitTimeout && (woke < 0 || woke >= kControlEvents)) {
      LogMessage(7, "service - going home after error");
      ExitFlag = 1;
      break;
    }
    if (state == WAIT_NOT_LOADED) break;
    if (woke == EVENT_REPLICATE || (woke == platform::kWaitTimeout && state == WAIT_SCHEDULED)) {
      state = WAIT_SCHEDULED;
      LogMessage(7, "Service - going to replicate");
      due_times.Served(NowSeconds(clock));
      // A failed run's code stays until the loop ends, so that a service whose runs failed does not stop as a
      // success; the good runs after it leave it, and only a more specific code of the loop's end (an unusable
      // configuration, exhausted memory) replaces it.
      int failed = 0;
      last_failed = RunOnce(&failed);
      last_ended = NowSeconds(clock);
      outcome_due = true;
      // A failed run says why where a service's caller looks (the journal), as a run from a script does.
      if (ServiceMode) ReportRunEnd(last_failed);
      if (failed != 0) {
        if (ServiceMode) ReportRunOutcome(last_failed, last_ended, 0);
        outcome_due = false;
        LogMessage(7, "Service - fatal error occurred in replication routine");
        break;
      }
      last_run = NowSeconds(clock);
    } else if (woke == EVENT_RELOAD || (woke == platform::kWaitTimeout && state == WAIT_IDLE &&
                                        CurrentConfiguration() && !CurrentConfiguration()->IsAlive())) {
      LogMessage(7, "Service - reloading configuration");
      reload = true;
      break;
    }
    if (woke != platform::kWaitTimeout)
      if (TConfiguration* config = CurrentConfiguration()) config->QueueEvents();
  }
  if (outcome_due && ServiceMode && ExitFlag) ReportRunOutcome(last_failed, last_ended, 0);
  g_reload_follows = reload && !ExitFlag;
  ConfigFinal(g_reload_follows);
  if (g_reload_follows) HoldReloadForTests();
  return true;
}

// Writes one report line to the log file (level 1) and to standard error; async-signal-safe.
void FaultLine(const char* line, size_t n) {
  WriteLogFileFromSignal(1, line, n);
  ssize_t w = write(STDERR_FILENO, line, n);
  (void)w;
}

}  // namespace

void ReplicationExceptionFilter(const platform::FaultInfo& fault) {
  // Runs inside the signal handler: fixed buffers and plain writes only.
  char line[128];
  size_t n = platform::AppendText(line, sizeof line, 0, "Exception ");
  n = platform::AppendHex(line, sizeof line, n, static_cast<unsigned long>(fault.signo));
  n = platform::AppendText(line, sizeof line, n, " happened at ");
  n = platform::AppendPointer(line, sizeof line, n, fault.address);
  n = platform::AppendText(line, sizeof line, n, "\n");
  // The terminal first, so that the report is not drawn over by the window's screen.
  if (!ServiceMode) RestoreTerminalAfterFault();
  FaultLine(line, n);
  for (int i = 0; i < fault.parameter_count && i < 2; ++i) {
    n = platform::AppendText(line, sizeof line, 0, "Parameter 0 = ");
    n = platform::AppendPointer(line, sizeof line, n, fault.parameters[i]);
    n = platform::AppendText(line, sizeof line, n, "\n");
    FaultLine(line, n);
  }
}

void InstallReplicationExceptionFilter() {
  platform::UseAlternateSignalStack();  // so that a stack overflow of the loop's thread is reported too
  int err = platform::InstallFaultHandler(&ReplicationExceptionFilter, static_cast<int>(kFaultExitCode));
  if (err != 0) LogMessage(1, "Error: the fault handler was not installed: %s", strerror(err));
}

platform::Clock& LoopClock() {
  platform::Clock* clock = g_clock.load();
  return clock ? *clock : platform::RealClock();
}

void SetLoopClock(platform::Clock* clock) { g_clock = clock; }

void NoteStopSignal(int signo) { g_stop_signal = signo; }

ConnectionSettings ReadConnectionSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  ConnectionSettings s;
  s.Kind = StartupSettings.Kind;
  s.ConfigName = StartupSettings.ConfigName;
  s.UserName = StartupSettings.UserName;
  s.Password = StartupSettings.Password;
  s.Role = StartupSettings.Role;
  return s;
}

void WriteConnectionSettings(const ConnectionSettings& s) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  StartupSettings.Kind = s.Kind;
  StartupSettings.ConfigName = Bounded(s.ConfigName, kMaxConfigName);
  StartupSettings.UserName = Bounded(s.UserName, kMaxUserName);
  StartupSettings.Password = Bounded(s.Password, kMaxPassword);
  StartupSettings.Role = Bounded(s.Role, kMaxRole);
}

uint32_t ReplicationLoop() {
  InstallReplicationExceptionFilter();
  platform::Clock& clock = LoopClock();
  int64_t last_run = NowSeconds(clock) - 86400;
  uint32_t result = 0;
  // Due times seen and not yet served stay due although their items' candidates move on, across reloads too.
  TDueTimes due_times;
  int failed_loads = 0;
  g_stop_signal = 0;
  // After a reload the next load always runs, also when a signal during the reload asked to stop: it takes over
  // (and then ends) what the reader kept listening with.
  do {
    g_reload_follows = false;
    if (!LoadAndWait(clock, last_run, due_times, result, failed_loads)) return result;
  } while (!ExitFlag || g_reload_follows);
  // Every stop says what asked for it, at the default detail: an operator's stop and one nobody expected look
  // different in the log.
  LogTimedMessage(2, "%s stops: asked for by %s", ServiceMode ? "The service" : "The control loop",
                  StopReason().c_str());
  return ExitCode;
}

bool RunGuarded(const char* where, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::bad_alloc&) {
    ExitCode = EXIT_OUT_OF_MEMORY;
    LogMessage(1, "Exception std::bad_alloc happened in the %s: memory exhausted", where);
  } catch (const ReplException& e) {
    LogMessage(1, "Exception (id \"%s\") happened in the %s: %s", e.Kind(), where, e.Message());
  } catch (const std::exception& e) {
    LogMessage(1, "Exception happened in the %s: %s", where, e.what());
  } catch (...) {
    LogMessage(1, "Exception of unknown type happened in the %s", where);
  }
  ExitFlag = 1;
  RunErrorFlag = 1;
  // What the body held is released here, as nobody else will.
  try {
    ConfigFinal();
  } catch (...) {
    LogMessage(1, "Exception happened while the configuration was finalised after an error");
  }
  PostToWindow(WINDOW_FATAL, nullptr);
  return false;
}

void ControlLoopThread() {
  if (RunGuarded("control loop", [] { ReplicationLoop(); })) PostToWindow(WINDOW_FINISHED, nullptr);
}

void OneShotThread() {
  bool ok = RunGuarded("replication run", [] {
    ConnectionSettings s = ReadConnectionSettings();
    if (ConfigInit(s.Kind, s.UserName, s.Role, s.Password, s.ConfigName) == 0) {
      int fatal = 0;
      RunOnce(&fatal);
      ConfigFinal();
    }
  });
  if (ok) PostToWindow(WINDOW_FINISHED, nullptr);
}

}  // namespace repl
