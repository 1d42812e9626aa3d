// The in-memory replication model: the schema pairs (REPLINFO) with their tables (TRelation) and sequences
// (TSequence), the change rows (TLogRow) that travel from a source to a target, the statistics record, the
// schedule items, and the registration functions through which a configuration reader builds all of it.
//
// Life cycle: a configuration reader calls, during TConfiguration::Init, RegisterDatabase (core/database.h),
// then RegisterPair, RegisterRelation with REPLINFO::InitKeyRegister/AddKeyPair, RegisterSequence and
// RegisterScheduleItem. Data fields are loaded later, on first use (REPLINFO::AssureFields, which calls the
// ReadFields of the reader the pair was registered by). ConfigFinal (core/configuration.h) frees everything
// (FreePairs, FreeScheduleItems).
//
// Ownership: the pair list owns the pairs; a pair owns its relations and sequences; a relation owns its texts
// and name lists, a sequence its last value; a change row owns its values, texts and description. Pointers a
// pair holds to its databases are borrowed from the database list (core/database.h), which outlives the pairs.
// Rows are handed on as TLogRowPtr (std::unique_ptr): whoever holds the pointer owns the row.
//
// Threads: built and used only on the control loop's thread; nothing here is locked.
//
// Failures: registration errors are ReplAutoException through RaiseError with the tags "RegDB" (databases and
// pairs), "RI::IKR" (keys out of order); look-ups during a run raise "SchemaError" after setting RunErrorFlag;
// GetRepType raises "GetRepType". A relation or sequence for a pair that does not exist is logged at level 1 and
// ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/values.h"

namespace repl {

class TDatabase;
class TConfiguration;
class TStatement;
class RAS;  // a dial-up entry (core/dialup.h)

// Row types and results of a change row.
enum RowType : uint32_t {
  ROW_INSERT = 0,
  ROW_UPDATE = 1,
  ROW_DELETE = 2,
  ROW_SEQUENCE = 3,
  ROW_COMMIT_POINT = 4,
  ROW_FINAL_COMMIT = 5,
  ROW_ROLLBACK = 6,
  ROW_END_OF_PAIR = 7,
};
enum RowResult : uint32_t { RESULT_DONE = 0, RESULT_CONFLICT = 1, RESULT_ERROR = 2 };
// The statements by which the untying of rows set aside clears a key of the target (core/untie.h): none (a change
// row), the removal of the target's row under the row's old key, the row's new values written over that row in
// place (its key kept), or a key change's row inserted under its new key while its old key's row still stands.
enum UntieStepKind : uint8_t { UNTIE_NONE = 0, UNTIE_REMOVE = 1, UNTIE_VACATE = 2, UNTIE_COPY = 3 };

// Conflict methods and foreign-key behaviours as configured.
enum ConflictMethodKind : int32_t { CRS_PRIORITY = 0, CRS_TIMESTAMP = 1, CRS_MASTER_SLAVE = 2 };
enum FKBehaviorKind : int32_t { FK_ERROR = 0, FK_CONFLICT = 1, FK_IGNORE = 2 };

// Limits of the model's texts; longer texts are cut at the limit when copied in.
constexpr size_t kMaxCredential = 31;
constexpr size_t kMaxPairName = 103;
constexpr size_t kMaxObjectName = 100;  // schema and table or sequence names
constexpr size_t kMaxFieldName = 103;
constexpr size_t kMaxTimeFieldName = 101;
constexpr size_t kMaxDescription = 5040;

// One record of counters (time of a pair or a run, rows by kind).
struct TStatistics {
  int32_t Seconds = 0;
  int16_t Milliseconds = 0;  // 0 to 999
  int32_t Inserts = 0;
  int32_t Updates = 0;
  int32_t Deletes = 0;
  int32_t Errors = 0;
  int32_t Conflicts = 0;

  // Zeroes all seven fields.
  void Reset() { *this = TStatistics(); }
  // Adds the five counters of another record (not the time).
  void Add(const TStatistics& other);
  // Shows inserts + updates + deletes in the window's status bar (its run-total part).
  void ShowTotal() const;
  // Adds an elapsed time, carrying milliseconds into seconds.
  void AddTime(int32_t seconds, int16_t milliseconds);
  bool operator==(const TStatistics&) const = default;
};

// One replicated table of a pair.
class TRelation {
 public:
  explicit TRelation(int32_t number);
  virtual ~TRelation();
  TRelation(const TRelation&) = delete;
  TRelation& operator=(const TRelation&) = delete;

  std::string Schema, Name;              // source table
  std::string TargetSchema, TargetName;  // target table or procedure
  bool Valid = true;                     // false when an automatic registration found no table or key in the target
  int32_t Number;                        // RELATIONNO
  // Prepared target statements: filled by the target driver, which owns them (they sit on its chain).
  TStatement* TargetStatements[5] = {};
  // DML texts built by the target driver; freed with the relation.
  std::string TargetTexts[4];
  std::string TimeFieldName;    // without surrounding double quotes
  int16_t TimeFieldIndex = -1;  // among keys then data fields; -1 none
  char TargetType = 'T';        // 'P': the target is a stored procedure
  // Per-table counters waiting to be written back by TConfiguration::UpdateRelationStats: the committed batches
  // and the errors. Reset only after a write that succeeded, so that counts a failed write kept reach the
  // configuration database with a later commit (see core/replicate.h).
  TStatistics Statistics;
  // Per-table counters of the open batch: added to Statistics at a commit row, dropped at a rollback.
  TStatistics Batch;
  std::vector<std::string> KeySourceNames, KeyTargetNames;    // in registration order
  std::vector<std::string> DataSourceNames, DataTargetNames;  // in registration order
  int16_t KeyCount = -1;                                      // -1 until InitKeyRegister
  int16_t DataCount = -1;                                     // -1 until AssureFields loaded the data fields
  int32_t KeepStats = 0;
  int32_t ConflictMethod = -1;
  int32_t FKBehavior = -1;
  char Separator = '\t';
  uint64_t LongestName = 0;   // longest source or target name of the relation and its fields
  bool AutoPairData = false;  // "*" was among the configured data fields

  void NoteName(const std::string& name) {
    if (name.size() > LongestName) LongestName = name.size();
  }
};

// One replicated sequence (generator) of a pair.
class TSequence {
 public:
  TSequence() = default;
  virtual ~TSequence() = default;
  TSequence(const TSequence&) = delete;
  TSequence& operator=(const TSequence&) = delete;

  std::string Schema, Name;
  std::string TargetSchema, TargetName;
  bool Valid = true;
  TValuePtr LastValue;  // the last value passed on to the target; none before the first
  // The last value before the open batch passed a new one on: it comes back when the batch is rolled back, so
  // that the next run sends the value again.
  TValuePtr BatchValue;
  bool InBatch = false;  // the open batch passed a value on (BatchValue holds the one before)
};

// One change row. Final, with a plain destructor: rows are made and dropped by the million, and nothing derives
// from them.
class TLogRow final {
 public:
  struct TValuePair {
    TValuePtr Old;
    TValuePtr New;
  };

  // Rows come from the same block pool as their values (core/values.h).
  static void* operator new(size_t size) { return PoolAllocate(size); }
  static void operator delete(void* block, size_t size) noexcept { PoolRelease(block, size); }

  // A marker row (commit point, final commit, rollback, end of pair) without relation and values.
  explicit TLogRow(uint32_t type) : Type(type) {}
  // A row with `values` empty value pairs.
  TLogRow(uint32_t type, size_t values) : Type(type), Values(values) {}
  ~TLogRow() = default;
  TLogRow(const TLogRow&) = delete;
  TLogRow& operator=(const TLogRow&) = delete;

  // The description, built on first use and kept: "Insert into S.T 1*x" and the like (see model.cpp).
  const std::string& Describe();
  // Makes an update a delete of its old key (its new values are dropped); the description follows. The row is
  // then no delete of the source (OldKeyOfKeyChange).
  void TurnIntoDeleteOfOldKey();
  // Makes a key change with its data continue `move`, an earlier key move of the same row onto this row's old key
  // (KeysOnly: the source held neither of its keys): this row takes the move's old key, and so moves the row from
  // there to its new key at once; the description follows. The source holds no row under that old key.
  void ContinueKeyMove(TLogRow& move);

  TRelation* Relation = nullptr;  // types 0 to 2
  TSequence* Sequence = nullptr;  // type 3
  uint64_t SeqNo = 0;             // SEQNO of the log row; a File source keeps its change file's number here
  // Free for the source's own use; the core leaves them alone.
  uint64_t SourceData64 = 0;
  uint32_t SourceData32 = 0;
  int16_t SourceData16 = 0;
  uint32_t Type;
  // An update that moves the target's row from its old key to its new key and leaves its data as the target has
  // them (core/key_move.h): its source row was gone when it was read, so its data values are not known.
  bool KeysOnly = false;
  // Set by the rows set aside (core/set_aside.h) for a key-changing update with its data that waits behind an
  // earlier delete of its old key: the apply routine only inserts its row under its new key, and the row is done
  // as that insert; a copy the target refuses hands the row back refused, as it came (core/apply.h).
  bool CopyUnderNewKeyOnly = false;
  // For a key-changing update: whether the source held a row under its old key when the row was read (1), held
  // none (0), or cannot tell (-1, a change file). A target row under the old key that is newer than the change is
  // someone else's write only where nothing in the source takes that key again (core/apply.h).
  int8_t OldKeyInSource = -1;
  // For a key-changing update under the time method: whether a later row of the source's log names its old key
  // (1), none does (0), or it is not known yet or the source cannot tell (-1); asked when first needed
  // (core/apply.h). Such a row under the old key in the target may be replication's own later write.
  int8_t OldKeyNamedLater = -1;
  // A delete that a key change became (TurnIntoDeleteOfOldKey): the source moved the row, it deleted nothing, so
  // the delete must not take the target's rows that refer to the old key with it (core/referring_keys.h).
  bool OldKeyOfKeyChange = false;
  // A source's delete that waited behind an earlier row of its key, tried again while a later waiting row of its
  // batch brings the key back, where the rows set aside could not keep the rows that point at its key behind it
  // (core/set_aside.h). Rows that landed meanwhile may already point at the key for that later row, with their
  // re-read values, so where target rows refer to it through a foreign key that would delete or change them with
  // it, the row stays for that later row (core/apply.h).
  bool KeyBroughtBack = false;
  // Such a delete whose row was copied under its new key first (core/apply.h): the target holds the new key.
  bool CopiedUnderNewKey = false;
  // Such a delete whose change landed on the row the target held under the new key already: that row was updated,
  // none was inserted (core/apply.h).
  bool NewKeyRowUpdated = false;
  // A statement of the untying (UntieStepKind), not a change of the source: an update row whose old key names the
  // target row to clear (core/apply.h).
  uint8_t UntieStep = UNTIE_NONE;
  // Such a step on a key the untied row writes over (an insert's key, a key change's new key): the method judges
  // it as it judges an insert that meets its key.
  bool UntieOverwrite = false;
  // A row of an untying's try (core/untie.h): a key change the target refuses is not copied under its new key, as
  // that copy and the delete of the old key it leaves would not outlive the try's undo point.
  bool InUntie = false;
  // Such a row, a key change whose old key the source holds again, made there by a later row of the group: where a
  // foreign key refuses its move (rows refer to the old key's row), it lands as its copy under the new key alone,
  // and the old key's row is left to that later row (core/untie.h).
  bool UntieLeavesOldKey = false;
  uint32_t Result = RESULT_DONE;
  int32_t ForceCount = 0;
  uint32_t ErrorCode = 0;
  std::string ErrorText;
  bool HasErrorText = false;
  // Keys first, then data fields, in the relation's order; a sequence row has one pair (its new value). From the
  // block pool, as the row and its values are.
  std::vector<TValuePair, PoolAllocator<TValuePair>> Values;

  int16_t ValueCount() const { return static_cast<int16_t>(Values.size()); }

 private:
  std::string description_;
  bool described_ = false;
};

using TLogRowPtr = std::unique_ptr<TLogRow>;

// A row of a relation with key count + data count empty value pairs (counts below 0 count as 0).
TLogRowPtr NewLogRow(TRelation* relation, uint32_t type);
// A sequence row (type 3) with one empty value pair.
TLogRowPtr NewSequenceRow(TSequence* sequence);

// The operation letters of the change logs ('I', 'U', 'D') and of change files (also 'S', a sequence) and the row
// types they stand for, in one table that every reader and writer of a letter goes through.
struct TOperationLetter {
  char Letter;
  uint32_t Type;
};
inline constexpr TOperationLetter kOperationLetters[] = {
    {'I', ROW_INSERT}, {'U', ROW_UPDATE}, {'D', ROW_DELETE}, {'S', ROW_SEQUENCE}};
// The row type of an operation letter, or -1 when it is none of them.
constexpr int64_t RowTypeOfLetter(char letter) {
  for (const TOperationLetter& op : kOperationLetters)
    if (op.Letter == letter) return op.Type;
  return -1;
}
// The operation letter of a row type, or '\0' when it has none.
constexpr char LetterOfRowType(uint32_t type) {
  for (const TOperationLetter& op : kOperationLetters)
    if (op.Type == type) return op.Letter;
  return '\0';
}

// 'I', 'U', 'D' for 0, 1, 2; anything else raises "Unrecognized operation '%d'" ("GetRepType").
char GetRepType(uint32_t type);

// One source/target pair.
struct REPLINFO {
  REPLINFO() = default;
  ~REPLINFO();
  REPLINFO(const REPLINFO&) = delete;
  REPLINFO& operator=(const REPLINFO&) = delete;

  int32_t SchemaNo = 0;
  int32_t SourceDbNo = 0;
  int32_t TargetDbNo = 0;
  std::string SourceUser, SourcePassword, SourceRole;  // the passwords are scrambled and never logged
  std::string TargetUser, TargetPassword, TargetRole;
  std::string Name;
  int32_t CommitCount = 0;  // rows per batch; 0 or less: one batch per run
  int32_t ConflictMethod = 0;
  bool UseDefaultLogging = true;
  bool Disabled = false;
  LogSettings Log;              // the pair's own log when UseDefaultLogging is false
  TDatabase* Source = nullptr;  // borrowed from the database list
  TDatabase* Target = nullptr;
  // The reader that loaded the pair, which reads a table's data fields on its first use (AssureFields); none for
  // a pair registered while no reader loads. Borrowed: the pairs are freed before their reader (ConfigFinal).
  TConfiguration* FieldsReader = nullptr;
  std::vector<std::unique_ptr<TRelation>> Relations;  // newest first
  std::vector<std::unique_ptr<TSequence>> Sequences;  // newest first
  bool ErrorFlag = false;                             // a row of this run failed; the rest of the pair is skipped
  TStatistics Committed;                              // time of the last replication and the rows committed in this run
  TStatistics Batch;                                  // rows applied since the last commit point

  // Constructs a relation and puts it at the head of the list; the names are copied (cut at their limits), one
  // pair of surrounding double quotes is stripped from the time field name, -1 method and behaviour take the
  // pair's method and the configuration's default behaviour.
  TRelation* AddRelation(int32_t number, const std::string& schema, const std::string& name,
                         const std::string& time_field, const std::string& target_schema,
                         const std::string& target_name, char target_type, int32_t keep_stats, int32_t conflict_method,
                         int32_t fk_behavior, char separator);
  // Finds the relation and opens its key registration; "RI::IKR" when it already has keys.
  TRelation* InitKeyRegister(int32_t relation_number);
  // "RI::IKR" when InitKeyRegister was not called for the relation.
  void AddKeyPair(TRelation* relation, const std::string& source, const std::string& target);
  // Called by TConfiguration::ReadFields; the source name "*" asks for automatic pairing.
  void AddDataPair(TRelation* relation, const std::string& source, const std::string& target);
  // Loads the relation's data fields once (the reader's ReadFields, then the automatic pairs).
  void AssureFields(TRelation* relation);

  // Look-ups during a run: the first two set RunErrorFlag and raise "SchemaError" when nothing matches.
  TRelation* FindRelation(int32_t number);
  TRelation* FindRelationByName(const std::string& target_schema, const std::string& target_name);
  TSequence* FindSequence(const std::string& target_schema, const std::string& target_name);

  // Resets the open batch's counters of every relation (pair start); counts waiting for a write stay.
  void ResetRelationStats();
};

// The process-wide pair list, in configuration order. Never destroyed (pairs are freed by FreePairs).
std::vector<std::unique_ptr<REPLINFO>>& Pairs();
void FreePairs();

// Settings of the loaded configuration that registration needs (filled by the configuration reader).
extern int32_t DefaultConflictMethod;
extern int32_t DefaultFKBehavior;

// A pair as the configuration holds it: a schema (REPL$SCHEMATA) joined with one of its targets
// (REPL$SUBSCRIBEDDB), with the scripts' defaults. A side whose DefaultLogging is not 1 logs with its own levels
// and file; the target's settings win when both have their own.
struct PairSettings {
  int32_t SchemaNo = 0;
  int32_t SourceDbNo = 0;
  int32_t TargetDbNo = 0;
  std::string Name{};
  std::string SourceUser{}, SourcePassword{}, SourceRole{};  // the passwords in their scrambled form
  std::string TargetUser{}, TargetPassword{}, TargetRole{};
  int32_t CommitCount = 0;
  bool UseDefaultMethod = true;  // the configuration's conflict method rather than ConflictMethod
  int32_t ConflictMethod = 0;
  int32_t SourceDefaultLogging = 1;
  int32_t SourceFileLevel = 2;
  int32_t SourceWindowLevel = 2;
  std::string SourceLogFile{};
  int32_t TargetDefaultLogging = 1;
  int32_t TargetFileLevel = 2;
  int32_t TargetWindowLevel = 2;
  std::string TargetLogFile{};
  bool Disabled = false;
};

// A replicated table as the configuration holds it (REPL$RELATIONS).
struct RelationSettings {
  int32_t SchemaNo = 0;
  int32_t TargetDbNo = 0;
  int32_t Number = 0;            // RELATIONNO
  std::string Schema{}, Name{};  // the source table
  std::string TimeField{};
  std::string TargetSchema{}, TargetName{};
  char TargetType = 'T';
  int32_t KeepStats = 0;
  int32_t ConflictMethod = -1;  // -1: the pair's
  int32_t FKBehavior = -1;      // -1: the configuration's
  char Separator = '\t';
};

REPLINFO* RegisterPair(const PairSettings& settings);
// Returns the new relation, or nullptr when the pair does not exist (logged at level 1).
TRelation* RegisterRelation(const RelationSettings& settings);
// Returns the new sequence, or nullptr when the pair does not exist (logged at level 1).
TSequence* RegisterSequence(int32_t schema_no, int32_t target_db_no, const std::string& schema, const std::string& name,
                            const std::string& target_schema, const std::string& target_name);
REPLINFO* FindPair(int32_t schema_no, int32_t target_db_no);

// A schedule item as the configuration holds it; the scheduler interprets it.
struct TScheduleItem {
  int32_t Kind = 0;      // 0 once ... 6 monthly
  int32_t Value = 0;     // INT_VALUE
  std::string TimeText;  // "HH:MM", at most 8 characters
  std::string DateText;  // "MM/DD/YYYY"
};
// Newest first; never destroyed (freed by FreeScheduleItems).
std::vector<TScheduleItem>& ScheduleItems();
void RegisterScheduleItem(int32_t kind, int32_t value, const std::string& time_text, const std::string& date_text);
void FreeScheduleItems();

// A bounded copy: the first `limit` bytes of text.
inline std::string Bounded(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

}  // namespace repl
