// What only the server's reader of a configuration kept in Oracle has (what every reader does alike is tested over
// each in tests/drivers/config_readers_test.cpp), on stand-in server folders: the configuration is written
// by the editor (ostrel as a child process) and read by the real server (`brenvald` as a child process) or by the
// reader in this process. What a user sees: the server's exit status, the target's rows and the source's log left
// empty, the statistics another session reads, the editor's writes while the server runs, signals from the editor
// acted on by a running server, notifications the server posts, and the log's messages.
#include "drivers/oracle/ora_configuration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/model.h"
#include "core/scramble.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/recording_database.h"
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

// ---- the reader in this process -------------------------------------------------------------------------------

// Subscribes to names in the anonymous namespace, as a monitor of the server would, and collects what arrives.
class Listener {
 public:
  Listener(const std::string& folder, const std::vector<std::string>& names) : names_(names) {
    const repl::OraEnvironment& e = repl::InitOraEnvironment("");
    env_ = e.Env;
    err_ = e.Error;
    const auto& oci = repl::Oci();
    void* h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SERVER, 0, nullptr), env_, "L-srv");
    srv_ = static_cast<OCIServer*>(h);
    h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SVCCTX, 0, nullptr), env_, "L-svc");
    svc_ = static_cast<OCISvcCtx*>(h);
    h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SESSION, 0, nullptr), env_, "L-ses");
    ses_ = static_cast<OCISession*>(h);
    repl::CheckOraStatus(oci.OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(folder.c_str()),
                                             static_cast<sb4>(folder.size()), OCI_DEFAULT),
                         err_, "L-attach");
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(kConfigUser), strlen(kConfigUser), OCI_ATTR_USERNAME,
                   err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(kConfigPassword), strlen(kConfigPassword),
                   OCI_ATTR_PASSWORD, err_);
    repl::CheckOraStatus(oci.OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "L-logon");
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
    for (size_t i = 0; i < names_.size(); ++i) {
      h = nullptr;
      oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SUBSCRIPTION, 0, nullptr);
      OCISubscription* s = static_cast<OCISubscription*>(h);
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(names_[i].c_str()),
                     static_cast<ub4>(names_[i].size()), OCI_ATTR_SUBSCR_NAME, err_);
      ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_);
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(&Notified), 0, OCI_ATTR_SUBSCR_CALLBACK, err_);
      contexts_.push_back(std::make_unique<Context>(Context{this, names_[i]}));
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, contexts_.back().get(), 0, OCI_ATTR_SUBSCR_CTX, err_);
      repl::CheckOraStatus(oci.OCISubscriptionRegister(svc_, &s, 1, err_, OCI_DEFAULT), err_, "L-register");
      subscriptions_.push_back(s);
    }
  }
  ~Listener() {
    const auto& oci = repl::Oci();
    for (OCISubscription* s : subscriptions_) {
      oci.OCISubscriptionUnRegister(svc_, s, err_, OCI_DEFAULT);
      oci.OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
    }
    oci.OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT);
    oci.OCIServerDetach(srv_, err_, OCI_DEFAULT);
    oci.OCIHandleFree(ses_, OCI_HTYPE_SESSION);
    oci.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
    oci.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  }
  // Posts a name, as the editor's SIGNAL does.
  void Post(const char* name) {
    const auto& oci = repl::Oci();
    void* h = nullptr;
    oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SUBSCRIPTION, 0, nullptr);
    OCISubscription* s = static_cast<OCISubscription*>(h);
    oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name), static_cast<ub4>(strlen(name)),
                   OCI_ATTR_SUBSCR_NAME, err_);
    ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
    oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_);
    repl::CheckOraStatus(oci.OCISubscriptionPost(svc_, &s, 1, err_, OCI_DEFAULT), err_, "L-post");
    oci.OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
  }
  // Waits until `count` notices arrived; the names in arrival order.
  std::vector<std::string> Wait(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  struct Context {
    Listener* self;
    std::string name;
  };
  static ub4 Notified(void* context, OCISubscription*, void*, ub4, void*, ub4) {
    auto* c = static_cast<Context*>(context);
    std::lock_guard<std::mutex> lock(c->self->mutex_);
    c->self->received_.push_back(c->name);
    c->self->arrived_.notify_all();
    return 0;
  }

  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Context>> contexts_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
  std::vector<OCISubscription*> subscriptions_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
};

// The configuration made by ostrel; the reader loads it through the core, with recording databases for the
// Firebird kind so that nothing connects.
class OraConfigurationTest : public OraConfigurationBase {
 protected:
  void SetUp() override {
    OraConfigurationBase::SetUp();
    ProcessResult made = Ostrel(Create() +
                                "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA PASSWORD pw1 "
                                "CHARSET UTF8\n"
                                "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                                "SET CURRENT DATABASE src\nADD SCHEMA Run USER SRCUSER PASSWORD srcpw\n"
                                "SET CURRENT DATABASE dst\nADD TARGET USER TGTUSER PASSWORD tgtpw\n"
                                "ADD TABLE FROM ITEMS TO ITEMS_COPY KEEP_STATS true\nADD KEY FIELD ID\nADD DATA FIELD NAME TO TITLE\n"
                                "ADD DATA FIELD PRICE\nADD SEQUENCE FROM GEN_A TO GEN_B\n"
                                "ADD SCHEDULE PERIODICALLY EVERY 300 SECONDS\nEXIT\n");
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
    repl::ServiceMode = false;
    repl::AttachLogList(&log_);
    repl::SetValues({dir_.File("default.log"), 0, 7});
  }
  void TearDown() override {
    repl::ConfigFinal();
    repl::DetachLogList();
    repl::ServiceMode = true;
    repl::FreeDatabases();
    repl::ExitFlag = 0;
    repl::RunErrorFlag = 0;
  }
  // The configuration's own settings log to the window only, which the tests read.
  int Load() {
    ExecuteAsConfigUser("UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") +
                        "', LOGTOWINDOW = 7, LOGTOFILE = 0");
    return repl::ConfigInit(repl::DB_ORACLE, kConfigUser, "", kConfigPassword, dir_.File("ora"));
  }
  void ExecuteAsConfigUser(const std::string& sql) {
    OraServer config(dir_.File("ora"), kConfigUser, kConfigPassword);
    config.Execute(sql);
  }
  bool Logged(const std::string& text) const {
    for (const std::string& item : log_.Snapshot().items)
      if (item.find(text) != std::string::npos) return true;
    return false;
  }
  repl::TOraConfiguration* Reader() { return dynamic_cast<repl::TOraConfiguration*>(repl::CurrentConfiguration()); }

  repl::LogList log_;
  ScopedCreator databases_{repl::DB_FIREBIRD, &CreateRecordingDatabase};
};

TEST_F(OraConfigurationTest, LoadsWhatTheEditorWrote) {
  ASSERT_EQ(Load(), 0);
  ASSERT_NE(Reader(), nullptr);
  EXPECT_TRUE(Reader()->Connected());
  EXPECT_TRUE(Reader()->Subscribed());
  EXPECT_EQ(repl::ConfigLogSettings.FileName, dir_.File("repl.log"));

  repl::TDatabase* source = repl::FindDatabase(1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Name, "src");
  EXPECT_EQ(source->ConnectionString, dir_.File("src.fdb"));
  EXPECT_EQ(source->CharacterSet, "UTF8");
  EXPECT_EQ(source->AdminUser, "SYSDBA");
  EXPECT_EQ(repl::UnscramblePassword(source->AdminPassword), "pw1");

  ASSERT_EQ(repl::Pairs().size(), 1u);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  EXPECT_EQ(pair.Name, "Run");
  EXPECT_FALSE(pair.Disabled);
  EXPECT_EQ(repl::UnscramblePassword(pair.SourcePassword), "srcpw");
  EXPECT_EQ(repl::UnscramblePassword(pair.TargetPassword), "tgtpw");
  ASSERT_EQ(pair.Relations.size(), 1u);
  repl::TRelation& table = *pair.Relations[0];
  EXPECT_EQ(table.Name, "ITEMS");
  EXPECT_EQ(table.TargetName, "ITEMS_COPY");
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"ID"}));
  ASSERT_EQ(pair.Sequences.size(), 1u);
  EXPECT_EQ(pair.Sequences[0]->Name, "GEN_A");
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 300);

  // The editor's data fields, on first use.
  repl::CurrentConfiguration()->ReadFields(pair, table);
  EXPECT_EQ(table.DataTargetNames, (std::vector<std::string>{"TITLE", "PRICE"}));
  EXPECT_FALSE(Logged("pw1"));
  EXPECT_FALSE(Logged(kConfigPassword));
}

TEST_F(OraConfigurationTest, SwitchesAreRead) {
  ExecuteAsConfigUser("UPDATE REPL$SCHEMATA SET DISABLED = 'Y'");
  ExecuteAsConfigUser("UPDATE REPL$SCHEDULE SET ENABLED = 'N'");
  ExecuteAsConfigUser("UPDATE REPL$DATABASES SET DIALECT = NULL");
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(repl::Pairs().size(), 1u);
  EXPECT_TRUE(repl::Pairs()[0]->Disabled);
  EXPECT_TRUE(repl::ScheduleItems().empty());
  ASSERT_NE(repl::FindDatabase(1), nullptr);
  EXPECT_EQ(repl::FindDatabase(1)->Dialect, 3u);  // NULL keeps the default
}

TEST_F(OraConfigurationTest, AWrongPasswordFailsAtTheLogonAndIsNotLogged) {
  EXPECT_EQ(repl::ConfigInit(repl::DB_ORACLE, kConfigUser, "", "wrong", dir_.File("ora")), 2);
  EXPECT_TRUE(Logged("ORA-01017"));
  EXPECT_FALSE(Logged("wrong"));
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);
  // The load after the failures works.
  EXPECT_EQ(Load(), 0);
}

TEST_F(OraConfigurationTest, StatisticsAreCommittedAtOnceSoTheEditorIsNeverBlocked) {
  ASSERT_EQ(Load(), 0);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  pair.Relations[0]->Statistics.Inserts = 3;
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(Config("SELECT INSERTS FROM REPL$RELATIONS"), "3");
  // The editor writes the configuration while the reader holds it open, without waiting.
  {
    ScopedEnv wait("YORVMIRROR_OCI_LOCK_WAIT_MS", "2000");
    EXPECT_NO_THROW(ExecuteAsConfigUser("UPDATE REPL$RELATIONS SET COMMENTS = 'edited'"));
  }
  EXPECT_EQ(Config("SELECT COMMENTS FROM REPL$RELATIONS"), "edited");
  pair.Relations[0]->Statistics.Inserts = 1;
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(Config("SELECT INSERTS FROM REPL$RELATIONS"), "4");
  ProcessResult edit = Ostrel(Open() +
                                  "SET CURRENT SCHEMA Run\nSET CURRENT TARGET 2\n"
                                  "MODIFY TABLE ITEMS_COPY SET COMMENT 'by the editor'\nEXIT\n",
                              2000);
  EXPECT_EQ(edit.exit_status, 0) << edit.out << edit.err;
  EXPECT_EQ(Config("SELECT COMMENTS FROM REPL$RELATIONS"), "by the editor");

  // A failed write is said with its tag.
  ora_->SwitchOff();
  pair.Relations[0]->Statistics.Inserts = 9;
  EXPECT_THROW(repl::CurrentConfiguration()->UpdateRelationStats(pair), repl::ReplException);
  EXPECT_TRUE(Logged("Error saving statistics (id \"TOC::URS-E\")"));
  ora_->SwitchOn();
}

TEST_F(OraConfigurationTest, AReaderWithoutASessionIsNotAlive) { EXPECT_FALSE(repl::TOraConfiguration().IsAlive()); }

TEST_F(OraConfigurationTest, ErrorsAndStatisticsArePostedAndSignalsSetTheControlEvents) {
  ASSERT_TRUE(repl::CreateControlEvents());
  ASSERT_EQ(Load(), 0);
  {
    Listener listener(dir_.File("ora"), {"REPL$ERROR", "REPL$STAT"});
    repl::CurrentConfiguration()->ErrorNotify();
    EXPECT_EQ(listener.Wait(1), (std::vector<std::string>{"REPL$ERROR"}));
    repl::CurrentConfiguration()->UpdateRelationStats(*repl::Pairs()[0]);  // nothing to write, still posted
    EXPECT_EQ(listener.Wait(2), (std::vector<std::string>{"REPL$ERROR", "REPL$STAT"}));

    // Each name the editor posts sets its control event, and only that one; EXIT leaves the exit flag alone.
    const struct {
      const char* name;
      int event;
    } cases[] = {{"REPL$REPLICATE", repl::EVENT_REPLICATE},
                 {"REPL$RELOAD", repl::EVENT_RELOAD},
                 {"REPL$EXIT", repl::EVENT_SHUTDOWN}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      listener.Post(c.name);
      EXPECT_TRUE(repl::ControlEvent(c.event)->Wait(20000));
      for (int other = 0; other < repl::kControlEvents; ++other) {
        if (other != c.event) {
          EXPECT_FALSE(repl::ControlEvent(other)->Wait(0));
        }
      }
    }
    EXPECT_EQ(repl::ExitFlag.load(), 0);

    // After the end of the reader nothing more is delivered to it.
    repl::ConfigFinal();
    listener.Post("REPL$REPLICATE");
    EXPECT_FALSE(repl::ControlEvent(repl::EVENT_REPLICATE)->Wait(500));
  }
  repl::CloseControlEvents();
}

}  // namespace
