// A recording SQL database for tests of the replication run and of code that drives databases: it serves scripted
// log rows as a source and keeps what it received as a target, with transactions on both sides, and records every
// call it gets as one line in Calls().
//
// As a source it holds a log table (Log) read in sequence order, a manual log (Manual) and sequence values; log
// deletions and manual-log moves belong to the open source transaction: a commit makes them permanent, a
// rollback forgets them. As the real drivers do, StartTransaction goes on with a transaction that is still open
// (one left by an earlier pair included), and the open log select survives a rollback. Deletions work as the real
// drivers do: one delete of every row up to the highest sequence number marked by DeleteLogRow. As a target it keeps
// the rows of the open transaction (Pending) and the committed ones (Committed), each as
// "<description> {<data values>}" ("Insert into S.T 1 {a,b}", "Synchronize G 5").
//
// Faults are scripted by sequence number (FaultAt) or by flag. Create instances through CreateRecordingDatabase
// (a creator for DatabaseCreators, install it with ScopedCreator) and reach them with FindDatabase. Not thread-safe;
// one test at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/creators.h"
#include "core/database.h"
#include "core/log_list.h"

namespace testsupport {

struct LogEntry {
  uint64_t seq = 0;
  char op = 'I';                  // 'I', 'U', 'D'
  int32_t relation = 0;           // RELATIONNO
  std::vector<std::string> keys;  // key values as texts
  std::vector<std::string> data;  // the source row's data values (read by ExecuteSelect)
  int32_t force = 0;
  int32_t target = 0;  // only the pair of this target database reads the row (0: every pair)
};

struct ManualEntry {
  uint64_t seq = 0;
  uint32_t code = 0;
  std::string text;
  int32_t force = 0;
};

// What applying a row raises on the target.
struct Fault {
  enum Kind { NONE, CONFLICT, FK, ERROR } kind = NONE;
  int32_t code = 1;  // conflict code
  std::string message = "scripted";
  std::string constraint = "FK_SCRIPTED";
};

class RecordingDatabase : public repl::TSQLDatabase {
 public:
  RecordingDatabase() = default;
  ~RecordingDatabase() override;

  // ---- script ----
  std::vector<LogEntry> Log;
  std::vector<ManualEntry> Manual;
  std::map<std::string, int64_t> SequenceValues;   // by source sequence name
  std::map<std::string, repl::TNameList> Columns;  // by "schema.name"
  std::map<std::string, repl::TNameList> Keys;     // by "schema.name"
  std::set<uint64_t> MissingSourceRows;            // ExecuteSelect answers 0 for these
  std::map<uint64_t, std::vector<std::string>> OldKeys;  // an update's old key values where its key changed
  std::map<uint64_t, Fault> FaultAt;               // EatThis raises for the row of this sequence number
  bool FailConnect = false;
  bool FailTargetCommit = false;  // the target's commit fails: the row becomes a rollback row
  // Commits are numbered from 1 over the life of the object, failed ones included.
  int FailTargetCommitAt = 0;                 // only the target's commit of this number fails
  int ThrowAtTargetCommit = 0;                // the target's commit of this number raises instead (0: never)
  int FailSourceCommitAt = 0;                 // the source's commit of this number answers false (0: never)
  uint64_t FailDeleteLogRowAt = 0;            // DeleteLogRow raises for this sequence number (0: never)
  bool FailMoveLogRow = false;                // MoveLogRow raises
  uint64_t FailFetchAt = 0;                   // FetchLogRow raises instead of serving this sequence number (0: never)
  std::function<void(repl::TLogRow&)> OnEat;  // called at the start of EatThis

  // ---- what happened ----
  std::vector<std::string> Calls;
  std::vector<std::string> Pending;    // target rows of the open transaction
  std::vector<std::string> Committed;  // target rows committed
  int MaxUseCount = 0;

  // The sequence numbers still in the (committed) log.
  std::vector<uint64_t> LogSeqs() const;
  // Calls whose line starts with the prefix.
  std::vector<std::string> CallsStarting(const std::string& prefix) const;

  // ---- TDatabase ----
  void SetParam(const std::string& name, const std::string& value) override;
  int Connect(const std::string& user, const std::string& role, const std::string& password) override;
  void Disconnect(bool force) override;
  bool Connected() override { return connected_; }
  repl::TNameList GetCols(const std::string& schema, const std::string& name, char kind) override;
  repl::TNameList GetKey(const std::string& schema, const std::string& name) override;
  void DeleteLogRows() override;
  void EatThis(repl::REPLINFO& pair, repl::TLogRow& row) override;

  // ---- TSQLDatabase ----
  void StartTransaction() override;
  bool CommitTransaction(bool retaining) override;
  void RollbackTransaction() override;
  void PrepareAndExecuteLogSelect(repl::REPLINFO& pair) override;
  bool FetchLogRow(repl::REPLINFO& pair, repl::TLogRowPtr& row) override;
  void DeleteLogRow(const repl::TLogRow& row) override;
  void MoveLogRow(const repl::TLogRow& row) override;
  int ExecuteSelect(repl::TLogRow& row) override;
  repl::TValuePtr GetNewSequenceValue(repl::TSequence& sequence) override;

  std::vector<std::pair<std::string, std::string>> Params;  // SetParam calls

 private:
  bool connected_ = false;
  std::vector<LogEntry> selected_;  // rows of the open log select
  size_t next_ = 0;
  uint64_t marked_ = 0;     // highest sequence number marked for deletion
  bool tx_open_ = false;    // a source transaction is open
  int source_commits_ = 0;  // commits asked for, failed ones included
  int target_commits_ = 0;
  std::set<uint64_t> tx_deleted_;  // deleted in the open source transaction
  std::vector<ManualEntry> tx_manual_;
};

// A creator for DatabaseCreators that makes a RecordingDatabase.
repl::TDatabase* CreateRecordingDatabase();
// A creator that throws the integer of a missing client library (1).
repl::TDatabase* CreateMissingClientDatabase();

// Installs a creator in a table for the life of the object and restores the previous entry.
class ScopedCreator {
 public:
  ScopedCreator(int kind, repl::DatabaseCreator creator);
  ScopedCreator(int kind, repl::ConfigurationCreator creator);
  ~ScopedCreator();
  ScopedCreator(const ScopedCreator&) = delete;
  ScopedCreator& operator=(const ScopedCreator&) = delete;

 private:
  int kind_;
  bool database_;
  repl::DatabaseCreator old_db_ = nullptr;
  repl::ConfigurationCreator old_config_ = nullptr;
};

// Captures every log line (all levels) in a window log list for the life of the object: window mode, the list
// attached, the window level forced to 7. Restores the previous state afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const { return list_.Snapshot().items; }
  // Lines that contain the text.
  int Count(const std::string& text) const;
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  std::string All() const;  // the lines joined by '\n'
  void Clear() { list_.Clear(); }

 private:
  repl::LogList list_;
  bool old_service_mode_;
  int32_t old_window_override_, old_file_override_;
  int32_t old_window_level_, old_file_level_;
};

}  // namespace testsupport
