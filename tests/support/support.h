// Shared test support: temporary folders, environment overrides and child processes.
// Every test makes its own files; nothing here depends on the order of tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the object goes. When a test failed
// while the folder existed, it is kept for a look at what the test left, and its path is printed on standard
// error. Only the process that made it removes it: a forked child that leaves through exit() leaves the folder to
// its parent.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int owner_;               // the pid of the process that made it
  unsigned long failures_;  // the test failures reported before it was made
};

// Sets an environment variable for the life of the object and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct ProcessResult {
  int exit_status = -1;  // the exit status, or -1 when killed by a signal
  int signal = 0;        // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt removes a variable
  std::string input;                                      // written to the child's standard input
  std::string cwd;
  std::chrono::milliseconds timeout{60000};
};

// Runs a program (argv[0] is its path) to its end and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A database server as a child of the test program (the PostgreSQL cluster, the MariaDB server): started in
// `cwd` with its standard output and error appended to `log`; its pid. Throws when it cannot be forked.
int StartServerProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log);
// Waits (at most 60 s) until ready() answers true. Throws std::runtime_error with the log's text when the
// server ends first (pid becomes -1) or does not become ready in time (it is stopped then).
void WaitForServer(int& pid, const std::function<bool()>& ready, const std::string& what, const std::string& log,
                   int stop_signal);
// Sends the signal and waits (at most `patience`, then SIGKILL) for the server to end; pid becomes -1. Nothing
// when pid is not above 0.
void StopServerProcess(int& pid, int signal, std::chrono::seconds patience = std::chrono::seconds(60));

// Paths of built programs and of the source tree.
std::string BinaryPath(const std::string& relative);  // relative to the build folder
std::string SourcePath(const std::string& relative);  // relative to the source folder

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
bool FileExists(const std::string& path);
// The stand-in dial-up library's journal (YORV_RASAPI_JOURNAL) without its "load" lines: what was dialled and hung
// up, one line each; empty when nothing was written.
std::string DialJournal(const std::string& path);

}  // namespace testsupport
