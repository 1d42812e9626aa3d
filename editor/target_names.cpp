// The target column names of the tables that CREATE OBJECTS makes capture objects for, checked against an ODBC
// target's catalog while the DBA is there to read the answer: the server resolves a configured name that matches
// no column exactly but one in another letter case as the catalog spells it (MariaDB and SQLite take names in
// any case), and stops the pair at the table's first row where a name matches no column or several that differ
// only in letter case. Nothing here changes the configuration or the capture objects: the answers are notes on
// standard output, and a target that cannot be reached is named and left to the first row.
#include "editor/target_names.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "core/log_sink.h"
#include "core/scramble.h"
#include "drivers/odbc/odbc_database.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/records.h"

namespace editor {

namespace {

// The ODBC driver's own log lines (connects, statements) are no part of the editor's answer.
class QuietSink final : public repl::LogSink {
 public:
  bool Wants(int) override { return false; }
  void Write(int, bool, const char*) override {}
};

class QuietScope {
 public:
  QuietScope() : saved_(&repl::CurrentLogSink()) { repl::SetLogSink(&quiet_); }
  ~QuietScope() { repl::SetLogSink(saved_); }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;

 private:
  QuietSink quiet_;
  repl::LogSink* saved_;
};

std::vector<int32_t> g_targets;
std::vector<RelationInfo> g_tables;
std::vector<std::string> g_fields;

void CollectTarget(int32_t database, const char*, const char*, void*) { g_targets.push_back(database); }
void CollectTable(RelationInfo& table, void*) { g_tables.push_back(table); }
void CollectField(void*, int32_t, const char* name, const char* target_name) {
  g_fields.emplace_back(target_name && *target_name ? target_name : name ? name : "");
}

std::string TableName(const RelationInfo& table) {
  return table.TargetSchema.empty() ? table.TargetName : table.TargetSchema + "." + table.TargetName;
}

// The notes for one field, as the server resolves it (drivers/odbc/odbc_statement.cpp, MatchColumn).
void CheckField(const std::string& field, const RelationInfo& table, const std::vector<std::string>& columns) {
  std::string names;
  int matches = 0;
  for (const std::string& column : columns) {
    if (column == field) return;
    if (strcasecmp(column.c_str(), field.c_str()) != 0) continue;
    names += (names.empty() ? "" : ", ") + column;
    ++matches;
  }
  const std::string name = TableName(table);
  if (matches == 1) {
    std::printf("Note: field %s of table %s is the target's column %s: it is written so\n", field.c_str(),
                name.c_str(), names.c_str());
  } else if (matches > 1) {
    std::printf(
        "Warning: field %s of table %s matches the target's columns %s, which differ only in letter case: the "
        "pair stops at the table's first row until the field names one of them exactly\n",
        field.c_str(), name.c_str(), names.c_str());
  } else {
    std::printf(
        "Warning: field %s of table %s is no column of the target table: the pair stops at the table's first row "
        "until it is\n",
        field.c_str(), name.c_str());
  }
}

void CheckTarget(TConfiguration& store, int32_t schema, int32_t database, const TargetInfo* given,
                 const RelationInfo* only) {
  std::unique_ptr<TDatabase> registered = store.LoadDatabaseByNumber(database);
  if (!registered || registered->Type != DBMS_ODBC) return;
  std::unique_ptr<TargetInfo> loaded;
  if (!given) {
    loaded = store.LoadTarget(schema, database);
    given = loaded.get();
  }
  g_tables.clear();
  if (only) {
    g_tables.push_back(*only);
  } else {
    store.EnumerateRelations(&CollectTable, nullptr, schema, database);
  }
  std::vector<RelationInfo> tables = std::move(g_tables);
  if (tables.empty()) return;
  // The pair's own credentials, else the registration's, as the server connects.
  const bool own = given && !given->UserName.empty();
  const std::string user = own ? given->UserName : registered->AdminUser;
  const std::string password = own ? given->Password : registered->AdminPassword;
  QuietScope quiet;
  if (!repl::LoadODBCLibrary()) {
    std::printf(
        "Note: the ODBC driver manager is not installed here: the names of the columns of target database %s are "
        "checked at each table's first row\n",
        registered->Name.c_str());
    return;
  }
  repl::TODBCDatabase target;
  target.Name = registered->Name;
  target.ConnectionString = registered->ConnectionString;
  bool connected = false;
  try {
    connected = target.Connect(user, "", repl::ScramblePassword(password)) == 0;
  } catch (const repl::ReplException&) {
    connected = false;
  }
  if (!connected) {
    std::printf(
        "Note: target database %s cannot be reached now: the names of its columns are checked at each table's "
        "first row\n",
        registered->Name.c_str());
    return;
  }
  for (const RelationInfo& table : tables) {
    if (table.TargetType == 'P') continue;  // a procedure's parameters are matched by position
    repl::TNameList columns;
    try {
      columns = target.GetCols(table.TargetSchema, table.TargetName, 'T');
    } catch (const repl::ReplException& e) {
      std::printf("Note: the columns of table %s cannot be read now: %s\n", TableName(table).c_str(), e.Message());
      continue;
    }
    if (columns.empty()) {
      std::printf("Warning: table %s is not in target database %s: the pair stops at the table's first row\n",
                  TableName(table).c_str(), registered->Name.c_str());
      continue;
    }
    g_fields.clear();
    store.EnumerateKeyFields(&CollectField, nullptr, table.Schema, table.Target, table.Number);
    store.EnumerateDataFields(&CollectField, table.Schema, table.Target, table.Number);
    const std::vector<std::string> fields = std::move(g_fields);
    for (const std::string& field : fields) CheckField(field, table, columns);
  }
  try {
    target.Disconnect(true);
  } catch (const repl::ReplException&) {
    // The check is done; a failing disconnect changes nothing of it.
  }
}

}  // namespace

void CheckTargetColumnNames(TConfiguration& store, int32_t schema, const TargetInfo* target,
                            const RelationInfo* table) {
  if (target) {
    CheckTarget(store, schema, target->Database, target, table);
    return;
  }
  g_targets.clear();
  store.EnumerateTargets(schema, &CollectTarget, nullptr);
  const std::vector<int32_t> targets = std::move(g_targets);
  for (int32_t database : targets) CheckTarget(store, schema, database, nullptr, nullptr);
}

}  // namespace editor
