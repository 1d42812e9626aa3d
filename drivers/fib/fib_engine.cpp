#include "drivers/fib/fib_engine.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "core/conflict_policy.h"
#include "core/connection_use.h"
#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/apply_sql.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/parked.h"
#include "core/services.h"
#include "core/scramble.h"
#include "core/text_buffer.h"

namespace repl {

namespace {

// Copies what describes a parameter, never where its value lives: the areas belong to the entry they were laid
// out for, and copying the pointers would make two parameters read one value.
template <typename Var>
void CopyDescription(Var& to, const Var& from) {
  to.sqltype = from.sqltype;
  to.sqlscale = from.sqlscale;
  to.sqlsubtype = from.sqlsubtype;
  to.sqllen = from.sqllen;
}

// Entry `from` describes entry `to` too, in a descriptor of either layout; with `share` the two also read one
// area.
void CopyDescription(XSQLDA* sqlda, int to, int from, bool share) {
  auto copy = [&](auto* vars) {
    CopyDescription(vars[to], vars[from]);
    if (share) {
      vars[to].sqldata = vars[from].sqldata;
      vars[to].sqlind = vars[from].sqlind;
    }
  };
  if (sqlda->version == 2)
    copy(reinterpret_cast<XSQLDA2*>(sqlda)->sqlvar);
  else
    copy(sqlda->sqlvar);
}

bool PlanWanted() { return LogWindowLevel() > 4 || LogFileLevel() > 4; }

bool IsInteger(const char* text) {
  const char* p = text;
  if (*p == '-') ++p;
  if (!*p) return false;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

TDatabase* CreateFBDatabase() {
  LoadFBClient();
  return new TFBDatabase();
}

TFBDatabase::TFBDatabase(const TFIBPolicy& policy) : TFBConnection(policy) {
  LogMessage(7, "%sDatabase constructed", Prefix());
  Kind = policy.database_kind;
}

TFBDatabase::~TFBDatabase() {
  if (db_) {
    try {
      InternalDisconnect();
    } catch (...) {
      LogMessage(1, "%sDatabase: detach at destruction failed", Prefix());
    }
  }
  Statements.DeleteStatements();  // before the descriptors they may point into (members, released after this)
}

bool TFBDatabase::Connected() { return Policy().ping(db_) == 1; }

std::string TFBDatabase::GetPlan(isc_stmt_handle* handle) {
  static char buffer[4096];
  char item = isc_info_sql_get_plan;
  memset(buffer, 0, sizeof buffer);
  if (Policy().quiet_plan) {
    // The plan only informs the log: a server that cannot give it must not stop the replication.
    ISC_STATUS_ARRAY own = {};
    if (Client().isc_dsql_sql_info(own, handle, 1, &item, sizeof buffer, buffer)) return "";
  } else {
    CheckStatus(Client().isc_dsql_sql_info(status_, handle, 1, &item, sizeof buffer, buffer), Tag("FBDB::GetPlan"));
  }
  if (buffer[0] != isc_info_sql_get_plan) return "";
  auto length = static_cast<size_t>(Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 1), 2));
  if (length > sizeof buffer - 3) length = sizeof buffer - 3;
  return std::string(buffer + 3, length);
}

ISC_STATUS TFBDatabase::ExecuteOnce(const char* sql, XSQLDA* in, XSQLDA* out, TEngineTag tag) {
  const FBClientEntries& fb = Client();
  if (fb.isc_dsql_exec_immed2) return fb.isc_dsql_exec_immed2(status_, &db_, &tr_, 0, sql, SQLDialect(), in, out);
  TStatementHandle once(Policy());  // dropped when done, also after a failure
  CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, once.get()), tag);
  CheckStatus(fb.isc_dsql_prepare(status_, &tr_, once.get(), 0, sql, SQLDialect(), nullptr), tag);
  return fb.isc_dsql_execute2(status_, &tr_, once.get(), DescriptorArgument(in, out), in, out);
}

void TFBDatabase::LogPlan(int level, isc_stmt_handle* handle) {
  if (!LogWanted(level)) return;
  std::string plan = GetPlan(handle);
  LogText(level, plan.c_str());
}

// ---- preparation ----

// What tells one table statement from another. k and d are the relation's key and data field counts.
struct TFBDatabase::TTablePlan {
  const char* trace;          // level-7 line on entry, after the prefix; null for none
  const char* create_trace;   // level-7 line when the statement is made
  const char* prepare_trace;  // level-7 line when it is prepared
  bool transaction;           // the target transaction is started first
  char procedure;             // a procedure target runs its procedure call with this letter instead; 0 never
  bool guard;                 // the time-guarded update: needs the time field, one more parameter reads it
  // The relation's statement of this plan: made (on this connection) when missing and `make` is given.
  TFBStatement* (*slot)(TFBTableStatements& t, TFBConnection* make);
  std::string TFBTableStatements::*text;
  std::string (*make_text)(const TFBDatabase& db, const TRelation& relation);
  bool fresh_text;  // made again and logged (level 5) at every preparation; else made once
  // The input descriptor: the statement's own one of k entries, or the relation's shared one (taken at every
  // call, or only when prepared) with key_copies x k + d + extra entries in use (the guard, the operation letter).
  enum Input { kOwnKeys, kShared, kSharedWhenPrepared } input;
  int key_copies;
  int extra;
  // The results: none, the statement's own row descriptor of d entries, or the procedure's described outputs.
  enum Output { kNoOutput, kOwnRow, kProcedureOutputs } output;
  TPrepareTags tags;
  bool log_plan;  // the plan is logged at level 5 when plans are wanted
  // Binds the buffers and fixes entries up once the statement is described (out: the described results).
  void (*bind)(TFBStatement& s, TRelation& relation, TFBTableStatements& t, int k, int d, const XSQLDA* out);
};

namespace {

template <auto Member>
TFBStatement* TableSlot(TFBTableStatements& t, TFBConnection* make) {
  auto& slot = t.*Member;
  using Statement = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
  if (!slot && make) slot = new Statement(*make);  // on the connection's chain, which deletes it
  return slot;
}

// The buffer of a statement's own key parameters, named after the relation's target key fields.
void BindOwnKeys(TFBStatement& s, TRelation& relation, TFBTableStatements&, int k, int, const XSQLDA*) {
  if (s.ParameterBuffer()) return;
  size_t size = CalcBufferSize(s.InSQLDA(), k);
  s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
  SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), k, relation.TargetName, {&relation.KeyTargetNames, nullptr});
}

// The key move's own buffer: the key parameters three times (new, old, new again).
void BindOwnKeysThrice(TFBStatement& s, TRelation& relation, TFBTableStatements&, int k, int, const XSQLDA*) {
  if (s.ParameterBuffer()) return;
  size_t size = CalcBufferSize(s.InSQLDA(), 3 * k);
  s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
  SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), 3 * k, relation.TargetName,
               {&relation.KeyTargetNames, &relation.KeyTargetNames, &relation.KeyTargetNames});
}

// The relation's shared buffer over the new values, the data and the old key values.
void BindShared(TFBStatement& s, TRelation& relation, TFBTableStatements& t, int k, int d, const XSQLDA*) {
  s.SetUpBuffer(t.shared, 2 * k + d, relation.TargetName, relation.KeyTargetNames, relation.DataTargetNames);
}

}  // namespace

void TFBDatabase::PrepareHandle(TStatementHandle& fresh, const char* text, XSQLDA* out, XSQLDA* in,
                                const TPrepareTags& tags) {
  const FBClientEntries& fb = Client();
  CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, fresh.get()), tags.allocate);
  CheckStatus(fb.isc_dsql_prepare(status_, &tr_, fresh.get(), 0, text, SQLDialect(), out), tags.prepare);
  if (in) CheckStatus(fb.isc_dsql_describe_bind(status_, fresh.get(), in->version, in), tags.describe);
}

TFBStatement& TFBDatabase::PrepareTableStatement(TRelation& relation, const TTablePlan& plan) {
  if (plan.trace) LogMessage(7, "%s%s", Prefix(), plan.trace);
  if (plan.transaction) StartTransaction();
  if (plan.procedure && relation.TargetType == 'P') return *PrepareProcedure(relation, plan.procedure);
  if (plan.guard && relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, false);
  TFBTableStatements& t = Table(relation);
  TFBStatement* made = plan.slot(t, nullptr);
  if (!made) {
    if (plan.create_trace) LogMessage(7, "%s%s", Prefix(), plan.create_trace);
    made = plan.slot(t, this);
  }
  TFBStatement& s = *made;
  std::string& text = t.*plan.text;
  if (!plan.fresh_text && text.empty()) text = plan.make_text(*this, relation);
  const int k = std::max<int>(relation.KeyCount, 0);
  const int d = std::max<int>(relation.DataCount, 0);
  const int in_use = plan.key_copies * k + d + plan.extra;
  if (plan.input == TTablePlan::kShared) {
    s.SetUpInSQLDA(t.shared, k, d, &relation);
    s.InSQLDA()->sqld = static_cast<ISC_SHORT>(in_use);
  }
  if (!s.Handle()) {
    if (plan.prepare_trace) LogMessage(7, "%s%s", Prefix(), plan.prepare_trace);
    if (plan.guard) LogMessage(7, "TimeFieldPos = %d", relation.TimeFieldIndex);
    if (plan.fresh_text) {
      text = plan.make_text(*this, relation);
      LogText(5, text.c_str());
    }
    if (plan.input == TTablePlan::kOwnKeys && !s.InSQLDA())
      s.SetInSQLDA(ChooseSQLDA(relation, std::max(plan.key_copies, 1) * k + plan.extra), true);
    if (plan.input == TTablePlan::kSharedWhenPrepared) {
      s.SetUpInSQLDA(t.shared, k, d, &relation);
      s.InSQLDA()->sqld = static_cast<ISC_SHORT>(in_use);
    }
    // The procedure's outputs are described only to learn whether it has any: the first is read as its result.
    std::vector<unsigned char> outputs;
    XSQLDA* out = nullptr;
    if (plan.output == TTablePlan::kOwnRow) {
      auto& select = static_cast<TFBSelectStatement&>(s);
      if (d > 0 && !select.OutSQLDA()) select.SetOutSQLDA(ChooseSQLDA(relation, d));
      out = select.OutSQLDA();
    } else if (plan.output == TTablePlan::kProcedureOutputs) {
      outputs.assign(SQLDA1Size(8), 0);
      out = reinterpret_cast<XSQLDA*>(outputs.data());
      out->version = SQLDA_VERSION1;
      out->sqln = 8;
    }
    TStatementHandle fresh(Policy());
    XSQLDA* in = s.InSQLDA();
    PrepareHandle(fresh, text.c_str(), out, in, plan.tags);
    if (in && in->sqld > in->sqln)
      RaiseError(Tag(plan.tags.describe), "Statement has %d parameters, %d expected: %s", in->sqld, in->sqln,
                 text.c_str());
    if (out && out->sqld > out->sqln)
      RaiseError(Tag(plan.tags.prepare), "Statement has %d result columns, %d expected: %s", out->sqld, out->sqln,
                 text.c_str());
    s.Handle() = fresh.Release();
    if (plan.log_plan && PlanWanted()) LogPlan(5, &s.Handle());
    plan.bind(s, relation, t, k, d, out);
  }
  if (plan.input == TTablePlan::kShared) s.InSQLDA()->sqld = static_cast<ISC_SHORT>(in_use);
  return s;
}

TFIBSelectStatement* TFBDatabase::PrepareSelect(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = nullptr,
      .create_trace = "Database::PrepareSelect allocate statement",
      .prepare_trace = "Database::PrepareSelect prepare query",
      .transaction = false,
      .procedure = 0,
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::select>,
      .text = &TFBTableStatements::select_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeSelect(r); },
      .fresh_text = false,
      .input = TTablePlan::kOwnKeys,
      .key_copies = 0,
      .extra = 0,
      .output = TTablePlan::kOwnRow,
      .tags = {"DB::PrepareSelect-A"_tag, "DB::PrepareSelect-P"_tag, "DB::PrepareSelect-D"_tag},
      .log_plan = true,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements&, int, int, const XSQLDA*) {
            static_cast<TFBSelectStatement&>(s).SetUpBuffers(r.Name, r.KeySourceNames, r.DataSourceNames);
          },
  };
  return &static_cast<TFBSelectStatement&>(PrepareTableStatement(relation, plan));
}

TParametrizedStatement* TFBDatabase::PrepareDelete(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareDelete",
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = true,
      .procedure = 'D',
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::remove>,
      .text = &TFBTableStatements::remove_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeDelete(r); },
      .fresh_text = false,
      .input = TTablePlan::kOwnKeys,
      .key_copies = 0,
      .extra = 0,
      .output = TTablePlan::kNoOutput,
      .tags = {"DB::PrepareDelete-A"_tag, "DB::PrepareDelete-P"_tag, "DB::PrepareDelete-D"_tag},
      .log_plan = true,
      .bind = &BindOwnKeys,
  };
  return &PrepareTableStatement(relation, plan);
}

TParametrizedStatement* TFBDatabase::PrepareInsert(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareInsert",
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = true,
      .procedure = 'I',
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::insert>,
      .text = &TFBTableStatements::insert_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeInsert(r); },
      .fresh_text = false,
      .input = TTablePlan::kShared,
      .key_copies = 1,
      .extra = 0,
      .output = TTablePlan::kNoOutput,
      .tags = {"DB::PrepareInsert-A"_tag, "DB::PrepareInsert-P"_tag, "DB::PrepareInsert-D"_tag},
      .log_plan = false,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int k, int d, const XSQLDA* out) {
            // The old key entries describe what the new key entries do: the conflict fixes bind both.
            for (int i = 0; i < k; ++i) CopyDescription(s.InSQLDA(), k + d + i, i, false);
            BindShared(s, r, t, k, d, out);
          },
  };
  return &PrepareTableStatement(relation, plan);
}

TParametrizedStatement* TFBDatabase::PrepareUpdate(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareUpdate",
      .create_trace = nullptr,
      .prepare_trace = "Database::ReallyPrepareUpdate",
      .transaction = true,
      .procedure = 'U',
      .guard = true,
      .slot = &TableSlot<&TFBTableStatements::update>,
      .text = &TFBTableStatements::update_text,
      .make_text =
          [](const TFBDatabase& db, const TRelation& r) {
            return db.MakeUpdate(r, true);
          },
      .fresh_text = true,
      .input = TTablePlan::kShared,
      .key_copies = 2,
      .extra = 1,
      .output = TTablePlan::kNoOutput,
      .tags = {"DB::PrepareUpdate-A"_tag, "DB::PrepareUpdate-P"_tag, "DB::PrepareUpdate-D"_tag},
      .log_plan = true,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int k, int d, const XSQLDA* out) {
            BindShared(s, r, t, k, d, out);
            // The guard's parameter reads the time field's own value: the one entry that shares an area on
            // purpose.
            CopyDescription(s.InSQLDA(), 2 * k + d, r.TimeFieldIndex, true);
          },
  };
  return &PrepareTableStatement(relation, plan);
}

TParametrizedStatement* TFBDatabase::PrepareForceUpdate(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareForceUpdate",
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = true,
      .procedure = 'U',
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::force_update>,
      .text = &TFBTableStatements::force_update_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeUpdate(r); },
      .fresh_text = true,
      .input = TTablePlan::kShared,
      .key_copies = 2,
      .extra = 0,
      .output = TTablePlan::kNoOutput,
      .tags = {"DB::PFU-A"_tag, "DB::PFU-P"_tag, "DB::PFU-D"_tag},
      .log_plan = true,
      .bind = &BindShared,
  };
  return &PrepareTableStatement(relation, plan);
}

TFBProcedureStatement* TFBDatabase::PrepareProcedure(TRelation& relation, char letter) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareProcedure",
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = false,
      .procedure = 0,
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::procedure>,
      .text = &TFBTableStatements::procedure_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeProcedure(r); },
      .fresh_text = false,
      .input = TTablePlan::kSharedWhenPrepared,
      .key_copies = 2,
      .extra = 1,
      .output = TTablePlan::kProcedureOutputs,
      .tags = {"DB::PrepareProcedure-A"_tag, "DB::PrepareProcedure-P"_tag, "DB::PrepareProcedure-D"_tag},
      .log_plan = false,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int, int, const XSQLDA* out) {
            static_cast<TFBProcedureStatement&>(s).SetHasResult(out->sqld > 0);
            s.SetUpBuffer(t.shared, s.InSQLDA()->sqld, r.TargetName, r.KeyTargetNames, r.DataTargetNames);
          },
  };
  auto& s = static_cast<TFBProcedureStatement&>(PrepareTableStatement(relation, plan));
  for (int i = 0; i < s.InSQLDA()->sqld; ++i) s.SetToNull(static_cast<int16_t>(i));
  s.SetOperation(letter);
  return &s;
}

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
      .trace = nullptr,
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = true,
      .procedure = 0,
      .guard = false,
      .slot = &TableSlot<&TFBTableStatements::move_key>,
      .text = &TFBTableStatements::move_key_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeKeyMove(r); },
      .fresh_text = false,
      .input = TTablePlan::kOwnKeys,
      .key_copies = 3,
      .extra = 0,
      .output = TTablePlan::kNoOutput,
      .tags = {"DB::PrepareKeyMove-A"_tag, "DB::PrepareKeyMove-P"_tag, "DB::PrepareKeyMove-D"_tag},
      .log_plan = true,
      .bind = &BindOwnKeysThrice,
  };
  TFBStatement& s = PrepareTableStatement(*row.Relation, plan);
  const int k = std::max<int>(row.Relation->KeyCount, 0);
  SetKeyValues(row, s, 0, k);
  SetKeyValues(row, s, 2 * k, -1);
  return s.Execute();
}

int TFBDatabase::ExecuteGuardedDeleteOfOldKey(TLogRow& row) {
  LogMessage(7, "%sDatabase::ExecuteGuardedDeleteOfOldKey", Prefix());
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return ExecuteDeleteOfOldKey(row);
  static const TTablePlan plan = {
      .trace = nullptr,
      .create_trace = nullptr,
      .prepare_trace = nullptr,
      .transaction = true,
      .procedure = 0,
      .guard = true,
      .slot = &TableSlot<&TFBTableStatements::guarded_remove>,
      .text = &TFBTableStatements::guarded_remove_text,
      .make_text =
          [](const TFBDatabase& db, const TRelation& r) {
            return db.MakeDelete(r, true);
          },
      .fresh_text = false,
      .input = TTablePlan::kOwnKeys,
      .key_copies = 1,
      .extra = 1,
      .output = TTablePlan::kNoOutput,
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

bool TFBDatabase::HoldsOldKey(TLogRow& row) {
  TRelation& relation = *row.Relation;
  if (relation.TargetType == 'P') return false;
  // The delete's own descriptor holds the old key values typed after the target's key columns.
  auto* remove = dynamic_cast<TFBStatement*>(PrepareDelete(relation));
  if (!remove || !remove->InSQLDA()) return false;
  SetKeyValues(row, *remove, -1, 0);
  const std::string text = KeyCountText(SqlDialect(), relation, false);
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
  CheckStatus(ExecuteOnce(text.c_str(), remove->InSQLDA(), out.get(), "DB::HoldsOldKey"_tag), "DB::HoldsOldKey"_tag);
  return count_ind == 0 && count > 0;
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

// ---- generators ----

XSQLDA* TFBDatabase::ChooseSQLDA(const TRelation& relation, int count) {
  const bool long_names = Policy().long_name_descriptors && ODSVersion > 10 && relation.LongestName > 31;
  return AllocXSQLDA(long_names ? 2 : SQLDA_VERSION1, count);
}

TParametrizedStatement* TFBDatabase::GetSequenceStatement(TSequence& sequence) {
  if (!sequence_) sequence_ = new TFBSequenceStatement(*this);
  sequence_->Bind(&sequence);
  return sequence_;
}

ISC_STATUS TFBDatabase::SetSequence(TSequence* sequence, const char* value) {
  LogMessage(7, "%sDB::SetSeq", Prefix());
  StartTransaction();
  // The value is pasted into the text: nothing but an integer may get there.
  if (!value || !IsInteger(value))
    RaiseError(Tag("SeqS::Execute"_tag), "Sequence value \"%s\" is not an integer", value ? value : "");
  std::string sql = "set generator " + QuoteName(sequence->TargetName) + " to " + value;
  LogText(7, sql.c_str());
  return Client().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, sql.c_str(), SQLDialect(), nullptr);
}

}  // namespace repl
