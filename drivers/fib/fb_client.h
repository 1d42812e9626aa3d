// The Firebird client library, bound at run time by name.
//
// Every Firebird call of the server goes through FBClient(), one process-wide table of 48 entry points into the
// client (Debian's libfbclient.so.2; YORVMIRROR_FBCLIENT names another file). The engine layer (statements,
// database, configuration reader) reaches the table and the status routines below only through the Firebird
// policy (fib_policy.h), which points at this same table. The types are those of the client's
// own ibase.h, so handles have the client's width (32 bits on this platform) and status words are ISC_STATUS.
//
// Loading: LoadFBClient() binds the library once; later calls return at once. When the library cannot be loaded
// it logs "%s load error: %s" (level 1) with the library name and the loader's text and throws the integer 3
// (kFBClientMissing); nothing is kept, so the next call tries again. Every name is looked up; a name the library
// lacks leaves its entry null without a report. Only fb_interpret (else isc_interprete), fb_shutdown_callback,
// fb_cancel_operation and isc_cancel_events may be null for callers; the others are called as present.
// The library is never unloaded: its threads and exit handlers must keep their code.
//
// Status vectors: CheckFBStatus passes 0 and 100 (end of cursor) and throws FBException(tag) otherwise;
// ShowFBStatus logs a vector's messages; ThrowFBStatus throws them as FKViolation (a foreign-key violation,
// with the constraint name) or ReplAutoException(tag). Every text is interpreted into a bounded buffer:
// 1,024 bytes per logged line, 512 for the SQL message, 4,096 for a thrown text.
//
// Threads: LoadFBClient runs on the thread that creates the first Firebird object and is safe to race (one
// loader wins, the others wait). The table is written only while loading. The client may call
// FBShutdownCallback on a thread of its own; it touches no state. The shared status vector is used only by the
// database thread (FB_GetDatabaseInfo and the callback registration).
#pragma once

#include <ibase.h>

#include <cstdint>
#include <string>

namespace repl {

// The integer thrown by value when the client library is missing (the database kind of Firebird).
constexpr int kFBClientMissing = 3;

// isc_interprete is deprecated in the client's header; its entry gets a hand-written type so that naming it
// does not warn.
using isc_interprete_fn = ISC_LONG (*)(ISC_SCHAR*, ISC_STATUS**);

struct FBClientEntries {
#define YORV_FB_ENTRY(name) decltype(&::name) name = nullptr;
  YORV_FB_ENTRY(isc_attach_database)
  YORV_FB_ENTRY(isc_create_database)
  YORV_FB_ENTRY(isc_array_get_slice)
  YORV_FB_ENTRY(isc_array_lookup_bounds)
  YORV_FB_ENTRY(isc_array_lookup_desc)
  YORV_FB_ENTRY(isc_array_put_slice)
  YORV_FB_ENTRY(isc_cancel_blob)
  YORV_FB_ENTRY(isc_cancel_events)
  YORV_FB_ENTRY(isc_close_blob)
  YORV_FB_ENTRY(isc_commit_retaining)
  YORV_FB_ENTRY(isc_commit_transaction)
  YORV_FB_ENTRY(isc_create_blob)
  YORV_FB_ENTRY(isc_create_blob2)
  YORV_FB_ENTRY(isc_database_info)
  YORV_FB_ENTRY(isc_detach_database)
  YORV_FB_ENTRY(isc_drop_database)
  YORV_FB_ENTRY(isc_dsql_allocate_statement)
  YORV_FB_ENTRY(isc_dsql_alloc_statement2)
  YORV_FB_ENTRY(isc_dsql_describe_bind)
  YORV_FB_ENTRY(isc_dsql_execute)
  YORV_FB_ENTRY(isc_dsql_execute2)
  YORV_FB_ENTRY(isc_dsql_execute_immediate)
  YORV_FB_ENTRY(isc_dsql_exec_immed2)
  YORV_FB_ENTRY(isc_dsql_fetch)
  YORV_FB_ENTRY(isc_dsql_free_statement)
  YORV_FB_ENTRY(isc_dsql_prepare)
  YORV_FB_ENTRY(isc_dsql_sql_info)
  YORV_FB_ENTRY(isc_encode_date)
  YORV_FB_ENTRY(isc_event_block)
  YORV_FB_ENTRY(isc_event_counts)
  YORV_FB_ENTRY(isc_get_segment)
  YORV_FB_ENTRY(fb_interpret)
  isc_interprete_fn isc_interprete = nullptr;
  YORV_FB_ENTRY(isc_open_blob2)
  YORV_FB_ENTRY(isc_portable_integer)
  YORV_FB_ENTRY(isc_put_segment)
  YORV_FB_ENTRY(isc_que_events)
  YORV_FB_ENTRY(isc_rollback_transaction)
  YORV_FB_ENTRY(isc_sqlcode)
  YORV_FB_ENTRY(isc_sql_interprete)
  YORV_FB_ENTRY(isc_start_transaction)
  YORV_FB_ENTRY(isc_service_attach)
  YORV_FB_ENTRY(isc_service_detach)
  YORV_FB_ENTRY(isc_service_start)
  YORV_FB_ENTRY(isc_service_query)
  YORV_FB_ENTRY(isc_wait_for_event)
  YORV_FB_ENTRY(fb_shutdown_callback)
  YORV_FB_ENTRY(fb_cancel_operation)
#undef YORV_FB_ENTRY
};

// Number of entry points the loader resolves, and their names in resolution order.
constexpr int kFBClientEntryCount = 48;
extern const char* const kFBClientEntryNames[kFBClientEntryCount];

// Binds the library (see the contract above). Throws the integer 3 when it cannot be loaded.
void LoadFBClient();
// True once the library is bound.
bool FBClientLoaded();
// The entry table. Valid (all entries set but the optional ones) only after LoadFBClient succeeded. A test may
// replace single entries of MutableFBClient() over a real database to inject a failure, and must restore them.
const FBClientEntries& FBClient();
FBClientEntries& MutableFBClient();

// The process-wide status vector written by FB_GetDatabaseInfo and the shutdown-callback registration.
ISC_STATUS* SharedFBStatus();

// The exception of CheckFBStatus: only the call-site tag (static text, not owned); the catcher shows its own
// status vector under it.
class FBException {
 public:
  explicit FBException(const char* tag) : tag_(tag ? tag : "") {}
  const char* Tag() const { return tag_; }

 private:
  const char* tag_;
};

// Registered with fb_shutdown_callback (mask fb_shut_confirmation): refuses (1) a shutdown caused by a process
// signal (reason -5), so that the client does not close attachments under the server's own signal handling;
// agrees (0) to every other reason.
int FBShutdownCallback(const int reason, const int mask, void* argument);

// status when it is 0 or 100; any other value throws FBException(tag).
ISC_STATUS CheckFBStatus(ISC_STATUS status, const char* tag);

// Logs "Error (id \"%s\"): %s" at level 1 with the time prefix, each further message line ("-...") and the SQL
// message at level 2. Never throws.
void ShowFBStatus(const ISC_STATUS* status, const char* tag) noexcept;

// The text of a status vector as ThrowFBStatus builds it: every message line followed by a line feed, then the
// SQL message of the vector's SQL code; at most 4,095 characters. When the in-process engine could not use its
// lock folder, or another process holds the file, a last line says what to do (ShowFBStatus logs it too).
std::string FBStatusText(const ISC_STATUS* status);

// Throws FKViolation(text, constraint) when the first error code is isc_foreign_key (335544466); the constraint
// name (the first string argument) is copied out before anything else reads the vector. Otherwise throws
// ReplAutoException(tag, text).
[[noreturn]] void ThrowFBStatus(const ISC_STATUS* status, const char* tag);

// On-disk structure major version and SQL dialect of an attachment (ODS 9 and below: dialect 1 without asking).
// 0 on success, 1 when an information call failed (the shared status vector holds the error).
int FB_GetDatabaseInfo(isc_db_handle handle, int32_t& ods, uint16_t& dialect);

// 1 when the attachment answers; 0 for a null handle or a dead attachment, which also sets the handle to 0
// (the attachment is not detached).
int FB_Ping(isc_db_handle& handle);

// The routines above over any client table of the family: the InterBase binding runs them over its own table
// (whose isc_portable_integer entry is the client's isc_vax_integer). `trace` is the level-7 line on entry.
void ShowClientStatus(const FBClientEntries& client, const ISC_STATUS* status, const char* tag,
                      const char* trace) noexcept;
std::string ClientStatusText(const FBClientEntries& client, const ISC_STATUS* status);
[[noreturn]] void ThrowClientStatus(const FBClientEntries& client, const ISC_STATUS* status, const char* tag,
                                    const char* trace);
int ClientDatabaseInfo(const FBClientEntries& client, ISC_STATUS* shared, isc_db_handle handle, int32_t& ods,
                       uint16_t& dialect);
int ClientPing(const FBClientEntries& client, isc_db_handle& handle);

// The system's text for the calling thread's last error (errno), or null when there is none.
const char* LastSystemErrorText();

}  // namespace repl
