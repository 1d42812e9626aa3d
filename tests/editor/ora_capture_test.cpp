// The capture objects of an Oracle source made and dropped by ostrel (a child process over a command script) in a
// stand-in Oracle server folder: the log tables, sequence and triggers it makes, the log rows the capture trigger
// writes when an application user changes rows of a table with a NUMBER, DATE and VARCHAR2 key, the refusal with
// pending rows, the removal, and the failures a DBA must see (a trigger that does not compile, a key too wide for
// the log), and a run of the server over the objects ostrel made, replicating an application's changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/editor/ora_session.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

namespace {

using oratest::OraSession;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

constexpr const char* kFirstUser = "APP/apppw";

ProcessResult Ostrel(const TempDir& dir, const std::string& script) {
  ProcessOptions options;
  if (const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess()) {
    options.env = root->Environment();
  }
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
  options.env["YORVMIRROR_OCI_FIRST_USER"] = kFirstUser;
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

// The configuration: an Oracle source (its administrator APP owns the table), a Firebird target, ITEMS keyed by
// ID NUMBER(10), D DATE and CODE VARCHAR2(8). `database` adds words to the source's registration, `keys` the key
// fields.
std::string Script(const std::string& database = "", const std::string& keys = "ID D CODE") {
  std::string script =
      "CREATE CONFIGURATION @/conf.fdb TYPE Firebird\n"
      "ADD DATABASE TYPE Oracle NAME src SERVER @/ora USER APP PASSWORD apppw" +
      database +
      "\n"
      "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA CHARSET UTF8\n"
      "SET CURRENT DATABASE src\nADD SCHEMA Run USER APP SEPARATOR 124\n"
      "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
      "ADD TABLE FROM APP.ITEMS TO ITEMS\n";
  size_t at = 0;
  while (at < keys.size()) {
    size_t end = keys.find(' ', at);
    if (end == std::string::npos) end = keys.size();
    script += "ADD KEY FIELD " + keys.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return script + "ADD DATA FIELD QTY\n";
}

const char kLog[] =
    "SELECT group_concat(REPLNO||','||SUBDBNO||','||RELATIONNO||','||REPTYPE||','||NVL(NEWKEY,'-')||','||"
    "NVL(OLDKEY,'-')||','||SEP, ';') FROM (SELECT * FROM REPL$LOG ORDER BY SEQNO)";
const char kObjects[] =
    "SELECT group_concat(OBJECT_NAME, ' ') FROM (SELECT OBJECT_NAME FROM USER_OBJECTS WHERE OBJECT_NAME LIKE "
    "'REPL$%' ESCAPE '\\' ORDER BY 1)";

class OraCapture : public testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the root";
    setenv("YORVMIRROR_OCI", testsupport::BinaryPath("platform/oci/libclntsh.so").c_str(), 1);
    setenv("YORVMIRROR_OCI_FIRST_USER", kFirstUser, 1);
    folder_ = dir_.File("ora");
    std::filesystem::create_directories(folder_);
    OraSession app(folder_, "APP", "apppw");
    app.Execute(
        "CREATE TABLE ITEMS (ID NUMBER(10) NOT NULL, D DATE NOT NULL, CODE VARCHAR2(8) NOT NULL, QTY NUMBER,"
        " PRIMARY KEY (ID, D, CODE))");
    app.Execute("CREATE USER CLERK IDENTIFIED BY clerkpw");
    app.Execute("GRANT SELECT, INSERT, UPDATE, DELETE ON ITEMS TO CLERK");
  }
  std::string Value(const std::string& sql) {
    OraSession app(folder_, "APP", "apppw");
    return app.Value(sql);
  }
  TempDir dir_;
  std::string folder_;
};

// A table the source does not hold is named as missing, not as a table whose key field is no column; a name that
// is no plain identifier is quoted, so its case counts.
TEST_F(OraCapture, ATableTheSourceDoesNotHoldIsNamedAsMissing) {
  const struct {
    const char* written;  // in the ADD TABLE command
    const char* named;    // in the messages
    const char* note;
  } cases[] = {
      {"APP.ITEMZ", "APP.ITEMZ", ""},
      {"'APP.Items 2'", "APP.Items 2", " (its name is quoted there, so its case counts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    TempDir dir;
    std::string script = Script();
    script.replace(script.find("APP.ITEMS"), 9, c.written);
    script.replace(script.find("@/ora"), 5, folder_);
    ProcessResult r = Ostrel(dir, In(dir, script + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.out, "Unable to create loging trigger on table " + std::string(c.named) +
                         ", schema 1, target database 2\nError: Table " + c.named +
                         " does not exist in source database src" + c.note + "\n");
    EXPECT_EQ(r.exit_status, 1);
  }
}

TEST_F(OraCapture, OstrelMakesTheObjectsTheTriggerLogsChangesAndRemovalDropsThem) {
  ProcessResult r = Ostrel(dir_, In(dir_, Script() + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Value(kObjects), "REPL$1_2_1 REPL$GEN_SEQNO REPL$LOG REPL$MANUAL_LOG") << "in USER_OBJECTS";
  EXPECT_EQ(Value("SELECT TRIGGERING_EVENT FROM USER_TRIGGERS WHERE TRIGGER_NAME='REPL$1_2_1'"),
            "INSERT OR UPDATE OR DELETE");
  {
    OraSession clerk(folder_, "CLERK", "clerkpw");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (1, '2024-01-31 10:11:12', 'a', 10)");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (2, '2023-12-01 00:00:00', 'x', 20)");
    clerk.Execute("UPDATE APP.ITEMS SET QTY = 11, CODE = 'c' WHERE ID = 1");
    clerk.Execute("DELETE FROM APP.ITEMS WHERE ID = 2");
  }
  EXPECT_EQ(Value(kLog),
            "1,2,1,I,1|2024-01-31 10:11:12|a,||,|;"
            "1,2,1,I,2|2023-12-01 00:00:00|x,||,|;"
            "1,2,1,U,1|2024-01-31 10:11:12|c,1|2024-01-31 10:11:12|a,|;"
            "1,2,1,D,||,2|2023-12-01 00:00:00|x,|");

  // Pending rows: CREATE OBJECTS refuses and changes nothing; REMOVE OBJECTS drops the triggers and the tables.
  r = Ostrel(dir_, In(dir_, "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Error: There are pending replications: the source's log holds changes of this scope that the server has not "
            "replicated yet. Let the server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run "
            "CREATE OBJECTS again; or add SILENTLY, which deletes those pending changes (they are never replicated) and "
            "makes the capture objects\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM REPL$LOG"), "4");
  r = Ostrel(dir_, In(dir_, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Deleted 4 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Value(kObjects), "<null>");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM USER_SEQUENCES WHERE SEQUENCE_NAME='REPL$SEQUENCE'"), "1")
      << "the sequence is never dropped";

  // Made again beside the sequence that stayed; without pending rows a second creation keeps the log tables.
  r = Ostrel(dir_, In(dir_,
                      "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run\nCREATE OBJECTS FOR SCHEMA Run\n"
                      "EXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  {
    OraSession clerk(folder_, "CLERK", "clerkpw");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (3, '2025-05-05 05:05:05', 'n', 30)");
  }
  EXPECT_EQ(Value(kLog), "1,2,1,I,3|2025-05-05 05:05:05|n,||,|");
  EXPECT_EQ(Value("SELECT MIN(SEQNO) FROM REPL$LOG"), "5") << "numbered on from the sequence that stayed";
  // Removing the objects of the table with a pending row.
  r = Ostrel(dir_, In(dir_, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Deleted 1 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(Value(kObjects), "<null>");
}

TEST_F(OraCapture, FailuresAreReportedWithExitStatus) {
  const struct {
    const char* name;
    std::string setup;
    std::string out;
  } cases[] = {
      {"a key field the table does not have: refused before a trigger that would not compile is made",
       Script("", "ID NOPE"),
       "Unable to create loging trigger on table APP.ITEMS, schema 1, target database 2\n"
       "Error: Key field NOPE is not a column of table ITEMS\n"},
      {"a key wider than the log's key columns", Script(" KEY_SIZE 39"),
       "Unable to create loging trigger on table APP.ITEMS, schema 1, target database 2\n"
       "Error: Key of table ITEMS can be 40 bytes long, more than the 39 bytes of the log table's key columns "
       "(KEY_SIZE)\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    std::filesystem::copy(folder_, dir.File("ora"), std::filesystem::copy_options::recursive);
    ProcessResult r = Ostrel(dir, In(dir, k.setup + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, k.out);
  }
  // The same key fits a key size of 40. Removal before there are objects, and without pending rows, is quiet.
  ProcessResult r = Ostrel(dir_, In(dir_, Script(" KEY_SIZE 40") + "REMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  r = Ostrel(dir_, In(dir_, "OPEN @/conf.fdb TYPE Firebird\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Value("SELECT DATA_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME='REPL$LOG' AND COLUMN_NAME='NEWKEY'"),
            "40");
  r = Ostrel(dir_, In(dir_, "OPEN @/conf.fdb TYPE Firebird\nREMOVE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Value(kObjects), "<null>");
}

// An NVARCHAR2 key is measured in code units of the national set (OCI_ATTR_DATA_SIZE: two bytes each), but its
// key text lands in the log's VARCHAR2 columns in the database set, where a code unit can take three bytes: a
// key of NVARCHAR2(20) needs 60 of them, and twenty euro signs fill them.
TEST_F(OraCapture, ANationalTextKeyCountsThreeBytesPerCodeUnit) {
  {
    OraSession app(folder_, "APP", "apppw");
    app.Execute("CREATE TABLE NAMES (NAME NVARCHAR2(20) NOT NULL PRIMARY KEY, QTY NUMBER)");
  }
  auto script = [](const std::string& database) {
    std::string text = Script(database, "NAME");
    text.replace(text.find("APP.ITEMS TO ITEMS"), 18, "APP.NAMES TO NAMES");
    return text + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n";
  };
  {
    TempDir dir;
    std::filesystem::copy(folder_, dir.File("ora"), std::filesystem::copy_options::recursive);
    ProcessResult r = Ostrel(dir, In(dir, script(" KEY_SIZE 59")));
    EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Unable to create loging trigger on table APP.NAMES, schema 1, target database 2\n"
              "Error: Key of table NAMES can be 60 bytes long, more than the 59 bytes of the log table's key "
              "columns (KEY_SIZE)\n");
  }
  ProcessResult r = Ostrel(dir_, In(dir_, script(" KEY_SIZE 60")));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  std::string euros;
  for (int i = 0; i < 20; ++i) euros += "\xE2\x82\xAC";
  {
    OraSession app(folder_, "APP", "apppw");
    app.Execute("INSERT INTO NAMES VALUES ('" + euros + "', 1)");
  }
  EXPECT_EQ(Value("SELECT NEWKEY FROM REPL$LOG"), euros);
}

// The whole path a DBA takes: ostrel alone makes the configuration and the capture objects, an application session
// inserts, updates (the key too) and deletes in the Oracle source, and `brenvald -a --go` carries it all into the
// Firebird target: the target's rows are the source's and the source's log is empty.
TEST_F(OraCapture, ServerReplicatesWhatTheTriggersCaptured) {
  const char kRows[] =
      "SELECT group_concat(ID||'|'||D||'|'||CODE||'|'||QTY, ';') FROM (SELECT * FROM APP.ITEMS ORDER BY ID, CODE)";
  auto target_rows = [this] {
    testsupport::FbSession dst(dir_.File("dst.fdb"), 3, false);
    std::string text;
    for (const auto& row : dst.Query("SELECT ID, SUBSTRING(CAST(D AS VARCHAR(24)) FROM 1 FOR 19), CODE, QTY FROM "
                                     "ITEMS ORDER BY ID, CODE")) {
      if (!text.empty()) text += ";";
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].value_or("<null>");
    }
    return text;
  };
  {
    testsupport::FbSession dst(dir_.File("dst.fdb"), 3, true);
    dst.Execute(
        "CREATE TABLE ITEMS (ID NUMERIC(10) NOT NULL, D TIMESTAMP NOT NULL, CODE VARCHAR(8) NOT NULL, QTY INTEGER,"
        " PRIMARY KEY (ID, D, CODE))");
  }
  // The server reads the source's log as the schema's user, so that one has its password here.
  std::string script = Script();
  const std::string schema = "ADD SCHEMA Run USER APP";
  script.replace(script.find(schema), schema.size(), schema + " PASSWORD apppw");
  ProcessResult r = Ostrel(dir_, In(dir_, script + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  {
    OraSession clerk(folder_, "CLERK", "clerkpw");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (1, '2024-01-31 10:11:12', 'a', 10)");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (2, '2023-12-01 00:00:00', 'x', 20)");
    clerk.Execute("INSERT INTO APP.ITEMS VALUES (3, '2025-05-05 05:05:05', 'n', 30)");
    clerk.Execute("UPDATE APP.ITEMS SET QTY = 11, CODE = 'c' WHERE ID = 1");
    clerk.Execute("UPDATE APP.ITEMS SET QTY = 31 WHERE ID = 3");
    clerk.Execute("DELETE FROM APP.ITEMS WHERE ID = 2");
  }
  ASSERT_EQ(Value(kRows), "1|2024-01-31 10:11:12|c|11;3|2025-05-05 05:05:05|n|31");
  ASSERT_EQ(Value("SELECT COUNT(*) FROM REPL$LOG"), "6");

  ProcessOptions options = testsupport::ServerProcessOptions(*testsupport::UseFirebirdRootInProcess(), dir_);
  options.env["YORVMIRROR_OCI"] = testsupport::BinaryPath("platform/oci/libclntsh.so");
  options.cwd = dir_.Path();
  r = testsupport::RunProcess({testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird",
                               "-c=" + dir_.File("conf.fdb"), "-u=SYSDBA"},
                              options);
  // The server's log, in its program-data folder: what a DBA reads when a run fails.
  const std::string log = testsupport::ReadFile(dir_.File("Yorvmirror/Replicate.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err << log;
  EXPECT_EQ(target_rows(), Value(kRows)) << log;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << log;
}

// A DBA adds tables to the running capture and runs CREATE OBJECTS again. A table whose key the trigger cannot
// carry is refused before any trigger is touched, so the capture that was there keeps logging; a trigger that
// does not compile is not left on the table (Oracle keeps it INVALID, and every change of the table then fails
// with ORA-04098 for every user).
TEST_F(OraCapture, AddedTablesAreCapturedAndAFailedCreationLeavesEveryTableWritable) {
  {
    OraSession app(folder_, "APP", "apppw");
    app.Execute("CREATE TABLE OTHERS (ID NUMBER(10) NOT NULL PRIMARY KEY, NOTE VARCHAR2(20))");
    app.Execute("CREATE TABLE LOOSE (ID NUMBER(10), NOTE VARCHAR2(20))");
    app.Execute("CREATE TABLE FLOATS (ID BINARY_DOUBLE NOT NULL PRIMARY KEY, NOTE VARCHAR2(20))");
    app.Execute("GRANT ALL ON ITEMS TO CLERK");
    app.Execute("GRANT ALL ON OTHERS TO CLERK");
  }
  const std::string open = "OPEN @/conf.fdb TYPE Firebird\nSET CURRENT SCHEMA Run\nSET CURRENT TARGET dst\n";
  ProcessResult r = Ostrel(dir_, In(dir_, Script() + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  r = Ostrel(dir_, In(dir_, open + "ADD TABLE FROM APP.OTHERS TO OTHERS\nADD KEY FIELD ID\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  {
    OraSession clerk(folder_, "CLERK", "clerkpw");
    clerk.Execute("INSERT INTO APP.OTHERS VALUES (1, 'Grüße')");
  }
  EXPECT_EQ(Value(kLog), "1,2,2,I,1,-,|");
  {
    OraSession app(folder_, "APP", "apppw");
    app.Execute("DELETE FROM REPL$LOG");
  }
  const struct {
    const char* name;
    std::string commands;
    std::string out;
    const char* trigger;  // the trigger of ITEMS afterwards
    std::string undo;
  } cases[] = {
      {"a key field in lower case is no column", "ADD TABLE FROM APP.OTHERS TO OTHERS2\nADD KEY FIELD id\n",
       "Unable to create loging trigger on table APP.OTHERS, schema 1, target database 2\n"
       "Error: Key field id is not a column of table OTHERS\n",
       "REPL$1_2_1", "REMOVE TABLE OTHERS2\n"},
      {"a key column that can be NULL", "ADD TABLE FROM APP.LOOSE TO LOOSE\nADD KEY FIELD ID\n",
       "Unable to create loging trigger on table APP.LOOSE, schema 1, target database 2\n"
       "Error: Key field ID of table LOOSE can be NULL: the key text of such a row could not find the row again "
       "(make the column NOT NULL)\n",
       "REPL$1_2_1", "REMOVE TABLE LOOSE\n"},
      {"a BINARY_DOUBLE key column", "ADD TABLE FROM APP.FLOATS TO FLOATS\nADD KEY FIELD ID\n",
       "Unable to create loging trigger on table APP.FLOATS, schema 1, target database 2\n"
       "Error: Key field ID of table FLOATS is a floating-point column: its key text is not exact and the row could "
       "not be found again\n",
       "REPL$1_2_1", "REMOVE TABLE FLOATS\n"},
      // The condition of a captured table changes with its capture objects removed (the log is empty here).
      {"a condition on a column the table has not: the trigger does not compile",
       "REMOVE OBJECTS FOR SCHEMA Run TARGET dst TABLE ITEMS\nMODIFY TABLE ITEMS SET CONDITION ':NOPE > 0'\n",
       "Unable to create loging trigger on table APP.ITEMS, schema 1, target database 2\n"
       "Error: ORA-24344: success with compilation error\n"
       "PLS-00049: bad bind variable 'NEW.NOPE'\n"
       "PLS-00049: bad bind variable 'OLD.NOPE'\n"
       "The capture trigger REPL$1_2_1 did not compile and was dropped: changes of table APP.ITEMS are not captured "
       "until CREATE OBJECTS succeeds\n",
       "<null>", ""},
  };
  int id = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ProcessResult failed = Ostrel(dir_, In(dir_, open + k.commands + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
    EXPECT_EQ(failed.exit_status, 1) << failed.err;
    EXPECT_EQ(failed.out, k.out);
    EXPECT_EQ(Value("SELECT group_concat(TRIGGER_NAME, ' ') FROM USER_TRIGGERS WHERE TABLE_NAME='ITEMS'"), k.trigger);
    {
      // Every table stays writable; the ones whose capture stands still log.
      OraSession clerk(folder_, "CLERK", "clerkpw");
      clerk.Execute("INSERT INTO APP.ITEMS VALUES (" + std::to_string(++id) + ", '2024-01-31 10:11:12', 'z', 1)");
      clerk.Execute("UPDATE APP.OTHERS SET NOTE = 'ÄÖÜ' WHERE ID = 1");
    }
    EXPECT_EQ(Value(kLog), std::string(k.trigger) == "REPL$1_2_1"
                               ? "1,2,1,I," + std::to_string(id) + "|2024-01-31 10:11:12|z,||,|;1,2,2,U,1,1,|"
                               : "1,2,2,U,1,1,|");
    {
      OraSession app(folder_, "APP", "apppw");
      app.Execute("DELETE FROM REPL$LOG");
    }
    if (!k.undo.empty()) {
      ProcessResult undone = Ostrel(dir_, In(dir_, open + k.undo + "EXIT\n"));
      EXPECT_EQ(undone.exit_status, 0) << undone.out;
    }
  }
}

}  // namespace
