#include "core/database.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/configuration.h"
#include "core/conflict_policy.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/services.h"
#include "core/set_aside.h"

namespace repl {

// ---- TDatabase ----

TDatabase::~TDatabase() { LogMessage(7, "TDatabase is going to be destructed"); }

void TDatabase::SetParam(const std::string& name, const std::string& value) {
  if (name == "Key size") return;
  LogMessage(2, "Warning: Parameter unknown (%s). Ignored.", name.c_str());
}

TRelation* TDatabase::AutoRegisterRelation(REPLINFO& pair, const std::string& schema, const std::string& name) {
  TRelation* r = pair.AddRelation(-1, schema, name, "", schema, name, 'T', 0, -1, -1, '\t');
  TNameList keys = GetKey(schema, name);
  if (keys.empty()) {
    r->Valid = false;
    return r;
  }
  r->KeyCount = 0;
  TNameList registered;
  for (const std::string& key : keys) {
    if (std::find(registered.begin(), registered.end(), key) != registered.end()) continue;
    registered.push_back(key);
    pair.AddKeyPair(r, key, key);
  }
  TNameList cols = GetCols(schema, name, 'T');
  r->DataCount = 0;
  for (const std::string& col : cols)
    if (std::find(registered.begin(), registered.end(), col) == registered.end()) pair.AddDataPair(r, col, col);
  return r;
}

// ---- TSQLDatabase ----

uint32_t TSQLDatabase::GetOpType(char letter) {
  const int64_t type = RowTypeOfLetter(letter);
  if (type < 0 || type == ROW_SEQUENCE) RaiseError("TSQLDB::GOT", "Unrecognized operation '%c'", letter);
  return static_cast<uint32_t>(type);
}

void TSQLDatabase::ReplicateSequences(REPLINFO& pair) {
  LogMessage(7, "TDatabase::ReplicateSequences");
  for (size_t i = 0; i < pair.Sequences.size(); ++i) {
    TSequence& s = *pair.Sequences[i];
    const void* next = i + 1 < pair.Sequences.size() ? pair.Sequences[i + 1].get() : nullptr;
    LogMessage(7, "TDatabase::ReplicateSequence %s.%s->%s.%s, next %p", s.Schema.c_str(), s.Name.c_str(),
               s.TargetSchema.c_str(), s.TargetName.c_str(), next);
    TValuePtr value = GetNewSequenceValue(s);
    TLogRowPtr row = NewSequenceRow(&s);
    bool changed = !s.LastValue || !value || value->NotEqual(*s.LastValue);
    row->Values[0].New = std::move(value);
    if (changed) {
      rows_came_ = true;
      ProcessRow(pair, std::move(row));
    } else if (LogWindowLevel() > 4 || LogFileLevel() > 4) {
      LogText(5, row->Describe().c_str());
    }
  }
}

void TSQLDatabase::Replicate(REPLINFO& pair) {
  settled_ = false;
  try {
    ReplicateCycle(pair);
  } catch (...) {
    SettleTransaction();
    throw;
  }
  SettleTransaction();
}

void TSQLDatabase::SettleTransaction() {
  if (settled_) return;
  settled_ = true;
  // The driver goes on with a transaction that is still open: a later pair on this database (as a source or as
  // a target) would commit whatever this one left in it, log-row deletions of rows never delivered included.
  LogMessage(4, "The source transaction of the pair is still open: rolled back");
  try {
    RollbackTransaction();
  } catch (const ReplException& e) {
    LogTimedError(1, e.Kind(), " happen during rollback in database %s\n%s", Name.c_str(), e.Message());
  }
}

namespace {

// True when the source holds a row under the update's old key. ExecuteSelect asks by the new key, so the key
// values trade places for the question; the data values it reads for it are dropped, and the row keeps its own.
bool SourceHoldsOldKey(TSQLDatabase& source, TLogRow& row) {
  const size_t n = static_cast<size_t>(row.ValueCount());
  const size_t k = std::min(static_cast<size_t>(row.Relation ? std::max<int>(row.Relation->KeyCount, 0) : 0), n);
  std::vector<TValuePtr> data;
  for (size_t i = k; i < n; ++i) data.push_back(std::move(row.Values[i].New));
  auto restore = [&] {
    for (size_t i = 0; i < k; ++i) std::swap(row.Values[i].Old, row.Values[i].New);
    for (size_t i = k; i < n; ++i) row.Values[i].New = std::move(data[i - k]);
  };
  for (size_t i = 0; i < k; ++i) std::swap(row.Values[i].Old, row.Values[i].New);
  int found = 0;
  try {
    found = source.ExecuteSelect(row);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  row.Result = RESULT_DONE;
  return found == 1;
}

}  // namespace

void TSQLDatabase::ReplicateCycle(REPLINFO& pair) {
  rows_came_ = false;
  int32_t counter = 0;
  TLogRowPtr current;
  TRowsSetAside aside(pair);
  try {
    StartTransaction();
    ReplicateSequences(pair);
    PrepareAndExecuteLogSelect(pair);
    while (!ExitFlag && !RunErrorFlag && !pair.ErrorFlag) {
      current.reset();
      if (!FetchLogRow(pair, current) || !current) break;
      rows_came_ = true;
      if ((current->Type == ROW_INSERT || current->Type == ROW_UPDATE) && current->Relation &&
          current->Relation->DataCount > 0) {
        const bool found = ExecuteSelect(*current) == 1;
        // A key change says whether its old key is taken again in the source: the target's row there is then
        // not someone else's write, whatever its time field (core/apply.h).
        if (found && current->Type == ROW_UPDATE && KeyChanged(*current))
          current->OldKeyInSource = SourceHoldsOldKey(*this, *current) ? 1 : 0;
        if (!found) {
          // The row is gone from its new key: deleted, or its key changed again, later in the log. The later log
          // rows of that key account for its end in the order the source made the changes (children moved
          // away before their parent goes), so nothing is applied here that would run ahead of them.
          if (current->Type == ROW_INSERT || !KeyChanged(*current)) {
            std::string text = "Warning: " + current->Describe() +
                               " failed because record not found in source table. Operation ignored";
            LogText(2, text.c_str());
            DeleteLogRow(*current);
            continue;
          }
          // The source holds the old key again: a later row of the log took that key, and the target's row
          // there may hold its data already (an earlier update of the old key re-read it). Moving that row would
          // carry another row's data to the new key, where the later rows of this one (a further key change,
          // guarded by the time field) would meet it. The later rows of both keys bring what the source has, so
          // nothing is moved.
          if (SourceHoldsOldKey(*this, *current)) {
            std::string text = current->Describe() +
                               " found no current row in the source table, whose old key holds another row now: "
                               "nothing is moved";
            LogText(4, text.c_str());
            DeleteLogRow(*current);
            continue;
          }
          // Under the time method the same holds where a later row of the log names the old key, though the
          // source holds nothing there now: a batch replayed after the target committed it and the source did not
          // finds the target's row under the old key as that later row left it (made under the key after this
          // change, then deleted or changed), and the move would carry it to the new key, where the later
          // changes of this row meet it as newer than they are. The later rows of both keys bring what the
          // source has. The other methods never judge by the data a row holds, so their moves stay as they are.
          if (!AutoResolveAllowed(pair, *current) && LaterLogRowNamesOldKey(*current) == 1) {
            std::string text = current->Describe() +
                               " found no current row in the source table, and a later row of the log names its "
                               "old key: nothing is moved";
            LogText(4, text.c_str());
            DeleteLogRow(*current);
            continue;
          }
          // Only the key change is known: the later rows name the row by its new key, so the target's row
          // moves there with its data untouched (core/key_move.h).
          current->KeysOnly = true;
          std::string text = current->Describe() + " found no current row in the source table: its key alone is moved";
          LogText(4, text.c_str());
        }
      }
      if (pair.CommitCount > 0 && ++counter > pair.CommitCount) {
        // The commit deletes the batch's log rows by their range, so the rows a foreign key holds back are
        // settled first; while some are still refused, the commit waits for the next commit point and the batch
        // grows, so that the row that lets them in can still come (core/set_aside.h).
        if (aside.RetryAtCommitPoint()) {
          ProcessRow(pair, std::make_unique<TLogRow>(ROW_COMMIT_POINT));
          LogMessage(3, "Commit Point reached");
        } else {
          LogMessage(4, "Commit Point put off: %d rows wait for a foreign key", static_cast<int>(aside.Count()));
        }
        counter = 1;
      }
      // From here the row belongs to the run; `current` is empty, so an error below can never reach it again.
      aside.Pass(std::move(current));
    }
    aside.Settle();
    if (rows_came_)
      ProcessRow(pair, std::make_unique<TLogRow>(ROW_FINAL_COMMIT));
    else if (CommitTransaction(false))
      settled_ = true;
  } catch (const ReplException& e) {
    ReportRowError(pair, current.get(), e);
    TLogRowPtr row = current ? std::move(current) : std::make_unique<TLogRow>(ROW_ROLLBACK);
    row->Type = ROW_ROLLBACK;
    ProcessRow(pair, std::move(row));
  }
}

void TSQLDatabase::Ack(REPLINFO& pair, TLogRow& row) {
  switch (row.Result) {
    case RESULT_DONE:
      switch (row.Type) {
        case ROW_INSERT:
        case ROW_UPDATE:
        case ROW_DELETE:
          DeleteLogRow(row);
          break;
        case ROW_COMMIT_POINT:
        case ROW_FINAL_COMMIT:
          if (CommitTransaction(row.Type == ROW_COMMIT_POINT)) {
            if (row.Type == ROW_FINAL_COMMIT) settled_ = true;
          } else {
            LogMessage(2, "Warning: Commit failed in source database, transaction will be repeated again next time");
            // The target has the batch and the source still holds it: the run did not do what it says, and
            // its caller (a script, the service's status) must see a failed run.
            ExitCode = EXIT_RUN_FAILED;
            // The row becomes a rollback row, so that nothing of the batch is counted (it comes again in the
            // next run) and the pair ends.
            row.Type = ROW_ROLLBACK;
            RollbackTransaction();
            settled_ = true;
          }
          break;
        case ROW_ROLLBACK:
          RollbackTransaction();
          settled_ = true;
          break;
        default:
          break;
      }
      break;
    case RESULT_CONFLICT:
      row.ForceCount++;
      MoveLogRow(row);
      DeleteLogRow(row);
      break;
    default:
      // A commit or rollback the target could not carry out (it raised): the open batch, with the log-row
      // deletions issued for it, is rolled back at once. Rows that failed are undone by the rollback row that
      // follows.
      if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT || row.Type == ROW_ROLLBACK) {
        RollbackTransaction();
        settled_ = true;
      }
      break;
  }
}

// ---- Database list and registration ----

std::vector<std::unique_ptr<TDatabase>>& Databases() {
  // Never destroyed: databases log while they are deleted, which must not happen after the log is gone at exit.
  static auto* list = new std::vector<std::unique_ptr<TDatabase>>();
  return *list;
}

void FreeDatabases() {
  auto& list = Databases();
  if (!list.empty()) LogMessage(7, "ConfigFinal - freeing databases");
  for (auto& db : list) db.reset();  // in list order
  list.clear();
}

std::string ConfigTypeName(int kind) {
  if (kind >= 0 && kind < kDatabaseKinds) return DatabaseKindNames[kind];
  return std::to_string(kind);
}

TDatabase* FindDatabase(uint32_t number) {
  for (auto& db : Databases())
    if (db->Number == number) return db.get();
  return nullptr;
}

namespace {

// Reads the name=value lines of the extra-parameter text and hands each to the database.
void ReadMoreParams(TDatabase& db) {
  std::string name, value;
  bool in_value = false;
  auto flush = [&]() {
    LogMessage(7, "Set param \"%s\" value \"%s\"", name.c_str(), value.c_str());
    db.SetParam(name, value);
    name.clear();
    value.clear();
    in_value = false;
  };
  for (char c = NextMoreParamsChar(); c != 0; c = NextMoreParamsChar()) {
    if (!in_value) {
      if (c == '\r' || c == '\n') continue;
      if (c == '=') {
        in_value = true;
        continue;
      }
      name += c;
      if (name.size() >= kMaxParamName)
        RaiseError("RegDB", "Error reading additional DB params - too long param name (\"%s\")", name.c_str());
    } else {
      if (c == '\r' || c == '\n') {
        flush();
        continue;
      }
      value += c;
      if (value.size() >= kMaxParamValue)
        RaiseError("RegDB", "Error reading additional DB params - too long param value (\"%s\")", value.c_str());
    }
  }
  if (in_value) flush();  // a name without "=" at the end is dropped
}

}  // namespace

TDatabase* RegisterDatabase(const DatabaseSettings& settings) {
  LogMessage(7, "RegisterDatabase");
  const int32_t kind = settings.Kind;
  if (kind < 0 || kind >= kDatabaseKinds) RaiseError("RegDB", "Unsupported database type (%d)", kind);
  DatabaseCreator creator = DatabaseCreators[kind];
  if (!creator) RaiseError("RegDB", "%s is not supported", ConfigTypeName(kind).c_str());
  std::unique_ptr<TDatabase> created;
  try {
    created.reset(creator());
  } catch (int) {
    RaiseError("RegDB", "%s client is not installed", ConfigTypeName(kind).c_str());
  }
  if (!created) RaiseError("RegDB", "%s is not supported", ConfigTypeName(kind).c_str());
  TDatabase* db = created.get();
  Databases().insert(Databases().begin(), std::move(created));

  db->Kind = kind;
  db->Number = settings.Number;
  LogMessage(7, "DbNo = %d", static_cast<int>(settings.Number));
  db->ConnectionString = Bounded(settings.ConnectionString, kMaxConnectionString);
  LogMessage(7, "Connection String = \"%s\"", db->ConnectionString.c_str());
  db->Name = Bounded(settings.Name, kMaxDbName);
  LogMessage(7, "Name = \"%s\"", db->Name.c_str());
  db->Priority = settings.Priority;
  LogMessage(7, "Priority = %d", static_cast<int>(settings.Priority));
  db->KeepConnection = settings.KeepConnection;
  LogMessage(7, "Keep Connection = %s", settings.KeepConnection ? "yes" : "no");
  if (settings.Dialect != 0) {
    db->Dialect = settings.Dialect;
    LogMessage(7, "Dialect = %d", static_cast<int>(settings.Dialect));
  }
  db->CharacterSet = Bounded(settings.CharacterSet, kMaxCharacterSet);
  LogMessage(7, "Character set = \"%s\"", db->CharacterSet.c_str());
  db->RASName = Bounded(settings.RasName, kMaxRasName);
  LogMessage(7, "RASName = \"%s\"", db->RASName.c_str());
  db->DialUser = Bounded(settings.DialUser, kMaxDialCredential);
  LogMessage(7, "Dial user name = \"%s\"", db->DialUser.c_str());
  db->DialPassword = Bounded(settings.DialPassword, kMaxDialCredential);
  db->AdminUser = Bounded(settings.AdminUser, kMaxAdminName);
  LogMessage(7, "Admin user name = \"%s\"", db->AdminUser.c_str());
  db->AdminRole = Bounded(settings.AdminRole, kMaxAdminName);
  LogMessage(7, "Admin user role = \"%s\"", db->AdminRole.c_str());
  db->AdminPassword = Bounded(settings.AdminPassword, kMaxAdminPassword);

  if (!db->RASName.empty() && Services().RasAdd) db->RasEntry = Services().RasAdd(db->RASName.c_str());

  ResetMoreParams();
  ReadMoreParams(*db);
  return db;
}

}  // namespace repl
