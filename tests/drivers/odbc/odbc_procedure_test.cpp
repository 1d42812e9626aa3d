// Relations of target type 'P': every change row becomes one call of a custom replication procedure with the
// field values, the operation letter and an OUT result, on PostgreSQL (a PL/pgSQL function) and on MariaDB (an
// SQL procedure). The SQLite driver
// has no procedures and refuses such a relation.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/values.h"
#include "tests/drivers/odbc/odbc_target.h"

namespace {

using namespace repl;
using namespace odbctest;

std::string Apply(TODBCDatabase& db, TestPair& pair, TLogRow& row) {
  try {
    db.EatThis(pair.Pair(), row);
    return "";
  } catch (const ReplConflict& e) {
    return "ReplConflict " + std::to_string(e.Code()) + ": " + e.Message();
  } catch (const ReplException& e) {
    return std::string("ReplException ") + e.Kind() + ": " + e.Message();
  }
}

TLogRowPtr CallRow(TestPair& pair, uint32_t type, int id, const char* name, int old_id) {
  TLogRowPtr row = pair.Row(type);
  if (type != ROW_DELETE) {
    row->Values[0].New = std::make_unique<TDecimalValue>(id, 0);
    row->Values[1].New = std::make_unique<TStringValue>(std::string(name));
  }
  if (type != ROW_INSERT) row->Values[0].Old = std::make_unique<TDecimalValue>(old_id, 0);
  return row;
}

// The calls of one relation and what the procedure saw, whichever driver carries them.
void ExpectResultsZeroOneAndSeven(OdbcTarget& target) {
  auto db = target.Connect();
  RelationSpec spec("items_sp", {"id"}, {"name"});
  spec.target_type = 'P';
  TestPair pair(*db, spec);
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_INSERT, 1, "one", 0)), "");
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_UPDATE, 2, "two", 1)), "");
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_DELETE, 0, "", 2)), "");
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_UPDATE, 3, "conflict", 2)), "ReplConflict 3: SP reported conflict");
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_INSERT, 4, "bad", 0)),
            "ReplException CustomSP: Custom replication SP returned error code 7.");
  TLogRow commit(ROW_FINAL_COMMIT);
  EXPECT_EQ(Apply(*db, pair, commit), "");
  // Insert: the new key twice; update: new key, then the old; delete: the old key twice, no data.
  EXPECT_EQ(target.Rows("SELECT id, name, id_old, op FROM calls ORDER BY n"),
            "1|one|1|I\n2|two|1|U\n2|<null>|2|D\n3|conflict|2|U\n4|bad|4|I\n");
  db->Disconnect(true);
}

TEST(OdbcProcedureTest, ResultsZeroOneAndSevenOnPostgreSQL) {
  auto target = OdbcTarget::Make(Driver::kPostgres);
  if (!target) GTEST_SKIP() << "PostgreSQL ODBC target is not available here";
  target->Execute(
      "CREATE TABLE calls (n serial, id integer, name varchar(20), id_old integer, op char(1));"
      "CREATE FUNCTION items_sp(id integer, name varchar, id_old integer, op char, OUT result integer) AS $$"
      " BEGIN INSERT INTO calls (id, name, id_old, op) VALUES (id, name, id_old, op);"
      " result := CASE name WHEN 'conflict' THEN 1 WHEN 'bad' THEN 7 ELSE 0 END; END $$ LANGUAGE plpgsql;");
  ExpectResultsZeroOneAndSeven(*target);
}

// MariaDB: an SQL procedure with an OUT parameter.
TEST(OdbcProcedureTest, ResultsZeroOneAndSevenOnMariaDB) {
  auto target = OdbcTarget::Make(Driver::kMaria);
  if (!target) GTEST_SKIP() << "MariaDB ODBC target is not available here";
  target->Execute(
      "CREATE TABLE calls (n INTEGER AUTO_INCREMENT PRIMARY KEY, id INTEGER, name VARCHAR(20), id_old INTEGER, "
      "op CHAR(1));\n"
      "DELIMITER //\n"
      "CREATE PROCEDURE items_sp(IN id INTEGER, IN name VARCHAR(20), IN id_old INTEGER, IN op CHAR(1), "
      "OUT result INTEGER) BEGIN INSERT INTO calls (id, name, id_old, op) VALUES (id, name, id_old, op); "
      "SET result = CASE name WHEN 'conflict' THEN 1 WHEN 'bad' THEN 7 ELSE 0 END; END//\n"
      "DELIMITER ;\n"
      "SELECT 1");
  ExpectResultsZeroOneAndSeven(*target);
}

TEST(OdbcProcedureTest, SqliteHasNoProcedures) {
  auto target = OdbcTarget::Make(Driver::kSqlite);
  if (!target) GTEST_SKIP() << "SQLite ODBC target is not available here";
  auto db = target->Connect();
  RelationSpec spec("items_sp", {"id"}, {"name"});
  spec.target_type = 'P';
  TestPair pair(*db, spec);
  EXPECT_EQ(Apply(*db, pair, *CallRow(pair, ROW_INSERT, 1, "one", 0)),
            "ReplException TODBCD::ET: This ODBC connection doesn't support procedures");
  db->Disconnect(true);
}

}  // namespace
