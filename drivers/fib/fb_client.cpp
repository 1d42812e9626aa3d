#include "drivers/fib/fb_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/call_watch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/log_sink.h"
#include "platform/dynlib.h"
#include "platform/sockets.h"

namespace repl {

const char* const kFBClientEntryNames[kFBClientEntryCount] = {
    "isc_attach_database",
    "isc_create_database",
    "isc_array_get_slice",
    "isc_array_lookup_bounds",
    "isc_array_lookup_desc",
    "isc_array_put_slice",
    "isc_cancel_blob",
    "isc_cancel_events",
    "isc_close_blob",
    "isc_commit_retaining",
    "isc_commit_transaction",
    "isc_create_blob",
    "isc_create_blob2",
    "isc_database_info",
    "isc_detach_database",
    "isc_drop_database",
    "isc_dsql_allocate_statement",
    "isc_dsql_alloc_statement2",
    "isc_dsql_describe_bind",
    "isc_dsql_execute",
    "isc_dsql_execute2",
    "isc_dsql_execute_immediate",
    "isc_dsql_exec_immed2",
    "isc_dsql_fetch",
    "isc_dsql_free_statement",
    "isc_dsql_prepare",
    "isc_dsql_sql_info",
    "isc_encode_date",
    "isc_event_block",
    "isc_event_counts",
    "isc_get_segment",
    "fb_interpret",
    "isc_interprete",
    "isc_open_blob2",
    "isc_portable_integer",
    "isc_put_segment",
    "isc_que_events",
    "isc_rollback_transaction",
    "isc_sqlcode",
    "isc_sql_interprete",
    "isc_start_transaction",
    "isc_service_attach",
    "isc_service_detach",
    "isc_service_start",
    "isc_service_query",
    "isc_wait_for_event",
    "fb_shutdown_callback",
    "fb_cancel_operation",
};

namespace {

FBClientEntries g_entries;
ISC_STATUS_ARRAY g_shared_status;
std::mutex g_load_mutex;
bool g_loaded = false;  // written under g_load_mutex; read afterwards by the database thread

// The table in resolution order: each slot's address, matched with kFBClientEntryNames.
void** EntrySlots(FBClientEntries& e, int i) {
  void** slots[kFBClientEntryCount] = {
      reinterpret_cast<void**>(&e.isc_attach_database),
      reinterpret_cast<void**>(&e.isc_create_database),
      reinterpret_cast<void**>(&e.isc_array_get_slice),
      reinterpret_cast<void**>(&e.isc_array_lookup_bounds),
      reinterpret_cast<void**>(&e.isc_array_lookup_desc),
      reinterpret_cast<void**>(&e.isc_array_put_slice),
      reinterpret_cast<void**>(&e.isc_cancel_blob),
      reinterpret_cast<void**>(&e.isc_cancel_events),
      reinterpret_cast<void**>(&e.isc_close_blob),
      reinterpret_cast<void**>(&e.isc_commit_retaining),
      reinterpret_cast<void**>(&e.isc_commit_transaction),
      reinterpret_cast<void**>(&e.isc_create_blob),
      reinterpret_cast<void**>(&e.isc_create_blob2),
      reinterpret_cast<void**>(&e.isc_database_info),
      reinterpret_cast<void**>(&e.isc_detach_database),
      reinterpret_cast<void**>(&e.isc_drop_database),
      reinterpret_cast<void**>(&e.isc_dsql_allocate_statement),
      reinterpret_cast<void**>(&e.isc_dsql_alloc_statement2),
      reinterpret_cast<void**>(&e.isc_dsql_describe_bind),
      reinterpret_cast<void**>(&e.isc_dsql_execute),
      reinterpret_cast<void**>(&e.isc_dsql_execute2),
      reinterpret_cast<void**>(&e.isc_dsql_execute_immediate),
      reinterpret_cast<void**>(&e.isc_dsql_exec_immed2),
      reinterpret_cast<void**>(&e.isc_dsql_fetch),
      reinterpret_cast<void**>(&e.isc_dsql_free_statement),
      reinterpret_cast<void**>(&e.isc_dsql_prepare),
      reinterpret_cast<void**>(&e.isc_dsql_sql_info),
      reinterpret_cast<void**>(&e.isc_encode_date),
      reinterpret_cast<void**>(&e.isc_event_block),
      reinterpret_cast<void**>(&e.isc_event_counts),
      reinterpret_cast<void**>(&e.isc_get_segment),
      reinterpret_cast<void**>(&e.fb_interpret),
      reinterpret_cast<void**>(&e.isc_interprete),
      reinterpret_cast<void**>(&e.isc_open_blob2),
      reinterpret_cast<void**>(&e.isc_portable_integer),
      reinterpret_cast<void**>(&e.isc_put_segment),
      reinterpret_cast<void**>(&e.isc_que_events),
      reinterpret_cast<void**>(&e.isc_rollback_transaction),
      reinterpret_cast<void**>(&e.isc_sqlcode),
      reinterpret_cast<void**>(&e.isc_sql_interprete),
      reinterpret_cast<void**>(&e.isc_start_transaction),
      reinterpret_cast<void**>(&e.isc_service_attach),
      reinterpret_cast<void**>(&e.isc_service_detach),
      reinterpret_cast<void**>(&e.isc_service_start),
      reinterpret_cast<void**>(&e.isc_service_query),
      reinterpret_cast<void**>(&e.isc_wait_for_event),
      reinterpret_cast<void**>(&e.fb_shutdown_callback),
      reinterpret_cast<void**>(&e.fb_cancel_operation),
  };
  return slots[i];
}

// The next message of a vector into buffer[size] (size >= 1): fb_interpret bounds itself; isc_interprete does
// not, so it writes into a scratch area far larger than any client message and the text is then cut to size.
ISC_LONG InterpretNext(const FBClientEntries& c, char* buffer, size_t size, const ISC_STATUS** cursor) {
  buffer[0] = '\0';
  if (size == 0) return 0;
  if (c.fb_interpret) return c.fb_interpret(buffer, static_cast<unsigned>(size), cursor);
  if (!c.isc_interprete) return 0;
  char scratch[8192] = {};
  ISC_LONG n = c.isc_interprete(scratch, const_cast<ISC_STATUS**>(cursor));
  if (n <= 0) return n;
  size_t len = strnlen(scratch, sizeof scratch - 1);
  if (len > size - 1) len = size - 1;
  memcpy(buffer, scratch, len);
  buffer[len] = '\0';
  return static_cast<ISC_LONG>(len);
}

void SqlMessage(const FBClientEntries& c, const ISC_STATUS* status, char* buffer, size_t size) {
  buffer[0] = '\0';
  if (size < 2 || !c.isc_sqlcode || !c.isc_sql_interprete) return;
  ISC_LONG code = c.isc_sqlcode(status);
  c.isc_sql_interprete(static_cast<short>(code), buffer, static_cast<short>(size > 32767 ? 32767 : size));
  buffer[size - 1] = '\0';
}

// What to do about the failures a DBA meets first when a database is opened by the engine inside the process
// (a connection string without a server): the engine's own texts name a system call or a lock, not the cause.
// Empty for every other status.
std::string StatusAdvice(const ISC_STATUS* status) {
  if (!status) return "";
  for (size_t i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
    const ISC_STATUS kind = status[i];
    if (kind == isc_arg_gds) {
      const ISC_STATUS code = status[i + 1];
      if (code == isc_sys_request && i + 3 < ISC_STATUS_LENGTH && status[i + 2] == isc_arg_string && status[i + 3] &&
          strcmp(reinterpret_cast<const char*>(status[i + 3]), "access") == 0) {
        return "The engine inside this process (a connection string without a server) keeps its lock files in "
               "FIREBIRD_LOCK, else /tmp/firebird, and this account may not write there: open the database "
               "through a Firebird server (host:path), or run as an account that may write that folder";
      }
      if (code == isc_already_opened) {
        return "Another process has this file open with the engine inside it, which lets one process at a time "
               "open a file: a database that several processes use (the service, ostrel, the applications) is "
               "opened through a Firebird server (host:path)";
      }
    }
    i += kind == isc_arg_cstring ? 3 : 2;
  }
  return "";
}

// ---- calls that wait for the server ---------------------------------------------------------------------------

// Every entry that may wait for an answer is called through a wrapper that marks it for the call watch
// (core/call_watch.h), so that a stop or a stall can end it. Attaching and detaching also keep the set of live
// attachments, which is what the watch cancels.
std::mutex& AttachmentsMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: the watch's thread may use it while the process exits
  return *m;
}
std::vector<isc_db_handle>& Attachments() {
  static std::vector<isc_db_handle>* a = new std::vector<isc_db_handle>;
  return *a;
}

// The TCP ports of the servers that attachments were made to ("host/port:path", "host:path" with the standard
// port 3050, "inet://host:port/path"); empty for a file of the embedded engine.
std::vector<int>& ServerPorts() {
  static std::vector<int>* p = new std::vector<int>;
  return *p;
}

int ServerPort(const char* name, short length) {
  std::string text = length > 0 ? std::string(name, static_cast<size_t>(length)) : std::string(name ? name : "");
  if (text.rfind("inet://", 0) == 0) {
    std::string rest = text.substr(7);
    size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    size_t colon = host.rfind(':');
    return colon == std::string::npos ? 3050 : atoi(host.c_str() + colon + 1);
  }
  size_t colon = text.find(':');
  // No server: a plain path, or a drive letter.
  if (colon == std::string::npos || colon < 2 || text[0] == '/') return 0;
  std::string host = text.substr(0, colon);
  size_t slash = host.find('/');
  return slash == std::string::npos ? 3050 : atoi(host.c_str() + slash + 1);
}

void AddAttachment(isc_db_handle handle, int port) {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(AttachmentsMutex());
  Attachments().push_back(handle);
  if (port > 0 && std::find(ServerPorts().begin(), ServerPorts().end(), port) == ServerPorts().end())
    ServerPorts().push_back(port);
}

// The client's own close (fb_cancel_abort) only marks the link: a call waiting in poll() for a link that
// carries nothing notices it when that wait times out, minutes later. Shutting the links' sockets down ends the
// wait at once (the call fails as on a lost connection). Every link of the process to those servers goes.
void ShutDownServerLinks(const std::vector<int>& ports) {
  std::vector<platform::StreamSocket> sockets;
  platform::ListStreamSockets(&sockets);  // a list that failed part-way still shuts down what it found
  for (const platform::StreamSocket& socket : sockets)
    if (socket.peer_port > 0 && std::find(ports.begin(), ports.end(), socket.peer_port) != ports.end())
      platform::ShutDownSocket(socket.fd);
}

void DropAttachment(isc_db_handle handle) {
  std::lock_guard<std::mutex> lock(AttachmentsMutex());
  auto& all = Attachments();
  all.erase(std::remove(all.begin(), all.end(), handle), all.end());
}

ISC_STATUS ISC_EXPORT AttachWatched(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db,
                                    short dpb_length, const ISC_SCHAR* dpb);
ISC_STATUS ISC_EXPORT CreateWatched(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db,
                                    short dpb_length, const ISC_SCHAR* dpb, short dialect);
ISC_STATUS ISC_EXPORT DetachWatched(ISC_STATUS* status, isc_db_handle* db);
ISC_STATUS ISC_EXPORT DropWatched(ISC_STATUS* status, isc_db_handle* db);

decltype(&::isc_attach_database) g_real_attach = nullptr;
decltype(&::isc_create_database) g_real_create = nullptr;
decltype(&::isc_detach_database) g_real_detach = nullptr;
decltype(&::isc_drop_database) g_real_drop = nullptr;
decltype(&::fb_cancel_operation) g_real_cancel = nullptr;

ISC_STATUS ISC_EXPORT AttachWatched(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db,
                                    short dpb_length, const ISC_SCHAR* dpb) {
  CallWatchScope scope;
  ISC_STATUS result = g_real_attach(status, length, name, db, dpb_length, dpb);
  if (result == 0 && db) AddAttachment(*db, ServerPort(name, length));
  return result;
}

ISC_STATUS ISC_EXPORT CreateWatched(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db,
                                    short dpb_length, const ISC_SCHAR* dpb, short dialect) {
  CallWatchScope scope;
  ISC_STATUS result = g_real_create(status, length, name, db, dpb_length, dpb, dialect);
  if (result == 0 && db) AddAttachment(*db, ServerPort(name, length));
  return result;
}

ISC_STATUS ISC_EXPORT DetachWatched(ISC_STATUS* status, isc_db_handle* db) {
  const isc_db_handle handle = db ? *db : 0;
  CallWatchScope scope;
  ISC_STATUS result = g_real_detach(status, db);
  if (result == 0) DropAttachment(handle);
  return result;
}

ISC_STATUS ISC_EXPORT DropWatched(ISC_STATUS* status, isc_db_handle* db) {
  const isc_db_handle handle = db ? *db : 0;
  CallWatchScope scope;
  ISC_STATUS result = g_real_drop(status, db);
  if (result == 0) DropAttachment(handle);
  return result;
}

decltype(&::isc_start_transaction) g_real_start = nullptr;

// Variadic in the client; every caller here starts a transaction on one database (its handle, the length and
// the parameter block follow the count), and a count of 1 is all that is passed on.
ISC_STATUS ISC_EXPORT_VARARG StartWatched(ISC_STATUS* status, isc_tr_handle* transaction, short count, ...) {
  va_list args;
  va_start(args, count);
  isc_db_handle* db = va_arg(args, isc_db_handle*);
  int length = va_arg(args, int);
  const char* tpb = va_arg(args, const char*);
  va_end(args);
  CallWatchScope scope;
  return g_real_start(status, transaction, count < 1 ? count : 1, db, length, tpb);
}

// The watch's interrupter: fb_cancel_raise makes the server end what the attachment is doing (the call fails
// with "operation was cancelled"); fb_cancel_abort closes the attachment's link on this side, which also ends a
// call on a link that carries nothing any more.
void InterruptAttachments(bool abort) {
  if (!g_real_cancel) return;
  std::vector<isc_db_handle> all;
  std::vector<int> ports;
  {
    std::lock_guard<std::mutex> lock(AttachmentsMutex());
    all = Attachments();
    ports = ServerPorts();
  }
  for (isc_db_handle handle : all) {
    ISC_STATUS_ARRAY st = {};
    g_real_cancel(st, &handle, abort ? fb_cancel_abort : fb_cancel_raise);
  }
  if (abort) ShutDownServerLinks(ports);
}

void WatchBlockingCalls(FBClientEntries& e) {
  g_real_attach = e.isc_attach_database;
  g_real_create = e.isc_create_database;
  g_real_detach = e.isc_detach_database;
  g_real_drop = e.isc_drop_database;
  g_real_cancel = e.fb_cancel_operation;
  if (e.isc_attach_database) e.isc_attach_database = &AttachWatched;
  if (e.isc_create_database) e.isc_create_database = &CreateWatched;
  if (e.isc_detach_database) e.isc_detach_database = &DetachWatched;
  if (e.isc_drop_database) e.isc_drop_database = &DropWatched;
  WatchEntry<&FBClientEntries::isc_array_get_slice>(e);
  WatchEntry<&FBClientEntries::isc_array_lookup_bounds>(e);
  WatchEntry<&FBClientEntries::isc_array_lookup_desc>(e);
  WatchEntry<&FBClientEntries::isc_array_put_slice>(e);
  WatchEntry<&FBClientEntries::isc_cancel_blob>(e);
  WatchEntry<&FBClientEntries::isc_cancel_events>(e);
  WatchEntry<&FBClientEntries::isc_close_blob>(e);
  WatchEntry<&FBClientEntries::isc_commit_retaining>(e);
  WatchEntry<&FBClientEntries::isc_commit_transaction>(e);
  WatchEntry<&FBClientEntries::isc_create_blob>(e);
  WatchEntry<&FBClientEntries::isc_create_blob2>(e);
  WatchEntry<&FBClientEntries::isc_database_info>(e);
  WatchEntry<&FBClientEntries::isc_dsql_allocate_statement>(e);
  WatchEntry<&FBClientEntries::isc_dsql_alloc_statement2>(e);
  WatchEntry<&FBClientEntries::isc_dsql_describe_bind>(e);
  WatchEntry<&FBClientEntries::isc_dsql_execute>(e);
  WatchEntry<&FBClientEntries::isc_dsql_execute2>(e);
  WatchEntry<&FBClientEntries::isc_dsql_execute_immediate>(e);
  WatchEntry<&FBClientEntries::isc_dsql_exec_immed2>(e);
  WatchEntry<&FBClientEntries::isc_dsql_fetch>(e);
  WatchEntry<&FBClientEntries::isc_dsql_free_statement>(e);
  WatchEntry<&FBClientEntries::isc_dsql_prepare>(e);
  WatchEntry<&FBClientEntries::isc_dsql_sql_info>(e);
  WatchEntry<&FBClientEntries::isc_get_segment>(e);
  WatchEntry<&FBClientEntries::isc_open_blob2>(e);
  WatchEntry<&FBClientEntries::isc_put_segment>(e);
  WatchEntry<&FBClientEntries::isc_que_events>(e);
  WatchEntry<&FBClientEntries::isc_rollback_transaction>(e);
  g_real_start = e.isc_start_transaction;
  if (e.isc_start_transaction) e.isc_start_transaction = &StartWatched;
  WatchEntry<&FBClientEntries::isc_service_attach>(e);
  WatchEntry<&FBClientEntries::isc_service_detach>(e);
  WatchEntry<&FBClientEntries::isc_service_start>(e);
  WatchEntry<&FBClientEntries::isc_service_query>(e);
  WatchEntry<&FBClientEntries::isc_wait_for_event>(e);
  AddCallInterrupter(&InterruptAttachments);
}

}  // namespace

void LoadFBClient() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_loaded) return;
  std::string name = platform::LibraryName(platform::kFbClientLibrary);
  platform::DynLib lib;
  std::string error;
  if (!lib.Load(name, &error)) {
    SinkMessage(1, "%s load error: %s", name.c_str(), error.c_str());
    throw kFBClientMissing;
  }
  FBClientEntries entries;
  for (int i = 0; i < kFBClientEntryCount; ++i) *EntrySlots(entries, i) = lib.Symbol(kFBClientEntryNames[i]);
  lib.Release();  // never unloaded
  WatchBlockingCalls(entries);
  g_entries = entries;
  g_loaded = true;
  if (g_entries.fb_shutdown_callback)
    g_entries.fb_shutdown_callback(g_shared_status, FBShutdownCallback, fb_shut_confirmation, nullptr);
}

bool FBClientLoaded() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  return g_loaded;
}

const FBClientEntries& FBClient() { return g_entries; }
FBClientEntries& MutableFBClient() { return g_entries; }
ISC_STATUS* SharedFBStatus() { return g_shared_status; }

int FBShutdownCallback(const int reason, const int mask, void* argument) { return reason == fb_shutrsn_signal ? 1 : 0; }

ISC_STATUS CheckFBStatus(ISC_STATUS status, const char* tag) {
  if (status == 0 || status == 100) return status;
  throw FBException(tag);
}

void ShowFBStatus(const ISC_STATUS* status, const char* tag) noexcept {
  ShowClientStatus(g_entries, status, tag, "ShowFBStatus");
}

void ShowClientStatus(const FBClientEntries& client, const ISC_STATUS* status, const char* tag,
                      const char* trace) noexcept {
  SinkMessage(7, "%s", trace);
  if (!status) return;
  const ISC_STATUS* cursor = status;
  char line[1024];
  InterpretNext(client, line, sizeof line, &cursor);
  // A message may quote the applications' data: shown, never a line break of its own (as ClientStatusText).
  SinkTimedMessage(1, "%s", ErrorLine(tag, ": %s", EscapeControls(line).c_str()).c_str());
  char next[1024];
  for (;;) {
    next[0] = '-';
    if (InterpretNext(client, next + 1, sizeof next - 1, &cursor) <= 0) break;
    SinkText(2, EscapeControls(next).c_str());  // client text: a '%' in it is not a format
  }
  char sql[512];
  SqlMessage(client, status, sql, sizeof sql);
  SinkText(2, sql);
  const std::string advice = StatusAdvice(status);
  if (!advice.empty()) SinkText(1, advice.c_str());
}

std::string FBStatusText(const ISC_STATUS* status) { return ClientStatusText(g_entries, status); }

std::string ClientStatusText(const FBClientEntries& client, const ISC_STATUS* status) {
  constexpr size_t kLimit = 4095;
  std::string text;
  char piece[kLimit + 1];
  const ISC_STATUS* cursor = status;
  while (text.size() < kLimit) {
    ISC_LONG n = InterpretNext(client, piece, sizeof piece, &cursor);
    if (n <= 0) break;
    // One line per message. A message may quote the applications' data (the key value a unique index refused):
    // its control characters are shown, so that the value cannot add lines of its own to the log.
    text += EscapeControls(std::string(piece, strnlen(piece, sizeof piece)));
    text += '\n';
  }
  if (text.size() > kLimit) text.resize(kLimit);
  if (kLimit - text.size() > 1) {
    char sql[kLimit + 1];
    SqlMessage(client, status, sql, kLimit - text.size() + 1);
    text += sql;
  }
  const std::string advice = StatusAdvice(status);
  if (!advice.empty()) text += (text.empty() || text.back() == '\n' ? "" : "\n") + advice;
  return text;
}

void ThrowFBStatus(const ISC_STATUS* status, const char* tag) { ThrowClientStatus(g_entries, status, tag, "ThrowFBStatus"); }

void ThrowClientStatus(const FBClientEntries& client, const ISC_STATUS* status, const char* tag, const char* trace) {
  SinkMessage(7, "%s", trace);
  // The constraint name points into client memory that the next client call may reuse: copy it first.
  bool fk = status && status[1] == isc_foreign_key;
  std::string constraint;
  if (fk && status[2] == isc_arg_string && status[3]) {
    const char* name = reinterpret_cast<const char*>(status[3]);
    constraint.assign(name, strnlen(name, 255));
  }
  std::string text = status ? ClientStatusText(client, status) : std::string();
  if (fk) throw FKViolation(text, constraint);
  throw ReplAutoException(tag, text);
}

int FB_GetDatabaseInfo(isc_db_handle handle, int32_t& ods, uint16_t& dialect) {
  SinkMessage(7, "FB_GetDatabaseInfo");
  return ClientDatabaseInfo(g_entries, g_shared_status, handle, ods, dialect);
}

int ClientDatabaseInfo(const FBClientEntries& c, ISC_STATUS* shared, isc_db_handle handle, int32_t& ods,
                       uint16_t& dialect) {
  char item = isc_info_ods_version;
  char result[64] = {};
  if (c.isc_database_info(shared, &handle, 1, &item, sizeof result, result)) return 1;
  auto read = [&](const char* r) -> int32_t {
    auto len = static_cast<short>(c.isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(r + 1), 2));
    if (len < 0 || len > static_cast<short>(sizeof result - 3)) len = 0;
    return static_cast<int32_t>(c.isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(r + 3), len));
  };
  ods = read(result);
  if (ods <= 9) {
    dialect = 1;
    return 0;
  }
  item = isc_info_db_sql_dialect;
  memset(result, 0, sizeof result);
  if (c.isc_database_info(shared, &handle, 1, &item, sizeof result, result)) return 1;
  dialect = static_cast<uint16_t>(read(result));
  return 0;
}

int FB_Ping(isc_db_handle& handle) { return ClientPing(g_entries, handle); }

int ClientPing(const FBClientEntries& client, isc_db_handle& handle) {
  if (!handle) return 0;
  ISC_STATUS_ARRAY status = {};
  char item = isc_info_implementation;
  char result[10];
  if (client.isc_database_info(status, &handle, 1, &item, sizeof result, result) == 0) return 1;
  handle = 0;
  return 0;
}

const char* LastSystemErrorText() {
  static thread_local char buffer[1024];
  int e = errno;
  if (e == 0) return nullptr;
  const char* text = strerror_r(e, buffer, sizeof buffer);  // GNU form: may return a static text
  if (!text) return nullptr;
  if (text != buffer) {
    strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
  }
  return buffer;
}

}  // namespace repl
