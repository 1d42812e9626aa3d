#include "core/call_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace repl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(100);
// After a stop, a call that has not come back within this time is cancelled; the quick ones of the run's end
// (a rollback, a detach) are left alone.
constexpr int64_t kStopPatienceNs = 500000000;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Never destroyed: a client's thread or the signal thread may reach it while the process exits.
struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<CallInterrupter> interrupters;
  std::thread thread;
  bool running = false;
  bool stop_thread = false;
  uint32_t stall_timeout_s = 0;
  // The call in flight: when it started (0: none) and how deep the marks are.
  std::atomic<int64_t> started{0};
  std::atomic<int> depth{0};
  std::atomic<bool> stopping{false};
};

thread_local bool t_ignored = false;

Watch& State() {
  static Watch* w = new Watch;
  return *w;
}

void Interrupt(Watch& w, bool abort) {
  std::vector<CallInterrupter> all;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    all = w.interrupters;
  }
  for (CallInterrupter f : all) f(abort);
}

void WatchCalls() {
  Watch& w = State();
  int64_t cancelled = 0;     // the start of the call that was cancelled, or 0
  int64_t cancelled_at = 0;  // when
  int64_t closed = 0;        // the start of the call whose connections were closed, or 0
  std::unique_lock<std::mutex> lock(w.mutex);
  while (!w.stop_thread) {
    w.wake.wait_for(lock, kTick);
    if (w.stop_thread) break;
    const int64_t started = w.started.load();
    const uint32_t timeout_s = w.stall_timeout_s;
    lock.unlock();
    const int64_t now = NowNs();
    if (started != 0 && started != cancelled) {
      const bool stopping = w.stopping.load() && now - started > kStopPatienceNs;
      const bool stalled = timeout_s > 0 && now - started > static_cast<int64_t>(timeout_s) * 1000000000;
      if (stopping || stalled) {
        if (stalled && !stopping)
          LogMessage(1, "Error: a database call had no answer for %u seconds (StallTimeout): it is cancelled",
                     static_cast<unsigned>(timeout_s));
        else
          LogMessage(7, "service - cancelling the database call in progress");
        Interrupt(w, false);
        cancelled = started;
        cancelled_at = now;
      }
    }
    if (started != 0 && started == cancelled && started != closed &&
        now - cancelled_at > static_cast<int64_t>(kCancelGraceMs) * 1000000) {
      LogMessage(1, "Error: the cancelled database call did not end within %d ms: its connection is closed",
                 kCancelGraceMs);
      Interrupt(w, true);
      closed = started;
    }
    lock.lock();
  }
}

}  // namespace

void AddCallInterrupter(CallInterrupter interrupter) {
  Watch& w = State();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (std::find(w.interrupters.begin(), w.interrupters.end(), interrupter) == w.interrupters.end())
    w.interrupters.push_back(interrupter);
}

void IgnoreCallsOfThisThread() { t_ignored = true; }

CallWatchScope::CallWatchScope() {
  if (t_ignored) return;
  Watch& w = State();
  if (w.depth.fetch_add(1) == 0) w.started.store(NowNs());
}

CallWatchScope::~CallWatchScope() {
  if (t_ignored) return;
  Watch& w = State();
  if (w.depth.fetch_sub(1) == 1) w.started.store(0);
}

void StartCallWatch(uint32_t stall_timeout_seconds) {
  Watch& w = State();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.stall_timeout_s = stall_timeout_seconds;
  if (w.running) return;
  w.stop_thread = false;
  w.thread = std::thread(&WatchCalls);
  w.running = true;
}

void StopCallWatch() {
  Watch& w = State();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.running) return;
    w.stop_thread = true;
    w.running = false;
    thread = std::move(w.thread);
  }
  w.wake.notify_all();
  thread.join();
}

void CancelDatabaseCalls() {
  Watch& w = State();
  w.stopping.store(true);
  // No lock here: the signal thread must not wait for the watch. The watch acts within one tick.
  w.wake.notify_all();
}

}  // namespace repl
