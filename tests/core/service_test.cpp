// brenvald as a systemd service: the notify socket is bound by the test, the unit goes into a temporary folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace testsupport;

// POSIX leaves it to the program to declare this variable; Spawn copies the test's own environment
// from it.
extern char** environ;

namespace {

// A datagram socket standing in for systemd's notify socket.
class NotifySocket {
 public:
  // A constructor cannot report failure through ASSERT, so the result is kept for Bound(), which
  // each test checks before it starts the process. The socket has to be bound by then, or the
  // first report would have nowhere to go. Copying one byte less than the field holds keeps the
  // final zero of the cleared address.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool Bound() const { return bound_; }
  // The next report, or "" after the time-out.
  std::string Next(int timeout_ms = 20000) {
    pollfd p{fd_, POLLIN, 0};
    // A time-out and a poll error both end as "", which matches no expected report, so a silent
    // service fails the test instead of hanging it.
    if (poll(&p, 1, timeout_ms) <= 0) return "";
    char buffer[4096];
    // One recv takes exactly one datagram, so a report of two lines arrives as a single string and
    // reports are never joined. Those sent before the call wait in the socket in their order.
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Starts a program with extra environment variables; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that the caller also sets is dropped here, so that each overridden
    // name appears once, with the caller's value.
    if (!env.count(name)) envs.push_back(entry);
  }
  for (const auto& [name, value] : env) envs.push_back(name + "=" + value);
  // These arrays only point into the strings of argv and envs. They are filled after envs is
  // complete, because a later push_back could move the strings and leave the pointers dangling.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and does not search PATH. The
  // child runs alongside the test, which has to collect it with WaitExit.
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

// Blocks until the process ends. A normal exit gives 0 to 255; death by a signal gives a value
// below -100, such as -115 for SIGTERM (15), so a service killed by the signal cannot pass for one
// that handled it and returned 0. -1 means that waitpid itself failed.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
}

// Points the service's files into the test's temporary folder and hands over the start parameters
// in a variable instead of on the command line. The OCI entry names a file that no test here
// creates.
std::map<std::string, std::string> ServiceEnv(const TempDir& dir, const std::string& parameters) {
  return {{"NOTIFY_SOCKET", dir.File("notify")},
          {"YORVSYNC_START_PARAMETERS", parameters},
          {"PROGRAMDATA", dir.Path()},
          {"YORVMIRROR_HKLM", dir.File("hklm.reg")},
          {"YORVMIRROR_HKCU", dir.File("hkcu.reg")},
          {"YORVMIRROR_OCI", dir.File("no-oci.so")},
          {"TERM", "dumb"}};
}

TEST(Service, ReportsReadyAndStopsOnSigtermWithExitCode0) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t pid = Spawn({BinaryPath("tests/brenvald_test_host"), "--log_to_file=7"},
                    ServiceEnv(dir, "-c=\"my cfg\" -u=name -t=Firebird"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  EXPECT_EQ(notify.Next(), "READY=1");
  // The signal goes out only after READY=1 has been read, so the test covers stopping a service
  // that has finished starting.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string report = notify.Next();
  while (report == "READY=1") report = notify.Next();  // the control handler repeats the state last reported
  EXPECT_EQ(report, "STOPPING=1\nEXIT_STATUS=0");
  EXPECT_EQ(WaitExit(pid), 0);
  // The log is read after WaitExit, when the process can no longer add to it.
  std::string log = ReadFile(dir.File("Yorvmirror/Replicate.log"));
  // The start parameters named the configuration and the user.
  EXPECT_NE(log.find("config \"my cfg\", user \"name\""), std::string::npos) << log;
}

// A password among the start parameters is taken, and then gone from the process's environment: neither the
// variable nor the text is left for anyone who reads /proc/<pid>/environ.
TEST(Service, StartParametersLeaveTheEnvironmentOnceRead) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t pid = Spawn({BinaryPath("tests/brenvald_test_host"), "--log_to_file=7"},
                    ServiceEnv(dir, "-c=cfg -u=name -p=S3cretPw9 -t=Firebird"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  EXPECT_EQ(notify.Next(), "READY=1");
  // This has to be read while the process is alive, and after READY=1, when the parameters have
  // been taken. On Linux the file shows the memory that held the initial environment, so unsetenv
  // alone would leave the password visible; the text itself must be overwritten.
  std::string environ_text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ_text.find("NOTIFY_SOCKET="), std::string::npos);  // the environment was read at all
  EXPECT_EQ(environ_text.find("S3cretPw9"), std::string::npos);
  EXPECT_EQ(environ_text.find("-c=cfg"), std::string::npos);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  std::string log = ReadFile(dir.File("Yorvmirror/Replicate.log"));
  EXPECT_NE(log.find("config \"cfg\", user \"name\""), std::string::npos) << log;
  // The password must not reach the log either, although the configuration and user from the same
  // parameters do.
  EXPECT_EQ(log.find("S3cretPw9"), std::string::npos);
}

TEST(Service, EmptyConfigurationNameStopsWith8017) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  // Empty start parameters give no configuration name. No signal is sent in this test: the service
  // reports ready and then stops by itself.
  pid_t pid = Spawn({BinaryPath("server/brenvald")}, ServiceEnv(dir, ""));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  EXPECT_EQ(notify.Next(), "READY=1");
  // The report carries the full code, while the exit status keeps only the remainder: 8017 = 31 *
  // 256 + 81.
  EXPECT_EQ(notify.Next(), "STOPPING=1\nEXIT_STATUS=8017");
  EXPECT_EQ(WaitExit(pid), 81);  // 8017 leaves the process as its low eight bits
}

// Runs brenvald for one install or uninstall command, with unit_dir as the folder for units, and
// returns its exit status and error output.
ProcessResult Brenvald(const TempDir& dir, const std::vector<std::string>& args, const std::string& unit_dir) {
  std::vector<std::string> argv = {BinaryPath("server/brenvald")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env["YORVMIRROR_UNIT_DIR"] = unit_dir;
  options.env["PROGRAMDATA"] = dir.Path();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  return RunProcess(argv, options);
}

TEST(Service, InstallAndUninstallTheUnit) {
  TempDir dir;
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  // The description differs from the file name on purpose: the first /dep below gives the
  // description, and the new unit must name fbtest.service.
  WriteFile(units + "/fbtest.service", "[Unit]\nDescription=Firebird Test Server\n\n[Service]\nExecStart=/bin/true\n");

  ProcessResult r = Brenvald(
      dir, {"/install", "/auto", "/dep=Firebird Test Server", "/dep=network-online.target", "/dep=postgresql"}, units);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string unit = ReadFile(units + "/yorvsync.service");
  // The three dependencies cover three spellings: a description is resolved to its unit's file
  // name, a name with a suffix stays as it is, and plain postgresql gains .service. Each yields a
  // Requires and an After line, in the order given.
  EXPECT_EQ(unit,
            "[Unit]\nDescription=Replication Server\n"
            "Requires=fbtest.service\nAfter=fbtest.service\n"
            "Requires=network-online.target\nAfter=network-online.target\n"
            "Requires=postgresql.service\nAfter=postgresql.service\n"
            "\n[Service]\nType=notify\nExecStart=" +
                BinaryPath("server/brenvald") +
                "\nRestart=no\n"
                "\n[Install]\nWantedBy=multi-user.target\n");
  char target[4096] = {};
  // readlink adds no NUL; the zeroed array and the byte held back provide it.
  ASSERT_GT(readlink((units + "/multi-user.target.wants/yorvsync.service").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), units + "/yorvsync.service");

  // The service exists already: nothing is replaced.
  r = Brenvald(dir, {"/install"}, units);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("CreateService Failed\nFile exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(units + "/yorvsync.service"), unit);

  r = Brenvald(dir, {"/uninstall"}, units);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(FileExists(units + "/yorvsync.service"));
  EXPECT_FALSE(FileExists(units + "/multi-user.target.wants/yorvsync.service"));
  // A second uninstall finds no unit left and must fail.
  EXPECT_EQ(Brenvald(dir, {"/uninstall"}, units).exit_status, 1);

  // Without auto there is no [Install] section and no link.
  r = Brenvald(dir, {"/install"}, units);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadFile(units + "/yorvsync.service").find("[Install]"), std::string::npos);

  // This folder was never created, so the command fails with a different message from the one for
  // an existing unit.
  r = Brenvald(dir, {"/install"}, dir.File("missing"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("OpenSCManager Failed"), std::string::npos) << r.err;
}

}  // namespace
