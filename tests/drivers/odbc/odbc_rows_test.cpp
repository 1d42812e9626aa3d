// The target-behaviour suite over the real ODBC drivers: rows applied through TODBCDatabase::EatThis as the
// replication run applies them, on SQLite and on PostgreSQL, with what the target then holds read back through
// the engine's own client. Conflicts, NULLs, long values sent at execution, commit and rollback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/globals.h"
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

// The conflict matrix: a change row against what the target already holds, by conflict method.
struct ConflictCase {
  const char* name;
  int32_t method;
  const char* existing;  // committed before the row: "id,name,qty,changed" values of one row, or ""
  uint32_t type;
  int id, old_id;
  const char* changed;  // the row's time field
  int force_count;
  const char* outcome;  // "" done, else the start of "FKViolation: ..." / "ReplConflict n: ..." / "ReplException ..."
  uint32_t type_after;  // what the row counts as
  const char* rows;     // the target after a commit (done) or a rollback (failed)
};

const ConflictCase kConflicts[] = {
    {"UpdateOfMissingRowBecomesInsert", CRS_MASTER_SLAVE, "", ROW_UPDATE, 5, 5, "2020-01-01 00:00:00", 0, "",
     ROW_INSERT, "5|new|7\n"},
    {"UpdateOfExistingRow", CRS_MASTER_SLAVE, "1, 'old', 1, '2030-01-01 00:00:00'", ROW_UPDATE, 1, 1,
     "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "1|new|7\n"},
    {"DeleteOfMissingRowIsDone", CRS_MASTER_SLAVE, "", ROW_DELETE, 0, 4, "", 0, "", ROW_DELETE, ""},
    // The driver refuses a duplicate key (PostgreSQL SQLSTATE 23505, SQLite HY000 "UNIQUE constraint
    // failed"): the insert counts as affecting no row, and the conflict resolution updates by the key.
    {"InsertOfExistingKey", CRS_MASTER_SLAVE, "1, 'old', 1, '2030-01-01 00:00:00'", ROW_INSERT, 1, 1,
     "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "1|new|7\n"},
    {"TimestampInsertOfOlderRow", CRS_TIMESTAMP, "1, 'old', 1, '2010-01-01 00:00:00'", ROW_INSERT, 1, 1,
     "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "1|new|7\n"},
    {"TimestampInsertOfNewerRow", CRS_TIMESTAMP, "1, 'old', 1, '2030-01-01 00:00:00'", ROW_INSERT, 1, 1,
     "2020-01-01 00:00:00", 0, "ReplConflict 4: Failed: Row exists with NEWER TimeStamp", ROW_INSERT, "1|old|1\n"},
    {"TimestampUpdateOfMissingRowBecomesInsert", CRS_TIMESTAMP, "", ROW_UPDATE, 5, 5, "2020-01-01 00:00:00", 0, "",
     ROW_INSERT, "5|new|7\n"},
    {"TimestampUpdateOfOlderRow", CRS_TIMESTAMP, "1, 'old', 1, '2010-01-01 00:00:00'", ROW_UPDATE, 1, 1,
     "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "1|new|7\n"},
    {"TimestampUpdateOfNewerRowMeetsTheKey", CRS_TIMESTAMP, "1, 'old', 1, '2030-01-01 00:00:00'", ROW_UPDATE, 1, 1,
     "2020-01-01 00:00:00", 0, "ReplConflict 1: Failed: Row exists with NEWER TimeStamp", ROW_UPDATE, "1|old|1\n"},
    {"ForcedUpdateOfNewerRow", CRS_TIMESTAMP, "1, 'old', 1, '2030-01-01 00:00:00'", ROW_UPDATE, 1, 1,
     "2020-01-01 00:00:00", 1, "", ROW_UPDATE, "1|new|7\n"},
    {"PriorityUpdateOfMissingRowBecomesInsert", CRS_PRIORITY, "", ROW_UPDATE, 5, 5, "2020-01-01 00:00:00", 0, "",
     ROW_INSERT, "5|new|7\n"},
    // A key change (1 to 2) whose old key is gone and whose new key holds a row: the row under the new key is
    // updated as the method allows, by its time under the timestamp method.
    {"TimestampKeyChangeOntoAnOlderRow", CRS_TIMESTAMP, "2, 'old', 1, '2010-01-01 00:00:00'", ROW_UPDATE, 2, 1,
     "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "2|new|7\n"},
    {"TimestampKeyChangeOntoANewerRow", CRS_TIMESTAMP, "2, 'old', 1, '2030-01-01 00:00:00'", ROW_UPDATE, 2, 1,
     "2020-01-01 00:00:00", 0, "ReplConflict 1: Failed: Row exists with NEWER TimeStamp", ROW_UPDATE, "2|old|1\n"},
    {"MasterSlaveKeyChangeOntoAnExistingRow", CRS_MASTER_SLAVE, "2, 'old', 1, '2030-01-01 00:00:00'", ROW_UPDATE, 2,
     1, "2020-01-01 00:00:00", 0, "", ROW_UPDATE, "2|new|7\n"},
};

TEST_P(OdbcRowsTest, ConflictMatrix) {
  for (const ConflictCase& c : kConflicts) {
    SCOPED_TRACE(c.name);
    target_->Execute("DELETE FROM items");
    if (*c.existing) target_->Execute(std::string("INSERT INTO items VALUES (") + c.existing + ")");
    TestPair pair(*db_, RelationSpec("items", {"id"}, {"name", "qty", "changed"}));
    pair.Pair().ConflictMethod = c.method;
    pair.Relation().ConflictMethod = c.method;
    // The source names the time field in capitals; the target's column is the data field's target name, the
    // lower-case "changed" that PostgreSQL holds (quoted, "CHANGED" is another column there).
    pair.Relation().TimeFieldName = "CHANGED";
    pair.Relation().TimeFieldIndex = 3;
    TLogRowPtr row = pair.Row(c.type);
    row->ForceCount = c.force_count;
    if (c.type != ROW_DELETE) {
      row->Values[0].New = Dec(c.id);
      row->Values[1].New = Str("new");
      row->Values[2].New = Dec(7);
      row->Values[3].New = Str(c.changed);
    }
    if (c.type != ROW_INSERT) row->Values[0].Old = Dec(c.old_id);
    std::string outcome = Apply(pair, *row);
    std::string expected = c.outcome;
    EXPECT_EQ(outcome.substr(0, expected.size()), expected) << outcome;
    EXPECT_EQ(row->Type, c.type_after);
    if (outcome.empty()) {
      EXPECT_EQ(Commit(pair), "");
    } else {
      TLogRow rollback(ROW_ROLLBACK);
      EXPECT_EQ(Apply(pair, rollback), "");
    }
    EXPECT_EQ(target_->Rows("SELECT id, name, qty FROM items ORDER BY id"), c.rows);
    db_->ClearStatements();
  }
}

TEST_P(OdbcRowsTest, TimestampMethodWithoutTimeFieldStopsTheRun) {
  TestPair pair(*db_, RelationSpec("items", {"id"}, {"name", "qty"}));
  pair.Relation().ConflictMethod = CRS_TIMESTAMP;
  RunErrorFlag = 0;
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_UPDATE, 1, "x", 1)),
            "ReplException SchemaError: Conflict resolution method for items -> items relation set to "
            "timestamp-based, but timestamp field name is not set");
  EXPECT_EQ(RunErrorFlag.load(), 1);
  RunErrorFlag = 0;
}

TEST_P(OdbcRowsTest, UpdateOfTwoRowsIsAKeyDefinitionError) {
  target_->Execute("CREATE TABLE dups (id INTEGER, name VARCHAR(20))");
  target_->Execute("INSERT INTO dups VALUES (1, 'a')");
  target_->Execute("INSERT INTO dups VALUES (1, 'b')");
  TestPair pair(*db_, RelationSpec("dups", {"id"}, {"name"}));
  TLogRowPtr row = pair.Row(ROW_UPDATE);
  row->Values[0].New = Dec(1);
  row->Values[0].Old = Dec(1);
  row->Values[1].New = Str("c");
  EXPECT_EQ(Apply(pair, *row),
            "ReplException SchemaError: More than one (2) rows affected. Primary key definition error");
}

// What each driver answers for a foreign key that is not there, and what the open transaction is then: both
// fail only the statement (the PostgreSQL driver rolls the failed statement back on its own), so the batch can
// go on when the relation's FK behaviour parks or ignores the row.
TEST_P(OdbcRowsTest, ForeignKeyViolationAndTheTransactionAfterIt) {
  target_->Execute("INSERT INTO parent VALUES (1)");
  TestPair children(*db_, RelationSpec("child", {"id"}, {"pid"}));
  TLogRowPtr orphan = children.Row(ROW_INSERT);
  orphan->Values[0].New = Dec(1);
  orphan->Values[1].New = Dec(99);
  std::string outcome = Apply(children, *orphan);
  EXPECT_EQ(outcome.substr(0, 19), GetParam() == Driver::kPostgres ? "FKViolation: 23503:"
                                   : GetParam() == Driver::kMaria  ? "FKViolation: 23000:"
                                                                   : "FKViolation: HY000:")
      << outcome;
  TLogRowPtr good = children.Row(ROW_INSERT);
  good->Values[0].New = Dec(2);
  good->Values[1].New = Dec(1);
  std::string after = Apply(children, *good);
  EXPECT_EQ(after, "");
  TLogRow rollback(ROW_ROLLBACK);
  EXPECT_EQ(Apply(children, rollback), "");
  good = children.Row(ROW_INSERT);
  good->Values[0].New = Dec(2);
  good->Values[1].New = Dec(1);
  EXPECT_EQ(Apply(children, *good), "");
  EXPECT_EQ(Commit(children), "");
  EXPECT_EQ(target_->Rows("SELECT id, pid FROM child"), "2|1\n");
}

// An update whose source row was gone moves the target's row to its new key alone: its data (qty NOT NULL) stay
// as the target has them. Where the new key is taken already the old key's row goes; where the old key is not
// there, nothing happens.
TEST_P(OdbcRowsTest, AKeyMovedAloneKeepsTheTargetsData) {
  target_->Execute("INSERT INTO items VALUES (1, 'one', 10, NULL)");
  target_->Execute("INSERT INTO items VALUES (2, 'two', 20, NULL)");
  TestPair pair(*db_, {"items", {"id"}, {"name", "qty"}});
  auto move = [&](int from, int to) {
    TLogRowPtr row = pair.Row(ROW_UPDATE);
    row->Values[0].Old = Dec(from);
    row->Values[0].New = Dec(to);
    row->KeysOnly = true;
    return row;
  };
  TLogRowPtr moved = move(1, 5);
  EXPECT_EQ(Apply(pair, *moved), "");
  EXPECT_EQ(moved->Type, static_cast<uint32_t>(ROW_UPDATE));
  TLogRowPtr onto_taken = move(2, 5);
  EXPECT_EQ(Apply(pair, *onto_taken), "");
  EXPECT_EQ(onto_taken->Type, static_cast<uint32_t>(ROW_DELETE));
  TLogRowPtr nowhere = move(7, 8);
  EXPECT_EQ(Apply(pair, *nowhere), "");
  EXPECT_EQ(Commit(pair), "");
  EXPECT_EQ(target_->Rows("SELECT id, name, qty FROM items ORDER BY id"), "5|one|10\n");
}

TEST_P(OdbcRowsTest, NullsGoWhereTheColumnTakesThem) {
  TestPair pair(*db_, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_INSERT, 1, nullptr, 3)), "");
  TLogRowPtr row = ItemRow(pair, ROW_INSERT, 2, "two", 0);
  row->Values[2].New = std::make_unique<TNullValue>();
  EXPECT_EQ(Apply(pair, *row), "ReplException TOS::STN: Attempt to assign NULL to non-nullable field qty");
  EXPECT_EQ(Commit(pair), "");
  EXPECT_EQ(target_->Rows("SELECT id, name, qty FROM items ORDER BY id"), "1|<null>|3\n");
}

TEST_P(OdbcRowsTest, AFailedBatchIsRolledBack) {
  TestPair pair(*db_, RelationSpec("items", {"id"}, {"name", "qty"}));
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_INSERT, 1, "one", 1)), "");
  EXPECT_EQ(Commit(pair), "");
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_INSERT, 2, "two", 2)), "");
  EXPECT_EQ(Apply(pair, *ItemRow(pair, ROW_UPDATE, 1, "changed", 9)), "");
  TLogRowPtr bad = ItemRow(pair, ROW_INSERT, 3, "three", 3);
  bad->Values[2].New = std::make_unique<TNullValue>();
  EXPECT_NE(Apply(pair, *bad), "");
  TLogRow rollback(ROW_ROLLBACK);
  EXPECT_EQ(Apply(pair, rollback), "");
  EXPECT_EQ(target_->Rows("SELECT id, name, qty FROM items ORDER BY id"), "1|one|1\n");
}

TEST_P(OdbcRowsTest, LongValuesGoAtExecutionIncludingEmptyOnes) {
  target_->Execute("CREATE TABLE longs (id INTEGER NOT NULL PRIMARY KEY, body " + target_->TextType() + ", data " +
                   target_->BlobType() + ")");
  TestPair pair(*db_, RelationSpec("longs", {"id"}, {"body", "data"}));
  std::string text(100000, 'x');
  text[0] = 'a';
  text.back() = 'z';
  auto blob_of = [](size_t n) {
    auto blob = std::make_unique<TBlobValue>();
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
    blob->Append(bytes.data(), bytes.size());
    return blob;
  };
  struct LongRow {
    int id;
    TValuePtr body, data;
  };
  LongRow rows[] = {
      {1, Str(text), blob_of(300000)},
      {2, Str(""), blob_of(0)},
      {3, nullptr, nullptr},
      {4, std::make_unique<TStringValue>(std::string("short")), std::make_unique<TRawValue>(3, "\x00\x01\x02")},
  };
  for (LongRow& r : rows) {
    TLogRowPtr row = pair.Row(ROW_INSERT);
    row->Values[0].New = Dec(r.id);
    row->Values[1].New = std::move(r.body);
    row->Values[2].New = std::move(r.data);
    EXPECT_EQ(Apply(pair, *row), "") << r.id;
  }
  // An update sends its long values at execution too.
  TLogRowPtr update = pair.Row(ROW_UPDATE);
  update->Values[0].New = Dec(4);
  update->Values[0].Old = Dec(4);
  update->Values[1].New = Str("longer now");
  update->Values[2].New = blob_of(70000);  // more than one memory chunk
  EXPECT_EQ(Apply(pair, *update), "");
  EXPECT_EQ(Commit(pair), "");
  // Texts stay texts (not SQLite blobs), NULL stays NULL, an empty value stays empty.
  const bool lite = GetParam() == Driver::kSqlite;
  std::string q = lite ? "SELECT id, length(body), coalesce(substr(body, 1, 1) || substr(body, -1), '-'), "
                         "length(data), coalesce(hex(substr(data, 1, 3)), '-'), coalesce(typeof(body), '-') "
                         "FROM longs ORDER BY id"
                  : GetParam() == Driver::kMaria
                      ? "SELECT id, length(body), coalesce(concat(left(body, 1), right(body, 1)), '-'), "
                        "length(data), coalesce(hex(substr(data, 1, 3)), '-'), 'text' FROM longs ORDER BY id"
                      : "SELECT id, length(body), coalesce(substr(body, 1, 1) || right(body, 1), '-'), "
                        "length(data), coalesce(upper(encode(substring(data from 1 for 3), 'hex')), '-'), "
                        "coalesce(pg_typeof(body)::text, '-') FROM longs ORDER BY id";
  std::string t = lite ? "text" : "text", n = lite ? "null" : "text";
  EXPECT_EQ(target_->Rows(q), "1|100000|az|300000|01080F|" + t + "\n2|0||0||" + t + "\n3|<null>|-|<null>|" +
                                  (lite ? "" : "-") + "|" + n + "\n4|10|lw|70000|01080F|" + t + "\n");
}

TEST_P(OdbcRowsTest, SequenceRowsOnlyWarnAndSourceUseIsRefused) {
  TSequence sequence;
  TLogRowPtr row = NewSequenceRow(&sequence);
  row->Values[0].New = Dec(5);
  REPLINFO pair;
  EXPECT_NO_THROW(db_->EatThis(pair, *row));
  EXPECT_EQ(row->Result, RESULT_DONE);
  RunErrorFlag = 0;
  try {
    db_->Replicate(pair);
    ADD_FAILURE() << "an ODBC database replicated as a source";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "ODBC::Replicate");
    EXPECT_STREQ(e.Message(), "ODBC database cannot be used as a source");
  }
  EXPECT_EQ(RunErrorFlag.load(), 2);
  RunErrorFlag = 0;
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcRowsTest, ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kMaria),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(DriverName(info.param)); });

}  // namespace
