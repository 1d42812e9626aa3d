/*
 * Describes the configuration tables as function-local statics and turns those descriptions into
 * statement text. A caller takes a table from an accessor and passes it with a store to the
 * statement builders or to SettingIndex. These walk Table::Settings, so select list, parameter
 * numbers and row positions agree as long as table and store are the same. The order of columns in
 * a description therefore matters, while the order of keys comes from their place numbers. Values
 * never enter the text, only parameter marks.
 */
#include "core/config_schema.h"

#include <algorithm>

namespace repl::config {

namespace {

constexpr ColumnType I = ColumnType::Integer;
constexpr ColumnType T = ColumnType::Text;
constexpr ColumnType L = ColumnType::Letter;
constexpr ColumnType P = ColumnType::Password;
constexpr ColumnType B = ColumnType::Params;
constexpr unsigned kFirebirdOnly = static_cast<unsigned>(Store::Firebird);
constexpr unsigned kOracleOnly = static_cast<unsigned>(Store::Oracle);

// A key stays a setting, since `setting` keeps its default of true. It appears in the SET list as
// well as in the WHERE, so an update binds it twice.
Column Key(const char* name, int place) { return Column{name, I, place}; }
// Not a setting, so Settings skips it and no statement built here names it; Get still finds it.
Column Counter(const char* name) { return Column{name, I, 0, false}; }

// The statistics the server adds to at every commit of a table's rows.
void AddStatistics(std::vector<Column>& columns) {
  for (const char* name : {"INSERTS", "UPDATES", "DELETES", "ERRORS", "CONFLICTS"}) columns.push_back(Counter(name));
}

// IS_DATA goes between the keys and the names, so FIELDNAME has setting index 5 with it and 4
// without it.
std::vector<Column> FieldColumns(bool with_kind) {
  std::vector<Column> columns = {Key("REPLNO", 1), Key("TGTDBNO", 2), Key("RELATIONNO", 3), Key("FIELDNO", 4)};
  if (with_kind) columns.push_back({"IS_DATA", I});
  columns.push_back({"FIELDNAME", T});
  columns.push_back({"TARGETNAME", T});
  return columns;
}

}  // namespace

std::string Parameter(Store store, int number) {
  // The Firebird mark carries no number, so there the values must be bound in the order in which
  // the marks stand in the text.
  return store == Store::Oracle ? ":P" + std::to_string(number) : std::string("?");
}

// Matches the Firebird name whatever the store, so ADMINPASSWORD is found and ADMINPASSWD is not.
// The reference points into the table's own vector.
const Column& Table::Get(std::string_view column) const {
  for (const Column& c : columns) {
    if (column == c.name) return c;
  }
  // A string_view need not end in NUL, so its length is passed as the precision, which must be an
  // int.
  RaiseError("BUGCHECK", "Table %s has no column %.*s", name, static_cast<int>(column.size()), column.data());
}

// The pointers lead into `columns` and hold only while the table lives and its vector is
// unchanged. Only each column's store mask is tested here; whether the table itself exists in the
// store is for Table::In to tell.
std::vector<const Column*> Table::Settings(Store store) const {
  std::vector<const Column*> settings;
  for (const Column& c : columns) {
    if (c.setting && c.In(store)) settings.push_back(&c);
  }
  return settings;
}

const Table& Global() {
  // Without a key, UpdateSql gives no WHERE and the update reaches every row, which fits a table
  // of one row. VERSION is no setting, so CONFLICTMETHOD has index 0.
  static const Table table{"REPL$CONFIG",
                           {{"VERSION", I, 0, false},
                            {"CONFLICTMETHOD", I},
                            {"LOGFILENAME", T},
                            {"LOGTOFILE", I},
                            {"LOGTOWINDOW", I},
                            {"SCHEDULER_ENABLED", L},
                            {"ERROR_HOSTNAME", T},
                            {"ERROR_FROMADDRESS", T},
                            {"ERROR_FROMNAME", T},
                            {"ERROR_TOOADDRESS", T},
                            {"REPL_BEEP", L},
                            {"MAIL_SYSDBA", L},
                            {"FPS_TIMEOUT", I},
                            {"FKBEHAVIOR", I}}};
  return table;
}

const Table& Databases() {
  // The password entry spells out key 0 and setting true only to reach the Oracle name behind
  // them. With DBNO as the last of 17 settings, an Oracle update ends in "DBNO=:P17 WHERE
  // DBNO=:P18".
  static const Table table{"REPL$DATABASES",
                           {{"DBPATH", T},
                            {"DBNAME", T},
                            {"ADMINUSER", T},
                            {"ADMINPASSWORD", P, 0, true, "ADMINPASSWD"},
                            {"COMMENTS", T},
                            {"PRIORITY", I},
                            {"TIMEFIELDNAME", T},
                            {"CHARSET", T},
                            {"DBTYPE", I},
                            {"USERROLE", T},
                            {"DIALECT", I},
                            {"DIALUSERNAME", T},
                            {"DIALPASSWORD", T},
                            {"RASNAME", T},
                            {"KEEPCONNECTION", I},
                            {"MOREPARAMS", B},
                            Key("DBNO", 1)}};
  return table;
}

const Table& Schemata() {
  static const Table table{"REPL$SCHEMATA",
                           {{"NAME", T},
                            {"PUBDBNO", I},
                            {"DISABLED", L},
                            {"COMMENTS", T},
                            {"USERNAME", T},
                            {"PSWORD", P, 0, true, "PASSWD"},
                            {"CONFLICTMETHOD", I},
                            {"USEDEFAULTCONFLICT", I},
                            {"USEDEFAULTLOGGING", I},
                            {"LOGFILENAME", T},
                            {"LOGTOFILE", I},
                            {"LOGTOWINDOW", I},
                            {"SEP", I},
                            {"USERROLE", T},
                            {"SORT_KEY", I},
                            Key("REPLNO", 1)}};
  return table;
}

const Table& Targets() {
  static const Table table{"REPL$SUBSCRIBEDDB",
                           {Key("REPLNO", 1),
                            Key("DBNO", 2),
                            {"USERNAME", T},
                            {"PSWORD", P, 0, true, "PASSWD"},
                            {"USERROLE", T},
                            {"COMMITCOUNT", I},
                            {"CONDITION", T},
                            {"USEDEFAULTLOGGING", I},
                            {"LOGFILENAME", T},
                            {"LOGTOFILE", I},
                            {"LOGTOWINDOW", I},
                            {"SORT_KEY", I}}};
  return table;
}

const Table& Relations() {
  // The lambda runs once and lets the statistics be appended before the table becomes const.
  // TGTDBNO is listed ninth but has key place 2, so it stands between REPLNO and RELATIONNO in a
  // WHERE.
  static const Table table = [] {
    Table t{"REPL$RELATIONS",
            {Key("REPLNO", 1),
             Key("RELATIONNO", 3),
             {"RELATIONSCHEMA", T},
             {"RELATIONNAME", T},
             {"COMMENTS", T},
             {"DISABLED", L},
             {"TIMEFIELDNAME", T},
             {"CONDITION", T},
             Key("TGTDBNO", 2),
             {"TARGETSCHEMA", T},
             {"TARGETNAME", T},
             {"TARGETTYPE", L},
             {"SEP", I},
             {"KEEPSTATS", I},
             {"SORT_KEY", I},
             {"OPS", T},
             {"CONFLICTMETHOD", I},
             {"FKBEHAVIOR", I}}};
    AddStatistics(t.columns);
    return t;
  }();
  return table;
}

const Table& KeyFields() {
  static const Table table{"REPL$KEYFIELDS", FieldColumns(false), kFirebirdOnly};
  return table;
}

const Table& DataFields() {
  static const Table table{"REPL$DATAFIELDS", FieldColumns(false), kFirebirdOnly};
  return table;
}

const Table& Fields() {
  static const Table table{"REPL$FIELDS", FieldColumns(true), kOracleOnly};
  return table;
}

const Table& Sequences() {
  // REPLNO and TGTDBNO are plain columns here; SEQNO alone names a row.
  static const Table table{"REPL$SEQUENCES",
                           {{"SOURCESCHEMA", T},
                            {"SOURCENAME", T},
                            {"TARGETSCHEMA", T},
                            {"TARGETNAME", T},
                            {"REPLNO", I},
                            {"TGTDBNO", I},
                            Key("SEQNO", 1)}};
  return table;
}

const Table& Schedule() {
  static const Table table{
      "REPL$SCHEDULE",
      {Key("ID", 1), {"FREQUENCY", I}, {"ENABLED", L}, {"INT_VALUE", I}, {"TIME_VALUE", T}, {"DATE_VALUE", T}}};
  return table;
}

const Table& Keywords() {
  static const Table table{"REPL$KEYWORDS", {{"DBMS", I}, {"WORD", T}}};
  return table;
}

std::vector<const Table*> AllTables() {
  // A new accessor has to be added here by hand, or code that walks this list does not see its
  // table.
  return {&Global(),     &Databases(), &Schemata(),  &Targets(),  &Relations(), &KeyFields(),
          &DataFields(), &Fields(),    &Sequences(), &Schedule(), &Keywords()};
}

// The alias is put before each column: "r" gives "r.REPLNO,r.RELATIONNO" and so on.
std::string SelectList(const Table& table, Store store, const char* alias) {
  std::string list;
  for (const Column* column : table.Settings(store)) {
    if (!list.empty()) list += ',';
    if (alias) list.append(alias).append(".");
    list += column->Name(store);
  }
  return list;
}

std::string SelectSql(const Table& table, Store store) {
  return "SELECT " + SelectList(table, store) + " FROM " + table.name + " ";
}

std::string InsertSql(const Table& table, Store store) {
  std::string values;
  int number = 0;
  // The loop only counts the settings; `number` does the numbering. It is tested before it is
  // raised, so the first mark gets no comma: two settings give ":P1,:P2".
  for (size_t n = table.Settings(store).size(); n > 0; --n) {
    if (number > 0) values += ',';
    values += Parameter(store, ++number);
  }
  return std::string("INSERT INTO ") + table.name + " (" + SelectList(table, store) + ") VALUES (" + values + ")";
}

// Place numbers must differ within a table, because std::sort leaves the order of equal ones open.
std::vector<const Column*> Keys(const Table& table) {
  std::vector<const Column*> keys;
  for (const Column& c : table.columns) {
    if (c.key > 0) keys.push_back(&c);
  }
  std::sort(keys.begin(), keys.end(), [](const Column* a, const Column* b) { return a->key < b->key; });
  return keys;
}

std::string UpdateSql(const Table& table, Store store) {
  std::string sql = std::string("UPDATE ") + table.name + " SET ";
  int number = 0;
  for (const Column* column : table.Settings(store)) {
    if (number > 0) sql += ',';
    sql.append(column->Name(store)).append("=").append(Parameter(store, ++number));
  }
  // Numbering runs on from the settings: Targets has 12, so its Oracle WHERE is "REPLNO=:P13 AND
  // DBNO=:P14".
  const std::vector<const Column*> keys = Keys(table);
  for (size_t i = 0; i < keys.size(); ++i) {
    sql += i == 0 ? " WHERE " : " AND ";
    sql.append(keys[i]->Name(store)).append("=").append(Parameter(store, ++number));
  }
  return sql;
}

// Counts from 0 and takes the Firebird name. A column that exists but is no setting, such as
// VERSION, raises too. The settings list is rebuilt on each call.
int SettingIndex(const Table& table, Store store, std::string_view column) {
  int index = 0;
  for (const Column* c : table.Settings(store)) {
    if (column == c->name) return index;
    ++index;
  }
  RaiseError("BUGCHECK", "Table %s has no setting %.*s", table.name, static_cast<int>(column.size()), column.data());
}

}  // namespace repl::config
