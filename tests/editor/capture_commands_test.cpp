// A Firebird-to-Firebird replication set up with ostrel commands alone (a child process over a command script):
// the configuration, the registrations, the pair, the table with a composite key of mixed types and the capture
// objects. An application user who does not own the table changes rows, and `brenvald -a --go` brings the target
// equal. Then the capture commands with pending rows: CREATE OBJECTS refuses, SILENTLY deletes them and says how
// many, REMOVE OBJECTS drops the triggers and the log tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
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
  EXPECT_EQ(r.out, "Error: There are pending replications\n");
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

}  // namespace
