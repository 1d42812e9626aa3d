// Statements on the stand-in client: array DML with iterations, SELECT with defines, indicators, lengths and
// truncation, the SQLT conversions (the 7-byte DATE among them), Oracle's error codes, and the foreign keys that
// the dictionary shows.
#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

class OciStatement : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
  }
  OCIBind* Bind(OCIStmt* st, ub4 pos, void* v, sb4 sz, ub2 dty, sb2* ind = nullptr, ub2* alen = nullptr) {
    OCIBind* b = nullptr;
    EXPECT_EQ(L().OCIBindByPos(st, &b, err_, pos, v, sz, dty, ind, alen, nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
    return b;
  }
  void Define(OCIStmt* st, ub4 pos, void* v, sb4 sz, ub2 dty, sb2* ind = nullptr, ub2* rlen = nullptr) {
    OCIDefine* d = nullptr;
    EXPECT_EQ(L().OCIDefineByPos(st, &d, err_, pos, v, sz, dty, ind, rlen, nullptr, OCI_DEFAULT), OCI_SUCCESS);
  }
  ub4 RowCount(OCIStmt* st) {
    ub4 n = 0;
    EXPECT_EQ(L().OCIAttrGet(st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, err_), OCI_SUCCESS);
    return n;
  }
  sword Execute(OCIStmt* st, ub4 iters, ub4 mode = OCI_DEFAULT) {
    return L().OCIStmtExecute(c_.svc, st, err_, iters, 0, nullptr, nullptr, mode);
  }
  Connection c_;
};

TEST_F(OciStatement, ArrayDmlStepsThroughTheBindsAndCountsEveryRow) {
  Run(c_, "CREATE TABLE T (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(10))");
  constexpr int kRows = 1000;
  std::vector<int> ids(kRows);
  std::vector<char> names(kRows * 11);
  std::vector<sb2> ind(kRows);
  for (int i = 0; i < kRows; ++i) {
    ids[i] = i + 1;
    snprintf(&names[i * 11], 11, "n%d", i + 1);
    ind[i] = i % 10 == 0 ? -1 : 0;
  }
  OCIStmt* ins = Prepare("INSERT INTO T (ID, NAME) VALUES (:ID, :NAME)");
  Bind(ins, 1, ids.data(), 4, SQLT_INT);
  Bind(ins, 2, names.data(), 11, SQLT_STR, ind.data());
  ASSERT_EQ(Execute(ins, kRows), OCI_SUCCESS) << LastError();
  EXPECT_EQ(RowCount(ins), static_cast<ub4>(kRows));
  EXPECT_EQ(Execute(ins, 0), OCI_ERROR) << "DML needs at least one iteration";
  Free(ins);
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM T WHERE NAME IS NULL"), "100");
  EXPECT_EQ(Value(c_, "SELECT NAME FROM T WHERE ID=2"), "n2");

  // The log-row delete: numbers as VARNUM back to back, one execute with as many iterations.
  std::vector<OCINumber> seq(10);
  for (int i = 0; i < 10; ++i) {
    int v = i * 3 + 1;
    ASSERT_EQ(L().OCINumberFromInt(err_, &v, sizeof v, OCI_NUMBER_SIGNED, &seq[i]), OCI_SUCCESS);
  }
  OCIStmt* del = Prepare("DELETE FROM SCOTT.T WHERE ID=:SN");
  Bind(del, 1, seq.data(), sizeof(OCINumber), SQLT_VNU);
  ASSERT_EQ(Execute(del, 10), OCI_SUCCESS) << LastError();
  EXPECT_EQ(RowCount(del), 10u);
  ASSERT_EQ(Execute(del, 10), OCI_SUCCESS) << "touching no row is no error";
  EXPECT_EQ(RowCount(del), 0u);
  Free(del);
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM T"), "990");
}

TEST_F(OciStatement, SelectExecutesOnlyWithZeroAndFetchesWithOne) {
  Run(c_, "CREATE TABLE T (ID NUMBER, NAME VARCHAR2(20))");
  Run(c_, "INSERT INTO T VALUES (1, 'one')");
  Run(c_, "INSERT INTO T VALUES (2, 'two')");
  OCIStmt* st = Prepare("SELECT ID, NAME FROM T WHERE ID >= :lo ORDER BY ID");
  int lo = 1, id = 0;
  char name[21];
  Bind(st, 1, &lo, 4, SQLT_INT);
  Define(st, 1, &id, 4, SQLT_INT);
  Define(st, 2, name, sizeof name, SQLT_STR);
  ASSERT_EQ(Execute(st, 0), OCI_SUCCESS);
  EXPECT_EQ(id, 0) << "iters 0 only executes";
  ASSERT_EQ(L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(name, "one");
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << "iters 1 also fetches";
  EXPECT_EQ(id, 1);
  EXPECT_EQ(RowCount(st), 1u);
  ASSERT_EQ(L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS);
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(RowCount(st), 2u);
  EXPECT_EQ(L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_NO_DATA);
  EXPECT_EQ(LastError(), "ORA-01403: no data found");
  lo = 3;
  EXPECT_EQ(Execute(st, 1), OCI_NO_DATA);
  EXPECT_EQ(LastError(), "ORA-01403: no data found");
  EXPECT_EQ(L().OCIStmtFetch2(st, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS) << "a fetch of 0 rows ends it";
  Free(st);
}

TEST_F(OciStatement, NegativeIntegerBindsKeepTheirSignInEveryWidth) {
  Run(c_, "CREATE TABLE T (W NUMBER, V NUMBER)");
  OCIStmt* ins = Prepare("INSERT INTO T (W, V) VALUES (:W, :V)");
  int8_t i1 = -1;
  int16_t i2 = -2;
  int32_t i4 = -4;
  int64_t i8 = -8;
  struct Case {
    int width;
    void* value;
  } cases[] = {{1, &i1}, {2, &i2}, {4, &i4}, {8, &i8}};
  for (Case& c : cases) {
    Bind(ins, 1, &c.width, 4, SQLT_INT);
    Bind(ins, 2, c.value, c.width, SQLT_INT);
    ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS) << LastError();
  }
  Free(ins);
  EXPECT_EQ(Rows(c_, "SELECT W, V FROM T ORDER BY W", 2),
            (std::vector<std::vector<std::string>>{{"1", "-1"}, {"2", "-2"}, {"4", "-4"}, {"8", "-8"}}));
}

TEST_F(OciStatement, DefinesWithIndicatorsLengthsAndTruncation) {
  Run(c_, "CREATE TABLE T (ID NUMBER, V VARCHAR2(20))");
  Run(c_, "INSERT INTO T VALUES (1, 'abcdefgh')");
  Run(c_, "INSERT INTO T VALUES (2, NULL)");
  OCIStmt* st = Prepare("SELECT V, V, V FROM T WHERE ID=:id");
  int id = 1;
  char s5[5], c3[3], afc[10];
  sb2 i1 = 0, i2 = 0, i3 = 0;
  ub2 l1 = 0, l2 = 0, l3 = 0;
  Bind(st, 1, &id, 4, SQLT_INT);
  Define(st, 1, s5, sizeof s5, SQLT_STR, &i1, &l1);
  Define(st, 2, c3, sizeof c3, SQLT_CHR, &i2, &l2);
  Define(st, 3, afc, sizeof afc, SQLT_AFC, &i3, &l3);
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(LastError(), "ORA-24345: A truncation or null fetch error occurred");
  EXPECT_STREQ(s5, "abcd") << "the last place keeps the NUL";
  EXPECT_EQ(i1, 8) << "the indicator holds the original length";
  EXPECT_EQ(l1, 4);
  EXPECT_EQ(std::string(c3, 3), "abc");
  EXPECT_EQ(i2, 8);
  EXPECT_EQ(std::string(afc, 10), "abcdefgh  ") << "CHAR is blank-padded";
  EXPECT_EQ(i3, 0);
  id = 2;
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
  EXPECT_EQ(i1, -1);
  EXPECT_EQ(s5[0], '\0');
  Free(st);
  // A NULL where no indicator can report it fails.
  st = Prepare("SELECT V FROM T WHERE ID=2");
  Define(st, 1, s5, sizeof s5, SQLT_STR);
  EXPECT_EQ(Execute(st, 1), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-01405: fetched column value is NULL");
  Free(st);
}

TEST_F(OciStatement, ConversionsBothWays) {
  Run(c_, "CREATE TABLE T (ID NUMBER PRIMARY KEY, D DATE, N NUMBER, S VARCHAR2(20), R RAW(10), F BINARY_DOUBLE)");
  struct Case {
    int id;
    unsigned char date[7];
    const char* stored;
  } cases[] = {
      {1, {120, 124, 1, 15, 11, 31, 1}, "2024-01-15 10:30:00"},
      {2, {118, 158, 11, 17, 1, 1, 1}, "1858-11-17 00:00:00"},
      {3, {119, 192, 11, 30, 16, 18, 1}, "1992-11-30 15:17:00"},
  };
  OCIStmt* ins = Prepare("INSERT INTO T (ID, D, N, S, R, F) VALUES (:1, :2, :3, :4, :5, :6)");
  for (const Case& k : cases) {
    int id = k.id;
    OCINumber n;
    double nv = -1234.5 * k.id;
    ASSERT_EQ(L().OCINumberFromReal(err_, &nv, sizeof nv, &n), OCI_SUCCESS);
    char text[] = "ab  ";
    unsigned char raw[4] = {2, 0, 0x0A, 0x0B};  // VARRAW: length 2 then the bytes
    double f = 0.25 * k.id;
    Bind(ins, 1, &id, 4, SQLT_INT);
    Bind(ins, 2, const_cast<unsigned char*>(k.date), 7, SQLT_DAT);
    Bind(ins, 3, &n, sizeof n, SQLT_VNU);
    Bind(ins, 4, text, 4, SQLT_CHR);
    Bind(ins, 5, raw, sizeof raw, SQLT_VBI);
    Bind(ins, 6, &f, 8, SQLT_BDOUBLE);
    ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS) << LastError();
  }
  Free(ins);
  // Dates are stored so that they compare as text; trailing blanks of a VARCHAR2 bind go.
  auto rows = Rows(c_, "SELECT D, S, N, F FROM T ORDER BY D", 4);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "1858-11-17 00:00:00");
  EXPECT_EQ(rows[1][0], "1992-11-30 15:17:00");
  EXPECT_EQ(rows[2][0], "2024-01-15 10:30:00");
  EXPECT_EQ(rows[0][1], "ab");
  EXPECT_EQ(rows[0][2], "-2469");
  EXPECT_EQ(rows[1][2], "-3703.5");
  EXPECT_EQ(rows[2][3], ".25") << "Oracle's text-minimum form";
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM T WHERE D > '2000-01-01'"), "1");
  EXPECT_EQ(Value(c_, "SELECT R FROM T WHERE ID=1"), "0A0B");
  // And back as bytes.
  for (const Case& k : cases) {
    OCIStmt* st = Prepare("SELECT D, N, R FROM T WHERE ID=:1");
    int id = k.id;
    unsigned char d[7] = {};
    OCINumber n{};
    unsigned char r[12] = {};
    ub2 rl = 0;
    Bind(st, 1, &id, 4, SQLT_INT);
    Define(st, 1, d, 7, SQLT_DAT);
    Define(st, 2, &n, sizeof n, SQLT_VNU);
    Define(st, 3, r, sizeof r, SQLT_VBI, nullptr, &rl);
    ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
    EXPECT_EQ(memcmp(d, k.date, 7), 0) << k.stored;
    double back = 0;
    ASSERT_EQ(L().OCINumberToReal(err_, &n, sizeof back, &back), OCI_SUCCESS);
    EXPECT_EQ(back, -1234.5 * k.id);
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[2], 0x0A);
    EXPECT_EQ(r[3], 0x0B);
    Free(st);
  }
}

TEST_F(OciStatement, EmptyTextIsNullAndStrNeedsItsNul) {
  Run(c_, "CREATE TABLE T (ID NUMBER, S VARCHAR2(10))");
  OCIStmt* ins = Prepare("INSERT INTO T VALUES (:a, :b)");
  int id = 1;
  char empty[4] = "";
  Bind(ins, 1, &id, 4, SQLT_INT);
  Bind(ins, 2, empty, 4, SQLT_STR);
  ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS);
  id = 2;
  char full[4] = "xyz";
  Bind(ins, 2, full, 0, SQLT_CHR);
  ASSERT_EQ(Execute(ins, 1), OCI_SUCCESS) << "VARCHAR2 with size 0 is NULL whatever the buffer holds";
  char nonul[3] = {'a', 'b', 'c'};
  Bind(ins, 2, nonul, 3, SQLT_STR);
  EXPECT_EQ(Execute(ins, 1), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-01480: trailing null missing from STR bind value");
  Free(ins);
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM T WHERE S IS NULL"), "2");
  // A placeholder that occurs twice takes two positions.
  OCIStmt* st = Prepare("SELECT count(*) FROM T WHERE ID=:x OR ID=:x");
  int one = 1, two = 2, n = 0;
  Bind(st, 1, &one, 4, SQLT_INT);
  Define(st, 1, &n, 4, SQLT_INT);
  EXPECT_EQ(Execute(st, 1), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-01008: not all variables bound");
  Bind(st, 2, &two, 4, SQLT_INT);
  ASSERT_EQ(Execute(st, 1), OCI_SUCCESS);
  EXPECT_EQ(n, 2);
  Free(st);
}

TEST_F(OciStatement, OracleErrorCodes) {
  Run(c_, "CREATE TABLE P (ID NUMBER CONSTRAINT P_PK PRIMARY KEY, NAME VARCHAR2(5) NOT NULL)");
  Run(c_, "CREATE TABLE C (ID NUMBER PRIMARY KEY, PID NUMBER, CONSTRAINT C_P_FK FOREIGN KEY (PID) REFERENCES P (ID))");
  Run(c_, "INSERT INTO P VALUES (1, 'a')");
  Run(c_, "INSERT INTO C VALUES (10, 1)");
  std::string sys_pk =
      Value(c_, "SELECT CONSTRAINT_NAME FROM ALL_CONSTRAINTS WHERE TABLE_NAME='C' AND CONSTRAINT_TYPE='P'");
  EXPECT_EQ(sys_pk.rfind("SYS_C", 0), 0u) << sys_pk;
  struct Case {
    const char* sql;
    std::string error;
  } cases[] = {
      {"INSERT INTO P VALUES (1, 'b')", "ORA-00001: unique constraint (SCOTT.P_PK) violated"},
      {"INSERT INTO C VALUES (10, 1)", "ORA-00001: unique constraint (SCOTT." + sys_pk + ") violated"},
      {"INSERT INTO NOPE VALUES (1)", "ORA-00942: table or view does not exist"},
      {"SELECT * FROM SCOTT.NOPE", "ORA-00942: table or view does not exist"},
      {"INSERT INTO P (ID) VALUES (2)", "ORA-01400: cannot insert NULL into (\"SCOTT\".\"P\".\"NAME\")"},
      {"INSERT INTO C VALUES (11, 99)",
       "ORA-02291: integrity constraint (SCOTT.C_P_FK) violated - parent key not found"},
      {"DELETE FROM P WHERE ID=1", "ORA-02292: integrity constraint (SCOTT.C_P_FK) violated - child record found"},
      {"INSERT INTO P VALUES (3, 'abcdef')",
       "ORA-12899: value too large for column \"SCOTT\".\"P\".\"NAME\" (actual: 6, maximum: 5)"},
      {"SELECT NOPE.NEXTVAL FROM DUAL", "ORA-02289: sequence does not exist"},
      {"ALTER TABLE P ADD NAME VARCHAR2(9)", "ORA-01430: column being added already exists in table"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Exec(c_, k.sql), OCI_ERROR) << k.sql;
    EXPECT_EQ(Error(), k.error) << k.sql;
  }
  // A bound text too long for its column reports its length.
  OCIStmt* st = Prepare("INSERT INTO P VALUES (4, :n)");
  char name[] = "toolong";
  Bind(st, 1, name, sizeof name, SQLT_STR);
  EXPECT_EQ(Execute(st, 1), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-12899: value too large for column \"SCOTT\".\"P\".\"NAME\" (actual: 7, maximum: 5)");
  sb4 code = 0;
  LastError(&code);
  EXPECT_EQ(code, 12899);
  Free(st);
  // Characters, not bytes, with CHAR semantics.
  Run(c_, "CREATE TABLE U (S VARCHAR2(3 CHAR), B VARCHAR2(3))");
  Run(c_, "INSERT INTO U (S) VALUES ('\xC3\xA4\xC3\xA4\xC3\xA4')");
  EXPECT_EQ(Exec(c_, "INSERT INTO U (B) VALUES ('\xC3\xA4\xC3\xA4')"), OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-12899: value too large for column \"SCOTT\".\"U\".\"B\" (actual: 4, maximum: 3)");
}

// Oracle keeps an unquoted name upper-cased and finds a name only by its exact spelling: a quoted name is taken as
// written, an unquoted one is upper-cased first (SQL Language Reference, "Database Object Names and Qualifiers").
// So `"C"` and `c` reach the column C of `CREATE TABLE t (c NUMBER)`, `"c"` does not (ORA-00904), `"t"` is no
// table (ORA-00942), and the dictionary answers the upper-cased names. A quoted lower-case name stays exact.
TEST_F(OciStatement, NamesResolveByTheirExactSpellingUnquotedOnesUpperCased) {
  Run(c_, "CREATE TABLE t (c NUMBER, \"low\" VARCHAR2(5))");
  Run(c_, "INSERT INTO t (c, \"low\") VALUES (1, 'a')");
  Run(c_, "ALTER TABLE t ADD added NUMBER");
  Run(c_, "CREATE VIEW v AS SELECT c FROM t");
  struct Resolves {
    const char* sql;
    std::string value;
  } resolves[] = {
      {"SELECT \"C\" FROM \"T\"", "1"},
      {"SELECT c FROM t", "1"},
      {"SELECT C FROM SCOTT.T", "1"},
      {"SELECT \"low\" FROM T", "a"},
      {"SELECT COUNT(*) FROM \"T\"", "1"},
      {"SELECT c \"c\" FROM t", "1"},
      {"SELECT \"C\" FROM \"V\"", "1"},
      {"SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME='T' AND COLUMN_ID=1", "C"},
      {"SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME='T' AND COLUMN_ID=2", "low"},
      {"SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME='T' AND COLUMN_ID=3", "ADDED"},
      {"SELECT COUNT(*) FROM USER_TAB_COLUMNS WHERE TABLE_NAME='t'", "0"},
      {"SELECT TABLE_NAME FROM USER_TABLES", "T"},
      {"SELECT OBJECT_NAME FROM USER_OBJECTS WHERE OBJECT_TYPE='VIEW'", "V"},
  };
  for (const Resolves& k : resolves) EXPECT_EQ(Value(c_, k.sql), k.value) << k.sql;
  struct Refused {
    const char* sql;
    std::string error;
  } refused[] = {
      {"SELECT \"c\" FROM t", "ORA-00904: \"c\": invalid identifier"},
      {"SELECT * FROM t WHERE \"c\" = 1", "ORA-00904: \"c\": invalid identifier"},
      {"SELECT low FROM t", "ORA-00904: \"LOW\": invalid identifier"},
      {"UPDATE t SET \"c\" = 2", "ORA-00904: \"c\": invalid identifier"},
      {"INSERT INTO t (\"c\") VALUES (2)", "ORA-00904: \"c\": invalid identifier"},
      {"INSERT INTO t (LOW) VALUES ('b')", "ORA-00904: \"LOW\": invalid identifier"},
      {"SELECT c FROM \"t\"", "ORA-00942: table or view does not exist"},
      {"SELECT COUNT(*) FROM \"t\"", "ORA-00942: table or view does not exist"},
      {"INSERT INTO \"t\" (C) VALUES (2)", "ORA-00942: table or view does not exist"},
      {"DELETE FROM \"t\"", "ORA-00942: table or view does not exist"},
      {"SELECT * FROM \"v\"", "ORA-00942: table or view does not exist"},
  };
  for (const Refused& k : refused) {
    EXPECT_EQ(Exec(c_, k.sql), OCI_ERROR) << k.sql;
    EXPECT_EQ(Error(), k.error) << k.sql;
  }
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM T WHERE C = 1"), "1") << "nothing refused changed a row";
  // Describe finds the table by its exact name too.
  OCIDescribe* d = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&d), OCI_HTYPE_DESCRIBE, 0, nullptr), OCI_SUCCESS);
  for (const char* name : {"T", "t", "\"T\""})
    EXPECT_EQ(L().OCIDescribeAny(c_.svc, err_, const_cast<char*>(name), static_cast<ub4>(strlen(name)), OCI_OTYPE_NAME,
                                 OCI_DEFAULT, OCI_PTYPE_TABLE, d),
              OCI_SUCCESS)
        << name << ": " << LastError();
  const char* lower = "\"t\"";
  EXPECT_EQ(L().OCIDescribeAny(c_.svc, err_, const_cast<char*>(lower), static_cast<ub4>(strlen(lower)), OCI_OTYPE_NAME,
                               OCI_DEFAULT, OCI_PTYPE_TABLE, d),
            OCI_ERROR);
  sb4 code = 0;
  LastError(&code);
  EXPECT_EQ(code, 4043) << LastError();
  L().OCIHandleFree(d, OCI_HTYPE_DESCRIBE);
}

// Oracle counts a column's length in its semantics: NCHAR and NVARCHAR2 in code units of the national character
// set AL16UTF16 (a character of four UTF-8 bytes is a surrogate pair: two), VARCHAR2(n CHAR) and CHAR(n CHAR) in
// characters but never beyond the type's 4000 and 2000 bytes, other text and RAW in bytes. A value over the limit
// answers ORA-12899 "value too large for column" with its actual length and the maximum, as bound or as a literal.
TEST_F(OciStatement, LengthsCountInTheColumnsSemanticsUpToTheTypesBytes) {
  const std::string one = "a", two = "\xC3\xA4", three = "\xE2\x82\xAC", four = "\xF0\x9D\x84\x9E";
  auto times = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  Run(c_,
      "CREATE TABLE W (NV NVARCHAR2(2000), NC NCHAR(1000), VC VARCHAR2(4000 CHAR), SC VARCHAR2(10 CHAR),"
      " CC CHAR(2000 CHAR), VB VARCHAR2(4000 BYTE))");
  struct Case {
    const char* column;
    std::string value;
    const char* limit;  // "" when the value fits, else "actual: a, maximum: m"
  } cases[] = {
      {"NV", times(one, 2000), ""},
      {"NV", times(three, 2000), ""},
      {"NV", times(four, 1000), ""},
      {"NV", times(four, 1000) + one, "actual: 2001, maximum: 2000"},
      {"NV", times(two, 2001), "actual: 2001, maximum: 2000"},
      {"NC", times(four, 500), ""},
      {"NC", times(two, 1000), ""},
      {"NC", times(four, 500) + one, "actual: 1001, maximum: 1000"},
      {"VC", times(one, 4000), ""},
      {"VC", times(two, 2000), ""},
      {"VC", times(three, 1333) + one, ""},
      {"VC", times(four, 1000), ""},
      {"VC", times(one, 4001), "actual: 4001, maximum: 4000"},
      {"VC", times(four, 1000) + one, "actual: 4001, maximum: 4000"},  // 1001 characters, 4001 bytes
      {"VC", times(two, 2001), "actual: 4002, maximum: 4000"},         // 2001 characters, 4002 bytes
      {"SC", times(four, 10), ""},
      {"SC", times(four, 10) + one, "actual: 11, maximum: 10"},
      {"CC", times(four, 500), ""},
      {"CC", times(three, 666) + two, ""},
      {"CC", times(four, 500) + one, "actual: 2001, maximum: 2000"},  // 501 characters, 2001 bytes
      {"VB", times(four, 1000), ""},
      {"VB", times(three, 1333) + one, ""},
      {"VB", times(three, 1333) + two, "actual: 4001, maximum: 4000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.column) + " " + std::to_string(k.value.size()) + " bytes");
    const std::string error = *k.limit ? std::string("ORA-12899: value too large for column \"SCOTT\".\"W\".\"") +
                                             k.column + "\" (" + k.limit + ")"
                                       : "";
    OCIStmt* st = Prepare(std::string("INSERT INTO W (") + k.column + ") VALUES (:v)");
    std::string bound = k.value;
    Bind(st, 1, bound.data(), static_cast<sb4>(bound.size()), SQLT_CHR);
    EXPECT_EQ(Execute(st, 1), *k.limit ? OCI_ERROR : OCI_SUCCESS);
    EXPECT_EQ(*k.limit ? LastError() : "", error);
    Free(st);
    EXPECT_EQ(Exec(c_, std::string("INSERT INTO W (") + k.column + ") VALUES ('" + k.value + "')"),
              *k.limit ? OCI_ERROR : OCI_SUCCESS);
    EXPECT_EQ(*k.limit ? Error() : "", error) << "as a literal";
  }
  EXPECT_EQ(Value(c_, "SELECT COUNT(*) FROM W"), "28");
}

}  // namespace

namespace {

// ALL_CONSTRAINTS shows a foreign key's ON DELETE rule as Oracle does (CASCADE, SET NULL, NO ACTION), and names the
// referred table's primary key in R_OWNER and R_CONSTRAINT_NAME, whose columns ALL_CONS_COLUMNS lists by POSITION.
TEST_F(OciStatement, ForeignKeysShowTheirDeleteRuleAndTheKeyTheyReferTo) {
  Run(c_, "CREATE TABLE P (A NUMBER, B NUMBER, CONSTRAINT P_PK PRIMARY KEY (A, B))");
  struct Case {
    const char* table;
    const char* clause;
    const char* rule;
  } cases[] = {
      {"C1", "", "NO ACTION"},
      {"C2", " ON DELETE CASCADE", "CASCADE"},
      {"C3", " ON DELETE SET NULL", "SET NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Run(c_, std::string("CREATE TABLE ") + c.table + " (ID NUMBER PRIMARY KEY, X NUMBER, Y NUMBER, CONSTRAINT " +
                c.table + "_FK FOREIGN KEY (X, Y) REFERENCES P (A, B)" + c.clause + ")");
    const auto rows = Rows(c_,
                           std::string("SELECT C.DELETE_RULE, C.R_OWNER, C.R_CONSTRAINT_NAME, CC.COLUMN_NAME, "
                                       "RC.COLUMN_NAME FROM ALL_CONSTRAINTS C JOIN ALL_CONS_COLUMNS CC ON "
                                       "CC.OWNER=C.OWNER AND CC.CONSTRAINT_NAME=C.CONSTRAINT_NAME JOIN "
                                       "ALL_CONS_COLUMNS RC ON RC.OWNER=C.R_OWNER AND "
                                       "RC.CONSTRAINT_NAME=C.R_CONSTRAINT_NAME AND RC.POSITION=CC.POSITION WHERE "
                                       "C.CONSTRAINT_TYPE='R' AND C.TABLE_NAME='") +
                               c.table + "' ORDER BY CC.POSITION",
                           5);
    const std::vector<std::vector<std::string>> expected = {{c.rule, "SCOTT", "P_PK", "X", "A"},
                                                            {c.rule, "SCOTT", "P_PK", "Y", "B"}};
    EXPECT_EQ(rows, expected);
  }
  // The other kinds have no delete rule.
  EXPECT_EQ(Value(c_, "SELECT DELETE_RULE FROM ALL_CONSTRAINTS WHERE CONSTRAINT_NAME='P_PK'"), "<NULL>");
}

// A foreign key refers to a key of the referred table: its primary key when it names no columns, else the primary or
// unique key over the columns it names, whichever order they are written in. ALL_CONSTRAINTS names that key in
// R_CONSTRAINT_NAME. Columns that are no such key, only a part of one, or more than one, are refused with ORA-02270,
// and a foreign key naming no columns of a table without a primary key with ORA-02268; the table is not made.
TEST_F(OciStatement, AForeignKeyRefersToThePrimaryOrUniqueKeyOverTheColumnsItNames) {
  Run(c_,
      "CREATE TABLE P (ID NUMBER PRIMARY KEY, LOGIN VARCHAR2(8 CHAR) NOT NULL, A NUMBER, B NUMBER, "
      "NOTE VARCHAR2(8), CONSTRAINT P_LOGIN UNIQUE (LOGIN), CONSTRAINT P_AB UNIQUE (A, B))");
  Run(c_, "CREATE TABLE N (CODE NUMBER, CONSTRAINT N_CODE UNIQUE (CODE))");
  const std::string pk = Value(c_,
                               "SELECT CONSTRAINT_NAME FROM USER_CONSTRAINTS WHERE TABLE_NAME='P' AND "
                               "CONSTRAINT_TYPE='P'");
  ASSERT_EQ(pk.rfind("SYS_C", 0), 0u) << pk;
  // X last, so that a key written after the columns may be X's own.
  const std::string columns = "(ID NUMBER PRIMARY KEY, Y NUMBER, Z NUMBER, X VARCHAR2(8 CHAR)";
  struct Case {
    const char* table;
    const char* body;      // after the columns
    std::string referred;  // R_CONSTRAINT_NAME; "" when refused
    const char* pairs;     // the columns paired by POSITION, "Y=A Z=B"; nullptr: only the key is judged
    const char* error;     // the refusal
  };
  const Case cases[] = {
      {"C_BARE", ", CONSTRAINT C_BARE_FK FOREIGN KEY (Y) REFERENCES P)", pk, "Y=ID", ""},
      {"C_ID", ", CONSTRAINT C_ID_FK FOREIGN KEY (Y) REFERENCES P (ID))", pk, "Y=ID", ""},
      {"C_LOGIN", ", CONSTRAINT C_LOGIN_FK FOREIGN KEY (X) REFERENCES P (LOGIN) ON DELETE CASCADE)", "P_LOGIN",
       "X=LOGIN", ""},
      {"C_INLINE", " CONSTRAINT C_INLINE_FK REFERENCES P (LOGIN) ON DELETE SET NULL)", "P_LOGIN", "X=LOGIN", ""},
      {"C_AB", ", CONSTRAINT C_AB_FK FOREIGN KEY (Y, Z) REFERENCES P (A, B))", "P_AB", "Y=A Z=B", ""},
      {"C_BA", ", CONSTRAINT C_BA_FK FOREIGN KEY (Z, Y) REFERENCES P (B, A))", "P_AB", nullptr, ""},
      {"C_NOTE", ", CONSTRAINT C_NOTE_FK FOREIGN KEY (X) REFERENCES P (NOTE))", "", nullptr,
       "ORA-02270: no matching unique or primary key for this column-list"},
      {"C_PART", ", CONSTRAINT C_PART_FK FOREIGN KEY (Y) REFERENCES P (A))", "", nullptr,
       "ORA-02270: no matching unique or primary key for this column-list"},
      {"C_MORE", ", CONSTRAINT C_MORE_FK FOREIGN KEY (Y, Z, ID) REFERENCES P (A, B, ID))", "", nullptr,
       "ORA-02270: no matching unique or primary key for this column-list"},
      {"C_NOPK", ", CONSTRAINT C_NOPK_FK FOREIGN KEY (Y) REFERENCES N)", "", nullptr,
       "ORA-02268: referenced table does not have a primary key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const sword rc = Exec(c_, std::string("CREATE TABLE ") + c.table + " " + columns + c.body);
    const std::string made =
        Value(c_, std::string("SELECT COUNT(*) FROM USER_TABLES WHERE TABLE_NAME='") + c.table + "'");
    if (*c.error) {
      EXPECT_EQ(rc, OCI_ERROR);
      EXPECT_EQ(Error(), c.error);
      EXPECT_EQ(made, "0");
      continue;
    }
    ASSERT_EQ(rc, OCI_SUCCESS) << Error();
    EXPECT_EQ(made, "1");
    EXPECT_EQ(Value(c_, std::string("SELECT R_OWNER || '.' || R_CONSTRAINT_NAME FROM ALL_CONSTRAINTS WHERE "
                                    "CONSTRAINT_TYPE='R' AND TABLE_NAME='") +
                            c.table + "'"),
              "SCOTT." + c.referred);
    if (!c.pairs) continue;
    std::string paired;
    for (const auto& row : Rows(c_,
                                std::string("SELECT CC.COLUMN_NAME, RC.COLUMN_NAME FROM ALL_CONSTRAINTS C JOIN "
                                            "ALL_CONS_COLUMNS CC ON CC.OWNER=C.OWNER AND "
                                            "CC.CONSTRAINT_NAME=C.CONSTRAINT_NAME JOIN ALL_CONS_COLUMNS RC ON "
                                            "RC.OWNER=C.R_OWNER AND RC.CONSTRAINT_NAME=C.R_CONSTRAINT_NAME AND "
                                            "RC.POSITION=CC.POSITION WHERE C.CONSTRAINT_TYPE='R' AND C.TABLE_NAME='") +
                                    c.table + "' ORDER BY CC.POSITION",
                                2))
      paired += (paired.empty() ? "" : " ") + row[0] + "=" + row[1];
    EXPECT_EQ(paired, c.pairs);
  }
  // A table that refers to itself: its own unique key, or a refusal.
  Run(c_,
      "CREATE TABLE S (ID NUMBER PRIMARY KEY, CODE VARCHAR2(8) CONSTRAINT S_CODE UNIQUE, "
      "UP VARCHAR2(8) CONSTRAINT S_UP REFERENCES S (CODE))");
  EXPECT_EQ(Value(c_, "SELECT R_CONSTRAINT_NAME FROM USER_CONSTRAINTS WHERE CONSTRAINT_NAME='S_UP'"), "S_CODE");
  EXPECT_EQ(Exec(c_, "CREATE TABLE S2 (ID NUMBER PRIMARY KEY, NAME VARCHAR2(8), UP VARCHAR2(8) REFERENCES S2 (NAME))"),
            OCI_ERROR);
  EXPECT_EQ(Error(), "ORA-02270: no matching unique or primary key for this column-list");
}

// Oracle's LONG (SQL Language Reference, "LONG Data Type"): character data of up to 2 GB, one such column in a
// table, never in a WHERE condition, bound as SQLT_LNG (the value size is the length) or SQLT_LVC (a four-byte
// length before the text). Texts of more than 64 KiB pass both ways, their blanks and multibyte characters kept.
TEST_F(OciStatement, LongTakesOneColumnOfLargeTextBoundAsLongOrLongVarchar) {
  Run(c_, "CREATE TABLE L (ID NUMBER PRIMARY KEY, BODY LONG)");
  std::string big;
  while (big.size() < 200 * 1024) big += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
  struct Case {
    int id;
    ub2 type;
    std::string text;
  } cases[] = {
      {1, SQLT_LNG, big},
      {2, SQLT_LVC, big + "end"},
      {3, SQLT_LNG, "short  "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    std::string buffer = k.text;
    if (k.type == SQLT_LVC) {
      const auto n = static_cast<sb4>(k.text.size());
      buffer.insert(0, reinterpret_cast<const char*>(&n), sizeof n);
    }
    OCIStmt* st = Prepare("INSERT INTO L VALUES (:ID, :BODY)");
    int id = k.id;
    Bind(st, 1, &id, sizeof id, SQLT_INT);
    Bind(st, 2, buffer.data(), static_cast<sb4>(buffer.size()), k.type);
    ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
    Free(st);
    // Read back as LONG VARCHAR: the length, then the text.
    std::string out(k.text.size() + 16, '\0');
    sb2 ind = 0;
    st = Prepare("SELECT BODY FROM L WHERE ID=" + std::to_string(k.id));
    Define(st, 1, out.data(), static_cast<sb4>(out.size()), SQLT_LVC, &ind);
    ASSERT_EQ(Execute(st, 1), OCI_SUCCESS) << LastError();
    sb4 length = 0;
    memcpy(&length, out.data(), sizeof length);
    EXPECT_EQ(ind, 0);
    ASSERT_EQ(static_cast<size_t>(length), k.text.size());
    EXPECT_EQ(out.substr(sizeof length, k.text.size()), k.text);
    Free(st);
  }
  // Described as LONG, of no size.
  EXPECT_EQ(Value(c_, "SELECT DATA_TYPE FROM USER_TAB_COLUMNS WHERE TABLE_NAME='L' AND COLUMN_NAME='BODY'"), "LONG");
  struct Refused {
    const char* sql;
    const char* error;
  } refused[] = {
      {"CREATE TABLE L2 (ID NUMBER, A LONG, B LONG)", "ORA-01754: a table may contain only one column of type LONG"},
      {"ALTER TABLE L ADD MORE LONG", "ORA-01754: a table may contain only one column of type LONG"},
      {"SELECT ID FROM L WHERE BODY = 'short'", "ORA-00997: illegal use of LONG datatype"},
      {"UPDATE L SET BODY = 'x' WHERE BODY IS NULL", "ORA-00997: illegal use of LONG datatype"},
      {"DELETE FROM L WHERE ID = 1 AND BODY IS NOT NULL", "ORA-00997: illegal use of LONG datatype"},
  };
  for (const Refused& k : refused) {
    EXPECT_EQ(Exec(c_, k.sql), OCI_ERROR) << k.sql;
    EXPECT_EQ(Error(), k.error) << k.sql;
  }
  // In the SET of an update and beside a condition on another column it is fine.
  Run(c_, "UPDATE L SET BODY = 'changed' WHERE ID = 3");
  EXPECT_EQ(Value(c_, "SELECT BODY FROM L WHERE ID = 3"), "changed");
  Run(c_, "ALTER TABLE L ADD NOTE VARCHAR2(10)");
}

}  // namespace
