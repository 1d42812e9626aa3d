// ADD: each command builds a new record with its defaults, lets the record's parser read the rest of the line,
// stores it in one transaction and moves the current objects to what was added, so that the lines after it (and
// the lines of an extracted script) work on it.
#include <strings.h>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/configuration.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/records.h"

namespace editor {

void AddDatabaseCommand() {
  std::string keyword = NextKeyword();
  if (keyword == "OF") keyword = NextKeyword();
  if (keyword != "TYPE") throw repl::ReplException("", "unrecognized keyword. TYPE is expected");
  const std::string name = NextToken();
  int32_t type = -1;
  for (int32_t i = 0; i < kDatabaseTypes; ++i) {
    if (strcasecmp(name.c_str(), DbmsTypeNames[i]) == 0) {
      type = i;
      break;
    }
  }
  if (type < 0) repl::RaiseError("", "database type %s is not recognized", name.c_str());
  if (!DatabaseCreators[type]) repl::RaiseError("", "no driver for database type %s", DbmsTypeNames[type]);
  CurrentDatabase = 0;
  std::unique_ptr<TDatabase> database(DatabaseCreators[type]());
  if (!database) repl::RaiseError("", "database driver for %s is not implemented", DbmsTypeNames[type]);
  InTransaction([&](TConfiguration& store) {
    database->ParseParameterList();
    CheckDatabaseName(store, database->Name, kNoRow);
    store.AddDatabase(*database);
    if (PromptFlag) printf("Current database set to \"%s\" (%d)\n", database->Name.c_str(), database->Number);
    CurrentDatabase = database->Number;
  });
}

void AddSchemaCommand() {
  SchemaInfo schema;
  schema.Source = CurrentDatabase;
  schema.Name = NextToken();
  if (schema.Name.size() > kMaxSchemaName) throw repl::ReplException("", "Schema name is too long");
  InTransaction([&](TConfiguration& store) {
    schema.Parse();
    RequireRegisteredDatabase(store, schema.Source, "Source database of the schema");
    CheckSchemaName(store, schema.Name, kNoRow);
    store.AddSchema(schema);
    CurrentSchema = schema.Number;
  });
}

void AddTargetCommand() {
  TargetInfo target;
  InTransaction([&](TConfiguration& store) {
    target.Schema = CurrentSchema;
    target.Database = CurrentDatabase;
    target.Parse();
    target.Validate();
    store.AddTarget(target);
    CurrentTarget = 0;
  });
  CurrentTarget = target.Database;
}

void AddTableCommand() {
  RelationInfo table(CurrentSchema, CurrentTarget);
  try {
    InTransaction([&](TConfiguration& store) {
      table.Parse();
      table.Validate();
      RefuseDuplicateRelation(store, table, kNoRow);
      CheckTableTimestampField(store, table);
      store.AddRelation(table);
      NoteTableAddedInSession(store, table.Schema, table.Target, table.Number);
      CurrentRelation = 0;
    });
  } catch (...) {
    ReleaseRelationContext();
    throw;
  }
  CurrentRelation = table.Number;
  ReleaseRelationContext();
}

namespace {

// A field row names its schema, target and table, which the current objects give unless the command names them;
// when they do not belong together (the current table is another schema's or target's) the store refuses the
// row with the engine's raw foreign-key words, which say nothing of what was used.
void RequireFieldTable(TConfiguration& store, const FieldInfo& field) {
  if (store.HasRelation(field.Schema, field.Target, field.Table)) return;
  repl::RaiseError("",
                   "ADD %s used schema %d, target database %d and table %d, but that schema and target have no table "
                   "%d (the current schema is %d, the current target %d and the current table %d): set the current "
                   "objects to the table's, or name its SCHEMA, TARGET and TABLE in the command",
                   field.Key ? "KEY" : "DATA", field.Schema, field.Target, field.Table, field.Table, CurrentSchema,
                   CurrentTarget, CurrentRelation);
}

void CountKeyField(void* count, int32_t, const char*, const char*) { ++*static_cast<int*>(count); }

void AddField(bool key) {
  FieldInfo field(key);
  InTransaction([&](TConfiguration& store) {
    field.Parse();
    field.DefaultTargetName();
    RequireFieldTable(store, field);
    RefuseDuplicateField(store, field, kNoRow, field.Key);
    // A captured table's trigger logs the key it was made with; a key field added to it could not be read back.
    // A table without key fields has no capture trigger (none can be made for it), so its first key is free, and
    // so are the keys of a table this session added (an extracted script replays them one by one).
    int key_fields = 0;
    if (field.Key) store.EnumerateKeyFields(&CountKeyField, &key_fields, field.Schema, field.Target, field.Table);
    if (key_fields != 0 && !TableAddedInSession(store, field.Schema, field.Target, field.Table)) {
      const std::string what = "The key fields of table " + std::to_string(field.Table);
      RefuseWhileCaptured(store, store.GetSchemaSource(field.Schema), field.Schema, field.Target, field.Table,
                          what.c_str());
    }
    store.AddField(field);
  });
}

}  // namespace

void AddKeyCommand() { AddField(true); }
void AddDataCommand() { AddField(false); }

void AddSequenceCommand() {
  SequenceInfo sequence = SequenceInfo::New();
  InTransaction([&](TConfiguration& store) {
    sequence.Parse();
    sequence.Validate();
    RefuseDuplicateSequence(store, sequence, kNoRow);
    store.AddSequence(sequence);
  });
}

void AddScheduleCommand() {
  ScheduleItem item;
  item.Parse();
  InTransaction([&](TConfiguration& store) { store.AddScheduleItem(item); });
}

}  // namespace editor
