#include "platform/signals.h"

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constinit std::atomic<FaultReporter> g_reporter{nullptr};
constinit std::atomic<int> g_fault_exit{0};

void* InstructionOf(void* context) {
#if defined(__x86_64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context) return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
#endif
  return nullptr;
}

void OnFault(int signo, siginfo_t* info, void* context) {
  FaultInfo fault;
  fault.signo = signo;
  void* at = info ? info->si_addr : nullptr;
  fault.address = InstructionOf(context);
  if (!fault.address) fault.address = at;
  if (info) {
    fault.parameter_count = 2;
    fault.parameters[0] = reinterpret_cast<void*>(static_cast<intptr_t>(info->si_code));
    fault.parameters[1] = at;
  }
  if (FaultReporter reporter = g_reporter.load()) reporter(fault);
  _exit(g_fault_exit.load());
}

}  // namespace

int InstallFaultHandler(FaultReporter reporter, int exit_code) {
  g_reporter = reporter;
  g_fault_exit = exit_code;
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  // SA_RESETHAND: a fault inside the report itself ends the process the default way instead of looping.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signo : kFaultSignals) sigaddset(&action.sa_mask, signo);
  for (int signo : kFaultSignals)
    if (sigaction(signo, &action, nullptr) != 0) return errno;
  return 0;
}

namespace {

// The alternate stack of one thread: given up and freed when the thread ends.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    free(memory);
  }
};
thread_local AlternateStack t_stack;

}  // namespace

int UseAlternateSignalStack() {
  if (t_stack.memory) return 0;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return 0;  // one exists already
  const size_t size = 64 * 1024;
  void* memory = malloc(size);
  if (!memory) return ENOMEM;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  if (sigaltstack(&stack, nullptr) != 0) {
    int err = errno;
    free(memory);
    return err;
  }
  t_stack.memory = memory;
  return 0;
}

size_t AppendText(char* buf, size_t size, size_t used, const char* text) {
  if (size == 0) return 0;
  while (*text && used + 1 < size) buf[used++] = *text++;
  buf[used] = '\0';
  return used;
}

size_t AppendHex(char* buf, size_t size, size_t used, unsigned long value) {
  char digits[2 * sizeof value + 1];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  char text[sizeof digits];
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  return AppendText(buf, size, used, text);
}

size_t AppendPointer(char* buf, size_t size, size_t used, const void* pointer) {
  if (!pointer) return AppendText(buf, size, used, "(nil)");
  used = AppendText(buf, size, used, "0x");
  return AppendHex(buf, size, used, reinterpret_cast<unsigned long>(pointer));
}

}  // namespace platform
