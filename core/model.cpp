/*
 * Builds the replication model in memory and serves it during a run. Registration fills two
 * process-wide lists: pairs with their relations and sequences, and schedule items. The order
 * matters: a pair needs both databases registered, a relation or sequence needs its pair, and key
 * pairs need InitKeyRegister first. Data fields come last, on the first AssureFields call, and
 * only then does NewLogRow size a row for them. Change rows carry old and new values by position,
 * keys first, and cache a readable description that is dropped when the row is rewritten.
 */
#include "core/model.h"

#include <algorithm>

#include "core/configuration.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/services.h"

namespace repl {

// Both defaults are copied into the model at registration, not looked up later: RegisterPair takes
// this one and AddRelation takes DefaultFKBehavior. They must hold the configured values before
// the first of those calls, and a later change does not reach pairs and relations that already
// exist.
int32_t DefaultConflictMethod = 0;
int32_t DefaultFKBehavior = 0;

// ---- TStatistics ----

void TStatistics::Add(const TStatistics& other) {
  Inserts += other.Inserts;
  Updates += other.Updates;
  Deletes += other.Deletes;
  Errors += other.Errors;
  Conflicts += other.Conflicts;
}

// The sum is formed in 32 bits, so two parts of up to 999 cannot overflow the 16-bit field.
// Example: 1 s 700 ms plus 2 s 450 ms gives ms = 1150, so Seconds becomes 1 + 2 + 1 = 4 and
// Milliseconds 150.
void TStatistics::AddTime(int32_t seconds, int16_t milliseconds) {
  int32_t ms = Milliseconds + milliseconds;
  Seconds += seconds + ms / 1000;
  Milliseconds = static_cast<int16_t>(ms % 1000);
}

void TStatistics::ShowTotal() const {
  // The hook is optional; without one nothing is shown. Widening the first operand makes the whole
  // sum 64-bit, so three large counters cannot overflow it.
  if (Services().RunTotal) Services().RunTotal(static_cast<long long>(Inserts) + Updates + Deletes);
}

// ---- TRelation ----

TRelation::TRelation(int32_t number) : Number(number) { LogMessage(7, "Relation %d constructed", number); }

TRelation::~TRelation() {
  LogMessage(7, "Destructing relation %d", Number);
  LogMessage(7, "TRelation destructor leave");
}

// ---- TLogRow ----

TLogRowPtr NewLogRow(TRelation* relation, uint32_t type) {
  // KeyCount and DataCount are -1 until loaded, and a negative count must not reach the size
  // below. With 2 keys and 3 data fields the row gets 5 pairs; with 2 keys and data fields not yet
  // loaded it gets only 2, so AssureFields has to run first for a row that carries data.
  int keys = relation ? std::max<int>(relation->KeyCount, 0) : 0;
  int data = relation ? std::max<int>(relation->DataCount, 0) : 0;
  auto row = std::make_unique<TLogRow>(type, static_cast<size_t>(keys + data));
  row->Relation = relation;
  return row;
}

TLogRowPtr NewSequenceRow(TSequence* sequence) {
  auto row = std::make_unique<TLogRow>(ROW_SEQUENCE);
  row->Sequence = sequence;
  row->Values.resize(1);
  return row;
}

char GetRepType(uint32_t type) {
  // A change log holds data rows only: a sequence's letter belongs to change files.
  if (type != ROW_SEQUENCE)
    if (const char letter = LetterOfRowType(type)) return letter;
  // Reached for a sequence and for types without a letter, such as the commit and rollback
  // markers. RaiseError does not return, which is why no return statement follows.
  RaiseError("GetRepType", "Unrecognized operation '%d'", static_cast<int>(type));
}

// The text is built once and returned by reference to the row's own string. TurnIntoDeleteOfOldKey
// and ContinueKeyMove clear that string, so a caller that needs the text across such a call must
// copy it. Code that changes Type or the key values elsewhere has to reset the cache as they do.
const std::string& TLogRow::Describe() {
  if (described_) return description_;
  LogMessage(7, "Forming key string");
  std::string text;
  switch (Type) {
    case ROW_INSERT:
      text = "Insert into ";
      break;
    case ROW_UPDATE:
      text = "Update ";
      break;
    case ROW_DELETE:
      text = "Delete from ";
      break;
    case ROW_SEQUENCE:
      text = "Synchronize ";
      break;
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      text = "Commit";
      break;
    case ROW_ROLLBACK:
      text = "Rollback";
      break;
    default:
      text = "Invalid ";
      break;
  }
  // Names and values go into log lines and mails: their control characters are shown, never obeyed.
  auto add_name = [&text](const std::string& schema, const std::string& name) {
    if (!schema.empty()) text += EscapeControls(schema) + ".";
    text += EscapeControls(name);
  };
  size_t keys = 0;
  // Inserts and sequences are named by their new values. Updates and deletes are named by their
  // old ones, so an update that changes its key from 1 to 2 is described with 1, the key the
  // target's row is found under.
  bool use_new = Type == ROW_INSERT || Type == ROW_SEQUENCE;
  if (Type <= ROW_DELETE && Relation) {
    add_name(Relation->TargetSchema, Relation->TargetName);
    keys = static_cast<size_t>(std::max<int>(Relation->KeyCount, 0));
  } else if (Type == ROW_SEQUENCE && Sequence) {
    add_name(Sequence->TargetSchema, Sequence->TargetName);
    keys = 1;
  }
  // Cutting here leaves room for no value at all: with the blank added the text is already one
  // over the limit, so each piece below is refused and the final pop_back brings it back to
  // exactly kMaxDescription.
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  text += ' ';
  // A row may hold fewer pairs than its relation has keys, for example one made by the constructor
  // without values; the smaller count keeps the loop inside Values.
  keys = std::min(keys, Values.size());
  for (size_t i = 0; i < keys; ++i) {
    const TValuePtr& value = use_new ? Values[i].New : Values[i].Old;
    std::string piece = value ? EscapeControls(value->SafeText()) : std::string("<?>");
    piece += '*';
    // A value that does not fit adds nothing.
    if (text.size() + piece.size() <= kMaxDescription) text += piece;
  }
  // Removes the one trailing separator, whichever it is. With keys 1 and 2 the text ends in "1*2*"
  // and becomes "1*2"; without keys it is the blank, so "Commit " becomes "Commit".
  text.pop_back();
  description_ = std::move(text);
  described_ = true;
  return description_;
}

// Only the new values go; the number of pairs stays, so positions still match the relation's keys
// and data fields. KeysOnly is cleared because it describes an update.
void TLogRow::TurnIntoDeleteOfOldKey() {
  Type = ROW_DELETE;
  KeysOnly = false;
  OldKeyOfKeyChange = true;
  for (TValuePair& v : Values) v.New.reset();
  description_.clear();
  described_ = false;
}

// Example: `move` took the row from key 1 to 2 and this row takes it from 2 to 3; afterwards this
// row goes from 1 to 3. The old key values are moved out of `move`, which therefore no longer has
// its old key and must not be applied or described as a key move afterwards.
void TLogRow::ContinueKeyMove(TLogRow& move) {
  // The smallest of the three sizes bounds the loop, so neither row is read past its end. Only key
  // positions are taken over; the old data values of this row stay its own.
  const size_t k = std::min({static_cast<size_t>(Relation ? std::max<int>(Relation->KeyCount, 0) : 0), Values.size(),
                             move.Values.size()});
  for (size_t i = 0; i < k; ++i) Values[i].Old = std::move(move.Values[i].Old);
  OldKeyInSource = 0;
  OldKeyNamedLater = -1;  // asked of the key it takes, when needed
  description_.clear();
  described_ = false;
}

// ---- REPLINFO ----

REPLINFO::~REPLINFO() {
  LogMessage(7, "REPLINFO is about destruction");
  // Clearing by hand fixes the order, relations before sequences. Left to the language, members
  // would go in reverse order of declaration, sequences first.
  if (!Relations.empty()) {
    LogMessage(7, "REPLINFO - freeing relations...");
    Relations.clear();
  }
  if (!Sequences.empty()) {
    LogMessage(7, "REPLINFO - freeing sequences...");
    Sequences.clear();
  }
}

TRelation* REPLINFO::AddRelation(int32_t number, const std::string& schema, const std::string& name,
                                 const std::string& time_field, const std::string& target_schema,
                                 const std::string& target_name, char target_type, int32_t keep_stats,
                                 int32_t conflict_method, int32_t fk_behavior, char separator) {
  // The pointer handed back stays valid while later relations are inserted: the list shifts its
  // unique_ptr entries, not the relations themselves.
  auto relation = std::make_unique<TRelation>(number);
  TRelation* r = relation.get();
  r->Schema = Bounded(schema, kMaxObjectName);
  r->Name = Bounded(name, kMaxObjectName);
  r->TargetSchema = Bounded(target_schema, kMaxObjectName);
  r->TargetName = Bounded(target_name, kMaxObjectName);
  std::string tf = time_field;
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one. Stripping comes before the cut, so the quotes take up none of the limit, and the bare
  // name can match the field names in AddKeyPair and AddDataPair.
  if (tf.size() >= 2 && tf.front() == '"' && tf.back() == '"') tf = tf.substr(1, tf.size() - 2);
  r->TimeFieldName = Bounded(tf, kMaxTimeFieldName);
  r->TargetType = target_type;
  r->KeepStats = keep_stats;
  r->ConflictMethod = conflict_method == -1 ? ConflictMethod : conflict_method;
  r->FKBehavior = fk_behavior == -1 ? DefaultFKBehavior : fk_behavior;
  r->Separator = separator;
  // Runs after the names were cut, so LongestName counts the lengths as stored. The field names
  // are added to it as they are registered.
  for (const std::string* n : {&r->Schema, &r->Name, &r->TargetSchema, &r->TargetName}) r->NoteName(*n);
  LogMessage(7, "ReplNo=%d, TargetDBNo=%d, relationNo=%d", SchemaNo, TargetDbNo, number);
  LogMessage(7, "RelationSchema=\"%s\", RelationName=\"%s\", TargetSchema=\"%s\", TargetName=\"%s\", TargetType='%c'",
             r->Schema.c_str(), r->Name.c_str(), r->TargetSchema.c_str(), r->TargetName.c_str(), r->TargetType);
  LogMessage(7, "TimeFieldName=\"%s\"/\"%s\"", time_field.c_str(), r->TimeFieldName.c_str());
  LogMessage(7, "KeepStats=%d, ConflictMethod=%d, FKBehavior=%d, Sep = '%c'", r->KeepStats, r->ConflictMethod,
             r->FKBehavior, r->Separator);
  // Newest goes first, so if a number were registered twice, FindRelation would return the later
  // one.
  Relations.insert(Relations.begin(), std::move(relation));
  return r;
}

TRelation* REPLINFO::InitKeyRegister(int32_t relation_number) {
  LogMessage(7, "Keys for relation %d %d %d:", SchemaNo, TargetDbNo, relation_number);
  TRelation* r = FindRelation(relation_number);
  // Only a relation that already holds a key is refused. Opening it twice before the first
  // AddKeyPair is harmless, as the count is still 0.
  if (r->KeyCount > 0)
    RaiseError("RI::IKR", "BUGCHECK!!! Relation %d %d %d already has keys registered", SchemaNo, TargetDbNo,
               relation_number);
  r->KeyCount = 0;
  return r;
}

void REPLINFO::AddKeyPair(TRelation* r, const std::string& source, const std::string& target) {
  if (r->KeyCount == -1) throw ReplException("RI::IKR", "BUGCHECK!!! InitKeyRegister was not called");
  r->KeySourceNames.push_back(Bounded(source, kMaxFieldName));
  r->KeyTargetNames.push_back(Bounded(target, kMaxFieldName));
  LogMessage(7, "%s -> %s", source.c_str(), target.c_str());
  r->NoteName(r->KeySourceNames.back());
  r->NoteName(r->KeyTargetNames.back());
  if (r->KeySourceNames.back() == r->TimeFieldName) {
    LogMessage(7, "Is timestamp field");
    // Taken before the count goes up, so it is the zero-based position of this key: the second key
    // gets index 1.
    r->TimeFieldIndex = r->KeyCount;
  }
  r->KeyCount++;
}

void REPLINFO::AddDataPair(TRelation* r, const std::string& source, const std::string& target) {
  // The marker adds no pair and leaves DataCount alone. AssureFields acts on the flag after the
  // reader has delivered its fields, so it does not matter where "*" stands among them.
  if (source == "*") {
    r->AutoPairData = true;
    return;
  }
  // Needed for a call made before AssureFields has set the count to 0. From then on the count is
  // no longer -1, and AssureFields takes the fields as loaded and does nothing more.
  if (r->DataCount < 0) r->DataCount = 0;
  r->DataSourceNames.push_back(Bounded(source, kMaxFieldName));
  r->DataTargetNames.push_back(Bounded(target, kMaxFieldName));
  LogMessage(7, "Data fields pair: %s -> %s", source.c_str(), target.c_str());
  r->NoteName(r->DataSourceNames.back());
  r->NoteName(r->DataTargetNames.back());
  // Data fields follow the keys in a row's Values, hence the offset. With 2 keys and 1 data field
  // already registered, this field gets index 3.
  if (r->DataSourceNames.back() == r->TimeFieldName)
    r->TimeFieldIndex = static_cast<int16_t>(std::max<int>(r->KeyCount, 0) + r->DataCount);
  r->DataCount++;
}

void REPLINFO::AssureFields(TRelation* r) {
  // Called for every row a reader hands out: the trace line only when the fields are loaded now.
  if (r->DataCount != -1) return;
  LogMessage(7, "REPLINFO::AssureFields");
  // Leaving -1 marks the load as started, so a nested or later call returns at once, and gives
  // AddDataPair a count to build on.
  r->DataCount = 0;
  if (FieldsReader) FieldsReader->ReadFields(*this, *r);
  if (!r->AutoPairData) return;
  TNameList target_cols = Target ? Target->GetCols(r->TargetSchema, r->TargetName, r->TargetType) : TNameList();
  TNameList source_cols = Source ? Source->GetCols(r->Schema, r->Name, 'T') : TNameList();
  // Configured pairs win over automatic ones: a target column that already serves as a key or data
  // field is not paired again, even if its source column has another name.
  auto taken = [r](const std::string& name) {
    return std::find(r->KeyTargetNames.begin(), r->KeyTargetNames.end(), name) != r->KeyTargetNames.end() ||
           std::find(r->DataTargetNames.begin(), r->DataTargetNames.end(), name) != r->DataTargetNames.end();
  };
  // The pairs found follow the configured ones in the reverse order of the target's column list.
  for (auto it = target_cols.rbegin(); it != target_cols.rend(); ++it) {
    const std::string& col = *it;
    if (taken(col)) continue;
    if (std::find(source_cols.begin(), source_cols.end(), col) == source_cols.end()) continue;
    LogMessage(7, "Auto data fields pair: %s -> %s", col.c_str(), col.c_str());
    r->DataSourceNames.push_back(Bounded(col, kMaxFieldName));
    r->DataTargetNames.push_back(r->DataSourceNames.back());
    r->NoteName(col);
    if (r->DataSourceNames.back() == r->TimeFieldName)
      r->TimeFieldIndex = static_cast<int16_t>(std::max<int>(r->KeyCount, 0) + r->DataCount);
    r->DataCount++;
  }
}

// InitKeyRegister uses this look-up too, so keys registered for an unknown relation also set
// RunErrorFlag. The flag is set first because RaiseError leaves the function.
TRelation* REPLINFO::FindRelation(int32_t number) {
  for (auto& r : Relations)
    if (r->Number == number) return r.get();
  RunErrorFlag = 1;
  RaiseError("SchemaError", "Unable to find relation %d (%d %d)", number, SchemaNo, TargetDbNo);
}

TRelation* REPLINFO::FindRelationByName(const std::string& target_schema, const std::string& target_name) {
  for (auto& r : Relations)
    if (r->TargetName == target_name && r->TargetSchema == target_schema) return r.get();
  RunErrorFlag = 1;
  RaiseError("SchemaError", "Unable to find relation %s.%s (%d %d)", target_schema.c_str(), target_name.c_str(),
             SchemaNo, TargetDbNo);
}

// Unlike the relation look-ups, a miss is no error here: the caller gets null and has to test for
// it.
TSequence* REPLINFO::FindSequence(const std::string& target_schema, const std::string& target_name) {
  for (auto& s : Sequences)
    if (s->TargetName == target_name && s->TargetSchema == target_schema) return s.get();
  return nullptr;
}

void REPLINFO::ResetRelationStats() {
  for (auto& r : Relations) r->Batch.Reset();
}

// ---- Pair list and registration ----

std::vector<std::unique_ptr<REPLINFO>>& Pairs() {
  // Never destroyed: pairs log while they are freed, which must not happen after the log is gone at exit.
  static auto* pairs = new std::vector<std::unique_ptr<REPLINFO>>();
  return *pairs;
}

void FreePairs() {
  auto& pairs = Pairs();
  if (!pairs.empty()) LogMessage(7, "ConfigFinal - freeing source-target pairs");
  // In list order.
  for (auto& p : pairs) p.reset();
  pairs.clear();
}

REPLINFO* RegisterPair(const PairSettings& s) {
  LogMessage(7, "Schema %d (\"%s\"), %d->%d", s.SchemaNo, s.Name.c_str(), s.SourceDbNo, s.TargetDbNo);
  LogMessage(7, "Source user \"%s\", role \"%s\"", s.SourceUser.c_str(), s.SourceRole.c_str());
  LogMessage(7, "Target user \"%s\", role \"%s\"", s.TargetUser.c_str(), s.TargetRole.c_str());
  LogMessage(7, "CommitCount = %d", s.CommitCount);
  LogMessage(7, s.UseDefaultMethod ? "Default CRS is used" : "Custom CRS is used");
  LogMessage(7, "Custom CRS = %d", s.ConflictMethod);
  LogMessage(7, "Logging used %d/%d", s.SourceDefaultLogging, s.TargetDefaultLogging);
  LogMessage(7, "File logging level %d to \"%s\"", s.SourceFileLevel, s.SourceLogFile.c_str());
  LogMessage(7, "Window logging level %d", s.SourceWindowLevel);
  LogMessage(7, "File logging level %d to \"%s\"", s.TargetFileLevel, s.TargetLogFile.c_str());
  LogMessage(7, "Window logging level %d", s.TargetWindowLevel);
  LogMessage(7, "Schema is %s", s.Disabled ? "disabled" : "enabled");

  // Both databases are looked up before anything is built, so a refused pair leaves the list
  // unchanged.
  TDatabase* source = FindDatabase(static_cast<uint32_t>(s.SourceDbNo));
  TDatabase* target = FindDatabase(static_cast<uint32_t>(s.TargetDbNo));
  // A pair without its database objects could never run; refuse it while the configuration loads.
  if (!source)
    RaiseError("RegDB", "Schema %d (\"%s\") names source database %d, which is not registered", s.SchemaNo,
               s.Name.c_str(), s.SourceDbNo);
  if (!target)
    RaiseError("RegDB", "Schema %d (\"%s\") names target database %d, which is not registered", s.SchemaNo,
               s.Name.c_str(), s.TargetDbNo);

  auto pair = std::make_unique<REPLINFO>();
  REPLINFO* p = pair.get();
  p->SchemaNo = s.SchemaNo;
  // Pairs are registered while a reader loads the model (ConfigInit) and are freed before it goes.
  p->FieldsReader = CurrentConfiguration();
  p->SourceDbNo = s.SourceDbNo;
  p->TargetDbNo = s.TargetDbNo;
  p->SourceUser = Bounded(s.SourceUser, kMaxCredential);
  p->SourcePassword = Bounded(s.SourcePassword, kMaxCredential);
  p->SourceRole = Bounded(s.SourceRole, kMaxCredential);
  p->TargetUser = Bounded(s.TargetUser, kMaxCredential);
  p->TargetPassword = Bounded(s.TargetPassword, kMaxCredential);
  p->TargetRole = Bounded(s.TargetRole, kMaxCredential);
  p->Name = Bounded(s.Name, kMaxPairName);
  p->CommitCount = s.CommitCount;
  // Resolved to a definite method here, because relations registered with -1 copy it from the
  // pair.
  p->ConflictMethod = s.UseDefaultMethod ? DefaultConflictMethod : s.ConflictMethod;
  // One side with its own logging is enough to leave the default log. If only the source has its
  // own, its levels and file stay; if both have, the second block below overwrites all three
  // values of the first.
  p->UseDefaultLogging = s.SourceDefaultLogging == 1 && s.TargetDefaultLogging == 1;
  if (s.SourceDefaultLogging != 1) {
    p->Log.FileLevel = s.SourceFileLevel;
    p->Log.WindowLevel = s.SourceWindowLevel;
    p->Log.FileName = Bounded(AddDefaultDirectory(s.SourceLogFile), 4095);
  }
  if (s.TargetDefaultLogging != 1) {
    p->Log.FileLevel = s.TargetFileLevel;
    p->Log.WindowLevel = s.TargetWindowLevel;
    p->Log.FileName = Bounded(AddDefaultDirectory(s.TargetLogFile), 4095);
  }
  p->Disabled = s.Disabled;
  p->Source = source;
  p->Target = target;
  // Added only once complete. The move hands over ownership but not a new address, so p remains
  // valid for the caller.
  Pairs().push_back(std::move(pair));
  return p;
}

// A pair is identified by schema and target database together, since one schema can have several
// targets. If the same two numbers were registered twice, the first pair would be found.
REPLINFO* FindPair(int32_t schema_no, int32_t target_db_no) {
  for (auto& p : Pairs())
    if (p->SchemaNo == schema_no && p->TargetDbNo == target_db_no) return p.get();
  return nullptr;
}

TRelation* RegisterRelation(const RelationSettings& s) {
  REPLINFO* pair = FindPair(s.SchemaNo, s.TargetDbNo);
  // A missing pair costs only this relation and the load goes on, whereas RegisterPair raises on a
  // missing database. The caller must test for null before using the result.
  if (!pair) {
    LogMessage(1, "Error: relation %d (%s->%s) is ignored because replication pair %d,%d not exists", s.Number,
               s.Name.c_str(), s.TargetName.c_str(), s.SchemaNo, s.TargetDbNo);
    return nullptr;
  }
  return pair->AddRelation(s.Number, s.Schema, s.Name, s.TimeField, s.TargetSchema, s.TargetName, s.TargetType,
                           s.KeepStats, s.ConflictMethod, s.FKBehavior, s.Separator);
}

TSequence* RegisterSequence(int32_t schema_no, int32_t target_db_no, const std::string& schema, const std::string& name,
                            const std::string& target_schema, const std::string& target_name) {
  REPLINFO* pair = FindPair(schema_no, target_db_no);
  if (!pair) {
    LogMessage(1, "Error: sequence (%s->%s) is ignored because replication pair %d,%d not exists", name.c_str(),
               target_name.c_str(), schema_no, target_db_no);
    return nullptr;
  }
  auto sequence = std::make_unique<TSequence>();
  TSequence* s = sequence.get();
  s->Schema = Bounded(schema, kMaxObjectName);
  s->Name = Bounded(name, kMaxObjectName);
  s->TargetSchema = Bounded(target_schema, kMaxObjectName);
  s->TargetName = Bounded(target_name, kMaxObjectName);
  LogMessage(7, "Sequence Schema=\"%s\", Name=\"%s\", TargetSchema=\"%s\", TargetName=\"%s\"", s->Schema.c_str(),
             s->Name.c_str(), s->TargetSchema.c_str(), s->TargetName.c_str());
  // The list takes ownership here; s still points at the same object and lives as long as the
  // pair.
  pair->Sequences.insert(pair->Sequences.begin(), std::move(sequence));
  return s;
}

// ---- Schedule items ----

std::vector<TScheduleItem>& ScheduleItems() {
  static auto* items = new std::vector<TScheduleItem>();
  return *items;
}

// The texts are stored as they come, cut but neither parsed nor checked: a time of "12:30:45.5" is
// kept as "12:30:45".
void RegisterScheduleItem(int32_t kind, int32_t value, const std::string& time_text, const std::string& date_text) {
  LogMessage(7, "Schedule item kind %d, value %d, time \"%s\", date \"%s\"", kind, value, time_text.c_str(),
             date_text.c_str());
  TScheduleItem item;
  item.Kind = kind;
  item.Value = value;
  item.TimeText = Bounded(time_text, 8);
  item.DateText = Bounded(date_text, 10);
  ScheduleItems().insert(ScheduleItems().begin(), std::move(item));
}

void FreeScheduleItems() {
  if (!ScheduleItems().empty()) LogMessage(7, "ConfigFinal - freeing schedule");
  ScheduleItems().clear();
}

}  // namespace repl
