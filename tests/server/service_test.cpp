// brenvald as a systemd service: the notify socket is bound by the test, the unit goes into a temporary folder.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/support/notify_socket.h"
#include "tests/support/support.h"

using namespace testsupport;

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  return SpawnWithEnv(argv, env);
}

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
  pid_t pid = Spawn({BinaryPath("tests/server/brenvald_test_host"), "--log_to_file=7"},
                    ServiceEnv(dir, "-c=\"my cfg\" -u=name -t=Firebird"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  EXPECT_EQ(notify.Next(), "READY=1");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string report = notify.Next();
  while (report == "READY=1") report = notify.Next();  // the control handler repeats the state last reported
  EXPECT_EQ(report, "STOPPING=1\nEXIT_STATUS=0");
  EXPECT_EQ(WaitExit(pid), 0);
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
  pid_t pid = Spawn({BinaryPath("tests/server/brenvald_test_host"), "--log_to_file=7"},
                    ServiceEnv(dir, "-c=cfg -u=name -p=S3cretPw9 -t=Firebird"));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  EXPECT_EQ(notify.Next(), "READY=1");
  std::string environ_text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ_text.find("NOTIFY_SOCKET="), std::string::npos);  // the environment was read at all
  EXPECT_EQ(environ_text.find("S3cretPw9"), std::string::npos);
  EXPECT_EQ(environ_text.find("-c=cfg"), std::string::npos);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  std::string log = ReadFile(dir.File("Yorvmirror/Replicate.log"));
  EXPECT_NE(log.find("config \"cfg\", user \"name\""), std::string::npos) << log;
  EXPECT_EQ(log.find("S3cretPw9"), std::string::npos);
}

// A log that cannot be written shows in the service's status, where a monitoring system looks, once.
TEST(Service, ALogThatCannotBeWrittenShowsInTheStatus) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t pid = Spawn({BinaryPath("tests/server/brenvald_test_host"), "-l=/dev/full", "--log_to_file=7"},
                    ServiceEnv(dir, "-c=cfg -u=name -t=Firebird"));
  ASSERT_GT(pid, 0);
  std::vector<std::string> reports;
  for (std::string r = notify.Next(); !r.empty() && r != "READY=1"; r = notify.Next()) reports.push_back(r);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (std::string r = notify.Next(); !r.empty(); r = notify.Next(2000)) {
    if (r != "READY=1") reports.push_back(r);
    if (r.rfind("STOPPING=1", 0) == 0) break;
  }
  EXPECT_EQ(WaitExit(pid), 0);
  // Said after the start's report, never hidden by it.
  EXPECT_EQ(reports, (std::vector<std::string>{"STATUS=Starting",
                                               "STATUS=Error: log file /dev/full cannot be written: No space left on "
                                               "device",
                                               "STOPPING=1\nEXIT_STATUS=0"}));
}

// A log trouble leaves the status once the log is written again (the link taken away), as the README says.
TEST(Service, ALogTroubleLeavesTheStatusWhenTheLogIsWrittenAgain) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  const std::string log = dir.File("linked.log");
  ASSERT_EQ(symlink(dir.File("elsewhere.log").c_str(), log.c_str()), 0);
  pid_t pid = Spawn({BinaryPath("tests/server/brenvald_test_host"), "-l=" + log, "--log_to_file=7"},
                    ServiceEnv(dir, "-c=cfg -u=name -t=Firebird"));
  ASSERT_GT(pid, 0);
  ChildGuard guard(pid);
  std::vector<std::string> reports;
  for (std::string r = notify.Next(); !r.empty() && r != "READY=1"; r = notify.Next()) reports.push_back(r);
  ASSERT_EQ(unlink(log.c_str()), 0);
  // The stop is logged, so the log is written again before the service ends.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  for (std::string r = notify.Next(); !r.empty(); r = notify.Next(2000)) {
    if (r != "READY=1") reports.push_back(r);
    if (r.rfind("STOPPING=1", 0) == 0) break;
  }
  EXPECT_EQ(WaitExit(pid), 0);
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[1], "STATUS=Error: log file " + log + " is a symbolic link: the server does not write through it");
  // Answers to the stop repeat the state last reported; the log's trouble is gone from it.
  EXPECT_NE(std::find(reports.begin() + 2, reports.end(), "STATUS=Running"), reports.end());
  EXPECT_EQ(reports.back(), "STOPPING=1\nEXIT_STATUS=0");
  EXPECT_FALSE(FileExists(dir.File("elsewhere.log")));
  EXPECT_NE(ReadFile(log).find("The service stops: asked for by the signal SIGTERM"), std::string::npos);
}

// Run from a script, the same failure is said once on standard error, the only place left to say it.
TEST(Service, ALogThatCannotBeWrittenIsSaidOnceOnStandardErrorOfAScriptedRun) {
  TempDir dir;
  ProcessOptions options;
  for (const auto& [name, value] : ServiceEnv(dir, "")) options.env[name] = value;
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.env["YORVSYNC_START_PARAMETERS"] = std::nullopt;
  ProcessResult r = RunProcess({BinaryPath("tests/server/brenvald_test_host"), "-a", "--go", "-l=/dev/full",
                                "--log_to_file=7", "-c=cfg", "-u=name", "-t=Firebird"},
                               options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string said = "Error: log file /dev/full cannot be written: No space left on device\n";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
}

// A service that cannot start says why in its status and is never reported running. The registry file that
// should have named the configuration is unreadable (a folder, which no account can read as a file): its own
// error comes first, with the file and the reason, before the missing name it leads to.
TEST(Service, AConfigurationThatCannotBeNamedStopsWithTheReasonInTheStatus) {
  struct Case {
    const char* name;
    bool registry_unreadable;
    std::string status;  // what the status says before the stop
  };
  const Case cases[] = {
      {"no name anywhere", false, "STATUS=Error: Configuration name is not set"},
      {"unreadable registry", true, "STATUS=Error: the registry file <hklm> cannot be read: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    NotifySocket notify(dir.File("notify"));
    ASSERT_TRUE(notify.Bound());
    if (c.registry_unreadable) {
      ASSERT_EQ(mkdir(dir.File("hklm.reg").c_str(), 0755), 0);
    }
    std::string status = c.status;
    if (size_t at = status.find("<hklm>"); at != std::string::npos) status.replace(at, 6, dir.File("hklm.reg"));
    pid_t pid = Spawn({BinaryPath("server/brenvald")}, ServiceEnv(dir, ""));
    ASSERT_GT(pid, 0);
    ChildGuard guard(pid);
    EXPECT_EQ(notify.Next(), "STATUS=Starting");
    EXPECT_EQ(notify.Next(), status);
    EXPECT_EQ(notify.Next(), "STOPPING=1\nEXIT_STATUS=8017");
    EXPECT_EQ(WaitExit(pid), 81);  // 8017 leaves the process as its low eight bits
    std::string log = ReadFile(dir.File("Yorvmirror/Replicate.log"));
    EXPECT_NE(log.find(status.substr(7)), std::string::npos) << log;
  }
}

// A TCP port on the loopback that refuses every connection for the object's life: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Until its configuration database answers, the service is starting, not running: the status says why and when
// it tries again, asks the service manager to wait past that try, and a stop then reports that the service
// never worked (2), as a window program that ends after a failed load does.
TEST(Service, AConfigurationThatDoesNotOpenIsNotReportedRunning) {
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  RefusingPort port;
  ASSERT_GT(port.Port(), 0);
  const std::string config = "127.0.0.1/" + std::to_string(port.Port()) + ":/nowhere/config.fdb";
  const time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  pid_t pid = Spawn({BinaryPath("server/brenvald")}, ServiceEnv(dir, "-t=Firebird -u=REPL -c=" + config));
  ASSERT_GT(pid, 0);
  ChildGuard guard(pid);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  std::string report = notify.Next();
  const time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::string head = "STATUS=Error (id \"FBC-Attach\"): Unable to complete network request to host \"127.0.0.1\".";
  EXPECT_EQ(report.substr(0, head.size()), head) << report;
  // The next try, five seconds on after the first failed load, as a local time of day.
  const size_t at = report.find(" (next try at ");
  ASSERT_NE(at, std::string::npos) << report;
  const std::string tail = report.substr(at + 14);
  ASSERT_GE(tail.size(), 9u) << report;
  std::tm when{};
  ASSERT_NE(strptime(tail.c_str(), "%H:%M:%S)", &when), nullptr) << report;
  // Five seconds after the failed try, which fell between the start and the report, however slow the machine.
  std::tm started{};
  localtime_r(&before, &started);
  long seconds = (when.tm_hour * 3600 + when.tm_min * 60 + when.tm_sec) -
                 (started.tm_hour * 3600 + started.tm_min * 60 + started.tm_sec);
  if (seconds < -43200) seconds += 86400;
  EXPECT_GE(seconds, 5) << report;
  EXPECT_LE(seconds, 5 + static_cast<long>(after - before)) << report;
  EXPECT_EQ(tail.substr(9), "\nEXTEND_TIMEOUT_USEC=35000000") << report;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  report = notify.Next();
  while (report.rfind("STATUS=", 0) == 0) report = notify.Next();  // the state last reported, repeated
  EXPECT_EQ(report, "STOPPING=1\nEXIT_STATUS=2");
  EXPECT_EQ(WaitExit(pid), 2);
}

// Stand-ins for the system's account tools, kept in the test's folder: getent answers from db/<database>/<name>
// (exit 2 when there is no such entry, as getent does), groupadd and useradd create those entries, groupdel and
// userdel remove them; every call is appended to "calls", one line each.
void AccountTools(const TempDir& dir) {
  ASSERT_EQ(mkdir(dir.File("db").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("db/group").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.File("db/passwd").c_str(), 0755), 0);
  const std::string calls = "echo \"$(basename \"$0\") $*\" >> '" + dir.File("calls") + "'\n";
  const std::string db = "'" + dir.File("db") + "'";
  struct {
    const char* name;
    std::string body;
  } tools[] = {
      {"getent", calls + "[ -f " + db + "/\"$1\"/\"$2\" ] || exit 2\ncat " + db + "/\"$1\"/\"$2\"\n"},
      {"groupadd", calls + "for n; do :; done\necho \"$n:x:990:\" > " + db + "/group/\"$n\"\n"},
      {"useradd",
       calls + "for n; do :; done\necho \"$n:x:990:990::/nonexistent:/usr/sbin/nologin\" > " + db + "/passwd/\"$n\"\n"},
      {"chown", calls},
      {"userdel", calls + "rm -f " + db + "/passwd/\"$1\"\n"},
      {"groupdel", calls + "rm -f " + db + "/group/\"$1\"\n"},
  };
  for (const auto& t : tools) {
    std::string path = dir.File(t.name);
    WriteFile(path, "#!/bin/sh\n" + t.body);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
}

ProcessResult Brenvald(const TempDir& dir, const std::vector<std::string>& args, const std::string& unit_dir,
                       const std::map<std::string, std::string>& extra_env = {}) {
  std::vector<std::string> argv = {BinaryPath("server/brenvald")};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  // Locations this test process was given are not the installer's under test: the unit carries what is set here.
  for (char** e = environ; *e; ++e) {
    std::string name = std::string(*e).substr(0, std::string(*e).find('='));
    if (name.rfind("YORVMIRROR_", 0) == 0 || name.rfind("FIREBIRD", 0) == 0 || name.rfind("ODBC", 0) == 0)
      options.env[name] = std::nullopt;
  }
  for (const auto& [name, value] : extra_env) options.env[name] = value;
  options.env["YORVMIRROR_UNIT_DIR"] = unit_dir;
  // Never the machine's own log rotation: a folder of the test's, which a test makes when it wants the file.
  options.env["YORVMIRROR_LOGROTATE_DIR"] = dir.File("logrotate.d");
  options.env["PROGRAMDATA"] = dir.Path();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  // Never the machine's own accounts: the tools are the test's stand-ins (AccountTools).
  for (const char* tool : {"getent", "groupadd", "useradd", "chown", "userdel", "groupdel"}) {
    std::string variable = std::string("YORVMIRROR_") + tool;
    for (char& c : variable) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    options.env[variable] = dir.File(tool);
  }
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  return RunProcess(argv, options);
}

TEST(Service, InstallAndUninstallTheUnit) {
  TempDir dir;
  AccountTools(dir);
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  WriteFile(units + "/fbtest.service", "[Unit]\nDescription=Firebird Test Server\n\n[Service]\nExecStart=/bin/true\n");

  // A location redirected at install time is the service's too, quoted as the service manager reads it.
  const std::string lock = dir.File("lock 100%\"x");
  ProcessResult r = Brenvald(
      dir, {"/install", "/auto", "/dep=Firebird Test Server", "/dep=network-online.target", "/dep=postgresql"}, units,
      {{"FIREBIRD_LOCK", lock}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string unit = ReadFile(units + "/yorvsync.service");
  const std::string head =
      "[Unit]\nDescription=Replication Server\n"
      "Wants=network-online.target\nAfter=network-online.target firebird3.0.service\n"
      "Requires=fbtest.service\nAfter=fbtest.service\n"
      "Requires=network-online.target\nAfter=network-online.target\n"
      "Requires=postgresql.service\nAfter=postgresql.service\n"
      "\n[Service]\nType=notify\nExecStart=" +
      BinaryPath("server/brenvald") +
      "\nUser=yorvmirror\nGroup=yorvmirror\nSupplementaryGroups=yorvmirror-log\n"
      "Environment=\"FIREBIRD_LOCK=" +
      dir.File("lock 100%%\\\"x") +
      "\"\n"
      "Environment=\"PROGRAMDATA=" +
      dir.Path() +
      "\"\n"
      "Environment=\"YORVMIRROR_HKCU=" +
      dir.File("hkcu.reg") +
      "\"\n"
      "Environment=\"YORVMIRROR_HKLM=" +
      dir.File("hklm.reg") +
      "\"\n"
      "Restart=on-failure\n";
  EXPECT_EQ(unit.substr(0, head.size()), head);
  EXPECT_NE(unit.find("\nLimitCORE=0\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find("\nPrivateTmp="), std::string::npos) << unit;  // the embedded engine's lock folder is shared
  const std::string tail = "\n[Install]\nWantedBy=multi-user.target\n";
  EXPECT_EQ(unit.substr(unit.size() - std::min(unit.size(), tail.size())), tail);
  char target[4096] = {};
  ASSERT_GT(readlink((units + "/multi-user.target.wants/yorvsync.service").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), units + "/yorvsync.service");

  // The service exists already: nothing is replaced, and the DBA learns which file it is and what to do.
  r = Brenvald(dir, {"/install"}, units);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("CreateService Failed\nThe service Yorvsync is installed already (" + units +
                       "/yorvsync.service): uninstall it first (brenvald /uninstall), then install it again"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(units + "/yorvsync.service"), unit);

  r = Brenvald(dir, {"/uninstall"}, units);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(units + "/yorvsync.service"));
  EXPECT_FALSE(FileExists(units + "/multi-user.target.wants/yorvsync.service"));
  // Uninstalled twice: nothing to remove, said in words, with the status the service manager gives.
  r = Brenvald(dir, {"/uninstall"}, units);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("DeleteService Failed\nThe service Yorvsync is not installed (there is no " + units +
                       "/yorvsync.service)"),
            std::string::npos)
      << r.err;

  // Without auto there is no [Install] section and no link.
  r = Brenvald(dir, {"/install"}, units);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadFile(units + "/yorvsync.service").find("[Install]"), std::string::npos);

  r = Brenvald(dir, {"/install"}, dir.File("missing"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("OpenSCManager Failed"), std::string::npos) << r.err;
}

// The service runs as a system account of its own, never root: a missing one is created with the system's tools
// (a group of its name, then the account, without a login shell, at home in the program-data folder), and the
// program-data folder is given to it; an account that is there is only given the folder.
TEST(Service, InstallCreatesTheAccountAndGivesItTheProgramDataFolder) {
  TempDir dir;
  AccountTools(dir);
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  const std::string data = dir.File("Yorvmirror");
  ProcessResult r = Brenvald(dir, {"/install"}, units);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("calls")),
            "getent group yorvmirror-log\n"
            "groupadd --system yorvmirror-log\n"
            "getent group yorvmirror\n"
            "groupadd --system yorvmirror\n"
            "getent passwd yorvmirror\n"
            "useradd --system --gid yorvmirror --home-dir " +
                data +
                " --no-create-home --shell /usr/sbin/nologin --comment Replication Server yorvmirror\n"
                "chown -R -h yorvmirror:yorvmirror " +
                data + "/\nchown -h yorvmirror:yorvmirror-log " + data + "/\n");
  std::string unit = ReadFile(units + "/yorvsync.service");
  EXPECT_NE(unit.find("\nUser=yorvmirror\nGroup=yorvmirror\n"), std::string::npos) << unit;
  ASSERT_EQ(Brenvald(dir, {"/uninstall"}, units).exit_status, 0);

  // Installed again under another account, which exists: only the folder changes hands, and the machine-wide
  // registry file that holds the default connection, now that there is one (0600 with a password: the account
  // reads it as its owner).
  ASSERT_FALSE(FileExists(dir.File("hklm.reg")));
  WriteFile(dir.File("hklm.reg"), "Windows Registry Editor Version 5.00\n");
  WriteFile(dir.File("db/group/replica"), "replica:x:991:\n");
  WriteFile(dir.File("db/passwd/replica"), "replica:x:991:991::/var/lib/Yorvmirror:/usr/sbin/nologin\n");
  unlink(dir.File("calls").c_str());
  ASSERT_EQ(mkdir(dir.File("logrotate.d").c_str(), 0755), 0);
  r = Brenvald(dir, {"/install", "--account=replica"}, units);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The log rotation names this install's account and folder, as the unit does.
  const std::string rotation = ReadFile(dir.File("logrotate.d/yorvmirror"));
  EXPECT_NE(rotation.find("\n" + data + "/*.log {\n\tsu replica replica\n"), std::string::npos) << rotation;
  struct stat rotation_st {};
  ASSERT_EQ(stat(dir.File("logrotate.d/yorvmirror").c_str(), &rotation_st), 0);
  EXPECT_EQ(rotation_st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFile(dir.File("calls")), "getent group yorvmirror-log\ngetent group replica\ngetent passwd replica\nchown -R -h "
                                             "replica:replica " + data + "/\nchown -h replica:yorvmirror-log " + data +
                                             "/\nchown -h replica:replica " + dir.File("hklm.reg") + "\n");
  unit = ReadFile(units + "/yorvsync.service");
  EXPECT_NE(unit.find("\nUser=replica\nGroup=replica\n"), std::string::npos) << unit;
  // Uninstalled, neither is left.
  ASSERT_EQ(Brenvald(dir, {"/uninstall"}, units).exit_status, 0);
  EXPECT_FALSE(FileExists(dir.File("logrotate.d/yorvmirror")));
}

// An install that fails after it created the account's group (or the account) takes them away again, so that the
// DBA who mends the cause installs into a clean system; an account that was there stays.
TEST(Service, AFailedInstallRemovesTheGroupAndAccountItCreated) {
  struct {
    const char* name;
    const char* failing_tool;  // the stand-in that fails
    const char* undone;        // the calls that undo
  } cases[] = {
      {"the account cannot be created", "useradd", "groupdel yorvmirror\ngroupdel yorvmirror-log\n"},
      {"the folder cannot be given to the account", "chown",
       "userdel yorvmirror\ngroupdel yorvmirror\ngroupdel yorvmirror-log\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    AccountTools(dir);
    WriteFile(dir.File(c.failing_tool), "#!/bin/sh\necho \"" + std::string(c.failing_tool) + " $*\" >> '" +
                                            dir.File("calls") + "'\nexit 1\n");
    std::string units = dir.File("units");
    ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
    ProcessResult r = Brenvald(dir, {"/install"}, units);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("CreateService Failed\n"), std::string::npos) << r.err;
    std::string calls = ReadFile(dir.File("calls"));
    EXPECT_EQ(calls.substr(calls.size() - std::min(calls.size(), strlen(c.undone))), c.undone) << calls;
    EXPECT_FALSE(FileExists(dir.File("db/group/yorvmirror")));
    EXPECT_FALSE(FileExists(dir.File("db/passwd/yorvmirror")));
    EXPECT_FALSE(FileExists(dir.File("db/group/yorvmirror-log")));
    EXPECT_FALSE(FileExists(units + "/yorvsync.service"));
  }
  // An account that existed before is never removed.
  TempDir dir;
  AccountTools(dir);
  WriteFile(dir.File("db/group/yorvmirror"), "yorvmirror:x:991:\n");
  WriteFile(dir.File("db/group/yorvmirror-log"), "yorvmirror-log:x:992:\n");
  WriteFile(dir.File("db/passwd/yorvmirror"), "yorvmirror:x:991:991::/var/lib/Yorvmirror:/usr/sbin/nologin\n");
  WriteFile(dir.File("chown"), "#!/bin/sh\nexit 1\n");
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  EXPECT_EQ(Brenvald(dir, {"/install"}, units).exit_status, 1);
  EXPECT_EQ(ReadFile(dir.File("calls")),
            "getent group yorvmirror-log\ngetent group yorvmirror\ngetent passwd yorvmirror\n");
  EXPECT_TRUE(FileExists(dir.File("db/group/yorvmirror")));
  EXPECT_TRUE(FileExists(dir.File("db/group/yorvmirror-log")));
  EXPECT_TRUE(FileExists(dir.File("db/passwd/yorvmirror")));
}

// A registry file the account cannot be given leaves no unit behind: the service could not read its connection.
TEST(Service, InstallRefusesWhenTheRegistryFileCannotBeGivenToTheAccount) {
  TempDir dir;
  AccountTools(dir);
  WriteFile(dir.File("chown"), "#!/bin/sh\necho \"chown $*\" >> '" + dir.File("calls") +
                                   "'\ncase \"$*\" in *hklm.reg) exit 1;; esac\n");
  WriteFile(dir.File("hklm.reg"), "Windows Registry Editor Version 5.00\n");
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  ProcessResult r = Brenvald(dir, {"/install"}, units);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("CreateService Failed\nThe registry file " + dir.File("hklm.reg") +
                       " could not be given to the account yorvmirror (" + dir.File("chown") +
                       " -h yorvmirror:yorvmirror " + dir.File("hklm.reg") + ")"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(units + "/yorvsync.service"));
}

// Whatever is refused is refused before anything is written: no unit, no account, no folder given away. A line
// break in a value would add directives of its own (an ExecStartPre= the service manager runs as root).
TEST(Service, InstallRefusesControlCharactersRootAndBadAccountNames) {
  TempDir dir;
  AccountTools(dir);
  WriteFile(dir.File("db/group/admin"), "admin:x:0:\n");
  WriteFile(dir.File("db/group/yorvmirror-log"), "yorvmirror-log:x:992:\n");
  WriteFile(dir.File("db/group/zero"), "zero:x:995:\n");
  WriteFile(dir.File("db/passwd/zero"), "zero:x:0:995::/root:/bin/sh\n");
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  struct {
    std::vector<std::string> args;
    std::string message;  // after "CreateService Failed\n"
    std::string calls;    // what the account tools were asked
  } cases[] = {
      {{"/install", "--dep=net\n[Service]\nExecStartPre=/bin/true"},
       "The dependency \"net\\x0a[Service]\\x0aExecStartPre=/bin/true\" holds a control character",
       ""},
      {{"/install", "--dep=a\tb"}, "The dependency \"a\\x09b\" holds a control character", ""},
      {{"/install", "--account=yorv\nmirror"},
       "The account name \"yorv\\x0amirror\" is not a system account name (small letters, digits, '_' and '-', "
       "at most 32 characters)",
       ""},
      {{"/install", "--account=Bad Name"},
       "The account name \"Bad Name\" is not a system account name (small letters, digits, '_' and '-', at most 32 "
       "characters)",
       ""},
      {{"/install", "--account=abcdefghijabcdefghijabcdefghijabc"},
       "The account name \"abcdefghijabcdefghijabcdefghijabc\" is not a system account name (small letters, "
       "digits, '_' and '-', at most 32 characters)",
       ""},
      {{"/install", "--account=root"}, "The account root is the superuser: the service never runs as root", ""},
      {{"/install", "--account=admin"},
       "The group admin is the superuser's group: the service never runs as root",
       "getent group yorvmirror-log\ngetent group admin\n"},
      {{"/install", "--account=zero"},
       "The account zero is the superuser: the service never runs as root",
       "getent group yorvmirror-log\ngetent group zero\ngetent passwd zero\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    unlink(dir.File("calls").c_str());
    ProcessResult r = Brenvald(dir, c.args, units);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("CreateService Failed\n" + c.message), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(units + "/yorvsync.service"));
    EXPECT_EQ(FileExists(dir.File("calls")) ? ReadFile(dir.File("calls")) : "", c.calls);
  }
}

// Reading the logs gives nothing else: the log readers' group (yorvmirror-log, of the system's own rather than
// Debian's adm, which reads every system log) may enter the program-data folder and read the logs, while the
// account's own group, which may read a configuration database kept there, is let in no more.
TEST(Service, LogReadersAreAGroupOfTheirOwnNotTheAccountsGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The run below needs the group on this machine, as /install makes it: made for the test when missing and
  // taken away again.
  struct GroupGuard {
    bool made = false;
    ~GroupGuard() {
      if (made) RunProcess({"/usr/sbin/groupdel", "yorvmirror-log"});
    }
  } made_group;
  if (!getgrnam("yorvmirror-log")) {
    if (access("/usr/sbin/groupadd", X_OK) != 0) GTEST_SKIP() << "no groupadd to make the log readers' group";
    ASSERT_EQ(RunProcess({"/usr/sbin/groupadd", "--system", "yorvmirror-log"}).exit_status, 0);
    made_group.made = true;
  }
  struct group* readers = getgrnam("yorvmirror-log");
  ASSERT_NE(readers, nullptr);
  const gid_t adm_gid = readers->gr_gid;
  TempDir dir;
  AccountTools(dir);
  WriteFile(dir.File("db/group/yorvmirror-log"), "yorvmirror-log:x:" + std::to_string(adm_gid) + ":\n");
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  ProcessResult r = Brenvald(dir, {"/install"}, units);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string data = dir.File("Yorvmirror");
  std::string calls = ReadFile(dir.File("calls"));
  EXPECT_NE(calls.find("chown -R -h yorvmirror:yorvmirror " + data + "/\nchown -h yorvmirror:yorvmirror-log " + data +
                       "/\n"),
            std::string::npos)
      << calls;
  struct stat st;
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  std::string unit = ReadFile(units + "/yorvsync.service");
  EXPECT_NE(unit.find("\nUser=yorvmirror\nGroup=yorvmirror\nSupplementaryGroups=yorvmirror-log\n"),
            std::string::npos)
      << unit;

  // A run as another account in the log readers' group, as the unit starts the service: its log file goes to
  // that group, 0640.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string logs = dir.File("logs");
  ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
  ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
  ProcessOptions options;
  options.env["PROGRAMDATA"] = logs;
  options.env["YORVMIRROR_HKLM"] = logs + "/hklm.reg";
  options.env["YORVMIRROR_HKCU"] = logs + "/hkcu.reg";
  options.env["YORVMIRROR_UNIT_DIR"] = logs;
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.env["HOME"] = logs;
  r = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--groups=" + std::to_string(adm_gid),
                  BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=/nowhere/cfg.fdb",
                  "-l=" + logs + "/Replicate.log"},
                 options);
  EXPECT_FALSE(r.timed_out);
  ASSERT_EQ(stat((logs + "/Replicate.log").c_str(), &st), 0) << r.err;
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, adm_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Run by hand as root beside the installed service, the program would write the files the account's configuration
// names with root's rights, and leave a root-owned log the service cannot write: it refuses, before it writes
// anything, and names the command that runs it as the account. Without the service, root runs as before.
TEST(Service, ARunAsRootBesideTheInstalledServiceIsRefusedWithTheCommandToUse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  AccountTools(dir);
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  ASSERT_EQ(Brenvald(dir, {"/install", "--account=replica"}, units).exit_status, 0);
  const std::string log = dir.File("Yorvmirror/Replicate.log");
  unlink(log.c_str());
  const std::vector<std::string> run = {"-a", "--go", "-t=Firebird", "-c=/nowhere/cfg.fdb", "--log_to_file=7"};
  ProcessResult r = Brenvald(dir, run, units);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_NE(r.err.find("The service Yorvsync is installed (" + units +
                       "/yorvsync.service) to run as replica: a run as root is refused, as it would write the files "
                       "the service's configuration names with root's rights. Run it as the service's account:\n"
                       "runuser -u replica -- " +
                       BinaryPath("server/brenvald") + " -a --go"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(FileExists(log));

  ASSERT_EQ(Brenvald(dir, {"/uninstall"}, units).exit_status, 0);
  r = Brenvald(dir, run, units);
  EXPECT_NE(r.exit_status, 3) << r.err;
  EXPECT_TRUE(FileExists(log));
}

// The service's memory holds its passwords: it leaves no core file, whatever limit it was started with.
TEST(Service, TheServiceWritesNoCoreFile) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &old_limit), 0);
  if (old_limit.rlim_max == 0) GTEST_SKIP() << "core files are off for this test already";
  struct rlimit open_limit = {old_limit.rlim_max, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &open_limit), 0);
  TempDir dir;
  NotifySocket notify(dir.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t pid = Spawn({BinaryPath("server/brenvald")}, ServiceEnv(dir, "-c=cfg -u=name -p=S3cretPw9 -t=Firebird"));
  setrlimit(RLIMIT_CORE, &old_limit);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(notify.Next(), "STATUS=Starting");
  std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  WaitExit(pid);
  size_t at = limits.find("Max core file size");
  ASSERT_NE(at, std::string::npos) << limits;
  std::string line = limits.substr(at, limits.find('\n', at) - at);
  std::vector<std::string> fields;
  for (size_t i = 0; i < line.size();) {
    size_t end = line.find("  ", i);
    std::string field = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (!field.empty() && field != " ") fields.push_back(field.substr(field.find_first_not_of(' ')));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  ASSERT_GE(fields.size(), 3u) << line;
  EXPECT_EQ(fields[1], "0") << line;
  EXPECT_EQ(fields[2], "0") << line;
}

// The unit's sandbox as the service manager's own measure scores it, where the measure is available: no longer
// "UNSAFE" (it scored 9.2 with none).
TEST(Service, TheUnitsSandboxScoresBelowExposed) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir;
  AccountTools(dir);
  std::string units = dir.File("units");
  ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
  ASSERT_EQ(Brenvald(dir, {"/install"}, units).exit_status, 0);
  ProcessResult r = RunProcess({"/usr/bin/systemd-analyze", "security", "--offline=yes", "--no-pager",
                                units + "/yorvsync.service"});
  size_t at = r.out.find("Overall exposure level for yorvsync.service: ");
  ASSERT_NE(at, std::string::npos) << r.out << r.err;
  double score = std::stod(r.out.substr(at + strlen("Overall exposure level for yorvsync.service: ")));
  EXPECT_LT(score, 5.0) << r.out.substr(at);
}

}  // namespace
