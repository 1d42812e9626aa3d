/*
 * Builds the text and per-table data that capture triggers are made from. PrepareTableCapture
 * resets the key expressions held in the database object, lets the store's enumeration feed key
 * columns into them through a callback, then adds the row conditions. ConditionsOf reads the
 * shared target-condition list, so GatherTargetConditions has to run first or a target's condition
 * is missed.
 */
#include "editor/capture_common.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "editor/configuration.h"
#include "editor/record_words.h"

namespace editor {

namespace {

// The key columns of a table as the store enumerates them, each handed on to the key expressions.
struct KeyColumns {
  TSQLDatabase* database;
  std::vector<std::string> names;
};

// The store hands the context back untyped, so it must be the KeyColumns that PrepareTableCapture
// passes in.
void OnCaptureKeyField(void* context, int32_t number, const char* column, const char* target) {
  auto* keys = static_cast<KeyColumns*>(context);
  keys->names.emplace_back(column);
  OnKeyField(keys->database, number, column, target);
}

}  // namespace

std::string RemovalScope(int32_t schema, int32_t target, int32_t table) {
  std::string scope;
  // A zero number adds nothing, and AND is written only after an earlier part: 3, 0, 7 gives
  // "REPLNO=3 AND RELATIONNO=7".
  auto part = [&](const char* column, int32_t value) {
    if (value == 0) return;
    if (!scope.empty()) scope += " AND ";
    scope += column;
    scope += "=" + std::to_string(value);
  };
  part("REPLNO", schema);
  part("SUBDBNO", target);
  part("RELATIONNO", table);
  return scope;
}

std::string RemovalWhere(int32_t schema, int32_t target, int32_t table) {
  const std::string scope = RemovalScope(schema, target, table);
  return scope.empty() ? "" : " WHERE " + scope;
}

std::string SqlSeparator(char separator) {
  std::string text(1, separator);
  if (separator == '\'') text += '\'';
  return text;
}

std::string SqlLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string StoredName(int32_t dialect, const std::string& name) {
  if (dialect > 2) return name;
  std::string upper = name;
  // The cast to unsigned char matters because toupper is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

void ReportDeleted(int64_t log_rows, int64_t manual_rows) {
  if (log_rows == 0 && manual_rows == 0) return;
  std::printf("Deleted %" PRId64 " pending log rows and %" PRId64 " manual log rows\n", log_rows, manual_rows);
}

void GatherTargetConditions(TSQLDatabase& db, int32_t schema, const TargetInfo* target) {
  if (target) {
    OnTargetCondition(target->Database, "", target->Condition.c_str(), &db);
  } else {
    Store().EnumerateTargets(schema, OnTargetCondition, &db);
  }
}

void CreateScopeTriggers(TSQLDatabase& db, int32_t schema, const TargetInfo* target, RelationInfo* table) {
  // The single-table path needs both pointers; otherwise the store enumerates the relations, with
  // -1 standing for no particular target.
  if (target && table) {
    db.CreateTableTriggers(*table);
  } else {
    Store().EnumerateRelations(OnTableTriggers, &db, schema, target ? target->Database : -1);
  }
}

void ResetKeyExpressions(TSQLDatabase& db, const RelationInfo& table, int32_t schema_separator) {
  db.NewKeyExpression.clear();
  db.OldKeyExpression.clear();
  // A separator of 0 or less falls back to the schema's; only the low byte is kept, so 300 becomes
  // 44, a comma.
  const int32_t code = table.Separator > 0 ? table.Separator : schema_separator;
  db.Separator = static_cast<char>(code & 0xFF);
}

TableConditions ConditionsOf(TSQLDatabase& db, const RelationInfo& table) {
  TableConditions conditions;
  for (const TargetCondition& node : TargetConditions()) {
    if (node.Target == table.Target) {
      // This points at the list's own node, so the result holds only while that list stays
      // unchanged.
      conditions.target_forms = &node;
      break;
    }
  }
  if (!table.Condition.empty()) {
    db.MakeTriggerCondition(table.Condition.c_str(), conditions.old_form, conditions.new_form, conditions.combined);
  }
  return conditions;
}

std::string TableConditions::ConditionFor(char op) const {
  const std::string none;
  if (op == 'I') return JoinConditions(target_forms ? target_forms->NewForm : none, new_form);
  if (op == 'D') return JoinConditions(target_forms ? target_forms->OldForm : none, old_form);
  return JoinConditions(target_forms ? target_forms->Combined : none, combined);
}

TableCapture PrepareTableCapture(TSQLDatabase& db, const RelationInfo& table, int32_t schema_separator) {
  // The reset comes before the enumeration, since afterwards it would wipe the expressions just
  // built.
  ResetKeyExpressions(db, table, schema_separator);
  KeyColumns keys{&db, {}};
  Store().EnumerateKeyFields(OnCaptureKeyField, &keys, table.Schema, table.Target, table.Number);
  TableCapture capture;
  // Only the base part is assigned here; the key names are moved in separately.
  static_cast<TableConditions&>(capture) = ConditionsOf(db, table);
  capture.keys = std::move(keys.names);
  return capture;
}

}  // namespace editor
