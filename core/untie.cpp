#include "core/untie.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/set_aside.h"
#include "core/values.h"

namespace repl {

namespace {

// The removal of an update's row under its old key, as a delete row that borrows the update's old values for the
// time it is applied and gives them back when it goes, whatever happens on the way.
class TRemoval {
 public:
  explicit TRemoval(TLogRow& row) : row_(row), removal_(NewLogRow(row.Relation, ROW_UPDATE)) {
    for (size_t i = 0; i < row_.Values.size() && i < removal_->Values.size(); ++i)
      removal_->Values[i].Old = std::move(row_.Values[i].Old);
    removal_->SeqNo = row_.SeqNo;
    removal_->ForceCount = row_.ForceCount;
    removal_->TurnIntoDeleteOfOldKey();
  }
  ~TRemoval() {
    for (size_t i = 0; i < row_.Values.size() && i < removal_->Values.size(); ++i)
      row_.Values[i].Old = std::move(removal_->Values[i].Old);
  }
  TRemoval(const TRemoval&) = delete;
  TRemoval& operator=(const TRemoval&) = delete;

  TLogRow& Row() { return *removal_; }

 private:
  TLogRow& row_;
  TLogRowPtr removal_;
};

// Applies a row in the target alone, nothing acknowledged or counted; true when it landed. A refusal or conflict
// is logged at level 5 (the row goes on as refused, and says so in its turn).
bool Landed(REPLINFO& pair, TLogRow& row) {
  try {
    pair.Target->EatThis(pair, row);
    return true;
  } catch (const ReplException& e) {
    LogText(5, e.Message());
    return false;
  }
}

// One try of the group after an undo point: the updates' rows removed, then every row applied in log order. The
// removals go from the last row to the first, pass after pass while one lands: a parent whose children are in the
// group too is refused by them until they are gone. The rows that did not land, by their places in the group; the
// target holds the group's work either way (the caller keeps it or undoes it).
// Only the first row of the group that names a key holds the target's row under it: an update removes it, a
// delete deletes it in its turn; a later update of that key finds the row the rows before it made there.
std::vector<size_t> TryGroup(REPLINFO& pair, std::vector<TLogRowPtr>& rows) {
  std::vector<bool> removing(rows.size(), false);
  std::set<std::string> named;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> keys = KeysNamed(*rows[i]);
    removing[i] = rows[i]->Type == ROW_UPDATE && named.count(keys.front()) == 0;
    named.insert(keys.begin(), keys.end());
  }
  for (bool progress = true; progress && !pair.ErrorFlag;) {
    progress = false;
    for (size_t i = rows.size(); i-- > 0;) {
      if (!removing[i]) continue;
      TRemoval removal(*rows[i]);
      if (!Landed(pair, removal.Row())) continue;  // a foreign key of the target's own refuses it for now
      removing[i] = false;
      progress = true;
    }
  }
  std::vector<size_t> failed;
  for (size_t i = 0; i < rows.size(); ++i) {
    TLogRow& row = *rows[i];
    const uint32_t type = row.Type;
    if (!removing[i] && Landed(pair, row)) continue;
    row.Type = type;  // a fix that turned it into an insert starts from the row as it came next time
    failed.push_back(i);
  }
  return failed;
}

}  // namespace

bool MayBeUntied(const REPLINFO& pair, const TLogRow& row) {
  // A procedure target's delete is a call of its own, never a removal to be undone.
  if (!row.Relation || row.Relation->TargetType == 'P' || !AutoResolveAllowed(pair, row)) return false;
  // A delete of the source's own takes its place in the log order; the delete a key change became does not: it
  // removes a row the source moved, and is the rows set aside's to settle.
  if (row.Type == ROW_DELETE) return !row.KeysOnly && !row.OldKeyOfKeyChange && !row.CopiedUnderNewKey;
  return row.Type == ROW_INSERT || (row.Type == ROW_UPDATE && !row.KeysOnly);
}

bool UntieRows(REPLINFO& pair, std::vector<TLogRowPtr>& rows) {
  if (!pair.Target || rows.empty() || pair.ErrorFlag) return true;
  // The rows with their places in `rows`, so that those left over go back in their order.
  std::vector<std::pair<size_t, TLogRowPtr>> group, left;
  for (size_t i = 0; i < rows.size(); ++i) group.emplace_back(i, std::move(rows[i]));
  rows.clear();
  bool tried = false;
  while (!group.empty() && !pair.ErrorFlag) {
    bool point = false;
    try {
      point = pair.Target->SetUndoPoint();
    } catch (const ReplException& e) {
      LogText(5, e.Message());
    }
    if (!point) break;
    tried = true;
    std::vector<TLogRowPtr> tried_rows;
    std::vector<uint32_t> types;
    for (auto& [at, row] : group) {
      types.push_back(row->Type);
      tried_rows.push_back(std::move(row));
    }
    std::vector<size_t> failed;
    bool stopped = false;
    try {
      failed = TryGroup(pair, tried_rows);
      if (failed.empty())
        pair.Target->ReleaseUndoPoint();
      else
        pair.Target->UndoToPoint();
    } catch (const ReplException& e) {
      // The target could neither keep nor undo its point: what it holds of the group is not known, so the pair
      // stops and its batch is rolled back.
      pair.ErrorFlag = true;
      ReportRowError(pair, tried_rows.front().get(), e);
      stopped = true;
    }
    for (size_t i = 0; i < tried_rows.size(); ++i) group[i].second = std::move(tried_rows[i]);
    if (stopped) break;
    if (failed.empty()) {
      for (auto& [at, row] : group) {
        std::string text = row->Describe() + " is applied with the rows set aside that held its unique values: untied";
        LogText(4, text.c_str());
        AcknowledgeApplied(pair, std::move(row));
      }
      group.clear();
      break;
    }
    // Undone: every row is as it came; those that did not land leave the group, and the rest is tried again.
    // A later row of a key that such a row names leaves with it: it must not overtake that row.
    std::vector<bool> out(group.size(), false);
    for (size_t i : failed) out[i] = true;
    std::set<std::string> left_keys;
    for (size_t i = 0; i < group.size(); ++i) {
      group[i].second->Type = types[i];
      const std::vector<std::string> keys = KeysNamed(*group[i].second);
      for (const std::string& key : keys) out[i] = out[i] || left_keys.count(key) > 0;
      if (out[i]) left_keys.insert(keys.begin(), keys.end());
    }
    std::vector<std::pair<size_t, TLogRowPtr>> rest;
    for (size_t i = 0; i < group.size(); ++i) (out[i] ? left : rest).push_back(std::move(group[i]));
    group = std::move(rest);
  }
  for (auto& entry : group) left.push_back(std::move(entry));
  std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, row] : left) rows.push_back(std::move(row));
  return tried;
}

}  // namespace repl
