#include "core/apply_sql.h"

#include <algorithm>

#include "core/key_move.h"

namespace repl {

namespace {

// "k1=p AND k2=p ..." over the key fields, the parameters numbered from `first`; `next` is the number after.
std::string KeyCondition(const TSqlDialect& dialect, const TRelation& relation, int first, int& next) {
  std::string text;
  next = first;
  for (size_t i = 0; i < relation.KeyTargetNames.size(); ++i)
    text += (i ? " AND " : "") + dialect.name(relation.KeyTargetNames[i]) + "=" + dialect.placeholder(next++);
  return text;
}

// The target's name of the time field: the field at TimeFieldIndex (keys first, then data fields), which may be
// named otherwise than the source's field (TimeFieldName). Without a position the source's name stands, and the
// statement's preparation refuses the relation (RaiseNoTimeField).
std::string TimeTargetName(const TRelation& relation) {
  const int at = relation.TimeFieldIndex;
  const size_t keys = relation.KeyTargetNames.size();
  if (at < 0) return relation.TimeFieldName;
  const auto i = static_cast<size_t>(at);
  if (i < keys) return relation.KeyTargetNames[i];
  if (i - keys < relation.DataTargetNames.size()) return relation.DataTargetNames[i - keys];
  return relation.TimeFieldName;
}

// A target row without a time is older than any change: "time<=p" alone is unknown there and would refuse every
// change. A change without a time (p NULL) reaches only a row without one either (core/apply.h).
std::string TimeGuard(const TSqlDialect& dialect, const TRelation& relation, int next) {
  const std::string parameter = dialect.time_placeholder.empty() ? dialect.placeholder(next) : dialect.time_placeholder;
  const std::string name = dialect.name(TimeTargetName(relation));
  return " AND (" + name + "<=" + parameter + " OR " + name + " IS NULL)";
}

// The key condition of a statement that reads keys alone, with the guard where asked.
std::string ByKey(const TSqlDialect& dialect, const TRelation& relation, bool guarded) {
  int next = 0;
  std::string text = KeyCondition(dialect, relation, 0, next);
  if (guarded) text += TimeGuard(dialect, relation, next);
  return text;
}

}  // namespace

std::string InsertText(const TSqlDialect& dialect, const TRelation& relation) {
  std::string names, parameters;
  int n = 0;
  for (const auto* list : {&relation.KeyTargetNames, &relation.DataTargetNames})
    for (const std::string& name : *list) {
      names += (n ? "," : "") + dialect.name(name);
      parameters += (n ? "," : "") + dialect.placeholder(n);
      ++n;
    }
  return "INSERT INTO " + dialect.target(relation) + "(" + names + ") VALUES (" + parameters + ")";
}

std::string UpdateText(const TSqlDialect& dialect, const TRelation& relation, bool guarded) {
  std::string text = "UPDATE " + dialect.target(relation) + " SET ";
  int n = 0;
  for (const auto* list : {&relation.KeyTargetNames, &relation.DataTargetNames})
    for (const std::string& name : *list) {
      text += (n ? "," : "") + dialect.name(name) + "=" + dialect.placeholder(n);
      ++n;
    }
  int next = 0;
  text += " WHERE " + KeyCondition(dialect, relation, n, next);
  if (guarded) text += TimeGuard(dialect, relation, next);
  return text;
}

std::string DeleteText(const TSqlDialect& dialect, const TRelation& relation, bool guarded) {
  return "DELETE FROM " + dialect.target(relation) + " WHERE " + ByKey(dialect, relation, guarded);
}

std::string KeyCountText(const TSqlDialect& dialect, const TRelation& relation, bool guarded) {
  return "SELECT COUNT(*) FROM " + dialect.target(relation) + " WHERE " + ByKey(dialect, relation, guarded);
}

std::string SameValuesCountText(
    const TSqlDialect& dialect, const TRelation& relation, const std::vector<bool>& null,
    const std::function<std::string(size_t i, const std::string& name, const std::string& parameter)>& compare) {
  std::string text = "SELECT COUNT(*) FROM " + dialect.target(relation) + " WHERE ";
  size_t i = 0;
  int bound = 0;
  for (const auto* list : {&relation.KeyTargetNames, &relation.DataTargetNames})
    for (const std::string& name : *list) {
      const std::string quoted = dialect.name(name);
      text += i ? " AND " : "";
      if (i < null.size() && null[i]) {
        text += quoted + " IS NULL";
      } else {
        const std::string parameter = dialect.placeholder(bound++);
        text += compare ? compare(i, quoted, parameter) : quoted + "=" + parameter;
      }
      ++i;
    }
  return text;
}

std::string KeyMoveText(const TSqlDialect& dialect, const TRelation& relation) {
  std::vector<std::string> keys;
  for (const std::string& name : relation.KeyTargetNames) keys.push_back(dialect.name(name));
  return KeyMoveText(dialect.target(relation), keys, dialect.placeholder);
}

TSqlSlots::TSqlSlots(const TRelation& relation)
    : keys(std::max<int>(relation.KeyCount, 0)), data(std::max<int>(relation.DataCount, 0)) {}

int OldKeysAt(const TRelation& relation) { return TSqlSlots(relation).OldKeyAt(0); }

void SetLayoutValues(const TLogRow& row, TParametrizedStatement& statement, bool with_new, int old_at) {
  if (with_new) {
    for (int j = 0; j < row.ValueCount(); ++j) {
      const TValuePtr& value = row.Values[static_cast<size_t>(j)].New;
      if (value)
        value->SetValueTo(statement, static_cast<int16_t>(j));
      else
        statement.SetToNull(static_cast<int16_t>(j));
    }
  }
  SetKeyValues(row, statement, -1, old_at);
}

void SetOwnStatementValues(const TLogRow& row, TParametrizedStatement& statement, int delete_keys_at) {
  switch (row.Type) {
    case ROW_UPDATE:
      SetLayoutValues(row, statement, true, row.Relation ? OldKeysAt(*row.Relation) : -1);
      return;
    case ROW_DELETE:
      SetLayoutValues(row, statement, false, delete_keys_at);
      return;
    default:
      SetLayoutValues(row, statement, true, -1);
      return;
  }
}

void SetTimeGuardValue(const TLogRow& row, TParametrizedStatement& statement, int at) {
  const int time = row.Relation ? row.Relation->TimeFieldIndex : -1;
  if (time >= 0 && time < row.ValueCount() && row.Values[static_cast<size_t>(time)].New)
    row.Values[static_cast<size_t>(time)].New->SetValueTo(statement, static_cast<int16_t>(at));
  else
    statement.SetToNull(static_cast<int16_t>(at));
}

}  // namespace repl
