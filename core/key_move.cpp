#include "core/key_move.h"

#include <algorithm>
#include <utility>

#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

std::string KeyMoveText(const std::string& table, const std::vector<std::string>& keys,
                        const std::function<std::string(int)>& placeholder) {
  const int k = static_cast<int>(keys.size());
  auto condition = [&](int first) {
    std::string text;
    for (int i = 0; i < k; ++i) text += (i ? " AND " : "") + keys[static_cast<size_t>(i)] + "=" + placeholder(first + i);
    return text;
  };
  std::string text = "UPDATE " + table + " SET ";
  for (int i = 0; i < k; ++i) text += (i ? "," : "") + keys[static_cast<size_t>(i)] + "=" + placeholder(i);
  // The inner query names the same table without a qualifier: its columns are the inner row's.
  text += " WHERE " + condition(k) + " AND NOT EXISTS (SELECT 1 FROM " + table + " WHERE " + condition(2 * k) + ")";
  return text;
}

void SetKeyValues(const TLogRow& row, TParametrizedStatement& statement, int new_at, int old_at) {
  const int k = row.Relation ? std::max<int>(row.Relation->KeyCount, 0) : 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    const TLogRow::TValuePair& pair = row.Values[static_cast<size_t>(i)];
    for (const auto& [value, at] : {std::pair{&pair.New, new_at}, std::pair{&pair.Old, old_at}}) {
      if (at < 0) continue;
      if (*value)
        (*value)->SetValueTo(statement, static_cast<int16_t>(at + i));
      else
        statement.SetToNull(static_cast<int16_t>(at + i));
    }
  }
}

bool TakeKeyMove(TLogRow& row) {
  if (row.Type != ROW_UPDATE || !row.KeysOnly || !row.Relation) return false;
  if (row.Relation->TargetType != 'P') return true;
  row.TurnIntoDeleteOfOldKey();
  return false;
}

void ApplyKeyMove(TLogRow& row, const std::function<int()>& move, const std::function<int()>& delete_old) {
  int rows = move();
  if (rows == 0) {
    rows = delete_old();
    if (rows == 0) {
      // Moved before (a replay), or gone before: the later rows of the new key account for the rest.
      std::string text = row.Describe() + " found no row under its old key in the target: nothing to move";
      LogText(4, text.c_str());
      return;
    }
    // The new key arrived before (a replay of a batch the target committed and the source did not): the row
    // under the old key is what the key change leaves behind.
    std::string text = row.Describe() + " found its new key in the target already: the row under the old key is removed";
    LogText(4, text.c_str());
    row.TurnIntoDeleteOfOldKey();
  }
  if (rows > 1) RaiseError("SchemaError", "More than one (%d) rows affected. Primary key definition error", rows);
}

}  // namespace repl
