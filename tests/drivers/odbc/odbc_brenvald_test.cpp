// The real server program (`brenvald -a --go`) replicating a Firebird source into an ODBC target, SQLite,
// PostgreSQL and MariaDB, each through a plain default DSN: a configuration database built by sql/Config.sql, a source with the capture objects, the target's
// DSN in the test program's private ODBC folder. What the user sees: the exit status, the target's rows, the log
// rows left in the source and the rows parked in its manual log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/drivers/odbc/odbc_target.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/firebird_root.h"
#include "tests/support/notify_socket.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using namespace odbctest;

class OdbcBrenvaldTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    target_ = OdbcTarget::Make(GetParam());
    if (!target_) GTEST_SKIP() << DriverName(GetParam()) << " ODBC target is not available here";
    target_->Execute(
        "CREATE TABLE \"ITEMS\" (\"K1\" INTEGER NOT NULL, \"K2\" VARCHAR(8) NOT NULL, \"NAME\" VARCHAR(20), "
        "\"BODY\" TEXT, PRIMARY KEY (\"K1\", \"K2\"))");
    MakeConfiguration();
    src_db_ = std::make_unique<FbSession>(src_, 3, true);
    src_db_->Execute(
        "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20),"
        " BODY BLOB SUB_TYPE TEXT, PRIMARY KEY (K1, K2))");
    CreateCaptureObjects(*src_db_);
    CreateCaptureTrigger(*src_db_, {1, 2, 1, "ITEMS", {"K1", "K2"}, ';', "IUD", ""});
  }

  void MakeConfiguration() {
    auto db = CreateConfigurationFile(cfg_, 3);
    RunSqlScript(*db, ConfigScriptPath("Config.sql"));
    const std::string user = GetParam() == Driver::kSqlite ? "repl" : DriverUser(GetParam());
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = 5",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            src_ + "', 'Source', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            target_->Dsn() + "', 'Target', 1, 'NONE', 2, 0, '" + user + "')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'Run', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, '" + user +
            "', 2, 0)",
        // FK behaviour 1: a row the target refuses for a key goes to the manual log as a conflict.
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP, FKBEHAVIOR) "
        "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59, 1)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'K1', 'K1')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 1, 'K2', 'K2')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 1, 'BODY', 'BODY')",
    };
    for (const std::string& sql : rows) ExecuteSql(*db, sql);
  }

  ProcessResult RunServer(const std::string& odbc_library = "") {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    for (const auto& [k, v] : target_->Folder().Environment()) options.env[k] = v;
    if (!odbc_library.empty()) options.env["YORVMIRROR_ODBC"] = odbc_library;
    // Under the sanitizers the leak checker stays on for the server, whichever driver it loads.
    return RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_, "-u=SYSDBA"}, options);
  }

  std::string SourceRows() {
    std::string text;
    for (const auto& row : src_db_->Query("SELECT K1, K2, NAME, BODY FROM ITEMS ORDER BY K1, K2")) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : "<null>");
      text += "\n";
    }
    return text;
  }
  std::string TargetRows() {
    return target_->Rows("SELECT \"K1\", \"K2\", \"NAME\", \"BODY\" FROM \"ITEMS\" ORDER BY \"K1\", \"K2\"");
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb"), src_ = dir_.File("source.fdb");
  std::unique_ptr<OdbcTarget> target_;
  std::unique_ptr<FbSession> src_db_;
};

TEST_P(OdbcBrenvaldTest, FirebirdSourceReplicatesWithConflictsAndLongValues) {
  // A row the target already has under the same key: the driver refuses the insert for the key, and the
  // master-slave resolution updates the row by its key instead.
  target_->Execute("INSERT INTO \"ITEMS\" VALUES (5, 'x', 'target''s own', NULL)");
  const std::string long_body(20000, 'L');  // a long text, within the length of one Firebird statement
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', 'body one')");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'b', 'second', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (2, 'a', NULL, '" + long_body + "')");
  src_db_->Execute("UPDATE ITEMS SET BODY = '' WHERE K1 = 1 AND K2 = 'b'");
  src_db_->Execute("INSERT INTO ITEMS VALUES (3, 'gone', 'deleted', NULL)");
  src_db_->Execute("DELETE FROM ITEMS WHERE K1 = 3");
  src_db_->Execute("INSERT INTO ITEMS VALUES (5, 'x', 'source''s', NULL)");

  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(TargetRows(), "1|a|first|body one\n1|b|second|\n2|a|<null>|" + long_body + "\n5|x|source's|<null>\n")
      << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << log;

  // The next change arrives; a second run with nothing new changes nothing.
  src_db_->Execute("UPDATE ITEMS SET NAME = 'fixed' WHERE K1 = 5");
  r = RunServer();
  log = ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(r.exit_status, 0) << log;
  EXPECT_EQ(TargetRows(), "1|a|first|body one\n1|b|second|\n2|a|<null>|" + long_body + "\n5|x|fixed|<null>\n");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

// A second relation of the configuration: source table `name` (created by `source_ddl`, captured) into the
// target table of the same name (created by `target_ddl`), key ID, the data fields as listed.
void AddRelation(const std::string& cfg, FbSession& src, OdbcTarget& target, int number, const std::string& name,
                 const std::string& source_ddl, const std::string& target_ddl, const std::vector<std::string>& data) {
  src.Execute(source_ddl);
  target.Execute(target_ddl);
  FbSession db(cfg, 3, false);
  db.Execute("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP, FKBEHAVIOR) "
             "VALUES (1, 2, " + std::to_string(number) + ", '" + name + "', '" + name + "', 59, 1)");
  db.Execute("INSERT INTO REPL$KEYFIELDS VALUES (1, 2, " + std::to_string(number) + ", 0, 'ID', 'ID')");
  for (size_t i = 0; i < data.size(); ++i)
    db.Execute("INSERT INTO REPL$DATAFIELDS VALUES (1, 2, " + std::to_string(number) + ", " + std::to_string(i) +
               ", '" + data[i] + "', '" + data[i] + "')");
  CreateCaptureTrigger(src, {1, 2, number, name, {"ID"}, ';', "IUD", ""});
}

// Every value kind from a Firebird source through a plain DSN: text of several bytes a character, exact decimals
// of 18 and 38 digits, a double, booleans, binary blobs (empty too), dates, timestamps and NULLs. SQLite keeps a
// NUMERIC column's value as a double (its own type affinity), so exact decimals live in text columns there.
TEST_P(OdbcBrenvaldTest, EveryValueKindArrivesThroughADefaultDsn) {
  const Driver d = GetParam();
  const std::string exact18 = d == Driver::kSqlite ? "VARCHAR(30)" : "NUMERIC(18,4)";
  const std::string exact38 = d == Driver::kSqlite ? "VARCHAR(50)" : "NUMERIC(38,10)";
  AddRelation(cfg_, *src_db_, *target_, 2, "VALS",
              "CREATE TABLE VALS (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(40), N18 NUMERIC(18,4), "
              "N38 VARCHAR(50), DBL DOUBLE PRECISION, FLAG BOOLEAN, BIN BLOB SUB_TYPE 0, D DATE, TS TIMESTAMP)",
              "CREATE TABLE \"VALS\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"TXT\" VARCHAR(40), \"N18\" " + exact18 +
                  ", \"N38\" " + exact38 + ", \"DBL\" DOUBLE PRECISION, \"FLAG\" BOOLEAN, \"BIN\" " +
                  target_->BlobType() + ", \"D\" DATE, \"TS\" " + (d == Driver::kMaria ? "DATETIME(6)" : "TIMESTAMP") +
                  ")",
              {"TXT", "N18", "N38", "DBL", "FLAG", "BIN", "D", "TS"});
  src_db_->Execute(
      "INSERT INTO VALS VALUES (1, 'Grüße 東京 😀', -12345678901234.5678, '-1234567890123456789012345678.0123456789', "
      "2.5, TRUE, x'00FF10', '2019-01-24', '2019-01-24 12:35:07.5')");
  src_db_->Execute(
      "INSERT INTO VALS VALUES (2, 'ascii', 99999999999999.9999, '9999999999999999999999999999.9999999999', -0.125, "
      "FALSE, x'', '1999-12-31', '2000-01-01 00:00:00')");
  src_db_->Execute("INSERT INTO VALS (ID) VALUES (3)");
  // An update that changes one value and leaves the others as they are.
  src_db_->Execute("UPDATE VALS SET FLAG = FALSE WHERE ID = 1");

  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << log;
  const std::string hex = d == Driver::kPostgres ? "upper(encode(\"BIN\", 'hex'))" : "hex(\"BIN\")";
  const std::string rows = target_->Rows("SELECT \"ID\", \"TXT\", \"N18\", \"N38\", \"DBL\", \"FLAG\", " + hex +
                                         ", \"D\", \"TS\" FROM \"VALS\" ORDER BY \"ID\"");
  const char* f = d == Driver::kPostgres ? "f" : "0";
  // The SQLite driver writes a timestamp as its text, with Firebird's four fraction digits.
  const std::string ts1 = d == Driver::kSqlite     ? "2019-01-24 12:35:07.5000"
                          : d == Driver::kPostgres ? "2019-01-24 12:35:07.5"
                                                   : "2019-01-24 12:35:07.500000";
  const std::string ts2 = d == Driver::kSqlite     ? "2000-01-01 00:00:00.0000"
                          : d == Driver::kPostgres ? "2000-01-01 00:00:00"
                                                   : "2000-01-01 00:00:00.000000";
  const std::string empty_blob = d == Driver::kSqlite ? "" : "";
  EXPECT_EQ(rows, "1|Grüße 東京 😀|-12345678901234.5678|-1234567890123456789012345678.0123456789|2.5|" +
                      std::string(f) + "|00FF10|2019-01-24|" + ts1 +
                      "\n2|ascii|99999999999999.9999|9999999999999999999999999999.9999999999|-0.125|" + f + "|" +
                      empty_blob + "|1999-12-31|" + ts2 + "\n3|<null>|<null>|<null>|<null>|<null>|" +
                      (d == Driver::kSqlite ? "" : "<null>") + "|<null>|<null>\n")
      << log;
}

// A unique index besides the key: a row that collides in it is a constraint violation, not a duplicate key. The
// relation's FK behaviour parks it in the manual log, and the rows around it arrive; before, the insert counted
// as "row exists", the update by its key found nothing, and the pair stopped on that row on every run.
TEST_P(OdbcBrenvaldTest, ARowThatCollidesInAnotherUniqueIndexIsParkedAndThePairGoesOn) {
  AddRelation(cfg_, *src_db_, *target_, 2, "U",
              "CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, UQ INTEGER, NAME VARCHAR(20))",
              "CREATE TABLE \"U\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"UQ\" INTEGER UNIQUE, \"NAME\" VARCHAR(20))",
              {"UQ", "NAME"});
  src_db_->Execute("INSERT INTO U VALUES (60, 1, 'a')");
  src_db_->Execute("INSERT INTO U VALUES (61, 1, 'b')");
  src_db_->Execute("INSERT INTO U VALUES (62, 2, 'c')");
  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(target_->Rows("SELECT \"ID\", \"UQ\", \"NAME\" FROM \"U\" ORDER BY \"ID\""), "60|1|a\n62|2|c\n") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "1") << log;
  // The next run has nothing to do and leaves the parked row where it is.
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "1");
  // An update that collides in the unique index is parked alike; the update after it arrives.
  src_db_->Execute("UPDATE U SET UQ = 2 WHERE ID = 60");
  src_db_->Execute("UPDATE U SET NAME = 'd' WHERE ID = 62");
  r = RunServer();
  log = ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(r.exit_status, 0) << log;
  EXPECT_EQ(target_->Rows("SELECT \"ID\", \"UQ\", \"NAME\" FROM \"U\" ORDER BY \"ID\""), "60|1|a\n62|2|d\n") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "2") << log;
}

// Rows the target already holds with the same values: MariaDB's driver counts an update that changes nothing as
// 0 rows by default. The insert meets the key, the update by key leaves the row as it is, and that is a success,
// not a missing row; a source update that sets a value to what it is goes through alike.
TEST_P(OdbcBrenvaldTest, RowsTheTargetAlreadyHoldsUnchangedAreApplied) {
  target_->Execute("INSERT INTO \"ITEMS\" VALUES (7, 'y', 'same', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (7, 'y', 'same', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (8, 'z', 'eight', NULL)");
  src_db_->Execute("UPDATE ITEMS SET NAME = 'eight' WHERE K1 = 8");
  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << log;
  EXPECT_EQ(TargetRows(), "7|y|same|<null>\n8|z|eight|<null>\n") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << log;
}

// Without the driver manager the configuration does not load, and the log says what is missing; once it is
// there again, the next run replicates.
TEST_P(OdbcBrenvaldTest, AMissingDriverManagerIsReportedAsNotInstalled) {
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', NULL)");
  ProcessResult r = RunServer(dir_.File("no-libodbc.so.2"));
  std::string log = ReadFile(dir_.File("repl.log")) + ReadFile(dir_.File("Yorvmirror/Replicate.log"));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 2) << r.err << "\n" << log;
  EXPECT_NE(log.find("ODBC client is not installed"), std::string::npos) << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(TargetRows(), "1|a|first|<null>\n");
}

// The target's server is down for a run: the run reports the failed connection and leaves the log; the next
// run, with the server back, connects again and replicates.
TEST_P(OdbcBrenvaldTest, ATargetThatIsDownIsReportedAndTheNextRunCatchesUp) {
  if (GetParam() == Driver::kSqlite) GTEST_SKIP() << "the SQLite target has no server";
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', NULL)");
  if (GetParam() == Driver::kPostgres)
    SharedPostgres()->Stop();
  else
    SharedMaria()->Stop();
  ProcessResult r = RunServer();
  if (GetParam() == Driver::kPostgres)
    SharedPostgres()->Start();
  else
    SharedMaria()->Start();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_status, 0) << log;
  EXPECT_NE(log.find("happen during attempt to connect to ODBC database Target"), std::string::npos) << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << ReadFile(dir_.File("repl.log"));
  EXPECT_EQ(TargetRows(), "1|a|first|<null>\n");
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

// A trigger of the target's application refuses the row with a message of its own, which holds a line break and
// what looks like a log line after it. The driver's error text reaches the log with its control characters shown:
// one line, never a forged second one. The row stays in the source's log for the next run.
TEST_P(OdbcBrenvaldTest, ATargetTriggersMessageWithALineBreakAddsNoLineToTheLog) {
  if (GetParam() != Driver::kPostgres) GTEST_SKIP() << "the trigger is PostgreSQL's";
  const std::string forged = "Mon Jan  1 00:00:00 2024: Replication of Run finished";
  target_->Execute("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION E'refused\\n" + forged +
                   "'; END $$ LANGUAGE plpgsql");
  target_->Execute("CREATE TRIGGER refuse BEFORE INSERT ON \"ITEMS\" FOR EACH ROW EXECUTE FUNCTION refuse()");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', NULL)");
  ProcessResult r = RunServer();
  const std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_NE(r.exit_status, 0) << log;
  EXPECT_NE(log.find("refused\\x0a" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_EQ(TargetRows(), "");
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
}

// Until `done` answers true, at most `limit`; whether it did.
template <typename F>
bool WaitUntil(F done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The service (NOTIFY_SOCKET set to a socket of the test's own) replicates a change to a target row that another
// session holds in an open transaction, so the change waits for as long as that session likes. A stop ends the
// service within seconds, and so does the stall time-out without a stop; either way the change stays in the
// source's log, and once the row is free the next run delivers it. Through a driver entry with "Threading=3" the
// driver manager holds the cancel until the call is back: the connection's close ends the wait then.
TEST_P(OdbcBrenvaldTest, AChangeWaitingOnARowLockEndsWithAStopOrTheStallTimeOutAndTheNextRunReplays) {
  if (GetParam() == Driver::kSqlite) GTEST_SKIP() << "the SQLite target has no server";
  struct Case {
    const char* name;
    bool stop;
    int stall_timeout;  // the registry's StallTimeout, 0: not set
    bool serialized;    // the target's DSN through the driver's serialized entry
  };
  const Case cases[] = {
      {"stop", true, 0, false}, {"stall time-out", false, 2, false}, {"serialized stop", true, 0, true}};
  // "Within seconds" as a loaded two-core machine under AddressSanitizer allows, and still well before what would
  // end the wait if neither the stop nor the stall time-out did: MariaDB's own lock wait (50 s by default), the
  // default stall time-out (120 s).
  constexpr std::chrono::seconds kPromptly(30);
  // Replicated statements that wait for another transaction's lock (on MariaDB: the UPDATEs in progress in other
  // sessions, since its INNODB_TRX was seen not to list a prepared UPDATE waiting on a row lock).
  const std::string waiting =
      GetParam() == Driver::kPostgres
          ? "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()"
          : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE%' AND ID <> CONNECTION_ID()";
  // The service logs when it waits for the next signal; the test signals a run only then.
  FbSession(cfg_, 3, false).Execute("UPDATE REPL$CONFIG SET LOGTOFILE = 7");
  target_->Execute("INSERT INTO \"ITEMS\" VALUES (1, 'a', 'old', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'old', NULL)");
  src_db_->Execute("DELETE FROM REPL$LOG");
  std::string delivered = "old";  // what the target holds before the case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.serialized)
      FbSession(cfg_, 3, false)
          .Execute("UPDATE REPL$DATABASES SET DBPATH = '" + target_->SerializedDsn() + "' WHERE DBNO = 2");
    src_db_->Execute(std::string("UPDATE ITEMS SET NAME = '") + c.name + "' WHERE K1 = 1");
    auto locker = target_->Connect();
    repl::TODBCStmt hold(*locker);
    hold.Prepare(GetParam() == Driver::kMaria ? "UPDATE `ITEMS` SET `NAME` = 'locker' WHERE `K1` = 1"
                                              : "UPDATE \"ITEMS\" SET \"NAME\" = 'locker' WHERE \"K1\" = 1",
                 "hold");
    hold.Execute("hold");

    char value[16];
    snprintf(value, sizeof value, "%08x", c.stall_timeout);
    WriteFile(dir_.File("hklm.reg"), c.stall_timeout == 0 ? std::string("Windows Registry Editor Version 5.00\n")
                                                          : std::string("Windows Registry Editor Version 5.00\n\n"
                                                                        "[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\"
                                                                        "Kandrel]\n\"StallTimeout\"=dword:") +
                                                                value + "\n");
    WriteFile(dir_.File("repl.log"), "");
    unlink(dir_.File("notify").c_str());
    NotifySocket notify(dir_.File("notify"));
    ASSERT_TRUE(notify.Bound());
    std::map<std::string, std::string> env;
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    for (const auto& [k, v] : target_->Folder().Environment()) options.env[k] = v;
    for (const auto& [k, v] : options.env)
      if (v) env[k] = *v;
    env["NOTIFY_SOCKET"] = dir_.File("notify");
    env["YORVSYNC_START_PARAMETERS"] = "-t=Firebird -c=" + cfg_ + " -u=SYSDBA";
    pid_t pid = SpawnWithEnv({BinaryPath("server/brenvald")}, env);
    ASSERT_GT(pid, 0);
    ChildGuard guard(pid);
    EXPECT_EQ(notify.Next(), "STATUS=Starting");
    ASSERT_EQ(notify.Next(), "READY=1") << ReadFile(dir_.File("repl.log"));
    const auto logged = [&](const char* what) {
      return ReadFile(dir_.File("repl.log")).find(what) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return logged("Next replication at"); }, std::chrono::seconds(60)))
        << ReadFile(dir_.File("repl.log"));
    FbSession(cfg_, 3, false).Execute("EXECUTE PROCEDURE REPL$NOTIFY 2");
    // The change waits on the lock; under the stall time-out it may be cancelled before this sees it wait.
    ASSERT_TRUE(WaitUntil(
        [&] {
          return target_->Rows(waiting) == "1\n" || (c.stall_timeout > 0 && logged("(StallTimeout): it is cancelled"));
        },
        std::chrono::seconds(60)))
        << ReadFile(dir_.File("repl.log"));

    const auto asked = std::chrono::steady_clock::now();
    if (c.stop) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      EXPECT_NE(WaitExit(pid, static_cast<int>(kPromptly.count()) * 1000), -1)
          << "the service did not end\n" << ReadFile(dir_.File("repl.log"));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kPromptly);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return target_->Rows(waiting) == "0\n"; }, kPromptly))
          << ReadFile(dir_.File("repl.log"));
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kPromptly);
      EXPECT_TRUE(logged("(StallTimeout): it is cancelled")) << ReadFile(dir_.File("repl.log"));
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      EXPECT_NE(WaitExit(pid), -1) << ReadFile(dir_.File("repl.log"));
    }
    EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
    // The serialized driver held the cancel back: the close ended the wait.
    EXPECT_EQ(logged("its connection is closed"), c.serialized) << ReadFile(dir_.File("repl.log"));
    hold.FreeHandle();
    locker->RollbackTransaction();
    locker->Disconnect(true);
    EXPECT_EQ(TargetRows(), "1|a|" + delivered + "|<null>\n");

    ProcessResult r = RunServer();
    std::string log = ReadFile(dir_.File("repl.log"));
    EXPECT_EQ(r.exit_status, 0) << r.err << log;
    EXPECT_EQ(TargetRows(), std::string("1|a|") + c.name + "|<null>\n") << log;
    EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << log;
    delivered = c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcBrenvaldTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kMaria),
                         [](const ::testing::TestParamInfo<Driver>& info) {
                           return std::string(DriverName(info.param));
                         });

}  // namespace
