// The control loop: the life of the server between start-up and shut-down. It loads the configuration
// (ConfigInit), waits on the three control events (core/control.h) with a time-out from the scheduler
// (core/scheduler.h), runs a replication run (Replicate) when asked or when due, reloads the configuration when
// asked or when its connection is lost, and ends on the shut-down event or once ExitFlag is set.
//
// Wait states: 0 configuration not loaded (5 s after the first failed load, doubled after each further one up to
// 60 s; any wake-up reloads), 1 idle (nothing due within 360 s: 300 s,
// then the reader's IsAlive decides between reload and recompute), 2 scheduled (until the due time).
//
// Threads: ReplicationLoop runs on exactly one thread (the service's thread, or the window's worker). Other
// threads reach it only through the control events and ExitFlag. The start-up settings that a reload reads are
// shared with the window (command 204 writes them): both sides go through ReadConnectionSettings and
// WriteConnectionSettings, which copy them under one lock.
//
// Failures: nothing leaves a thread body. An exception that escapes the loop or the one-shot run is logged at
// level 1, the configuration is finalised, and the window is told (code 13; nothing is posted in service mode).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/signals.h"

namespace repl {

// The clock the loop waits on and reads the time from: the real clock unless a test installs another (which
// must outlive every loop that uses it); nullptr restores the real clock.
platform::Clock& LoopClock();
void SetLoopClock(platform::Clock* clock);

// The part of the start-up settings a configuration load uses, copied under the settings' lock.
struct ConnectionSettings {
  int32_t Kind = -1;
  std::string ConfigName, UserName, Password, Role;
};
ConnectionSettings ReadConnectionSettings();
void WriteConnectionSettings(const ConnectionSettings& settings);

// The stop signal the service received (SIGTERM, SIGINT), so that the loop's last line names what asked it to
// stop; without one, a stop in service mode came from the configuration's exit event.
void NoteStopSignal(int signo);

// Runs until shut-down; returns ExitCode at the end, or 2 when the configuration reader gave up (result 3).
// Installs ReplicationExceptionFilter first.
uint32_t ReplicationLoop();

// The process ends with this code after a processor fault (its exit status is the low eight bits, 154).
constexpr uint32_t kFaultExitCode = 666;
// The report of a processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL), run inside the signal handler: restores the
// terminal in window mode, then writes "Exception %x happened at %p" (signal number, faulting instruction) and
// one "Parameter 0 = %p" line per parameter of the fault (its si_code and the address it names) to the log file
// and to standard error. A thread cannot be ended safely after such a fault, so the process then ends with
// kFaultExitCode.
void ReplicationExceptionFilter(const platform::FaultInfo& fault);
// Installs the report for the process's processor faults (and an alternate stack for the calling thread).
void InstallReplicationExceptionFilter();

// Thread bodies of the window's worker: the control loop, or (with go) one configuration load and one run.
// Both post code 10 when they end normally and code 13 when an exception ended them.
void ControlLoopThread();
void OneShotThread();

// Runs a thread's body inside the catch-all: an escaping exception is logged ("Exception ... happened"),
// the configuration finalised and code 13 posted. True when the body ended normally.
bool RunGuarded(const char* where, const std::function<void()>& body);

}  // namespace repl
