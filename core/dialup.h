// Dial-up connections. A registered database may name a dial-up entry (a remote-access phone-book entry, with a
// dial user and password): its driver dials the entry before it connects and hangs it up when it disconnects.
// Several databases may share one entry, so each entry is use-counted: the first user dials, the last one hangs
// up, and Replicate passes every entry to RASDisConnect at the end of each run so that no connection outlives a
// run.
//
// The remote-access library is loaded by name (platform::kRasApiLibrary: librasapi32.so, YORVMIRROR_RASAPI) on
// the first RASConnect or RASDisConnect, never earlier: a configuration that names no entry never loads it. When
// the library or one of RasDialA, RasHangUpA, RasGetErrorStringA is missing, every attempt logs "RAS is not
// Installed or not configured correctly" at level 1; RASConnect then fails and RASDisConnect does nothing more.
//
// Entries: one per distinct name (the first 20 characters, upper-cased), in a process-wide list, newest first,
// owned by the list until RASFreeAll (ConfigFinal). Databases borrow the RAS pointers.
//
// Threads: the control loop's thread only; nothing here is locked. Dialling blocks that thread until the library
// answers. After every hang-up the layer waits until the library reports the connection gone, yielding between
// queries, but at most HangUpWaitLimit (15 seconds unless a test changes it); a connection that outlasts the limit
// is logged at level 1 and forgotten.
//
// Passwords: the dial password is handed to the library and wiped from our copy afterwards; it is never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/rasapi/ras_abi.h"

namespace repl {

class RAS {
 public:
  // The entry of that name (first 20 characters, upper-cased), added at the head of the list when missing.
  // Logs "RAS::Add" at level 7.
  static RAS* Add(const std::string& name);

  const std::string& Name() const { return name_; }
  int16_t UseCount() const { return use_count_; }
  bool Dialled() const { return connection_ != nullptr; }
  RAS* Next() const { return next_; }

  RAS(const RAS&) = delete;
  RAS& operator=(const RAS&) = delete;

 private:
  explicit RAS(std::string name) : name_(std::move(name)) {}
  // Hangs the connection up (when there is one), waits for it to go (bounded) and forgets it.
  void HangUpAndWait();

  friend int RASConnect(RAS*, const std::string&, const std::string&, const std::string&);
  friend void RASDisConnect(RAS*);
  friend void RASDecrementConnectCount(RAS*);
  friend void RASFreeAll();

  std::string name_;
  HRASCONN connection_ = nullptr;  // set while dialled
  int16_t use_count_ = 0;
  RAS* next_ = nullptr;
};

// Longest entry name kept; the rest is cut.
constexpr size_t kMaxRasEntryName = 20;

// Dials the entry (name, user and password as registered for the database) unless it is already dialled, in which
// case only one more use is counted. 0 connected, 1 failed; a failed dial logs "RAS ErrorCode=%ld,
// ErrMessage=%s" at level 1, hangs up the half-open connection and forgets it, so the next attempt dials again.
int RASConnect(RAS* entry, const std::string& name, const std::string& user, const std::string& password);
// Drops one use; at the last (use count at or below 0) hangs up, waits for the connection to go and logs
// "Disconnected from Dial-up Server: RASEntry: %s" at level 3. An entry that is not dialled goes the same way.
void RASDisConnect(RAS* entry);
// Drops one use without hanging up (databases that keep their connection).
void RASDecrementConnectCount(RAS* entry);
// Gives `uses` uses back at once (a database whose shared connection went, with every user of it): the last of
// them hangs the line up when `hang_up`, else only drops its use and leaves the line to the end of the run.
void RASGiveUsesBack(RAS* entry, int uses, bool hang_up);

// The whole list, newest first (null when empty).
RAS* RASFirst();
// Passes every entry to RASDisConnect (end of a run).
void RASDisConnectAll();
// Frees every entry (ConfigFinal). An entry still dialled is hung up first, so that freeing never leaks a
// connection.
void RASFreeAll();

// Unloads the library (process end; tests). The next use loads it again.
void RASFreeLibrary();
// True while the library is loaded.
bool RASLibraryLoaded();

// The limit on the wait after a hang-up.
void SetHangUpWaitLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds HangUpWaitLimit();

// Entry points with the plain signatures that the run's service table (core/services.h) takes.
RAS* RASAddByName(const char* name);

}  // namespace repl
