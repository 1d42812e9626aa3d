// The failures a DBA meets first on a new machine, each with what to do about it, as the programs show them: the
// engine inside the program without its lock folder or with a file another process holds, a default connection
// without a user, capture objects refused for want of rights, and a service with nothing scheduled.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/deployed.h"
#include "tests/support/fb_server.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

namespace {

using e2etest::AsDeployAccount;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

// The test searches for this text with a newline on either side, so ostrel must print it as a line
// of its own, matching character for character; any change to the program's wording has to be made
// here too.
const char kLockAdvice[] =
    "The engine inside this process (a connection string without a server) keeps its lock files in FIREBIRD_LOCK, "
    "else /tmp/firebird, and this account may not write there: open the database through a Firebird server "
    "(host:path), or run as an account that may write that folder";
// Matched as a whole line in the same way, but for a file that is already in use rather than a
// lock folder that cannot be written.
const char kOpenedAdvice[] =
    "Another process has this file open with the engine inside it, which lets one process at a time open a file: "
    "a database that several processes use (the service, ostrel, the applications) is opened through a Firebird "
    "server (host:path)";

// gtest builds a new fixture for each test, so registry files, program data, home and log start
// afresh in a folder of the test's own, and no test depends on what another left behind.
class FirstFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    // chmod sets the mode exactly, whereas a mode given to mkdir is cut by the umask. If this
    // assertion fails, gtest does not run the test body.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);  // the deploy account makes its files here
  }

  // Builds the settings shared by the programs these tests start, with every redirected path
  // inside dir_. Entries in env come on top of the defaults, and std::nullopt stands for a
  // variable without a value.
  ProcessOptions Options(const std::map<std::string, std::optional<std::string>>& env = {}) const {
    ProcessOptions options;
    options.env = {{"YORVMIRROR_HKLM", dir_.File("registry.reg")},
                   {"YORVMIRROR_HKCU", dir_.File("user.reg")},
                   {"PROGRAMDATA", dir_.Path()},
                   {"HOME", dir_.Path()},
                   {"NOTIFY_SOCKET", std::nullopt},
                   {"YORVMIRROR_OCI", dir_.File("no-oci.so")}};
    // Assignment through operator[] lets the caller's entry replace a default of the same name;
    // insert() would keep the default.
    for (const auto& [name, value] : env) options.env[name] = value;
    options.cwd = dir_.Path();
    options.timeout = std::chrono::seconds(60);
    return options;
  }

  // Feeds the commands to ostrel as its input and waits for it to end, at most 60 seconds. With
  // as_account the same command line is wrapped by AsDeployAccount; otherwise ostrel runs as the
  // test's own account.
  ProcessResult Ostrel(const std::string& input, bool as_account,
                       const std::map<std::string, std::optional<std::string>>& env = {}) const {
    ProcessOptions options = Options(env);
    options.input = input;
    std::vector<std::string> argv = {testsupport::BinaryPath("editor/ostrel"), "-q", "-b"};
    return RunProcess(as_account ? AsDeployAccount(argv) : argv, options);
  }

  // A log not yet written reads as empty text, so a search in it simply finds nothing and the
  // expectation reports the failure.
  std::string Log() const {
    const std::string log = dir_.File("Yorvmirror/Replicate.log");
    return testsupport::FileExists(log) ? testsupport::ReadFile(log) : "";
  }

  // As a member it outlives the locals of a test body, such as an open session or a bound socket,
  // whose files lie in it.
  TempDir dir_;
};

// An account that may not write the engine's lock folder: the lock folder is root's, or read-only to the test's
// own account.
TEST_F(FirstFailures, ALockFolderTheAccountMayNotWriteSaysToUseAServer) {
  const std::string lock = dir_.File("lock");
  // With a second account, 0700 is enough, because the folder belongs to the test's account and
  // shuts the other one out. Without one, ostrel runs as the folder's owner, so the owner's own
  // write bit must go: 0500.
  ASSERT_EQ(mkdir(lock.c_str(), e2etest::CanRunAsNobody() ? 0700 : 0500), 0);
  ProcessResult r = Ostrel("CREATE CONFIGURATION " + dir_.File("config.fdb") + " TYPE Firebird\n", true,
                           {{"FIREBIRD_LOCK", lock}, {"FIREBIRD", std::nullopt}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error: operating system directive access failed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("\n") + kLockAdvice + "\n"), std::string::npos) << r.out;
}

TEST_F(FirstFailures, AFileAnotherProcessHoldsSaysToUseAServer) {
  if (testsupport::ProcessUsesFirebirdRoot()) GTEST_SKIP() << "the process shares files through a Firebird root";
  const std::string file = dir_.File("held.fdb");
  // The session stays open until the test ends, so this process holds the file all the while
  // ostrel tries to open it.
  testsupport::FbSession holder(file, 3, true);
  // Run as the test's own account, so that the refusal comes from the held file and not from file
  // rights.
  ProcessResult r = Ostrel("OPEN " + file + " TYPE Firebird\n", false);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Database already opened with engine instance, incompatible with current\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string("\n") + kOpenedAdvice + "\n"), std::string::npos) << r.out;
}

// A configuration opened by the engine inside the server without a user name: the engine takes the account's
// name, which has no right on what the DBA made.
TEST_F(FirstFailures, AConfigurationOpenedWithoutAUserNamesTheAccountAndWhatToSave) {
  if (!e2etest::CanRunAsNobody()) GTEST_SKIP() << "needs a second account";
  // The DBA makes the configuration; the account opens it later, each with a lock folder of its own.
  const std::string dba_lock = dir_.File("dba-lock");
  const std::string lock = dir_.File("lock");
  ASSERT_EQ(mkdir(dba_lock.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
  // A 0700 folder admits its owner, so without this the account would fail at the lock folder and
  // never reach the missing SELECT right.
  ASSERT_TRUE(e2etest::GiveToDeployAccount(lock));
  const std::string config = dir_.File("config.fdb");
  // Created as the test's own account, which makes that account, not nobody, the owner of the
  // configuration's tables.
  ProcessResult made = Ostrel("CREATE CONFIGURATION " + config + " TYPE Firebird\n", false,
                              {{"FIREBIRD_LOCK", dba_lock}, {"FIREBIRD", std::nullopt}});
  ASSERT_EQ(made.exit_status, 0) << made.out;
  // Opens the file itself to the other account; otherwise the file system would refuse it before
  // the engine could check rights on REPL$CONFIG.
  ASSERT_EQ(chmod(config.c_str(), 0666), 0);

  ProcessOptions options = Options({{"FIREBIRD_LOCK", lock}, {"FIREBIRD", std::nullopt}});
  ProcessResult run = RunProcess(
      AsDeployAccount({testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-c=" + config, "-t=Firebird"}),
      options);
  // Read after RunProcess has returned, when the program has written all it will.
  const std::string log = Log();
  EXPECT_NE(log.find("no permission for SELECT access to TABLE REPL$CONFIG"), std::string::npos) << log;
  EXPECT_NE(log.find("\nThe configuration database was opened without a user name, so as the operating-system "
                     "account nobody: save a user and password with the default connection (ostrel: OPEN "
                     "<connection> USER <name> PASSWORD <password>, then SET AS DEFAULT), or give them with -u= "
                     "and -p=\n"),
            std::string::npos)
      << log << run.out << run.err;
}

TEST_F(FirstFailures, CaptureObjectsRefusedForWantOfRightsSayWhichRights) {
  if (!testsupport::FirebirdServerAvailable()) GTEST_SKIP() << "no Firebird server installed";
  testsupport::FirebirdServer server;
  // REPL gets a login but no grant in either database, and that is what makes CREATE OBJECTS fail
  // at the end of the script.
  server.AddUser("REPL", "secret");
  const std::string sales = server.CreateDatabase(server.Folder() + "/sales.fdb");
  const std::string mirror = server.CreateDatabase(server.Folder() + "/mirror.fdb");
  for (const std::string& db : {sales, mirror})
    server.Isql(db, "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, QTY INTEGER);\nCOMMIT;\n");
  // Order matters: SET CURRENT DATABASE comes before ADD SCHEMA and ADD TARGET so that the schema
  // lands in sales and its target in mirror, and CREATE OBJECTS comes last because it needs them
  // all.
  const std::string script =
      "CREATE CONFIGURATION " + server.Remote(server.Folder() + "/config.fdb") + " TYPE Firebird USER SYSDBA PASSWORD " +
      server.SysdbaPassword() + "\nADD DATABASE TYPE Firebird NAME sales SERVER " + sales +
      " USER REPL PASSWORD secret\nADD DATABASE TYPE Firebird NAME mirror SERVER " + mirror +
      " USER REPL PASSWORD secret\nSET CURRENT DATABASE sales\nADD SCHEMA Sales USER REPL PASSWORD secret\n"
      "SET CURRENT DATABASE mirror\nADD TARGET USER REPL PASSWORD secret\nADD TABLE FROM ORDERS\nADD KEY FIELD ID\n"
      "CREATE OBJECTS FOR SCHEMA Sales\n";
  ProcessResult r = Ostrel(script, true);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("There is no privilege for this operation\n"), std::string::npos) << r.out;
  // The advice names REPL because the script gave that user to schema Sales; another user there
  // would change the expected text.
  EXPECT_NE(r.out.find("\nThe capture objects are made as the schema's user, who needs in the source database: "
                       "GRANT CREATE TABLE, CREATE SEQUENCE, ALTER ANY TABLE TO USER REPL; and to replicate, SELECT "
                       "on each replicated table (GRANT SELECT ON <table> TO USER REPL)\n"),
            std::string::npos)
      << r.out;
}

// A service whose configuration schedules nothing only waits: its log says so, with what starts a run.
TEST_F(FirstFailures, AServiceWithNothingScheduledSaysWhatStartsItsRuns) {
  // name labels failures, settings holds ostrel commands run after OPEN, and line is the text
  // awaited in the log.
  struct Case {
    const char* name;
    const char* settings;
    const char* line;
  };
  // One configuration, changed between the cases while no service holds it.
  const Case cases[] = {
      {"scheduler off", "",
       "The scheduler is off: the service replicates only when signalled (ostrel: SIGNAL REPLICATE); MODIFY GLOBAL "
       "SET SCHEDULER ON and ADD SCHEDULE give it a schedule\n"},
      {"no schedule item", "MODIFY GLOBAL SET SCHEDULER ON\n",
       "The scheduler has no schedule item: the service replicates only when signalled (ostrel: SIGNAL REPLICATE); "
       "ADD SCHEDULE gives it a schedule\n"},
  };
  const std::string lock = dir_.File("lock");
  ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
  const std::string config = dir_.File("config.fdb");
  const std::map<std::string, std::optional<std::string>> env = {{"FIREBIRD_LOCK", lock}, {"FIREBIRD", std::nullopt}};
  ProcessResult made = Ostrel("CREATE CONFIGURATION " + config + " TYPE Firebird\n", false, env);
  ASSERT_EQ(made.exit_status, 0) << made.out;
  const std::string log = dir_.File("Yorvmirror/Replicate.log");
  // The order of the cases counts: both change the same configuration, so once the second has
  // switched the scheduler on, the "scheduler off" case could no longer pass.
  for (const Case& c : cases) {
    ProcessResult changed = Ostrel("OPEN " + config + " TYPE Firebird\n" + c.settings, false, env);
    ASSERT_EQ(changed.exit_status, 0) << c.name << changed.out;
    // Each round must judge only what its own service writes. The result is ignored, since there
    // may be no log to remove.
    unlink(log.c_str());

    e2etest::NotifySocket notify(dir_.File("notify"));
    ASSERT_TRUE(notify.Bound());
    // Starts from the same environment as ostrel, lock folder included, then replaces the
    // valueless NOTIFY_SOCKET with this round's socket.
    auto service_env = Options(env).env;
    service_env["NOTIFY_SOCKET"] = dir_.File("notify");
    service_env["YORVSYNC_START_PARAMETERS"] = "-c=" + config + " -t=Firebird";
    // Spawn returns while the service is still running, so the test has to stop it and collect its
    // status itself.
    pid_t pid = e2etest::Spawn({testsupport::BinaryPath("server/brenvald")}, service_env, dir_.Path());
    ASSERT_GT(pid, 0);
    // A steady clock keeps the 60-second limit unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until) {
      // The file is looked for first because the service may not have created its log yet.
      seen = testsupport::FileExists(log) && testsupport::ReadFile(log).find(c.line) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // EXPECT rather than ASSERT, so that a missing line still lets the test go on to stop the
    // service and wait for it.
    EXPECT_TRUE(seen) << c.name << ": " << (testsupport::FileExists(log) ? testsupport::ReadFile(log) : "(no log)");
    // kill also succeeds on a child that has ended but not been waited for, so a service that
    // stopped early shows up in the status below, not here.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED is false for a process killed by a signal, so this passes only if the service
    // handles SIGTERM and exits by itself with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " " << status;
    // The next round binds the same path, and binding a Unix socket fails while a file of that
    // name exists.
    unlink(dir_.File("notify").c_str());
  }
}

}  // namespace
