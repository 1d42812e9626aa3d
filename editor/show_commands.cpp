// SHOW: reads inside one transaction and prints to standard output in fixed formats. Passwords never appear: the
// records' and databases' print operations leave them out.
#include <strings.h>

#include <cstdio>
#include <memory>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/records.h"
#include "editor/reference_commands.h"

namespace editor {

namespace {

// Compares whole words without regard to case, so "for" counts as FOR. An empty word matches none
// of the keywords used here.
bool Is(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

// Reads one more word and raises an error if there is one. The commands that take no argument call
// it before they open a transaction, so a stray word is refused with nothing read or printed.
void NoFurtherWord() {
  const std::string word = NextToken();
  if (!word.empty()) repl::RaiseError("", "Unknown token \"%s\"", word.c_str());
}

// Without a schema the name prints as EMP rather than .EMP; with one it prints as HR.EMP.
const char* Dot(const std::string& schema) { return schema.empty() ? "" : "."; }

// The word carries its own trailing space, so it can stand directly before the target: type 'V'
// gives "view HR.EMP". A plain table, or a code not known here, adds nothing.
const char* TargetKind(char type) {
  if (type == 'P') return "procedure ";
  if (type == 'V') return "view ";
  return "";
}

// The type is checked before it indexes DbmsTypeNames, which has five entries; a type of 7 prints
// as "Unknown (7)" instead of reading past the end.
void PrintDatabaseRow(int32_t number, int32_t type, const char* name) {
  if (type >= 0 && type < kDatabaseTypes) {
    printf("%8d  %-13s %s\n", number, DbmsTypeNames[type], name);
  } else {
    // Holds the longest case, "Unknown (-2147483648)", which is 21 characters and the NUL.
    char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown (%d)", type);
    printf("%8d  %-13s %s\n", number, unknown, name);
  }
}

void PrintSchemaRow(int32_t number, const char* name) { printf("%6d  %s\n", number, name); }

// Widths 6 and 7 with a space between end the two numbers under the last letters of "Schema" and
// "Number" in the heading of ShowTargetsCommand.
void PrintAnyTargetRow(int32_t schema, int32_t database, const char* name) {
  printf("%6d %7d  %s\n", schema, database, name);
}

// The last two parameters only complete the callback's signature and are not read.
void PrintTargetRow(int32_t database, const char* name, const char*, void*) { printf("%6d  %s\n", database, name); }

// `all` is a flag in pointer form and is never dereferenced: non-null adds the target database
// column, null leaves it out because the listing is for one target.
void PrintTableRow(RelationInfo& t, void* all) {
  if (all) {
    printf("%9d %7d  %s%s%s -> %s%s%s%s\n", t.Target, t.Number, t.SourceSchema.c_str(), Dot(t.SourceSchema),
           t.SourceName.c_str(), TargetKind(t.TargetType), t.TargetSchema.c_str(), Dot(t.TargetSchema),
           t.TargetName.c_str());
  } else {
    printf("%6d %s%s%s -> %s%s%s%s\n", t.Number, t.SourceSchema.c_str(), Dot(t.SourceSchema), t.SourceName.c_str(),
           TargetKind(t.TargetType), t.TargetSchema.c_str(), Dot(t.TargetSchema), t.TargetName.c_str());
  }
}

// EnumerateSequences is given no context pointer, unlike EnumerateRelations, so the choice of
// layout reaches PrintSequenceRow through this variable. It keeps its value between commands and
// must be set before an enumeration starts.
bool SequencesOfAllTargets = false;

void PrintSequenceRow(SequenceInfo& s) {
  if (SequencesOfAllTargets) {
    printf("%9d %7d  %s%s%s -> %s%s%s\n", s.Target, s.Number, s.SourceSchema.c_str(), Dot(s.SourceSchema),
           s.SourceName.c_str(), s.TargetSchema.c_str(), Dot(s.TargetSchema), s.TargetName.c_str());
  } else {
    printf("%6d %s%s%s -> %s%s%s\n", s.Number, s.SourceSchema.c_str(), Dot(s.SourceSchema), s.SourceName.c_str(),
           s.TargetSchema.c_str(), Dot(s.TargetSchema), s.TargetName.c_str());
  }
}

void PrintFieldRow(void*, int32_t number, const char* name, const char* target_name) {
  printf("%8d  %s -> %s\n", number, name, target_name);
}

void PrintScheduleRow(ScheduleItem& item) { item.Print(); }

}  // namespace

void ShowDatabasesCommand() {
  InTransaction([](TConfiguration& store) {
    printf("  Number  Type          Name\n");
    store.EnumerateDatabases(PrintDatabaseRow);
  });
}

void ShowSchemasCommand() {
  printf("Number  Name\n");
  InTransaction([](TConfiguration& store) { store.EnumerateSchemata(PrintSchemaRow); });
}

// The loaded object is held outside the lambda and its parameters are printed once the transaction
// is over. The heading comes after the load, so a failed look-up prints neither.
void ShowDatabaseCommand() {
  const std::string word = NextToken();
  std::unique_ptr<TDatabase> database;
  InTransaction([&](TConfiguration& store) {
    if (word.empty()) {
      database = store.LoadDatabaseByNumber(RequireCurrentDatabase());
      printf("Current database information:\n");
    } else {
      database = store.LoadDatabaseByRef(word.c_str());
      printf("Database information:\n");
    }
  });
  database->PrintParameters();
}

// Works like ShowDatabaseCommand. A given word is looked up as the schema and leaves CurrentSchema
// as it was.
void ShowSchemaCommand() {
  const std::string word = NextToken();
  std::unique_ptr<SchemaInfo> schema;
  InTransaction([&](TConfiguration& store) {
    if (word.empty()) {
      RequireCurrentSchema();
      schema = store.LoadSchemaByNumber(CurrentSchema);
      printf("Current schema information:\n");
    } else {
      schema = store.LoadSchemaByRef(word.c_str());
      printf("Schema information:\n");
    }
  });
  schema->Print();
}

// FOR and SCHEMA are both optional: "FOR SCHEMA 3", "SCHEMA 3", "FOR 3" and "3" list the same
// targets. A schema that is itself named FOR can be reached as "SCHEMA FOR".
void ShowTargetsCommand() {
  std::string word = NextToken();
  InTransaction([&](TConfiguration& store) {
    if (word.empty()) {
      printf("Schema  Number  Name\n");
      store.EnumerateAllTargets(PrintAnyTargetRow);
      return;
    }
    if (Is(word, "FOR")) word = NextToken();
    if (Is(word, "SCHEMA")) word = NextToken();
    // Reached when FOR or SCHEMA was the last word; an empty reference must not go on to the
    // look-up.
    if (word.empty()) throw repl::ReplException("", "Schema number or name expected");
    printf("Number  Name\n");
    store.EnumerateTargets(store.GetSchemaNumber(word.c_str()), PrintTargetRow, nullptr);
  });
}

// Starts from the current schema and target and replaces whichever the words name. "DATABASE 4 OF
// SCHEMA 2", "4 OF 2" and "4 2" all mean target 4 of schema 2, while "OF 2" keeps the current
// target.
void ShowTargetCommand() {
  std::unique_ptr<TargetInfo> record;
  InTransaction([&](TConfiguration& store) {
    int32_t schema = CurrentSchema;
    int32_t target = CurrentTarget;
    std::string w = NextToken();
    // With this keyword the next word is taken as the database whatever it is, so one named OF or
    // SCHEMA can be given too.
    if (Is(w, "DATABASE")) {
      target = store.GetDatabaseNumber(NextToken().c_str());
      w = NextToken();
    } else if (!w.empty() && !Is(w, "OF") && !Is(w, "SCHEMA")) {
      target = store.GetDatabaseNumber(w.c_str());
      w = NextToken();
    }
    if (Is(w, "OF")) w = NextToken();
    const std::string name = Is(w, "SCHEMA") ? NextToken() : w;
    if (name.size() > kMaxSchemaName) throw repl::ReplException("", "Schema name is too long");
    if (!name.empty()) schema = store.GetSchemaNumber(name.c_str());
    // Zero means not set: neither the command nor the session supplied the number.
    if (schema == 0) throw repl::ReplException("", "Schema number or name expected");
    if (target == 0) throw repl::ReplException("", "Target database number or name expected");
    record = store.LoadTarget(schema, target);
  });
  record->Print();
}

void ShowTablesCommand() {
  InTransaction([](TConfiguration& store) {
    ListingScope scope = ReadListingScope(store);
    // Only its address is used, as the non-null flag that makes PrintTableRow add the target
    // column.
    static int all_marker;
    if (scope.Target >= 0) {
      printf("Number  Table\n");
      store.EnumerateRelations(PrintTableRow, nullptr, scope.Schema, scope.Target);
    } else {
      printf("Target DB  Number  Table\n");
      store.EnumerateRelations(PrintTableRow, &all_marker, scope.Schema, -1);
    }
  });
}

void ShowSequencesCommand() {
  InTransaction([](TConfiguration& store) {
    ListingScope scope = ReadListingScope(store);
    // Set ahead of the enumeration because PrintSequenceRow reads it for its layout; a scope
    // target below 0 covers all target databases.
    SequencesOfAllTargets = scope.Target < 0;
    printf(SequencesOfAllTargets ? "Target DB  Number  Sequence\n" : "Number  Sequence\n");
    store.EnumerateSequences(PrintSequenceRow, scope.Schema, scope.Target);
  });
}

// The relation caches are emptied on success and on failure alike, so no schema or database object
// loaded for this table stays behind for a later command. The error itself is passed on.
void ShowTableCommand() {
  try {
    InTransaction([](TConfiguration& store) {
      TableReference reference = ReadTableReference(store, "OF", nullptr);
      std::unique_ptr<RelationInfo> table = LoadReferencedTable(store, reference);
      table->Print();
    });
  } catch (...) {
    ReleaseRelationContext();
    throw;
  }
  ReleaseRelationContext();
}

// The reference is resolved once and both listings use its numbers. Each heading is printed before
// its rows, so a table without key fields still shows "Key:" with nothing under it.
void ShowFieldsCommand() {
  InTransaction([](TConfiguration& store) {
    FieldReference reference = ReadFieldReference(store, false, false);
    printf("Key:\n");
    store.EnumerateKeyFields(PrintFieldRow, nullptr, reference.Schema, reference.Target, reference.Table);
    printf("Data:\n");
    store.EnumerateDataFields(PrintFieldRow, reference.Schema, reference.Target, reference.Table);
  });
}

void ShowGlobalCommand() {
  NoFurtherWord();
  GlobalSettings settings;
  InTransaction([&](TConfiguration& store) { store.LoadGlobal(settings); });
  settings.Print();
}

void ShowScheduleCommand() {
  NoFurtherWord();
  InTransaction([](TConfiguration& store) { store.EnumerateSchedule(PrintScheduleRow); });
}

}  // namespace editor
