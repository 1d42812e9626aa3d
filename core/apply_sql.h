// The statement texts and the parameter layout that every SQL target (Firebird, InterBase, Oracle, ODBC) applies
// its rows with, written once over the little that differs between them: how a name is quoted, how a parameter
// is written, and how the target table is named (TSqlDialect).
//
// The texts bind their parameters in one order on every target, so that one layout of values serves them all:
// the row's new values, keys first, at 0..k+d-1; the old key values at k+d..2k+d-1 (the WHERE part of an update);
// the time field's copy after them where a statement is guarded by it. A statement that reads only keys (a delete,
// a count by key) takes them from 0 in its own text; which values the driver sets there is its business.
//
// Nothing here runs SQL or holds state: the functions are pure and may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/statement.h"

namespace repl {

// How one target writes what the texts need. Each driver answers these for its own client.
struct TSqlDialect {
  // A column name as it stands in the text: quoted (and checked) for the target.
  std::function<std::string(const std::string&)> name;
  // The text of the statement's parameter i (0-based, in the order the text names them).
  std::function<std::string(int)> placeholder;
  // The relation's target as it stands after INTO, UPDATE and FROM: quoted, and qualified where the target
  // takes a schema in that place.
  std::function<std::string(const TRelation&)> target;
  // The text of the time guard's parameter; empty: the placeholder that follows the statement's others.
  std::string time_placeholder;
};

// "INSERT INTO t(k...,d...) VALUES (p0,...)": the new values, keys first.
std::string InsertText(const TSqlDialect& dialect, const TRelation& relation);
// The time guard, where a statement is `guarded`, is " AND (time<=p OR time IS NULL)", `time` the target's name of
// the field at TimeFieldIndex: a target row without a time is older than any change, and a change without a time
// (p NULL) reaches only a row without one.
// "UPDATE t SET k=p0,...,d=p WHERE k=p ..." and, `guarded`, the guard: the new values, the old keys, the time
// field's copy.
std::string UpdateText(const TSqlDialect& dialect, const TRelation& relation, bool guarded);
// "DELETE FROM t WHERE k=p0 ..." and, `guarded`, the guard: the keys, the time field's copy.
std::string DeleteText(const TSqlDialect& dialect, const TRelation& relation, bool guarded);
// "SELECT COUNT(*) FROM t WHERE k=p0 ..." and, `guarded`, the guard: the rows an update or delete by key (and
// guard) would reach, whether or not its values change them.
std::string KeyCountText(const TSqlDialect& dialect, const TRelation& relation, bool guarded);
// "SELECT COUNT(*) FROM t WHERE" every key and data field (keys first) "=p", or "IS NULL" where null[i]; the
// parameters are numbered over the fields that are not null. `compare`, when given, writes the condition of a
// field that is not null from its index, its quoted name and its parameter's text (a target whose "=" does not
// tell every difference adds to it).
std::string SameValuesCountText(
    const TSqlDialect& dialect, const TRelation& relation, const std::vector<bool>& null,
    const std::function<std::string(size_t i, const std::string& name, const std::string& parameter)>& compare = {});
// The key move of core/key_move.h over the dialect: the new keys, the old keys, the new keys again.
std::string KeyMoveText(const TSqlDialect& dialect, const TRelation& relation);

// ---- the layout ----

// The slots of the layout for k key and d data fields, as every SQL target lays out its descriptors and sets its
// values: the new values at 0..k+d-1 (keys first), the old keys at k+d..2k+d-1, the time guard's copy at 2k+d.
struct TSqlSlots {
  TSqlSlots(int key_count, int data_count) : keys(key_count), data(data_count) {}
  // The relation's registered key and data fields (none counted below 0).
  explicit TSqlSlots(const TRelation& relation);

  // The new values and the old keys; the time guard's copy, where a statement has one, comes after them.
  int Count() const { return 2 * keys + data; }
  // Old key j; the old keys start at OldKeyAt(0), right after the new values.
  int OldKeyAt(int j) const { return keys + data + j; }
  int TimeGuardAt() const { return 2 * keys + data; }
  // The slot that parameter i of the key move (core/key_move.h) reads: the new keys, the old keys, the new keys
  // again.
  int KeyMoveSlot(int i) const { return i / keys == 1 ? OldKeyAt(i % keys) : i % keys; }

  int keys, data;
};

// Where the old key values stand: after the new values of every field (k + d).
int OldKeysAt(const TRelation& relation);
// Sets the row's new values at 0.. (`with_new`) and its old key values from `old_at` (below 0: none); a missing
// value is set to NULL.
void SetLayoutValues(const TLogRow& row, TParametrizedStatement& statement, bool with_new, int old_at);
// The values of the row's own statement: an insert's (or a sequence's) new values; an update's new values and
// its old keys at OldKeysAt; a delete's old keys at `delete_keys_at`, where its statement takes them.
void SetOwnStatementValues(const TLogRow& row, TParametrizedStatement& statement, int delete_keys_at);
// The time guard's parameter at `at`: the row's new time value, NULL where it has none. Set again before every
// guarded statement, whatever the statements before did to the entries.
void SetTimeGuardValue(const TLogRow& row, TParametrizedStatement& statement, int at);

}  // namespace repl
