#include "editor/fib_store.h"

#include <ibase.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <type_traits>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_handles.h"
#include "drivers/fib/fib_policy.h"
#include "drivers/fib/sqlda.h"
#include "editor/creators.h"
#include "editor/entity_store.h"
#include "editor/databases.h"
#include "editor/reader.h"
#include "editor/store_common.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

namespace {

using Param = TFIBConfiguration::Param;

Param Int(const int32_t& value) { return {SQL_LONG, 4, const_cast<int32_t*>(&value), false}; }
Param Str(const std::string& text) {
  return {SQL_TEXT, static_cast<short>(text.size()), const_cast<char*>(text.data()), false};
}
// NULL when the text is empty.
Param NullableText(const std::string& text) {
  Param p = Str(text);
  p.null = text.empty();
  return p;
}
Param Char(const char& c) { return {SQL_TEXT, 1, const_cast<char*>(&c), false}; }
Param Blob(const ISC_QUAD& id) { return {SQL_BLOB, 8, const_cast<ISC_QUAD*>(&id), false}; }

int16_t kNullIndicator = -1;
int16_t kValueIndicator = 0;

// The transaction of the store and of every private transaction: write, read committed, record versions. A lock
// held by another attachment (the running server, another editor) fails the command after this many seconds
// instead of leaving the editor waiting for as long as that attachment lives.
constexpr char kLockTimeoutSeconds = 10;
const char kTimedTransactionBlock[] = {isc_tpb_version3, isc_tpb_write,        isc_tpb_read_committed,
                                       isc_tpb_rec_version, isc_tpb_wait,  isc_tpb_lock_timeout,
                                       1,                   kLockTimeoutSeconds};
// A client without the time-out item (InterBase) waits either for ever or not at all: its transactions do not
// wait, and LockWaited makes a statement that met a lock again until the same time-out is over.
const char kTransactionBlock[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_nowait};

// Whether a status vector reports a lock wait that ran out (or ended in a deadlock, as a timed-out wait for a
// row can).
bool IsLockWaitFailure(const ISC_STATUS* status) {
  for (int i = 0; i < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
    if (status[i] == isc_arg_gds && i + 1 < ISC_STATUS_LENGTH) {
      const ISC_STATUS code = status[i + 1];
      if (code == isc_lock_timeout || code == isc_lock_conflict || code == isc_deadlock) return true;
    }
    i += status[i] == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

// Answers of a DROP that mean the object is not there (table, exception, generator, trigger, procedure, and the
// undefined-object form of the newer engines). Only these are tolerated while the drop script runs silently.
constexpr ISC_STATUS kNotThere[] = {336397206, 336068752, 335544463, 336068755, 336068748, 336068783};

constexpr int kMaxColumns = 24;


}  // namespace

const TFIBStorePolicy& FirebirdStorePolicy() {
  static const TFIBStorePolicy policy{&repl::FirebirdPolicy(),
                                      "FBC",
                                      "FBC-GDI",
                                      nullptr,
                                      "TFBC::Finalize",
                                      "FBC::Rollback",
                                      "FBC::ES",
                                      "FBC::GV",
                                      3,
                                      true,
                                      -1,
                                      false,
                                      0,
                                      true};
  return policy;
}

// ---- kept statements and their rows --------------------------------------------------------------------------

struct TFIBConfiguration::Kept final : TStoreRow {
  explicit Kept(const repl::TFIBPolicy& engine) : handle(engine) {}
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  virtual ~Kept() = default;
  std::string sql;
  repl::TStatementHandle handle;
  repl::TSQLDAPtr out;
  std::unique_ptr<int64_t[]> buffer;  // the row, each column at an 8-byte boundary
  int16_t indicators[kMaxColumns] = {};

  XSQLVAR& Var(int i) const { return out->sqlvar[i]; }
  bool Null(int i) const override { return indicators[i] < 0; }
  int32_t Integer(int i) const override {
    if (Null(i)) return 0;
    int32_t v;
    std::memcpy(&v, Var(i).sqldata, 4);
    return v;
  }
  std::string Text(int i) const override {
    uint16_t length = 0;
    std::memcpy(&length, Var(i).sqldata, 2);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    char* end = repl::CopyVarchar(indicators[i], Var(i).sqldata, text.data());
    text.resize(static_cast<size_t>(end - text.data()));
    return text;
  }
  // The first character of a text column, or NUL for NULL or an empty text.
  char Letter(int i) const override {
    std::string text = Text(i);
    return text.empty() ? '\0' : text[0];
  }
  std::string Password(int i) const override { return Text(i); }
  ISC_QUAD Quad(int i) const {
    ISC_QUAD q{};
    if (!Null(i)) std::memcpy(&q, Var(i).sqldata, sizeof q);
    return q;
  }
};

// ---- the connection -------------------------------------------------------------------------------------------

// The members go in the reverse order of their release: when the connection goes, the kept statements are dropped,
// an open value cancelled, the drop script's and the store's transactions rolled back and the attachment detached,
// each by its owner, at most once and silently.
struct TFIBConfiguration::Connection {
  explicit Connection(const repl::FBClientEntries& client)
      : attachment(client), transaction(client), script(client), blob(client, repl::TBlobHandle::kCancel) {}

  // Every handle goes, in the order of the members' release, errors ignored; the status vector stays.
  void Release() noexcept {
    kept.clear();
    EndValue();
    script.Abandon();
    transaction.Abandon();
    attachment.Abandon();
  }
  // A value belongs to the store's transaction and ends with it: its handle is forgotten, never released after.
  void EndValue() noexcept {
    if (transaction) {
      blob.Abandon();
    } else {
      blob.Closed();
    }
  }
  // The parameter descriptor of one SQL text, made once and pointed at this call's values; none without values.
  XSQLDA* Parameters(const char* sql, const std::vector<Param>& values);

  ISC_STATUS_ARRAY status = {};
  repl::TAttachmentHandle attachment;
  // The store's one transaction.
  repl::TTransactionHandle transaction;
  // While the drop script runs: the one transaction all its statements share.
  repl::TTransactionHandle script;
  // The MOREPARAMS value being written or read, in the store's transaction.
  repl::TBlobHandle blob;
  ISC_QUAD blob_id = {};     // the value being written (bound to MOREPARAMS)
  ISC_QUAD fetched_id = {};  // the value the last database look-up fetched
  std::map<std::string, repl::TSQLDAPtr> params;
  std::map<std::string, std::unique_ptr<Kept>> kept;
};

TFIBConfiguration::TFIBConfiguration(const TFIBStorePolicy& policy)
    : policy_(policy), connection_(std::make_unique<Connection>(policy.engine->Client())) {
  static_assert(std::is_same_v<Result, ISC_STATUS>, "a client result is the client's status value");
}

// What the connection still holds goes with it, silently.
TFIBConfiguration::~TFIBConfiguration() = default;

const repl::FBClientEntries& TFIBConfiguration::Client() const { return policy_.engine->Client(); }
bool TFIBConfiguration::Attached() const { return static_cast<bool>(connection_->attachment); }
bool TFIBConfiguration::InTransaction() const { return static_cast<bool>(connection_->transaction); }
size_t TFIBConfiguration::KeptStatements() const { return connection_->kept.size(); }
size_t TFIBConfiguration::ParameterDescriptors() const { return connection_->params.size(); }

const char* TFIBConfiguration::TransactionBlock() const {
  return policy_.lock_timeout ? kTimedTransactionBlock : kTransactionBlock;
}

short TFIBConfiguration::TransactionBlockSize() const {
  return policy_.lock_timeout ? sizeof kTimedTransactionBlock : sizeof kTransactionBlock;
}

void TFIBConfiguration::Throw(const char* tag) const {
  if (!IsLockWaitFailure(connection_->status)) policy_.engine->ThrowStatus(connection_->status, tag);
  try {
    policy_.engine->ThrowStatus(connection_->status, tag);
  } catch (const repl::ReplException& e) {
    repl::RaiseError(tag,
                     "The configuration is locked by another connection (a running server or another editor) that "
                     "did not let go within %d seconds; the command changed nothing. Try again when it has "
                     "finished.\n%s",
                     kLockTimeoutSeconds, e.Message());
  }
  repl::RaiseError(tag, "The configuration is locked by another connection");
}

// A statement that fails on a lock has changed nothing (its own changes are undone with it), so it may be made
// again in the same transaction; read committed, the next try sees what the other connection committed.
template <class Call>
TFIBConfiguration::Result TFIBConfiguration::LockWaited(Call call) const {
  if (policy_.lock_timeout) return call();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kLockTimeoutSeconds);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    const ISC_STATUS r = call();
    if (r == 0 || r == 100 || !IsLockWaitFailure(connection_->status) || std::chrono::steady_clock::now() >= until) {
      return r;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

TFIBConfiguration::Result TFIBConfiguration::Check(Result result) const {
  if (result != 0 && result != 100) Throw(policy_.tag);
  return result;
}

// ---- connection -----------------------------------------------------------------------------------------------

void TFIBConfiguration::Connect(bool create, const char* user, const char* role, const char* password,
                                const char* connection) {
  // The block grows with its texts; each text is counted in one byte, so a longer one is refused, never cut.
  dpb_.assign(1, static_cast<char>(isc_dpb_version1));
  if (create && policy_.create_names_dialect) {
    dpb_ += static_cast<char>(isc_dpb_sql_dialect);
    dpb_ += '\1';
    dpb_ += static_cast<char>(policy_.create_dialect);
    dpb_ += static_cast<char>(isc_dpb_set_db_charset);
    dpb_ += '\4';
    dpb_ += "NONE";
  }
  const struct {
    char code;
    const char* text;
    const char* what;
  } entries[] = {{isc_dpb_user_name, user, "user name"},
                 {isc_dpb_password, password, "password"},
                 {isc_dpb_sql_role_name, role, "role name"}};
  for (const auto& entry : entries) {
    const size_t length = entry.text ? std::strlen(entry.text) : 0;
    if (length == 0) continue;
    if (length > 255) repl::RaiseError("", "Too long %s (at most 255 characters)", entry.what);
    dpb_ += entry.code;
    dpb_ += static_cast<char>(length);
    dpb_.append(entry.text, length);
  }
  if (policy_.max_parameter_block != 0 && dpb_.size() > policy_.max_parameter_block) {
    repl::RaiseError("", "Too long user name, password and role together (at most %zu bytes in the connection block)",
                     policy_.max_parameter_block);
  }
  dialect_ = policy_.create_dialect;
  ods_ = 0;
  const short length = static_cast<short>(dpb_.size());
  Connection& own = *connection_;
  if (create) {
    if (own.attachment.Create(own.status, connection, length, dpb_.data())) Throw(policy_.tag);
    if (policy_.create_info_tag && policy_.engine->database_info(own.attachment.value(), ods_, dialect_) != 0) {
      // A database that cannot say what it is will not be used: the new file goes again.
      std::memcpy(own.status, policy_.engine->shared_status(), sizeof own.status);
      ISC_STATUS_ARRAY status = {};
      if (own.attachment.Drop(status)) DetachAfterFailure();
      Throw(policy_.create_info_tag);
    }
    return;
  }
  if (own.attachment.Attach(own.status, connection, length, dpb_.data())) Throw(policy_.tag);
  if (policy_.engine->database_info(own.attachment.value(), ods_, dialect_) != 0) {
    std::memcpy(own.status, policy_.engine->shared_status(), sizeof own.status);
    DetachAfterFailure();
    Throw(policy_.info_tag);
  }
}

void TFIBConfiguration::DetachAfterFailure() { connection_->Release(); }

void TFIBConfiguration::CreateDatabase(const char* user, const char* role, const char* password,
                                       const char* connection) {
  Connect(true, user, role, password, connection);
  try {
    RunCreateScript();
  } catch (...) {
    // A half-built configuration is of no use, and its file would refuse the next CREATE: drop it (and where the
    // drop fails, at least let go of it).
    Connection& own = *connection_;
    own.kept.clear();
    own.EndValue();
    own.script.Abandon();
    own.transaction.Abandon();
    ISC_STATUS_ARRAY status = {};
    if (own.attachment.Drop(status)) DetachAfterFailure();
    throw;
  }
}

void TFIBConfiguration::Attach(const char* user, const char* role, const char* password, const char* connection) {
  Connect(false, user, role, password, connection);
}

void TFIBConfiguration::Finalize() {
  Connection& own = *connection_;
  own.kept.clear();
  Rollback();
  if (!own.attachment) return;
  if (own.attachment.Detach(own.status)) policy_.engine->show_status(own.status, policy_.finalize_tag);
}

void TFIBConfiguration::DropDatabase() {
  Connection& own = *connection_;
  own.kept.clear();
  Rollback();
  if (own.attachment.Drop(own.status)) Throw(policy_.tag);
}

void TFIBConfiguration::StartTransaction() {
  Connection& own = *connection_;
  if (own.transaction) return;
  if (own.transaction.Start(own.status, own.attachment, TransactionBlockSize(), TransactionBlock())) {
    Throw(policy_.tag);
  }
}

// A failed commit leaves the transaction open, for the command to roll back.
void TFIBConfiguration::Commit() {
  Connection& own = *connection_;
  if (own.transaction.Commit(own.status)) Throw(policy_.tag);
  own.EndValue();
}

void TFIBConfiguration::Rollback() {
  Connection& own = *connection_;
  if (!own.transaction) return;
  // Whatever value is open goes with the transaction.
  own.blob.Closed();
  if (own.transaction.Rollback(own.status)) policy_.engine->show_status(own.status, policy_.rollback_tag);
}

void TFIBConfiguration::StartPrivate(repl::TTransactionHandle& tr) {
  Connection& own = *connection_;
  if (tr.Start(own.status, own.attachment, TransactionBlockSize(), TransactionBlock())) Throw(policy_.tag);
}

void TFIBConfiguration::RollbackPrivate(repl::TTransactionHandle& tr, const char* tag) noexcept {
  if (!tr) return;
  ISC_STATUS_ARRAY status = {};
  if (tr.Rollback(status)) policy_.engine->show_status(status, tag);
}

// ---- scripts and version --------------------------------------------------------------------------------------

void TFIBConfiguration::ExecuteStatement(const char* sql) {
  Connection& own = *connection_;
  const bool shared = static_cast<bool>(own.script);
  repl::TTransactionHandle single(Client());
  repl::TTransactionHandle& tr = shared ? own.script : single;
  if (!shared) StartPrivate(tr);
  try {
    if (LockWaited([&] {
          return Client().isc_dsql_execute_immediate(own.status, own.attachment.get(), tr.get(), 0, sql, dialect_,
                                                     nullptr);
        })) {
      bool tolerated = false;
      if (DropMode && strncasecmp(sql, "DROP ", 5) == 0) {
        // Only an answer that the object is not there; "object in use" and every other refusal still stop
        // the script.
        bool absent = false;
        bool in_use = false;
        for (int i = 0; i < ISC_STATUS_LENGTH && own.status[i] != isc_arg_end;) {
          if (own.status[i] == isc_arg_gds && i + 1 < ISC_STATUS_LENGTH) {
            for (ISC_STATUS code : kNotThere) absent = absent || own.status[i + 1] == code;
            in_use = in_use || own.status[i + 1] == isc_obj_in_use;
          }
          i += own.status[i] == isc_arg_cstring ? 3 : 2;
        }
        tolerated = absent && !in_use;
      }
      if (!tolerated) Throw(policy_.tag);
    }
    if (shared) return;
    if (tr.Commit(own.status)) Throw(policy_.tag);
  } catch (...) {
    if (!shared) RollbackPrivate(tr, policy_.statement_tag);
    throw;
  }
}

int32_t TFIBConfiguration::GetVersion() {
  Connection& own = *connection_;
  repl::TTransactionHandle tr(Client());
  StartPrivate(tr);
  int32_t version = 0;
  try {
    int16_t indicator = 0;
    repl::TSQLDAPtr out(repl::AllocXSQLDA1(1));
    out->sqld = 1;
    XSQLVAR& var = out->sqlvar[0];
    var.sqltype = SQL_LONG | 1;
    var.sqllen = 4;
    var.sqldata = reinterpret_cast<char*>(&version);
    var.sqlind = &indicator;
    const char* const sql = "SELECT VERSION FROM REPL$CONFIG";
    if (policy_.prepared_selects) {
      // A statement of its own: a table that is not there fails the prepare, which is the answer "version 0".
      repl::TStatementHandle statement(*policy_.engine);
      Check(statement.Allocate(own.status, own.attachment));
      if (Client().isc_dsql_prepare(own.status, tr.get(), statement.get(), 0, sql, dialect_, nullptr)) {
        if (Client().isc_sqlcode(own.status) != -204) Throw(policy_.tag);
      } else {
        const ISC_STATUS r =
            Client().isc_dsql_execute2(own.status, tr.get(), statement.get(), dialect_, nullptr, out.get());
        if (r != 0 && r != 100 && own.status[1] != isc_stream_eof) Throw(policy_.tag);
      }
    } else if (Client().isc_dsql_exec_immed2(own.status, own.attachment.get(), tr.get(), 0, sql, dialect_, nullptr,
                                             out.get())) {
      if (own.status[1] == isc_stream_eof) {
        version = 0;
      } else if (Client().isc_sqlcode(own.status) != -204) {
        Throw(policy_.tag);
      }
    }
    if (indicator < 0) version = 0;
    if (tr.Commit(own.status)) Throw(policy_.tag);
  } catch (...) {
    RollbackPrivate(tr, policy_.version_tag);
    throw;
  }
  return version;
}

void TFIBConfiguration::RunCreateScript() { RunStoreScript(*this, "Config.sql", false); }

// All or nothing: the drops share one transaction, and the engine drops the objects when it commits. A server still
// attached keeps its tables in use, which fails that commit after the lock time-out (or, where the client does not
// wait, after the commit was tried again for as long): then nothing was dropped, not even the signal procedure.
void TFIBConfiguration::RunDropScript(bool silently) {
  Connection& own = *connection_;
  own.kept.clear();
  StartPrivate(own.script);
  try {
    RunStoreScript(*this, "ConfigDrop.sql", silently);
    if (LockWaited([&] { return own.script.Commit(own.status); })) Throw(policy_.tag);
  } catch (...) {
    RollbackPrivate(own.script, policy_.statement_tag);
    throw;
  }
}

namespace {

// The tables whose unreachable rows the upgrade scripts delete, as UPGRADE reports them.
struct UpgradeCount {
  const char* table;
  const char* what;
  int32_t before;
};

}  // namespace

void TFIBConfiguration::Upgrade() {
  DropMode = false;
  const std::string script = UpgradeScript(GetVersion(), "from");
  if (script.empty()) return;
  // The scripts only delete from these tables (they may create REPL$SEQUENCES, which then had no rows): what
  // fewer rows they hold afterwards is what the upgrade removed, and the DBA is told, since those rows were
  // configured once.
  UpgradeCount counts[] = {{"REPL$SUBSCRIBEDDB", "target", 0}, {"REPL$RELATIONS", "table", 0},
                           {"REPL$SEQUENCES", "sequence", 0},  {"REPL$KEYFIELDS", "key field", 0},
                           {"REPL$DATAFIELDS", "data field", 0}};
  auto count_rows = [&](const char* table) {
    int32_t rows = 0;
    char sql[96];
    std::snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s", table);
    try {
      SelectInteger(sql, {}, rows);
    } catch (const repl::ReplException&) {
      rows = 0;  // a table the configuration does not have yet
    }
    Rollback();
    return rows;
  };
  for (UpgradeCount& count : counts) count.before = count_rows(count.table);
  RunScript(ScriptPath(script).c_str());
  std::string removed;
  for (const UpgradeCount& count : counts) {
    const int32_t gone = count.before - count_rows(count.table);
    if (gone <= 0) continue;
    if (!removed.empty()) removed += ", ";
    removed += std::to_string(gone) + " " + count.what + (gone == 1 ? "" : "s");
  }
  if (!removed.empty()) {
    std::printf("Removed what belonged to no schema, target or table any more (never replicated): %s\n",
                removed.c_str());
  }
}

void TFIBConfiguration::LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries,
                                     int32_t& count) {
  StartTransaction();
  // Prepared for this one read and freed after it: the keyword cache loads once per store.
  const std::string sql = "SELECT DBMS,WORD FROM REPL$KEYWORDS";
  Kept* statement = &Statement(sql.c_str());
  TKeywordList list;
  std::vector<Param> none;
  OpenCursor(*statement, none);
  try {
    while (Fetch(*statement)) {
      const std::string word = statement->Text(1);
      list.Add(statement->Integer(0), word.data(), word.size());
    }
  } catch (...) {
    connection_->kept.erase(sql);
    throw;
  }
  connection_->kept.erase(sql);
  list.Deliver(words, entries, count);
}

// ---- MOREPARAMS values ----------------------------------------------------------------------------------------

// A value still open in the store's transaction (one whose reading or writing failed) is cancelled before the next
// one is made; a value of an earlier transaction went with it and is only forgotten.
void TFIBConfiguration::CreateBlob() {
  Connection& own = *connection_;
  own.EndValue();
  own.blob_id = {};
  StartTransaction();
  if (Client().isc_create_blob2(own.status, own.attachment.get(), own.transaction.get(), own.blob.get(), &own.blob_id,
                                0, nullptr)) {
    own.blob.Closed();
    Throw(policy_.tag);
  }
}

void TFIBConfiguration::OpenBlob() {
  Connection& own = *connection_;
  own.EndValue();
  if (Client().isc_open_blob2(own.status, own.attachment.get(), own.transaction.get(), own.blob.get(), &own.fetched_id,
                              0, nullptr)) {
    own.blob.Closed();
    Throw(policy_.tag);
  }
}

void TFIBConfiguration::FlushBlobBuffer() {
  const size_t length = TextLength();
  if (length == 0) return;
  Connection& own = *connection_;
  if (Client().isc_put_segment(own.status, own.blob.get(), static_cast<unsigned short>(length), Text())) {
    Throw(policy_.tag);
  }
}

size_t TFIBConfiguration::ReadBlob() {
  const size_t room = ReadRoom();
  if (room == 0) return 0;
  const unsigned short ask = static_cast<unsigned short>(room > 65534 ? 65534 : room);
  Connection& own = *connection_;
  for (;;) {
    unsigned short got = 0;
    const ISC_STATUS result = Client().isc_get_segment(own.status, own.blob.get(), &got, ask, ReadEnd());
    if (result == isc_segstr_eof || own.status[1] == isc_segstr_eof) return 0;
    if (result != 0 && result != isc_segment && own.status[1] != isc_segment) Throw(policy_.tag);
    if (got > 0) return got;
  }
}

// A close that fails leaves the value open and owned: the transaction's end or the next value takes it.
void TFIBConfiguration::CloseBlob() {
  Connection& own = *connection_;
  if (!own.blob) return;
  if (Client().isc_close_blob(own.status, own.blob.get())) Throw(policy_.tag);
  own.blob.Closed();
}

// ---- statements -----------------------------------------------------------------------------------------------

XSQLDA* TFIBConfiguration::Connection::Parameters(const char* sql, const std::vector<Param>& values) {
  if (values.empty()) return nullptr;
  repl::TSQLDAPtr& sqlda = params[sql];
  if (!sqlda) sqlda.reset(repl::AllocXSQLDA1(static_cast<int>(values.size())));
  sqlda->sqld = static_cast<short>(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    XSQLVAR& var = sqlda->sqlvar[i];
    var.sqltype = static_cast<short>(values[i].type | 1);
    var.sqlscale = 0;
    var.sqlsubtype = 0;
    var.sqllen = values[i].length;
    var.sqldata = static_cast<char*>(values[i].data);
    var.sqlind = values[i].null ? &kNullIndicator : &kValueIndicator;
  }
  return sqlda.get();
}

void TFIBConfiguration::ExecuteImmediate(const char* sql, const std::vector<Param>& params) {
  Connection& own = *connection_;
  StartTransaction();
  XSQLDA* in = own.Parameters(sql, params);
  Check(LockWaited([&] {
    return Client().isc_dsql_execute_immediate(own.status, own.attachment.get(), own.transaction.get(), 0, sql,
                                               dialect_, in);
  }));
}

bool TFIBConfiguration::SelectInteger(const char* sql, const std::vector<Param>& params, int32_t& value) {
  Connection& own = *connection_;
  StartTransaction();
  XSQLDA* in = own.Parameters(sql, params);
  int32_t result = 0;
  int16_t indicator = 0;
  alignas(XSQLDA) unsigned char block[repl::SQLDA1Size(1)] = {};
  XSQLDA* out = reinterpret_cast<XSQLDA*>(block);
  out->version = SQLDA_VERSION1;
  out->sqln = 1;
  out->sqld = 1;
  out->sqlvar[0].sqltype = SQL_LONG | 1;
  out->sqlvar[0].sqllen = 4;
  out->sqlvar[0].sqldata = reinterpret_cast<char*>(&result);
  out->sqlvar[0].sqlind = &indicator;
  ISC_STATUS r;
  if (policy_.prepared_selects) {
    repl::TStatementHandle statement(*policy_.engine);
    Check(statement.Allocate(own.status, own.attachment));
    Check(Client().isc_dsql_prepare(own.status, own.transaction.get(), statement.get(), 0, sql, dialect_, nullptr));
    r = LockWaited([&] {
      return Client().isc_dsql_execute2(own.status, own.transaction.get(), statement.get(), dialect_, in, out);
    });
  } else {
    r = LockWaited([&] {
      return Client().isc_dsql_exec_immed2(own.status, own.attachment.get(), own.transaction.get(), 0, sql, dialect_,
                                           in, out);
    });
  }
  if (r == 100 || (r != 0 && own.status[1] == isc_stream_eof)) return false;
  Check(r);
  if (indicator == 0) value = result;
  return true;
}

TFIBConfiguration::Kept& TFIBConfiguration::Statement(const char* sql) {
  Connection& own = *connection_;
  auto found = own.kept.find(sql);
  if (found != own.kept.end()) return *found->second;
  StartTransaction();
  auto kept = std::make_unique<Kept>(*policy_.engine);
  kept->sql = sql;
  kept->out.reset(repl::AllocXSQLDA1(kMaxColumns));
  if (kept->handle.Allocate(own.status, own.attachment)) Throw(policy_.tag);
  if (Client().isc_dsql_prepare(own.status, own.transaction.get(), kept->handle.get(), 0, sql, dialect_,
                                kept->out.get())) {
    Throw(policy_.tag);
  }
  XSQLDA* out = kept->out.get();
  if (out->sqld > kMaxColumns) repl::RaiseError(policy_.tag, "BUGCHECK: too many columns in \"%s\"", sql);
  // Texts arrive as varying texts of their declared length, numbers as 32-bit integers, blobs as identifiers;
  // every column with a null indicator.
  size_t size = 0;
  for (int i = 0; i < out->sqld; ++i) {
    XSQLVAR& var = out->sqlvar[i];
    const int type = var.sqltype & ~1;
    size_t bytes;
    if (type == SQL_TEXT || type == SQL_VARYING) {
      var.sqltype = SQL_VARYING | 1;
      bytes = static_cast<size_t>(var.sqllen) + 3;
    } else if (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) {
      var.sqltype = SQL_LONG | 1;
      var.sqllen = 4;
      var.sqlscale = 0;
      bytes = 4;
    } else {
      var.sqltype = static_cast<short>(type | 1);
      bytes = static_cast<size_t>(var.sqllen);
    }
    var.sqldata = reinterpret_cast<char*>(size);  // an offset until the buffer exists
    size += (bytes + 7) / 8 * 8;
  }
  kept->buffer.reset(new int64_t[size / 8 + 1]());
  char* base = reinterpret_cast<char*>(kept->buffer.get());
  for (int i = 0; i < out->sqld; ++i) {
    out->sqlvar[i].sqldata = base + reinterpret_cast<size_t>(out->sqlvar[i].sqldata);
    out->sqlvar[i].sqlind = &kept->indicators[i];
  }
  Kept& result = *kept;
  own.kept[sql] = std::move(kept);
  return result;
}

int TFIBConfiguration::Singleton(Kept& kept, const std::vector<Param>& params) {
  Connection& own = *connection_;
  StartTransaction();
  if (policy_.fetch_single_row_up_to_ods >= 0 && ods_ <= policy_.fetch_single_row_up_to_ods) {
    OpenCursor(kept, params);
    int answer = 1;
    try {
      if (Fetch(kept)) {
        answer = 0;
        // A second row must not exist.
        if (Fetch(kept)) answer = 2;
      }
    } catch (...) {
      ISC_STATUS_ARRAY status = {};
      kept.handle.CloseCursor(status);
      throw;
    }
    CloseCursor(kept);
    return answer;
  }
  XSQLDA* in = own.Parameters(kept.sql.c_str(), params);
  const ISC_STATUS r = LockWaited([&] {
    return Client().isc_dsql_execute2(own.status, own.transaction.get(), kept.handle.get(), dialect_, in,
                                      kept.out.get());
  });
  if (r == 0) return 0;
  if (r == 100 || own.status[1] == isc_stream_eof) return 1;
  if (own.status[1] == isc_sing_select_err) return 2;
  Throw(policy_.tag);
}

void TFIBConfiguration::OpenCursor(Kept& kept, const std::vector<Param>& params) {
  Connection& own = *connection_;
  StartTransaction();
  XSQLDA* in = own.Parameters(kept.sql.c_str(), params);
  Check(LockWaited(
      [&] { return Client().isc_dsql_execute(own.status, own.transaction.get(), kept.handle.get(), dialect_, in); }));
}

bool TFIBConfiguration::Fetch(Kept& kept) {
  return Check(Client().isc_dsql_fetch(connection_->status, kept.handle.get(), dialect_, kept.out.get())) == 0;
}

void TFIBConfiguration::CloseCursor(Kept& kept) { Check(kept.handle.CloseCursor(connection_->status)); }

void TFIBConfiguration::Enumerate(Kept& kept, const std::vector<Param>& params, const std::function<void()>& each) {
  OpenCursor(kept, params);
  try {
    while (Fetch(kept)) each();
  } catch (...) {
    ISC_STATUS_ARRAY status = {};
    kept.handle.CloseCursor(status);
    throw;
  }
  CloseCursor(kept);
}

int32_t TFIBConfiguration::NextNumber(const char* generator) {
  char sql[160];
  // Asked first, since a draw moves the generator also when the command then fails: past the largest INTEGER
  // every later draw would fail as well.
  std::snprintf(sql, sizeof sql, "select case when gen_id(%s,0) < %d then 0 else 1 end from rdb$database", generator,
                INT32_MAX);
  int32_t used_up = 0;
  SelectInteger(sql, {}, used_up);
  if (used_up != 0) RefuseExhaustedGenerator(generator);
  std::snprintf(sql, sizeof sql, "select gen_id(%s,1) from rdb$database", generator);
  int32_t value = 0;
  SelectInteger(sql, {}, value);
  return value;
}

int32_t TFIBConfiguration::NextSortKey(const char* table) {
  Connection& own = *connection_;
  // Two editors adding at once would both read the same MAX+1: the configuration row is locked first (until the
  // command commits), so the second one reads the MAX after the first one's row. A lock the other transaction
  // released with a commit is an update conflict here, which the next try passes (read committed).
  for (int attempt = 0;; ++attempt) {
    StartTransaction();
    const ISC_STATUS r = LockWaited([&] {
      return Client().isc_dsql_execute_immediate(own.status, own.attachment.get(), own.transaction.get(), 0,
                                                 "UPDATE REPL$CONFIG SET VERSION = VERSION", dialect_, nullptr);
    });
    if (r == 0) break;
    // Only the conflict of a lock let go; a wait that ran out is the store's lock failure.
    bool conflict = false;
    bool ran_out = false;
    for (int i = 0; i + 1 < ISC_STATUS_LENGTH && own.status[i] != isc_arg_end;
         i += own.status[i] == isc_arg_cstring ? 3 : 2) {
      conflict = conflict || (own.status[i] == isc_arg_gds && own.status[i + 1] == isc_update_conflict);
      ran_out = ran_out || (own.status[i] == isc_arg_gds &&
                            (own.status[i + 1] == isc_lock_timeout || own.status[i + 1] == isc_lock_conflict));
    }
    if (ran_out) conflict = false;
    if (!conflict || attempt >= 100) Throw(policy_.tag);
  }
  char sql[96];
  std::snprintf(sql, sizeof sql, "SELECT MAX(SORT_KEY)+1 FROM %s", table);
  int32_t order = 0;
  SelectInteger(sql, {}, order);
  return order;
}

void TFIBConfiguration::MoveNumberPast(const char* generator, int32_t number) {
  RefuseGivenNumber(number);
  char sql[160];
  std::snprintf(sql, sizeof sql, "select gen_id(%s,0) from rdb$database", generator);
  int32_t current = 0;
  SelectInteger(sql, {}, current);
  if (current >= number) return;
  // Both values are integers, so the step pasted into the text is one too.
  std::snprintf(sql, sizeof sql, "select gen_id(%s,%lld) from rdb$database", generator,
                static_cast<long long>(number) - current);
  SelectInteger(sql, {}, current);
}

void TFIBConfiguration::Signal(int32_t code) {
  StartTransaction();
  try {
    ExecuteImmediate("EXECUTE PROCEDURE REPL$NOTIFY(?)", {Int(code)});
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
  Rollback();
}

// ---- the calls of the entities ------------------------------------------------------------------------------

// Texts as the client's exact-length texts; a comment or a password NULL when empty.
std::vector<Param> TFIBConfiguration::Bind(const TStoreValues& values) {
  return ClientParams<Param>(values, [this](const TStoreValue& value) {
    using Kind = TStoreValue::Kind;
    if (value.kind == Kind::Integer) return Int(value.integer);
    if (value.kind == Kind::MoreParams) return Blob(connection_->blob_id);
    if (value.kind == Kind::Letter) return Char(value.text[0]);
    return value.kind == Kind::Text ? Str(value.text) : NullableText(value.text);
  });
}

void TFIBConfiguration::Execute(const std::string& sql, const TStoreValues& params, const char*, bool) {
  ExecuteImmediate(sql.c_str(), Bind(params));
}

int TFIBConfiguration::SelectOne(const std::string& sql, const std::string&, const TStoreValues& params, const char*,
                                 bool second_row_fails, const TStoreRow*& row) {
  Kept& kept = Statement(sql.c_str());
  const int found = Singleton(kept, Bind(params));
  if (found == 2 && second_row_fails) Throw(policy_.tag);
  row = &kept;
  return found;
}

void TFIBConfiguration::SelectEach(const std::string& sql, const std::string&, const TStoreValues& params,
                                   const char*, const std::function<void(const TStoreRow&)>& each) {
  Kept& kept = Statement(sql.c_str());
  Enumerate(kept, Bind(params), [&] { each(kept); });
}

// A missing parent arrives as FKViolation.
bool TFIBConfiguration::ParentMissing() { return false; }

void TFIBConfiguration::TakeMoreParams(const TStoreRow& row, int column) {
  connection_->fetched_id = static_cast<const Kept&>(row).Quad(column);
}

void TFIBConfiguration::DropMoreParams() { connection_->blob.Abandon(); }

TConfiguration* CreateFBConfiguration() {
  repl::LoadFBClient();
  return new TFBConfiguration();
}

}  // namespace editor
