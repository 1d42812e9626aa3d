// Sequences, DUAL, the dictionary views, describe, LOBs, stored procedures and notifications of the stand-in
// client, through the call interface.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

// Fixture for the catalog tests: one SCOTT session per test, with short forms of the bind, define
// and execute calls. The wrappers share the fixture's error handle, so the error text should be
// read before another call is made.
class OciCatalog : public OciServerTest {
 protected:
  // The base is set up first, because the login goes through what it prepares.
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
  }
  // Binds by position, counting from 1. The address is registered, not the value: the variable
  // must stay alive until the execute, and a repeated execute reads what it holds then. A failed
  // assertion here leaves this helper only, not the calling test.
  void Bind(OCIStmt* st, ub4 pos, void* v, sb4 sz, ub2 dty, sb2* ind = nullptr) {
    OCIBind* b = nullptr;
    ASSERT_EQ(L().OCIBindByPos(st, &b, err_, pos, v, sz, dty, ind, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // Registers where a column's value goes when a row is fetched, so the variable must outlive the
  // fetch. Define may come before the execute, and must when the execute itself fetches the first
  // row.
  void Define(OCIStmt* st, ub4 pos, void* v, sb4 sz, ub2 dty, sb2* ind = nullptr) {
    OCIDefine* d = nullptr;
    ASSERT_EQ(L().OCIDefineByPos(st, &d, err_, pos, v, sz, dty, ind, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  }
  // For a query, iters is the number of rows fetched by the execute itself, and 0 leaves the
  // fetching to later calls. For other statements it is the number of times they run. The result
  // code is handed back unchecked, so callers can expect a failure.
  sword Execute(OCIStmt* st, ub4 iters) {
    return L().OCIStmtExecute(c_.svc, st, err_, iters, 0, nullptr, nullptr, OCI_DEFAULT);
  }

  // LAST_NUMBER as the source driver reads it: owner and name bound as texts, the value defined as VARNUM.
  long LastNumber(const char* owner, const char* name) {
    OCIStmt* st = Prepare("SELECT LAST_NUMBER FROM ALL_SEQUENCES WHERE SEQUENCE_OWNER=:o AND SEQUENCE_NAME=:n");
    OCINumber n{};
    // Room for 100 characters and the terminator that SQLT_STR needs; snprintf would cut a longer
    // name.
    char o[101], s[101];
    snprintf(o, sizeof o, "%s", owner);
    snprintf(s, sizeof s, "%s", name);
    Define(st, 1, &n, sizeof n, SQLT_VNU);
    Bind(st, 1, o, sizeof o, SQLT_STR);
    Bind(st, 2, s, sizeof s, SQLT_STR);
    // -1 stays when the execute gives no row, since that answers OCI_NO_DATA rather than
    // OCI_SUCCESS. Tests use it to recognise an unknown sequence.
    long v = -1;
    if (Execute(st, 1) == OCI_SUCCESS) L().OCINumberToInt(err_, &n, sizeof v, OCI_NUMBER_SIGNED, &v);
    // A fetch of zero rows cancels the cursor before the statement is released.
    L().OCIStmtFetch2(st, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    Free(st);
    return v;
  }
  // The target driver's block that moves a sequence up to a value.
  void MoveSequence(const char* owner, const char* name, int value) {
    // The block draws numbers while the remaining count is above zero. The count is (value -
    // LAST_NUMBER) / INCREMENT_BY and keeps its fraction, so a partial step costs one more draw,
    // and a negative count draws nothing. Owner and name are pasted into the text, while the value
    // is bound.
    std::string block = std::string(
                            "declare loops number; dummy number;begin select (:V-last_number)/increment_by into loops "
                            "from all_sequences  where sequence_owner='") +
                        owner + "' and sequence_name='" + name + "'; while loops>0 loop  select \"" + owner + "\".\"" +
                        name + "\".nextval into dummy from dual;  loops := loops-1; end loop;end;";
    OCIStmt* st = Prepare(block);
    OCINumber v;
    // The value travels as an Oracle number, the same form LastNumber uses for reading.
    ASSERT_EQ(L().OCINumberFromInt(err_, &value, sizeof value, OCI_NUMBER_SIGNED, &v), OCI_SUCCESS);
    Bind(st, 1, &v, sizeof v, SQLT_VNU);
    EXPECT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
    Free(st);
  }
  // The session opened in SetUp; Execute runs its statements on this one.
  Connection c_;
};

TEST_F(OciCatalog, SequencesAndDual) {
  EXPECT_EQ(Value(c_, "SELECT DUMMY FROM DUAL"), "X");
  EXPECT_EQ(Value(c_, "SELECT 1+1 FROM dual"), "2");
  Run(c_, "CREATE SEQUENCE S1 START WITH 5 INCREMENT BY 1 NOCACHE");
  EXPECT_EQ(LastNumber("SCOTT", "S1"), 5) << "a new sequence's next number";
  EXPECT_EQ(Value(c_, "SELECT S1.NEXTVAL FROM DUAL"), "5");
  EXPECT_EQ(Value(c_, "SELECT \"SCOTT\".\"S1\".NEXTVAL FROM DUAL"), "6");
  EXPECT_EQ(Value(c_, "SELECT s1.currval FROM dual"), "6");
  EXPECT_EQ(LastNumber("SCOTT", "S1"), 7) << "without a cache LAST_NUMBER is the next number";
  Run(c_, "CREATE TABLE T (ID NUMBER)");
  // This insert draws 7. The rollback removes the row but not the draw, so the next NEXTVAL is 8.
  Run(c_, "INSERT INTO T VALUES (S1.NEXTVAL)");
  Run(c_, "ROLLBACK");
  EXPECT_EQ(Value(c_, "SELECT S1.NEXTVAL FROM DUAL"), "8") << "a rollback gives no number back";
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM T"), "0");

  // LAST_NUMBER is 9 here, so (20 - 9) / 1 gives 11 draws, 9 to 19, and 20 is next.
  MoveSequence("SCOTT", "S1", 20);
  EXPECT_EQ(LastNumber("SCOTT", "S1"), 20);
  EXPECT_EQ(Value(c_, "SELECT S1.NEXTVAL FROM DUAL"), "20");
  // (3 - 21) / 1 is -18, so the loop body never runs; the 20 drawn just above had already moved
  // LAST_NUMBER to 21.
  MoveSequence("SCOTT", "S1", 3);
  EXPECT_EQ(LastNumber("SCOTT", "S1"), 21) << "a value below LAST_NUMBER draws nothing";
  Run(c_, "CREATE SEQUENCE S10 INCREMENT BY 10 NOCACHE");
  // S10 starts at 1, so (25 - 1) / 10 is 2.4. The loop runs at 2.4, 1.4 and 0.4 and draws 1, 11
  // and 21, which leaves 31 as the next number.
  MoveSequence("SCOTT", "S10", 25);
  EXPECT_EQ(LastNumber("SCOTT", "S10"), 31) << "a quotient of 2.4 draws three times";
  // No such row exists, so the helper's -1 comes back.
  EXPECT_EQ(LastNumber("SCOTT", "NOPE"), -1);
  EXPECT_EQ(Value(c_, "SELECT SEQUENCE_NAME FROM USER_SEQUENCES ORDER BY 1"), "S1");
  Run(c_, "DROP SEQUENCE S10");
  // The first drop succeeded, so the second finds nothing and must name the missing sequence in
  // its error.
  EXPECT_EQ(Exec(c_, "DROP SEQUENCE S10"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-02289: sequence does not exist");
}

// Oracle's sequences (SQL Reference, CREATE and ALTER SEQUENCE; Reference, ALL_SEQUENCES): CACHE 20 when neither
// CACHE nor NOCACHE is given; LAST_NUMBER is the last number written to disk, which with a cache is the end of
// the numbers placed in it, above the last number used, and without one the next number; NEXTVAL is never
// given back by a rollback; ALTER SEQUENCE affects only the numbers to come: after INCREMENT BY n the next
// number is the last one used plus n.
TEST_F(OciCatalog, SequencesCacheAndAlterAsOracleDocumentsThem) {
  Run(c_, "CREATE SEQUENCE SC");
  EXPECT_EQ(Value(c_, "SELECT CACHE_SIZE FROM USER_SEQUENCES WHERE SEQUENCE_NAME='SC'"), "20");
  EXPECT_EQ(LastNumber("SCOTT", "SC"), 1) << "nothing cached before the first NEXTVAL";
  EXPECT_EQ(Value(c_, "SELECT SC.NEXTVAL FROM DUAL"), "1");
  EXPECT_EQ(LastNumber("SCOTT", "SC"), 21) << "1 to 20 in the cache";
  // Numbers 2 to 20 come out of the cache, so LAST_NUMBER stays at 21 throughout. Drawing 21 needs
  // a new block, 21 to 40, and moves it to 41.
  for (int i = 2; i <= 20; ++i) EXPECT_EQ(Value(c_, "SELECT SC.NEXTVAL FROM DUAL"), std::to_string(i));
  EXPECT_EQ(LastNumber("SCOTT", "SC"), 21);
  EXPECT_EQ(Value(c_, "SELECT SC.NEXTVAL FROM DUAL"), "21");
  EXPECT_EQ(LastNumber("SCOTT", "SC"), 41) << "the next 20 cached";

  struct Case {
    const char* create;
    const char* alter;
    const char* next;  // the first NEXTVAL after the ALTER
    long last;         // LAST_NUMBER right after the ALTER
  } cases[] = {
      {"CREATE SEQUENCE A1 START WITH 1 NOCACHE", "ALTER SEQUENCE A1 INCREMENT BY 1000", "1001", 1001},
      {"CREATE SEQUENCE A2 START WITH 1", "ALTER SEQUENCE A2 INCREMENT BY 1000", "1001", 1001},
      {"CREATE SEQUENCE A3 START WITH 100 INCREMENT BY 5 CACHE 10", "ALTER SEQUENCE A3 NOCACHE", "105", 105},
      {"CREATE SEQUENCE A4 START WITH 50", "ALTER SEQUENCE A4 INCREMENT BY -10", "40", 40},
  };
  // Each case draws once, alters, then checks LAST_NUMBER and the next draw. In A2 the default
  // cache had put LAST_NUMBER at 21, yet the new step counts from the number used: 1 + 1000 is
  // 1001. In A3, 100 was used and the step is 5, so dropping the cache brings LAST_NUMBER to 105.
  // In A4, 50 - 10 gives 40.
  for (const Case& k : cases) {
    Run(c_, k.create);
    // "CREATE SEQUENCE " is 16 characters long, so this takes the two-character name behind it. A
    // new case needs a name of exactly two characters.
    const std::string name = std::string(k.create).substr(16, 2);
    // The draw gives the sequence a last number used, which the altered step is then added to.
    Value(c_, "SELECT " + name + ".NEXTVAL FROM DUAL");
    Run(c_, k.alter);
    EXPECT_EQ(LastNumber("SCOTT", name.c_str()), k.last) << k.alter;
    EXPECT_EQ(Value(c_, "SELECT " + name + ".NEXTVAL FROM DUAL"), k.next) << k.alter;
  }
  EXPECT_EQ(Exec(c_, "ALTER SEQUENCE A1 INCREMENT BY 0"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-04002: INCREMENT must be a non-zero integer");
  // A step as wide as the sequence's range is refused and changes nothing; one just inside it is taken, and a
  // step widened for one draw and put back leaves the numbers after that draw one apart again.
  Run(c_, "CREATE SEQUENCE W1 START WITH 1 MAXVALUE 1000 NOCACHE");
  EXPECT_EQ(Value(c_, "SELECT W1.NEXTVAL FROM DUAL"), "1");
  // The range is 1000 - 1 = 999, so a step of 999 in either direction is not less than it, while
  // 998 is.
  EXPECT_EQ(Exec(c_, "ALTER SEQUENCE W1 INCREMENT BY 999"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-04005: INCREMENT must be less than MAXVALUE minus MINVALUE");
  EXPECT_EQ(Exec(c_, "ALTER SEQUENCE W1 INCREMENT BY -999"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-04005: INCREMENT must be less than MAXVALUE minus MINVALUE");
  // 2 shows that the refused statements left the step at 1. With the step then at 998, the next
  // draw is 2 + 998 = 1000, exactly MAXVALUE.
  EXPECT_EQ(Value(c_, "SELECT W1.NEXTVAL FROM DUAL"), "2");
  Run(c_, "ALTER SEQUENCE W1 INCREMENT BY 998");
  EXPECT_EQ(Value(c_, "SELECT W1.NEXTVAL FROM DUAL"), "1000");
  Run(c_, "ALTER SEQUENCE W1 INCREMENT BY 1");
  // LAST_NUMBER may stand one past MAXVALUE; the error comes when that number is asked for.
  EXPECT_EQ(LastNumber("SCOTT", "W1"), 1001);
  EXPECT_EQ(Exec(c_, "SELECT W1.NEXTVAL FROM DUAL"), OCI_ERROR) << "past MAXVALUE";

  // Cached numbers are shared by the sessions of the server and never given back by a rollback.
  Connection other = Scott();
  // The first session drew 21 and the second continues with 22 from the same cache. The insert
  // below takes 23 and is rolled back, so the second session gets 24 next.
  EXPECT_EQ(Value(other, "SELECT SC.NEXTVAL FROM DUAL"), "22");
  Run(c_, "CREATE TABLE T (ID NUMBER)");
  Run(c_, "INSERT INTO T VALUES (SC.NEXTVAL)");
  Run(c_, "ROLLBACK");
  EXPECT_EQ(Value(other, "SELECT SC.NEXTVAL FROM DUAL"), "24");
}

// Oracle's documented limits under MAX_STRING_SIZE=STANDARD (the default): VARCHAR2 4000 bytes, NVARCHAR2 4000
// bytes (2000 characters of AL16UTF16), CHAR and RAW 2000 bytes, else ORA-00910; NUMBER precision 1 to 38
// (ORA-01727) and scale -84 to 127 (ORA-01728); names of at most 128 bytes (ORA-00972). A value longer than its
// column answers ORA-12899, RAW included.
TEST_F(OciCatalog, TypeAndNameLimitsAreOraclesStandardOnes) {
  struct Case {
    const char* type;
    const char* error;  // "" when the column is allowed
  } cases[] = {
      {"VARCHAR2(4000 BYTE)", ""},
      {"VARCHAR2(4001 BYTE)", "ORA-00910: specified length too long for its datatype"},
      {"VARCHAR2(4002)", "ORA-00910: specified length too long for its datatype"},
      {"VARCHAR2(4000 CHAR)", ""},
      {"NVARCHAR2(2000)", ""},
      {"NVARCHAR2(2001)", "ORA-00910: specified length too long for its datatype"},
      {"CHAR(2000)", ""},
      {"CHAR(2001 BYTE)", "ORA-00910: specified length too long for its datatype"},
      {"RAW(2000)", ""},
      {"RAW(2001)", "ORA-00910: specified length too long for its datatype"},
      {"NUMBER(38)", ""},
      {"NUMBER(39)", "ORA-01727: numeric precision specifier is out of range (1 to 38)"},
      {"NUMBER(0)", "ORA-01727: numeric precision specifier is out of range (1 to 38)"},
      {"NUMBER(38,127)", ""},
      {"NUMBER(10,128)", "ORA-01728: numeric scale specifier is out of range (-84 to 127)"},
      {"NUMBER(10,-85)", "ORA-01728: numeric scale specifier is out of range (-84 to 127)"},
  };
  int n = 0;
  // Every case makes its own table, L1, L2 and so on, so a refused one cannot clash with another.
  // The national types count two bytes per character: NVARCHAR2(2000) fills the 4000 bytes
  // exactly, and 2001 characters would need 4002.
  for (const Case& k : cases) {
    const std::string table = "L" + std::to_string(++n);
    const sword rc = Exec(c_, "CREATE TABLE " + table + " (ID NUMBER, V " + k.type + ")");
    EXPECT_EQ(rc, *k.error ? OCI_ERROR : OCI_SUCCESS) << k.type << ": " << Error();
    if (*k.error) {
      EXPECT_EQ(Error(), k.error) << k.type;
      // The query must fail as well, which shows that the refused CREATE left no half-made table
      // behind.
      EXPECT_EQ(Exec(c_, "SELECT COUNT(*) FROM " + table), OCI_ERROR) << "no table is made: " << k.type;
    }
  }
  // The same limits for a column added later, and the added column's length is checked.
  Run(c_, "CREATE TABLE P (ID NUMBER)");
  EXPECT_EQ(Exec(c_, "ALTER TABLE P ADD COMMENTS VARCHAR2(4002 BYTE)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-00910: specified length too long for its datatype");
  Run(c_, "ALTER TABLE P ADD PW RAW(4)");
  // The same five-byte array serves both rounds, and the bound length decides how much of it is
  // sent. Five bytes exceed RAW(4) and are refused at the execute; four fill it exactly and are
  // stored.
  for (ub2 length : {ub2(5), ub2(4)}) {
    OCIStmt* st = Prepare("INSERT INTO P VALUES (1, :pw)");
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    Bind(st, 1, bytes, length, SQLT_BIN);
    EXPECT_EQ(Execute(st, 1), length == 5 ? OCI_ERROR : OCI_SUCCESS) << LastError();
    if (length == 5) {
      EXPECT_EQ(LastError(), "ORA-12899: value too large for column \"SCOTT\".\"P\".\"PW\" (actual: 5, maximum: 4)");
    }
    Free(st);
  }

  // The letter takes one byte, so characters and bytes agree: 128 is the last length allowed and
  // 129 the first refused. Table and column names are tried separately.
  const std::string longest(128, 'N'), too_long(129, 'N');
  Run(c_, "CREATE TABLE " + longest + " (" + longest + " NUMBER)");
  EXPECT_EQ(Exec(c_, "CREATE TABLE " + too_long + " (ID NUMBER)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-00972: identifier is too long");
  EXPECT_EQ(Exec(c_, "CREATE TABLE T2 (" + too_long + " NUMBER)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-00972: identifier is too long");
}

// SQL Reference: a CHAR value is blank-padded to the column's length (bytes, or characters with CHAR semantics),
// and a CHAR column compared with a text literal uses blank-padded comparison, so 'ab' and 'ab   ' are equal; a
// character value of length zero is NULL; EMPTY_CLOB/EMPTY_BLOB: an empty LOB is not a NULL LOB.
TEST_F(OciCatalog, CharIsBlankPaddedEmptyTextIsNullAndAnEmptyLobIsNot) {
  Run(c_, "CREATE TABLE CH (ID NUMBER, B CHAR(5 BYTE), C CHAR(4 CHAR), V VARCHAR2(10), CL CLOB, BL BLOB)");
  // The second text is three characters in five bytes. CHAR(4 CHAR) pads by characters and adds
  // one blank; padding by bytes would add none. The first text is two bytes and gets three blanks.
  // CL and BL are not named, so they start as NULL.
  Run(c_, "INSERT INTO CH (ID, B, C, V) VALUES (1, 'ab', '\xC3\xA9t\xC3\xA9', '')");
  EXPECT_EQ(Rows(c_, "SELECT B, C FROM CH", 2),
            (std::vector<std::vector<std::string>>{{"ab   ", "\xC3\xA9t\xC3\xA9 "}}));
  for (const char* where : {"B = 'ab'", "B = 'ab   '", "C = '\xC3\xA9t\xC3\xA9'", "V IS NULL"})
    EXPECT_EQ(Value(c_, std::string("SELECT COUNT(*) FROM CH WHERE ") + where), "1") << where;
  // Padding makes trailing blanks irrelevant, but 'a' still differs from 'ab' in its second
  // character.
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM CH WHERE B = 'a'"), "0");

  // A temporary LOB that is never written to has length zero. Storing it in each column must turn
  // the NULL into an empty LOB.
  for (bool clob : {true, false}) {
    OCILobLocator* l = nullptr;
    ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&l), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(L().OCILobCreateTemporary(c_.svc, err_, l, 0, SQLCS_IMPLICIT, clob ? OCI_TEMP_CLOB : OCI_TEMP_BLOB,
                                        FALSE, OCI_DURATION_SESSION),
              OCI_SUCCESS);
    OCIStmt* st = Prepare(std::string("UPDATE CH SET ") + (clob ? "CL" : "BL") + " = :l WHERE ID = 1");
    // For a LOB, the address of the locator pointer is bound and the size is given as 0.
    Bind(st, 1, &l, 0, clob ? SQLT_CLOB : SQLT_BLOB);
    EXPECT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
    Free(st);
    // The temporary LOB goes away before the final query, so the row must hold a LOB of its own
    // rather than a reference to this one.
    L().OCILobFreeTemporary(c_.svc, err_, l);
    L().OCIDescriptorFree(l, OCI_DTYPE_LOB);
  }
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM CH WHERE CL IS NOT NULL AND BL IS NOT NULL"), "1");
}

TEST_F(OciCatalog, DictionaryViews) {
  Run(c_, "CREATE TABLE T (A NUMBER, B VARCHAR2(10), C DATE, CONSTRAINT T_PK PRIMARY KEY (A, B))");
  Run(c_, "CREATE TABLE LOGT (X NUMBER)");
  Run(c_, "CREATE TRIGGER T_AI AFTER INSERT ON T BEGIN INSERT INTO LOGT VALUES (new.A); END");
  // Finds the primary key's columns by joining constraints to their columns, with owner and table
  // bound as texts. The key has two columns, so a single-value query would not show that both come
  // back in order.
  OCIStmt* st = Prepare(
      "select column_name from all_constraints c join all_cons_columns cc on c.owner=cc.owner and "
      "c.constraint_name=cc.constraint_name where constraint_type='P' and c.owner=:S and c.table_name=:N");
  char s[101] = "SCOTT", n[101] = "T", col[101];
  Bind(st, 1, s, sizeof s, SQLT_STR);
  Bind(st, 2, n, sizeof n, SQLT_STR);
  Define(st, 1, col, sizeof col, SQLT_STR);
  std::vector<std::string> cols;
  // With 0 rows asked for, the execute fetches nothing, and the loop below gets every row,
  // including the first, through OCIStmtFetch2.
  sword rc = Execute(st, 0);
  ASSERT_EQ(rc, OCI_SUCCESS) << LastError();
  while (L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT) == OCI_SUCCESS) cols.push_back(col);
  Free(st);
  EXPECT_EQ(cols, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Value(c_, "SELECT TABLE_NAME || ':' || TRIGGERING_EVENT FROM USER_TRIGGERS WHERE TRIGGER_NAME='T_AI'"),
            "T:INSERT");
  EXPECT_EQ(Value(c_, "SELECT REFERENCED_NAME FROM ALL_DEPENDENCIES WHERE OWNER='SCOTT' AND NAME='T_AI'"), "T");
  // Column A was declared without NOT NULL; being part of the primary key is what makes it "N".
  EXPECT_EQ(Value(c_, "SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE TABLE_NAME='T' AND COLUMN_NAME='A'"), "N");
  // T and LOGT are the two tables; the trigger is an object of another type and must not be
  // counted.
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM USER_OBJECTS WHERE OBJECT_TYPE='TABLE'"), "2");
  Run(c_, "INSERT INTO T VALUES (7, 'x', SYSDATE)");
  // The test never writes to LOGT itself, so the 7 can only have come from the trigger's copy of
  // new.A.
  EXPECT_EQ(Value(c_, "SELECT X FROM LOGT"), "7") << "triggers run";
}

TEST_F(OciCatalog, DescribeTablesAndProcedures) {
  // The names are written unquoted in mixed case, so they are stored in capitals. That is why the
  // describe below asks for "T" in quotes and expects NAME for Name.
  Run(c_,
      "CREATE TABLE t (id NUMBER(10,0) NOT NULL PRIMARY KEY, Name VARCHAR2(20), CN VARCHAR2(10 CHAR), D DATE,"
      " R RAW(16), C CHAR(3), F BINARY_FLOAT, BD BINARY_DOUBLE, CL CLOB, BL BLOB, TS TIMESTAMP(6),"
      " TZ TIMESTAMP(6) WITH TIME ZONE, LTZ TIMESTAMP WITH LOCAL TIME ZONE, YM INTERVAL YEAR(2) TO MONTH,"
      " DS INTERVAL DAY(2) TO SECOND(6), N NUMBER(12,2), NV NVARCHAR2(10), NC NCHAR(5), CC CHAR(5 CHAR),"
      " CW VARCHAR2(2000 CHAR))");
  // OCI_ATTR_DATA_SIZE is in bytes (oci-facts.md: bytes for strings), also for a column of character semantics
  // (its characters at the widest: 4 bytes in AL32UTF8, 2 in the national AL16UTF16, at most the type's 4000 or
  // 2000 bytes); OCI_ATTR_CHAR_SIZE keeps the declared length.
  struct Col {
    // One row per column, in the order of the CREATE TABLE, since the loop compares by position.
    // Sizes follow from the declarations: CN is 10 characters at 4 bytes, so 40; NV is 10 at 2, so
    // 20; CW would be 2000 at 4, so 8000, and is held to 4000. char_size is 0 for the types that
    // hold no text.
    const char* name;
    ub2 type, size, char_size;
    sb1 scale;
    ub1 is_null;
  } want[] = {
      {"ID", 2, 22, 0, 0, 0},     {"NAME", 1, 20, 20, 0, 1},  {"CN", 1, 40, 10, 0, 1},  {"D", 12, 7, 0, 0, 1},
      {"R", 23, 16, 0, 0, 1},     {"C", 96, 3, 3, 0, 1},      {"F", 100, 4, 0, 0, 1},   {"BD", 101, 8, 0, 0, 1},
      {"CL", 112, 4000, 0, 0, 1}, {"BL", 113, 4000, 0, 0, 1}, {"TS", 187, 11, 0, 0, 1}, {"TZ", 188, 13, 0, 0, 1},
      {"LTZ", 232, 11, 0, 0, 1},  {"YM", 189, 5, 0, 0, 1},    {"DS", 190, 11, 0, 0, 1}, {"N", 2, 22, 0, 2, 1},
      {"NV", 1, 20, 10, 0, 1},    {"NC", 96, 10, 5, 0, 1},    {"CC", 96, 20, 5, 0, 1},  {"CW", 1, 4000, 2000, 0, 1}};
  // One describe handle serves the table, the procedure, the view and the failing name in turn.
  // The parameters read from it belong to it and are not freed separately, so what is needed from
  // one description is read before the next begins.
  OCIDescribe* d = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&d), OCI_HTYPE_DESCRIBE, 0, nullptr), OCI_SUCCESS);
  std::string name = "\"SCOTT\".\"T\"";
  ASSERT_EQ(L().OCIDescribeAny(c_.svc, err_, name.data(), static_cast<ub4>(name.size()), OCI_OTYPE_NAME, OCI_DEFAULT,
                               OCI_PTYPE_TABLE, d),
            OCI_SUCCESS)
      << LastError();
  void* table = nullptr;
  void* list = nullptr;
  // The way down is fixed: the handle gives the object's parameter, that gives the list of
  // columns, and the list gives the count and then the columns one at a time.
  ASSERT_EQ(L().OCIAttrGet(d, OCI_HTYPE_DESCRIBE, &table, nullptr, OCI_ATTR_PARAM, err_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIAttrGet(table, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_), OCI_SUCCESS);
  ub2 count = 0;
  ASSERT_EQ(L().OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err_), OCI_SUCCESS);
  // A differing count stops the test here, before the loop could index past the expected rows.
  ASSERT_EQ(count, sizeof want / sizeof want[0]);
  for (ub4 i = 1; i <= count; ++i) {
    void* col = nullptr;
    // Positions in a parameter list start at 1, hence want[i - 1] below.
    ASSERT_EQ(L().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &col, i), OCI_SUCCESS);
    char* cname = nullptr;
    ub4 len = 0;
    ub2 type = 0, size = 0, csize = 0;
    // -1 and 9 occur in no expected row, so an attribute call that writes nothing fails the
    // comparison. The unchecked results of these calls are covered that way for scale and
    // nullability.
    sb1 scale = -1;
    ub1 nullable = 9;
    ASSERT_EQ(L().OCIAttrGet(col, OCI_DTYPE_PARAM, &cname, &len, OCI_ATTR_NAME, err_), OCI_SUCCESS);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err_);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &csize, nullptr, OCI_ATTR_CHAR_SIZE, err_);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err_);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, err_);
    const Col& w = want[i - 1];
    // The name comes as a pointer and a length, so the length bounds the text rather than a
    // terminator.
    EXPECT_EQ(std::string(cname, len), w.name);
    EXPECT_EQ(type, w.type) << w.name;
    EXPECT_EQ(size, w.size) << w.name;
    EXPECT_EQ(csize, w.char_size) << w.name;
    // OCI_ATTR_CHAR_USED tells the length semantics: CN, CC and CW are declared in characters, and the national
    // types always are.
    ub1 used = 9;
    EXPECT_EQ(L().OCIAttrGet(col, OCI_DTYPE_PARAM, &used, nullptr, OCI_ATTR_CHAR_USED, err_), OCI_SUCCESS);
    const std::string n = w.name;
    EXPECT_EQ(used, n == "CN" || n == "NV" || n == "NC" || n == "CC" || n == "CW" ? 1 : 0) << w.name;
    EXPECT_EQ(scale, w.scale) << w.name;
    EXPECT_EQ(nullable, w.is_null) << w.name;
  }
  void* none = nullptr;
  // One position past the count must be refused, not answered with some other column.
  EXPECT_EQ(L().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &none, count + 1), OCI_ERROR);

  Run(c_,
      "CREATE PROCEDURE SCOTT.P (ID IN NUMBER, NAME IN VARCHAR2, OP IN VARCHAR2, RESULT OUT NUMBER) AS BEGIN SELECT 1; "
      "END;");
  name = "\"SCOTT\".\"P\"";
  ASSERT_EQ(L().OCIDescribeAny(c_.svc, err_, name.data(), static_cast<ub4>(name.size()), OCI_OTYPE_NAME, OCI_DEFAULT,
                               OCI_PTYPE_PROC, d),
            OCI_SUCCESS)
      << LastError();
  void* proc = nullptr;
  ASSERT_EQ(L().OCIAttrGet(d, OCI_HTYPE_DESCRIBE, &proc, nullptr, OCI_ATTR_PARAM, err_), OCI_SUCCESS);
  // A procedure has arguments but no columns, and asking for columns answers OCI_NO_DATA rather
  // than an error. The list pointer is then filled by the request for arguments.
  EXPECT_EQ(L().OCIAttrGet(proc, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_), OCI_NO_DATA);
  ASSERT_EQ(L().OCIAttrGet(proc, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, err_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err_), OCI_SUCCESS);
  EXPECT_EQ(count, 4);
  const char* args[] = {"ID", "NAME", "OP", "RESULT"};
  // The codes match the table's: 2 for NUMBER and 1 for VARCHAR2. The OUT argument is listed in
  // its place like the others.
  ub2 types[] = {2, 1, 1, 2};
  for (ub4 i = 1; i <= 4; ++i) {
    void* a = nullptr;
    ASSERT_EQ(L().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &a, i), OCI_SUCCESS);
    char* an = nullptr;
    ub4 len = 0;
    ub2 type = 0;
    L().OCIAttrGet(a, OCI_DTYPE_PARAM, &an, &len, OCI_ATTR_NAME, err_);
    L().OCIAttrGet(a, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
    EXPECT_EQ(std::string(an, len), args[i - 1]);
    EXPECT_EQ(type, types[i - 1]);
  }
  // A view describes like a table, with the types of the columns it shows.
  Run(c_, "CREATE VIEW V AS SELECT ID, NAME, D FROM T");
  // This name is unquoted, so both ways of writing an object's name are tried.
  name = "SCOTT.V";
  ASSERT_EQ(L().OCIDescribeAny(c_.svc, err_, name.data(), static_cast<ub4>(name.size()), OCI_OTYPE_NAME, OCI_DEFAULT,
                               OCI_PTYPE_VIEW, d),
            OCI_SUCCESS)
      << LastError();
  void* view = nullptr;
  ASSERT_EQ(L().OCIAttrGet(d, OCI_HTYPE_DESCRIBE, &view, nullptr, OCI_ATTR_PARAM, err_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIAttrGet(view, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_COLUMNS, err_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, err_), OCI_SUCCESS);
  ASSERT_EQ(count, 3);
  // These are the codes ID, NAME and D had in the table itself.
  ub2 view_types[] = {2, 1, 12};
  for (ub4 i = 1; i <= 3; ++i) {
    void* col = nullptr;
    ub2 type = 0;
    ASSERT_EQ(L().OCIParamGet(list, OCI_DTYPE_PARAM, err_, &col, i), OCI_SUCCESS);
    L().OCIAttrGet(col, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
    EXPECT_EQ(type, view_types[i - 1]) << i;
  }
  name = "\"SCOTT\".\"NOPE\"";
  EXPECT_EQ(L().OCIDescribeAny(c_.svc, err_, name.data(), static_cast<ub4>(name.size()), OCI_OTYPE_NAME, OCI_DEFAULT,
                               OCI_PTYPE_TABLE, d),
            OCI_ERROR);
  // The error repeats the name as it was passed, quotes included. The handle remains valid after
  // the failure and is freed below.
  EXPECT_EQ(LastError(), "ORA-04043: object \"SCOTT\".\"NOPE\" does not exist");
  EXPECT_EQ(L().OCIHandleFree(d, OCI_HTYPE_DESCRIBE), OCI_SUCCESS);
}

TEST_F(OciCatalog, LargeLobsWrittenAndPolledBack) {
  Run(c_, "CREATE TABLE L (ID NUMBER PRIMARY KEY, B BLOB, C CLOB)");
  // 20 MiB is 20,971,520 bytes, which takes 320 full pieces of 65,535 bytes and a last one of 320,
  // so the loop also meets a short piece.
  std::string blob(20 * 1024 * 1024, '\0');
  // The changing bytes make a piece stored one position off visible, which a blob of equal bytes
  // would hide.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7919) >> 3);
  std::string clob;
  while (clob.size() < 200000) clob += "line " + std::to_string(clob.size()) + " \xC3\xA4\n";
  OCILobLocator* b = nullptr;
  OCILobLocator* c = nullptr;
  ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&b), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&c), OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  // The BLOB as the driver writes a blob value: open, pieces of at most 65,535 bytes at growing offsets, close.
  ASSERT_EQ(L().OCILobCreateTemporary(c_.svc, err_, b, 0, SQLCS_IMPLICIT, OCI_TEMP_BLOB, FALSE, OCI_DURATION_SESSION),
            OCI_SUCCESS);
  ASSERT_EQ(L().OCILobOpen(c_.svc, err_, b, OCI_LOB_READWRITE), OCI_SUCCESS);
  for (size_t at = 0; at < blob.size(); at += 65535) {
    ub4 n = static_cast<ub4>(std::min<size_t>(65535, blob.size() - at));
    // The amount goes in as the number wanted and comes back as the number written, so it is kept
    // apart from the buffer length n.
    ub4 amount = n;
    // LOB offsets start at 1, while the string index starts at 0.
    ASSERT_EQ(L().OCILobWrite(c_.svc, err_, b, &amount, static_cast<ub4>(at + 1), &blob[at], n, OCI_ONE_PIECE, nullptr,
                              nullptr, 0, SQLCS_IMPLICIT),
              OCI_SUCCESS);
    ASSERT_EQ(amount, n);
  }
  ASSERT_EQ(L().OCILobClose(c_.svc, err_, b), OCI_SUCCESS);
  EXPECT_EQ(L().OCILobClose(c_.svc, err_, b), OCI_ERROR) << "not open any more";
  // The CLOB as a text value: one piece; the amount written counts characters.
  ASSERT_EQ(L().OCILobCreateTemporary(c_.svc, err_, c, 0, SQLCS_IMPLICIT, OCI_TEMP_CLOB, FALSE, OCI_DURATION_SESSION),
            OCI_SUCCESS);
  // The amount asked for is the byte count, which is more than the characters in the text; the
  // buffer length limits the write, and the amount comes back as the true number of characters.
  ub4 amount = static_cast<ub4>(clob.size());
  ASSERT_EQ(L().OCILobWrite(c_.svc, err_, c, &amount, 1, clob.data(), static_cast<ub4>(clob.size()), OCI_ONE_PIECE,
                            nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  size_t chars = 0;
  // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. The two
  // bytes of the umlaut in each line thus count once.
  for (unsigned char ch : clob) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(amount, chars);
  boolean temp = FALSE;
  ASSERT_EQ(L().OCILobIsTemporary(env_, err_, b, &temp), OCI_SUCCESS);
  EXPECT_EQ(temp, TRUE);
  OCIStmt* ins = Prepare("INSERT INTO L VALUES (1, :b, :c)");
  Bind(ins, 1, &b, 0, SQLT_BLOB);
  Bind(ins, 2, &c, 0, SQLT_CLOB);
  ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS) << LastError();
  Free(ins);
  // The insert has been executed, so the row has its own contents and the temporary LOBs can go.
  // The locators themselves are kept, because the query below fills them again.
  ASSERT_EQ(L().OCILobFreeTemporary(c_.svc, err_, b), OCI_SUCCESS);
  ASSERT_EQ(L().OCILobFreeTemporary(c_.svc, err_, c), OCI_SUCCESS);
  Run(c_, "COMMIT");

  OCIStmt* sel = Prepare("SELECT B, C FROM L WHERE ID=1");
  // After the fetch the locators refer to the stored LOBs, so the reads below test what the table
  // holds.
  Define(sel, 1, &b, 0, SQLT_BLOB);
  Define(sel, 2, &c, 0, SQLT_CLOB);
  ASSERT_EQ(Execute(sel, 1), OCI_SUCCESS) << LastError();
  for (OCILobLocator* loc : {b, c}) {
    std::string back;
    std::vector<char> buf(65535);
    sword rc;
    int pieces = 0;
    do {
      // An amount of 0 asks for everything up to the end. Each call then delivers the next piece
      // and answers OCI_NEED_DATA until the last one; the offset stays 1, as the running read
      // keeps its own place.
      ub4 amt = 0;
      rc = L().OCILobRead(c_.svc, err_, loc, &amt, 1, buf.data(), static_cast<ub4>(buf.size()), nullptr, nullptr, 0,
                          SQLCS_IMPLICIT);
      ASSERT_TRUE(rc == OCI_NEED_DATA || rc == OCI_SUCCESS) << rc << " " << LastError();
      // The amount is used as a length into the buffer in the next step, so it is checked against
      // the buffer first.
      ASSERT_LE(amt, buf.size());
      back.append(buf.data(), amt);
      ++pieces;
    } while (rc == OCI_NEED_DATA);
    const std::string& want = loc == b ? blob : clob;
    EXPECT_EQ(back.size(), want.size());
    // Strings are compared inside EXPECT_TRUE, so that a mismatch does not print megabytes.
    EXPECT_TRUE(back == want);
    // A piece holds at most 65,535 bytes, so the BLOB needs at least 320 reads and the CLOB at
    // least 3.
    EXPECT_GE(pieces, static_cast<int>(want.size() / 65535));
  }
  // A read of a given amount at an offset, in bytes for a BLOB and characters for a CLOB.
  char part[16];
  ub4 amt = 10;
  ASSERT_EQ(L().OCILobRead(c_.svc, err_, b, &amt, 1001, part, sizeof part, nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  ASSERT_EQ(amt, 10u);
  // Offset 1001 counts from 1 and is index 1000 of the string.
  EXPECT_EQ(std::string(part, 10), blob.substr(1000, 10));
  amt = 8;
  ASSERT_EQ(L().OCILobRead(c_.svc, err_, c, &amt, 8, part, sizeof part, nullptr, nullptr, 0, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  // The first line is 9 characters, so character 8 is its umlaut and character 15 the first digit
  // of the next line's number. The amount went in as 8 characters and must come back as 9 bytes,
  // because the umlaut takes two.
  EXPECT_EQ(std::string(part, amt), "\xC3\xA4\nline 1") << "characters 8 to 15 of the text";
  Free(sel);
  L().OCIDescriptorFree(b, OCI_DTYPE_LOB);
  L().OCIDescriptorFree(c, OCI_DTYPE_LOB);
}

TEST_F(OciCatalog, TimestampsAndIntervalsThroughDescriptors) {
  Run(c_, "CREATE TABLE T (ID NUMBER, TS TIMESTAMP(9), DS INTERVAL DAY(2) TO SECOND(6))");
  OCIDateTime* ts = nullptr;
  OCIInterval* iv = nullptr;
  ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&ts), OCI_DTYPE_TIMESTAMP, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&iv), OCI_DTYPE_INTERVAL_DS, 0, nullptr),
            OCI_SUCCESS);
  // The last number is in nanoseconds, and the column is TIMESTAMP(9) so that all nine digits
  // survive.
  ASSERT_EQ(L().OCIDateTimeConstruct(env_, err_, ts, 2024, 1, 15, 10, 30, 0, 123456789, nullptr, 0), OCI_SUCCESS);
  // One day, 2 hours, 3 minutes and 4.5 seconds: the half second is 500,000,000 nanoseconds, which
  // SECOND(6) holds without rounding.
  ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, 1, 2, 3, 4, 500000000, iv), OCI_SUCCESS);
  OCIStmt* ins = Prepare("INSERT INTO T VALUES (1, :ts, :ds)");
  Bind(ins, 1, &ts, 0, SQLT_TIMESTAMP);
  Bind(ins, 2, &iv, 0, SQLT_INTERVAL_DS);
  ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS) << LastError();
  Free(ins);
  EXPECT_EQ(Value(c_, "SELECT TS FROM T"), "2024-01-15 10:30:00.123456789");
  // New descriptors receive the result, so the values checked cannot be left over from the ones
  // that were bound.
  OCIDateTime* ts2 = nullptr;
  OCIInterval* iv2 = nullptr;
  L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&ts2), OCI_DTYPE_TIMESTAMP, 0, nullptr);
  L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&iv2), OCI_DTYPE_INTERVAL_DS, 0, nullptr);
  OCIStmt* sel = Prepare("SELECT TS, DS FROM T");
  Define(sel, 1, &ts2, 0, SQLT_TIMESTAMP);
  Define(sel, 2, &iv2, 0, SQLT_INTERVAL_DS);
  ASSERT_EQ(Execute(sel, 1), OCI_SUCCESS) << LastError();
  // The execute has already fetched the row into the descriptors. They do not belong to the
  // statement, so they can be read after it is freed.
  Free(sel);
  ub1 h = 0, mi = 0, s = 0;
  ub4 fs = 0;
  ASSERT_EQ(L().OCIDateTimeGetTime(env_, err_, ts2, &h, &mi, &s, &fs), OCI_SUCCESS);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(mi, 30);
  EXPECT_EQ(fs, 123456789u);
  sb4 dy, hr, mm, ss, fsec;
  ASSERT_EQ(L().OCIIntervalGetDaySecond(env_, err_, &dy, &hr, &mm, &ss, &fsec, iv2), OCI_SUCCESS);
  EXPECT_EQ(dy, 1);
  EXPECT_EQ(ss, 4);
  EXPECT_EQ(fsec, 500000000);
}

TEST_F(OciCatalog, ProcedureReturnsOutValues) {
  Run(c_, "CREATE TABLE TGT (ID NUMBER, NAME VARCHAR2(20), OP CHAR(1))");
  // The body inserts a row, and the value of its SELECT becomes RESULT: 2 when OP is 'D',
  // otherwise the number of rows after the insert. P3 is passed but not used.
  Run(c_,
      "CREATE OR REPLACE PROCEDURE \"SCOTT\".\"REPL_TGT\" (P1 IN NUMBER, P2 IN VARCHAR2, P3 IN NUMBER, OP IN VARCHAR2, "
      "RESULT OUT NUMBER) AS\nBEGIN\n  INSERT INTO TGT VALUES (:P1, :P2, :OP);\n"
      "  SELECT CASE WHEN :OP='D' THEN 2 ELSE count(*) END FROM TGT;\nEND;");
  OCIStmt* st = Prepare("CALL \"SCOTT\".\"REPL_TGT\"(:P1,:P2,:P3,:OP,:RESULT)");
  int id = 5, old = 5, result = -1;
  char name[21] = "five";
  char op = 'I';
  Bind(st, 1, &id, 4, SQLT_INT);
  Bind(st, 2, name, sizeof name, SQLT_STR);
  Bind(st, 3, &old, 4, SQLT_INT);
  // One character with its length given and no terminator, unlike the name above, which is bound
  // as a terminated string.
  Bind(st, 4, &op, 1, SQLT_CHR);
  // RESULT is bound like the inputs, and the execute writes the OUT value back into the variable.
  Bind(st, 5, &result, 4, SQLT_INT);
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
  EXPECT_EQ(result, 1);
  // Changing the variable is enough for the next call, since the bind kept its address; nothing is
  // prepared or bound again.
  id = 6;
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
  EXPECT_EQ(result, 2);
  op = 'D';
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
  // The table holds three rows by now, so 2 shows that the 'D' branch was taken and that the
  // changed op reached the procedure.
  EXPECT_EQ(result, 2);
  Free(st);
  // ID 6 was inserted twice, with 'I' and then 'D'. Descending order puts the 'I' row first.
  EXPECT_EQ(Value(c_, "SELECT NAME || OP FROM TGT WHERE ID=6 ORDER BY OP DESC"), "fiveI");
  Run(c_, "ROLLBACK");
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM TGT"), "0") << "the call runs in the caller's transaction";
  EXPECT_EQ(Exec(c_, "CALL \"SCOTT\".\"NOPE\"(1)"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-06550: line 1, column 7: PLS-00201: identifier 'SCOTT.NOPE' must be declared");
}

// ---- Notifications across processes ----

std::atomic<int> g_received[3];

// The context is not an address but a small index carried in a pointer, used to pick the counter.
// The counters are atomic because a notification may arrive on another thread while the test polls
// them.
ub4 Notified(void* ctx, OCISubscription*, void*, ub4, void*, ub4) {
  ++g_received[reinterpret_cast<intptr_t>(ctx)];
  return 1;
}

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminator, so the returned length decides how much of the buffer is text.
  // A failure gives an empty path.
  return n > 0 ? std::string(buf, n) : "";
}

// Builds a subscription handle for either side. With a callback it is ready to be registered, and
// ctx is the counter's index; without one it carries just a name and a namespace, enough for
// posting. The caller frees the handle.
OCISubscription* NewSubscription(OCIEnv* env, OCIError* err, const char* name, intptr_t ctx, bool callback) {
  OCISubscription* s = nullptr;
  auto& L = ocitest::Lib();
  EXPECT_EQ(L.OCIHandleAlloc(env, reinterpret_cast<void**>(&s), OCI_HTYPE_SUBSCRIPTION, 0, nullptr), OCI_SUCCESS);
  ub4 nspace = OCI_SUBSCR_NAMESPACE_ANONYMOUS, proto = OCI_SUBSCR_PROTO_OCI;
  L.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name), static_cast<ub4>(strlen(name)), OCI_ATTR_SUBSCR_NAME,
               err);
  if (callback) {
    L.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(&Notified), 0, OCI_ATTR_SUBSCR_CALLBACK, err);
    L.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(ctx), 0, OCI_ATTR_SUBSCR_CTX, err);
    L.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &proto, sizeof proto, OCI_ATTR_SUBSCR_RECPTPROTO, err);
  }
  L.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &nspace, sizeof nspace, OCI_ATTR_SUBSCR_NAMESPACE, err);
  return s;
}

// Run by the test below as a child process: posts the named notification to the folder given.
TEST_F(OciServerTest, PostFromAChildProcess) {
  const char* folder = getenv("YORV_OCI_TEST_POST_FOLDER");
  // In an ordinary run the folder is not set, and the test is skipped. NotificationsCrossProcesses
  // sets both variables when it starts this binary again.
  if (folder == nullptr) GTEST_SKIP() << "only run as the child of NotificationsCrossProcesses";
  Connection c;
  // Connecting to the parent's folder is what joins the two processes; a folder of the child's own
  // would not reach the parent's subscriptions.
  ASSERT_EQ(Connect(&c, "SCOTT", "tiger", folder), OCI_SUCCESS) << ConnectError();
  OCISubscription* s = NewSubscription(env_, err_, getenv("YORV_OCI_TEST_POST_NAME"), 0, false);
  ASSERT_EQ(L().OCISubscriptionPost(c.svc, &s, 1, err_, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  L().OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
}

TEST_F(OciCatalog, NotificationsCrossProcesses) {
  // The counters are global and would keep their values if the test ran twice in one process.
  for (auto& r : g_received) r = 0;
  // The context numbers follow the positions in the array, so subs[1] and g_received[1] both
  // belong to REPL$REPLICATE.
  OCISubscription* subs[3] = {NewSubscription(env_, err_, "REPL$RELOAD", 0, true),
                              NewSubscription(env_, err_, "REPL$REPLICATE", 1, true),
                              NewSubscription(env_, err_, "REPL$EXIT", 2, true)};
  ASSERT_EQ(L().OCISubscriptionRegister(c_.svc, subs, 3, err_, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  auto post = [&](const char* name) {
    testsupport::ProcessOptions o;
    o.env["YORV_OCI_TEST_POST_FOLDER"] = Folder();
    o.env["YORV_OCI_TEST_POST_NAME"] = std::string(name);
    // Starts this same program with a filter that selects the posting test alone. The exit status
    // is checked, so a failure in the child shows up here with its output rather than as a
    // notification that never comes.
    auto r = testsupport::RunProcess({SelfPath(), "--gtest_filter=OciServerTest.PostFromAChildProcess"}, o);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  };
  // Polls for at most 60 seconds and returns the count it found. It stops as soon as the wanted
  // count is reached, so a comparison also fails if more notifications than expected are already
  // in.
  auto wait_for = [](int ctx, int count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_received[ctx] < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_received[ctx].load();
  };
  post("REPL$REPLICATE");
  EXPECT_EQ(wait_for(1, 1), 1);
  post("REPL$EXIT");
  post("REPL$EXIT");
  // Two posts of one name must arrive as two calls, not merged into one.
  EXPECT_EQ(wait_for(2, 2), 2);
  // A post in this process reaches the subscriber too; other names reach nobody.
  OCISubscription* p = NewSubscription(env_, err_, "REPL$RELOAD", 0, false);
  ASSERT_EQ(L().OCISubscriptionPost(c_.svc, &p, 1, err_, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(wait_for(0, 1), 1);
  // Nobody is registered for this name, so none of the three counters may move.
  post("REPL$STAT");
  EXPECT_EQ(L().OCISubscriptionUnRegister(c_.svc, subs[1], err_, OCI_DEFAULT), OCI_SUCCESS);
  post("REPL$REPLICATE");
  EXPECT_EQ(wait_for(2, 2), 2);
  EXPECT_EQ(g_received[1].load(), 1) << "nothing after UnRegister";
  // Still 1 from the post made in this process: neither the unknown name nor the posts to the
  // other subscriptions reached this one.
  EXPECT_EQ(g_received[0].load(), 1);
  for (OCISubscription* s : subs) L().OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
  L().OCIHandleFree(p, OCI_HTYPE_SUBSCRIPTION);
}

}  // namespace
