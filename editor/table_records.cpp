// Table, field and sequence records, the table-command caches and the current table.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/databases.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

namespace {

// The table-command caches: plain pointers, so that nothing is destroyed at exit in an unknown order; every
// RelationInfo that fills them empties them when it is destroyed.
SchemaInfo* cached_schema = nullptr;
// Filled only by RelationInfo::Parse, with the source database of the table's schema, when no time
// field was given.
TDatabase* cached_database = nullptr;

// Takes ownership and deletes the object held before, so a pointer obtained earlier from
// CachedRelationSchema is dangling after this. Passing nullptr just empties the cache.
// CacheDatabase follows the same rule.
void CacheSchema(std::unique_ptr<SchemaInfo> schema) {
  delete cached_schema;
  cached_schema = schema.release();
}

void CacheDatabase(std::unique_ptr<TDatabase> database) {
  delete cached_database;
  cached_database = database.release();
}

// "schema.name", or "name" without a schema.
std::string Qualified(const std::string& schema, const std::string& name) {
  return schema.empty() ? name : schema + "." + name;
}

void Split(const std::string& word, std::string& schema, std::string& name) {
  SplitQualifiedName(word, &schema, &name);
}

// Case is ignored because the parsers compare their clause words that way: a table named Order
// needs the FROM as much as ORDER does.
bool IsOneOf(const std::string& word, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (EqualsNoCase(word, w)) return true;
  }
  return false;
}

// The clause words of a table and of a sequence: a source written as a bare word that is one of them would be read
// back as the clause, so EXTRACT puts FROM before it.
const std::initializer_list<const char*> kTableWords = {
    "FROM",      "TO",     "NUMBER",    "SCHEMA",     "COMMENT", "ENABLED",    "DISABLED", "TIME_FIELD",
    "CONDITION", "TARGET", "SEPARATOR", "KEEP_STATS", "ORDER",   "OPERATIONS", "CRS",      "FK"};
// Both lists must keep up with the clauses their Parse methods know. A clause added there but not
// here would let EXTRACT write a source name that reads back as the clause.
const std::initializer_list<const char*> kSequenceWords = {"FROM", "TO", "NUMBER", "SCHEMA", "TARGET"};

// DEFAULT becomes -1, meaning that the level above decides. A number is returned without a range
// check; for a table, Validate later refuses one such as 7.
int32_t ParseConflictMethod() {
  std::string value = NextKeyword();
  if (value == "DEFAULT") return -1;
  if (IsIntegerWord(value.c_str())) return IntegerWord(value.c_str());
  repl::RaiseError(kNoTag, "Invalid value \"%s\" for conflict resolution method", value.c_str());
}

// The word BEHAVIOR is optional, so "FK BEHAVIOR IGNORE" and "FK IGNORE" both give 2. When
// `allow_default` is false, DEFAULT is refused like any unknown word.
int32_t ParseFKBehavior(bool allow_default) {
  std::string value = NextKeyword();
  if (value == "BEHAVIOR") value = NextKeyword();
  if (value == "ERROR") return 0;
  if (value == "CONFLICT") return 1;
  if (value == "IGNORE") return 2;
  if (allow_default && value == "DEFAULT") return -1;
  repl::RaiseError(kNoTag, "Unrecognized FK violation behavior \"%s\"", value.c_str());
}

}  // namespace

// Does nothing when both caches are already empty, so it may be called repeatedly, as the
// destructor and the error paths do.
void ReleaseRelationContext() {
  CacheSchema(nullptr);
  CacheDatabase(nullptr);
}

// Borrowed pointers, null when nothing was cached. They last only until the next
// RelationInfo::Parse or the destruction of any RelationInfo, a temporary copy included.
const SchemaInfo* CachedRelationSchema() { return cached_schema; }
const TDatabase* CachedRelationDatabase() { return cached_database; }

// ---- RelationInfo ----

RelationInfo::~RelationInfo() { ReleaseRelationContext(); }

// Reads clauses in any order until the words run out, then fills in what was not given: the
// separator from the schema, the time field from the schema's source database, the target from the
// source. These defaults wait until after the loop because a SCHEMA clause may come last. When a
// clause fails, the fields already set keep their new values, so the caller should drop the
// record.
void RelationInfo::Parse() {
  // Objects cached for another table (one whose record outlived a failed command) must not give this one its
  // separator or time field; and a failure here releases what this parse cached.
  ReleaseRelationContext();
  try {
    for (;;) {
      std::string word = NextToken();
      if (word.empty()) break;
      if (EqualsNoCase(word, "FROM")) {
        Split(NextToken(), SourceSchema, SourceName);
      } else if (EqualsNoCase(word, "TO")) {
        std::string target = NextToken();
        // The kind word is optional; without it TargetType keeps the value it had. A table that is
        // itself named VIEW has to be written as "TO TABLE VIEW", or VIEW would be taken as the
        // kind and the next word as the name.
        if (EqualsNoCase(target, "PROCEDURE")) {
          TargetType = 'P';
          target = NextToken();
        } else if (EqualsNoCase(target, "TABLE")) {
          TargetType = 'T';
          target = NextToken();
        } else if (EqualsNoCase(target, "VIEW")) {
          TargetType = 'V';
          target = NextToken();
        }
        Split(target, TargetSchema, TargetName);
      } else if (EqualsNoCase(word, "NUMBER")) {
        Number = get_integer();
      } else if (EqualsNoCase(word, "SCHEMA")) {
        std::string ref = NextToken();
        // Loads the whole schema rather than its number alone, since its separator and source
        // database may be needed after the loop.
        CacheSchema(Store().LoadSchemaByRef(ref.c_str()));
        Schema = cached_schema->Number;
      } else if (EqualsNoCase(word, "COMMENT")) {
        Comment = NextValue(kMaxComment, "Relation comment is too long");
      } else if (EqualsNoCase(word, "ENABLED")) {
        Disabled = false;
      } else if (EqualsNoCase(word, "DISABLED")) {
        Disabled = true;
      } else if (EqualsNoCase(word, "TIME_FIELD")) {
        TimeField = NextValue(kMaxObjectName, "Timestamp field value is too long");
      } else if (EqualsNoCase(word, "CONDITION")) {
        Condition = NextValue(kMaxCondition, "Condition is too long");
      } else if (EqualsNoCase(word, "TARGET")) {
        std::string ref = NextToken();
        Target = Store().GetDatabaseNumber(ref.c_str());
      } else if (EqualsNoCase(word, "SEPARATOR")) {
        Separator = get_integer();
      } else if (EqualsNoCase(word, "KEEP_STATS")) {
        KeepStats = get_boolean();
      } else if (EqualsNoCase(word, "ORDER")) {
        Order = get_integer();
      } else if (EqualsNoCase(word, "OPERATIONS")) {
        std::string operations = NextKeyword();
        // Only the length is checked here; the letters are left to Validate.
        CheckLength(operations, kMaxOperations, "List of operations is too long");
        Operations = operations;
      } else if (EqualsNoCase(word, "CRS")) {
        ConflictMethod = ParseConflictMethod();
      } else if (EqualsNoCase(word, "FK")) {
        FKBehavior = ParseFKBehavior(true);
      } else if (SourceName.empty()) {
        // A bare word is the source only while none is set, so a second one, or any bare word for
        // a record that already has its source, is refused. This branch comes after the clause
        // words, which is why a table named ORDER must be given as "FROM ORDER".
        Split(word, SourceSchema, SourceName);
      } else {
        repl::RaiseError(kNoTag, "Unrecognized relation parameter \"%s\"", word.c_str());
      }
    }

    // -1 means that no separator was given. A schema cached by the SCHEMA clause is reused;
    // otherwise it is loaded by number, which needs Schema to be set. With a schema separator of
    // 5, the table is stored with 5.
    if (Separator == -1) {
      if (!cached_schema) {
        if (Schema == 0) Fail("Schema number or name is required");
        CacheSchema(Store().LoadSchemaByNumber(Schema));
      }
      Separator = cached_schema->Separator;
    }
    // The schema's source database supplies the field. If the schema is cached its Source is at
    // hand; otherwise only that number is fetched, not the whole schema. The result can still be
    // empty, which CheckTableTimestampField judges later.
    if (TimeField.empty()) {
      if (!cached_database) {
        int32_t source = 0;
        if (cached_schema) {
          source = cached_schema->Source;
        } else {
          if (Schema == 0) Fail("Schema number or name is required");
          source = Store().GetSchemaSource(Schema);
        }
        CacheDatabase(Store().LoadDatabaseByNumber(source));
      }
      TimeField = cached_database->TimeField;
    }
    // Source HR.EMP without a TO clause becomes target HR.EMP. A target schema that is already set
    // is kept, and only the name is filled in.
    if (TargetName.empty()) {
      TargetName = SourceName;
      if (TargetSchema.empty()) TargetSchema = SourceSchema;
    }
  } catch (...) {
    ReleaseRelationContext();
    throw;
  }
}

// Meant to run after Parse, which may leave numbers at 0 and does not check ranges. It reads
// nothing from the store, so whether the schema and target exist is not tested here.
void RelationInfo::Validate() const {
  if (Schema == 0) Fail("Schema is not set");
  if (Target == 0) Fail("Target database is not set");
  for (char c : Operations) {
    if (c != 'D' && c != 'I' && c != 'U') repl::RaiseError(kNoTag, "Unknown operation %c", c);
  }
  // The separator must be a single non-zero byte, so a code of 0 or 256 is refused.
  if (Separator < 1 || Separator > 255) Fail("Separator code must be between 1 and 255");
  // -1 passes as well; it stands for the schema's method.
  if (ConflictMethod < -1 || ConflictMethod > 2) Fail("Conflict resolution strategy must be between 0 and 2");
}

void RelationInfo::Print() const {
  std::printf("Schema number:\t\t%d\n", Schema);
  std::printf("Target DB number:\t%d\n", Target);
  std::printf("Table number:\t\t%d\n", Number);
  std::printf("Comment:\t\t%s\n", Comment.c_str());
  // The switch of batch synchronization only: a DBA must not take DISABLED for a pause of the replication.
  std::printf("Synchronization is %s (the batch synchronization switch; the replication server does not read it)\n",
              Disabled ? "disabled" : "enabled");
  std::printf("Source table:\t\t%s%s%s\n", SourceSchema.c_str(), SourceSchema.empty() ? "" : ".", SourceName.c_str());
  const char* kind = TargetType == 'V' ? "view:\t\t" : TargetType == 'P' ? "procedure:\t" : "table:\t\t";
  std::printf("Target %s%s%s%s\n", kind, TargetSchema.c_str(), TargetSchema.empty() ? "" : ".", TargetName.c_str());
  std::printf("Replication condition:\t%s\n", Condition.c_str());
  std::printf("Timestamp field:\t%s\n", TimeField.c_str());
  std::printf("Replicated operations:\t%s\n", Operations.c_str());
  std::printf("Separator char code:\t%d\n", Separator);
  std::printf("Statistics are %s\n", KeepStats ? "kept" : "not kept");
  // The code is tested against 0 to 2 before it indexes the names, so a record holding 7 prints
  // "unknown (7)" rather than reading past the table. The FK behavior below is treated the same
  // way.
  if (ConflictMethod == -1) {
    std::printf("Conflict resolution strategy is default\n");
  } else if (ConflictMethod >= 0 && ConflictMethod <= 2) {
    std::printf("Conflict resolution strategy is %s\n", ConflictMethodNames[ConflictMethod]);
  } else {
    std::printf("Conflict resolution strategy is unknown (%d)\n", ConflictMethod);
  }
  if (FKBehavior == -1) {
    std::printf("FK violation behavior is default\n");
  } else if (FKBehavior >= 0 && FKBehavior <= 2) {
    std::printf("FK violation behavior is %s\n", FKBehaviorNames[FKBehavior]);
  } else {
    std::printf("FK violation behavior is unknown (%d)\n", FKBehavior);
  }
  std::printf("Order:\t\t\t%d\n", Order);
}

// Writes the table as an ADD TABLE command that Parse can read back, and mostly leaves out what
// Parse would fill in again. `schema` must be the table's own schema: the separator is omitted
// when it equals that schema's, so a different one would give the table another separator on
// reading.
void RelationInfo::Extract(const SchemaInfo& schema) const {
  ExtractToken("ADD");
  ExtractToken("TABLE");
  std::string source = Qualified(SourceSchema, SourceName);
  // The whole qualified word is compared, as Parse sees it: ORDER needs the FROM, HR.ORDER does
  // not.
  if (IsOneOf(source, kTableWords)) ExtractToken("FROM");
  ExtractToken(source);
  // TO can be dropped only when schema, name and kind all match a plain table, because Parse
  // copies the source's schema and name but does not set the kind.
  if (TargetSchema != SourceSchema || TargetName != SourceName || TargetType != 'T') {
    ExtractToken("TO");
    std::string target = Qualified(TargetSchema, TargetName);
    if (TargetType == 'P') {
      ExtractToken("PROCEDURE");
    } else if (TargetType == 'V') {
      ExtractToken("VIEW");
    } else if (IsOneOf(target, {"PROCEDURE", "TABLE", "VIEW"})) {
      ExtractToken("TABLE");  // a table named like a kind word would be read as the kind
    }
    ExtractToken(target);
  }
  // As for the schema: the capture triggers log the table by its number.
  if (Number != 0) {
    ExtractToken("NUMBER");
    ExtractInteger(Number);
  }
  if (Disabled) ExtractToken("DISABLED");
  auto text = [](const char* keyword, const std::string& value) {
    if (value.empty()) return;
    ExtractToken(keyword);
    ExtractToken(value);
  };
  text("COMMENT", Comment);
  text("TIME_FIELD", TimeField);
  text("CONDITION", Condition);
  if (Separator != schema.Separator) {
    ExtractToken("SEPARATOR");
    ExtractInteger(Separator);
  }
  if (KeepStats) {
    ExtractToken("KEEP_STATS");
    ExtractToken("true");
  }
  ExtractToken("ORDER");
  ExtractInteger(Order);
  // The comparison is by text, so the same letters in another order, such as "IUD", are written
  // out.
  if (Operations != "UID") {
    ExtractToken("OPERATIONS");
    ExtractToken(Operations);
  }
  if (ConflictMethod != -1) {
    ExtractToken("CRS");
    ExtractInteger(ConflictMethod);
  }
  if (FKBehavior != -1) {
    // The order of the words mirrors the codes ParseFKBehavior returns (0, 1 and 2); the two must
    // change together.
    static const char* const kWords[3] = {"ERROR", "CONFLICT", "IGNORE"};
    if (FKBehavior >= 0 && FKBehavior <= 2) {
      ExtractToken("FK");
      ExtractToken("BEHAVIOR");
      ExtractToken(kWords[FKBehavior]);
    }
  }
}

void RequireCurrentRelation() {
  if (CurrentRelation == 0) Fail("No table is selected");
}

void ClearCurrentRelation() { CurrentRelation = 0; }

// ---- FieldInfo ----

FieldInfo::FieldInfo(bool key) : Key(key), Schema(CurrentSchema), Target(CurrentTarget), Table(CurrentRelation) {}

// Bare words are taken by position as schema, target and table, and keyword clauses may stand
// between them. A clause does not use up a position: in "SCHEMA 2 5" the 5 is still the first bare
// word and replaces the schema, not the target.
void FieldInfo::Parse() {
  std::string table;
  bool table_given = false;
  int positional = 0;
  for (;;) {
    std::string word = NextToken();
    if (word.empty()) break;
    if (EqualsNoCase(word, "NUMBER")) {
      Number = get_integer();
    } else if (EqualsNoCase(word, "FIELD")) {
      Name = NextValue(kMaxObjectName, "Field name is too long");
    } else if (EqualsNoCase(word, "TO")) {
      TargetName = NextValue(kMaxObjectName, "Target field name is too long");
    } else if (EqualsNoCase(word, "SCHEMA")) {
      std::string ref = NextToken();
      Schema = Store().GetSchemaNumber(ref.c_str());
    } else if (EqualsNoCase(word, "TARGET")) {
      std::string ref = NextToken();
      Target = Store().GetDatabaseNumber(ref.c_str());
    } else if (EqualsNoCase(word, "TABLE")) {
      table = NextValue(kMaxTableReference, "Table name is too long");
      table_given = true;
    } else if (positional == 0) {
      Schema = Store().GetSchemaNumber(word.c_str());
      ++positional;
    } else if (positional == 1) {
      Target = Store().GetDatabaseNumber(word.c_str());
      ++positional;
    } else if (positional == 2) {
      CheckLength(word, kMaxTableReference, "Table name is too long");
      table = word;
      table_given = true;
      ++positional;
    } else {
      repl::RaiseError(kNoTag, "Unknown token \"%s\"", word.c_str());
    }
  }
  if (Schema == 0) Fail("Schema name or number expected");
  if (Target == 0) Fail("Target database name or number expected");
  // The table is looked up only after the loop, because its number depends on the final schema and
  // target, which may be written after it. Without a table word, the number the record started
  // with stays.
  if (table_given) Table = Store().GetRelationNumber(Schema, Target, table.c_str());
  if (Table == 0) Fail("Table name or number expected");
  if (Name.empty()) Fail("Field name expected");
}

// Kept apart from Parse, so that after parsing an empty TargetName still shows that no TO clause
// was given.
void FieldInfo::DefaultTargetName() {
  if (TargetName.empty()) TargetName = Name;
}

void FieldInfo::Extract() const {
  ExtractToken("ADD");
  ExtractToken(Key ? "KEY" : "DATA");
  ExtractToken("NUMBER");
  ExtractInteger(Number);
  ExtractToken("FIELD");
  ExtractToken(Name);
  // The name left out here is the one DefaultTargetName puts back.
  if (TargetName != Name) {
    ExtractToken("TO");
    ExtractToken(TargetName);
  }
}

// ---- SequenceInfo ----

SequenceInfo SequenceInfo::New() {
  // Either number may be 0 when nothing is selected; Validate refuses that unless a clause has set
  // it.
  SequenceInfo sequence;
  sequence.Schema = CurrentSchema;
  sequence.Target = CurrentTarget;
  return sequence;
}

// Follows the plan of RelationInfo::Parse but needs no caches: a sequence takes no defaults from
// its schema or database, only its target name from its source.
void SequenceInfo::Parse() {
  for (;;) {
    std::string word = NextToken();
    if (word.empty()) break;
    if (EqualsNoCase(word, "FROM")) {
      Split(NextToken(), SourceSchema, SourceName);
    } else if (EqualsNoCase(word, "TO")) {
      Split(NextToken(), TargetSchema, TargetName);
    } else if (EqualsNoCase(word, "NUMBER")) {
      Number = get_integer();
    } else if (EqualsNoCase(word, "SCHEMA")) {
      std::string ref = NextToken();
      Schema = Store().GetSchemaNumber(ref.c_str());
    } else if (EqualsNoCase(word, "TARGET")) {
      std::string ref = NextToken();
      Target = Store().GetDatabaseNumber(ref.c_str());
    } else if (SourceName.empty()) {
      Split(word, SourceSchema, SourceName);
    } else {
      repl::RaiseError(kNoTag, "Unrecognized sequence parameter \"%s\"", word.c_str());
    }
  }
  if (TargetName.empty()) {
    TargetName = SourceName;
    if (TargetSchema.empty()) TargetSchema = SourceSchema;
  }
}

void SequenceInfo::Validate() const {
  if (Schema == 0) Fail("Schema is not set");
  if (Target == 0) Fail("Target database is not set");
  // Tested before the target: with neither name given, Parse leaves both empty, and the source is
  // the one the user has to supply.
  if (SourceName.empty()) Fail("Source sequence name is not set");
  if (TargetName.empty()) Fail("Target sequence name is not set");
}

void SequenceInfo::Extract() const {
  ExtractToken("ADD");
  ExtractToken("SEQUENCE");
  std::string source = Qualified(SourceSchema, SourceName);
  if (IsOneOf(source, kSequenceWords)) ExtractToken("FROM");
  ExtractToken(source);
  // No kind word is needed after TO, since the sequence parser takes the next word as the name
  // whatever it is.
  if (TargetSchema != SourceSchema || TargetName != SourceName) {
    ExtractToken("TO");
    ExtractToken(Qualified(TargetSchema, TargetName));
  }
}

// ---- The timestamp-based method and the timestamp field ----

namespace {

// Compared with the ConflictMethod of tables, schemata and the global settings; the message below
// also spells it out as "strategy 1".
constexpr int32_t kTimestampMethod = 1;

// `whose` completes the phrase "strategy 1 of ...", so it names the level that set the method: the
// table, a schema or the global settings.
[[noreturn]] void RefuseWithoutTimestamp(const RelationInfo& table, const std::string& whose) {
  repl::RaiseError(kNoTag,
                   "Table %s would resolve conflicts by timestamp (conflict resolution strategy 1 of %s) but has "
                   "no timestamp field: give the table a TIME_FIELD, or choose another strategy",
                   Qualified(table.SourceSchema, table.SourceName).c_str(), whose.c_str());
}

// The first table of a scan that follows the schema's method with no timestamp field.
struct TablesWithoutTimestamp {
  bool found = false;
  // A copy, so the table can still be named when the enumeration is over. Like any RelationInfo,
  // it empties the table caches when it is destroyed.
  RelationInfo first{0, 0};
};

void NoteTableWithoutTimestamp(RelationInfo& table, void* context) {
  auto* scan = static_cast<TablesWithoutTimestamp*>(context);
  // Only a table with method -1 follows its schema; one with a method of its own is not affected
  // by a change above it. One find is enough for the refusal, so later rows are passed over.
  if (!scan->found && table.ConflictMethod == -1 && table.TimeField.empty()) {
    scan->found = true;
    scan->first = table;
  }
}

// The -1 asks for the tables of all target databases. The refusal is raised after the enumeration
// has returned, not from inside its callback.
void CheckSchemaTables(TConfiguration& store, int32_t schema, const std::string& whose) {
  TablesWithoutTimestamp scan;
  store.EnumerateRelations(NoteTableWithoutTimestamp, &scan, schema, -1);
  if (scan.found) RefuseWithoutTimestamp(scan.first, whose);
}

// EnumerateSchemata passes its callback no context, so the numbers are collected in this variable.
std::vector<int32_t> g_schema_numbers;
void NoteSchemaNumber(int32_t number, const char*) { g_schema_numbers.push_back(number); }

}  // namespace

// Gives the method that applies to tables set to -1: the schema's own, or the global one when the
// schema follows the default. The global settings are read only in that second case.
int32_t SchemaConflictMethod(TConfiguration& store, const SchemaInfo& schema) {
  if (!schema.UseDefaultConflict) return schema.ConflictMethod;
  GlobalSettings settings;
  store.LoadGlobal(settings);
  return settings.ConflictMethod;
}

// Goes from the table outwards and stops as soon as the answer is known, so a table with a time
// field or a fixed method costs no read. With table method -1, a schema on the default and global
// method 1, the refusal names the global settings.
void CheckTableTimestampField(TConfiguration& store, const RelationInfo& table) {
  if (!table.TimeField.empty()) return;
  if (table.ConflictMethod == kTimestampMethod) RefuseWithoutTimestamp(table, "the table");
  if (table.ConflictMethod != -1) return;
  std::unique_ptr<SchemaInfo> schema = store.LoadSchemaByNumber(table.Schema);
  if (SchemaConflictMethod(store, *schema) != kTimestampMethod) return;
  RefuseWithoutTimestamp(table, schema->UseDefaultConflict ? "the global settings, which schema " + schema->Name +
                                                                 " follows"
                                                           : "schema " + schema->Name);
}

// The tables are scanned under `stored_number`, not schema.Number, so the record passed in may
// carry another number than the stored tables do.
void CheckSchemaTimestampFields(TConfiguration& store, const SchemaInfo& schema, int32_t stored_number,
                                int32_t method_before) {
  // Only when the schema takes the method on: its tables were checked when they were stored.
  if (method_before == kTimestampMethod || SchemaConflictMethod(store, schema) != kTimestampMethod) return;
  CheckSchemaTables(store, stored_number,
                    schema.UseDefaultConflict ? "the global settings, which schema " + schema.Name + " follows"
                                              : "schema " + schema.Name);
}

// Only a change to the timestamp method starts a scan: going from 0 to 1 checks the tables, while
// 1 to 1 or 1 to 2 returns at once.
void CheckGlobalTimestampFields(TConfiguration& store, int32_t method, int32_t method_before) {
  if (method_before == kTimestampMethod || method != kTimestampMethod) return;
  g_schema_numbers.clear();
  store.EnumerateSchemata(NoteSchemaNumber);
  // Takes the list out of the global before any schema is loaded, so the loads run after the
  // enumeration and not inside it. The clear that follows is needed because a moved-from vector
  // has no guaranteed content.
  const std::vector<int32_t> numbers = std::move(g_schema_numbers);
  g_schema_numbers.clear();
  for (int32_t number : numbers) {
    std::unique_ptr<SchemaInfo> schema = store.LoadSchemaByNumber(number);
    // A schema with a method of its own is untouched by the global change, so its tables are not
    // scanned.
    if (!schema->UseDefaultConflict) continue;
    CheckSchemaTables(store, number, "the global settings, which schema " + schema->Name + " follows");
  }
}

}  // namespace editor
