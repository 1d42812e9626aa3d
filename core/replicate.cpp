#include "core/replicate.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"

namespace repl {

namespace {

constexpr size_t kMaxReportText = 4095;
constexpr size_t kMaxPairText = 253;

TStatistics g_run_totals;  // trivially destructible

// The table statistics of the pair being replicated: when the next commit point writes them, and whether a
// commit point left counts for a later write.
std::chrono::steady_clock::time_point g_stats_due;
bool g_stats_deferred = false;

void Post(int code, const char* text = nullptr) {
  if (Services().PostState) Services().PostState(code, text);
}

void Status(const char* text) {
  if (Services().StatusText) Services().StatusText(text);
}

void Mail(const char* subject, const char* second, const char* message) {
  if (Services().MailError) Services().MailError(subject, second, message);
}

std::string DbName(const TDatabase* db) { return db ? db->Name : std::string("?"); }

// A text formatted into at most `limit` characters.
std::string Bounded(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Bounded(size_t limit, const char* format, ...) {
  std::string text(limit + 1, '\0');
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), limit));
  return text;
}

// Writes the relations' counters back; a failure is logged and the counters stay for the next commit.
bool WriteRelationStats(REPLINFO& pair) {
  TConfiguration* config = CurrentConfiguration();
  if (!config) return true;
  try {
    config->UpdateRelationStats(pair);
    return true;
  } catch (const ReplException& e) {
    LogTimedError(1, e.Kind(), ": %s", e.Message());
    return false;
  }
}

void HandleConflict(REPLINFO& pair, TLogRow& row, const ReplConflict& conflict) {
  row.Result = RESULT_CONFLICT;
  row.ErrorText = conflict.Message();
  row.HasErrorText = true;
  row.ErrorCode = static_cast<uint32_t>(conflict.Code());
  std::string text = Bounded(kMaxReportText,
                             "Conflict happen during execution of schema %s (%s -> %s) and waits for manual "
                             "resolution.\n",
                             pair.Name.c_str(), DbName(pair.Source).c_str(), DbName(pair.Target).c_str());
  LogTimedText(1, text.c_str());
  const std::string& description = row.Describe();
  LogText(1, description.c_str());
  LogText(1, row.ErrorText.c_str());
  Mail(text.c_str(), description.c_str(), row.ErrorText.c_str());
}

void HandleError(REPLINFO& pair, TLogRow& row, const ReplException& error) {
  row.Result = RESULT_ERROR;
  pair.ErrorFlag = true;
  ReportRowError(pair, &row, error);
}

// Answers true when the row was passed over (FK_IGNORE): it counts as done.
bool HandleFKViolation(REPLINFO& pair, TLogRow& row, const FKViolation& violation) {
  // A violation without a relation (a deferred constraint at commit) cannot be passed over: it is an error.
  int32_t behavior = row.Relation ? row.Relation->FKBehavior : FK_ERROR;
  switch (behavior) {
    case FK_ERROR: {
      std::string text = Bounded(kMaxErrorMessage, "%s %s violation\n%s", violation.KindText(), violation.Constraint(),
                                 violation.Message());
      HandleError(pair, row, ReplAutoException("FKV", text));
      break;
    }
    case FK_CONFLICT:
      HandleConflict(pair, row, ReplConflict(CONFLICT_FK_AS_CONFLICT, violation.Constraint()));
      break;
    case FK_IGNORE:
      LogMessage(2, "%s %s violation. Ignored", violation.KindText(), violation.Constraint());
      return true;
    default:
      break;
  }
  return false;
}

// Counts waiting for the configuration database are cleared only once they are there.
void WriteAndClearRelationStats(REPLINFO& pair) {
  g_stats_deferred = false;
  g_stats_due = std::chrono::steady_clock::now() + StatisticsInterval;
  if (!WriteRelationStats(pair)) return;
  for (auto& r : pair.Relations) r->Statistics.Reset();
}

// A delete that a key change became and that the target refused (passed over or parked) did not happen, and the
// target keeps the row under its old key: what it received of the change is the copy under the new key, where
// one was made (core/apply.h), an insert, or the update of the row it held under the new key already. A key
// move's removal of its old key brought nothing.
void CountCopyOfRefusedKeyChange(REPLINFO& pair, TLogRow& row) {
  if (!row.CopiedUnderNewKey) return;
  if (row.NewKeyRowUpdated) {
    pair.Batch.Updates++;
    if (row.Relation) row.Relation->Batch.Updates++;
    return;
  }
  pair.Batch.Inserts++;
  if (row.Relation) row.Relation->Batch.Inserts++;
}

void CountDone(REPLINFO& pair, TLogRow& row) {
  TStatistics* table = row.Relation ? &row.Relation->Batch : nullptr;
  switch (row.Type) {
    case ROW_INSERT:
      pair.Batch.Inserts++;
      if (table) table->Inserts++;
      break;
    case ROW_UPDATE:
      pair.Batch.Updates++;
      if (table) table->Updates++;
      break;
    case ROW_DELETE:
      // A copy under the new key and then the delete of the old key: the target received the key change, an
      // update, as one whose foreign keys cascade it would have.
      if (row.OldKeyOfKeyChange && row.CopiedUnderNewKey) {
        pair.Batch.Updates++;
        if (table) table->Updates++;
        break;
      }
      pair.Batch.Deletes++;
      if (table) table->Deletes++;
      break;
    case ROW_SEQUENCE:
      // The sequence keeps the value it just passed on; the value before the batch is kept for a rollback.
      if (row.Sequence && !row.Values.empty()) {
        TSequence& s = *row.Sequence;
        if (!s.InBatch) {
          s.BatchValue = std::move(s.LastValue);
          s.InBatch = true;
        }
        s.LastValue = std::move(row.Values[0].New);
      }
      break;
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      pair.Committed.Add(pair.Batch);
      RunTotals().Add(pair.Batch);
      for (auto& r : pair.Relations) {
        r->Statistics.Add(r->Batch);
        r->Batch.Reset();
      }
      for (auto& s : pair.Sequences) {
        s->BatchValue.reset();
        s->InBatch = false;
      }
      if (row.Type == ROW_FINAL_COMMIT || std::chrono::steady_clock::now() >= g_stats_due)
        WriteAndClearRelationStats(pair);
      else
        g_stats_deferred = true;
      pair.Batch.Reset();
      RunTotals().ShowTotal();
      break;
    default:
      break;
  }
}

// A rollback drops the batch (its rows come again) and gives the sequences back the values they had before it.
// The errors of the tables stay, and are written back at once with whatever else waits, since they happened.
void DropBatch(REPLINFO& pair) {
  pair.Batch.Reset();
  bool waiting = false;
  for (auto& r : pair.Relations) {
    r->Batch.Reset();
    const TStatistics& s = r->Statistics;
    waiting = waiting || s.Inserts > 0 || s.Updates > 0 || s.Deletes > 0 || s.Errors > 0 || s.Conflicts > 0;
  }
  for (auto& s : pair.Sequences) {
    if (!s->InBatch) continue;
    s->LastValue = std::move(s->BatchValue);
    s->InBatch = false;
  }
  if (waiting) WriteAndClearRelationStats(pair);
}

void LogStats(int level, const TStatistics& s) {
  LogMessage(level, "%ld Hours, %ld Minutes, %ld.%03d Seconds", static_cast<long>(s.Seconds / 3600),
             static_cast<long>(s.Seconds / 60 % 60), static_cast<long>(s.Seconds % 60), s.Milliseconds);
}

void LogCounters(int level, const TStatistics& s) {
  auto line = [level](const char* format, int32_t value) {
    LogMessage(value > 0 ? level : 5, format, static_cast<long>(value));
  };
  line("Inserts  : %8ld", s.Inserts);
  line("Updates  : %8ld", s.Updates);
  line("Deletes  : %8ld", s.Deletes);
  line("Conflicts: %8ld", s.Conflicts);
  line("Errors   : %8ld", s.Errors);
}

void ReleaseConnection(TDatabase* db, bool force) {
  if (!db) return;
  try {
    db->Disconnect(force);
  } catch (const ReplException& e) {
    LogTimedError(1, e.Kind(), " happen during disconnection from database %s\n%s", db->Name.c_str(), e.Message());
  }
}

int ConnectDatabase(REPLINFO& pair, TDatabase* db, const std::string& user, const std::string& role,
                    const std::string& password) {
  if (!db) return 1;
  try {
    return db->Connect(user, role, password);
  } catch (const ReplException& e) {
    ReportRowError(pair, nullptr, e);
    return 1;
  }
}

}  // namespace

TStatistics& RunTotals() { return g_run_totals; }

std::chrono::milliseconds StatisticsInterval{1000};

void ReportRowError(REPLINFO& pair, TLogRow* row, const ReplException& error) {
  std::string text = Bounded(ErrorLine(error.Kind(), " happen during execution of schema %s (%s -> %s)",
                                       pair.Name.c_str(), DbName(pair.Source).c_str(), DbName(pair.Target).c_str()),
                             kMaxReportText);
  LogTimedText(1, text.c_str());
  const char* description = nullptr;
  if (row) {
    description = row->Describe().c_str();
    LogText(1, description);
  }
  LogText(1, error.Message());
  Mail(text.c_str(), description, error.Message());
  pair.Committed.Errors++;
  RunTotals().Errors++;
  if (row && row->Relation) row->Relation->Statistics.Errors++;
  ExitCode = EXIT_RUN_FAILED;
  if (TConfiguration* config = CurrentConfiguration()) config->ErrorNotify();
}

namespace {

// The time method's conflicts: the change met a newer target row, or had no time where the row has one.
bool IsTimeConflict(const ReplConflict& conflict) {
  return conflict.Code() == CONFLICT_UPDATE_NEWER || conflict.Code() == CONFLICT_INSERT_NEWER;
}

// ProcessRow; with `refused` set, a change row the target refuses with a foreign-key violation is handed back
// there instead of being handled, and with `held` set too, a change row the time method kept off a target row.
// With `park` set the target is not asked: the row ends as that conflict.
void Process(REPLINFO& pair, TLogRowPtr row, TLogRowPtr* refused, bool* held = nullptr,
             const ReplConflict* park = nullptr) {
  row->Result = RESULT_DONE;
  switch (row->Type) {
    case ROW_INSERT:
    case ROW_UPDATE:
    case ROW_DELETE:
    case ROW_SEQUENCE:
      if (pair.ErrorFlag) return;
      if (LogWindowLevel() > 3 || LogFileLevel() > 3) LogText(4, row->Describe().c_str());
      break;
    case ROW_COMMIT_POINT:
      if (pair.ErrorFlag)
        row->Type = ROW_ROLLBACK;
      else
        pair.Source->DeleteLogRows();
      break;
    case ROW_FINAL_COMMIT:
      if (pair.ErrorFlag) {
        row->Type = ROW_ROLLBACK;
        pair.ErrorFlag = false;
      } else {
        pair.Source->DeleteLogRows();
      }
      break;
    case ROW_ROLLBACK:
      break;
    default:
      return;  // end of pair, and anything unknown
  }

  // What the target is asked to do; the target or the acknowledgement may turn a commit into a rollback.
  const bool commit = row->Type == ROW_COMMIT_POINT || row->Type == ROW_FINAL_COMMIT;
  const bool commit_point = row->Type == ROW_COMMIT_POINT;
  const uint32_t type = row->Type;
  // A target that reports its own failure of the commit (with the more precise text) leaves nothing to add here.
  const auto errors_before = pair.Committed.Errors;
  bool passed_over = false;  // a foreign key refused the row, and the table's behaviour ignores that
  try {
    if (park) throw *park;
    pair.Target->EatThis(pair, *row);
  } catch (const FKViolation& e) {
    if (refused && type <= ROW_DELETE) {
      // The statement that failed changed nothing (every target undoes a refused statement alone); a conflict
      // fix that had turned an update into an insert, or back, starts from the row as it came next time. (A
      // procedure target's key move is a delete of the old key for good.)
      if (row->Type != ROW_DELETE) row->Type = type;
      row->Result = RESULT_DONE;
      LogText(5, e.Message());
      *refused = std::move(row);
      return;
    }
    passed_over = HandleFKViolation(pair, *row, e);
  } catch (const ReplConflict& e) {
    if (held && refused && (type == ROW_INSERT || type == ROW_UPDATE) && IsTimeConflict(e)) {
      // Nothing was written; the conflict is kept with the row for the time it is parked.
      row->Type = type;
      row->Result = RESULT_DONE;
      row->ErrorCode = static_cast<uint32_t>(e.Code());
      row->ErrorText = e.Message();
      *held = true;
      *refused = std::move(row);
      return;
    }
    HandleConflict(pair, *row, e);
  } catch (const ReplException& e) {
    HandleError(pair, *row, e);
  }
  if (commit && row->Type == ROW_ROLLBACK && row->Result == RESULT_DONE && pair.Committed.Errors == errors_before) {
    // The target could not commit and rolled its batch back. Nothing is lost (the source rolls back too and the
    // rows come again next run), but the run did not do what it was asked: it is an error of the pair, logged,
    // mailed and in the exit code, not a silent success.
    std::string text =
        "Commit failed in target database " + DbName(pair.Target) + ", the batch will be repeated next time";
    ReportRowError(pair, nullptr, ReplException("ProcessRow-TC", text.c_str()));
  }

  const uint32_t applied = row->Result;
  try {
    pair.Source->Ack(pair, *row);
  } catch (const ReplException& e) {
    row->Result = RESULT_ERROR;
    // A conflict that did not reach the manual log must stay in the source log: the pair stops, so that the
    // range delete of a later commit cannot take the row with it, and the open batch is rolled back.
    if (applied == RESULT_CONFLICT) pair.ErrorFlag = true;
    ReportRowError(pair, row.get(), e);
  }

  const bool refused_old_key = row->Type == ROW_DELETE && row->OldKeyOfKeyChange;
  switch (row->Result) {
    case RESULT_CONFLICT:
      pair.Batch.Conflicts++;
      if (row->Relation) row->Relation->Batch.Conflicts++;
      if (refused_old_key && applied == RESULT_CONFLICT) CountCopyOfRefusedKeyChange(pair, *row);
      break;
    case RESULT_ERROR:
      // The error is counted once, by ReportRowError. A row the target applied, whose acknowledgement failed,
      // was received all the same.
      if (applied == RESULT_DONE && row->Type <= ROW_SEQUENCE) CountDone(pair, *row);
      break;
    default:
      if (passed_over && refused_old_key)
        CountCopyOfRefusedKeyChange(pair, *row);
      else
        CountDone(pair, *row);
      break;
  }
  if (row->Type == ROW_ROLLBACK || (commit && row->Result != RESULT_DONE)) {
    DropBatch(pair);
    // A commit point that did not hold ends the pair: the source's cursor may have survived the rollback, and a
    // later commit would delete the log rows of the rolled-back batch with its own. The rows come again next run.
    if (commit_point) pair.ErrorFlag = true;
  }
}

}  // namespace

void ProcessRow(REPLINFO& pair, TLogRowPtr row) { Process(pair, std::move(row), nullptr); }

TLogRowPtr ProcessRowUnlessRefused(REPLINFO& pair, TLogRowPtr row) {
  TLogRowPtr refused;
  Process(pair, std::move(row), &refused);
  return refused;
}

TLogRowPtr ProcessRowUnlessRefusedOrTimeHeld(REPLINFO& pair, TLogRowPtr row, bool& held) {
  held = false;
  TLogRowPtr refused;
  Process(pair, std::move(row), &refused, &held);
  return refused;
}

void ParkHeldConflict(REPLINFO& pair, TLogRowPtr row) {
  const ReplConflict conflict(static_cast<int32_t>(row->ErrorCode), row->ErrorText);
  Process(pair, std::move(row), nullptr, nullptr, &conflict);
}

namespace {

// Takes a row off the source's log as done; a failed acknowledgement is the row's error.
void Acknowledge(REPLINFO& pair, TLogRow& row) {
  row.Result = RESULT_DONE;
  try {
    pair.Source->Ack(pair, row);
  } catch (const ReplException& e) {
    row.Result = RESULT_ERROR;
    ReportRowError(pair, &row, e);
  }
}

}  // namespace

void AcknowledgeApplied(REPLINFO& pair, TLogRowPtr row) {
  if (pair.ErrorFlag) return;
  Acknowledge(pair, *row);
  // A row the target applied, whose acknowledgement failed, was received all the same (as in Process).
  CountDone(pair, *row);
}

void AcknowledgeUnapplied(REPLINFO& pair, TLogRowPtr row) {
  if (pair.ErrorFlag) return;
  Acknowledge(pair, *row);
}

void LogPair(const REPLINFO& pair) {
  std::string text = Bounded(kMaxPairText, "%s -> %s", DbName(pair.Source).c_str(), DbName(pair.Target).c_str());
  LogMessage(3, "Replicate %s, %s", pair.Name.c_str(), text.c_str());
  Status(text.c_str());
}

void ReplicatePair(REPLINFO& pair) {
  pair.ErrorFlag = false;
  pair.Committed.Reset();
  pair.Batch.Reset();
  auto start = std::chrono::steady_clock::now();
  g_stats_due = start;  // the first commit point writes
  g_stats_deferred = false;
  try {
    pair.Source->Replicate(pair);
  } catch (const ReplException& e) {
    // A source that cannot act as one, or an error of the source's own error handling.
    ReportRowError(pair, nullptr, e);
  }
  ProcessRow(pair, std::make_unique<TLogRow>(ROW_END_OF_PAIR));
  // A pair that ended without its final commit (its source failed) still owes the counts of its commit points.
  if (g_stats_deferred) WriteAndClearRelationStats(pair);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  pair.Committed.Seconds = static_cast<int32_t>(ms / 1000);
  pair.Committed.Milliseconds = static_cast<int16_t>(ms % 1000);
  RunTotals().AddTime(pair.Committed.Seconds, pair.Committed.Milliseconds);
  DisplayDBStats(pair.Committed);
}

int Replicate() {
  LogMessage(7, "Replicate - starting");
  LogTimedMessage(3, "******************* Start Replication ********************");
  Post(WINDOW_BUSY, "Replicating...");
  if (ReplBeep == 'Y' && Services().Beep) Services().Beep();
  RunErrorFlag = 0;
  RunTotals().Reset();
  try {
    // The connections of the previous pair, released only after the next pair connected, so that a database
    // used by consecutive pairs stays attached.
    TDatabase* last_source = nullptr;
    TDatabase* last_target = nullptr;
    for (auto& p : Pairs()) {
      if (ExitFlag || RunErrorFlag) break;
      REPLINFO& pair = *p;
      if (pair.Disabled) continue;
      pair.ResetRelationStats();
      LogPair(pair);
      if (!pair.UseDefaultLogging) SetValues(pair.Log);
      int rs = ConnectDatabase(pair, pair.Source, pair.SourceUser, pair.SourceRole, pair.SourcePassword);
      int rt = ConnectDatabase(pair, pair.Target, pair.TargetUser, pair.TargetRole, pair.TargetPassword);
      ReleaseConnection(last_source, false);
      ReleaseConnection(last_target, false);
      last_source = rs == 0 ? pair.Source : nullptr;
      last_target = rt == 0 ? pair.Target : nullptr;
      if (rs != 0 || rt != 0)
        ExitCode = EXIT_RUN_FAILED;
      else
        ReplicatePair(pair);
      SetValues(ConfigLogSettings);
    }
    Status("");
    DisplayTotalStats();
    LogTimedMessage(3, "***************** Replication Finished *******************");
    for (auto& db : Databases()) {
      try {
        if (db->Connected()) db->Disconnect(true);
      } catch (const ReplException& e) {
        LogTimedError(1, e.Kind(), " happen during disconnection from database %s\n%s", db->Name.c_str(), e.Message());
      }
    }
    if (Services().RasDisconnectAll) Services().RasDisconnectAll();
    Post(WINDOW_IDLE);
  } catch (const std::bad_alloc&) {
    RunErrorFlag = 1;
    ExitCode = EXIT_OUT_OF_MEMORY;
    ExitFlag = 1;
    LogMessage(1, "Unexpected memory allocation error");
    return 1;
  }
  if (RunErrorFlag) {
    LogMessage(4, "Bad Error encountered - must think it over...");
    return 1;
  }
  return 0;
}

void DisplayTotalStats() {
  LogMessage(7, "DisplayTotalStats");
  LogMessage(3, "TOTAL STATISTICS:");
  LogStats(3, RunTotals());
  LogCounters(3, RunTotals());
}

void DisplayDBStats(const TStatistics& statistics) {
  LogMessage(7, "DisplayDBStats");
  LogMessage(4, "STATISTICS FOR SOURCE-TARGET PAIR:");
  LogStats(4, statistics);
  LogCounters(4, statistics);
}

}  // namespace repl
