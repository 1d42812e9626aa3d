#include "drivers/odbc/odbc_call.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/call_watch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "platform/dynlib.h"
#include "platform/sockets.h"

namespace repl {

namespace {

// A stub of every entry's own signature: the interface is not there.
template <typename F>
struct Stub;
template <typename... A>
struct Stub<SQLRETURN (*)(A...)> {
  static SQLRETURN Call(A...) { return kODBCNotAvailable; }
};

ODBCEntryPoints StubTable() {
  ODBCEntryPoints t;
#define YORV_ODBC_STUB(name) t.name = &Stub<decltype(&::name)>::Call;
  YORV_ODBC_ENTRIES(YORV_ODBC_STUB)
#undef YORV_ODBC_STUB
  return t;
}

ODBCEntryPoints g_entries = StubTable();
bool g_loaded = false;
TODBCEnvironment* g_environment = nullptr;

void FreeEnvironmentAtExit() {
  // Quietly: the log may already be gone at this point of the exit.
  if (g_environment && g_environment->IsAllocated())
    g_entries.SQLFreeHandle(SQL_HANDLE_ENV, g_environment->Handle());
}

}  // namespace

// ---- calls that wait for the server ---------------------------------------------------------------------------
//
// What the cancel relies on. ODBC 3 lets an application cancel a function that runs synchronously on a statement
// by calling SQLCancel with the same statement handle on another thread; the function then fails (HY008, or the
// server's own state for a cancelled statement). psqlODBC takes no statement lock in SQLCancel and sends the
// server a cancel request while the statement executes (its release notes mend exactly this use: one thread
// executing, another calling SQLCancel on the statement); MariaDB's driver sends KILL QUERY over a connection of
// its own. unixODBC lets SQLCancel past its own lock unless the driver's "Threading" in odbcinst.ini is 3 (seen
// with unixODBC 2.3.11: there SQLCancel waits until the call it should cancel has come back). Neither driver has
// SQLCancelHandle; it is called on a connection only where the driver says it has it (SQLGetFunctions), because
// the manager's own answer to it would reset the connection's diagnostics under the call in flight.
//
// So the cancel runs on a thread of its own: the watch is never held by it, and the close kCancelGraceMs later
// still ends the call. Only calls in flight are cancelled (an idle statement is never touched from another
// thread), never one that frees or disconnects. A cancel can itself wait (its own connection to a server that
// does not answer): a handle is freed only when no cancel runs on it or its connection; after kCancelGraceMs it is
// left unfreed (a few bytes, once, after a stall) rather than freed under the cancel.
//
// The close: a driver's connection is a socket of the process that the driver's calls do not name. The stream
// sockets that appeared while SQLConnect ran are taken as the connection's (the replication thread connects one
// database at a time); shutting them down makes the call that waits on them fail as on a lost connection. While a
// connect is in flight, every stream socket opened since it began goes.
namespace {

struct CallInFlight {
  SQLHANDLE connection;     // whose sockets a close shuts down (null: none)
  SQLSMALLINT cancel_kind;  // SQL_HANDLE_STMT or SQL_HANDLE_DBC: what a cancel calls; 0: never cancelled
  SQLHANDLE handle;         // the handle the call runs on
};

struct LiveHandles {
  std::mutex mutex;
  std::condition_variable cancelled;              // a cancel pass ended
  std::map<SQLHANDLE, SQLHANDLE> statements;      // statement -> its connection
  std::map<SQLHANDLE, std::vector<ino_t>> links;  // connection -> the sockets it opened
  std::map<SQLHANDLE, bool> cancel_handle;        // connection -> the driver has SQLCancelHandle
  std::vector<CallInFlight> calls;
  std::vector<CallInFlight> cancelling;  // what the running cancel pass works on
  int connecting = 0;                    // connects in flight
  std::vector<ino_t> before_connect;     // the sockets there were when they began
};

LiveHandles& Live() {
  static LiveHandles* live = new LiveHandles;  // never destroyed: the watch's threads may use it at exit
  return *live;
}

// The inodes of the process's stream sockets, and their descriptors when `fds` is given.
std::vector<ino_t> StreamSockets(std::vector<int>* fds = nullptr) {
  std::vector<platform::StreamSocket> sockets;
  platform::ListStreamSockets(&sockets);  // a list that failed part-way still gives what it found
  std::vector<ino_t> inodes;
  for (const platform::StreamSocket& socket : sockets) {
    inodes.push_back(socket.inode);
    if (fds) fds->push_back(socket.fd);
  }
  return inodes;
}

bool Holds(const std::vector<ino_t>& all, ino_t inode) { return std::find(all.begin(), all.end(), inode) != all.end(); }

SQLHANDLE ConnectionOf(SQLHANDLE statement) {
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  auto it = live.statements.find(statement);
  return it == live.statements.end() ? SQL_NULL_HANDLE : it->second;
}

// Marks one call for the watch, and names what a cancel and a close of it reach, for its duration. The call is
// listed before the watch sees it start and taken off after the watch sees it end.
class InFlight {
 public:
  InFlight(SQLHANDLE connection, SQLSMALLINT cancel_kind, SQLHANDLE handle) : call_{connection, cancel_kind, handle} {
    LiveHandles& live = Live();
    {
      std::lock_guard<std::mutex> lock(live.mutex);
      if (cancel_kind == SQL_HANDLE_DBC) {
        auto it = live.cancel_handle.find(connection);
        if (it == live.cancel_handle.end() || !it->second) call_.cancel_kind = 0;
      }
      live.calls.push_back(call_);
    }
    scope_.emplace();
  }
  ~InFlight() {
    scope_.reset();
    LiveHandles& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (auto it = live.calls.rbegin(); it != live.calls.rend(); ++it)
      if (it->handle == call_.handle && it->connection == call_.connection) {
        live.calls.erase(std::next(it).base());
        break;
      }
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  CallInFlight call_;
  std::optional<CallWatchScope> scope_;
};

// True when no cancel runs on `handle` or on a statement of it (a connection), waiting kCancelGraceMs at most.
bool NoCancelOn(SQLHANDLE handle) {
  LiveHandles& live = Live();
  std::unique_lock<std::mutex> lock(live.mutex);
  return live.cancelled.wait_for(lock, std::chrono::milliseconds(kCancelGraceMs), [&] {
    return std::none_of(live.cancelling.begin(), live.cancelling.end(),
                        [&](const CallInFlight& c) { return c.handle == handle || c.connection == handle; });
  });
}

// The statements of a connection that went (the manager frees them with it), and its sockets.
void ForgetConnection(LiveHandles& live, SQLHANDLE connection) {
  for (auto it = live.statements.begin(); it != live.statements.end();)
    it = it->second == connection ? live.statements.erase(it) : std::next(it);
  live.links.erase(connection);
  live.cancel_handle.erase(connection);
}

ODBCEntryPoints g_real;  // the entries under the marking wrappers

template <auto Member, SQLSMALLINT Kind, bool Cancel, typename Fn>
struct OnHandle;

// An entry whose first argument is the statement (Kind SQL_HANDLE_STMT) or connection handle it runs on.
template <auto Member, SQLSMALLINT Kind, bool Cancel, typename... A>
struct OnHandle<Member, Kind, Cancel, SQLRETURN (*)(SQLHANDLE, A...)> {
  static SQLRETURN Call(SQLHANDLE handle, A... args) {
    InFlight call(Kind == SQL_HANDLE_STMT ? ConnectionOf(handle) : handle, Cancel ? Kind : 0, handle);
    return (g_real.*Member)(handle, args...);
  }
};

#define YORV_ODBC_WATCH(name, kind, cancel) \
  t.name = &OnHandle<&ODBCEntryPoints::name, kind, cancel, decltype(ODBCEntryPoints::name)>::Call

SQLRETURN AllocHandleWatched(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  const SQLRETURN r = g_real.SQLAllocHandle(type, input, output);
  if (type == SQL_HANDLE_STMT && output && (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO)) {
    LiveHandles& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.statements[*output] = input;
  }
  return r;
}

SQLRETURN FreeHandleWatched(SQLSMALLINT type, SQLHANDLE handle) {
  if (type != SQL_HANDLE_STMT && type != SQL_HANDLE_DBC) return g_real.SQLFreeHandle(type, handle);
  if (!NoCancelOn(handle)) {
    LogMessage(1, "Error: a cancelled ODBC call did not end; its handle is not freed");
    return SQL_SUCCESS;
  }
  SQLRETURN r;
  {
    InFlight call(type == SQL_HANDLE_STMT ? ConnectionOf(handle) : handle, 0, handle);
    r = g_real.SQLFreeHandle(type, handle);
  }
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    LiveHandles& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    if (type == SQL_HANDLE_STMT)
      live.statements.erase(handle);
    else
      ForgetConnection(live, handle);
  }
  return r;
}

SQLRETURN ConnectWatched(SQLHDBC connection, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                         SQLSMALLINT user_length, SQLCHAR* password, SQLSMALLINT password_length) {
  LiveHandles& live = Live();
  std::vector<ino_t> before = StreamSockets();
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    if (live.connecting++ == 0) live.before_connect = before;
    before = live.before_connect;
  }
  SQLRETURN r;
  {
    InFlight call(connection, 0, connection);
    r = g_real.SQLConnect(connection, dsn, dsn_length, user, user_length, password, password_length);
  }
  std::vector<ino_t> opened;
  SQLUSMALLINT cancel_handle = SQL_FALSE;
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    for (ino_t inode : StreamSockets())
      if (!Holds(before, inode)) opened.push_back(inode);
    if (g_real.SQLGetFunctions(connection, SQL_API_SQLCANCELHANDLE, &cancel_handle) != SQL_SUCCESS)
      cancel_handle = SQL_FALSE;
  }
  std::lock_guard<std::mutex> lock(live.mutex);
  --live.connecting;
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    live.links[connection] = opened;
    live.cancel_handle[connection] = cancel_handle == SQL_TRUE;
  }
  return r;
}

SQLRETURN DisconnectWatched(SQLHDBC connection) {
  if (!NoCancelOn(connection)) {
    LogMessage(1, "Error: a cancelled ODBC call did not end; its connection is left as it is");
    return SQL_SUCCESS;
  }
  SQLRETURN r;
  {
    InFlight call(connection, 0, connection);
    r = g_real.SQLDisconnect(connection);
  }
  if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
    LiveHandles& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    // The statements went with it; the handle stays, and may connect again.
    for (auto it = live.statements.begin(); it != live.statements.end();)
      it = it->second == connection ? live.statements.erase(it) : std::next(it);
    live.links.erase(connection);
  }
  return r;
}

SQLRETURN EndTranWatched(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  const bool connection = type == SQL_HANDLE_DBC;
  InFlight call(connection ? handle : SQL_NULL_HANDLE, connection ? SQL_HANDLE_DBC : 0, handle);
  return g_real.SQLEndTran(type, handle, completion);
}

// The watch's cancel, on a thread of its own: every call in flight that may be cancelled.
std::atomic<bool> g_cancel_running{false};

void CancelCallsInFlight() {
  LiveHandles& live = Live();
  std::vector<CallInFlight> calls;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    for (const CallInFlight& call : live.calls)
      if (call.cancel_kind != 0) calls.push_back(call);
    live.cancelling = calls;
  }
  for (const CallInFlight& call : calls) {
    if (call.cancel_kind == SQL_HANDLE_STMT)
      g_real.SQLCancel(call.handle);
    else
      g_real.SQLCancelHandle(SQL_HANDLE_DBC, call.handle);
  }
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    live.cancelling.clear();
  }
  live.cancelled.notify_all();
  g_cancel_running = false;
}

// The watch's close: the sockets of every call in flight, and of a connect in flight everything it opened.
void CloseLinksInFlight() {
  LiveHandles& live = Live();
  std::vector<ino_t> doomed, before;
  bool connecting = false;
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    for (const CallInFlight& call : live.calls) {
      auto it = live.links.find(call.connection);
      if (it != live.links.end()) doomed.insert(doomed.end(), it->second.begin(), it->second.end());
    }
    connecting = live.connecting > 0;
    before = live.before_connect;
  }
  std::vector<int> fds;
  const std::vector<ino_t> inodes = StreamSockets(&fds);
  for (size_t i = 0; i < inodes.size(); ++i)
    if (Holds(doomed, inodes[i]) || (connecting && !Holds(before, inodes[i])))
      platform::ShutDownSocket(fds[i]);
}

void InterruptODBCCalls(bool abort) {
  if (abort) {
    CloseLinksInFlight();
    return;
  }
  if (g_cancel_running.exchange(true)) return;
  std::thread(&CancelCallsInFlight).detach();
}

// The loaded table with every entry that may wait for the server under a marking wrapper.
void WatchBlockingCalls(ODBCEntryPoints& t) {
  g_real = t;
  t.SQLAllocHandle = &AllocHandleWatched;
  t.SQLFreeHandle = &FreeHandleWatched;
  t.SQLConnect = &ConnectWatched;
  t.SQLDisconnect = &DisconnectWatched;
  t.SQLEndTran = &EndTranWatched;
  YORV_ODBC_WATCH(SQLGetInfo, SQL_HANDLE_DBC, true);
  YORV_ODBC_WATCH(SQLSetConnectAttr, SQL_HANDLE_DBC, true);
  YORV_ODBC_WATCH(SQLGetConnectAttr, SQL_HANDLE_DBC, true);
  YORV_ODBC_WATCH(SQLPrepare, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLExecute, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLExecDirect, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLFetch, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLColumns, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLPrimaryKeys, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLForeignKeys, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLProcedureColumns, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLParamData, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLPutData, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLDescribeCol, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLColAttribute, SQL_HANDLE_STMT, true);
  YORV_ODBC_WATCH(SQLGetData, SQL_HANDLE_STMT, true);
  // Closing a cursor is not cancelled: it may run beside a cancel of the driver's own.
  YORV_ODBC_WATCH(SQLFreeStmt, SQL_HANDLE_STMT, false);
  YORV_ODBC_WATCH(SQLCloseCursor, SQL_HANDLE_STMT, false);
  AddCallInterrupter(&InterruptODBCCalls);
}

#undef YORV_ODBC_WATCH

}  // namespace

const ODBCEntryPoints& ODBC() { return g_entries; }
ODBCEntryPoints& MutableODBC() { return g_entries; }
TODBCEnvironment* ODBCEnvironment() { return g_environment; }

bool LoadODBCLibrary() {
  if (!g_loaded) {
    platform::DynLib lib;
    std::string name = platform::LibraryName(platform::kOdbcLibrary);
    std::string error;
    if (!lib.Load(name, &error)) {
      LogMessage(2, "%s load error: %s", name.c_str(), error.c_str());
      return false;
    }
#define YORV_ODBC_RESOLVE(n) \
  if (auto f = lib.Function<decltype(&::n)>(#n)) g_entries.n = f;
    YORV_ODBC_ENTRIES(YORV_ODBC_RESOLVE)
#undef YORV_ODBC_RESOLVE
    lib.Release();
    WatchBlockingCalls(g_entries);
    // The driver manager's installer library stays loaded too. It keeps what it read of odbc.ini and
    // odbcinst.ini in a process-wide cache; a driver that loads it for its own settings and unloads it after
    // every connection (SQLite's does) would otherwise leave that cache behind at each unload, once per
    // connection, for as long as the server runs. Held here, the driver's load and unload only count.
    platform::DynLib installer;
    if (installer.Load("libodbcinst.so.2", nullptr)) installer.Release();
    g_loaded = true;
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] { std::atexit(&FreeEnvironmentAtExit); });
  }
  // A creation that failed before is tried again: no connection may go on without an environment.
  if (!g_environment) g_environment = new TODBCEnvironment();
  return true;
}

// ---- handles ----

TODBCHandle::~TODBCHandle() {
  LogMessage(7, "ODBCHandle of type %d is going to die", type_);
  FreeHandle();
}

SQLHANDLE TODBCHandle::AllocHandle(SQLSMALLINT type) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  CheckODBCStatus(*this, ODBC().SQLAllocHandle(type, handle_, &h), "ODBC::AllocHandle");
  return h;
}

void TODBCHandle::FreeHandle() {
  if (handle_ == SQL_NULL_HANDLE) return;
  SQLRETURN r = ODBC().SQLFreeHandle(type_, handle_);
  ShowODBCStatus(*this, r, "ODBCHandle::FreeHandle");
  handle_ = SQL_NULL_HANDLE;
}

namespace {

constexpr size_t kDiagBuffer = 4096;

// The name of the violated constraint in a driver's message, as each engine gives it: PostgreSQL's
// 'violates foreign key constraint "NAME"' and 'violates unique constraint "NAME"', MariaDB's
// 'CONSTRAINT `NAME` FOREIGN KEY' and "Duplicate entry '...' for key 'NAME'" (MySQL 8 writes 'TABLE.NAME' there;
// the table is the row's own), SQLite's "UNIQUE constraint failed: TABLE.COLUMN, ..." (SQLite names a unique
// constraint by its table and columns). "<unknown>" where the message names none (SQLite's foreign keys).
std::string ViolatedConstraint(const std::string& message) {
  for (const char* mark : {"constraint \"", "CONSTRAINT `", "for key '"}) {
    const size_t at = message.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = at + std::strlen(mark);
    // The name ends at the last closing quote of its line: a duplicate value quoted before it may hold quotes too.
    const size_t line_end = std::min(message.find('\n', from), message.size());
    const char quote = mark[std::strlen(mark) - 1];
    size_t end = message.find(quote, from);
    if (quote == '\'') end = message.rfind(quote, line_end - 1);
    if (end == std::string::npos || end <= from || end > line_end) continue;
    std::string name = message.substr(from, end - from);
    if (quote == '\'') {
      const size_t dot = name.find('.');
      if (dot != std::string::npos && dot + 1 < name.size()) name.erase(0, dot + 1);
    }
    return name;
  }
  const char* const sqlite = "UNIQUE constraint failed: ";
  if (const size_t at = message.find(sqlite); at != std::string::npos) {
    const size_t from = at + std::strlen(sqlite);
    size_t end = std::min(message.find('\n', from), message.size());
    // The SQLite driver adds the engine's code: "... failed: T.C (19)".
    if (const size_t code = message.rfind(" (", end); code != std::string::npos && code > from) end = code;
    if (end > from) return message.substr(from, end - from);
  }
  return "<unknown>";
}

}  // namespace

void TODBCHandle::ThrowODBCError(const char* tag) {
  LogMessage(7, "TODBCH::ThrowODBCError from %s", tag);
  // One line per record, "SQLSTATE:message". A driver's message may quote the application's own text (a trigger's
  // RAISE): its control characters are shown, so that it cannot add lines of its own to the log.
  std::string text;
  bool integrity = false, duplicate = false;
  for (SQLSMALLINT record = 1; text.size() + 2 < kDiagBuffer; ++record) {
    char state[kDiagBuffer] = {};
    SQLSMALLINT length = 0;
    SQLRETURN r = ODBC().SQLGetDiagField(type_, handle_, record, SQL_DIAG_SQLSTATE, state,
                                         static_cast<SQLSMALLINT>(sizeof state - 1), &length);
    if (r != SQL_SUCCESS) break;
    // The SQLSTATE is five characters; a driver that reports more is cut where the text ends.
    const size_t got_state = strnlen(state, sizeof state - 1);
    LogMessage(7, "Error rec %d SQLSTATE %s length %d", record, EscapeControls(state).c_str(),
               static_cast<int>(length));
    const bool class23 = got_state >= 2 && state[0] == '2' && state[1] == '3';
    if (class23) integrity = true;
    if (got_state >= 5 && std::strncmp(state, "23505", 5) == 0) duplicate = true;
    if (!text.empty()) text += '\n';
    text += EscapeControls(std::string(state, got_state)) + ':';
    char message[kDiagBuffer] = {};
    r = ODBC().SQLGetDiagField(type_, handle_, record, SQL_DIAG_MESSAGE_TEXT, message,
                               static_cast<SQLSMALLINT>(sizeof message - 1), &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
      LogMessage(7, "GetDiagField for message text failed");
      break;
    }
    const size_t got = strnlen(message, sizeof message - 1);
    LogMessage(7, "Got text of length %d", static_cast<int>(got));
    // The SQLite driver answers every constraint violation (unique and foreign keys, NOT NULL, CHECK) with the
    // general SQLSTATE HY000 and SQLite's own code 19 (SQLITE_CONSTRAINT): it is the same integrity violation
    // that other drivers report in class 23.
    SQLINTEGER native = 0;
    const bool sqlite_constraint =
        std::strncmp(message, "[SQLite]", 8) == 0 &&
        ODBC().SQLGetDiagField(type_, handle_, record, SQL_DIAG_NATIVE, &native, 0, nullptr) == SQL_SUCCESS &&
        native == 19;
    if (sqlite_constraint) integrity = true;
    const std::string raw(message, got);
    if ((class23 || sqlite_constraint) &&
        (raw.find("uplicate") != std::string::npos || raw.find("UNIQUE") != std::string::npos ||
         raw.find("unique constraint") != std::string::npos))
      duplicate = true;
    text += EscapeControls(raw);
  }
  if (text.size() > kDiagBuffer - 1) text.resize(kDiagBuffer - 1);
  if (duplicate) throw TODBCDuplicateKey(text, ViolatedConstraint(text));
  if (integrity) throw FKViolation(text, ViolatedConstraint(text));
  throw ReplAutoException(tag, text);
}

void TODBCHandle::LogDiagnostics(int level) {
  if (!LogWanted(level)) return;
  for (SQLSMALLINT record = 1;; ++record) {
    char state[kDiagBuffer] = {};
    SQLSMALLINT length = 0;
    if (ODBC().SQLGetDiagField(type_, handle_, record, SQL_DIAG_SQLSTATE, state, sizeof state - 1, &length) !=
        SQL_SUCCESS)
      break;
    char message[kDiagBuffer] = {};
    SQLRETURN r = ODBC().SQLGetDiagField(type_, handle_, record, SQL_DIAG_MESSAGE_TEXT, message,
                                         static_cast<SQLSMALLINT>(sizeof message - 1), &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    // The driver's text, shown as one line whatever it quotes.
    const std::string line = EscapeControls(std::string(state, strnlen(state, sizeof state - 1))) + ':' +
                             EscapeControls(std::string(message, strnlen(message, sizeof message - 1)));
    LogText(level, line.substr(0, kDiagBuffer - 1).c_str());
  }
}

SQLRETURN CheckODBCStatus(TODBCHandle& handle, SQLRETURN code, const char* tag) {
  switch (code) {
    case SQL_SUCCESS:
    case SQL_NEED_DATA:
    case SQL_NO_DATA:
      return code;
    case SQL_SUCCESS_WITH_INFO:
      if (LogWanted(2)) {
        LogMessage(2, "Some info about %s:", tag);
        handle.LogDiagnostics(2);
      }
      return code;
    case SQL_ERROR:
      handle.ThrowODBCError(tag);
    case SQL_INVALID_HANDLE:
      throw ReplException(tag, "Invalid ODBC handle");
    case kODBCNotAvailable:
      throw ReplException(tag, "ODBC interface is not available");
    default:
      RaiseError(tag, "Unknown ODBC return code %d", static_cast<int>(code));
  }
}

void ShowODBCStatus(TODBCHandle& handle, SQLRETURN code, const char* tag) {
  switch (code) {
    case SQL_SUCCESS:
    case SQL_NEED_DATA:
    case SQL_NO_DATA:
      return;
    case SQL_SUCCESS_WITH_INFO:
      LogMessage(2, "Some info about %s:", tag);
      handle.LogDiagnostics(2);
      return;
    case SQL_ERROR:
      LogMessage(1, "Error at %s", tag);
      handle.LogDiagnostics(1);
      return;
    case SQL_INVALID_HANDLE:
      LogMessage(1, "Error: Invalid ODBC handle at %s", tag);
      return;
    case kODBCNotAvailable:
      LogMessage(1, "ODBC interface is not available for %s", tag);
      return;
    default:
      LogMessage(1, "Unknown ODBC return code %d at %s", static_cast<int>(code), tag);
  }
}

// ---- environment and connection ----

TODBCEnvironment::TODBCEnvironment() : TODBCHandle(SQL_HANDLE_ENV) {
  LogMessage(7, "ODBC environment is about create");
  SQLRETURN r = ODBC().SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle_);
  if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
    handle_ = SQL_NULL_HANDLE;
    throw ReplException("ODBCEnv::create", "Error allocating environment handle");
  }
  CheckODBCStatus(*this, ODBC().SQLSetEnvAttr(handle_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  "ODBCEnv::SetVer");
}

void TODBCConnection::Connect(const std::string& dsn, const std::string& user, const std::string& password) {
  if (!IsAllocated()) {
    if (!ODBCEnvironment()) throw ReplException("ODBC:Connect", "ODBC environment is not created");
    handle_ = ODBCEnvironment()->AllocHandle(SQL_HANDLE_DBC);
  }
  SQLRETURN r = ODBC().SQLConnect(handle_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn.c_str())), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(user.c_str())), SQL_NTS,
                                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(password.c_str())), SQL_NTS);
  if (r == SQL_SUCCESS) {
    connected_ = true;
    return;
  }
  if (r == SQL_SUCCESS_WITH_INFO) {
    connected_ = true;
    LogDiagnostics(2);
    return;
  }
  CheckODBCStatus(*this, r, "ODBC:Connect");
}

void TODBCConnection::Disconnect() {
  if (IsAllocated() && connected_) ShowODBCStatus(*this, ODBC().SQLDisconnect(handle_), "ODBC::Disconnect");
  connected_ = false;
  FreeHandle();
}

bool TODBCConnection::EndTrans(SQLSMALLINT completion) {
  SQLRETURN r = ODBC().SQLEndTran(SQL_HANDLE_DBC, handle_, completion);
  if (r == SQL_SUCCESS) return true;
  if (r == SQL_SUCCESS_WITH_INFO) {
    LogDiagnostics(2);
    return true;
  }
  ShowODBCStatus(*this, r, "ODBC::EndTrans");
  return false;
}

bool TODBCConnection::IsTransactionCapable() {
  SQLUSMALLINT value = 0;
  CheckODBCStatus(*this, ODBC().SQLGetInfo(handle_, SQL_TXN_CAPABLE, &value, sizeof value, nullptr), "TODC::TS");
  return value != 0;
}

SQLRETURN TODBCConnection::GetAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER length,
                                   SQLINTEGER* length_out) {
  LogMessage(7, "TODBCConn::GetAttr %d", static_cast<int>(attribute));
  return CheckODBCStatus(*this, ODBC().SQLGetConnectAttr(handle_, attribute, buffer, length, length_out),
                         "ODBConn::GetAttr");
}

SQLRETURN TODBCConnection::SetAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  return CheckODBCStatus(*this, ODBC().SQLSetConnectAttr(handle_, attribute, value, length), "ODBConn::SetAttr");
}

SQLRETURN TODBCConnection::GetInfo(SQLUSMALLINT info, SQLPOINTER buffer, SQLSMALLINT length,
                                   SQLSMALLINT* length_out, const char* tag) {
  return CheckODBCStatus(*this, ODBC().SQLGetInfo(handle_, info, buffer, length, length_out), tag);
}

// ---- statements ----

namespace {

SQLCHAR* Text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

}  // namespace

void TODBCStmt::EnsureHandle() {
  if (!IsAllocated()) handle_ = connection_.AllocHandle(SQL_HANDLE_STMT);
}

SQLRETURN TODBCStmt::Prepare(const std::string& text, const char* tag) {
  EnsureHandle();
  LogMessage(7, "Preparing query \"%s\"", text.c_str());
  return CheckODBCStatus(*this, ODBC().SQLPrepare(handle_, Text(text), SQL_NTS), tag);
}

SQLRETURN TODBCStmt::BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length,
                             SQLLEN* indicator, const char* tag) {
  return CheckODBCStatus(*this, ODBC().SQLBindCol(handle_, column, c_type, buffer, length, indicator), tag);
}

SQLRETURN TODBCStmt::BindParameter(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type,
                                   SQLSMALLINT sql_type, SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value,
                                   SQLLEN length, SQLLEN* indicator, const char* tag) {
  return CheckODBCStatus(*this,
                         ODBC().SQLBindParameter(handle_, number, direction, c_type, sql_type, column_size, digits,
                                                 value, length, indicator),
                         tag);
}

SQLRETURN TODBCStmt::PrimaryKeys(const std::string& schema, const std::string& table) {
  EnsureHandle();
  return CheckODBCStatus(*this,
                         ODBC().SQLPrimaryKeys(handle_, nullptr, 0, schema.empty() ? nullptr : Text(schema),
                                               schema.empty() ? 0 : SQL_NTS, Text(table), SQL_NTS),
                         "TODBCS::PrimaryKeys");
}

SQLRETURN TODBCStmt::ForeignKeysReferringTo(const std::string& schema, const std::string& table) {
  EnsureHandle();
  return CheckODBCStatus(*this,
                         ODBC().SQLForeignKeys(handle_, nullptr, 0, schema.empty() ? nullptr : Text(schema),
                                               schema.empty() ? 0 : SQL_NTS, Text(table), SQL_NTS, nullptr, 0,
                                               nullptr, 0, nullptr, 0),
                         "TODBCS::ForeignKeys");
}

SQLRETURN TODBCStmt::Columns(const std::string& schema, const std::string& table) {
  EnsureHandle();
  return CheckODBCStatus(*this,
                         ODBC().SQLColumns(handle_, nullptr, 0, schema.empty() ? nullptr : Text(schema),
                                           schema.empty() ? 0 : SQL_NTS, Text(table), SQL_NTS, nullptr, 0),
                         "TODBCS::Cols");
}

SQLRETURN TODBCStmt::ProcedureColumns(const std::string& schema, const std::string& procedure) {
  EnsureHandle();
  return CheckODBCStatus(*this,
                         ODBC().SQLProcedureColumns(handle_, nullptr, 0, schema.empty() ? nullptr : Text(schema),
                                                    schema.empty() ? 0 : SQL_NTS, Text(procedure), SQL_NTS, nullptr,
                                                    0),
                         "TODBCS::ProcCols");
}

SQLRETURN TODBCStmt::Execute(const char* tag) { return CheckODBCStatus(*this, ODBC().SQLExecute(handle_), tag); }
SQLRETURN TODBCStmt::ExecuteDirect(const std::string& text, const char* tag) {
  EnsureHandle();
  LogMessage(7, "Executing \"%s\"", text.c_str());
  return CheckODBCStatus(*this, ODBC().SQLExecDirect(handle_, Text(text), SQL_NTS), tag);
}
SQLRETURN TODBCStmt::Fetch(const char* tag) { return CheckODBCStatus(*this, ODBC().SQLFetch(handle_), tag); }
SQLRETURN TODBCStmt::Close(const char* tag) {
  return CheckODBCStatus(*this, ODBC().SQLFreeStmt(handle_, SQL_CLOSE), tag);
}

SQLRETURN TODBCStmt::ParamData(SQLPOINTER* token) {
  return CheckODBCStatus(*this, ODBC().SQLParamData(handle_, token), "TODBCS::ParamData");
}

SQLRETURN TODBCStmt::PutData(const void* bytes, SQLLEN length) {
  return CheckODBCStatus(*this, ODBC().SQLPutData(handle_, const_cast<void*>(bytes), length), "TODBCS::PutData");
}

SQLLEN TODBCStmt::RowCount() {
  SQLLEN rows = 0;
  CheckODBCStatus(*this, ODBC().SQLRowCount(handle_, &rows), "TODBCS::RowsAff");
  return rows;
}

}  // namespace repl
