// The DML statement of an ODBC target table: the insert, the guarded and the unguarded update, the delete (also
// guarded, for an old key), the key move and the row counts by key of one relation, prepared on first use.
// TODBCDMLStatement applies inserts, updates and deletes through the automatic conflict resolution shared with the
// other targets (core/apply.h).
#pragma once

#include <memory>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/model.h"
#include "drivers/odbc/odbc_call.h"
#include "drivers/odbc/odbc_statement.h"

namespace repl {

class TODBCDMLStatement : public TODBCStatement, private TApplyTarget {
 public:
  explicit TODBCDMLStatement(TODBCDatabase& database);
  ~TODBCDMLStatement() override;

  int Execute() override;
  void clear() override;
  // Describes the relation at its first row and answers the statements for ApplyRow.
  TApplyTarget* ApplyTargetFor(TODBCDatabase& database, TLogRow& row) override;

 private:
  // The layout of the relation's descriptions over its target's key and data fields (core/apply_sql.h).
  static TSqlSlots TargetSlots(const TRelation& relation) {
    return TSqlSlots(static_cast<int>(relation.KeyTargetNames.size()),
                     static_cast<int>(relation.DataTargetNames.size()));
  }
  void PrepareInsert(TRelation& relation);
  void PrepareUpdate(TRelation& relation);
  void PrepareForceUpdate(TRelation& relation);
  // The update by key that a row takes: unguarded when forced, else guarded as the method asks; prepared.
  TODBCParameterizedStmt& PrepareUpdateBy(bool forced, TRelation& relation);
  void PrepareDelete(TRelation& relation);
  // The delete by the old key (descriptions k+d..) guarded by the time field's description ("<=?").
  void PrepareGuardedDelete(TRelation& relation);
  // Binds the time field's description as parameter `number` (the guard "<=?" of the timestamp method).
  void BindTimeField(TODBCStmt& stmt, int number, const TRelation& relation, const char* tag);
  // The update of the key columns alone (core/key_move.h) over the new keys (0..k-1) and the old keys (k+d..).
  void PrepareKeyMove(TRelation& relation);
  // The new key values (descriptions 0..k-1) into the WHERE part (k+d..2k+d-1), values and indicators.
  void CopyKeyIntoWhere(TRelation& relation);
  // How an update that answered 0 rows is counted again (Affected): not at all (no update), by the old key in
  // its WHERE part (the forced update), or by that key and the time guard (the guarded one).
  enum class TRecount { kNone, kByKey, kGuarded };
  static TRecount UpdateRecount(bool forced) { return forced ? TRecount::kByKey : TRecount::kGuarded; }
  // The rows a statement affected. Some drivers (MariaDB's by default) count only the rows an update changed,
  // so an update that found its row with the values it already holds answers 0: for an update the rows its
  // WHERE part reaches are counted instead (`recount`), which is what the other drivers answer.
  SQLLEN Affected(TODBCParameterizedStmt& stmt, TRecount recount = TRecount::kNone);
  // Executes an insert, or a key-changing update; a duplicate of the row's new key counts as "no row affected", so
  // that the conflict resolution takes it up. A duplicate in another unique index (the row's key is not there) is a constraint
  // violation like a foreign key's: FKViolation, and the relation's FK behaviour decides.
  SQLLEN ExecuteOntoKey(TODBCParameterizedStmt& stmt, TLogRow& row, const char* tag,
                        TRecount recount = TRecount::kNone);
  // The number of target rows whose key equals descriptions first..first+k-1 (and, guarded, whose time field is
  // not newer than the row's).
  SQLLEN CountRows(TODBCParameterizedStmt& probe, int first, bool guarded);
  // The target's row found by the key in descriptions first..first+k-1 must hold that key byte for byte: where
  // the engine's comparison takes another key for it (a case-insensitive or PAD SPACE collation: 'bob' for
  // 'Bob', 'k' for 'k '), that row is another source row's, and the change is parked as the conflict
  // CONFLICT_KEY_NOT_HELD, which names the field and both values. Text key fields alone are compared (a CHAR
  // without its trailing blanks, which the engines pad and trim as they please); no row found passes.
  void RefuseKeyClash(TLogRow& row, int first);

  // The statements of the shared apply routine (core/apply.h). The fixes run on the values the row's own
  // statement set; the update by the new key copies the key into the WHERE part first.
  int Insert(TLogRow& row) override;
  int Update(TLogRow& row, bool forced) override;
  int Delete(TLogRow& row) override;
  int InsertFix(TLogRow& row) override;
  int UpdateByNewKey(TLogRow& row, bool forced) override;
  int MoveKey(TLogRow& row) override;
  int DeleteOldKey(TLogRow& row) override;
  int DeleteOldKeyUnlessNewer(TLogRow& row) override;
  bool HoldsOldKey(TLogRow& row) override;
  // True when the target's row under the row's new key already holds exactly the new values in descriptions
  // 0..k+d-1: a replay of a change that arrived before. A long value is not compared (false).
  bool RowAlreadyHolds(TLogRow& row) override;
  // From SQLForeignKeys by the target table (DELETE_RULE for what a delete does), or from the server's catalog
  // where the driver lists too few (TODBCDatabase::ReferringKeysFromCatalog), read once for the statement's
  // relation; a key's columns are paired with the referred ones by their place in the key.
  const std::vector<TReferringKey>& ReferringKeys(TLogRow& row) override;
  int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) override;

  // The two readers of ReferringKeys, each appending to referring_.
  void ReadReferringKeysOfDriver(const TRelation& relation);
  // INFORMATION_SCHEMA's REFERENTIAL_CONSTRAINTS and KEY_COLUMN_USAGE (MariaDB's and MySQL's), the table and its
  // database bound as values.
  void ReadReferringKeysOfCatalog(const TRelation& relation);

  TODBCParameterizedStmt insert_, update_, force_update_, delete_, move_key_, guarded_delete_;
  TODBCParameterizedStmt count_new_key_, count_old_key_, count_guarded_;
  TRelation* relation_ = nullptr;  // of the row being applied
  TLogRow* row_ = nullptr;
  SQLINTEGER counted_ = 0;
  SQLLEN counted_indicator_ = 0;
  std::vector<TReferringKey> referring_;
  bool referring_read_ = false;
  // The count of each referring key's rows (ReferringRowsText), by the key's place in referring_.
  std::vector<std::unique_ptr<TODBCParameterizedStmt>> referring_counts_;
};

}  // namespace repl
