#include "platform/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/event.h"

namespace {

// Blocks the termination signals in the test's thread for the life of the object, as main does.
class BlockedSignals {
 public:
  BlockedSignals() { EXPECT_EQ(platform::BlockTerminationSignals(&old_), 0); }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

TEST(BlockTerminationSignals, BlocksTermIntAndHupInTheCallingThread) {
  BlockedSignals blocked;
  sigset_t now;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(sigismember(&now, signo), 1) << signo;
  EXPECT_EQ(sigismember(&now, SIGUSR1), 0);
}

TEST(SignalThread, TakesSignalsSentToTheProcessAndCallsTheHandler) {
  BlockedSignals blocked;
  std::mutex mutex;
  std::vector<int> seen;
  platform::Event got;
  platform::SignalThread thread([&](int signo) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(signo);
    }
    got.Set();
  });
  // One at a time: two pending instances of one signal would merge into one.
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) {
    ASSERT_EQ(kill(getpid(), signo), 0);
    ASSERT_TRUE(got.Wait(20'000)) << signo;
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));
}

TEST(SignalThread, StopsCleanlyWithoutASignalAndSurvivesAThrowingHandler) {
  BlockedSignals blocked;
  platform::Event got;
  {
    platform::SignalThread idle([](int) {});
  }  // the destructor returns although no signal came
  platform::SignalThread thread([&](int) {
    got.Set();
    throw std::runtime_error("handler failed");
  });
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  ASSERT_TRUE(got.Wait(20'000));
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);  // still taking signals after the throw
  ASSERT_TRUE(got.Wait(20'000));
}

}  // namespace
