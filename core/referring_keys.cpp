/*
 * Translates a catalog's delete-rule wording to the enum and back, and builds the counting query
 * and the message name for a foreign key. Everything passes through arguments and results, so the
 * calls need no order.
 */
#include "core/referring_keys.h"

#include <algorithm>
#include <cctype>

namespace repl {

const char* DeleteRuleText(TDeleteRule rule) {
  switch (rule) {
    case TDeleteRule::kCascade:
      return "CASCADE";
    case TDeleteRule::kSetNull:
      return "SET NULL";
    case TDeleteRule::kSetDefault:
      return "SET DEFAULT";
    default:
      return "NO ACTION";
  }
}

TDeleteRule DeleteRuleOf(const std::string& text) {
  std::string word;
  // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
  for (char c : text) word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t from = word.find_first_not_of(' ');
  // Empty or all-blank text stops here, since substr would throw on npos.
  if (from == std::string::npos) return TDeleteRule::kRefuse;
  // " set null " gives from 1 and last 8, so 8 characters remain.
  word = word.substr(from, word.find_last_not_of(' ') - from + 1);
  if (word == "CASCADE") return TDeleteRule::kCascade;
  if (word == "SET NULL") return TDeleteRule::kSetNull;
  if (word == "SET DEFAULT") return TDeleteRule::kSetDefault;
  return TDeleteRule::kRefuse;
}

std::string ReferringRowsText(const TSqlDialect& dialect, const TRelation& relation, const TReferringKey& key) {
  // Aliases keep a self-referring table apart from itself; they are plain words every dialect takes unquoted.
  std::string where;
  // Placeholders are numbered from 0 in KeyTargetNames order, so the old key's values must be
  // bound in that order.
  int parameter = 0;
  for (const std::string& k : relation.KeyTargetNames)
    where += (where.empty() ? "" : " AND ") + ("YT." + dialect.name(k)) + "=" + dialect.placeholder(parameter++);
  // Columns pair by position; the shorter list sets the count, so neither index runs past its end.
  const size_t n = std::min(key.columns.size(), key.referred.size());
  for (size_t i = 0; i < n; ++i)
    where += " AND YR." + dialect.name(key.columns[i]) + "=YT." + dialect.name(key.referred[i]);
  return "SELECT COUNT(*) FROM " + key.table_sql + " YR WHERE EXISTS (SELECT 1 FROM " + dialect.target(relation) +
         " YT WHERE " + where + ")";
}

std::string DescribeReferringKey(const TReferringKey& key) {
  return (key.constraint.empty() ? std::string("a foreign key") : key.constraint) + " on table " + key.table;
}

}  // namespace repl
