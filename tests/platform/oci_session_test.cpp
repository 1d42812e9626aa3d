// The stand-in client's servers, sessions, transactions and the server-up switch, through the call interface.
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

class OciSession : public OciServerTest {};

TEST_F(OciSession, FirstUserComesFromTheSettingAndPasswordsAreChecked) {
  Connection c;
  ASSERT_EQ(Connect(&c, "scott", "tiger"), OCI_SUCCESS) << ConnectError();
  ub4 status = 0;
  EXPECT_EQ(L().OCIAttrGet(c.srv, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, err_), OCI_SUCCESS);
  EXPECT_EQ(status, static_cast<ub4>(OCI_SERVER_NORMAL));
  EXPECT_EQ(L().OCIPing(c.svc, err_, OCI_DEFAULT), OCI_SUCCESS);
  OraText version[200];
  EXPECT_EQ(L().OCIServerVersion(c.svc, err_, version, sizeof version, OCI_HTYPE_SVCCTX), OCI_SUCCESS);
  Run(c, "CREATE USER ops IDENTIFIED BY secret");
  Run(c, "GRANT CONNECT, RESOURCE TO ops");
  Disconnect(c);

  struct Case {
    const char* user;
    const char* password;
    sword rc;
    const char* error;
  } cases[] = {
      {"SCOTT", "wrong", OCI_ERROR, "ORA-01017: invalid username/password; logon denied"},
      {"NOBODY", "tiger", OCI_ERROR, "ORA-01017: invalid username/password; logon denied"},
      {"OPS", "secret", OCI_SUCCESS, ""},
      {"ops", "Secret", OCI_ERROR, "ORA-01017: invalid username/password; logon denied"},
  };
  for (const Case& k : cases) {
    Connection x;
    EXPECT_EQ(Connect(&x, k.user, k.password), k.rc) << k.user;
    if (k.rc != OCI_SUCCESS) {
      EXPECT_EQ(ConnectError(), k.error) << k.user;
    } else {
      Disconnect(x);
    }
  }
  // The password is never kept in clear in the server folder.
  EXPECT_EQ(testsupport::ReadFile(Folder() + "/catalog.sqlite").find("secret"), std::string::npos);
}

TEST_F(OciSession, NewFolderWithoutTheSettingHasNoUser) {
  first_user_.reset();
  testsupport::ScopedEnv none("YORVMIRROR_OCI_FIRST_USER", std::nullopt);
  Connection c;
  EXPECT_EQ(Connect(&c, "SCOTT", "tiger"), OCI_ERROR);
  EXPECT_EQ(ConnectError(), "ORA-01017: invalid username/password; logon denied");
  EXPECT_EQ(Connect(&c, "SCOTT", "tiger", Folder() + "/missing"), OCI_ERROR);
  EXPECT_EQ(ConnectError(), "ORA-12154: TNS:could not resolve the connect identifier specified");
}

TEST_F(OciSession, LogonTwoAndSchemasOfOtherUsers) {
  Connection a = Scott();
  Run(a, "CREATE USER HR IDENTIFIED BY hr");
  OCISvcCtx* svc = nullptr;
  std::string f = Folder();
  ASSERT_EQ(
      L().OCILogon2(env_, err_, &svc, reinterpret_cast<const OraText*>("HR"), 2, reinterpret_cast<const OraText*>("hr"),
                    2, reinterpret_cast<const OraText*>(f.c_str()), static_cast<ub4>(f.size()), OCI_DEFAULT),
      OCI_SUCCESS)
      << LastError();
  Connection hr;
  hr.svc = svc;
  Run(hr, "CREATE TABLE EMP (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20))");
  Run(hr, "INSERT INTO EMP VALUES (1, 'Ann')");
  Run(hr, "COMMIT");
  Run(hr, "GRANT SELECT ON EMP TO SCOTT");
  EXPECT_EQ(Value(hr, "SELECT NAME FROM \"HR\".\"EMP\""), "Ann") << "the own schema by name";
  EXPECT_EQ(L().OCILogoff(svc, err_), OCI_SUCCESS);
  // SCOTT's session attached HR when it created the user.
  EXPECT_EQ(Value(a, "SELECT NAME FROM HR.EMP WHERE ID=1"), "Ann");
  Connection b = Scott();
  EXPECT_EQ(Value(b, "select name from \"HR\".\"EMP\""), "Ann");
}

TEST_F(OciSession, ReadConsistencyCommitAndRollback) {
  Connection a = Scott();
  Connection b = Scott();
  Run(a, "CREATE TABLE T (ID NUMBER PRIMARY KEY, V VARCHAR2(10))");
  Run(a, "INSERT INTO T VALUES (1, 'one')");
  EXPECT_EQ(Value(a, "SELECT count(*) FROM T"), "1") << "a session sees its own rows";
  EXPECT_EQ(Value(b, "SELECT count(*) FROM T"), "0") << "but no other session does before the commit";
  // A reader with an open cursor does not block a commit.
  OCIStmt* reader = Prepare("SELECT ID FROM T");
  int id = 0;
  OCIDefine* d = nullptr;
  ASSERT_EQ(L().OCIDefineByPos(reader, &d, err_, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT),
            OCI_SUCCESS);
  ASSERT_EQ(L().OCIStmtExecute(b.svc, reader, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(L().OCITransCommit(a.svc, err_, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  EXPECT_EQ(L().OCIStmtFetch2(reader, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS);
  Free(reader);
  EXPECT_EQ(Value(b, "SELECT V FROM T"), "one");
  Run(b, "UPDATE T SET V='uno'");
  EXPECT_EQ(L().OCITransRollback(b.svc, err_, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(Value(a, "SELECT V FROM T"), "one");
  // Commit on success, and a session that ends commits its work.
  Run(b, "INSERT INTO T VALUES (2, 'two')");
  EXPECT_EQ(Exec(b, "INSERT INTO T VALUES (3, 'three')", OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS);
  EXPECT_EQ(Value(a, "SELECT count(*) FROM T"), "3");
  Run(b, "INSERT INTO T VALUES (4, 'four')");
  Disconnect(b);
  EXPECT_EQ(Value(a, "SELECT count(*) FROM T"), "4");
}

// SAVEPOINT and ROLLBACK TO SAVEPOINT as Oracle documents them: the rollback undoes the work since the savepoint
// alone (a failed statement in between included), keeps the savepoint and the transaction, and a later commit
// keeps what was before it; a savepoint the transaction does not hold is ORA-01086, and the transaction goes on.
TEST_F(OciSession, ASavepointUndoesTheWorkSinceItAlone) {
  Connection a = Scott();
  Connection b = Scott();
  Run(a, "CREATE TABLE T (ID NUMBER PRIMARY KEY, V VARCHAR2(10))");
  Run(a, "INSERT INTO T VALUES (1, 'one')");
  Run(a, "SAVEPOINT S1");
  Run(a, "INSERT INTO T VALUES (2, 'two')");
  EXPECT_NE(Exec(a, "INSERT INTO T VALUES (2, 'again')"), OCI_SUCCESS);
  EXPECT_NE(Error().find("ORA-00001"), std::string::npos) << Error();
  Run(a, "UPDATE T SET V = 'uno' WHERE ID = 1");
  Run(a, "ROLLBACK TO SAVEPOINT S1");
  EXPECT_EQ(Value(a, "SELECT count(*) FROM T"), "1");
  EXPECT_EQ(Value(a, "SELECT V FROM T"), "one");
  // Kept: a second rollback to it undoes the work since again.
  Run(a, "INSERT INTO T VALUES (3, 'three')");
  Run(a, "ROLLBACK TO S1");
  Run(a, "INSERT INTO T VALUES (4, 'four')");
  struct Case {
    const char* statement;
  };
  for (const Case& c : {Case{"ROLLBACK TO SAVEPOINT NOPE"}, Case{"ROLLBACK TO NOPE"}}) {
    SCOPED_TRACE(c.statement);
    EXPECT_NE(Exec(a, c.statement), OCI_SUCCESS);
    EXPECT_EQ(Error(), "ORA-01086: savepoint 'NOPE' never established in this session or is invalid");
  }
  EXPECT_EQ(Value(b, "SELECT count(*) FROM T"), "0") << "the transaction is still open";
  Run(a, "COMMIT");
  EXPECT_EQ(Value(b, "SELECT ID FROM T ORDER BY ID"), "1");
  EXPECT_EQ(Value(b, "SELECT count(*) FROM T"), "2");
  // The transaction's end ended its savepoints.
  EXPECT_NE(Exec(a, "ROLLBACK TO SAVEPOINT S1"), OCI_SUCCESS);
  EXPECT_EQ(Error(), "ORA-01086: savepoint 'S1' never established in this session or is invalid");
}

TEST_F(OciSession, ServerSwitchedOffAndBackOn) {
  Connection a = Scott();
  Run(a, "CREATE TABLE T (ID NUMBER)");
  testsupport::WriteFile(Folder() + "/server.down", "");
  EXPECT_EQ(L().OCIPing(a.svc, err_, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-03114: not connected to ORACLE");
  EXPECT_EQ(Exec(a, "INSERT INTO T VALUES (1)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-03114: not connected to ORACLE");
  ub4 status = 1;
  EXPECT_EQ(L().OCIAttrGet(a.srv, OCI_HTYPE_SERVER, &status, nullptr, OCI_ATTR_SERVER_STATUS, err_), OCI_SUCCESS);
  EXPECT_EQ(status, static_cast<ub4>(OCI_SERVER_NOT_CONNECTED));
  Connection b;
  EXPECT_EQ(Connect(&b, "SCOTT", "tiger"), OCI_ERROR);
  EXPECT_EQ(ConnectError(), "ORA-12541: TNS:no listener");
  unlink((Folder() + "/server.down").c_str());
  // The lost session stays lost, as a broken connection does; a new one works.
  EXPECT_EQ(L().OCIPing(a.svc, err_, OCI_DEFAULT), OCI_ERROR);
  Connection c = Scott();
  EXPECT_EQ(L().OCIPing(c.svc, err_, OCI_DEFAULT), OCI_SUCCESS);
  Run(c, "INSERT INTO T VALUES (1)");
}

// Oracle looks up a name without a schema in the current user's schema only (then in public synonyms, of which
// the stand-in has none): another user's table is not found by its bare name, ORA-00942 "table or view does not
// exist", whatever the statement; named with its schema it is found.
TEST_F(OciSession, ANameWithoutSchemaIsLookedUpInTheUsersOwnSchemaOnly) {
  Connection scott = Scott();
  Run(scott, "CREATE USER U2 IDENTIFIED BY pw2");
  Run(scott, "CREATE TABLE T (A VARCHAR2(20 CHAR))");
  Run(scott, "INSERT INTO T VALUES ('scott\xE2\x80\x99s r\xC3\xB6w')");
  Run(scott, "COMMIT");
  Run(scott, "GRANT ALL ON T TO U2");
  Connection u2;
  ASSERT_EQ(Connect(&u2, "U2", "pw2"), OCI_SUCCESS) << ConnectError();
  const char* bare[] = {"SELECT A FROM T", "INSERT INTO T VALUES ('x')", "UPDATE T SET A = 'x'", "DELETE FROM T",
                        "DROP TABLE T", "CREATE INDEX TI ON T (A)", "SELECT COUNT(*) FROM DUAL, T"};
  for (const char* sql : bare) {
    EXPECT_EQ(Exec(u2, sql), OCI_ERROR) << sql;
    EXPECT_EQ(Error(), "ORA-00942: table or view does not exist") << sql;
  }
  EXPECT_EQ(Value(u2, "SELECT A FROM SCOTT.T"), "scott\xE2\x80\x99s r\xC3\xB6w");
  EXPECT_EQ(Value(u2, "SELECT COUNT(*) FROM \"SCOTT\".\"T\""), "1");
  // The user's own table of the same name is the one found.
  Run(u2, "CREATE TABLE T (A VARCHAR2(20 CHAR))");
  Run(u2, "INSERT INTO T VALUES ('u2')");
  EXPECT_EQ(Value(u2, "SELECT A FROM T"), "u2");
  Run(u2, "DROP TABLE T");
  EXPECT_EQ(Value(scott, "SELECT COUNT(*) FROM T"), "1");
}

// Another user's table or sequence is reached only with an object privilege its owner granted (GRANT ... ON
// object TO user, or TO PUBLIC), as Oracle checks them: SELECT, INSERT, UPDATE, DELETE on a table, SELECT
// (NEXTVAL) and ALTER on a sequence. Without any privilege on it the object does not exist for the user
// (ORA-00942 "table or view does not exist", ORA-02289 "sequence does not exist"); holding another privilege on it
// the statement answers ORA-01031 "insufficient privileges". The owner's trigger writes with its owner's rights.
// REVOKE takes a privilege back; only the owner grants.
TEST_F(OciSession, AnotherUsersObjectsNeedTheirObjectPrivileges) {
  Connection scott = Scott();
  Run(scott, "CREATE USER CLERK IDENTIFIED BY pw");
  Run(scott, "CREATE TABLE T (ID NUMBER PRIMARY KEY, A VARCHAR2(10))");
  Run(scott, "CREATE TABLE AUDITED (ID NUMBER)");
  Run(scott,
      "CREATE OR REPLACE TRIGGER T_AUDIT AFTER INSERT ON T FOR EACH ROW BEGIN INSERT INTO AUDITED(ID) "
      "VALUES(:NEW.ID); END;");
  Run(scott, "CREATE SEQUENCE S NOCACHE");
  Run(scott, "INSERT INTO T VALUES (1, 'a')");
  Run(scott, "COMMIT");
  Connection clerk;
  ASSERT_EQ(Connect(&clerk, "CLERK", "pw"), OCI_SUCCESS) << ConnectError();
  const std::string unseen = "ORA-00942: table or view does not exist", no_sequence = "ORA-02289: sequence does not exist",
                    refused = "ORA-01031: insufficient privileges";
  struct Case {
    const char* grant;  // run by SCOTT first, when not empty
    const char* sql;    // run by CLERK
    std::string error;  // "" when it runs
  } cases[] = {
      {"", "SELECT A FROM SCOTT.T", unseen},
      {"", "INSERT INTO SCOTT.T VALUES (2, 'b')", unseen},
      {"", "SELECT SCOTT.S.NEXTVAL FROM DUAL", no_sequence},
      {"", "ALTER SEQUENCE SCOTT.S INCREMENT BY 5", no_sequence},
      {"GRANT SELECT ON T TO CLERK", "SELECT A FROM SCOTT.T", ""},
      {"", "INSERT INTO SCOTT.T VALUES (2, 'b')", refused},
      {"", "UPDATE SCOTT.T SET A = 'x' WHERE ID = 1", refused},
      {"", "DELETE FROM SCOTT.T WHERE ID = 1", refused},
      {"GRANT INSERT, UPDATE ON SCOTT.T TO CLERK", "INSERT INTO SCOTT.T VALUES (2, 'b')", ""},
      {"", "UPDATE SCOTT.T SET A = 'x' WHERE ID = 1", ""},
      {"", "DELETE FROM SCOTT.T WHERE ID = 1", refused},
      {"", "SELECT COUNT(*) FROM SCOTT.AUDITED", unseen},
      {"GRANT SELECT ON S TO CLERK", "SELECT SCOTT.S.NEXTVAL FROM DUAL", ""},
      {"", "ALTER SEQUENCE SCOTT.S INCREMENT BY 5", refused},
      {"GRANT ALTER ON S TO PUBLIC", "ALTER SEQUENCE SCOTT.S INCREMENT BY 5", ""},
      {"REVOKE SELECT ON T FROM CLERK", "SELECT A FROM SCOTT.T", refused},
      {"REVOKE INSERT, UPDATE ON T FROM CLERK", "SELECT A FROM SCOTT.T", unseen},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.grant) + " / " + k.sql);
    if (*k.grant) Run(scott, k.grant);
    EXPECT_EQ(Exec(clerk, k.sql, OCI_COMMIT_ON_SUCCESS), k.error.empty() ? OCI_SUCCESS : OCI_ERROR);
    EXPECT_EQ(k.error.empty() ? "" : Error(), k.error);
  }
  EXPECT_EQ(Value(scott, "SELECT group_concat(ID||A, ' ') FROM (SELECT * FROM T ORDER BY ID)"), "1x 2b");
  EXPECT_EQ(Value(scott, "SELECT group_concat(ID, ' ') FROM (SELECT * FROM AUDITED ORDER BY ID)"), "1 2")
      << "the trigger wrote as its owner";
  EXPECT_EQ(Value(scott, "SELECT S.NEXTVAL FROM DUAL"), "6") << "1 drawn by CLERK, then the increment of 5";
  EXPECT_EQ(Exec(clerk, "GRANT SELECT ON SCOTT.S TO CLERK"), OCI_ERROR);
  EXPECT_EQ(Error(), refused) << "only the owner grants";
  EXPECT_EQ(Exec(scott, "GRANT SELECT ON T TO NOBODY"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-01917: user or role 'NOBODY' does not exist");
}

// The catalog keeps PBKDF2 (HMAC-SHA-256, RFC 8018) digests of the passwords. A user of a catalog written with the
// older salted SHA-256 digest still logs on, and that logon replaces the digest by the PBKDF2 form.
TEST_F(OciSession, PasswordsArePbkdf2DigestsAndAnOlderDigestIsUpgradedAtLogon) {
  Connection c = Scott();
  Disconnect(c);
  const std::string catalog = Folder() + "/catalog.sqlite";
  auto sql = [&](const std::string& text) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        out += (out.empty() ? "" : "|") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  };
  EXPECT_EQ(sql("SELECT substr(digest, 1, 20) || length(digest) FROM users WHERE name='SCOTT'"),
            "pbkdf2-sha256$10000$84");
  // PBKDF2-HMAC-SHA-256 of "tiger" with the salt "0123456789abcdef" and 10000 iterations, computed elsewhere.
  sql("UPDATE users SET salt='0123456789abcdef', digest='pbkdf2-sha256$10000$"
      "7ccdf8c66d549a2904d998b5b4ea8960eda62276b317b6408b71a11999221f1e' WHERE name='SCOTT'");
  ASSERT_EQ(Connect(&c, "SCOTT", "tiger"), OCI_SUCCESS) << ConnectError();
  Disconnect(c);
  // The older form: hex SHA-256 of salt and password.
  sql("UPDATE users SET salt='0123456789abcdef', digest="
      "'9d31abc4280df08c9e6027fc1ffddfe841533fa7ad980071162cd83ce32d890e' WHERE name='SCOTT'");
  EXPECT_EQ(Connect(&c, "SCOTT", "wrong"), OCI_ERROR);
  EXPECT_EQ(ConnectError(), "ORA-01017: invalid username/password; logon denied");
  EXPECT_EQ(sql("SELECT digest FROM users WHERE name='SCOTT'"),
            "9d31abc4280df08c9e6027fc1ffddfe841533fa7ad980071162cd83ce32d890e")
      << "a failed logon changes nothing";
  ASSERT_EQ(Connect(&c, "SCOTT", "tiger"), OCI_SUCCESS) << ConnectError();
  Disconnect(c);
  EXPECT_EQ(sql("SELECT substr(digest, 1, 20) || (salt <> '0123456789abcdef') FROM users WHERE name='SCOTT'"),
            "pbkdf2-sha256$10000$1");
  ASSERT_EQ(Connect(&c, "SCOTT", "tiger"), OCI_SUCCESS) << ConnectError();
  Disconnect(c);
  EXPECT_EQ(Connect(&c, "SCOTT", "Tiger"), OCI_ERROR);
}

}  // namespace
