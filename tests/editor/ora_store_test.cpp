// The editor's Oracle configuration store on stand-in server folders: what only the Oracle store does (clearing
// a half-built configuration, upgrading a version-40 one also after a stopped run, signals posted as Oracle
// notifications that another process receives, connections that leave no session behind), and ostrel run as a
// child process over the same command script on a Firebird and on an Oracle configuration, showing the same.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/ora_store.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/editor/ora_session.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

namespace {

using editor::TOraConfiguration;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

class OracleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { oratest::UseOracleStandIn(); }
};
const ::testing::Environment* const kOracleEnvironment = ::testing::AddGlobalTestEnvironment(new OracleEnvironment);

std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const repl::ReplException& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

class OraStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_root_ = editor::RootDirectory;
    editor::RootDirectory = testsupport::SourcePath("sql/");
    editor::DatabaseCreators[editor::DBMS_FIREBIRD] = editor::CreateFBDatabase;
    folder_ = dir_.Path() + "/oracle";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    editor::RootDirectory = saved_root_;
    for (auto& creator : editor::DatabaseCreators) creator = nullptr;
  }
  std::unique_ptr<TOraConfiguration> Opened() {
    auto store = std::make_unique<TOraConfiguration>();
    store->Attach(oratest::kUser, "", oratest::kPassword, folder_.c_str());
    return store;
  }
  std::unique_ptr<TOraConfiguration> Created() {
    auto store = std::make_unique<TOraConfiguration>();
    store->CreateDatabase(oratest::kUser, "", oratest::kPassword, folder_.c_str());
    return store;
  }
  std::string Query(const std::string& sql) { return oratest::OraSession(folder_).Value(sql); }
  void Execute(const std::string& sql) { oratest::OraSession(folder_).Execute(sql); }
  TempDir dir_;
  std::string folder_;
  std::string saved_root_;
};

// ---- connection ---------------------------------------------------------------------------------------------

TEST_F(OraStoreTest, AFailedLogonLeavesNoConnectionAndFinalizeIsHarmlessTwice) {
  Created()->Finalize();
  TOraConfiguration store;
  const std::string message = Message([&] { store.Attach(oratest::kUser, "", "wrong", folder_.c_str()); });
  EXPECT_NE(message.find("ORA-01017"), std::string::npos) << message;
  EXPECT_FALSE(store.Connected());
  store.Finalize();
  store.Finalize();
  // A role is set after the logon; the store is usable afterwards.
  store.Attach(oratest::kUser, "R1", oratest::kPassword, folder_.c_str());
  EXPECT_TRUE(store.Connected());
  EXPECT_EQ(store.GetVersion(), 41);
  // A failure after the logon (here a role too long to send) ends the session it began.
  const std::string role(191, 'R');
  EXPECT_EQ(Message([&] { store.Attach(oratest::kUser, role.c_str(), oratest::kPassword, folder_.c_str()); }),
            "Too long role name (at most 190 characters)");
  EXPECT_FALSE(store.Connected());
  const std::string missing = dir_.Path() + "/nowhere";
  EXPECT_NE(Message([&] { store.Attach(oratest::kUser, "", oratest::kPassword, missing.c_str()); }).find("ORA-12154"),
            std::string::npos);
  EXPECT_FALSE(store.Connected());
}

TEST_F(OraStoreTest, AFolderWithoutConfigurationTablesIsVersionZero) {
  auto store = Opened();
  EXPECT_EQ(store->GetVersion(), 0);
  Execute("CREATE TABLE REPL$CONFIG (VERSION NUMBER(10))");
  EXPECT_EQ(store->GetVersion(), 0);  // an empty table
}

TEST_F(OraStoreTest, ALookUpThatFailedBeforeInitWorksAfterIt) {
  // OPEN of an empty schema, SHOW GLOBAL, INIT, SHOW GLOBAL.
  auto store = Opened();
  editor::GlobalSettings settings;
  EXPECT_NE(Message([&] { store->LoadGlobal(settings); }).find("ORA-00942"), std::string::npos);
  store->RunCreateScript();
  store->LoadGlobal(settings);
  EXPECT_EQ(settings.LogFileName, "Replicate.log");
  EXPECT_EQ(settings.MailPeriod, 10);
}

// ---- clearing -----------------------------------------------------------------------------------------------

TEST_F(OraStoreTest, ClearSilentlyOnAHalfBuiltConfigurationDropsWhatIsThere) {
  auto store = Created();
  // A creation that stopped before the last sequence and with one table gone.
  Execute("DROP SEQUENCE REPL$SCHED_GEN");
  Execute("DROP TABLE REPL$SEQUENCES");
  store->RunDropScript(true);
  EXPECT_FALSE(store->DropMode);
  EXPECT_EQ(store->GetVersion(), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM USER_SEQUENCES WHERE SEQUENCE_NAME LIKE 'REPL$%'"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME LIKE 'REPL$%'"), "0");
  // Without SILENTLY the first DROP of something that is not there ends the script.
  EXPECT_NE(Message([&] { store->RunDropScript(false); }).find("ORA-00942"), std::string::npos);
  // The tolerance is for drops only, and only while the drop script runs.
  const std::string script = dir_.File("other.sql");
  testsupport::WriteFile(script, "SET TERM ^ ;\nDROP TABLE NOT_THERE^\nINSERT INTO NOT_THERE VALUES (1)^\n");
  store->DropMode = true;
  EXPECT_NE(Message([&] { store->RunScript(script.c_str()); }).find("ORA-00942"), std::string::npos);
  store->DropMode = false;
  EXPECT_NE(Message([&] { store->RunScript(script.c_str()); }), "(nothing raised)");
  // A new configuration can be made in the cleared folder.
  store->RunCreateScript();
  EXPECT_EQ(store->GetVersion(), 41);
}

// Two configuration users on one server: each user's configuration lives in its own schema, and Oracle finds a
// name without a schema in the user's own schema only. A second user's first look sees no configuration, and
// its CLEAR SILENTLY leaves the first user's configuration whole.
TEST_F(OraStoreTest, ASecondUsersClearLeavesTheFirstUsersConfigurationAlone) {
  Created();
  Execute("CREATE USER CFG2 IDENTIFIED BY pw2");
  {
    auto second = std::make_unique<TOraConfiguration>();
    second->Attach("CFG2", "", "pw2", folder_.c_str());
    EXPECT_EQ(second->GetVersion(), 0);
    second->RunDropScript(true);
    second->RunCreateScript();
    EXPECT_EQ(second->GetVersion(), 41);
  }
  EXPECT_EQ(Opened()->GetVersion(), 41);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME LIKE 'REPL$%'"),
            Query("SELECT COUNT(*) FROM ALL_TABLES WHERE OWNER = 'CFG2' AND TABLE_NAME LIKE 'REPL$%'"));
}

// ---- upgrade ------------------------------------------------------------------------------------------------

class OraUpgradeTest : public OraStoreTest {
 protected:
  // A version-40 configuration with one password in each of the three old columns.
  void MakeVersion40() {
    auto store = Opened();
    store->RunScript(testsupport::SourcePath("tests/sql/OraConfig40.sql").c_str());
    store->Finalize();
    Execute("INSERT INTO REPL$DATABASES (DBNO, DBNAME, DBPATH, DBTYPE, ADMINPASSWORD) VALUES (1, 'Src', 's.fdb', 3, '" +
            repl::ScramblePassword("masterkey") + "')");
    Execute("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, PSWORD, SORT_KEY) VALUES (1, 'Main', 1, '" +
            repl::ScramblePassword("s3cret") + "', 0)");
    Execute("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, PSWORD, SORT_KEY) VALUES (1, 1, '" +
            repl::ScramblePassword("0123456789012345678901234567890") + "', 0)");
    Execute("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, SORT_KEY) VALUES (1, 2, 1)");
  }
  void ExpectVersion41WithThePasswords() {
    auto store = Opened();
    EXPECT_EQ(store->GetVersion(), 41);
    EXPECT_EQ(store->LoadDatabaseByNumber(1)->AdminPassword, "masterkey");
    EXPECT_EQ(store->LoadSchemaByNumber(1)->Password, "s3cret");
    EXPECT_EQ(store->LoadTarget(1, 1)->Password, "0123456789012345678901234567890");
    EXPECT_EQ(store->LoadTarget(1, 2)->Password, "");
    EXPECT_EQ(Query("SELECT ADMINPASSWD FROM REPL$DATABASES"), oratest::Hex(repl::ScramblePassword("masterkey")));
    for (const char* old : {"SELECT ADMINPASSWORD FROM REPL$DATABASES", "SELECT PSWORD FROM REPL$SCHEMATA",
                            "SELECT PSWORD FROM REPL$SUBSCRIBEDDB"}) {
      EXPECT_NE(Message([&] { Query(old); }).find("ORA-00904"), std::string::npos) << old;
    }
    testing::internal::CaptureStdout();
    store->Upgrade();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "This configuration already is up-to-date. No need to upgrade\n");
  }
  void Stopped();
};

TEST_F(OraUpgradeTest, Version40Becomes41WithThePasswordsInTheirRawColumns) {
  MakeVersion40();
  auto store = Opened();
  EXPECT_EQ(store->GetVersion(), 40);
  store->Upgrade();
  store->Finalize();
  ExpectVersion41WithThePasswords();
}

// An old password column held up to 50 bytes: such a password keeps its bytes exactly in the RAW column, which
// Oracle would refuse with ORA-12899 if the column were narrower.
TEST_F(OraUpgradeTest, AFiftyBytePasswordKeepsItsBytes) {
  MakeVersion40();
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += static_cast<char>('A' + i % 26);
  Execute("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, PSWORD, SORT_KEY) VALUES (2, 'Long', 1, '" + fifty +
          "', 1)");
  Execute("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, PSWORD, SORT_KEY) VALUES (2, 1, '" + fifty + "', 0)");
  {
    auto store = Opened();
    store->Upgrade();
  }
  EXPECT_EQ(Query("SELECT PASSWD FROM REPL$SCHEMATA WHERE REPLNO = 2"), oratest::Hex(fifty));
  EXPECT_EQ(Query("SELECT PASSWD FROM REPL$SUBSCRIBEDDB WHERE REPLNO = 2"), oratest::Hex(fifty));
  ExpectVersion41WithThePasswords();
}

TEST_F(OraUpgradeTest, AnUpgradeThatStoppedHalfWayCanBeRunAgain) {
  try {
    Stopped();
  } catch (const repl::ReplException& e) {
    FAIL() << e.Message();
  }
}

void OraUpgradeTest::Stopped() {
  MakeVersion40();
  // The first run stops after its script added the new columns.
  TempDir broken;
  testsupport::WriteFile(broken.File("OraFrom40.sql"),
                         testsupport::ReadFile(testsupport::SourcePath("sql/OraFrom40.sql")) +
                             "SET TERM ^ ;\nNOT SQL AT ALL^\n");
  editor::RootDirectory = broken.Path() + "/";
  {
    auto store = Opened();
    EXPECT_NE(Message([&] { store->Upgrade(); }), "(nothing raised)");
    EXPECT_EQ(store->GetVersion(), 40);
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$DATABASES WHERE ADMINPASSWD IS NULL"), "1");
  editor::RootDirectory = testsupport::SourcePath("sql/");
  {
    auto store = Opened();
    store->Upgrade();
  }
  ExpectVersion41WithThePasswords();
}

TEST_F(OraUpgradeTest, OtherVersionsRunTheirOwnScriptOnly) {
  auto store = Created();
  Execute("UPDATE REPL$CONFIG SET VERSION = 39");
  const std::string message = Message([&] { store->Upgrade(); });
  EXPECT_NE(message.find("OraFrom39.sql"), std::string::npos) << message;
}

// ---- signals ------------------------------------------------------------------------------------------------

// Subscribes to the three notification names in the anonymous namespace, as the server does, and collects
// the names that arrive.
class Listener {
 public:
  explicit Listener(const std::string& folder) : session_(folder) {
    const repl::OraEnvironment& environment = repl::InitOraEnvironment("");
    env_ = environment.Env;
    err_ = environment.Error;
    for (Context& context : contexts_) {
      context.self = this;
      const char* name = context.name;
      OCISubscription* s = nullptr;
      repl::Oci().OCIHandleAlloc(env_, reinterpret_cast<void**>(&s), OCI_HTYPE_SUBSCRIPTION, 0, nullptr);
      repl::Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name), static_cast<ub4>(strlen(name)),
                             OCI_ATTR_SUBSCR_NAME, err_);
      ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
      repl::Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_);
      repl::Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(&Notified), 0,
                             OCI_ATTR_SUBSCR_CALLBACK, err_);
      repl::Oci().OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &context, 0, OCI_ATTR_SUBSCR_CTX, err_);
      repl::CheckOraStatus(repl::Oci().OCISubscriptionRegister(session_.Service(), &s, 1, err_, OCI_DEFAULT), err_,
                           "test-register");
      subscriptions_.push_back(s);
    }
  }
  ~Listener() {
    for (OCISubscription* s : subscriptions_) {
      repl::Oci().OCISubscriptionUnRegister(session_.Service(), s, err_, OCI_DEFAULT);
      repl::Oci().OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
    }
  }
  // Waits until `count` notices arrived; the names in arrival order.
  std::vector<std::string> Wait(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return names_.size() >= count; });
    return names_;
  }

 private:
  // Each subscription has its own context, which names it.
  struct Context {
    const char* name;
    Listener* self;
  };
  static ub4 Notified(void* context, OCISubscription*, void*, ub4, void*, ub4) {
    auto* c = static_cast<Context*>(context);
    std::lock_guard<std::mutex> lock(c->self->mutex_);
    c->self->names_.emplace_back(c->name);
    c->self->arrived_.notify_all();
    return 0;
  }

  Context contexts_[3] = {{"REPL$RELOAD", nullptr}, {"REPL$REPLICATE", nullptr}, {"REPL$EXIT", nullptr}};

  oratest::OraSession session_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  std::vector<OCISubscription*> subscriptions_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> names_;
};

ProcessResult Ostrel(const TempDir& dir, const std::string& script, bool oracle_client = true,
                     bool interbase_client = false) {
  ProcessOptions options;
  if (const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess()) {
    options.env = root->Environment();
  }
  if (interbase_client) options.env["YORVMIRROR_IBCLIENT"] = testsupport::BinaryPath("platform/ibclient/libibclient.so");
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_OCI"] =
      oracle_client ? testsupport::BinaryPath("platform/oci/libclntsh.so") : dir.File("no-oci.so");
  options.env["YORVMIRROR_OCI_FIRST_USER"] = "REPL/secret";
  options.input = script;
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  return testsupport::RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
}

TEST_F(OraStoreTest, SignalFromOstrelReachesASubscriberInAnotherProcess) {
  Created()->Finalize();
  Listener listener(folder_);
  const std::string open = "OPEN " + folder_ + " TYPE Oracle USER REPL PASSWORD secret\n";
  ProcessResult r = Ostrel(dir_, open + "SIGNAL RELOAD\nSIGNAL SERVER TO REPLICATE\nSIGNAL EXIT\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  // Each name once; the three subscriptions are told on their own, so in no fixed order.
  const std::vector<std::string> names = listener.Wait(3);
  EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
            (std::multiset<std::string>{"REPL$RELOAD", "REPL$REPLICATE", "REPL$EXIT"}));
  auto store = Opened();
  EXPECT_EQ(Message([&] { store->Signal(3); }), "Invalid signal 3");
}

TEST(OraCommands, WithoutTheOracleClientAnOracleConfigurationHasNoStore) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/ora");
  const std::string create = "CREATE CONFIGURATION " + dir.Path() + "/ora TYPE Oracle USER REPL PASSWORD secret\n";
  ProcessResult r = Ostrel(dir, create + "EXIT\n", false);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.out.find("no driver for configuration type Oracle"), std::string::npos) << r.out << r.err;
  r = Ostrel(dir, create + "SHOW GLOBAL\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Log file: \"Replicate.log\""), std::string::npos) << r.out;
}

// ---- the same script on Firebird and on Oracle --------------------------------------------------------------

// Replaces every "@" with the folder.
std::string In(const TempDir& dir, std::string text) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.Path().size())) {
    text.replace(at, 1, dir.Path());
  }
  return text;
}

const char kAdd[] =
    "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA PASSWORD secret1\n"
    "ADD DATABASE OF TYPE Firebird NAME dst SERVER @/dst.fdb COMMENT 'the target'\n"
    "SET CURRENT DATABASE src\n"
    "ADD SCHEMA main COMMENT 'first schema'\n"
    "SET CURRENT DATABASE dst\n"
    "ADD TARGET\n"
    "ADD TABLE FROM ORDERS\n"
    "ADD KEY FIELD ID\n"
    "ADD DATA NUMBER 1 FIELD NAME TO NAME2\n"
    "ADD TABLE FROM LINES TO DBO.LINES_COPY\n"
    "MODIFY TABLE DBO.LINES_COPY SET COMMENT 'qualified'\n"
    "MODIFY TABLE ORDERS SET COMMENT 'plain'\n"
    "ADD SEQUENCE FROM GEN1\n"
    "ADD SCHEDULE PERIODICALLY EVERY 300 SECONDS\n"
    "MODIFY GLOBAL SET CRS 0 BEEP ON\n";

const char kShow[] =
    "SET CURRENT SCHEMA main\nSET CURRENT TARGET 2\nSHOW DATABASES\nSHOW SCHEMAS\nSHOW TARGETS\nSHOW TABLES\nSET CURRENT TABLE ORDERS\n"
    "SHOW FIELDS\nSHOW SEQUENCES\nSHOW SCHEDULE\nSHOW GLOBAL\nSHOW DATABASE src\nSHOW DATABASE dst\n"
    "EXTRACT\nEXIT\n";

TEST(OraCommands, TheSameScriptShowsTheSameOnFirebirdAndOnOracle) {
  struct Kind {
    std::string name, create, open;
  };
  const Kind kinds[] = {
      {"Firebird", "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n", "OPEN @/conf.fdb TYPE Firebird\n"},
      {"Oracle", "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret\n",
       "OPEN @/ora TYPE Oracle USER REPL PASSWORD secret\n"},
  };
  std::vector<std::string> shown;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/ora");
    ProcessResult made = Ostrel(dir, In(dir, kind.create + kAdd + "EXIT\n"));
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
    EXPECT_EQ(made.out, "");
    // A second process opens what the first one wrote.
    ProcessResult r = Ostrel(dir, In(dir, kind.open + kShow));
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    std::string out = r.out;
    for (size_t at = out.find(dir.Path()); at != std::string::npos; at = out.find(dir.Path())) {
      out.replace(at, dir.Path().size(), "@");
    }
    for (size_t at = out.find(" \\\n  "); at != std::string::npos; at = out.find(" \\\n  ")) out.replace(at, 5, " ");
    // The extracted script begins with the configuration's own line; the rest is the same.
    const size_t create = out.find("CREATE CONFIGURATION ");
    ASSERT_NE(create, std::string::npos) << out;
    EXPECT_EQ(out.substr(create, out.find('\n', create) - create),
              kind.name == "Oracle" ? "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret"
                                    : "CREATE CONFIGURATION @/conf.fdb TYPE Firebird");
    out.erase(create, out.find('\n', create) + 1 - create);
    EXPECT_NE(out.find("1  ORDERS -> ORDERS"), std::string::npos) << out;
    EXPECT_NE(out.find("2  LINES -> DBO.LINES_COPY"), std::string::npos) << out;
    EXPECT_NE(out.find("ADD TABLE LINES TO DBO.LINES_COPY NUMBER 2 COMMENT qualified"), std::string::npos) << out;
    // SHOW never prints a password; EXTRACT does, since its script recreates the registration.
    EXPECT_EQ(out.substr(0, create).find("secret1"), std::string::npos) << out;
    shown.push_back(out);
  }
  EXPECT_EQ(shown[1], shown[0]);
}

// The timestamp-based strategy (CRS 1) compares a change's time with the target row's: a table that would follow it
// with no timestamp field of its own or of its source database is refused when a command would make it so, by its
// own CRS, its schema's or the global one, on every configuration kind.
TEST(OraCommands, ATableUnderTheTimestampStrategyNeedsATimestampField) {
  struct Kind {
    std::string name, create;
  };
  const Kind kinds[] = {
      {"Firebird", "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"},
      {"Interbase", "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n"},
      {"Oracle", "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret\n"},
  };
  const std::string refused = "Error: Table %s would resolve conflicts by timestamp (conflict resolution strategy 1 of ";
  const std::string advice = ") but has no timestamp field: give the table a TIME_FIELD, or choose another strategy\n";
  auto error = [&](const std::string& table, const std::string& whose) {
    std::string text = refused;
    text.replace(text.find("%s"), 2, table);
    return text + whose + advice;
  };
  const struct {
    const char* command;
    std::string out;  // what the command prints
  } steps[] = {
      {"ADD TABLE FROM ORDERS CRS 1", error("ORDERS", "the table")},
      {"ADD TABLE FROM ORDERS CRS 1 TIME_FIELD CHANGED", ""},
      {"ADD TABLE FROM ITEMS", ""},
      {"MODIFY TABLE ORDERS SET TIME_FIELD ''", error("ORDERS", "the table")},
      {"MODIFY GLOBAL SET CRS 1", error("ITEMS", "the global settings, which schema main follows")},
      {"MODIFY SCHEMA main SET CRS 1", error("ITEMS", "schema main")},
      {"MODIFY TABLE ITEMS SET CRS 1", error("ITEMS", "the table")},
      {"MODIFY TABLE ITEMS SET CRS 0", ""},
      {"MODIFY GLOBAL SET CRS 1", ""},
      {"ADD TABLE FROM LINES", error("LINES", "the global settings, which schema main follows")},
      {"MODIFY SCHEMA main SET CRS 2", ""},
      {"ADD TABLE FROM LINES", ""},
      // The source database's timestamp field is the table's when it gives none.
      {"SET CURRENT DATABASE stamped\nADD SCHEMA other CRS 1\nSET CURRENT DATABASE dst\nADD TARGET\n"
       "ADD TABLE FROM NOTES",
       ""},
      // An Oracle source's log tables hold keys in VARCHAR2 columns of at most 4,000 bytes.
      {"ADD DATABASE TYPE Oracle NAME wide SERVER @/wide KEY_SIZE 4001",
       "Error: Key size must be between 1 and 4000 for Oracle, not 4001\n"},
      {"ADD DATABASE TYPE Oracle NAME widest SERVER @/widest KEY_SIZE 4000", ""},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/ora");
    std::string script = kind.create +
                         "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                         "ADD DATABASE TYPE Firebird NAME stamped SERVER @/stamped.fdb TIME_FIELD CHANGED\n"
                         "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                         "SET CURRENT DATABASE src\nADD SCHEMA main\nSET CURRENT DATABASE dst\nADD TARGET\n";
    std::string expected;
    for (const auto& step : steps) {
      script += std::string(step.command) + "\n";
      expected += step.out;
    }
    ProcessResult r = Ostrel(dir, In(dir, script + "SHOW TABLES main\nSHOW TABLES other\nSHOW GLOBAL\nEXIT\n"), true,
                             true);
    ASSERT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    const std::string listed = r.out.substr(expected.size());
    for (const std::string table : {"ORDERS -> ORDERS", "ITEMS -> ITEMS", "LINES -> LINES", "NOTES -> NOTES"}) {
      const size_t at = listed.find(table);
      EXPECT_NE(at, std::string::npos) << table << "\n" << listed;
      if (at != std::string::npos) {
        EXPECT_EQ(listed.find(table, at + 1), std::string::npos) << listed;
      }
    }
    EXPECT_NE(listed.find("Conflict resolution strategy is timestamp-based\n"), std::string::npos) << listed;
    EXPECT_EQ(r.exit_status, 1);
  }
}

// An ADD KEY whose schema, target and table do not belong together (the current table is another schema's) says
// which it used, rather than the engine's foreign-key words; naming the table's schema adds the field.
TEST(OraCommands, AFieldOfATableOfAnotherSchemaOrTargetSaysWhatItUsed) {
  const std::string kinds[] = {"CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n",
                               "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n",
                               "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret\n"};
  const std::string script =
      "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
      "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
      "ADD DATABASE TYPE Firebird NAME other SERVER @/other.fdb\n"
      "SET CURRENT DATABASE src\nADD SCHEMA main\nADD SCHEMA second\n"
      "SET CURRENT DATABASE dst\nADD TARGET\nSET CURRENT SCHEMA main\nADD TARGET\n"
      "SET CURRENT DATABASE other\nADD TARGET\n"
      "SET CURRENT TARGET dst\nADD TABLE FROM ORDERS\n"
      "SET CURRENT SCHEMA second\nADD KEY FIELD ID\n"
      "SET CURRENT SCHEMA main\nSET CURRENT TARGET other\nADD DATA FIELD NAME\n"
      "ADD KEY FIELD ID SCHEMA main TARGET dst\nSET CURRENT TARGET dst\nSHOW FIELDS\nEXIT\n";
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/ora");
    ProcessResult r = Ostrel(dir, In(dir, kind + script), true, true);
    EXPECT_EQ(r.out,
              "Error: ADD KEY used schema 2, target database 2 and table 1, but that schema and target have no table 1 "
              "(the current schema is 2, the current target 2 and the current table 1): set the current objects to "
              "the table's, or name its SCHEMA, TARGET and TABLE in the command\n"
              "Error: ADD DATA used schema 1, target database 3 and table 1, but that schema and target have no table "
              "1 (the current schema is 1, the current target 3 and the current table 1): set the current objects to "
              "the table's, or name its SCHEMA, TARGET and TABLE in the command\n"
              "Key:\n       0  ID -> ID\nData:\n");
    EXPECT_EQ(r.exit_status, 1);
  }
}

// A field command names a kind, KEY or DATA: every store answers for that kind only, with the same words, changes
// the one row it names, refuses a number its table uses for that kind, and keeps a field in its table.
TEST(OraCommands, FieldCommandsAnswerForTheKindTheyNameOnEveryStore) {
  struct Kind {
    std::string create;
    std::string shown;  // SHOW FIELDS of both tables at the end
  };
  const Kind kinds[] = {
      {"CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n",
       "Key:\n       0  K1 -> K1\nData:\n       0  A -> A\n"
       "Key:\n       0  K2 -> K2\nData:\n       0  B -> B\n"},
      {"CREATE CONFIGURATION @/conf.ib TYPE Interbase\n",
       "Key:\n       0  K1 -> K1\nData:\n       0  A -> A\n"
       "Key:\n       0  K2 -> K2\nData:\n       0  B -> B\n"},
      {"CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret\n",
       "Key:\n       0  K1 -> K1\nData:\n       1  A -> A\n"
       "Key:\n       0  K2 -> K2\nData:\n       1  B -> B\n"},
  };
  const std::string none = " for schema 1, target database 2 and table 1 was found in configuration\n";
  const struct {
    const char* command;
    std::string out;
  } steps[] = {
      {"MODIFY KEY A SET TO A9", "Error: No field with name \"A\"" + none},
      {"MODIFY DATA K1 SET TO K9", "Error: No field with name \"K1\"" + none},
      {"REMOVE DATA K1", "Error: No field with name \"K1\"" + none},
      {"MODIFY KEY 1 SET TO X", "Error: No field number 1" + none},
      {"MODIFY DATA A SET TABLE T2",
       "Error: Data field A of table 1 cannot be moved to another schema, target or table: remove it and add it to "
       "the other table instead\n"},
      {"MODIFY KEY K1 SET TABLE T2",
       "Error: Key field K1 of table 1 cannot be moved to another schema, target or table: remove it and add it to "
       "the other table instead\n"},
      {"ADD KEY NUMBER 0 FIELD K3", "Error: Field number 0 of table 1 is already used by key field K1\n"},
      {"ADD DATA FIELD C", ""},
      {"MODIFY DATA C SET TO C2", ""},
      {"REMOVE DATA C2", ""},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.create);
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/ora");
    std::string script = kind.create +
                         "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                         "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                         "SET CURRENT DATABASE src\nADD SCHEMA main\nSET CURRENT DATABASE dst\nADD TARGET\n"
                         "ADD TABLE FROM T1\nADD KEY FIELD K1\nADD DATA FIELD A\n"
                         "ADD TABLE FROM T2\nADD KEY FIELD K2\nADD DATA FIELD B\nSET CURRENT TABLE T1\n";
    std::string expected;
    for (const auto& step : steps) {
      script += std::string(step.command) + "\n";
      expected += step.out;
    }
    ProcessResult r = Ostrel(dir, In(dir, script + "SHOW FIELDS\nSET CURRENT TABLE T2\nSHOW FIELDS\nEXIT\n"), true,
                             true);
    EXPECT_EQ(r.out, expected + kind.shown);
    EXPECT_EQ(r.exit_status, 1);
  }
}

// The documented way to move a configuration: EXTRACT it, and run the script against a new one. A Firebird
// configuration numbers a table's key and data fields apart; its script is taken back by the Oracle store, which
// numbers both kinds together, and the field commands there then change the one field they name. Two rows of
// one number cannot be stored there at all.
TEST(OraCommands, AFirebirdConfigurationExtractedIntoOracleKeepsEveryField) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/ora");
  ProcessResult r = Ostrel(dir, In(dir, "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                                        "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                                        "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                                        "SET CURRENT DATABASE src\nADD SCHEMA main\nSET CURRENT DATABASE dst\n"
                                        "ADD TARGET\nADD TABLE FROM T1\nADD KEY FIELD K1\nADD DATA FIELD A\n"
                                        "ADD DATA FIELD B\nADD TABLE FROM T2\nADD KEY NUMBER 3 FIELD K2\n"
                                        "ADD DATA NUMBER 5 FIELD C\nADD TABLE FROM T3\nADD KEY FIELD K3\n"
                                        "ADD DATA NUMBER 0 FIELD D\nEXTRACT INTO @/conf.sql\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  std::string extracted = testsupport::ReadFile(dir.File("conf.sql"));
  // Data fields whose numbers the key fields use go above the keys, in their order; others keep their numbers.
  for (const char* line : {"ADD KEY NUMBER 0 FIELD K1\n", "ADD DATA NUMBER 1 FIELD A\n", "ADD DATA NUMBER 2 FIELD B\n",
                           "ADD KEY NUMBER 3 FIELD K2\n", "ADD DATA NUMBER 5 FIELD C\n",
                           "ADD KEY NUMBER 0 FIELD K3\n", "ADD DATA NUMBER 1 FIELD D\n"}) {
    EXPECT_NE(extracted.find(line), std::string::npos) << line << extracted;
  }
  const size_t first_line = extracted.find('\n');
  ASSERT_NE(first_line, std::string::npos);
  extracted.replace(0, first_line, In(dir, "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret"));
  const std::string open = In(dir, "OPEN @/ora TYPE Oracle USER REPL PASSWORD secret\n");
  const std::string use = "SET CURRENT SCHEMA main\nSET CURRENT TARGET dst\n";
  r = Ostrel(dir, extracted + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  r = Ostrel(dir, open + use +
                      "MODIFY DATA A TABLE T1 SET TO A2\nREMOVE DATA C TABLE T2\n"
                      "ADD DATA NUMBER 0 FIELD E TABLE T1\nMODIFY DATA B TABLE T1 SET NUMBER 0\n"
                      "SET CURRENT TABLE T1\nSHOW FIELDS\nSET CURRENT TABLE T2\nSHOW FIELDS\n"
                      "SET CURRENT TABLE T3\nSHOW FIELDS\nEXIT\n");
  EXPECT_EQ(r.out,
            "Error: Field number 0 of table 1 is already used by key field K1\n"
            "Error: Field number 0 of table 1 is already used by key field K1\n"
            "Key:\n       0  K1 -> K1\nData:\n       1  A -> A2\n       2  B -> B\n"
            "Key:\n       3  K2 -> K2\nData:\n"
            "Key:\n       0  K3 -> K3\nData:\n       1  D -> D\n");
  EXPECT_EQ(r.exit_status, 1);
  // The script runs a second time into a new configuration as well.
  std::filesystem::create_directories(dir.Path() + "/ora2");
  const std::string again = In(dir, "CREATE CONFIGURATION @/ora2 TYPE Oracle USER REPL PASSWORD secret");
  std::string second = extracted;
  second.replace(0, second.find('\n'), again);
  r = Ostrel(dir, second + "EXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  // One number, one row: the table refuses a second row of a number whatever its kind.
  oratest::OraSession session(dir.Path() + "/ora");
  EXPECT_ANY_THROW(session.Execute("INSERT INTO REPL$FIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, IS_DATA, "
                                   "FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 0, 1, 'X', 'X')"));
  EXPECT_EQ(session.Value("SELECT COUNT(*) FROM REPL$FIELDS WHERE RELATIONNO = 1 AND FIELDNO = 0"), "1");
}

// A change of what a capture trigger logs is refused the same way on every store while the table's capture
// objects exist in its source (a Firebird database here), and goes through once they are removed.
TEST(OraCommands, ChangesOfACapturedTableAreRefusedOnEveryStore) {
  if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the private root";
  const std::string kinds[] = {"CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n",
                               "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n",
                               "CREATE CONFIGURATION @/ora TYPE Oracle USER REPL PASSWORD secret\n"};
  const std::string table = "SCHEMA 1 TARGET 2 TABLE 1";
  auto refused = [](const std::string& what, const std::string& scope) {
    return "Error: " + what + " cannot be changed while the capture objects of " + scope +
           " exist in source database 1: its capture triggers would go on logging what the configuration no longer "
           "says. Let the server replicate the pending changes first, since removing the objects deletes them; then "
           "run REMOVE OBJECTS FOR " + scope + ", make the change, and run CREATE OBJECTS FOR " + scope + "\n";
  };
  const std::string made = "The source table, operations, condition and separator of table 1";
  const std::string steps =
      "ADD KEY FIELD K2\nMODIFY KEY K1 SET FIELD K2\nMODIFY TABLE T1 SET OPERATIONS I\n"
      "MODIFY TABLE T1 SET FROM T2\nMODIFY TARGET DATABASE dst SET CONDITION ':K1 > 1'\n"
      "MODIFY SCHEMA main SET SOURCE other\n"
      "REMOVE OBJECTS FOR " + table + "\nADD KEY FIELD K2\nMODIFY TABLE T1 SET OPERATIONS I\n"
      "CREATE OBJECTS FOR " + table + "\nSHOW FIELDS\n";
  const std::string expected = refused("The key fields of table 1", table) + refused("The key fields of table 1", table) +
                               refused(made, table) + refused(made, table) +
                               refused("The condition of target database 2 of schema 1", "SCHEMA 1 TARGET 2") +
                               refused("The source database and key separator of schema 1", "SCHEMA 1");
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    TempDir dir;
    std::filesystem::create_directories(dir.Path() + "/ora");
    testsupport::FbSession(dir.File("src.fdb"), 3, true)
        .Execute("CREATE TABLE T1 (K1 INTEGER NOT NULL, K2 INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K1, K2))");
    testsupport::FbSession(dir.File("other.fdb"), 3, true);
    const std::string script =
        "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA\n"
        "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
        "ADD DATABASE TYPE Firebird NAME other SERVER @/other.fdb USER SYSDBA\n"
        "SET CURRENT DATABASE src\nADD SCHEMA main USER SYSDBA\nSET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
        "ADD TABLE FROM T1\nADD KEY FIELD K1\nADD DATA FIELD V\nCREATE OBJECTS FOR SCHEMA main\n";
    ProcessResult r = Ostrel(dir, In(dir, kind + script + steps + "EXIT\n"), true, true);
    EXPECT_EQ(r.out, expected + "Key:\n       0  K1 -> K1\n       " + (kind.find("Oracle") != std::string::npos ? "2" : "1") +
                         "  K2 -> K2\nData:\n       " + (kind.find("Oracle") != std::string::npos ? "1" : "0") +
                         "  V -> V\n");
    EXPECT_EQ(r.exit_status, 1);
    // An extracted script replays the captured table's two key fields into a new configuration while the capture
    // objects of the first stay in the source; there, a key field added later is refused again.
    const std::string open = "OPEN" + kind.substr(std::string("CREATE CONFIGURATION").size());
    r = Ostrel(dir, In(dir, open + "EXTRACT INTO @/conf.sql\nEXIT\n"), true, true);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    std::string extracted = testsupport::ReadFile(dir.File("conf.sql"));
    std::filesystem::create_directories(dir.Path() + "/ora2");
    size_t first_end = extracted.find('\n');  // the first command, continued lines and all
    while (first_end != std::string::npos && first_end > 0 && extracted[first_end - 1] == '\\') {
      first_end = extracted.find('\n', first_end + 1);
    }
    ASSERT_NE(first_end, std::string::npos);
    extracted.replace(0, first_end, In(dir, "CREATE CONFIGURATION @/ora2 TYPE Oracle USER REPL PASSWORD secret"));
    r = Ostrel(dir, extracted + "EXIT\n", true, true);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    r = Ostrel(dir, In(dir, "OPEN @/ora2 TYPE Oracle USER REPL PASSWORD secret\nSET CURRENT SCHEMA main\n"
                            "SET CURRENT TARGET dst\nSET CURRENT TABLE T1\nADD KEY FIELD V2\nEXIT\n"),
               true, true);
    EXPECT_EQ(r.out, refused("The key fields of table 1", table));
    EXPECT_EQ(r.exit_status, 1);
  }
}

}  // namespace
