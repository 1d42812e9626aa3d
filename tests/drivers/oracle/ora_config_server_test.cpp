// The server and the editor over a configuration kept in Oracle, on stand-in server folders: the configuration
// is written by the editor (ostrel as a child process) and read by the real server (`brenvald` as a child
// process). What a user sees: the server's exit status, the target's rows and the source's log left empty, the
// statistics another session reads, the editor's writes while the server runs, signals from the editor acted on
// by a running server, and the log's messages. The reader itself is tested over every store in tests/drivers.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "drivers/oracle/ora_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

using namespace testsupport;

class OracleReaderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    repl::RegisterOracleDrivers();
    OraServer::BindClient();
  }
};
const ::testing::Environment* const kReaderEnvironment =
    ::testing::AddGlobalTestEnvironment(new OracleReaderEnvironment);

// The configuration's user of the folder: its own schema, apart from the replicated tables' user SCOTT.
constexpr const char* kConfigUser = "REPL";
constexpr const char* kConfigPassword = "secret";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A stand-in folder whose configuration ostrel made: SCOTT/tiger owns the replicated tables, REPL/secret the
// configuration tables.
class OraConfigurationBase : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    ASSERT_TRUE(OraServer::BindClient());
    ora_ = std::make_unique<OraServer>(dir_.File("ora"));
    ora_->Execute(std::string("CREATE USER ") + kConfigUser + " IDENTIFIED BY " + kConfigPassword);
  }

  // ostrel over a script in which "@" stands for the temporary folder; `lock_wait_ms` bounds how long its writes
  // wait for another session's transaction.
  ProcessResult Ostrel(const std::string& script, int lock_wait_ms = 30000) {
    ProcessOptions options;
    if (root_) options.env = root_->Environment();
    options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
    options.env["YORVMIRROR_HKCU"] = dir_.File("hkcu.reg");
    options.env["YORVMIRROR_OCI"] = BinaryPath("platform/oci/libclntsh.so");
    options.env["YORVMIRROR_OCI_LOCK_WAIT_MS"] = std::to_string(lock_wait_ms);
    options.input = Replaced(script, "@", dir_.Path());
    options.cwd = dir_.Path();
    options.timeout = std::chrono::seconds(120);
    return RunProcess({BinaryPath("editor/ostrel"), "-q"}, options);
  }
  std::string Create() const {
    return "CREATE CONFIGURATION @/ora TYPE Oracle USER " + std::string(kConfigUser) + " PASSWORD " +
           kConfigPassword + "\n";
  }
  std::string Open() const {
    return "OPEN @/ora TYPE Oracle USER " + std::string(kConfigUser) + " PASSWORD " + kConfigPassword + "\n";
  }
  // A value of the configuration tables as another session sees it: what was committed.
  std::string Config(const std::string& sql) { return ora_->QueryText(sql, kConfigUser); }

  std::vector<std::string> ServerArgs(bool go) const {
    std::vector<std::string> args = {BinaryPath("server/brenvald"), "-a"};
    if (go) args.push_back("--go");
    for (const std::string& a : {std::string("-t=Oracle"), "-c=" + dir_.File("ora"), std::string("-u=") + kConfigUser,
                                 std::string("-p=") + kConfigPassword})
      args.push_back(a);
    return args;
  }
  ProcessOptions ServerOptions() const {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    options.env["YORVMIRROR_OCI"] = BinaryPath("platform/oci/libclntsh.so");
    return options;
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::unique_ptr<OraServer> ora_;
};

// ---- the real server over what the editor wrote --------------------------------------------------------------

// A Firebird source with the capture objects and an Oracle target (SCOTT.ITEMS), registered by ostrel in an
// Oracle configuration.
class OraConfigurationRunTest : public OraConfigurationBase {
 protected:
  void SetUp() override {
    OraConfigurationBase::SetUp();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    src_ = std::make_unique<FbSession>(dir_.File("src.fdb"), 3, true);
    src_->Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    CreateCaptureObjects(*src_);
    CreateCaptureTrigger(*src_, {1, 2, 1, "ITEMS", {"K1"}, '\t', "IUD", ""});
    ora_->Execute("CREATE TABLE ITEMS (K1 NUMBER(10) PRIMARY KEY, NAME2 VARCHAR2(20))");
  }
  ProcessResult Configure(const std::string& log_levels) {
    return Ostrel(Create() + "MODIFY GLOBAL SET LOG @/repl.log LOG " + log_levels +
                  "\n"
                  "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                  "ADD DATABASE TYPE Oracle NAME dst SERVER @/ora USER SCOTT PASSWORD tiger\n"
                  "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                  "SET CURRENT DATABASE dst\nADD TARGET USER SCOTT PASSWORD tiger\n"
                  "ADD TABLE FROM ITEMS TO SCOTT.ITEMS KEEP_STATS true\nADD KEY FIELD K1\nADD DATA FIELD NAME TO NAME2\n"
                  "ADD SCHEDULE DAILY 10:00:00\nEXIT\n");
  }
  std::string TargetRows() {
    std::string text;
    for (const auto& row : ora_->Query("SELECT K1, NAME2 FROM ITEMS ORDER BY K1"))
      text += row[0].value_or("<null>") + ":" + row[1].value_or("<null>") + "\n";
    return text;
  }
  std::string Log() { return ReadFile(dir_.File("repl.log")); }

  std::unique_ptr<FbSession> src_;
};

TEST_F(OraConfigurationRunTest, TheServerReplicatesWithAConfigurationTheEditorWroteIntoOracle) {
  ProcessResult made = Configure("4 4");
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'one')");
  src_->Execute("INSERT INTO ITEMS VALUES (2, 'two')");
  src_->Execute("UPDATE ITEMS SET NAME = 'TWO' WHERE K1 = 2");

  ProcessResult r = RunProcess(ServerArgs(true), ServerOptions());
  ASSERT_FALSE(r.timed_out) << Log();
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << Log();
  EXPECT_EQ(TargetRows(), "1:one\n2:TWO\n") << Log();
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << Log();
  // The statistics of the run are in the configuration, for the editor to show.
  EXPECT_EQ(Config("SELECT INSERTS || ',' || UPDATES || ',' || DELETES FROM REPL$RELATIONS"), "2,1,0") << Log();

  // The next run adds to them; no password reached the log.
  src_->Execute("DELETE FROM ITEMS WHERE K1 = 1");
  r = RunProcess(ServerArgs(true), ServerOptions());
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << Log();
  EXPECT_EQ(TargetRows(), "2:TWO\n") << Log();
  EXPECT_EQ(Config("SELECT INSERTS || ',' || UPDATES || ',' || DELETES FROM REPL$RELATIONS"), "2,1,1") << Log();
  EXPECT_EQ(Log().find("tiger"), std::string::npos);
  EXPECT_EQ(Log().find(kConfigPassword), std::string::npos);

  // A configuration that cannot be opened: the server says so and fails.
  ProcessOptions options = ServerOptions();
  std::vector<std::string> args = ServerArgs(true);
  args.back() = "-p=wrong";
  r = RunProcess(args, options);
  EXPECT_NE(r.exit_status, 0);
}

// The server running in the background (as a service would), over the Oracle configuration.
class BackgroundServer {
 public:
  BackgroundServer(const std::vector<std::string>& args, const ProcessOptions& options) {
    std::map<std::string, std::optional<std::string>> env_over = options.env;
    for (char** e = environ; *e; ++e) {
      std::string text = *e;
      const std::string name = text.substr(0, text.find('='));
      if (env_over.count(name)) continue;
      env_.push_back(text);
    }
    for (const auto& [name, value] : env_over)
      if (value) env_.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& text : env_) envp.push_back(text.data());
    envp.push_back(nullptr);
    args_ = args;
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
  }
  ~BackgroundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // Waits for the end of the process; its wait status, or -1 when it did not end within the limit.
  int WaitForExit(std::chrono::seconds limit) {
    int status = -1;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = 0;
    return status;
  }

 private:
  std::vector<std::string> env_, args_;
  pid_t pid_ = 0;
};

TEST_F(OraConfigurationRunTest, SignalsOfTheEditorReachARunningServerWhichKeepsNoLocks) {
  ProcessResult made = Configure("7 7");
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'one')");
  const std::string log = dir_.File("repl.log");
  auto logged = [&](const std::string& text) { return Count(FileExists(log) ? ReadFile(log) : "", text); };

  BackgroundServer server(ServerArgs(false), ServerOptions());
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(WaitUntil([&] { return logged("Just waiting") >= 1; })) << ReadFile(log);
  EXPECT_EQ(logged("Service - going to replicate"), 0);

  // REPLICATE: the change arrives, the statistics are written.
  EXPECT_EQ(Ostrel(Open() + "SIGNAL SERVER TO REPLICATE\nEXIT\n").out, "");
  ASSERT_TRUE(WaitUntil([&] { return logged("Just waiting") >= 2; })) << ReadFile(log);
  EXPECT_EQ(logged("Service - going to replicate"), 1);
  EXPECT_EQ(TargetRows(), "1:one\n") << ReadFile(log);
  EXPECT_EQ(src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
  EXPECT_EQ(Config("SELECT INSERTS FROM REPL$RELATIONS"), "1");

  // The server holds the configuration open after writing statistics, and the editor still writes it at once.
  ProcessResult edit = Ostrel(Open() + "SET CURRENT SCHEMA Run\nSET CURRENT TARGET 2\nMODIFY TABLE SCOTT.ITEMS SET COMMENT 'edited while running'\nEXIT\n", 3000);
  EXPECT_EQ(edit.exit_status, 0) << edit.out << edit.err;
  EXPECT_EQ(edit.out.find("ORA-00054"), std::string::npos) << edit.out;
  EXPECT_EQ(Config("SELECT COMMENTS FROM REPL$RELATIONS"), "edited while running");

  // RELOAD reads the configuration again.
  EXPECT_EQ(Ostrel(Open() + "SIGNAL TO RELOAD\nEXIT\n").out, "");
  ASSERT_TRUE(WaitUntil([&] { return logged("Just waiting") >= 3; })) << ReadFile(log);
  EXPECT_EQ(logged("Service - reloading configuration"), 1);
  EXPECT_EQ(logged("Service - going to replicate"), 1);

  // EXIT ends the server, with status 0.
  EXPECT_EQ(Ostrel(Open() + "SIGNAL EXIT\nEXIT\n").out, "");
  const int status = server.WaitForExit(std::chrono::seconds(60));
  ASSERT_NE(status, -1) << ReadFile(log);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(log);
  EXPECT_EQ(logged("service - going home"), 1);
  EXPECT_EQ(Count(ReadFile(log), kConfigPassword), 0);
}

}  // namespace
