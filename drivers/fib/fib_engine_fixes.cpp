// TFBDatabase's conflict fixes (the insert and the updates run again, the key move, the time-guarded delete of
// an old key) and the probes of what a target row already holds, over the statements fib_engine_prepare.cpp made.
#include "drivers/fib/fib_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/text_buffer.h"
#include "drivers/fib/fib_engine_plan.h"

namespace repl {

using namespace fib_engine_plan;

namespace {

// The key move's own buffer: the key parameters three times (new, old, new again).
void BindOwnKeysThrice(TFBStatement& s, TRelation& relation, TFBTableStatements&, int k, int, const XSQLDA*) {
  if (s.ParameterBuffer()) return;
  size_t size = CalcBufferSize(s.InSQLDA(), 3 * k);
  s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
  SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), 3 * k, relation.TargetName,
               {&relation.KeyTargetNames, &relation.KeyTargetNames, &relation.KeyTargetNames});
}

}  // namespace

// ---- conflict fixes ----

int TFBDatabase::ExecuteInsertFix(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteInsertFix", Prefix());
  TParametrizedStatement* s = PrepareInsert(*row.Relation);
  // Bound again whatever the server: the statement that failed before may have consumed a blob handed to it.
  for (int j = 0; j < row.ValueCount(); ++j)
    if (row.Values[j].New) row.Values[j].New->SetValueTo(*s, static_cast<int16_t>(j));
  return s->Execute();
}

int TFBDatabase::ExecuteUpdateFix(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteUpdateFix", Prefix());
  auto* s = dynamic_cast<TFBStatement*>(PrepareUpdate(*row.Relation));
  return BindAndExecuteUpdate(*s, row);
}

int TFBDatabase::ExecuteForceUpdateFix(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteForceUpdateFix", Prefix());
  auto* s = dynamic_cast<TFBStatement*>(PrepareForceUpdate(*row.Relation));
  return BindAndExecuteUpdate(*s, row);
}

int TFBDatabase::ExecuteKeyMove(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteKeyMove", Prefix());
  static const TTablePlan plan = {
      .transaction = true,
      .slot = &TableSlot<&TFBTableStatements::move_key>,
      .text = &TFBTableStatements::move_key_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeKeyMove(r); },
      .key_copies = 3,
      .tags = {"DB::PrepareKeyMove-A"_tag, "DB::PrepareKeyMove-P"_tag, "DB::PrepareKeyMove-D"_tag},
      .log_plan = true,
      .bind = &BindOwnKeysThrice,
  };
  TFBStatement& s = PrepareTableStatement(*row.Relation, plan);
  const int k = std::max<int>(row.Relation->KeyCount, 0);
  SetKeyValues(row, s, 0, k);
  SetKeyValues(row, s, 2 * k, -1);
  s.Execute();
  // A plain statement answers 1 whatever it did, and a move onto a key the target holds moves nothing: the rows
  // updated are asked for, so that the row left under the old key is removed (core/key_move.h).
  return static_cast<int>(GetRecordsAffected(&s.Handle(), isc_info_req_update_count));
}

int TFBDatabase::ExecuteGuardedDeleteOfOldKey(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteGuardedDeleteOfOldKey", Prefix());
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return ExecuteDeleteOfOldKey(row);
  static const TTablePlan plan = {
      .transaction = true,
      .guard = true,
      .slot = &TableSlot<&TFBTableStatements::guarded_remove>,
      .text = &TFBTableStatements::guarded_remove_text,
      .make_text =
          [](const TFBDatabase& db, const TRelation& r) {
            return db.MakeDelete(r, true);
          },
      .key_copies = 1,
      .extra = 1,
      .tags = {"DB::PrepareGuardedDelete-A"_tag, "DB::PrepareGuardedDelete-P"_tag, "DB::PrepareGuardedDelete-D"_tag},
      .log_plan = true,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements&, int k, int, const XSQLDA*) {
            // The old key values, then the guard, typed as the time field is.
            if (s.ParameterBuffer()) return;
            size_t size = CalcBufferSize(s.InSQLDA(), k + 1);
            s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
            SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), k + 1, r.TargetName, {&r.KeyTargetNames, nullptr});
          },
  };
  TFBStatement& s = PrepareTableStatement(relation, plan);
  const int k = std::max<int>(relation.KeyCount, 0);
  SetLayoutValues(row, s, false, 0);
  SetTimeGuardValue(row, s, k);
  s.Execute();
  // A plain statement answers 1 whatever it did: the guard decides, so the rows deleted are asked for.
  return static_cast<int>(GetRecordsAffected(&s.Handle(), isc_info_req_delete_count));
}

bool TFBDatabase::HoldsOldKey(TLogRow& row) { return HoldsKey(row, false); }

bool TFBDatabase::HoldsNewKey(TLogRow& row) { return HoldsKey(row, true); }

bool TFBDatabase::HoldsKey(TLogRow& row, bool new_key) {
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return false;
  return CountByKey(row, new_key, KeyCountText(SqlDialect(), relation, false), "DB::HoldsOldKey"_tag) > 0;
}

int64_t TFBDatabase::CountByKey(TLogRow& row, bool new_key, const std::string& text, TEngineTag tag) {
  // The delete's own descriptor holds the key values typed after the target's key columns, as the count takes
  // them.
  auto* remove = dynamic_cast<TFBStatement*>(PrepareDelete(*row.Relation));
  if (!remove || !remove->InSQLDA()) return 0;
  if (new_key)
    SetKeyValues(row, *remove, 0, -1);
  else
    SetKeyValues(row, *remove, -1, 0);
  LogText(5, text.c_str());
  ISC_INT64 count = 0;
  ISC_SHORT count_ind = 0;
  TSQLDAPtr out(AllocXSQLDA1(1));
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_INT64 + 1;
  out->sqlvar[0].sqlscale = 0;
  out->sqlvar[0].sqllen = sizeof count;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&count);
  out->sqlvar[0].sqlind = &count_ind;
  CheckStatus(ExecuteOnce(text.c_str(), remove->InSQLDA(), out.get(), tag), tag);
  return count_ind == 0 ? count : 0;
}

void TFBDatabase::RefuseKeyClash(TLogRow& row, bool old_key) {
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return;
  // The insert's descriptor is typed after the target's key columns at 0..k-1; the key values go there again,
  // whatever ran on it since (the statement that follows sets its own values).
  auto* s = dynamic_cast<TFBStatement*>(PrepareInsert(relation));
  XSQLDA* in = s ? s->InSQLDA() : nullptr;
  const int k = std::max<int>(relation.KeyCount, 0);
  if (!in || in->sqld < k || row.ValueCount() < k) return;
  for (int j = 0; j < k; ++j) {
    const TValuePtr& value = old_key && row.Values[j].Old ? row.Values[j].Old : row.Values[j].New;
    if (value) value->SetValueTo(*s, static_cast<int16_t>(j));
  }
  std::vector<int> texts;
  for (int j = 0; j < k; ++j) {
    const XSQLVAR& v = in->sqlvar[j];
    const int type = v.sqltype & ~1;
    // An OCTETS key (character set 1) compares by its bytes already.
    if ((type == SQL_VARYING || type == SQL_TEXT) && (v.sqlsubtype & 0xFF) != 1 && !(v.sqlind && *v.sqlind < 0) &&
        v.sqldata)
      texts.push_back(j);
  }
  if (texts.empty()) return;
  const TSqlDialect dialect = SqlDialect();
  std::string select;
  for (int j : texts)
    select += (select.empty() ? "" : ",") + std::string("CAST(") + dialect.name(relation.KeyTargetNames[j]) +
              " AS VARCHAR(" + std::to_string(in->sqlvar[j].sqllen) + ") CHARACTER SET OCTETS)";
  std::string where;
  for (int j = 0; j < k; ++j) where += (j ? " AND " : "") + dialect.name(relation.KeyTargetNames[j]) + "=?";
  const std::string text = "SELECT " + select + " FROM " + dialect.target(relation) + " WHERE " + where;
  LogText(5, text.c_str());
  TSQLDAPtr keys(AllocXSQLDA1(std::max(k, 1)));
  keys->sqld = static_cast<ISC_SHORT>(k);
  for (int j = 0; j < k; ++j) keys->sqlvar[j] = in->sqlvar[j];
  const auto n = static_cast<int>(texts.size());
  std::vector<std::vector<char>> held(texts.size());
  std::vector<ISC_SHORT> held_ind(texts.size(), -1);
  TSQLDAPtr out(AllocXSQLDA1(n));
  out->sqld = static_cast<ISC_SHORT>(n);
  for (int i = 0; i < n; ++i) {
    held[i].assign(static_cast<size_t>(in->sqlvar[texts[i]].sqllen) + sizeof(ISC_USHORT), '\0');
    XSQLVAR& o = out->sqlvar[i];
    o.sqltype = SQL_VARYING + 1;
    o.sqlsubtype = 1;
    o.sqlscale = 0;
    o.sqllen = in->sqlvar[texts[i]].sqllen;
    o.sqldata = held[i].data();
    o.sqlind = &held_ind[i];
  }
  const ISC_STATUS r = ExecuteOnce(text.c_str(), keys.get(), out.get(), "DB::RefuseKeyClash"_tag);
  if (r == isc_from_no_match || r == isc_stream_eof) return;
  CheckStatus(r, "DB::RefuseKeyClash"_tag);
  for (int i = 0; i < n; ++i) {
    if (held_ind[i] < 0) continue;  // no row, or no value
    const XSQLVAR& v = in->sqlvar[texts[i]];
    ISC_USHORT length = 0;
    memcpy(&length, held[i].data(), sizeof length);
    std::string target(held[i].data() + sizeof length, std::min<size_t>(length, held[i].size() - sizeof length));
    std::string own;
    if ((v.sqltype & ~1) == SQL_VARYING) {
      ISC_USHORT own_length = 0;
      memcpy(&own_length, v.sqldata, sizeof own_length);
      own.assign(v.sqldata + sizeof own_length, std::min<size_t>(own_length, static_cast<size_t>(v.sqllen)));
    } else {
      own.assign(v.sqldata, static_cast<size_t>(v.sqllen));
      own.erase(own.find_last_not_of(' ') + 1);
      target.erase(target.find_last_not_of(' ') + 1);
    }
    if (own != target) RaiseKeyClash(row, relation.KeyTargetNames[texts[i]], own, target);
  }
}

bool TFBDatabase::RowAlreadyHolds(TLogRow& row) {
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return false;
  // The forced update's shared descriptor is typed after the target's key and data columns, in this order.
  auto* s = dynamic_cast<TFBStatement*>(PrepareForceUpdate(relation));
  XSQLDA* in = s ? s->InSQLDA() : nullptr;
  const int n = row.ValueCount();
  const int k = std::max<int>(relation.KeyCount, 0);
  if (!in || n <= k || n != k + std::max<int>(relation.DataCount, 0) || in->sqld < n) return false;
  for (int j = 0; j < n; ++j) {
    // A blob is not compared: the row is left to the method.
    if ((in->sqlvar[j].sqltype & ~1) == SQL_BLOB) return false;
    if (row.Values[j].New)
      row.Values[j].New->SetValueTo(*s, static_cast<int16_t>(j));
    else
      s->SetToNull(static_cast<int16_t>(j));
  }
  // "=?" or "IS NULL" by the row's nulls (InterBase has no IS NOT DISTINCT FROM): the probe is made for this row
  // alone, over the shared descriptor's entries of the values that are not null.
  std::vector<bool> null(static_cast<size_t>(n));
  std::vector<int> bound;
  for (int j = 0; j < n; ++j) {
    const XSQLVAR& v = in->sqlvar[j];
    null[static_cast<size_t>(j)] = v.sqlind && *v.sqlind < 0;
    if (!null[static_cast<size_t>(j)]) bound.push_back(j);
  }
  const std::string text =
      SameValuesCountText(SqlDialect(), relation, null, [&](size_t j, const std::string& name, const std::string& p) {
        const XSQLVAR& v = in->sqlvar[j];
        std::string condition = name + "=" + p;
        // "=" pads the shorter text with blanks: 'source' equals 'source '. A value that differs only so is no
        // replay, so a varying text must have the bound value's length in bytes as well.
        if ((v.sqltype & ~1) == SQL_VARYING && v.sqldata) {
          ISC_USHORT length = 0;
          memcpy(&length, v.sqldata, sizeof length);
          condition += " AND OCTET_LENGTH(" + name + ")=" + std::to_string(length);
        }
        return condition;
      });
  LogText(5, text.c_str());
  TSQLDAPtr values(AllocXSQLDA1(static_cast<int>(std::max<size_t>(bound.size(), 1))));
  values->sqld = static_cast<ISC_SHORT>(bound.size());
  for (size_t b = 0; b < bound.size(); ++b) values->sqlvar[b] = in->sqlvar[bound[b]];
  ISC_INT64 count = 0;
  ISC_SHORT count_ind = 0;
  TSQLDAPtr out(AllocXSQLDA1(1));
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_INT64 + 1;
  out->sqlvar[0].sqlscale = 0;
  out->sqlvar[0].sqllen = sizeof count;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&count);
  out->sqlvar[0].sqlind = &count_ind;
  CheckStatus(ExecuteOnce(text.c_str(), bound.empty() ? nullptr : values.get(), out.get(), "DB::RowAlreadyHolds"_tag),
              "DB::RowAlreadyHolds"_tag);
  return count_ind == 0 && count == 1;
}

int TFBDatabase::BindAndExecuteUpdate(TFBStatement& statement, TLogRow& row) {
  const int n = row.ValueCount();
  for (int j = 0; j < n; ++j)
    if (row.Values[j].New) row.Values[j].New->SetValueTo(statement, static_cast<int16_t>(j));
  const int k = std::max<int>(row.Relation->KeyCount, 0);
  for (int i = 0; i < k && i < n; ++i)
    if (row.Values[i].New) row.Values[i].New->SetValueTo(statement, static_cast<int16_t>(n + i));
  return statement.Execute();
}

}  // namespace repl
