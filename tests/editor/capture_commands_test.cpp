// A Firebird-to-Firebird replication set up with ostrel commands alone (a child process over a command script):
// the configuration, the registrations, the pair, the table with a composite key of mixed types and the capture
// objects. An application user who does not own the table changes rows, and `brenvald -a --go` brings the target
// equal. Then the capture commands with pending rows: CREATE OBJECTS refuses, SILENTLY deletes them and says how
// many, REMOVE OBJECTS drops the triggers and the log tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/odbc_dsn.h"
#include "tests/support/support.h"

namespace {

using testsupport::FbSession;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult Ostrel(const TempDir& dir, const testsupport::FirebirdRoot& root, const std::string& script) {
  ProcessOptions options;
  options.env = root.Environment();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_IBCLIENT"] = testsupport::IBClientPath();
  options.input = script;
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  return testsupport::RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
}

std::string In(const TempDir& dir, std::string text) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.Path().size())) {
    text.replace(at, 1, dir.Path());
  }
  return text;
}

std::string Rows(FbSession& db, const std::string& sql) {
  std::string text;
  for (const auto& row : db.Query(sql)) {
    for (const auto& field : row) text += (field ? *field : "<null>") + "|";
    text += "\n";
  }
  return text;
}

const char kOrders[] =
    "CREATE TABLE ORDERS (ID INTEGER NOT NULL, CODE VARCHAR(8) NOT NULL, DAY_OF DATE NOT NULL, AMOUNT INTEGER,"
    " PRIMARY KEY (ID, CODE, DAY_OF))";
const char kAll[] = "SELECT ID, CODE, DAY_OF, AMOUNT FROM ORDERS ORDER BY ID";
const char kTriggers[] =
    "SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$' ORDER BY 1";

// CREATE OBJECTS for a table the source does not hold says so, rather than that its first key field is no column
// of it; where names keep their case (dialect 3) it says that too, and whether the name exists in another case.
TEST(CaptureCommands, ATableTheSourceDoesNotHoldIsNamedAsMissing) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  TempDir dir;
  const struct {
    const char* database;  // its registration
    const char* file;
    int dialect;
  } sources[] = {
      {"ADD DATABASE TYPE Firebird NAME fb SERVER @/fb.fdb USER SYSDBA", "fb.fdb", 3},
      {"ADD DATABASE TYPE Interbase NAME ib1 SERVER @/ib1.ib USER SYSDBA", "ib1.ib", 1},
      {"ADD DATABASE TYPE Interbase NAME ib3 SERVER @/ib3.ib USER SYSDBA DIALECT 3", "ib3.ib", 3},
  };
  std::string script = "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                       "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n";
  for (const auto& source : sources) {
    FbSession(dir.File(source.file), source.dialect, true).Execute(kOrders);
    script += In(dir, source.database) + "\n";
  }
  const struct {
    const char* source;
    const char* table;
    const char* message;
  } cases[] = {
      {"fb", "ORDRES", "Table ORDRES does not exist in source database fb (names are case-sensitive there)"},
      {"fb", "Orders",
       "Table Orders does not exist in source database fb (names are case-sensitive there, and it holds this name "
       "in another case)"},
      {"ib1", "ORDRES", "Table ORDRES does not exist in source database ib1"},
      {"ib3", "orders",
       "Table orders does not exist in source database ib3 (names are case-sensitive there, and it holds this name "
       "in another case)"},
  };
  std::string expected;
  int n = 0;
  for (const auto& c : cases) {
    const std::string schema = "S" + std::to_string(++n);
    script += std::string("SET CURRENT DATABASE ") + c.source + "\nADD SCHEMA " + schema + " USER SYSDBA\n" +
              "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\nADD TABLE FROM " + c.table +
              " TO ORDERS\nADD KEY FIELD ID\nCREATE OBJECTS FOR SCHEMA " + schema + "\n";
    expected += std::string("Unable to create loging trigger on table .") + c.table + ", schema " +
                std::to_string(n) + ", target database 1\nError: " + c.message + "\n";
  }
  ProcessResult r = Ostrel(dir, *root, In(dir, script + "EXIT\n"));
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_status, 1);
}

// CREATE OBJECTS checks the target names of its fields against an ODBC target's catalog, where the server would
// otherwise tell only at a table's first row: a name in another letter case than the column's is the column, as
// the server writes it; a name that is no column, a table the target lacks and a target that cannot be reached
// are named. The capture objects are made all the same, and the second run says the same.
TEST(CaptureCommands, AnOdbcTargetsColumnNamesAreCheckedWhenTheCaptureObjectsAreMade) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  if (testsupport::SqliteOdbcDriverPath().empty()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
  TempDir dir;
  {
    FbSession src(dir.File("src.fdb"), 3, true);
    src.Execute("CREATE TABLE TICKETS (ID INTEGER NOT NULL PRIMARY KEY, TRANSACTIONID INTEGER, NOTE VARCHAR(10), "
                "LOST INTEGER)");
    src.Execute("CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY)");
  }
  sqlite3* target = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("tickets.sqlite").c_str(), &target), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(target,
                         "CREATE TABLE \"Tickets\" (\"ID\" INTEGER PRIMARY KEY, \"TransactionId\" INTEGER, "
                         "\"NOTE\" VARCHAR(10))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(target);
  testsupport::OdbcDsnFolder dsn;
  dsn.AddSqlite("tickets", dir.File("tickets.sqlite"));
  ProcessOptions options;
  options.env = root->Environment();
  for (const auto& [name, value] : dsn.Environment()) options.env[name] = value;
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  options.input = In(dir,
                     "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                     "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA\n"
                     "ADD DATABASE TYPE ODBC NAME tickets DSN tickets\n"
                     "ADD DATABASE TYPE ODBC NAME gone DSN nowhere\n"
                     "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                     "SET CURRENT DATABASE tickets\nADD TARGET\n"
                     "ADD TABLE FROM TICKETS TO Tickets\nADD KEY FIELD ID\n"
                     "ADD DATA FIELD TRANSACTIONID TO transactionid\nADD DATA FIELD NOTE\nADD DATA FIELD LOST\n"
                     "ADD TABLE FROM NOTES\nADD KEY FIELD ID\n"
                     "SET CURRENT DATABASE gone\nADD TARGET\nADD TABLE FROM TICKETS\nADD KEY FIELD ID\n"
                     "CREATE OBJECTS FOR SCHEMA Run\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n");
  ProcessResult r = testsupport::RunProcess({testsupport::BinaryPath("editor/ostrel"), "-q"}, options);
  const std::string answer =
      "Note: field transactionid of table Tickets is the target's column TransactionId: it is written so\n"
      "Warning: field LOST of table Tickets is no column of the target table: the pair stops at the table's first "
      "row until it is\n"
      "Warning: table NOTES is not in target database tickets: the pair stops at the table's first row\n"
      "Note: target database gone cannot be reached now: the names of its columns are checked at each table's "
      "first row\n";
  EXPECT_EQ(r.out, answer + answer);
  EXPECT_EQ(r.exit_status, 0);
  FbSession src(dir.File("src.fdb"), 3, false);
  EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'REPL$' AND "
                          "RDB$RELATION_NAME = 'TICKETS'"),
            "2");
}

TEST(CaptureCommands, ASetUpMadeWithCommandsAloneReplicates) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  TempDir dir;
  {
    FbSession src(dir.File("src.fdb"), 3, true);
    FbSession dst(dir.File("dst.fdb"), 3, true);
    src.Execute(kOrders);
    src.Execute("GRANT ALL ON ORDERS TO USER CLERK");
    dst.Execute(kOrders);
  }
  ProcessResult r = Ostrel(dir, *root,
                           In(dir,
                              "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
                              "MODIFY GLOBAL SET LOG @/repl.log\n"
                              "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA CHARSET UTF8\n"
                              "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
                              "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                              "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                              "ADD TABLE FROM ORDERS\nADD KEY FIELD ID\nADD KEY FIELD CODE\nADD KEY FIELD DAY_OF\n"
                              "ADD DATA FIELD AMOUNT\n"
                              "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  {
    FbSession clerk(dir.File("src.fdb"), 3, false, "UTF8", "CLERK");
    clerk.Execute("INSERT INTO ORDERS VALUES (1, 'a', '2024-01-31', 10)");
    clerk.Execute("INSERT INTO ORDERS VALUES (2, 'x', '2023-12-01', 20)");
    clerk.Execute("INSERT INTO ORDERS VALUES (3, 'gone', '2023-12-02', 30)");
    clerk.Execute("UPDATE ORDERS SET AMOUNT = 11, CODE = 'c' WHERE ID = 1");
    clerk.Execute("DELETE FROM ORDERS WHERE ID = 3");
  }
  {
    FbSession src(dir.File("src.fdb"), 3, false);
    EXPECT_EQ(Rows(src, "SELECT REPTYPE, NEWKEY, OLDKEY FROM REPL$LOG ORDER BY SEQNO"),
              "I|1\t"
              "a\t2024-01-31|<null>|\n"
              "I|2\tx\t2023-12-01|<null>|\n"
              "I|3\tgone\t2023-12-02|<null>|\n"
              "U|1\tc\t2024-01-31|1\ta\t2024-01-31|\n"
              "D|<null>|3\tgone\t2023-12-02|\n");
  }
  ProcessOptions options = ServerProcessOptions(*root, dir);
  ProcessResult run = testsupport::RunProcess({testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird",
                                               "-c=" + dir.File("conf.fdb"), "-u=SYSDBA"},
                                              options);
  const std::string log = testsupport::ReadFile(dir.File("repl.log"));
  EXPECT_EQ(run.exit_status, 0) << run.err << log;
  {
    FbSession src(dir.File("src.fdb"), 3, false);
    FbSession dst(dir.File("dst.fdb"), 3, false);
    EXPECT_EQ(Rows(dst, kAll), "1|c|2024-01-31|11|\n2|x|2023-12-01|20|\n") << log;
    EXPECT_EQ(Rows(dst, kAll), Rows(src, kAll));
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
    src.Execute("INSERT INTO ORDERS VALUES (5, 'p', '2020-05-05', 50)");
    src.Execute("INSERT INTO ORDERS VALUES (6, 'q', '2020-05-06', 60)");
  }

  // Pending rows: CREATE OBJECTS refuses; SILENTLY deletes them and says how many; REMOVE OBJECTS drops all.
  r = Ostrel(dir, *root, In(dir, "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Error: There are pending replications: the source's log holds changes of this scope that the server has not "
            "replicated yet. Let the server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run "
            "CREATE OBJECTS again; or add SILENTLY, which deletes those pending changes (they are never replicated) and "
            "makes the capture objects\n");
  EXPECT_EQ(r.exit_status, 1);
  r = Ostrel(dir, *root, In(dir, "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run SILENTLY\nEXIT\n"));
  EXPECT_EQ(r.out, "Deleted 2 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  {
    FbSession src(dir.File("src.fdb"), 3, false);
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
    EXPECT_EQ(Rows(src, kTriggers), "REPL$1_2_1|\nREPL$GEN_SEQNO|\n");
    src.Execute("UPDATE ORDERS SET AMOUNT = 61 WHERE ID = 6");
  }
  r = Ostrel(dir, *root, In(dir, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Deleted 1 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  FbSession src(dir.File("src.fdb"), 3, false);
  EXPECT_EQ(Rows(src, kTriggers), "");
  EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'"), "0");
}

// The source kinds whose capture objects live in an isc_* database: Firebird itself, and InterBase (a dialect-1
// Firebird file reached through the stand-in client).
struct SourceKind {
  const char* kind;
  const char* file;
  int dialect;
  const char* log;
  const char* separators;  // the table the triggers take their numbers from, or nullptr
};
const SourceKind kSourceKinds[] = {
    {"Firebird", "src.fdb", 3, "REPL$LOG", nullptr},
    {"Interbase", "src.ib", 1, "REPL_LOG", "REPL_SEPARATOR"},
};

std::string SourceScript(const SourceKind& kind, const std::string& tables) {
  return std::string("CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n") + "ADD DATABASE TYPE " + kind.kind +
         " NAME src SERVER @/" + kind.file +
         " USER SYSDBA\n"
         "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
         "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
         "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n" +
         tables;
}

const char kOpen[] = "OPEN @/conf.fdb TYPE Firebird\nSET CURRENT SCHEMA Run\nSET CURRENT TARGET dst\n";

// A DBA adds tables to a running replication and runs CREATE OBJECTS again, with and without pending rows; a
// creation that fails leaves the capture that was there working, and the refused table can be removed again.
TEST(CaptureCommands, CreateObjectsRunsAgainAfterAddTableAndAFailureKeepsTheCapture) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  for (const SourceKind& kind : kSourceKinds) {
    SCOPED_TRACE(kind.kind);
    TempDir dir;
    const std::string src_path = dir.File(kind.file);
    {
      FbSession src(src_path, kind.dialect, true);
      src.Execute("CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20))");
      src.Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
      src.Execute("CREATE TABLE NOTES (ID INTEGER NOT NULL, NOTE VARCHAR(200) NOT NULL)");  // 800 bytes in UTF8
    }
    auto count = [&](const std::string& sql) {
      FbSession src(src_path, kind.dialect, false);
      return src.QueryText(sql);
    };
    const std::string log = kind.log;
    ProcessResult r = Ostrel(
        dir, *root,
        In(dir, SourceScript(kind, "ADD TABLE FROM ORDERS\nADD KEY FIELD ID\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n")));
    ASSERT_EQ(r.exit_status, 0) << r.out;
    // Again, nothing changed and nothing pending.
    r = Ostrel(dir, *root, In(dir, std::string(kOpen) + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    // After a table was added: both tables are captured.
    r = Ostrel(dir, *root,
               In(dir, std::string(kOpen) + "ADD TABLE FROM ITEMS\nADD KEY FIELD ID\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("INSERT INTO ORDERS VALUES (1, 'Grüße 1')");
      src.Execute("INSERT INTO ITEMS VALUES (1, 'ÅÄÖ')");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + log), "2");
    // Pending rows: refused, nothing deleted.
    r = Ostrel(dir, *root, In(dir, std::string(kOpen) + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out, "Error: There are pending replications: the source's log holds changes of this scope that the server has not "
            "replicated yet. Let the server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run "
            "CREATE OBJECTS again; or add SILENTLY, which deletes those pending changes (they are never replicated) and "
            "makes the capture objects\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + log), "2");
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("DELETE FROM " + log);  // as the server does once it applied them
    }
    // A table whose key does not fit the log: the creation fails, and the earlier capture still logs.
    r = Ostrel(dir, *root,
               In(dir, std::string(kOpen) + "ADD TABLE FROM NOTES\nADD KEY FIELD NOTE\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out,
              "Unable to create loging trigger on table .NOTES, schema 1, target database 2\n"
              "Error: Key of table NOTES can be 800 bytes long, more than the 128 bytes of the log table's key "
              "columns (KEY_SIZE)\n");
    EXPECT_EQ(r.exit_status, 1);
    if (kind.separators) {
      EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + kind.separators), "2");
    }
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("INSERT INTO ORDERS VALUES (2, 'b')");
      src.Execute("UPDATE ITEMS SET NAME = 'c' WHERE ID = 1");
      src.Execute("INSERT INTO NOTES VALUES (1, 'n')");  // not captured, and no error
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + log), "2") << "the insert and the update are logged";
    // The refused table goes again, and the capture of the others stays.
    r = Ostrel(dir, *root, In(dir, std::string(kOpen) + "REMOVE TABLE NOTES\nEXIT\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("INSERT INTO ITEMS VALUES (3, 'd')");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM " + log), "3");
  }
}

// An application commits rows, on an attachment of its own, all through three re-creations of the capture
// objects of 31 tables. CREATE OBJECTS ... SILENTLY deletes what was pending when it began and says how many;
// every row committed after that is logged: the rows inserted are the rows deleted and the rows left in the log.
TEST(CaptureCommands, AnApplicationCommittingThroughARecreationLosesNoChange) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  for (const SourceKind& kind : kSourceKinds) {
    SCOPED_TRACE(kind.kind);
    TempDir dir;
    const std::string src_path = dir.File(kind.file);
    std::string tables = "ADD TABLE FROM ORDERS\nADD KEY FIELD ID\n";
    {
      FbSession src(src_path, kind.dialect, true);
      src.Execute("CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, NOTE VARCHAR(20))");
      // More tables make the re-creation take longer than many of the application's commits.
      for (int i = 1; i <= 30; ++i) {
        src.Execute("CREATE TABLE T" + std::to_string(i) + " (ID INTEGER NOT NULL PRIMARY KEY)");
        tables += "ADD TABLE FROM T" + std::to_string(i) + "\nADD KEY FIELD ID\n";
      }
    }
    ProcessResult r =
        Ostrel(dir, *root, In(dir, SourceScript(kind, tables + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n")));
    ASSERT_EQ(r.exit_status, 0) << r.out;

    std::atomic<bool> stop{false};
    std::atomic<int> inserted{0};
    std::atomic<bool> failed{false};
    std::string failure;  // read after the join
    std::thread application([&] {
      try {
        FbSession app(src_path, kind.dialect, false);
        for (int id = 1; !stop && id < 1000000; ++id) {
          app.Execute("INSERT INTO ORDERS VALUES (" + std::to_string(id) + ", 'Zeile " + std::to_string(id) + "')");
          ++inserted;
        }
      } catch (const repl::ReplException& e) {
        failure = e.Message();
        failed = true;
      }
    });
    auto wait_for = [&](int rows) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (inserted < rows && !failed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the inserting thread needs the core
      }
    };
    wait_for(20);
    r = Ostrel(dir, *root,
               In(dir, std::string(kOpen) +
                           "CREATE OBJECTS FOR SCHEMA Run SILENTLY\nCREATE OBJECTS FOR SCHEMA Run SILENTLY\n"
                           "CREATE OBJECTS FOR SCHEMA Run SILENTLY\nEXIT\n"));
    const int after = inserted;
    wait_for(after + 20);
    stop = true;
    application.join();
    ASSERT_EQ(failure, "");
    EXPECT_EQ(r.exit_status, 0) << r.out;
    int deleted = 0;
    const std::regex line("Deleted ([0-9]+) pending log rows and 0 manual log rows\n");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
      deleted += std::stoi((*it)[1]);
    }
    FbSession src(src_path, kind.dialect, false);
    const int logged = std::stoi(src.QueryText(std::string("SELECT COUNT(*) FROM ") + kind.log));
    EXPECT_GT(logged, 0);
    EXPECT_EQ(deleted + logged, inserted.load()) << r.out;
  }
}

}  // namespace

namespace {

// What a capture trigger logs, and where, is made from the configuration at CREATE OBJECTS: the source table, its
// key fields in their order, the operations, the table's and the target's conditions, the separator and the
// schema's source. While the objects exist, a command that would change any of these is refused and says how to
// carry the objects along; a change of anything else goes through. The server then replicates what the
// configuration says, and the way the refusal names (remove the objects, change, create them again) works.
TEST(CaptureCommands, ChangesOfWhatACaptureTriggerLogsAreRefusedWhileItsObjectsExist) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  const char table[] =
      "CREATE TABLE ORDERS (ID INTEGER NOT NULL, CODE VARCHAR(8) NOT NULL, ALT INTEGER, AMOUNT INTEGER,"
      " PRIMARY KEY (ID, CODE))";
  const char all[] = "SELECT ID, CODE, AMOUNT FROM ORDERS ORDER BY ID, CODE";
  const std::string advice =
      " exist in source database 1: its capture triggers would go on logging what the configuration no longer "
      "says. Let the server replicate the pending changes first, since removing the objects deletes them; then run "
      "REMOVE OBJECTS FOR %, make the change, and run CREATE OBJECTS FOR %\n";
  auto refused = [&](const std::string& what, const std::string& scope) {
    std::string text = "Error: " + what + " cannot be changed while the capture objects of " + scope + advice;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%')) text.replace(at, 1, scope);
    return text;
  };
  const std::string table_scope = "SCHEMA 1 TARGET 2 TABLE 1";
  const std::string keys = "The key fields of table 1";
  const std::string made = "The source table, operations, condition and separator of table 1";
  const struct {
    const char* command;
    std::string out;
  } steps[] = {
      {"ADD KEY FIELD ALT", refused(keys, table_scope)},
      {"MODIFY KEY ID SET FIELD ALT", refused(keys, table_scope)},
      {"MODIFY KEY ID SET NUMBER 5", refused(keys, table_scope)},
      {"MODIFY TABLE ORDERS SET FROM OTHERS", refused(made, table_scope)},
      {"MODIFY TABLE ORDERS SET OPERATIONS I", refused(made, table_scope)},
      {"MODIFY TABLE ORDERS SET CONDITION ':ID > 100'", refused(made, table_scope)},
      {"MODIFY TABLE ORDERS SET SEPARATOR 59", refused(made, table_scope)},
      {"MODIFY TARGET DATABASE dst SET CONDITION ':ID > 100'",
       refused("The condition of target database 2 of schema 1", "SCHEMA 1 TARGET 2")},
      {"MODIFY SCHEMA Run SET SOURCE src2", refused("The source database and key separator of schema 1", "SCHEMA 1")},
      {"MODIFY SCHEMA Run SET SEPARATOR 59", refused("The source database and key separator of schema 1", "SCHEMA 1")},
      // What the trigger does not carry changes freely.
      {"MODIFY TABLE ORDERS SET COMMENT 'plain'", ""},
      {"MODIFY KEY ID SET TO ID", ""},
      {"ADD DATA FIELD ALT", ""},
      {"MODIFY DATA ALT SET NUMBER 7", ""},
  };
  for (const SourceKind& kind : kSourceKinds) {
    SCOPED_TRACE(kind.kind);
    TempDir dir;
    const std::string src_path = dir.File(kind.file);
    {
      FbSession src(src_path, kind.dialect, true);
      src.Execute(table);
      src.Execute("CREATE TABLE OTHERS (ID INTEGER NOT NULL, CODE VARCHAR(8) NOT NULL, ALT INTEGER, AMOUNT INTEGER)");
      FbSession dst(dir.File("dst.fdb"), 3, true);
      dst.Execute(table);
      FbSession(dir.File("src2.fdb"), kind.dialect, true);
    }
    ProcessResult r = Ostrel(
        dir, *root,
        In(dir, SourceScript(kind, "MODIFY GLOBAL SET LOG @/repl.log\n"
                                   "ADD DATABASE TYPE Firebird NAME src2 SERVER @/src2.fdb USER SYSDBA\n"
                                   "ADD TABLE FROM ORDERS\nADD KEY FIELD ID\nADD DATA FIELD CODE\n"
                                   "ADD DATA FIELD AMOUNT\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n")));
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("INSERT INTO ORDERS VALUES (1, 'a', 0, 10)");
      src.Execute("INSERT INTO ORDERS VALUES (200, 'b', 0, 20)");
    }
    std::string script = std::string(kOpen) + "SET CURRENT TABLE ORDERS\n";
    std::string expected;
    for (const auto& step : steps) {
      script += std::string(step.command) + "\n";
      expected += step.out;
    }
    r = Ostrel(dir, *root, In(dir, script + "SHOW FIELDS\nEXIT\n"));
    EXPECT_EQ(r.out, expected +
                         "Key:\n       0  ID -> ID\nData:\n       0  CODE -> CODE\n       1  AMOUNT -> AMOUNT\n"
                         "       7  ALT -> ALT\n");
    EXPECT_EQ(r.exit_status, 1);

    // The capture is as it was made, and the pair replicates what the configuration says.
    auto run = [&] {
      ProcessOptions options = ServerProcessOptions(*root, dir);
      options.env["YORVMIRROR_IBCLIENT"] = testsupport::IBClientPath();
      ProcessResult server = testsupport::RunProcess(
          {testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + dir.File("conf.fdb"),
           "-u=SYSDBA"},
          options);
      EXPECT_EQ(server.exit_status, 0) << server.err << testsupport::ReadFile(dir.File("repl.log"));
    };
    auto same = [&](const char* expected_rows) {
      FbSession src(src_path, kind.dialect, false);
      FbSession dst(dir.File("dst.fdb"), 3, false);
      EXPECT_EQ(Rows(dst, all), expected_rows) << testsupport::ReadFile(dir.File("repl.log"));
      EXPECT_EQ(Rows(dst, all), Rows(src, all));
      EXPECT_EQ(src.QueryText(std::string("SELECT COUNT(*) FROM ") + kind.log), "0");
    };
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("UPDATE ORDERS SET AMOUNT = 11, ALT = 3 WHERE ID = 1");
    }
    run();
    same("1|a|11|\n200|b|20|\n");

    // The way the refusal names: the pending changes replicated, the objects removed, the key changed, the objects
    // made again; the pair goes on under the new key.
    r = Ostrel(dir, *root,
               In(dir, std::string(kOpen) + "REMOVE OBJECTS FOR " + table_scope +
                           "\nREMOVE DATA CODE TABLE ORDERS\nADD KEY FIELD CODE TABLE ORDERS\nCREATE OBJECTS FOR " +
                           table_scope + "\nEXIT\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 0);
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("INSERT INTO ORDERS VALUES (1, 'c', 0, 30)");
      src.Execute("UPDATE ORDERS SET AMOUNT = 12 WHERE ID = 1 AND CODE = 'a'");
      src.Execute("DELETE FROM ORDERS WHERE ID = 200");
    }
    run();
    same("1|a|12|\n1|c|30|\n");

    // A configuration changed behind the editor (a key field written into the configuration database itself): the
    // log's key texts hold fewer values than the table's key fields, and the pair stops with an error that says
    // so instead of parking each change as a conflict. The changes wait in the log until the two agree again.
    auto configuration = [&](const std::string& sql) { FbSession(dir.File("conf.fdb"), 3, false).Execute(sql); };
    configuration("INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 2, 'ALT', 'ALT')");
    {
      FbSession src(src_path, kind.dialect, false);
      src.Execute("UPDATE ORDERS SET AMOUNT = 13 WHERE ID = 1 AND CODE = 'a'");
    }
    {
      ProcessOptions options = ServerProcessOptions(*root, dir);
      options.env["YORVMIRROR_IBCLIENT"] = testsupport::IBClientPath();
      ProcessResult server = testsupport::RunProcess(
          {testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + dir.File("conf.fdb"),
           "-u=SYSDBA"},
          options);
      EXPECT_NE(server.exit_status, 0);
      const std::string log = testsupport::ReadFile(dir.File("repl.log"));
      EXPECT_NE(log.find("The log rows of table ORDERS hold 2 key values, but the configuration names 3 key fields: "
                         "the configuration no longer matches the capture objects in the source database"),
                std::string::npos)
          << log;
      FbSession src(src_path, kind.dialect, false);
      EXPECT_EQ(src.QueryText(std::string("SELECT COUNT(*) FROM ") + kind.log), "1");
      EXPECT_EQ(src.QueryText(std::string("SELECT COUNT(*) FROM ") + (kind.separators ? "MANUAL_LOG" : "REPL$MANUAL_LOG")),
                "0");
    }
    configuration("DELETE FROM REPL$KEYFIELDS WHERE FIELDNAME = 'ALT'");
    run();
    same("1|a|13|\n1|c|30|\n");
  }
}

}  // namespace
