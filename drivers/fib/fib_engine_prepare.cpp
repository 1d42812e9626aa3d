// TFBDatabase's preparation of a table's statements (select by key, delete, insert, both updates, procedure
// call), each from its plan (fib_engine_plan.h), once per table and attachment.
#include "drivers/fib/fib_engine.h"

#include <algorithm>
#include <vector>

#include "core/apply_sql.h"
#include "core/conflict_policy.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/text_buffer.h"
#include "drivers/fib/fib_engine_plan.h"

namespace repl {

using namespace fib_engine_plan;

namespace {

// Copies what describes a parameter, never where its value lives: the areas belong to the entry they were laid
// out for, and copying the pointers would make two parameters read one value.
template <typename Var>
void CopyDescription(Var& to, const Var& from) {
  // The template serves both descriptor layouts, whose entries are different types but give these
  // four fields the same names.
  to.sqltype = from.sqltype;
  to.sqlscale = from.sqlscale;
  to.sqlsubtype = from.sqlsubtype;
  to.sqllen = from.sqllen;
}

// Entry `from` describes entry `to` too, in a descriptor of either layout; with `share` the two also read one
// area.
void CopyDescription(XSQLDA* sqlda, int to, int from, bool share) {
  // The indexing is done inside a generic lambda because the entries of the two layouts differ in
  // size: vars[to] finds the right entry only through the array's real type.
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

// Above 4 means that level 5, at which the plan is logged, would reach the window or the file.
// Otherwise the engine need not be asked for the plan at all.
bool PlanWanted() { return LogWindowLevel() > 4 || LogFileLevel() > 4; }

// The buffer of a statement's own key parameters, named after the relation's target key fields.
void BindOwnKeys(TFBStatement& s, TRelation& relation, TFBTableStatements&, int k, int, const XSQLDA*) {
  // A statement prepared again keeps the buffer it has. The size comes from the described entries,
  // so this can run only after the parameters were described.
  if (s.ParameterBuffer()) return;
  size_t size = CalcBufferSize(s.InSQLDA(), k);
  s.SetParameterBuffer(ParameterPool().Get(static_cast<TFIBStatement*>(&s), size), &ParameterPool());
  SetUpSQLVARs(s.InSQLDA(), s.ParameterBuffer(), k, relation.TargetName, {&relation.KeyTargetNames, nullptr});
}

// The relation's shared buffer over the new values, the data and the old key values.
void BindShared(TFBStatement& s, TRelation& relation, TFBTableStatements& t, int k, int d, const XSQLDA*) {
  // The buffer spans all the slots TSqlSlots counts for k and d, not just the entries this
  // statement has in use, because statements with different counts share the one descriptor.
  s.SetUpBuffer(t.shared, TSqlSlots(k, d).Count(), relation.TargetName, relation.KeyTargetNames,
                relation.DataTargetNames);
}

}  // namespace

// ---- preparation ----

void TFBDatabase::PrepareHandle(TStatementHandle& fresh, const char* text, XSQLDA* out, XSQLDA* in,
                                const TPrepareTags& tags) {
  // Needs an attachment and a started transaction, as the prepare call takes both. The handle
  // belongs to the caller, who moves it to its final place only once this has returned.
  const FBClientEntries& fb = Client();
  CheckStatus(fb.isc_dsql_allocate_statement(status_, &db_, fresh.get()), tags.allocate);
  // A length of 0 tells the client library that the text ends at its null character. The result
  // columns are described into out by the same call, so they need no step of their own.
  CheckStatus(fb.isc_dsql_prepare(status_, &tr_, fresh.get(), 0, text, SQLDialect(), out), tags.prepare);
  if (in) DescribeParameters(fresh, in, tags.describe);
}

// Fills in the parameters' types and lengths. Where the policy does not ask for the describe call
// and the layout is version 1, an information request is tried first; if its answer cannot be
// used, the describe call below still does the work.
void TFBDatabase::DescribeParameters(TStatementHandle& prepared, XSQLDA* in, TEngineTag tag) {
  const FBClientEntries& fb = Client();
  if (!Policy().describe_call && in->version == SQLDA_VERSION1) {
    // Sized by sqln, the entries the descriptor has room for, since the real number of parameters
    // is not known yet.
    std::vector<char> answer(DescribeAnswerSize(in->sqln));
    CheckStatus(fb.isc_dsql_sql_info(status_, prepared.get(), sizeof kDescribeParameterItems, kDescribeParameterItems,
                                     static_cast<short>(answer.size()), answer.data()),
                tag);
    if (DescribeParametersFromInfo(answer.data(), answer.size(), in)) return;
  }
  CheckStatus(fb.isc_dsql_describe_bind(status_, prepared.get(), in->version, in), tag);
}

// The one path for all table statements: find or make the statement, make its text if needed, then
// prepare, check and bind it if it has no handle. With a handle already there, only the steps
// outside that block run, so repeated calls cost little.
TFBStatement& TFBDatabase::PrepareTableStatement(TRelation& relation, const TTablePlan& plan) {
  if (plan.trace) LogMessage(7, "%s%s", Prefix(), plan.trace);
  if (plan.transaction) StartTransaction();
  // A procedure target leaves here, after the transaction was started but before any table text is
  // made. PrepareProcedure comes back through this method with a plan that has no letter, so it
  // goes no deeper.
  if (plan.procedure && relation.TargetType == 'P') return *PrepareProcedure(relation, plan.procedure);
  if (plan.guard && relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, false);
  // Has to come before the text is made: make_text reads the lists through Wide, and a changed
  // list empties the stored text.
  if (plan.wide) ReadWide(relation, plan.wide);
  TFBTableStatements& t = Table(relation);
  // Asked first without a connection, so that the creation is logged only when a statement is
  // really made.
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
  // For one key field and three data fields the insert uses 1 + 3 = 4 entries, the forced update 2
  // + 3 = 5, and the guarded update, with one extra, 6.
  const int in_use = plan.key_copies * k + d + plan.extra;
  if (plan.input == TTablePlan::kShared) {
    // Done at every call and not only when preparing, because another statement of the relation
    // may have left its own count in the shared descriptor.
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
    // The plans with own keys leave key_copies at 0, and the max turns that into one set, so the
    // descriptor gets k entries.
    if (plan.input == TTablePlan::kOwnKeys && !s.InSQLDA())
      s.SetInSQLDA(ChooseSQLDA(relation, std::max(plan.key_copies, 1) * k + plan.extra), true);
    if (plan.input == TTablePlan::kSharedWhenPrepared) {
      s.SetUpInSQLDA(t.shared, k, d, &relation);
      s.InSQLDA()->sqld = static_cast<ISC_SHORT>(in_use);
    }
    // The procedure's outputs are described only to learn whether it has any: the first is read as its result.
    std::vector<unsigned char> outputs;
    XSQLDA* out = nullptr;
    // The cast relies on the plan: only the select's plan asks for its own row, and its slot makes
    // a TFBSelectStatement. With no data fields there is no row descriptor to make.
    if (plan.output == TTablePlan::kOwnRow) {
      auto& select = static_cast<TFBSelectStatement&>(s);
      if (d > 0 && !select.OutSQLDA()) select.SetOutSQLDA(ChooseSQLDA(relation, d));
      out = select.OutSQLDA();
    } else if (plan.output == TTablePlan::kProcedureOutputs) {
      // Raw zeroed memory with room for eight entries, gone at the end of this block. A procedure
      // with more outputs is refused by the check on out below.
      outputs.assign(SQLDA1Size(8), 0);
      out = reinterpret_cast<XSQLDA*>(outputs.data());
      out->version = SQLDA_VERSION1;
      out->sqln = 8;
    }
    TStatementHandle fresh(Policy());
    XSQLDA* in = s.InSQLDA();
    PrepareHandle(fresh, text.c_str(), out, in, plan.tags);
    // The engine reports the true number in sqld even when it exceeds the room in sqln. Binding by
    // that number would run past the descriptor, so the statement is refused first; the result
    // columns get the same check.
    if (in && in->sqld > in->sqln)
      RaiseError(Tag(plan.tags.describe), "Statement has %d parameters, %d expected: %s", in->sqld, in->sqln,
                 text.c_str());
    if (out && out->sqld > out->sqln)
      RaiseError(Tag(plan.tags.prepare), "Statement has %d result columns, %d expected: %s", out->sqld, out->sqln,
                 text.c_str());
    // Only now does the statement get its handle. After a failure above it is still without one,
    // so the next call prepares it again instead of running it unbound.
    s.Handle() = fresh.Release();
    if (plan.log_plan && PlanWanted()) LogPlan(5, &s.Handle());
    plan.bind(s, relation, t, k, d, out);
  }
  // Describing can write its own count into sqld, so the plan's count is put back before the
  // caller executes.
  if (plan.input == TTablePlan::kShared) s.InSQLDA()->sqld = static_cast<ISC_SHORT>(in_use);
  return s;
}

// Reads by the source table's names, so the wide list is the source's too. The plan starts no
// transaction, unlike those for delete, insert and update, so one must be open already for the
// preparation.
TFIBSelectStatement* TFBDatabase::PrepareSelect(TRelation& relation) {
  static const TTablePlan plan = {
      .create_trace = "Database::PrepareSelect allocate statement",
      .prepare_trace = "Database::PrepareSelect prepare query",
      .slot = &TableSlot<&TFBTableStatements::select>,
      .text = &TFBTableStatements::select_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeSelect(r, db.Wide(r, false)); },
      .output = TTablePlan::kOwnRow,
      .tags = {"DB::PrepareSelect-A"_tag, "DB::PrepareSelect-P"_tag, "DB::PrepareSelect-D"_tag},
      .log_plan = true,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements&, int, int, const XSQLDA*) {
            static_cast<TFBSelectStatement&>(s).SetUpBuffers(r.Name, r.KeySourceNames, r.DataSourceNames);
          },
      .wide = 'S',
  };
  return &static_cast<TFBSelectStatement&>(PrepareTableStatement(relation, plan));
}

// Binds nothing but the key, in a descriptor of its own, so the relation's shared values are left
// alone.
TParametrizedStatement* TFBDatabase::PrepareDelete(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareDelete",
      .transaction = true,
      .procedure = 'D',
      .slot = &TableSlot<&TFBTableStatements::remove>,
      .text = &TFBTableStatements::remove_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeDelete(r); },
      .tags = {"DB::PrepareDelete-A"_tag, "DB::PrepareDelete-P"_tag, "DB::PrepareDelete-D"_tag},
      .log_plan = true,
      .bind = &BindOwnKeys,
  };
  return &PrepareTableStatement(relation, plan);
}

TParametrizedStatement* TFBDatabase::PrepareInsert(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareInsert",
      .transaction = true,
      .procedure = 'I',
      .slot = &TableSlot<&TFBTableStatements::insert>,
      .text = &TFBTableStatements::insert_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeInsert(r, db.Wide(r, true)); },
      .input = TTablePlan::kShared,
      .key_copies = 1,
      .tags = {"DB::PrepareInsert-A"_tag, "DB::PrepareInsert-P"_tag, "DB::PrepareInsert-D"_tag},
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int k, int d, const XSQLDA* out) {
            // The old key entries describe what the new key entries do: the conflict fixes bind both.
            for (int i = 0; i < k; ++i) CopyDescription(s.InSQLDA(), TSqlSlots(k, d).OldKeyAt(i), i, false);
            // Binding comes after the copy, so the old key entries, which the insert's own k + d
            // parameters do not reach, are already described when the areas are given out.
            BindShared(s, r, t, k, d, out);
          },
      .wide = 'T',
  };
  return &PrepareTableStatement(relation, plan);
}

// The text is made again at each preparation, not taken from the store. A relation without a time
// field is refused before anything is made, since TimeFieldIndex would be no valid entry to copy
// from.
TParametrizedStatement* TFBDatabase::PrepareUpdate(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareUpdate",
      .prepare_trace = "Database::ReallyPrepareUpdate",
      .transaction = true,
      .procedure = 'U',
      .guard = true,
      .slot = &TableSlot<&TFBTableStatements::update>,
      .text = &TFBTableStatements::update_text,
      .make_text =
          [](const TFBDatabase& db, const TRelation& r) {
            return db.MakeUpdate(r, true, db.Wide(r, true));
          },
      .fresh_text = true,
      .input = TTablePlan::kShared,
      .key_copies = 2,
      .extra = 1,
      .tags = {"DB::PrepareUpdate-A"_tag, "DB::PrepareUpdate-P"_tag, "DB::PrepareUpdate-D"_tag},
      .log_plan = true,
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int k, int d, const XSQLDA* out) {
            // Has to come first: the shared copy below takes the time field's data and indicator
            // pointers, which exist only once the buffer is laid out. From then on a value set for
            // the time field is the guard's value too.
            BindShared(s, r, t, k, d, out);
            // The guard's parameter reads the time field's own value: the one entry that shares an area on
            // purpose.
            CopyDescription(s.InSQLDA(), TSqlSlots(k, d).TimeGuardAt(), r.TimeFieldIndex, true);
          },
      .wide = 'T',
  };
  return &PrepareTableStatement(relation, plan);
}

// The same update without the guard: one parameter fewer, and no time field needed.
TParametrizedStatement* TFBDatabase::PrepareForceUpdate(TRelation& relation) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareForceUpdate",
      .transaction = true,
      .procedure = 'U',
      .slot = &TableSlot<&TFBTableStatements::force_update>,
      .text = &TFBTableStatements::force_update_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeUpdate(r, false, db.Wide(r, true)); },
      .fresh_text = true,
      .input = TTablePlan::kShared,
      .key_copies = 2,
      .tags = {"DB::PFU-A"_tag, "DB::PFU-P"_tag, "DB::PFU-D"_tag},
      .log_plan = true,
      .bind = &BindShared,
      .wide = 'T',
  };
  return &PrepareTableStatement(relation, plan);
}

// One statement serves all three operations, and the letter is an argument that changes from call
// to call. That is why it stays out of the static plan, which is built once.
TFBProcedureStatement* TFBDatabase::PrepareProcedure(TRelation& relation, char letter) {
  static const TTablePlan plan = {
      .trace = "Database::PrepareProcedure",
      .slot = &TableSlot<&TFBTableStatements::procedure>,
      .text = &TFBTableStatements::procedure_text,
      .make_text = [](const TFBDatabase& db, const TRelation& r) { return db.MakeProcedure(r); },
      .input = TTablePlan::kSharedWhenPrepared,
      .key_copies = 2,
      .extra = 1,
      .output = TTablePlan::kProcedureOutputs,
      .tags = {"DB::PrepareProcedure-A"_tag, "DB::PrepareProcedure-P"_tag, "DB::PrepareProcedure-D"_tag},
      .bind =
          [](TFBStatement& s, TRelation& r, TFBTableStatements& t, int, int, const XSQLDA* out) {
            static_cast<TFBProcedureStatement&>(s).SetHasResult(out->sqld > 0);
            // Uses the described count, not 2k + d + 1, so a procedure that declares fewer inputs
            // is bound only as far as they go.
            s.SetUpBuffer(t.shared, s.InSQLDA()->sqld, r.TargetName, r.KeyTargetNames, r.DataTargetNames);
          },
  };
  auto& s = static_cast<TFBProcedureStatement&>(PrepareTableStatement(relation, plan));
  // Clears what the previous operation left, so a delete does not send an insert's data. The
  // letter is itself one of the parameters, so it has to be set after this loop.
  for (int i = 0; i < s.InSQLDA()->sqld; ++i) s.SetToNull(static_cast<int16_t>(i));
  s.SetOperation(letter);
  return &s;
}

}  // namespace repl
