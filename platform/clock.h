// An injectable clock: everything that depends on time (the control loop's waits, schedules, flood protection)
// asks a Clock instead of the system, so that tests can move time by hand.
//
// Now() is wall-clock time (schedules, time stamps); SteadyNow() only moves forward (time-outs). Wait() waits on
// events until one is signalled or the steady deadline passes; the real clock waits in real time, the manual
// clock until a test advances its time past the deadline.
// Thread-safety: every method may be called from any thread. A clock must outlive the waits made on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/event.h"

namespace platform {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual SystemTime Now() const = 0;
  virtual SteadyTime SteadyNow() const = 0;
  // Waits until one of events[0..count) is signalled (its index, the event consumed, lowest index first) or the
  // deadline passes (kWaitTimeout). count may be 0: then it only sleeps.
  virtual int WaitUntil(Event* const* events, size_t count, SteadyTime deadline) = 0;

  // The same with a time-out in milliseconds; kWaitForever (any negative value) never times out.
  int WaitFor(Event* const* events, size_t count, int timeout_ms);
  void SleepUntil(SteadyTime deadline) { WaitUntil(nullptr, 0, deadline); }
};

// The system's clocks. The object lives for the whole process.
Clock& RealClock();

// A clock for tests: it starts at a given time and moves only when the test says so.
class ManualClock : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime(std::chrono::seconds(1'700'000'000)));

  SystemTime Now() const override;
  SteadyTime SteadyNow() const override;
  int WaitUntil(Event* const* events, size_t count, SteadyTime deadline) override;

  // Sets the wall-clock time (as an administrator would); steady time is not touched.
  void SetNow(SystemTime now);
  // Moves both clocks forward and wakes the waits whose deadline has now passed.
  void Advance(std::chrono::milliseconds by);
  // How many threads are inside WaitUntil now: a test advances time once the code under test is waiting.
  size_t Waiting() const { return waiting_.load(); }

 private:
  std::atomic<int64_t> system_ns_;
  std::atomic<int64_t> steady_ns_{0};
  std::atomic<size_t> waiting_{0};
};

}  // namespace platform
