#include "core/set_aside.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/untie.h"
#include "core/values.h"

namespace repl {

namespace {

// One key value of an identity (KeyIdentity).
void AddToIdentity(std::string& key, const TValuePtr& value) {
  if (!value) {
    key += "|-";
    return;
  }
  std::string bytes;
  if (const auto* s = dynamic_cast<const TStringValue*>(value.get()))
    bytes.assign(s->Data(), static_cast<size_t>(s->Length()));
  else
    bytes = value->Text();
  key += "|" + std::to_string(bytes.size()) + ":" + bytes;
}

}  // namespace

std::string KeyIdentity(const TLogRow& row, bool use_new) {
  std::string key = std::to_string(reinterpret_cast<uintptr_t>(row.Relation));
  const int k = row.Relation ? std::max<int>(row.Relation->KeyCount, 0) : 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i)
    AddToIdentity(key, use_new ? row.Values[i].New : row.Values[i].Old);
  return key;
}

namespace {

// A delete the source made (not one that a key change became), of a table.
bool SourceDelete(const TLogRow& row) {
  return row.Type == ROW_DELETE && !row.OldKeyOfKeyChange && row.Relation && row.Relation->TargetType == 'T';
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The index of a name among `names`, or -1.
int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (SameName(names[i], name)) return static_cast<int>(i);
  return -1;
}

// Whether the foreign key's table is the relation's target: the catalog may qualify it with its schema.
bool KeyTableIs(const TReferringKey& key, const TRelation& relation) {
  const size_t dot = key.table.rfind('.');
  return SameName(dot == std::string::npos ? key.table : key.table.substr(dot + 1), relation.TargetName);
}

// A key-changing update with its data, into a table: the rows a copy ahead may take (CopyAhead).
bool MayCopyAhead(const TLogRow& row) {
  return row.Type == ROW_UPDATE && !row.KeysOnly && row.Relation && row.Relation->TargetType == 'T' && KeyChanged(row);
}

}  // namespace

std::vector<std::string> KeysNamed(const TLogRow& row) {
  switch (row.Type) {
    case ROW_INSERT:
      return {KeyIdentity(row, true)};
    case ROW_DELETE:
      return {KeyIdentity(row, false)};
    default:
      if (KeyChanged(row)) return {KeyIdentity(row, false), KeyIdentity(row, true)};
      return {KeyIdentity(row, false)};
  }
}

void TRowsSetAside::Pass(TLogRowPtr row) {
  if (pair_.ErrorFlag || !row->Relation || row->Type > ROW_DELETE) {
    ProcessRow(pair_, std::move(row));
    return;
  }
  if (row->Type == ROW_DELETE && !held_.empty()) SettleHeld(KeyIdentity(*row, false), *row);
  // The identities are strings of each key's bytes: they are made only while rows are kept, or for a key change,
  // which may come back as the delete of its old key with its new key values gone. Any other row the target
  // refuses comes back with its key values, and its identities are made then.
  std::vector<std::string> keys;
  if (!rows_.empty() || (row->Type == ROW_UPDATE && KeyChanged(*row))) keys = KeysNamed(*row);
  if (!rows_.empty()) NoteDeletedParents(*row, keys);
  for (const TKept& kept : rows_) {
    for (const std::string& key : keys) {
      if (std::find(kept.keys.begin(), kept.keys.end(), key) == kept.keys.end()) continue;
      std::string text = row->Describe() + " waits behind an earlier change of its key that a foreign key refused";
      LogText(4, text.c_str());
      if (SourceDelete(*row)) ParentKeys(*row);
      rows_.push_back({std::move(row), std::move(keys)});
      if (MayCopyAhead(*rows_.back().row)) {
        std::set<std::string> blocked, deleted;
        for (auto it = rows_.begin(); std::next(it) != rows_.end(); ++it) NoteKeys(*it, blocked, deleted);
        if (CopyAhead(rows_.back(), blocked, deleted)) rows_.pop_back();
      }
      return;
    }
  }
  const bool data_update = row->Type == ROW_UPDATE && !row->KeysOnly;
  TLogRowPtr refused = Apply(std::move(row));
  if (!refused) return;
  std::string text = "Warning: " + refused->Describe() +
                     " is refused by a foreign key for now: it is tried again after the rest of its batch";
  LogText(2, text.c_str());
  if (keys.empty()) keys = KeysNamed(*refused);
  if (SourceDelete(*refused)) ParentKeys(*refused);
  rows_.push_back({std::move(refused), std::move(keys)});
  rows_.back().refused_at = landed_;
  NoteCopy(rows_.back(), data_update);
}

TLogRowPtr TRowsSetAside::Apply(TLogRowPtr row) {
  // Only a change that names one key may be held: a key change's conflict is about its old key's row too.
  const bool may_hold = row->Relation && (row->Type == ROW_INSERT || (row->Type == ROW_UPDATE && !KeyChanged(*row)));
  bool held = false;
  TLogRowPtr refused = may_hold ? ProcessRowUnlessRefusedOrTimeHeld(pair_, std::move(row), held)
                                : ProcessRowUnlessRefused(pair_, std::move(row));
  if (held) {
    std::string text = refused->Describe() + " meets a target row it may not change (" + refused->ErrorText +
                       "): it is parked at the end of its batch unless a later delete of the batch removes that row";
    LogText(4, text.c_str());
    std::string key = KeyIdentity(*refused, true);
    held_.push_back({std::move(refused), std::move(key)});
    return nullptr;
  }
  if (!refused) ++landed_;
  return refused;
}

void TRowsSetAside::SettleHeld(const std::string& key, TLogRow& by) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->key != key) {
      ++it;
      continue;
    }
    TLogRowPtr row = std::move(it->row);
    it = held_.erase(it);
    std::string text = "Warning: " + row->Describe() + " met a target row it may not change, and the later " +
                       by.Describe() + " removes that row: no conflict";
    LogText(2, text.c_str());
    AcknowledgeUnapplied(pair_, std::move(row));
  }
}

void TRowsSetAside::ParkHeld() {
  std::vector<THeld> held = std::move(held_);
  held_.clear();
  for (THeld& h : held) {
    if (pair_.ErrorFlag) return;  // the batch is rolled back: nothing held is acknowledged
    ParkHeldConflict(pair_, std::move(h.row));
  }
}

void TRowsSetAside::NoteCopy(TKept& kept, bool data_update) {
  // An update that comes back as a delete left its copy under the new key (ApplyRow): what waits is the removal
  // of the old key alone, and the rows of the new key need not wait behind it. It waits for the end of the batch,
  // so that the rows that move the children to the new key go first: a target whose foreign key cascades deletes
  // and not key changes would otherwise take the children with it.
  if (!data_update || kept.row->Type != ROW_DELETE) return;
  kept.keys = KeysNamed(*kept.row);
  kept.after_batch = true;
  // The copy landed, and the delete has not been tried yet.
  ++landed_;
  kept.refused_at = kNotTried;
}

void TRowsSetAside::NoteKeys(const TKept& kept, std::set<std::string>& blocked, std::set<std::string>& deleted) {
  blocked.insert(kept.keys.begin(), kept.keys.end());
  if (kept.row && kept.row->Type == ROW_DELETE) deleted.insert(kept.keys.front());
}

bool TRowsSetAside::CopyAhead(TKept& kept, const std::set<std::string>& blocked, const std::set<std::string>& deleted) {
  TLogRow& row = *kept.row;
  if (pair_.ErrorFlag || !MayCopyAhead(row) || kept.copy_refused_at == landed_) return false;
  if (deleted.count(KeyIdentity(row, false)) == 0 || blocked.count(KeyIdentity(row, true)) > 0) return false;
  row.CopyUnderNewKeyOnly = true;
  kept.row = Apply(std::move(kept.row));
  if (!kept.row) return true;  // done as its insert, or the pair stopped
  kept.row->CopyUnderNewKeyOnly = false;
  kept.copy_refused_at = landed_;
  return false;
}

bool TRowsSetAside::RetryOnce() {
  bool applied = false;
  std::set<std::string> blocked;  // keys of the rows still kept in this pass: the later rows wait behind them
  std::set<std::string> deleted;  // the old keys of the deletes among them
  for (auto it = rows_.begin(); it != rows_.end();) {
    bool waits = false;
    for (const std::string& key : it->keys) waits = waits || blocked.count(key) > 0;
    // The pair stopped: its batch is rolled back, and nothing kept is acknowledged.
    if (pair_.ErrorFlag) return false;
    if (waits && CopyAhead(*it, blocked, deleted)) {
      applied = true;
      it = rows_.erase(it);
      continue;
    }
    // A row refused with nothing landed since is refused again: it is not tried.
    if (!waits && (settling_ || !it->after_batch) && it->refused_at != landed_) {
      const bool data_update = it->row->Type == ROW_UPDATE && !it->row->KeysOnly;
      // A delete that lands after later rows of the batch: those that landed may be the rows of the key made
      // again (a child moved back onto it, re-read), which the target's cascade must not take.
      it->row->KeyBroughtBack = MarkBroughtBack(it);
      TLogRowPtr refused = Apply(std::move(it->row));
      if (!refused) {
        applied = true;
        it = rows_.erase(it);
        continue;
      }
      it->row = std::move(refused);
      it->refused_at = landed_;
      NoteCopy(*it, data_update);
    }
    NoteKeys(*it, blocked, deleted);
    ++it;
  }
  return applied;
}

bool TRowsSetAside::Retry() {
  while (!rows_.empty() && RetryOnce()) {
  }
  return rows_.empty();
}

bool TRowsSetAside::RetryAtCommitPoint() {
  if (!rows_.empty()) {
    if (landed_ - landed_at_commit_point_try_ < rows_.size()) return false;
    landed_at_commit_point_try_ = landed_;
    if (!Retry()) return false;
  }
  // The batch commits: what no delete settled is parked now.
  ParkHeld();
  return true;
}

bool TRowsSetAside::BroughtBack(std::list<TKept>::iterator at) const {
  const TLogRow& row = *at->row;
  if (row.Type != ROW_DELETE) return false;
  const std::string key = at->keys.front();
  for (auto it = std::next(at); it != rows_.end(); ++it) {
    const TLogRow& later = *it->row;
    if ((later.Type == ROW_INSERT || later.Type == ROW_UPDATE) && KeyIdentity(later, true) == key) return true;
  }
  return false;
}

bool TRowsSetAside::MarkBroughtBack(std::list<TKept>::iterator at) {
  if (!SourceDelete(*at->row) || !BroughtBack(at)) return false;
  // Rows that point at the key waited behind the delete where the target's foreign keys tell which they are.
  auto parent = parent_keys_.find(at->row->Relation);
  return parent == parent_keys_.end() || !parent->second.comparable;
}

TRowsSetAside::TParentKeys& TRowsSetAside::ParentKeys(TLogRow& deleted) {
  auto [at, fresh] = parent_keys_.try_emplace(deleted.Relation);
  TParentKeys& parent = at->second;
  if (!fresh) return parent;
  // The delete names its relation and old key alone: the target's statements read their catalog by the table.
  // What the target cannot answer leaves the delete to its mark; the row itself meets the target in its turn.
  const std::vector<TReferringKey>* keys = nullptr;
  try {
    if (pair_.Target) keys = pair_.Target->TargetReferringKeys(deleted);
  } catch (const ReplException& e) {
    std::string text = deleted.Describe() + ": the foreign keys that refer to its table are not known (" +
                       e.Message() + ")";
    LogText(4, text.c_str());
  }
  if (!keys) {
    parent.comparable = false;
    return parent;
  }
  const TRelation& relation = *deleted.Relation;
  for (const TReferringKey& key : *keys) {
    if (!ChangesReferringRows(key)) continue;
    bool on_key = key.referred.size() == relation.KeyTargetNames.size() && key.columns.size() == key.referred.size();
    for (const std::string& column : key.referred) on_key = on_key && IndexOf(relation.KeyTargetNames, column) >= 0;
    if (on_key)
      parent.keys.push_back(key);
    else
      parent.comparable = false;
  }
  return parent;
}

void TRowsSetAside::NoteDeletedParents(TLogRow& row, std::vector<std::string>& keys) {
  if ((row.Type != ROW_INSERT && row.Type != ROW_UPDATE) || !row.Relation) return;
  const TRelation& child = *row.Relation;
  for (const TKept& kept : rows_) {
    if (!kept.row || !SourceDelete(*kept.row)) continue;
    const std::string& deleted = kept.keys.front();
    if (std::find(keys.begin(), keys.end(), deleted) != keys.end()) continue;
    TParentKeys& parent = ParentKeys(*kept.row);
    const TRelation& relation = *kept.row->Relation;
    for (const TReferringKey& key : parent.keys) {
      if (!KeyTableIs(key, child)) continue;
      // The row's value of each column of the foreign key, in the order of the parent's key.
      std::vector<const TValuePtr*> values(relation.KeyTargetNames.size(), nullptr);
      size_t carried = 0;
      for (size_t i = 0; i < key.columns.size(); ++i) {
        int at = IndexOf(child.KeyTargetNames, key.columns[i]);
        if (at < 0) {
          at = IndexOf(child.DataTargetNames, key.columns[i]);
          if (at >= 0) at += std::max<int>(child.KeyCount, 0);
        }
        if (at < 0 || at >= row.ValueCount()) continue;
        values[static_cast<size_t>(IndexOf(relation.KeyTargetNames, key.referred[i]))] =
            &row.Values[static_cast<size_t>(at)].New;
        ++carried;
      }
      // Replication does not write that reference: the target's rows keep theirs.
      if (carried == 0) continue;
      if (carried < key.columns.size()) {
        parent.comparable = false;
        continue;
      }
      std::string identity = std::to_string(reinterpret_cast<uintptr_t>(&relation));
      bool points = true;
      for (const TValuePtr* value : values) {
        points = points && value && *value && !dynamic_cast<const TNullValue*>(value->get());
        if (points) AddToIdentity(identity, *value);
      }
      if (!points || identity != deleted) continue;
      std::string text = row.Describe() + " points at the key of the earlier " + kept.row->Describe() + " through " +
                         DescribeReferringKey(key) + ": it waits behind it";
      LogText(4, text.c_str());
      keys.push_back(deleted);
      break;
    }
  }
}

std::list<TRowsSetAside::TKept>::iterator TRowsSetAside::MovedOnFrom(std::list<TKept>::iterator move) {
  const TLogRow& row = *move->row;
  const std::string old_key = KeyIdentity(row, false), new_key = KeyIdentity(row, true);
  for (auto it = std::next(move); it != rows_.end(); ++it) {
    const std::vector<std::string>& keys = it->keys;
    const bool names_new = std::find(keys.begin(), keys.end(), new_key) != keys.end();
    const bool names_old = std::find(keys.begin(), keys.end(), old_key) != keys.end();
    if (!names_new && !names_old) continue;
    const TLogRow& later = *it->row;
    if (names_old || later.Type != ROW_UPDATE || !KeyChanged(later) || keys.front() != new_key)
      return rows_.end();
    return it;
  }
  return rows_.end();
}

bool TRowsSetAside::MovedOnLater(std::list<TKept>::iterator at) const {
  const TLogRow& row = *at->row;
  if (row.Type != ROW_DELETE || !row.OldKeyOfKeyChange) return false;
  const std::string& key = at->keys.front();
  for (auto it = std::next(at); it != rows_.end(); ++it) {
    if (std::find(it->keys.begin(), it->keys.end(), key) == it->keys.end()) continue;
    const TLogRow& later = *it->row;
    return later.Type == ROW_UPDATE && KeyChanged(later) && it->keys.front() == key;
  }
  return false;
}

bool TRowsSetAside::RemoveOldKeysOfMoves() {
  bool turned = false;
  for (auto it = rows_.begin(); it != rows_.end();) {
    TLogRow& row = *it->row;
    if (row.Type != ROW_UPDATE || !row.KeysOnly) {
      ++it;
      continue;
    }
    const auto later = MovedOnFrom(it);
    if (later != rows_.end()) {
      // The row moved on from the move's new key: the two are one key change of the row, from the move's old key
      // to the later row's new key. With its data it lands as any key change with its data does (a copy under
      // the new key, untied where a unique value of the old row stands in the way); a further move alone is
      // taken on in its turn below. Removing the old key's row instead would take the children that wait to move
      // with it, or be refused for them.
      std::string text = row.Describe() + " is refused by a foreign key, and the source holds neither of its keys: " +
                         later->row->Describe() + " moves the row on from there, and now from the old key at once";
      LogText(4, text.c_str());
      later->row->ContinueKeyMove(row);
      later->keys = KeysNamed(*later->row);
      later->refused_at = later->copy_refused_at = later->untie_tried_at = kNotTried;
      TLogRowPtr move = std::move(it->row);
      it = rows_.erase(it);
      AcknowledgeUnapplied(pair_, std::move(move));
      turned = true;
      continue;
    }
    std::string text = row.Describe() +
                       " is refused by a foreign key, and the source holds neither of its keys: the row under the old "
                       "key is removed";
    LogText(4, text.c_str());
    row.TurnIntoDeleteOfOldKey();
    it->keys = KeysNamed(row);
    it->refused_at = kNotTried;
    turned = true;
    ++it;
  }
  return turned;
}

bool TRowsSetAside::PassOverDeletesBroughtBack() {
  std::set<std::string> blocked;  // keys of earlier kept rows: the rows behind them were not tried yet
  bool passed = false;
  for (auto it = rows_.begin(); it != rows_.end() && !pair_.ErrorFlag;) {
    bool waits = false;
    for (const std::string& key : it->keys) waits = waits || blocked.count(key) > 0;
    const bool brought_back = !waits && BroughtBack(it);
    if (waits || (!brought_back && !MovedOnLater(it))) {
      blocked.insert(it->keys.begin(), it->keys.end());
      ++it;
      continue;
    }
    blocked.insert(it->keys.begin(), it->keys.end());
    TLogRowPtr row = std::move(it->row);
    it = rows_.erase(it);
    if (brought_back) {
      // The source deleted the row and made it again (or moved it off the key that another row took then); the
      // target cannot delete it while a child points at it, and the later row gives it the source's values. What
      // the target receives is that later row alone.
      std::string text = "Warning: " + row->Describe() +
                         " is refused by a foreign key, and a later change of the batch brings the key back: the "
                         "target's row stays and takes that change";
      LogText(2, text.c_str());
    } else {
      // The row came back to the key and moves on from there (a key changed and changed back, then changed
      // again, its re-read copy under the first new key another row's): the later change takes it off the key,
      // after the children that point at it have moved with it.
      std::string text = row->Describe() +
                         " is refused by a foreign key, and a later change of the batch moves the row off that key: "
                         "the target's row stays for that change";
      LogText(4, text.c_str());
    }
    AcknowledgeUnapplied(pair_, std::move(row));
    passed = true;
  }
  // The rows behind it are free now, and an untying may take them with the rows that hold their values: the group
  // it would make is another than the one that was tried.
  if (passed)
    for (TKept& kept : rows_) kept.untie_tried_at = kNotTried;
  return passed;
}

void TRowsSetAside::SettleFrontRows() {
  std::set<std::string> blocked;  // keys of earlier kept rows: the rows behind them were not tried yet
  for (auto it = rows_.begin(); it != rows_.end() && !pair_.ErrorFlag;) {
    bool waits = false;
    for (const std::string& key : it->keys) waits = waits || blocked.count(key) > 0;
    blocked.insert(it->keys.begin(), it->keys.end());
    if (waits) {
      ++it;
      continue;
    }
    // No earlier kept row holds it back: the target itself refuses it.
    TLogRowPtr row = std::move(it->row);
    it = rows_.erase(it);
    ProcessRow(pair_, std::move(row));
  }
}

bool TRowsSetAside::UntieFrontRows() {
  std::vector<std::list<TKept>::iterator> front;
  std::vector<TLogRowPtr> group;
  // The keys of earlier kept rows outside the group: the rows behind them stay out too, so that the group keeps
  // the log order of every key. A row waiting behind a row of the group joins it: the row that holds a unique
  // value may be a key change waiting behind the very row that needs the value (a page's update, its delete,
  // another page moved to its key), and only their log order together lands them.
  std::set<std::string> blocked;
  for (auto it = rows_.begin(); it != rows_.end(); ++it) {
    bool waits = false;
    for (const std::string& key : it->keys) waits = waits || blocked.count(key) > 0;
    // Untied again only once something landed since its last untying: the target would refuse it the same way.
    // The delete that a key change became, where a later row of the batch brings its key back or moves the row on
    // from it, is passed over for that row (PassOverDeletesBroughtBack): the old key's row stays for it.
    const bool left_to_later_row = it->row->CopiedUnderNewKey && (BroughtBack(it) || MovedOnLater(it));
    if (waits || it->untie_tried_at == landed_ || !MayBeUntied(pair_, *it->row) || left_to_later_row) {
      blocked.insert(it->keys.begin(), it->keys.end());
      continue;
    }
    it->untie_tried_at = landed_;
    it->row->KeyBroughtBack = MarkBroughtBack(it);
    front.push_back(it);
    group.push_back(std::move(it->row));
  }
  // One row alone is held back by a row outside the rows set aside: removing it frees nothing it needs. Nor do
  // inserts alone free anything: only an update's row holds values in the target. A key change with its data is
  // held back by its own old row, though, where the target keeps a row under its new key that it writes over (the
  // old row of an earlier key change there, whose children stay with it): the old row holds the unique values the
  // change brings, and only clearing it first lands the change.
  bool update = false;
  for (const TLogRowPtr& row : group) update = update || row->Type == ROW_UPDATE;
  const bool own_values = group.size() == 1 && MayCopyAhead(*group.front());
  if ((group.size() < 2 && !own_values) || !update) {
    for (size_t i = 0; i < group.size(); ++i) front[i]->row = std::move(group[i]);
    return false;
  }
  std::vector<const TLogRow*> was;
  for (const TLogRowPtr& row : group) was.push_back(row.get());
  UntieRows(pair_, group);
  // The rows left come back in their order; the others landed.
  size_t next = 0;
  bool landed = false;
  for (size_t i = 0; i < front.size(); ++i) {
    if (next < group.size() && group[next].get() == was[i]) {
      front[i]->row = std::move(group[next++]);
      continue;
    }
    rows_.erase(front[i]);
    ++landed_;
    landed = true;
  }
  return landed;
}

void TRowsSetAside::Settle() {
  settling_ = true;
  while (!Retry()) {
    if (pair_.ErrorFlag) {
      rows_.clear();
      held_.clear();
      return;
    }
    // A key move the target still refuses (its new key's parent never comes, or children point at its old key
    // while the target's foreign key does not cascade): the source cycle moves a key alone only when the source
    // holds neither key, so the source's end state has no row under either key, and the later rows of the batch
    // account for where the row went. Removing the old key's row is that end; moving it could only be undone.
    if (RemoveOldKeysOfMoves()) continue;
    if (UntieFrontRows()) continue;
    if (PassOverDeletesBroughtBack()) continue;
    SettleFrontRows();
  }
  ParkHeld();
}

}  // namespace repl
