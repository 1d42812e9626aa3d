#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Every failed assertion of the program, counted as the test framework reports it, so that a folder can tell
// whether a test failed while it existed, also when it is removed after the framework has gone (a static one).
std::atomic<unsigned long> g_failures{0};

class FailureCounter : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.failed()) ++g_failures;
  }
};

// Registered when the support library is loaded; the framework owns the listener from then on.
[[maybe_unused]] const bool g_counting = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
  return true;
}();

// What a forked child runs, made before the fork: the child of a program with threads (a subscription's poller,
// a server's workers) may only make async-signal-safe calls until it execs, since another thread may have held
// the allocator's lock at the fork. A child that allocated there could hang for ever.
struct ExecPlan {
  std::vector<std::string> argv_text, env_text;
  std::vector<char*> argv, envp;
  ExecPlan(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env)
      : argv_text(args) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(std::move(entry));
    }
    for (const auto& [name, value] : env)
      if (value) env_text.push_back(name + "=" + *value);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

TempDir::TempDir() : owner_(getpid()), failures_(g_failures.load()) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/yorvtest.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (getpid() != owner_) return;
  if (g_failures.load() != failures_) {
    fprintf(stderr, "kept the temporary folder %s: a test failed while it existed\n", path_.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = getenv(name.c_str())) old_ = old;
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

int StartServerProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log) {
  ExecPlan plan(argv, {});
  int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("cannot open " + log);
  pid_t pid = fork();
  if (pid < 0) {
    close(log_fd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
  }
  close(log_fd);
  return pid;
}

void WaitForServer(int& pid, const std::function<bool()>& ready, const std::string& what, const std::string& log,
                   int stop_signal) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error(what + " ended at start: " + ReadFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StopServerProcess(pid, stop_signal);
  throw std::runtime_error(what + " did not become ready: " + ReadFile(log));
}

void StopServerProcess(int& pid, int signal, std::chrono::seconds patience) {
  if (pid <= 0) return;
  kill(pid, signal);
  auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // A child gets a temporary folder of its own, made and removed here, unless the caller names one: what it
  // makes there (the test program run as a child makes its own folders, a server its buffer files) goes with it,
  // also when the child is killed and removes nothing itself.
  std::optional<TempDir> child_tmp;
  if (!options.env.count("TMPDIR")) {
    child_tmp.emplace();
    // Open to every user, as /tmp is: some children drop to another user (the database servers' owners).
    chmod(child_tmp->Path().c_str(), 01777);
  }
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::map<std::string, std::optional<std::string>> env = options.env;
  if (child_tmp) env["TMPDIR"] = child_tmp->Path();
  ExecPlan plan(argv, env);
  sigset_t none;
  sigemptyset(&none);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A test runner may block signals; the child starts with a clean mask.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  signal(SIGPIPE, SIG_IGN);
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out_pipe[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err_pipe[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    char buf[65536];
    auto drain = [&](int idx, int fd, bool& open, std::string& into) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0)
        into.append(buf, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR)
        open = false;
    };
    drain(out_i, out_pipe[0], out_open, result.out);
    drain(err_i, err_pipe[0], err_open, result.err);
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if (put < 0 || written == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string BinaryPath(const std::string& relative) { return std::string(YORV_BINARY_DIR) + "/" + relative; }
std::string SourcePath(const std::string& relative) { return std::string(YORV_SOURCE_DIR) + "/" + relative; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string DialJournal(const std::string& path) {
  std::string lines;
  if (!FileExists(path)) return lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);)
    if (line != "load") lines += line + "\n";
  return lines;
}

}  // namespace testsupport
