// The configuration stays whole under the editor's commands, on a Firebird and on an Oracle configuration (a
// stand-in server folder): ostrel as a child process over command scripts, the configuration tables read back
// as another session sees them, and the server run over a configuration rebuilt from an extracted script.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

using testsupport::FbSession;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;

constexpr const char* kConfigUser = "REPL";
constexpr const char* kConfigPassword = "secret";

// Replaces every "@" with the folder, so that scripts can name their files.
std::string In(const TempDir& dir, std::string text) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.Path().size())) {
    text.replace(at, 1, dir.Path());
  }
  return text;
}

ProcessOptions OstrelOptions(const TempDir& dir) {
  ProcessOptions options;
  if (const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess())
    options.env = root->Environment();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  return options;
}

// With `interbase`, the InterBase client is bound in the child as well.
ProcessResult Ostrel(const TempDir& dir, const std::string& script, bool interbase = false) {
  ProcessOptions options = OstrelOptions(dir);
  if (interbase) options.env["YORVMIRROR_IBCLIENT"] = testsupport::BinaryPath("platform/ibclient/libibclient.so");
  options.input = In(dir, script);
  return RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
}

// One configuration kind of the table: how it is made and opened, and how its tables are read by another session.
struct Kind {
  const char* name;
  bool oracle;
  bool interbase = false;  // a dialect-1 configuration through the InterBase client
};

class Configuration {
 public:
  Configuration(const TempDir& dir, const Kind& kind, const std::string& name = "conf")
      : dir_(dir), kind_(kind), name_(name) {
    if (kind_.oracle) {
      std::filesystem::create_directories(Path());
      ora_ = std::make_unique<testsupport::OraServer>(Path(), kConfigUser, kConfigPassword);
    }
  }
  std::string Path() const { return dir_.File(kind_.oracle ? name_ + ".ora" : name_ + ".fdb"); }
  std::string Create() const { return "CREATE CONFIGURATION " + Path() + Type() + "\n"; }
  std::string Open() const { return "OPEN " + Path() + Type() + "\n"; }
  // The first column of the first row of a select on the configuration tables ("" for none or NULL).
  std::string Value(const std::string& sql) {
    if (kind_.oracle) {
      std::string text = ora_->QueryText(sql, kConfigUser);
      return text == "<null>" ? "" : text;
    }
    FbSession session(Path(), kind_.interbase ? 1 : 3, false);
    return session.QueryText(sql);
  }
  void Execute(const std::string& sql) {
    if (kind_.oracle) {
      ora_->Execute(sql);
      return;
    }
    FbSession session(Path(), kind_.interbase ? 1 : 3, false);
    session.Execute(sql);
  }
  // The server's arguments for this configuration.
  std::vector<std::string> ServerArgs() const {
    if (kind_.oracle) {
      return {"-t=Oracle", "-c=" + Path(), std::string("-u=") + kConfigUser, std::string("-p=") + kConfigPassword};
    }
    return {kind_.interbase ? "-t=Interbase" : "-t=Firebird", "-c=" + Path(), "-u=SYSDBA"};
  }

 private:
  std::string Type() const {
    if (kind_.interbase) return " TYPE Interbase";
    return kind_.oracle ? std::string(" TYPE Oracle USER ") + kConfigUser + " PASSWORD " + kConfigPassword
                        : std::string(" TYPE Firebird");
  }
  const TempDir& dir_;
  Kind kind_;
  std::string name_;
  std::unique_ptr<testsupport::OraServer> ora_;
};

// An extracted script without its first command (continued over lines ending in a backslash), which creates the
// configuration it was extracted from.
std::string AfterFirstCommand(const std::string& script) {
  size_t body = 0;
  while (true) {
    const size_t end = script.find('\n', body);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no command after the first: " << script;
      return "";
    }
    const bool continued = end > 0 && script[end - 1] == '\\';
    body = end + 1;
    if (!continued) return script.substr(body);
  }
}

class Integrity : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    root_ = testsupport::UseFirebirdRootInProcess();
    if (!root_) {
      GTEST_SKIP() << "the Firebird client was bound without the private root";
    }
    if (GetParam().oracle) {
      ASSERT_TRUE(testsupport::OraServer::BindClient());
    }
    config_ = std::make_unique<Configuration>(dir_, GetParam());
    // The registered source and target exist (the capture objects' removal opens the source).
    FbSession(dir_.File("src.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    FbSession(dir_.File("dst.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
  }
  // A configuration of two databases, a schema with a target, two tables with fields and a sequence, and a second
  // schema over the same databases.
  std::string Build() const {
    return config_->Create() +
           "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA\n"
           "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
           "SET CURRENT DATABASE src\nADD SCHEMA main\n"
           "SET CURRENT DATABASE dst\nADD TARGET\n"
           "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME\n"
           "ADD TABLE FROM LINES\nADD KEY FIELD L1\n"
           "ADD SEQUENCE FROM GEN1\n"
           "SET CURRENT DATABASE src\nADD SCHEMA other\n"
           "SET CURRENT DATABASE dst\nADD TARGET\nADD TABLE FROM ITEMS\nADD KEY FIELD K1\n";
  }
  // Rows of the configuration tables that belong to schema `schema`.
  std::string RowsOf(int schema) {
    const std::string n = std::to_string(schema);
    std::string rows;
    for (const char* table : {"REPL$SUBSCRIBEDDB", "REPL$RELATIONS", "REPL$SEQUENCES"}) {
      rows += config_->Value(std::string("SELECT COUNT(*) FROM ") + table + " WHERE REPLNO = " + n) + " ";
    }
    if (GetParam().oracle) {
      rows += config_->Value("SELECT COUNT(*) FROM REPL$FIELDS WHERE REPLNO = " + n);
    } else {
      rows += std::to_string(std::stoi(config_->Value("SELECT COUNT(*) FROM REPL$KEYFIELDS WHERE REPLNO = " + n)) +
                             std::stoi(config_->Value("SELECT COUNT(*) FROM REPL$DATAFIELDS WHERE REPLNO = " + n)));
    }
    return rows;
  }

  const testsupport::FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::unique_ptr<Configuration> config_;
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Stores, Integrity, ::testing::Values(Kind{"Firebird", false}, Kind{"Oracle", true}), KindName);

// A database that a schema uses as its source or as a target cannot be removed: the server would refuse the whole
// configuration afterwards. Once nothing uses it, it goes.
TEST_P(Integrity, ADatabaseInUseIsNotRemovedAndTheSchemataUsingItAreNamed) {
  ProcessResult r = Ostrel(dir_, Build() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"REMOVE DATABASE 2",
       "Error: Database 2 is in use by schemata 1 (\"main\"), 2 (\"other\") as source or target database; remove "
       "those schemata or their target first\n"},
      {"REMOVE DATABASE src",
       "Error: Database 1 is in use by schemata 1 (\"main\"), 2 (\"other\") as source or target database; remove "
       "those schemata or their target first\n"},
      {"SET CURRENT DATABASE dst\nREMOVE DATABASE",
       "Error: Database 2 is in use by schemata 1 (\"main\"), 2 (\"other\") as source or target database; remove "
       "those schemata or their target first\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Ostrel(dir_, config_->Open() + c.command + "\nEXIT\n");
    EXPECT_EQ(r.out, c.error);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES"), "2");
  }
  // One schema left that uses the target only.
  r = Ostrel(dir_, config_->Open() + "REMOVE SCHEMA main\nREMOVE TARGET dst FROM SCHEMA other\n"
                                     "SET CURRENT DATABASE src\nADD SCHEMA third\nSET CURRENT DATABASE dst\n"
                                     "ADD TARGET\nREMOVE DATABASE dst\nEXIT\n");
  EXPECT_EQ(r.out,
            "Error: Database 2 is in use by schema 3 (\"third\") as source or target database; remove that schema "
            "or its target first\n");
  r = Ostrel(dir_, config_->Open() + "REMOVE TARGET dst FROM SCHEMA third\nREMOVE DATABASE dst\nSHOW DATABASES\nEXIT\n");
  EXPECT_EQ(r.out, "  Number  Type          Name\n       1  Firebird      src\n");
  EXPECT_EQ(r.exit_status, 0);
}

// REMOVE SCHEMA and REMOVE TARGET take the targets, tables, fields and sequences of what they remove with them
// (and REMOVE TABLE its fields), and leave the other schema's rows alone.
TEST_P(Integrity, RemovingASchemaOrATargetRemovesWhatBelongsToIt) {
  ProcessResult r = Ostrel(dir_, Build() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ASSERT_EQ(RowsOf(1), "1 2 1 3");
  ASSERT_EQ(RowsOf(2), "1 1 0 1");
  // A removed table takes its fields.
  r = Ostrel(dir_, config_->Open() + "SET CURRENT SCHEMA main\nSET CURRENT TARGET dst\nREMOVE TABLE LINES\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RowsOf(1), "1 1 1 2");
  r = Ostrel(dir_, config_->Open() + "REMOVE TARGET dst FROM SCHEMA main\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RowsOf(1), "0 0 0 0");
  EXPECT_EQ(RowsOf(2), "1 1 0 1");
  r = Ostrel(dir_, config_->Open() + "REMOVE SCHEMA other\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(RowsOf(2), "0 0 0 0");
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$SCHEMATA"), "1");
  // Run twice: the second removal finds nothing and says so.
  r = Ostrel(dir_, config_->Open() + "REMOVE SCHEMA other\nEXIT\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(RowsOf(1), "0 0 0 0");
}

// Names every later reference needs are refused when they are made: a second database or schema of the same
// name, a database without a name, a schema without a source.
TEST_P(Integrity, NamesThatCouldNotBeReferencedAreRefused) {
  ProcessResult r = Ostrel(dir_, Build() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"ADD DATABASE TYPE Firebird NAME dst SERVER @/other.fdb",
       "Error: A database with name \"dst\" is already registered; database names must be unique\n"},
      {"ADD DATABASE TYPE Firebird SERVER @/other.fdb", "Error: Database name is required (NAME <database name>)\n"},
      {"MODIFY DATABASE dst SET NAME src",
       "Error: A database with name \"src\" is already registered; database names must be unique\n"},
      {"SET CURRENT DATABASE src\nADD SCHEMA main",
       "Error: A schema with name \"main\" already exists; schema names must be unique\n"},
      {"SET CURRENT SCHEMA other\nMODIFY SCHEMA SET NAME main",
       "Error: A schema with name \"main\" already exists; schema names must be unique\n"},
      {"SET CURRENT DATABASE nowhere\nADD SCHEMA lost",
       "Error: No database with name \"nowhere\" was found in configuration\n"
       "Error: Source database of the schema is not set (SET CURRENT DATABASE or name it in the command)\n"},
      {"ADD SCHEMA lost SOURCE 9", "Error: No database number 9 was found in configuration\n"},
      // The InterBase client is not bound in this process's children.
      {"ADD DATABASE TYPE InterBase NAME ib SERVER @/ib.gdb", "Error: no driver for database type Interbase\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Ostrel(dir_, config_->Open() + c.command + "\nEXIT\n");
    EXPECT_EQ(r.out, In(dir_, c.error));
    EXPECT_EQ(r.exit_status, 1);
  }
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES"), "2");
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$SCHEMATA"), "2");
  // Renaming to its own name, or to a new one, works; every name still names one object.
  r = Ostrel(dir_, config_->Open() + "MODIFY DATABASE dst SET NAME dst\nMODIFY DATABASE dst SET NAME target\n"
                                     "SET CURRENT SCHEMA main\nMODIFY SCHEMA SET NAME main\nSHOW DATABASE target\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
}

// An extracted script rebuilds a configuration that works: the numbers the capture objects in the source depend
// on come back (schema 9, table 13), the generators are moved past every number the script gave, so later ADDs
// without a number work, and the server replicates with the rebuilt configuration.
TEST_P(Integrity, AConfigurationRebuiltFromExtractTakesNewObjectsAndReplicates) {
  FbSession(dir_.File("dst.fdb"), 3, false).Execute("CREATE TABLE OTHERS (O1 INTEGER NOT NULL PRIMARY KEY)");
  {
    FbSession src(dir_.File("src.fdb"), 3, false);
    src.Execute("CREATE TABLE OTHERS (O1 INTEGER NOT NULL PRIMARY KEY)");
    testsupport::CreateCaptureObjects(src);
    testsupport::CreateCaptureTrigger(src, {9, 2, 13, "ITEMS", {"K1"}, '\t', "IUD", ""});
  }
  ProcessResult r = Ostrel(dir_, config_->Create() +
                                     "MODIFY GLOBAL SET LOG @/repl.log\n"
                                     "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                                     "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                                     "SET CURRENT DATABASE src\nADD SCHEMA Run NUMBER 9 USER SYSDBA\n"
                                     "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                     "ADD TABLE FROM ITEMS NUMBER 13\nADD KEY FIELD K1\nADD DATA FIELD NAME\n"
                                     "EXTRACT INTO @/first.txt\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string first = ReadFile(dir_.File("first.txt"));
  EXPECT_NE(first.find("ADD SCHEMA Run NUMBER 9 "), std::string::npos) << first;
  EXPECT_NE(first.find("ADD TABLE ITEMS NUMBER 13 "), std::string::npos) << first;

  // The replay into a new configuration of the same kind, and new objects added to it without numbers.
  Configuration rebuilt(dir_, GetParam(), "copy");
  const std::string replay = rebuilt.Create() + AfterFirstCommand(first);
  r = Ostrel(dir_, replay +
                       "ADD DATABASE TYPE Firebird NAME more SERVER @/more.fdb\n"
                       "SET CURRENT DATABASE src\nADD SCHEMA Two\n"
                       "SET CURRENT SCHEMA Run\nSET CURRENT TARGET dst\nADD TABLE FROM OTHERS\n"
                       "SHOW DATABASES\nSHOW SCHEMAS\nSHOW TABLES Run dst\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("       3  Firebird      more\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("     9  Run\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    10  Two\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    13 ITEMS -> ITEMS\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    14 OTHERS -> OTHERS\n"), std::string::npos) << r.out;
  // A database nothing uses can go.
  r = Ostrel(dir_, rebuilt.Open() + "REMOVE DATABASE more\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out;

  FbSession(dir_.File("src.fdb"), 3, false).Execute("INSERT INTO ITEMS VALUES (7, 'seven')");
  ProcessOptions options = testsupport::ServerProcessOptions(*root_, dir_);
  options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
  std::vector<std::string> args = {testsupport::BinaryPath("server/brenvald"), "-a", "--go"};
  for (const std::string& a : rebuilt.ServerArgs()) args.push_back(a);
  ProcessResult run = RunProcess(args, options);
  const std::string log = testsupport::FileExists(dir_.File("repl.log")) ? ReadFile(dir_.File("repl.log")) : "";
  EXPECT_EQ(run.exit_status, 0) << run.err << log;
  EXPECT_EQ(FbSession(dir_.File("dst.fdb"), 3, false).QueryText("SELECT K1 || ':' || NAME FROM ITEMS"), "7:seven")
      << log;
  EXPECT_EQ(FbSession(dir_.File("src.fdb"), 3, false).QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
}

// The global settings row comes back from an extracted script as it was: a new configuration's row, whose script
// has no MODIFY GLOBAL line at all, a row holding other values (among them the ones that look like defaults), and
// a row whose log file name was emptied outside the editor, which MODIFY GLOBAL would refuse: the rebuilt
// configuration keeps its default log and takes the other settings.
TEST_P(Integrity, TheGlobalSettingsComeBackFromAnExtractedScript) {
  const std::string row =
      "SELECT CONFLICTMETHOD || '/' || COALESCE(LOGFILENAME, '') || '/' || LOGTOFILE || '/' || LOGTOWINDOW || '/' || "
      "SCHEDULER_ENABLED || '/' || COALESCE(ERROR_HOSTNAME, '') || '/' || COALESCE(ERROR_FROMADDRESS, '') || '/' || "
      "COALESCE(ERROR_FROMNAME, '') || '/' || COALESCE(ERROR_TOOADDRESS, '') || '/' || COALESCE(REPL_BEEP, 'N') || "
      "'/' || COALESCE(MAIL_SYSDBA, 'N') || '/' || FPS_TIMEOUT || '/' || FKBEHAVIOR FROM REPL$CONFIG";
  const struct {
    const char* name;
    const char* commands;  // editor commands after the creation
    const char* sql;       // then run on the configuration tables
    const char* line;      // the MODIFY GLOBAL line of the script ("" for none)
    const char* replayed;  // the row of the rebuilt configuration ("" for the same row)
  } cases[] = {
      {"new", "", "", "", "0/Replicate.log/2/2/N/////N/N/10/0"},
      {"others",
       "MODIFY GLOBAL SET CRS 2 LOG REPLICATE.LOG LOG 3 3 PERIOD 0 SCHEDULER ON FK CONFLICT\n"
       "MODIFY GLOBAL SET HOST smtp.example.org TO dba.example.org FROM repl.example.org NAME 'Zürich Сервер'\n", "",
       "MODIFY GLOBAL SET CRS 2 LOG REPLICATE.LOG LOG 3 3 SCHEDULER on MAIL HOST \\\n"
       "  smtp.example.org TO dba.example.org FROM repl.example.org NAME \\\n"
       "  'Zürich Сервер' PERIOD 0 FK BEHAVIOR conflict\n",
       ""},
      {"unicode-log", "MODIFY GLOBAL SET LOG 'журнал Zürich.log' BEEP yes\n", "",
       "MODIFY GLOBAL SET LOG 'журнал Zürich.log' BEEP yes\n", ""},
      {"empty-log", "MODIFY GLOBAL SET LOG 4 5 BEEP yes\n", "UPDATE REPL$CONFIG SET LOGFILENAME = ''",
       "MODIFY GLOBAL SET LOG 4 5 BEEP yes\n", "0/Replicate.log/5/4/N/////Y/N/10/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration original(dir_, GetParam(), std::string("orig-") + c.name);
    ProcessResult r = Ostrel(dir_, original.Create() + c.commands + "EXIT\n");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    if (*c.sql) original.Execute(c.sql);
    const std::string before = original.Value(row);
    const std::string script = dir_.File(std::string("script-") + c.name + ".txt");
    r = Ostrel(dir_, original.Open() + "EXTRACT INTO '" + script + "'\nEXIT\n");
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::string text = ReadFile(script);
    const size_t at = text.find("MODIFY GLOBAL");
    if (*c.line) {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    } else {
      EXPECT_EQ(at, std::string::npos) << text;
    }
    Configuration rebuilt(dir_, GetParam(), std::string("copy-") + c.name);
    r = Ostrel(dir_, rebuilt.Create() + AfterFirstCommand(text) + "EXIT\n");
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(rebuilt.Value(row), *c.replayed ? std::string(c.replayed) : before) << text;
    // Extracted again, the rebuilt configuration gives the same script.
    const std::string again = dir_.File(std::string("again-") + c.name + ".txt");
    r = Ostrel(dir_, rebuilt.Open() + "EXTRACT INTO '" + again + "'\nEXIT\n");
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(AfterFirstCommand(ReadFile(again)), AfterFirstCommand(text));
  }
}

// An EXTRACT that fails half-way (a value no quote character can hold) leaves no file, not even under a
// temporary name, so that the same command works under the same name once the value is mended.
TEST_P(Integrity, AFailedExtractLeavesNoScriptAndTheRetryWritesItWhole) {
  ProcessResult r = Ostrel(dir_, Build() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  config_->Execute("UPDATE REPL$DATABASES SET COMMENTS = 'it''s \"[all]\" quotes' WHERE DBNAME = 'dst'");
  r = Ostrel(dir_, config_->Open() + "EXTRACT INTO @/script.txt\nEXIT\n");
  EXPECT_EQ(r.out, "Error: Unable to choose quote char for token \"it's \"[all]\" quotes\"\n");
  EXPECT_EQ(r.exit_status, 1);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("script", 0) == 0) names.push_back(name);
  }
  EXPECT_TRUE(names.empty()) << names.front();
  config_->Execute("UPDATE REPL$DATABASES SET COMMENTS = 'mended' WHERE DBNAME = 'dst'");
  r = Ostrel(dir_, config_->Open() + "EXTRACT INTO @/script.txt\nEXTRACT\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(ReadFile(dir_.File("script.txt")), r.out);
}

// Two editors adding tables to the same configuration at the same time give every table an order of its own.
TEST_P(Integrity, TwoEditorsAddingAtOnceGiveUniqueOrders) {
  ProcessResult r = Ostrel(dir_, Build() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  auto script = [&](const std::string& prefix) {
    std::string text = config_->Open() + "SET CURRENT SCHEMA main\nSET CURRENT TARGET dst\n";
    for (int i = 0; i < 25; ++i) text += "ADD TABLE FROM " + prefix + std::to_string(i) + "\n";
    return text + "EXIT\n";
  };
  ProcessResult first, second;
  std::thread other([&] { second = Ostrel(dir_, script("B")); });
  first = Ostrel(dir_, script("A"));
  other.join();
  EXPECT_EQ(first.exit_status, 0) << first.out;
  EXPECT_EQ(second.exit_status, 0) << second.out;
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$RELATIONS"), "53");
  EXPECT_EQ(config_->Value("SELECT COUNT(DISTINCT SORT_KEY) FROM REPL$RELATIONS"), "53");
}

// ostrel running in the background with its standard input open, so that a test can send it lines at the moment
// it chooses; its standard output goes to a file.
class OstrelSession {
 public:
  explicit OstrelSession(const TempDir& dir) : out_(dir.File("session-out.txt")) {
    int input[2];
    if (pipe(input) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const ProcessOptions options = OstrelOptions(dir);
    for (char** e = environ; *e; ++e) {
      const std::string text = *e;
      if (!options.env.count(text.substr(0, text.find('=')))) env_.push_back(text);
    }
    for (const auto& [name, value] : options.env)
      if (value) env_.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& text : env_) envp.push_back(text.data());
    envp.push_back(nullptr);
    program_ = testsupport::BinaryPath("editor/ostrel");
    char* argv[] = {program_.data(), quiet_.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    input_ = input[1];
  }
  ~OstrelSession() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  void Send(const std::string& text) {
    ssize_t written = write(input_, text.data(), text.size());
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
  }
  std::string Output() const { return testsupport::FileExists(out_) ? ReadFile(out_) : ""; }
  bool WaitForOutput(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  int Kill(int signo) { return kill(pid_, signo); }
  // The wait status, or -1 when the process did not end within the limit.
  int WaitForExit(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
    return status;
  }

 private:
  std::string out_, program_, quiet_ = "-q";
  std::vector<std::string> env_;
  pid_t pid_ = 0;
  int input_ = -1;
};

int Count(const std::string& path, const std::string& text) {
  if (!testsupport::FileExists(path)) return 0;
  const std::string all = ReadFile(path);
  int count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// A signal posted while the running server reloads its configuration (after it let go of the last load, before
// the next one listens) is not lost: SIGNAL RELOAD, then SIGNAL EXIT as soon as the server has let go of the
// last load, and the server ends, with status 0. The server's test gate holds the reload in that gap until the
// second signal is posted, so that the signal falls into it on every run.
TEST_P(Integrity, ASignalPostedWhileTheServerReloadsIsNotLost) {
  ProcessResult r = Ostrel(dir_, config_->Create() +
                                     "MODIFY GLOBAL SET LOG @/repl.log LOG 7 7\n"
                                     "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                                     "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                                     "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                                     "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                     "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string log = dir_.File("repl.log");
  ProcessOptions options = testsupport::ServerProcessOptions(*root_, dir_);
  options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
  options.timeout = std::chrono::seconds(300);
  const std::string gate = dir_.File("reload-gate");
  options.env["YORVMIRROR_TEST_RELOAD_GATE"] = gate;
  std::vector<std::string> args = {testsupport::BinaryPath("server/brenvald"), "-a"};
  for (const std::string& a : config_->ServerArgs()) args.push_back(a);
  // An editor with the configuration open, ready to post the second signal the moment the reload begins. It opens
  // before the server starts, so that the two do not attach at the same moment. A load that fails is tried again
  // a minute later: the wait for the first load covers two more tries on a loaded machine, and a failure prints
  // what the server said, also in its own log, where a load that failed before the configuration's log was
  // switched to says why.
  OstrelSession editor(dir_);
  ASSERT_TRUE(editor.Started());
  editor.Send(config_->Open() + "SHOW CURRENT\n");
  ASSERT_TRUE(editor.WaitForOutput("Current table is not set")) << editor.Output();
  ProcessResult server;
  std::thread running([&] { server = RunProcess(args, options); });
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{running};
  if (!WaitUntil([&] { return Count(log, "Just waiting") >= 1; }, std::chrono::seconds(200))) {
    testsupport::WriteFile(gate, "");
    running.join();
    const std::string own_log = dir_.File("Yorvmirror/Replicate.log");
    FAIL() << "the server did not load the configuration (exit status " << server.exit_status
           << (server.timed_out ? ", ended at its time-out" : "") << "): " << server.err << server.out
           << "\n--- its own log:\n" << (testsupport::FileExists(own_log) ? ReadFile(own_log) : "(none)")
           << "\n--- the configuration's log:\n" << (testsupport::FileExists(log) ? ReadFile(log) : "(none)");
  }
  EXPECT_EQ(Ostrel(dir_, config_->Open() + "SIGNAL RELOAD\nEXIT\n").out, "");
  // The moment the last load is let go: the next load does not listen yet.
  ASSERT_TRUE(WaitUntil([&] { return Count(log, "Config finalized") >= 1; })) << ReadFile(log);
  editor.Send("SIGNAL EXIT\nEXIT\n");
  const int status = editor.WaitForExit(std::chrono::seconds(60));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << editor.Output();
  testsupport::WriteFile(gate, "");
  running.join();
  EXPECT_FALSE(server.timed_out) << ReadFile(log);
  EXPECT_EQ(server.exit_status, 0) << server.err << ReadFile(log);
  EXPECT_EQ(Count(log, "Service - reloading configuration"), 1) << ReadFile(log);
}

// CLEAR while the server runs over the configuration (attached, waiting for signals) does not block for as long as
// the server runs: it ends within the store's lock time-out with the lock message, having dropped nothing (the
// server still answers a signal through the configuration's procedure). Once the server is gone, CLEAR empties
// the configuration. On a Firebird and on an InterBase configuration, whose tables a running server keeps in use.
// (An Oracle session drops a table no transaction has changed, so there CLEAR meets no lock.)
TEST(IntegrityLocks, ClearWhileTheServerRunsEndsWithTheLockMessage) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the root";
  for (const char* kind : {"Firebird", "Interbase"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    FbSession(dir.File("src.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    FbSession(dir.File("dst.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
    const std::string ibclient = testsupport::BinaryPath("platform/ibclient/libibclient.so");
    const std::string path = dir.File("conf.fdb");
    const std::string open = "OPEN " + path + " TYPE " + kind + "\n";
    auto ostrel = [&](const std::string& script) {
      ProcessOptions options = OstrelOptions(dir);
      options.env["YORVMIRROR_IBCLIENT"] = ibclient;
      options.timeout = std::chrono::seconds(60);
      options.input = In(dir, script);
      return RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
    };
    const int dialect = std::string(kind) == "Firebird" ? 3 : 1;
    auto value = [&](const std::string& sql) { return FbSession(path, dialect, false).QueryText(sql); };
    ProcessResult r = ostrel("CREATE CONFIGURATION " + path + " TYPE " + kind + "\n" +
                             "MODIFY GLOBAL SET LOG @/repl.log LOG 7 7\n"
                             "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                             "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                             "SET CURRENT DATABASE src\nADD SCHEMA 'Zürich' USER SYSDBA\n"
                             "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                             "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME\nEXIT\n");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string log = dir.File("repl.log");
    ProcessOptions options = testsupport::ServerProcessOptions(*root, dir);
    options.env["YORVMIRROR_IBCLIENT"] = ibclient;
    options.timeout = std::chrono::seconds(120);
    const std::vector<std::string> args = {testsupport::BinaryPath("server/brenvald"), "-a",
                                           std::string("-t=") + kind, "-c=" + path, "-u=SYSDBA"};
    ProcessResult server;
    std::thread running([&] { server = RunProcess(args, options); });
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{running};
    ASSERT_TRUE(WaitUntil([&] { return Count(log, "Just waiting") >= 1; })) << ReadFile(log);
    const auto started = std::chrono::steady_clock::now();
    r = ostrel(open + "CLEAR\nEXIT\n");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r.timed_out);
    // The lock time-out and the editor's start on a loaded machine, well short of the minute the command would
    // block for (until the test's time-out) if it waited while the server runs.
    EXPECT_LT(waited, std::chrono::seconds(45));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("Error: The configuration is locked by another connection (a running server or another "
                          "editor) that did not let go within 10 seconds; the command changed nothing. Try again "
                          "when it has finished.\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(value("SELECT NAME FROM REPL$SCHEMATA"), "Zürich");
    EXPECT_EQ(value("SELECT COUNT(*) FROM REPL$RELATIONS"), "1");
    EXPECT_EQ(value("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'REPL$NOTIFY'"), "1");
    EXPECT_EQ(ostrel(open + "SIGNAL EXIT\nEXIT\n").out, "");
    running.join();
    EXPECT_FALSE(server.timed_out) << ReadFile(log);
    EXPECT_EQ(server.exit_status, 0) << server.err << ReadFile(log);
    // Again: the second CLEAR finds nothing to drop and fails, CLEAR SILENTLY passes over what is not there.
    r = ostrel(open + "CLEAR\nEXIT\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(value("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'"), "0");
    r = ostrel(open + "CLEAR\nEXIT\n");
    EXPECT_EQ(r.exit_status, 1) << r.out;
    r = ostrel(open + "CLEAR SILENTLY\nEXIT\n");
    EXPECT_EQ(r.out,
              "Warning: This database doesn't contain replication configuration\n Use command INIT to create all "
              "necessary structures\n");
    EXPECT_EQ(r.exit_status, 0);
  }
}

// A write of the store that meets a lock another connection holds (the server, another editor, here a
// transaction of the test) fails after the store's lock time-out with a message that says so, instead of
// blocking for as long as that connection lives; the configuration is unchanged, and the same command works once
// the lock is gone. The same on an InterBase configuration, whose client has no lock time-out item.
TEST(IntegrityLocks, AWriteThatMeetsALockFailsAfterTheTimeOutAndSaysWhy) {
  if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the root";
  const struct {
    const char* kind;
    int dialect;  // of the configuration database the kind creates
  } kinds[] = {{"Firebird", 3}, {"InterBase", 1}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    TempDir dir;
    ProcessOptions options = OstrelOptions(dir);
    options.env["YORVMIRROR_IBCLIENT"] = testsupport::BinaryPath("platform/ibclient/libibclient.so");
    options.timeout = std::chrono::seconds(60);
    const std::string path = dir.File("conf.fdb");
    const std::string open = "OPEN " + path + " TYPE " + k.kind + "\n";
    auto ostrel = [&](const std::string& script) {
      options.input = script;
      return RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
    };
    auto value = [&](const std::string& sql) { return FbSession(path, k.dialect, false).QueryText(sql); };
    ASSERT_EQ(ostrel("CREATE CONFIGURATION " + path + " TYPE " + k.kind + "\nEXIT\n").exit_status, 0);
    FbSession holder(path, k.dialect, false);
    const auto& fb = repl::FBClient();
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY status = {};
    ASSERT_EQ(fb.isc_start_transaction(status, &tr, 1, &holder.Handle(), sizeof kTpb, kTpb), 0);
    ASSERT_EQ(fb.isc_dsql_execute_immediate(status, &holder.Handle(), &tr, 0,
                                            "UPDATE REPL$CONFIG SET ERROR_HOSTNAME = 'held'", k.dialect, nullptr),
              0);
    const auto started = std::chrono::steady_clock::now();
    ProcessResult r = ostrel(open + "MODIFY GLOBAL SET BEEP ON\nEXIT\n");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("Error: The configuration is locked by another connection (a running server or another "
                          "editor) that did not let go within 10 seconds; the command changed nothing. Try again "
                          "when it has finished.\n",
                          0),
              0u)
        << r.out;
    EXPECT_GE(waited, std::chrono::seconds(9));
    // A lock let go while the command waits: the command goes through. The command waits once its load of the
    // settings (a statement the store keeps) is there for the monitoring tables to see.
    std::thread waiting([&] { r = ostrel(open + "MODIFY GLOBAL SET SCHEDULER ON\nEXIT\n"); });
    const bool seen = WaitUntil([&] {
      return value("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$SQL_TEXT STARTING WITH "
                   "'SELECT CONFLICTMETHOD,LOGFILENAME'") != "0";
    });
    EXPECT_EQ(fb.isc_rollback_transaction(status, &tr), 0);
    waiting.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(value("SELECT REPL_BEEP || SCHEDULER_ENABLED FROM REPL$CONFIG"), "NY");
    r = ostrel(open + "MODIFY GLOBAL SET BEEP ON\nEXIT\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value("SELECT REPL_BEEP FROM REPL$CONFIG"), "Y");
  }
}

// Ctrl-C (SIGINT) ends the editor also while a configuration is open (the Firebird client puts its own handlers
// on the signal at its first attach), with the status a shell expects of a process the signal ended.
TEST(IntegritySignals, InterruptEndsTheEditorWhileAConfigurationIsOpen) {
  if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the root";
  TempDir dir;
  Configuration config(dir, Kind{"Firebird", false});
  ASSERT_EQ(Ostrel(dir, config.Create() + "EXIT\n").exit_status, 0);
  OstrelSession editor(dir);
  ASSERT_TRUE(editor.Started());
  editor.Send(config.Open() + "SHOW CURRENT\n");
  ASSERT_TRUE(editor.WaitForOutput("Current table is not set")) << editor.Output();
  ASSERT_EQ(editor.Kill(SIGINT), 0);
  const int status = editor.WaitForExit(std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "ostrel did not end on SIGINT";
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

// The same commands over every configuration store: Firebird, InterBase (dialect 1 through the InterBase client)
// and Oracle. The source and the target are Firebird databases with capture objects in the source.
class EveryStore : public Integrity {
 protected:
  ProcessResult Run(const std::string& script) { return Ostrel(dir_, script, GetParam().interbase); }
  // Schema Run (1) from src (1) to dst (2) with table ITEMS (1), its capture trigger in the source, and a
  // database nothing uses (3).
  std::string SetUpScript() const {
    return config_->Create() +
           "MODIFY GLOBAL SET LOG @/repl.log\n"
           "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
           "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
           "ADD DATABASE TYPE Firebird NAME spare SERVER @/spare.fdb USER SYSDBA\n"
           "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
           "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
           "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nADD DATA FIELD NAME\n"
           "CREATE OBJECTS FOR SCHEMA Run\n";
  }
  // Inserts a row into the source, runs the server once and returns the target's rows; the log must be empty.
  std::string Replicate(int key) {
    FbSession(dir_.File("src.fdb"), 3, false)
        .Execute("INSERT INTO ITEMS VALUES (" + std::to_string(key) + ", 'Zürich Ωμέγα 𝄞')");
    ProcessOptions options = testsupport::ServerProcessOptions(*root_, dir_);
    options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
    options.env["YORVMIRROR_IBCLIENT"] = testsupport::BinaryPath("platform/ibclient/libibclient.so");
    std::vector<std::string> args = {testsupport::BinaryPath("server/brenvald"), "-a", "--go"};
    for (const std::string& a : config_->ServerArgs()) args.push_back(a);
    ProcessResult run = RunProcess(args, options);
    const std::string log = testsupport::FileExists(dir_.File("repl.log")) ? ReadFile(dir_.File("repl.log")) : "";
    EXPECT_EQ(run.exit_status, 0) << run.err << log;
    EXPECT_EQ(FbSession(dir_.File("src.fdb"), 3, false).QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
    return FbSession(dir_.File("dst.fdb"), 3, false)
        .QueryText("SELECT LIST(K1 || ':' || NAME, ',') FROM (SELECT K1, NAME FROM ITEMS ORDER BY K1)");
  }
  // The numbers every reference holds, as one text.
  std::string Numbers() {
    return config_->Value("SELECT MIN(DBNO) || '/' || MAX(DBNO) FROM REPL$DATABASES") + " " +
           config_->Value("SELECT REPLNO || '/' || PUBDBNO FROM REPL$SCHEMATA") + " " +
           config_->Value("SELECT REPLNO || '/' || DBNO FROM REPL$SUBSCRIBEDDB") + " " +
           config_->Value("SELECT REPLNO || '/' || TGTDBNO || '/' || RELATIONNO FROM REPL$RELATIONS");
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, EveryStore,
                         ::testing::Values(Kind{"Firebird", false}, Kind{"InterBase", false, true},
                                           Kind{"Oracle", true}),
                         KindName);

// A new number for a database, a schema or a table that the capture trigger in the source and the rows of the
// configuration hold is refused, and changes nothing: the server still replicates afterwards. A number nothing
// holds yet can still be changed. Each command run twice, as a DBA repeats it.
TEST_P(EveryStore, RenumberingWhatTheCaptureHoldsIsRefusedAndReplicationGoesOn) {
  ProcessResult r = Run(SetUpScript() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  ASSERT_EQ(Numbers(), "1/3 1/1 1/2 1/2/1");
  const std::string current = "SET CURRENT SCHEMA Run\nSET CURRENT TARGET dst\n";
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"MODIFY DATABASE dst SET NUMBER 7",
       "Error: Database 2 is in use by schema 1 (\"Run\") as source or target database; its number cannot be changed "
       "while it is in use\n"},
      {"SET CURRENT DATABASE src\nMODIFY DATABASE SET NUMBER 8 COMMENT moved",
       "Error: Database 1 is in use by schema 1 (\"Run\") as source or target database; its number cannot be changed "
       "while it is in use\n"},
      {"MODIFY SCHEMA Run SET NUMBER 9",
       "Error: Schema 1 (\"Run\") has targets; its number cannot be changed while it has any, since its tables and "
       "the capture triggers in its source carry it: remove its targets first\n"},
      {"MODIFY TABLE ITEMS SET NUMBER 13",
       "Error: Table 1 (ITEMS -> ITEMS) cannot be given another number, schema or target: its fields, its capture "
       "trigger in the source and the changes that trigger logged carry them. Remove the table and add it again "
       "instead\n"},
      {"MODIFY TABLE ITEMS SET TARGET spare",
       "Error: Table 1 (ITEMS -> ITEMS) cannot be given another number, schema or target: its fields, its capture "
       "trigger in the source and the changes that trigger logged carry them. Remove the table and add it again "
       "instead\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Run(config_->Open() + current + c.command + "\n" + c.command + "\nEXIT\n");
    EXPECT_EQ(r.out, std::string(c.error) + c.error);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(Numbers(), "1/3 1/1 1/2 1/2/1");
  }
  EXPECT_EQ(Replicate(1), "1:Zürich Ωμέγα 𝄞");
  // What nothing holds yet takes a new number, also when asked twice.
  r = Run(config_->Open() + "MODIFY DATABASE spare SET NUMBER 20\nMODIFY DATABASE spare SET NUMBER 20\n"
                            "SET CURRENT DATABASE src\nADD SCHEMA Empty\nMODIFY SCHEMA Empty SET NUMBER 30\n"
                            "MODIFY SCHEMA Empty SET NUMBER 30\nSHOW DATABASES\nSHOW SCHEMAS\nEXIT\n");
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("      20  Firebird      spare\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    30  Empty\n"), std::string::npos) << r.out;
  EXPECT_EQ(Replicate(2), "1:Zürich Ωμέγα 𝄞,2:Zürich Ωμέγα 𝄞");
}

// The same table, sequence or field a second time is refused when it is made, naming what is there; a set-up
// script run twice leaves one of each.
TEST_P(EveryStore, DuplicatesAreRefusedNamingWhatExists) {
  ProcessResult r = Run(SetUpScript() + "ADD TABLE FROM ITEMS TO OTHERS\nADD KEY FIELD K1\nADD SEQUENCE FROM GEN1\n"
                                        "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string current = "SET CURRENT SCHEMA Run\nSET CURRENT TARGET dst\nSET CURRENT TABLE 1\n";
  auto counts = [&] {
    std::string fields = GetParam().oracle ? config_->Value("SELECT COUNT(*) FROM REPL$FIELDS")
                                           : std::to_string(std::stoi(config_->Value("SELECT COUNT(*) FROM REPL$KEYFIELDS")) +
                                                            std::stoi(config_->Value("SELECT COUNT(*) FROM REPL$DATAFIELDS")));
    return config_->Value("SELECT COUNT(*) FROM REPL$RELATIONS") + " " +
           config_->Value("SELECT COUNT(*) FROM REPL$SEQUENCES") + " " + fields;
  };
  ASSERT_EQ(counts(), "2 1 3");
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"ADD TABLE FROM ITEMS", "Error: Table 1 of schema 1 and target database 2 already replicates ITEMS into ITEMS\n"},
      {"MODIFY TABLE OTHERS SET TO ITEMS",
       "Error: Table 1 of schema 1 and target database 2 already replicates ITEMS into ITEMS\n"},
      {"ADD SEQUENCE FROM GEN1",
       "Error: Sequence 3 of schema 1 and target database 2 already replicates GEN1 into GEN1\n"},
      {"ADD KEY FIELD K1",
       "Error: Field K1 already is key field 0 of table 1; a field is replicated once, as key or as data\n"},
      {"ADD DATA FIELD K1",
       "Error: Field K1 already is key field 0 of table 1; a field is replicated once, as key or as data\n"},
      {"ADD KEY FIELD NAME",
       "Error: Field NAME already is data field # of table 1; a field is replicated once, as key or as data\n"},
      {"ADD DATA FIELD LABEL TO NAME",
       "Error: Target field NAME is already written by data field # (NAME) of table 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Run(config_->Open() + current + c.command + "\n" + c.command + "\nEXIT\n");
    // The Oracle store numbers the key and the data fields of a table in one list.
    std::string error = c.error;
    if (error.find('#') != std::string::npos) error.replace(error.find('#'), 1, GetParam().oracle ? "1" : "0");
    EXPECT_EQ(r.out, error + error);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(counts(), "2 1 3");
  }
  // Saving an object as it is, or with another target, is no duplicate of itself.
  r = Run(config_->Open() + current + "MODIFY TABLE ITEMS SET COMMENT again\nMODIFY TABLE OTHERS SET TO COPIES\n"
                                      "ADD DATA FIELD LABEL\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(counts(), "2 1 4");
}

// A number given explicitly leaves room for the numbers drawn after it: the largest INTEGER is refused with the
// range, and a generator that drew the largest number refuses to draw on instead of failing in the engine on
// every later ADD. (On Oracle a sequence is drawn up to a given number one value at a time, so only the refusal
// is run there.)
TEST_P(EveryStore, AGivenNumberLeavesRoomForTheNumbersDrawnAfterIt) {
  ProcessResult r = Run(config_->Create() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const char* refused =
      "Error: Number 2147483647 is out of range: a number given here runs from 1 to 2147483646, so that the numbers "
      "drawn after it still fit\n";
  r = Run(config_->Open() + "ADD DATABASE TYPE Firebird NAME big SERVER @/b.fdb NUMBER 2147483647\n"
                            "ADD DATABASE TYPE Firebird NAME big SERVER @/b.fdb NUMBER 2147483647\n"
                            "ADD DATABASE TYPE Firebird NAME next SERVER @/n.fdb\nSHOW DATABASES\nEXIT\n");
  EXPECT_EQ(r.out, std::string(refused) + refused + "  Number  Type          Name\n       1  Firebird      next\n");
  EXPECT_EQ(r.exit_status, 1);
  if (GetParam().oracle) return;
  const char* used_up =
      "Error: No more numbers: REPL$DBGEN reached 2147483647, the largest a number can be; give the new object a "
      "NUMBER from 1 to 2147483646 that is free\n";
  r = Run(config_->Open() + "ADD DATABASE TYPE Firebird NAME high SERVER @/h.fdb NUMBER 2147483646\n"
                            "ADD DATABASE TYPE Firebird NAME last SERVER @/l.fdb\n"
                            "ADD DATABASE TYPE Firebird NAME more SERVER @/m.fdb\n"
                            "ADD DATABASE TYPE Firebird NAME more SERVER @/m.fdb\n"
                            "ADD DATABASE TYPE Firebird NAME more SERVER @/m.fdb NUMBER 5\nSHOW DATABASES\nEXIT\n");
  EXPECT_EQ(r.out, std::string(used_up) + used_up +
                       "  Number  Type          Name\n       1  Firebird      next\n       5  Firebird      more\n"
                       "2147483646  Firebird      high\n2147483647  Firebird      last\n");
  EXPECT_EQ(r.exit_status, 1);
}

// A refused OPEN (a mistyped word) changes nothing: the configuration open before stays open, and SET AS DEFAULT
// and EXTRACT still name it. An OPEN whose database cannot be opened leaves none open, and the commands after it
// say so. Each command twice.
TEST_P(EveryStore, ARefusedOpenChangesNothingAndAFailedOneLeavesNoneOpen) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                        "OPEN @/other.fdb TYPE Firebird TYPO\nOPEN @/other.fdb TYPE Firebird TYPO\n"
                        "SHOW DATABASES\nEXTRACT INTO @/script.txt\nSET AS DEFAULT\nEXIT\n");
  EXPECT_EQ(r.out, "Error: Unknown token \"TYPO\"\nError: Unknown token \"TYPO\"\n"
                   "  Number  Type          Name\n       1  Firebird      src\n");
  EXPECT_EQ(r.exit_status, 1);
  const std::string script = testsupport::FileExists(dir_.File("script.txt")) ? ReadFile(dir_.File("script.txt")) : "";
  EXPECT_EQ(script.rfind("CREATE CONFIGURATION " + config_->Path() + " ", 0), 0u) << script;
  EXPECT_NE(ReadFile(dir_.File("hklm.reg")).find(config_->Path()), std::string::npos);
  EXPECT_EQ(ReadFile(dir_.File("hklm.reg")).find("other.fdb"), std::string::npos);

  r = Run(config_->Open() + "OPEN @/missing.fdb TYPE Firebird\nSHOW DATABASES\nADD DATABASE TYPE Firebird NAME x "
                            "SERVER @/x.fdb\nSET AS DEFAULT\nEXIT\n");
  const std::string none = "Error: No configuration is opened\n";
  ASSERT_GE(r.out.size(), 3 * none.size());
  EXPECT_EQ(r.out.rfind("Error: ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 3 * none.size()), none + none + none) << r.out;
  EXPECT_EQ(r.out.find("invalid database handle"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES"), "1");
}

// OPEN without TYPE and without a saved default takes the InterBase kind, which attaches a Firebird file too and
// then reads it wrongly: it says which kind it took (with the InterBase client bound, so that the kind opens);
// SILENTLY keeps it quiet, and a saved default or a TYPE needs no word.
TEST_P(EveryStore, AnOpenWithoutATypeSaysWhichTypeItTakes) {
  if (!GetParam().interbase) GTEST_SKIP() << "the InterBase client is bound for the InterBase configuration only";
  ProcessResult r = Run(config_->Create() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string warning = "Warning: no TYPE given and no default type saved: opening as Interbase\n";
  r = Run("OPEN " + config_->Path() + "\nOPEN " + config_->Path() + " SILENTLY\nSET AS DEFAULT\nOPEN\nOPEN " +
          config_->Path() + "\n" + config_->Open() + "EXIT\n");
  EXPECT_EQ(r.out, warning);
  EXPECT_EQ(r.exit_status, 0);
}

// REMOVE of a database, schedule item or sequence that is not there is an error, as for a schema; twice.
TEST_P(EveryStore, RemovingWhatIsNotThereIsAnError) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                        "ADD SCHEDULE PERIODICALLY EVERY 60 SECONDS\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"REMOVE DATABASE 99", "Error: No database number 99 was found in configuration\n"},
      {"REMOVE DATABASE nosuch", "Error: No database with name \"nosuch\" was found in configuration\n"},
      {"SET CURRENT DATABASE 98\nREMOVE DATABASE", "Error: No database number 98 was found in configuration\n"},
      {"REMOVE SCHEDULE 99", "Error: No schedule number 99 was found in configuration\n"},
      {"REMOVE SEQUENCE 99", "Error: No sequence number 99 was found in configuration\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Run(config_->Open() + c.command + "\n" + c.command + "\nEXIT\n");
    EXPECT_EQ(r.out, std::string(c.error) + c.error);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES") + " " +
                  config_->Value("SELECT COUNT(*) FROM REPL$SCHEDULE"),
              "1 1");
  }
  r = Run(config_->Open() + "REMOVE SCHEDULE 1\nREMOVE DATABASE src\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
}

// A number given by MODIFY moves the generator past it as ADD's does, so that the next ADD draws a free number;
// a number below 1 is refused with the range, by ADD and by MODIFY. A large number takes a bounded number of
// statements on every store.
TEST_P(EveryStore, ANumberGivenByModifyMovesTheGeneratorAndNegativeOnesAreRefused) {
  ProcessResult r = Run(config_->Create() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const std::string range =
      "is out of range: a number given here runs from 1 to 2147483646, so that the numbers drawn after it still fit\n";
  r = Run(config_->Open() + "ADD DATABASE TYPE Firebird NAME a SERVER @/a.fdb\nMODIFY DATABASE a SET NUMBER 5\n"
                            "ADD DATABASE TYPE Firebird NAME b SERVER @/b.fdb\n"
                            "MODIFY DATABASE b SET NUMBER -5\nADD DATABASE TYPE Firebird NAME c SERVER @/c.fdb "
                            "NUMBER -5\nADD DATABASE TYPE Firebird NAME c SERVER @/c.fdb NUMBER 0\n"
                            "SET CURRENT DATABASE a\nADD SCHEMA S1\nMODIFY SCHEMA S1 SET NUMBER 4\nADD SCHEMA S2\n"
                            "MODIFY SCHEMA S2 SET NUMBER -2\nADD SCHEMA S3 NUMBER 100000000\nADD SCHEMA S4\n"
                            "SHOW DATABASES\nSHOW SCHEMAS\nEXIT\n");
  EXPECT_EQ(r.out, "Error: Number -5 " + range + "Error: Number -5 " + range + "Error: Number -2 " + range +
                       "  Number  Type          Name\n       5  Firebird      a\n       6  Firebird      b\n"
                       "       7  Firebird      c\n"
                       "Number  Name\n     4  S1\n     5  S2\n100000000  S3\n100000001  S4\n");
  EXPECT_EQ(r.exit_status, 1);
}

// A LOG file name without log levels of its own would be stored and never written to: it is refused, on ADD and
// MODIFY of a schema and a target; with its levels it is taken.
TEST_P(EveryStore, ALogFileWithoutItsLevelsIsRefused) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                        "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const char* schema_error =
      "Error: A schema's log file is used only with log levels of its own: give LOG <window level> <file level> with "
      "the file name (or LOG DEFAULT without one)\n";
  const char* target_error =
      "Error: A target's log file is used only with log levels of its own: give LOG <window level> <file level> with "
      "the file name (or LOG DEFAULT without one)\n";
  r = Run(config_->Open() + "ADD SCHEMA S1 SOURCE src LOG @/s.log\nADD SCHEMA S1 SOURCE src LOG 3 4 LOG DEFAULT LOG "
                            "@/s.log\nADD SCHEMA S1 SOURCE src\nMODIFY SCHEMA S1 SET LOG @/s.log\n"
                            "ADD TARGET DATABASE dst SCHEMA S1 LOG @/t.log\nADD TARGET DATABASE dst SCHEMA S1\n"
                            "MODIFY TARGET DATABASE dst SCHEMA S1 SET LOG @/t.log\nSHOW SCHEMAS\nSHOW TARGETS S1\nEXIT\n");
  EXPECT_EQ(r.out, std::string(schema_error) + schema_error + schema_error + target_error + target_error +
                       "Number  Name\n     1  S1\nNumber  Name\n     2  dst\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(config_->Value("SELECT USEDEFAULTLOGGING FROM REPL$SCHEMATA") + " " +
                config_->Value("SELECT USEDEFAULTLOGGING FROM REPL$SUBSCRIBEDDB"),
            "1 1");
  r = Run(config_->Open() + "MODIFY SCHEMA S1 SET LOG @/s.log LOG 3 4\n"
                            "MODIFY TARGET DATABASE dst SCHEMA S1 SET LOG 2 5 LOG @/t.log\nEXIT\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(config_->Value("SELECT USEDEFAULTLOGGING || ':' || LOGFILENAME FROM REPL$SCHEMATA"),
            "0:" + dir_.File("s.log"));
  EXPECT_EQ(config_->Value("SELECT USEDEFAULTLOGGING || ':' || LOGFILENAME FROM REPL$SUBSCRIBEDDB"),
            "0:" + dir_.File("t.log"));
}

// Pending changes stop CREATE OBJECTS with what to do about them; SILENTLY deletes them. A table named without its
// target is the table of the schema's one target. A removal done SILENTLY while the source cannot be reached is
// reported as a warning naming what was left, and the command succeeds.
TEST_P(EveryStore, PendingChangesAndUnreachableSourcesSayWhatToDo) {
  ProcessResult r = Run(SetUpScript() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  FbSession(dir_.File("src.fdb"), 3, false).Execute("INSERT INTO ITEMS VALUES (1, 'pending')");
  const char* advice =
      "Error: There are pending replications: the source's log holds changes of this scope that the server has not "
      "replicated yet. Let the server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run "
      "CREATE OBJECTS again; or add SILENTLY, which deletes those pending changes (they are never replicated) and "
      "makes the capture objects\n";
  r = Run(config_->Open() + "CREATE OBJECTS FOR SCHEMA Run\nCREATE OBJECTS FOR SCHEMA Run TABLE ITEMS\n"
                            "CREATE OBJECTS FOR SCHEMA Run TABLE NOSUCH\nEXIT\n");
  EXPECT_EQ(r.out, std::string(advice) + advice + "Error: No table replicated to \"NOSUCH\" was found in schema 1\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(FbSession(dir_.File("src.fdb"), 3, false).QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = Run(config_->Open() + "CREATE OBJECTS FOR SCHEMA Run TABLE ITEMS SILENTLY\n"
                            "CREATE OBJECTS FOR SCHEMA Run TABLE ITEMS\nEXIT\n");
  EXPECT_EQ(r.out, "Deleted 1 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Replicate(2), "2:Zürich Ωμέγα 𝄞");

  std::filesystem::rename(dir_.File("src.fdb"), dir_.File("away.fdb"));
  r = Run(config_->Open() + "REMOVE TABLE ITEMS Run dst SILENTLY\nSHOW TABLES Run dst\nEXIT\n");
  const std::string left =
      "Warning: The capture objects (log tables, generators, triggers) of schema 1, target database 2, table 1 were "
      "left in source database 1: ";
  EXPECT_EQ(r.out.rfind(left, 0), 0u) << r.out;
  const std::string listing = "Number  Table\n";
  ASSERT_GT(r.out.size(), listing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - listing.size()), listing) << r.out;
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$RELATIONS"), "0");
}

// A database that a File registration reads its structure from is in use as well: it is not removed and keeps
// its number, and goes once the File registration is gone.
TEST_P(EveryStore, TheStructureOfAFileDatabaseIsNotRemoved) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME shape SERVER @/shape.fdb\n"
                                            "ADD DATABASE TYPE File NAME files STRUCTURE shape INBOUND @/in "
                                            "OUTBOUND @/out\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const struct {
    const char* command;
    const char* error;
  } cases[] = {
      {"REMOVE DATABASE shape",
       "Error: Database 1 is the STRUCTURE of File database 2 (\"files\"); remove that registration or give it "
       "another STRUCTURE first\n"},
      {"MODIFY DATABASE shape SET NUMBER 9",
       "Error: Database 1 is the STRUCTURE of File database 2 (\"files\"); its number cannot be changed while it is "
       "in use\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    r = Run(config_->Open() + c.command + "\n" + c.command + "\nEXIT\n");
    EXPECT_EQ(r.out, std::string(c.error) + c.error);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES WHERE DBNO = 1"), "1");
  }
  r = Run(config_->Open() + "REMOVE DATABASE files\nREMOVE DATABASE shape\nSHOW DATABASES\nEXIT\n");
  EXPECT_EQ(r.out, "  Number  Type          Name\n");
  EXPECT_EQ(r.exit_status, 0);
}

// A CREATE that fails (the file is there already, or no connection is named at all) leaves the configuration
// that was open open and current: the commands after it work on it, and EXTRACT names it. Each failure twice.
TEST_P(EveryStore, AFailedCreateLeavesTheSessionAsItWas) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n" +
                        config_->Create() + config_->Create() + "CREATE\nCREATE\nSHOW DATABASES\n"
                        "EXTRACT INTO @/script.txt\nEXIT\n");
  const std::string exists =
      GetParam().oracle ? "Error: ORA-00955: name is already used by an existing object\n"
                        : "Error: I/O error during \"open O_CREAT\" operation for file \"" + config_->Path() +
                              "\"\nError while trying to create file\nFile exists\nUnsuccessful execution caused by a "
                              "system error that precludes successful execution of subsequent statements\n";
  const std::string bare = "Error: Configuration connection string expected\n";
  EXPECT_EQ(r.out, exists + exists + bare + bare + "  Number  Type          Name\n       1  Firebird      src\n");
  EXPECT_EQ(r.exit_status, 1);
  const std::string script = testsupport::FileExists(dir_.File("script.txt")) ? ReadFile(dir_.File("script.txt")) : "";
  const char* type = GetParam().oracle ? "Oracle" : GetParam().interbase ? "Interbase" : "Firebird";
  EXPECT_EQ(script.rfind("CREATE CONFIGURATION " + config_->Path() + " TYPE " + type, 0), 0u) << script;
}

// UPGRADE of a current configuration made before a table was tied to its target completes it: the table left
// behind without its target goes, and the constraint is made; run twice. (The Oracle store has nothing of the
// kind to complete.)
TEST_P(EveryStore, UpgradeCompletesAConfigurationMadeBeforeItsSchemaConstraints) {
  ProcessResult r = Run(SetUpScript() + "EXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  const char* kept = "1/2/1";
  if (!GetParam().oracle) {
    config_->Execute("ALTER TABLE REPL$RELATIONS DROP CONSTRAINT FK_REPL$RELATIONS");
    config_->Execute("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME) VALUES (4, 2, 9, 'LEFT')");
  }
  const std::string done = "This configuration already is up-to-date. No need to upgrade\n";
  r = Run(config_->Open() + "UPGRADE\nUPGRADE\nEXIT\n");
  // What the upgrade removed is said once, by the run that removed it.
  const std::string removed =
      GetParam().oracle ? "" : "Removed what belonged to no schema, target or table any more (never replicated): 1 table\n";
  EXPECT_EQ(r.out, done + removed + done);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$RELATIONS"), "1");
  EXPECT_EQ(config_->Value("SELECT REPLNO || '/' || TGTDBNO || '/' || RELATIONNO FROM REPL$RELATIONS"), kept);
  if (GetParam().oracle) return;
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = "
                           "'FK_REPL$RELATIONS'"),
            "1");
  EXPECT_EQ(Replicate(3), "3:Zürich Ωμέγα 𝄞");
}

// Two registrations of one name cannot exist, also where two editors each checked the name before the other's
// insert: the configuration refuses the second row itself. UPGRADE adds that rule to a configuration made
// without it, and one that holds two rows of one name already is upgraded all the same, keeping them until one
// goes; each UPGRADE twice.
TEST_P(EveryStore, OneNameIsRegisteredOnceAlsoWhenTwoEditorsAddItAtOnce) {
  ProcessResult r = Run(config_->Create() + "ADD DATABASE TYPE Firebird NAME a SERVER @/a.fdb\n"
                        "ADD DATABASE TYPE Firebird NAME b SERVER @/b.fdb\nEXIT\n");
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THROW(config_->Execute("INSERT INTO REPL$DATABASES (DBNO, DBNAME) VALUES (50, 'a')"), repl::ReplException);
  EXPECT_EQ(config_->Value("SELECT COUNT(*) FROM REPL$DATABASES"), "2");
  if (GetParam().oracle) return;
  const std::string constraint =
      "SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = 'UQ_REPL$DATABASES_DBNAME'";
  EXPECT_EQ(config_->Value(constraint), "1");
  config_->Execute("ALTER TABLE REPL$DATABASES DROP CONSTRAINT UQ_REPL$DATABASES_DBNAME");
  config_->Execute("UPDATE REPL$DATABASES SET DBNAME = 'a' WHERE DBNO = 2");
  const std::string done = "This configuration already is up-to-date. No need to upgrade\n";
  r = Run(config_->Open() + "UPGRADE\nUPGRADE\nEXIT\n");
  EXPECT_EQ(r.out, done + done);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(config_->Value(constraint), "0");
  r = Run(config_->Open() + "REMOVE DATABASE 2\nUPGRADE\nUPGRADE\n"
                            "ADD DATABASE TYPE Firebird NAME a SERVER @/c.fdb\nEXIT\n");
  EXPECT_EQ(r.out, done + done +
                       "Error: A database with name \"a\" is already registered; database names must be unique\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(config_->Value(constraint), "1");
  EXPECT_THROW(config_->Execute("INSERT INTO REPL$DATABASES (DBNO, DBNAME) VALUES (50, 'a')"), repl::ReplException);
}

// REMOVE SCHEMA while another editor adds a table to it: the ADD waits on a lock (held here by the test) after it
// has read the schema, the removal commits meanwhile, and then the ADD goes on. The table and its key field must
// not stay behind without their schema, where nothing shows them and a later schema of the same number would
// take them over: the ADD fails instead. On a Firebird and on an InterBase configuration.
TEST(IntegrityLocks, ATableAddedWhileItsSchemaIsRemovedDoesNotStayBehind) {
  if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the root";
  const struct {
    const char* kind;
    int dialect;
  } kinds[] = {{"Firebird", 3}, {"InterBase", 1}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    TempDir dir;
    FbSession(dir.File("src.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY)");
    FbSession(dir.File("dst.fdb"), 3, true).Execute("CREATE TABLE ITEMS (K1 INTEGER NOT NULL PRIMARY KEY)");
    const std::string path = dir.File("conf.fdb");
    const std::string open = "OPEN " + path + " TYPE " + k.kind + "\n";
    auto ostrel = [&](const std::string& script) { return Ostrel(dir, script, true); };
    auto value = [&](const std::string& sql) { return FbSession(path, k.dialect, false).QueryText(sql); };
    ProcessResult r = ostrel("CREATE CONFIGURATION " + path + " TYPE " + k.kind + "\n" +
                             "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA\n"
                             "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
                             "SET CURRENT DATABASE src\nADD SCHEMA Run\nSET CURRENT DATABASE dst\nADD TARGET\n"
                             "ADD TABLE FROM ITEMS\nADD KEY FIELD K1\nEXIT\n");
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    FbSession holder(path, k.dialect, false);
    const auto& fb = repl::FBClient();
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY status = {};
    ASSERT_EQ(fb.isc_start_transaction(status, &tr, 1, &holder.Handle(), sizeof kTpb, kTpb), 0);
    ASSERT_EQ(fb.isc_dsql_execute_immediate(status, &holder.Handle(), &tr, 0,
                                            "UPDATE REPL$CONFIG SET ERROR_HOSTNAME = 'held'", k.dialect, nullptr),
              0);
    ProcessResult adding;
    std::thread other([&] {
      adding = ostrel(open + "ADD TABLE FROM LATE SCHEMA Run TARGET dst\nADD KEY FIELD K1\nEXIT\n");
    });
    // The ADD has read its schema by name; the next thing it does is to wait for the lock.
    const bool seen = WaitUntil([&] {
      return value("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                   "MON$SQL_TEXT CONTAINING 'FROM REPL$SCHEMATA WHERE NAME=?'") != "0";
    });
    r = ostrel(open + "REMOVE SCHEMA Run\nEXIT\n");
    EXPECT_EQ(fb.isc_rollback_transaction(status, &tr), 0);
    other.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    // The ADD KEY that follows has no table: the failed ADD TABLE made none current.
    EXPECT_EQ(adding.out,
              "Error: Schema 1 has no target database 2 (any more); the table was not stored\n"
              "Error: Schema name or number expected\n");
    EXPECT_EQ(adding.exit_status, 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM REPL$RELATIONS") + " " + value("SELECT COUNT(*) FROM REPL$KEYFIELDS"),
              "0 0");
    // A later schema of the same number starts empty.
    r = ostrel(open + "SET CURRENT DATABASE src\nADD SCHEMA Again NUMBER 1\nSET CURRENT DATABASE dst\nADD TARGET\n"
                      "SHOW TABLES Again dst\nEXIT\n");
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(value("SELECT COUNT(*) FROM REPL$RELATIONS"), "0");
  }
}

}  // namespace
