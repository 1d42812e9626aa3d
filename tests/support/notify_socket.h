// The service manager's side of a service under test: a datagram socket standing in for systemd's notify
// socket (the test passes its path as NOTIFY_SOCKET) and the child process of the service, started with extra
// environment variables and waited for.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool Bound() const { return bound_; }
  // The next report, or "" after the time-out.
  std::string Next(int timeout_ms = 20000);

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Starts a program (argv[0] is its path) with the test's environment and these variables added or replaced;
// its pid, or -1.
pid_t SpawnWithEnv(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
// Waits for the child: its exit status, or -100 - the signal that ended it, or -1 after timeout_ms (the child
// is then killed).
int WaitExit(pid_t pid, int timeout_ms = 60000);

// Kills the child (SIGKILL) and reaps it when the scope ends before the child was waited for, as after a failed
// assertion: no service of a test outlives it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  pid_t pid_;
};

}  // namespace testsupport
