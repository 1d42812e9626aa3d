/*
 * Reads the words after a command's verb and turns them into the table, field, sequence or scope
 * the command works on. Each reader pulls words with NextToken until an empty one ends the
 * command, tracking either a state or the place of the next bare word plus a keyword still waiting
 * for its value. Parts left out come from CurrentSchema, CurrentTarget and CurrentRelation, where
 * 0 means none is selected; they are read here but not changed. A name that can be looked up only
 * within a schema or target stays text until the phrase is complete. LoadReferencedTable and
 * LoadReferencedSequence then work on the reference their reader has filled.
 */
#include "editor/reference_commands.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/reader.h"
#include "editor/state.h"

namespace editor {

namespace {

bool Is(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

// The empty first argument is the tag, so the user sees the message alone.
[[noreturn]] void Fail(const char* message) { throw repl::ReplException("", message); }

[[noreturn]] void UnknownToken(const std::string& word) { repl::RaiseError("", "Unknown token \"%s\"", word.c_str()); }

constexpr const char* kSchemaExpected = "Schema number or name expected";
constexpr const char* kTargetExpected = "Target database number or name expected";

// The target databases of a schema that replicate a table of the given reference (a number, or the target name
// with its optional schema part).
struct TargetsOfTable {
  // The two name parts are compared only when by_number is false, the number only when it is true.
  std::string schema_part;
  std::string name_part;
  bool by_number = false;
  int32_t number = 0;
  // Each target database once, in the order the store lists the tables.
  std::vector<int32_t> targets;
};

// Called by EnumerateRelations for one table at a time; context is the TargetsOfTable that
// TargetOfTable passed in. Names must match exactly, case included, in both the schema part and
// the name part.
void CollectTargetOfTable(RelationInfo& table, void* context) {
  auto& found = *static_cast<TargetsOfTable*>(context);
  const bool same = found.by_number ? table.Number == found.number
                                    : table.TargetSchema == found.schema_part && table.TargetName == found.name_part;
  if (!same) return;
  // Several matching tables in one target must count once, or TargetOfTable would report an
  // ambiguity that is not there: matches in targets 4, 7 and 4 leave 4 and 7.
  for (int32_t target : found.targets) {
    if (target == table.Target) return;
  }
  found.targets.push_back(table.Target);
}

// A table named without its target: the scope's target is the one target of the schema that replicates it.
// Where several do, the DBA must say which one is meant.
int32_t TargetOfTable(TConfiguration& store, int32_t schema, const std::string& table) {
  TargetsOfTable found;
  // A word that is an integer is taken as a table number, so a table whose name is all digits
  // can't be found by that name here.
  if (IsInteger(table)) {
    found.by_number = true;
    found.number = std::atoi(table.c_str());
  } else {
    SplitQualifiedName(table, &found.schema_part, &found.name_part);
  }
  // The -1 lists the tables of every target, since the target is what is being looked for.
  store.EnumerateRelations(CollectTargetOfTable, &found, schema, -1);
  if (found.targets.empty()) {
    repl::RaiseError("", "No table replicated to \"%s\" was found in schema %d", table.c_str(), schema);
  }
  if (found.targets.size() > 1) {
    std::string list;
    for (int32_t target : found.targets) list += (list.empty() ? "" : ", ") + std::to_string(target);
    repl::RaiseError("", "Table \"%s\" is replicated to more than one target database of schema %d (%s): name the "
                         "TARGET",
                     table.c_str(), schema, list.c_str());
  }
  return found.targets.front();
}

}  // namespace

// The first bare word is the schema and the second the target: "FOR 3 7" gives schema 3 and target
// 7, while "TARGET 7" keeps the current schema.
ListingScope ReadListingScope(TConfiguration& store) {
  // The "Word" states mean a keyword was read and its value is due; the "Given" states mean the
  // value has been read.
  enum class State { Start, For, SchemaWord, SchemaGiven, TargetWord, TargetGiven };
  State state = State::Start;
  std::string schema;
  std::string target;
  bool schema_given = false;
  bool target_given = false;
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    // Keywords count only in the states that allow them, so the word after SCHEMA is taken as a
    // name even if it reads TARGET.
    if (state == State::Start && Is(word, "FOR")) {
      state = State::For;
    } else if ((state == State::Start || state == State::For) && Is(word, "SCHEMA")) {
      state = State::SchemaWord;
    } else if ((state == State::Start || state == State::SchemaGiven) && Is(word, "TARGET")) {
      state = State::TargetWord;
    } else if (state == State::Start || state == State::For || state == State::SchemaWord) {
      schema = word;
      schema_given = true;
      state = State::SchemaGiven;
    } else if (state == State::SchemaGiven || state == State::TargetWord) {
      target = word;
      target_given = true;
      state = State::TargetGiven;
    } else {
      UnknownToken(word);
    }
  }
  // A phrase that breaks off after FOR or SCHEMA is refused even when a current schema could stand
  // in.
  if (state == State::For || state == State::SchemaWord) Fail(kSchemaExpected);
  if (!schema_given && CurrentSchema == 0) Fail(kSchemaExpected);
  if (state == State::TargetWord) Fail(kTargetExpected);
  ListingScope scope;
  scope.Schema = schema_given ? store.GetSchemaNumber(schema.c_str()) : CurrentSchema;
  // Without a target word scope.Target keeps its -1, and the current target is deliberately not
  // used.
  if (target_given) scope.Target = store.GetDatabaseNumber(target.c_str());
  return scope;
}

// Bare words fill table, schema and target in that order, so "ORDERS FROM 3 7" and "ORDERS 3
// TARGET 7" mean the same. A phrase may also start with SCHEMA or TARGET, which leaves the table
// to the current one.
TableReference ReadTableReference(TConfiguration& store, const char* noise, bool* silently) {
  enum class State { Start, TableGiven, Of, SchemaWord, SchemaGiven, TargetWord, TargetGiven };
  State state = State::Start;
  TableReference reference;
  bool schema_given = false;
  bool target_given = false;
  bool table_given = false;
  bool silent_seen = false;
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    // SILENTLY is recognised only where no value is due, so after SCHEMA, TARGET or the noise word
    // it is read as a name. The state stays as it was, and the phrase can go on after it.
    if (silently && !silent_seen && Is(word, "SILENTLY") &&
        (state == State::Start || state == State::TableGiven || state == State::SchemaGiven ||
         state == State::TargetGiven)) {
      silent_seen = true;
      *silently = true;
    } else if ((state == State::Start || state == State::TableGiven) && Is(word, noise)) {
      state = State::Of;
    } else if ((state == State::Start || state == State::TableGiven || state == State::Of) && Is(word, "SCHEMA")) {
      state = State::SchemaWord;
    } else if ((state == State::Start || state == State::TableGiven || state == State::SchemaGiven) &&
               Is(word, "TARGET")) {
      state = State::TargetWord;
    } else if (state == State::Start) {
      reference.Table = word;
      table_given = true;
      state = State::TableGiven;
    } else if (state == State::TableGiven || state == State::Of || state == State::SchemaWord) {
      // A second bare word is the schema with or without the noise word before it.
      reference.Schema = word;
      schema_given = true;
      state = State::SchemaGiven;
    } else if (state == State::SchemaGiven || state == State::TargetWord) {
      reference.Target = word;
      target_given = true;
      state = State::TargetGiven;
    } else {
      UnknownToken(word);
    }
  }
  // The current schema replaces only a schema that was not begun; a noise word or SCHEMA with
  // nothing after it is an error.
  if (state == State::Of || state == State::SchemaWord || (!schema_given && CurrentSchema == 0)) {
    Fail(kSchemaExpected);
  }
  if (state == State::TargetWord || (!target_given && CurrentTarget == 0)) Fail(kTargetExpected);
  if (!table_given && CurrentRelation == 0) Fail("Table number or target name expected");
  // The look-ups wait until the whole phrase is accepted, so an unknown word or a missing part is
  // reported before the store is asked.
  reference.SchemaNumber = schema_given ? store.GetSchemaNumber(reference.Schema.c_str()) : CurrentSchema;
  reference.TargetNumber = target_given ? store.GetDatabaseNumber(reference.Target.c_str()) : CurrentTarget;
  return reference;
}

// Expects a reference from ReadTableReference, which fills both numbers and refuses an empty Table
// when there is no current table.
std::unique_ptr<RelationInfo> LoadReferencedTable(TConfiguration& store, const TableReference& reference) {
  if (!reference.Table.empty()) {
    return store.LoadRelationByRef(reference.SchemaNumber, reference.TargetNumber, reference.Table.c_str());
  }
  return store.LoadRelationByNumber(reference.SchemaNumber, reference.TargetNumber, CurrentRelation);
}

// Keywords may come in any order and bare words fill the next place: "ID OF 3 7 ORDERS" gives
// field ID, schema 3, target 7 and table ORDERS. Without with_field the bare words start at the
// schema.
FieldReference ReadFieldReference(TConfiguration& store, bool with_field, bool stop_at_set) {
  // The order of the items is the order of the bare words, since take moves on by adding one;
  // kPast must stay directly after kTable.
  enum Item { kField, kSchema, kTarget, kTable, kPast };
  FieldReference reference;
  int position = with_field ? kField : kSchema;
  // The item whose keyword was just read, or -1. It is tested before the keywords, so the word
  // after TABLE is the table's name even if it reads SET or OF.
  int pending = -1;
  bool schema_given = false;
  bool target_given = false;
  std::string table;
  auto take = [&](int item, const std::string& word) {
    switch (item) {
      case kField:
        if (word.size() > kMaxObjectName) Fail("Field name is too long");
        reference.Field = word;
        break;
      case kSchema:
        reference.Schema = store.GetSchemaNumber(word.c_str());
        schema_given = true;
        break;
      case kTarget:
        reference.Target = store.GetDatabaseNumber(word.c_str());
        target_given = true;
        break;
      default:
        if (word.size() > kMaxTableReference) Fail("Table name is too long");
        // Kept as text because a table is looked up within its schema and target, which may still
        // follow.
        table = word;
        break;
    }
    // A keyword also moves the place for bare words, even backwards: after "ID TABLE ORDERS SCHEMA
    // 3" the next bare word is the target.
    position = item + 1;
  };
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    if (pending >= 0) {
      take(pending, word);
      pending = -1;
    } else if (with_field && Is(word, "FIELD")) {
      pending = kField;
    } else if (Is(word, "SCHEMA")) {
      pending = kSchema;
    } else if (Is(word, "TARGET")) {
      pending = kTarget;
    } else if (Is(word, "TABLE")) {
      pending = kTable;
    } else if (Is(word, "OF")) {
      continue;
    } else if (stop_at_set && Is(word, "SET")) {
      // Reading stops here, so the clauses after SET are still in the reader for the caller.
      reference.SetSeen = true;
      break;
    } else if (position >= kPast) {
      UnknownToken(word);
    } else {
      take(position, word);
    }
  }
  // The defaults must be settled before the table look-up below, which needs both numbers.
  if (!schema_given) reference.Schema = CurrentSchema;
  if (reference.Schema == 0) Fail(kSchemaExpected);
  if (!target_given) reference.Target = CurrentTarget;
  if (reference.Target == 0) Fail(kTargetExpected);
  reference.Table =
      table.empty() ? CurrentRelation : store.GetRelationNumber(reference.Schema, reference.Target, table.c_str());
  if (reference.Table == 0) Fail("Table name or number expected");
  return reference;
}

// Touches no store, so it can run before the transaction opens. In "SEQ FROM 3 7" the bare words
// fill the name, schema and target in turn.
SequenceReference ReadSequenceReference(const char* noise, bool modify) {
  // What the last keyword still waits for, kept apart from the place of the next bare word. After
  // the noise word either SCHEMA or the schema itself may come.
  enum class Pending { None, Of, SchemaWord, TargetWord };
  enum class Position { Sequence, Schema, Target, Done };
  Pending pending = Pending::None;
  Position position = Position::Sequence;
  std::string schema;
  std::string target;
  SequenceReference reference;
  bool set_seen = false;
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    if (pending == Pending::None && Is(word, noise)) {
      pending = Pending::Of;
    } else if ((pending == Pending::None || pending == Pending::Of) && Is(word, "SCHEMA")) {
      pending = Pending::SchemaWord;
    } else if (pending == Pending::None && Is(word, "TARGET")) {
      pending = Pending::TargetWord;
    } else if (modify && pending == Pending::None && Is(word, "SET")) {
      set_seen = true;
      break;
    } else if (pending == Pending::None && position == Position::Sequence) {
      if (word.size() > kMaxTableReference) Fail("Sequence name is too long");
      reference.Name = word;
      position = Position::Schema;
    } else if (pending == Pending::Of || pending == Pending::SchemaWord ||
               (pending == Pending::None && position == Position::Schema)) {
      if (word.size() > kMaxSchemaName) Fail("Replication schema name is too long");
      schema = word;
      position = Position::Target;
      pending = Pending::None;
    } else if (pending == Pending::TargetWord || (pending == Pending::None && position == Position::Target)) {
      if (word.size() > kMaxObjectName) Fail("Target database name is too long");
      target = word;
      position = Position::Done;
      pending = Pending::None;
    } else {
      UnknownToken(word);
    }
  }
  if (modify && !set_seen) Fail("\"SET\" expected");
  if (reference.Name.empty()) Fail("Sequence number or name expected");
  // A number identifies the sequence alone, so schema or target words given with it are dropped
  // without a look-up.
  if (IsInteger(reference.Name)) {
    reference.ByNumber = true;
    reference.Number = static_cast<int32_t>(std::strtol(reference.Name.c_str(), nullptr, 10));
    return reference;
  }
  // The names are resolved only at the end of the phrase, by the caller inside its transaction.
  reference.SchemaName = schema;
  reference.TargetName = target;
  return reference;
}

// Fills in the reference as well as returning the record: callers such as RemoveSequenceCommand
// use reference.Number afterwards. For a reference by number, Schema and Target stay 0.
std::unique_ptr<SequenceInfo> LoadReferencedSequence(TConfiguration& store, SequenceReference& reference) {
  if (reference.ByNumber) return store.LoadSequenceByNumber(reference.Number);
  reference.Schema = reference.SchemaName.empty() ? CurrentSchema : store.GetSchemaNumber(reference.SchemaName.c_str());
  if (reference.Schema == 0) Fail(kSchemaExpected);
  reference.Target =
      reference.TargetName.empty() ? CurrentTarget : store.GetDatabaseNumber(reference.TargetName.c_str());
  if (reference.Target == 0) Fail(kTargetExpected);
  store.CheckTarget(reference.Schema, reference.Target);
  auto sequence = store.LoadSequenceByTargetName(reference.Schema, reference.Target, reference.Name.c_str());
  reference.Number = sequence->Number;
  return sequence;
}

// Bare words are schema, target and table in turn, so "FOR 3 7 ORDERS" names one table, "3 7" a
// whole target and "3" a whole schema.
CaptureScope ReadCaptureScope(TConfiguration& store, bool create) {
  enum Item { kSchema, kTarget, kTable, kDone };
  CaptureScope scope;
  int position = kSchema;
  int pending = -1;
  bool schema_given = false;
  // Set by the first keyword or value; from then on FOR is no longer skipped as a noise word.
  bool object_seen = false;
  std::string target;
  std::string table;
  auto take = [&](int item, const std::string& word) {
    switch (item) {
      case kSchema:
        if (create) {
          // CREATE needs the whole record for CreateSystemObjects, and the number is taken from it
          // to spare a second look-up.
          scope.Schema = store.LoadSchemaByRef(word.c_str());
          scope.SchemaNumber = scope.Schema->Number;
        } else {
          scope.SchemaNumber = store.GetSchemaNumber(word.c_str());
        }
        schema_given = true;
        break;
      case kTarget:
        if (word.size() > kMaxObjectName) Fail("Too long target database name");
        // Target and table stay text: they are resolved within the schema, which may come later or
        // be the current one.
        target = word;
        break;
      default:
        if (word.size() > kMaxObjectName) Fail("Too long table name");
        table = word;
        break;
    }
    position = item + 1;
    object_seen = true;
  };
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    if (pending >= 0) {
      take(pending, word);
      pending = -1;
    } else if (!object_seen && Is(word, "FOR")) {
      continue;
    } else if (!schema_given && Is(word, "SCHEMA")) {
      pending = kSchema;
      object_seen = true;
    } else if (target.empty() && Is(word, "TARGET")) {
      pending = kTarget;
      object_seen = true;
    } else if (table.empty() && Is(word, "TABLE")) {
      pending = kTable;
      object_seen = true;
    } else if (create && Is(word, "SILENTLY")) {
      scope.Force = true;
    } else if (position >= kDone) {
      UnknownToken(word);
    } else {
      take(position, word);
    }
  }
  if (!schema_given) {
    RequireCurrentSchema();
    scope.SchemaNumber = CurrentSchema;
    if (create) scope.Schema = store.LoadSchemaByNumber(CurrentSchema);
  }
  if (target.empty()) {
    // With neither target nor table the scope is the whole schema: the numbers stay 0 and the
    // record pointers null.
    if (table.empty()) return scope;
    // The number found is turned back into text so that it takes the same path below as a target
    // the user typed.
    target = std::to_string(TargetOfTable(store, scope.SchemaNumber, table));
  }
  if (create) {
    scope.Target = store.LoadTargetByRef(scope.SchemaNumber, target.c_str());
    // A target is known by the number of its database, the same number GetDatabaseNumber gives in
    // the REMOVE branch.
    scope.TargetNumber = scope.Target->Database;
    if (!table.empty()) {
      scope.Table = store.LoadRelationByRef(scope.SchemaNumber, scope.TargetNumber, table.c_str());
      scope.TableNumber = scope.Table->Number;
    }
  } else {
    scope.TargetNumber = store.GetDatabaseNumber(target.c_str());
    store.CheckTarget(scope.SchemaNumber, scope.TargetNumber);
    // The 0 stands for all tables of the target.
    scope.TableNumber = table.empty() ? 0 : store.GetRelationNumber(scope.SchemaNumber, scope.TargetNumber, table.c_str());
  }
  return scope;
}

}  // namespace editor
