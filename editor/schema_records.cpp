// Schema and target records, and the session's current schema and target.
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

// Reads schema and target settings from command words into records, checks and prints them, and
// writes them back as ADD commands. Parse stops at the first empty keyword and leaves most range
// and presence checks to Validate, a separate call that has to follow before the record can count
// as complete. Both records share the log helpers, and both turn database or schema names into
// numbers through the open store while parsing. The session's selection is held in CurrentSchema
// and CurrentTarget, where 0 means none.
const char* const ConflictMethodNames[3] = {"priority-based", "timestamp-based", "master-slave"};
// The order must match the numbers GlobalSettings::Parse assigns: error 0, conflict 1, ignore 2.
// GlobalSettings::Extract also writes these words into scripts, so rewording one changes what
// Parse has to read.
const char* const FKBehaviorNames[3] = {"error", "conflict", "ignore"};

namespace {

// LOG DEFAULT, LOG <window level> <file level> or LOG <file name>, as schemata and targets read it. Sets
// file_given when a file name was read.
void ParseLog(bool& use_default, int32_t& window_level, int32_t& file_level, std::string& file_name,
              bool& file_given) {
  // The first word decides the form, so a file name that reads as an integer, or is the word
  // DEFAULT in any case, cannot be given.
  std::string word = NextToken();
  if (EqualsNoCase(word, "DEFAULT")) {
    use_default = true;
  } else if (IsIntegerWord(word.c_str())) {
    window_level = IntegerWord(word.c_str());
    file_level = get_integer();
    // Only levels switch the default logging off. A file name leaves use_default alone, which lets
    // the name and the levels come in either order.
    use_default = false;
  } else {
    CheckLength(word, kMaxLogFileName, "Log file name is too long");
    file_name = word;
    file_given = true;
  }
}

// A file name is written to only with the levels of its own: one given while the default logging stays in use
// would be stored and never written to.
void RefuseUnusedLogFile(bool use_default, bool file_given, const char* what) {
  // Called once all words are read, so only the final state counts: LOG a.log LOG 2 3 passes, LOG
  // a.log LOG DEFAULT is refused. A name already in the record but not given this time does not
  // set file_given and raises nothing.
  if (!use_default || !file_given) return;
  repl::RaiseError(kNoTag,
                   "A %s's log file is used only with log levels of its own: give LOG <window level> <file level> "
                   "with the file name (or LOG DEFAULT without one)",
                   what);
}

void PrintLog(bool use_default, const std::string& file_name, int32_t window_level, int32_t file_level) {
  if (use_default) {
    std::printf("Log settings:\tdefault\n");
    return;
  }
  std::printf("Log file:\t\"%s\"\n", file_name.c_str());
  std::printf("Log detailedness: %d (windows) / %d (file)\n", window_level, file_level);
}

void ExtractLog(bool use_default, const std::string& file_name, int32_t window_level, int32_t file_level) {
  // Under default logging, levels or a name still held in the record are left out.
  if (use_default) return;
  ExtractToken("LOG");
  ExtractInteger(window_level);
  ExtractInteger(file_level);
  // A second LOG is needed because ParseLog reads either levels or a name after each one.
  if (!file_name.empty()) {
    ExtractToken("LOG");
    ExtractToken(file_name);
  }
}

// Leaves out the keyword along with an empty value, so a keyword in the script is always followed
// by its text.
void ExtractText(const char* keyword, const std::string& value) {
  if (value.empty()) return;
  ExtractToken(keyword);
  ExtractToken(value);
}

// A database reference: a number as it is, a name looked up in the open store.
int32_t DatabaseReference(const std::string& word) {
  // A number is not looked up, so whether such a database exists is not checked here. A database
  // whose name reads as an integer can be given only by its number.
  if (IsIntegerWord(word.c_str())) return IntegerWord(word.c_str());
  return Store().GetDatabaseNumberByName(word.c_str());
}

}  // namespace

// ---- SchemaInfo ----

void SchemaInfo::Parse() {
  // Remembers a file name given in this command, whatever the record held before. Words may come
  // in any order, and a repeated one overwrites the earlier value.
  bool log_file_given = false;
  for (;;) {
    std::string keyword = NextKeyword();
    if (keyword.empty()) return RefuseUnusedLogFile(UseDefaultLogging, log_file_given, "schema");
    if (keyword == "NUMBER") {
      Number = get_integer();
    } else if (keyword == "SOURCE") {
      Source = DatabaseReference(NextToken());
    } else if (keyword == "ENABLED") {
      Disabled = false;
    } else if (keyword == "DISABLED") {
      Disabled = true;
    } else if (keyword == "COMMENT") {
      Comment = NextValue(kMaxComment, "Schema comment is too long");
    } else if (keyword == "USER") {
      UserName = NextValue(kMaxRecordUser, "Source database user name is too long");
    } else if (keyword == "PASSWORD") {
      Password = NextValue(kMaxRecordPassword, "Source database user password is too long");
    } else if (keyword == "ROLE") {
      UserRole = NextValue(kMaxRecordRole, "Source database user role is too long");
    } else if (keyword == "CRS") {
      std::string value = NextKeyword();
      if (value == "DEFAULT") {
        UseDefaultConflict = true;
      } else if (IsIntegerWord(value.c_str())) {
        // Any integer is stored here; Validate applies the 0 to 2 limit.
        ConflictMethod = IntegerWord(value.c_str());
        UseDefaultConflict = false;
      } else {
        repl::RaiseError(kNoTag, "Invalid value \"%s\" for conflict resolution method", value.c_str());
      }
    } else if (keyword == "LOG") {
      ParseLog(UseDefaultLogging, WindowLogLevel, FileLogLevel, LogFileName, log_file_given);
    } else if (keyword == "SEPARATOR") {
      Separator = get_integer();
    } else if (keyword == "ORDER") {
      Order = get_integer();
    } else if (keyword == "NAME") {
      Name = NextValue(kMaxSchemaName, "Schema name is too long");
    } else {
      repl::RaiseError(kNoTag, "Unrecognized schema parameter \"%s\"", keyword.c_str());
    }
  }
}

// Reports only the first rule broken, in the order below. It changes nothing, so it can be called
// again after a correction.
void SchemaInfo::Validate() const {
  if (Name.empty()) Fail("Schema must have name");
  if (Number == 0) Fail("Schema number is not set");
  // Applies even when the default strategy is in use, so the unused number must be in range too.
  if (ConflictMethod < 0 || ConflictMethod > 2) Fail("Conflict resolution strategy must be between 0 and 2");
  // The counterpart of RefuseUnusedLogFile: that one refuses a name without levels, this one
  // levels without a name.
  if (!UseDefaultLogging && LogFileName.empty()) Fail("Log file name is not set");
  if (Separator < 1 || Separator > 255) Fail("Separator code must be between 1 and 255");
}

// Shows the user name and role but not the password, which Extract does write.
void SchemaInfo::Print() const {
  std::printf("Number:\t%d\n", Number);
  std::printf("Name:\t\t%s\n", Name.c_str());
  std::printf("Source DB:\t%d\n", Source);
  std::printf("Schema is %s\n", Disabled ? "disabled" : "enabled");
  std::printf("Comment:\t%s\n", Comment.c_str());
  std::printf("User name:\t%s\n", UserName.c_str());
  std::printf("User role:\t%s\n", UserRole.c_str());
  if (UseDefaultConflict) {
    std::printf("Conflict resolution strategy is default\n");
  } else if (ConflictMethod >= 0 && ConflictMethod <= 2) {
    std::printf("Conflict resolution strategy is %s\n", ConflictMethodNames[ConflictMethod]);
  } else {
    std::printf("Conflict resolution strategy is unknown (%d)\n", ConflictMethod);
  }
  PrintLog(UseDefaultLogging, LogFileName, WindowLogLevel, FileLogLevel);
  std::printf("Separator code:\t%d\n", Separator);
  std::printf("Order:\t\t%d\n", Order);
}

void SchemaInfo::Extract() const {
  ExtractToken("ADD");
  ExtractToken("SCHEMA");
  // The name follows ADD SCHEMA without the keyword NAME. Parse has no case for a bare name, so
  // the name must be taken before the remaining words reach it.
  ExtractToken(Name);
  // The capture triggers in the source write the schema's number into every log row: a replayed script must
  // give the schema the same number, or the rebuilt configuration no longer reads what the triggers log.
  if (Number != 0) {
    ExtractToken("NUMBER");
    ExtractInteger(Number);
  }
  if (Disabled) ExtractToken("DISABLED");
  ExtractToken("SOURCE");
  // The source goes out as a number and not a name, so a replayed script needs its databases under
  // the same numbers.
  ExtractInteger(Source);
  ExtractText("COMMENT", Comment);
  ExtractText("USER", UserName);
  ExtractText("PASSWORD", Password);
  ExtractText("ROLE", UserRole);
  if (!UseDefaultConflict) {
    ExtractToken("CRS");
    ExtractInteger(ConflictMethod);
  }
  ExtractLog(UseDefaultLogging, LogFileName, WindowLogLevel, FileLogLevel);
  // With 9 nothing is written, so a replayed script restores it only if a new record starts out
  // with 9.
  if (Separator != 9) {
    ExtractToken("SEPARATOR");
    ExtractInteger(Separator);
  }
  ExtractToken("ORDER");
  ExtractInteger(Order);
}

// ---- TargetInfo ----

void TargetInfo::Parse() {
  bool log_file_given = false;
  for (;;) {
    std::string keyword = NextKeyword();
    if (keyword.empty()) return RefuseUnusedLogFile(UseDefaultLogging, log_file_given, "target");
    if (keyword == "DATABASE") {
      Database = DatabaseReference(NextToken());
    } else if (keyword == "TO") {
      std::string word = NextToken();
      // SCHEMA after TO is a filler word: TO SCHEMA 5, TO 5 and SCHEMA 5 all store 5. A schema
      // that is itself named "schema" therefore needs the longer form, TO SCHEMA schema.
      if (EqualsNoCase(word, "SCHEMA")) word = NextToken();
      SetSchemaRef(word.c_str());
    } else if (keyword == "SCHEMA") {
      std::string word = NextToken();
      SetSchemaRef(word.c_str());
    } else if (keyword == "USER") {
      UserName = NextValue(kMaxRecordUser, "Target database user name is too long");
    } else if (keyword == "PASSWORD") {
      Password = NextValue(kMaxRecordPassword, "Target database user password is too long");
    } else if (keyword == "ROLE") {
      UserRole = NextValue(kMaxRecordRole, "Target database user role is too long");
    } else if (keyword == "COMMIT") {
      CommitCount = get_integer();
    } else if (keyword == "CONDITION") {
      Condition = NextValue(kMaxCondition, "Row-level replication condition is too long");
    } else if (keyword == "LOG") {
      // The target's log file column holds 255 characters, as the schema's does.
      ParseLog(UseDefaultLogging, WindowLogLevel, FileLogLevel, LogFileName, log_file_given);
    } else if (keyword == "ORDER") {
      Order = get_integer();
    } else {
      repl::RaiseError(kNoTag, "Unrecognized target database parameter \"%s\"", keyword.c_str());
    }
  }
}

void TargetInfo::SetSchemaRef(const char* word) {
  // Only the number is kept. A name is looked up at once, so the store must be open while parsing;
  // a number is taken unchecked.
  Schema = IsIntegerWord(word) ? IntegerWord(word) : Store().GetSchemaNumberByName(word);
}

// 0 in Schema or Database means the field was never set.
void TargetInfo::Validate() const {
  if (Schema == 0) Fail("Schema is not set");
  if (Database == 0) Fail("Target database is not set");
  if (!UseDefaultLogging && LogFileName.empty()) Fail("Log file name is not set");
  // 0 is allowed and means no periodical commit: Print and Extract both leave it out.
  if (CommitCount < 0) Fail("Periodical commit count cannot be negative");
}

void TargetInfo::Print() const {
  std::printf("Schema number:\t%d\n", Schema);
  std::printf("DB number:\t%d\n", Database);
  std::printf("User name:\t%s\n", UserName.c_str());
  std::printf("User role:\t%s\n", UserRole.c_str());
  if (CommitCount != 0) std::printf("Commit every %d records\n", CommitCount);
  if (!Condition.empty()) {
    std::printf("Row-level replication condition is \"%s\"\n", Condition.c_str());
  } else {
    std::printf("Row-level replicatin condition is not set\n");
  }
  PrintLog(UseDefaultLogging, LogFileName, WindowLogLevel, FileLogLevel);
  std::printf("Order:\t\t%d\n", Order);
}

// The schema is not written, so the replayed command has to get it from somewhere else; a target
// whose Schema is still 0 fails Validate.
void TargetInfo::Extract() const {
  ExtractToken("ADD");
  ExtractToken("TARGET");
  ExtractToken("DATABASE");
  ExtractInteger(Database);
  ExtractText("USER", UserName);
  ExtractText("PASSWORD", Password);
  ExtractText("ROLE", UserRole);
  if (CommitCount != 0) {
    ExtractToken("COMMIT");
    ExtractInteger(CommitCount);
  }
  ExtractText("CONDITION", Condition);
  ExtractLog(UseDefaultLogging, LogFileName, WindowLogLevel, FileLogLevel);
  ExtractToken("ORDER");
  ExtractInteger(Order);
}

// ---- current schema and target ----

void ClearCurrentSchema() { CurrentSchema = 0; }

// The guard for commands that work on the selected schema. 0 can serve as "none" because
// SchemaInfo::Validate refuses it as a schema number.
void RequireCurrentSchema() {
  if (CurrentSchema == 0) Fail("No schema is selected");
}

// Only reports, and only when PromptFlag is set; it does not change CurrentSchema. The name and
// number come from the record passed in, so the caller must pass the schema it has just selected.
void AnnounceCurrentSchema(const SchemaInfo& schema) {
  if (PromptFlag) std::printf("Current schema set to \"%s\" (%d)\n", schema.Name.c_str(), schema.Number);
}

// 0 is free to mean no target, since TargetInfo::Validate refuses a Database of 0.
void ClearCurrentTarget() { CurrentTarget = 0; }

// Reads CurrentTarget itself, so the new target must be assigned before the call.
void AnnounceCurrentTarget() {
  if (PromptFlag) std::printf("Current target database is set to %d\n", CurrentTarget);
}

}  // namespace editor
