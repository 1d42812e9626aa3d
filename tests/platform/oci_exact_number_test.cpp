// Numbers of up to 38 significant digits in NUMBER columns of the stand-in client: every digit survives a round
// trip through VARNUM, NUMBER, STR and CHR binds and defines, and comparisons, keys and ORDER BY go by value.
#include <algorithm>
#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciServerTest;

// Sends decimal text through the client and back and compares it as text, so no double in the test
// itself can hide a lost digit. Num turns text into an OCINumber, BindNumber lays it out for one
// external type, and Insert stores it in the table N that SetUp creates; Read fetches a column
// and, for the binary types, goes back to text through Text. Binds hold addresses, not copies, so
// buffers and lengths must stay alive and unmoved until the statement is executed.
const char kNls[] = "NLS_NUMERIC_CHARACTERS='. '";
const OraText* T(const char* s) { return reinterpret_cast<const OraText*>(s); }

// Logs on and creates N for each test. V takes any number, P has no decimal places and S has ten,
// so one value can be checked against three column declarations.
class OciExactNumber : public OciServerTest {
 protected:
  void SetUp() override {
    OciServerTest::SetUp();
    c_ = Scott();
    Run(c_, "CREATE TABLE N (ID NUMBER(10) PRIMARY KEY, V NUMBER, P NUMBER(38), S NUMBER(38,10))");
  }
  // Parses with the fixed kNls, whose first character is the decimal point and second the group
  // separator, so the result does not depend on the environment's settings. A failure is recorded
  // with EXPECT, as gtest's ASSERT cannot be used in a function that returns a value, and the
  // caller carries on with n.
  OCINumber Num(const std::string& text) {
    OCINumber n{};
    EXPECT_EQ(L().OCINumberFromText(err_, T(text.c_str()), static_cast<ub4>(text.size()), T("TM"), 2, T(kNls),
                                    sizeof kNls - 1, &n),
              OCI_SUCCESS)
        << text << ": " << LastError();
    return n;
  }
  // size goes in as the buffer's capacity and comes back as the text's length. A failure is
  // returned as text, so the caller's comparison fails and shows the Oracle message.
  std::string Text(const OCINumber& n) {
    OraText buf[200];
    ub4 size = sizeof buf;
    if (L().OCINumberToText(err_, &n, T("TM"), 2, T(kNls), sizeof kNls - 1, &size, buf) != OCI_SUCCESS)
      return "error: " + LastError();
    return std::string(reinterpret_cast<char*>(buf), size);
  }
  // Binds `text` as a value of the external type `dty` at position `pos`; `buf` keeps the bytes alive.
  void BindNumber(OCIStmt* st, ub4 pos, ub2 dty, const std::string& text, std::vector<unsigned char>* buf,
                  ub2* alen) {
    OCINumber n = Num(text);
    sb4 size = 0;
    switch (dty) {
      case SQLT_VNU:
        // VARNUM carries its own length in the first byte: 3 is 02 C1 04, padded to the fixed 22
        // bytes.
        buf->assign(n.OCINumberPart, n.OCINumberPart + 22);
        size = 22;
        break;
      case SQLT_NUM:
        // NUMBER has the same bytes without the leading length, so 3 is C1 04 and the length 2 has
        // to travel separately in alen.
        buf->assign(n.OCINumberPart + 1, n.OCINumberPart + 1 + n.OCINumberPart[0]);
        size = 22;
        *alen = n.OCINumberPart[0];
        break;
      case SQLT_STR:
        buf->assign(text.begin(), text.end());
        buf->push_back(0);
        // The terminator counts towards the size here, whereas the SQLT_CHR case below passes the
        // bare text length.
        size = static_cast<sb4>(buf->size());
        break;
      default:  // SQLT_CHR
        buf->assign(text.begin(), text.end());
        size = static_cast<sb4>(buf->size());
        break;
    }
    // SQLT_NUM declares 22 bytes but has copied only the used ones, so the buffer is grown to
    // match. This must come before data() is taken below, since growing can move the bytes; size
    // is already set, so text values keep their true length.
    buf->resize(std::max<size_t>(buf->size(), 22));
    OCIBind* b = nullptr;
    ASSERT_EQ(L().OCIBindByPos(st, &b, err_, pos, buf->data(), size, dty, nullptr, dty == SQLT_NUM ? alen : nullptr,
                               nullptr, 0, nullptr, OCI_DEFAULT),
              OCI_SUCCESS);
  }
  // Stores the same value in V, P and S, all bound as dty. The parameter id is bound by address,
  // which works because the execution happens before this function returns.
  void Insert(int id, ub2 dty, const std::string& v) {
    OCIStmt* st = Prepare("INSERT INTO N (ID, V, P, S) VALUES (:ID, :V, :P, :S)");
    OCIBind* b = nullptr;
    ASSERT_EQ(L().OCIBindByPos(st, &b, err_, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr,
                               OCI_DEFAULT),
              OCI_SUCCESS);
    // The three binds are read together at execution, so each needs its own buffer and length.
    std::vector<unsigned char> b1, b2, b3;
    ub2 l1 = 0, l2 = 0, l3 = 0;
    // P would round a fraction away, so a value with a decimal point puts 0 there and only whole
    // numbers are worth reading back from P.
    bool whole = v.find('.') == std::string::npos;
    BindNumber(st, 2, dty, v, &b1, &l1);
    BindNumber(st, 3, dty, whole ? v : "0", &b2, &l2);
    BindNumber(st, 4, dty, v, &b3, &l3);
    ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
        << v << ": " << LastError();
    Free(st);
  }
  // Column `col` of row `id` read through a define of `dty`, as the number's TM text.
  std::string Read(int id, const char* col, ub2 dty) {
    OCIStmt* st = Prepare(std::string("SELECT ") + col + " FROM N WHERE ID = " + std::to_string(id));
    unsigned char buf[200] = {};
    ub2 rlen = 0;
    sb2 ind = 0;
    OCIDefine* d = nullptr;
    // The text types get the whole buffer, far more than the 40 characters that 38 digits, a sign
    // and a point can take.
    sb4 size = dty == SQLT_VNU || dty == SQLT_NUM ? 22 : static_cast<sb4>(sizeof buf);
    EXPECT_EQ(L().OCIDefineByPos(st, &d, err_, 1, buf, size, dty, &ind, &rlen, nullptr, OCI_DEFAULT), OCI_SUCCESS);
    // One iteration on a query also fetches the first row into buf, so no separate fetch is
    // needed. An id without a row gives a status other than success and ends up in the error text.
    sword rc = L().OCIStmtExecute(c_.svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    Free(st);
    if (rc != OCI_SUCCESS) return "error: " + LastError();
    // An indicator of -1 means NULL, in which case buf holds no value to decode.
    if (ind == -1) return "<NULL>";
    OCINumber n{};
    switch (dty) {
      case SQLT_VNU:
        memcpy(n.OCINumberPart, buf, 22);
        return Text(n);
      case SQLT_NUM:
        // Reverses the SQLT_NUM layout: the returned length becomes the leading byte that an
        // OCINumber needs.
        n.OCINumberPart[0] = static_cast<ub1>(rlen);
        memcpy(n.OCINumberPart + 1, buf, rlen);
        return Text(n);
      case SQLT_STR:
        return reinterpret_cast<char*>(buf);
      default:
        // SQLT_CHR data has no terminator, so rlen marks its end.
        return std::string(reinterpret_cast<char*>(buf), rlen);
    }
  }
  Connection c_;
};

// Values in Oracle's text-minimum form, each with more digits than a double keeps.
const std::vector<std::string> kValues = {
    "12345678901234567890123456789012345678",  "-99999999999999999999999999999999999999",
    "9223372036854775808",                     "-9223372036854775809",
    "1234567890123456789012345678.0123456789", "-.0000000001",
    "12345678901234567.5",                     "3",
};

TEST_F(OciExactNumber, EveryDigitSurvivesEachBindAndDefineType) {
  const ub2 kTypes[] = {SQLT_VNU, SQLT_NUM, SQLT_STR, SQLT_CHR};
  int id = 0;
  for (ub2 in : kTypes) {
    for (const std::string& v : kValues) {
      // A new id for every pair of bind type and value keeps the primary key unique: 4 types times
      // 8 values make 32 rows.
      Insert(++id, in, v);
      for (ub2 out : kTypes) {
        EXPECT_EQ(Read(id, "V", out), v) << "NUMBER, bound as " << in << ", defined as " << out;
        EXPECT_EQ(Read(id, "S", out), v) << "NUMBER(38,10), bound as " << in << ", defined as " << out;
      }
      if (v.find('.') == std::string::npos) {
        EXPECT_EQ(Read(id, "P", SQLT_VNU), v) << "NUMBER(38)";
      }
    }
  }
}

// A numeric literal is exact in Oracle SQL, its sign included: a negative one of 18 or 38 digits is stored and
// compared with every digit, as in a subtraction the minus stays an operator.
TEST_F(OciExactNumber, NegativeLiteralsKeepEveryDigit) {
  const std::string d18 = "123456789012345678", d38 = "12345678901234567890123456789012345678";
  Run(c_, "INSERT INTO N (ID, V, P) VALUES (1, -" + d18 + ", -" + d38 + ")");
  // The first minus is a subtraction, 5 - 123456789012345678 = -123456789012345673, while the one
  // in parentheses is a sign.
  Run(c_, "INSERT INTO N (ID, V, P) VALUES (2, 5 -" + d18 + ", (-" + d38 + "))");
  EXPECT_EQ(Rows(c_, "SELECT V, P FROM N ORDER BY ID", 2),
            (std::vector<std::vector<std::string>>{{"-" + d18, "-" + d38}, {"-123456789012345673", "-" + d38}}));
  // Both rows have this P, so only the condition on V, where they differ by 5, singles out row 1.
  EXPECT_EQ(Value(c_, "SELECT ID FROM N WHERE P = -" + d38 + " AND V = -" + d18), "1");
}

TEST_F(OciExactNumber, ComparisonsKeysAndOrderGoByValue) {
  std::vector<std::string> values = kValues;
  values.push_back("12345678901234567890123456789012345677");  // differs from the first in the 38th digit only
  values.push_back("-.5");
  // Ids follow the position in values: the added number ending in 677 gets 9 and -.5 gets 10.
  for (size_t i = 0; i < values.size(); ++i) Insert(static_cast<int>(i + 1), SQLT_VNU, values[i]);

  // ORDER BY, ascending and descending, against the order of the values themselves.
  std::vector<std::string> sorted = {"-99999999999999999999999999999999999999",
                                     "-9223372036854775809",
                                     "-.5",
                                     "-.0000000001",
                                     "3",
                                     "12345678901234567.5",
                                     "9223372036854775808",
                                     "1234567890123456789012345678.0123456789",
                                     "12345678901234567890123456789012345677",
                                     "12345678901234567890123456789012345678"};
  std::vector<std::vector<std::string>> asc, desc;
  for (const std::string& v : sorted) asc.push_back({v});
  desc.assign(asc.rbegin(), asc.rend());
  // Sorting as text would misplace the negatives, and sorting as doubles could not tell the last
  // two values apart.
  EXPECT_EQ(Rows(c_, "SELECT V FROM N ORDER BY V", 1), asc);
  EXPECT_EQ(Rows(c_, "SELECT V FROM N ORDER BY V DESC", 1), desc);
  EXPECT_EQ(Value(c_, "SELECT max(V) FROM N"), "12345678901234567890123456789012345678");
  EXPECT_EQ(Value(c_, "SELECT min(V) FROM N"), "-99999999999999999999999999999999999999");

  // Comparisons with binds and literals.
  OCIStmt* st = Prepare("SELECT count(*) FROM N WHERE V > :lo AND V <= :hi");
  std::vector<unsigned char> lo, hi;
  ub2 l1 = 0, l2 = 0;
  BindNumber(st, 1, SQLT_VNU, "3", &lo, &l1);
  BindNumber(st, 2, SQLT_VNU, "12345678901234567890123456789012345677", &hi, &l2);
  int count = 0;
  OCIDefine* d = nullptr;
  ASSERT_EQ(L().OCIDefineByPos(st, &d, err_, 1, &count, sizeof count, SQLT_INT, nullptr, nullptr, nullptr,
                               OCI_DEFAULT),
            OCI_SUCCESS);
  ASSERT_EQ(L().OCIStmtExecute(c_.svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS) << LastError();
  // The four are 12345678901234567.5, 9223372036854775808, the 28-digit number with a fraction,
  // and the upper bound itself. The 3 is excluded, and so is the number ending in 678, which would
  // slip in if the bound were compared as a double.
  EXPECT_EQ(count, 4);
  Free(st);
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM N WHERE V < 0"), "4");
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM N WHERE V = 3.0"), "1");
  EXPECT_EQ(Value(c_, "SELECT ID FROM N WHERE V = 12345678901234567890123456789012345677"), "9");

  // A key of 38 digits: the values one apart are two keys, the same value again is a duplicate.
  Run(c_, "CREATE TABLE K (K NUMBER(38) PRIMARY KEY)");
  for (const char* k : {"12345678901234567890123456789012345678", "12345678901234567890123456789012345677"}) {
    OCIStmt* ins = Prepare("INSERT INTO K VALUES (:K)");
    std::vector<unsigned char> b;
    ub2 l = 0;
    BindNumber(ins, 1, SQLT_VNU, k, &b, &l);
    EXPECT_EQ(L().OCIStmtExecute(c_.svc, ins, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
        << k << ": " << LastError();
    Free(ins);
  }
  // The existing key came in as a VARNUM bind and this one is a literal, so both routes must lead
  // to the same key.
  EXPECT_EQ(Exec(c_, "INSERT INTO K VALUES (12345678901234567890123456789012345678)"), OCI_ERROR);
  // The first 29 characters end just before the constraint's name, which the table definition
  // leaves to the database.
  EXPECT_EQ(Error().substr(0, 29), "ORA-00001: unique constraint ");
  EXPECT_EQ(Value(c_, "SELECT count(*) FROM K"), "2");
}

}  // namespace
