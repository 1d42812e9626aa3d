// Database calls that do not come back. A client call waits for as long as its server does not answer: on a
// stalled link (no reset, no close) that is for as long as the stall lasts, and an application's row lock holds
// a statement as long as the application likes. Two things end such a wait: a stop of the service, and the
// stall time-out, the longest a single call may take (the registry value "StallTimeout" in seconds beside the
// default connection, kDefaultStallTimeoutSeconds when it is not set, 0 for no limit).
//
// Either way the call is first cancelled through the client's own call (the server ends the statement, the call
// fails, the run rolls its batch back, and the next run replays it); a call that is still waiting
// kCancelGraceMs later is on a link that carries nothing, and its connection is closed under it.
//
// The client bindings mark every call that waits for the server with a CallWatchScope, and register once how
// their connections are cancelled and closed (AddCallInterrupter). The watch runs on a thread of its own.
//
// Thread-safety: every function may be called from any thread; CancelDatabaseCalls also from the signal thread.
#pragma once

#include <cstdint>
#include <type_traits>

namespace repl {

constexpr uint32_t kDefaultStallTimeoutSeconds = 120;
constexpr int kCancelGraceMs = 3000;

// Cancels (abort false) or closes (abort true) what every live connection of one client is doing. Called on the
// watch's thread while a call is in flight on another; must not block for long.
using CallInterrupter = void (*)(bool abort);
// Registers an interrupter (a second registration of the same function changes nothing).
void AddCallInterrupter(CallInterrupter interrupter);

// Marks one call that waits for a database server, for its duration. Nested marks count as the outer one.
class CallWatchScope {
 public:
  CallWatchScope();
  ~CallWatchScope();
  CallWatchScope(const CallWatchScope&) = delete;
  CallWatchScope& operator=(const CallWatchScope&) = delete;
};

// Puts a mark around one entry of a client's table of entries: `WatchEntry<&Table::member>(table)` makes the
// member call the client's function inside a CallWatchScope. Once per entry and process (the client's function
// is kept per member).
template <auto Entry, typename Fn>
struct WatchedEntry;

template <auto Entry, typename R, typename... A>
struct WatchedEntry<Entry, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static R Call(A... args) {
    CallWatchScope scope;
    return real(args...);
  }
};

template <auto Entry, typename Table>
void WatchEntry(Table& entries) {
  using W = WatchedEntry<Entry, std::remove_reference_t<decltype(entries.*Entry)>>;
  if (!(entries.*Entry)) return;
  W::real = entries.*Entry;
  entries.*Entry = &W::Call;
}

// The calls of the calling thread are no calls of a run (a prober of its own): its marks are ignored.
void IgnoreCallsOfThisThread();

// Starts the watch with the stall time-out in seconds (0: calls are ended only by a stop). Once per process;
// StopCallWatch ends the thread.
void StartCallWatch(uint32_t stall_timeout_seconds);
void StopCallWatch();

// The service stops: every call in flight now or later is cancelled, and closed when it does not come back.
void CancelDatabaseCalls();

}  // namespace repl
