/*
 * Reads the time and waits on events, either by the system's clocks or by counters that a test
 * moves by hand. Both clocks end up in WaitForAnyUntil: the system clock hands it a steady
 * deadline, the manual one a predicate that compares its own steady counter with the deadline.
 * Changes to those counters go through NotifyWaiters, which wakes the waits to ask that predicate
 * again.
 */
#include "platform/clock.h"

namespace platform {
namespace {

class SystemClock : public Clock {
 public:
  SystemTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
  int WaitUntil(Event* const* events, size_t count, SteadyTime deadline) override {
    // No deadline at all rather than the largest one, which some conversions inside the wait would overflow.
    if (deadline == SteadyTime::max()) return WaitForAnyUntil(events, count, nullptr, std::nullopt);
    return WaitForAnyUntil(events, count, nullptr, deadline);
  }
};

}  // namespace

int Clock::WaitFor(Event* const* events, size_t count, int timeout_ms) {
  if (timeout_ms < 0) return WaitUntil(events, count, SteadyTime::max());
  return WaitUntil(events, count, SteadyNow() + std::chrono::milliseconds(timeout_ms));
}

Clock& RealClock() {
  static SystemClock* clock = new SystemClock;  // never destroyed: waits may run while the process exits
  return *clock;
}

ManualClock::ManualClock(SystemTime start)
    : system_ns_(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) {}

Clock::SystemTime ManualClock::Now() const {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(system_ns_.load())));
}

Clock::SteadyTime ManualClock::SteadyNow() const {
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(std::chrono::nanoseconds(steady_ns_.load())));
}

int ManualClock::WaitUntil(Event* const* events, size_t count, SteadyTime deadline) {
  // Counted before the notifier's lock is taken; a test that advances at once is still noticed,
  // because the predicate is asked before the first sleep.
  ++waiting_;
  int result = WaitForAnyUntil(
      events, count, [&] { return SteadyNow() >= deadline; }, std::nullopt);
  --waiting_;
  return result;
}

// Woken waits find steady time unchanged and sleep again.
void ManualClock::SetNow(SystemTime now) {
  NotifyWaiters(
      [&] { system_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(); });
}

void ManualClock::Advance(std::chrono::milliseconds by) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  NotifyWaiters([&] {
    system_ns_ += ns;
    steady_ns_ += ns;
  });
}

}  // namespace platform
