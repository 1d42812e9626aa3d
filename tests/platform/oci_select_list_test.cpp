// The select list of a query on the stand-in client, read through OCIParamGet on the statement handle after an
// execute (with OCI_DESCRIBE_ONLY or a real one): each column's name, type, size, precision, scale and
// nullability, as a driver reads them to lay out its buffers.
#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

// Attribute number for a column's precision, asked of the column descriptor and read into an sb2.
constexpr ub4 kAttrPrecision = 5;
// Attribute number for the length of the select list, asked of the statement handle and read into
// a ub4.
constexpr ub4 kAttrParamCount = 18;

// OCIAttrGet writes straight into these fields, so each width must match what its attribute
// delivers; a narrower field would be overrun. kTableColumns fills them by position, so their
// order matters too.
struct Column {
  std::string name;
  ub2 type;
  ub2 size;
  // Length in characters; 0 for columns that are not character data.
  ub2 char_size;
  sb2 precision;
  // -127 marks a NUMBER declared without precision and scale, as for the column "Mixed".
  sb1 scale;
  // 0 for a column that cannot be null, whether through NOT NULL or, like ID, through the primary
  // key.
  ub1 nullable;
};

// Each test starts from a fresh table T, prepares and executes its own statement, and frees it at
// the end. Describe reads one column, and ExpectColumns compares the whole list through it.
class OciSelectList : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
    Run(c_,
        "CREATE TABLE T (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(20 CHAR) NOT NULL, PRICE NUMBER(12,2), "
        "NOTE VARCHAR2(30), BORN DATE, PIC BLOB, \"Mixed\" NUMBER, AT TIMESTAMP WITH TIME ZONE)");
    // Gives the fetch test a row to read; the columns not named here stay null.
    Run(c_, "INSERT INTO T (ID, NAME, PRICE) VALUES (1, 'one', 12.5)");
  }
  ub4 ParamCount(OCIStmt* st) {
    // 99 is no count expected here, so the 0 for an UPDATE must really have been written by the
    // call.
    ub4 n = 99;
    EXPECT_EQ(L().OCIAttrGet(st, OCI_HTYPE_STMT, &n, nullptr, kAttrParamCount, err_), OCI_SUCCESS) << LastError();
    return n;
  }
  // The column at `pos` as a driver reads it; fails the test when a call fails.
  Column Describe(OCIStmt* st, ub4 pos) {
    Column c{};
    void* p = nullptr;
    EXPECT_EQ(L().OCIParamGet(st, OCI_HTYPE_STMT, err_, &p, pos), OCI_SUCCESS) << LastError();
    // Without a descriptor there is nothing to ask; the zeroed column then fails the caller's
    // comparisons instead of the test crashing.
    if (p == nullptr) return c;
    char* name = nullptr;
    ub4 len = 0;
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &len, OCI_ATTR_NAME, err_), OCI_SUCCESS);
    // The name arrives as a pointer and a length, so it is copied by length without relying on a
    // terminating NUL.
    c.name.assign(name, len);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.type, nullptr, OCI_ATTR_DATA_TYPE, err_), OCI_SUCCESS);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.size, nullptr, OCI_ATTR_DATA_SIZE, err_), OCI_SUCCESS);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.char_size, nullptr, OCI_ATTR_CHAR_SIZE, err_), OCI_SUCCESS);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.precision, nullptr, kAttrPrecision, err_), OCI_SUCCESS);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.scale, nullptr, OCI_ATTR_SCALE, err_), OCI_SUCCESS);
    EXPECT_EQ(L().OCIAttrGet(p, OCI_DTYPE_PARAM, &c.nullable, nullptr, OCI_ATTR_IS_NULL, err_), OCI_SUCCESS);
    return c;
  }
  void ExpectColumns(OCIStmt* st, const std::vector<Column>& want) {
    // A different count ends the comparison here, before positions that do not exist are
    // described.
    ASSERT_EQ(ParamCount(st), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      // Select list positions start at 1, the vector's index at 0.
      Column got = Describe(st, static_cast<ub4>(i + 1));
      const Column& w = want[i];
      EXPECT_EQ(got.name, w.name) << "column " << i + 1;
      EXPECT_EQ(got.type, w.type) << w.name;
      EXPECT_EQ(got.size, w.size) << w.name;
      EXPECT_EQ(got.char_size, w.char_size) << w.name;
      EXPECT_EQ(got.precision, w.precision) << w.name;
      EXPECT_EQ(got.scale, w.scale) << w.name;
      EXPECT_EQ(got.nullable, w.nullable) << w.name;
    }
  }
  Connection c_;
};

// NAME is VARCHAR2(20 CHAR): its OCI_ATTR_DATA_SIZE is in bytes, 20 characters of at most 4 bytes in AL32UTF8.
const std::vector<Column> kTableColumns = {
    {"ID", SQLT_NUM, 22, 0, 10, 0, 0},       {"NAME", SQLT_CHR, 80, 20, 0, 0, 0},
    {"PRICE", SQLT_NUM, 22, 0, 12, 2, 1},    {"REMARK", SQLT_CHR, 30, 30, 0, 0, 1},
    {"BORN", SQLT_DAT, 7, 0, 0, 0, 1},       {"PIC", SQLT_BLOB, 4000, 0, 0, 0, 1},
    {"Mixed", SQLT_NUM, 22, 0, 0, -127, 1},  {"AT", SQLT_TIMESTAMP_TZ, 13, 0, 0, 0, 1},
};

TEST_F(OciSelectList, DescribeOnlyTellsEveryColumnWithoutBindsOrRows) {
  // :id is left unbound on purpose, since a describe must not need its value. Unquoted names come
  // back in upper case, so the alias remark is reported as REMARK, while the quoted "Mixed" keeps
  // its case.
  OCIStmt* st =
      Prepare("SELECT ID, t.NAME, PRICE, NOTE AS remark, BORN, PIC, \"Mixed\", AT FROM T t WHERE ID = :id");
  ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY), OCI_SUCCESS)
      << LastError();
  ExpectColumns(st, kTableColumns);

  void* p = nullptr;
  sb4 code = 0;
  // Valid positions here run from 1 to 8, so 0 and 9 lie just outside either end.
  EXPECT_EQ(L().OCIParamGet(st, OCI_HTYPE_STMT, err_, &p, 0), OCI_ERROR);
  EXPECT_EQ(LastError(&code), "ORA-24334: no descriptor for this position");
  EXPECT_EQ(L().OCIParamGet(st, OCI_HTYPE_STMT, err_, &p, 9), OCI_ERROR);
  EXPECT_EQ(code, 24334);
  Free(st);
}

TEST_F(OciSelectList, AnExecutedQueryTellsItsColumnsBeforeAndAfterTheFetch) {
  OCIStmt* st = Prepare("SELECT ID, t.NAME, PRICE, NOTE remark, BORN, PIC, \"Mixed\", AT FROM SCOTT.T t");
  void* p = nullptr;
  EXPECT_EQ(L().OCIParamGet(st, OCI_HTYPE_STMT, err_, &p, 1), OCI_ERROR) << "not executed yet";
  EXPECT_EQ(LastError(), "ORA-24338: statement handle not executed");
  // With an iteration count of 0 the query is executed without fetching a row, which leaves room
  // to define the output variable afterwards.
  ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  ExpectColumns(st, kTableColumns);
  int id = 0;
  OCIDefine* d = nullptr;
  // id is filled by the later fetch, so it must stay alive until then. The other seven columns are
  // left undefined, which must not hinder the fetch.
  ASSERT_EQ(L().OCIDefineByPos(st, &d, err_, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, OCI_DEFAULT),
            OCI_SUCCESS);
  ASSERT_EQ(L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  EXPECT_EQ(id, 1);
  ExpectColumns(st, kTableColumns);
  Free(st);
}

// An expression without an alias is named by its own text in upper case without blanks, so ID + 1
// becomes ID+1. An alias replaces that, and S.NEXTVAL loses the sequence's name. The literal 'abc'
// is fixed-length character data of size 3.
TEST_F(OciSelectList, ExpressionsAreNamedAsOracleNamesThem) {
  Run(c_, "CREATE SEQUENCE S");
  OCIStmt* st = Prepare("SELECT count(*), max(ID) AS top, 'abc', S.NEXTVAL, ID + 1 FROM T GROUP BY ID + 1");
  ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 0, 0, nullptr, nullptr, OCI_DESCRIBE_ONLY), OCI_SUCCESS)
      << LastError();
  ASSERT_EQ(ParamCount(st), 5u);
  Column count = Describe(st, 1), top = Describe(st, 2), text = Describe(st, 3), next = Describe(st, 4),
         sum = Describe(st, 5);
  EXPECT_EQ(count.name, "COUNT(*)");
  EXPECT_EQ(count.type, SQLT_NUM);
  EXPECT_EQ(top.name, "TOP");
  EXPECT_EQ(text.type, SQLT_AFC);
  EXPECT_EQ(text.size, 3);
  EXPECT_EQ(next.name, "NEXTVAL");
  EXPECT_EQ(next.type, SQLT_NUM);
  EXPECT_EQ(sum.name, "ID+1");
  Free(st);
  // The sequence was created in this test, so its first number is 1; had the describe advanced it,
  // this would read 2.
  EXPECT_EQ(Value(c_, "SELECT S.NEXTVAL FROM DUAL"), "1") << "a describe draws no number";
}

TEST_F(OciSelectList, DmlAndDdlHaveNoSelectList) {
  OCIStmt* st = Prepare("UPDATE T SET NOTE = 'x' WHERE ID = 1");
  // This is a real execution with one iteration, so the missing list is reported as an absent
  // position (ORA-24334) and not as a statement that has not been executed (ORA-24338).
  ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  EXPECT_EQ(ParamCount(st), 0u);
  void* p = nullptr;
  EXPECT_EQ(L().OCIParamGet(st, OCI_HTYPE_STMT, err_, &p, 1), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-24334: no descriptor for this position");
  Free(st);
}

}  // namespace
