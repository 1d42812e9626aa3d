// The server's load of a configuration database, one routine for every store: the version, the global
// settings, the databases, the source/target pairs, the tables, their key fields, the sequences and the enabled
// schedule items, in this order, each query built from the description of its tables (core/config_schema.h)
// and each row read by column name into the registration functions (core/model.h, core/database.h).
//
// A reader provides the row source: it runs a query in its open transaction and hands every fetched row on by
// column position, and wraps the registration of a database with what makes that database's extra parameters
// readable through its GetSomeMoreParams. Each step's tags, trace lines and statement handling stay the
// reader's own, so a failure is reported as before under the reader's tag for the step.
//
// Failures: whatever the source or a registration function throws passes through; a wrong version raises
// "CheckVersion".
//
// After the load, while the server runs, more statements of every reader are described here too: the data
// fields of a table read on its first use (of that table alone, or of every table of its pair), and the
// statistics update. A reader prepares each once, binds its
// 32-bit integer parameters in the order given, and keeps its own tags and transactions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_schema.h"

namespace repl {

class TRelation;
struct REPLINFO;

// The steps of the load, in their order.
enum class ConfigStep { Version, Defaults, Databases, Pairs, Relations, KeyFields, Sequences, Schedule };

// A column of a load query: its name as the routine asks for it ("DBNO", or "pdb.USERNAME" in a join) and its
// kind (which says how a source fetches it: a password as bytes on Oracle, the parameters as a CLOB or BLOB).
struct ConfigQueryColumn {
  std::string name;
  config::ColumnType type;
};

struct ConfigQuery {
  ConfigStep step;
  std::string sql;
  std::vector<ConfigQueryColumn> columns;
  bool single = false;  // one row at most (the rest is not fetched)
};

// A fetched row by column position, as a source's fetch buffers hold it.
class ConfigSourceRow {
 public:
  virtual ~ConfigSourceRow() = default;
  virtual bool Null(int column) const = 0;
  // A 32-bit integer; `if_null` when the column is NULL.
  virtual int32_t Int(int column, int32_t if_null) const = 0;
  // A text ("" when NULL).
  virtual std::string Text(int column) const = 0;
  // A password column's stored form (the text on Firebird, the raw bytes on Oracle; "" when NULL).
  virtual std::string Bytes(int column) const = 0;
};

class ConfigRowSource {
 public:
  virtual ~ConfigRowSource() = default;
  virtual config::Store StoreKind() const = 0;
  // Runs the query and calls `each` for every row (only the first when query.single).
  virtual void Run(const ConfigQuery& query, const std::function<void(const ConfigSourceRow&)>& each) = 0;
  // Registers one database row: `registration` runs while the row's extra parameters (column `column`) are
  // readable through the reader's GetSomeMoreParams.
  virtual void WithMoreParams(const ConfigSourceRow& row, int column, const std::function<void()>& registration) = 0;
};

// The load query of a step in that store (also for tests and the readers' own checks).
ConfigQuery MakeConfigQuery(ConfigStep step, config::Store store);

// Reads everything in order through the source.
void ReadConfigurationTables(ConfigRowSource& source);

// The data fields of one table in field order, as (FIELDNAME, TARGETNAME) rows for REPLINFO::AddDataPair; its
// parameters are DataFieldKeys.
std::string DataFieldsSql(config::Store store);
std::array<int32_t, 3> DataFieldKeys(const REPLINFO& pair, const TRelation& relation);
// The data fields of every table of a pair at once, as (RELATIONNO, FIELDNAME, TARGETNAME) rows: each table's
// rows are those of DataFieldsSql, in the same order, and the tables follow each other by RELATIONNO. Its
// parameters are PairDataFieldKeys.
std::string PairDataFieldsSql(config::Store store);
std::array<int32_t, 2> PairDataFieldKeys(const REPLINFO& pair);

// Adds one table's counts to REPL$RELATIONS; its parameters are those of StatisticsUpdates.
std::string StatisticsUpdateSql(config::Store store);
using StatisticsParameters = std::array<int32_t, 8>;
// The parameters of the statistics update of every table of the pair whose statistics are kept and that counted
// something since the last write: inserts, updates, deletes, errors and conflicts to add, then REPLNO, TGTDBNO
// and RELATIONNO. Empty when there is nothing to write.
std::vector<StatisticsParameters> StatisticsUpdates(const REPLINFO& pair);

}  // namespace repl
