// The conflict policy of a pair: whether a target may resolve a conflicting row on its own (forcing the update
// or the insert) and whether the pair's database priorities let the row through. It reads the relation's
// conflict method, or the pair's when the row has no relation (core/model.h), the row's force count and the
// priorities of the pair's databases (core/database.h). The targets ask it while they apply a row; the run
// itself never does.
#pragma once

#include "core/model.h"

namespace repl {

// For the targets' conflict resolution: true when the row was forced or the relation's method is not
// timestamp-based.
bool AutoResolveAllowed(const REPLINFO& pair, const TLogRow& row);
// For a row not forced under the priority-based method whose source priority is below the target's: throws
// ReplConflict(2, "Failed: Target database priority is too low"). Otherwise true unless the method is
// timestamp-based; a forced row always gives true.
bool CheckConflictPriority(const REPLINFO& pair, const TLogRow& row);
// True when some key value of an update differs between its old and its new value (a missing value counts as a
// change): an update that found no row under its old key may then find its row under the new one.
bool KeyChanged(const TLogRow& row);
// A time-guarded statement asked of a relation that names no time field: raises "SchemaError" ("Conflict
// resolution method for %s -> %s relation set to timestamp-based, but timestamp field name is not set"). The
// Oracle and ODBC targets stop the run with it (`stop_run` sets RunErrorFlag first); Firebird's leaves the flag.
[[noreturn]] void RaiseNoTimeField(const TRelation& relation, bool stop_run);

}  // namespace repl
