// Termination signals (SIGTERM, SIGINT, SIGHUP) are taken by one signal thread with sigwait instead of by
// handlers, so that the code they trigger (a service stop, closing the window) runs on a normal thread that may
// lock, log and set events.
//
// Order matters: BlockTerminationSignals() is called first in main, before any client library is loaded and
// before any thread starts (threads inherit the mask); then one SignalThread per process takes the signals.
// Failure: BlockTerminationSignals answers an errno value; SignalThread's constructor throws std::system_error
// when the thread cannot start.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; *previous (when given) receives the mask before.
// Returns 0 or an errno value.
int BlockTerminationSignals(sigset_t* previous = nullptr);

// A thread that waits for SIGTERM, SIGINT and SIGHUP and calls the handler, on that thread, for each one it
// takes. The handler must not throw (what it throws is reported through the diagnostic sink and dropped). The
// destructor stops the thread and waits for it; a handler call in progress finishes first.
class SignalThread {
 public:
  using Handler = std::function<void(int signo)>;

  explicit SignalThread(Handler handler);
  ~SignalThread();
  SignalThread(const SignalThread&) = delete;
  SignalThread& operator=(const SignalThread&) = delete;

 private:
  void Run();

  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform
