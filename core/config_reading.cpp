/*
 * Loads the configuration through a row source into global settings and the registration
 * functions, and builds the statements used after the load. MakeConfigQuery pairs each step's SQL
 * with a list of its columns; Run wraps each fetched row in a ByName, which turns a column name
 * into its position in that list. The select text and the column list must therefore agree in
 * order. The steps depend on each other: the version is checked before the settings are read, and
 * key fields are attached to pairs found by schema and target number.
 */
#include "core/config_reading.h"

#include "core/configuration.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/mail.h"
#include "core/model.h"
#include "core/scheduler.h"

namespace repl {

namespace {

using config::Store;
using config::Table;

// The row of a load query read by the names the query lists.
class ByName {
 public:
  // Keeps references only, so an instance must not outlive the callback it is handed to.
  ByName(const ConfigQuery& query, const ConfigSourceRow& row) : query_(query), row_(row) {}

  // The index in the query's column list serves as the column number in the fetched row. A name
  // the query does not list is a programming error and raises, rather than reading a wrong column.
  int At(std::string_view name) const {
    for (size_t i = 0; i < query_.columns.size(); ++i) {
      if (query_.columns[i].name == name) return static_cast<int>(i);
    }
    RaiseError("BUGCHECK", "The configuration query \"%s\" has no column %.*s", query_.sql.c_str(),
               static_cast<int>(name.size()), name.data());
  }
  bool Null(std::string_view name) const { return row_.Null(At(name)); }
  int32_t Int(std::string_view name, int32_t if_null = 0) const { return row_.Int(At(name), if_null); }
  std::string Text(std::string_view name) const { return row_.Text(At(name)); }
  std::string Password(std::string_view name) const { return row_.Bytes(At(name)); }
  const ConfigSourceRow& Row() const { return row_; }
  // Only the first character counts, so "Yes" reads as 'Y'. An empty text is treated like NULL and
  // gives `if_null`.
  char Char(std::string_view name, char if_null) const {
    const int i = At(name);
    const std::string text = row_.Text(i);
    return row_.Null(i) || text.empty() ? if_null : text[0];
  }

 private:
  const ConfigQuery& query_;
  const ConfigSourceRow& row_;
};

// Adds the settings of a table to a query, named with the alias in front when there is one.
void AddColumns(ConfigQuery& query, const Table& table, Store store, const char* alias) {
  // These entries must follow the order in which the select text names the same columns, since
  // rows are read by position. The alias becomes part of the name: in the join, "pdb.USERNAME" and
  // "sdb.USERNAME" would otherwise be the same name and the first would be found for both.
  for (const config::Column* column : table.Settings(store)) {
    std::string name = alias ? std::string(alias) + "." + column->name : std::string(column->name);
    query.columns.push_back({std::move(name), column->type});
  }
}

// `rest` is appended directly, without a blank put between, so the select text has to end in a way
// that lets a clause such as "WHERE ..." follow.
ConfigQuery TableQuery(ConfigStep step, const Table& table, Store store, const char* rest) {
  ConfigQuery query{step, config::SelectSql(table, store) + rest, {}};
  AddColumns(query, table, store, nullptr);
  return query;
}

// The query is a local that lives until the source has delivered its rows; the source must call
// back during its Run and not keep the callback for later.
void Run(ConfigRowSource& source, ConfigStep step, const std::function<void(const ByName&)>& each) {
  const ConfigQuery query = MakeConfigQuery(step, source.StoreKind());
  source.Run(query, [&](const ConfigSourceRow& row) { each(ByName(query, row)); });
}

}  // namespace

ConfigQuery MakeConfigQuery(ConfigStep step, Store store) {
  const bool oracle = store == Store::Oracle;
  switch (step) {
    // Selects the version column alone, so this check does not depend on the other columns of the
    // table being there.
    case ConfigStep::Version: {
      const config::Column& version = config::Global().Get("VERSION");
      ConfigQuery query{step,
                        std::string("SELECT ") + version.Name(store) + " FROM " + config::Global().name,
                        {{version.name, version.type}},
                        true};
      return query;
    }
    case ConfigStep::Defaults: {
      ConfigQuery query = TableQuery(step, config::Global(), store, "");
      query.single = true;
      return query;
    }
    case ConfigStep::Databases:
      return TableQuery(step, config::Databases(), store, "");
    case ConfigStep::Pairs: {
      // Every target of every schema, in the order the DBA gave the schemata and, within one, its targets.
      const Table& schemata = config::Schemata();
      const Table& targets = config::Targets();
      // The inner join gives one row per target, with the schema's columns repeated in each; a
      // schema without targets gives no row and so registers no pair.
      ConfigQuery query{step,
                        "SELECT " + config::SelectList(schemata, store, "pdb") + "," +
                            config::SelectList(targets, store, "sdb") + " FROM " + schemata.name + " pdb JOIN " +
                            targets.name + " sdb ON sdb.REPLNO = pdb.REPLNO ORDER BY pdb.SORT_KEY,sdb.SORT_KEY",
                        {}};
      // Schema columns first, then target columns, as in the select list above.
      AddColumns(query, schemata, store, "pdb");
      AddColumns(query, targets, store, "sdb");
      return query;
    }
    case ConfigStep::Relations:
      return TableQuery(step, config::Relations(), store, oracle ? "ORDER BY REPLNO,TGTDBNO,RELATIONNO" : "");
    // Oracle holds key and data fields in one table, told apart by IS_DATA; the other stores have
    // a table for each. The leading sort columns matter too: the loader remembers the current pair
    // and table from row to row and counts on their rows being adjacent.
    case ConfigStep::KeyFields:
      // In field order within each table: a table's keys are registered in the order the DBA gave them.
      return oracle ? TableQuery(step, config::Fields(), store,
                                 "WHERE IS_DATA=0 ORDER BY REPLNO,TGTDBNO,RELATIONNO,FIELDNO")
                    : TableQuery(step, config::KeyFields(), store, "ORDER BY REPLNO,TGTDBNO,RELATIONNO,FIELDNO");
    case ConfigStep::Sequences:
      return TableQuery(step, config::Sequences(), store, "");
    case ConfigStep::Schedule:
      // Disabled items are filtered out here, so the load never sees them.
      return TableQuery(step, config::Schedule(), store, "WHERE ENABLED='Y'");
  }
  // Reached only with a value outside the enumeration.
  RaiseError("BUGCHECK", "Unknown configuration step %d", static_cast<int>(step));
}

void ReadConfigurationTables(ConfigRowSource& source) {
  // A REPL$CONFIG without its row reads as version 0, which CheckVersion refuses.
  int32_t version = 0;
  Run(source, ConfigStep::Version, [&](const ByName& r) { version = r.Int("VERSION"); });
  CheckVersion(version);

  Run(source, ConfigStep::Defaults, [](const ByName& r) {
    DefaultConflictMethod = r.Int("CONFLICTMETHOD");
    ConfigLogSettings.FileName = AddDefaultDirectory(r.Text("LOGFILENAME"));
    ConfigLogSettings.FileLevel = r.Int("LOGTOFILE");
    ConfigLogSettings.WindowLevel = r.Int("LOGTOWINDOW");
    SchedulerFlag = r.Char("SCHEDULER_ENABLED", 'N');
    // A NULL leaves ReplBeep at the value it already had, where the settings around it fall back
    // to a fixed one.
    if (!r.Null("REPL_BEEP")) ReplBeep = r.Char("REPL_BEEP", 'N');
    DefaultFKBehavior = r.Int("FKBEHAVIOR");
    SetMailSettings(r.Char("MAIL_SYSDBA", 'N') == 'Y', r.Text("ERROR_HOSTNAME"), r.Text("ERROR_FROMADDRESS"),
                    r.Text("ERROR_FROMNAME"), r.Text("ERROR_TOOADDRESS"), r.Int("FPS_TIMEOUT"));
  });
  LogMessage(7, "Default conflict resolution method = %d, behaviour on a foreign-key violation = %d",
             DefaultConflictMethod, DefaultFKBehavior);
  LogMessage(7, "ConfigInit - defaults are loaded. Switch log file to \"%s\"", ConfigLogSettings.FileName.c_str());
  SetValues(ConfigLogSettings);

  Run(source, ConfigStep::Databases, [&](const ByName& r) {
    // The callback captures the row by reference, so it has to run before WithMoreParams returns.
    source.WithMoreParams(r.Row(), r.At("MOREPARAMS"), [&] {
      DatabaseSettings database;
      database.Kind = r.Int("DBTYPE");
      database.Number = static_cast<uint32_t>(r.Int("DBNO"));
      database.ConnectionString = r.Text("DBPATH");
      database.Name = r.Text("DBNAME");
      database.Priority = static_cast<uint32_t>(r.Int("PRIORITY"));
      database.KeepConnection = r.Int("KEEPCONNECTION") != 0;
      database.Dialect = static_cast<uint32_t>(r.Int("DIALECT", 0));
      database.CharacterSet = r.Text("CHARSET");
      database.RasName = r.Text("RASNAME");
      database.DialUser = r.Text("DIALUSERNAME");
      database.DialPassword = r.Text("DIALPASSWORD");
      database.AdminUser = r.Text("ADMINUSER");
      database.AdminRole = r.Text("USERROLE");
      // Taken in its stored form, which may be raw bytes, while the dial password above is read as
      // ordinary text.
      database.AdminPassword = r.Password("ADMINPASSWORD");
      RegisterDatabase(database);
    });
  });
  LogMessage(7, "ConfigInit - databases loaded");

  // Each row becomes a pair of its own: a schema with targets 3 and 7 registers two pairs with the
  // same SchemaNo and source settings.
  Run(source, ConfigStep::Pairs, [](const ByName& r) {
    PairSettings pair;
    pair.SchemaNo = r.Int("pdb.REPLNO");
    pair.SourceDbNo = r.Int("pdb.PUBDBNO");
    pair.TargetDbNo = r.Int("sdb.DBNO");
    pair.Name = r.Text("pdb.NAME");
    pair.SourceUser = r.Text("pdb.USERNAME");
    pair.SourcePassword = r.Password("pdb.PSWORD");
    pair.SourceRole = r.Text("pdb.USERROLE");
    pair.TargetUser = r.Text("sdb.USERNAME");
    pair.TargetPassword = r.Password("sdb.PSWORD");
    pair.TargetRole = r.Text("sdb.USERROLE");
    pair.CommitCount = r.Int("sdb.COMMITCOUNT", 0);
    pair.UseDefaultMethod = r.Int("pdb.USEDEFAULTCONFLICT") != 0;
    pair.ConflictMethod = r.Int("pdb.CONFLICTMETHOD");
    pair.SourceDefaultLogging = r.Int("pdb.USEDEFAULTLOGGING");
    pair.SourceFileLevel = r.Int("pdb.LOGTOFILE");
    pair.SourceWindowLevel = r.Int("pdb.LOGTOWINDOW");
    pair.SourceLogFile = r.Text("pdb.LOGFILENAME");
    pair.TargetDefaultLogging = r.Int("sdb.USEDEFAULTLOGGING");
    pair.TargetFileLevel = r.Int("sdb.LOGTOFILE");
    pair.TargetWindowLevel = r.Int("sdb.LOGTOWINDOW");
    pair.TargetLogFile = r.Text("sdb.LOGFILENAME");
    // Anything but 'N' disables the pair, even '0'; NULL or an empty text leaves it enabled.
    pair.Disabled = r.Char("pdb.DISABLED", 'N') != 'N';
    RegisterPair(pair);
  });

  Run(source, ConfigStep::Relations, [](const ByName& r) {
    RelationSettings relation;
    relation.SchemaNo = r.Int("REPLNO");
    relation.TargetDbNo = r.Int("TGTDBNO");
    relation.Number = r.Int("RELATIONNO");
    relation.Schema = r.Text("RELATIONSCHEMA");
    relation.Name = r.Text("RELATIONNAME");
    relation.TimeField = r.Text("TIMEFIELDNAME");
    relation.TargetSchema = r.Text("TARGETSCHEMA");
    relation.TargetName = r.Text("TARGETNAME");
    relation.TargetType = r.Char("TARGETTYPE", 'T');
    relation.KeepStats = r.Int("KEEPSTATS");
    relation.ConflictMethod = r.Int("CONFLICTMETHOD");
    relation.FKBehavior = r.Int("FKBEHAVIOR");
    // The separator is stored as a character code, of which the low byte is kept: 44 gives ',' and
    // so does 300 (300 - 256 = 44). NULL gives the NUL character.
    relation.Separator = static_cast<char>(r.Int("SEP") & 0xFF);
    RegisterRelation(relation);
  });
  LogMessage(7, "ConfigInit - relations finished");

  // The pair and table of the previous row, kept across callbacks so that a lookup happens on a
  // change and not for each field.
  REPLINFO* pair = nullptr;
  TRelation* relation = nullptr;
  Run(source, ConfigStep::KeyFields, [&](const ByName& r) {
    const int32_t replno = r.Int("REPLNO"), tgtdbno = r.Int("TGTDBNO"), relationno = r.Int("RELATIONNO");
    // A pair that was not found stays null, so each further row of it is looked up, logged and
    // skipped again.
    if (!pair || pair->SchemaNo != replno || pair->TargetDbNo != tgtdbno) {
      pair = FindPair(replno, tgtdbno);
      // Table numbers are compared without their pair, so table 5 of the new pair would otherwise
      // pass for table 5 of the previous one and its keys would go there.
      relation = nullptr;
      if (!pair) {
        LogMessage(7, "No schema found, skipping key pair");
        return;
      }
    }
    // Runs once per table as long as the table's rows are adjacent; unsorted rows would call
    // InitKeyRegister again for a table that already has keys.
    if (!relation || relation->Number != relationno) relation = pair->InitKeyRegister(relationno);
    pair->AddKeyPair(relation, r.Text("FIELDNAME"), r.Text("TARGETNAME"));
  });

  Run(source, ConfigStep::Sequences, [](const ByName& r) {
    RegisterSequence(r.Int("REPLNO"), r.Int("TGTDBNO"), r.Text("SOURCESCHEMA"), r.Text("SOURCENAME"),
                     r.Text("TARGETSCHEMA"), r.Text("TARGETNAME"));
  });

  Run(source, ConfigStep::Schedule, [](const ByName& r) {
    RegisterScheduleItem(r.Int("FREQUENCY"), r.Int("INT_VALUE", 0), r.Text("TIME_VALUE"), r.Text("DATE_VALUE"));
  });
  LogMessage(7, "Schedule loaded");
}

namespace {

// The data fields' select, of one table (RELATIONNO a parameter) or of every table of a pair (RELATIONNO the first
// column): the same rows in the same order either way.
std::string DataFieldsSelect(Store store, bool whole_pair) {
  const bool oracle = store == Store::Oracle;
  const Table& fields = oracle ? config::Fields() : config::DataFields();
  // The parameters are numbered 1 REPLNO, 2 TGTDBNO and, for a single table, 3 RELATIONNO; the two
  // key functions below return their values in this order.
  return std::string("SELECT ") + (whole_pair ? "RELATIONNO," : "") + "FIELDNAME,TARGETNAME FROM " + fields.name +
         " WHERE " + (oracle ? "IS_DATA<>0 AND " : "") + "REPLNO=" + config::Parameter(store, 1) +
         " AND TGTDBNO=" + config::Parameter(store, 2) +
         (whole_pair ? "" : " AND RELATIONNO=" + config::Parameter(store, 3)) +
         " ORDER BY REPLNO,TGTDBNO,RELATIONNO,FIELDNO";
}

}  // namespace

std::string DataFieldsSql(Store store) { return DataFieldsSelect(store, false); }

// The order is that of the parameters in DataFieldsSql; change both together.
std::array<int32_t, 3> DataFieldKeys(const REPLINFO& pair, const TRelation& relation) {
  return {pair.SchemaNo, pair.TargetDbNo, relation.Number};
}

std::string PairDataFieldsSql(Store store) { return DataFieldsSelect(store, true); }

std::array<int32_t, 2> PairDataFieldKeys(const REPLINFO& pair) { return {pair.SchemaNo, pair.TargetDbNo}; }

// Adds to the stored counts instead of replacing them: "INSERTS=INSERTS+" parameter 1 and so on up
// to CONFLICTS with parameter 5, for the row picked by parameters 6 to 8.
std::string StatisticsUpdateSql(Store store) {
  std::string sql = std::string("UPDATE ") + config::Relations().name + " SET ";
  int number = 0;
  for (const char* counter : {"INSERTS", "UPDATES", "DELETES", "ERRORS", "CONFLICTS"}) {
    if (number) sql += ',';
    sql += std::string(counter) + "=" + counter + "+" + config::Parameter(store, ++number);
  }
  // `number` is 5 after the loop, so the key parameters are 6, 7 and 8.
  sql += " WHERE REPLNO=" + config::Parameter(store, number + 1) + " AND TGTDBNO=" +
         config::Parameter(store, number + 2) + " AND RELATIONNO=" + config::Parameter(store, number + 3);
  return sql;
}

// Leaves the counters as they are. Because the update adds, sending the same counts twice without
// clearing them in between would count them double.
std::vector<StatisticsParameters> StatisticsUpdates(const REPLINFO& pair) {
  std::vector<StatisticsParameters> updates;
  for (const auto& relation : pair.Relations) {
    const TStatistics& s = relation->Statistics;
    // The first term is widened, which makes the whole sum 64-bit; two 32-bit counters near their
    // limit would already overflow otherwise.
    const int64_t total = int64_t{s.Inserts} + s.Updates + s.Deletes + s.Errors + s.Conflicts;
    if (relation->KeepStats == 0 || total <= 0) continue;
    // The values stand in the order of the placeholders in StatisticsUpdateSql, five counters and
    // then the three keys.
    updates.push_back(
        {s.Inserts, s.Updates, s.Deletes, s.Errors, s.Conflicts, pair.SchemaNo, pair.TargetDbNo, relation->Number});
  }
  return updates;
}

}  // namespace repl
