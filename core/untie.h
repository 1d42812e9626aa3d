// Untying rows set aside that hold each other back through a unique constraint besides their keys.
//
// A source sends each changed row with its current values, so the steps by which rows passed a unique value
// between them do not travel: two rows that exchanged their codes through a temporary one ('x' -> 'tmp',
// 'y' -> 'x', 'tmp' -> 'y') arrive as "row 1 takes 'y'" and "row 2 takes 'x'", and each is refused while the other
// still holds its value. No order of the two lands them; their end values are known all the same. The same holds
// for a parent's key change into a target whose foreign key does not carry key changes, where the parent has a
// unique value besides its key: its copy under the new key meets its own old value (core/apply.h), and its
// children cannot move before it.
//
// So, when a pass over the rows set aside (core/set_aside.h) lands none, the rows it tried (two or more, or a key
// change with its data alone, whose own old row holds the values it writes over the row under its new key) are
// untied in the target's open transaction: the target's rows under the keys the group writes are cleared, then
// each row is applied again in log order (an update that finds no row is inserted with its values, core/apply.h).
// Clearing takes each update's row off its old key, and a row the target holds under an insert's key or a key
// change's new key (a replay after a kill, a key the target held already), whose values would otherwise stand in
// the way of the rows before it: the row is removed, from the last row to the first and pass after pass while one
// is removed (a parent goes once the children that point at it are gone). A key change whose old key's row cannot
// go, while the source holds that key again, made there by a later row of the group, leaves that row to the later
// row, which moves it off its values and writes over it in its turn (rows may refer to it for that row): the
// change lands under its new key alone, as a copy there, or over the row the target keeps there. All of it
// happens after an undo point of the target (TDatabase::SetUndoPoint) and is kept only when every row of the group
// landed; otherwise the target goes back to that point, the rows that did not land leave the group, and the rest
// is tried again, until the group is empty. What no try lands goes on as refused and gets the table's foreign-key
// behaviour as before.
//
// The removal is no delete of the source: the row is back under its key, with the source's values, before the
// group is kept, and nothing counts it. Where a key of the target would delete or change rows that refer to the
// removed row (ON DELETE CASCADE, SET NULL), the removal is refused as the delete of a key change's old key is
// (core/referring_keys.h), and a foreign key that restricts it refuses it itself. A row that cannot go is moved
// off its values in place instead, where the untied row keeps that key (an update that does not change its key,
// or the key an insert or a key change writes over): the untied row's new values written over it with one column
// at a time set to no value, or, where the column takes none, to a spare text that no application keeps, until
// one such statement lands; the row's own change then sets its values in its turn, and nothing is deleted. The
// spare values live only inside the undo point: kept, every such row holds its change's values. A foreign key of
// the target that refers to a column besides the key would carry a spare value to its rows, or empty them (ON
// UPDATE SET NULL), so rows of a table that such a key refers to are not moved (core/apply.h). Where no way lands,
// the rows stay refused and the table's foreign-key behaviour names the constraint. A target without undo
// points unties nothing: the File target (its inbound pair unties on its own). psqlODBC's statement-level
// rollback would end a savepoint prepared as a statement with its own; the ODBC target sends the savepoint
// commands directly, which that driver does not wrap (drivers/odbc/README.md).
//
// Each statement of the untying is judged as the change it stands for (core/apply.h): clearing a key the row
// writes over is a conflict of a source of lower priority, and under the time method a target row whose time is
// newer than the row's is neither removed nor moved: the change is a true conflict and leaves the group, to be
// parked as any such change. Not so a key change's old key whose newer row a later row of the source's log names,
// while the source holds nothing under it: that row is replication's own later write (a batch the target
// committed and the source did not, replayed), as outside the group (core/apply.h). The change lands as its copy
// under its new key alone, and the old key's row stays for the later rows of that key.
//
// The group holds the rows a pass tried and the target refused, and the kept rows that wait behind them (a delete
// of the source's own among them), in log order: the value a row needs may be held by a key change that waits
// behind that very row. A row that leaves the group takes the later rows of its keys with it, so that no row
// overtakes an earlier one of its key. The removal of a key move's old key (core/key_move.h: the source holds
// neither of its keys) takes its place in the log order too: its row may hold the unique value that a later row of
// the same row's keys needs (a user moved on twice in one transaction, whose second move carries its values), and
// it goes in its turn once the rows that referred to it are cleared, refused as ever where rows of the target's
// own would go with it. So does the delete that a key change with its data became once its copy landed under the
// new key (before the group's undo point, so that the copy stays whatever the group does): the old row keeps the
// values the change gave up, which a later row of the group may take (a new user that takes the moved user's old
// login, and a note that follows the new user, while it still points at the old row in the target). Where a later
// row of the batch brings that key back, or moves the row on from it, the delete is not untied: it is passed over
// for that row (core/set_aside.h).
//
// A key change whose old key's row cannot go (rows refer to it) is copied to its new key, the old key's row moved
// off its values in place first and removed once the rest of the group is in. Where later rows of the group make
// the old key again (the first that names it brings values of its own, the last leaves a row there) and the source
// holds it again (or cannot tell), that row is the new row's: its rows, re-read, may point at it already. It is
// moved off its values all the same but never removed: the later row writes its values over it in its turn.
// Where an earlier row of the group names the old key first (it meets the target's row there: an update of that
// row, or an insert whose key the target holds), the change is tried as it comes; a foreign key that refuses its
// move (rows refer to the old key's row, the later row's rows among them, re-read) leaves that row to the later
// row in the same way, and the change lands as its copy under the new key alone. A copy that finds its new key
// held (an earlier row of the group left its row there for the later rows of that key) writes over that row.
//
// The landed rows are acknowledged and counted as ProcessRow does (an update that was inserted counts as an
// insert). Threads: the replication worker only.
#pragma once

#include <vector>

#include "core/model.h"

namespace repl {

// Tries to land the rows (changes set aside, in log order; inserts, updates with their values, deletes)
// together, as the file comment says. The rows that landed are taken out of `rows` (acknowledged, counted and
// freed); those left in it, in their order, did not, with nothing of them applied. False when the target has no
// undo point (nothing tried).
bool UntieRows(REPLINFO& pair, std::vector<TLogRowPtr>& rows);

// True when a row set aside may be untied: an insert, an update with its values, or a delete (the source's own, the
// removal of a key move's old key, the delete a key change with its data became), of a table (not a procedure).
bool MayBeUntied(const REPLINFO& pair, const TLogRow& row);

}  // namespace repl
