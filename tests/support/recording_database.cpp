/*
 * Plays both the source and the target of a replication in memory, writing each notable call to
 * Calls so that tests can check the order. As a source it serves scripted Log entries, and
 * deletions and moves wait in transaction state until CommitTransaction applies them. As a target
 * it gathers row texts in Pending, which a commit row moves to Committed and a rollback row drops.
 * Scripted faults interrupt these paths at chosen rows or commits. LogCapture and ScopedCreator
 * change process-wide logging and creator settings and put them back when destroyed.
 */
#include "tests/support/recording_database.h"

#include <algorithm>

#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/values.h"

namespace testsupport {

using namespace repl;

RecordingDatabase::~RecordingDatabase() = default;

std::vector<uint64_t> RecordingDatabase::LogSeqs() const {
  std::vector<uint64_t> seqs;
  for (const LogEntry& e : Log) seqs.push_back(e.seq);
  return seqs;
}

std::vector<std::string> RecordingDatabase::CallsStarting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : Calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

void RecordingDatabase::SetParam(const std::string& name, const std::string& value) {
  // Keeps repeated settings in order, while the base class still receives each one.
  Params.emplace_back(name, value);
  TDatabase::SetParam(name, value);
}

int RecordingDatabase::Connect(const std::string& user, const std::string& role, const std::string& password) {
  // Recorded before the scripted failure, so refused attempts show up too.
  Calls.push_back("Connect " + user + "/" + role);
  if (FailConnect) return 1;
  // Only the first connection attaches and sets the user and role; later ones just raise the
  // count, whatever user they name.
  if (connected_) {
    UseCount++;
  } else {
    connected_ = true;
    UseCount = 1;
    ConnectedUser = user;
    ConnectedRole = role;
    Calls.push_back("Attach");
  }
  MaxUseCount = std::max(MaxUseCount, UseCount);
  return 0;
}

void RecordingDatabase::Disconnect(bool force) {
  Calls.push_back(force ? "Disconnect force" : "Disconnect");
  // Three connects need three plain disconnects, and only the third detaches; a forced one
  // detaches at once whatever the count.
  if (!force && UseCount > 1) {
    UseCount--;
    return;
  }
  if (connected_) Calls.push_back("Detach");
  // A detach ends the open transaction without committing it.
  tx_open_ = false;
  tx_deleted_.clear();
  tx_manual_.clear();
  marked_ = 0;
  connected_ = false;
  UseCount = 0;
  // Prepared statements end with the attachment, so they are cleared only on a real detach.
  Statements.ClearStatements();
}

TNameList RecordingDatabase::GetCols(const std::string& schema, const std::string& name, char kind) {
  auto it = Columns.find(schema + "." + name);
  return it == Columns.end() ? TNameList() : it->second;
}

TNameList RecordingDatabase::GetKey(const std::string& schema, const std::string& name) {
  auto it = Keys.find(schema + "." + name);
  return it == Keys.end() ? TNameList() : it->second;
}

// Covers every log entry up to the highest number marked by DeleteLogRow: with 7 marked, entries
// 3, 5 and 7 are chosen. They stay in Log until the commit.
void RecordingDatabase::DeleteLogRows() {
  Calls.push_back("DeleteLogRows");
  for (const LogEntry& e : Log)
    if (e.seq <= marked_) tx_deleted_.insert(e.seq);
}

void RecordingDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  // The hook runs before the call is recorded and before any fault, so it sees the row first.
  if (OnEat) OnEat(row);
  Calls.push_back("EatThis " + row.Describe());
  auto fault = FaultAt.find(row.SeqNo);
  // Thrown before anything reaches Pending, so a faulty row leaves no trace in the target. The
  // fault stays scripted, and a retry of the same row meets it again.
  if (row.Type <= ROW_DELETE && fault != FaultAt.end()) {
    const Fault& f = fault->second;
    switch (f.kind) {
      case Fault::CONFLICT:
        throw ReplConflict(f.code, f.message);
      case Fault::FK:
        throw FKViolation(f.message, f.constraint);
      case Fault::ERROR:
        throw ReplAutoException("Scripted", f.message);
      case Fault::NONE:
        break;
    }
  }
  switch (row.Type) {
    case ROW_INSERT:
    case ROW_UPDATE:
    case ROW_DELETE:
    case ROW_SEQUENCE: {
      std::string text = row.Describe();
      if (row.Type != ROW_SEQUENCE) {  // a sequence row's description already holds its value
        text += " {";
        // A negative key count is raised to 0 first, as the cast would turn it into a huge index.
        size_t keys = static_cast<size_t>(std::max<int>(row.Relation->KeyCount, 0));
        // Only values after the keys are listed: with one key and the values 7, a, b the text ends
        // in " {a,b}". A value that was never filled in shows as <?>.
        for (size_t i = keys; i < row.Values.size(); ++i) {
          if (i > keys) text += ",";
          text += row.Values[i].New ? row.Values[i].New->SafeText() : std::string("<?>");
        }
        text += "}";
        if (row.KeysOnly) text += " keys only";
      }
      Pending.push_back(text);
      break;
    }
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      // Commit points and final commits share this counter, failed ones included, so a scripted
      // number of 2 means the second commit row of either type.
      ++target_commits_;
      if (ThrowAtTargetCommit == target_commits_) {
        Calls.push_back("Target commit raised");
        Pending.clear();  // what the failed commit would have made durable is gone
        throw ReplAutoException("Scripted", "scripted commit failure");
      }
      if (FailTargetCommit || FailTargetCommitAt == target_commits_) {
        Calls.push_back("Target commit failed");
        // This failure is reported without an exception: the caller finds its own row turned into
        // a rollback.
        row.Type = ROW_ROLLBACK;
        Pending.clear();
        break;
      }
      Committed.insert(Committed.end(), Pending.begin(), Pending.end());
      Pending.clear();
      break;
    case ROW_ROLLBACK:
      Pending.clear();
      break;
    default:
      break;
  }
}

void RecordingDatabase::StartTransaction() {
  // A second start keeps the open transaction with its waiting deletions and moves, and only the
  // record shows it.
  if (tx_open_) {
    Calls.push_back("StartTransaction (still open)");
    return;
  }
  Calls.push_back("StartTransaction");
  tx_open_ = true;
  tx_deleted_.clear();
  tx_manual_.clear();
  marked_ = 0;
}

bool RecordingDatabase::CommitTransaction(bool retaining) {
  Calls.push_back(retaining ? "Commit retaining" : "Commit");
  // Counts from 1. A failed commit leaves the transaction open and its waiting changes unapplied,
  // so the caller still has to roll back or try again.
  if (++source_commits_ == FailSourceCommitAt) {
    Calls.push_back("Source commit failed");
    return false;
  }
  if (!retaining) tx_open_ = false;
  // Only here do the chosen deletions reach Log and the moved rows reach Manual; a retaining
  // commit applies them too but keeps the transaction open.
  Log.erase(std::remove_if(Log.begin(), Log.end(), [this](const LogEntry& e) { return tx_deleted_.count(e.seq) > 0; }),
            Log.end());
  Manual.insert(Manual.end(), tx_manual_.begin(), tx_manual_.end());
  tx_deleted_.clear();
  tx_manual_.clear();
  return true;
}

// Log itself was not touched yet, so the entries can be selected again.
void RecordingDatabase::RollbackTransaction() {
  Calls.push_back("Rollback");
  tx_open_ = false;
  tx_deleted_.clear();
  tx_manual_.clear();
  marked_ = 0;
}

void RecordingDatabase::PrepareAndExecuteLogSelect(REPLINFO& pair) {
  Calls.push_back("LogSelect");
  selected_.clear();
  // Target 0 stands for every target. The entries are copied, so a commit that shrinks Log does
  // not disturb the rows still to be fetched.
  for (const LogEntry& e : Log)
    if (e.target == 0 || e.target == pair.TargetDbNo) selected_.push_back(e);
  std::sort(selected_.begin(), selected_.end(), [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; });
  next_ = 0;
}

bool RecordingDatabase::FetchLogRow(REPLINFO& pair, TLogRowPtr& row) {
  if (next_ >= selected_.size()) return false;
  // The position moves on before the scripted failure, so another fetch without a new select
  // continues with the next entry.
  const LogEntry& e = selected_[next_++];
  if (FailFetchAt != 0 && e.seq == FailFetchAt) throw ReplException("Recording::Fetch", "scripted fetch failure");
  TRelation* relation = pair.FindRelation(e.relation);
  pair.AssureFields(relation);
  row = NewLogRow(relation, GetOpType(e.op));
  row->SeqNo = e.seq;
  row->ForceCount = e.force;
  size_t keys = static_cast<size_t>(std::max<int>(relation->KeyCount, 0));
  for (size_t i = 0; i < keys && i < e.keys.size(); ++i) {
    // An insert gets only new key values, a delete only old ones, and other operations both.
    if (e.op != 'D') row->Values[i].New = std::make_unique<TStringValue>(e.keys[i]);
    if (e.op != 'I') {
      auto moved = OldKeys.find(e.seq);
      // OldKeys scripts a changed key for an entry; a position it lacks falls back to the entry's
      // own key.
      const std::vector<std::string>& old = moved == OldKeys.end() ? e.keys : moved->second;
      row->Values[i].Old = std::make_unique<TStringValue>(i < old.size() ? old[i] : e.keys[i]);
    }
  }
  return true;
}

void RecordingDatabase::DeleteLogRow(const TLogRow& row) {
  Calls.push_back("DeleteLogRow " + std::to_string(row.SeqNo));
  if (FailDeleteLogRowAt != 0 && row.SeqNo == FailDeleteLogRowAt)
    throw ReplException("Recording::Delete", "scripted delete failure");
  // Only raises the mark; DeleteLogRows picks the entries and the commit removes them.
  marked_ = std::max(marked_, row.SeqNo);
}

void RecordingDatabase::MoveLogRow(const TLogRow& row) {
  Calls.push_back("MoveLogRow " + std::to_string(row.SeqNo) + " code " + std::to_string(row.ErrorCode) + " " +
                  row.ErrorText);
  if (FailMoveLogRow) throw ReplException("Recording::Move", "scripted move failure");
  // Waits with the transaction, so a rollback leaves no entry in Manual.
  tx_manual_.push_back(ManualEntry{row.SeqNo, row.ErrorCode, row.ErrorText, row.ForceCount});
}

int RecordingDatabase::ExecuteSelect(TLogRow& row) {
  Calls.push_back("ExecuteSelect " + std::to_string(row.SeqNo));
  if (MissingSourceRows.count(row.SeqNo)) return 0;
  const LogEntry* e = nullptr;
  // Searches the selected copies, so the data is found even after the entry has left Log.
  for (const LogEntry& l : selected_)
    if (l.seq == row.SeqNo) e = &l;
  size_t keys = static_cast<size_t>(std::max<int>(row.Relation->KeyCount, 0));
  for (size_t i = keys; i < row.Values.size(); ++i) {
    // Data columns follow the keys: with one key, value 2 takes data[1]. Columns without scripted
    // data become NULL, and so do all of them when no entry matches.
    size_t d = i - keys;
    if (e && d < e->data.size())
      row.Values[i].New = std::make_unique<TStringValue>(e->data[d]);
    else
      row.Values[i].New = std::make_unique<TNullValue>();
  }
  return 1;
}

TValuePtr RecordingDatabase::GetNewSequenceValue(TSequence& sequence) {
  Calls.push_back("GetNewSequenceValue " + sequence.Name);
  // The scripted number is not advanced, so repeated calls give the same value until the test
  // changes it.
  return std::make_unique<TDecimalValue>(SequenceValues[sequence.Name], 0);
}

// The old settings are all read before the first change, because setting an override also changes
// the level.
LogCapture::LogCapture() : old_service_mode_(ServiceMode.load()) {
  old_window_override_ = LogWindowOverride();
  old_file_override_ = LogFileOverride();
  old_window_level_ = LogWindowLevel();
  old_file_level_ = LogFileLevel();
  ServiceMode = false;
  AttachLogList(&list_);
  SetLogWindowOverride(7);
}

LogCapture::~LogCapture() {
  DetachLogList();
  // Dropping an override keeps the level it set: the levels go back first, so that no later test of the
  // program logs, or takes a logging path, at this one's level.
  SetLogOverrides(old_window_level_, old_file_level_);
  SetLogWindowOverride(old_window_override_);
  SetLogFileOverride(old_file_override_);
  ServiceMode = old_service_mode_;
}

// Counts matching lines, not occurrences: a line holding the text twice adds one.
int LogCapture::Count(const std::string& text) const {
  int n = 0;
  for (const std::string& line : Lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::All() const {
  std::string all;
  for (const std::string& line : Lines()) all += line + "\n";
  return all;
}

TDatabase* CreateRecordingDatabase() { return new RecordingDatabase(); }

// Throws an int, which a handler for std::exception does not catch.
TDatabase* CreateMissingClientDatabase() { throw 1; }

// Remembers the replaced creator. Nested objects for the same kind must be destroyed in reverse
// order, or an older creator is overwritten by a newer one.
ScopedCreator::ScopedCreator(int kind, DatabaseCreator creator) : kind_(kind), database_(true) {
  old_db_ = DatabaseCreators[kind];
  DatabaseCreators[kind] = creator;
}

ScopedCreator::ScopedCreator(int kind, ConfigurationCreator creator) : kind_(kind), database_(false) {
  old_config_ = ConfigurationCreators[kind];
  ConfigurationCreators[kind] = creator;
}

ScopedCreator::~ScopedCreator() {
  // The flag tells which of the two tables was changed, as only that saved pointer was filled in.
  if (database_)
    DatabaseCreators[kind_] = old_db_;
  else
    ConfigurationCreators[kind_] = old_config_;
}

}  // namespace testsupport
