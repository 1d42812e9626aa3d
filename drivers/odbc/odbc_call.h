// The ODBC call layer: the driver manager bound at run time, the three handle kinds, and the one place where an
// ODBC return code becomes a pass, a log entry or an exception with the driver's diagnostic records.
//
// Loading: LoadODBCLibrary() loads the driver manager by name (platform LibraryName("YORVMIRROR_ODBC",
// "libodbc.so.2")) once and resolves the 31 entries of ODBC(). Until then, and for every function the library
// lacks, an entry is a stub of the same signature that returns kODBCNotAvailable (-99, no ODBC code), so a call
// never crashes: CheckODBCStatus turns it into "ODBC interface is not available". The library is never unloaded.
//
// Return codes (CheckODBCStatus): 0, 99 (need data) and 100 (no data) pass and are returned. 1 (success with
// information) passes too, with the diagnostic records logged at level 2: drivers answer it for notices and
// harmless warnings (the PostgreSQL driver for every NOTICE a trigger raises), and a row the target applied
// must not fail. -1 throws the records: FKViolation, naming the constraint as the engine's message does
// ("<unknown>" where it names none), when one record's SQLSTATE is of class 23 (integrity constraint violation:
// unique and foreign keys, NOT NULL, CHECK), else ReplAutoException with the caller's tag. -2 throws "Invalid
// ODBC handle", -99 "ODBC interface is not available", any other code "Unknown ODBC return code %d".
// ShowODBCStatus logs instead of throwing, for freeing, disconnecting and ending transactions.
//
// Calls that wait for the server: every entry that may wait for an answer (connecting, preparing, executing,
// fetching, catalog calls, data at execution, ending a transaction, disconnecting, freeing) is marked for the call
// watch (core/call_watch.h) once the library is loaded, so that a service stop or the stall time-out ends a call
// that waits on a row lock or on a link that carries nothing: the watch first cancels the call in flight
// (SQLCancel on its statement; SQLCancelHandle on its connection where the driver has it), and when the call has
// not come back kCancelGraceMs later it shuts the sockets of that call's connection down under it. Either way
// the call fails, the run rolls its batch back and the next run replays it. The loaded table holds these marking
// wrappers; they also keep the registry of live statements and connections (and each connection's sockets) that
// the watch works from.
//
// Ownership: each wrapper owns its handle and frees it when it goes. A statement borrows its connection, which
// must outlive it. Threads: the handles are used by one thread at a time (the replication thread, a test's
// thread); the registry of live handles and calls in flight is locked, because the call watch cancels and
// closes from a thread of its own (and its cancel from a thread of its own again).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "core/exceptions.h"

namespace repl {

// A duplicate key (a unique or primary key refused the row): an FKViolation for everyone who does not ask. The
// DML statement asks the target whether the row's own key is there: then an insert answers "no row affected",
// which its conflict resolution takes up the way the other targets take up a refused insert; otherwise another
// unique index refused it, and it stays a constraint violation (FKViolation). Recognised by SQLSTATE 23505, by a class-23 message that names
// a duplicate or a unique constraint, and by the SQLite driver's "UNIQUE constraint failed".
class TODBCDuplicateKey : public FKViolation {
 public:
  using FKViolation::FKViolation;
};

// The return code of every entry that the loaded library does not provide (or before it is loaded).
constexpr SQLRETURN kODBCNotAvailable = -99;

#define YORV_ODBC_ENTRIES(X) \
  X(SQLAllocHandle)          \
  X(SQLFreeHandle)           \
  X(SQLFreeStmt)             \
  X(SQLEndTran)              \
  X(SQLGetDiagField)         \
  X(SQLGetInfo)              \
  X(SQLSetEnvAttr)           \
  X(SQLSetConnectAttr)       \
  X(SQLSetStmtAttr)          \
  X(SQLGetConnectAttr)       \
  X(SQLConnect)              \
  X(SQLDisconnect)           \
  X(SQLPrepare)              \
  X(SQLBindCol)              \
  X(SQLBindParameter)        \
  X(SQLColAttribute)         \
  X(SQLExecute)              \
  X(SQLExecDirect)           \
  X(SQLFetch)                \
  X(SQLCloseCursor)          \
  X(SQLProcedureColumns)     \
  X(SQLColumns)              \
  X(SQLPrimaryKeys)          \
  X(SQLForeignKeys)          \
  X(SQLParamData)            \
  X(SQLPutData)              \
  X(SQLDescribeCol)          \
  X(SQLRowCount)             \
  X(SQLGetData)              \
  X(SQLCancel)               \
  X(SQLCancelHandle)         \
  X(SQLGetFunctions)

constexpr int kODBCEntryCount = 32;

// One function pointer per entry, typed by the driver manager's own prototype; never null.
struct ODBCEntryPoints {
#define YORV_ODBC_MEMBER(name) decltype(&::name) name;
  YORV_ODBC_ENTRIES(YORV_ODBC_MEMBER)
#undef YORV_ODBC_MEMBER
};

// The process-wide table. MutableODBC is for tests that replace one entry over the real library (a lost
// connection at the Nth call); they put it back themselves.
const ODBCEntryPoints& ODBC();
ODBCEntryPoints& MutableODBC();

// Loads the library once; true when it is (or already was) loaded and the environment exists. A library that
// cannot be loaded gives false and is tried again on the next call. An environment that could not be created
// throws from here ("ODBCEnv::create"); the next call tries to create it again.
bool LoadODBCLibrary();

class TODBCHandle {
 public:
  explicit TODBCHandle(SQLSMALLINT type) : type_(type) {}
  // Logs "ODBCHandle of type %d is going to die" (level 7) and frees the handle.
  virtual ~TODBCHandle();
  TODBCHandle(const TODBCHandle&) = delete;
  TODBCHandle& operator=(const TODBCHandle&) = delete;

  // A new handle of `type` under this one ("ODBC::AllocHandle"); the caller owns it.
  SQLHANDLE AllocHandle(SQLSMALLINT type);
  // Frees the handle when there is one; never throws.
  void FreeHandle();
  bool IsAllocated() const { return handle_ != SQL_NULL_HANDLE; }
  SQLHANDLE Handle() const { return handle_; }
  SQLSMALLINT HandleType() const { return type_; }

  // Throws the handle's diagnostic records (see the contract above). Never returns.
  [[noreturn]] void ThrowODBCError(const char* tag);
  // Logs every diagnostic record ("SQLSTATE:message") as plain text at the level; never throws.
  void LogDiagnostics(int level);

 protected:
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
  SQLSMALLINT type_;
};

SQLRETURN CheckODBCStatus(TODBCHandle& handle, SQLRETURN code, const char* tag);
void ShowODBCStatus(TODBCHandle& handle, SQLRETURN code, const char* tag);

class TODBCEnvironment : public TODBCHandle {
 public:
  // Allocates the environment and declares ODBC 3 ("ODBCEnv::create", "ODBCEnv::SetVer").
  TODBCEnvironment();
};

// The environment made by LoadODBCLibrary; nullptr before.
TODBCEnvironment* ODBCEnvironment();

class TODBCConnection : public TODBCHandle {
 public:
  TODBCConnection() : TODBCHandle(SQL_HANDLE_DBC) {}

  // Allocates the handle under the environment when missing and connects by data source name. Success with
  // information connects too (its records at level 2); anything else throws ("ODBC:Connect").
  void Connect(const std::string& dsn, const std::string& user, const std::string& password);
  // Disconnects when connected and frees the handle; never throws.
  void Disconnect();
  // Commit (SQL_COMMIT) or rollback (SQL_ROLLBACK); false when the driver refused (logged, never thrown).
  bool EndTrans(SQLSMALLINT completion);
  bool IsTransactionCapable();
  SQLRETURN GetAttr(SQLINTEGER attribute, SQLPOINTER buffer, SQLINTEGER length, SQLINTEGER* length_out);
  SQLRETURN SetAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  SQLRETURN GetInfo(SQLUSMALLINT info, SQLPOINTER buffer, SQLSMALLINT length, SQLSMALLINT* length_out,
                    const char* tag);

  bool IsConnected() const { return connected_; }

 protected:
  bool connected_ = false;
};

// A statement handle on a connection (borrowed; it must outlive the statement), allocated on first use.
class TODBCStmt : public TODBCHandle {
 public:
  explicit TODBCStmt(TODBCConnection& connection) : TODBCHandle(SQL_HANDLE_STMT), connection_(connection) {}

  SQLRETURN Prepare(const std::string& text, const char* tag);
  SQLRETURN BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN length, SQLLEN* indicator,
                    const char* tag);
  SQLRETURN BindParameter(SQLUSMALLINT number, SQLSMALLINT direction, SQLSMALLINT c_type, SQLSMALLINT sql_type,
                          SQLULEN column_size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN length,
                          SQLLEN* indicator, const char* tag);
  SQLRETURN PrimaryKeys(const std::string& schema, const std::string& table);
  // The foreign keys of every table that refer to the table (SQLForeignKeys by the primary-key table).
  SQLRETURN ForeignKeysReferringTo(const std::string& schema, const std::string& table);
  SQLRETURN Columns(const std::string& schema, const std::string& table);
  SQLRETURN ProcedureColumns(const std::string& schema, const std::string& procedure);
  SQLRETURN Execute(const char* tag);
  // The text run at once (SQLExecDirect), without a prepared statement.
  SQLRETURN ExecuteDirect(const std::string& text, const char* tag);
  SQLRETURN Fetch(const char* tag);
  SQLRETURN Close(const char* tag);
  SQLRETURN ParamData(SQLPOINTER* token);
  SQLRETURN PutData(const void* bytes, SQLLEN length);
  SQLLEN RowCount();

  TODBCConnection& Connection() const { return connection_; }

 protected:
  void EnsureHandle();

 private:
  TODBCConnection& connection_;
};

}  // namespace repl
