// The Firebird database driver (kind 3, "Firebird"), source and target.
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
// Failures: every client call is checked; a failure throws through ThrowFBStatus with the call-site tag
// (FKViolation for a foreign-key violation). Commit failures are reported by a false result, rollback and detach
// failures only logged. Threads: only the replication worker uses a database object.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fb_statement.h"
#include "drivers/fib/fib_database.h"

namespace repl {

// The per-table statements of one database (all on the database's chain, which deletes them).
struct TFBTableStatements {
  TFBSelectStatement* select = nullptr;
  TFBInsertStatement* insert = nullptr;
  TFBStatement* remove = nullptr;
  TFBUpdateStatement* update = nullptr;        // time-guarded
  TFBUpdateStatement* force_update = nullptr;  // unguarded
  TFBProcedureStatement* procedure = nullptr;
  TFBStatement* shared = nullptr;  // owner of the shared descriptor and buffer
  std::string select_text, insert_text, remove_text, update_text, procedure_text;
};

class TFBDatabase : public TFIBDatabase, public TFBConnection {
 public:
  TFBDatabase();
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
  void DeleteLogRows() override;

  void StartTransaction() override;
  bool CommitTransaction(bool retaining) override;
  void RollbackTransaction() override;
  void PrepareAndExecuteLogSelect(REPLINFO& pair) override;
  bool FetchLogRow(REPLINFO& pair, TLogRowPtr& row) override;
  void MoveLogRow(const TLogRow& row) override;
  // Moves a fetched row that cannot be applied (its key text cannot be split) to the manual log with the message
  // and deletes it from the log in the open transaction; the pair goes on with the next row.
  void ParkLogRow(REPLINFO& pair, TLogRow& row, const std::string& message);
  int ExecuteSelect(TLogRow& row) override;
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
  TParametrizedStatement* GetSequenceStatement(TSequence& sequence) override;

  TFBProcedureStatement* PrepareProcedure(TRelation& relation, char letter);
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

  bool InTransaction() const { return tr_ != 0; }

 private:
  TFBTableStatements& Table(TRelation& relation) { return tables_[&relation]; }
  // Allocates, prepares (into out, may be null) and describes the statement's parameters into its input
  // descriptor; a failed prepare or describe frees the new handle and passes the error on.
  void PrepareStatement(TFBStatement& statement, const std::string& text, XSQLDA* out, const char* tag_a,
                        const char* tag_p, const char* tag_d, bool log_plan);
  // The shared-descriptor part of the insert and the updates.
  void TakeShared(TFBStatement& statement, TRelation& relation, int count);
  void LogPlan(int level, isc_stmt_handle* handle);
  void FreeHandle(isc_stmt_handle& handle);
  // Runs one of the catalogue look-ups (one text parameter, one text column).
  TNameList ReadNames(isc_stmt_handle& handle, XSQLDA* in, XSQLDA* out, const std::string& name, const char* tag_e,
                      const char* tag_f, const char* tag_fs, const char* heading);
  void PrepareNameQuery(isc_stmt_handle& handle, XSQLDA*& in, XSQLDA*& out, const char* sql, const char* tag_a,
                        const char* tag_p);

  ISC_STATUS_ARRAY status_ = {};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  isc_stmt_handle log_stmt_ = 0, del_log_stmt_ = 0, move_log_stmt_ = 0, pk_stmt_ = 0, unique_stmt_ = 0, cols_stmt_ = 0;
  char cols_kind_ = 0;                              // the kind ColsStmt was prepared for
  size_t move_key_width_ = 0, move_msg_width_ = 0;  // described widths of the manual log's key and message columns
  XSQLDA* log_in_ = nullptr;
  XSQLDA* log_out_ = nullptr;
  XSQLDA* del_log_ = nullptr;
  XSQLDA* move_log_ = nullptr;
  XSQLDA* key_in_ = nullptr;
  XSQLDA* key_out_ = nullptr;
  XSQLDA* cols_in_ = nullptr;
  XSQLDA* cols_out_ = nullptr;
  int16_t zero_ind_[4] = {};
  TFBSequenceStatement* sequence_ = nullptr;
  std::map<TRelation*, TFBTableStatements> tables_;
};

// The creator of kind 3: binds the Firebird client first (its failure, the integer 3, passes on).
TDatabase* CreateFBDatabase();

}  // namespace repl
