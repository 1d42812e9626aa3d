// The real server program run once headless (`brenvald -a --go`) as a child process over real files: a
// configuration database built by sql/Config.sql with its rows, a source with the capture objects and a target.
// Everything applied ends with exit status 0; a row the target refuses ends with 1 and an error mail to the
// loopback SMTP listener, with the batches committed before it in the target and the rest left in the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/capture_fixture.h"
#include "tests/support/firebird_root.h"
#include "tests/support/smtp_listener.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

struct RunCase {
  const char* name;
  const char* target_table;  // the target's ITEMS
  int commit_count;          // the pair's COMMITCOUNT (0: the whole run is one batch)
  int exit_status;
  bool mail;
  const char* arrived;   // the target's rows afterwards ("K1|K2|NAME|BODY|" lines); nullptr: the source's rows
  const char* log_left;  // rows left in the source log
};

const char kNameNullable[] =
    "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20),"
    " BODY BLOB SUB_TYPE TEXT, PRIMARY KEY (K1, K2))";
const char kNameRequired[] =
    "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20) NOT NULL,"
    " BODY BLOB SUB_TYPE TEXT, PRIMARY KEY (K1, K2))";

// The source's log holds, in order: insert (1,a), insert (1,b), insert (2,a) with a NULL name, update (1,b),
// insert and delete of (3,gone). Rows are re-read from the source, so (1,b) arrives with its updated body.
const RunCase kCases[] = {
    {"everything applies", kNameNullable, 0, 0, false, nullptr, "0"},
    // The target refuses the nameless row: the run reports the error and mails it. The batches committed before
    // it stay; the failed row and everything after it stay in the log for the next run.
    {"a row fails", kNameRequired, 1, 1, true, "1|a|first|body one|\n1|b|second|body two|\n", "4"},
    // In one batch the error rolls back what the batch had written: nothing arrives and the log keeps every row.
    {"a row fails in the only batch", kNameRequired, 0, 1, true, "", "6"},
};

class BrenvaldRunTest : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    // Another process opens the files this one made: the private SuperClassic root makes that possible.
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
  }

  void MakeConfiguration(const SmtpListener& smtp, int commit_count) {
    auto db = CreateConfigurationFile(cfg_, 3);
    RunSqlScript(*db, ConfigScriptPath("Config.sql"));
    const std::string rows[] = {
        "UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") +
            "', LOGTOFILE = 7, MAIL_SYSDBA = 'Y', "
            "ERROR_HOSTNAME = '" +
            smtp.Address() +
            "', ERROR_FROMADDRESS = 'repl@localhost', "
            "ERROR_TOOADDRESS = 'admin@localhost', FPS_TIMEOUT = 0",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, '" +
            src_ + "', 'Source', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (2, '" +
            tgt_ + "', 'Target', 1, 'UTF8', 3, 0, 'SYSDBA')",
        "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'Run', 1, 'SYSDBA', 0)",
        "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', " +
            std::to_string(commit_count) + ", 0)",
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, SEP) "
        "VALUES (1, 2, 1, 'ITEMS', 'ITEMS', 59)",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 0, 'K1', 'K1')",
        "INSERT INTO REPL$KEYFIELDS VALUES (1, 2, 1, 1, 'K2', 'K2')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 0, 'NAME', 'NAME')",
        "INSERT INTO REPL$DATAFIELDS VALUES (1, 2, 1, 1, 'BODY', 'BODY')",
    };
    for (const std::string& sql : rows) ExecuteSql(*db, sql);
  }

  void MakeSourceAndTarget(const char* target_table) {
    src_db_ = std::make_unique<FbSession>(src_, 3, true);
    tgt_db_ = std::make_unique<FbSession>(tgt_, 3, true);
    src_db_->Execute(
        "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20),"
        " BODY BLOB SUB_TYPE TEXT, PRIMARY KEY (K1, K2))");
    tgt_db_->Execute(target_table);
    CreateCaptureObjects(*src_db_);
    CreateCaptureTrigger(*src_db_, {1, 2, 1, "ITEMS", {"K1", "K2"}, ';', "IUD", ""});
  }

  ProcessResult RunServer() {
    ProcessOptions options = ServerProcessOptions(*root_, dir_);
    return RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + cfg_, "-u=SYSDBA"}, options);
  }

  std::string Rows(FbSession& db) {
    std::string text;
    for (const auto& row : db.Query("SELECT K1, K2, NAME, BODY FROM ITEMS ORDER BY K1, K2")) {
      for (const auto& field : row) text += (field ? *field : "<null>") + "|";
      text += "\n";
    }
    return text;
  }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::string cfg_ = dir_.File("config.fdb"), src_ = dir_.File("source.fdb"), tgt_ = dir_.File("target.fdb");
  std::unique_ptr<FbSession> src_db_, tgt_db_;
};

TEST_P(BrenvaldRunTest, ExitStatusAndMailFollowTheRun) {
  const RunCase& c = GetParam();
  SmtpListener smtp;
  MakeConfiguration(smtp, c.commit_count);
  MakeSourceAndTarget(c.target_table);
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first', 'body one')");
  src_db_->Execute("INSERT INTO ITEMS VALUES (1, 'b', 'second', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (2, 'a', NULL, 'nameless')");
  src_db_->Execute("UPDATE ITEMS SET BODY = 'body two' WHERE K1 = 1 AND K2 = 'b'");
  src_db_->Execute("INSERT INTO ITEMS VALUES (3, 'gone', 'deleted', NULL)");
  src_db_->Execute("DELETE FROM ITEMS WHERE K1 = 3");

  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err << "\n" << log;
  // Run from a script, a failed run says why on standard error: the error lines it logged, as logged.
  if (c.exit_status == 0) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find("Error (id \"TFIBS::STN\")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Attempt to assign NULL to non-nullable field NAME"), std::string::npos) << r.err;
    size_t from = 0;
    for (size_t end; (end = r.err.find('\n', from)) != std::string::npos; from = end + 1)
      EXPECT_NE(log.find(r.err.substr(from, end - from + 1)), std::string::npos) << r.err << "\n" << log;
  }

  EXPECT_EQ(Rows(*tgt_db_), c.arrived ? std::string(c.arrived) : Rows(*src_db_)) << log;
  EXPECT_EQ(src_db_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), c.log_left) << log;
  if (c.mail) {
    ASSERT_TRUE(smtp.WaitForSessions(1)) << log;
    SmtpSession mail = smtp.Sessions()[0];
    EXPECT_TRUE(mail.message_complete);
    bool to_admin = false;
    for (const std::string& line : mail.commands)
      if (line.find("RCPT TO:") == 0 && line.find("admin@localhost") != std::string::npos) to_admin = true;
    EXPECT_TRUE(to_admin) << mail.raw;
  } else {
    EXPECT_TRUE(smtp.Sessions().empty());
  }
}

// Values are the applications' data: a line feed and an escape code in them are shown in the log's line, and
// neither start a line of their own nor reach the terminal that shows the log; neither in a row's description
// (its key) nor in the server's message that quotes a value its unique index refused.
TEST_F(BrenvaldRunTest, ValuesWithALineFeedAndAnEscapeCodeStayOnTheirLogLines) {
  SmtpListener smtp;
  MakeConfiguration(smtp, 0);
  MakeSourceAndTarget(kNameNullable);
  tgt_db_->Execute("CREATE UNIQUE INDEX ITEMS_NAME ON ITEMS (NAME)");
  tgt_db_->Execute("INSERT INTO ITEMS VALUES (8, 'z', 'v' || ASCII_CHAR(10) || 'FAKE2', NULL)");
  src_db_->Execute("INSERT INTO ITEMS VALUES (7, 'n' || ASCII_CHAR(10) || 'FAKE' || ASCII_CHAR(27) || '[', "
                   "'v' || ASCII_CHAR(10) || 'FAKE2', NULL)");

  ProcessResult r = RunServer();
  std::string log = ReadFile(dir_.File("repl.log"));
  ASSERT_FALSE(r.timed_out) << log;
  EXPECT_EQ(r.exit_status, 1) << r.err << "\n" << log;
  EXPECT_NE(log.find("Insert into ITEMS 7*n\\x0aFAKE\\x1b["), std::string::npos) << log;
  EXPECT_NE(log.find("Problematic key value is (\"NAME\" = 'v\\x0aFAKE2')"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nFAKE"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrenvaldRunTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
