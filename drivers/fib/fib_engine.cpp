/*
 * Carries out the engine-side work of the shared Firebird and InterBase database object: teardown,
 * plan logging, one-off SQL, generator changes and a savepoint. Calls go through the client entry
 * points and depend on the attachment db_, the transaction tr_ and the status vector status_. Some
 * methods raise on a bad status through CheckStatus, while ExecuteOnce and SetSequence hand the
 * last status back, so their callers have to look at it. A savepoint is set first, then either
 * undone or released.
 */
#include "drivers/fib/fib_engine.h"

#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

namespace {

// Accepts an optional minus and then at least one digit: "-12" passes, while "", "-" and "+5"
// fail. The pointer must not be null.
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
    // An exception leaving a destructor would end the process, so a failed detach is only logged.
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
    // The local status array keeps a failure here from overwriting status_.
    if (Client().isc_dsql_sql_info(own, handle, 1, &item, sizeof buffer, buffer)) return "";
  } else {
    CheckStatus(Client().isc_dsql_sql_info(status_, handle, 1, &item, sizeof buffer, buffer), Tag("FBDB::GetPlan"));
  }
  if (buffer[0] != isc_info_sql_get_plan) return "";
  auto length = static_cast<size_t>(Client().isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 1), 2));
  // The reply is one item byte, two length bytes and then the text, so at most 4096 - 3 = 4093
  // bytes can be copied.
  if (length > sizeof buffer - 3) length = sizeof buffer - 3;
  return std::string(buffer + 3, length);
}

ISC_STATUS TFBDatabase::ExecuteOnce(const char* sql, XSQLDA* in, XSQLDA* out, TEngineTag tag) {
  const FBClientEntries& fb = Client();
  // Without a transaction-independent shortcut entry, the statement is allocated, prepared and
  // executed separately; failures of the first two steps raise with the caller's tag.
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

// ---- generators ----

XSQLDA* TFBDatabase::ChooseSQLDA(const TRelation& relation, int count) {
  // A longest name of 31 characters still gets SQLDA_VERSION1; 32 can need version 2.
  const bool long_names = Policy().long_name_descriptors && ODSVersion > 10 && relation.LongestName > 31;
  return AllocXSQLDA(long_names ? 2 : SQLDA_VERSION1, count);
}

TParametrizedStatement* TFBDatabase::GetSequenceStatement(TSequence& sequence) {
  if (!sequence_) sequence_ = new TFBSequenceStatement(*this);
  // One statement object serves every sequence, so each call redirects the pointer returned
  // earlier.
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

// One name serves: a point is ended before the next is set.
bool TFBDatabase::SetUndoPoint() {
  // False means no savepoint exists, so there is nothing to undo or release.
  if (!tr_) return false;
  CheckStatus(
      Client().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, "SAVEPOINT YORV_UNTIE", SQLDialect(), nullptr),
      "UndoPoint::Set"_tag);
  return true;
}

void TFBDatabase::UndoToPoint() {
  CheckStatus(Client().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, "ROLLBACK TO SAVEPOINT YORV_UNTIE",
                                                  SQLDialect(), nullptr),
              "UndoPoint::Undo"_tag);
  // Rolling back to a savepoint leaves it in place, so it is released here too.
  ReleaseUndoPoint();
}

void TFBDatabase::ReleaseUndoPoint() {
  CheckStatus(Client().isc_dsql_execute_immediate(status_, &db_, &tr_, 0, "RELEASE SAVEPOINT YORV_UNTIE ONLY",
                                                  SQLDialect(), nullptr),
              "UndoPoint::Release"_tag);
}

}  // namespace repl
