/*
 * Resolves the InterBase client's functions by name into two process-wide tables and hands those
 * tables to the status, information and ping helpers shared with the Firebird driver.
 * BindIBClientLibrary must come first, because until it succeeds the tables hold no resolved
 * addresses. Bind fills local tables, copies them over the globals and sets g_loaded last. The
 * accessors return references to the same globals, so they do not show whether binding succeeded.
 */
#include "drivers/fib/ib_client.h"

#include <mutex>

#include "platform/dynlib.h"

namespace repl {

// Position ties each name to its slot in EntrySlot: index 2, isc_array_get_slice2, lands in the
// third slot. Insert or move a name in both lists together; the void** casts hide a mismatch from
// the compiler, and a call would then reach the wrong function.
const char* const kIBClientEntryNames[kIBClientEntryCount] = {
    "isc_attach_database",
    "isc_array_get_slice",
    "isc_array_get_slice2",
    "isc_array_lookup_bounds",
    "isc_array_lookup_bounds2",
    "isc_array_lookup_desc",
    "isc_array_lookup_desc2",
    "isc_array_put_slice",
    "isc_array_put_slice2",
    "isc_cancel_blob",
    "isc_cancel_events",
    "isc_close_blob",
    "isc_commit_retaining",
    "isc_commit_transaction",
    "isc_create_blob",
    "isc_create_blob2",
    "isc_create_database",
    "isc_drop_database",
    "isc_database_info",
    "isc_detach_database",
    "isc_dsql_allocate_statement",
    "isc_dsql_alloc_statement2",
    "isc_dsql_describe_bind",
    "isc_dsql_execute",
    "isc_dsql_execute2",
    "isc_dsql_execute_immediate",
    "isc_dsql_fetch",
    "isc_dsql_free_statement",
    "isc_dsql_prepare",
    "isc_dsql_sql_info",
    "isc_encode_date",
    "isc_event_block",
    "isc_event_counts",
    "isc_get_segment",
    "isc_interprete",
    "isc_open_blob2",
    "isc_put_segment",
    "isc_que_events",
    "isc_rollback_transaction",
    "isc_sqlcode",
    "isc_sql_interprete",
    "isc_start_transaction",
    "isc_vax_integer",
    "isc_wait_for_event",
};

namespace {

FBClientEntries g_entries;
IBArrayEntries g_arrays;
ISC_STATUS_ARRAY g_shared_status;
std::once_flag g_once;
// A plain bool, published by call_once. A thread that reads it through IBClientLoaded needs its
// own ordering after the binding.
bool g_loaded = false;

// The slot of the i-th name, in the order of kIBClientEntryNames.
void** EntrySlot(FBClientEntries& e, IBArrayEntries& a, int i) {
  // Built from the tables passed in, so Bind can fill its locals through the same mapping. There
  // is no range check: i must be 0 to 43.
  void** slots[kIBClientEntryCount] = {
      reinterpret_cast<void**>(&e.isc_attach_database),
      reinterpret_cast<void**>(&e.isc_array_get_slice),
      reinterpret_cast<void**>(&a.isc_array_get_slice2),
      reinterpret_cast<void**>(&e.isc_array_lookup_bounds),
      reinterpret_cast<void**>(&a.isc_array_lookup_bounds2),
      reinterpret_cast<void**>(&e.isc_array_lookup_desc),
      reinterpret_cast<void**>(&a.isc_array_lookup_desc2),
      reinterpret_cast<void**>(&e.isc_array_put_slice),
      reinterpret_cast<void**>(&a.isc_array_put_slice2),
      reinterpret_cast<void**>(&e.isc_cancel_blob),
      reinterpret_cast<void**>(&e.isc_cancel_events),
      reinterpret_cast<void**>(&e.isc_close_blob),
      reinterpret_cast<void**>(&e.isc_commit_retaining),
      reinterpret_cast<void**>(&e.isc_commit_transaction),
      reinterpret_cast<void**>(&e.isc_create_blob),
      reinterpret_cast<void**>(&e.isc_create_blob2),
      reinterpret_cast<void**>(&e.isc_create_database),
      reinterpret_cast<void**>(&e.isc_drop_database),
      reinterpret_cast<void**>(&e.isc_database_info),
      reinterpret_cast<void**>(&e.isc_detach_database),
      reinterpret_cast<void**>(&e.isc_dsql_allocate_statement),
      reinterpret_cast<void**>(&e.isc_dsql_alloc_statement2),
      reinterpret_cast<void**>(&e.isc_dsql_describe_bind),
      reinterpret_cast<void**>(&e.isc_dsql_execute),
      reinterpret_cast<void**>(&e.isc_dsql_execute2),
      reinterpret_cast<void**>(&e.isc_dsql_execute_immediate),
      reinterpret_cast<void**>(&e.isc_dsql_fetch),
      reinterpret_cast<void**>(&e.isc_dsql_free_statement),
      reinterpret_cast<void**>(&e.isc_dsql_prepare),
      reinterpret_cast<void**>(&e.isc_dsql_sql_info),
      reinterpret_cast<void**>(&e.isc_encode_date),
      reinterpret_cast<void**>(&e.isc_event_block),
      reinterpret_cast<void**>(&e.isc_event_counts),
      reinterpret_cast<void**>(&e.isc_get_segment),
      reinterpret_cast<void**>(&e.isc_interprete),
      reinterpret_cast<void**>(&e.isc_open_blob2),
      reinterpret_cast<void**>(&e.isc_put_segment),
      reinterpret_cast<void**>(&e.isc_que_events),
      reinterpret_cast<void**>(&e.isc_rollback_transaction),
      reinterpret_cast<void**>(&e.isc_sqlcode),
      reinterpret_cast<void**>(&e.isc_sql_interprete),
      reinterpret_cast<void**>(&e.isc_start_transaction),
      reinterpret_cast<void**>(&e.isc_portable_integer),  // isc_vax_integer: the same reading of the same bytes
      reinterpret_cast<void**>(&e.isc_wait_for_event),
  };
  return slots[i];
}

void Bind() {
  platform::DynLib lib;
  // This is a normal return, so call_once counts the attempt as done; an exception here would let
  // the next call try again.
  if (!lib.Load(platform::LibraryName(platform::kIbClientLibrary), nullptr)) return;  // silent: the kind stays off
  FBClientEntries entries;
  IBArrayEntries arrays;
  // A missing symbol does not stop the loop, so g_loaded proves that the library opened, not that
  // each entry is set.
  for (int i = 0; i < kIBClientEntryCount; ++i) *EntrySlot(entries, arrays, i) = lib.Symbol(kIBClientEntryNames[i]);
  // The resolved addresses point into the library, so it must stay mapped after lib goes out of
  // scope.
  lib.Release();
  g_entries = entries;
  g_arrays = arrays;
  g_loaded = true;
}

}  // namespace

bool BindIBClientLibrary() {
  // Concurrent callers wait here until Bind has finished, so the flag read next is final.
  std::call_once(g_once, Bind);
  return g_loaded;
}

bool IBClientLoaded() { return g_loaded; }
const FBClientEntries& IBClient() { return g_entries; }
FBClientEntries& MutableIBClient() { return g_entries; }
const IBArrayEntries& IBArrayClient() { return g_arrays; }
IBArrayEntries& MutableIBArrayClient() { return g_arrays; }
ISC_STATUS* SharedIBStatus() { return g_shared_status; }

// 100 is the end-of-rows result of isc_dsql_fetch, so a fetch loop gets 0 for a row and 100 at the
// end, while -1 throws.
ISC_STATUS CheckIBStatus(ISC_STATUS status, const char* tag) {
  if (status == 0 || status == 100) return status;
  throw IBException(tag);
}

void ShowIBStatus(const ISC_STATUS* status, const char* tag) noexcept {
  ShowClientStatus(g_entries, status, tag, "ShowIBStatus");
}

// ThrowClientStatus must not return, since the declaration is [[noreturn]].
void ThrowIBStatus(const ISC_STATUS* status, const char* tag) { ThrowClientStatus(g_entries, status, tag, "ThrowIBStatus"); }

// The shared vector has no lock, so calls must not overlap, and its error details must be read
// before the next call.
int IB_GetDatabaseInfo(isc_db_handle handle, int32_t& ods, uint16_t& dialect) {
  return ClientDatabaseInfo(g_entries, g_shared_status, handle, ods, dialect);
}

int IB_Ping(isc_db_handle& handle) { return ClientPing(g_entries, handle); }

}  // namespace repl
