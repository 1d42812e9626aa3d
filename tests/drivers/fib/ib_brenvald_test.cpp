// The real server program run headless (`brenvald -a --go`) as a child process with the InterBase kind bound
// through the stand-in client: InterBase to Firebird and Firebird to InterBase over real files, the
// configuration read by the Firebird or the InterBase reader from a database built by sql/Config.sql. A client
// call that fails on a path that reports without throwing (the detach) is logged and the run still succeeds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/firebird_root.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

// One case of the parameterized suite. Databases of both types are made through FbSession as files
// of the same format; the type number only decides the DBTYPE written to the configuration and,
// for the source, which capture objects are created.
struct EndToEnd {
  const char* name;
  int source_type, target_type;  // DBTYPE: 0 InterBase, 3 Firebird
  const char* config_kind;       // -t: the reader of the configuration database
  const char* fail;              // the stand-in's failure knob, or nullptr
};

const EndToEnd kRuns[] = {
    {"InterBaseToFirebird", 0, 3, "Firebird", nullptr},
    {"FirebirdToInterBase", 3, 0, "Firebird", nullptr},
    {"InterBaseToInterBaseReadByTheInterBaseReader", 0, 0, "Interbase", nullptr},
    {"AFailingDetachIsReportedAndTheRunSucceeds", 0, 3, "Firebird", "isc_detach_database:1"},
};

class IbBrenvaldTest : public ::testing::TestWithParam<EndToEnd> {
 protected:
  // Skipping here also keeps the test body from running, so RunServer can dereference root_
  // without a check of its own.
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
  }

  // Fills the configuration for one schema that publishes ITEMS from database 1 to database 2. The
  // session is local, so it is gone before the server is started on the same file.
  void MakeConfiguration(const EndToEnd& e) {
    FbSession db(cfg_, 3, true);
    RunSqlScript(db, ConfigScriptPath("Config.sql"));
    // The numbers must agree with the capture trigger built in MakeSourceAndTarget: schema 1,
    // target 2, relation 1. SEP 59 is the character code of ';', the separator which that trigger
    // puts between the two key values.
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 7, FPS_TIMEOUT = 0",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            src_ + "', 'Source', 1, 'UTF8', " + std::to_string(e.source_type) + ", 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            tgt_ + "', 'Target', 1, 'UTF8', " + std::to_string(e.target_type) + ", 0, 'SYSDBA')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'Run', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', 2, 0)",
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP) "
        "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'K1', 'K1')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 1, 'K2', 'K2')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 1, 'BODY', 'BODY')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 2, 'FLAG', 'FLAG')",
    };
    for (const std::string& sql : rows) ExecuteSql(db, sql);
  }

  // Both sessions are members and stay open while the server runs; the test body then uses them to
  // read the result.
  void MakeSourceAndTarget(const EndToEnd& e) {
    src_db_ = std::make_unique<FbSession>(src_, 3, true);
    tgt_db_ = std::make_unique<FbSession>(tgt_, 3, true);
    const char ddl[] =
        "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20),"
        " BODY BLOB SUB_TYPE TEXT, FLAG BOOLEAN, PRIMARY KEY (K1, K2))";
    src_db_->Execute(ddl);
    tgt_db_->Execute(ddl);
    const CaptureTable items{1, 2, 1, "ITEMS", {"K1", "K2"}, ';', "IUD", ""};
    // The branch follows the source only, since changes are captured there and the target just
    // needs the table. The final 1 is the publisher number written to PUBDBNO, equal to the DBNO
    // of 'Source'. The trigger has to exist before the test body changes any row, or those changes
    // would never be logged.
    if (e.source_type == 0) {
      CreateIBCaptureObjects(*src_db_);
      CreateIBCaptureTrigger(*src_db_, items, 1);
    } else {
      CreateCaptureObjects(*src_db_);
      CreateCaptureTrigger(*src_db_, items);
    }
  }

  ProcessResult RunServer(const EndToEnd& e) {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    options.env["YORVMIRROR_IBCLIENT"] = IBClientPath();
    options.env["YORVMIRROR_IBCLIENT_TRACE"] = dir_.File("trace.txt");
    // The explicit optional gives both branches of the conditional a common type; a plain const
    // char* and std::nullopt have none.
    options.env["YORVMIRROR_IBCLIENT_FAIL"] = e.fail ? std::optional<std::string>(e.fail) : std::nullopt;
    return RunProcess(
        {BinaryPath("server/brenvald"), "-a", "--go", std::string("-t=") + e.config_kind, "-c=" + cfg_, "-u=SYSDBA"},
        options);
  }

  // Renders the table as text to compare in one go: each field ends in '|', each row in a newline.
  // NULL becomes <null>, so it differs from an empty string, and the order by the full key makes
  // the text repeatable. The row (2, 'a', NULL, 'nameless', NULL) gives
  // "2|a|<null>|nameless|<null>|".
  std::string Rows(FbSession& db) {
    std::string text;
    for (const auto& row : db.Query("SELECT K1, K2, NAME, BODY, FLAG FROM ITEMS ORDER BY K1, K2")) {
      for (const auto& field : row) text += (field ? *field : "<null>") + "|";
      text += "\n";
    }
    return text;
  }

  const FirebirdRoot* root_ = nullptr;
  // Must stay declared before the paths and sessions below: the path initializers call dir_.File,
  // and members are destroyed in reverse order, so the sessions go before the directory object.
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb"), src_ = dir_.File("source.fdb"), tgt_ = dir_.File("target.fdb");
  std::unique_ptr<FbSession> src_db_, tgt_db_;
};

TEST_P(IbBrenvaldTest, TheRunReplicatesThroughTheStandInClient) {
  const EndToEnd& e = GetParam();
  MakeConfiguration(e);
  MakeSourceAndTarget(e);
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', 'body one', TRUE)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'b', 'second', NULL, FALSE)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (2, 'a', NULL, 'nameless', NULL)");
  // Changes the key as well as the data, so the target must end with (1, 'c') and no leftover (1,
  // 'b').
  src_db_->Execute("UPDATE ITEMS SET BODY = 'body two', K2 = 'c' WHERE K1 = 1 AND K2 = 'b'");
  // Row 3 is inserted and deleted before the server starts, so both changes are replayed in one
  // run and must leave nothing on the target.
  src_db_->Execute("INSERT INTO ITEMS VALUES (3, 'gone', 'deleted', NULL, TRUE)");
  src_db_->Execute("DELETE FROM ITEMS WHERE K1 = 3");

  ProcessResult r = RunServer(e);
  // Read before the first assertion so that a timeout can show the log too.
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(Rows(*tgt_db_), "1|a|first|body one|TRUE|\n1|c|second|body two|FALSE|\n2|a|<null>|nameless|<null>|\n")
      << log;
  // An empty log table shows that the captured rows were deleted once replicated. Its name depends
  // on the source type, as in MakeSourceAndTarget.
  EXPECT_EQ(src_db_->QueryText(std::string("SELECT COUNT(*) FROM ") + (e.source_type == 0 ? "REPL_LOG" : "REPL$LOG")),
            "0")
      << log;
  // The InterBase end was reached through the stand-in.
  std::string trace = ReadFile(dir_.File("trace.txt"));
  // The newline in the search text ties the match to the end of a trace line, so a longer function
  // name with the same beginning does not count.
  EXPECT_NE(trace.find("isc_attach_database\n"), std::string::npos);
  EXPECT_NE(trace.find("isc_dsql_prepare\n"), std::string::npos);
  // The checks above apply to this case as well: exit status 0, all rows on the target and an
  // empty log, in spite of the failed detach.
  if (e.fail) {
    EXPECT_NE(log.find("Injected failure of isc_detach_database"), std::string::npos) << log;
    EXPECT_NE(log.find("Error (id \"15\")"), std::string::npos) << log;  // the InterBase engine's tag of the detach
  }
}

// The case name becomes the last part of the test name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, IbBrenvaldTest, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<EndToEnd>& info) { return std::string(info.param.name); });

// Without the InterBase client the program registers nothing for kind 0 and says nothing about it: a database of
// that kind is refused as unsupported.
TEST(IbBrenvaldAbsentTest, WithoutTheClientTheInterBaseKindIsNotSupported) {
  const FirebirdRoot* root = UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  TempDir dir;
  // The inner block closes the session before the server opens the configuration.
  const std::string cfg = dir.File("config.fdb");
  {
    FbSession db(cfg, 3, true);
    RunSqlScript(db, ConfigScriptPath("Config.sql"));
    ExecuteSql(db, "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir.File("repl.log") + "', LOGTOFILE = 7");
    // The file none.fdb is never created here; the expected message concerns the database type,
    // not a file that cannot be opened.
    ExecuteSql(
        db,
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            dir.File("none.fdb") + "', 'Source', 1, 'UTF8', 0, 0, 'SYSDBA')");
  }
  ProcessOptions options;
  options.env = root->Environment();
  options.env["PROGRAMDATA"] = dir.Path();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  // Nothing creates this file in the fresh directory, so there is no client library to load.
  options.env["YORVMIRROR_IBCLIENT"] = dir.File("libibclient-missing.so");
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.timeout = std::chrono::seconds(120);
  ProcessResult r =
      RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg, "-u=SYSDBA"}, options);
  std::string log = ReadFile(dir.File("repl.log"));
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(log.find("Interbase is not supported"), std::string::npos) << log << r.err;
  // The name is part of the path set above, so a load error quoting that path in the log or on the
  // error stream would fail the test.
  EXPECT_EQ(log.find("libibclient"), std::string::npos) << log;
  EXPECT_EQ(r.err.find("libibclient"), std::string::npos) << r.err;
}

}  // namespace
