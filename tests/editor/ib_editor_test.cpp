// ostrel with the InterBase kind, as a DBA runs it: a child process over command scripts, with the stand-in
// InterBase client (an InterBase database here is a dialect-1 Firebird file reached through it).
//   - One command script gives the same output and the same configuration rows on a Firebird and on an InterBase
//     configuration.
//   - A client call failing through the stand-in's failure knob fails that command only.
//   - Without the InterBase client the kind has no store.
//   - An InterBase source set up and captured with ostrel alone replicates to Firebird with `brenvald -a --go`;
//     the capture commands keep, delete and drop what they should; the triggers follow each table's operations.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

namespace {

using testsupport::BinaryPath;
using testsupport::FbSession;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult Ostrel(const TempDir& dir, const std::string& script,
                     const std::map<std::string, std::string>& extra = {}) {
  ProcessOptions options;
  if (const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess())
    options.env = root->Environment();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_IBCLIENT"] = testsupport::IBClientPath();
  for (const auto& [name, value] : extra) options.env[name] = value;
  options.input = script;
  options.cwd = dir.Path();
  options.timeout = std::chrono::seconds(120);
  return testsupport::RunProcess({BinaryPath("editor/ostrel"), "-q"}, options);
}

// Every "@" becomes the folder.
std::string In(const TempDir& dir, std::string text) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.Path().size())) {
    text.replace(at, 1, dir.Path());
  }
  return text;
}

// The folder written back as "@", so that runs in two folders can be compared.
std::string Out(const TempDir& dir, std::string text) {
  for (size_t at = text.find(dir.Path()); at != std::string::npos; at = text.find(dir.Path(), at + 1)) {
    text.replace(at, dir.Path().size(), "@");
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

// A script that touches every kind of configuration row, with look-ups, listings, failures and removals.
const char kScript[] =
    "CREATE CONFIGURATION @/conf.fdb TYPE %KIND%\n"
    "MODIFY GLOBAL SET LOG @/repl.log CRS 0 PERIOD 7\n"
    "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb USER SYSDBA PASSWORD secret1 COMMENT 'the source'\n"
    "ADD DATABASE TYPE Interbase NAME ibsrc SERVER @/src.ib USER SYSDBA DIALECT 3 KEY_SIZE 200\n"
    "ADD DATABASE OF TYPE Firebird NAME dst SERVER @/dst.fdb ROLE R1\n"
    "ADD DATABASE TYPE File NAME files INBOUND @/in OUTBOUND @/out\n"
    "ADD DATABASE TYPE Firebird NAME src SERVER @/twin.fdb\n"
    "SHOW DATABASE src\n"
    "REMOVE DATABASE 5\n"
    "SET CURRENT DATABASE src\n"
    "ADD SCHEMA main COMMENT 'first schema' USER REPL PASSWORD pw SEPARATOR 59\n"
    "ADD SCHEMA other\n"
    "SET CURRENT SCHEMA main\n"
    "SET CURRENT DATABASE dst\n"
    "ADD TARGET CONDITION ':AMOUNT > 0' COMMIT 50\n"
    "ADD TABLE FROM ORDERS CONDITION ':ID > 1' OPERATIONS IU\n"
    "ADD KEY FIELD ID\n"
    "ADD KEY FIELD CODE TO CODE2\n"
    "ADD DATA FIELD AMOUNT\n"
    "ADD TABLE FROM ITEMS TO SALES.ITEMS\n"
    "ADD KEY FIELD K\n"
    "ADD SEQUENCE FROM GEN1\n"
    "ADD SEQUENCE FROM GEN2 TO GEN3\n"
    "ADD SCHEDULE PERIODICALLY EVERY 300 SECONDS\n"
    "ADD SCHEDULE DAILY AT 10:30:00 DISABLED\n"
    "MODIFY TABLE ORDERS SET COMMENT 'orders table'\n"
    "ADD TABLE FROM ORDERS\n"
    "ADD SCHEMA main\n"
    "SHOW TABLE NOTHERE\n"
    "SHOW DATABASES\nSHOW SCHEMAS\nSHOW TARGETS\nSHOW TABLES\nSHOW FIELDS\nSHOW SEQUENCES\nSHOW SCHEDULE\n"
    "SHOW GLOBAL\nSHOW SCHEMA main\nSHOW TARGET dst\nSHOW TABLE SALES.ITEMS\nSHOW DATABASE ibsrc\nSHOW CURRENT\n"
    "REMOVE SEQUENCE GEN3\n"
    "REMOVE SCHEMA other\n"
    "EXTRACT\n"
    "EXIT\n";

const char* const kConfigTables[] = {
    "SELECT * FROM REPL$CONFIG",
    "SELECT DBNO,DBPATH,DBNAME,ADMINUSER,ADMINPASSWORD,COMMENTS,PRIORITY,TIMEFIELDNAME,CHARSET,DBTYPE,USERROLE,"
    "DIALECT,DIALUSERNAME,DIALPASSWORD,RASNAME,KEEPCONNECTION,CAST(MOREPARAMS AS VARCHAR(2000)) FROM REPL$DATABASES "
    "ORDER BY DBNO",
    "SELECT * FROM REPL$SCHEMATA ORDER BY REPLNO",
    "SELECT * FROM REPL$SUBSCRIBEDDB ORDER BY REPLNO,DBNO",
    "SELECT * FROM REPL$RELATIONS ORDER BY REPLNO,TGTDBNO,RELATIONNO",
    "SELECT * FROM REPL$KEYFIELDS ORDER BY REPLNO,TGTDBNO,RELATIONNO,FIELDNO",
    "SELECT * FROM REPL$DATAFIELDS ORDER BY REPLNO,TGTDBNO,RELATIONNO,FIELDNO",
    "SELECT * FROM REPL$SEQUENCES ORDER BY SEQNO",
    "SELECT * FROM REPL$SCHEDULE ORDER BY ID",
    "SELECT DBMS,COUNT(*) FROM REPL$KEYWORDS GROUP BY DBMS ORDER BY DBMS",
};

TEST(IBEditor, OneCommandScriptGivesTheSameOutputAndRowsOnBothStores) {
  struct Run {
    const char* kind;
    int dialect;
    TempDir dir;
    ProcessResult result;
    std::string rows;
  };
  Run runs[2] = {{"Firebird", 3, {}, {}, {}}, {"Interbase", 1, {}, {}, {}}};
  for (Run& run : runs) {
    std::string script = In(run.dir, kScript);
    script.replace(script.find("%KIND%"), 6, run.kind);
    run.result = Ostrel(run.dir, script);
    FbSession db(run.dir.File("conf.fdb"), run.dialect, false);
    EXPECT_EQ(db.QueryText("SELECT MON$SQL_DIALECT FROM MON$DATABASE"), std::to_string(run.dialect));
    for (const char* sql : kConfigTables) run.rows += Out(run.dir, Rows(db, sql)) + "--\n";
  }
  // The one difference is the configuration type the extracted script names.
  std::string firebird = Out(runs[0].dir, runs[0].result.out);
  std::string interbase = Out(runs[1].dir, runs[1].result.out);
  const std::string created = "CREATE CONFIGURATION @/conf.fdb TYPE ";
  ASSERT_NE(firebird.find(created + "Firebird\n"), std::string::npos) << firebird;
  ASSERT_NE(interbase.find(created + "Interbase\n"), std::string::npos) << interbase;
  firebird.replace(firebird.find(created + "Firebird"), created.size() + 8, created + "*");
  interbase.replace(interbase.find(created + "Interbase"), created.size() + 9, created + "*");
  EXPECT_EQ(interbase, firebird);
  EXPECT_EQ(runs[1].result.exit_status, runs[0].result.exit_status);
  EXPECT_EQ(runs[0].result.exit_status, 1);  // the script has failing commands
  EXPECT_EQ(runs[1].rows, runs[0].rows);
  // What the script did, so that the comparison is not between two empty runs.
  EXPECT_NE(firebird.find("Error: No table replicated to \"NOTHERE\""), std::string::npos) << firebird;
  EXPECT_NE(runs[0].rows.find("ORDERS|orders table|"), std::string::npos) << runs[0].rows;
  EXPECT_NE(runs[0].rows.find("Key size=200"), std::string::npos) << runs[0].rows;
}

TEST(IBEditor, AClientCallFailingInACommandFailsThatCommandOnly) {
  TempDir dir;
  ProcessResult r = Ostrel(dir, In(dir, "CREATE CONFIGURATION @/conf.ib TYPE Interbase\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  // The insert of the first registration is the first immediate statement after opening.
  r = Ostrel(dir,
             In(dir,
                "OPEN @/conf.ib TYPE Interbase\n"
                "ADD DATABASE TYPE Firebird NAME lost SERVER @/lost.fdb\n"
                "ADD DATABASE TYPE Firebird NAME kept SERVER @/kept.fdb\n"
                "SHOW DATABASES\nEXIT\n"),
             {{"YORVMIRROR_IBCLIENT_FAIL", "isc_dsql_execute_immediate:1"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("Error: Injected failure of isc_dsql_execute_immediate\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Number  Type          Name\n       2  Firebird      kept\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("lost"), std::string::npos) << r.out;
}

// The InterBase client has no lock time-out, so the store's transactions do not wait and a statement that meets
// the other editor's lock is made again until it goes: two editors adding tables at once both finish, and every
// table has an order of its own.
TEST(IBEditor, TwoEditorsAddingAtOnceWaitForEachOtherAndGiveUniqueOrders) {
  TempDir dir;
  ProcessResult r = Ostrel(dir, In(dir, "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n"
                                        "ADD DATABASE TYPE Firebird NAME src SERVER @/src.fdb\n"
                                        "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb\n"
                                        "SET CURRENT DATABASE src\nADD SCHEMA main\n"
                                        "SET CURRENT DATABASE dst\nADD TARGET\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  auto script = [&](const std::string& prefix) {
    std::string text = In(dir, "OPEN @/conf.ib TYPE Interbase\nSET CURRENT SCHEMA main\nSET CURRENT TARGET dst\n");
    for (int i = 0; i < 25; ++i) text += "ADD TABLE FROM " + prefix + std::to_string(i) + "\n";
    return text + "EXIT\n";
  };
  ProcessResult first, second;
  std::thread other([&] { second = Ostrel(dir, script("B")); });
  first = Ostrel(dir, script("A"));
  other.join();
  EXPECT_EQ(first.exit_status, 0) << first.out;
  EXPECT_EQ(second.exit_status, 0) << second.out;
  FbSession conf(dir.File("conf.ib"), 1, false);
  EXPECT_EQ(conf.QueryText("SELECT COUNT(*) FROM REPL$RELATIONS"), "50");
  EXPECT_EQ(conf.QueryText("SELECT COUNT(DISTINCT SORT_KEY) FROM REPL$RELATIONS"), "50");
}

TEST(IBEditor, WithoutTheInterBaseClientTheKindHasNoStore) {
  TempDir dir;
  ProcessResult r = Ostrel(dir, In(dir, "CREATE CONFIGURATION @/conf.ib TYPE Interbase\nEXIT\n"),
                           {{"YORVMIRROR_IBCLIENT", dir.File("libibclient-missing.so")}});
  EXPECT_EQ(r.out, "Error: no driver for configuration type Interbase\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(testsupport::FileExists(dir.File("conf.ib")));
}

// ---- capture ------------------------------------------------------------------------------------------------

const char kOrders[] =
    "CREATE TABLE ORDERS (ID INTEGER NOT NULL, CODE VARCHAR(8) NOT NULL, AMOUNT INTEGER, PRIMARY KEY (ID, CODE))";
const char kAll[] = "SELECT ID, CODE, AMOUNT FROM ORDERS ORDER BY ID";
const char kTriggers[] =
    "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH "
    "'REPL$' ORDER BY 1";
const char kCaptureTables[] =
    "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('REPL_LOG','MANUAL_LOG',"
    "'REPL_SEPARATOR') ORDER BY 1";

class IBCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    FbSession src(dir_.File("src.ib"), 1, true);
    FbSession dst(dir_.File("dst.fdb"), 3, true);
    src.Execute(kOrders);
    src.Execute("GRANT ALL ON ORDERS TO USER CLERK");
    dst.Execute(kOrders);
  }
  ProcessResult Run(const std::string& commands) {
    return Ostrel(dir_, In(dir_, "OPEN @/conf.ib TYPE Interbase\n" + commands + "EXIT\n"));
  }
  ProcessResult Server() {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    options.env["YORVMIRROR_IBCLIENT"] = testsupport::IBClientPath();
    return testsupport::RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Interbase",
                                    "-c=" + dir_.File("conf.ib"), "-u=SYSDBA"},
                                   options);
  }
  std::string Source(const std::string& sql) {
    FbSession src(dir_.File("src.ib"), 1, false);
    return Rows(src, sql);
  }

  const testsupport::FirebirdRoot* root_ = nullptr;
  TempDir dir_;
};

TEST_F(IBCapture, ASourceSetUpWithCommandsAloneCapturesAndReplicatesToFirebird) {
  ProcessResult r = Ostrel(dir_, In(dir_,
                                    "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n"
                                    "MODIFY GLOBAL SET LOG @/repl.log\n"
                                    "ADD DATABASE TYPE Interbase NAME src SERVER @/src.ib USER SYSDBA\n"
                                    "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
                                    "SET CURRENT DATABASE src\nADD SCHEMA Run USER SYSDBA\n"
                                    "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
                                    "ADD TABLE FROM ORDERS\nADD KEY FIELD ID\nADD KEY FIELD CODE\n"
                                    "ADD DATA FIELD AMOUNT\n"
                                    "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // Target 2, table 1, schema 1, source database 1; the table's separator row, and the sequence trigger.
  EXPECT_EQ(Source(kTriggers),
            "REPL$2_1_D_1_1|ORDERS|\nREPL$2_1_I_1_1|ORDERS|\nREPL$2_1_U_1_1|ORDERS|\nREPL$GEN_SEQNO|REPL_LOG|\n");
  EXPECT_EQ(Source("SELECT * FROM REPL_SEPARATOR"), "1|1|2|1|ORDERS|\t|\n");
  EXPECT_EQ(Source(kCaptureTables), "MANUAL_LOG|\nREPL_LOG|\nREPL_SEPARATOR|\n");
  {
    FbSession clerk(dir_.File("src.ib"), 1, false, "UTF8", "CLERK");
    clerk.Execute("INSERT INTO ORDERS VALUES (1, 'a', 10)");
    clerk.Execute("INSERT INTO ORDERS VALUES (2, 'x', 20)");
    clerk.Execute("INSERT INTO ORDERS VALUES (3, 'gone', 30)");
    clerk.Execute("UPDATE ORDERS SET AMOUNT = 11, CODE = 'c' WHERE ID = 1");
    clerk.Execute("DELETE FROM ORDERS WHERE ID = 3");
  }
  EXPECT_EQ(Source("SELECT REPLNO, PUBDBNO, SUBDBNO, RELATIONNO, REPTYPE, NEWKEY, OLDKEY FROM REPL_LOG ORDER BY SEQNO"),
            "1|1|2|1|I|1\ta|<null>|\n"
            "1|1|2|1|I|2\tx|<null>|\n"
            "1|1|2|1|I|3\tgone|<null>|\n"
            "1|1|2|1|U|1\tc|1\ta|\n"
            "1|1|2|1|D|<null>|3\tgone|\n");
  ProcessResult run = Server();
  const std::string log = testsupport::ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(run.exit_status, 0) << run.err << log;
  {
    FbSession dst(dir_.File("dst.fdb"), 3, false);
    EXPECT_EQ(Rows(dst, kAll), "1|c|11|\n2|x|20|\n") << log;
    EXPECT_EQ(Rows(dst, kAll), Source(kAll));
  }
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_LOG"), "0|\n") << log;

  // Pending rows: CREATE OBJECTS refuses and keeps everything; SILENTLY deletes them and says how many.
  {
    FbSession src(dir_.File("src.ib"), 1, false);
    src.Execute("INSERT INTO ORDERS VALUES (5, 'p', 50)");
    src.Execute("INSERT INTO ORDERS VALUES (6, 'q', 60)");
  }
  r = Run("CREATE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "Error: There are pending replications: the source's log holds changes of this scope that the server has not "
            "replicated yet. Let the server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run "
            "CREATE OBJECTS again; or add SILENTLY, which deletes those pending changes (they are never replicated) and "
            "makes the capture objects\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_LOG"), "2|\n");
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_SEPARATOR"), "1|\n");
  r = Run("CREATE OBJECTS FOR SCHEMA Run SILENTLY\n");
  EXPECT_EQ(r.out, "Deleted 2 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_LOG"), "0|\n");
  EXPECT_EQ(Source("SELECT * FROM REPL_SEPARATOR"), "1|1|2|1|ORDERS|\t|\n");

  // Removal drops the triggers and, with no separator row left, the capture tables.
  {
    FbSession src(dir_.File("src.ib"), 1, false);
    src.Execute("UPDATE ORDERS SET AMOUNT = 61 WHERE ID = 6");
  }
  r = Run("REMOVE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "Deleted 1 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source(kTriggers), "");
  EXPECT_EQ(Source(kCaptureTables), "");
  // Once more on a source without capture objects: nothing to do, no error.
  r = Run("REMOVE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
}

// The configuration of most capture cases: an InterBase source, a Firebird target, ORDERS captured. `schema` and
// `source` are the extra words of ADD SCHEMA and of the source's ADD DATABASE.
std::string Configuration(const std::string& schema = "USER SYSDBA", const std::string& source = "",
                          const std::string& table = "ORDERS") {
  return "CREATE CONFIGURATION @/conf.ib TYPE Interbase\n"
         "MODIFY GLOBAL SET LOG @/repl.log\n"
         "ADD DATABASE TYPE Interbase NAME src SERVER @/src.ib USER SYSDBA " +
         source +
         "\n"
         "ADD DATABASE TYPE Firebird NAME dst SERVER @/dst.fdb USER SYSDBA\n"
         "SET CURRENT DATABASE src\nADD SCHEMA Run " +
         schema +
         "\n"
         "SET CURRENT DATABASE dst\nADD TARGET USER SYSDBA\n"
         "ADD TABLE FROM " +
         table + " TO ORDERS\nADD KEY FIELD ID\nADD KEY FIELD CODE\nADD DATA FIELD AMOUNT\n";
}

TEST_F(IBCapture, TriggersFollowTheTablesOperationsAndAreRebuiltInPlace) {
  // A table named in lower case, as a dialect-1 source stores it in upper case; a schema without a user of its
  // own; a trigger of another database whose name begins like this table's.
  {
    FbSession src(dir_.File("src.ib"), 1, false);
    src.Execute("CREATE GENERATOR OTHER_GEN");
    src.Execute(
        "CREATE TRIGGER REPL$2_1_I_1_10 FOR ORDERS AFTER INSERT AS BEGIN IF (GEN_ID(OTHER_GEN, 1) = 0) THEN EXIT; "
        "END");
  }
  ProcessResult r = Ostrel(dir_, In(dir_, Configuration("", "", "orders") + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Source(kTriggers),
            "REPL$2_1_D_1_1|ORDERS|\nREPL$2_1_I_1_1|ORDERS|\nREPL$2_1_I_1_10|ORDERS|\nREPL$2_1_U_1_1|ORDERS|\n"
            "REPL$GEN_SEQNO|REPL_LOG|\n");
  // Again, with the triggers there: they are re-activated in place, and the separator row is written anew.
  r = Run("CREATE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source("SELECT RELATIONNAME FROM REPL_SEPARATOR"), "orders|\n");
  // Only inserts and updates: the delete trigger goes, the others stay.
  // The operations of a captured table change with its capture objects removed, then made again.
  r = Run("SET CURRENT SCHEMA Run\nSET CURRENT TARGET 2\nREMOVE OBJECTS FOR SCHEMA Run TARGET 2 TABLE ORDERS\n"
          "MODIFY TABLE ORDERS SET OPERATIONS IU\nCREATE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source(kTriggers),
            "REPL$2_1_I_1_1|ORDERS|\nREPL$2_1_I_1_10|ORDERS|\nREPL$2_1_U_1_1|ORDERS|\nREPL$GEN_SEQNO|REPL_LOG|\n");
  {
    FbSession src(dir_.File("src.ib"), 1, false);
    src.Execute("INSERT INTO ORDERS VALUES (1, 'a', 10)");
    src.Execute("UPDATE ORDERS SET AMOUNT = 11 WHERE ID = 1");
    src.Execute("DELETE FROM ORDERS WHERE ID = 1");
  }
  EXPECT_EQ(Source("SELECT REPTYPE, NEWKEY, OLDKEY FROM REPL_LOG ORDER BY SEQNO"), "I|1\ta|<null>|\nU|1\ta|1\ta|\n");
  // Removal takes this table's triggers only, not the one of database 10.
  r = Run("REMOVE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "Deleted 2 pending log rows and 0 manual log rows\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source(kTriggers), "REPL$2_1_I_1_10|ORDERS|\n");
  EXPECT_EQ(Source(kCaptureTables), "");
}

TEST_F(IBCapture, ADialectAboveTheDatabasesIsResetWithAWarning) {
  ProcessResult r = Ostrel(dir_, In(dir_, Configuration("USER SYSDBA", "DIALECT 3") +
                                              "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out, "Warning: invalid SQL dialect is reset to 1");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_SEPARATOR"), "1|\n");
}

TEST_F(IBCapture, AKeyLongerThanTheLogsKeyColumnsIsRefusedAndNothingIsCaptured) {
  {
    FbSession src(dir_.File("src.ib"), 1, false);
    src.Execute("ALTER TABLE ORDERS ADD NOTE VARCHAR(200) NOT NULL");  // 800 bytes in UTF8
  }
  ProcessResult r = Ostrel(dir_, In(dir_, Configuration() + "ADD KEY FIELD NOTE\nCREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  EXPECT_EQ(r.out,
            "Unable to create loging trigger on table .ORDERS, schema 1, target database 2\n"
            "Error: Key of table ORDERS can be 845 bytes long, more than the 128 bytes of the log table's key columns "
            "(KEY_SIZE)\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Source(kTriggers), "REPL$GEN_SEQNO|REPL_LOG|\n");
  EXPECT_EQ(Source("SELECT COUNT(*) FROM REPL_SEPARATOR"), "0|\n");
}

// REMOVE OBJECTS while an application (or the server) has the log tables in use: the triggers, separator rows and
// log rows go in one transaction; the tables cannot be dropped then, and the command says so at once instead of
// waiting for the other attachment. Once it is gone the same command drops the tables.
TEST_F(IBCapture, RemovalWhileTheLogIsInUseSaysOnlyTheTablesAreLeft) {
  ProcessResult r = Ostrel(dir_, In(dir_, Configuration() + "CREATE OBJECTS FOR SCHEMA Run\nEXIT\n"));
  ASSERT_EQ(r.exit_status, 0) << r.out;
  {
    FbSession application(dir_.File("src.ib"), 1, false);
    application.Execute("INSERT INTO ORDERS VALUES (1, 'Ä', 10)");
    r = Run("REMOVE OBJECTS FOR SCHEMA Run\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    const std::string left =
        "The capture triggers and log rows of schema 1 were removed from source database 1, but the log tables "
        "REPL_LOG, MANUAL_LOG and REPL_SEPARATOR were left: ";
    EXPECT_EQ(r.out.find("Deleted 1 pending log rows and 0 manual log rows\n"
                         "Warning: error happened during attempt of system object removal\n"),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("Error: " + left), std::string::npos) << r.out;
    EXPECT_EQ(Rows(application, kTriggers), "REPL$GEN_SEQNO|REPL_LOG|\n");
    EXPECT_EQ(Rows(application, "SELECT COUNT(*) FROM REPL_SEPARATOR"), "0|\n");
    EXPECT_EQ(Rows(application, "SELECT COUNT(*) FROM REPL_LOG"), "0|\n");
    application.Execute("INSERT INTO ORDERS VALUES (2, 'b', 20)");
    EXPECT_EQ(Rows(application, "SELECT COUNT(*) FROM REPL_LOG"), "0|\n");
  }
  r = Run("REMOVE OBJECTS FOR SCHEMA Run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(Source(kCaptureTables), "");
}

}  // namespace
