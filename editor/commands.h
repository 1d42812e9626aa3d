// The command table of the editor and its four verb sub-tables, with their handlers.
//
// A handler takes no arguments and returns nothing: it reads the rest of its command through the reader
// (editor/reader.h) and reports a failure by throwing ReplException, which the read-eval loop prints as
// "Error: <message>". Words a handler leaves unread are dropped with the line.
#pragma once

#include <cstdint>
#include <string>

#include "editor/configuration.h"
#include "editor/state.h"

namespace editor {

using CommandHandler = void (*)();

// One row {command word, handler}; a table ends with a row whose word is null.
struct CommandRow {
  const char* word;
  CommandHandler handler;
};

// ADD CLEAR CREATE DROP EXIT EXTRACT HELP INIT MODIFY OPEN REMOVE SET SIGNAL SHOW TST UPGRADE.
extern const CommandRow CommandTable[];
extern const CommandRow AddCommands[];
extern const CommandRow ModifyCommands[];
extern const CommandRow RemoveCommands[];
extern const CommandRow ShowCommands[];

// The handler of the word (an exact, case-sensitive comparison, from the start), or null.
CommandHandler FindCommand(const CommandRow* table, const std::string& word);

// EXIT: ends the program with this code through the read-eval loop (which closes the configuration).
struct ProgramExit {
  int code;
};

// The handlers of the command table.
void AddCommand();
void ClearCommand();
void CreateCommand();
void DropCommand();
void ExitCommand();
void ExtractCommand();
void InitCommand();
void ModifyCommand();
void OpenCommand();
void RemoveCommand();
void SetCommand();
void SignalCommand();
void ShowCommand();
void TstCommand();
void UpgradeCommand();
// HelpCommand: editor/help.h.

// The handlers of the sub-tables. SHOW CURRENT prints the four current objects (no store access); the others
// come with the records and stores.
void AddDatabaseCommand();
void AddDataCommand();
void AddKeyCommand();
void AddScheduleCommand();
void AddSchemaCommand();
void AddSequenceCommand();
void AddTableCommand();
void AddTargetCommand();
void ModifyDatabaseCommand();
void ModifyDataCommand();
void ModifyGlobalCommand();
void ModifyKeyCommand();
void ModifyScheduleCommand();
void ModifySchemaCommand();
void ModifySequenceCommand();
void ModifyTableCommand();
void ModifyTargetCommand();
void RemoveDatabaseCommand();
void RemoveDataCommand();
void RemoveObjectsCommand();
void RemoveScheduleCommand();
void RemoveSchemaCommand();
void RemoveSequenceCommand();
void RemoveSystemCommand();
void RemoveTableCommand();
void RemoveTargetCommand();
void ShowCurrentCommand();
void ShowDatabaseCommand();
void ShowDatabasesCommand();
void ShowFieldsCommand();
void ShowGlobalCommand();
void ShowScheduleCommand();
void ShowSchemaCommand();
void ShowSchemasCommand();
void ShowSequencesCommand();
void ShowTableCommand();
void ShowTablesCommand();
void ShowTargetCommand();
void ShowTargetsCommand();

// CREATE CONFIGURATION with a connection string that may be empty, and CREATE [SYSTEM] OBJECTS.
void CreateConfigurationCommand(const std::string& connection);
void CreateSystemObjectsCommand();

// Fills ConnectionArguments from the rest of the command, with the default connection (read just before by
// ReadDefaultConnection) for what is not given. Connection is set by the caller.
void ParseConnectionParams();

// The checks that keep references by name and number whole. `self` is the number of the object being
// renamed (its own name is not a clash); a new object passes a number no row has.
void CheckDatabaseName(TConfiguration& store, const std::string& name, int32_t self);
void CheckSchemaName(TConfiguration& store, const std::string& name, int32_t self);
// Refuses a database number that is 0 ("<what> is not set ...") or not registered.
void RequireRegisteredDatabase(TConfiguration& store, int32_t database, const char* what);
// The number a database reference names: a number as it is, a name when exactly one database has it, else 0.
int32_t DatabaseNumberOfRef(TConfiguration& store, const std::string& ref);
// Refuses to remove a database that a schema uses as its source or as a target, naming those schemata, or that
// a File registration uses as its STRUCTURE.
void RefuseDatabaseInUse(TConfiguration& store, int32_t database);
// Renumbering: refuses a new number for database `number` while it is in use as above, a new number for schema
// `number` while it has targets, and a new number, schema or target for a table stored under (schema, target,
// number); the capture triggers in the source and the changes they logged hold the old numbers.
void RefuseDatabaseRenumbering(TConfiguration& store, int32_t number, int32_t renumbered);
void RefuseSchemaRenumbering(TConfiguration& store, const SchemaInfo& schema, int32_t number);
void RefuseRelationMove(const RelationInfo& table, int32_t schema, int32_t target, int32_t number);
// Duplicates: the same source table into the same target table, or the same source sequence into the same
// target sequence, of one schema and target; a field whose source or target column the table already replicates
// as key or as data. `self` (and `self_key`) is the object being modified, or kNoRow for a new one.
void RefuseDuplicateRelation(TConfiguration& store, const RelationInfo& table, int32_t self);
void RefuseDuplicateSequence(TConfiguration& store, const SequenceInfo& sequence, int32_t self);
void RefuseDuplicateField(TConfiguration& store, const FieldInfo& field, int32_t self, bool self_key);
inline constexpr int32_t kNoRow = INT32_MIN;
// Refuses a change of what the capture triggers of a scope (table 0: every table of the target; target 0: every
// target of the schema) log, or of where they are, while any of them exists in the schema's source database
// `source`, or when that database cannot be searched: a trigger made from the old configuration would go on
// logging keys and rows the server then reads by the new one. `what` names the changed thing ("The key fields of
// table 3"); the message says how to carry the objects along.
void RefuseWhileCaptured(TConfiguration& store, int32_t source, int32_t schema, int32_t target, int32_t table,
                         const char* what);
// The tables this session added and has not made capture objects for since: a capture trigger that carries such a
// table's numbers was made from another configuration (the one an extracted script came from, whose key fields the
// script replays in order), not from the key being added. CREATE OBJECTS forgets them all.
void NoteTableAddedInSession(const TConfiguration& store, int32_t schema, int32_t target, int32_t table);
bool TableAddedInSession(const TConfiguration& store, int32_t schema, int32_t target, int32_t table);
void ForgetTablesAddedInSession();

// The configuration version this editor writes and expects.
inline constexpr int32_t kConfigurationVersion = 41;

// The transaction bracket of a command that reads or writes the open store: the work runs in the store's one
// transaction, which is committed when the work returns and rolled back when it throws (the failure goes on), so
// that a failed command leaves the configuration as it was and no transaction open.
template <class Work>
void InTransaction(Work&& work) {
  TConfiguration& store = *CurrentConfiguration;
  store.StartTransaction();
  try {
    work(store);
    store.Commit();
  } catch (...) {
    store.Rollback();
    throw;
  }
  store.Rollback();
}

}  // namespace editor

namespace editor {

// The answer of a command whose store work this build does not have yet:
// "<command> is not available in this version of the editor".
[[noreturn]] void CommandNotAvailable(const char* command);

}  // namespace editor
