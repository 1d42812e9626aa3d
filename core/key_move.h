// Moving a target row from its old key to its new key alone, for an update whose current source row is gone.
//
// Such an update cannot carry its data (the source has no row to read them from), yet its key change must reach
// the target: the later log rows of the pair name the row by its new key (a further key change, a data update, a
// delete after its children moved away), and a delete of the old key at once would run before the rows that move
// its children, which a foreign key in the target refuses. So the target's row keeps its data and only its key
// columns move; the later rows bring the data or the delete. Where the source holds the old key again, another
// row took it later in the log, and nothing is moved (core/database.cpp); under the time method nothing is moved
// either where a later row of the log names the old key (the target's row there may be that later row's, in a
// replayed batch, and would meet the row's next change as newer); so a key move the target still refuses
// at the end of its batch has neither key in the source, and it ends as the removal of its old key
// (core/set_aside.h).
//
// Every SQL target builds one statement from KeyMoveText and applies the row through ApplyKeyMove over its own
// statements. Nothing here is locked: only the replication worker applies rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/statement.h"

namespace repl {

// "UPDATE t SET k1=p1,... WHERE k1=p2,... AND NOT EXISTS (SELECT 1 FROM t WHERE k1=p3 ...)": the parameters are
// the new key values, the old key values, the new key values again, in key order. `table` and `keys` are quoted
// for the target already; `placeholder` gives the text of parameter i (0-based).
std::string KeyMoveText(const std::string& table, const std::vector<std::string>& keys,
                        const std::function<std::string(int)>& placeholder);

// Sets the row's new key values into the statement's parameters new_at.. and its old key values into old_at..
// (a position below 0 skips them); a missing value is set to NULL.
void SetKeyValues(const TLogRow& row, TParametrizedStatement& statement, int new_at, int old_at);

// True for a key-only update that the target applies through ApplyKeyMove. A procedure target has no call for
// it: there the row becomes the delete of its old key (nothing left in the log can bring that key back), and
// the answer is false.
bool TakeKeyMove(TLogRow& row);

// Applies a key-only update (TLogRow::KeysOnly): `move` runs the statement of KeyMoveText and answers the rows it
// changed; `delete_old` deletes the row under the old key and answers the rows it deleted. Moved: the row stays
// an update. The new key already taken (the key change arrived before, as in a replay): the old key's row is
// removed and the row counts as a delete. No row under the old key: nothing to do (logged at level 4). More than
// one row raises "SchemaError".
void ApplyKeyMove(TLogRow& row, const std::function<int()>& move, const std::function<int()>& delete_old);

}  // namespace repl
