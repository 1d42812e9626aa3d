#include "drivers/fib/fb_client.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/log_sink.h"
#include "platform/dynlib.h"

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
