#include "platform/signals.h"

#include <pthread.h>

#include <cerrno>

#include "platform/diag.h"

namespace platform {
namespace {

void AddTerminationSignals(sigset_t* set) {
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGHUP);
}

// Sent by the destructor to this thread alone (pthread_kill) to end its sigwait; a real-time signal well away
// from the low ones that the C library and the client libraries use.
int StopSignal() { return SIGRTMAX - 3; }

}  // namespace

int BlockTerminationSignals(sigset_t* previous) {
  // The Firebird client installs its own SIGTERM and SIGINT handlers when it first attaches a database, from
  // whichever thread does that. With the signals blocked in every thread from the start, those handlers never
  // run: the signals stay pending until the signal thread takes them, and a stop request reaches our own code.
  sigset_t set;
  sigemptyset(&set);
  AddTerminationSignals(&set);
  return pthread_sigmask(SIG_BLOCK, &set, previous);
}

SignalThread::SignalThread(Handler handler) : handler_(std::move(handler)) {
  // The new thread must have its signals blocked from its first instruction, or a stop signal sent early would
  // take its default action (ending the process): block them here, start the thread (it inherits the mask), then
  // give the caller its own mask back.
  sigset_t set, old;
  sigemptyset(&set);
  AddTerminationSignals(&set);
  sigaddset(&set, StopSignal());
  pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SignalThread::~SignalThread() {
  stop_ = true;
  pthread_kill(thread_.native_handle(), StopSignal());
  thread_.join();
}

void SignalThread::Run() {
  sigset_t set;
  sigemptyset(&set);
  AddTerminationSignals(&set);
  sigaddset(&set, StopSignal());
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    if (signo == StopSignal()) {
      if (stop_) return;
      continue;
    }
    try {
      if (handler_) handler_(signo);
    } catch (const std::exception& e) {
      Diagnostic(1, std::string("Signal handler failed: ") + e.what());
    } catch (...) {
      Diagnostic(1, "Signal handler failed");
    }
  }
}

}  // namespace platform
