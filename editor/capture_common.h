// Pieces the capture code of every source kind shares: the scope texts of the log tables, the SQL text of a key
// separator, the report of deleted log rows, and the preparation of one table's capture triggers (its key
// columns, its target's row condition and its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/databases.h"
#include "editor/records.h"

namespace editor {

// The scope of removal: each non-zero number, joined by AND; empty when all three are 0.
std::string RemovalScope(int32_t schema, int32_t target, int32_t table);
// The same as a WHERE clause (" WHERE <scope>"); empty when all three are 0.
std::string RemovalWhere(int32_t schema, int32_t target, int32_t table);

// A key separator as it stands between single quotes in SQL text: a quote doubled.
std::string SqlSeparator(char separator);

// A text between single quotes, an embedded quote doubled.
std::string SqlLiteral(const std::string& text);

// A name as the engine stores it: below dialect 3 the engine upper-cases unquoted names.
std::string StoredName(int32_t dialect, const std::string& name);

// "Deleted <n> pending log rows and <m> manual log rows", when any were.
void ReportDeleted(int64_t log_rows, int64_t manual_rows);

// Fills the target-condition list for a command: the one target's condition, or those of all the schema's targets.
void GatherTargetConditions(TSQLDatabase& db, int32_t schema, const TargetInfo* target);

// Builds the capture triggers of the command's scope: the one table's, or those of every replicated table of the
// target (of every target without one).
void CreateScopeTriggers(TSQLDatabase& db, int32_t schema, const TargetInfo* target, RelationInfo* table);

// Empties the key expressions and takes the table's separator, else the schema's, for the key texts.
void ResetKeyExpressions(TSQLDatabase& db, const RelationInfo& table, int32_t schema_separator);

// The row conditions a table's capture triggers test: its target's, if it has one, and the table's own forms.
struct TableConditions {
  const TargetCondition* target_forms = nullptr;
  std::string old_form, new_form, combined;

  // What the trigger of one operation tests, the target's condition and the table's joined: the new-row forms for
  // 'I', the old-row forms for 'D', and the combinations for 'U' and for a trigger of several operations (any
  // other letter).
  std::string ConditionFor(char op) const;
};
TableConditions ConditionsOf(TSQLDatabase& db, const RelationInfo& table);

// What the capture triggers of one table are built from, with the key columns as the store enumerates them.
struct TableCapture : TableConditions {
  std::vector<std::string> keys;
};

// Starts the triggers of a table: resets the key expressions, builds them from the store's key columns, then
// looks up the row conditions.
TableCapture PrepareTableCapture(TSQLDatabase& db, const RelationInfo& table, int32_t schema_separator);

}  // namespace editor
