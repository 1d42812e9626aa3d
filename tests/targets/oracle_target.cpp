// The Oracle target: a stand-in Oracle server (a folder of SQLite files reached through the stand-in client,
// platform/oci) that the pair writes as the user SCOTT through the Oracle driver. What a DBA sees is SCOTT's
// tables, and the source's manual log for the changes it refused.
//
// Oracle has column types of its own: each Firebird column of a suite table becomes the Oracle type a DBA would
// give it (the table of kinds below), and its values read back into the one row format by that kind. Where Oracle
// holds a value otherwise by its nature (an empty text is NULL; there is no BOOLEAN column type, so such a column
// stays out of the target and out of the pair), AsStored shows the source's values as Oracle holds them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/scramble.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_register.h"
#include "tests/support/ora_server.h"
#include "tests/targets/firebird_ddl.h"
#include "tests/targets/targets.h"

namespace testsupport {

namespace {

// How an Oracle column's values read back into the one row format.
enum class Reading {
  kAsIs,       // texts, bytes and whole numbers
  kScaled,     // NUMBER(p,s) keeps no trailing zeros: shown with s decimals, as Firebird shows its NUMERIC
  kSingle,     // BINARY_FLOAT and BINARY_DOUBLE compare by value: both sides in one text form
  kDouble,
  kDay,        // DATE carries a time of day, midnight for a Firebird DATE
  kTimeOfDay,  // Oracle has no TIME type: a TIMESTAMP on Firebird's day 0, where the driver puts a time of day
  kTimestamp,  // TIMESTAMP keeps nine decimals, Firebird four
};

struct OracleKind {
  const char* firebird;  // the Firebird type's first word, with OCTETS or TEXT where that tells it apart
  const char* oracle;    // the Oracle column type, "{}" taking the Firebird type's size; nullptr: Oracle has none
  Reading reading;
  bool empty_is_null;  // Oracle stores an empty text as NULL (an empty LOB is not NULL)
  const char* absence = "";  // why Oracle has no such column
};

const OracleKind kKinds[] = {
    {"SMALLINT", "NUMBER(5)", Reading::kAsIs, false},
    {"INTEGER", "NUMBER(10)", Reading::kAsIs, false},
    {"INT", "NUMBER(10)", Reading::kAsIs, false},
    {"BIGINT", "NUMBER(19)", Reading::kAsIs, false},
    {"NUMERIC", "NUMBER({})", Reading::kScaled, false},
    {"DECIMAL", "NUMBER({})", Reading::kScaled, false},
    {"FLOAT", "BINARY_FLOAT", Reading::kSingle, false},
    {"DOUBLE", "BINARY_DOUBLE", Reading::kDouble, false},
    {"DATE", "DATE", Reading::kDay, false},
    {"TIME", "TIMESTAMP", Reading::kTimeOfDay, false},
    {"TIMESTAMP", "TIMESTAMP", Reading::kTimestamp, false},
    {"CHAR OCTETS", "RAW({})", Reading::kAsIs, false},
    {"VARCHAR OCTETS", "RAW({})", Reading::kAsIs, false},
    {"CHAR", "CHAR({} CHAR)", Reading::kAsIs, true},
    {"VARCHAR", "VARCHAR2({} CHAR)", Reading::kAsIs, true},
    {"BLOB TEXT", "CLOB", Reading::kAsIs, false},  // an empty LOB is not NULL
    {"LONG", "LONG", Reading::kAsIs, true},        // no Firebird type: a target column of Oracle's own
    {"BLOB", "BLOB", Reading::kAsIs, false},
    {"BOOLEAN", nullptr, Reading::kAsIs, false, "<no BOOLEAN column in Oracle>"},
};

struct Column {
  std::string name;
  const OracleKind* kind = nullptr;
  int scale = 0;
  std::string definition;  // the Oracle column definition; "" for a column Oracle has no type for
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> constraints;  // table constraints, spelt alike in Firebird and Oracle

  std::string OracleDdl() const {
    std::string parts;
    for (const Column& c : columns)
      if (!c.definition.empty()) parts += (parts.empty() ? "" : ", ") + c.definition;
    for (const std::string& c : constraints) parts += ", " + c;
    return "CREATE TABLE " + name + " (" + parts + ")";
  }
  const Column* Find(const std::string& column) const {
    for (const Column& c : columns)
      if (c.name == Upper(column)) return &c;
    return nullptr;
  }
};

// A column of a Firebird CREATE TABLE with its kind and its Oracle definition.
Column ReadColumn(const FirebirdColumn& firebird) {
  Column column;
  column.name = firebird.name;
  for (const OracleKind& k : kKinds)
    if (firebird.kind == k.firebird) column.kind = &k;
  if (!column.kind) throw std::runtime_error("the Oracle target has no column type for " + firebird.type);
  column.scale = firebird.scale;
  if (column.kind->oracle) {
    std::string oracle = column.kind->oracle;
    const size_t at = oracle.find("{}");
    if (at != std::string::npos) oracle.replace(at, 2, firebird.size.empty() ? "1" : firebird.size);
    column.definition = column.name + " " + oracle + (firebird.tail.empty() ? "" : " " + firebird.tail);
  }
  return column;
}

Table ReadTable(const std::string& ddl) {
  FirebirdTable firebird = ReadFirebirdTable(ddl);
  Table table;
  table.name = firebird.name;
  for (const FirebirdColumn& c : firebird.columns) table.columns.push_back(ReadColumn(c));
  table.constraints = std::move(firebird.constraints);
  return table;
}

// The stored text of a Firebird TIMESTAMP or DATE literal's value: the stand-in keeps DATE as
// 'YYYY-MM-DD HH24:MI:SS' and TIMESTAMP with nine decimals.
std::string StoredTimestamp(const std::string& text, bool with_fraction) {
  std::string value = text.size() == 10 ? text + " 00:00:00" : text;
  if (!with_fraction) return value.substr(0, 19);
  const size_t point = value.find('.');
  std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
  fraction.resize(9, '0');
  return value.substr(0, 19) + "." + fraction;
}

// Firebird's date-time literals of a statement in the form the stand-in stores.
std::string WithStoredLiterals(const std::string& sql) {
  std::string out;
  const std::string upper = Upper(sql);
  size_t i = 0;
  while (i < sql.size()) {
    bool matched = false;
    for (const char* word : {"TIMESTAMP '", "DATE '"}) {
      const std::string w = word;
      if (upper.compare(i, w.size(), w) == 0 && (i == 0 || !isalnum(static_cast<unsigned char>(upper[i - 1])))) {
        const size_t start = i + w.size(), end = sql.find('\'', start);
        out += "'" + StoredTimestamp(sql.substr(start, end - start), w[0] == 'T') + "'";
        i = end + 1;
        matched = true;
        break;
      }
    }
    if (!matched) out += sql[i++];
  }
  return out;
}

std::string Canonical(const std::string& text, Reading reading) {
  return FirebirdFloatText(text, reading == Reading::kSingle);
}

// A stored DATE ('YYYY-MM-DD HH24:MI:SS') or TIMESTAMP ('YYYY-MM-DD HH24:MI:SS.FF9') as the Firebird engine shows
// the value of that kind: a timestamp as 'DD-MON-YYYY', with ' H:MI:SS.FFFF' when its time is not midnight, a
// DATE as 'YYYY-MM-DD', a time of day as 'HH:MI:SS.FFFF'. A text Firebird could not show (a DATE off midnight, digits past the
// fourth decimal, a time of day on another day) stays as it is, so that it differs.
std::string FirebirdDateText(const std::string& text, Reading reading) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (text.size() < 19 || text[4] != '-' || text[10] != ' ') return text;
  const int month = atoi(text.substr(5, 2).c_str());
  if (month < 1 || month > 12) return text;
  const std::string day = text.substr(8, 2) + "-" + kMonths[month - 1] + "-" + text.substr(0, 4);
  const std::string fraction = text.size() == 29 ? text.substr(20, 9) : "000000000";
  if (fraction.compare(4, 5, "00000") != 0) return text;
  // The engine shows a timestamp's hour without a leading zero.
  const std::string time = text.substr(text[11] == '0' ? 12 : 11, text[11] == '0' ? 7 : 8) + "." + fraction.substr(0, 4);
  switch (reading) {
    case Reading::kDay:
      return time == "0:00:00.0000" ? text.substr(0, 10) : text;
    case Reading::kTimeOfDay:  // a TIME keeps its hour's two digits
      return text.compare(0, 10, "1858-11-17") == 0 ? text.substr(11, 8) + "." + fraction.substr(0, 4) : text;
    default:
      return time == "0:00:00.0000" ? day : day + " " + time;
  }
}

// One value of an Oracle column in the one row format.
std::string ReadBack(const Column& column, const std::string& text) {
  switch (column.kind->reading) {
    case Reading::kAsIs:
      return text;
    case Reading::kScaled:
      return FirebirdDecimalText(text, column.scale);
    case Reading::kSingle:
    case Reading::kDouble:
      return Canonical(text, column.kind->reading);
    case Reading::kDay:
    case Reading::kTimeOfDay:
    case Reading::kTimestamp:
      return FirebirdDateText(text, column.kind->reading);
  }
  return text;
}

constexpr const char* kUser = "SCOTT";
constexpr const char* kPassword = "tiger";

class OracleTarget : public DirectTarget {
 public:
  OracleTarget() {
    static const bool bound = [] {
      repl::RegisterOracleDrivers();
      return OraServer::BindClient();
    }();
    if (!bound) throw std::runtime_error("the stand-in Oracle client did not load");
  }
  ~OracleTarget() override { AcceptOracleCommits(); }

  void Create(const std::string& folder, const std::vector<SuiteTable>& tables) override {
    server_ = std::make_unique<OraServer>(folder + "/oracle", kUser, kPassword);
    for (const SuiteTable& t : tables) Execute(TargetDdl(t));
  }
  void Reopen(const std::string& folder) override {
    server_.reset();
    server_ = std::make_unique<OraServer>(folder + "/oracle", kUser, kPassword);
  }

  // Firebird's SQL as the stand-in takes it: CREATE TABLE with Oracle's types, a foreign key added to a table by
  // making the (still empty) table again with it, since the stand-in keeps a table's constraints where SQLite
  // does, in its CREATE TABLE; date-time literals as their stored text.
  void Execute(const std::string& sql) override {
    const std::string upper = Upper(Trim(sql));
    if (upper.rfind("CREATE TABLE", 0) == 0) {
      Table table = ReadTable(sql);
      server_->Execute(table.OracleDdl());
      tables_[table.name] = std::move(table);
      return;
    }
    if (std::string name, constraint; ReadAddedConstraint(sql, &name, &constraint)) {
      auto it = tables_.find(name);
      if (it == tables_.end()) throw std::runtime_error("no table " + name + " made by this target");
      if (server_->QueryText("SELECT COUNT(*) FROM " + name) != "0")
        throw std::runtime_error("a constraint is added to " + name + " only while it is empty");
      it->second.constraints.push_back(constraint);
      server_->Execute("DROP TABLE " + name);
      server_->Execute(it->second.OracleDdl());
      return;
    }
    server_->Execute(WithStoredLiterals(sql));
  }

  void AuditDeletes(const std::string& table, const std::vector<std::string>& columns,
                    const std::string& audit) override {
    std::string names, olds;
    for (const std::string& c : columns) {
      names += (names.empty() ? "" : ",") + c;
      olds += (olds.empty() ? "" : ",") + (":OLD." + c);
    }
    server_->Execute("CREATE TRIGGER " + table + "_AUDIT AFTER DELETE ON " + table + " FOR EACH ROW BEGIN INSERT INTO " +
                     audit + "(" + names + ") VALUES(" + olds + "); END;");
  }

  void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) override {
    SetSuiteFields(script, WithOracleColumns(tables));
  }
  void Register(ScriptedConfiguration&, const SuitePair& pair, const std::vector<SuiteTable>& tables) override {
    const std::string password = repl::ScramblePassword(kPassword);
    repl::RegisterDatabase({.Kind = repl::DB_ORACLE,
                            .Number = 2,
                            .ConnectionString = server_->Folder(),
                            .Name = "TGT",
                            .Priority = pair.target_priority,
                            .CharacterSet = "AL32UTF8",
                            .AdminUser = kUser,
                            .AdminPassword = password});
    RegisterSuitePair(1, 1, 2, pair, WithOracleColumns(tables), 0, {kUser, password, kUser});
  }

  std::vector<TargetRow> Rows(const std::string& name, const std::string& order) override {
    const Table& table = Known(name);
    std::string select;
    for (const Column& c : table.columns) {
      if (c.definition.empty()) continue;
      std::string value = "\"" + c.name + "\"";
      // SQLite's own text of a double keeps 15 digits: every digit is asked for.
      if (c.kind->reading == Reading::kSingle || c.kind->reading == Reading::kDouble)
        value = "CASE WHEN " + value + " IS NULL THEN NULL ELSE printf('%.17g', " + value + ") END";
      select += (select.empty() ? "" : ", ") + value;
    }
    std::vector<TargetRow> rows;
    for (const OraServer::Row& stored : server_->Query("SELECT " + select + " FROM " + table.name + " ORDER BY " + order)) {
      TargetRow row;
      size_t i = 0;
      for (const Column& c : table.columns) {
        if (c.definition.empty()) {
          row.emplace_back(c.kind->absence);
          continue;
        }
        const std::optional<std::string>& v = stored.at(i++);
        row.emplace_back(v ? std::optional<std::string>(ReadBack(c, *v)) : std::nullopt);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::vector<TargetRow> AsStored(const std::string& name, std::vector<TargetRow> rows) override {
    const Table& table = Known(name);
    for (TargetRow& row : rows)
      for (size_t i = 0; i < row.size() && i < table.columns.size(); ++i) {
        const Column& c = table.columns[i];
        if (c.definition.empty())
          row[i] = c.kind->absence;
        else if (row[i] && row[i]->empty() && c.kind->empty_is_null)
          row[i] = std::nullopt;
        else if (row[i] && (c.kind->reading == Reading::kSingle || c.kind->reading == Reading::kDouble))
          row[i] = Canonical(*row[i], c.kind->reading);
      }
    return rows;
  }

  // A connection lost at the commit: the server goes down under it.
  void BreakCommits() override { RefuseOracleCommits(server_->Folder()); }
  void MendCommits() override { AcceptOracleCommits(); }
  std::string CommitFile() const override { return server_->Folder(); }
  void ArmCrash(const std::string&, const KillPoint& point) override { ArmOracleCommitKill(point); }
  int DisarmCrash() override { return DisarmOracleCommitKill(); }

 private:
  const Table& Known(const std::string& name) const {
    auto it = tables_.find(Upper(name));
    if (it == tables_.end()) throw std::runtime_error("no table " + name + " made by this target");
    return it->second;
  }
  // The tables with only the data fields Oracle has a column for.
  static std::vector<SuiteTable> WithOracleColumns(std::vector<SuiteTable> tables) {
    for (SuiteTable& t : tables) {
      const Table table = ReadTable(TargetDdl(t));
      std::vector<std::string> data;
      for (const std::string& d : t.data)
        if (const Column* c = table.Find(d); !c || !c->definition.empty()) data.push_back(d);
      t.data = std::move(data);
    }
    return tables;
  }

  std::unique_ptr<OraServer> server_;
  std::map<std::string, Table> tables_;
};

}  // namespace

std::unique_ptr<ReplicationTarget> MakeOracleTarget() { return std::make_unique<OracleTarget>(); }

}  // namespace testsupport
