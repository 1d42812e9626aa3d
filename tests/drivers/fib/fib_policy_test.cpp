// The engine layer over its policy, on real embedded files: a database made with another policy reaches the
// client only through that policy's table, names its tags with that policy's prefix, reads its log tables and
// has its boolean type; a preparation that fails drops the handle it allocated.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/globals.h"
#include "core/model.h"
#include "drivers/fib/fib_engine.h"
#include "drivers/fib/fib_policy.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

// Calls that went through the test policy's table (the bound table of the process is left alone).
struct Counts {
  int attach = 0, allocate = 0, drop = 0, execute = 0;
};
Counts g_counts;
FBClientEntries g_real;

ISC_STATUS CountAttach(ISC_STATUS* s, short n, const ISC_SCHAR* name, isc_db_handle* db, short l, const ISC_SCHAR* p) {
  ++g_counts.attach;
  return g_real.isc_attach_database(s, n, name, db, l, p);
}
ISC_STATUS CountAllocate(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* h) {
  ++g_counts.allocate;
  return g_real.isc_dsql_allocate_statement(s, db, h);
}
ISC_STATUS CountFree(ISC_STATUS* s, isc_stmt_handle* h, unsigned short option) {
  if (option == DSQL_drop) ++g_counts.drop;
  return g_real.isc_dsql_free_statement(s, h, option);
}
ISC_STATUS CountExecute2(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* h, unsigned short dialect, const XSQLDA* in,
                         const XSQLDA* out) {
  ++g_counts.execute;
  return g_real.isc_dsql_execute2(s, tr, h, dialect, in, out);
}

class FbPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(session_ = std::make_unique<FbSession>(dir_.File("db.fdb"), 3, true));
    ExitFlag = 0;
    g_real = FBClient();
    entries_ = g_real;
    entries_.isc_attach_database = &CountAttach;
    entries_.isc_dsql_allocate_statement = &CountAllocate;
    entries_.isc_dsql_free_statement = &CountFree;
    entries_.isc_dsql_execute2 = &CountExecute2;
    g_counts = {};
    policy_ = FirebirdPolicy();
    policy_.client = &entries_;
    policy_.prefix = "TXX";
  }

  std::unique_ptr<TFBDatabase> Driver() {
    auto db = std::make_unique<TFBDatabase>(policy_);
    db->ConnectionString = session_->Path();
    db->Name = "DB";
    db->AdminUser = "SYSDBA";
    db->Dialect = 3;
    return db;
  }

  // Key K (INTEGER), data B, into table `target`.
  static std::unique_ptr<TRelation> Relation(const std::string& target) {
    auto r = std::make_unique<TRelation>(1);
    r->Name = target;
    r->TargetName = target;
    r->KeySourceNames = r->KeyTargetNames = {"K"};
    r->DataSourceNames = r->DataTargetNames = {"B"};
    r->KeyCount = 1;
    r->DataCount = 1;
    return r;
  }

  TempDir dir_;
  std::unique_ptr<FbSession> session_;
  FBClientEntries entries_;
  TFIBPolicy policy_;
};

TEST_F(FbPolicyTest, StatementsRunOnThePolicysClientAndItsBoolean) {
  session_->Execute("CREATE TABLE T (K INTEGER NOT NULL PRIMARY KEY, B BOOLEAN)");
  auto db = Driver();
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  EXPECT_EQ(g_counts.attach, 1);
  auto relation = Relation("T");
  TParametrizedStatement* insert = db->PrepareInsert(*relation);
  EXPECT_EQ(g_counts.allocate, 1);
  insert->SetAsString(0, 1, "7");
  insert->SetAsBoolean(1, 1);
  EXPECT_EQ(insert->Execute(), 1);
  EXPECT_EQ(g_counts.execute, 1);
  ASSERT_TRUE(db->CommitTransaction(false));
  db->Disconnect(true);
  EXPECT_EQ(session_->QueryText("SELECT COUNT(*) FROM T WHERE K = 7 AND B"), "1");

  // An engine without a boolean type refuses the value under its own tag.
  policy_.boolean_type = 0;
  auto plain = Driver();
  ASSERT_EQ(plain->Connect("SYSDBA", "", ""), 0);
  TParametrizedStatement* second = plain->PrepareInsert(*relation);
  try {
    second->SetAsBoolean(1, 1);
    ADD_FAILURE() << "accepted";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TXXS::SetAsBoolean");
    EXPECT_STREQ(e.Message(), "Cannot convert boolean value to type 32765");  // the nullable column
  }
  plain->Disconnect(true);
}

TEST_F(FbPolicyTest, AFailedPreparationDropsItsHandleAndNamesThePolicysTag) {
  struct Case {
    const char* what;
    const char* kind;
  } cases[] = {
      {"insert", "TXXDB::PrepareInsert-P"},
      {"delete", "TXXDB::PrepareDelete-P"},
      {"update", "TXXDB::PFU-P"},
      {"select", "TXXDB::PrepareSelect-P"},
      {"log", "TXXDatabase::PrepareAndExecuteLogSelect-Prepare"},
  };
  auto db = Driver();
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  auto missing = Relation("MISSING");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Counts before = g_counts;
    const std::string what = c.what;
    try {
      REPLINFO pair;
      db->StartTransaction();
      if (what == "insert") db->PrepareInsert(*missing);
      if (what == "delete") db->PrepareDelete(*missing);
      if (what == "update") db->PrepareForceUpdate(*missing);
      if (what == "select") db->PrepareSelect(*missing);
      if (what == "log") db->PrepareAndExecuteLogSelect(pair);  // no capture objects in this file
      ADD_FAILURE() << "prepared";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), c.kind);
    }
    EXPECT_EQ(g_counts.allocate - before.allocate, 1);
    EXPECT_EQ(g_counts.drop - before.drop, 1);
  }
  db->Disconnect(true);
}

TEST_F(FbPolicyTest, LogTablesAreThePolicys) {
  session_->Execute("CREATE TABLE MY_LOG (REPLNO INTEGER NOT NULL, SUBDBNO INTEGER NOT NULL)");
  policy_.log_tables.log = "MY_LOG";
  policy_.log_tables.select = "SELECT REPLNO FROM MY_LOG WHERE REPLNO=? AND SUBDBNO=?";
  auto db = Driver();
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  REPLINFO pair;
  db->StartTransaction();
  try {
    db->PrepareAndExecuteLogSelect(pair);
    ADD_FAILURE() << "accepted";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TXXDB::PaELS-BOFCheck");
    EXPECT_STREQ(e.Message(), "Unexpected layout of the log table MY_LOG");
  }
  // The statement that failed its check is not kept: its handle went back to the client.
  EXPECT_EQ(g_counts.allocate, g_counts.drop);
  db->Disconnect(true);
}

}  // namespace
