// The DML statement of an Oracle target table: the insert, the guarded and the unguarded update, the delete and the
// key move of one relation, prepared on first use, through which the shared apply routine (core/apply.h) applies
// and resolves every insert, update and delete row. Temporary LOBs are freed after every row.
#pragma once

#include <string>
#include <vector>

#include "core/apply.h"
#include "core/model.h"
#include "core/oci_binding.h"
#include "drivers/oracle/ora_statement.h"

namespace repl {

class TOraDMLStatement : public TOraStatement, private TApplyTarget {
 public:
  explicit TOraDMLStatement(TOraDatabase& database);
  ~TOraDMLStatement() override;

  void clear() override;
  // Describes the relation at its first row, refuses keys Oracle cannot hold, and answers the statements for
  // ApplyRow; the row's temporary LOBs go at its end (EndRow).
  TApplyTarget* ApplyTargetFor(TLogRow& row) override;

  void SetUpSQLDA(TRelation& relation);
  // The texts of the relation's statements (core/apply_sql.h); the guarded ones end in "<=:REPL$TSF".
  static std::string MakeInsert(const TRelation& relation);
  static std::string MakeUpdate(const TRelation& relation, bool guarded = false);
  static std::string MakeDelete(const TRelation& relation, bool guarded = false);

 private:
  OCIStmt* PrepareInsert(TRelation& relation);
  OCIStmt* PrepareUpdate(TRelation& relation);
  OCIStmt* PrepareForceUpdate(TRelation& relation);
  OCIStmt* PrepareDelete(TRelation& relation);
  // The update of the key columns alone (core/key_move.h) over the new keys (0..k-1) and the old keys (k+d..).
  OCIStmt* PrepareKeyMove(TRelation& relation);
  // The delete by the old key (k+d..) guarded by the time field's new value ("<=:REPL$TSF").
  OCIStmt* PrepareGuardedDelete(TRelation& relation);
  OCIStmt* Prepare(const std::string& text, const char* alloc_tag, const char* prepare_tag);
  // Executes once; the rows affected, with ORA-00001 of an insert onto a key the target holds counted as 0 rows
  // (any other ORA-00001 throws FKViolation, see OnDuplicateKey).
  ub4 Run(OCIStmt* statement, bool is_insert, const char* execute_tag, const char* count_tag);
  // After ORA-00001: returns when the statement writes the row's new key (`onto_key`) and the target holds it
  // (the resolution takes it from there); otherwise another unique constraint refused the row, and it throws
  // FKViolation naming the constraint.
  void OnDuplicateKey(bool onto_key);
  // The target's rows whose key equals the k entries from `first` (tags: allocate, prepare, define, execute).
  sb4 CountByKey(const TRelation& relation, int first, const char* const tags[4]);
  static const char* const kNewKeyTags[4];
  static const char* const kOldKeyTags[4];
  void CopyKeysToOldKeys(TRelation& relation);
  // Sets the row's values (its new values unless it is a delete; its old key at `old_from` when that is not
  // below 0), executes the row's own statement once and answers the rows affected.
  int RunRow(OCIStmt* statement, TLogRow& row, int old_from);
  void FreeHandles();

  // The statements of the shared apply routine (core/apply.h). The fixes run on the values the row's own
  // statement set; the update by the new key copies the key entries into the old-key entries first.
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
  // 0..k+d-1: a replay of a change that arrived before. A LOB is not compared (false).
  bool RowAlreadyHolds(TLogRow& row) override;
  // From ALL_CONSTRAINTS and ALL_CONS_COLUMNS: each foreign key (type R) whose referred constraint is on the
  // target table, its columns paired with the referred ones by POSITION, and its DELETE_RULE; read once for the
  // statement's relation.
  const std::vector<TReferringKey>& ReferringKeys(TLogRow& row) override;
  int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) override;
  // The count of a text whose parameters are the k entries from `first` (tags: allocate, prepare, define, execute).
  sb4 CountOf(const std::string& text, int k, int first, const char* const tags[4]);
  void EndRow() override;

  std::vector<TReferringKey> referring_;
  bool referring_read_ = false;
  OCIStmt* insert_ = nullptr;
  OCIStmt* update_ = nullptr;
  OCIStmt* force_update_ = nullptr;
  OCIStmt* delete_ = nullptr;
  OCIStmt* move_key_ = nullptr;
  OCIStmt* guarded_delete_ = nullptr;
  const TRelation* relation_ = nullptr;  // the relation of the row being applied
};

}  // namespace repl
