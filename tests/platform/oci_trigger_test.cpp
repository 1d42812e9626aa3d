// Oracle row triggers in the stand-in client: the capture trigger and the log's numbering trigger run over
// SQLite, other PL/SQL is refused, and compile errors are reported as Oracle reports them.
#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

// SEQNO is NOT NULL and part of the primary key, yet the capture trigger's insert leaves it out,
// so a row can be stored here only if the numbering trigger fills it in first.
const char kLog[] =
    "CREATE TABLE REPL$LOG (REPLNO NUMBER NOT NULL,SUBDBNO NUMBER NOT NULL,RELATIONNO NUMBER NOT NULL,SEQNO NUMBER "
    "NOT NULL,REPTYPE CHAR(1 BYTE),OLDKEY VARCHAR2(128 BYTE),NEWKEY VARCHAR2(128 BYTE),SEP CHAR(1 BYTE),FORCECOUNT "
    "NUMBER DEFAULT 0,CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))";
// It has to be a BEFORE trigger: :NEW.SEQNO is set while the row is still on its way into the
// table. The same kind of assignment in an AFTER trigger is refused with ORA-04084, as a case
// further down shows.
const char kNumbering[] =
    "CREATE TRIGGER REPL$GEN_SEQNO BEFORE INSERT ON REPL$LOG FOR EACH ROW BEGIN SELECT REPL$SEQUENCE.NEXTVAL INTO "
    ":NEW.SEQNO FROM DUAL; END;";

// The capture trigger of a table keyed by ID NUMBER, D DATE and CODE VARCHAR2, separator '|'.
std::string CaptureTrigger(const std::string& events, const std::string& condition = "") {
  // The doubled quotes stand for single ones inside the SQL literal, so the setting reads '. ', a
  // point for decimals and a blank for groups. 'TM' gives the shortest text of a number: 1.50
  // becomes 1.5 and -0.5 becomes -.5.
  const std::string key_new =
      "TO_CHAR(:NEW.ID,'TM','NLS_NUMERIC_CHARACTERS=''. ''')||'|'||TO_CHAR(:NEW.D,'YYYY-MM-DD HH24:MI:SS')||'|'||"
      ":NEW.CODE";
  const std::string key_old =
      "TO_CHAR(:OLD.ID,'TM','NLS_NUMERIC_CHARACTERS=''. ''')||'|'||TO_CHAR(:OLD.D,'YYYY-MM-DD HH24:MI:SS')||'|'||"
      ":OLD.CODE";
  // The trigger name is fixed, so a second call with other events or another condition replaces
  // the trigger of the first instead of adding one.
  std::string sql = "CREATE OR REPLACE TRIGGER REPL$1_2_3 AFTER " + events + " ON SCOTT.ITEMS FOR EACH ROW\n";
  sql += "WHEN (USER<>'REPL')\nDECLARE C_OP CHAR;\nBEGIN\n";
  // The condition wraps both the choice of the letter and the insert. The closing END IF below
  // hangs on the same test, and the two must stay paired or the block does not parse.
  if (!condition.empty()) sql += "IF " + condition + " THEN\n";
  sql += "C_OP:=CASE WHEN INSERTING THEN 'I' WHEN UPDATING THEN 'U' WHEN DELETING THEN 'D' END;\n";
  // NEWKEY stands before OLDKEY in this list, and the VALUES below follow that order; changing one
  // line alone would swap the two keys without an error.
  sql += " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n";
  sql += " VALUES(1,2,3,C_OP," + key_new + "," + key_old + ",'|');\n";
  if (!condition.empty()) sql += "END IF;\n";
  sql += "END;";
  return sql;
}

// Gives each test a SCOTT session with the log, its sequence, the numbering trigger and a table to
// capture from. No capture trigger is made here, because the tests differ in its events and
// condition.
class OciTrigger : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
    Run(c_, kLog);
    Run(c_, "CREATE SEQUENCE REPL$SEQUENCE");
    // Comes after the table and the sequence that it names.
    Run(c_, kNumbering);
    // QTY is the one column outside the key, so a test can change a row and leave its key texts as
    // they were.
    Run(c_, "CREATE TABLE ITEMS (ID NUMBER, D DATE, CODE VARCHAR2(10), QTY NUMBER, PRIMARY KEY (ID, D, CODE))");
  }
  // Sorting by SEQNO gives the rows in the order in which the changes were captured. The 5 is the
  // number of selected columns.
  std::vector<std::vector<std::string>> Log() {
    return Rows(c_, "SELECT SEQNO, REPTYPE, NEWKEY, OLDKEY, SEP FROM REPL$LOG ORDER BY SEQNO", 5);
  }
  using R = std::vector<std::vector<std::string>>;
  Connection c_;
};

TEST_F(OciTrigger, CaptureTriggerLogsEveryChangeWithItsKeyTexts) {
  ASSERT_EQ(Exec(c_, CaptureTrigger("INSERT OR UPDATE OR DELETE")), OCI_SUCCESS) << Error();
  Run(c_, "INSERT INTO ITEMS VALUES (1.50, '2026-03-04 05:06:07', 'A', 1)");
  Run(c_, "INSERT INTO ITEMS VALUES (-0.5, '2026-12-31 23:59:59', 'B', 1)");
  Run(c_, "UPDATE ITEMS SET CODE='C' WHERE CODE='A'");
  // No key column changes here, but the update is still logged, with equal old and new keys.
  Run(c_, "UPDATE ITEMS SET QTY=2 WHERE CODE='B'");
  // Finds the row inserted as 'A', since the first update renamed it; its old key therefore ends
  // in C.
  Run(c_, "DELETE FROM ITEMS WHERE CODE='C'");
  Run(c_, "COMMIT");
  EXPECT_EQ(Log(), (R{{"1", "I", "1.5|2026-03-04 05:06:07|A", "||", "|"},
                      {"2", "I", "-.5|2026-12-31 23:59:59|B", "||", "|"},
                      {"3", "U", "1.5|2026-03-04 05:06:07|C", "1.5|2026-03-04 05:06:07|A", "|"},
                      {"4", "U", "-.5|2026-12-31 23:59:59|B", "-.5|2026-12-31 23:59:59|B", "|"},
                      {"5", "D", "||", "1.5|2026-03-04 05:06:07|C", "|"}}))
      << "a missing row's key is its separators alone, as Oracle concatenates NULLs";
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM ITEMS"), "1");
  // Five numbers drawn from Oracle's default cache of 20: LAST_NUMBER is the end of the cached numbers.
  EXPECT_EQ(Value(c_, "SELECT LAST_NUMBER FROM USER_SEQUENCES WHERE SEQUENCE_NAME='REPL$SEQUENCE'"), "21");
}

TEST_F(OciTrigger, RowsOfTheUserReplAndRowsOutsideTheConditionAreNotLogged) {
  // On an insert :OLD.QTY is NULL, so the second half cannot be true and :NEW.QTY decides: 5 is
  // skipped and 50 is logged. On a delete it is the other way round.
  ASSERT_EQ(Exec(c_, CaptureTrigger("INSERT OR DELETE", "((:NEW.QTY>10)) OR ((:OLD.QTY>10))")), OCI_SUCCESS)
      << Error();
  Run(c_, "CREATE USER REPL IDENTIFIED BY pw");
  Run(c_, "GRANT INSERT ON ITEMS TO REPL");
  Run(c_, "INSERT INTO ITEMS VALUES (1, '2026-01-01 00:00:00', 'SMALL', 5)");
  Run(c_, "INSERT INTO ITEMS VALUES (2, '2026-01-01 00:00:00', 'BIG', 50)");
  Run(c_, "UPDATE ITEMS SET QTY=60 WHERE ID=1");  // no UPDATE event
  Run(c_, "COMMIT");
  Connection repl;
  // USER is the user of the session, so this needs a connection of its own. QTY 99 would pass the
  // condition, which leaves the WHEN clause as the reason that the row is not logged.
  ASSERT_EQ(Connect(&repl, "REPL", "pw"), OCI_SUCCESS) << ConnectError();
  Run(repl, "INSERT INTO SCOTT.ITEMS VALUES (3, '2026-01-01 00:00:00', 'REPL', 99)");
  Run(repl, "COMMIT");
  // This row went in unlogged with QTY 5, but holds 60 by now, so :OLD.QTY>10 is true and the
  // delete is logged.
  Run(c_, "DELETE FROM ITEMS WHERE ID=1");
  Run(c_, "COMMIT");
  EXPECT_EQ(Log(), (R{{"1", "I", "2|2026-01-01 00:00:00|BIG", "||", "|"}, {"2", "D", "||", "1|2026-01-01 00:00:00|SMALL", "|"}}));
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM ITEMS"), "2");
}

TEST_F(OciTrigger, DictionaryShowsOneTriggerWithItsEventsAndWhatItWrites) {
  ASSERT_EQ(Exec(c_, CaptureTrigger("INSERT OR UPDATE OR DELETE")), OCI_SUCCESS) << Error();
  EXPECT_EQ(Rows(c_,
                 "SELECT TRIGGER_NAME, TABLE_NAME, TRIGGERING_EVENT, TRIGGER_TYPE FROM USER_TRIGGERS WHERE "
                 "TRIGGER_NAME LIKE 'REPL$%' ESCAPE '\\' ORDER BY 1",
                 4),
            (R{{"REPL$1_2_3", "ITEMS", "INSERT OR UPDATE OR DELETE", "AFTER EACH ROW"},
               {"REPL$GEN_SEQNO", "REPL$LOG", "INSERT", "BEFORE EACH ROW"}}));
  // The numbering trigger counts because it is defined on the log, the capture trigger because it
  // inserts into it. Dropping the capture trigger below brings the count to 1.
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM ALL_DEPENDENCIES WHERE REFERENCED_NAME='REPL$LOG'"), "2");
  EXPECT_EQ(Value(c_, "SELECT STATUS FROM USER_OBJECTS WHERE OBJECT_NAME='REPL$1_2_3'"), "VALID");
  // Replacing it with fewer events leaves no part of the old one behind.
  ASSERT_EQ(Exec(c_, CaptureTrigger("DELETE")), OCI_SUCCESS) << Error();
  EXPECT_EQ(Value(c_, "SELECT TRIGGERING_EVENT FROM USER_TRIGGERS WHERE TRIGGER_NAME='REPL$1_2_3'"), "DELETE");
  Run(c_, "INSERT INTO ITEMS VALUES (1, '2026-01-01 00:00:00', 'X', 1)");
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM REPL$LOG"), "0");
  Run(c_, "DROP TRIGGER REPL$1_2_3");
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM ALL_DEPENDENCIES WHERE REFERENCED_NAME='REPL$LOG'"), "1");
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM USER_TRIGGERS WHERE TRIGGER_NAME='REPL$1_2_3'"), "0");
  EXPECT_EQ(Exec(c_, "DROP TRIGGER REPL$1_2_3"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-04080: trigger 'REPL$1_2_3' does not exist");
}

TEST_F(OciTrigger, TriggerThatDoesNotCompileIsKeptInvalidAndReported) {
  std::string bad = CaptureTrigger("INSERT");
  // Changes the first :NEW.CODE, the one in the new key; 9 is its length. The syntax stays correct
  // and just the column is unknown, which makes this a compile error and not a refused statement.
  bad.replace(bad.find(":NEW.CODE"), 9, ":NEW.NOPE");
  OCIStmt* st = Prepare(bad);
  // A trigger with a compile error is created all the same, so the call returns success with info
  // and not OCI_ERROR.
  EXPECT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastError(), "ORA-24344: success with compilation error");
  Free(st);
  EXPECT_EQ(Value(c_, "SELECT TEXT FROM USER_ERRORS WHERE NAME='REPL$1_2_3'"), "PLS-00049: bad bind variable 'NEW.NOPE'");
  EXPECT_EQ(Value(c_, "SELECT STATUS FROM USER_OBJECTS WHERE OBJECT_NAME='REPL$1_2_3'"), "INVALID");
  // The invalid trigger makes the insert itself fail. No row is left behind, which is why the same
  // key can be inserted again below.
  EXPECT_EQ(Exec(c_, "INSERT INTO ITEMS VALUES (1, '2026-01-01 00:00:00', 'X', 1)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-04098: trigger 'SCOTT.REPL$1_2_3' is invalid and failed re-validation");
  ASSERT_EQ(Exec(c_, CaptureTrigger("INSERT")), OCI_SUCCESS) << Error();
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM USER_ERRORS"), "0");
  Run(c_, "INSERT INTO ITEMS VALUES (1, '2026-01-01 00:00:00', 'X', 1)");
  EXPECT_EQ(Value(c_, "SELECT NEWKEY FROM REPL$LOG"), "1|2026-01-01 00:00:00|X");
}

// Unlike a trigger with a compile error, these statements fail outright. The last case names a
// missing table and still gets the complaint about NULL, so the body is judged before the table;
// the INSTEAD OF case shows that the timing is judged before the body.
TEST_F(OciTrigger, OtherPlsqlIsRefused) {
  const struct {
    std::string sql;
    std::string error;
  } cases[] = {
      {"CREATE TRIGGER T1 AFTER INSERT ON ITEMS FOR EACH ROW BEGIN UPDATE REPL$LOG SET SEP='x'; END;",
       "ORA-06550: line 1, column 1: PLS-00103: the stand-in runs only capture triggers: no statement starts with "
       "\"UPDATE\""},
      {"CREATE TRIGGER T1 INSTEAD OF INSERT ON ITEMS FOR EACH ROW BEGIN NULL; END;",
       "ORA-06550: line 1, column 1: PLS-00103: the stand-in runs only capture triggers: only BEFORE and AFTER row "
       "triggers"},
      {"CREATE TRIGGER T1 AFTER INSERT ON ITEMS FOR EACH ROW BEGIN SELECT 1 INTO :NEW.QTY FROM DUAL; END;",
       "ORA-04084: cannot change NEW values for this trigger type"},
      {"CREATE TRIGGER T1 AFTER INSERT ON ITEMS FOR EACH ROW BEGIN INSERT INTO REPL$LOG(SEP) "
       "VALUES(TO_CHAR(:NEW.D,'DD.MM.YYYY')); END;",
       "ORA-06550: line 1, column 1: PLS-00103: the stand-in runs only capture triggers: TO_CHAR takes only the "
       "formats 'TM', 'YYYY-MM-DD HH24:MI:SS' and 'YYYY-MM-DD HH24:MI:SS.FF9'"},
      {"CREATE TRIGGER T1 AFTER INSERT ON NOPE FOR EACH ROW BEGIN NULL; END;",
       "ORA-06550: line 1, column 1: PLS-00103: the stand-in runs only capture triggers: no statement starts with "
       "\"NULL\""},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Exec(c_, k.sql), OCI_ERROR) << k.sql;
    EXPECT_EQ(Error(), k.error) << k.sql;
  }
  // A refused statement leaves no invalid trigger in the dictionary.
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM USER_TRIGGERS WHERE TRIGGER_NAME='T1'"), "0");
}

TEST_F(OciTrigger, TimestampKeysKeepNineFractionDigits) {
  Run(c_, "CREATE TABLE STAMPS (T TIMESTAMP, N NUMBER)");
  ASSERT_EQ(Exec(c_,
                 "CREATE OR REPLACE TRIGGER REPL$1_2_4 AFTER INSERT ON SCOTT.STAMPS FOR EACH ROW\nWHEN "
                 "(USER<>'REPL')\nDECLARE C_OP CHAR;\nBEGIN\nC_OP:=CASE WHEN INSERTING THEN 'I' WHEN UPDATING THEN "
                 "'U' WHEN DELETING THEN 'D' END;\n INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,"
                 "OLDKEY,SEP)\n VALUES(1,2,4,C_OP,TO_CHAR(:NEW.T,'YYYY-MM-DD HH24:MI:SS.FF9')||';'||TO_CHAR(:NEW.N,"
                 "'TM','NLS_NUMERIC_CHARACTERS=''. '''),TO_CHAR(:OLD.T,'YYYY-MM-DD HH24:MI:SS.FF9'),';');\nEND;"),
            OCI_SUCCESS)
      << Error();
  // The number has 22 digits, more than a double can hold, so it reaches the key intact only if it
  // is never turned into one. The fraction must keep its trailing zeros as well.
  Run(c_,
      "INSERT INTO STAMPS VALUES ('2026-05-06 07:08:09.123000000', "
      "12345678901234567890.25)");
  // OLDKEY is a lone TO_CHAR of a NULL with no separator joined to it, so it is NULL itself and
  // not an empty key such as "||".
  EXPECT_EQ(Rows(c_, "SELECT NEWKEY, OLDKEY FROM REPL$LOG", 2),
            (R{{"2026-05-06 07:08:09.123000000;12345678901234567890.25", "<NULL>"}}));
}

}  // namespace
