// The Oracle Call Interface, bound at run time.
//
// The client library is loaded by name (platform LibraryName("YORVMIRROR_OCI", "libclntsh.so")) the first time
// anything here is used (LoadOCI runs once, under std::call_once, from whichever thread gets there first). When
// the library loads, the 78 entries of the table are resolved by name and OciLoaded() is true; when it does not,
// OciLoaded() is false and every entry is a stub of its own signature that answers -9 (kOraNotLoaded), so every
// checked call raises "OCI library not loaded" with its own tag and nothing crashes. A loaded library that lacks
// an entry gets the same stub for that entry, so no entry of the table is ever null; only OCIPing is expected to
// be missing from old clients, and OciHasPing() tells whether it was found.
//
// Environments: one default environment (client's default character set) and one per character-set name, each
// with its own error handle, made on first request and kept until FreeOraEnvironments() (called once at exit by
// the program's shut-down). References returned by InitOraEnvironment stay valid until then. The list is guarded
// by a mutex; the handles themselves are created without OCI's threaded mode and are meant for the replication
// worker (and the editor's one thread).
//
// Calls that wait for the server (logon and session begin and end, attach and detach, execute, fetch, commit,
// rollback, the LOB calls, ping, describe, subscriptions) are marked for the call watch (core/call_watch.h). When a
// stop or the stall time-out finds one still waiting, every service context whose session has begun and not ended
// is broken (OCIBreak, from the watch's thread, with an error handle of a threaded environment of the binding's
// own): the call fails with ORA-01013 and the run rolls back. There is no safe way to close an OCI connection
// under a running call, so the watch's second step breaks again.
//
// Errors: the checks throw repl::ReplException (tag, static message), repl::ReplAutoException (tag, text of the
// client's error records) and repl::FKViolation (ORA-02291 / ORA-02292, constraint name from the parentheses).
//
// Messages (status reports, trace lines) go through the program's log sink (core/log_sink.h): the server's log,
// or the console of a program that installed its own.
//
// The text conversions return std::string, so results of two calls never overwrite each other.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oci/oci_abi.h"

namespace repl {

// The binding's own return code of every entry while the client is not loaded.
constexpr sword kOraNotLoaded = YORV_OCI_NOT_LOADED;

// Number of entries in the table.
constexpr int kOciEntryCount = YORV_OCI_ENTRY_COUNT;

// One function pointer per OCI entry, named like the function and typed by its published prototype:
// Oci().OCIHandleAlloc(env, &p, 2, 0, nullptr). Never null (see the contract above).
struct OciEntries {
#define YORV_OCI_MEMBER(name) name##Fn name;
  YORV_OCI_ENTRIES(YORV_OCI_MEMBER)
#undef YORV_OCI_MEMBER
};

// Loads the client library and resolves the table; runs once, later calls return at once. Never throws.
// On success it then runs the program's loaded hook (below), once.
void LoadOCI();

// What the program does once the client library loaded: the server's Oracle driver family stores its creators
// at kind 1 of the server's tables, the editor its own creators in the editor's tables; the binding knows
// neither. The registration function of the family sets it from the program's main, before start-up binds the
// client. It runs once, on the thread that loaded the client, after the table is resolved; a hook set after the
// client loaded runs at once, on the caller's thread. Without a hook, or without the client, nothing registers
// and the Oracle kind stays empty. nullptr removes the hook.
using OciLoadedHook = void (*)();
void SetOciLoadedHook(OciLoadedHook hook);
// True when the library loaded and its entries were resolved (calls LoadOCI first).
bool OciLoaded();
// The entry table (calls LoadOCI first). Lives for the whole process.
const OciEntries& Oci();
// The same table for tests that replace single entries over a real client to inject a failure (and put them back).
OciEntries& MutableOci();
// True when the loaded client exports OCIPing (OraPing falls back to OCIServerVersion otherwise).
bool OciHasPing();

// One OCI environment with its error handle.
struct OraEnvironment {
  std::string CharsetName;    // empty for the default environment
  OCIEnv* Env = nullptr;      // environment handle (mode OBJECT + EVENTS)
  OCIError* Error = nullptr;  // error handle allocated in Env
  uint16_t CharsetId = 0;     // character set (and national character set) id
};

// First call: creates the default environment in the client's default character set; throws ReplException
// "Failed to get default character set" ("DefEnv-NEVG"), "Error creating Oracle environment" ("DefEnvCreate"),
// or the error-handle allocation's check ("ErrAlloc"). Then, for a non-empty name, GetOraEnvironment(name), else
// the default record.
const OraEnvironment& InitOraEnvironment(const std::string& charset);
// The record of a character set, made on first request: "Invalid Oracle character set %s" ("OC::IE") for a
// name the client does not know, "Error creating Oracle environment" ("EnvCreate"), allocation ("OC::IE-ErrAlloc").
// Requires the default environment (InitOraEnvironment makes it; calling this directly makes it too).
const OraEnvironment& GetOraEnvironment(const std::string& name);
// InitOraEnvironment(""), for the typed values. Without a loaded client it creates nothing and returns a record
// with null handles, so that the value's own checked call raises "OCI library not loaded" with its own tag.
const OraEnvironment& DefaultOraEnvironment();
// Frees every environment and error handle and forgets the records (the library stays loaded). At exit.
void FreeOraEnvironments();

// Id of AL32UTF8 in the default environment, looked up once; "Oracle character set AL32UTF8 not found. Install
// client properly." ("TOD::Connect") when the client does not know it.
uint16_t GetAL32UTF8Id();

// Status checks. Pass 0, 99, 100; 1 logs "Some info about %s :" and the records at level 2 and passes; -1 throws
// the records (FKViolation for 2291/2292, else ReplAutoException with the tag); -2 ReplException "Invalid Oracle
// Handle"; -9 ReplException "OCI library not loaded"; others ReplAutoException "Unknown Oracle error code %d at %s".
sword CheckOraStatus(sword code, OCIError* error, const char* tag);
// As CheckOraStatus with the records read from an environment handle; 99 is an unknown code here.
sword CheckOraEnvStatus(sword code, OCIEnv* env, const char* tag);
// Logs instead of throwing; returns the code.
sword ShowOraStatus(sword code, OCIError* error, const char* tag);
// Raises the error records of a handle (handle type 2 error handle, 1 environment). Never returns.
[[noreturn]] void ThrowOraStatus(void* handle, ub4 handle_type, const char* tag);
// Posts one notification of that name in the anonymous namespace of the session's server: the editor's signals
// to a running server, the server's REPL$STAT and REPL$ERROR. A failed step throws its check with its tag
// ("TOC::SN-HA" allocation, "TOC::SN-SA1" name, "TOC::SN-SA2" namespace, "TOC::SN-SP" post, "TOC::SN-HF" free);
// the subscription handle is freed in every case.
void PostOraNotification(OCIEnv* env, OCIError* error, OCISvcCtx* service, const char* name);
// Logs every error record of the handle at the level.
void LogOraErrors(int level, void* handle, ub4 handle_type);
// The handle's error records, trailing blanks of each dropped, joined by one line feed, at most 4,095
// characters. Also gives the error code of the last record read (0 when none).
std::string OraErrorText(void* handle, ub4 handle_type, sb4* last_code = nullptr);

// Text conversions, checked under "NumToStr", "DateTimeToStr", "IntervalToStr".
// NumToStr: format "TM", decimal point '.', no group separators: 1234.5 -> "1234.5".
std::string NumToStr(OCIError* error, const OCINumber* number);
// "YYYY-MM-DD HH24:MI:SS.FF9"; handle is an environment or session handle.
std::string DateTimeToStr(void* handle, OCIError* error, const OCIDateTime* datetime);
// Leading-field precision 0, fraction precision 9.
std::string IntervalToStr(void* handle, OCIError* error, const OCIInterval* interval);

// True when the connection answers (OCIPing, or OCIServerVersion without OCIPing); false for no service context.
// Never throws.
bool OraPing(OCIError* error, OCISvcCtx* service);
// True when the locator is a temporary LOB; checked under "LobIsTemp".
bool LobIsTemp(OCIEnv* env, OCIError* error, OCILobLocator* locator);
// Frees the OCI descriptor of a bound column by its SQL type: 112/113 LOB locator, 187 timestamp, 188 with time
// zone, 232 with local time zone, 189/190 intervals; other types and a null descriptor are left alone. The caller
// forgets the pointer afterwards.
void FreeOraDescriptor(ub2 sql_type, void* descriptor);
// An indicator of -1 (NULL) empties the text; returns the buffer.
char* EmptyIfNull(sb2 indicator, char* buffer);
std::string& EmptyIfNull(sb2 indicator, std::string& text);

// Editor helpers. ExecuteSQL: tags "ESQL-HA", "ESQL-P", "ESQL-E" (commit on success when commit is true).
// GetInteger: the first column of the first row as a 32-bit integer, 0 when NULL or no row; tags "GI-HA",
// "GI-P", "GI-D", "GI-E", "GI-HF". Both free their statement handle on every path.
void ExecuteSQL(OCIEnv* env, OCIError* error, OCISvcCtx* service, const std::string& sql, bool commit);
int32_t GetInteger(OCIEnv* env, OCIError* error, OCISvcCtx* service, const std::string& sql);

}  // namespace repl
