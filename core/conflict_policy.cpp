/*
 * Answers the questions asked about a conflicting log row: may it be resolved automatically, does
 * database priority forbid it, and did its key change. The conflict method comes from the row's
 * relation if it has one, otherwise from the pair, and a positive ForceCount overrides it.
 */
#include "core/conflict_policy.h"

#include <algorithm>
#include <cstring>

#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/values.h"

namespace repl {

bool AutoResolveAllowed(const REPLINFO& pair, const TLogRow& row) {
  int32_t method = row.Relation ? row.Relation->ConflictMethod : pair.ConflictMethod;
  return row.ForceCount > 0 || method != CRS_TIMESTAMP;
}

// Source priority 1 against target 2 throws; 2 against 2 passes. If either database is unset,
// priorities are not compared.
bool CheckConflictPriority(const REPLINFO& pair, const TLogRow& row) {
  if (row.ForceCount > 0) return true;
  int32_t method = row.Relation ? row.Relation->ConflictMethod : pair.ConflictMethod;
  if (method == CRS_PRIORITY && pair.Source && pair.Target && pair.Source->Priority < pair.Target->Priority)
    throw ReplConflict(CONFLICT_TARGET_PRIORITY, "Failed: Target database priority is too low");
  return method != CRS_TIMESTAMP;
}

// Looks at the first KeyCount values only; a missing old or new value counts as a change.
bool KeyChanged(const TLogRow& row) {
  const int k = row.Relation ? std::max<int>(row.Relation->KeyCount, 0) : 0;
  for (int i = 0; i < k && i < row.ValueCount(); ++i) {
    const TValuePtr& o = row.Values[i].Old;
    const TValuePtr& n = row.Values[i].New;
    if (!o || !n) return true;
    // Keys split from the log are string (or raw) values: their stored bytes; any other kind by its text.
    const auto* os = dynamic_cast<const TStringValue*>(o.get());
    const auto* ns = dynamic_cast<const TStringValue*>(n.get());
    if (os && ns) {
      // Comparing lengths first keeps memcmp within both buffers.
      if (os->Length() != ns->Length() || memcmp(os->Data(), ns->Data(), static_cast<size_t>(os->Length())) != 0)
        return true;
    } else if (o->ClassName() != n->ClassName() || o->Text() != n->Text()) {
      return true;
    }
  }
  return false;
}

void RaiseNoTimeField(const TRelation& relation, bool stop_run) {
  // Must precede RaiseError, which does not return.
  if (stop_run) RunErrorFlag = 1;
  RaiseError("SchemaError",
             "Conflict resolution method for %s -> %s relation set to timestamp-based, but timestamp field name is "
             "not set",
             relation.Name.c_str(), relation.TargetName.c_str());
}

}  // namespace repl
