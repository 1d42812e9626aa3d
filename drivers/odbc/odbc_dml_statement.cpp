/*
 * Applies row changes one at a time to an ODBC target table, using statements that are prepared on
 * first use and then executed again for later rows. ApplyTargetFor comes first for a row, because
 * it sets up the descriptions and the relation and row that the counting code reads. Parameters
 * are bound to the buffers of those shared descriptions, so a method writes its values into the
 * right slots and then executes. With 2 key and 3 data fields, the new values take slots 0 to 4
 * and the old key slots 5 and 6. An answer of 0 rows, rather than an exception, hands a change to
 * the shared conflict resolution.
 */
#include "drivers/odbc/odbc_dml_statement.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/conflict_policy.h"
#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/referring_keys.h"
#include "core/text_buffer.h"
#include "drivers/odbc/odbc_database.h"
#include "drivers/odbc/odbc_statement_common.h"

namespace repl {

using namespace odbc_statement;

TODBCDMLStatement::TODBCDMLStatement(TODBCDatabase& database)
    : TODBCStatement(database),
      insert_(database),
      update_(database),
      force_update_(database),
      delete_(database),
      move_key_(database),
      guarded_delete_(database),
      count_new_key_(database),
      count_old_key_(database),
      count_guarded_(database) {}

TODBCDMLStatement::~TODBCDMLStatement() = default;

// Rows go through the TApplyTarget methods, which each choose their own prepared statement, so a
// plain Execute() has nothing to run and counts as a programming error.
int TODBCDMLStatement::Execute() { throw ReplException("ODBC-BUGCHECK", "DMLStatement::Execute() is called"); }

// Freeing the handles makes the IsAllocated() tests prepare fresh text for the next relation. A
// new prepared member must be freed here too, or it would go on running the old relation's SQL.
void TODBCDMLStatement::clear() {
  insert_.FreeHandle();
  update_.FreeHandle();
  force_update_.FreeHandle();
  delete_.FreeHandle();
  count_new_key_.FreeHandle();
  count_old_key_.FreeHandle();
  count_guarded_.FreeHandle();
  move_key_.FreeHandle();
  guarded_delete_.FreeHandle();
  // These counters are indexed by a key's place in referring_, so the two lists are emptied
  // together.
  referring_counts_.clear();
  referring_.clear();
  referring_read_ = false;
  TODBCStatement::clear();
}

// The parameters are the new values alone: 2 key and 3 data fields give 5 of them.
void TODBCDMLStatement::PrepareInsert(TRelation& relation) {
  if (insert_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeInsert(relation, text);
  insert_.Prepare(text.Detach(), "TODBCDML::ET-PI");
  BindParams(insert_, static_cast<int>(relation.KeyTargetNames.size() + relation.DataTargetNames.size()));
}

void TODBCDMLStatement::PrepareUpdate(TRelation& relation) {
  if (update_.IsAllocated()) return;
  // The guard compares the time field, so without one there is no guarded update to build; this is
  // tested before any text is made.
  if (relation.TimeFieldName.empty() || relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
  TTextBuffer text;
  database_.MakeUpdate(relation, text);
  update_.Prepare(text.Detach(), "TODBCDML::ET-PU");
  const int n = TargetSlots(relation).Count();
  BindParams(update_, n);
  // The guard is the parameter after the last description: if Count() gives 5, it is number 6.
  BindTimeField(update_, n + 1, relation, "TODBCDML::ET-BindTS");
}

// Binds the description of the time field a second time, to the same buffer and indicator, so the
// guard sees the very time the row brings. Only addresses are handed over here; the value is read
// at execution.
void TODBCDMLStatement::BindTimeField(TODBCStmt& stmt, int number, const TRelation& relation, const char* tag) {
  ODBCSqlVar& t = GetVar(relation.TimeFieldIndex);
  SQLULEN size;
  SQLSMALLINT digits;
  const SQLSMALLINT sql_type = BindSizes(t, size, digits);
  stmt.BindParameter(static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, BindCType(t), sql_type, size, digits, t.Data,
                     t.DataSize, &t.Indicator, tag);
}

// Has no time guard, so it also serves a relation without a time field.
void TODBCDMLStatement::PrepareForceUpdate(TRelation& relation) {
  if (force_update_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeForceUpdate(relation, text);
  LogMessage(5, "%s", text.Data());
  force_update_.Prepare(text.Detach(), "TODBCDML::ET-PFU");
  BindParams(force_update_, TargetSlots(relation).Count());
}

// Takes its key from descriptions 0..k-1, not from the WHERE slots of the update. A caller that
// deletes by the old key must therefore write that key into the first slots.
void TODBCDMLStatement::PrepareDelete(TRelation& relation) {
  if (delete_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeDelete(relation, text);
  delete_.Prepare(text.Detach(), "TODBCDML::ET-PD");
  BindParams(delete_, static_cast<int>(relation.KeyTargetNames.size()));
}

void TODBCDMLStatement::PrepareGuardedDelete(TRelation& relation) {
  if (guarded_delete_.IsAllocated()) return;
  if (relation.TimeFieldName.empty() || relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
  TTextBuffer text;
  database_.MakeDelete(relation, text, true);
  guarded_delete_.Prepare(text.Detach(), "TODBCDML::ET-PGD");
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  // Unlike delete_, this one reads the key from the old-key slots, so the new values in the first
  // slots stay as they are. With 2 key fields, the key is parameters 1 and 2 and the time is
  // parameter 3.
  BindParams(guarded_delete_, k, TargetSlots(relation).OldKeyAt(0));
  BindTimeField(guarded_delete_, k + 1, relation, "TODBCDML::ET-BindGDTS");
}

// `first` and `guarded` take effect only on the call that prepares the probe, since text and
// bindings are kept after that. Each probe must therefore be used with one start and one guard
// setting throughout.
SQLLEN TODBCDMLStatement::CountRows(TODBCParameterizedStmt& probe, int first, bool guarded) {
  TRelation& relation = *relation_;
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  if (!probe.IsAllocated()) {
    TTextBuffer text;
    database_.MakeCount(relation, guarded, text);
    probe.Prepare(text.Detach(), "TODBCDML::CR-P");
    BindParams(probe, k, first);
    if (guarded) BindTimeField(probe, k + 1, relation, "TODBCDML::CR-BindTS");
    // The result is bound to members and not to locals, because the probe keeps these addresses
    // from one call to the next.
    probe.BindCol(1, SQL_C_SLONG, &counted_, 0, &counted_indicator_, "TODBCDML::CR-BindC");
  }
  counted_ = 0;
  probe.ExecuteAndFeed(*row_, "TODBCDML::CR-Execute");
  const bool got = probe.Fetch("TODBCDML::CR-F") != SQL_NO_DATA;
  // The cursor is closed before the result is used, so that the probe can be executed again for
  // the next row.
  probe.Close("TODBCDML::CR-Close");
  const SQLLEN rows = got && counted_indicator_ != SQL_NULL_DATA ? counted_ : 0;
  LogMessage(7, "Rows counted %d", static_cast<int>(rows));
  return rows;
}

namespace {

// Long text types are left out, so such key fields are not compared by RefuseKeyClash.
bool IsTextType(SQLSMALLINT type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_WCHAR || type == SQL_WVARCHAR;
}

std::string WithoutTrailingBlanks(std::string text) {
  // For a text that is empty or all blanks, find_last_not_of gives npos, which wraps to 0 with the
  // added 1, and the whole text is erased. For 'ab  ' it gives 1, so erasing starts at 2 and 'ab'
  // remains.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

// Lets the server find the row by its own comparison, fetches the text key fields it really holds,
// and compares them here byte by byte. The key must already be in the descriptions from `first`
// on.
void TODBCDMLStatement::RefuseKeyClash(TLogRow& row, int first) {
  TRelation& relation = *relation_;
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  std::vector<int> texts;
  for (int i = 0; i < k; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(first + i));
    // A null has a negative indicator and a long value a DataSize of 0; neither has bytes in the
    // buffer to compare.
    if (IsTextType(v.SqlType) && v.CType == SQL_C_CHAR && v.DataSize > 0 && v.Indicator >= 0) texts.push_back(i);
  }
  // Without a text key field that can be compared, no query is sent.
  if (texts.empty()) return;
  // The probe is local because its result columns are bound to buffers that live only for this
  // call.
  TODBCParameterizedStmt probe(database_);
  TTextBuffer text;
  database_.MakeKeySelect(relation, text);
  probe.Prepare(text.Detach(), "TODBCDML::KC-P");
  BindParams(probe, k, first);
  // One more byte than the value sent could take: a longer held key differs anyway.
  std::vector<std::vector<char>> held(texts.size());
  std::vector<SQLLEN> indicators(texts.size(), 0);
  for (size_t j = 0; j < texts.size(); ++j) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(first + texts[j]));
    // One of the two bytes is for the terminator. A DataSize of 10 gives a buffer of 12, which
    // holds up to 11 bytes of text, while the value sent has at most 10.
    held[j].assign(static_cast<size_t>(v.DataSize) + 2, '\0');
    // Column numbers follow the place in the key, so text fields at places 0 and 2 bind columns 1
    // and 3 and the one between stays unbound.
    probe.BindCol(static_cast<SQLUSMALLINT>(texts[j] + 1), SQL_C_CHAR, held[j].data(),
                  static_cast<SQLLEN>(held[j].size()), &indicators[j], "TODBCDML::KC-BindC");
  }
  probe.ExecuteAndFeed(row, "TODBCDML::KC-Execute");
  const bool got = probe.Fetch("TODBCDML::KC-F") != SQL_NO_DATA;
  probe.Close("TODBCDML::KC-Close");
  if (!got) return;
  for (size_t j = 0; j < texts.size(); ++j) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(first + texts[j]));
    if (indicators[j] == SQL_NULL_DATA) continue;
    // The indicator gives the full length even when the value was cut to fit, so it is limited to
    // what the buffer holds: 40 bytes reported for a buffer of 12 are read as 11.
    const size_t length = std::min(static_cast<size_t>(std::max<SQLLEN>(indicators[j], 0)), held[j].size() - 1);
    std::string target(held[j].data(), length);
    std::string own(v.Data, static_cast<size_t>(v.Indicator));
    const bool fixed = v.SqlType == SQL_CHAR || v.SqlType == SQL_WCHAR;
    // For a CHAR field 'k' and 'k  ' are the same key, while for a VARCHAR they are two different
    // ones.
    if (fixed ? WithoutTrailingBlanks(target) == WithoutTrailingBlanks(own) : target == own) continue;
    RaiseKeyClash(row, relation.KeyTargetNames[static_cast<size_t>(texts[j])], own, target);
  }
}

// Asks the server to count the rows that hold all the new values, and takes exactly one as proof
// of a replay.
bool TODBCDMLStatement::RowAlreadyHolds(TLogRow& row) {
  TRelation& relation = *row.Relation;
  const int n = static_cast<int>(relation.KeyTargetNames.size() + relation.DataTargetNames.size());
  std::vector<bool> null(static_cast<size_t>(n)), text_field(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(i));
    // A long value has no buffer here to compare with, so the answer is no before any query is
    // made.
    if (v.DataSize == 0) return false;
    null[static_cast<size_t>(i)] = v.Indicator == SQL_NULL_DATA;
    // A value that differs only in case is no replay: such a text is compared by its bytes where "=" would not.
    text_field[static_cast<size_t>(i)] = v.SqlType == SQL_VARCHAR || v.SqlType == SQL_WVARCHAR;
  }
  // The text follows the row's nulls, so the probe is made for this row alone.
  TODBCParameterizedStmt probe(database_);
  TTextBuffer text;
  database_.MakeSameValuesCount(relation, null, text_field, text);
  probe.Prepare(text.Detach(), "TODBCDML::RH-P");
  SQLUSMALLINT number = 0;
  for (int i = 0; i < n; ++i) {
    // A null has no parameter, and `number` grows only for bound values: with fields 0 and 2 set
    // and field 1 null, they become parameters 1 and 2.
    if (null[static_cast<size_t>(i)]) continue;
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(i));
    SQLULEN size;
    SQLSMALLINT digits;
    BindSizes(v, size, digits);
    probe.BindParameter(++number, SQL_PARAM_INPUT, BindCType(v), v.SqlType, size, digits, v.Data, v.DataSize,
                        &v.Indicator, "TODBCDML::RH-B");
  }
  SQLINTEGER counted = 0;
  SQLLEN indicator = 0;
  probe.BindCol(1, SQL_C_SLONG, &counted, 0, &indicator, "TODBCDML::RH-BindC");
  probe.ExecuteAndFeed(row, "TODBCDML::RH-Execute");
  const bool got = probe.Fetch("TODBCDML::RH-F") != SQL_NO_DATA;
  probe.Close("TODBCDML::RH-Close");
  return got && indicator != SQL_NULL_DATA && counted == 1;
}

// Changes only the key columns, with 3k parameters over the 2k descriptions of the new and old
// key, so some descriptions are bound more than once. With 2 key fields, six parameters read four
// descriptions, and KeyMoveSlot says which parameter reads which.
void TODBCDMLStatement::PrepareKeyMove(TRelation& relation) {
  if (move_key_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeKeyMove(relation, text);
  move_key_.Prepare(text.Detach(), "TODBCDML::ET-PKM");
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const TSqlSlots slots = TargetSlots(relation);
  for (int i = 0; i < 3 * k; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(slots.KeyMoveSlot(i)));
    // A key field without a fixed buffer cannot be bound this way, so the move is refused before
    // anything is executed.
    if (v.DataSize == 0)
      RaiseError("TODBCDML::ET-PKM", "Key field %s is a long value: its key cannot be moved", v.Name.c_str());
    SQLULEN size;
    SQLSMALLINT digits;
    const SQLSMALLINT sql_type = BindSizes(v, size, digits);
    move_key_.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, BindCType(v), sql_type, size, digits,
                            v.Data, v.DataSize, &v.Indicator, "TODBCDML::ET-BindKM");
  }
}

// The row count is read before Close, because it belongs to the execution that Close ends.
SQLLEN TODBCDMLStatement::Affected(TODBCParameterizedStmt& stmt, TRecount recount) {
  SQLLEN rows = stmt.RowCount();
  LogMessage(7, "Rows affected %d", static_cast<int>(rows));
  stmt.Close("TODBCDML::ET-Close");
  // Only an update that answered 0 is counted again. If the target's row is newer than the change,
  // the guarded count is 0 as well, so a real conflict still shows as 0.
  if (rows != 0 || !relation_ || recount == TRecount::kNone) return rows;
  const int where = TargetSlots(*relation_).OldKeyAt(0);
  if (recount == TRecount::kByKey) return CountRows(count_old_key_, where, false);
  return CountRows(count_guarded_, where, true);
}

SQLLEN TODBCDMLStatement::ExecuteOntoKey(TODBCParameterizedStmt& stmt, TLogRow& row, const char* tag,
                                         TRecount recount) {
  try {
    stmt.ExecuteAndFeed(row, tag);
  } catch (const TODBCDuplicateKey& e) {
    // Every driver here rolls back only the failed statement, so the transaction goes on and can be asked.
    ShowODBCStatus(stmt, ODBC().SQLFreeStmt(stmt.Handle(), SQL_CLOSE), "TODBCDML::ET-Close");
    // Looks for the row's new key to learn which index refused the row. If a row with key 7
    // repeats a value of another unique column and the target has no key 7, the count is 0 and the
    // change goes out as a constraint violation. If key 7 is there, the clash is taken as one of
    // the key.
    if (CountRows(count_new_key_, 0, false) == 0) {
      LogMessage(2, "Warning: %s violates a unique constraint other than its key", row.Describe().c_str());
      throw FKViolation(e.Message(), e.Constraint(), true);
    }
    LogMessage(2, "Warning: %s met an existing key", row.Describe().c_str());
    LogText(5, e.Message());
    // The same answer as for a statement that found no row, which sends the change on to conflict
    // resolution.
    return 0;
  }
  return Affected(stmt, recount);
}

// Returns 0 when the key exists already. No recount is asked for, since an insert has no WHERE
// part to count by.
int TODBCDMLStatement::Insert(TLogRow& row) {
  PrepareInsert(*row.Relation);
  SetRowValues(row);
  return static_cast<int>(ExecuteOntoKey(insert_, row, "TODBCDML::ET-Execute"));
}

int TODBCDMLStatement::Update(TLogRow& row, bool forced) {
  TODBCParameterizedStmt& stmt = PrepareUpdateBy(forced, *row.Relation);
  SetRowValues(row);
  // The WHERE part could reach another key's row on an engine that compares loosely, so the held
  // key is checked before the update writes over it. Other databases are spared this extra query.
  if (database_.TextComparesLoosely) RefuseKeyClash(row, OldKeysAt(*row.Relation));
  // A key-changing update whose new key the target holds already updates no row, so that the automatic resolution
  // lands the change on its new key.
  if (KeyChanged(row))
    return static_cast<int>(ExecuteOntoKey(stmt, row, "TODBCDML::ET-Execute", UpdateRecount(forced)));
  // With the key unchanged, a duplicate cannot come from a new key, so the exception is left to
  // pass to the caller.
  stmt.ExecuteAndFeed(row, "TODBCDML::ET-Execute");
  return static_cast<int>(Affected(stmt, UpdateRecount(forced)));
}

// The key of the row to delete is in the first descriptions, which is why the clash check starts
// at 0. An answer of 0 is not counted again: the row was not there.
int TODBCDMLStatement::Delete(TLogRow& row) {
  PrepareDelete(*row.Relation);
  SetRowValues(row);
  if (database_.TextComparesLoosely) RefuseKeyClash(row, 0);
  delete_.ExecuteAndFeed(row, "TODBCDML::ET-Execute");
  return static_cast<int>(Affected(delete_));
}

// Sets no values itself: it needs the new values still in the first k+d descriptions, where the
// update has them too.
int TODBCDMLStatement::InsertFix(TLogRow& row) {
  PrepareInsert(*row.Relation);
  return static_cast<int>(ExecuteOntoKey(insert_, row, "TODBCDML::ET-ExecuteInsFix"));
}

// The clash check is made on every database here, not only where text compares loosely, because
// this update deliberately writes over a row that was found by key.
int TODBCDMLStatement::UpdateByNewKey(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  TODBCParameterizedStmt& fix = PrepareUpdateBy(forced, relation);
  // The row found under the new key is written over: it must be this row's, not another key's that the target
  // takes for it.
  RefuseKeyClash(row, 0);
  // This destroys the old key in the WHERE slots. A later step that needs the old key has to set
  // it again, as DeleteOldKeyUnlessNewer and HoldsOldKey do.
  CopyKeyIntoWhere(relation);
  fix.ExecuteAndFeed(row, row.Type == ROW_INSERT ? "TODBCDML::ET-ExecuteUpdFix" : "TODBCDML::ET-ExecuteUpdNewKey");
  return static_cast<int>(Affected(fix, UpdateRecount(forced)));
}

// Writes both keys before executing, the new one from slot 0 and the old one from the slot after
// the row's values.
int TODBCDMLStatement::MoveKey(TLogRow& row) {
  PrepareKeyMove(*row.Relation);
  SetKeyValues(row, *this, 0, row.ValueCount());
  move_key_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteKeyMove");
  return static_cast<int>(Affected(move_key_));
}

// Puts the old key into slots 0..k-1, where delete_ reads it; the -1 leaves the new key out. The
// new key is overwritten by this, so a statement that needs it afterwards must have it set again.
int TODBCDMLStatement::DeleteOldKey(TLogRow& row) {
  PrepareDelete(*row.Relation);
  SetKeyValues(row, *this, -1, 0);
  delete_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteDelOldKey");
  return static_cast<int>(Affected(delete_));
}

// Removes the old key's row only if its time is not later than the change's. For a change of
// 10:00, a row of 09:55 or 10:00 goes, while one of 10:05 stays and the answer is 0.
int TODBCDMLStatement::DeleteOldKeyUnlessNewer(TLogRow& row) {
  TRelation& relation = *row.Relation;
  PrepareGuardedDelete(relation);
  // The old key into the WHERE part, which the update by the new key took; the time field's description keeps
  // the row's new time, set again all the same.
  SetLayoutValues(row, *this, false, OldKeysAt(relation));
  SetTimeGuardValue(row, *this, relation.TimeFieldIndex);
  guarded_delete_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteGuardedDelOldKey");
  return static_cast<int>(Affected(guarded_delete_));
}

// Writes the old key into the WHERE slots first, since an update by the new key may have replaced
// it there. The time field plays no part in this count.
bool TODBCDMLStatement::HoldsOldKey(TLogRow& row) {
  SetKeyValues(row, *this, -1, row.ValueCount());
  return CountRows(count_old_key_, row.ValueCount(), false) > 0;
}

namespace {

// A null reads as an empty text, and strnlen keeps the read inside the buffer even where no
// terminator is found.
std::string FetchedText(const char* area, size_t size, SQLLEN indicator) {
  return indicator == SQL_NULL_DATA ? std::string() : std::string(area, strnlen(area, size));
}

// One fetched column of a referring key, its keys in the order of the referring table and the column's place in
// its key (1 begins a key). The rest of a key of several columns joins it by name, or follows it where the
// catalog names no key.
TReferringKey& ReferringColumn(std::vector<TReferringKey>& keys, const std::string& table, const std::string& table_sql,
                               const std::string& name, int seq, TDeleteRule rule, const std::string& column,
                               const std::string& referred) {
  TReferringKey* key = nullptr;
  // Column 1 never searches and so begins a new key. Column 2 joins the latest key of the same
  // table and name that has exactly one column so far, which keeps two keys with equal names apart
  // as long as their columns come in order.
  if (seq > 1)
    for (auto it = keys.rbegin(); it != keys.rend() && !key; ++it)
      if (it->table_sql == table_sql && it->constraint == name && it->columns.size() == static_cast<size_t>(seq - 1))
        key = &*it;
  // Also reached when a later column finds no key to join; it then begins one of its own.
  if (!key) {
    keys.push_back({});
    key = &keys.back();
    key->constraint = name;
    key->table = table;
    key->table_sql = table_sql;
    key->on_delete = rule;
  }
  key->columns.push_back(column);
  key->referred.push_back(referred);
  // The reference points into the vector and holds only until the next key is added.
  return *key;
}

}  // namespace

// Collects the keys from SQLForeignKeys one column per fetched row, and leaves it to
// ReferringColumn to put them together.
void TODBCDMLStatement::ReadReferringKeysOfDriver(const TRelation& relation) {
  TODBCStmt stmt(database_);
  stmt.ForeignKeysReferringTo(relation.TargetSchema, relation.TargetName);
  // Result columns of SQLForeignKeys: 4 PKCOLUMN_NAME, 6 FKTABLE_SCHEM, 7 FKTABLE_NAME, 8 FKCOLUMN_NAME,
  // 9 KEY_SEQ, 11 DELETE_RULE, 12 FK_NAME; the rows come by referring table and KEY_SEQ.
  char referred[256] = {}, schema[256] = {}, table[256] = {}, column[256] = {}, name[256] = {};
  SQLSMALLINT seq = 0, rule = SQL_NO_ACTION;
  SQLLEN referred_ind = 0, schema_ind = 0, table_ind = 0, column_ind = 0, name_ind = 0, seq_ind = 0, rule_ind = 0;
  stmt.BindCol(4, SQL_C_CHAR, referred, sizeof referred, &referred_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(6, SQL_C_CHAR, schema, sizeof schema, &schema_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(7, SQL_C_CHAR, table, sizeof table, &table_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(8, SQL_C_CHAR, column, sizeof column, &column_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(9, SQL_C_SSHORT, &seq, 0, &seq_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(11, SQL_C_SSHORT, &rule, 0, &rule_ind, "TODBCDML::RK-Bind");
  stmt.BindCol(12, SQL_C_CHAR, name, sizeof name, &name_ind, "TODBCDML::RK-Bind");
  for (;;) {
    // The same buffers serve every fetch, so they are reset first, and a column the driver leaves
    // unwritten does not keep the previous row's text.
    referred[0] = schema[0] = table[0] = column[0] = name[0] = '\0';
    seq = 0;
    rule = SQL_NO_ACTION;
    if (stmt.Fetch("TODBCDML::RK-F") == SQL_NO_DATA) break;
    const std::string fk_schema = FetchedText(schema, sizeof schema, schema_ind);
    const std::string fk_table = FetchedText(table, sizeof table, table_ind);
    std::string table_sql = database_.QuoteName(fk_table);
    // The schema goes into the SQL name only where the driver says that schemas may be used in DML
    // statements; the name for messages carries it regardless.
    if (!fk_schema.empty() && (database_.SchemaUsage & SQL_SU_DML_STATEMENTS))
      table_sql = database_.QuoteName(fk_schema) + "." + table_sql;
    // A missing rule, and one that is not listed here, counts as refusing the delete.
    const TDeleteRule on_delete = rule_ind == SQL_NULL_DATA ? TDeleteRule::kRefuse
                                  : rule == SQL_CASCADE     ? TDeleteRule::kCascade
                                  : rule == SQL_SET_NULL    ? TDeleteRule::kSetNull
                                  : rule == SQL_SET_DEFAULT ? TDeleteRule::kSetDefault
                                                            : TDeleteRule::kRefuse;
    ReferringColumn(referring_, fk_schema.empty() ? fk_table : fk_schema + "." + fk_table, table_sql,
                    FetchedText(name, sizeof name, name_ind), seq, on_delete,
                    FetchedText(column, sizeof column, column_ind),
                    FetchedText(referred, sizeof referred, referred_ind));
  }
}

void TODBCDMLStatement::ReadReferringKeysOfCatalog(const TRelation& relation) {
  // The referred table's database is the one named as the target's schema, else the connection's own. A
  // referring table of another database is named with its database in the statements.
  const bool named = !relation.TargetSchema.empty();
  // The ORDER BY matters to ReferringColumn, which needs the columns of a key in rising order. The
  // text has one parameter or two, depending on whether the target names a schema, and the second
  // is bound under the same condition.
  const std::string text =
      std::string(
          "SELECT K.TABLE_SCHEMA, K.TABLE_NAME, K.COLUMN_NAME, K.REFERENCED_COLUMN_NAME, "
          "K.ORDINAL_POSITION, R.CONSTRAINT_NAME, R.UPDATE_RULE, R.DELETE_RULE, "
          "CASE WHEN K.TABLE_SCHEMA = DATABASE() THEN 1 ELSE 0 END "
          "FROM INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS R "
          "JOIN INFORMATION_SCHEMA.KEY_COLUMN_USAGE K ON K.CONSTRAINT_SCHEMA = R.CONSTRAINT_SCHEMA "
          "AND K.CONSTRAINT_NAME = R.CONSTRAINT_NAME AND K.TABLE_NAME = R.TABLE_NAME "
          "AND K.REFERENCED_TABLE_NAME = R.REFERENCED_TABLE_NAME "
          "WHERE R.REFERENCED_TABLE_NAME = ? AND R.UNIQUE_CONSTRAINT_SCHEMA = ") +
      (named ? "?" : "DATABASE()") + " ORDER BY K.TABLE_SCHEMA, K.TABLE_NAME, R.CONSTRAINT_NAME, K.ORDINAL_POSITION";
  TODBCStmt stmt(database_);
  stmt.Prepare(text, "TODBCDML::RKC-P");
  // The statement is given the addresses of these lengths and reads them at Execute, so they have
  // to live until then.
  SQLLEN table_length = static_cast<SQLLEN>(relation.TargetName.size());
  SQLLEN schema_length = static_cast<SQLLEN>(relation.TargetSchema.size());
  // The declared column size is kept at 1 or more, even for an empty name.
  stmt.BindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(1, relation.TargetName.size()), 0,
                     const_cast<char*>(relation.TargetName.data()), table_length, &table_length, "TODBCDML::RKC-BindP");
  if (named)
    stmt.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(1, relation.TargetSchema.size()),
                       0, const_cast<char*>(relation.TargetSchema.data()), schema_length, &schema_length,
                       "TODBCDML::RKC-BindP");
  stmt.Execute("TODBCDML::RKC-Execute");
  char schema[256] = {}, table[256] = {}, column[256] = {}, referred[256] = {}, name[256] = {};
  char update_rule[32] = {}, delete_rule[32] = {};
  SQLINTEGER seq = 0, own = 1;
  SQLLEN schema_ind = 0, table_ind = 0, column_ind = 0, referred_ind = 0, seq_ind = 0, name_ind = 0;
  SQLLEN update_ind = 0, delete_ind = 0, own_ind = 0;
  stmt.BindCol(1, SQL_C_CHAR, schema, sizeof schema, &schema_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(2, SQL_C_CHAR, table, sizeof table, &table_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(3, SQL_C_CHAR, column, sizeof column, &column_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(4, SQL_C_CHAR, referred, sizeof referred, &referred_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(5, SQL_C_SLONG, &seq, 0, &seq_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(6, SQL_C_CHAR, name, sizeof name, &name_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(7, SQL_C_CHAR, update_rule, sizeof update_rule, &update_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(8, SQL_C_CHAR, delete_rule, sizeof delete_rule, &delete_ind, "TODBCDML::RKC-Bind");
  stmt.BindCol(9, SQL_C_SLONG, &own, 0, &own_ind, "TODBCDML::RKC-Bind");
  for (;;) {
    schema[0] = table[0] = column[0] = referred[0] = name[0] = update_rule[0] = delete_rule[0] = '\0';
    seq = 0;
    // Starts as 1, so that a row without this value counts as one of the connection's own
    // database.
    own = 1;
    if (stmt.Fetch("TODBCDML::RKC-F") == SQL_NO_DATA) break;
    const std::string fk_schema = FetchedText(schema, sizeof schema, schema_ind);
    const std::string fk_table = FetchedText(table, sizeof table, table_ind);
    const bool elsewhere = own_ind != SQL_NULL_DATA && own == 0 && !fk_schema.empty();
    const std::string table_sql = elsewhere ? database_.QuoteName(fk_schema) + "." + database_.QuoteName(fk_table)
                                            : database_.QuoteName(fk_table);
    const std::string fk_name = FetchedText(name, sizeof name, name_ind);
    const TReferringKey& key = ReferringColumn(
        referring_, elsewhere ? fk_schema + "." + fk_table : fk_table, table_sql, fk_name, static_cast<int>(seq),
        DeleteRuleOf(FetchedText(delete_rule, sizeof delete_rule, delete_ind)),
        FetchedText(column, sizeof column, column_ind), FetchedText(referred, sizeof referred, referred_ind));
    // True only for the first column of a key, so a key of several columns is logged once. The
    // update rule is only logged; it is not kept in the key.
    if (key.columns.size() == 1)
      LogMessage(7, "%s: ON UPDATE %s", DescribeReferringKey(key).c_str(),
                 FetchedText(update_rule, sizeof update_rule, update_ind).c_str());
  }
}

// Answers from the stored list after the first reading. Callers get a reference to that list, and
// RowsReferringToOldKey depends on being given one of its elements.
const std::vector<TReferringKey>& TODBCDMLStatement::ReferringKeys(TLogRow& row) {
  if (referring_read_) return referring_;
  TRelation& relation = *row.Relation;
  referring_.clear();
  referring_counts_.clear();
  // For this target type nothing is read, and the empty list is what gets remembered.
  if (relation.TargetType != 'P') {
    if (database_.ReferringKeysFromCatalog)
      ReadReferringKeysOfCatalog(relation);
    else
      ReadReferringKeysOfDriver(relation);
    if (database_.ForeignKeysLeaveNoSavepoint && !database_.ReferringKeysFromCatalog) {
      // The statement that takes the place without a savepoint (TODBCDatabase::ForeignKeysLeaveNoSavepoint).
      TODBCStmt settle(database_);
      settle.ExecuteDirect("SELECT 1", "TODBCDML::RK-Settle");
    }
    for (const TReferringKey& key : referring_)
      LogMessage(7, "%s refers to %s, ON DELETE %s", DescribeReferringKey(key).c_str(), relation.TargetName.c_str(),
                 DeleteRuleText(key.on_delete));
  }
  // Set only after the reading has succeeded: if it throws, the next call empties both lists and
  // starts again.
  referring_read_ = true;
  return referring_;
}

int64_t TODBCDMLStatement::RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) {
  TRelation& relation = *row.Relation;
  // The place of the key comes from its address, so `key` must be an element of referring_ itself
  // and not a copy. The third key gives 2, which picks the third counter.
  const auto at = static_cast<size_t>(&key - referring_.data());
  if (at >= referring_.size()) return 0;
  if (referring_counts_.size() < referring_.size()) referring_counts_.resize(referring_.size());
  std::unique_ptr<TODBCParameterizedStmt>& probe = referring_counts_[at];
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  // Each referring key has its own text, so each gets its own probe, prepared the first time that
  // key is asked about.
  if (!probe) {
    probe = std::make_unique<TODBCParameterizedStmt>(database_);
    const std::string text = ReferringRowsText(database_.Dialect(), relation, key);
    LogMessage(5, "%s", text.c_str());
    probe->Prepare(text, "TODBCDML::RR-P");
    BindParams(*probe, k, 0);
    probe->BindCol(1, SQL_C_SLONG, &counted_, 0, &counted_indicator_, "TODBCDML::RR-BindC");
  }
  // The old key where the delete takes it.
  SetKeyValues(row, *this, -1, 0);
  // Shares the result members with CountRows. That works because each call resets the count and
  // reads it before another probe runs.
  counted_ = 0;
  probe->ExecuteAndFeed(row, "TODBCDML::RR-Execute");
  const bool got = probe->Fetch("TODBCDML::RR-F") != SQL_NO_DATA;
  probe->Close("TODBCDML::RR-Close");
  return got && counted_indicator_ != SQL_NULL_DATA ? counted_ : 0;
}

// Must be called for each row before the other methods: the two pointers are not owned, and
// CountRows feeds its probes from row_.
TApplyTarget* TODBCDMLStatement::ApplyTargetFor(TODBCDatabase& database, TLogRow& row) {
  LogMessage(7, "ODBC DML statement eat this");
  TRelation& relation = *row.Relation;
  SetUpSQLDA(database, relation);
  relation_ = &relation;
  row_ = &row;
  // TApplyTarget is a private base, so only the class itself can hand out this pointer.
  return this;
}

TODBCParameterizedStmt& TODBCDMLStatement::PrepareUpdateBy(bool forced, TRelation& relation) {
  if (forced) {
    PrepareForceUpdate(relation);
    return force_update_;
  }
  PrepareUpdate(relation);
  return update_;
}

// With 2 key and 3 data fields, slot 0 is copied to 5 and slot 1 to 6.
void TODBCDMLStatement::CopyKeyIntoWhere(TRelation& relation) {
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const TSqlSlots slots = TargetSlots(relation);
  for (int i = 0; i < k; ++i) {
    ODBCSqlVar& from = GetVar(static_cast<int16_t>(i));
    ODBCSqlVar& to = GetVar(static_cast<int16_t>(slots.OldKeyAt(i)));
    // Copies the whole buffer and not just the value's length, which relies on both slots
    // describing the same key field with the same size.
    if (from.Data && to.Data) std::memcpy(to.Data, from.Data, static_cast<size_t>(from.DataSize));
    // The indicator carries the length or the null, so it is copied even where there is no buffer.
    to.Indicator = from.Indicator;
  }
}

}  // namespace repl
