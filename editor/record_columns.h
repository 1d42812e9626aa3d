// The columns of the configuration records as the stores write and read them, bound by column name to the one
// description of the tables (core/config_schema.h): the parameters of an insert or update of a record, put into
// the order of the table's settings, and a fetched row of the table's settings read back into its record.
//
// Writing: a store's column maker `Make` says which store it writes (Make::kStore) and how each kind of value
// becomes one of its statement parameters:
//   Make::Param                        the store's parameter type
//   Make::Int(const int32_t&)          an integer
//   Make::Text(const std::string&)     a text
//   Make::Comment(const std::string&)  a comment text (the stores differ in how an empty one is stored)
//   Make::Letter(const char&)          one character
// Passwords, MOREPARAMS and the flags a record holds as bool are handed in ready (the scrambled password in the
// store's form, the 'Y'/'N' or 0/1 values); the maker's parameters own their values (editor/entity_store.h), so
// nothing handed in needs to outlive the call. A column bound twice or not at all raises "BUGCHECK" before
// anything is written.
//
// Reading: `row` is a store's fetched row of SelectSql(table) read by column name (repl::config::Named); the
// password column is read by the store (its form differs) and handed in clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config_schema.h"
#include "editor/databases.h"
#include "editor/records.h"

namespace editor {

// Binds a database record to the columns of its table. Three values are the caller's and not the
// record's: password, keep_connection and more_params. AdminPassword and KeepConnection of the
// record are not looked at, so passing keep_connection 0 for a record whose KeepConnection is true
// writes 0.
template <class Make>
std::vector<typename Make::Param> DatabaseColumns(const TDatabase& database, typename Make::Param password,
                                                  int32_t keep_connection, typename Make::Param more_params) {
  // Each pair carries its column name and InSettingsOrder arranges them, so the order of the pairs
  // here is free. The names are not: a column added to the table's settings needs a pair here too,
  // or writing a database ends in the BUGCHECK.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Databases(), Make::kStore,
                                                             {{"DBPATH", Make::Text(database.ConnectionString)},
                                                              {"DBNAME", Make::Text(database.Name)},
                                                              {"ADMINUSER", Make::Text(database.AdminUser)},
                                                              {"ADMINPASSWORD", password},
                                                              {"COMMENTS", Make::Comment(database.Comment)},
                                                              {"PRIORITY", Make::Int(database.Priority)},
                                                              {"TIMEFIELDNAME", Make::Text(database.TimeField)},
                                                              {"CHARSET", Make::Text(database.Charset)},
                                                              {"DBTYPE", Make::Int(database.Type)},
                                                              {"USERROLE", Make::Text(database.Role)},
                                                              {"DIALECT", Make::Int(database.Dialect)},
                                                              {"DIALUSERNAME", Make::Text(database.DialUser)},
                                                              {"DIALPASSWORD", Make::Text(database.DialPassword)},
                                                              {"RASNAME", Make::Text(database.RasName)},
                                                              {"KEEPCONNECTION", Make::Int(keep_connection)},
                                                              {"MOREPARAMS", more_params},
                                                              {"DBNO", Make::Int(database.Number)}});
}

// Binds a schema record for an insert or update. The last three parameters take the place of the
// record's bool fields, which are not read, so the caller must convert them: a schema with
// Disabled true needs 'Y' here, the one letter that ReadSchemaColumns takes as disabled.
template <class Make>
std::vector<typename Make::Param> SchemaColumns(const SchemaInfo& schema, typename Make::Param password,
                                                char disabled, int32_t use_default_conflict,
                                                int32_t use_default_logging) {
  // Source goes to PUBDBNO and Order to SORT_KEY, and ReadSchemaColumns takes them back by the
  // same names, so a renamed column must change in both functions. NAME and REPLNO are written
  // here, but that function leaves them to its caller.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Schemata(), Make::kStore,
                                                             {{"NAME", Make::Text(schema.Name)},
                                                              {"PUBDBNO", Make::Int(schema.Source)},
                                                              {"DISABLED", Make::Letter(disabled)},
                                                              {"COMMENTS", Make::Comment(schema.Comment)},
                                                              {"USERNAME", Make::Text(schema.UserName)},
                                                              {"PSWORD", password},
                                                              {"CONFLICTMETHOD", Make::Int(schema.ConflictMethod)},
                                                              {"USEDEFAULTCONFLICT", Make::Int(use_default_conflict)},
                                                              {"USEDEFAULTLOGGING", Make::Int(use_default_logging)},
                                                              {"LOGFILENAME", Make::Text(schema.LogFileName)},
                                                              {"LOGTOFILE", Make::Int(schema.FileLogLevel)},
                                                              {"LOGTOWINDOW", Make::Int(schema.WindowLogLevel)},
                                                              {"SEP", Make::Int(schema.Separator)},
                                                              {"USERROLE", Make::Text(schema.UserRole)},
                                                              {"SORT_KEY", Make::Int(schema.Order)},
                                                              {"REPLNO", Make::Int(schema.Number)}});
}

// Binds one target database of one schema, told apart by the pair REPLNO and DBNO: a record with
// Schema 7 and Database 3 gives REPLNO 7 and DBNO 3. The password and the logging flag come from
// the parameters, so a change made only in those fields of the record is not written.
template <class Make>
std::vector<typename Make::Param> TargetColumns(const TargetInfo& target, typename Make::Param password,
                                                int32_t use_default_logging) {
  // The password is already a finished parameter of the store and goes in as it is, while the
  // other values pass through the maker, which gives them the store's form.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Targets(), Make::kStore,
                                                             {{"REPLNO", Make::Int(target.Schema)},
                                                              {"DBNO", Make::Int(target.Database)},
                                                              {"USERNAME", Make::Text(target.UserName)},
                                                              {"PSWORD", password},
                                                              {"USERROLE", Make::Text(target.UserRole)},
                                                              {"COMMITCOUNT", Make::Int(target.CommitCount)},
                                                              {"CONDITION", Make::Text(target.Condition)},
                                                              {"USEDEFAULTLOGGING", Make::Int(use_default_logging)},
                                                              {"LOGFILENAME", Make::Text(target.LogFileName)},
                                                              {"LOGTOFILE", Make::Int(target.FileLogLevel)},
                                                              {"LOGTOWINDOW", Make::Int(target.WindowLogLevel)},
                                                              {"SORT_KEY", Make::Int(target.Order)}});
}

// Binds a replicated table. Disabled and KeepStats of the record are not read; the caller passes
// their stored forms. Separator, ConflictMethod and FKBehavior go to Make::Int unchanged, also the
// -1 that ReadRelationColumns gives for a NULL, so what a -1 becomes in the row is up to the
// maker.
template <class Make>
std::vector<typename Make::Param> RelationColumns(const RelationInfo& table, char disabled, int32_t keep_stats) {
  // The target database is TGTDBNO here, as in the field and sequence columns, but DBNO in
  // TargetColumns. A pair copied from there under its old name would leave TGTDBNO unbound.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Relations(), Make::kStore,
                                                             {{"REPLNO", Make::Int(table.Schema)},
                                                              {"RELATIONNO", Make::Int(table.Number)},
                                                              {"RELATIONSCHEMA", Make::Text(table.SourceSchema)},
                                                              {"RELATIONNAME", Make::Text(table.SourceName)},
                                                              {"COMMENTS", Make::Comment(table.Comment)},
                                                              {"DISABLED", Make::Letter(disabled)},
                                                              {"TIMEFIELDNAME", Make::Text(table.TimeField)},
                                                              {"CONDITION", Make::Text(table.Condition)},
                                                              {"TGTDBNO", Make::Int(table.Target)},
                                                              {"TARGETSCHEMA", Make::Text(table.TargetSchema)},
                                                              {"TARGETNAME", Make::Text(table.TargetName)},
                                                              {"TARGETTYPE", Make::Letter(table.TargetType)},
                                                              {"SEP", Make::Int(table.Separator)},
                                                              {"KEEPSTATS", Make::Int(keep_stats)},
                                                              {"SORT_KEY", Make::Int(table.Order)},
                                                              {"OPS", Make::Text(table.Operations)},
                                                              {"CONFLICTMETHOD", Make::Int(table.ConflictMethod)},
                                                              {"FKBEHAVIOR", Make::Int(table.FKBehavior)}});
}

// A key or data field: REPL$KEYFIELDS or REPL$DATAFIELDS on Firebird, REPL$FIELDS with `is_data` on Oracle.
template <class Make>
std::vector<typename Make::Param> FieldColumns(const FieldInfo& field, int32_t is_data) {
  // The store decides first and the kind of field second. On Oracle the choice ends at the shared
  // table and field.Key is not looked at. Otherwise a field with Key true goes to KeyFields and
  // one with Key false to DataFields, and is_data has no effect.
  const repl::config::Table& table = Make::kStore == repl::config::Store::Oracle ? repl::config::Fields()
                                     : field.Key                                 ? repl::config::KeyFields()
                                                                                 : repl::config::DataFields();
  // This is a plain if, so both branches are compiled for each maker and must stay valid for each,
  // although only one of them runs. The two lists differ by the IS_DATA pair alone; a change to
  // another column belongs in both.
  if (Make::kStore == repl::config::Store::Oracle) {
    // In this table is_data is the only mark of the kind of field, and nothing here compares it
    // with field.Key. The caller must keep the two in step, or a key field is stored as a data
    // field.
    return repl::config::InSettingsOrder<typename Make::Param>(table, Make::kStore,
                                                               {{"REPLNO", Make::Int(field.Schema)},
                                                                {"TGTDBNO", Make::Int(field.Target)},
                                                                {"RELATIONNO", Make::Int(field.Table)},
                                                                {"FIELDNO", Make::Int(field.Number)},
                                                                {"IS_DATA", Make::Int(is_data)},
                                                                {"FIELDNAME", Make::Text(field.Name)},
                                                                {"TARGETNAME", Make::Text(field.TargetName)}});
  }
  // The table chosen above already tells a key field from a data field, so no column is bound for
  // it.
  return repl::config::InSettingsOrder<typename Make::Param>(table, Make::kStore,
                                                             {{"REPLNO", Make::Int(field.Schema)},
                                                              {"TGTDBNO", Make::Int(field.Target)},
                                                              {"RELATIONNO", Make::Int(field.Table)},
                                                              {"FIELDNO", Make::Int(field.Number)},
                                                              {"FIELDNAME", Make::Text(field.Name)},
                                                              {"TARGETNAME", Make::Text(field.TargetName)}});
}

// Binds a schedule entry. Value, Time and Date are all bound whatever Frequency is, because a
// column left out would raise the BUGCHECK. The enabled letter is the caller's, and 'Y' is the one
// that ReadScheduleColumns reads back as enabled.
template <class Make>
std::vector<typename Make::Param> ScheduleColumns(const ScheduleItem& item, char enabled) {
  // Time and Date are texts in the record and are bound as texts with no check of their format, so
  // the record must already hold them in the form the store expects.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Schedule(), Make::kStore,
                                                             {{"ID", Make::Int(item.Id)},
                                                              {"FREQUENCY", Make::Int(item.Frequency)},
                                                              {"ENABLED", Make::Letter(enabled)},
                                                              {"INT_VALUE", Make::Int(item.Value)},
                                                              {"TIME_VALUE", Make::Text(item.Time)},
                                                              {"DATE_VALUE", Make::Text(item.Date)}});
}

// Binds a sequence. The values all come from the record, which has no password or flag, so unlike
// the other column functions this one needs nothing prepared by the caller.
template <class Make>
std::vector<typename Make::Param> SequenceColumns(const SequenceInfo& sequence) {
  // Two things are called schema here: Schema is a number and goes to REPLNO, while SourceSchema
  // and TargetSchema are texts that belong to the source and target names.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Sequences(), Make::kStore,
                                                             {{"SOURCESCHEMA", Make::Text(sequence.SourceSchema)},
                                                              {"SOURCENAME", Make::Text(sequence.SourceName)},
                                                              {"TARGETSCHEMA", Make::Text(sequence.TargetSchema)},
                                                              {"TARGETNAME", Make::Text(sequence.TargetName)},
                                                              {"REPLNO", Make::Int(sequence.Schema)},
                                                              {"TGTDBNO", Make::Int(sequence.Target)},
                                                              {"SEQNO", Make::Int(sequence.Number)}});
}

// Binds the global settings, which have no number of their own among the columns. The three
// letters are neighbouring char parameters, so the compiler accepts them in a wrong order: with
// scheduler 'Y' and mail 'N' swapped, the scheduler would be stored as off and mail as on.
template <class Make>
std::vector<typename Make::Param> GlobalColumns(const GlobalSettings& settings, char scheduler, char beep, char mail) {
  // Some column names do not show what they hold: MAIL_SYSDBA takes the mail switch, FPS_TIMEOUT
  // the mail period, and ERROR_TOOADDRESS, with its double O, the MailTo address.
  // ReadGlobalColumns uses the same spellings, and both must agree with the table's description.
  return repl::config::InSettingsOrder<typename Make::Param>(repl::config::Global(), Make::kStore,
                                                             {{"CONFLICTMETHOD", Make::Int(settings.ConflictMethod)},
                                                              {"LOGFILENAME", Make::Text(settings.LogFileName)},
                                                              {"LOGTOFILE", Make::Int(settings.FileLogLevel)},
                                                              {"LOGTOWINDOW", Make::Int(settings.WindowLogLevel)},
                                                              {"SCHEDULER_ENABLED", Make::Letter(scheduler)},
                                                              {"ERROR_HOSTNAME", Make::Text(settings.MailHost)},
                                                              {"ERROR_FROMADDRESS", Make::Text(settings.MailFrom)},
                                                              {"ERROR_FROMNAME", Make::Text(settings.MailName)},
                                                              {"ERROR_TOOADDRESS", Make::Text(settings.MailTo)},
                                                              {"REPL_BEEP", Make::Letter(beep)},
                                                              {"MAIL_SYSDBA", Make::Letter(mail)},
                                                              {"FPS_TIMEOUT", Make::Int(settings.MailPeriod)},
                                                              {"FKBEHAVIOR", Make::Int(settings.FKBehavior)}});
}

// A REPL$DATABASES row but DBNAME, MOREPARAMS and DBNO (the store's), the password as the store read it.
template <class Row>
void ReadDatabaseColumns(const repl::config::Named<Row>& row, TDatabase& database, const std::string& password) {
  // DBTYPE is not read here, and Type stays as the caller's object has it. The object has to exist
  // before this call, and its class depends on the type (NewDatabaseOfKind), so the type must be
  // known earlier.
  database.ConnectionString = row.Text("DBPATH");
  database.AdminUser = row.Text("ADMINUSER");
  database.AdminPassword = password;
  database.Comment = row.Text("COMMENTS");
  database.Priority = row.Integer("PRIORITY");
  database.TimeField = row.Text("TIMEFIELDNAME");
  database.Charset = row.Text("CHARSET");
  database.Role = row.Text("USERROLE");
  database.Dialect = row.Integer("DIALECT");
  database.DialUser = row.Text("DIALUSERNAME");
  database.DialPassword = row.Text("DIALPASSWORD");
  database.RasName = row.Text("RASNAME");
  // Any number but 0 reads as true. A stored 2 becomes true just as 1 does, and the number itself
  // is not kept.
  database.KeepConnection = row.Integer("KEEPCONNECTION") != 0;
}

// A REPL$SCHEMATA row but NAME and REPLNO, the password as the store read it.
template <class Row>
void ReadSchemaColumns(const repl::config::Named<Row>& row, SchemaInfo& schema, const std::string& password) {
  // Source is only a number here; whether a database with that number exists is not checked while
  // reading.
  schema.Source = row.Integer("PUBDBNO");
  // Only a capital 'Y' disables the schema; 'N', 'y' or a blank leaves it enabled.
  schema.Disabled = row.Letter("DISABLED") == 'Y';
  schema.Comment = row.Text("COMMENTS");
  schema.UserName = row.Text("USERNAME");
  schema.Password = password;
  // The schema's own method is read whatever USEDEFAULTCONFLICT says, so it is kept in the record
  // while the flag is on. Code that applies the method must look at the flag first.
  schema.ConflictMethod = row.Integer("CONFLICTMETHOD");
  schema.UseDefaultConflict = row.Integer("USEDEFAULTCONFLICT") != 0;
  schema.UseDefaultLogging = row.Integer("USEDEFAULTLOGGING") != 0;
  // The same goes for logging: the file name and both levels are filled even when
  // UseDefaultLogging is true.
  schema.LogFileName = row.Text("LOGFILENAME");
  schema.FileLogLevel = row.Integer("LOGTOFILE");
  schema.WindowLogLevel = row.Integer("LOGTOWINDOW");
  schema.Separator = row.Integer("SEP");
  schema.UserRole = row.Text("USERROLE");
  schema.Order = row.Integer("SORT_KEY");
}

// A REPL$SUBSCRIBEDDB row but REPLNO and DBNO, the password as the store read it.
template <class Row>
void ReadTargetColumns(const repl::config::Named<Row>& row, TargetInfo& target, const std::string& password) {
  // Schema and Database of the target are not touched. The caller must set them before the record
  // goes to TargetColumns, which writes them as REPLNO and DBNO.
  target.UserName = row.Text("USERNAME");
  target.Password = password;
  target.UserRole = row.Text("USERROLE");
  target.CommitCount = row.Integer("COMMITCOUNT");
  target.Condition = row.Text("CONDITION");
  // Flags have two forms in these tables: numbers compared with 0, as here, and letters compared
  // with 'Y', as DISABLED in a schema. A read must use the form in which the column function binds
  // the flag, Make::Int or Make::Letter.
  target.UseDefaultLogging = row.Integer("USEDEFAULTLOGGING") != 0;
  target.LogFileName = row.Text("LOGFILENAME");
  target.FileLogLevel = row.Integer("LOGTOFILE");
  target.WindowLogLevel = row.Integer("LOGTOWINDOW");
  target.Order = row.Integer("SORT_KEY");
}

// A REPL$RELATIONS row but REPLNO (the store's), and what a NULL in it reads as.
template <class Row>
void ReadRelationColumns(const repl::config::Named<Row>& row, RelationInfo& table) {
  // Target and Number are set here, but Schema is not. A field row repeats all three as TGTDBNO,
  // RELATIONNO and REPLNO, so the record cannot be matched with its fields until the caller has
  // set Schema.
  table.Target = row.Integer("TGTDBNO");
  table.Number = row.Integer("RELATIONNO");
  table.SourceSchema = row.Text("RELATIONSCHEMA");
  table.SourceName = row.Text("RELATIONNAME");
  table.Comment = row.Text("COMMENTS");
  table.Disabled = row.Letter("DISABLED") == 'Y';
  table.TimeField = row.Text("TIMEFIELDNAME");
  table.Condition = row.Text("CONDITION");
  table.TargetSchema = row.Text("TARGETSCHEMA");
  table.TargetName = row.Text("TARGETNAME");
  // A zero character from Letter means that no type is stored, and it reads as 'T'; a stored
  // letter is kept as it is. Without this, RelationColumns would hand the zero character to
  // Make::Letter at the next write.
  table.TargetType = row.Letter("TARGETTYPE") ? row.Letter("TARGETTYPE") : 'T';
  // The second argument is the value for a NULL. It keeps a missing value apart from a stored 0:
  // SEP 0 reads as 0 and a NULL as -1. CONFLICTMETHOD and FKBEHAVIOR below are read the same way,
  // while the schema and global readers pass no such value for these columns.
  table.Separator = row.Integer("SEP", -1);
  table.KeepStats = row.Integer("KEEPSTATS") != 0;
  table.Order = row.Integer("SORT_KEY");
  // OPS is a fixed-width column on Firebird: "IU" comes back padded to "IU ", and the padding is no operation.
  std::string ops = row.Text("OPS");
  while (!ops.empty() && ops.back() == ' ') ops.pop_back();
  // Only blanks at the end are gone by now: a column of blanks alone has become empty, and a blank
  // between two letters would stay. The loop tests for empty first because back() on an empty
  // string is undefined.
  table.Operations = ops;
  table.ConflictMethod = row.Integer("CONFLICTMETHOD", -1);
  table.FKBehavior = row.Integer("FKBEHAVIOR", -1);
}

// The global settings row.
template <class Row>
void ReadGlobalColumns(const repl::config::Named<Row>& row, GlobalSettings& settings) {
  // The columns that GlobalColumns binds are all read here, and none is left to the caller. A new
  // setting must be added on both sides: if only the writer had it, loading and then saving would
  // put the record's initial value over the stored one.
  settings.ConflictMethod = row.Integer("CONFLICTMETHOD");
  settings.LogFileName = row.Text("LOGFILENAME");
  settings.FileLogLevel = row.Integer("LOGTOFILE");
  settings.WindowLogLevel = row.Integer("LOGTOWINDOW");
  // Only a capital 'Y' turns the scheduler on. Beep and MailEnabled below follow the same rule, so
  // an unexpected letter leaves them off.
  settings.SchedulerEnabled = row.Letter("SCHEDULER_ENABLED") == 'Y';
  settings.MailHost = row.Text("ERROR_HOSTNAME");
  settings.MailFrom = row.Text("ERROR_FROMADDRESS");
  settings.MailName = row.Text("ERROR_FROMNAME");
  settings.MailTo = row.Text("ERROR_TOOADDRESS");
  settings.Beep = row.Letter("REPL_BEEP") == 'Y';
  settings.MailEnabled = row.Letter("MAIL_SYSDBA") == 'Y';
  settings.MailPeriod = row.Integer("FPS_TIMEOUT");
  settings.FKBehavior = row.Integer("FKBEHAVIOR");
}

// A REPL$SCHEDULE row.
template <class Row>
void ReadScheduleColumns(const repl::config::Named<Row>& row, ScheduleItem& item) {
  // Id is read along with the rest, so the caller has nothing to add to the record. To write it
  // back with ScheduleColumns, the caller still has to turn Enabled into its letter.
  item.Id = row.Integer("ID");
  item.Frequency = row.Integer("FREQUENCY");
  item.Enabled = row.Letter("ENABLED") == 'Y';
  // The number, the time and the date are read whatever Frequency is; which of them counts is left
  // to the code that uses the entry.
  item.Value = row.Integer("INT_VALUE");
  item.Time = row.Text("TIME_VALUE");
  item.Date = row.Text("DATE_VALUE");
}

// A REPL$SEQUENCES row.
template <class Row>
void ReadSequenceColumns(const repl::config::Named<Row>& row, SequenceInfo& sequence) {
  // Schema is set here together with Target and Number, unlike in ReadRelationColumns, so the
  // record can go to SequenceColumns as it is.
  sequence.Schema = row.Integer("REPLNO");
  sequence.Target = row.Integer("TGTDBNO");
  sequence.Number = row.Integer("SEQNO");
  // Names stay in two parts, each in its own column: a source stored as schema S and name Q gives
  // SourceSchema "S" and SourceName "Q", and nothing joins them with a point here.
  sequence.SourceSchema = row.Text("SOURCESCHEMA");
  sequence.SourceName = row.Text("SOURCENAME");
  sequence.TargetSchema = row.Text("TARGETSCHEMA");
  sequence.TargetName = row.Text("TARGETNAME");
}

}  // namespace editor
