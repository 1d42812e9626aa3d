// MODIFY: each command finds its object from the words before SET (or the current one), loads it, lets the
// record's parser change what the words after SET name, and stores it under the key it was loaded with, so that
// a NUMBER among the parameters renumbers the object. All in one transaction.
#include <strings.h>

#include <memory>
#include <string>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/records.h"
#include "editor/reference_commands.h"

namespace editor {

namespace {

// Compares whole words without regard to case. It serves words read with NextToken, which may turn
// out to be either a keyword or an object's name.
bool Is(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

void ExpectSetAfterReference() {
  const std::string keyword = NextKeyword();
  if (keyword != "SET") repl::RaiseError("", "Unknown token - got \"%s\" expected \"SET\"", keyword.c_str());
}

void ExpectSet() {
  const std::string keyword = NextKeyword();
  if (keyword != "SET") repl::RaiseError("", "\"SET\" expected but \"%s\" found", keyword.c_str());
}

}  // namespace

// The first word decides what is modified: SET, in any case, means the current database, and
// anything else is a reference that SET must follow. The pointer is declared outside the
// transaction because the new number and name are still needed after it.
void ModifyDatabaseCommand() {
  const std::string word = NextToken();
  std::unique_ptr<TDatabase> database;
  InTransaction([&](TConfiguration& store) {
    if (Is(word, "SET")) {
      database = store.LoadDatabaseByNumber(RequireCurrentDatabase());
    } else {
      database = store.LoadDatabaseByRef(word.c_str());
      ExpectSetAfterReference();
    }
    // Parsing may change Number, so the number the row is stored under is kept first. It lets the
    // name check skip the database's own row, shows whether a renumbering is asked for, and tells
    // SaveDatabase which row to replace.
    const int32_t number = database->Number;
    database->ParseParameterList();
    CheckDatabaseName(store, database->Name, number);
    RefuseDatabaseRenumbering(store, number, database->Number);
    store.SaveDatabase(number, *database);
    // Cleared here and set again only after InTransaction has returned. If the transaction fails
    // after this point, the lines below are not reached and this command announces no database
    // that was not stored.
    CurrentDatabase = 0;
  });
  CurrentDatabase = database->Number;
  if (PromptFlag) printf("Current database set to \"%s\" (%d)\n", database->Name.c_str(), database->Number);
}

void ModifySchemaCommand() {
  const std::string word = NextToken();
  std::unique_ptr<SchemaInfo> schema;
  InTransaction([&](TConfiguration& store) {
    if (Is(word, "SET")) {
      RequireCurrentSchema();
      schema = store.LoadSchemaByNumber(CurrentSchema);
    } else {
      schema = store.LoadSchemaByRef(word.c_str());
      ExpectSetAfterReference();
    }
    // These values have to be taken before Parse overwrites the record: the checks below compare
    // old with new, and the save needs the old number as its key.
    const int32_t number = schema->Number;
    const int32_t method_before = SchemaConflictMethod(store, *schema);
    const int32_t source_before = schema->Source;
    const int32_t separator_before = schema->Separator;
    schema->Parse();
    schema->Validate();
    // Checked after Parse, since the parameters can name another source. A source of 0 and a
    // number that is not registered are both refused.
    RequireRegisteredDatabase(store, schema->Source, "Source database of the schema");
    CheckSchemaName(store, schema->Name, number);
    RefuseSchemaRenumbering(store, *schema, number);
    // The capture objects are in the old source, and its triggers write the schema's separator into the keys.
    if (schema->Source != source_before || schema->Separator != separator_before) {
      const std::string what = "The source database and key separator of schema " + std::to_string(number);
      // Zero for target and table widens the search to the capture objects of the whole schema,
      // since a new source or separator touches every table in it.
      RefuseWhileCaptured(store, source_before, number, 0, 0, what.c_str());
    }
    // Gets the conflict method from before the parse as well, so the check can tell a changed
    // method from one that was already in force.
    CheckSchemaTimestampFields(store, *schema, number, method_before);
    store.SaveSchema(number, *schema);
    CurrentSchema = 0;
  });
  CurrentSchema = schema->Number;
  AnnounceCurrentSchema(*schema);
}

// The words before SET are optional, but their order is fixed: DATABASE and a reference, then the
// schema. With DATABASE 5 OF SCHEMA 2 SET, database becomes the number of reference 5 and
// schema_ref becomes 2. With SET alone, the current target and current schema are used.
void ModifyTargetCommand() {
  std::unique_ptr<TargetInfo> target;
  InTransaction([&](TConfiguration& store) {
    std::string keyword = NextKeyword();
    int32_t database = CurrentTarget;
    std::string schema_ref;
    if (keyword == "DATABASE") {
      database = store.GetDatabaseNumber(NextToken().c_str());
      keyword = NextKeyword();
    }
    if (keyword == "OF") {
      schema_ref = NextToken();
      // The word SCHEMA may be left out after OF, so OF 2 and OF SCHEMA 2 mean the same. A schema
      // that is itself called SCHEMA has to be written OF SCHEMA SCHEMA.
      if (Is(schema_ref, "SCHEMA")) schema_ref = NextToken();
      keyword = NextKeyword();
    } else if (keyword == "SCHEMA") {
      schema_ref = NextToken();
      keyword = NextKeyword();
    }
    // A missing schema or database is reported before a missing SET, so the user first hears which
    // object could not be determined.
    if (schema_ref.empty() && CurrentSchema == 0) {
      throw repl::ReplException("", "Schema number or name expected");
    }
    const int32_t schema = schema_ref.empty() ? CurrentSchema : store.GetSchemaNumber(schema_ref.c_str());
    if (database == 0) throw repl::ReplException("", "Database number or name expected");
    if (keyword != "SET") repl::RaiseError("", "Unknown token - got \"%s\" expected \"SET\"", keyword.c_str());
    target = store.LoadTarget(schema, database);
    // Only the condition is remembered, because it is the one target setting checked here against
    // the capture triggers; changes to others are saved without searching the source.
    const std::string condition_before = target->Condition;
    target->Parse();
    target->Validate();
    // Every capture trigger of the target tests its condition.
    if (target->Condition != condition_before) {
      const std::string what = "The condition of target database " + std::to_string(database) + " of schema " +
                               std::to_string(schema);
      RefuseWhileCaptured(store, store.GetSchemaSource(schema), schema, database, 0, what.c_str());
    }
    store.SaveTarget(schema, database, *target);
    CurrentTarget = 0;
  });
  CurrentTarget = target->Database;
  AnnounceCurrentTarget();
}

// Reads an optional table reference, schema and target, then SET. For orders OF SCHEMA 1 TARGET 2
// SET, the reference is orders, the schema 1 and the target 2; orders 1 2 SET gives the same,
// since OF, SCHEMA and TARGET may be left out. What is not named comes from the current schema,
// target or table.
void ModifyTableCommand() {
  std::unique_ptr<RelationInfo> table;
  try {
    InTransaction([&](TConfiguration& store) {
      int32_t schema = CurrentSchema;
      int32_t target = CurrentTarget;
      std::string reference;
      std::string w = NextToken();
      bool parameters = Is(w, "SET");
      if (!parameters) {
        // A first word that is one of these keywords means no table was named; reference stays
        // empty and the current table is loaded further down.
        if (!Is(w, "OF") && !Is(w, "SCHEMA") && !Is(w, "TARGET")) {
          reference = w;
          w = NextToken();
        }
        if (!Is(w, "TARGET")) {
          if (Is(w, "SET")) {
            parameters = true;
          } else {
            if (Is(w, "OF")) w = NextToken();
            if (Is(w, "SCHEMA")) w = NextToken();
            schema = store.GetSchemaNumber(w.c_str());
            w = NextToken();
          }
        }
        if (!parameters) {
          // SET directly after the schema keeps the current target. The word is already consumed
          // at this point, so ExpectSetAfterReference must run only in the branch that reads a
          // target.
          if (!Is(w, "SET")) {
            if (Is(w, "TARGET")) w = NextToken();
            target = store.GetDatabaseNumber(w.c_str());
            ExpectSetAfterReference();
          }
        }
      }
      if (schema == 0) throw repl::ReplException("", "Schema number or name expected");
      if (target == 0) throw repl::ReplException("", "Target database number or name expected");
      if (reference.empty()) {
        RequireCurrentRelation();
        table = store.LoadRelationByNumber(schema, target, CurrentRelation);
      } else {
        table = store.LoadRelationByRef(schema, target, reference.c_str());
      }
      const int32_t number = table->Number;
      // A full copy, because Parse changes the record in place and several of its fields are
      // compared afterwards.
      const RelationInfo before = *table;
      table->Parse();
      table->Validate();
      // Comes before the remaining checks, so that from here on the record's schema, target and
      // number are the ones it was loaded with, and the duplicate search looks in the right
      // target.
      RefuseRelationMove(*table, schema, target, number);
      // What the table's capture trigger is made from: the source table it is on, the operations and the row
      // condition it logs, and the separator it writes between key values.
      if (table->SourceSchema != before.SourceSchema || table->SourceName != before.SourceName ||
          table->Operations != before.Operations || table->Condition != before.Condition ||
          table->Separator != before.Separator) {
        const std::string what = "The source table, operations, condition and separator of table " +
                                 std::to_string(number);
        RefuseWhileCaptured(store, store.GetSchemaSource(schema), schema, target, number, what.c_str());
      }
      RefuseDuplicateRelation(store, *table, number);
      CheckTableTimestampField(store, *table);
      store.SaveRelation(schema, target, number, *table);
      CurrentRelation = 0;
    });
  } catch (...) {
    // The relation context is released on failure too, before the error is passed on; the normal
    // path does the same at the end.
    ReleaseRelationContext();
    throw;
  }
  CurrentRelation = table->Number;
  ReleaseRelationContext();
}

namespace {

// Serves both MODIFY KEY and MODIFY DATA; key says which kind the field is to be after the
// command. Without SET nothing is parsed, and the field is saved with at most its kind changed.
void ModifyFieldCommand(bool key) {
  InTransaction([&](TConfiguration& store) {
    FieldReference reference = ReadFieldReference(store, true, true);
    std::unique_ptr<FieldInfo> field =
        store.LoadFieldByRef(reference.Schema, reference.Target, reference.Table, reference.Field.c_str(), key);
    const int32_t number = field->Number;
    // Number and kind together identify the stored row. The kind is read before Key is
    // overwritten, so if the two differ, the duplicate check and the save still find the row under
    // its old kind.
    const bool stored_key = field->Key;
    const std::string name_before = field->Name;
    field->Key = key;
    if (reference.SetSeen) field->Parse();
    // A field belongs to its table: moved, it would leave its table without the key or the column it replicated.
    if (field->Schema != reference.Schema || field->Target != reference.Target || field->Table != reference.Table) {
      repl::RaiseError("",
                       "%s field %s of table %d cannot be moved to another schema, target or table: remove it and "
                       "add it to the other table instead",
                       key ? "Key" : "Data", name_before.c_str(), reference.Table);
    }
    RefuseDuplicateField(store, *field, number, stored_key);
    // The capture trigger logs the key columns it was made with, in the order of their numbers.
    if (key && (field->Name != name_before || field->Number != number)) {
      const std::string what = "The key fields of table " + std::to_string(reference.Table);
      RefuseWhileCaptured(store, store.GetSchemaSource(reference.Schema), reference.Schema, reference.Target,
                          reference.Table, what.c_str());
    }
    store.SaveField(reference.Schema, reference.Target, reference.Table, number, stored_key, *field);
  });
}

}  // namespace

void ModifyKeyCommand() { ModifyFieldCommand(true); }
void ModifyDataCommand() { ModifyFieldCommand(false); }

// The reference is read before the transaction starts, so a mistake in those words ends the
// command without touching the store. The duplicate check runs after Parse and therefore sees the
// new names, while the old number keeps the sequence from clashing with itself.
void ModifySequenceCommand() {
  SequenceReference reference = ReadSequenceReference("OF", true);
  InTransaction([&](TConfiguration& store) {
    std::unique_ptr<SequenceInfo> sequence = LoadReferencedSequence(store, reference);
    const int32_t number = sequence->Number;
    sequence->Parse();
    RefuseDuplicateSequence(store, *sequence, number);
    store.SaveSequence(number, *sequence);
  });
}

// The settings are one record without a key, so there is nothing to look up. They are loaded
// before parsing so that whatever the command does not mention is written back with its stored
// value.
void ModifyGlobalCommand() {
  ExpectSet();
  InTransaction([](TConfiguration& store) {
    GlobalSettings settings;
    store.LoadGlobal(settings);
    const int32_t method_before = settings.ConflictMethod;
    settings.Parse();
    CheckGlobalTimestampFields(store, settings.ConflictMethod, method_before);
    store.SaveGlobal(settings);
  });
}

// The item is always named by its number, there being no current one to fall back on, and is saved
// under that same number.
void ModifyScheduleCommand() {
  const int32_t id = get_integer();
  ExpectSet();
  InTransaction([&](TConfiguration& store) {
    std::unique_ptr<ScheduleItem> item = store.LoadScheduleItem(id);
    item->Parse();
    store.SaveScheduleItem(id, *item);
  });
}

}  // namespace editor
