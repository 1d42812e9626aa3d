// The ODBC targets: a data source of the test program's own DSN folder, on an SQLite database file in the case's
// folder, on a fresh database of the program's one PostgreSQL cluster, or of its one MariaDB server (all reached
// through tests/drivers/odbc/odbc_target.h). The pair writes it through the ODBC driver with a plain DSN. What a
// DBA sees is the target's tables, read through the engine's own client, and the source's manual log.
//
// Each Firebird column of a suite table becomes the column type a DBA gives it in that engine (the table of kinds
// below), with the names quoted as the driver quotes them, and its values read back into the one row format by
// that kind. Where an ODBC target holds a value otherwise by its nature, AsStored shows the source's value so:
// the SQLite driver writes a time stamp with milliseconds.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/database.h"
#include "drivers/odbc/odbc_call.h"
#include "tests/drivers/odbc/odbc_target.h"
#include "tests/targets/firebird_ddl.h"
#include "tests/targets/targets.h"

namespace testsupport {

namespace {

using odbctest::Driver;

enum class Reading {
  kAsIs,       // whole numbers, texts
  kBytes,      // read as hexadecimal, shown as the bytes
  kScaled,     // NUMERIC shown with its scale's decimals
  kSingle,
  kDouble,
  kDay,
  kTimeOfDay,
  kTimestamp,
  kBoolean,
};

struct OdbcKind {
  const char* firebird;  // the Firebird type's first word, with OCTETS or TEXT where that tells it apart
  const char* sqlite;    // the column types, "{}" taking the Firebird type's size
  const char* postgres;
  const char* maria;
  Reading reading;
};

const OdbcKind kKinds[] = {
    {"SMALLINT", "SMALLINT", "SMALLINT", "SMALLINT", Reading::kAsIs},
    {"INTEGER", "INTEGER", "INTEGER", "INTEGER", Reading::kAsIs},
    {"INT", "INTEGER", "INTEGER", "INTEGER", Reading::kAsIs},
    {"BIGINT", "BIGINT", "BIGINT", "BIGINT", Reading::kAsIs},
    // SQLite keeps a NUMERIC column's value as a double (its type affinity): exact decimals live in text there.
    {"NUMERIC", "VARCHAR(42)", "NUMERIC({})", "DECIMAL({})", Reading::kScaled},
    {"DECIMAL", "VARCHAR(42)", "NUMERIC({})", "DECIMAL({})", Reading::kScaled},
    {"FLOAT", "REAL", "REAL", "FLOAT", Reading::kSingle},
    {"DOUBLE", "DOUBLE", "DOUBLE PRECISION", "DOUBLE", Reading::kDouble},
    {"DATE", "DATE", "DATE", "DATE", Reading::kDay},
    {"TIME", "TIME", "TIME", "TIME(4)", Reading::kTimeOfDay},
    {"TIMESTAMP", "TIMESTAMP", "TIMESTAMP", "DATETIME(6)", Reading::kTimestamp},
    {"CHAR OCTETS", "BLOB", "BYTEA", "BINARY({})", Reading::kBytes},
    {"VARCHAR OCTETS", "BLOB", "BYTEA", "VARBINARY({})", Reading::kBytes},
    // A text of no declared character set holds bytes, which a UTF-8 database refuses as text.
    {"CHAR NONE", "CHAR({})", "BYTEA", "BLOB", Reading::kBytes},
    {"VARCHAR NONE", "VARCHAR({})", "BYTEA", "BLOB", Reading::kBytes},
    {"CHAR", "CHAR({})", "CHAR({})", "CHAR({})", Reading::kAsIs},
    {"VARCHAR", "VARCHAR({})", "VARCHAR({})", "VARCHAR({})", Reading::kAsIs},
    {"BLOB TEXT", "TEXT", "TEXT", "LONGTEXT", Reading::kAsIs},
    {"BLOB", "BLOB", "BYTEA", "LONGBLOB", Reading::kBytes},
    {"BOOLEAN", "BOOLEAN", "BOOLEAN", "BOOLEAN", Reading::kBoolean},
};

// Firebird's SQL with every name outside literals quoted as the driver quotes it, so that the engine keeps the
// upper-case names the pair writes; the words of the language and the types stay as they are.
std::string QuoteNames(const std::string& sql) {
  static const char* const kWords[] = {
      "CREATE", "TABLE", "ALTER", "ADD", "CONSTRAINT", "PRIMARY", "KEY", "FOREIGN", "REFERENCES", "NOT", "NULL",
      "UNIQUE", "CHECK", "DEFAULT", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "WHERE", "DELETE", "FROM", "AND",
      "OR", "SELECT", "ORDER", "BY", "TRUE", "FALSE", "IS", "ON", "CASCADE"};
  std::string out;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {
      const size_t end = sql.find('\'', i + 1);
      out += sql.substr(i, end - i + 1);
      i = end + 1;
    } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t end = i;
      while (end < sql.size() && (isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_' || sql[end] == '$'))
        ++end;
      const std::string word = sql.substr(i, end - i);
      bool keyword = word == "x" || word == "X";
      for (const char* w : kWords) keyword = keyword || Upper(word) == w;
      if (word == "x" || word == "X") keyword = end < sql.size() && sql[end] == '\'';
      out += keyword ? word : "\"" + Upper(word) + "\"";
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

struct Column {
  std::string name;
  const OdbcKind* kind = nullptr;
  int scale = 0;
  std::string definition;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> constraints;
  std::string Ddl() const {
    std::string parts;
    for (const Column& c : columns) parts += (parts.empty() ? "" : ", ") + c.definition;
    for (const std::string& c : constraints) parts += ", " + QuoteNames(c);
    return "CREATE TABLE \"" + name + "\" (" + parts + ")";
  }
};

const char* EngineType(const OdbcKind& kind, Driver driver) {
  return driver == Driver::kSqlite ? kind.sqlite : driver == Driver::kPostgres ? kind.postgres : kind.maria;
}

Column ReadColumn(const FirebirdColumn& firebird, Driver driver) {
  Column column;
  column.name = firebird.name;
  const std::string kind = firebird.kind + (firebird.no_charset ? " NONE" : "");
  for (const OdbcKind& k : kKinds)
    if (kind == k.firebird) column.kind = &k;
  if (!column.kind) throw std::runtime_error("the ODBC target has no column type for " + firebird.type);
  column.scale = firebird.scale;
  std::string engine = EngineType(*column.kind, driver);
  if (const size_t at = engine.find("{}"); at != std::string::npos)
    engine.replace(at, 2, firebird.size.empty() ? "1" : firebird.size);
  column.definition =
      "\"" + column.name + "\" " + engine + (firebird.tail.empty() ? "" : " " + QuoteNames(firebird.tail));
  return column;
}

Table ReadTable(const std::string& ddl, Driver driver) {
  FirebirdTable firebird = ReadFirebirdTable(ddl);
  Table table;
  table.name = firebird.name;
  for (const FirebirdColumn& c : firebird.columns) table.columns.push_back(ReadColumn(c, driver));
  table.constraints = std::move(firebird.constraints);
  return table;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// An ISO date-time text ('YYYY-MM-DD', 'YYYY-MM-DD HH:MI:SS[.F...]' or 'HH:MI:SS[.F...]') as the Firebird engine
// shows the value of that kind; a text it could not show stays as it is, so that it differs.
std::string FirebirdDateText(std::string text, Reading reading) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (text.size() >= 8 && text[2] == ':') text = "1858-11-17 " + text;  // a time of day
  if (text.size() == 10) text += " 00:00:00";
  if (text.size() < 19 || text[4] != '-' || text[10] != ' ') return text;
  const int month = atoi(text.substr(5, 2).c_str());
  if (month < 1 || month > 12) return text;
  std::string fraction = text.size() > 20 ? text.substr(20) : "";
  fraction.resize(9, '0');
  if (fraction.compare(4, 5, "00000") != 0) return text;
  const std::string clock = text.substr(11, 8) + "." + fraction.substr(0, 4);
  switch (reading) {
    case Reading::kDay:
      return clock == "00:00:00.0000" ? text.substr(0, 10) : text;
    case Reading::kTimeOfDay:
      return text.compare(0, 10, "1858-11-17") == 0 ? clock : text;
    default: {
      const std::string day = text.substr(8, 2) + "-" + kMonths[month - 1] + "-" + text.substr(0, 4);
      const std::string time = (clock[0] == '0' ? clock.substr(1) : clock);
      return clock == "00:00:00.0000" ? day : day + " " + time;
    }
  }
}

std::string ReadBack(const Column& column, const std::string& text) {
  switch (column.kind->reading) {
    case Reading::kAsIs:
      return text;
    case Reading::kBytes:
      return FromHex(text);
    case Reading::kScaled:
      return FirebirdDecimalText(text, column.scale);
    case Reading::kDouble:
      return FirebirdFloatText(text, false);
    case Reading::kSingle:
      return FirebirdFloatText(text, true);
    case Reading::kDay:
    case Reading::kTimeOfDay:
    case Reading::kTimestamp:
      return FirebirdDateText(text, column.kind->reading);
    case Reading::kBoolean:
      return text == "1" || text == "t" ? "TRUE" : text == "0" || text == "f" ? "FALSE" : text;
  }
  return text;
}

// The target's commits, as the kill point and the refusal see them.
int g_kill_at = 0, g_commits = 0;
bool g_refuse = false;
decltype(repl::ODBCEntryPoints::SQLEndTran) g_real_end_tran = nullptr;

SQLRETURN WatchedEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (completion == SQL_COMMIT && g_refuse) {
    // A connection lost at the commit: the transaction's work is gone and the commit fails.
    g_real_end_tran(type, handle, SQL_ROLLBACK);
    return SQL_ERROR;
  }
  const SQLRETURN r = g_real_end_tran(type, handle, completion);
  if (completion == SQL_COMMIT && (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) && ++g_commits == g_kill_at) {
    fprintf(stderr, "%s\n", KilledMark({KillAt::kTargetCommit, g_commits}).c_str());
    fflush(stderr);
    raise(SIGKILL);
  }
  return r;
}

void Watch() {
  if (!repl::LoadODBCLibrary()) throw std::runtime_error("the ODBC driver manager did not load");
  if (!g_real_end_tran) {
    g_real_end_tran = repl::ODBC().SQLEndTran;
    repl::MutableODBC().SQLEndTran = &WatchedEndTran;
  }
}

class OdbcSuiteTarget : public DirectTarget {
 public:
  explicit OdbcSuiteTarget(Driver driver) : driver_(driver) {}
  ~OdbcSuiteTarget() override { g_refuse = false; }

  void Create(const std::string& folder, const std::vector<SuiteTable>& tables) override {
    db_ = odbctest::OdbcTarget::Make(driver_);
    if (!db_) throw std::runtime_error(std::string("the ") + odbctest::DriverName(driver_) + " ODBC target is not available here");
    dsn_ = db_->Dsn();
    std::ofstream(folder + "/odbc-target") << dsn_ << "\n"
                                          << db_->Folder().Path() << "\n";
    for (const SuiteTable& t : tables) Execute(TargetDdl(t));
  }
  // In the process that made the target, its database stays; in another (the crash cases' child) the DSN is
  // found again in the folder of the process that made it, named before the driver manager's first handle.
  void Reopen(const std::string& folder) override {
    if (db_) return;
    std::ifstream in(folder + "/odbc-target");
    std::string dsn_folder;
    std::getline(in, dsn_);
    std::getline(in, dsn_folder);
    setenv("ODBCSYSINI", dsn_folder.c_str(), 1);
    setenv("ODBCINI", (dsn_folder + "/odbc.ini").c_str(), 1);
  }

  void Execute(const std::string& sql) override {
    const std::string upper = Upper(Trim(sql));
    if (upper.rfind("CREATE TABLE", 0) == 0) {
      Table table = ReadTable(sql, driver_);
      Run(table.Ddl());
      tables_[table.name] = std::move(table);
      return;
    }
    std::string name, constraint;
    if (driver_ == Driver::kSqlite && ReadAddedConstraint(sql, &name, &constraint)) {
      // SQLite keeps a table's constraints in its CREATE TABLE: the (still empty) table is made again with it.
      auto it = tables_.find(name);
      if (it == tables_.end()) throw std::runtime_error("no table " + name + " made by this target");
      it->second.constraints.push_back(constraint);
      Run("DROP TABLE \"" + name + "\"");
      Run(it->second.Ddl());
      return;
    }
    Run(QuoteNames(WithLiterals(sql)));
  }

  void AuditDeletes(const std::string& table, const std::vector<std::string>& columns,
                    const std::string& audit) override {
    std::string names, olds;
    for (const std::string& c : columns) {
      names += (names.empty() ? "" : ", ") + ("\"" + c + "\"");
      olds += (olds.empty() ? "" : ", ") + ("OLD.\"" + c + "\"");
    }
    const std::string name = "\"" + table + "_AUDIT\"";
    const std::string insert = "INSERT INTO \"" + audit + "\" (" + names + ") VALUES (" + olds + ")";
    switch (driver_) {
      case Driver::kSqlite:
        Run("CREATE TRIGGER " + name + " AFTER DELETE ON \"" + table + "\" BEGIN " + insert + "; END");
        return;
      case Driver::kPostgres:
        Run("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " + insert +
            "; RETURN OLD; END $$;\nCREATE TRIGGER " + name + " AFTER DELETE ON \"" + table +
            "\" FOR EACH ROW EXECUTE FUNCTION " + name + "()");
        return;
      case Driver::kMaria:
        Run("CREATE TRIGGER " + name + " AFTER DELETE ON \"" + table + "\" FOR EACH ROW " + insert);
        return;
    }
  }

  void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) override {
    SetSuiteFields(script, tables);
  }
  void Register(ScriptedConfiguration&, const SuitePair& pair, const std::vector<SuiteTable>& tables) override {
    const std::string user = odbctest::DriverUser(driver_);
    repl::RegisterDatabase({.Kind = repl::DB_ODBC,
                            .Number = 2,
                            .ConnectionString = dsn_,
                            .Name = "TGT",
                            .Priority = pair.target_priority,
                            .AdminUser = user});
    RegisterSuitePair(1, 1, 2, pair, tables, 0, {user, "", ""});
  }

  std::vector<TargetRow> Rows(const std::string& name, const std::string& order) override {
    const Table& table = Known(name);
    std::string select;
    for (const Column& c : table.columns) select += (select.empty() ? "" : ", ") + Shown(c);
    std::string prefix;
    // MariaDB cuts a CHAR's trailing spaces on reading unless asked to keep them.
    if (driver_ == Driver::kMaria) prefix = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',PAD_CHAR_TO_FULL_LENGTH');\n";
    const std::string text =
        db_->Rows(prefix + "SELECT " + select + " FROM \"" + table.name + "\" ORDER BY " + QuoteNames(order));
    std::vector<TargetRow> rows;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      TargetRow row;
      size_t from = 0;
      for (const Column& c : table.columns) {
        const size_t bar = line.find('|', from);
        const std::string field = line.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        from = bar == std::string::npos ? line.size() : bar + 1;
        if (field == "<null>")
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(ReadBack(c, field));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<TargetRow> AsStored(const std::string& name, std::vector<TargetRow> rows) override {
    const Table& table = Known(name);
    for (TargetRow& row : rows)
      for (size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
        if (!row[i]) continue;
        const Column& c = table.columns[i];
        const Reading reading = c.kind->reading;
        if (reading == Reading::kSingle || reading == Reading::kDouble)
          row[i] = FirebirdFloatText(*row[i], reading == Reading::kSingle);
        else if (driver_ == Driver::kSqlite && reading == Reading::kTimestamp && row[i]->size() > 20)
          row[i]->back() = '0';  // the SQLite driver writes milliseconds
      }
    return rows;
  }

  void BreakCommits() override {
    Watch();
    g_refuse = true;
  }
  void MendCommits() override { g_refuse = false; }
  bool NamesViolatedConstraints() const override { return driver_ != Driver::kSqlite; }
  std::string CommitFile() const override { return dsn_; }
  void ArmCrash(const std::string&, const KillPoint& point) override {
    Watch();
    g_kill_at = point.count;
    g_commits = 0;
  }
  int DisarmCrash() override {
    g_kill_at = 0;
    return g_commits;
  }

 private:
  const Table& Known(const std::string& name) const {
    auto it = tables_.find(Upper(name));
    if (it == tables_.end()) throw std::runtime_error("no table " + name + " made by this target");
    return it->second;
  }
  void Run(const std::string& sql) { db_->Execute(sql); }

  // A column's value as the engine's client shows it for ReadBack, NULL as the client's "<null>".
  std::string Shown(const Column& c) const {
    const std::string q = "\"" + c.name + "\"";
    const Reading reading = c.kind->reading;
    if (reading == Reading::kBytes) {
      if (driver_ == Driver::kPostgres) return "encode(" + q + ", 'hex')";
      if (driver_ == Driver::kMaria) return "HEX(" + q + ")";
      return "CASE WHEN " + q + " IS NULL THEN NULL ELSE hex(" + q + ") END";
    }
    if (driver_ == Driver::kSqlite && (reading == Reading::kSingle || reading == Reading::kDouble))
      return "CASE WHEN " + q + " IS NULL THEN NULL ELSE printf('%.17g', " + q + ") END";
    return q;
  }
  // Firebird's date-time literals as plain texts, which every engine takes for its column.
  std::string WithLiterals(const std::string& sql) const {
    std::string out;
    const std::string upper = Upper(sql);
    size_t i = 0;
    while (i < sql.size()) {
      bool matched = false;
      if (sql[i] == '\'') {  // a literal stays as it is
        const size_t end = sql.find('\'', i + 1);
        out += sql.substr(i, end - i + 1);
        i = end + 1;
        continue;
      }
      for (const std::string w : {"TIMESTAMP '", "DATE '"}) {
        if (upper.compare(i, w.size(), w) == 0 && (i == 0 || !isalnum(static_cast<unsigned char>(upper[i - 1])))) {
          i += w.size() - 1;
          matched = true;
          break;
        }
      }
      // PostgreSQL spells a bytes literal as an escaped text.
      if (!matched && driver_ == Driver::kPostgres && (sql[i] == 'x' || sql[i] == 'X') && i + 1 < sql.size() &&
          sql[i + 1] == '\'' && (i == 0 || !isalnum(static_cast<unsigned char>(sql[i - 1])))) {
        out += "'\\x";
        i += 2;
        matched = true;
      }
      if (!matched) out += sql[i++];
    }
    return out;
  }

  Driver driver_;
  std::unique_ptr<odbctest::OdbcTarget> db_;
  std::string dsn_;
  std::map<std::string, Table> tables_;
};

}  // namespace

std::unique_ptr<ReplicationTarget> MakeSqliteTarget() { return std::make_unique<OdbcSuiteTarget>(Driver::kSqlite); }
std::unique_ptr<ReplicationTarget> MakePostgresTarget() {
  return std::make_unique<OdbcSuiteTarget>(Driver::kPostgres);
}
std::unique_ptr<ReplicationTarget> MakeMariaTarget() { return std::make_unique<OdbcSuiteTarget>(Driver::kMaria); }

}  // namespace testsupport
