// The service's command line (NOTIFY_SOCKET set to a socket of the test's own) against a private Firebird server,
// as a DBA deploys it: the configuration, the source and the target are databases of that server. The server
// restarts while the service waits, and the target's link stalls (a loopback forwarder of the test carries it)
// while a run waits for it. The service runs as its own account, never root: as nobody when the test runs as
// root, with the folder of its log, registry files and program data given to it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/deploy_account.h"
#include "tests/support/fb_server.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/notify_socket.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"
#include "tests/support/tcp_forwarder.h"

namespace {

using namespace testsupport;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class ServiceOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FirebirdServerAvailable()) GTEST_SKIP() << "firebird3.0-server is not installed";
    server_ = std::make_unique<FirebirdServer>();
    // The log, the registry files, PROGRAMDATA and the notify socket all live in this folder.
    ASSERT_TRUE(GiveToDeployAccount(dir_.Path()));
  }
  void TearDown() override {
    forwarder_.reset();
    server_.reset();
  }

  std::string File(const std::string& name) const { return server_->Folder() + "/" + name; }
  std::string Log() const { return ReadFile(dir_.File("repl.log")); }

  // The configuration (and with a pair, its source and target) made as files first, then served by the server.
  // The target is reached through `target_port` (the server's own port, or a forwarder's).
  void MakeDatabases(bool with_pair, int target_port, bool keep_target) {
    // The scrambled password may hold an apostrophe: doubled in the SQL literals.
    std::string pw;
    for (char c : repl::ScramblePassword(server_->SysdbaPassword()))
      pw += c == '\'' ? std::string("''") : std::string(1, c);
    {
      auto db = CreateConfigurationFile(File("config.fdb"), 3);
      RunSqlScript(*db, ConfigScriptPath("Config.sql"));
      ExecuteSql(*db, "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 7");
      if (with_pair) {
        const std::string target =
            "127.0.0.1/" + std::to_string(target_port) + ":" + File("target.fdb");
        const std::string rows[] = {
            "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER,"
            " ADMINPASSWORD) VALUES (1, '" + server_->Remote(File("source.fdb")) + "', 'Source', 1, 'UTF8', 3, 0,"
            " 'SYSDBA', '" + pw + "')",
            "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER,"
            " ADMINPASSWORD) VALUES (2, '" + target + "', 'Target', 1, 'UTF8', 3, " + (keep_target ? "1" : "0") +
                ", 'SYSDBA', '" + pw + "')",
            "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, PSWORD, SORT_KEY) VALUES (1, 'Run', 1,"
            " 'SYSDBA', '" + pw + "', 0)",
            "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, PSWORD, COMMITCOUNT, SORT_KEY) VALUES (1, 2,"
            " 'SYSDBA', '" + pw + "', 0, 0)",
            "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP) "
            "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59)",
            "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'ID', 'ID')",
            "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        };
        for (const std::string& sql : rows) ExecuteSql(*db, sql);
      }
    }
    if (!with_pair) return;
    FbSession source(File("source.fdb"), 3, true);
    FbSession target(File("target.fdb"), 3, true);
    const char table[] = "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))";
    source.Execute(table);
    target.Execute(table);
    CreateCaptureObjects(source);
    CreateCaptureTrigger(source, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});
  }

  std::map<std::string, std::string> Env() const {
    return {{"NOTIFY_SOCKET", dir_.File("notify")},
            {"YORVSYNC_START_PARAMETERS",
             "-t=Firebird -u=SYSDBA -p=" + server_->SysdbaPassword() + " -c=" + server_->Remote(File("config.fdb"))},
            {"PROGRAMDATA", dir_.Path()},
            {"HOME", dir_.Path()},
            // The installed client, as the deployed service has it, not this process's private root; its lock
            // folder one of the service's own.
            {"FIREBIRD", InstalledFirebirdRoot()},
            {"FIREBIRD_LOCK", dir_.File("firebird-lock")},
            {"YORVMIRROR_HKLM", dir_.File("hklm.reg")},
            {"YORVMIRROR_HKCU", dir_.File("hkcu.reg")},
            {"YORVMIRROR_OCI", dir_.File("no-oci.so")},
            {"TERM", "dumb"}};
  }

  // Waits (at most timeout) until the log holds `what` at least `times` times.
  bool WaitForLog(const std::string& what, size_t times = 1, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (Count(Log(), what) < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The service manager's socket, which the service's account may write to, and the service started under it.
  std::unique_ptr<NotifySocket> BindNotifySocket() {
    unlink(dir_.File("notify").c_str());
    auto notify = std::make_unique<NotifySocket>(dir_.File("notify"));
    if (!notify->Bound() || !GiveToDeployAccount(dir_.File("notify"))) return nullptr;
    return notify;
  }
  pid_t StartService() { return SpawnWithEnv(AsDeployAccount({BinaryPath("server/brenvald")}), Env()); }

  void Notify(int code) {
    server_->Isql(server_->Remote(File("config.fdb")), "EXECUTE PROCEDURE REPL$NOTIFY " + std::to_string(code) + ";");
  }

  std::string TargetRows() {
    return server_->Isql(server_->Remote(File("target.fdb")), "SET LIST ON; SELECT ID, NAME FROM ITEMS ORDER BY ID;");
  }

  TempDir dir_;
  std::unique_ptr<FirebirdServer> server_;
  std::unique_ptr<TcpForwarder> forwarder_;
};

const char kGoingToReplicate[] = "Service - going to replicate";
// What "at once" and "within seconds" may take on a loaded two-core machine under AddressSanitizer, and still
// well before what they guard against: the loop's own next wake-up (a minute or more away) for a prompt event
// or run, the default stall time-out (120 s) for a stop or a shorter stall time-out.
constexpr std::chrono::seconds kPromptly(30);
constexpr std::chrono::seconds kBeforeTheDefaultStall(60);
const char kEventsLost[] = "Error: the configuration database's events are lost";
const char kEventsBack[] = "The configuration database's events are listened to again";

// The server restarts while the service waits: the loss is said once, the events are listened to again within
// seconds of the server's return (said once), and the next REPLNOW starts a run at once.
TEST_F(ServiceOnServer, EventsAreListenedToAgainSoonAfterTheServerRestarts) {
  MakeDatabases(false, 0, false);
  auto notify = BindNotifySocket();
  ASSERT_TRUE(notify);
  pid_t pid = StartService();
  ASSERT_GT(pid, 0);
  ChildGuard guard(pid);
  EXPECT_EQ(notify->Next(), "STATUS=Starting");
  ASSERT_EQ(notify->Next(), "READY=1") << Log();
  // The log is the service's account's own file.
  struct stat log_file {};
  ASSERT_EQ(stat(dir_.File("repl.log").c_str(), &log_file), 0);
  EXPECT_EQ(log_file.st_uid, CanRunAsNobody() ? getpwnam("nobody")->pw_uid : geteuid());
  Notify(2);
  ASSERT_TRUE(WaitForLog(kGoingToReplicate)) << Log();

  server_->Kill();
  ASSERT_TRUE(WaitForLog(kEventsLost)) << Log();
  server_->Start();
  ASSERT_TRUE(WaitForLog(kEventsBack, 1, kPromptly)) << Log();
  Notify(2);
  ASSERT_TRUE(WaitForLog(kGoingToReplicate, 2, kPromptly)) << Log();

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0);
  const std::string log = Log();
  EXPECT_EQ(Count(log, kEventsLost), 1u) << log;
  EXPECT_EQ(Count(log, kEventsBack), 1u) << log;
}

// A run waits for a target whose link carries nothing (no reset, no close). A stop ends the service within
// seconds, and so does the stall time-out without a stop; either way the batch stays in the source's log, and
// once the link carries again the next run delivers it.
TEST_F(ServiceOnServer, AStalledTargetEndsWithAStopOrTheStallTimeOutAndTheNextRunReplays) {
  struct Case {
    const char* name;
    bool stop;
    int stall_timeout;  // the registry's StallTimeout, 0: not set
  };
  const Case cases[] = {{"stop", true, 0}, {"stall time-out", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server_) server_ = std::make_unique<FirebirdServer>();
    forwarder_ = std::make_unique<TcpForwarder>(server_->Port());
    ASSERT_GT(forwarder_->Port(), 0);
    try {
      MakeDatabases(true, forwarder_->Port(), true);
    } catch (const repl::ReplException& e) {
      FAIL() << "the databases could not be made: " << e.Kind() << ": " << e.Message();
    }
    if (c.stall_timeout > 0) {
      char value[16];
      snprintf(value, sizeof value, "%08x", c.stall_timeout);
      WriteFile(dir_.File("hklm.reg"),
                std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]"
                            "\n\"StallTimeout\"=dword:") +
                    value + "\n");
      ASSERT_TRUE(GiveToDeployAccount(dir_.File("hklm.reg")));
    }
    if (FileExists(dir_.File("repl.log"))) WriteFile(dir_.File("repl.log"), "");
    auto notify = BindNotifySocket();
    ASSERT_TRUE(notify);
    pid_t pid = StartService();
    ASSERT_GT(pid, 0);
    ChildGuard guard(pid);
    EXPECT_EQ(notify->Next(), "STATUS=Starting");
    ASSERT_EQ(notify->Next(), "READY=1") << Log();
    // A first run attaches the target, which stays attached (KEEPCONNECTION).
    ASSERT_TRUE(WaitForLog("Next replication at")) << Log();
    Notify(2);
    ASSERT_TRUE(WaitForLog("Connected to DB: " + std::string("127.0.0.1/") + std::to_string(forwarder_->Port()))) << Log();
    ASSERT_TRUE(WaitForLog("Next replication at", 2)) << Log();

    server_->Isql(server_->Remote(File("source.fdb")), "INSERT INTO ITEMS VALUES (1, 'one'); COMMIT;");
    forwarder_->Stall();
    Notify(2);
    ASSERT_TRUE(WaitForLog(kGoingToReplicate, 2)) << Log();
    const auto asked = std::chrono::steady_clock::now();
    int status = -1;
    if (c.stop) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      status = WaitExit(pid, static_cast<int>(kBeforeTheDefaultStall.count()) * 1000);
      EXPECT_NE(status, -1) << "the service did not end\n" << Log();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kBeforeTheDefaultStall);
    } else {
      ASSERT_TRUE(WaitForLog("(StallTimeout): it is cancelled", 1, kBeforeTheDefaultStall)) << Log();
      ASSERT_TRUE(WaitForLog("Next replication at", 3, kBeforeTheDefaultStall)) << Log();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kBeforeTheDefaultStall);
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      status = WaitExit(pid);
    }
    EXPECT_EQ(TargetRows(), "") << Log();
    EXPECT_NE(server_->Isql(server_->Remote(File("source.fdb")), "SELECT COUNT(*) FROM REPL$LOG;").find("1"),
              std::string::npos);

    forwarder_->Resume();
    ProcessOptions options;
    for (const auto& [name, value] : Env()) options.env[name] = value;
    options.env["NOTIFY_SOCKET"] = std::nullopt;
    options.env["YORVSYNC_START_PARAMETERS"] = std::nullopt;
    ProcessResult again =
        RunProcess(AsDeployAccount({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-u=SYSDBA",
                                    "-p=" + server_->SysdbaPassword(), "-c=" + server_->Remote(File("config.fdb"))}),
                   options);
    EXPECT_EQ(again.exit_status, 0) << again.err << Log();
    EXPECT_NE(TargetRows().find("one"), std::string::npos) << Log();
    forwarder_.reset();
    server_.reset();
  }
}

}  // namespace
