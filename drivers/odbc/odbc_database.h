// The ODBC database: any ODBC data source as a replication target (kind 2). It connects by data source name
// (the registration's connection string) through the driver manager, learns the driver's capabilities, turns
// autocommit off where the driver has transactions, commits and rolls back at the commit-point rows, hands
// insert, update and delete rows to one statement per relation (DML, or a procedure call for target type 'P'),
// and lists a table's columns and key from the catalog. It is never a source: Replicate, Ack and DeleteLogRows
// refuse.
//
// Threads: the replication thread only. Failures: see TDatabase (core/database.h); a failed connect is logged,
// mailed and answered 1, the password is never logged.
#pragma once

#include <cstdint>
#include <string>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/database.h"
#include "core/text_buffer.h"
#include "drivers/odbc/odbc_call.h"

namespace repl {

class TODBCStatement;

class TODBCDatabase : public TODBCConnection, public TDatabase, private TSqlTargetRows {
 public:
  TODBCDatabase();
  ~TODBCDatabase() override;

  int Connect(const std::string& user, const std::string& role, const std::string& password) override;
  void Disconnect(bool force) override;
  bool Connected() override;
  TNameList GetCols(const std::string& schema, const std::string& name, char kind) override;
  TNameList GetKey(const std::string& schema, const std::string& name) override;
  void DeleteLogRows() override;
  void Replicate(REPLINFO& pair) override;
  void EatThis(REPLINFO& pair, TLogRow& row) override;
  void Ack(REPLINFO& pair, TLogRow& row) override;
  // Through the relation's DML statement (ReferringKeysOfTarget, core/apply.h).
  const std::vector<TReferringKey>* TargetReferringKeys(TLogRow& row) override;
  // A savepoint in the open transaction (core/database.h); none where the driver has no transactions.
  bool SetUndoPoint() override;
  void UndoToPoint() override;
  void ReleaseUndoPoint() override;

  void InternalDisconnect();
  bool CommitTransaction();
  void RollbackTransaction();
  void ClearStatements();

  // The SQL texts of a relation, with the driver's identifier quoting (embedded quote characters doubled) and
  // the schema only where the driver accepts it in that kind of statement.
  std::string QuoteName(const std::string& name) const;
  void MakeInsert(const TRelation& relation, TTextBuffer& text) const;
  void MakeForceUpdate(const TRelation& relation, TTextBuffer& text) const;
  void MakeUpdate(const TRelation& relation, TTextBuffer& text) const;
  // With `guarded`, " AND " the time field "<=?" after the key.
  void MakeDelete(const TRelation& relation, TTextBuffer& text, bool guarded = false) const;
  // "SELECT COUNT(*) FROM " target " WHERE " the key fields "=?", and with guarded " AND " the time field "<=?":
  // the rows an update or delete by key (and guard) would reach, whether or not its values change them.
  void MakeCount(const TRelation& relation, bool guarded, TTextBuffer& text) const;
  // "SELECT COUNT(*) ... WHERE" every key and data field "=?", or "IS NULL" where null[i] (key fields first).
  // Where the engine's text comparison ignores case (TextComparesLoosely), a varying text field where text[i]
  // is compared by its bytes.
  void MakeSameValuesCount(const TRelation& relation, const std::vector<bool>& null, const std::vector<bool>& text,
                           TTextBuffer& text_out) const;
  // "SELECT " the key fields " FROM " target " WHERE " the key fields "=?": the key the target's row found by a
  // key holds.
  void MakeKeySelect(const TRelation& relation, TTextBuffer& text) const;
  // The update of the key columns alone (core/key_move.h): new keys, old keys, new keys again.
  void MakeKeyMove(const TRelation& relation, TTextBuffer& text) const;
  void MakeProcedure(const TRelation& relation, TTextBuffer& text) const;
  // How the texts write names, parameters and the target (core/apply_sql.h).
  TSqlDialect Dialect() const;

  // What Connect learned of the driver.
  bool ProceduresSupported = false;
  uint32_t SchemaUsage = 0;
  uint16_t CursorCommitBehavior = SQL_CB_PRESERVE;
  uint16_t CursorRollbackBehavior = SQL_CB_PRESERVE;
  char QuoteChar[3] = {};
  // The catalog's decimal digits of a TIME column say nothing: MariaDB's driver reports 0 for a TIME(4).
  bool TimeDigitsUnknown = false;
  // The engine's default collation compares text without regard to case and trailing blanks (MariaDB's and
  // MySQL's): "=" does not tell 'source' from 'SOURCE' or 'source '.
  bool TextComparesLoosely = false;
  // SQLForeignKeys by a referred table lists only the foreign keys that refer to its primary key (MariaDB's and
  // MySQL's drivers): one that refers to a unique key besides it is missed, so the referring keys are read from
  // the server's INFORMATION_SCHEMA instead.
  bool ReferringKeysFromCatalog = false;
  // The driver rolls a failed statement back alone through a savepoint it sets before each statement, but its
  // SQLForeignKeys ends with a query of its own outside it (PostgreSQL's driver): the next statement then runs
  // without one, and its failure rolls back the whole transaction, every row the batch applied before it, while the
  // run goes on. So a statement that cannot fail runs first after that call (TODBCDMLStatement::ReferringKeys).
  bool ForeignKeysLeaveNoSavepoint = false;
  // The driver writes a timestamp structure with milliseconds whatever the fraction (the SQLite driver's): a
  // timestamp goes as its text there, with every digit it has.
  bool TimestampsAsText = false;

 private:
  // The target's answers to EatTargetRow (core/apply.h): change rows through the relation's DML statement or
  // its procedure call, sequence rows ignored with a warning (ODBC has none), the connection's commit and rollback.
  TApplyTarget* ApplyTargetFor(TLogRow& row) override;
  void ApplyChangeRow(REPLINFO& pair, TLogRow& row) override;
  // The relation's DML or procedure statement, made at its first row.
  TODBCStatement& RowStatement(TLogRow& row);
  void ApplySequenceRow(TLogRow& row) override;
  bool CommitTargetRows() override;
  void RollBackTargetRows() override;
  void QualifiedTarget(const TRelation& relation, uint32_t usage_bit, TTextBuffer& text) const;
};

// The creator of kind 2: loads the driver manager on first use; throws the integer 2 when it cannot be loaded.
TDatabase* CreateODBCDatabase();

}  // namespace repl
