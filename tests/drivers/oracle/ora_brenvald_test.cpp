// The real server program (`brenvald -a --go`) with an Oracle database on either side: a configuration database
// built by sql/Config.sql, an embedded Firebird database on the other side, the stand-in Oracle client named by
// YORVMIRROR_OCI. What the user sees: the exit status, the target's rows, the log rows left in the source, the
// changes parked in its manual log, the log file's messages. The service (NOTIFY_SOCKET set to a socket of the
// test's own) stops, or its stall time-out ends a call, while a write waits for a row an application holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/notify_socket.h"
#include "tests/support/ora_server.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Text(const std::optional<std::string>& v) { return v ? *v : "<null>"; }

class OraBrenvaldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    ASSERT_TRUE(OraServer::BindClient());
    ora_ = std::make_unique<OraServer>(dir_.File("ora"));
    fb_ = std::make_unique<FbSession>(dir_.File("fb.fdb"), 3, true);
  }

  // The configuration: database 1 the source, 2 the target, one pair with the ITEMS table and one sequence.
  // `ora_user` is the Oracle side's user, the owner of its tables (SCOTT) or another user.
  void MakeConfiguration(bool oracle_source, const std::string& ora_user = "SCOTT",
                         const std::string& ora_password = "tiger", int log_level = 4) {
    auto db = CreateConfigurationFile(cfg_, 3);
    RunSqlScript(*db, ConfigScriptPath("Config.sql"));
    const std::string pw = Quoted(repl::ScramblePassword("tiger"));
    const std::string fb_row = "'" + fb_->Path() + "', 'Firebird', 1, 'UTF8', 3, 0, 'SYSDBA', NULL";
    const std::string ora_row = "'" + ora_->Folder() + "', 'Oracle', 1, 'AL32UTF8', 1, 0, " + Quoted(ora_user) +
                                ", " + Quoted(repl::ScramblePassword(ora_password));
    const std::string cols = "(DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER, "
                             "ADMINPASSWORD)";
    const std::string source_user = oracle_source ? "'SCOTT', " + pw : "'SYSDBA', NULL";
    const std::string target_user =
        oracle_source ? "'SYSDBA', NULL" : Quoted(ora_user) + ", " + Quoted(repl::ScramblePassword(ora_password));
    const std::string source_schema = oracle_source ? "'SCOTT'" : "NULL";
    const std::string target_schema = oracle_source ? "NULL" : "'SCOTT'";
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") + "', LOGTOFILE = " +
            std::to_string(log_level),
        "INSERT INTO REPL$DATABASES " + cols + " VALUES (1, " + (oracle_source ? ora_row : fb_row) + ")",
        "INSERT INTO REPL$DATABASES " + cols + " VALUES (2, " + (oracle_source ? fb_row : ora_row) + ")",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, PSWORD, SORT_KEY) VALUES (1, 'Run', 1, " +
            source_user + ", 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, PSWORD, COMMITCOUNT, SORT_KEY) VALUES (1, 2, " +
            target_user + ", 2, 0)",
        // FK behaviour 1: a row the target refuses for a key goes to the manual log as a conflict.
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONSCHEMA, RELATIONNAME, TARGETSCHEMA, "
        "TARGETNAME, SEP, FKBEHAVIOR) VALUES (1, 2, 1, " +
            source_schema + ", 'ITEMS', " + target_schema + ", 'ITEMS', 59, 1)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'ID', 'ID')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 1, 'BODY', 'BODY')",
        "INSERT INTO REPL$SEQUENCES VALUES (1, 1, 2, " + std::string(oracle_source ? "'SCOTT'" : "''") +
            ", 'S_ITEMS', " + std::string(oracle_source ? "''" : "'SCOTT'") + ", 'S_ITEMS')",
    };
    for (const std::string& sql : rows) {
      try {
        ExecuteSql(*db, sql);
      } catch (const repl::ReplException& e) {
        FAIL() << sql << ": " << e.Message();
      }
    }
  }

  ProcessResult RunServer() {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    options.env["YORVMIRROR_OCI"] = BinaryPath("platform/oci/libclntsh.so");
    return RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_, "-u=SYSDBA"}, options);
  }
  std::string Log() { return ReadFile(dir_.File("repl.log")); }

  // The service as the service manager starts it, with the configuration of MakeConfiguration.
  pid_t StartService() {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : ServerProcessOptions(*root_, dir_).env)
      if (value) env[name] = *value;
    env["YORVMIRROR_OCI"] = BinaryPath("platform/oci/libclntsh.so");
    env["NOTIFY_SOCKET"] = dir_.File("notify");
    env["YORVSYNC_START_PARAMETERS"] = "-t=Firebird -c=" + cfg_ + " -u=SYSDBA";
    env["TERM"] = "dumb";
    return SpawnWithEnv({BinaryPath("server/brenvald")}, env);
  }
  // Waits (at most timeout) until the log holds `what` at least `times` times.
  bool WaitForLog(const std::string& what, size_t times, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string log = Log();
      size_t n = 0;
      for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++n;
      if (n >= times) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string OracleRows() {
    std::string text;
    for (const auto& row : ora_->Query("SELECT ID, NAME, BODY FROM ITEMS ORDER BY ID"))
      text += Text(row[0]) + "|" + Text(row[1]) + "|" + Text(row[2]) + "\n";
    return text;
  }
  std::string FirebirdRows() {
    std::string text;
    for (const auto& row : fb_->Query("SELECT ID, NAME, BODY FROM ITEMS ORDER BY ID"))
      text += Text(row[0]) + "|" + Text(row[1]) + "|" + Text(row[2]) + "\n";
    return text;
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb");
  std::unique_ptr<OraServer> ora_;
  std::unique_ptr<FbSession> fb_;
};

TEST_F(OraBrenvaldTest, FirebirdSourceIntoAnOracleTarget) {
  fb_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BODY BLOB SUB_TYPE TEXT)");
  CreateCaptureObjects(*fb_);
  CreateCaptureTrigger(*fb_, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});
  fb_->Execute("CREATE SEQUENCE S_ITEMS");
  fb_->Execute("ALTER SEQUENCE S_ITEMS RESTART WITH 300");
  ora_->Execute("CREATE TABLE KINDS (NAME VARCHAR2(20) PRIMARY KEY)");
  ora_->Execute("INSERT INTO KINDS VALUES ('one')");
  ora_->Execute("INSERT INTO KINDS VALUES ('two')");
  ora_->Execute(
      "CREATE TABLE ITEMS (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20) CONSTRAINT FK_KIND REFERENCES KINDS(NAME),"
      " BODY CLOB)");
  ora_->Execute("CREATE SEQUENCE SCOTT.S_ITEMS START WITH 1 NOCACHE");
  ora_->Execute("INSERT INTO ITEMS VALUES (5, 'two', 'the target''s own')");
  MakeConfiguration(false);
  const std::string long_body(20000, 'L');  // a long text, within the length of one Firebird statement
  fb_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 'body one')");
  fb_->Execute("INSERT INTO ITEMS VALUES (2, 'two', '" + long_body + "')");
  fb_->Execute("INSERT INTO ITEMS VALUES (3, 'unknown kind', NULL)");  // refused by the target's foreign key
  fb_->Execute("INSERT INTO ITEMS VALUES (5, 'one', 'the source''s')");  // meets the target's row
  fb_->Execute("INSERT INTO ITEMS VALUES (6, 'one', NULL)");
  fb_->Execute("DELETE FROM ITEMS WHERE ID = 6");

  ProcessResult r = RunServer();
  ASSERT_FALSE(r.timed_out) << Log();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << Log();
  EXPECT_EQ(OracleRows(), "1|one|body one\n2|two|" + long_body + "\n5|one|the source's\n")
      << Log();
  EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << Log();
  auto parked = fb_->Query("SELECT REPTYPE, NEWKEY, ERROR_CODE FROM REPL$MANUAL_LOG");
  ASSERT_EQ(parked.size(), 1u) << Log();
  EXPECT_EQ(Text(parked[0][0]) + "|" + Text(parked[0][1]) + "|" + Text(parked[0][2]), "I|3|8");
  const long long last = std::stoll(ora_->QueryText("SELECT last_number FROM sequences WHERE name='S_ITEMS'", "catalog"));
  EXPECT_GE(last, 300);
  EXPECT_LE(last, 301);

  // The Oracle server is down for a run: the run says so and leaves the log; the next run catches up.
  fb_->Execute("UPDATE ITEMS SET NAME = 'two' WHERE ID = 1");
  ora_->SwitchOff();
  r = RunServer();
  ora_->SwitchOn();
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_status, 0) << Log();
  EXPECT_NE(Log().find("happen during attempt to connect to Oracle database Oracle"), std::string::npos) << Log();
  EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1");
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << Log();
  EXPECT_EQ(ora_->QueryText("SELECT NAME FROM ITEMS WHERE ID = 1"), "two");
  EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
  EXPECT_EQ(Log().find("tiger"), std::string::npos);
}

// A target user that owns nothing in the target replicates with the object privileges drivers/oracle/README.md
// names: SELECT, INSERT, UPDATE and DELETE on the table, SELECT and ALTER on the sequence, which a value far ahead
// moves by a widened increment. Granted SELECT alone on the sequence, the run stops there with an error that
// names the sequence and the grant it needs; once granted, the next run goes on.
TEST_F(OraBrenvaldTest, AnotherUsersTargetReplicatesWithTheObjectPrivileges) {
  fb_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BODY BLOB SUB_TYPE TEXT)");
  CreateCaptureObjects(*fb_);
  CreateCaptureTrigger(*fb_, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});
  fb_->Execute("CREATE SEQUENCE S_ITEMS");
  fb_->Execute("ALTER SEQUENCE S_ITEMS RESTART WITH 1000000");
  ora_->Execute("CREATE TABLE ITEMS (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20), BODY CLOB)");
  ora_->Execute("CREATE SEQUENCE S_ITEMS START WITH 1 NOCACHE");
  ora_->Execute("INSERT INTO ITEMS VALUES (2, 'target', NULL)");
  ora_->Execute("CREATE USER CLERK IDENTIFIED BY clerkpw");
  ora_->Execute("GRANT SELECT, INSERT, UPDATE, DELETE ON ITEMS TO CLERK");
  ora_->Execute("GRANT SELECT ON S_ITEMS TO CLERK");
  MakeConfiguration(false, "CLERK", "clerkpw");
  fb_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 'body one')");
  fb_->Execute("INSERT INTO ITEMS VALUES (2, 'two', NULL)");  // meets the target's row
  fb_->Execute("INSERT INTO ITEMS VALUES (3, 'three', NULL)");
  fb_->Execute("UPDATE ITEMS SET NAME = 'ONE' WHERE ID = 1");
  fb_->Execute("DELETE FROM ITEMS WHERE ID = 3");

  ProcessResult r = RunServer();
  ASSERT_FALSE(r.timed_out) << Log();
  EXPECT_NE(r.exit_status, 0) << Log();
  const std::string log = Log();
  const size_t at = log.find("Sequence SCOTT.S_ITEMS in target database Oracle cannot be moved up to ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(" by user CLERK: it needs the ALTER privilege on it (GRANT ALTER ON SCOTT.S_ITEMS TO CLERK)",
                     at),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ORA-01031: insufficient privileges", at), std::string::npos) << log;

  ora_->Execute("GRANT ALTER ON S_ITEMS TO CLERK");
  r = RunServer();
  ASSERT_FALSE(r.timed_out) << Log();
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << Log();
  EXPECT_EQ(OracleRows(), "1|ONE|body one\n2|two|<null>\n") << Log();
  EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << Log();
  EXPECT_GE(std::stoll(ora_->QueryText("SELECT last_number FROM sequences WHERE name='S_ITEMS'", "catalog")), 1000000)
      << Log();
  EXPECT_EQ(ora_->QueryText("SELECT increment_by FROM sequences WHERE name='S_ITEMS'", "catalog"), "1")
      << "the increment is put back";
}

TEST_F(OraBrenvaldTest, OracleSourceIntoAFirebirdTarget) {
  fb_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BODY BLOB SUB_TYPE TEXT)");
  fb_->Execute("CREATE SEQUENCE S_ITEMS");
  fb_->Execute("INSERT INTO ITEMS VALUES (5, 'target', NULL)");
  ora_->Execute(
      "CREATE TABLE REPL$LOG (REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,SEQNO NUMBER "
      "NOT NULL,REPTYPE CHAR(1 BYTE),OLDKEY VARCHAR2(4000 BYTE),NEWKEY VARCHAR2(4000 BYTE),SEP CHAR(1 BYTE),"
      "FORCECOUNT NUMBER DEFAULT 0,CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  ora_->Execute(
      "CREATE TABLE REPL$MANUAL_LOG (REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,"
      "SEQNO NUMBER NOT NULL,REPTYPE CHAR(1 BYTE),OLDKEY VARCHAR2(4000 BYTE),NEWKEY VARCHAR2(4000 BYTE),SEP CHAR(1 "
      "BYTE),FORCECOUNT INTEGER DEFAULT 0,ERROR_CODE NUMBER,ERROR_MSG VARCHAR2(256 BYTE),CONSTRAINT "
      "REPL$MANUAL_LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  ora_->Execute("CREATE TABLE ITEMS (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20), BODY CLOB)");
  ora_->Execute("CREATE SEQUENCE SCOTT.S_ITEMS START WITH 42 NOCACHE");
  for (const char* op : {"I", "U", "D"}) {
    const std::string o = op;
    const std::string old_key = o == "I" ? "NULL" : "OLD.ID";
    const std::string new_key = o == "D" ? "NULL" : "NEW.ID";
    const std::string when = o == "I" ? "INSERT" : o == "U" ? "UPDATE" : "DELETE";
    ora_->Execute("CREATE TRIGGER REPL$1_2_1_" + o + " AFTER " + when +
                  " ON ITEMS BEGIN INSERT INTO REPL$LOG (REPLNO,SUBDBNO,RELATIONNO,SEQNO,REPTYPE,OLDKEY,NEWKEY,SEP) "
                  "VALUES (1, 2, 1, (SELECT COALESCE(MAX(SEQNO), 0) + 1 FROM REPL$LOG), '" + o + "', " + old_key +
                  ", " + new_key + ", ';'); END");
  }
  MakeConfiguration(true);
  ora_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 'body one')");
  ora_->Execute("INSERT INTO ITEMS VALUES (2, 'two', NULL)");
  ora_->Execute("UPDATE ITEMS SET NAME = 'TWO', BODY = '" + std::string(70000, 'x') + "' WHERE ID = 2");
  ora_->Execute("INSERT INTO ITEMS VALUES (3, 'three', NULL)");
  ora_->Execute("DELETE FROM ITEMS WHERE ID = 3");
  ora_->Execute("INSERT INTO ITEMS VALUES (5, 'source', NULL)");  // meets the target's row: master-slave updates it

  ProcessResult r = RunServer();
  ASSERT_FALSE(r.timed_out) << Log();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << Log();
  EXPECT_EQ(FirebirdRows(), "1|one|body one\n2|TWO|" + std::string(70000, 'x') + "\n5|source|<null>\n") << Log();
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << Log();
  EXPECT_EQ(ora_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << Log();
  EXPECT_EQ(fb_->QueryText("SELECT GEN_ID(S_ITEMS, 0) FROM RDB$DATABASE"), "42") << Log();

  // A second run with nothing new changes nothing.
  r = RunServer();
  EXPECT_EQ(r.exit_status, 0) << Log();
  EXPECT_EQ(FirebirdRows(), "1|one|body one\n2|TWO|" + std::string(70000, 'x') + "\n5|source|<null>\n");
}

// An application holds a row of the Oracle target in an open transaction, and a run's write of that row waits for
// it (Oracle's DML waits without a limit). A stop ends the service within seconds, and so does the stall time-out
// without a stop (the service then waits for its next run); either way the change stays in the source's log,
// and once the application lets the row go the next run delivers it.
TEST_F(OraBrenvaldTest, AWriteWaitingForAnApplicationsRowLockEndsWithAStopOrTheStallTimeOutAndTheNextRunReplays) {
  fb_->Execute("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BODY BLOB SUB_TYPE TEXT)");
  fb_->Execute("INSERT INTO ITEMS VALUES (1, 'one', NULL)");
  CreateCaptureObjects(*fb_);
  CreateCaptureTrigger(*fb_, {1, 2, 1, "ITEMS", {"ID"}, ';', "IUD", ""});
  fb_->Execute("CREATE SEQUENCE S_ITEMS");
  ora_->Execute("CREATE TABLE ITEMS (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20), BODY CLOB)");
  ora_->Execute("CREATE SEQUENCE SCOTT.S_ITEMS START WITH 1 NOCACHE");
  ora_->Execute("INSERT INTO ITEMS VALUES (1, 'one', NULL)");
  MakeConfiguration(false, "SCOTT", "tiger", 7);  // level 7 shows when the write starts
  // "Within seconds" as a loaded two-core machine under AddressSanitizer allows, and still well before the
  // default stall time-out (120 s) that would end the write if neither the stop nor the shorter time-out did.
  constexpr std::chrono::seconds kBeforeTheDefaultStall(60);

  struct Case {
    const char* name;  // also the value the change writes
    int stall_timeout;  // the registry's StallTimeout in seconds, 0: not set (the default, far beyond the test)
  };
  const Case cases[] = {{"stop", 0}, {"stall", 2}};
  const repl::OraEnvironment& ora = repl::InitOraEnvironment("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fb_->Execute(std::string("UPDATE ITEMS SET NAME = '") + c.name + "' WHERE ID = 1");
    std::string registry = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Quillmarsh\\Kandrel]\n";
    if (c.stall_timeout > 0) registry += "\"StallTimeout\"=dword:0000000" + std::to_string(c.stall_timeout) + "\n";
    WriteFile(dir_.File("hklm.reg"), registry);
    WriteFile(dir_.File("repl.log"), "");
    // The application's open transaction on the row.
    repl::ExecuteSQL(ora.Env, ora.Error, ora_->Service(), "UPDATE ITEMS SET NAME = 'held' WHERE ID = 1", false);

    unlink(dir_.File("notify").c_str());
    NotifySocket notify(dir_.File("notify"));
    ASSERT_TRUE(notify.Bound());
    const pid_t pid = StartService();
    ASSERT_GT(pid, 0);
    ChildGuard guard(pid);
    EXPECT_EQ(notify.Next(), "STATUS=Starting");
    ASSERT_EQ(notify.Next(), "READY=1") << Log();
    FbSession(cfg_, 3, false).Execute("EXECUTE PROCEDURE REPL$NOTIFY 2");
    ASSERT_TRUE(WaitForLog("TOraDML - Execute", 1)) << Log();
    const auto asked = std::chrono::steady_clock::now();
    int status = -1;
    if (c.stall_timeout == 0) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      status = WaitExit(pid, static_cast<int>(kBeforeTheDefaultStall.count()) * 1000);
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kBeforeTheDefaultStall);
    } else {
      EXPECT_TRUE(WaitForLog("(StallTimeout): it is cancelled", 1, kBeforeTheDefaultStall)) << Log();
      // The run ends on its own and the service waits for the next one.
      EXPECT_TRUE(WaitForLog("Next replication at", 2, kBeforeTheDefaultStall)) << Log();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, kBeforeTheDefaultStall);
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      status = WaitExit(pid);
    }
    const std::string log = Log();
    EXPECT_NE(status, -1) << "the service did not end\n" << log;
    EXPECT_EQ(status, 1) << log;  // the run failed: the stop reports it
    EXPECT_NE(log.find("ORA-01013: user requested cancel of current operation"), std::string::npos) << log;
    EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "1") << log;

    ASSERT_EQ(repl::Oci().OCITransRollback(ora_->Service(), ora.Error, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(ora_->QueryText("SELECT NAME FROM ITEMS WHERE ID = 1"), c.stall_timeout == 0 ? "one" : "stop");
    ProcessResult again = RunServer();
    EXPECT_EQ(again.exit_status, 0) << again.err << Log();
    EXPECT_EQ(ora_->QueryText("SELECT NAME FROM ITEMS WHERE ID = 1"), c.name) << Log();
    EXPECT_EQ(fb_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0") << Log();
  }
}

}  // namespace
