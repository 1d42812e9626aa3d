/*
 * Checks the auto-reset Event, waits on several events at once, and the manual and real clocks
 * that run such waits. A signal stays until one wait takes it, and a wait on an array answers the
 * index taken or kWaitTimeout. Threads hand over through atomics and Eventually instead of fixed
 * sleeps. With ManualClock, a test first sees the waiter counted by Waiting() and then moves time.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace {

using platform::Event;
using platform::kWaitForever;
using platform::kWaitTimeout;
using platform::WaitForAny;

// Waits (bounded) until a condition holds; for hand-overs between threads without fixed sleeps.
template <typename F>
bool Eventually(F condition) {
  // The steady clock keeps the 60-second limit unaffected by changes to the wall clock. Running
  // out gives false, so callers can stop instead of hanging.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // A short sleep, not a spin: on a small machine the thread being waited for needs the core.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Event, IsAutoResetAndStartsUnsignalled) {
  Event e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // setting twice is still one signal
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));  // consumed by the wait
  e.Set();
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitOnSeveralTakesTheLowestSignalledAndLeavesTheOthers) {
  Event reload, replicate, shutdown;
  Event* events[] = {&reload, &replicate, &shutdown};
  struct Case {
    std::vector<int> set;
    std::vector<int> answers;  // successive waits with no time-out
  };
  // Answers follow the array index, not the order of setting: {1, 2, 0} is taken as 0, 1, 2. The
  // closing time-out shows nothing is left over, which matters because the same events serve the
  // next case.
  for (const Case& c : {Case{{}, {kWaitTimeout}}, Case{{2}, {2, kWaitTimeout}}, Case{{2, 0}, {0, 2, kWaitTimeout}},
                        Case{{1, 2, 0}, {0, 1, 2, kWaitTimeout}}}) {
    for (int i : c.set) events[i]->Set();
    for (int expected : c.answers) EXPECT_EQ(WaitForAny(events, 3, 0), expected);
  }
}

TEST(Event, TimesOutWhenNothingIsSignalled) {
  Event a, b;
  Event* events[] = {&a, &b};
  EXPECT_EQ(WaitForAny(events, 2, 20), kWaitTimeout);
}

TEST(Event, SetFromAnotherThreadWakesAWaitWithoutEnd) {
  Event a, b;
  Event* events[] = {&a, &b};
  // The flag only brings the two threads close together. Set may still run before the wait begins,
  // and the kept signal then ends the wait at once.
  std::atomic<bool> waiting{false};
  std::thread setter([&] {
    while (!waiting) std::this_thread::yield();
    b.Set();
  });
  waiting = true;
  EXPECT_EQ(WaitForAny(events, 2, kWaitForever), 1);
  setter.join();
}

TEST(Event, SetsFromManyThreadsAreNeverLost) {
  constexpr int kThreads = 4, kEach = 200;
  Event e[kThreads];
  std::atomic<int> consumed[kThreads] = {};
  std::thread waiter([&] {
    Event* events[kThreads];
    for (int i = 0; i < kThreads; ++i) events[i] = &e[i];
    for (int total = 0; total < kThreads * kEach;) {
      // The limit of 20 seconds turns a lost signal into a failed count instead of a hang.
      int index = WaitForAny(events, kThreads, 20'000);
      if (index == kWaitTimeout) return;  // a lost wake-up: the counts below show it
      ++consumed[index];
      ++total;
    }
  });
  std::vector<std::thread> setters;
  for (int t = 0; t < kThreads; ++t) {
    setters.emplace_back([&, t] {
      // The next set waits until the last was taken, so no two sets merge into one signal.
      for (int i = 0; i < kEach; ++i) {
        // Each thread sets its own event and waits for its own counter to reach i + 1, so 4
        // threads with 200 sets give 800 separate wake-ups.
        e[t].Set();
        if (!Eventually([&] { return consumed[t].load() == i + 1; })) return;
      }
    });
  }
  for (auto& s : setters) s.join();
  waiter.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(consumed[t].load(), kEach) << t;
}

TEST(ManualClock, WaitEndsOnlyWhenTheTestMovesTimePastTheDeadline) {
  platform::ManualClock clock;
  Event e;
  Event* events[] = {&e};
  // -100 marks a wait that has not returned yet.
  std::atomic<int> result{-100};
  std::thread waiter([&] { result = clock.WaitFor(events, 1, 60'000); });
  // Time moved before the wait has begun would not count towards its 60,000 milliseconds.
  ASSERT_TRUE(Eventually([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::milliseconds(59'999));
  EXPECT_EQ(result.load(), -100);  // still waiting: one millisecond to go
  clock.Advance(std::chrono::milliseconds(1));
  waiter.join();
  EXPECT_EQ(result.load(), kWaitTimeout);
}

TEST(ManualClock, EventEndsTheWaitBeforeTheDeadline) {
  platform::ManualClock clock;
  Event a, b;
  Event* events[] = {&a, &b};
  std::atomic<int> result{-100};
  std::thread waiter([&] { result = clock.WaitFor(events, 2, kWaitForever); });
  ASSERT_TRUE(Eventually([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::hours(1000));
  b.Set();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
}

TEST(ManualClock, WallClockAndSteadyClockMoveAsTold) {
  using std::chrono::seconds;
  platform::ManualClock clock(platform::Clock::SystemTime(seconds(1000)));
  auto steady = clock.SteadyNow();
  clock.Advance(std::chrono::milliseconds(1500));
  // 1000 seconds plus 1500 milliseconds is 1,001,500 milliseconds.
  EXPECT_EQ(clock.Now(), platform::Clock::SystemTime(std::chrono::milliseconds(1'001'500)));
  EXPECT_EQ(clock.SteadyNow() - steady, std::chrono::milliseconds(1500));
  clock.SetNow(platform::Clock::SystemTime(seconds(10)));  // set back by an administrator
  EXPECT_EQ(clock.Now(), platform::Clock::SystemTime(seconds(10)));
  // Setting the wall clock back leaves elapsed time alone, so deadlines on the steady clock hold.
  EXPECT_EQ(clock.SteadyNow() - steady, std::chrono::milliseconds(1500));
}

TEST(RealClock, WaitsForAnEventOrItsTimeOut) {
  platform::Clock& clock = platform::RealClock();
  Event e;
  Event* events[] = {&e};
  EXPECT_EQ(clock.WaitFor(events, 1, 10), kWaitTimeout);
  e.Set();
  EXPECT_EQ(clock.WaitFor(events, 1, kWaitForever), 0);
}

}  // namespace
