// The checks that keep the configuration's references whole, made where an object is added, renamed, renumbered
// or removed: a name that two databases or two schemata share can no longer be referenced by name, a database
// without a name cannot be written back by EXTRACT, and a database that a schema still uses as its source or
// target (or a File registration as its structure) would leave the server with a configuration it refuses to
// load. A table or sequence stored twice is captured and applied twice, and a field stored twice names its column
// twice in every statement the server builds, so those are refused when they are made.
#include <cstdio>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

namespace {

// The enumerations call plain functions; these collect what they are handed, for the one check running.
std::vector<std::pair<int32_t, std::string>> g_rows;
// Pairs of schema number and target database number.
std::vector<std::pair<int32_t, int32_t>> g_targets;
// Runs parallel to g_rows when databases are enumerated: entry i is the kind of the database in
// row i.
std::vector<int32_t> g_kinds;
std::vector<SequenceInfo> g_sequences;
std::vector<std::pair<int32_t, std::string>> g_fields;  // number, then the source and the target name

// Adds to both lists in the same call, which keeps their indexes in step. A null name is stored as
// an empty one, since a std::string cannot be built from null.
void CollectDatabase(int32_t number, int32_t kind, const char* name) {
  g_rows.emplace_back(number, name ? name : "");
  g_kinds.push_back(kind);
}
void CollectSequence(SequenceInfo& sequence) { g_sequences.push_back(sequence); }
// Joins both names around a zero byte: ID and CUST_ID become ID, zero byte, CUST_ID. A C string
// cannot contain that byte, so the first one found is certain to be the border when the names are
// split again.
void CollectField(void*, int32_t number, const char* name, const char* target_name) {
  std::string both = name ? name : "";
  both += '\0';
  both += target_name ? target_name : "";
  g_fields.emplace_back(number, std::move(both));
}
void CollectSchema(int32_t number, const char* name) { g_rows.emplace_back(number, name ? name : ""); }
void CollectTarget(int32_t schema, int32_t database, const char*) { g_targets.emplace_back(schema, database); }

// Clears first, because a moved-from vector has no guaranteed content and an enumeration that
// threw may have left rows behind. The kinds stay in g_kinds for the caller, who must take them
// before databases are enumerated again.
std::vector<std::pair<int32_t, std::string>> Databases(TConfiguration& store) {
  g_rows.clear();
  g_kinds.clear();
  store.EnumerateDatabases(&CollectDatabase);
  return std::move(g_rows);
}

std::vector<std::pair<int32_t, std::string>> Schemata(TConfiguration& store) {
  g_rows.clear();
  store.EnumerateSchemata(&CollectSchema);
  return std::move(g_rows);
}

// Gives SCHEMA.NAME, or the bare name when there is no schema, for use in messages.
std::string QualifiedName(const std::string& schema, const std::string& name) {
  return schema.empty() ? name : schema + "." + name;
}

// A name that another row (any number but `self`) already has.
bool Taken(const std::vector<std::pair<int32_t, std::string>>& rows, const std::string& name, int32_t self) {
  // The comparison is exact, including case. With rows 1 "a" and 2 "b" and self 2, "a" is taken
  // but "b" is not, so an object may keep its own name.
  for (const auto& [number, other] : rows) {
    if (number != self && other == name) return true;
  }
  return false;
}

}  // namespace

// self is the number the database is stored under, not one just parsed: with a new number, its own
// row would count as another database of the same name.
void CheckDatabaseName(TConfiguration& store, const std::string& name, int32_t self) {
  if (name.empty()) repl::RaiseError("", "Database name is required (NAME <database name>)");
  if (Taken(Databases(store), name, self)) {
    repl::RaiseError("", "A database with name \"%s\" is already registered; database names must be unique",
                     name.c_str());
  }
}

// An empty name is not refused here as it is for a database, but it is compared like any other, so
// a second schema without a name is turned down.
void CheckSchemaName(TConfiguration& store, const std::string& name, int32_t self) {
  if (Taken(Schemata(store), name, self)) {
    repl::RaiseError("", "A schema with name \"%s\" already exists; schema names must be unique", name.c_str());
  }
}

// Returns quietly when the number is registered and raises otherwise. 0 stands for "not set" and
// gets its own message, which starts with the text in what.
void RequireRegisteredDatabase(TConfiguration& store, int32_t database, const char* what) {
  if (database == 0) {
    repl::RaiseError("", "%s is not set (SET CURRENT DATABASE or name it in the command)", what);
  }
  for (const auto& [number, name] : Databases(store)) {
    if (number == database) return;
  }
  repl::RaiseError("", "No database number %d was found in configuration", database);
}

// An integer is looked up by the store. A name must match exactly one database: none and several
// both give 0, so a name shared by two databases is never resolved to whichever comes first.
int32_t DatabaseNumberOfRef(TConfiguration& store, const std::string& ref) {
  if (IsInteger(ref)) return store.GetDatabaseNumber(ref.c_str());
  int32_t found = 0;
  int count = 0;
  for (const auto& [number, name] : Databases(store)) {
    if (name == ref) {
      found = number;
      ++count;
    }
  }
  return count == 1 ? found : 0;
}

namespace {

// "schema 1 ("main")" or "schemata 1 ("main"), 2 ("other")": the schemata that use `database` as their source or
// as a target; empty when none does.
std::string SchemataUsing(TConfiguration& store, int32_t database, int& count) {
  std::vector<std::pair<int32_t, std::string>> schemata = Schemata(store);
  g_targets.clear();
  store.EnumerateAllTargets(&CollectTarget);
  // Moved into a local list so that the loop below does not depend on a global that another
  // enumeration could refill.
  const std::vector<std::pair<int32_t, int32_t>> targets = std::move(g_targets);
  std::string users;
  count = 0;
  for (const auto& [number, name] : schemata) {
    bool uses = store.GetSchemaSource(number) == database;
    // The flag is carried through all targets, so a schema is listed and counted once, even if the
    // database is both its source and one of its targets.
    for (const auto& [schema, target] : targets) uses = uses || (schema == number && target == database);
    if (!uses) continue;
    // The name is cut to 120 bytes so that an entry fits: separator 2, number at most 11,
    // punctuation 5 and name 120 make 138, plus the closing zero byte.
    char one[200];
    std::snprintf(one, sizeof one, "%s%d (\"%.120s\")", count ? ", " : "", number, name.c_str());
    users += one;
    ++count;
  }
  return users;
}

// A File registration reads its tables' structure from the database it names as STRUCTURE: the first such
// registration, 0 for none.
int32_t FileUsingAsStructure(TConfiguration& store, int32_t database, std::string& name) {
  const std::vector<std::pair<int32_t, std::string>> rows = Databases(store);
  // Must directly follow the call to Databases, which filled g_kinds along with the rows; index i
  // then refers to the same database in both lists.
  const std::vector<int32_t> kinds = std::move(g_kinds);
  for (size_t i = 0; i < rows.size(); ++i) {
    // The kind is tested first so that only File registrations are loaded. The database itself is
    // skipped, as naming itself as structure must not keep it from being removed or renumbered.
    if (kinds[i] != DBMS_FILE || rows[i].first == database) continue;
    std::unique_ptr<TDatabase> loaded = store.LoadDatabaseByNumber(rows[i].first);
    const auto* file = dynamic_cast<const TFileDatabase*>(loaded.get());
    if (!file || file->StructureDatabase() != database) continue;
    name = rows[i].second;
    return rows[i].first;
  }
  return 0;
}

}  // namespace

// Returns only if nothing refers to the database. Schemata are checked first, so a database used
// in both ways is reported with its schemata, and the File registration shows up once those are
// gone.
void RefuseDatabaseInUse(TConfiguration& store, int32_t database) {
  if (database == 0) return;
  int count = 0;
  const std::string users = SchemataUsing(store, database, count);
  if (count != 0) {
    repl::RaiseError("",
                     "Database %d is in use by %s %s as source or target database; remove %s or %s target first",
                     database, count == 1 ? "schema" : "schemata", users.c_str(),
                     count == 1 ? "that schema" : "those schemata", count == 1 ? "its" : "their");
  }
  std::string file;
  if (const int32_t number = FileUsingAsStructure(store, database, file)) {
    repl::RaiseError("",
                     "Database %d is the STRUCTURE of File database %d (\"%s\"); remove that registration or give it "
                     "another STRUCTURE first",
                     database, number, file.c_str());
  }
}

// The schemata, targets, tables, fields and sequences hold a database's number, and so do the capture triggers
// in the source and the changes they logged: a new number would cut them off, so it is refused while any of them
// can exist.
void RefuseDatabaseRenumbering(TConfiguration& store, int32_t number, int32_t renumbered) {
  // An unchanged number, as when only other parameters were given, is accepted before anything is
  // enumerated.
  if (number == renumbered) return;
  int count = 0;
  const std::string users = SchemataUsing(store, number, count);
  if (count != 0) {
    repl::RaiseError("",
                     "Database %d is in use by %s %s as source or target database; its number cannot be changed "
                     "while it is in use",
                     number, count == 1 ? "schema" : "schemata", users.c_str());
  }
  std::string file;
  if (const int32_t user = FileUsingAsStructure(store, number, file)) {
    repl::RaiseError("",
                     "Database %d is the STRUCTURE of File database %d (\"%s\"); its number cannot be changed while "
                     "it is in use",
                     number, user, file.c_str());
  }
}

namespace {

void CountTarget(int32_t, const char*, const char*, void* context) { ++*static_cast<int*>(context); }

}  // namespace

// number is the stored number and schema.Number the wanted one. Targets and sequences are looked
// up under the stored number, since the rows still carry it; either of them is enough to refuse,
// so a sequence left in a schema without targets also blocks the change.
void RefuseSchemaRenumbering(TConfiguration& store, const SchemaInfo& schema, int32_t number) {
  if (schema.Number == number) return;
  int targets = 0;
  store.EnumerateTargets(number, &CountTarget, &targets);
  g_sequences.clear();
  store.EnumerateSequences(&CollectSequence, number, -1);
  if (targets == 0 && g_sequences.empty()) return;
  repl::RaiseError("",
                   "Schema %d (\"%s\") has targets; its number cannot be changed while it has any, since its "
                   "tables and the capture triggers in its source carry it: remove its targets first",
                   number, schema.Name.c_str());
}

// schema, target and number say where the table was loaded from, while the record holds what the
// parameters made of it. Any difference is refused, whether or not capture objects exist.
void RefuseRelationMove(const RelationInfo& table, int32_t schema, int32_t target, int32_t number) {
  if (number == table.Number && schema == table.Schema && target == table.Target) return;
  repl::RaiseError("",
                   "Table %d (%s -> %s) cannot be given another number, schema or target: its fields, its capture "
                   "trigger in the source and the changes that trigger logged carry them. Remove the table and "
                   "add it again instead",
                   number, QualifiedName(table.SourceSchema, table.SourceName).c_str(),
                   QualifiedName(table.TargetSchema, table.TargetName).c_str());
}

namespace {

// Carried through the enumeration as its context pointer. self is the number of the table being
// checked, and found stays 0 until a match turns up.
struct RelationSearch {
  const RelationInfo* table;
  int32_t self;
  int32_t found;
};

void FindSameRelation(RelationInfo& other, void* context) {
  RelationSearch& search = *static_cast<RelationSearch*>(context);
  const RelationInfo& table = *search.table;
  // The callback has no means to stop the enumeration, so after the first match the remaining
  // calls return at once and that match is the one reported.
  if (search.found != 0 || other.Number == search.self) return;
  // All four names have to agree. The same source may feed two different target tables: orders
  // into orders and orders into orders_copy are not duplicates.
  if (other.SourceSchema == table.SourceSchema && other.SourceName == table.SourceName &&
      other.TargetSchema == table.TargetSchema && other.TargetName == table.TargetName) {
    search.found = other.Number;
  }
}

}  // namespace

// Looks only within the table's own schema and target. The search record lives on the stack, which
// is enough because it is read right after the enumeration returns.
void RefuseDuplicateRelation(TConfiguration& store, const RelationInfo& table, int32_t self) {
  RelationSearch search{&table, self, 0};
  store.EnumerateRelationsFrom(&FindSameRelation, &search, table.Schema, table.Target, table.SourceName);
  if (search.found == 0) return;
  repl::RaiseError("", "Table %d of schema %d and target database %d already replicates %s into %s",
                   search.found, table.Schema, table.Target,
                   QualifiedName(table.SourceSchema, table.SourceName).c_str(),
                   QualifiedName(table.TargetSchema, table.TargetName).c_str());
}

// Uses the same four-name rule as for tables, within one schema and target, and passes over the
// sequence's own number.
void RefuseDuplicateSequence(TConfiguration& store, const SequenceInfo& sequence, int32_t self) {
  g_sequences.clear();
  store.EnumerateSequences(&CollectSequence, sequence.Schema, sequence.Target);
  const std::vector<SequenceInfo> others = std::move(g_sequences);
  for (const SequenceInfo& other : others) {
    if (other.Number == self || other.SourceSchema != sequence.SourceSchema ||
        other.SourceName != sequence.SourceName || other.TargetSchema != sequence.TargetSchema ||
        other.TargetName != sequence.TargetName) {
      continue;
    }
    repl::RaiseError("", "Sequence %d of schema %d and target database %d already replicates %s into %s",
                     other.Number, sequence.Schema, sequence.Target,
                     QualifiedName(sequence.SourceSchema, sequence.SourceName).c_str(),
                     QualifiedName(sequence.TargetSchema, sequence.TargetName).c_str());
  }
}

// Goes through the key fields and then the data fields, since a column may be used only once
// across both. self and self_key describe the stored row, whereas field holds the wanted state.
void RefuseDuplicateField(TConfiguration& store, const FieldInfo& field, int32_t self, bool self_key) {
  for (const bool key : {true, false}) {
    g_fields.clear();
    if (key) {
      store.EnumerateKeyFields(&CollectField, nullptr, field.Schema, field.Target, field.Table);
    } else {
      store.EnumerateDataFields(&CollectField, field.Schema, field.Target, field.Table);
    }
    const std::vector<std::pair<int32_t, std::string>> others = std::move(g_fields);
    for (const auto& [number, both] : others) {
      // The number alone does not identify a field. If key field 1 is being turned into data field
      // 1, the key row is skipped as the field itself, but a data field 1 that already exists is
      // still compared and refused.
      if (key == self_key && number == self) continue;
      const std::string name = both.substr(0, both.find('\0'));
      const std::string target = both.substr(both.find('\0') + 1);
      const char* kind = key ? "key" : "data";
      // Equal numbers clash within one kind; a key and a data field may share a number unless the
      // store says that both kinds draw on the same numbering.
      if (number == field.Number && (key == field.Key || store.FieldNumbersShared())) {
        repl::RaiseError("", "Field number %d of table %d is already used by %s field %s", number, field.Table, kind,
                         name.c_str());
      }
      if (name == field.Name) {
        repl::RaiseError("", "Field %s already is %s field %d of table %d; a field is replicated once, as key or as "
                             "data", name.c_str(), kind, number, field.Table);
      }
      if (target == field.TargetName) {
        repl::RaiseError("", "Target field %s is already written by %s field %d (%s) of table %d", target.c_str(),
                         kind, number, name.c_str(), field.Table);
      }
    }
  }
}

}  // namespace editor

namespace editor {

// A target of 0 covers the whole schema and a table of 0 the whole target. Schema 2, target 5,
// table 7 gives the scope SCHEMA 2 TARGET 5 TABLE 7, and schema 2 with zeros gives SCHEMA 2; the
// same text completes the commands suggested in the message.
void RefuseWhileCaptured(TConfiguration& store, int32_t source, int32_t schema, int32_t target, int32_t table,
                         const char* what) {
  std::string scope = "SCHEMA " + std::to_string(schema);
  if (target != 0) scope += " TARGET " + std::to_string(target);
  if (target != 0 && table != 0) scope += " TABLE " + std::to_string(table);
  bool captured = false;
  // Both loading the source and searching it can fail. Either failure refuses the change, because
  // not knowing whether triggers exist must not be treated as there being none. Exceptions of
  // other types pass through unchanged.
  try {
    std::unique_ptr<TDatabase> database = store.LoadDatabaseByNumber(source);
    captured = database->HasCaptureObjects(schema, target, table);
  } catch (const repl::ReplException& e) {
    repl::RaiseError("",
                     "%s cannot be changed now: source database %d could not be searched for the capture objects of "
                     "%s (%s), and a capture trigger there would go on logging what the configuration no longer "
                     "says. Make the source reachable, or remove those objects first",
                     what, source, scope.c_str(), e.Message());
  }
  if (!captured) return;
  repl::RaiseError("",
                   "%s cannot be changed while the capture objects of %s exist in source database %d: its capture "
                   "triggers would go on logging what the configuration no longer says. Let the server replicate "
                   "the pending changes first, since removing the objects deletes them; then run REMOVE OBJECTS FOR "
                   "%s, make the change, and run CREATE OBJECTS FOR %s",
                   what, scope.c_str(), source, scope.c_str(), scope.c_str());
}

namespace {

// Tables are remembered by the address of their store plus schema, target and table number. The
// address is only compared, never followed, so an entry may outlive its store; a later store at
// the same address would match it unless the set is cleared in between.
std::set<std::tuple<const TConfiguration*, int32_t, int32_t, int32_t>> g_added_tables;

}  // namespace

// Noting the same table twice has no further effect, since a set keeps one entry per key.
void NoteTableAddedInSession(const TConfiguration& store, int32_t schema, int32_t target, int32_t table) {
  g_added_tables.emplace(&store, schema, target, table);
}

bool TableAddedInSession(const TConfiguration& store, int32_t schema, int32_t target, int32_t table) {
  return g_added_tables.count({&store, schema, target, table}) != 0;
}

// Empties the record for every store at once, not just for one.
void ForgetTablesAddedInSession() { g_added_tables.clear(); }

}  // namespace editor
