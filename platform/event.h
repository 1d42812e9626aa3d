// Events: unnamed, auto-reset, initially not signalled. Set() signals an event; a wait that sees it signalled
// consumes it (resets it) and returns, so one Set() releases exactly one wait. WaitForAny waits on several events
// at once with a time-out.
//
// Thread-safety: Set, Reset and the waits may be called from any thread, including the signal thread (a normal
// thread that takes signals with sigwait). They are NOT async-signal-safe: never call them from a signal handler.
// All events share one mutex and condition variable, which is what lets one wait cover several events; events are
// set rarely (a few control requests), so the shared notifier costs nothing that matters.
// An event must outlive every wait that names it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace platform {

// WaitForAny's answer when the time-out passed before any event was signalled.
inline constexpr int kWaitTimeout = -1;
// A time-out that never passes.
inline constexpr int kWaitForever = -1;

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits for this event alone; true when it was signalled (and is now consumed), false on time-out.
  bool Wait(int timeout_ms);

 private:
  friend int WaitForAnyUntil(Event* const*, size_t, const std::function<bool()>&,
                             std::optional<std::chrono::steady_clock::time_point>);
  bool signalled_ = false;  // guarded by the shared notifier's mutex
};

// Waits until one of events[0..count) is signalled and returns its index, consuming that event only; when several
// are signalled the lowest index wins (the others stay signalled). timeout_ms of kWaitForever (any negative
// value) waits without end; 0 only looks. Returns kWaitTimeout when the time-out passed first.
int WaitForAny(Event* const* events, size_t count, int timeout_ms);

// The general wait behind WaitForAny and the clocks: returns the index of the first signalled event as above, or
// kWaitTimeout once `expired` answers true (asked under the notifier's lock each time waiters are woken; may be
// empty) or the steady deadline passes (none: no deadline).
int WaitForAnyUntil(Event* const* events, size_t count, const std::function<bool()>& expired,
                    std::optional<std::chrono::steady_clock::time_point> deadline);

// Runs `change` under the notifier's lock and wakes every waiter so that it asks its `expired` again; a test clock
// moves its time this way, so that a wait can never miss the move.
void NotifyWaiters(const std::function<void()>& change);

}  // namespace platform
