// The Firebird source's deletion of acknowledged log rows, over a real embedded log table: each commit row
// deletes exactly the rows marked since the previous one, never a row of the pair that this run did not mark.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/globals.h"
#include "core/model.h"
#include "drivers/fib/fib_engine.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

class FbLogDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(session_ = std::make_unique<FbSession>(dir_.File("log.fdb"), 3, true));
    CreateCaptureObjects(*session_);
    ExitFlag = 0;
  }
  // n log rows of the pair schema -> target; the generator numbers them on from the rows before.
  void Log(int schema, int target, int n) {
    for (int i = 0; i < n; ++i)
      session_->Execute("INSERT INTO REPL$LOG (REPLNO, SUBDBNO, RELATIONNO, REPTYPE, NEWKEY, SEP) VALUES (" +
                        std::to_string(schema) + ", " + std::to_string(target) + ", 9, 'I', 'k', ';')");
  }
  std::string Left() {
    return session_->QueryText(
        "SELECT LIST(REPLNO || '/' || SUBDBNO || ':' || SEQNO, ' ') FROM (SELECT * FROM REPL$LOG ORDER BY SEQNO)");
  }
  static void Mark(TFBDatabase& db, uint64_t seqno) {
    TLogRow row(ROW_INSERT);
    row.SeqNo = seqno;
    db.DeleteLogRow(row);
  }

  TempDir dir_;
  std::unique_ptr<FbSession> session_;
};

TEST_F(FbLogDeleteTest, EachCommitDeletesOnlyTheRowsMarkedSinceThePreviousOne) {
  Log(5, 6, 10);  // 1..10
  Log(5, 7, 2);   // 11, 12: another target of the same schema
  Log(5, 6, 2);   // 13, 14
  TFBDatabase db;
  db.ConnectionString = session_->Path();
  db.Name = "SRC";
  db.AdminUser = "SYSDBA";
  ASSERT_EQ(db.Connect("SYSDBA", "", ""), 0);
  REPLINFO pair;
  pair.SchemaNo = 5;
  pair.TargetDbNo = 6;
  db.StartTransaction();
  db.PrepareAndExecuteLogSelect(pair);  // binds the pair's numbers and clears any earlier marks
  // Rows 1 to 3 stand for rows this run never fetched (a transaction that committed them late): the first batch
  // acknowledges 4 to 6, the second 7 and 8; a third commit row without new marks deletes nothing.
  for (uint64_t s : {4, 5, 6}) Mark(db, s);
  db.DeleteLogRows();
  EXPECT_FALSE(db.DeletePending);
  ASSERT_TRUE(db.CommitTransaction(true));
  for (uint64_t s : {7, 8}) Mark(db, s);
  db.DeleteLogRows();
  ASSERT_TRUE(db.CommitTransaction(true));
  db.DeleteLogRows();
  ASSERT_TRUE(db.CommitTransaction(false));
  db.Disconnect(true);
  EXPECT_EQ(Left(), "5/6:1 5/6:2 5/6:3 5/6:9 5/6:10 5/7:11 5/7:12 5/6:13 5/6:14");
}

}  // namespace
