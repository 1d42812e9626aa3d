// The database layer that the Firebird and InterBase drivers share.
//
// TFIBDatabase is the abstract base of TFBDatabase (drivers/fib/fib_engine.h), the one database driver of both
// engines: with FirebirdPolicy() it is the Firebird database, with InterBasePolicy() the InterBase one. One object stands for one registered database and serves both roles:
//   - as a source (through TSQLDatabase::Replicate/Ack) the engine reads its log table; this layer turns the
//     stored key texts into key values (Filling, SplitKeyString) and remembers which rows to delete
//     (DeleteLogRow, LastSeqNo, DeletePending);
//   - as a target EatThis applies one change row through the engine's prepared table statements, with the
//     automatic conflict resolution every SQL target shares (ApplyRow, core/apply.h) over the engine's statements
//     and fixes; it sets generators and ends the target transaction for commit and rollback rows itself.
// Everything that differs between the engines (attaching, transactions, log SQL, statement preparation, the
// conflict fixes, metadata, generators) is a virtual operation of the engine class.
//
// Identifiers: every name that reaches SQL text goes through QuoteName. In SQL dialect 3 a name is enclosed in
// double quotes with embedded quotes doubled; dialects 1 and 2 have no quoting, so a name that is not a plain
// identifier is refused there ("TFIBDB::QuoteName") instead of being pasted into the text.
//
// Failures: EatThis catches nothing. Client errors arrive as the binding's exceptions (FKViolation for a
// foreign-key violation, ReplAutoException with the call-site tag otherwise); conflicts the resolution cannot
// absorb are ReplConflict (codes 1, 2 and 4), failed resolutions ReplException "ACR-IU"/"ACR-UI", a statement
// that hit several rows "SchemaError". Disconnect logs and never throws for a database that is not connected.
//
// Threads: only the replication worker uses a database object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/database.h"
#include "core/model.h"
#include "core/statement.h"
#include "drivers/fib/fib_statement.h"

namespace repl {

// ERROR_CODE of a log row moved to the manual log because its key text cannot be split into its key values.
constexpr uint32_t kAmbiguousKeyCode = 9;
// ERROR_CODE of a log row moved to the manual log because its key text is NULL (a key value was NULL when the
// capture trigger joined them) or a key value cannot be read as its column's type.
constexpr uint32_t kUnreadableKeyCode = 10;

// Room of one key buffer: a 16-bit length and the bytes of the longest key column the log select accepts.
constexpr size_t kKeyBufferSize = 16390;
constexpr size_t kMaxKeyText = 16387;
// Longest name QuoteName accepts.
constexpr size_t kMaxQuotedName = 100;

// A fetched key column: the VARCHAR area as the client writes it.
struct TKeyBuffer {
  uint16_t length = 0;
  char bytes[kKeyBufferSize - 2] = {};
};
static_assert(sizeof(TKeyBuffer) == kKeyBufferSize, "VARCHAR area of a key column");

class TFIBApplyTarget;

class TFIBDatabase : public TSQLDatabase, private TSqlTargetRows {
 public:
  TFIBDatabase();
  // Logs "TFIBDatabase is about destruction" and "TFIBDatabase destruction finished" (level 7). Does not detach:
  // disconnecting is the caller's business (the engine's destructor rolls back and detaches what is left).
  ~TFIBDatabase() override;

  // "Use2PC" is accepted and ignored; every other name goes to TDatabase::SetParam.
  void SetParam(const std::string& name, const std::string& value) override;
  // The last use (or force) detaches through InternalDisconnect and hangs the dial-up entry up (with
  // KeepConnection only one use of the entry is counted down); otherwise one use is counted down. Without an
  // attachment it logs "Disconnect error: not connected" at level 1.
  void Disconnect(bool force) override;
  void EatThis(REPLINFO& pair, TLogRow& row) override;
  // Through the table's apply target (ReferringKeysOfTarget, core/apply.h).
  const std::vector<TReferringKey>* TargetReferringKeys(TLogRow& row) override;
  // Marks the row for the next DeleteLogRows: the marks since the previous delete form the range
  // FirstSeqNo..LastSeqNo, from the lowest to the highest (the first mark after a delete or a log select opens
  // it). Rows mostly arrive in sequence order; one that a foreign key held back is marked after later ones.
  void DeleteLogRow(const TLogRow& row) override;

  // Clears every statement on the chain (their handles died with the attachment) and forgets the database-level
  // handles without freeing them.
  virtual void ResetStatements();

  // The name as it may stand in SQL text of this database's dialect (see the file comment).
  std::string QuoteName(const std::string& name) const;
  // Raises "Nullable field %s must not be nullable. Source database is corrupted" ("TFIBDB::PaELS-NullCheck")
  // when the SQL type carries the nullable bit.
  static void CheckNotNull(int type, const char* column);
  // Fills the key values of a fetched log row from the two key buffers (inserts only new keys, deletes only old).
  void Filling(TLogRow& row);
  // Splits one stored key text into the old (old = true) or new key values of the row: the table's separator
  // ends every key value but the last, which takes the rest (see AmbiguousKeyMessage for texts with surplus
  // separators). An OCTETS key column gives raw values.
  void SplitKeyString(TLogRow& row, const TKeyBuffer& key, bool old);
  // A composite key whose text holds more separators than its key fields less one splits only where exactly one
  // choice of separators gives every key value a text its column can have (a single-byte CHAR has its length; a
  // number or date holds no separator). Returns the message for the manual log when a key text of the row last
  // filled cannot be split so, else "". A single key field takes the whole text and is never ambiguous.
  std::string AmbiguousKeyMessage(const TLogRow& row) const;
  // The message for the manual log when a key text the row needs was NULL in the log (old_null, new_null: the
  // fetched indicators) or a key value of the row last filled cannot be read as the source column's type; else "".
  // A value is read as its type by binding it to the table's source select. `rereads`: the row is re-read by its
  // new key next (ExecuteSelect), so its new key values are bound for that re-read here, once, and key_bound_row_
  // says so; its old key values are tried only where their text differs from the new key's (a key change; the
  // source is asked about the old key then too). Otherwise every key value the row holds is tried, as nothing at
  // the source binds them.
  std::string UnreadableKeyMessage(TLogRow& row, bool old_null, bool new_null, bool rereads);
  // Throws, failing the pair, when a key text the row needs holds fewer key values than the table has key fields:
  // the capture trigger joins every key field it was made with, so the configuration has changed since.
  void RefuseKeyOfOtherConfiguration(const TLogRow& row, bool old_null, bool new_null) const;

  // The DML texts of a relation (names quoted for this database); the guarded ones end in the time field "<=?".
  std::string MakeDelete(const TRelation& relation, bool guarded = false) const;
  std::string MakeProcedure(const TRelation& relation) const;
  // `wide`: the columns (catalogue names) that the engine cannot describe whole in the connection's character set
  // (WideTextColumns); they are selected, or take their parameter, as a text blob in that set. Null: none.
  std::string MakeSelect(const TRelation& relation, const TNameList* wide = nullptr) const;
  std::string MakeInsert(const TRelation& relation, const TNameList* wide = nullptr) const;
  std::string MakeUpdate(const TRelation& relation, bool guarded = false, const TNameList* wide = nullptr) const;
  // The update of the key columns alone (core/key_move.h): new keys, old keys, new keys again.
  std::string MakeKeyMove(const TRelation& relation) const;
  // How the texts write names, parameters and the target (core/apply_sql.h); with the relation and `wide`,
  // parameter n of an insert or an update (n below the key and data count: the n-th of the relation's key and
  // data target names) of a wide column is a text blob.
  TSqlDialect SqlDialect(const TRelation* relation = nullptr, const TNameList* wide = nullptr) const;
  // The connection's character set as it stands in SQL text ("" for NONE, none given, or a name that is not a
  // plain identifier).
  std::string ConnectionCharacterSet() const;

  // ---- engine operations ----
  virtual void InternalDisconnect() = 0;
  virtual bool Attached() const = 0;
  virtual TFIBSelectStatement* PrepareSelect(TRelation& relation) = 0;
  virtual TParametrizedStatement* PrepareDelete(TRelation& relation) = 0;
  virtual TParametrizedStatement* PrepareInsert(TRelation& relation) = 0;
  virtual int ExecuteInsertFix(TLogRow& row) = 0;
  virtual TParametrizedStatement* PrepareUpdate(TRelation& relation) = 0;
  virtual int ExecuteUpdateFix(TLogRow& row) = 0;
  virtual TParametrizedStatement* PrepareForceUpdate(TRelation& relation) = 0;
  virtual int ExecuteForceUpdateFix(TLogRow& row) = 0;
  // Runs the key move of MakeKeyMove for the row's old and new key values; answers the rows changed.
  virtual int ExecuteKeyMove(TLogRow& row) = 0;
  // True when the target's row under the row's new key already holds exactly the row's new values: a replay of
  // a change that arrived before (the target committed, the source did not). False where it cannot tell.
  virtual bool RowAlreadyHolds(TLogRow& row) = 0;
  // Deletes the row under the row's old key values; answers the rows deleted.
  int ExecuteDeleteOfOldKey(TLogRow& row);
  // The same, only where the target row's time field is not newer than the row's new one ("<=?"); a procedure
  // target runs its delete call, which decides itself. Answers the rows deleted.
  virtual int ExecuteGuardedDeleteOfOldKey(TLogRow& row) = 0;
  // True when the target holds a row under the row's old key values (false for a procedure target).
  virtual bool HoldsOldKey(TLogRow& row) = 0;
  // True when the target holds a row under the row's new key values (false for a procedure target).
  virtual bool HoldsNewKey(TLogRow& row) = 0;
  // The foreign keys that refer to the relation's target table (core/referring_keys.h), read from the catalogue
  // once per table and connection; none for a procedure target.
  virtual const std::vector<TReferringKey>& ReferringKeys(TRelation& relation) = 0;
  // The rows of the key's table that refer to the target's row under the row's old key values.
  virtual int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) = 0;
  // The constraint of the unique violation that the last insert or update answered as "no row", with its
  // message; "" when there was none since the last call. Clears it.
  virtual std::string TakeUniqueViolation(std::string* message) = 0;
  // Before the row's new values are written over the target's row under its new key (or, `old_key`, before a
  // plain update or delete reaches the row under its old key): where that row holds another key that the
  // column's collation takes for it (UNICODE_CI: 'bob' for 'Bob'), RaiseKeyClash (core/apply.h). Text key fields
  // alone are compared, by their bytes (a CHAR without its trailing blanks).
  virtual void RefuseKeyClash(TLogRow& row, bool old_key) = 0;
  // Whether a text key column of the relation's target table ignores case or accents, so that a plain update or
  // delete by the key may reach another source key's row (read once per table).
  virtual bool KeyComparesLoosely(TRelation& relation) = 0;
  // Sets the row's values into a table, procedure or generator statement and executes it; answers the rows
  // affected. Updates and deletes take their old key values at k + d (a delete at 0, but at k + d when the target
  // is a procedure); every row but a delete takes its new values from 0, a missing value as NULL.
  int ExecuteWithRowValues(TParametrizedStatement& statement, TLogRow& row);
  virtual TParametrizedStatement* GetSequenceStatement(TSequence& sequence) = 0;

  // On-disk structure version of the attachment (Firebird: major x 10 + minor).
  int32_t ODSVersion = 0;
  bool DeletePending = false;
  uint64_t FirstSeqNo = 0;
  uint64_t LastSeqNo = 0;

 protected:
  // The fetch area of one log row.
  int16_t reptype_ind_ = 0, sep_ind_ = 0, force_ind_ = 0;
  char separator_ = '\t';
  int32_t bound_replno_ = 0;
  int32_t bound_subdbno_ = 0;
  int32_t relation_no_ = 0;
  int32_t force_count_ = 0;
  int16_t oldkey_ind_ = 0, newkey_ind_ = 0;
  TKeyBuffer new_key_;
  TKeyBuffer old_key_;
  char op_letter_ = 0;
  // Set by SplitKeyString when a key text of the row last filled cannot be split without guessing.
  bool old_key_ambiguous_ = false, new_key_ambiguous_ = false;
  int64_t seqno_ = 0;
  // The row whose new key values UnreadableKeyMessage bound into its table's select, until ExecuteSelect uses
  // them; cleared at every fetch.
  const TLogRow* key_bound_row_ = nullptr;

 private:
  // The target's answers to EatTargetRow (core/apply.h): change rows through ApplyRow over the engine's table
  // statements and fixes (procedure targets too), sequence rows through the generator statement, the engine's own
  // commit and rollback.
  TApplyTarget* ApplyTargetFor(TLogRow& row) override;
  void ApplySequenceRow(TLogRow& row) override;
  bool CommitTargetRows() override;
  void RollBackTargetRows() override;

  std::unique_ptr<TFIBApplyTarget> apply_target_;  // made at the first change row
};

// Appends one row key text as the capture trigger writes it: each value's bytes (raw and string values exactly as
// stored, every other kind in its text form) followed by the separator, the last separator dropped. Used by
// the manual-log writers; the result is at most `limit` bytes (longer keys are cut).
std::string JoinKeyText(const TLogRow& row, bool old, char separator, size_t limit);

}  // namespace repl
