#include "drivers/fib/fib_database.h"

#include <cctype>

#include "core/conflict_policy.h"
#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

TFIBDatabase::~TFIBDatabase() {
  LogMessage(7, "TFIBDatabase is about destruction");
  LogMessage(7, "TFIBDatabase destruction finished");
}

void TFIBDatabase::SetParam(const std::string& name, const std::string& value) {
  if (name == "Use2PC") return;
  TDatabase::SetParam(name, value);
}

void TFIBDatabase::Disconnect(bool force) {
  LogMessage(7, "TFIBDatabase::Disconnect");
  if (!Attached()) {
    LogMessage(1, "Disconnect error: not connected");
    return;
  }
  if (UseCount <= 1 || force) {
    InternalDisconnect();
    UseCount = 0;
    if (RasEntry) {
      if (KeepConnection)
        RASDecrementConnectCount(RasEntry);
      else
        RASDisConnect(RasEntry);
    }
    return;
  }
  UseCount--;
}

void TFIBDatabase::ResetStatements() { Statements.ClearStatements(); }

void TFIBDatabase::DeleteLogRow(const TLogRow& row) {
  LogMessage(7, "TFIBDatabase::DeleteLogRow");
  DeletePending = true;
  LastSeqNo = row.SeqNo;
}

namespace {

bool PlainIdentifier(const std::string& name) {
  if (name.empty() || !isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

}  // namespace

std::string TFIBDatabase::QuoteName(const std::string& name) const {
  if (name.size() > kMaxQuotedName)
    RaiseError("TFIBDB::QuoteName", "Name \"%.100s...\" is longer than %zu characters", name.c_str(), kMaxQuotedName);
  if (Dialect < 3) {
    // Dialects 1 and 2 have no delimited identifiers: only a plain name may stand in the text.
    if (!PlainIdentifier(name))
      RaiseError("TFIBDB::QuoteName", "Name \"%s\" is not a plain identifier and cannot be used in SQL dialect %u",
                 name.c_str(), static_cast<unsigned>(Dialect));
    return name;
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void TFIBDatabase::CheckNotNull(int type, const char* column) {
  if (type & 1)
    RaiseError("TFIBDB::PaELS-NullCheck", "Nullable field %s must not be nullable. Source database is corrupted",
               column);
}

void TFIBDatabase::Filling(TLogRow& row) {
  if (row.Type != ROW_INSERT) {
    LogMessage(7, "TFIBDB::Filling old keys");
    SplitKeyString(row, old_key_, true);
  }
  if (row.Type != ROW_DELETE) {
    LogMessage(7, "TFIBDB::Filling new keys");
    SplitKeyString(row, new_key_, false);
  }
}

void TFIBDatabase::SplitKeyString(TLogRow& row, const TKeyBuffer& key, bool old) {
  TRelation& relation = *row.Relation;
  TFIBSelectStatement* select = PrepareSelect(relation);
  const int k = std::max<int>(relation.KeyCount, 0);
  size_t length = std::min<size_t>(key.length, sizeof key.bytes);
  size_t pos = 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    size_t end = length;
    if (i < k - 1) {
      for (end = pos; end < length && key.bytes[end] != separator_; ++end) {
      }
    }
    const char* start = key.bytes + pos;
    size_t n = end - pos;
    TValuePtr value;
    if (select->GetFieldKind(i) == 0)
      value = std::make_unique<TRawValue>(n, start);
    else
      value = std::make_unique<TStringValue>(n, start);
    if (old)
      row.Values[i].Old = std::move(value);
    else
      row.Values[i].New = std::move(value);
    pos = end < length ? end + 1 : length;
  }
}

std::string TFIBDatabase::MakeDelete(const TRelation& r) const {
  std::string text = "DELETE FROM " + QuoteName(r.TargetName) + " WHERE ";
  for (size_t i = 0; i < r.KeyTargetNames.size(); ++i) {
    if (i) text += " AND ";
    text += QuoteName(r.KeyTargetNames[i]) + "=?";
  }
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeProcedure(const TRelation& r) const {
  std::string text = "EXECUTE PROCEDURE " + QuoteName(r.TargetName) + "(";
  for (size_t i = 0; i < r.KeyTargetNames.size(); ++i) text += "?,?,";
  for (size_t i = 0; i < r.DataTargetNames.size(); ++i) text += "?,";
  text += "?)";
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeSelect(const TRelation& r) const {
  std::string text = "SELECT ";
  if (r.DataSourceNames.empty()) {
    text += "0";
  } else {
    for (size_t i = 0; i < r.DataSourceNames.size(); ++i) {
      if (i) text += ",";
      text += QuoteName(r.DataSourceNames[i]);
    }
  }
  text += " FROM " + QuoteName(r.Name) + " WHERE ";
  for (size_t i = 0; i < r.KeySourceNames.size(); ++i) {
    if (i) text += " AND ";
    text += QuoteName(r.KeySourceNames[i]) + "=?";
  }
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeInsert(const TRelation& r) const {
  LogMessage(7, "MakeInsert");
  std::string text = "INSERT INTO " + QuoteName(r.TargetName) + "(";
  size_t n = 0;
  for (const auto* list : {&r.KeyTargetNames, &r.DataTargetNames})
    for (const std::string& name : *list) {
      if (n++) text += ",";
      text += QuoteName(name);
    }
  text += ") VALUES (";
  for (size_t i = 1; i < n; ++i) text += "?,";
  text += "?)";
  LogText(5, text.c_str());
  return text;
}

std::string TFIBDatabase::MakeUpdate(const TRelation& r) const {
  std::string text = "UPDATE " + QuoteName(r.TargetName) + " SET ";
  size_t n = 0;
  for (const auto* list : {&r.KeyTargetNames, &r.DataTargetNames})
    for (const std::string& name : *list) {
      if (n++) text += ",";
      text += QuoteName(name) + "=?";
    }
  text += " WHERE ";
  for (size_t i = 0; i < r.KeyTargetNames.size(); ++i) {
    if (i) text += " AND ";
    text += QuoteName(r.KeyTargetNames[i]) + "=?";
  }
  return text;
}

void TFIBDatabase::EatThis(REPLINFO& pair, TLogRow& row) {
  TParametrizedStatement* statement = nullptr;
  TRelation* relation = row.Relation;
  switch (row.Type) {
    case ROW_INSERT:
      statement = PrepareInsert(*relation);
      break;
    case ROW_UPDATE:
      statement = AutoResolveAllowed(pair, row) ? PrepareForceUpdate(*relation) : PrepareUpdate(*relation);
      break;
    case ROW_DELETE:
      statement = PrepareDelete(*relation);
      break;
    case ROW_SEQUENCE:
      statement = GetSequenceStatement(*row.Sequence);
      break;
    case ROW_COMMIT_POINT:
    case ROW_FINAL_COMMIT:
      if (CommitTransaction(false)) return;
      row.Type = ROW_ROLLBACK;
      RollbackTransaction();
      return;
    case ROW_ROLLBACK:
      RollbackTransaction();
      return;
    default:
      return;
  }

  const int count = row.ValueCount();
  if (row.Type == ROW_UPDATE || row.Type == ROW_DELETE) {
    const int k = std::max<int>(relation->KeyCount, 0);
    const int d = std::max<int>(relation->DataCount, 0);
    const int offset = (row.Type == ROW_UPDATE || relation->TargetType == 'P') ? k + d : 0;
    for (int i = 0; i < k && i < count; ++i) {
      if (row.Values[i].Old)
        row.Values[i].Old->SetValueTo(*statement, static_cast<int16_t>(i + offset));
      else
        statement->SetToNull(static_cast<int16_t>(i + offset));
    }
  }
  if (row.Type != ROW_DELETE) {
    for (int j = 0; j < count; ++j) {
      if (row.Values[j].New)
        row.Values[j].New->SetValueTo(*statement, static_cast<int16_t>(j));
      else
        statement->SetToNull(static_cast<int16_t>(j));
    }
  }

  int result = statement->Execute();
  if (result == 0) {
    std::string warning = "Warning: " + row.Describe() + " failed, trying automatic conflict resolution...";
    LogText(2, warning.c_str());
    switch (row.Type) {
      case ROW_INSERT:
        if (CheckConflictPriority(pair, row)) {
          result = ExecuteForceUpdateFix(row);
          if (result == 0)
            throw ReplException("ACR-IU", "Automatic conflict resolution failed. Look for errors above (if any).");
        } else {
          result = ExecuteUpdateFix(row);
          if (result == 0) throw ReplConflict(CONFLICT_INSERT_NEWER, "Failed: Row exists with NEWER TimeStamp");
        }
        row.Type = ROW_UPDATE;
        break;
      case ROW_UPDATE: {
        bool allowed = CheckConflictPriority(pair, row);
        result = ExecuteInsertFix(row);
        if (result == 0) {
          if (allowed)
            throw ReplException("ACR-UI", "Automatic conflict resolution failed. Look for errors above (if any).");
          throw ReplConflict(CONFLICT_UPDATE_NEWER, "Failed: Row exists with NEWER TimeStamp");
        }
        row.Type = ROW_INSERT;
        break;
      }
      default: {
        std::string text = "Warning: " + row.Describe() + " could not find row. Dunno why.";
        LogText(2, text.c_str());
        result = 1;
        break;
      }
    }
  }
  if (result > 1) RaiseError("SchemaError", "More than one (%d) rows affected. Primary key definition error", result);
}

std::string JoinKeyText(const TLogRow& row, bool old, char separator, size_t limit) {
  std::string text;
  const TRelation* r = row.Relation;
  const int k = r ? std::max<int>(r->KeyCount, 0) : 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    const TValuePtr& v = old ? row.Values[i].Old : row.Values[i].New;
    if (i) text += separator;
    if (!v) continue;
    // The trigger stored the column's own bytes: an OCTETS key goes back as those bytes, not as hex.
    if (auto* s = dynamic_cast<const TStringValue*>(v.get()))
      text.append(s->Data(), static_cast<size_t>(s->Length()));
    else
      text += v->SafeText();
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

}  // namespace repl
