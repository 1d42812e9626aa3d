#include "core/conflict_policy.h"

#include "core/database.h"
#include "core/exceptions.h"

namespace repl {

bool AutoResolveAllowed(const REPLINFO& pair, const TLogRow& row) {
  int32_t method = row.Relation ? row.Relation->ConflictMethod : pair.ConflictMethod;
  return row.ForceCount > 0 || method != CRS_TIMESTAMP;
}

bool CheckConflictPriority(const REPLINFO& pair, const TLogRow& row) {
  if (row.ForceCount > 0) return true;
  int32_t method = row.Relation ? row.Relation->ConflictMethod : pair.ConflictMethod;
  if (method == CRS_PRIORITY && pair.Source && pair.Target && pair.Source->Priority < pair.Target->Priority)
    throw ReplConflict(CONFLICT_TARGET_PRIORITY, "Failed: Target database priority is too low");
  return method != CRS_TIMESTAMP;
}

}  // namespace repl
