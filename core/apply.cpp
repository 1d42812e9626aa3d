#include "core/apply.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/values.h"

namespace repl {

namespace {

const char kResolutionFailed[] = "Automatic conflict resolution failed. Look for errors above (if any).";
const char kNewerTimestamp[] = "Failed: Row exists with NEWER TimeStamp";
const char kNoTimestamp[] = "Failed: Row exists with a TimeStamp, the change has none";

// The conflict of a change that the time guard kept off the target's row. A target row without a time is older
// than any change (core/apply_sql.h), so a change with a time met a newer row; a change without one reaches only
// a row without a time either, and a row with one keeps it: it is not "newer" then, the change cannot be judged.
ReplConflict TimeConflict(const TLogRow& row, int32_t code) {
  const int at = row.Relation ? row.Relation->TimeFieldIndex : -1;
  const bool timed = at >= 0 && at < row.ValueCount() && row.Values[static_cast<size_t>(at)].New &&
                     !dynamic_cast<const TNullValue*>(row.Values[static_cast<size_t>(at)].New.get());
  return ReplConflict(code, timed ? kNewerTimestamp : kNoTimestamp);
}

void CheckNotTooMany(int rows) {
  if (rows > 1) RaiseError("SchemaError", "More than one (%d) rows affected. Primary key definition error", rows);
}

void LogResolving(TLogRow& row) {
  std::string text = "Warning: " + row.Describe() + " failed, trying automatic conflict resolution...";
  LogText(2, text.c_str());
}

// RowAlreadyHolds, logged: a conflict that a replay met is then no conflict.
bool Absorbed(TLogRow& row, TApplyTarget& target) {
  if (!target.RowAlreadyHolds(row)) return false;
  std::string text = "Warning: " + row.Describe() + " found its values in place already: applied before, absorbed";
  LogText(4, text.c_str());
  return true;
}

// An insert that met its key: the row under the key is updated as the method allows.
int ResolveInsert(const REPLINFO& pair, TLogRow& row, TApplyTarget& target) {
  bool by_priority = false;
  try {
    by_priority = CheckConflictPriority(pair, row);
  } catch (const ReplConflict&) {
    if (!Absorbed(row, target)) throw;
    row.Type = ROW_UPDATE;
    return 1;
  }
  int rows = target.UpdateByNewKey(row, by_priority);
  if (rows == 0) {
    if (by_priority) throw ReplException("ACR-IU", kResolutionFailed);
    if (!Absorbed(row, target)) throw TimeConflict(row, CONFLICT_INSERT_NEWER);
    rows = 1;
  }
  row.Type = ROW_UPDATE;
  return rows;
}

// The refusal of a delete that would reach rows referring to the old key (below).
void RefuseDeleteReachingReferringRows(TLogRow& row, TApplyTarget& target);

}  // namespace

// Whether a later row of the source's log names the key change's old key (TLogRow::OldKeyNamedLater), asked of the
// source once per row and only where the time method would otherwise judge the target's row under the old key as
// someone else's newer write. Such a row may be replication's own: a batch the target committed and the source
// did not acknowledge (a kill between the two commits) comes again, and the target's row under the old key then
// holds what a later row of that key wrote there (a row made under the key after the change, since deleted or
// changed in the source). The later rows of that key bring it to what the source holds, so it is no conflict of
// this change. A source that cannot tell (a change file) answers as before: not named.
bool OldKeyNamedLater(const REPLINFO& pair, TLogRow& row) {
  if (row.OldKeyNamedLater < 0 && pair.Source)
    row.OldKeyNamedLater = static_cast<int8_t>(pair.Source->LaterLogRowNamesOldKey(row));
  return row.OldKeyNamedLater == 1;
}

namespace {

// A key change landed under its new key, which the target held already: the log says the row left its old key,
// so a row the target still keeps there is what the change leaves behind (the refused update of the old key met
// the new key's unique constraint). It is removed as a delete of the old key is, and as the key move removes it
// when the new key is taken. The method had its say before: a source of lower priority never gets here. Under
// the time method (`guarded`) the old key's row is someone's write too: one newer than the change was made after
// it, and the newer write wins there as it does under the new key, so that row stays. The change itself landed,
// so it is not parked (forcing it again could not land it anywhere else); the warning tells the DBA that the
// target keeps a row the source has no more. Nothing there is the usual case. Where the source holds the old key
// again (TLogRow::OldKeyInSource: a row made there after the change, as in a replay after a kill between the
// target's and the source's commit), the target's row under it is that row and stays: removing it would remove a
// row the source holds, and a target's foreign key would refuse it for its children or cascade to them. Where the
// target's rows refer to the old key through a foreign key that deletes or changes them with it, the removal is
// refused as any delete a key change became (RefuseDeleteReachingReferringRows): the row becomes that delete, its
// change landed, and it waits for the rest of the batch and then gets the table's foreign-key behaviour.
void RemoveOldKey(const REPLINFO& pair, TLogRow& row, TApplyTarget& target, bool guarded) {
  if (row.OldKeyInSource == 1) {
    // The source holds a row under the old key again (made after this change): the target's row there is that
    // row, or will become it through the later rows of its key. It is not what this change left behind.
    std::string text = row.Describe() +
                       " landed under its new key, which the target held already: the source holds its old key "
                       "again, so the row under it stays";
    LogText(4, text.c_str());
    return;
  }
  try {
    RefuseDeleteReachingReferringRows(row, target);
  } catch (const FKViolation&) {
    // What is left of the change is the removal of its old key, which waits as the delete that a refused key
    // change becomes once its copy landed: the change's data are in the target's row under the new key already.
    // Not inside an untying's try, whose undo takes back the landing too: the row must stay the change it came as.
    if (!row.InUntie) {
      row.TurnIntoDeleteOfOldKey();
      row.CopiedUnderNewKey = true;
      row.NewKeyRowUpdated = true;
    }
    throw;
  }
  const int rows = guarded ? target.DeleteOldKeyUnlessNewer(row) : target.DeleteOldKey(row);
  if (rows > 0) {
    CheckNotTooMany(rows);
    std::string text = row.Describe() +
                       " landed under its new key, which the target held already: the row under the old key is removed";
    LogText(4, text.c_str());
    return;
  }
  if (!guarded || !target.HoldsOldKey(row)) return;
  if (OldKeyNamedLater(pair, row)) {
    std::string text = row.Describe() +
                       " landed under its new key, which the target held already: the row under the old key is "
                       "newer, and a later row of the log names that key, so it stays for that row";
    LogText(4, text.c_str());
    return;
  }
  std::string text = "Warning: " + row.Describe() +
                     " landed under its new key, which the target held already: the row under the old key has a "
                     "NEWER TimeStamp and stays";
  LogText(2, text.c_str());
}

// An update that found no row under its old key: inserted, or, when its key changed and the new key is there,
// updated under the new key.
int ResolveUpdate(const REPLINFO& pair, TLogRow& row, TApplyTarget& target) {
  bool allowed = false;
  try {
    allowed = CheckConflictPriority(pair, row);
  } catch (const ReplConflict&) {
    if (!Absorbed(row, target)) throw;
    return 1;
  }
  // Under the time method a key change that found its old key's row newer (or without a time) must not land
  // beside it where nothing in the source takes that key again: that row is someone else's write, and the target
  // would keep the source's one row twice. Only the new key's row may take the change, and without one the change
  // is parked as newer. Where the source holds the old key again, the target's row there carries that row's data
  // (re-read by an earlier row of the log), and the later rows of that key bring it: the change lands beside it.
  // So it does where a later row of the log names the old key (a replayed batch, OldKeyNamedLater): the target's
  // row there is that row's write, and the change lands its own row under the new key from its re-read values,
  // leaving the old key's row to the later rows.
  const bool newer_under_old_key =
      !allowed && row.OldKeyInSource == 0 && KeyChanged(row) && target.HoldsOldKey(row) && !OldKeyNamedLater(pair, row);
  int rows = newer_under_old_key ? 0 : target.InsertFix(row);
  if (rows != 0) {
    row.Type = ROW_INSERT;
    return rows;
  }
  if (KeyChanged(row)) {
    rows = target.UpdateByNewKey(row, allowed);
    if (rows > 0) {
      RemoveOldKey(pair, row, target, !allowed);
      return rows;  // still an update
    }
  }
  if (allowed) throw ReplException("ACR-UI", kResolutionFailed);
  if (!Absorbed(row, target)) throw TimeConflict(row, CONFLICT_UPDATE_NEWER);
  return 1;
}

// The copy under the new key that the target refused too (mostly a unique constraint besides the key, whose value
// the row's old copy still holds): the row goes on as refused, and the DBA reads which constraint stood in the
// way. The rows set aside may still be untied together (core/untie.h).
void WarnCopyRefused(TLogRow& row, const FKViolation& refusal) {
  std::string text = "Warning: " + row.Describe() +
                     " is refused by a foreign key, and its copy under the new key by the constraint " +
                     refusal.Constraint() + ": it waits for the rest of its batch";
  LogText(2, text.c_str());
}

// A key-changing update that the target's foreign key refused: where the target's foreign keys do not cascade a
// key change, the parent's update is refused while children point at its old key, and each child's move is
// refused while the new key is missing, so neither can ever go first. The row's new values are inserted under the
// new key at once, so that the children's rows find their parent there; the row then becomes the delete of its
// old key, which waits for the rest of the batch (core/set_aside.h) and lands once nothing refers to the old key
// any more. This needs a target that takes a second copy of the row for a while: a unique index besides the key
// makes the copy collide, and then the row goes on as refused, with a warning that names the constraint. True
// when the copy landed.
bool CopiedUnderNewKey(TLogRow& row, TApplyTarget& target) {
  if (row.KeysOnly || !KeyChanged(row)) return false;
  try {
    if (target.InsertFix(row) != 1) return false;
  } catch (const FKViolation& e) {
    WarnCopyRefused(row, e);
    return false;  // the copy was refused alone; the transaction goes on
  } catch (const ReplException&) {
    return false;
  }
  std::string text = row.Describe() +
                     " is refused by a foreign key: its row is copied under its new key, and its old key is removed "
                     "after the rest of the batch";
  LogText(4, text.c_str());
  row.TurnIntoDeleteOfOldKey();
  row.CopiedUnderNewKey = true;
  return true;
}

// A delete that a key change became (or a key move's removal of its old key, when the new key is taken, or the
// removal of what a key change left behind under its old key, RemoveOldKey), where the target's rows still refer
// to the old key through a foreign key that deletes or changes them with their parent: the source moved its row
// and deleted nothing, and those rows are not replication's to remove (a table the pair does not carry, a row
// only the target holds). Such a delete is refused as the foreign key would refuse it if it did not cascade, so
// the old row stays: FKViolation, which names the key and its table. A foreign key that refuses a delete itself
// needs no question.
void RefuseDeleteReachingReferringRows(TLogRow& row, TApplyTarget& target) {
  if (!(row.OldKeyOfKeyChange || row.KeysOnly || row.Type == ROW_UPDATE || row.UntieStep == UNTIE_REMOVE) ||
      !row.Relation || row.Relation->TargetType == 'P')
    return;
  for (const TReferringKey& key : target.ReferringKeys(row)) {
    if (!ChangesReferringRows(key)) continue;
    const int64_t rows = target.RowsReferringToOldKey(row, key);
    if (rows <= 0) continue;
    const std::string name = DescribeReferringKey(key);
    std::string text = row.Describe() + " would " + (key.on_delete == TDeleteRule::kCascade ? "delete " : "change ") +
                       std::to_string(rows) + (rows == 1 ? " row" : " rows") + " of " + key.table + " through " + name +
                       " (ON DELETE " + DeleteRuleText(key.on_delete) +
                       "): the source changed the key of its row and deleted nothing, so the row under the old key "
                       "stays";
    throw FKViolation(text, name);
  }
}

// A source's delete that waited behind an earlier row of its key while a later row of the batch makes the key
// again, where the rows set aside could not keep the rows that point at its key behind it (TLogRow::KeyBroughtBack,
// core/set_aside.h): rows that landed ahead of it with their re-read values may point at the key for that later
// row already (a child moved off the parent before the delete, and back onto the
// parent made again). Where the target's rows refer to the key through a foreign key that would delete or change
// them with it, the delete would take them with it, and no later row brings them back: so the row stays, and the
// later change writes the source's values over it. True when it stays.
bool KeptForLaterRowOfItsKey(TLogRow& row, TApplyTarget& target) {
  if (!row.KeyBroughtBack || row.OldKeyOfKeyChange || !row.Relation || row.Relation->TargetType == 'P') return false;
  for (const TReferringKey& key : target.ReferringKeys(row)) {
    if (!ChangesReferringRows(key)) continue;
    const int64_t rows = target.RowsReferringToOldKey(row, key);
    if (rows <= 0) continue;
    std::string text = "Warning: " + row.Describe() + " would " +
                       (key.on_delete == TDeleteRule::kCascade ? "delete " : "change ") + std::to_string(rows) +
                       (rows == 1 ? " row" : " rows") + " of " + key.table + " through " + DescribeReferringKey(key) +
                       " (ON DELETE " + DeleteRuleText(key.on_delete) +
                       "), and a later change of the batch brings the key back: the target's row stays and takes "
                       "that change";
    LogText(2, text.c_str());
    return true;
  }
  return false;
}

// A statement of the untying (TLogRow::UntieStep): the target's row under the row's old key removed, or the row's
// new values written over it in place. The method judges it as it judges the change the row stands for: a key the
// untied row writes over (UntieOverwrite) is a conflict of a source of lower priority; under the time method the
// target's row goes or changes only where its time field is not newer than the row's, and a newer one is a true
// conflict (ReplConflict), which takes the untied row out of its group. A row the target does not hold is nothing
// to clear: no row is no fault here, and nothing is resolved.
// A row moved off its values in place takes a spare value for a while: a foreign key of the target that refers to
// a column besides the key (ON UPDATE CASCADE, SET NULL) would carry that value to its rows, or empty them for
// good, so no row of a table that such a key refers to is moved; the step is refused as that key would refuse it.
void RefuseVacateReachingReferringRows(TLogRow& row, TApplyTarget& target) {
  if (!row.Relation || row.Relation->TargetType == 'P') return;
  const auto same = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  };
  for (const TReferringKey& key : target.ReferringKeys(row))
    for (const std::string& column : key.referred) {
      bool in_key = false;
      for (const std::string& k : row.Relation->KeyTargetNames) in_key = in_key || same(k, column);
      if (in_key) continue;
      const std::string name = DescribeReferringKey(key);
      throw FKViolation(
          row.Describe() + " is not moved off its values in place: " + name + " refers to its column " + column, name);
    }
}

void ApplyUntieStep(const REPLINFO& pair, TLogRow& row, TApplyTarget& target) {
  if (row.UntieStep == UNTIE_COPY) {
    // A free new key takes the copy whatever the method: nothing of anyone else's is there to be judged.
    if (target.Insert(row) == 1) return;
    // The new key is held after all: an earlier row of the group that names that key left a row there (a key
    // change off it that landed as its copy and left its old key's row to the later rows of that key, the source
    // holding the key again). The copy writes its values over that row, as an update under a held new key does
    // outside the group, judged as the key it writes over.
    const bool unguarded = CheckConflictPriority(pair, row);
    const int rows = target.Update(row, unguarded);
    CheckNotTooMany(rows);
    if (rows > 0) return;
    if (!unguarded && target.HoldsOldKey(row)) throw TimeConflict(row, CONFLICT_UPDATE_NEWER);
    throw FKViolation(row.Describe() + " finds its new key held: no copy there", "");
  }
  if (row.UntieStep == UNTIE_VACATE) RefuseVacateReachingReferringRows(row, target);
  const bool unguarded = row.UntieOverwrite ? CheckConflictPriority(pair, row) : AutoResolveAllowed(pair, row);
  int rows = 0;
  if (row.UntieStep == UNTIE_REMOVE) {
    RefuseDeleteReachingReferringRows(row, target);
    rows = unguarded ? target.DeleteOldKey(row) : target.DeleteOldKeyUnlessNewer(row);
  } else {
    rows = target.Update(row, unguarded);
  }
  CheckNotTooMany(rows);
  if (rows == 0 && !unguarded && target.HoldsOldKey(row)) throw TimeConflict(row, CONFLICT_UPDATE_NEWER);
}

// A key change with its data that waits behind an earlier delete of its old key (CopyUnderNewKeyOnly): the row
// it moves was made under that key after the delete, so the target's row there is the deleted one, or a replayed
// copy of this one, and the delete removes it in its turn. What the change owes the target is its row under the
// new key: inserted there at once, so that the rows waiting for that key (a child of the new key, whose move lets
// the delete land) can land. The change is then done as that insert. True when the copy landed; a copy that
// meets the new key held already, or is refused alone, leaves the row waiting as it came.
bool CopiedAheadOfItsOldKey(TLogRow& row, TApplyTarget& target) {
  try {
    // The row's own insert, which sets its values: no statement of this row ran before it.
    if (target.Insert(row) != 1) return false;
  } catch (const ReplException&) {
    return false;  // refused alone; the transaction goes on
  }
  std::string text = row.Describe() +
                     " waits behind an earlier delete of its old key: its row is inserted under its new key, and "
                     "the delete removes the old key's row in its turn";
  LogText(4, text.c_str());
  row.Type = ROW_INSERT;
  return true;
}

// A key change of an untying's try that a foreign key refuses (rows refer to its old key's row) while a later row of
// the group makes its old key again, the source holding that key again (TLogRow::UntieLeavesOldKey): the old key's
// row is that later row's, which writes over it in its turn, and the rows that refer to it may be its rows. The
// change lands as its copy under the new key alone, or, where the new key is held (an earlier row of the group left
// its row there), over the row there, judged as the key it writes over. True when it landed.
bool CopiedLeavingOldKey(const REPLINFO& pair, TLogRow& row, TApplyTarget& target) {
  int rows = target.InsertFix(row);
  if (rows == 0) {
    rows = target.UpdateByNewKey(row, CheckConflictPriority(pair, row));
    CheckNotTooMany(rows);
  }
  if (rows == 0) return false;
  std::string text = row.Describe() +
                     " is refused by a foreign key and lands under its new key with the rows set aside; the row under "
                     "its old key is the later row's of that key";
  LogText(4, text.c_str());
  return true;
}

}  // namespace

void RaiseKeyClash(TLogRow& row, const std::string& field, const std::string& own, const std::string& held) {
  // Quoted, so that a trailing blank shows, and bounded.
  const auto quoted = [](const std::string& text) {
    return "'" + (text.size() > 100 ? text.substr(0, 100) + "..." : text) + "'";
  };
  std::string text = "Warning: " + row.Describe() + " found another key in the target row of that key";
  LogText(2, text.c_str());
  throw ReplConflict(CONFLICT_KEY_NOT_HELD, "Failed: Key field " + field + " " + quoted(own) + " is " + quoted(held) +
                                                " in the target row of that key: the target takes them for one key");
}

void AcceptRowsAffected(TLogRow& row, int rows) {
  if (rows <= 0) {
    LogResolving(row);
    std::string text = "Warning: " + row.Describe() + " could not find row. Dunno why.";
    LogText(2, text.c_str());
    return;
  }
  CheckNotTooMany(rows);
}

void ApplyRow(const REPLINFO& pair, TLogRow& row, TApplyTarget& target) {
  if (row.UntieStep != UNTIE_NONE) {
    ApplyUntieStep(pair, row, target);
    return;
  }
  if (row.CopyUnderNewKeyOnly) {
    row.CopyUnderNewKeyOnly = false;
    if (CopiedAheadOfItsOldKey(row, target)) return;
    throw FKViolation(row.Describe() + " waits behind an earlier delete of its old key", "");
  }
  if (TakeKeyMove(row)) {
    ApplyKeyMove(
        row, [&] { return target.MoveKey(row); },
        [&] {
          RefuseDeleteReachingReferringRows(row, target);
          return target.DeleteOldKey(row);
        });
    return;
  }
  int rows = 0;
  switch (row.Type) {
    case ROW_INSERT:
      rows = target.Insert(row);
      if (rows <= 0) {
        LogResolving(row);
        rows = ResolveInsert(pair, row, target);
      }
      break;
    case ROW_UPDATE:
      try {
        rows = target.Update(row, AutoResolveAllowed(pair, row));
      } catch (const FKViolation&) {
        if (!row.InUntie) CopiedUnderNewKey(row, target);
        if (row.UntieLeavesOldKey && CopiedLeavingOldKey(pair, row, target)) return;
        throw;  // the row waits: as it came, or as the delete of its old key
      }
      if (rows <= 0) {
        LogResolving(row);
        rows = ResolveUpdate(pair, row, target);
      }
      break;
    case ROW_DELETE:
      if (KeptForLaterRowOfItsKey(row, target)) return;
      RefuseDeleteReachingReferringRows(row, target);
      AcceptRowsAffected(row, target.Delete(row));
      return;
    default:
      return;
  }
  CheckNotTooMany(rows);
}

void TSqlTargetRows::ApplyChangeRow(REPLINFO&, TLogRow& row) {
  throw ReplAutoException("BUGCHECK", row.Describe() + " has no statement to be applied through");
}

const std::vector<TReferringKey>* ReferringKeysOfTarget(TSqlTargetRows& target, TLogRow& row) {
  if (!row.Relation || row.Relation->TargetType == 'P') return nullptr;
  TApplyTarget* statements = target.ApplyTargetFor(row);
  if (!statements) return nullptr;
  try {
    const std::vector<TReferringKey>& keys = statements->ReferringKeys(row);
    statements->EndRow();
    return &keys;
  } catch (...) {
    statements->EndRow();
    throw;
  }
}

void EatTargetRow(REPLINFO& pair, TLogRow& row, TSqlTargetRows& target) {
  row.Result = RESULT_DONE;
  switch (row.Type) {
    case ROW_INSERT:
    case ROW_UPDATE:
    case ROW_DELETE:
      if (TApplyTarget* statements = target.ApplyTargetFor(row)) {
        try {
          ApplyRow(pair, row, *statements);
        } catch (...) {
          statements->EndRow();
          throw;
        }
        statements->EndRow();
      } else {
        target.ApplyChangeRow(pair, row);
      }
      return;
    case ROW_SEQUENCE:
      target.ApplySequenceRow(row);
      return;
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      if (target.CommitTargetRows()) return;
      row.Type = ROW_ROLLBACK;
      target.RollBackTargetRows();
      return;
    case ROW_ROLLBACK:
      target.RollBackTargetRows();
      return;
    default:
      return;
  }
}

}  // namespace repl
