/*
 * Applies row changes to an Oracle table through OCI statements; the main ones are prepared on
 * first use and rerun for later rows. ApplyTargetFor describes the table and hands this object to
 * the shared apply routine, which calls back into Insert, Update, Delete and the resolution
 * methods. These write the row into the array sqlda_, laid out as new key, data, old key, and Run
 * executes a handle whose parameters are bound to the addresses of those entries. The array must
 * therefore outlive the handles, and some resolution methods depend on what the previous statement
 * left in it.
 */
#include "drivers/oracle/ora_dml_statement.h"

#include <algorithm>
#include <cstring>

#include "core/apply_sql.h"
#include "core/conflict_policy.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/referring_keys.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

TOraDMLStatement::TOraDMLStatement(TOraDatabase& database) : TOraStatement(database) {}

TOraDMLStatement::~TOraDMLStatement() {
  LogMessage(7, "TOraDMLStatement is about destruction");
  FreeHandles();
}

void TOraDMLStatement::FreeHandles() {
  for (OCIStmt** s : {&insert_, &update_, &force_update_, &delete_, &move_key_, &guarded_delete_}) {
    if (*s) Oci().OCIHandleFree(*s, OCI_HTYPE_STMT);
    *s = nullptr;
  }
}

// The statements are freed before the base class drops the description, since they are bound to
// its buffers. Resetting referring_read_ makes ReferringKeys query the dictionary again for the
// next relation.
void TOraDMLStatement::clear() {
  FreeHandles();
  referring_.clear();
  referring_read_ = false;
  TOraStatement::clear();
}

// Describes the target's columns, adds a second set of key entries for the old key and then gives
// the entries their buffers. With 2 keys and 3 data columns, entries 0-1 hold the new key, 2-4 the
// data and 5-6 the old key, 7 in total.
void TOraDMLStatement::SetUpSQLDA(TRelation& relation) {
  LogMessage(7, "TOraDMLStatement::SetUpSQLDA");
  const int k = relation.KeyCount;
  const TSqlSlots slots(k, relation.DataCount < 0 ? 0 : relation.DataCount);
  AllocateSQLDA(slots.Count());
  try {
    DescribeTable(relation.TargetSchema, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames,
                  relation.TargetType);
    // Copying the described key gives both keys the same type and size, which CopyKeysToOldKeys
    // relies on. It has to come before SetUpDataBuffer, and without the descriptor, or both keys
    // would point at the same storage.
    for (int j = 0; j < k; ++j) {
      sqlda_[slots.OldKeyAt(j)] = sqlda_[j];
      sqlda_[slots.OldKeyAt(j)].Descriptor = nullptr;
    }
    SetUpDataBuffer(ParameterPool());
  } catch (...) {
    FreeSQLDA();
    throw;
  }
}

namespace {

// Oracle names its parameters; they bind by position all the same. The update numbers them from 1, as it always
// has (the texts are logged and compared by their readers).
TSqlDialect OracleDialect(int first = 0) {
  return {.name = QuotedIdentifier,
          .placeholder = [first](int i) { return ":P" + std::to_string(first + i); },
          .target = Target,
          .time_placeholder = ":REPL$TSF"};
}

}  // namespace

std::string TOraDMLStatement::MakeInsert(const TRelation& relation) { return InsertText(OracleDialect(), relation); }

std::string TOraDMLStatement::MakeUpdate(const TRelation& relation, bool guarded) {
  LogMessage(7, "TOraDML::MakeUpdate");
  return UpdateText(OracleDialect(1), relation, guarded);
}

std::string TOraDMLStatement::MakeDelete(const TRelation& relation, bool guarded) {
  return DeleteText(OracleDialect(), relation, guarded);
}

// Returns a new handle that the caller owns and has to free; if Check throws, it is freed here.
// OCIStmtPrepare does not go to the server, so a wrong table or column name shows up at execution.
OCIStmt* TOraDMLStatement::Prepare(const std::string& text, const char* alloc_tag, const char* prepare_tag) {
  LogMessage(5, "%s", text.c_str());
  void* h = nullptr;
  CheckOraEnvStatus(Oci().OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, alloc_tag);
  auto* s = static_cast<OCIStmt*>(h);
  sword rc = Oci().OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()),
                                  static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
  if (rc != OCI_SUCCESS) {
    try {
      Check(rc, err_, prepare_tag);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
  }
  return s;
}

// The handle stays in a local until its binds succeed. A failure thus leaves insert_ null, and the
// next call starts afresh instead of running a half-bound statement. The other statements kept in
// members follow the same pattern.
OCIStmt* TOraDMLStatement::PrepareInsert(TRelation& relation) {
  if (!insert_) {
    LogMessage(7, "TOraDML::PrepareInsert");
    OCIStmt* s = Prepare(MakeInsert(relation), "TOS::PrepareInsert-Allocate", "TOS::PrepareInsert-Prepare");
    try {
      BindParams(s, relation.KeyCount + std::max<int>(relation.DataCount, 0), 0);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    insert_ = s;
  }
  return insert_;
}

OCIStmt* TOraDMLStatement::PrepareForceUpdate(TRelation& relation) {
  if (!force_update_) {
    LogMessage(7, "TOraDML::PrepareForceUpdate");
    OCIStmt* s = Prepare(MakeUpdate(relation), "TODML::PrepareForceUpdate-A", "TODML::PrepareForceUpdate-Prepare");
    try {
      // count_ covers the whole array, so the old key entries at its end supply the key to look
      // for.
      BindParams(s, count_, 0);
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    force_update_ = s;
  }
  return force_update_;
}

OCIStmt* TOraDMLStatement::PrepareUpdate(TRelation& relation) {
  if (!update_) {
    LogMessage(7, "TOraDML::PrepareUpdate");
    // Checked before anything is allocated, because a negative index would address an entry before
    // the start of the array.
    if (relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
    OCIStmt* s = Prepare(MakeUpdate(relation, true),
                         "TODML::PrepareUpdate-A", "TODML::PrepareUpdate-Prepare");
    try {
      BindParams(s, count_, 0);
      // The guard reuses the time field's entry, so one value is bound twice. With 1 key, 3 data
      // columns and TimeFieldIndex 3, count_ is 5: the entry goes to position 4 as data and to
      // position 6 as the guard.
      OraSqlVar& t = sqlda_[relation.TimeFieldIndex];
      OCIBind* bind = nullptr;
      Check(Oci().OCIBindByPos(s, &bind, err_, static_cast<ub4>(count_ + 1), t.Value, t.Size, t.Type, &t.Indicator,
                               nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
            err_, "TODML::PrepareUpdate-B");
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    update_ = s;
  }
  return update_;
}

OCIStmt* TOraDMLStatement::PrepareDelete(TRelation& relation) {
  if (!delete_) {
    LogMessage(7, "TOrsDML::PrepareDelete");
    LogMessage(7, "TOraDatabase::MakeDelete");
    OCIStmt* s = Prepare(MakeDelete(relation), "TODML::PrepareDelete-Allocate", "TODML::PrepareDelete-Prepare");
    try {
      // The row is sought by its key before the change, so the binds start at the old key entries
      // and not at 0.
      BindParams(s, relation.KeyCount, OldKeysAt(relation));
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    delete_ = s;
  }
  return delete_;
}

OCIStmt* TOraDMLStatement::PrepareGuardedDelete(TRelation& relation) {
  if (!guarded_delete_) {
    LogMessage(7, "TOraDML::PrepareGuardedDelete");
    if (relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
    OCIStmt* s = Prepare(MakeDelete(relation, true),
                         "TODML::PrepareGuardedDelete-A", "TODML::PrepareGuardedDelete-Prepare");
    try {
      const int k = relation.KeyCount;
      // Positions count from 1 whatever the entries are: with 2 keys and 3 data columns, entries 5
      // and 6 go to positions 1 and 2, and the time guard to position 3.
      BindParams(s, k, k + std::max<int>(relation.DataCount, 0));
      OraSqlVar& t = sqlda_[relation.TimeFieldIndex];
      OCIBind* bind = nullptr;
      Check(Oci().OCIBindByPos(s, &bind, err_, static_cast<ub4>(k + 1), t.Value, t.Size, t.Type, &t.Indicator,
                               nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
            err_, "TODML::PrepareGuardedDelete-B");
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    guarded_delete_ = s;
  }
  return guarded_delete_;
}

OCIStmt* TOraDMLStatement::PrepareKeyMove(TRelation& relation) {
  if (!move_key_) {
    LogMessage(7, "TOraDML::PrepareKeyMove");
    OCIStmt* s = Prepare(KeyMoveText(OracleDialect(), relation),
                         "TODML::PrepareKeyMove-A", "TODML::PrepareKeyMove-Prepare");
    try {
      const int k = relation.KeyCount;
      const TSqlSlots slots(k, std::max<int>(relation.DataCount, 0));
      // The text has 3k parameters over 2k key entries, so some entries are bound at more than one
      // position, and KeyMoveSlot tells which entry belongs to position i+1. With 2 keys that is 6
      // positions over 4 entries.
      for (int i = 0; i < 3 * k; ++i) {
        OraSqlVar& v = sqlda_[slots.KeyMoveSlot(i)];
        OCIBind* bind = nullptr;
        // A CHAR value passes its actual length, since Oracle would otherwise take the full buffer
        // size as the length of the value.
        Check(Oci().OCIBindByPos(s, &bind, err_, static_cast<ub4>(i + 1), v.Value, v.Size, v.Type, &v.Indicator,
                                 v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
              err_, "TODML::PrepareKeyMove-B");
      }
    } catch (...) {
      Oci().OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    move_key_ = s;
  }
  return move_key_;
}

// Executes the statement on the values now in the bound entries. A result of 0 stands both for no
// row matched and for a duplicate key that OnDuplicateKey accepted; callers cannot tell the two
// apart.
ub4 TOraDMLStatement::Run(OCIStmt* statement, bool is_insert, const char* execute_tag, const char* count_tag) {
  const auto& oci = Oci();
  ub4 rows = 0;
  // The insert and the updates take every data entry at its own position; deletes and key moves only keys, which
  // are never LONG.
  if (relation_ && (statement == insert_ || statement == update_ || statement == force_update_))
    BindLongs(statement, relation_->KeyCount + std::max<int>(relation_->DataCount, 0));
  // One iteration, and OCI_DEFAULT does not commit: the change stays in the open transaction.
  sword rc = oci.OCIStmtExecute(Service(), statement, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
  if (rc != OCI_SUCCESS) {
    sb4 code = 0;
    OraText text[16];
    // For a status other than OCI_ERROR, code stays 0 and CheckOraStatus decides what happens.
    if (rc == OCI_ERROR) oci.OCIErrorGet(err_, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    if (code == 1) {
      OnDuplicateKey(is_insert);
      return 0;
    }
    CheckOraStatus(rc, err_, execute_tag);
    // Success with information: the statement ran, its rows count as Oracle reports them.
    if (rc != OCI_SUCCESS_WITH_INFO) return 0;
  }
  Check(oci.OCIAttrGet(statement, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, err_), err_, count_tag);
  return rows;
}

void TOraDMLStatement::OnDuplicateKey(bool onto_key) {
  // ORA-00001 names the constraint but not whether it is the key: a unique index besides the key refuses the
  // row too, and then no row holds the new key, so that the resolution's update would reach none. Such a row
  // violates another row's claim on its values, as a foreign key does: the relation's FK behaviour decides it.
  // A statement that does not write a new key (an update by its key) can only meet another constraint.
  const std::string text = OraErrorText(err_, OCI_HTYPE_ERROR);
  // The text was taken first because CountByKey runs its own calls on the same err_ and may
  // overwrite it. Entries from 0 are the new key, so a count above 0 means the key itself is
  // taken.
  if (onto_key && (!relation_ || CountByKey(*relation_, 0, kNewKeyTags) > 0)) {
    LogText(5, text.c_str());
    return;
  }
  // Cuts the name out of the message: "unique constraint (APP.UX_A) violated" gives APP.UX_A.
  // Without parentheses the whole text is used, and without a closing one, everything after the
  // opening one.
  const size_t open = text.find('(');
  const size_t start = open == std::string::npos ? 0 : open + 1;
  const size_t close = text.find(')', start);
  const std::string constraint = text.substr(start, close == std::string::npos ? std::string::npos : close - start);
  LogMessage(2, "Warning: a row of %s violates the unique constraint %s, which is not its key",
             relation_->Name.c_str(), constraint.c_str());
  throw FKViolation(text, constraint, true);
}

// Makes the old key equal to the new one, so that a statement that looks for the old key finds the
// row under its new key.
void TOraDMLStatement::CopyKeysToOldKeys(TRelation& relation) {
  const int k = relation.KeyCount;
  const TSqlSlots slots(k, std::max<int>(relation.DataCount, 0));
  for (int j = 0; j < k; ++j) {
    OraSqlVar& from = sqlda_[j];
    OraSqlVar& to = sqlda_[slots.OldKeyAt(j)];
    to.Indicator = from.Indicator;
    to.Length = from.Length;
    // Date-time and interval values live behind OCI descriptors, so OCI has to copy them into the
    // target's own descriptor; copying bytes would not do.
    if (IsTimestampType(from.Type)) {
      Check(Oci().OCIDateTimeAssign(env_, err_, DateTimeOf(from), DateTimeOf(to)), err_,
            "TODML::ExecuteUpdateFix-DTA");
    } else if (IsIntervalType(from.Type)) {
      Check(Oci().OCIIntervalAssign(env_, err_, IntervalOf(from), IntervalOf(to)), err_,
            "TODML::ExecuteUpdateFix-IA");
    } else if (!IsLobType(from.Type)) {
      // Copies the whole buffer, not just the used length; the target has the same size because
      // its entry was copied from this one when the table was described. LOB entries are left as
      // they are.
      memcpy(to.Value, from.Value, from.Size);
    }
  }
}

// Has the target count the rows that match the new key and values, and answers true for a count of
// exactly 1. It reads the entries as the last statement left them and sets none itself.
bool TOraDMLStatement::RowAlreadyHolds(TLogRow& row) {
  const TRelation& relation = *row.Relation;
  const int n = relation.KeyCount + std::max<int>(relation.DataCount, 0);
  const int fields = static_cast<int>(relation.KeyTargetNames.size() + relation.DataTargetNames.size());
  // With more target names than new entries, the loop would run on into the old key entries.
  if (fields > n) return false;
  std::vector<bool> null(static_cast<size_t>(fields));
  std::vector<int> bound;
  for (int i = 0; i < fields; ++i) {
    const OraSqlVar& v = sqlda_[i];
    // Neither a LOB nor a LONG (which no condition may name) is compared: the row is left to the method.
    if (IsLobType(v.Type) || v.Type == SQLT_LNG) return false;
    // The text follows the row's nulls, so the probe is made for this row alone.
    null[static_cast<size_t>(i)] = v.Indicator == -1;
    // Null fields get no parameter in the text, so the others close up: with 4 fields and entry 2
    // null, bound is {0, 1, 3} and entry 3 goes to position 3.
    if (!null[static_cast<size_t>(i)]) bound.push_back(i);
  }
  const std::string text = SameValuesCountText(OracleDialect(), relation, null);
  LogMessage(5, "%s", text.c_str());
  const auto& oci = Oci();
  OCIStmt* s = Prepare(text, "TODML::RowAlreadyHolds-A", "TODML::RowAlreadyHolds-P");
  sb4 counted = 0;
  sb2 indicator = 0;
  try {
    for (size_t b = 0; b < bound.size(); ++b) {
      OraSqlVar& v = sqlda_[bound[b]];
      OCIBind* bind = nullptr;
      Check(oci.OCIBindByPos(s, &bind, err_, static_cast<ub4>(b + 1), v.Value, v.Size, v.Type, &v.Indicator,
                             v.Type == SQLT_AFC ? &v.Length : nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
            err_, "TODML::RowAlreadyHolds-B");
    }
    OCIDefine* def = nullptr;
    Check(oci.OCIDefineByPos(s, &def, err_, 1, &counted, sizeof counted, SQLT_INT, &indicator, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, "TODML::RowAlreadyHolds-D");
    Check(oci.OCIStmtExecute(Service(), s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
          "TODML::RowAlreadyHolds-E");
  } catch (...) {
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    throw;
  }
  oci.OCIHandleFree(s, OCI_HTYPE_STMT);
  return indicator == 0 && counted == 1;
}

int TOraDMLStatement::RunRow(OCIStmt* statement, TLogRow& row, int old_from) {
  LogMessage(7, "TOraDML - Set values");
  SetRowValues(row, row.Type != ROW_DELETE, old_from);
  LogMessage(7, "TOraDML - Execute");
  // An insert, or a key-changing update, that meets the new key in the target (ORA-00001) affects no row: the
  // automatic resolution takes it from there.
  const bool onto_key = row.Type == ROW_INSERT || (row.Type == ROW_UPDATE && KeyChanged(row));
  const ub4 rows = Run(statement, onto_key, "TODML::Execute-E", "TODML::Execute-G");
  LogMessage(7, "Rows affected %d", (int)rows);
  return static_cast<int>(rows);
}

// With -1 no old key is set; the old key entries keep what was there before, which an insert does
// not read.
int TOraDMLStatement::Insert(TLogRow& row) { return RunRow(PrepareInsert(*row.Relation), row, -1); }

int TOraDMLStatement::Update(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  OCIStmt* statement = forced ? PrepareForceUpdate(relation) : PrepareUpdate(relation);
  return RunRow(statement, row, OldKeysAt(relation));
}

int TOraDMLStatement::Delete(TLogRow& row) {
  TRelation& relation = *row.Relation;
  return RunRow(PrepareDelete(relation), row, OldKeysAt(relation));
}

// Insert and update share entries 0 to k+d-1, so this relies on the row's update having filled
// them and on nothing having changed them since.
int TOraDMLStatement::InsertFix(TLogRow& row) {
  // The values the failed update set.
  return static_cast<int>(Run(PrepareInsert(*row.Relation), true, "TODML::Execute-EI2", "TODML::Execute-GI2"));
}

// Retries the row as an update that looks for the new key. An insert row has not filled the old
// key entries, hence the copy. Run gets false because this update keeps the key it finds, so a
// duplicate points to another unique constraint.
int TOraDMLStatement::UpdateByNewKey(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  OCIStmt* update = forced ? PrepareForceUpdate(relation) : PrepareUpdate(relation);
  CopyKeysToOldKeys(relation);
  if (row.Type == ROW_INSERT) return static_cast<int>(Run(update, false, "TODML::Execute-E2", "TODML::Execute-G2"));
  return static_cast<int>(Run(update, false, "TODML::Execute-EU2", "TODML::Execute-GU2"));
}

// Sets both keys and no data, which is what the key move binds. Run gets false, so an ORA-00001
// here throws FKViolation even when the target already holds the new key.
int TOraDMLStatement::MoveKey(TLogRow& row) {
  TRelation& relation = *row.Relation;
  OCIStmt* move = PrepareKeyMove(relation);
  SetKeyValues(row, *this, 0, OldKeysAt(relation));
  return static_cast<int>(Run(move, false, "TODML::Execute-EK", "TODML::Execute-GK"));
}

int TOraDMLStatement::DeleteOldKey(TLogRow& row) {
  TRelation& relation = *row.Relation;
  OCIStmt* remove = PrepareDelete(relation);
  SetRowValues(row, false, OldKeysAt(relation));
  return static_cast<int>(Run(remove, false, "TODML::Execute-ED", "TODML::Execute-GD"));
}

// SetRowValues with false does not load the new values, so the time field is set on its own. That
// has to happen before Run, or the guard would compare with a leftover value.
int TOraDMLStatement::DeleteOldKeyUnlessNewer(TLogRow& row) {
  TRelation& relation = *row.Relation;
  OCIStmt* remove = PrepareGuardedDelete(relation);
  SetRowValues(row, false, OldKeysAt(relation));
  // The guard reads the time field's own entry.
  SetTimeGuardValue(row, *this, relation.TimeFieldIndex);
  return static_cast<int>(Run(remove, false, "TODML::Execute-EGD", "TODML::Execute-GGD"));
}

const char* const TOraDMLStatement::kNewKeyTags[4] = {"TODML::HoldsNewKey-A", "TODML::HoldsNewKey-P",
                                                       "TODML::HoldsNewKey-D", "TODML::HoldsNewKey-E"};
const char* const TOraDMLStatement::kOldKeyTags[4] = {"TODML::HoldsOldKey-A", "TODML::HoldsOldKey-P",
                                                       "TODML::HoldsOldKey-D", "TODML::HoldsOldKey-E"};

// Loads the old key again before counting, so the answer holds even after CopyKeysToOldKeys has
// replaced those entries.
bool TOraDMLStatement::HoldsOldKey(TLogRow& row) {
  const TRelation& relation = *row.Relation;
  const int first = OldKeysAt(relation);
  SetRowValues(row, false, first);
  return CountByKey(relation, first, kOldKeyTags) > 0;
}

sb4 TOraDMLStatement::CountByKey(const TRelation& relation, int first, const char* const tags[4]) {
  return CountOf(KeyCountText(OracleDialect(), relation, false), relation.KeyCount, first, tags);
}

namespace {

// One row per column of each foreign key that refers to a constraint of the table, in the key's column order.
const char kReferringQuery[] =
    "select c.constraint_name, c.owner, c.table_name, cc.column_name, rc.column_name, c.delete_rule "
    "from all_constraints c "
    "join all_constraints r on r.owner=c.r_owner and r.constraint_name=c.r_constraint_name "
    "join all_cons_columns cc on cc.owner=c.owner and cc.constraint_name=c.constraint_name "
    "join all_cons_columns rc on rc.owner=r.owner and rc.constraint_name=r.constraint_name "
    "and rc.position=cc.position "
    "where c.constraint_type='R' and r.table_name=:N";
// Kept apart from the query so that the owner condition can go between them. The rows of one
// constraint must arrive together and by position, or ReferringKeys would split a key or list its
// columns out of order.
const char kReferringOrder[] = " order by c.owner, c.constraint_name, cc.position";

const char* const kReferringTags[4] = {"TODML::RowsReferring-A", "TODML::RowsReferring-P", "TODML::RowsReferring-D",
                                       "TODML::RowsReferring-E"};

}  // namespace

// Reads the dictionary once and then answers from referring_ until clear(). A target of type 'P'
// gets an empty list without a query. After a failure referring_read_ stays false and the next
// call drops what was collected, so it starts over.
const std::vector<TReferringKey>& TOraDMLStatement::ReferringKeys(TLogRow& row) {
  if (referring_read_) return referring_;
  const TRelation& relation = *row.Relation;
  referring_.clear();
  if (relation.TargetType != 'P') {
    const auto& oci = Oci();
    const bool owned = !relation.TargetSchema.empty();
    // Without a schema, keys that refer to a table of this name under any owner are found. The
    // name comes before the owner in the text, hence positions 1 and 2 below.
    OCIStmt* s = Prepare(std::string(kReferringQuery) + (owned ? " and r.owner=:S" : "") + kReferringOrder,
                         "TODML::ReferringKeys-A", "TODML::ReferringKeys-P");
    // Names are at most 128 bytes; DELETE_RULE is CASCADE, SET NULL or NO ACTION.
    char fields[6][132] = {};
    sb2 nulls[6] = {};
    try {
      for (ub4 i = 0; i < 6; ++i) {
        OCIDefine* def = nullptr;
        Check(oci.OCIDefineByPos(s, &def, err_, i + 1, fields[i], sizeof fields[i], SQLT_STR, &nulls[i], nullptr,
                                 nullptr, OCI_DEFAULT),
              err_, "TODML::ReferringKeys-D");
      }
      OCIBind* bind = nullptr;
      Check(oci.OCIBindByPos(s, &bind, err_, 1, const_cast<char*>(relation.TargetName.data()),
                             static_cast<sb4>(relation.TargetName.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                             nullptr, OCI_DEFAULT),
            err_, "TODML::ReferringKeys-B1");
      if (owned) {
        bind = nullptr;
        Check(oci.OCIBindByPos(s, &bind, err_, 2, const_cast<char*>(relation.TargetSchema.data()),
                               static_cast<sb4>(relation.TargetSchema.size()), SQLT_CHR, nullptr, nullptr, nullptr,
                               0, nullptr, OCI_DEFAULT),
              err_, "TODML::ReferringKeys-B2");
      }
      Check(oci.OCIStmtExecute(Service(), s, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
            "TODML::ReferringKeys-E");
      for (;;) {
        for (auto& f : fields) f[0] = '\0';
        const sword rc = oci.OCIStmtFetch2(s, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
        if (rc == OCI_NO_DATA) break;
        Check(rc, err_, "TODML::ReferringKeys-F");
        std::string field[6];
        for (int i = 0; i < 6; ++i)
          if (nulls[i] != -1) field[i] = std::string(fields[i], strnlen(fields[i], sizeof fields[i]));
        // A change of constraint or table starts a new key. A two-column key arrives as two rows:
        // the first adds the entry, and both append to its lists, so the same index in columns and
        // referred forms a pair.
        if (referring_.empty() || referring_.back().constraint != field[0] ||
            referring_.back().table != field[1] + "." + field[2]) {
          TReferringKey key;
          key.constraint = field[0];
          key.table = field[1] + "." + field[2];
          key.table_sql = QuotedIdentifier(field[1]) + "." + QuotedIdentifier(field[2]);
          key.on_delete = DeleteRuleOf(field[5]);
          referring_.push_back(std::move(key));
        }
        referring_.back().columns.push_back(field[3]);
        referring_.back().referred.push_back(field[4]);
      }
    } catch (...) {
      oci.OCIHandleFree(s, OCI_HTYPE_STMT);
      throw;
    }
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    for (const TReferringKey& key : referring_)
      LogMessage(7, "%s refers to %s, ON DELETE %s", DescribeReferringKey(key).c_str(), relation.TargetName.c_str(),
                 DeleteRuleText(key.on_delete));
  }
  referring_read_ = true;
  return referring_;
}

int64_t TOraDMLStatement::RowsReferringToOldKey(TLogRow& row, const TReferringKey& key) {
  const TRelation& relation = *row.Relation;
  const int first = OldKeysAt(relation);
  SetRowValues(row, false, first);
  return CountOf(ReferringRowsText(OracleDialect(), relation, key), relation.KeyCount, first, kReferringTags);
}

// Runs a query that yields a single number. The statement is made for this call and freed on both
// paths, and a null result counts as 0.
sb4 TOraDMLStatement::CountOf(const std::string& text, int k, int first, const char* const tags[4]) {
  LogMessage(5, "%s", text.c_str());
  const auto& oci = Oci();
  OCIStmt* s = Prepare(text, tags[0], tags[1]);
  sb4 counted = 0;
  sb2 indicator = 0;
  try {
    BindParams(s, k, first);
    OCIDefine* def = nullptr;
    Check(oci.OCIDefineByPos(s, &def, err_, 1, &counted, sizeof counted, SQLT_INT, &indicator, nullptr, nullptr,
                             OCI_DEFAULT),
          err_, tags[2]);
    Check(oci.OCIStmtExecute(Service(), s, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, tags[3]);
  } catch (...) {
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    throw;
  }
  oci.OCIHandleFree(s, OCI_HTYPE_STMT);
  return indicator == 0 ? counted : 0;
}

// Has to run before a row is applied: the Prepare methods bind the description made here, and Run
// and OnDuplicateKey consult relation_. The table is described once, so the object serves one
// relation until clear().
TApplyTarget* TOraDMLStatement::ApplyTargetFor(TLogRow& row) {
  LogMessage(7, "Oracle DML statement eat this");
  if (!Described()) SetUpSQLDA(*row.Relation);
  RefuseKeysOracleCannotHold(row);
  relation_ = row.Relation;
  return this;
}

void TOraDMLStatement::EndRow() { FreeTempLobs(); }

}  // namespace repl
