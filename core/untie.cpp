#include "core/untie.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/apply.h"
#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/set_aside.h"
#include "core/values.h"

namespace repl {

namespace {

// A copy of a key value as a log's key texts hold them (a string, raw bytes, none); nullptr for any other kind.
TValuePtr CopyOfKeyValue(const TValue* value) {
  if (const auto* raw = dynamic_cast<const TRawValue*>(value))
    return std::make_unique<TRawValue>(raw->Length(), raw->Data());
  if (const auto* text = dynamic_cast<const TStringValue*>(value))
    return std::make_unique<TStringValue>(text->Length(), text->Data());
  if (dynamic_cast<const TNullValue*>(value)) return std::make_unique<TNullValue>();
  return nullptr;
}

// True when the row's new key (its old key where not `use_new`) can be copied (CopyOfKeyValue).
bool NewKeyCopies(const TLogRow& row, bool use_new = true) {
  const size_t k = static_cast<size_t>(std::max<int>(row.Relation->KeyCount, 0));
  for (size_t i = 0; i < k && i < row.Values.size(); ++i)
    if (!CopyOfKeyValue((use_new ? row.Values[i].New : row.Values[i].Old).get())) return false;
  return true;
}

// A statement of the untying on the target's row under one of an untied row's keys (TLogRow::UntieStep): an update
// row that borrows the untied row's values for the time it is applied and gives them back when it goes, whatever
// happens on the way. Its old key is the key to clear: the row's new key where `new_key` (an insert's key, a key
// change's new one), else its old key. A vacate keeps that key (the key copied for it, NewKeyCopies; an old key is
// vacated where the row keeps it, or where `keep_key` says so for a key change whose row is copied to its new key
// and then leaves the old one) and writes the row's new values, but for the column `spare_at`, which takes `spare`
// instead. A copy (UNTIE_COPY) inserts the row's new values under its new key.
class TStep {
 public:
  static constexpr size_t kNoSpare = ~size_t{0};

  TStep(TLogRow& row, uint8_t kind, bool new_key, size_t spare_at = kNoSpare, TValuePtr spare = nullptr,
        bool keep_key = false)
      : row_(row),
        kind_(kind),
        new_key_(new_key),
        keep_key_(keep_key && !new_key),
        spare_at_(spare_at),
        step_(NewLogRow(row.Relation, ROW_UPDATE)) {
    const size_t k = static_cast<size_t>(std::max<int>(row.Relation->KeyCount, 0));
    const size_t n = std::min(row_.Values.size(), step_->Values.size());
    for (size_t i = 0; i < n; ++i) {
      if (i < k) {
        step_->Values[i].Old = std::move(new_key_ ? row_.Values[i].New : row_.Values[i].Old);
        if (kind_ != UNTIE_VACATE && kind_ != UNTIE_COPY) continue;
        step_->Values[i].New =
            new_key_ || keep_key_ ? CopyOfKeyValue(step_->Values[i].Old.get()) : std::move(row_.Values[i].New);
      } else if (i == spare_at_) {
        step_->Values[i].New = std::move(spare);
      } else {
        step_->Values[i].New = std::move(row_.Values[i].New);
      }
    }
    step_->SeqNo = row_.SeqNo;
    step_->ForceCount = row_.ForceCount;
    step_->UntieStep = kind;
    step_->UntieOverwrite = new_key;
  }
  ~TStep() {
    const size_t k = static_cast<size_t>(std::max<int>(row_.Relation->KeyCount, 0));
    const size_t n = std::min(row_.Values.size(), step_->Values.size());
    for (size_t i = 0; i < n; ++i) {
      if (i < k) {
        (new_key_ ? row_.Values[i].New : row_.Values[i].Old) = std::move(step_->Values[i].Old);
        if (kind_ == UNTIE_VACATE && !new_key_ && !keep_key_) row_.Values[i].New = std::move(step_->Values[i].New);
      } else if (i != spare_at_) {
        row_.Values[i].New = std::move(step_->Values[i].New);
      }
    }
  }
  TStep(const TStep&) = delete;
  TStep& operator=(const TStep&) = delete;

  TLogRow& Row() { return *step_; }

 private:
  TLogRow& row_;
  uint8_t kind_;
  bool new_key_;
  bool keep_key_;
  size_t spare_at_;
  TLogRowPtr step_;
};

// Applies a row in the target alone, nothing acknowledged or counted; true when it landed. A refusal or conflict
// is logged at level 5 (the row goes on as refused, and says so in its turn).
bool Landed(REPLINFO& pair, TLogRow& row, bool* newer = nullptr) {
  try {
    pair.Target->EatThis(pair, row);
    return true;
  } catch (const ReplConflict& e) {
    LogText(5, e.Message());
    if (newer) *newer = e.Code() == CONFLICT_UPDATE_NEWER;
    return false;
  } catch (const ReplException& e) {
    LogText(5, e.Message());
    return false;
  }
}

// A key change with its data whose old key's row the time method keeps (newer than the change), while the source
// holds nothing under that key and a later row of its log names it: that row is replication's own later write (a
// batch the target committed and the source did not, replayed), which the later rows of the key bring to what the
// source holds, as outside the group (core/apply.h). The change takes only its copy to its new key, and the old
// key's row stays for those rows.
bool NewerOldKeyLeftToLaterRows(REPLINFO& pair, TLogRow& row) {
  return row.Type == ROW_UPDATE && !row.KeysOnly && KeyChanged(row) && row.OldKeyInSource == 0 &&
         !AutoResolveAllowed(pair, row) && OldKeyNamedLater(pair, row);
}

// A text that no application keeps, one for each vacated row of a try: a character of Unicode's private use area,
// and for a column that holds no such character, a control character.
std::vector<std::string> SpareTexts(size_t n) {
  const uint32_t code = 0xE000 + static_cast<uint32_t>(n % 0x1900);
  std::string private_use;
  private_use += static_cast<char>(0xE0 | (code >> 12));
  private_use += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  private_use += static_cast<char>(0x80 | (code & 0x3F));
  return {private_use, std::string(1, static_cast<char>(1 + n % 31))};
}

// Moves the target's row under one of a row's keys (its new key where `new_key`) off the values it holds, where it
// cannot go (rows of the target's own refer to it through a foreign key that would take them along, or refuse its
// delete): the row's new values written in place, each column in turn set to no value or to a spare text instead
// of the row's value. One such statement that lands leaves the target's row with the row's new values and spares
// alone, so the values it held are free for the other rows of the group; the row's own change sets its values in
// its turn. The key, the time field and the columns whose new value is none are left as the row has them. `n`
// tells the vacated rows of a try apart. `keep_key`: the old key's row of a key change stays under that key (TStep).
// True when one landed.
bool Vacated(REPLINFO& pair, TLogRow& row, bool new_key, size_t n, bool keep_key = false) {
  if (new_key && !NewKeyCopies(row)) return false;
  if (keep_key && !NewKeyCopies(row, false)) return false;
  const size_t k = static_cast<size_t>(std::max<int>(row.Relation->KeyCount, 0));
  const int time_at = row.Relation->TimeFieldIndex;
  for (size_t at = k; at < row.Values.size() && !pair.ErrorFlag; ++at) {
    const TValue* value = row.Values[at].New.get();
    if (!value || dynamic_cast<const TNullValue*>(value) || static_cast<int>(at) == time_at) continue;
    std::vector<TValuePtr> spares;
    spares.push_back(std::make_unique<TNullValue>());
    if (dynamic_cast<const TStringValue*>(value) && !dynamic_cast<const TRawValue*>(value))
      for (const std::string& text : SpareTexts(n)) spares.push_back(std::make_unique<TStringValue>(text));
    for (TValuePtr& spare : spares) {
      TStep vacate(row, UNTIE_VACATE, new_key, at, std::move(spare), keep_key);
      if (!Landed(pair, vacate.Row())) continue;
      std::string text = vacate.Row().Describe() +
                         ": the target's row there cannot be removed for the rows set aside, so it is moved off its "
                         "values in place first";
      LogText(4, text.c_str());
      return true;
    }
  }
  return false;
}

// The later row of the group that makes the old key of the key change at `i` again: the first later row that names
// that key, where it is an insert or a key change onto it; rows.size() where there is none.
size_t MadeAgainBy(const std::vector<TLogRowPtr>& rows, size_t i) {
  const std::string old_key = KeyIdentity(*rows[i], false);
  for (size_t j = i + 1; j < rows.size(); ++j) {
    const TLogRow& later = *rows[j];
    const std::vector<std::string> keys = KeysNamed(later);
    if (std::find(keys.begin(), keys.end(), old_key) == keys.end()) continue;
    if (later.Type == ROW_INSERT || (later.Type == ROW_UPDATE && keys.size() > 1 && keys.back() == old_key)) return j;
    break;
  }
  return rows.size();
}

// One try of the group after an undo point: the target's rows under the keys the group writes cleared, then every
// row applied in log order. Only the first row of the group that names a key meets the target's row under it: an
// update's old key is cleared (its row removed, or else moved off its values in place where the row keeps its
// key); an insert's key and a key change's new key are cleared where the target holds a row there (a replay after a
// kill, a key the target held already; removed, or else moved off its values in place), so that row's values
// cannot stand in the way of the rows before it, and the row's change writes over it in its turn; a
// delete deletes in its turn; a later row of a key finds the row the rows before it made there. The removals go
// from the last row to the first, pass after pass while one lands: a parent whose children are in the group too
// is refused by them until they are gone. A row whose old key could not be cleared fails, as does a row that does
// not land; the rows that failed, by their places in the group. The target holds the group's work either way (the
// caller keeps it or undoes it).
std::vector<size_t> TryGroup(REPLINFO& pair, std::vector<TLogRowPtr>& rows) {
  std::vector<bool> clear_old(rows.size(), false), clear_new(rows.size(), false), old_named_before(rows.size(), false);
  // Key changes that take only their copy to the new key (the old key's row is a later row's).
  std::vector<bool> copy_only(rows.size(), false);
  std::set<std::string> named;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TLogRow& row = *rows[i];
    const std::vector<std::string> keys = KeysNamed(row);
    const bool writes_new_key = row.Type == ROW_INSERT || (row.Type == ROW_UPDATE && keys.size() > 1);
    old_named_before[i] = named.count(keys.front()) > 0;
    clear_old[i] = row.Type == ROW_UPDATE && !old_named_before[i];
    clear_new[i] = writes_new_key && named.count(keys.back()) == 0;
    named.insert(keys.begin(), keys.end());
  }
  for (bool progress = true; progress && !pair.ErrorFlag;) {
    progress = false;
    for (size_t i = rows.size(); i-- > 0;) {
      if (clear_new[i]) {
        TStep removal(*rows[i], UNTIE_REMOVE, true);
        if (Landed(pair, removal.Row())) {
          clear_new[i] = false;
          progress = true;
        }
      }
      if (!clear_old[i]) continue;
      bool newer = false, removed = false;
      {
        TStep removal(*rows[i], UNTIE_REMOVE, false);
        removed = Landed(pair, removal.Row(), &newer);
      }
      // A foreign key of the target's own refuses it for now, or the time method keeps the row there.
      if (!removed && !(newer && NewerOldKeyLeftToLaterRows(pair, *rows[i]))) continue;
      copy_only[i] = !removed;
      clear_old[i] = false;
      progress = true;
    }
  }
  // A key change with its data whose old key's row stays (rows refer to it) while the source holds that key again,
  // made there by a later row of the group (an insert, or a key change onto it): that row is the later row's, and
  // may hold the rows that refer to it for that row (a note on the user made again). The change takes only its
  // copy to its new key, and the later row meets the old key's row in its turn (moved off its values below, and
  // written over by its change). A source that cannot tell whether it holds the old key (a change file) says so by
  // such a later row.
  // Where an earlier row of the group named the old key (and met the target's row there), the change is tried as
  // it comes, and only a foreign key's refusal of its move (rows refer to the old key's row) leaves that row to the
  // later row the same way (TLogRow::UntieLeavesOldKey).
  std::vector<bool> leaves_old_key(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    const TLogRow& row = *rows[i];
    if (copy_only[i] || row.Type != ROW_UPDATE || !KeyChanged(row) || row.OldKeyInSource == 0) continue;
    const size_t j = MadeAgainBy(rows, i);
    if (j == rows.size()) continue;
    if (!clear_old[i]) {
      leaves_old_key[i] = !row.KeysOnly && old_named_before[i];
      continue;
    }
    copy_only[i] = true;
    clear_old[i] = false;
    clear_new[j] = true;
  }
  // A row that stays (rows refer to it) is moved off its values in place: under the old key of a row that keeps its
  // key, and under a key the row writes over, which its change then writes over in its turn.
  size_t vacated = 0;
  for (size_t i = 0; i < rows.size() && !pair.ErrorFlag; ++i) {
    if (clear_new[i] && Vacated(pair, *rows[i], true, vacated)) ++vacated;
    if (clear_old[i] && !KeyChanged(*rows[i]) && Vacated(pair, *rows[i], false, vacated)) {
      clear_old[i] = false;
      ++vacated;
    }
  }
  // A key change whose old key's row stays (rows refer to it through a foreign key that does not follow a key
  // change, and would go with it) cannot move there, nor leave a copy beside it while that row holds its unique
  // values. The old key's row is moved off them in place, the row is copied to its new key in its turn, and the
  // old key's row is removed once every row of the group is in: the rows that referred to it have moved with the
  // group by then. Where any still refers to it (a row of the target's own, a row of a later batch), the removal is
  // refused and the row fails: the target then holds nothing of it beyond the try.
  // Where the old key is made again by later rows of the group (the first that names it brings values of its own,
  // the new row made under it or an update of it, and the last leaves a row there), and the source holds that key
  // again (or cannot tell, a change file), the target's row there is that later row's: the rows that refer to it
  // may be its rows already (a note of the new user, re-read and landed), so it is not removed. It is moved off its
  // values all the same, and handed on: the later row writes its values over it in its turn, and the group is kept
  // only once that row landed too. Not where a later row of the group names the old key otherwise, nor where the
  // source holds nothing under it, nor where the source holds it again and no later row of the group names it:
  // that key's row is then another row's, and removing it, or leaving it to a later delete, could take rows of the
  // target's own along.
  std::vector<bool> copied(rows.size(), false), handed_on(rows.size(), false);
  for (size_t i = 0; i < rows.size() && !pair.ErrorFlag; ++i) {
    TLogRow& row = *rows[i];
    if (!clear_old[i] || !KeyChanged(row)) continue;
    const std::string old_key = KeyIdentity(row, false);
    const TLogRow* first = nullptr;  // the first later row of the group that names the old key
    bool made_again = false;         // the last such row leaves a row under it
    for (size_t j = i + 1; j < rows.size(); ++j) {
      const TLogRow& later = *rows[j];
      const std::vector<std::string> keys = KeysNamed(later);
      if (std::find(keys.begin(), keys.end(), old_key) == keys.end()) continue;
      if (!first) first = &later;
      made_again = later.Type == ROW_INSERT || (later.Type == ROW_UPDATE && KeyIdentity(later, true) == old_key);
    }
    const bool hand_on = row.OldKeyInSource != 0 && first && first->Type != ROW_DELETE && made_again;
    if (!hand_on && (first || row.OldKeyInSource == 1)) continue;
    if (!Vacated(pair, row, false, vacated, true)) continue;
    clear_old[i] = false;
    copied[i] = true;
    handed_on[i] = hand_on;
    ++vacated;
  }
  // The rows in log order, pass after pass while one lands: a source's cascade logs the children's rows of a key
  // change before their parent's, so a child that names the parent's new key lands after the parent's copy. A row
  // that did not land holds back the later rows of its keys, so that none overtakes it.
  std::vector<bool> landed(rows.size(), false);
  for (bool progress = true; progress && !pair.ErrorFlag;) {
    progress = false;
    std::set<std::string> blocked;
    for (size_t i = 0; i < rows.size() && !pair.ErrorFlag; ++i) {
      if (landed[i]) continue;
      TLogRow& row = *rows[i];
      const std::vector<std::string> keys = KeysNamed(row);
      bool waits = clear_old[i];
      for (const std::string& key : keys) waits = waits || blocked.count(key) > 0;
      if (!waits) {
        const uint32_t type = row.Type;
        row.InUntie = true;
        row.UntieLeavesOldKey = leaves_old_key[i];
        if (copied[i] || copy_only[i]) {
          // A key change that takes only its copy, where the target's row under its new key stayed (rows refer to
          // it), writes over that row in place, as its update under a held new key does outside the group.
          TStep copy(row, copy_only[i] && clear_new[i] ? UNTIE_VACATE : UNTIE_COPY, true);
          landed[i] = Landed(pair, copy.Row());
          if (landed[i] && copy_only[i]) {
            std::string text = row.Describe() +
                               " lands under its new key with the rows set aside; the row under its old key is the "
                               "later row's of that key";
            LogText(4, text.c_str());
          }
        } else {
          landed[i] = Landed(pair, row);
        }
        row.InUntie = false;
        row.UntieLeavesOldKey = false;
        if (!landed[i]) row.Type = type;  // a fix that turned it into an insert starts from the row as it came
        progress = progress || landed[i];
      }
      if (!landed[i]) blocked.insert(keys.begin(), keys.end());
    }
  }
  std::vector<size_t> failed;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (landed[i]) continue;
    copied[i] = false;
    failed.push_back(i);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!copied[i] || !handed_on[i]) continue;
    copied[i] = false;
    std::string text = rows[i]->Describe() +
                       " is copied to its new key with the rows set aside, and its old key's row is left to the later "
                       "row of that key";
    LogText(4, text.c_str());
  }
  for (bool progress = true; progress && !pair.ErrorFlag;) {
    progress = false;
    for (size_t i = rows.size(); i-- > 0;) {
      if (!copied[i]) continue;
      TStep removal(*rows[i], UNTIE_REMOVE, false);
      if (!Landed(pair, removal.Row())) continue;
      copied[i] = false;
      progress = true;
      std::string text = rows[i]->Describe() +
                         " is copied to its new key with the rows set aside, and its old key's row removed after them";
      LogText(4, text.c_str());
    }
  }
  for (size_t i = 0; i < rows.size(); ++i)
    if (copied[i]) failed.push_back(i);
  return failed;
}

}  // namespace

bool MayBeUntied(const REPLINFO&, const TLogRow& row) {
  // A procedure target's delete is a call of its own, never a removal to be undone.
  if (!row.Relation || row.Relation->TargetType == 'P') return false;
  // A delete of the source's own takes its place in the log order, and so does the removal of a key move's old key
  // (the source holds neither of its keys) and the delete that a key change with its data became (its copy under
  // the new key landed before the group's undo point, and stays whatever the group does): its row may hold the
  // unique values that a later row of the group needs (a new user that takes the moved user's old login, and the
  // note that follows it there), and it goes once the rows that refer to it are cleared, or it is refused as ever.
  if (row.Type == ROW_DELETE) return true;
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
