// REMOVE: each command deletes its rows in one transaction. Removing a schema, a target or a table first drops
// the capture objects made for it in the schema's source database. When that fails the rows are still removed
// (what the user asked for), but the command fails and names what was left behind: triggers that keep filling a
// log nothing reads any more must not go unnoticed.
#include <strings.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/records.h"
#include "editor/reference_commands.h"
#include "editor/target_names.h"

namespace editor {

namespace {

bool Is(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

// What a failed capture removal left in the source database, for the command's own failure message. A removal
// asked for SILENTLY is done all the same and reports it as a warning instead.
struct LeftCaptureObjects {
  std::string message;
  bool silent = false;
};

// Loads the source database and drops the capture objects of the scope (0 = all). The editor's failures come back
// as the text that says what stayed; others go on.
std::string CaptureScopeText(int32_t schema, int32_t target, int32_t table) {
  char scope[160];
  if (target == 0) {
    snprintf(scope, sizeof scope, "schema %d", schema);
  } else if (table == 0) {
    snprintf(scope, sizeof scope, "schema %d, target database %d", schema, target);
  } else {
    snprintf(scope, sizeof scope, "schema %d, target database %d, table %d", schema, target, table);
  }
  return scope;
}

std::optional<LeftCaptureObjects> RemoveSystemObjectsOfDatabase(TConfiguration& store, int32_t database,
                                                                int32_t schema, int32_t target, int32_t table,
                                                                bool silent) {
  char text[768];
  try {
    std::unique_ptr<TDatabase> source = store.LoadDatabaseByNumber(database);
    source->RemoveSystemObjects(schema, target, table);
    return std::nullopt;
  } catch (const TCaptureTablesLeft& e) {
    // The triggers and log rows are gone: capture of the scope has ended, only the named tables stay.
    if (!silent) printf("Warning: error happened during attempt of system object removal\n%s\n", e.Message());
    snprintf(text, sizeof text, "The capture triggers and log rows of %s were removed from source database %d, but %s",
             CaptureScopeText(schema, target, table).c_str(), database, e.Message());
  } catch (const repl::ReplException& e) {
    if (!silent) printf("Warning: error happened during attempt of system object removal\n%s\n", e.Message());
    snprintf(text, sizeof text,
             "The capture objects (log tables, generators, triggers) of %s were left in source database %d: %s",
             CaptureScopeText(schema, target, table).c_str(), database, e.Message());
  }
  return LeftCaptureObjects{text, silent};
}

void ReportLeft(const std::optional<LeftCaptureObjects>& left) {
  if (!left) return;
  if (left->silent) {
    printf("Warning: %s\n", left->message.c_str());
    return;
  }
  repl::RaiseError("", "%s", left->message.c_str());
}

}  // namespace

void RemoveDatabaseCommand() {
  const std::string word = NextToken();
  InTransaction([&](TConfiguration& store) {
    // Removing what is not there is a slip (a wrong number or name) that must not pass for a removal.
    if (word.empty()) {
      const int32_t number = RequireCurrentDatabase();
      RequireRegisteredDatabase(store, number, "Database");
      RefuseDatabaseInUse(store, number);
      store.RemoveDatabaseByNumber(number);
      CurrentDatabase = 0;
    } else {
      RequireRegisteredDatabase(store, store.GetDatabaseNumber(word.c_str()), "Database");
      RefuseDatabaseInUse(store, DatabaseNumberOfRef(store, word));
      store.RemoveDatabaseByRef(word.c_str());
    }
  });
}

void RemoveSchemaCommand() {
  const std::string word = NextToken();
  std::optional<LeftCaptureObjects> left;
  int32_t number = 0;
  InTransaction([&](TConfiguration& store) {
    std::unique_ptr<SchemaInfo> schema;
    bool silent = false;
    if (word.empty() || Is(word, "SILENTLY")) {
      RequireCurrentSchema();
      schema = store.LoadSchemaByNumber(CurrentSchema);
      silent = !word.empty();
    } else {
      schema = store.LoadSchemaByRef(word.c_str());
      silent = NextKeyword() == "SILENTLY";
    }
    number = schema->Number;
    left = RemoveSystemObjectsOfDatabase(store, schema->Source, number, 0, 0, silent);
    store.RemoveSchema(number);
  });
  if (number == CurrentSchema) ClearCurrentSchema();
  ReportLeft(left);
}

void RemoveTargetCommand() {
  std::optional<LeftCaptureObjects> left;
  int32_t target = CurrentTarget;
  InTransaction([&](TConfiguration& store) {
    int32_t schema = CurrentSchema;
    std::string w = NextToken();
    if (Is(w, "DATABASE")) {
      target = store.GetDatabaseNumber(NextToken().c_str());
      w = NextToken();
    } else if (!w.empty() && !Is(w, "FROM") && !Is(w, "SCHEMA") && !Is(w, "SILENTLY")) {
      target = store.GetDatabaseNumber(w.c_str());
      w = NextToken();
    }
    if (Is(w, "FROM")) {
      w = NextToken();
      if (Is(w, "SCHEMA")) w = NextToken();
      schema = store.GetSchemaNumber(w.c_str());
      w = NextToken();
    } else if (Is(w, "SCHEMA")) {
      schema = store.GetSchemaNumber(NextToken().c_str());
      w = NextToken();
    }
    const bool silent = Is(w, "SILENTLY");
    if (schema == 0) throw repl::ReplException("", "Schema number or name expected");
    if (target == 0) throw repl::ReplException("", "Target database number or name expected");
    left = RemoveSystemObjectsOfDatabase(store, store.GetSchemaSource(schema), schema, target, 0, silent);
    store.RemoveTarget(schema, target);
  });
  if (target == CurrentTarget) ClearCurrentTarget();
  ReportLeft(left);
}

void RemoveTableCommand() {
  std::optional<LeftCaptureObjects> left;
  int32_t number = 0;
  try {
    InTransaction([&](TConfiguration& store) {
      bool silent = false;
      TableReference reference = ReadTableReference(store, "FROM", &silent);
      std::unique_ptr<SchemaInfo> schema = store.LoadSchemaByNumber(reference.SchemaNumber);
      std::unique_ptr<RelationInfo> table = LoadReferencedTable(store, reference);
      number = table->Number;
      left = RemoveSystemObjectsOfDatabase(store, schema->Source, schema->Number, reference.TargetNumber, number,
                                           silent);
      store.RemoveRelation(*table);
    });
  } catch (...) {
    ReleaseRelationContext();
    throw;
  }
  if (number == CurrentRelation) ClearCurrentRelation();
  ReleaseRelationContext();
  ReportLeft(left);
}

void RemoveDataCommand() {
  InTransaction([](TConfiguration& store) {
    FieldReference reference = ReadFieldReference(store, true, false);
    std::unique_ptr<FieldInfo> field =
        store.LoadFieldByRef(reference.Schema, reference.Target, reference.Table, reference.Field.c_str(), false);
    store.RemoveField(*field);
  });
}

void RemoveSequenceCommand() {
  SequenceReference reference = ReadSequenceReference("FROM", false);
  InTransaction([&](TConfiguration& store) {
    if (reference.ByNumber) {
      store.LoadSequenceByNumber(reference.Number);  // refuses a number no sequence has
    } else {
      LoadReferencedSequence(store, reference);
    }
    store.RemoveSequence(reference.Number);
  });
}

void RemoveScheduleCommand() {
  const int32_t id = get_integer();
  InTransaction([&](TConfiguration& store) {
    store.LoadScheduleItem(id);  // refuses an id no schedule item has
    store.RemoveScheduleItem(id);
  });
}

void RemoveSystemCommand() {
  const std::string keyword = NextKeyword();
  if (keyword != "OBJECTS") repl::RaiseError("", "\"OBJECTS\" expected, got \"%s\"", keyword.c_str());
  RemoveObjectsCommand();
}

void RemoveObjectsCommand() {
  std::optional<LeftCaptureObjects> left;
  InTransaction([&](TConfiguration& store) {
    CaptureScope scope = ReadCaptureScope(store, false);
    left = RemoveSystemObjectsOfDatabase(store, store.GetSchemaSource(scope.SchemaNumber), scope.SchemaNumber,
                                         scope.TargetNumber, scope.TableNumber, false);
  });
  ReportLeft(left);
}

namespace {

// A Firebird or InterBase source refuses the capture objects with texts that name the statement, not the right
// it lacks: the failure says which rights the schema's user needs there.
[[noreturn]] void ThrowWithCaptureRights(const repl::ReplException& e, int32_t kind, const std::string& user) {
  const std::string message = e.Message();
  // Without the right to create a sequence the generator is skipped (an existing one is fine) and its grant fails.
  const bool refused = message.find("There is no privilege for this operation") != std::string::npos ||
                       message.find("no permission for") != std::string::npos ||
                       message.find("REPL$GENERATOR does not exist") != std::string::npos;
  if (!refused || (kind != 0 && kind != 3)) throw;
  const std::string grantee = user.empty() ? "<user>" : user;
  repl::RaiseError("",
                   "%s\nThe capture objects are made as the schema's user, who needs in the source database: "
                   "GRANT CREATE TABLE, CREATE SEQUENCE, ALTER ANY TABLE TO USER %s; and to replicate, SELECT on "
                   "each replicated table (GRANT SELECT ON <table> TO USER %s)",
                   message.c_str(), grantee.c_str(), grantee.c_str());
}

// The source refuses to make the capture objects again over changes not yet replicated: the DBA is told both ways
// on, and what SILENTLY would cost, before rather than after the rows are gone.
void RefusePendingWithAdvice(const repl::ReplException& e) {
  static constexpr char kPending[] = "There are pending replications";
  if (std::strcmp(e.Message(), kPending) != 0) return;
  repl::RaiseError("",
                   "%s: the source's log holds changes of this scope that the server has not replicated yet. Let the "
                   "server replicate them (SIGNAL REPLICATE, and wait for the run to end), then run CREATE OBJECTS "
                   "again; or add SILENTLY, which deletes those pending changes (they are never replicated) and makes "
                   "the capture objects",
                   kPending);
}

}  // namespace

void CreateSystemObjectsCommand() {
  RequireConfiguration();
  ForgetTablesAddedInSession();
  InTransaction([](TConfiguration& store) {
    CaptureScope scope = ReadCaptureScope(store, true);
    std::unique_ptr<TDatabase> source = store.LoadDatabaseByNumber(scope.Schema->Source);
    try {
      source->CreateSystemObjects(*scope.Schema, scope.Target.get(), scope.Table.get(), scope.Force);
    } catch (const repl::ReplException& e) {
      RefusePendingWithAdvice(e);
      ThrowWithCaptureRights(e, source->Type, scope.Schema->UserName);
    }
    // The names the server will write into an ODBC target, told now rather than at a table's first row.
    CheckTargetColumnNames(store, scope.SchemaNumber, scope.Target.get(), scope.Table.get());
  });
}

}  // namespace editor
