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

// Processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL). After such a fault no thread can be ended safely, so the
// process ends: the handler calls the reporter and then _exit(exit_code). The reporter runs inside the signal
// handler and must be async-signal-safe (write, open, close, tcsetattr; no lock, no allocation, no stdio).
struct FaultInfo {
  int signo = 0;
  void* address = nullptr;  // the instruction that faulted (the fault's address when that is unknown)
  int parameter_count = 0;  // what the system says of the fault: its si_code and the address it names
  void* parameters[2] = {nullptr, nullptr};
};
using FaultReporter = void (*)(const FaultInfo& info);

// Installs the handler for the four signals (replacing an earlier reporter). Handlers run on an alternate stack
// where the faulting thread has one (see UseAlternateSignalStack), so a stack overflow is reported too.
// Returns 0 or an errno value.
int InstallFaultHandler(FaultReporter reporter, int exit_code);
// Gives the calling thread an alternate signal stack (kept until the process ends). Returns 0 or an errno value.
int UseAlternateSignalStack();

// Async-signal-safe formatting for reporters: appends to buf (size bytes, always terminated) and returns the new
// length. Hex without prefix (as "%x"), and pointers as "%p" prints them ("0x..." or "(nil)").
size_t AppendText(char* buf, size_t size, size_t used, const char* text);
size_t AppendHex(char* buf, size_t size, size_t used, unsigned long value);
size_t AppendPointer(char* buf, size_t size, size_t used, const void* pointer);

}  // namespace platform
