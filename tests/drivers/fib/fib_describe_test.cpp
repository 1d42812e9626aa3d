// A statement's parameters described from an information request of the describe items
// (DescribeParametersFromInfo), against the client's own describe call over the same prepared statement of a real
// embedded database: every column type, over connections in three character sets, with fewer entries than
// parameters and with an answer that does not fit or that the reader does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/sqlda.h"
#include "tests/support/fb_session.h"

namespace {

using namespace repl;
using testsupport::FbSession;

class FibDescribeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = FbSession::Fresh("describe.fdb", "UTF8").release();
    db_->Execute(
        "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, B BIGINT, N18 NUMERIC(18,4) NOT NULL,"
        " D18 DECIMAL(18,18), N92 NUMERIC(9,2), N41 NUMERIC(4,1), F FLOAT, DP DOUBLE PRECISION, DT DATE, TM TIME,"
        " TS TIMESTAMP, C CHAR(10) CHARACTER SET WIN1252, V VARCHAR(40), V4 VARCHAR(4) CHARACTER SET UTF8,"
        " VO VARCHAR(8) CHARACTER SET OCTETS, CO CHAR(4) CHARACTER SET OCTETS, VN VARCHAR(5) CHARACTER SET NONE,"
        " VW VARCHAR(32765) CHARACTER SET WIN1252, CI VARCHAR(3) CHARACTER SET UTF8 COLLATE UNICODE_CI,"
        " BT BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, BU BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY,"
        " B7 BLOB SUB_TYPE -7, BO BOOLEAN, AR INTEGER[3], AV VARCHAR(6)[2], NN VARCHAR(3) NOT NULL)");
    db_->Execute("CREATE TABLE \"Mixed case\" (\"Id\" INTEGER NOT NULL PRIMARY KEY, \"Grid\" SMALLINT[2:3])");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }

  // An attachment of the suite's file in a connection character set ("" for none given).
  struct Attachment {
    Attachment(const std::string& path, const std::string& charset) {
      std::string dpb = {static_cast<char>(isc_dpb_version1), static_cast<char>(isc_dpb_user_name), 6};
      dpb += "SYSDBA";
      if (!charset.empty()) {
        dpb += {static_cast<char>(isc_dpb_lc_ctype), static_cast<char>(charset.size())};
        dpb += charset;
      }
      const auto& fb = FBClient();
      if (fb.isc_attach_database(st, 0, path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()))
        ThrowFBStatus(st, "attach");
      if (fb.isc_start_transaction(st, &tr, 1, &db, 0, nullptr)) ThrowFBStatus(st, "start");
    }
    ~Attachment() {
      const auto& fb = FBClient();
      ISC_STATUS_ARRAY s = {};
      if (tr) fb.isc_rollback_transaction(s, &tr);
      if (db) fb.isc_detach_database(s, &db);
    }
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY st = {};
  };

  // A statement prepared on the attachment, dropped at its end.
  struct Prepared {
    Prepared(Attachment& a, const std::string& sql) : a(a) {
      const auto& fb = FBClient();
      if (fb.isc_dsql_allocate_statement(a.st, &a.db, &h)) ThrowFBStatus(a.st, "allocate");
      if (fb.isc_dsql_prepare(a.st, &a.tr, &h, 0, sql.c_str(), 3, nullptr)) ThrowFBStatus(a.st, sql.c_str());
    }
    ~Prepared() { FBClient().isc_dsql_free_statement(a.st, &h, DSQL_drop); }
    // The answer to the describe items in a buffer of `size` bytes.
    std::vector<char> Answer(size_t size) {
      std::vector<char> answer(size);
      if (FBClient().isc_dsql_sql_info(a.st, &h, sizeof kDescribeParameterItems, kDescribeParameterItems,
                                       static_cast<short>(size), answer.data()))
        ThrowFBStatus(a.st, "info");
      return answer;
    }
    Attachment& a;
    isc_stmt_handle h = 0;
  };

  static FbSession* db_;
};
FbSession* FibDescribeTest::db_ = nullptr;

// Descriptors of n entries, their areas filled with a pattern that a describe leaves alone or overwrites.
TSQLDAPtr Marked(int n) {
  TSQLDAPtr d(AllocXSQLDA1(n));
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = d->sqlvar[i];
    memset(&v, 0x5A, sizeof v);
    v.sqldata = reinterpret_cast<char*>(0x1000 + i);
    v.sqlind = reinterpret_cast<ISC_SHORT*>(0x2000 + i);
  }
  return d;
}

std::string Name(const char* name, ISC_SHORT length) { return std::string(name, static_cast<size_t>(length)); }

void ExpectSameEntries(const XSQLDA* expected, const XSQLDA* actual) {
  ASSERT_EQ(actual->sqld, expected->sqld);
  if (expected->sqld > expected->sqln) {
    // Too short for every parameter: the entries stay as they were.
    TSQLDAPtr untouched = Marked(expected->sqln);
    for (int i = 0; i < expected->sqln; ++i) {
      EXPECT_EQ(memcmp(&expected->sqlvar[i], &untouched->sqlvar[i], sizeof(XSQLVAR)), 0) << "entry " << i;
      EXPECT_EQ(memcmp(&actual->sqlvar[i], &untouched->sqlvar[i], sizeof(XSQLVAR)), 0) << "entry " << i;
    }
    return;
  }
  for (int i = 0; i < expected->sqld; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i + 1));
    const XSQLVAR& e = expected->sqlvar[i];
    const XSQLVAR& a = actual->sqlvar[i];
    EXPECT_EQ(a.sqltype, e.sqltype);
    EXPECT_EQ(a.sqlsubtype, e.sqlsubtype);
    EXPECT_EQ(a.sqlscale, e.sqlscale);
    EXPECT_EQ(a.sqllen, e.sqllen);
    EXPECT_EQ(Name(a.sqlname, a.sqlname_length), Name(e.sqlname, e.sqlname_length));
    EXPECT_EQ(Name(a.relname, a.relname_length), Name(e.relname, e.relname_length));
    EXPECT_EQ(Name(a.ownname, a.ownname_length), Name(e.ownname, e.ownname_length));
    EXPECT_EQ(Name(a.aliasname, a.aliasname_length), Name(e.aliasname, e.aliasname_length));
    EXPECT_EQ(a.sqldata, e.sqldata);
    EXPECT_EQ(a.sqlind, e.sqlind);
  }
}

TEST_F(FibDescribeTest, EveryParameterIsDescribedAsTheDescribeCallDescribesIt) {
  const std::string all =
      "ID, S, B, N18, D18, N92, N41, F, DP, DT, TM, TS, C, V, V4, VO, CO, VN, VW, CI, BT, BU, BB, B7, BO, AR, AV, NN";
  const std::string marks = "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
  struct Case {
    std::string sql;
    int entries;  // the descriptor's; fewer than the parameters learns their count alone
  };
  const std::vector<Case> cases = {
      {"INSERT INTO A (" + all + ") VALUES (" + marks + ")", 28},
      {"INSERT INTO A (" + all + ") VALUES (" + marks + ")", 5},
      {"SELECT V FROM A WHERE ID=? AND C=? AND CI=? AND VO=? AND N18=?", 5},
      {"UPDATE A SET S=?, AR=?, V4=?, NN=? WHERE ID=? AND TS=?", 7},
      // A text too wide for the connection's set goes as a text blob in that set.
      {"INSERT INTO A (ID, VW) VALUES (?, CAST(? AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8))", 2},
      {"DELETE FROM A WHERE ID=? AND N92=? AND DT=? AND TM=? AND BO=?", 5},
      {"EXECUTE BLOCK (X INTEGER = ?, Y VARCHAR(10) CHARACTER SET WIN1252 = ?) AS BEGIN END", 2},
      {"INSERT INTO \"Mixed case\" (\"Id\", \"Grid\") VALUES (?, ?)", 2},
      {"SELECT COUNT(*) FROM A", 1},
  };
  for (const char* charset : {"UTF8", "WIN1252", ""}) {
    Attachment attachment(db_->Path(), charset);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("connection set '") + charset + "': " + c.sql + ", " + std::to_string(c.entries) +
                   " entries");
      Prepared p(attachment, c.sql);
      TSQLDAPtr expected = Marked(c.entries), actual = Marked(c.entries);
      ASSERT_EQ(FBClient().isc_dsql_describe_bind(attachment.st, &p.h, 1, expected.get()), 0);
      std::vector<char> answer = p.Answer(DescribeAnswerSize(c.entries));
      ASSERT_TRUE(DescribeParametersFromInfo(answer.data(), answer.size(), actual.get()));
      ExpectSameEntries(expected.get(), actual.get());
      if (actual->sqld > 0 && actual->sqld <= c.entries) {
        EXPECT_NE(actual->sqlvar[0].sqltype, 0x5A5A);
      }
    }
  }
}

TEST_F(FibDescribeTest, AnAnswerItDoesNotTakeLeavesTheDescriptionToTheDescribeCall) {
  Attachment attachment(db_->Path(), "UTF8");
  Prepared p(attachment, "INSERT INTO A (ID, V4, AR) VALUES (?, ?, ?)");
  const std::vector<char> whole = p.Answer(DescribeAnswerSize(3));
  TSQLDAPtr d = Marked(3);
  ASSERT_TRUE(DescribeParametersFromInfo(whole.data(), whole.size(), d.get()));
  EXPECT_EQ(Name(d->sqlvar[2].sqlname, d->sqlvar[2].sqlname_length), "AR");
  // The array's field and relation names make this answer longer than a buffer for two parameters without names.
  const std::vector<char> truncated = p.Answer(60);
  EXPECT_FALSE(DescribeParametersFromInfo(truncated.data(), truncated.size(), Marked(3).get()));
  // The first parameter's type item renamed to one the reader does not know.
  std::vector<char> unknown = whole;
  const auto type = std::find(unknown.begin() + 2, unknown.end(), static_cast<char>(isc_info_sql_type));
  ASSERT_NE(type, unknown.end());
  *type = static_cast<char>(isc_info_sql_null_ind);
  EXPECT_FALSE(DescribeParametersFromInfo(unknown.data(), unknown.size(), Marked(3).get()));
  // The answer cut before its end, as a short buffer of the caller's own would hold it.
  EXPECT_FALSE(DescribeParametersFromInfo(whole.data(), 40, Marked(3).get()));
  // A descriptor of the second layout is the describe call's.
  TSQLDAPtr two(reinterpret_cast<XSQLDA*>(AllocXSQLDA2(3)));
  EXPECT_FALSE(DescribeParametersFromInfo(whole.data(), whole.size(), two.get()));
}

}  // namespace
