#include "core/oci_binding.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "core/call_watch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/log_sink.h"
#include "platform/dynlib.h"

namespace repl {
namespace {

// Every typedef of the shared declaration must be the type of its prototype, or a stub or a resolved symbol
// would be called through the wrong signature.
#define YORV_OCI_SAME_TYPE(name) \
  static_assert(std::is_same_v<name##Fn, decltype(&::name)>, #name "Fn does not match the prototype of " #name);
YORV_OCI_ENTRIES(YORV_OCI_SAME_TYPE)
#undef YORV_OCI_SAME_TYPE

// The stub of one signature: answers "not loaded" whatever its arguments. Calling a function through a pointer
// of another type is undefined, so each entry gets a stub of exactly its own type.
template <typename Fn>
struct NotLoaded;

template <typename R, typename... Args>
struct NotLoaded<R (*)(Args...)> {
  static R Call(Args...) {
    // The one entry that returns an id rather than a status answers 0, its "unknown" value: -9 squeezed into
    // 16 bits would read as a real character-set id.
    if constexpr (std::is_same_v<R, ub2>) {
      return 0;
    } else {
      return static_cast<R>(kOraNotLoaded);
    }
  }
};

// The table starts out (constant-initialised, before any code runs) with every entry on its stub, so that a call
// made before LoadOCI, or after it failed, is still well-defined.
#define YORV_OCI_STUB(name) &NotLoaded<name##Fn>::Call,
constinit OciEntries g_entries = {YORV_OCI_ENTRIES(YORV_OCI_STUB)};
#undef YORV_OCI_STUB

#define YORV_OCI_ONE(name) +1
static_assert(0 YORV_OCI_ENTRIES(YORV_OCI_ONE) == kOciEntryCount);
#undef YORV_OCI_ONE
static_assert(sizeof(OciEntries) == kOciEntryCount * sizeof(void*));

std::once_flag g_load_once;
bool g_loaded = false;
bool g_has_ping = false;

// The program's loaded hook, and whether the client loaded, both under one mutex: whichever of LoadOnce and
// SetOciLoadedHook comes second runs the hook, so a hook runs once whatever the order.
std::mutex g_hook_mutex;
OciLoadedHook g_loaded_hook = nullptr;
bool g_hook_client_loaded = false;

// Environments: the default record and the list of character-set records. Plain pointers to heap records that
// FreeOraEnvironments releases; no destructor runs at exit on its own.
struct EnvNode {
  OraEnvironment env;
  EnvNode* next = nullptr;
};
std::mutex g_env_mutex;
OraEnvironment* g_default = nullptr;
EnvNode* g_env_list = nullptr;
std::atomic<uint16_t> g_al32utf8_id{0};

constexpr ub4 kHtypeEnv = OCI_HTYPE_ENV;
constexpr ub4 kHtypeError = OCI_HTYPE_ERROR;
constexpr ub4 kHtypeStmt = OCI_HTYPE_STMT;
// Object and events modes: notifications need the events mode. Not threaded: the worker alone uses them.
constexpr ub4 kEnvMode = OCI_OBJECT | OCI_EVENTS;
constexpr size_t kErrorTextRoom = 4095;  // usable characters of the joined error text
constexpr size_t kMaxConstraintName = 253;

const char* TagText(const char* tag) { return tag ? tag : ""; }

// ---- Calls that wait for the server ----
// Each entry that waits for the server is called through a wrapper that marks the call for the call watch, which
// ends a call that a stop or the stall time-out finds still waiting (core/call_watch.h). The client's own way to
// end a call is OCIBreak on its service context, from another thread: the call fails with ORA-01013, the run rolls
// back and the next run replays the batch. So the binding keeps the service contexts whose session has begun and
// has not ended (the live ones); the watch breaks them all.

// Live service contexts. The watch's thread breaks them under the lock, and a service context leaves the list
// under the lock before its session ends or it is freed, so a break never reaches a handle that is going away.
std::mutex g_live_mutex;
std::vector<OCISvcCtx*> g_live;
// The error handle of the breaks, in an environment of its own made in threaded mode: the environments of the
// connections belong to their thread. Made with the first live service context, kept for the process.
OCIEnv* g_break_env = nullptr;
OCIError* g_break_error = nullptr;
// The client's own OCIHandleFree: the table's entry goes through the list's lock.
OCIHandleFreeFn g_real_handle_free = nullptr;

// Caller holds g_live_mutex.
void MakeBreakHandles() {
  if (g_break_error) return;
  OCIEnv* env = nullptr;
  if (g_entries.OCIEnvCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) != OCI_SUCCESS) {
    if (env) g_real_handle_free(env, kHtypeEnv);
    return;
  }
  void* error = nullptr;
  if (g_entries.OCIHandleAlloc(env, &error, kHtypeError, 0, nullptr) != OCI_SUCCESS) {
    g_real_handle_free(env, kHtypeEnv);
    return;
  }
  g_break_env = env;
  g_break_error = static_cast<OCIError*>(error);
}

void AddLive(OCISvcCtx* service) {
  if (!service) return;
  std::lock_guard<std::mutex> lock(g_live_mutex);
  MakeBreakHandles();
  if (std::find(g_live.begin(), g_live.end(), service) == g_live.end()) g_live.push_back(service);
}

void DropLive(const void* service) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  g_live.erase(std::remove(g_live.begin(), g_live.end(), service), g_live.end());
}

// The watch's interrupter. A cancel breaks the call on every live service context. OCI has no safe way to close a
// connection under a call that runs on it (a detach or a free from another thread would pull the handles away from
// the call), so the second step, after the grace time, breaks again: that also ends a call whose first break came
// before the call reached the server.
void BreakServiceContexts(bool) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  if (!g_break_error) return;
  for (OCISvcCtx* service : g_live) g_entries.OCIBreak(service, g_break_error);
}

OCISessionBeginFn g_real_session_begin = nullptr;
OCISessionEndFn g_real_session_end = nullptr;
OCILogon2Fn g_real_logon = nullptr;
OCILogoffFn g_real_logoff = nullptr;

bool Succeeded(sword rc) { return rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO; }

sword SessionBeginWatched(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode) {
  sword rc;
  {
    CallWatchScope scope;
    rc = g_real_session_begin(svchp, errhp, usrhp, credt, mode);
  }
  if (Succeeded(rc)) AddLive(svchp);
  return rc;
}

sword SessionEndWatched(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode) {
  DropLive(svchp);
  CallWatchScope scope;
  return g_real_session_end(svchp, errhp, usrhp, mode);
}

sword LogonWatched(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, const OraText* username, ub4 uname_len,
                   const OraText* password, ub4 passwd_len, const OraText* dbname, ub4 dbname_len, ub4 mode) {
  sword rc;
  {
    CallWatchScope scope;
    rc = g_real_logon(envhp, errhp, svchp, username, uname_len, password, passwd_len, dbname, dbname_len, mode);
  }
  if (Succeeded(rc) && svchp) AddLive(*svchp);
  return rc;
}

sword LogoffWatched(OCISvcCtx* svchp, OCIError* errhp) {
  DropLive(svchp);
  CallWatchScope scope;
  return g_real_logoff(svchp, errhp);
}

// Freeing a service context takes it out of the list; freeing an environment frees every handle made in it, and
// as the binding does not know which service contexts those are, the list is emptied (environments are freed
// only at the end, once the connections are closed).
sword HandleFreeWatched(void* hndlp, ub4 type) {
  if (type == OCI_HTYPE_SVCCTX) {
    DropLive(hndlp);
  } else if (type == kHtypeEnv) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    g_live.clear();
  }
  return g_real_handle_free(hndlp, type);
}

void WatchBlockingCalls() {
  g_real_session_begin = g_entries.OCISessionBegin;
  g_entries.OCISessionBegin = &SessionBeginWatched;
  g_real_session_end = g_entries.OCISessionEnd;
  g_entries.OCISessionEnd = &SessionEndWatched;
  g_real_logon = g_entries.OCILogon2;
  g_entries.OCILogon2 = &LogonWatched;
  g_real_logoff = g_entries.OCILogoff;
  g_entries.OCILogoff = &LogoffWatched;
  g_real_handle_free = g_entries.OCIHandleFree;
  g_entries.OCIHandleFree = &HandleFreeWatched;
  WatchEntry<&OciEntries::OCIServerAttach>(g_entries);
  WatchEntry<&OciEntries::OCIServerDetach>(g_entries);
  WatchEntry<&OciEntries::OCIPing>(g_entries);
  WatchEntry<&OciEntries::OCIServerVersion>(g_entries);
  WatchEntry<&OciEntries::OCITransStart>(g_entries);
  WatchEntry<&OciEntries::OCITransCommit>(g_entries);
  WatchEntry<&OciEntries::OCITransRollback>(g_entries);
  WatchEntry<&OciEntries::OCIStmtExecute>(g_entries);
  WatchEntry<&OciEntries::OCIStmtFetch2>(g_entries);
  WatchEntry<&OciEntries::OCIDescribeAny>(g_entries);
  WatchEntry<&OciEntries::OCILobOpen>(g_entries);
  WatchEntry<&OciEntries::OCILobClose>(g_entries);
  WatchEntry<&OciEntries::OCILobRead>(g_entries);
  WatchEntry<&OciEntries::OCILobWrite>(g_entries);
  WatchEntry<&OciEntries::OCILobCreateTemporary>(g_entries);
  WatchEntry<&OciEntries::OCILobFreeTemporary>(g_entries);
  WatchEntry<&OciEntries::OCISubscriptionRegister>(g_entries);
  WatchEntry<&OciEntries::OCISubscriptionUnRegister>(g_entries);
  WatchEntry<&OciEntries::OCISubscriptionPost>(g_entries);
  AddCallInterrupter(&BreakServiceContexts);
}

void LoadOnce() {
  g_loaded = false;
  g_has_ping = false;
  // YORVMIRROR_OCI overrides the default name, so that tests and demos can point at the stand-in.
  const std::string name = platform::LibraryName(platform::kOciLibrary);
  platform::DynLib library;
  std::string why;
  if (!library.Load(name, &why)) {
    SinkMessage(7, "Oracle client %s not loaded: %s", name.c_str(), why.c_str());
    return;  // every entry keeps its stub; the Oracle creators stay empty
  }
  void* symbol = nullptr;
  // An entry the library lacks keeps its stub: it answers "not loaded" instead of being called through null.
#define YORV_OCI_RESOLVE(name)    \
  symbol = library.Symbol(#name); \
  if (symbol) g_entries.name = reinterpret_cast<name##Fn>(symbol);
  YORV_OCI_ENTRIES(YORV_OCI_RESOLVE)
#undef YORV_OCI_RESOLVE
  g_has_ping = library.Symbol("OCIPing") != nullptr;
  // The client stays loaded for the life of the process: its threads and the resolved entries need its code.
  library.Release();
  WatchBlockingCalls();
  g_loaded = true;
  OciLoadedHook hook = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook_client_loaded = true;
    hook = g_loaded_hook;
  }
  if (hook) hook();
}

// Reads the error records of a handle, from number 1 until the client reports no more. Each record comes
// without its trailing blanks and line ends (real clients end the text with a line feed), and with the control
// characters within it shown: a record may quote the application's own text (RAISE_APPLICATION_ERROR of a
// trigger), which must not add lines of its own to the log. Stops once `room` characters have been delivered in
// total, so a client that never ends cannot loop us forever.
template <typename Visit>
void ForEachErrorRecord(void* handle, ub4 handle_type, size_t room, Visit visit) {
  char text[kErrorTextRoom + 1];
  size_t delivered = 0;
  for (ub4 number = 1; delivered < room; ++number) {
    text[0] = '\0';
    sb4 code = 0;
    const sword rc = Oci().OCIErrorGet(handle, number, nullptr, &code, reinterpret_cast<OraText*>(text),
                                       static_cast<ub4>(sizeof(text)), handle_type);
    text[sizeof(text) - 1] = '\0';
    // A record longer than the area is cut and reported as an error: keep what arrived, then stop.
    const bool cut = (rc == OCI_ERROR && text[0] != '\0');
    if (rc != OCI_SUCCESS && !cut) break;
    size_t length = strnlen(text, sizeof(text));
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                          text[length - 1] == '\t'))
      --length;
    visit(code, EscapeControls(std::string(text, length)));
    delivered += length + 1;
    if (cut) break;
  }
}

// Creates an environment in a character set with its error handle. Throws with the given tags/messages.
void CreateEnvironment(OraEnvironment& record, const char* create_tag, const char* alloc_tag) {
  OCIEnv* env = nullptr;
  const sword rc = Oci().OCIEnvNlsCreate(&env, kEnvMode, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                         record.CharsetId, record.CharsetId);
  if (rc != OCI_SUCCESS) {
    if (env) Oci().OCIHandleFree(env, kHtypeEnv);
    throw ReplException(create_tag, "Error creating Oracle environment");
  }
  OCIError* error = nullptr;
  try {
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env, reinterpret_cast<void**>(&error), kHtypeError, 0, nullptr), env,
                      alloc_tag);
  } catch (...) {
    Oci().OCIHandleFree(env, kHtypeEnv);
    throw;
  }
  record.Env = env;
  record.Error = error;
}

void FreeEnvironment(OraEnvironment& record) {
  if (record.Error) Oci().OCIHandleFree(record.Error, kHtypeError);
  if (record.Env) Oci().OCIHandleFree(record.Env, kHtypeEnv);
  record.Error = nullptr;
  record.Env = nullptr;
}

// Caller holds g_env_mutex.
OraEnvironment& DefaultLocked() {
  if (g_default) return *g_default;
  SinkMessage(7, "Initializing Oracle environment");
  ub2 id = 0;
  size_t size = 0;
  if (Oci().OCINlsEnvironmentVariableGet(&id, sizeof(id), OCI_NLS_CHARSET_ID, 0, &size) != OCI_SUCCESS)
    throw ReplException("DefEnv-NEVG", "Failed to get default character set");
  auto* record = new OraEnvironment;
  record->CharsetId = id;
  try {
    CreateEnvironment(*record, "DefEnvCreate", "ErrAlloc");
  } catch (...) {
    delete record;
    throw;
  }
  g_default = record;
  SinkMessage(7, "Default Oracle character set %d", static_cast<int>(id));
  return *g_default;
}

// Caller holds g_env_mutex.
OraEnvironment& CharsetLocked(const std::string& name) {
  OraEnvironment& def = DefaultLocked();
  for (EnvNode* node = g_env_list; node; node = node->next)
    if (node->env.CharsetName == name) return node->env;
  SinkMessage(7, "Initializing Oracle environment for charset %s", name.c_str());
  const ub2 id = Oci().OCINlsCharSetNameToId(def.Env, reinterpret_cast<const OraText*>(name.c_str()));
  if (id == 0) RaiseError("OC::IE", "Invalid Oracle character set %s", name.c_str());
  auto* node = new EnvNode;
  node->env.CharsetName = name;
  node->env.CharsetId = id;
  try {
    CreateEnvironment(node->env, "EnvCreate", "OC::IE-ErrAlloc");
  } catch (...) {
    delete node;
    throw;
  }
  node->next = g_env_list;
  g_env_list = node;
  return node->env;
}

// Frees a statement handle whatever happens to the statement's work.
class StatementHandle {
 public:
  StatementHandle(OCIEnv* env, const char* alloc_tag) {
    CheckOraEnvStatus(Oci().OCIHandleAlloc(env, reinterpret_cast<void**>(&stmt_), kHtypeStmt, 0, nullptr), env,
                      alloc_tag);
  }
  ~StatementHandle() {
    if (stmt_) Oci().OCIHandleFree(stmt_, kHtypeStmt);
  }
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  OCIStmt* Get() const { return stmt_; }
  // Frees now and reports the result (the destructor then has nothing to do).
  sword Release() {
    OCIStmt* stmt = stmt_;
    stmt_ = nullptr;
    return Oci().OCIHandleFree(stmt, kHtypeStmt);
  }

 private:
  OCIStmt* stmt_ = nullptr;
};

void Prepare(OCIStmt* stmt, OCIError* error, const std::string& sql, const char* tag) {
  if (sql.size() > 0xFFFFFFFFu) RaiseError(tag, "SQL text too long (%zu bytes)", sql.size());
  CheckOraStatus(Oci().OCIStmtPrepare(stmt, error, reinterpret_cast<const OraText*>(sql.data()),
                                      static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
                 error, tag);
}

}  // namespace

void LoadOCI() { std::call_once(g_load_once, LoadOnce); }

void SetOciLoadedHook(OciLoadedHook hook) {
  bool loaded = false;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_loaded_hook = hook;
    loaded = g_hook_client_loaded;
  }
  if (loaded && hook) hook();
}

bool OciLoaded() {
  LoadOCI();
  return g_loaded;
}

const OciEntries& Oci() {
  LoadOCI();
  return g_entries;
}

OciEntries& MutableOci() {
  LoadOCI();
  return g_entries;
}

bool OciHasPing() {
  LoadOCI();
  return g_has_ping;
}

const OraEnvironment& InitOraEnvironment(const std::string& charset) {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  OraEnvironment& def = DefaultLocked();
  if (charset.empty()) return def;
  return CharsetLocked(charset);
}

const OraEnvironment& GetOraEnvironment(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  if (name.empty()) return DefaultLocked();
  return CharsetLocked(name);
}

const OraEnvironment& DefaultOraEnvironment() {
  // Without a client nothing can be created: the caller gets empty handles, and its own next call (a stub that
  // answers "not loaded") raises "OCI library not loaded" under the caller's tag, which says what is missing.
  static const OraEnvironment none;
  if (!OciLoaded()) return none;
  return InitOraEnvironment(std::string());
}

void FreeOraEnvironments() {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  if (g_default) {
    FreeEnvironment(*g_default);
    delete g_default;
    g_default = nullptr;
  }
  while (g_env_list) {
    EnvNode* node = g_env_list;
    g_env_list = node->next;
    FreeEnvironment(node->env);
    delete node;
  }
}

uint16_t GetAL32UTF8Id() {
  uint16_t id = g_al32utf8_id.load();
  if (id != 0) return id;
  const OraEnvironment& def = InitOraEnvironment(std::string());
  id = Oci().OCINlsCharSetNameToId(def.Env, reinterpret_cast<const OraText*>("AL32UTF8"));
  if (id == 0) throw ReplException("TOD::Connect", "Oracle character set AL32UTF8 not found. Install client properly.");
  g_al32utf8_id.store(id);
  return id;
}

std::string OraErrorText(void* handle, ub4 handle_type, sb4* last_code) {
  std::string text;
  sb4 last = 0;
  ForEachErrorRecord(handle, handle_type, kErrorTextRoom, [&](sb4 code, const std::string& record) {
    last = code;
    if (!text.empty()) text += '\n';
    text += record;
  });
  if (text.size() > kErrorTextRoom) text.resize(kErrorTextRoom);
  if (last_code) *last_code = last;
  return text;
}

void ThrowOraStatus(void* handle, ub4 handle_type, const char* tag) {
  sb4 code = 0;
  const std::string text = OraErrorText(handle, handle_type, &code);
  if (code == 2291 || code == 2292) {
    // The constraint is named between the parentheses: "ORA-02291: integrity constraint (S.N) violated - ...".
    const size_t open = text.find('(');
    const size_t start = (open == std::string::npos) ? 0 : open + 1;
    const size_t close = text.find(')', start);
    const size_t length = (close == std::string::npos) ? text.size() - start : close - start;
    throw FKViolation(text, text.substr(start, std::min(length, kMaxConstraintName)));
  }
  throw ReplAutoException(tag, text);
}

void LogOraErrors(int level, void* handle, ub4 handle_type) {
  ForEachErrorRecord(handle, handle_type, kErrorTextRoom * 16,
                     [&](sb4, const std::string& record) { SinkText(level, record.c_str()); });
}

namespace {

sword CheckStatus(sword code, void* handle, ub4 handle_type, const char* tag, bool need_data_passes) {
  switch (code) {
    case OCI_SUCCESS:
    case OCI_NO_DATA:
      return code;
    case OCI_NEED_DATA:
      if (need_data_passes) return code;
      break;
    case OCI_SUCCESS_WITH_INFO:
      SinkMessage(2, "Some info about %s :", TagText(tag));
      LogOraErrors(2, handle, handle_type);
      return code;
    case OCI_ERROR:
      ThrowOraStatus(handle, handle_type, tag);
    case OCI_INVALID_HANDLE:
      throw ReplException(tag, "Invalid Oracle Handle");
    case kOraNotLoaded:
      throw ReplException(tag, "OCI library not loaded");
    default:
      break;
  }
  RaiseError(tag, "Unknown Oracle error code %d at %s", code, TagText(tag));
}

}  // namespace

sword CheckOraStatus(sword code, OCIError* error, const char* tag) {
  return CheckStatus(code, error, kHtypeError, tag, true);
}

sword CheckOraEnvStatus(sword code, OCIEnv* env, const char* tag) {
  return CheckStatus(code, env, kHtypeEnv, tag, false);
}

sword ShowOraStatus(sword code, OCIError* error, const char* tag) {
  switch (code) {
    case OCI_SUCCESS:
    case OCI_NEED_DATA:
    case OCI_NO_DATA:
      break;
    case OCI_SUCCESS_WITH_INFO:
      SinkMessage(2, "Some info about %s :", TagText(tag));
      LogOraErrors(2, error, kHtypeError);
      break;
    case OCI_ERROR:
      SinkMessage(1, "Error at %s :", TagText(tag));
      LogOraErrors(1, error, kHtypeError);
      break;
    case OCI_INVALID_HANDLE:
      SinkMessage(1, "Error: Invalid Oracle Handle at %s", TagText(tag));
      break;
    default:
      SinkMessage(1, "Error: Unknown Oracle error code %d at %s", code, TagText(tag));
      break;
  }
  return code;
}

std::string NumToStr(OCIError* error, const OCINumber* number) {
  static constexpr char kFormat[] = "TM";
  static constexpr char kNls[] = "NLS_NUMERIC_CHARACTERS='. '";
  static_assert(sizeof(kNls) - 1 == 27);
  OraText buffer[100];
  ub4 size = sizeof(buffer);
  CheckOraStatus(Oci().OCINumberToText(error, number, reinterpret_cast<const OraText*>(kFormat), sizeof(kFormat) - 1,
                                       reinterpret_cast<const OraText*>(kNls), sizeof(kNls) - 1, &size, buffer),
                 error, "NumToStr");
  return std::string(reinterpret_cast<const char*>(buffer), std::min<size_t>(size, sizeof(buffer)));
}

std::string DateTimeToStr(void* handle, OCIError* error, const OCIDateTime* datetime) {
  static constexpr char kFormat[] = "YYYY-MM-DD HH24:MI:SS.FF9";
  static_assert(sizeof(kFormat) - 1 == 25);
  OraText buffer[99];
  ub4 size = sizeof(buffer);
  CheckOraStatus(Oci().OCIDateTimeToText(handle, error, datetime, reinterpret_cast<const OraText*>(kFormat),
                                         sizeof(kFormat) - 1, 9, nullptr, 0, &size, buffer),
                 error, "DateTimeToStr");
  return std::string(reinterpret_cast<const char*>(buffer), std::min<size_t>(size, sizeof(buffer)));
}

std::string IntervalToStr(void* handle, OCIError* error, const OCIInterval* interval) {
  OraText buffer[99];
  size_t length = 0;
  CheckOraStatus(Oci().OCIIntervalToText(handle, error, interval, 0, 9, buffer, sizeof(buffer), &length), error,
                 "IntervalToStr");
  return std::string(reinterpret_cast<const char*>(buffer), std::min(length, sizeof(buffer)));
}

bool OraPing(OCIError* error, OCISvcCtx* service) {
  if (!service) return false;
  sword rc;
  if (OciHasPing()) {
    rc = Oci().OCIPing(service, error, OCI_DEFAULT);
  } else {
    OraText version[200];
    rc = Oci().OCIServerVersion(service, error, version, sizeof(version), OCI_HTYPE_SVCCTX);
  }
  return rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO;
}

bool LobIsTemp(OCIEnv* env, OCIError* error, OCILobLocator* locator) {
  boolean temporary = FALSE;
  CheckOraStatus(Oci().OCILobIsTemporary(env, error, locator, &temporary), error, "LobIsTemp");
  return temporary != FALSE;
}

void FreeOraDescriptor(ub2 sql_type, void* descriptor) {
  if (!descriptor) return;
  ub4 type;
  switch (sql_type) {
    case SQLT_CLOB:
    case SQLT_BLOB:
      type = OCI_DTYPE_LOB;
      break;
    case SQLT_TIMESTAMP:
      type = OCI_DTYPE_TIMESTAMP;
      break;
    case SQLT_TIMESTAMP_TZ:
      type = OCI_DTYPE_TIMESTAMP_TZ;
      break;
    case SQLT_TIMESTAMP_LTZ:
      type = OCI_DTYPE_TIMESTAMP_LTZ;
      break;
    case SQLT_INTERVAL_YM:
      type = OCI_DTYPE_INTERVAL_YM;
      break;
    case SQLT_INTERVAL_DS:
      type = OCI_DTYPE_INTERVAL_DS;
      break;
    default:
      return;
  }
  Oci().OCIDescriptorFree(descriptor, type);
}

char* EmptyIfNull(sb2 indicator, char* buffer) {
  if (indicator == -1 && buffer) buffer[0] = '\0';
  return buffer;
}

std::string& EmptyIfNull(sb2 indicator, std::string& text) {
  if (indicator == -1) text.clear();
  return text;
}

void ExecuteSQL(OCIEnv* env, OCIError* error, OCISvcCtx* service, const std::string& sql, bool commit) {
  StatementHandle stmt(env, "ESQL-HA");
  Prepare(stmt.Get(), error, sql, "ESQL-P");
  CheckOraStatus(Oci().OCIStmtExecute(service, stmt.Get(), error, 1, 0, nullptr, nullptr,
                                      commit ? OCI_COMMIT_ON_SUCCESS : OCI_DEFAULT),
                 error, "ESQL-E");
}

int32_t GetInteger(OCIEnv* env, OCIError* error, OCISvcCtx* service, const std::string& sql) {
  StatementHandle stmt(env, "GI-HA");
  Prepare(stmt.Get(), error, sql, "GI-P");
  int32_t value = 0;
  sb2 indicator = -1;
  OCIDefine* define = nullptr;
  CheckOraStatus(Oci().OCIDefineByPos(stmt.Get(), &define, error, 1, &value, sizeof(value), SQLT_INT, &indicator,
                                      nullptr, nullptr, OCI_DEFAULT),
                 error, "GI-D");
  // One iteration executes the select and fetches its first row; no row answers OCI_NO_DATA.
  const sword rc = CheckOraStatus(Oci().OCIStmtExecute(service, stmt.Get(), error, 1, 0, nullptr, nullptr, OCI_DEFAULT),
                                  error, "GI-E");
  CheckOraEnvStatus(stmt.Release(), env, "GI-HF");
  if (rc == OCI_NO_DATA || indicator == -1) return 0;
  return value;
}

void PostOraNotification(OCIEnv* env, OCIError* error, OCISvcCtx* service, const char* name) {
  OCISubscription* subscription = nullptr;
  CheckOraEnvStatus(
      Oci().OCIHandleAlloc(env, reinterpret_cast<void**>(&subscription), OCI_HTYPE_SUBSCRIPTION, 0, nullptr), env,
      "TOC::SN-HA");
  try {
    CheckOraStatus(Oci().OCIAttrSet(subscription, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name),
                                    static_cast<ub4>(std::strlen(name)), OCI_ATTR_SUBSCR_NAME, error),
                   error, "TOC::SN-SA1");
    ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
    CheckOraStatus(Oci().OCIAttrSet(subscription, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, error),
                   error, "TOC::SN-SA2");
    CheckOraStatus(Oci().OCISubscriptionPost(service, &subscription, 1, error, OCI_DEFAULT), error, "TOC::SN-SP");
  } catch (...) {
    Oci().OCIHandleFree(subscription, OCI_HTYPE_SUBSCRIPTION);
    throw;
  }
  CheckOraEnvStatus(Oci().OCIHandleFree(subscription, OCI_HTYPE_SUBSCRIPTION), env, "TOC::SN-HF");
}

}  // namespace repl
