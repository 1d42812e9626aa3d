// What the files of the Firebird-family database that prepare table statements share inside the driver: the
// plan that tells one table statement from another, and the slot that finds or makes a relation's statement
// of a plan. Included only by fib_engine_prepare.cpp and fib_engine_fixes.cpp.
#pragma once

#include <string>
#include <type_traits>

#include "drivers/fib/fib_engine.h"

namespace repl {

// What tells one table statement from another. k and d are the relation's key and data field counts. A plan
// names only what differs from a plain statement: no traces, no transaction, no procedure letter, no guard, the
// statement's own key descriptor, no results, no plan logged, no wide text columns.
struct TFBDatabase::TTablePlan {
  const char* trace = nullptr;          // level-7 line on entry, after the prefix; null for none
  const char* create_trace = nullptr;   // level-7 line when the statement is made
  const char* prepare_trace = nullptr;  // level-7 line when it is prepared
  bool transaction = false;             // the target transaction is started first
  char procedure = 0;  // a procedure target runs its procedure call with this letter instead; 0 never
  bool guard = false;  // the time-guarded update: needs the time field, one more parameter reads it
  // The relation's statement of this plan: made (on this connection) when missing and `make` is given.
  TFBStatement* (*slot)(TFBTableStatements& t, TFBConnection* make) = nullptr;
  std::string TFBTableStatements::*text = nullptr;
  std::string (*make_text)(const TFBDatabase& db, const TRelation& relation) = nullptr;
  bool fresh_text = false;  // made again and logged (level 5) at every preparation; else made once
  // The input descriptor: the statement's own one of k entries, or the relation's shared one (taken at every
  // call, or only when prepared) with key_copies x k + d + extra entries in use (the guard, the operation letter).
  enum Input { kOwnKeys, kShared, kSharedWhenPrepared };
  Input input = kOwnKeys;
  int key_copies = 0;
  int extra = 0;
  // The results: none, the statement's own row descriptor of d entries, or the procedure's described outputs.
  enum Output { kNoOutput, kOwnRow, kProcedureOutputs };
  Output output = kNoOutput;
  TPrepareTags tags = {};
  bool log_plan = false;  // the plan is logged at level 5 when plans are wanted
  // Binds the buffers and fixes entries up once the statement is described (out: the described results).
  void (*bind)(TFBStatement& s, TRelation& relation, TFBTableStatements& t, int k, int d, const XSQLDA* out) = nullptr;
  // The table whose wide text columns the text needs (TFBDatabase::WideTextColumns), read before it is made:
  // 'S' the source table, 'T' the target table, 0 none.
  char wide = 0;
};

namespace fib_engine_plan {

template <auto Member>
TFBStatement* TableSlot(TFBTableStatements& t, TFBConnection* make) {
  auto& slot = t.*Member;
  using Statement = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
  if (!slot && make) slot = new Statement(*make);  // on the connection's chain, which deletes it
  return slot;
}

}  // namespace fib_engine_plan

}  // namespace repl
