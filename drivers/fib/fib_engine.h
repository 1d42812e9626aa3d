// The Firebird-family database driver, source and target: kind 3 ("Firebird") over Firebird's policy and kind 0
// ("Interbase") over InterBase's.
//
// As a source it attaches, runs one snapshot transaction (concurrency, wait), reads the pair's rows of REPL$LOG
// in sequence order, turns each into a change row with its key values, re-reads the current field values of
// changed rows (ExecuteSelect), reads generator values, deletes acknowledged log rows with one statement per
// commit row (DeleteLogRows) and copies rows that ended in a conflict into REPL$MANUAL_LOG (MoveLogRow). A log
// row whose composite key text holds more separators than the key has fields less one is never guessed at:
// FetchLogRow parks it in the manual log (ERROR_CODE kAmbiguousKeyCode) and deletes it from the log in the same
// transaction, and the pair goes on with the next row.
// As a target it prepares, once per table and attachment, the INSERT, DELETE, time-guarded and unguarded UPDATE
// and procedure-call statements, runs the conflict fixes that EatThis asks for and sets generators.
//
// Table statements live in a map of this database keyed by the relation (a relation of a pair serves its source
// and its target database, each with its own dialect and attachment). The insert, both updates and the
// procedure call of one table share one input descriptor and parameter buffer (TFBStatement::SetUpInSQLDA): the
// conflict fixes rely on it. Only the type, scale, sub-type and length of entries are ever copied between
// descriptor entries (never the data pointers), except that the guarded update's last parameter reads the time
// field's own area.
//
// The capture objects (REPL$LOG, REPL$MANUAL_LOG, REPL$GENERATOR and the per-table triggers) are the editor's;
// their layout is fixed by tests/support/capture_fixture.h until the editor builds them.
//
// Connection: Connect(user, role, scrambled password) reuses a live attachment with the same user and role
// (counting a use) and dials the database's dial-up entry first when it has one. A failed connection is logged,
// mailed (Services().MailError) and answered with 1; it never throws. The password is unscrambled only into the
// parameter block and never logged.
//
// Engine: the database is the engine layer over the policy it was made with (fib_policy.h): its client table,
// tags, descriptor layouts (ChooseSQLDA picks each table's), log tables and on-disk structure rules. The default
// is Firebird's.
//
// Failures: every client call is checked; a failure throws through the policy's ThrowFBStatus with the call-site tag
// (FKViolation for a foreign-key violation). Commit failures are reported by a false result, rollback and detach
// failures only logged. Threads: only the replication worker uses a database object.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_engine_statement.h"
#include "drivers/fib/fib_database.h"

namespace repl {

// The per-table statements of one database (all on the database's chain, which deletes them).
struct TFBTableStatements {
  TFBSelectStatement* select = nullptr;
  TFBInsertStatement* insert = nullptr;
  TFBDeleteStatement* remove = nullptr;
  TFBUpdateStatement* update = nullptr;        // time-guarded
  TFBUpdateStatement* force_update = nullptr;  // unguarded
  TFBProcedureStatement* procedure = nullptr;
  TFBStatement* move_key = nullptr;  // the key columns alone (core/key_move.h)
  TFBStatement* guarded_remove = nullptr;  // the delete by the old key, time-guarded
  TFBStatement* shared = nullptr;    // owner of the shared descriptor and buffer
  std::string select_text, insert_text, remove_text, update_text, force_update_text, procedure_text, move_key_text,
      guarded_remove_text;
  // The text columns of the source table (Name) and of the target table (TargetName) that the engine cannot
  // describe whole in the connection's character set (TFBDatabase::WideTextColumns), read once an attachment.
  TNameList wide_source, wide_target;
  bool wide_source_read = false, wide_target_read = false;
  // The foreign keys that refer to the target table (TFBDatabase::ReferringKeys), read once.
  std::vector<TReferringKey> referring;
  bool referring_read = false;
  // Whether a text key column of the target table compares loosely (TFBDatabase::LooseTextColumns), read once.
  bool loose_key = false, loose_key_read = false;
};

class TFBDatabase : public TFIBDatabase, public TFBConnection {
 public:
  TFBDatabase() : TFBDatabase(FirebirdPolicy()) {}
  explicit TFBDatabase(const TFIBPolicy& policy);
  // Rolls back and detaches what is still attached (the run normally disconnected it already).
  ~TFBDatabase() override;

  int Connect(const std::string& user, const std::string& role, const std::string& password) override;
  bool Connected() override;
  // Column names of a table (computed columns left out) or the input parameters of a procedure ('P'); the
  // names come head first, that is in the reverse of their position. Connects with the administrator's
  // credentials when not attached ("TFBD::GC": "Unable to connect to template DB for retrieving field names").
  TNameList GetCols(const std::string& schema, const std::string& name, char kind) override;
  // The primary-key columns, else the columns of every unique constraint; head first as GetCols.
  TNameList GetKey(const std::string& schema, const std::string& name) override;
  // The text columns of a table whose characters take more than 32,765 bytes in the connection's character set
  // (a WIN1252 VARCHAR(32765) over UTF8: 32,765 x 4 bytes): the engine describes their values in that set and
  // never wider than 32,765 bytes, so a longer value cannot pass as a text there. Empty without a connection
  // set (or NONE); columns of NONE and OCTETS keep their bytes and never count. The first call of an attachment
  // reads those of every table; they are read again by the next attachment.
  TNameList WideTextColumns(const std::string& table);
  // The text columns of a table whose collation ignores case or accents (UNICODE_CI, UNICODE_CI_AI ...): there
  // two keys that differ in their bytes may be one key.
  TNameList LooseTextColumns(const std::string& table);
  bool KeyComparesLoosely(TRelation& relation) override;
  void DeleteLogRows() override;

  void StartTransaction() override;
  bool CommitTransaction(bool retaining) override;
  void RollbackTransaction() override;
  void PrepareAndExecuteLogSelect(REPLINFO& pair) override;
  bool FetchLogRow(REPLINFO& pair, TLogRowPtr& row) override;
  void MoveLogRow(const TLogRow& row) override;
  // Moves a fetched row that cannot be applied (its key text cannot be read or split) to the manual log with the
  // code and message, deletes it from the log in the open transaction, logs, mails and counts it as a conflict;
  // the pair goes on with the next row.
  void ParkLogRow(REPLINFO& pair, TLogRow& row, uint32_t code, const std::string& message);
  int ExecuteSelect(TLogRow& row) override;
  // One statement on the source's log (log_tables.later_key) in the open transaction, by the old key's text as
  // the capture trigger wrote it (joined as for the manual log): it walks the pair's rows after this one.
  int LaterLogRowNamesOldKey(const TLogRow& row) override;
  TValuePtr GetNewSequenceValue(TSequence& sequence) override;

  void InternalDisconnect() override;
  bool Attached() const override { return db_ != 0; }
  void ResetStatements() override;
  TFIBSelectStatement* PrepareSelect(TRelation& relation) override;
  TParametrizedStatement* PrepareDelete(TRelation& relation) override;
  TParametrizedStatement* PrepareInsert(TRelation& relation) override;
  int ExecuteInsertFix(TLogRow& row) override;
  TParametrizedStatement* PrepareUpdate(TRelation& relation) override;
  int ExecuteUpdateFix(TLogRow& row) override;
  TParametrizedStatement* PrepareForceUpdate(TRelation& relation) override;
  int ExecuteForceUpdateFix(TLogRow& row) override;
  int ExecuteKeyMove(TLogRow& row) override;
  int ExecuteGuardedDeleteOfOldKey(TLogRow& row) override;
  bool HoldsOldKey(TLogRow& row) override;
  bool HoldsNewKey(TLogRow& row) override;
  std::string TakeUniqueViolation(std::string* message) override {
    return TFBConnection::TakeUniqueViolation(message);
  }
  void RefuseKeyClash(TLogRow& row, bool old_key) override;
  bool RowAlreadyHolds(TLogRow& row) override;
  // From RDB$REF_CONSTRAINTS, RDB$RELATION_CONSTRAINTS and RDB$INDEX_SEGMENTS: each foreign key whose unique
  // constraint is on the target table, its columns paired with the referred ones by position, and its delete rule.
  const std::vector<TReferringKey>& ReferringKeys(TRelation& relation) override;
  int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) override;
  TParametrizedStatement* GetSequenceStatement(TSequence& sequence) override;
  // A savepoint in the open transaction (core/database.h).
  bool SetUndoPoint() override;
  void UndoToPoint() override;
  void ReleaseUndoPoint() override;

  TFBProcedureStatement* PrepareProcedure(TRelation& relation, char letter);
  // True when the target holds a row under the row's new (or old) key values.
  bool HoldsKey(TLogRow& row, bool new_key);
  // The count that `text` (a SELECT COUNT whose parameters are the target's key) gives for the row's new or
  // old key; 0 for a NULL answer.
  int64_t CountByKey(TLogRow& row, bool new_key, const std::string& text, TEngineTag tag);
  int BindAndExecuteUpdate(TFBStatement& statement, TLogRow& row);
  int64_t GetRecordsAffected(isc_stmt_handle* handle, int item) {
    return TFBConnection::GetRecordsAffected(handle, item);
  }
  // The plan of a prepared statement, or "".
  std::string GetPlan(isc_stmt_handle* handle);

  // TFBConnection
  isc_db_handle* DBHandle() override { return &db_; }
  isc_tr_handle* TRHandle() override { return &tr_; }
  ISC_STATUS* StatusVector() override { return status_; }
  uint16_t SQLDialect() const override { return static_cast<uint16_t>(Dialect); }
  TStatementChain* StatementChain() override { return &Statements; }
  // "set generator <quoted target name> to <value>" in the open transaction; the value must be an integer.
  ISC_STATUS SetSequence(TSequence* sequence, const char* value) override;
  // Version 2 (68-byte names) where the policy has that layout, the on-disk structure is newer than 10 and a name
  // of the relation (source or target, table or field) does not fit the 31 characters of version 1; else
  // version 1. The database-level descriptors are always version 1.
  XSQLDA* ChooseSQLDA(const TRelation& relation, int count) override;

  bool InTransaction() const { return tr_ != 0; }

 private:
  // What tells one table statement from another (fib_engine_plan.h).
  struct TTablePlan;
  // The three tags of a preparation: allocate, prepare, describe.
  struct TPrepareTags {
    TEngineTag allocate, prepare, describe;
  };

  TFBTableStatements& Table(TRelation& relation) { return tables_[&relation]; }
  // The relation's wide text columns of its source (target false) or target table as read for this database
  // (null before they were read).
  const TNameList* Wide(const TRelation& relation, bool target) const;
  // Reads them once an attachment for the relation (`which`: 'S' the source table, 'T' the target table).
  void ReadWide(TRelation& relation, char which);
  // The wide text columns of every table of the attachment, into wide_columns_ (one catalogue query).
  void ReadWideTextColumns();
  // What the attachment's catalogue said goes with it: the next attachment reads it again.
  void ForgetCatalogue();
  // The one preparation of the table statements: finds or makes the relation's statement of the plan, and when it
  // has no handle yet lays out its descriptors, prepares and describes it and binds its buffers.
  TFBStatement& PrepareTableStatement(TRelation& relation, const TTablePlan& plan);
  // Allocates a handle into `fresh` (empty), prepares the text (results described into out, may be null) and
  // describes the parameters into in (may be null); checks that the descriptors hold what was described. A
  // failure throws, and the caller's owner drops the new handle.
  void PrepareHandle(TStatementHandle& fresh, const char* text, XSQLDA* out, XSQLDA* in, const TPrepareTags& tags);
  // Describes a prepared statement's parameters into in (DescribeParametersFromInfo, else the client's describe
  // call; the policy's describe_call takes that call alone).
  void DescribeParameters(TStatementHandle& prepared, XSQLDA* in, TEngineTag tag);
  void LogPlan(int level, isc_stmt_handle* handle);
  // Runs a statement once in the open transaction: through isc_dsql_exec_immed2 where the client has it, else
  // prepared on a handle of its own that is dropped afterwards.
  ISC_STATUS ExecuteOnce(const char* sql, XSQLDA* in, XSQLDA* out, TEngineTag tag);
  // The log statements' leading parameters: the pair's schema, the source's own number where the log holds
  // every publisher's rows, the target; returns how many were bound.
  int BindLogKeys(XSQLVAR* v);
  // Runs one of the catalogue look-ups (one text parameter, one text column).
  // in holds one text parameter per value, out one text column.
  TNameList ReadNames(TStatementHandle& handle, XSQLDA* in, XSQLDA* out, const std::vector<std::string>& values,
                      TEngineTag tag_e, TEngineTag tag_f, TEngineTag tag_fs, const char* heading);
  // Drops the handles of the statements on the chain, oldest first, on the live attachment.
  void DropTableStatements();
  void PrepareNameQuery(TStatementHandle& handle, TSQLDAPtr& in, TSQLDAPtr& out, const char* sql, TEngineTag tag_a,
                        TEngineTag tag_p);

  ISC_STATUS_ARRAY status_ = {};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  // The database-level statements: forgotten when the attachment dies, dropped at a disconnect.
  TStatementHandle log_stmt_{Policy()}, del_log_stmt_{Policy()}, move_log_stmt_{Policy()}, pk_stmt_{Policy()},
      unique_stmt_{Policy()}, cols_stmt_{Policy()};
  char cols_kind_ = 0;                              // the kind ColsStmt was prepared for
  size_t move_key_width_ = 0, move_msg_width_ = 0;  // described widths of the manual log's key and message columns
  TSQLDAPtr log_in_, log_out_, del_log_, move_log_, key_in_, key_out_, cols_in_, cols_out_;
  int16_t zero_ind_[5] = {};
  int32_t bound_pubdbno_ = 0;
  char table_separator_ = '\t';  // the fetched row's table separator, where the policy joins it in
  int16_t table_sep_ind_ = -1;
  TFBSequenceStatement* sequence_ = nullptr;
  std::map<TRelation*, TFBTableStatements> tables_;
  // The wide text columns of the attachment's tables by table name (WideTextColumns), once they were read.
  std::map<std::string, TNameList> wide_columns_;
  bool wide_columns_read_ = false;
};

// The creator of kind 3: binds the Firebird client first (its failure, the integer 3, passes on).
TDatabase* CreateFBDatabase();

}  // namespace repl
