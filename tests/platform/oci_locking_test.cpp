// Two sessions of the stand-in client on one user's tables: a reader is never blocked and never sees the other
// session's uncommitted rows; a writer of a row that another session changed waits for that session's end and then
// builds on the committed value, or fails with ORA-00054 once the lock wait is over, leaving both sessions usable.
// OCIBreak from another thread ends such a wait at once.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

class OciLocking : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    a_ = Scott();
    Run(a_, "CREATE TABLE T (ID NUMBER(10) PRIMARY KEY, V NUMBER)");
    Run(a_, "INSERT INTO T VALUES (1, 0)");
    Run(a_, "COMMIT");
  }
  // A second session as SCOTT on an environment of its own made for threads; its own error handle.
  struct Other {
    OCIEnv* env = nullptr;
    OCIError* err = nullptr;
    OCISvcCtx* svc = nullptr;
  };
  Other Logon(const std::string& user = "SCOTT", const std::string& password = "tiger") {
    Other o;
    EXPECT_EQ(L().OCIEnvNlsCreate(&o.env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                  YORV_OCI_CSID_AL32UTF8, YORV_OCI_CSID_AL32UTF8),
              OCI_SUCCESS);
    EXPECT_EQ(L().OCIHandleAlloc(o.env, reinterpret_cast<void**>(&o.err), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
    std::string folder = Folder();
    EXPECT_EQ(L().OCILogon2(o.env, o.err, &o.svc, reinterpret_cast<const OraText*>(user.c_str()),
                            static_cast<ub4>(user.size()), reinterpret_cast<const OraText*>(password.c_str()),
                            static_cast<ub4>(password.size()), reinterpret_cast<const OraText*>(folder.c_str()),
                            static_cast<ub4>(folder.size()), OCI_DEFAULT),
              OCI_SUCCESS);
    others_.push_back(o);
    return o;
  }
  void TearDown() override {
    for (Other& o : others_) {
      if (o.svc != nullptr) L().OCILogoff(o.svc, o.err);
      L().OCIHandleFree(o.env, OCI_HTYPE_ENV);
    }
    OciServerTest::TearDown();
  }
  // Runs one statement in the other session: the OCI code; the error text and the row count in the out values.
  static sword Do(const Other& o, const std::string& sql, std::string* error = nullptr, ub4* rows = nullptr) {
    OCIStmt* st = nullptr;
    L().OCIHandleAlloc(o.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    L().OCIStmtPrepare(st, o.err, reinterpret_cast<const OraText*>(sql.c_str()), static_cast<ub4>(sql.size()),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
    sword rc = L().OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    if (rc != OCI_SUCCESS && error != nullptr) {
      OraText buf[512];
      sb4 code = 0;
      L().OCIErrorGet(o.err, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR);
      *error = reinterpret_cast<char*>(buf);
      while (!error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
    }
    if (rows != nullptr) L().OCIAttrGet(st, OCI_HTYPE_STMT, rows, nullptr, OCI_ATTR_ROW_COUNT, o.err);
    L().OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
  }
  // One number of a query in the other session, as text.
  static std::string Read(const Other& o, const std::string& sql) {
    OCIStmt* st = nullptr;
    L().OCIHandleAlloc(o.env, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr);
    L().OCIStmtPrepare(st, o.err, reinterpret_cast<const OraText*>(sql.c_str()), static_cast<ub4>(sql.size()),
                       OCI_NTV_SYNTAX, OCI_DEFAULT);
    char buf[64] = {};
    sb2 ind = 0;
    OCIDefine* d = nullptr;
    L().OCIDefineByPos(st, &d, o.err, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr, OCI_DEFAULT);
    sword rc = L().OCIStmtExecute(o.svc, st, o.err, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    L().OCIHandleFree(st, OCI_HTYPE_STMT);
    if (rc != OCI_SUCCESS) return "<error>";
    return ind == -1 ? "<NULL>" : buf;
  }
  Connection a_;
  std::vector<Other> others_;
};

TEST_F(OciLocking, AReaderIsNeverBlockedAndNeverSeesUncommittedRows) {
  Other b = Logon();
  Run(a_, "UPDATE T SET V = 1 WHERE ID = 1");
  Run(a_, "INSERT INTO T VALUES (2, 5)");
  EXPECT_EQ(Read(b, "SELECT V FROM T WHERE ID = 1"), "0");
  EXPECT_EQ(Read(b, "SELECT count(*) FROM T"), "1");
  EXPECT_EQ(Value(a_, "SELECT count(*) FROM T"), "2") << "a session sees its own changes";
  Run(a_, "COMMIT");
  EXPECT_EQ(Read(b, "SELECT V FROM T WHERE ID = 1"), "1");
  EXPECT_EQ(Read(b, "SELECT count(*) FROM T"), "2");
}

TEST_F(OciLocking, AWriterOfALockedRowWaitsAndThenBuildsOnTheCommittedValue) {
  Other b = Logon();
  Run(a_, "UPDATE T SET V = V + 1 WHERE ID = 1");
  sword rc = OCI_ERROR;
  ub4 rows = 0;
  std::string error;
  std::thread writer([&] {
    rc = Do(b, "UPDATE T SET V = V + 10 WHERE ID = 1", &error, &rows);
    if (rc == OCI_SUCCESS) rc = L().OCITransCommit(b.svc, b.err, OCI_DEFAULT);
  });
  Run(a_, "COMMIT");
  writer.join();
  ASSERT_EQ(rc, OCI_SUCCESS) << error;
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(Value(a_, "SELECT V FROM T WHERE ID = 1"), "11") << "neither change is lost";
}

// Oracle's DML waits for a row lock held by another transaction until that transaction commits or rolls back,
// without a time limit of its own (only NOWAIT or WAIT n in SELECT ... FOR UPDATE and DDL_LOCK_TIMEOUT set one).
// The holder here keeps its lock for longer than the 30 seconds that once ended the stand-in's wait.
TEST_F(OciLocking, WithoutALockWaitSetAWriterWaitsForTheHolderHoweverLongItTakes) {
  testsupport::ScopedEnv wait("YORVMIRROR_OCI_LOCK_WAIT_MS", std::nullopt);
  Other b = Logon();
  Run(a_, "UPDATE T SET V = V + 1 WHERE ID = 1");
  std::atomic<bool> done{false};
  sword rc = OCI_ERROR;
  std::string error;
  std::thread writer([&] {
    rc = Do(b, "UPDATE T SET V = V + 10 WHERE ID = 1", &error);
    if (rc == OCI_SUCCESS) rc = L().OCITransCommit(b.svc, b.err, OCI_DEFAULT);
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(31);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the writer gave up while the row was still locked: " << error;
  Run(a_, "COMMIT");
  writer.join();
  ASSERT_EQ(rc, OCI_SUCCESS) << error;
  EXPECT_EQ(Value(a_, "SELECT V FROM T WHERE ID = 1"), "11");
}

TEST_F(OciLocking, AWriteWaitingLongerThanTheLockWaitFailsAndBothSessionsCarryOn) {
  testsupport::ScopedEnv wait("YORVMIRROR_OCI_LOCK_WAIT_MS", "100");
  Run(a_, "CREATE USER HR IDENTIFIED BY pw");
  Run(a_, "GRANT SELECT, UPDATE ON T TO HR");
  Other b = Logon("HR", "pw");
  Run(a_, "DELETE FROM T WHERE ID = 1");
  std::string error;
  EXPECT_EQ(Do(b, "UPDATE SCOTT.T SET V = 7 WHERE ID = 1", &error), OCI_ERROR);
  EXPECT_EQ(error, "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired");
  EXPECT_EQ(Do(b, "CREATE TABLE H (ID NUMBER PRIMARY KEY)", &error), OCI_SUCCESS) << error;
  EXPECT_EQ(Do(b, "INSERT INTO H VALUES (1)", &error), OCI_SUCCESS) << "another user's tables are not locked: " << error;
  EXPECT_EQ(Read(b, "SELECT count(*) FROM SCOTT.T"), "1") << "the delete is not committed";
  ASSERT_EQ(L().OCITransRollback(b.svc, b.err, OCI_DEFAULT), OCI_SUCCESS);

  Run(a_, "ROLLBACK");
  ub4 rows = 0;
  EXPECT_EQ(Do(b, "UPDATE SCOTT.T SET V = 7 WHERE ID = 1", &error, &rows), OCI_SUCCESS) << error;
  EXPECT_EQ(rows, 1u);
  ASSERT_EQ(L().OCITransCommit(b.svc, b.err, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(Value(a_, "SELECT V FROM T WHERE ID = 1"), "7");
}

// OCIBreak (OCI Programmer's Guide, "OCIBreak()"): an immediate, asynchronous abort of the call running on that
// service context or server, from another thread. The aborted call fails with ORA-01013 (the text third-party
// drivers document); the statement changes nothing, and the session goes on: it rolls back, and once the holder
// ends, the same write goes through. A break with no call running changes nothing (breaks stop once the writer
// has ended, so a late one would have to spoil the rollback or the next write to show).
TEST_F(OciLocking, OCIBreakEndsAWriteWaitingForALockedRowWithORA01013AndTheSessionCarriesOn) {
  testsupport::ScopedEnv wait("YORVMIRROR_OCI_LOCK_WAIT_MS", std::nullopt);  // the write would wait for ever
  struct Case {
    const char* name;
    bool through_server;  // the break names the session's server handle instead of its service context
  };
  const Case cases[] = {{"service context", false}, {"server handle", true}};
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Other b = Logon();
    void* target = b.svc;
    if (c.through_server) {
      ASSERT_EQ(L().OCIAttrGet(b.svc, OCI_HTYPE_SVCCTX, &target, nullptr, OCI_ATTR_SERVER, b.err), OCI_SUCCESS);
    }
    OCIError* break_err = nullptr;
    ASSERT_EQ(L().OCIHandleAlloc(b.env, reinterpret_cast<void**>(&break_err), OCI_HTYPE_ERROR, 0, nullptr),
              OCI_SUCCESS);
    Run(a_, "UPDATE T SET V = V + 1 WHERE ID = 1");
    ++expected;
    std::atomic<bool> done{false};
    sword rc = OCI_SUCCESS;
    std::string error;
    std::thread writer([&] {
      rc = Do(b, "UPDATE T SET V = V + 10 WHERE ID = 1", &error);
      done = true;
    });
    // The writer's wait cannot be seen from here: break until its call ends. A break before the call has started
    // changes nothing, so the breaks go on for as long as a loaded machine may take to start it; a break that
    // does not end the wait leaves it waiting for ever.
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
      EXPECT_EQ(L().OCIBreak(target, break_err), OCI_SUCCESS);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool ended = done;
    if (!ended) Run(a_, "ROLLBACK");  // lets the writer go, so that the test ends
    writer.join();
    ASSERT_TRUE(ended) << "the write still waited 30 seconds after the first break";
    EXPECT_EQ(rc, OCI_ERROR);
    EXPECT_EQ(error, "ORA-01013: user requested cancel of current operation");
    EXPECT_EQ(L().OCIReset(target, break_err), OCI_SUCCESS);
    EXPECT_EQ(L().OCITransRollback(b.svc, b.err, OCI_DEFAULT), OCI_SUCCESS);
    EXPECT_EQ(Read(b, "SELECT V FROM T WHERE ID = 1"), std::to_string(expected - 1)) << "the holder's change is not seen";

    Run(a_, "COMMIT");
    ub4 rows = 0;
    EXPECT_EQ(Do(b, "UPDATE T SET V = V + 10 WHERE ID = 1", &error, &rows), OCI_SUCCESS) << error;
    EXPECT_EQ(rows, 1u);
    ASSERT_EQ(L().OCITransCommit(b.svc, b.err, OCI_DEFAULT), OCI_SUCCESS);
    expected += 10;
    EXPECT_EQ(Value(a_, "SELECT V FROM T WHERE ID = 1"), std::to_string(expected))
        << "the broken write changed nothing, the holder's and the second write both count";
    L().OCIHandleFree(break_err, OCI_HTYPE_ERROR);
  }
}

}  // namespace
