#include "drivers/odbc/odbc_call.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/exceptions.h"
#include "core/log.h"
#include "platform/dynlib.h"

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

// The name of the violated constraint in a driver's message, where the engine gives it: PostgreSQL's
// 'violates foreign key constraint "NAME"', MariaDB's 'CONSTRAINT `NAME` FOREIGN KEY'; "<unknown>" otherwise
// (SQLite names none).
std::string ViolatedConstraint(const std::string& message) {
  for (const char* mark : {"constraint \"", "CONSTRAINT `"}) {
    const size_t at = message.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = at + std::strlen(mark);
    const size_t end = message.find(mark[std::strlen(mark) - 1], from);
    if (end != std::string::npos && end > from) return message.substr(from, end - from);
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
  if (duplicate) throw TODBCDuplicateKey(text, "<unknown>");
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
