// The columns of the configuration tables as the stores write and read them, listed once for every store: the
// parameters of an insert or update of a record in column order, and a fetched row read back into its record.
//
// Writing: a store's column maker `Make` says how each kind of value becomes one of its statement parameters:
//   Make::Param                        the store's parameter type
//   Make::Int(const int32_t&)          an integer
//   Make::Text(const std::string&)     a text
//   Make::Comment(const std::string&)  a comment text (the stores differ in how an empty one is stored)
//   Make::Letter(const char&)          one character
// Passwords, MOREPARAMS and the flags a record holds as bool are handed in ready (the store's scrambled password
// and its form, the 'Y'/'N' or 0/1 values it keeps alive while the statement runs): the parameters point at
// their values, so every argument must outlive the statement.
//
// Reading: a store's fetched row `Row` has Integer(i), Text(i) and Letter(i); the password column is read by the
// store (its form differs) and handed in clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/databases.h"
#include "editor/records.h"

namespace editor {

// DBPATH, DBNAME, ADMINUSER, the password, COMMENTS, PRIORITY, TIMEFIELDNAME, CHARSET, DBTYPE, USERROLE,
// DIALECT, DIALUSERNAME, DIALPASSWORD, RASNAME, KEEPCONNECTION, MOREPARAMS, DBNO.
template <class Make>
std::vector<typename Make::Param> DatabaseColumns(const TDatabase& database, typename Make::Param password,
                                                  const int32_t& keep_connection, typename Make::Param more_params) {
  return {Make::Text(database.ConnectionString),
          Make::Text(database.Name),
          Make::Text(database.AdminUser),
          password,
          Make::Comment(database.Comment),
          Make::Int(database.Priority),
          Make::Text(database.TimeField),
          Make::Text(database.Charset),
          Make::Int(database.Type),
          Make::Text(database.Role),
          Make::Int(database.Dialect),
          Make::Text(database.DialUser),
          Make::Text(database.DialPassword),
          Make::Text(database.RasName),
          Make::Int(keep_connection),
          more_params,
          Make::Int(database.Number)};
}

// NAME, PUBDBNO, DISABLED, COMMENTS, USERNAME, the password, CONFLICTMETHOD, USEDEFAULTCONFLICT,
// USEDEFAULTLOGGING, LOGFILENAME, LOGTOFILE, LOGTOWINDOW, SEP, USERROLE, SORT_KEY, REPLNO.
template <class Make>
std::vector<typename Make::Param> SchemaColumns(const SchemaInfo& schema, typename Make::Param password,
                                                const char& disabled, const int32_t& use_default_conflict,
                                                const int32_t& use_default_logging) {
  return {Make::Text(schema.Name),          Make::Int(schema.Source),        Make::Letter(disabled),
          Make::Comment(schema.Comment),    Make::Text(schema.UserName),     password,
          Make::Int(schema.ConflictMethod), Make::Int(use_default_conflict), Make::Int(use_default_logging),
          Make::Text(schema.LogFileName),   Make::Int(schema.FileLogLevel),  Make::Int(schema.WindowLogLevel),
          Make::Int(schema.Separator),      Make::Text(schema.UserRole),     Make::Int(schema.Order),
          Make::Int(schema.Number)};
}

// REPLNO, DBNO, USERNAME, the password, USERROLE, COMMITCOUNT, CONDITION, USEDEFAULTLOGGING, LOGFILENAME,
// LOGTOFILE, LOGTOWINDOW, SORT_KEY.
template <class Make>
std::vector<typename Make::Param> TargetColumns(const TargetInfo& target, typename Make::Param password,
                                                const int32_t& use_default_logging) {
  return {Make::Int(target.Schema),         Make::Int(target.Database),
          Make::Text(target.UserName),      password,
          Make::Text(target.UserRole),      Make::Int(target.CommitCount),
          Make::Text(target.Condition),     Make::Int(use_default_logging),
          Make::Text(target.LogFileName),   Make::Int(target.FileLogLevel),
          Make::Int(target.WindowLogLevel), Make::Int(target.Order)};
}

// REPLNO, RELATIONNO, RELATIONSCHEMA, RELATIONNAME, COMMENTS, DISABLED, TIMEFIELDNAME, CONDITION, TGTDBNO,
// TARGETSCHEMA, TARGETNAME, TARGETTYPE, SEP, KEEPSTATS, SORT_KEY, OPS, CONFLICTMETHOD, FKBEHAVIOR.
template <class Make>
std::vector<typename Make::Param> RelationColumns(const RelationInfo& table, const char& disabled,
                                                  const int32_t& keep_stats) {
  return {Make::Int(table.Schema),        Make::Int(table.Number),         Make::Text(table.SourceSchema),
          Make::Text(table.SourceName),   Make::Comment(table.Comment),    Make::Letter(disabled),
          Make::Text(table.TimeField),    Make::Text(table.Condition),     Make::Int(table.Target),
          Make::Text(table.TargetSchema), Make::Text(table.TargetName),    Make::Letter(table.TargetType),
          Make::Int(table.Separator),     Make::Int(keep_stats),           Make::Int(table.Order),
          Make::Text(table.Operations),   Make::Int(table.ConflictMethod), Make::Int(table.FKBehavior)};
}

// ID, FREQUENCY, ENABLED, INT_VALUE, TIME_VALUE, DATE_VALUE.
template <class Make>
std::vector<typename Make::Param> ScheduleColumns(const ScheduleItem& item, const char& enabled) {
  return {Make::Int(item.Id),    Make::Int(item.Frequency), Make::Letter(enabled),
          Make::Int(item.Value), Make::Text(item.Time),     Make::Text(item.Date)};
}

// SOURCESCHEMA, SOURCENAME, TARGETSCHEMA, TARGETNAME, REPLNO, TGTDBNO, SEQNO.
template <class Make>
std::vector<typename Make::Param> SequenceColumns(const SequenceInfo& sequence) {
  return {Make::Text(sequence.SourceSchema), Make::Text(sequence.SourceName), Make::Text(sequence.TargetSchema),
          Make::Text(sequence.TargetName),   Make::Int(sequence.Schema),      Make::Int(sequence.Target),
          Make::Int(sequence.Number)};
}

// CONFLICTMETHOD, LOGFILENAME, LOGTOFILE, LOGTOWINDOW, SCHEDULER_ENABLED, ERROR_HOSTNAME, ERROR_FROMADDRESS,
// ERROR_FROMNAME, ERROR_TOOADDRESS, REPL_BEEP, MAIL_SYSDBA, FPS_TIMEOUT, FKBEHAVIOR.
template <class Make>
std::vector<typename Make::Param> GlobalColumns(const GlobalSettings& settings, const char& scheduler, const char& beep,
                                                const char& mail) {
  return {Make::Int(settings.ConflictMethod),
          Make::Text(settings.LogFileName),
          Make::Int(settings.FileLogLevel),
          Make::Int(settings.WindowLogLevel),
          Make::Letter(scheduler),
          Make::Text(settings.MailHost),
          Make::Text(settings.MailFrom),
          Make::Text(settings.MailName),
          Make::Text(settings.MailTo),
          Make::Letter(beep),
          Make::Letter(mail),
          Make::Int(settings.MailPeriod),
          Make::Int(settings.FKBehavior)};
}

// Columns 0 and 2 to 14 of a REPL$DATABASES row in the order of DatabaseColumns (DBNAME, MOREPARAMS and DBNO
// are the store's), the password as the store read it.
template <class Row>
void ReadDatabaseColumns(const Row& row, TDatabase& database, const std::string& password) {
  database.ConnectionString = row.Text(0);
  database.AdminUser = row.Text(2);
  database.AdminPassword = password;
  database.Comment = row.Text(4);
  database.Priority = row.Integer(5);
  database.TimeField = row.Text(6);
  database.Charset = row.Text(7);
  database.Role = row.Text(9);
  database.Dialect = row.Integer(10);
  database.DialUser = row.Text(11);
  database.DialPassword = row.Text(12);
  database.RasName = row.Text(13);
  database.KeepConnection = row.Integer(14) != 0;
}

// Columns 1 to 14 of a REPL$SCHEMATA row in the order of SchemaColumns (the first and the last, NAME and REPLNO,
// are the store's), the password as the store read it.
template <class Row>
void ReadSchemaColumns(const Row& row, SchemaInfo& schema, const std::string& password) {
  schema.Source = row.Integer(1);
  schema.Disabled = row.Letter(2) == 'Y';
  schema.Comment = row.Text(3);
  schema.UserName = row.Text(4);
  schema.Password = password;
  schema.ConflictMethod = row.Integer(6);
  schema.UseDefaultConflict = row.Integer(7) != 0;
  schema.UseDefaultLogging = row.Integer(8) != 0;
  schema.LogFileName = row.Text(9);
  schema.FileLogLevel = row.Integer(10);
  schema.WindowLogLevel = row.Integer(11);
  schema.Separator = row.Integer(12);
  schema.UserRole = row.Text(13);
  schema.Order = row.Integer(14);
}

// A target's row: USERNAME, the password (read by the store), USERROLE, COMMITCOUNT, CONDITION,
// USEDEFAULTLOGGING, LOGFILENAME, LOGTOFILE, LOGTOWINDOW, SORT_KEY.
template <class Row>
void ReadTargetColumns(const Row& row, TargetInfo& target, const std::string& password) {
  target.UserName = row.Text(0);
  target.Password = password;
  target.UserRole = row.Text(2);
  target.CommitCount = row.Integer(3);
  target.Condition = row.Text(4);
  target.UseDefaultLogging = row.Integer(5) != 0;
  target.LogFileName = row.Text(6);
  target.FileLogLevel = row.Integer(7);
  target.WindowLogLevel = row.Integer(8);
  target.Order = row.Integer(9);
}

// The global settings row, in the order of GlobalColumns.
template <class Row>
void ReadGlobalColumns(const Row& row, GlobalSettings& settings) {
  settings.ConflictMethod = row.Integer(0);
  settings.LogFileName = row.Text(1);
  settings.FileLogLevel = row.Integer(2);
  settings.WindowLogLevel = row.Integer(3);
  settings.SchedulerEnabled = row.Letter(4) == 'Y';
  settings.MailHost = row.Text(5);
  settings.MailFrom = row.Text(6);
  settings.MailName = row.Text(7);
  settings.MailTo = row.Text(8);
  settings.Beep = row.Letter(9) == 'Y';
  settings.MailEnabled = row.Letter(10) == 'Y';
  settings.MailPeriod = row.Integer(11);
  settings.FKBehavior = row.Integer(12);
}

// FREQUENCY, ENABLED, INT_VALUE, TIME_VALUE, DATE_VALUE from column `first` on (ID is the store's).
template <class Row>
void ReadScheduleColumns(const Row& row, ScheduleItem& item, int first) {
  item.Frequency = row.Integer(first);
  item.Enabled = row.Letter(first + 1) == 'Y';
  item.Value = row.Integer(first + 2);
  item.Time = row.Text(first + 3);
  item.Date = row.Text(first + 4);
}

// SOURCESCHEMA, SOURCENAME, TARGETSCHEMA, TARGETNAME from column `first` on.
template <class Row>
void ReadSequenceNames(const Row& row, SequenceInfo& sequence, int first) {
  sequence.SourceSchema = row.Text(first);
  sequence.SourceName = row.Text(first + 1);
  sequence.TargetSchema = row.Text(first + 2);
  sequence.TargetName = row.Text(first + 3);
}

}  // namespace editor
