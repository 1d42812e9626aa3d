// The editor's records of configuration rows: SchemaInfo (REPL$SCHEMATA), TargetInfo (REPL$SUBSCRIBEDDB),
// RelationInfo (REPL$RELATIONS), FieldInfo (REPL$KEYFIELDS, REPL$DATAFIELDS), SequenceInfo (REPL$SEQUENCES),
// ScheduleItem (REPL$SCHEDULE) and GlobalSettings (REPL$CONFIG).
//
// Each record has a Parse that reads the clauses of its ADD or MODIFY command from the command reader, a Validate
// that checks it before a store writes it, a Print for SHOW and an Extract that appends the words of the command
// recreating it to the EXTRACT line (the caller ends the line). The stores read and write the fields column by
// column. A record lives for one command.
//
// Keywords: the schema, target, schedule and global clauses are read with NextKeyword and compared exactly (so
// in any case, a word of 20 characters or more cut to 19); the table, field and sequence clauses are read with
// NextToken and compared without regard to case.
//
// Failures: every refusal is a ReplException without a tag, with the message the user sees; the command then
// stores nothing. Look-ups of names go through the open store and raise its messages. Print never writes a
// password; Extract writes passwords in clear, since its script recreates the configuration.
//
// Threads: the editor is single-threaded; the table-command caches are process-wide.
#pragma once

#include <cstdint>
#include <string>

namespace editor {

class TDatabase;
class TConfiguration;

// Names of the conflict methods 0 to 2 and of the foreign-key behaviours 0 to 2.
extern const char* const ConflictMethodNames[3];
extern const char* const FKBehaviorNames[3];

// Limits of the records' texts, in characters (the columns of the configuration tables).
inline constexpr size_t kMaxSchemaName = 100;
inline constexpr size_t kMaxComment = 1000;
inline constexpr size_t kMaxRecordUser = 31;
inline constexpr size_t kMaxRecordPassword = 31;
inline constexpr size_t kMaxRecordRole = 50;
inline constexpr size_t kMaxLogFileName = 255;
inline constexpr size_t kMaxCondition = 255;
inline constexpr size_t kMaxObjectName = 100;
inline constexpr size_t kMaxTableReference = 201;
inline constexpr size_t kMaxOperations = 3;
inline constexpr size_t kMaxMailText = 255;

struct SchemaInfo {
  int32_t Number = 0;  // 0: the store draws the number
  std::string Name;
  int32_t Source = 0;
  bool Disabled = false;
  std::string Comment;
  std::string UserName;
  std::string Password;
  int32_t ConflictMethod = 2;
  bool UseDefaultConflict = true;
  bool UseDefaultLogging = true;
  std::string LogFileName;
  int32_t FileLogLevel = 2;
  int32_t WindowLogLevel = 2;
  int32_t Separator = 9;
  std::string UserRole;
  int32_t Order = -1;  // negative: the store assigns the next free order

  void Parse();
  void Validate() const;
  void Print() const;
  void Extract() const;

  bool operator==(const SchemaInfo&) const = default;
};

struct TargetInfo {
  int32_t Schema = 0;
  int32_t Database = 0;
  std::string UserName;
  std::string Password;
  std::string UserRole;
  int32_t CommitCount = 0;
  std::string Condition;
  bool UseDefaultLogging = true;
  std::string LogFileName;
  int32_t WindowLogLevel = 0;
  int32_t FileLogLevel = 0;
  int32_t Order = -1;

  void Parse();
  void Validate() const;
  void Print() const;
  void Extract() const;
  // The schema from a number (taken as it is) or a name (looked up).
  void SetSchemaRef(const char* word);

  bool operator==(const TargetInfo&) const = default;
};

struct RelationInfo {
  RelationInfo() = default;
  RelationInfo(int32_t schema, int32_t target) : Schema(schema), Target(target) {}
  RelationInfo(const RelationInfo&) = default;
  RelationInfo& operator=(const RelationInfo&) = default;
  // Releases the table-command caches (ReleaseRelationContext).
  ~RelationInfo();

  int32_t Schema = 0;
  int32_t Target = 0;
  int32_t Number = 0;  // 0: the store draws the number
  std::string SourceSchema;
  std::string SourceName;
  std::string Comment;
  bool Disabled = false;
  std::string TimeField;
  std::string Condition;
  std::string TargetSchema;
  std::string TargetName;
  char TargetType = 'T';   // 'T' table, 'P' procedure, 'V' view
  int32_t Separator = -1;  // -1: the schema's code applies
  bool KeepStats = false;
  int32_t Order = -1;
  std::string Operations = "UID";
  int32_t ConflictMethod = -1;  // -1: the schema's
  int32_t FKBehavior = -1;      // -1: the default

  // Reads the table clauses, then fills the separator from the schema, an empty time field from the schema's
  // source database and an empty target name from the source name. The schema record and the database object it
  // loads for that stay cached until the record is destroyed; a failure releases them at once.
  void Parse();
  void Validate() const;
  void Print() const;
  // The schema record of the table's schema decides whether SEPARATOR is written.
  void Extract(const SchemaInfo& schema) const;

  bool operator==(const RelationInfo&) const = default;
};

// Empties the table-command caches (the schema record and the source database object RelationInfo::Parse
// keeps); safe when they are empty.
void ReleaseRelationContext();
// The cached objects, null when none is kept.
const SchemaInfo* CachedRelationSchema();
const TDatabase* CachedRelationDatabase();

// The timestamp-based conflict method (1) compares a change's time with the target row's: a table that follows it
// with no timestamp field fails at its first conflict. These refuse such a table when a command would make it so,
// naming the table: a stored table (ADD or MODIFY TABLE), the tables of a schema that takes the method on
// (MODIFY SCHEMA), and the tables of the schemata that follow the global method (MODIFY GLOBAL). A method is
// followed where the table's is -1 (the schema's) and the schema uses the default (the global one). Each runs
// before the record is stored (some stores commit every change at once): on the record as the command made it,
// and on the tables as they are stored, under the schema's stored number.
void CheckTableTimestampField(TConfiguration& store, const RelationInfo& table);
void CheckSchemaTimestampFields(TConfiguration& store, const SchemaInfo& schema, int32_t stored_number,
                                int32_t method_before);
void CheckGlobalTimestampFields(TConfiguration& store, int32_t method, int32_t method_before);
// The conflict method a schema's tables follow by default.
int32_t SchemaConflictMethod(TConfiguration& store, const SchemaInfo& schema);

struct FieldInfo {
  FieldInfo() = default;
  // A new field of ADD KEY (key) or ADD DATA: schema, target and table from the current objects.
  explicit FieldInfo(bool key);

  bool Key = true;
  int32_t Schema = 0;
  int32_t Target = 0;
  int32_t Table = 0;
  int32_t Number = -1;  // negative: the store assigns the next number
  std::string Name;
  std::string TargetName;

  // Reads the field clauses and the table reference, then checks that the field names its table and column.
  void Parse();
  // ADD KEY and ADD DATA: a field given without a target column keeps its own name there.
  void DefaultTargetName();
  // The words of the ADD KEY or ADD DATA command that recreates the field: NUMBER, FIELD, and TO when the target
  // column differs (case-sensitive) from the column.
  void Extract() const;

  bool operator==(const FieldInfo&) const = default;
};

struct SequenceInfo {
  SequenceInfo() = default;
  // A new sequence of ADD SEQUENCE: schema and target from the current objects.
  static SequenceInfo New();

  int32_t Schema = 0;
  int32_t Target = 0;
  int32_t Number = -1;  // below 1: the store draws a number
  std::string SourceSchema;
  std::string SourceName;
  std::string TargetSchema;
  std::string TargetName;

  void Parse();
  void Validate() const;
  void Extract() const;

  bool operator==(const SequenceInfo&) const = default;
};

// Frequencies of a schedule item.
enum ScheduleFrequency : int32_t {
  SCHEDULE_UNSET = -1,
  SCHEDULE_ONCE = 0,
  SCHEDULE_PERIODICALLY = 1,
  SCHEDULE_HOURLY = 2,
  SCHEDULE_DAILY = 3,
  SCHEDULE_WEEKDAYS = 4,
  SCHEDULE_WEEKLY = 5,
  SCHEDULE_MONTHLY = 6,
};

struct ScheduleItem {
  int32_t Id = -1;  // negative: the store draws the next number
  int32_t Frequency = SCHEDULE_UNSET;
  bool Enabled = true;
  int32_t Value = 0;
  std::string Time;  // "HH:MM:SS"
  std::string Date;  // "MM/DD/YYYY"

  // Reads the schedule clauses; an item that has no kind after them (a new one given none) is refused.
  void Parse();
  void ReadDate();
  void ReadTime();
  void Print() const;
  void Extract() const;

  bool operator==(const ScheduleItem&) const = default;
};

// The defaults are the row a new configuration is created with (the creation scripts of both stores), which is
// also what the server does without a configuration: the log "Replicate.log" in its program-data folder at levels
// 2 and 2. EXTRACT leaves out what holds its default, since the script's CREATE CONFIGURATION gives it back.
struct GlobalSettings {
  int32_t ConflictMethod = 0;
  std::string LogFileName = "Replicate.log";
  int32_t FileLogLevel = 2;
  int32_t WindowLogLevel = 2;
  bool SchedulerEnabled = false;
  std::string MailHost;
  std::string MailFrom;
  std::string MailName;
  std::string MailTo;
  bool Beep = false;
  bool MailEnabled = false;
  int32_t MailPeriod = 10;
  int32_t FKBehavior = 0;

  // Reads the clauses after MODIFY GLOBAL SET, then checks the mail settings of the whole record.
  void Parse();
  void SetMailTo();
  void SetMailHost();
  void SetMailFrom();
  void SetMailName();
  void Print() const;
  // Nothing when every setting holds its default. An empty log file name (which the editor does not store, and
  // under which the server opens no log) is left out too: the rebuilt configuration keeps the default log.
  void Extract() const;

  bool operator==(const GlobalSettings&) const = default;
};

// Current schema, target and table of the session.
void ClearCurrentSchema();
void RequireCurrentSchema();
void AnnounceCurrentSchema(const SchemaInfo& schema);
void ClearCurrentTarget();
void AnnounceCurrentTarget();
void RequireCurrentRelation();
void ClearCurrentRelation();

}  // namespace editor
