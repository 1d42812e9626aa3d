// Applying one insert, update or delete row on an SQL target, with the automatic conflict resolution that every
// target shares (Firebird, InterBase, Oracle, ODBC).
//
// ApplyRow runs the statement the row asks for; when that statement affects no row it resolves the conflict as the
// relation's method allows, over the few statements each target has (TApplyTarget):
//   - insert: the method decides first (CheckConflictPriority: a source of lower priority is parked with
//     "Target database priority is too low"); then the row under its key is updated, unguarded when the method
//     allows it, else guarded by the time field. Nothing updated: "ACR-IU" when unguarded, else "Row exists with
//     NEWER TimeStamp" (code 4). Done: the row counts as an update.
//   - update: the method decides first, so that a source of lower priority inserts nothing; then the row is
//     inserted. Done: the row counts as an insert. When the insert meets an existing key and the update changes its
//     key, the old key is gone and the new one is there (a replay of this very update after the target committed
//     and the source did not, or a key changed and changed back): the row under the new key is updated as the method
//     allows, and the row stays an update; a row the target still holds under the old key (its update met the new
//     key's unique constraint) is then deleted, as the source's row left that key, unless the source holds that
//     key again (TLogRow::OldKeyInSource 1: the target's row there is the source's later row); under the timestamp method (an
//     unforced row) only where its time field is not newer than the row's, else it stays, with a level-2 warning
//     (the change itself landed: nothing is parked or counted as a conflict). Where target rows refer to the old
//     key through a foreign key that would delete or change them with it, that removal is refused as the delete
//     a key change became is (below): the row becomes that delete (TLogRow::NewKeyRowUpdated) and leaves as an
//     FKViolation, its change landed under the new key. A key change whose guarded update
//     met its old key's row newer than the change (or without a time), while the source holds no row under the
//     old key (TLogRow::OldKeyInSource), inserts nothing beside that row: only a row under the new key may take
//     it. Nothing done: "ACR-UI" when unguarded, else "Row exists with NEWER
//     TimeStamp" (code 1). Where a later row of the source's log names the old key (TLogRow::OldKeyNamedLater,
//     asked of the source only then), that newer row is replication's own later write (a batch the target
//     committed and the source did not, replayed): the change lands its row under the new key from its re-read
//     values as above, and the old key's row stays for the later rows, without the level-2 warning.
//     A key-changing update with its data that a foreign key refuses (a parent whose children point at its old
//     key, where the target's foreign key does not cascade a key change) is inserted under its new key and
//     becomes the delete of its old key, but within an untying's try (TLogRow::InUntie), whose undo point that
//     copy would not outlive; the FKViolation leaves all the same, so that the delete waits for the
//     rest of the batch (core/set_aside.h). A copy the target refuses (a unique index besides the key, whose
//     value the row's old copy holds) leaves the row as it came, with a level-2 warning that names the constraint
//     (the rows set aside may be untied then, core/untie.h). A row marked CopyUnderNewKeyOnly (a key change that
//     waits behind an earlier delete of its old key, core/set_aside.h) is only inserted under its new key:
//     landed, it counts as that insert; else it leaves as refused, as it came.
//   - delete: no row is "could not find row. Dunno why." (level 2), and the row counts as done. A delete that a
//     key change became (TLogRow::OldKeyOfKeyChange: a copy under the new key, or a key move, whose old key is
//     to go) is no delete of the source: where rows of the target still refer to the old key through a foreign
//     key that would delete or change them with it (ON DELETE CASCADE, SET NULL, SET DEFAULT), the delete is
//     refused as such a foreign key would refuse it, FKViolation naming that key and its table, so that it
//     waits for the rest of the batch and then gets the table's foreign-key behaviour: the old row stays.
//     A delete of the source's own that waited behind an earlier row of its key and is tried while a later row of
//     the batch makes that key again lands after rows of the batch that came later. The rows set aside keep the
//     later rows that point at its key behind it (core/set_aside.h), so it lands as the source's delete, and the
//     target's foreign keys take the rows that point at the key then, the target's own among them. Where they
//     could not tell which rows point at it (TLogRow::KeyBroughtBack), rows that came later may point at the key
//     for that later row already, with their re-read values: where target rows refer to it through such a foreign
//     key, the delete is not run, the target's row stays and the later row writes the source's values over it (a
//     level-2 warning; the row counts as done).
// A statement of the untying of rows set aside (TLogRow::UntieStep, core/untie.h) is no change: it removes the
// target's row under the row's old key (refused as the delete of a key change's old key is, where rows would go
// or change with it), or writes the row's new values over that row in place (refused, FKViolation naming the
// key, where a foreign key of the target refers to a column of the table besides its key: the row's spare value
// would reach the rows of that key), or inserts the row under its new key; a key held there after all (an earlier
// row of the group left its row there for the later rows of that key) takes the row's values in place. A row the
// target lacks is nothing to clear. The method judges it as the change it stands for would be judged: a key the
// untied row writes over is a conflict of a source of lower priority, and under the time method a target row
// newer than the row is a true conflict (ReplConflict). A key change of an untying's try whose old key a later row
// of the group makes again (TLogRow::UntieLeavesOldKey) and whose move a foreign key refuses lands as its copy
// under the new key alone (over the row there, where the key is held, judged as that key): the old key's row is
// the later row's.
// The time guard (core/apply_sql.h) compares the target's row's time field with the change's, by the field's
// target name. A target row without a time (NULL) is older than any change: the change lands there. A change
// without a time cannot be judged: it lands on a target row without a time either (neither is newer), and where
// the target's row has one, the row keeps it and the change is parked with "Failed: Row exists with a TimeStamp,
// the change has none" (code 4 for an insert, 1 for an update), never as a NEWER one; forcing it lands it.
// Before a change is parked (priority too low, or a newer time field), the target is asked whether its row already
// holds every value being applied (RowAlreadyHolds): then the change arrived before, the replay is absorbed with a
// level-4 warning and the row counts as done. An update whose current source row is gone moves the key alone
// (core/key_move.h). More than one row affected raises "SchemaError".
//
// The order of the checks is the same on every target. Rows of other types are left to the caller.
//
// A count below 0 is one the target could not tell (ODBC's SQLRowCount may answer -1). For the row's own statement
// it is taken as no row, so that the resolution finds out; the insert of an update fix and the update of an
// insert fix count it as done, the update under the new key as nothing done.
//
// Failures: exceptions of the target's statements pass through; conflicts leave as ReplConflict, failed
// resolutions as ReplException. Threads: the replication worker only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/model.h"
#include "core/referring_keys.h"

namespace repl {

// The statements of one target for the row being applied; each answers the rows it affected. The row's values are
// set by each operation as it needs them; the fixes run after the row's own statement on the values it set.
class TApplyTarget {
 public:
  // The row's new values inserted; a duplicate of the row's own key answers 0. Where the statement meets another
  // unique constraint (a value that a later row of the batch frees) the Firebird family's targets, and the ODBC
  // ones for an insert and a key change, raise FKViolation naming that constraint, so that the row waits as a row
  // a foreign key refuses (core/set_aside.h) and is parked under that name if nothing frees the value.
  virtual int Insert(TLogRow& row) = 0;
  // The row's new values where the target row has the row's old key: unguarded when `forced`, else only where the
  // target row's time field is not newer than the row's.
  virtual int Update(TLogRow& row, bool forced) = 0;
  // Deletes the row under its old key.
  virtual int Delete(TLogRow& row) = 0;
  // The update fix of an update row: its new values inserted; a duplicate of the row's own key answers 0.
  virtual int InsertFix(TLogRow& row) = 0;
  // The update fix of an insert row, or of an update row whose key changed: the row's new values where the target
  // row has the row's new key, unguarded when `forced`, else time-guarded. The row's type tells which fix it is.
  virtual int UpdateByNewKey(TLogRow& row, bool forced) = 0;
  // The key move of a key-only update (core/key_move.h) and the delete of its old key.
  virtual int MoveKey(TLogRow& row) = 0;
  virtual int DeleteOldKey(TLogRow& row) = 0;
  // The time-guarded delete of the old key: the row under the row's old key only where the target row's time
  // field is not newer than the row's new one (a time field equal to it is not newer; a NULL one is older than
  // any change), as the time-guarded update compares them.
  virtual int DeleteOldKeyUnlessNewer(TLogRow& row) = 0;
  // True when the target holds a row under the row's old key.
  virtual bool HoldsOldKey(TLogRow& row) = 0;
  // True when the target's row under the row's new key holds exactly the row's new values; false where the
  // target cannot tell (a blob or long value, a procedure).
  virtual bool RowAlreadyHolds(TLogRow& row) = 0;
  // The foreign keys of the target that refer to the row's table (core/referring_keys.h), from the target's
  // catalog, read on first use and kept with the table's statements; none for a procedure target.
  virtual const std::vector<TReferringKey>& ReferringKeys(TLogRow& row) = 0;
  // The rows of the key's table that refer to the target's row under the row's old key.
  virtual int64_t RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) = 0;
  // Called once ApplyRow is done with a row, also when it threw: what the row's values held may go.
  virtual void EndRow() {}

 protected:
  ~TApplyTarget() = default;
};

// Applies one insert, update or delete row through the target's statements (see the file comment). The row's type
// changes with a fix that inserted or updated, and with a key move that removed the old key's row.
void ApplyRow(const REPLINFO& pair, TLogRow& row, TApplyTarget& target);

// Whether a later row of the source's log names the key change's old key (TLogRow::OldKeyNamedLater), asked of the
// source once per row: the target's row under the old key that is newer than the change may then be replication's
// own later write (a replayed batch), left for those later rows.
bool OldKeyNamedLater(const REPLINFO& pair, TLogRow& row);

// The rows of one SQL target as its database's EatThis takes them (core/database.h). What the targets differ in is
// answered by these hooks; the order and the turn of a failed commit into a rollback are EatTargetRow's.
class TSqlTargetRows {
 public:
  // The statements an insert, update or delete row is applied through by ApplyRow, made ready for the row (made
  // for its relation on first use); nullptr where the target applies the row itself (a procedure call).
  virtual TApplyTarget* ApplyTargetFor(TLogRow& row) = 0;
  // A change row for which ApplyTargetFor answered nullptr. Raises "BUGCHECK" unless the target has such rows.
  virtual void ApplyChangeRow(REPLINFO& pair, TLogRow& row);
  // A sequence row: the target's sequence brought to the row's value (or the row ignored where it has none).
  virtual void ApplySequenceRow(TLogRow& row) = 0;
  // Commits the target's transaction, never retaining; false when the commit failed (the target logged it).
  virtual bool CommitTargetRows() = 0;
  virtual void RollBackTargetRows() = 0;

 protected:
  ~TSqlTargetRows() = default;
};

// The foreign keys that refer to the row's table, through the statements of the target's ApplyTargetFor (ended
// with their EndRow): what a target's TDatabase::TargetReferringKeys answers. nullptr for a procedure or a target
// that applies the row itself.
const std::vector<TReferringKey>* ReferringKeysOfTarget(TSqlTargetRows& target, TLogRow& row);

// Sets the row's Result to done (RESULT_DONE), then: a change row to ApplyRow over the target's ApplyTargetFor
// (ending with its EndRow), or to ApplyChangeRow where there is none; a sequence row to ApplySequenceRow; a
// commit-point or final-commit row commits, and a commit that failed turns the row into a rollback row (type 6)
// and rolls back; a rollback row rolls back. Rows of other types are left alone. The hooks' exceptions pass
// through.
void EatTargetRow(REPLINFO& pair, TLogRow& row, TSqlTargetRows& target);

// The statement a target keeps in slot `slot` of the row's relation, made by `make` (a new statement on the
// database's chain, which owns it) on first use. Raises (`tag`) "Change row without a relation".
template <class TKind, class TMake>
TKind& RelationStatement(TLogRow& row, int slot, const char* tag, TMake make) {
  TRelation* relation = row.Relation;
  if (!relation) throw ReplException(tag, "Change row without a relation");
  auto* statement = dynamic_cast<TKind*>(relation->TargetStatements[slot]);
  if (!statement) {
    statement = make(*relation);
    relation->TargetStatements[slot] = statement;
  }
  return *statement;
}

// A target whose comparison takes another key for the row's (a case-insensitive or PAD SPACE collation: 'bob'
// for 'Bob', 'k' for 'k ') found that key's row where it would write the row: that row is another source row's.
// Warns at level 2 and raises the conflict CONFLICT_KEY_NOT_HELD, which names the key field and both values.
[[noreturn]] void RaiseKeyClash(TLogRow& row, const std::string& field, const std::string& own,
                                const std::string& held);

// The end of a row whose statement has no fix (a delete, a generator's value): no row affected (or a count below
// 0) is logged as the failure with "could not find row. Dunno why." and counts as done; more than one raises
// "SchemaError".
void AcceptRowsAffected(TLogRow& row, int rows);

}  // namespace repl
