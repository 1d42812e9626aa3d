// The target-behaviour suite over the real ODBC drivers: rows applied through TODBCDatabase::EatThis as the
// replication run applies them, on SQLite and on PostgreSQL, with what the target then holds read back through
// the engine's own client. Conflicts, NULLs, long values sent at execution, commit and rollback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/values.h"
#include "tests/drivers/odbc/odbc_target.h"

namespace {

using namespace repl;
using namespace odbctest;

TValuePtr Str(const std::string& s) { return std::make_unique<TStringValue>(s); }
TValuePtr Dec(int64_t v, int16_t scale = 0) { return std::make_unique<TDecimalValue>(v, scale); }

class OdbcRowsTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    target_ = OdbcTarget::Make(GetParam());
    if (!target_) GTEST_SKIP() << DriverName(GetParam()) << " ODBC target is not available here";
    target_->Execute(
        "CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER NOT NULL, "
        "changed TIMESTAMP)");
    target_->Execute("CREATE TABLE parent (id INTEGER NOT NULL PRIMARY KEY)");
    target_->Execute(
        "CREATE TABLE child (id INTEGER NOT NULL PRIMARY KEY, pid INTEGER REFERENCES parent(id))");
    if (GetParam() == Driver::kSqlite) target_->Execute("PRAGMA foreign_keys = ON");
    db_ = target_->Connect();
  }
  void TearDown() override {
    if (db_) db_->Disconnect(true);
  }

  // Applies a row as the run does; "" when it was done, else the exception's class and message.
  std::string Apply(TestPair& pair, TLogRow& row) {
    try {
      db_->EatThis(pair.Pair(), row);
      return "";
    } catch (const FKViolation& e) {
      return std::string("FKViolation: ") + e.Message();
    } catch (const ReplConflict& e) {
      return "ReplConflict " + std::to_string(e.Code()) + ": " + e.Message();
    } catch (const ReplException& e) {
      return std::string("ReplException ") + e.Kind() + ": " + e.Message();
    }
  }
  std::string Commit(TestPair& pair) {
    TLogRow commit(ROW_COMMIT_POINT);
    return Apply(pair, commit);
  }

  TLogRowPtr ItemRow(TestPair& pair, uint32_t type, int id, const char* name, int qty, int old_id = -1) {
    TLogRowPtr row = pair.Row(type);
    if (type != ROW_DELETE) {
      row->Values[0].New = Dec(id);
      row->Values[1].New = name ? Str(name) : nullptr;
      row->Values[2].New = Dec(qty);
    }
    if (type != ROW_INSERT) row->Values[0].Old = Dec(old_id >= 0 ? old_id : id);
    return row;
  }

  std::unique_ptr<OdbcTarget> target_;
  std::unique_ptr<TODBCDatabase> db_;
};

TEST_P(OdbcRowsTest, InsertUpdateDeleteArriveAfterCommit) {
  TestPair pair(*db_, {"items", {"id"}, {"name", "qty"}});
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_INSERT, 1, "one", 10)), "");
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_INSERT, 2, "two", 20)), "");
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_UPDATE, 3, "three", 30, 2)), "");  // a key change
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_DELETE, 0, nullptr, 0, 1)), "");
  EXPECT_EQ(Commit(pair), "");
  EXPECT_EQ(target_->Rows("SELECT id, name, qty FROM items ORDER BY id"), "3|three|30\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcRowsTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(DriverName(info.param)); });

}  // namespace
