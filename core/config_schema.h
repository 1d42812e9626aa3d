// The configuration tables, described once: each table's name, its columns with their kinds, which of them name
// a row, and how the two stores (a Firebird-family database made by sql/Config.sql, an Oracle one made by
// sql/OraConfig.sql) differ. The editor's stores build their INSERT, UPDATE and SELECT statements from it and
// bind their parameters to it by column name; the server's readers select and read by it (core/config_reading.h).
// A test holds it against the two scripts.
//
// Names: a column is named by its Firebird name; `oracle` gives the Oracle name where the scripts differ (the
// scrambled passwords). Tables that exist in one store only say so (`stores`).
//
// Failures: asking for a column a table does not describe, or binding a list of values that does not name each
// written column once, raises "BUGCHECK" (ReplAutoException): a fault of the program, never of the data.
//
// Threads: the descriptions are built on first use and never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exceptions.h"

namespace repl::config {

enum class Store : unsigned { Firebird = 1, Oracle = 2 };
constexpr unsigned kBothStores = 3;

enum class ColumnType : char {
  Integer = 'I',   // INTEGER; NUMBER(10)
  Text = 'T',      // VARCHAR or CHAR; VARCHAR2 or CHAR
  Letter = 'L',    // CHAR(1): a flag 'Y'/'N' or a one-letter kind
  Password = 'P',  // a scrambled password: VARCHAR on Firebird, RAW on Oracle
  Params = 'B',    // the extra connection parameters: BLOB SUB_TYPE TEXT; CLOB
};

struct Column {
  const char* name;
  ColumnType type;
  // 0: a plain column; 1, 2, ...: the column's place in what names a row (the WHERE of an update, in this order).
  int key = 0;
  // false: written by neither store's editor and not among a table's settings (the version, the statistics the
  // server adds to); read or updated only by the statements that name it.
  bool setting = true;
  const char* oracle = nullptr;  // the Oracle name, where it differs
  unsigned stores = kBothStores;

  const char* Name(Store store) const { return store == Store::Oracle && oracle ? oracle : name; }
  bool In(Store store) const { return (stores & static_cast<unsigned>(store)) != 0; }
};

struct Table {
  const char* name;
  std::vector<Column> columns;  // the settings in the order the editor's statements list them
  unsigned stores = kBothStores;

  bool In(Store store) const { return (stores & static_cast<unsigned>(store)) != 0; }
  // The column of that (Firebird) name; "BUGCHECK" when the table does not describe it.
  const Column& Get(std::string_view column) const;
  // The settings of the table in that store, in order.
  std::vector<const Column*> Settings(Store store) const;
};

// REPL$CONFIG: the global settings (one row).
const Table& Global();
// REPL$DATABASES: the registered databases.
const Table& Databases();
// REPL$SCHEMATA: a schema, its source database and the source's login.
const Table& Schemata();
// REPL$SUBSCRIBEDDB: the targets of a schema with their logins.
const Table& Targets();
// REPL$RELATIONS: the replicated tables of a schema's target, with their statistics.
const Table& Relations();
// REPL$KEYFIELDS and REPL$DATAFIELDS (Firebird), REPL$FIELDS with IS_DATA (Oracle): the fields of a table.
const Table& KeyFields();
const Table& DataFields();
const Table& Fields();
// REPL$SEQUENCES: the replicated sequences of a schema's target.
const Table& Sequences();
// REPL$SCHEDULE: the schedule items.
const Table& Schedule();
// REPL$KEYWORDS: reserved words per database kind (filled by the scripts, read by both).
const Table& Keywords();
// Every table above, for the test that holds them against the scripts.
std::vector<const Table*> AllTables();

// The statement texts of a table in a store. Parameters are '?' on Firebird and ":P1", ":P2", ... on Oracle.
//   SelectSql:  "SELECT <settings> FROM <table> " (the caller adds its WHERE or ORDER BY)
//   InsertSql:  "INSERT INTO <table> (<settings>) VALUES (<parameters>)"
//   UpdateSql:  "UPDATE <table> SET <setting>=<parameter>,... WHERE <key 1>=<parameter> AND ..." (no WHERE
//               for a table without keys); its parameters are the settings, then the keys in key order
std::string SelectList(const Table& table, Store store, const char* alias = nullptr);
std::string SelectSql(const Table& table, Store store);
std::string InsertSql(const Table& table, Store store);
std::string UpdateSql(const Table& table, Store store);
// The parameter `number` (from 1) of a statement text in that store.
std::string Parameter(Store store, int number);
// The keys of a table in key order (the parameters an update takes after the settings).
std::vector<const Column*> Keys(const Table& table);
// The position of a setting among the table's settings in that store (its column in SelectSql's rows).
int SettingIndex(const Table& table, Store store, std::string_view column);

// The values of a record's settings, named by column, put into the order of the table's settings in that store.
// Each setting of the table must be named once and nothing else: anything else raises "BUGCHECK".
template <class Param>
std::vector<Param> InSettingsOrder(const Table& table, Store store,
                                   std::initializer_list<std::pair<const char*, Param>> named) {
  const std::vector<const Column*> settings = table.Settings(store);
  std::vector<Param> ordered;
  ordered.reserve(settings.size());
  size_t used = 0;
  for (const Column* column : settings) {
    const std::pair<const char*, Param>* found = nullptr;
    for (const auto& value : named) {
      if (std::string_view(value.first) == column->name) {
        if (found) RaiseError("BUGCHECK", "Column %s of %s is bound twice", column->name, table.name);
        found = &value;
      }
    }
    if (!found) RaiseError("BUGCHECK", "Column %s of %s is not bound", column->name, table.name);
    ordered.push_back(found->second);
    ++used;
  }
  if (used != named.size()) RaiseError("BUGCHECK", "A value bound to %s names no column of it", table.name);
  return ordered;
}

// A fetched row of SelectSql read by column name: `Row` has Integer(i), Text(i), Letter(i) and Null(i) (and
// whatever else the caller asks of it through At).
template <class Row>
class Named {
 public:
  Named(const Row& row, const Table& table, Store store) : row_(row), table_(table), store_(store) {}
  int At(std::string_view column) const { return SettingIndex(table_, store_, column); }
  int32_t Integer(std::string_view column) const { return row_.Integer(At(column)); }
  int32_t Integer(std::string_view column, int32_t if_null) const {
    const int i = At(column);
    return row_.Null(i) ? if_null : row_.Integer(i);
  }
  std::string Text(std::string_view column) const { return row_.Text(At(column)); }
  char Letter(std::string_view column) const { return row_.Letter(At(column)); }
  bool Null(std::string_view column) const { return row_.Null(At(column)); }
  const Row& Positional() const { return row_; }

 private:
  const Row& row_;
  const Table& table_;
  Store store_;
};

}  // namespace repl::config
