/*
 * Swaps entries of the client function tables for wrappers that kill the process after a chosen
 * event or refuse commits, and fills a ConfigScript with a two-database set-up. Both kinds of
 * wrapper follow the same trail: attach recognises a database by its path, start ties a
 * transaction to that attachment, and commit or execute looks the transaction up. Hooks therefore
 * have to be in place before the database is attached. The state lives in the globals g and r;
 * when both are installed on one table, undo them in reverse order.
 */
#include "tests/support/fb_run.h"

#include "drivers/fib/ib_client.h"

#include "tests/support/driver_registration.h"

#include <ibase.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "core/globals.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_engine.h"

namespace testsupport {

using namespace repl;

namespace {

// KillPointText and ParseKillPoint both read this table, so a new kind of kill point needs its
// entry here to survive the way to text and back.
const std::pair<KillAt, const char*> kKindNames[] = {
    {KillAt::kTargetCommit, "target-commit"},
    {KillAt::kSourceCommit, "source-commit"},
    {KillAt::kTargetExecute, "target-execute"},
};

using AttachFn = decltype(&::isc_attach_database);
using StartFn = decltype(&::isc_start_transaction);
using CommitFn = decltype(&::isc_commit_transaction);
using ExecuteFn = decltype(&::isc_dsql_execute);
using Execute2Fn = decltype(&::isc_dsql_execute2);

// The entries a kill point replaced in one client table: the Firebird binding's (0) and, when it is bound, the
// InterBase binding's (1), whose calls reach the same engine through the stand-in client.
struct Saved {
  FBClientEntries* table = nullptr;
  AttachFn attach = nullptr;
  StartFn start = nullptr;
  CommitFn commit = nullptr;
  CommitFn commit_retaining = nullptr;
  ExecuteFn execute = nullptr;
  Execute2Fn execute2 = nullptr;
};

struct Armed {
  bool on = false;
  KillPoint point;
  std::string source_path, target_path;
  // Filled by the attach and start wrappers; a handle in neither set belongs to a database that is
  // not watched and is not counted.
  std::set<isc_db_handle> source_dbs, target_dbs;
  std::set<isc_tr_handle> source_trs, target_trs;
  std::map<KillAt, int> events;
  Saved saved[2];
};

Armed g;

// With a count of 2 the first event passes and the second kills. The mark is written and flushed
// beforehand, because SIGKILL cannot be handled and nothing in the process runs after it.
void Count(KillAt at) {
  const int n = ++g.events[at];
  if (g.point.at == at && n == g.point.count) {
    fprintf(stderr, "%s\n", KilledMark(g.point).c_str());
    fflush(stderr);
    raise(SIGKILL);
  }
}

// A plain C function pointer carries no context, so the template argument tells each wrapper whose
// saved entries to call: 0 for the Firebird table, 1 for the InterBase table.
template <int T>
ISC_STATUS Attach(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db, short dpb_length,
                  const ISC_SCHAR* dpb) {
  ISC_STATUS r = g.saved[T].attach(status, length, name, db, dpb_length, dpb);
  if (r == 0 && name) {
    // Two separate tests, so one path given as both source and target lands in both sets.
    if (g.target_path == name) g.target_dbs.insert(*db);
    if (g.source_path == name) g.source_dbs.insert(*db);
  }
  return r;
}

// Every caller of a run starts a transaction over one attachment: (count 1, handle, TPB length, TPB).
struct OneAttachment {
  isc_db_handle* db;
  short tpb_length;
  const ISC_SCHAR* tpb;
};

// C variadic arguments cannot be passed on to another variadic function, so the single attachment
// is read out here and the real entry is then called with explicit arguments. Any other count ends
// the process with code 90.
OneAttachment ReadOneAttachment(short count, va_list args) {
  if (count != 1) {
    fprintf(stderr, "unexpected multi-database transaction\n");
    _exit(90);
  }
  OneAttachment one;
  one.db = va_arg(args, isc_db_handle*);
  // A short is promoted to int when passed through an ellipsis and must be read back as one.
  one.tpb_length = static_cast<short>(va_arg(args, int));
  one.tpb = va_arg(args, const ISC_SCHAR*);
  return one;
}

template <int T>
ISC_STATUS Start(ISC_STATUS* status, isc_tr_handle* tr, short count, ...) {
  va_list args;
  va_start(args, count);
  const OneAttachment one = ReadOneAttachment(count, args);
  va_end(args);
  isc_db_handle* db = one.db;
  ISC_STATUS r = g.saved[T].start(status, tr, 1, db, one.tpb_length, one.tpb);
  if (r == 0 && db) {
    if (g.target_dbs.count(*db)) g.target_trs.insert(*tr);
    if (g.source_dbs.count(*db)) g.source_trs.insert(*tr);
  }
  return r;
}

// A retaining commit keeps the transaction and its handle alive, so the handle stays watched;
// after a plain commit it is forgotten, since the client may give the same value to a later
// transaction.
void Committed(isc_tr_handle handle, bool retaining) {
  if (g.target_trs.count(handle)) {
    if (!retaining) g.target_trs.erase(handle);
    Count(KillAt::kTargetCommit);
  } else if (g.source_trs.count(handle)) {
    if (!retaining) g.source_trs.erase(handle);
    Count(KillAt::kSourceCommit);
  }
}

template <int T>
ISC_STATUS Commit(ISC_STATUS* status, isc_tr_handle* tr) {
  // Copied before the call, because a successful commit sets the caller's handle to zero.
  const isc_tr_handle handle = tr ? *tr : 0;
  ISC_STATUS r = g.saved[T].commit(status, tr);
  if (r == 0) Committed(handle, false);
  return r;
}

template <int T>
ISC_STATUS CommitRetaining(ISC_STATUS* status, isc_tr_handle* tr) {
  const isc_tr_handle handle = tr ? *tr : 0;
  ISC_STATUS r = g.saved[T].commit_retaining(status, tr);
  if (r == 0) Committed(handle, true);
  return r;
}

template <int T>
ISC_STATUS Execute(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short dialect,
                   const XSQLDA* in) {
  ISC_STATUS r = g.saved[T].execute(status, tr, stmt, dialect, in);
  // Counts successful statements of whatever kind in a target transaction. The transaction is
  // still open at this point, so a kill here leaves its work uncommitted.
  if (r == 0 && tr && g.target_trs.count(*tr)) Count(KillAt::kTargetExecute);
  return r;
}

template <int T>
ISC_STATUS Execute2(ISC_STATUS* status, isc_tr_handle* tr, isc_stmt_handle* stmt, unsigned short dialect,
                    const XSQLDA* in, const XSQLDA* out) {
  ISC_STATUS r = g.saved[T].execute2(status, tr, stmt, dialect, in, out);
  if (r == 0 && tr && g.target_trs.count(*tr)) Count(KillAt::kTargetExecute);
  return r;
}

// Separate from the kill point's state and tied to one client table at a time.
struct Refusal {
  bool on = false;
  FBClientEntries* table = nullptr;
  std::string path;
  std::set<isc_db_handle> dbs;
  std::set<isc_tr_handle> trs;
  AttachFn attach = nullptr;
  StartFn start = nullptr;
  CommitFn commit = nullptr;
  CommitFn commit_retaining = nullptr;
};

Refusal r;

ISC_STATUS RefusingAttach(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db, short dpb_length,
                          const ISC_SCHAR* dpb) {
  ISC_STATUS result = r.attach(status, length, name, db, dpb_length, dpb);
  if (result == 0 && name && r.path == name) r.dbs.insert(*db);
  return result;
}

ISC_STATUS RefusingStart(ISC_STATUS* status, isc_tr_handle* tr, short count, ...) {
  va_list args;
  va_start(args, count);
  const OneAttachment one = ReadOneAttachment(count, args);
  va_end(args);
  ISC_STATUS result = r.start(status, tr, 1, one.db, one.tpb_length, one.tpb);
  if (result == 0 && one.db && r.dbs.count(*one.db)) r.trs.insert(*tr);
  return result;
}

// Builds the smallest error vector, one code and the end mark, and returns the code as the
// client's own functions do on failure.
ISC_STATUS Refused(ISC_STATUS* status) {
  status[0] = isc_arg_gds;
  status[1] = isc_deadlock;
  status[2] = isc_arg_end;
  return status[1];
}

ISC_STATUS RefusingCommit(ISC_STATUS* status, isc_tr_handle* tr) {
  // The real commit is not called, so the transaction stays open and its handle stays in the set:
  // a repeated commit is refused too, while a rollback goes through untouched.
  if (tr && r.trs.count(*tr)) return Refused(status);
  return r.commit(status, tr);
}

ISC_STATUS RefusingCommitRetaining(ISC_STATUS* status, isc_tr_handle* tr) {
  if (tr && r.trs.count(*tr)) return Refused(status);
  return r.commit_retaining(status, tr);
}

}  // namespace

void RefuseCommits(const std::string& path) { RefuseCommits(path, MutableFBClient()); }

void RefuseCommits(const std::string& path, FBClientEntries& fb) {
  // Puts back an earlier refusal first; otherwise the wrappers would be saved as the real entries
  // and call themselves without end.
  AcceptCommits();
  r = Refusal{};
  r.on = true;
  r.table = &fb;
  r.path = path;
  r.attach = fb.isc_attach_database;
  r.start = fb.isc_start_transaction;
  r.commit = fb.isc_commit_transaction;
  r.commit_retaining = fb.isc_commit_retaining;
  fb.isc_attach_database = &RefusingAttach;
  fb.isc_start_transaction = &RefusingStart;
  fb.isc_commit_transaction = &RefusingCommit;
  fb.isc_commit_retaining = &RefusingCommitRetaining;
}

void AcceptCommits() {
  if (!r.on) return;
  FBClientEntries& fb = *r.table;
  fb.isc_attach_database = r.attach;
  fb.isc_start_transaction = r.start;
  fb.isc_commit_transaction = r.commit;
  fb.isc_commit_retaining = r.commit_retaining;
  // The handle sets are left alone here; the next RefuseCommits clears them.
  r.on = false;
}

std::string KillPointText(const KillPoint& point) {
  // A target commit with count 3 gives "target-commit 3"; a kind without an entry gives "never".
  for (const auto& [at, name] : kKindNames)
    if (at == point.at) return std::string(name) + " " + std::to_string(point.count);
  return "never";
}

KillPoint ParseKillPoint(const std::string& text) {
  for (const auto& [at, name] : kKindNames) {
    // The blank belongs to the prefix, so the number starts right behind it. Text that matches no
    // kind, "never" included, yields a default KillPoint.
    const std::string prefix = std::string(name) + " ";
    if (text.compare(0, prefix.size(), prefix) == 0) return {at, atoi(text.c_str() + prefix.size())};
  }
  return {};
}

std::string KilledMark(const KillPoint& point) { return "killed after " + KillPointText(point); }

namespace {

// The current entries are saved before they are replaced, as the wrappers call through the saved
// ones.
template <int T>
void ArmTable(FBClientEntries& fb) {
  Saved& saved = g.saved[T];
  saved.table = &fb;
  saved.attach = fb.isc_attach_database;
  saved.start = fb.isc_start_transaction;
  saved.commit = fb.isc_commit_transaction;
  saved.commit_retaining = fb.isc_commit_retaining;
  saved.execute = fb.isc_dsql_execute;
  saved.execute2 = fb.isc_dsql_execute2;
  fb.isc_attach_database = &Attach<T>;
  fb.isc_start_transaction = &Start<T>;
  fb.isc_commit_transaction = &Commit<T>;
  fb.isc_commit_retaining = &CommitRetaining<T>;
  fb.isc_dsql_execute = &Execute<T>;
  fb.isc_dsql_execute2 = &Execute2<T>;
}

}  // namespace

void ArmKillPoint(const std::string& source_path, const std::string& target_path, const KillPoint& point) {
  // Has to come before g is reset, which would wipe the saved entries and leave no way to restore
  // the tables.
  DisarmKillPoint();
  g = Armed{};
  g.on = true;
  g.point = point;
  g.source_path = source_path;
  g.target_path = target_path;
  ArmTable<0>(MutableFBClient());
  // The InterBase table is hooked only if it is loaded by now, so load that client before arming.
  if (IBClientLoaded()) ArmTable<1>(MutableIBClient());
}

void DisarmKillPoint() {
  // Makes a second call harmless. The event counts survive disarming, so KillPointEvents can still
  // be asked afterwards; the next arming clears them.
  if (!g.on) return;
  for (Saved& saved : g.saved) {
    if (!saved.table) continue;
    FBClientEntries& fb = *saved.table;
    fb.isc_attach_database = saved.attach;
    fb.isc_start_transaction = saved.start;
    fb.isc_commit_transaction = saved.commit;
    fb.isc_commit_retaining = saved.commit_retaining;
    fb.isc_dsql_execute = saved.execute;
    fb.isc_dsql_execute2 = saved.execute2;
    saved.table = nullptr;
  }
  g.on = false;
}

int KillPointEvents(KillAt at) {
  auto it = g.events.find(at);
  return it == g.events.end() ? 0 : it->second;
}

void LoadFirebirdPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count) {
  ConfigFinal();
  // Nothing is registered yet: that happens when the script's load function is called. Paths and
  // commit count are captured by value, so they may go out of scope before then.
  script.load = [source, target, commit_count](ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_FIREBIRD,
                      .Number = 1,
                      .ConnectionString = source,
                      .Name = "SRC",
                      .Priority = 1,
                      .CharacterSet = "UTF8",
                      .AdminUser = "SYSDBA"});
    RegisterDatabase({.Kind = DB_FIREBIRD,
                      .Number = 2,
                      .ConnectionString = target,
                      .Name = "TGT",
                      .Priority = 1,
                      .CharacterSet = "UTF8",
                      .AdminUser = "SYSDBA"});
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "P",
                  .SourceUser = "SYSDBA",
                  .TargetUser = "SYSDBA",
                  .CommitCount = commit_count,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_MASTER_SLAVE});
  };
}

void LoadItemsAndPartsPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count,
                           const FieldPairs& items, const FieldPairs& parts) {
  LoadFirebirdPair(script, source, target, commit_count);
  // The index is the relation number registered below: 1 for ITEMS, 2 for PARTS.
  script.fields[1] = items;
  script.fields[2] = parts;
  // A copy of the loader just set; calling script.load from inside its replacement would recurse.
  auto databases_and_pair = script.load;
  script.load = [databases_and_pair](ScriptedConfiguration& cfg) {
    // Runs first because FindPair(1, 2) below needs the pair it registers.
    databases_and_pair(cfg);
    RegisterRelation(
        {.SchemaNo = 1, .TargetDbNo = 2, .Number = 1, .Name = "ITEMS", .TargetName = "ITEMS", .Separator = ';'});
    RegisterRelation(
        {.SchemaNo = 1, .TargetDbNo = 2, .Number = 2, .Name = "PARTS", .TargetName = "PARTS", .Separator = ';'});
    REPLINFO* pair = FindPair(1, 2);
    pair->AddKeyPair(pair->InitKeyRegister(1), "ID", "ID");
    // PARTS has a two-column key, so both pairs go into the same relation, P1 before P2.
    TRelation* parts_relation = pair->InitKeyRegister(2);
    pair->AddKeyPair(parts_relation, "P1", "P1");
    pair->AddKeyPair(parts_relation, "P2", "P2");
  };
}

}  // namespace testsupport
